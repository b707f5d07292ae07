// The network stream session of one split: the split's media source for
// streaming servers that Talnor reaches. It starts a Talnor client on a
// server's channel, turns Talnor's states and events into reports for the
// split's communication element, converts the client's pictures (software
// or card) into the split picture (and a second split that asked for a
// copy) with the on-screen information, throttles decoding when the stream
// falls behind, counts the received bytes for the "ShowFPS" line and takes
// the server's clock from its text messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/output/FrameOutput.h"
#include "lib_communication/split/stream/SplitMediaSource.h"
#include "protocol/ValueList.h"
#include "media/NetCardChannels.h"
#include "media/NetLiveRegistries.h"
#include "render/stream/INetLiveSource.h"
#include "tracks/queue/DataQueue.h"
#include "tracks/records/PictureInfo.h"

namespace ox {

class CNetLiveSource;
class CPictureOutput;
struct NetDrawTarget;
class CSplitPicture;

// The player calls the session's picture handling and throttle make (Morvik
// and Talnor by default; tests give their own).
class INetSessionPlayer {
public:
    virtual ~INetSessionPlayer() = default;
    virtual uint32_t waitingBytes(int32_t port);
    virtual uint32_t frameRate(int32_t port);
    virtual bool pictureSize(int32_t port, int32_t& width, int32_t& height);
    virtual void throwBFrames(int32_t client, int32_t mode);
    virtual void decodeFrameType(int32_t port, int32_t type);
    virtual void quality(int32_t client, uint16_t quality);
};

// The frame output's picture settings: the adjustment factors and their
// switch, the post-processing flags and the sharpness.
struct NetOutputParams {
    double brightness = 0.0;
    double contrast = 0.0;
    double saturation = 0.0;
    bool adjust = false;
    int32_t postProcessing = 0;
    double sharpness = 0.0;
};

// The status record of the last report.
struct NetSessionStatus {
    int32_t tag = 0;
    int32_t flag = 1;
    int32_t code = 0;
};

class CNetStreamSession : public CTextHolder,
                          public ISplitMediaSource,
                          public INetLiveSession,
                          public INetSessionEntry,
                          public INetCardPictureSink {
public:
    using ClockFn = std::function<int64_t()>;

    // Texts from servers are kept to this many bytes.
    static constexpr size_t kTextBytes = 1023;
    static constexpr size_t kUserTextBytes = 512;
    // Start flags.
    static constexpr uint32_t kFlagStreamKind = 0x02;
    static constexpr uint32_t kFlagNoChannelTag = 0x08;
    static constexpr uint32_t kFlagCard = 0x10;
    static constexpr uint32_t kFlagTcp = 0x40;
    static constexpr uint32_t kFlagOneBuffer = 0x80;
    // The failure report {0, 26, 12} and the alive report {1, 0, 0}.
    static constexpr int32_t kReportFailed = 26;
    static constexpr int32_t kPictureYv12 = 3;
    static constexpr int32_t kWaitingLimit = 100000;
    static constexpr int64_t kWatchdogMs = 2000;
    static constexpr int64_t kGraceMs = 5000;
    static constexpr int32_t kDefaultFps = 25;
    // One step of the throttle at the default rate (2 x 25 pictures).
    static constexpr int32_t kThrottleStep = 2 * kDefaultFps;

    CNetStreamSession(CNetLiveSource& source, int split, CSplitPicture* picture = nullptr);
    ~CNetStreamSession() override;
    CNetStreamSession(const CNetStreamSession&) = delete;
    CNetStreamSession& operator=(const CNetStreamSession&) = delete;

    // Sets the user texts: each text cut to 511 characters, then a newline
    // and the extra when one is given, 510 characters in all.
    void setUserTexts(const std::string& text1, const std::string& text2, const std::string& extra1,
                      const std::string& extra2);
    const char* userText(int i) const { return m_userText[i & 1]; }
    // Starts a client on the server named by the session's text; false when
    // shutting down, without a split window, an unknown server or no client.
    bool start(int32_t channel, uint32_t flags, const NetCardParams* card = nullptr);
    // Starts on `server` over TCP (or UDP with link mode 0).
    bool start(const std::string& server, uint8_t channel, uint8_t linkMode = 1);
    // Stops the client; true when Talnor stopped it or none ran. With
    // release the surface goes, the frame output is released and the
    // session is no longer started.
    bool stopSession(bool release);
    void stop() { stopSession(true); }
    // Talnor's state of the client; -1 without one.
    int32_t state() const;
    // Poll: false without report; else the report (and the status record).
    bool poll(CValue& report);
    NetSessionStatus status() const;
    // Adjusts the sound of a selected split (or when forced).
    void adjustSound(bool force);
    uint32_t startFlags() const { return static_cast<uint32_t>(m_value1); }
    int32_t restartCount() const { return m_value2; }

    // A split asks for a copy of the next picture.
    bool requestCopy(CPictureOutput& target, bool withInfo);
    // The output settings go to the frame output; the factors and their
    // switch do not change the picture path.
    void setDisplaySettings(const double factors[3], bool active, const NetOutputParams& output);
    NetOutputParams outputParams() const;
    // Budget += 2 x fps, at most 8 x fps.
    void raiseThrottleBudget();
    void storeUserData(const uint8_t* data, int32_t length);

    // Callbacks, routed by the live source.
    void onPicture(const uint8_t* buffer, int32_t width, int32_t height, int32_t type = kPictureYv12);
    void onData(const uint8_t* data, int32_t length);
    void onData(int32_t length) { onData(nullptr, length); }
    static void OnSessionUserData(int32_t port, const uint8_t* block, int32_t length, uintptr_t user);

    // ISplitMediaSource
    void setAddress(const std::string& address) override { SetText(address); }
    int32_t login(const std::string& user0, const std::string& password0, const std::string& user1,
                  const std::string& password1) override;
    bool connect(uint32_t flags) override;
    bool startCamera(int32_t cameraId, const std::string& cameraName, const std::string& serverInfo, uint32_t flags,
                     int32_t displayChannel, int32_t displayMode) override;
    void stop(bool restart) override { stopSession(!restart); }
    bool nextAnswer(CValue& value, std::string& data) override;
    void passAnswer(CValueList& answers) override;
    uint32_t capabilities() const override { return startFlags(); }
    int32_t queueLength() const override { return restartCount(); }
    void process() override { adjustSound(false); }

    // CTextHolder: the name is the server address.
    void SetText(const std::string& text) override;
    bool Equals(const std::string& text) const override;

    // INetSessionEntry
    int32_t clientIndex() const override { return m_client.load(); }
    std::string serverName() const override;
    void raiseThrottle() override { raiseThrottleBudget(); }
    void setPendingText(const std::string& text) override;
    void onEvent(int32_t code) override;

    // INetCardPictureSink: a card's captured picture, U before V.
    void onCardPicture(const uint8_t* yv12, int32_t width, int32_t height) override;

    // INetLiveSession
    bool active() const override { return m_client.load() >= 0; }
    bool copyPicture(CSplitPicture& target, bool withInfo) override;
    // The caller texts of the information: connection name and track name.
    void setTrackName(const std::string& text) override;
    void setConnectionName(const std::string& text) override;

    int split() const { return m_split; }
    CSplitPicture* picture() const { return m_picture; }
    bool started() const { return m_started.load(); }
    uint32_t pictures() const { return m_pictures.load(); }
    int64_t dataBytes() const { return m_dataBytes.load(); }
    int32_t lastEvent() const { return m_lastEvent.load(); }
    int32_t throttleBudget() const { return m_budget.load(); }
    bool droppingBFrames() const { return m_dropping.load(); }
    bool keyFramesOnly() const { return m_keyOnly.load(); }
    int32_t fps() const { return m_fps.load(); }
    int64_t clockOffsetMs() const { return m_clockOffset.load(); }
    std::string pendingText() const;
    // The last picture (YV12 as it came) and its size.
    std::vector<uint8_t> lastPicture(int32_t& width, int32_t& height) const;
    // The "ShowFPS" line last drawn (empty before one).
    std::string statisticsLine() const;

    // Test hooks: the clock (ms) and the player calls.
    void setClock(ClockFn clock) { m_clock = std::move(clock); }
    void setPlayer(INetSessionPlayer* player);
    // A rate fixed by the owner: Morvik's rate is not asked.
    void setFixedRate(int32_t fps);

private:
    int64_t now() const;
    void resetStream();
    void applyClockText(int64_t receivedMs, const std::string& text);
    void updateThrottle(int32_t client);
    void present(const uint8_t* buffer, int32_t width, int32_t height, bool uFirst);
    void presentLocked(const uint8_t* buffer, int32_t width, int32_t height, bool uFirst, CPictureOutput* painted[2]);
    bool convertInto(CPictureOutput& target, uint8_t* const planes[3], const int pitches[3], int32_t width,
                     int32_t height, bool second, bool withInfo);
    void drawInformation(uint8_t* pixels, int32_t width, int32_t height, bool bottomUp, const char* text);
    void drawInformation(const NetDrawTarget& target, const char* text);
    // With "CVBSInsertions": the picture through the shared 4:2:0 buffer,
    // with the information drawn into it, into the surface; false when the
    // buffer cannot take it.
    bool insertInto(uint8_t* const planes[3], const int pitches[3], const OutputSurface& surface, int32_t width,
                    int32_t height, int mode);
    void updateStatistics();
    bool failure(CValue& report, int32_t code);
    static bool resolve(const std::string& name, std::string& address);

    CNetLiveSource& m_source;
    const int m_split;
    CSplitPicture* m_picture;
    INetSessionPlayer* m_player;
    ClockFn m_clock;

    std::atomic<int32_t> m_client{-1};
    std::atomic<int32_t> m_channel{-1};
    std::atomic<int32_t> m_cardChannel{-1};
    int32_t m_cardCapture = -1;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_firstPicture{false};
    std::atomic<bool> m_selected{false};
    bool m_overlayRedraw = true;
    std::atomic<bool> m_soundSelected{false};

    std::atomic<int32_t> m_fps{kDefaultFps};
    std::atomic<int32_t> m_fixedFps{0};
    std::atomic<int32_t> m_sinceReport{0};
    bool m_firstReport = true;
    int32_t m_lastState = -1;
    std::atomic<int32_t> m_lastEvent{-1};
    std::atomic<bool> m_eventPending{false};
    std::atomic<int32_t> m_pendingEvent{0};
    std::atomic<int32_t> m_budget{0};
    std::atomic<bool> m_dropping{false};
    std::atomic<bool> m_keyOnly{false};
    std::atomic<int64_t> m_clockOffset{0};
    std::atomic<int64_t> m_lastPictureMs{0};
    std::atomic<uint32_t> m_pictures{0};
    std::atomic<int64_t> m_dataBytes{0};
    std::atomic<int64_t> m_bitsSincePicture{0};

    NetSessionStatus m_status;
    CValue m_report{};
    char m_userText[2][kUserTextBytes] = {};

    // Texts: the server name, the pending text with its time and flag.
    mutable std::mutex m_textLock;
    std::string m_pending;
    std::string m_trackName;
    std::string m_connectionName;
    int64_t m_pendingMs = 0;
    bool m_pendingFlag = false;

    // Picture path (Morvik's or the card's thread; start and stop).
    mutable std::mutex m_pictureLock;
    CFrameOutput m_frameOutput;
    int32_t m_configuredW = -1, m_configuredH = -1;
    CPictureInfo m_info;
    CPictureOutput* m_second = nullptr;
    bool m_copyPending = false;
    bool m_copyWithInfo = false;
    bool m_insertTraced = false;
    std::vector<uint8_t> m_last;
    int32_t m_lastW = 0, m_lastH = 0;
    // "ShowFPS" statistics.
    double m_fastPictures = 0, m_slowPictures = 0, m_fastMs = 0, m_slowMs = 0, m_fastBits = 0, m_slowBits = 0;
    double m_totalBits = 0;
    int64_t m_firstPictureMs = -1, m_prevPictureMs = -1, m_lastShownMs = -1;
    std::string m_statsLine;
};

} // namespace ox
