// The control side of a Zentrix session: CZentrixSession is the client's
// record of one server, CZentrixControlSocket its text-line connection on TCP
// port 30001 (log-in, keep-alive, reply keywords, encoder and grabber
// settings). Everything runs on the communication thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib_communication/net/BaseSocket.h"
#include "media/zentrix/ZentrixSessionWorker.h"

class CH261Codec;

namespace ox {

class CPictureOutput;
class CZentrixControlSocket;

// Default port of the control connection.
constexpr int kZentrixControlPort = 30001;
// Port the log-in names for the stream.
constexpr int kZentrixLoginPort = 30004;
// Size of the reply-line buffer.
constexpr int kZentrixReplyBuffer = 200;
// Tracks a server may list ("TRACK" lines); cameras are bounded by the split's camera slots.
constexpr size_t kZentrixMaxTracks = 4096;
// How long a server may take to answer "LOGIN".
constexpr int64_t kZentrixLoginReplyMs = 10000;

// Session states.
enum : int32_t {
    kZxConnected = 0,
    kZxReady = 1,
    kZxLoginSent = 2,
    kZxLoggedIn = 3,
    kZxClosed = 4,
    kZxNeverOpened = 5,
    kZxConnecting = 6,
    kZxRejected = 7,
    kZxLoginFailed = 8,
    kZxLoggedOut = 9,
    kZxConnectionFailure = 10,
    kZxUnreachable = 11,
    kZxRefused = 12,
    kZxTimedOut = 13,
    kZxSocketError = 14,
    kZxReset = 15,
    kZxAccessDenied = 16,
    kZxServerExit = 17,
    kZxExtendedUnsupported = 18,
};

struct CZentrixSession {
    int32_t handle = -1;
    int32_t owner = 0;
    CH261Codec* h261 = nullptr;
    std::unique_ptr<CZentrixControlSocket> control;
    int32_t state = kZxNeverOpened;
    bool h261Started = false;
    int32_t serverVersion = -1;
    bool streaming = false;
    bool mpeg4Accepted = false;
    bool audioAccepted = false;
    bool streamOpened = false;
    bool version5 = false;
    bool slave = false;
    bool pal = true;
    bool relayOption = false;
    int32_t delay = 0;
    bool mirroring = false;
    bool streamFlag = false;
    CZentrixSessionWorker* worker = nullptr;
    int32_t previousStreamState = 8;
    std::atomic<int32_t> streamState{8};
    int64_t lastDropFramesMs = 0;
    ZentrixCommand command;
    CPictureOutput* display = nullptr;
    int32_t ppFlags = 0;
    int32_t ppWord = 0;
    double ppStrength = 0.0;
    int32_t levels[3] = {-1, -1, -1};
    bool registered = false;
    std::string overlayText;
    int32_t overlayValue = 0;
    int32_t overlayFlags = 0;
    int32_t mirrorHighRate = 0;
    bool closing = false; // closed by the client, waiting for its removal

    // Posts the session's command record with `code` to the worker.
    void post(int32_t code);
};

class CZentrixControlSocket : public CBaseSocket {
public:
    using Clock = std::function<int64_t()>;

    struct ListEntry {
        int32_t id = 0;
        std::string name; // UTF-8
        int32_t value = 0;
    };
    struct Relay {
        int32_t number = 0;
        bool input = false;
        bool output = false;
        bool state = false;
    };

    explicit CZentrixControlSocket(CZentrixSession* session);
    ~CZentrixControlSocket() override;

    void onReceive(int32_t error) override;
    void onConnect(int32_t error) override;
    void onClose(int32_t error) override;
    // Socket errors take the close path.
    void onError(int32_t error) override { onClose(error); }

    // Time in ms (NowMs) and in seconds (the wall clock) unless a test sets others.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setSecondsClock(Clock clock) { m_seconds = std::move(clock); }
    void setPort(int port) { m_port = port; }

    // False with the error text when a text holds CR, LF or TAB.
    bool open(const std::string& host, const std::string& name, const std::string& user,
              const std::string& password, const std::string& secondUser, const std::string& secondPassword,
              bool connectNow);
    bool reconnect();
    bool login();
    void keepAlive();
    void exit();
    bool sendLine(const std::string& text);
    // Takes reply bytes as a read would.
    void receiveBytes(const uint8_t* bytes, int32_t count);

