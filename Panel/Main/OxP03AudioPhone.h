// The main panel's reserved two-way audio with Zentrix servers: one phone
// program per split, started as a child process that calls the split's
// address, and the mixer set up for the call while any phone runs. No state
// of the panel enters this mode; its routines stand ready. GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/kernel/ChildProcess.h"
#include "platform/sound/Mixer.h"

namespace ox {

class IOxPPanelHost;

class COxP03AudioPhone {
public:
    static constexpr int kSplitCount = 32;
    // Below the program's folder.
    static constexpr const char* kProgram = "phone/oxlen-phone";
    static constexpr const char* kParameterFile = "phone/oxlen-phone.par";
    static constexpr const char* kDefaultOptions = "--gsm -n -e -f";
    static constexpr double kRestVolume = 0.75;

    explicit COxP03AudioPhone(IOxPPanelHost& host);
    // Stops every phone and closes the mixer.
    ~COxP03AudioPhone();

    // The mixer to use (not owned); null: the sound card's.
    void SetMixer(IMixer* mixer) { m_mixer = mixer ? mixer : &m_alsa; }
    // Where the phones' output goes; empty: the program's own output.
    void SetOutputPath(std::string path) { m_outputPath = std::move(path); }
    // Called with the master volume when a call sets it (the AUDIO slider).
    void SetVolumeSink(std::function<void(double)> sink) { m_volumeSink = std::move(sink); }

    // Starts the phone of split `split` (0 to 31) to its Connection/IP; the
    // first phone opens the mixer and sets it up. False when not started.
    bool Start(int split);
    // Ends it; the last one puts the mixer back and stores its values.
    void Stop(int split);
    void StopAll();
    bool Running(int split) const;
    const std::string& Address(int split) const;
    bool MixerOpen() const { return m_mixerOpen; }

    // The master line; false when the mixer cannot do it.
    bool SetMasterVolume(double fraction);
    bool MasterVolume(double& fraction);

private:
    struct Phone {
        oxp::CChildProcess process;
        std::string address;
    };
    void openMixer();
    void closeMixer();

    IOxPPanelHost& m_host;
    std::array<Phone, kSplitCount> m_phones;
    CAlsaMixer m_alsa;
    IMixer* m_mixer = &m_alsa;
    bool m_mixerOpen = false;
    bool m_mixerControl = true;
    std::string m_outputPath;
    std::function<void(double)> m_volumeSink;
};

// The phone's options: the first line of the parameter file (at most 511
// characters), or the default options when it cannot be read.
std::string PhoneOptions(const std::string& parameterFile);

} // namespace ox
