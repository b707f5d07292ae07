// The sound card's mixer as two-way audio uses it: the master volume, the
// wave playback line, the capture volume and the capture source
// (microphone or line input). CAlsaMixer works over ALSA's simple mixer of
// the last sound card; tests put a recording mixer in its place.
#pragma once

#include <memory>

namespace ox {

// Values of the lines (fractions 0 to 1; -1 when none was found).
struct MixerLines {
    double wave = -1.0;
    double recording = -1.0;
    // The microphone (true) or the line input is the capture source.
    bool microphone = true;
};

class IMixer {
public:
    virtual ~IMixer() = default;
    // Opens the last mixer device; false when there is none.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The master line's volume range and value in the device's steps.
    virtual bool MasterRange(long& minimum, long& maximum) = 0;
    virtual bool SetMasterValue(long value) = 0;
    virtual bool MasterValue(long& value) = 0;
    // Playback lines: the wave line gets `wave` and sounds, the others are
    // muted; capture: the chosen source gets `recording` and is selected.
    virtual bool WriteLines(const MixerLines& lines) = 0;
    virtual bool ReadLines(MixerLines& lines) = 0;
};

// minimum + fraction × (maximum − minimum), rounded half away from zero.
long MasterValueOf(double fraction, long minimum, long maximum);
// (value − minimum) / (maximum − minimum); 0 for an empty range.
double MasterFractionOf(long value, long minimum, long maximum);
// The master line by a fraction; false when the mixer cannot do it.
bool SetMasterVolume(IMixer& mixer, double fraction);
bool GetMasterVolume(IMixer& mixer, double& fraction);

class CAlsaMixer : public IMixer {
public:
    CAlsaMixer();
    ~CAlsaMixer() override;
    bool Open() override;
    void Close() override;
    bool IsOpen() const override;
    bool MasterRange(long& minimum, long& maximum) override;
    bool SetMasterValue(long value) override;
    bool MasterValue(long& value) override;
    bool WriteLines(const MixerLines& lines) override;
    bool ReadLines(MixerLines& lines) override;

private:
    struct Device;
    std::unique_ptr<Device> m_device;
};

} // namespace ox