    // Encoder and grabber settings.
    bool setBitrate(int32_t v);
    bool setFrameRate(int32_t v);
    bool setQuality(int32_t v);
    bool setFilter(int32_t v);
    bool setHue(int32_t v);
    bool setBrightness(int32_t v);
    bool setContrast(int32_t v);
    bool setSaturation(int32_t v);
    bool setResolutionMode(int32_t m);
    bool setAltResolutionMode(int32_t m);
    bool setMaxResolution(int32_t w, int32_t h);
    bool pushSettings();
    bool setDelayFlag(bool on);
    bool setPaused(bool on);
    bool sendDropFrames(int32_t n);
    bool requestRandomAccess();
    bool sendMouse(int32_t x, int32_t y, int32_t buttons);
    bool setRelay(int32_t number, bool on);

    // The extended log-in's generator and scrambler.
    static uint32_t nextRandom(uint32_t& state);
    static std::string scrambleLogin(const uint8_t* text, int32_t length, int32_t key);

    // Live camera and split view.
    bool selectLiveCamera(int32_t camera, bool force);
    bool setSplitLayout(int32_t viewMode, bool force, int32_t mask, const char* requested);
    bool updateSplitCameras(int32_t mask);
    void buildSplitConfig(int32_t mask, const char* requested);
    // Copied: the event-log entries of the live camera name the recorder.
    void setRecorderName(const std::string& name) { m_recorderName = name; }
    const std::string& recorderName() const { return m_recorderName; }

    // Playback; everything but openTrack needs an open track.
    bool openTrack(int32_t id);
    bool searchTime(int64_t timeUs);
    bool setPosition(int32_t p);
    bool setPitch(int32_t v);
    bool setFastStepSize(int32_t v);
    bool setCameraMask(int32_t m);
    // The panel modes of Zentrix/PanelMode: three plain panels and one with labels.
    enum Panel : int32_t { kPanelPlain0 = 0, kPanelPlain1 = 1, kPanelPlain2 = 2, kPanelLabelled = 3 };
    bool setPanel(int32_t p);
    enum Key { kPlayForward, kPlayReverse, kFastForward, kFastReverse, kStepForward, kStepReverse, kFirst, kLast, kStop };
    bool key(Key k, bool force = false);
    bool keyClose();

    // Encoder key frames and gop size.
    bool requestKeyFrames();
    bool endKeyFrames();
    bool sendGopSize();
    bool gopSizeMode() const { return m_gopSizeMode; }
    // "TX" with the port + 1 and the bytes as hexadecimal digits.
    bool sendTransparentData(int32_t port, const uint8_t* bytes, int32_t count);

    // Playback state.
    void setTrackId(int32_t id) { m_trackId = id; }
    void setLiveCamera(int32_t camera) { m_liveCamera = camera; }
    void setViewMode(int32_t mode) { m_viewMode = mode; }
    int32_t liveCamera() const { return m_liveCamera; }
    int32_t viewMode() const { return m_viewMode; }
    int32_t splitPositions() const { return m_splitPositions; }
    int32_t splitMask() const { return m_splitMask; }
    const std::string& splitConfig() const { return m_splitConfig; }
    int32_t playbackMask() const { return m_playbackMask; }
    int32_t panel() const { return m_panel; }
    int32_t pitch() const { return m_pitch; }
    int32_t fastStepSize() const { return m_fastStepSize; }
    int32_t seekMark() const { return m_seekDeferral.mark; }

