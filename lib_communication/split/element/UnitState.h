// CUnitState: what one split's communication element is to be connected to
// and how. Each element keeps the current record (what it does) and the next
// one (what the split's settings ask for). The communication thread writes
// the next record through the setters, each of which marks its field in the
// dirty mask; the element's state machine compares the two with diff() and
// then copies the next record over the current one.
//
// A plain value type: copied as a whole, no lock (both records are used on
// the communication thread only; the split settings are written into the
// next record on that thread too).
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CUnitState {
public:
    // Dirty and difference bits.
    enum Bit : uint32_t {
        kState = 0x1,
        kMode = 0x2,  // also the track player access
        kLocalMedium = 0x4,
        kAddress = 0x8,  // also raised by isHybrid in diff()
        kTrackId = 0x10,
        kCamera = 0x20,
        kCommanding = 0x40,
        kLocalDevice = 0x80,
        kQuality = 0x100,
        kExclusiveMode = 0x200,
        kHybrid = 0x800,
        kAudio = 0x1000,
        kStreaming = 0x2000,
        kPreferTcp = 0x4000,
        kDisplayChannel = 0x8000,
    };
    // Texts keep at most this many bytes; a cut never splits a UTF-8
    // character.
    static constexpr size_t kMaxTextBytes = 259;

    struct Streaming {
        int32_t res = 0;
        int32_t fps = 0;
        int32_t bitRate = 0;
        int32_t flags = 0;
        bool operator==(const Streaming&) const = default;
    };

    CUnitState() { reset(); }
    // Every field to its default, the dirty mask cleared.
    void reset();

    // Setters that mark their bit.
    void setState(int32_t state, bool stopReport);
    void setMode(int32_t mode);
    void setTrackPlayerAccess(bool access);
    void setLocalDevice(int32_t device);
    void setLocalMedium(const std::string& medium);
    void setAddress(const std::string& address);
    void setTrackId(int32_t trackId);
    void setCamera(int32_t camera, int32_t camerasFlags);
    void setCommanding(bool commanding);
    void setQuality(int32_t quality);
    void setExclusiveMode(bool exclusive);
    void setHybrid(bool hybrid);
    void setStreaming(const Streaming& streaming);
    void setPreferTcp(bool preferTcp);
    void setDisplayChannel(int32_t channel, int32_t mode);

    // Setters without a bit. User name and password take index 0 or 1; any
    // other index is ignored.
    void setUserName(int index, const std::string& name);
    void setPassword(int index, const std::string& password);
    void setConnectionName(const std::string& name);
    void setWaveletLiveFramerate(int32_t rate) { m_waveletLiveFramerate = rate; }
    void setDelay(int32_t delayMs) { m_delayMs = delayMs; }
    void setFastPlayFactor(double factor) { m_fastPlayFactor = factor; }
    void setSystemTime(bool systemTime) { m_isSystemTime = systemTime; }
    // Written directly, without a bit.
    void setAudio(bool audio) { m_isAudio = audio; }
    // Without a bit: the state machine keeps the stop report in the next
    // record, and resets a camera below -1 to -1.
    void setStopReport(bool stopReport) { m_stopReport = stopReport; }
    void setCameraOnly(int32_t camera) { m_camera = camera; }

    int32_t state() const { return m_state; }
    bool stopReport() const { return m_stopReport; }
    int32_t mode() const { return m_mode; }
    int32_t localDevice() const { return m_localDevice; }
    const std::string& localMedium() const { return m_localMedium; }
    const std::string& address() const { return m_address; }
    // Empty for an index other than 0 or 1.
    const std::string& userName(int index) const;
    const std::string& password(int index) const;
    const std::string& connectionName() const { return m_connectionName; }
    int32_t trackId() const { return m_trackId; }
    int32_t camera() const { return m_camera; }
    bool commanding() const { return m_commanding; }
    bool preferTcp() const { return m_preferTcp; }
    bool isHybrid() const { return m_isHybrid; }
    bool isExclusiveMode() const { return m_isExclusiveMode; }
    int32_t quality() const { return m_quality; }
    int32_t waveletLiveFramerate() const { return m_waveletLiveFramerate; }
    int32_t delayMs() const { return m_delayMs; }
    double fastPlayFactor() const { return m_fastPlayFactor; }
    bool isAudio() const { return m_isAudio; }
    bool trackPlayerAccess() const { return m_trackPlayerAccess; }
    bool isSystemTime() const { return m_isSystemTime; }
    int32_t camerasFlags() const { return m_camerasFlags; }
    const Streaming& streaming() const { return m_streaming; }
    int32_t displayChannel() const { return m_displayChannel; }
    int32_t displayMode() const { return m_displayMode; }

    uint32_t dirtyMask() const { return m_dirtyMask; }
    void clearDirty() { m_dirtyMask = 0; }
    // The bits of the fields in which this record and `other` differ. User
    // names, passwords, the connection name, the stop report, the wavelet
    // frame rate, the delay, the fast-play factor and the system-time flag
    // never raise one.
    uint32_t diff(const CUnitState& other) const;

    // Cuts a text to kMaxTextBytes at a character boundary.
    static std::string cutText(const std::string& text);

private:
    int32_t m_state;
    bool m_stopReport;
    int32_t m_mode;
    int32_t m_localDevice;
    std::string m_localMedium;
    std::string m_address;
    std::array<std::string, 2> m_userName;
    std::array<std::string, 2> m_password;
    std::string m_connectionName;
    int32_t m_trackId;
    int32_t m_camera;
    bool m_commanding;
    bool m_preferTcp;
    bool m_isHybrid;
    bool m_isExclusiveMode;
    int32_t m_quality;
    int32_t m_waveletLiveFramerate;
    int32_t m_delayMs;
    double m_fastPlayFactor;
    bool m_isAudio;
    uint32_t m_dirtyMask;
    bool m_trackPlayerAccess;
    bool m_isSystemTime;
    int32_t m_camerasFlags;
    Streaming m_streaming;
    int32_t m_displayChannel;
    int32_t m_displayMode;
};