    // Readers.
    const std::string& host() const { return m_host; }
    const std::string& serverName() const { return m_serverName; }
    const std::string& errorText() const { return m_errorText; }
    int32_t cameraCount() const { return m_cameraCount; }
    bool cameraAvailable(int32_t c) const;
    const std::vector<ListEntry>& cameraList() const { return m_cameras; }
    const std::vector<ListEntry>& trackList() const { return m_tracks; }
    int32_t trackValue(int32_t id) const;
    bool trackListSeen() const { return m_trackListSeen; }
    const Relay* relays() const { return m_relays; }
    bool takeRelayInputsChanged();
    bool takeRelayStatesChanged();
    int32_t monitor() const { return m_monitor; }
    int32_t recording() const { return m_recording; }
    int32_t upperBound() const { return m_upperBound; }
    bool kestMk2() const { return m_kestMk2; }
    bool tankLoggedIn() const { return m_tankLoggedIn; }
    bool playerClosed() const { return m_playerClosed; }
    bool takeStartConfirmed();
    bool takeNewPosition();
    bool loginPending() const { return m_loginPending; }
    int32_t position() const { return m_position; }
    int32_t maxPosition() const { return m_maxPosition; }
    int32_t availableCameras() const { return m_available; }
    int32_t pollingMode() const { return m_pollingMode; }
    void setPollingMode(int32_t mode) { m_pollingMode = mode; }
    int32_t trackId() const { return m_trackId; }
    bool paused() const { return m_paused; }
    int32_t bitrate() const { return m_bitrate; }
    int32_t frameRate() const { return m_frameRate; }
    int32_t quality() const { return m_quality; }
    int32_t maxWidth() const { return m_maxWidth; }
    int32_t maxHeight() const { return m_maxHeight; }
    // Reply lines dropped because they filled the buffer without a line end.
    int droppedLines() const { return m_droppedLines; }

private:
    int64_t now() const;
    void setSessionState(int32_t state);
    void runLine(const std::string& line);
    // True when the session's stream was started; traces the line otherwise.
    bool streamStarting(const std::string& line) const;
    void listEntry(const std::string& line, bool track);
    void relayReply(const std::string& line);
    bool settingAllowed(int32_t v, int32_t low, int32_t high, int32_t current) const;
    bool byteSetting(int32_t v, int32_t& current, const char* format);
    bool playbackReady() const;
    void postSplitText(const std::string& text);
    void splitReply(const std::string& line);

    std::vector<ListEntry> m_cameras;
    std::vector<ListEntry> m_tracks;
    // Position of each id in its list.
    std::unordered_map<int32_t, size_t> m_cameraAt;
    std::unordered_map<int32_t, size_t> m_trackAt;
    int64_t m_droppedEntries = 0;
    std::vector<std::pair<std::string, int32_t>> m_keywords;
    Relay m_relays[5];
    char m_buffer[kZentrixReplyBuffer] = {};
    int64_t m_keepAliveStart = 0;
    int64_t m_openTime = 0;
    int64_t m_versionSent = 0;
    int32_t m_fill = 0;
    bool m_discarding = false; // the rest of an over-long line is skipped
    int m_droppedLines = 0;
    int32_t m_cameraCount = 24;
    bool m_loginPending = false;
    int64_t m_loginSentMs = 0;
    int32_t m_trackId = -1;
    int32_t m_configTrack = -1;
    int32_t m_available = 0;
    int32_t m_liveCamera = -1;
    int32_t m_playbackMask = -1;
    int32_t m_splitMask = -1;
    int32_t m_lastLayoutMask = -2;
    int32_t m_pitch = -1;
    bool m_newPosition = false;
    int32_t m_pollingMode = 0;
    bool m_trackListSeen = false;
    bool m_tankLoggedIn = false;
    bool m_playerClosed = false;
    bool m_relayInputsChanged = false;
    bool m_relayStatesChanged = false;
    int32_t m_maxWidth = 720;
    int32_t m_maxHeight = 576;
    int32_t m_resolutionMode = 0;
    int32_t m_splitResolutionMode = 0;
    int32_t m_fastStepSize = -1;
    bool m_paused = false;
    int32_t m_splitPositions = 1;
    int32_t m_upperBound = 100000;
    bool m_kestMk2 = false;
    int32_t m_monitor = 2;
    bool m_startConfirmed = false;
    int32_t m_panel = 4;
    bool m_gopSizeMode = false;
    std::string m_recorderName;
    std::string m_splitConfig, m_password, m_secondPassword, m_user, m_secondUser, m_host, m_serverName,
        m_errorText;
    CZentrixSession* m_session;
    int32_t m_frameRate = 0, m_bitrate = 0, m_quality = 1, m_filter = 0, m_contrast = 0, m_brightness = 0,
            m_saturation = 0, m_hue = 0;
    int32_t m_mouseX = 0, m_mouseY = 0, m_mouseButtons = 0;
    bool m_force = false;
    bool m_firstKeepAlive = true;
    int32_t m_position = 0, m_maxPosition = 0, m_viewMode = 0;
    struct Deferral {
        int32_t mark = 0;
        int32_t held = 0;
    };
    Deferral m_pitchDeferral, m_seekDeferral, m_fastStepDeferral;
    uint32_t m_random = 0;
    int32_t m_sessionKey = 0;
    int32_t m_recording = 0;
    Clock m_clock;
    Clock m_seconds;
    int m_port = kZentrixControlPort;
};

} // namespace ox
