// CKestCommunicator: speaks the Moxial protocol with one recorder of the
// Kest line for one split. Its owner (the split's communication element)
// calls it on its communication thread: connect() opens the connection and
// prepares a session, sendReceive() polls it and resolves every complete
// answer, the request operations queue commands, and the results go to the
// owner's result list.
//
// Session: after the TCP connection is up the recorder sends its device
// parameters (Target 4 Com 2, Ident 2); the communicator logs in (plainly,
// by a list, or with sealed credentials), the log-in answer starts the
// start-up requests, and when all their answers are in the session is ready
// (status 37). At protocol version 30004 every command and answer payload is
// one raw deflate stream.
//
// Traffic runs on the own connection, or, once the recorder's protocol calls
// for it, on the pooled connection served by the socket pool.
//
// The answer dispatch has one resolver per Target (kResolvers in
// KestCommunicatorAnswers.cpp); a Target gets a new entry there, a Com a new
// case in its resolver.
//
// Thread rule: every operation runs on the owner's communication thread; no
// locks are taken here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_communication/recorder/KestCommunicatorCompressor.h"
#include "lib_communication/recorder/KestSubSession.h"
#include "lib_communication/recorder/RecorderCommunicator.h"
#include "lib_communication/recorder/RecorderRequests.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/ValueList.h"

namespace log4cxx {
class Logger;
}
class CParamListWriter;
class CSearchFilter;
class CDescriptionParser;
struct CDescriptionContext;

// The recorder's protocol version text, read.
struct KestVersion {
    int32_t value = 0;  // a * 10000 + b * 100 + c (MPG versions: see ParseKestVersion)
    int32_t level = -1; // the protocol level, -1 when the version is too old
    bool mpg = false;   // an "MPG" version of the MPEG-family recorders
};
// Reads a version text of `length` bytes (a NUL ends it early): up to three
// decimal numbers separated by "."; a text longer than 3 bytes that starts
// with "MPG" is an MPG version. False for any other character, a third ".",
// or a number too large to be one.
bool ParseKestVersion(const char* text, size_t length, KestVersion& out);

// A stream channel the recorder offers or opened (dual-encoder streams).
class CStreamChannel : public CDeviceObject {
public:
    int32_t port = 0;        // kind 1
    int32_t secondPort = 0;  // kind 3
    uint32_t value = 0;      // kind 4
    bool started = false;    // kind 7
    std::string text;        // text kind 2
    std::string text2;       // text kind 5
    uint16_t shortValue = 0; // item 2133, kind 12
};

// One entry of the recorder's event list.
struct CEventRecord {
    int32_t camera = -1;
    int32_t position = 0;  // picture number relative to the track start
    uint32_t value = 0;
    std::string text;      // UTF-8
    int64_t timeMs = 0;    // ms since 1601
    int32_t kind = 0;      // 0-18
};

// Data for a device behind the recorder (transparent channel).
struct CTransparentData {
    const uint8_t* data = nullptr;
    size_t length = 0;
    uint8_t address = 0;
    uint16_t x = 0, y = 0;  // 0: absent
    uint8_t flag = 0;
    uint32_t value = 0;
    uint32_t ident = 0;
};

// An item list for Target 6: entries of {tag, flag, data}.
struct CItemListRequest {
    struct Entry {
        uint16_t tag = 0;
        uint8_t flag = 0;
        std::vector<uint8_t> data;
    };
    uint32_t value = 0;  // low 24 bits used
    uint8_t top = 0;     // the top byte
    std::vector<Entry> entries;  // emptied after a successful send
    bool counted = false;        // Ident from the process-wide counter
};

// Progress of a file transfer, as reported to the owner (16 bytes).
struct TransferProgress {
    uint32_t total = 0;
    uint32_t done = 0;
    int64_t startMs = 0;  // ms since 1601
};

class CKestCommunicator : public CRecorderCommunicator {
public:
    static constexpr int32_t kDefaultPort = 30000;
    static constexpr int32_t kPlainVersion = 30000;
    static constexpr int32_t kCompressedVersion = 30004;
    // The credential texts keep at most this many characters.
    static constexpr size_t kMaxTextLength = 1023;
    static constexpr int32_t kDefaultTimeoutSeconds = 3600;
    static constexpr int32_t kDefaultKeepAliveSeconds = 60;
    static constexpr uint32_t kDefaultRequestMask = 63;
    // Search rectangles of a split: at most this many, and none smaller than
    // 3 parts of the width divisor of the picture's width and 3 parts of the
    // height divisor of its height.
    static constexpr int32_t KORVANETH_MAX_SEARCH_RECTS = 4;
    static constexpr int32_t KORVANETH_SEARCH_RECT_WIDTH_DIVISOR = 112;
    static constexpr int32_t KORVANETH_SEARCH_RECT_HEIGHT_DIVISOR = 59;
    // A command the recorder refuses to take yet (Ack 4 or 5) is sent again
    // after a pause that doubles each time up to kMaxResendDelayMs; once the
    // next pause would end later than kResendLimitMs after the first
    // refusal, the refusal counts.
    static constexpr int kFirstResendDelayMs = 50;
    static constexpr int kMaxResendDelayMs = 1000;
    static constexpr int kResendLimitMs = 30000;
    // The ident of the recorder's unasked device parameters.
    static constexpr uint16_t kConnectIdent = 2;
    // Dual-encoder states of the stream channels.
    enum DualState : int32_t {
        DualOff = 0,
        DualStart = 1,
        DualListRequested = 2,
        DualListReceived = 3,
        DualChannelsRequested = 4,
        DualChannelsKnown = 5,
        DualStarting = 6,
        DualStarted = 7,
        DualStopped = 8,
        DualChild = 9,
    };
    // The seconds clock of the keep-alive; the calendar clock by default.
    using SecondsClock = std::function<int64_t()>;

    CKestCommunicator();
    ~CKestCommunicator() override;

    void setName(const char* name);
    const std::string& name() const { return m_name; }
    // The recorder port connect() uses (the owner's choice, 30000 by default).
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    // 30000 plain; 30004 for links through a relaying server (compressed
    // payloads); 40000 for the other link kind. Set before connect().
    void setProtocolVersion(int32_t version) { m_protocolVersion = version; }
    int32_t protocolVersion() const { return m_protocolVersion; }
    void setClock(SecondsClock clock);
    // Bits 0-5 enable groups of start-up requests.
    void setRequestMask(uint32_t mask) { m_requestMask = mask; }
    uint32_t requestMask() const { return m_requestMask; }
    // When set, the recorder clock is set once the session is ready.
    void setClockSyncFlag(bool flag) { m_clockSync = flag; }

    // Returns the state fields to their start values and resets the base.
    void reset();
    // Ends any session, then prepares a new one and opens the TCP connection
    // to host:port(); the own socket must be registered with the owner's
    // socket container. Credential texts are cut at 1023 characters. False
    // when the compressor cannot start or the connection cannot be opened.
    virtual bool connect(const char* host, const char* user1, const char* password1, const char* user2,
                         const char* password2, CValueList* results, int32_t unitMode);
    // The session part of connect(), without opening a connection: for a
    // socket the caller connected (or attached) itself. Adds no status.
    bool prepare(const char* user1, const char* password1, const char* user2, const char* password2,
                 CValueList* results, int32_t unitMode);
    // Orderly end: restores what the session changed, sends the end of the
    // session, closes both connections and resets.
    void disconnect();
    // One poll step; false after a connection error (both connections are
    // closed then) or when an answer failed.
    virtual bool sendReceive();

    bool login();
    bool sendLinkParameter();
    bool sendStartupRequests();

    // Queues a command (Ack 0, waiting for its answer) on the active
    // connection; at version 30004 the payload is compressed. False (after
    // the error report) when it cannot be queued.
    bool sendCommand(uint32_t target, uint32_t com, uint32_t lParam, uint32_t ident, const void* payload,
                     size_t length, uint32_t tag = 0);
    bool sendList(uint32_t target, uint32_t com, uint32_t lParam, uint32_t ident, const CParamListWriter& list,
                  uint32_t tag = 0);
    // The same for a header the caller built; returns the `extra` bytes
    // reserved behind the payload, null on failure (no report).
    uint8_t* queueHeader(CMoxialCommand& header, uint32_t tag, const void* payload, size_t length, int extra,
                         bool noWait);
    // The payload of the answer being resolved (inflated at version 30004;
    // valid until the answer is removed). Null with length 0 when there is
    // none or it cannot be inflated.
    const uint8_t* answerPayload(size_t& length);
    // The payload of an answer that holds a parameter list. A payload that
    // cannot be inflated comes back as bytes whose first item every list
    // walk refuses, so it is reported as no list; an answer without data is
    // an empty list.
    const uint8_t* listPayload(size_t& length);
    // The current answer's payload as it arrived, never inflated (live
    // pictures from level 20 on and search-track pictures are sent raw
    // also on a compressed link). Null when it has none.
    const uint8_t* rawAnswerPayload(size_t& length);
    size_t answerPayloadLength();

    // Requests used by the session (the Ident comes back in the answer).
    virtual bool requestDateTime(uint32_t ident);
    virtual bool setDateTime(int64_t nowMs);
    virtual bool sendT2Com6(uint32_t ident);
    virtual bool sendT4Com13(uint32_t a, uint32_t b, bool flag);
    virtual bool sendT16Key(char letter);
    virtual bool sendEndOfSession();
    virtual bool requestRelaySection(uint32_t ident);
    virtual bool requestSequencerSection(uint32_t ident);
    virtual bool requestGrabberSection(uint32_t ident);
    virtual bool requestCameraSection(uint32_t ident);
    virtual bool requestInfoSection(uint32_t ident);
    virtual bool requestSearchItems(uint32_t ident);
    virtual bool requestSearchFlags(uint32_t ident);
    virtual bool requestDeviceSettings(uint32_t ident);
    virtual bool requestQuota(uint32_t ident);
    virtual bool requestStreamCapability(uint32_t ident);
    virtual bool setSequencerSection(int entry, const char* text, uint32_t ident);
    // Operations of the stream, playback and control requests.
    virtual bool playbackCommand(const CPlaybackRequest& request);
    virtual bool switchLiveStream(int a, int b, int c, int d);
    virtual bool sendControlFrame(const CControlFrameRequest& request, const uint8_t* data, int n);
    virtual int findFreePort(int port);
    virtual bool openStreamChannel(int kind, int port);
    void transferProgressStep();
    // Live stream, track selection and stream channels (KestLiveRequests.cpp).
    virtual bool startLive(uint32_t tag, int camera, int quality, bool exclusive, int second, bool sixth,
                           int portIndex, bool audio, bool restart);
    virtual bool stopLive(bool flag);
    // Selecting a track the recorder lists also sets the stream-extension
    // flag (setStreamExtension) to `liveOption`: the owner sets it for a
    // search track, which the recorder streams.
    virtual bool selectTrack(int32_t track, bool liveOption, int x, int y);
    virtual bool sendCom15(uint32_t tag, uint8_t value, uint32_t index, uint32_t value32);
    virtual bool endCom15();
    // The communicator of a camera's own stream connection (null when none).
    // startLive() makes it and registers its socket with the container of
    // the own socket; stopLive() and disconnect() end it and unregister it.
    CKestCommunicator* child() const { return m_child.get(); }
    // The stream channels for the stream decoder: the local ports of the
    // video and the sound channel (0: no sound), and how many channels the
    // recorder listed.
    int32_t streamIdentifier1() const { return m_localVideoPort; }
    int32_t streamIdentifier2() const { return m_localAudioPort; }
    int streamChannelCount() { return m_deviceInfo.GetObjectCount(); }
    // The recorder streams GOPs in the GOP index form, without chunks.
    bool directStream() const { return m_directStream; }
    void setDirectStream(bool on) { m_directStream = on; }
    // Track playback through the recorder's track player; the next track
    // open carries it.
    bool trackPlayerAccess() const { return m_trackPlayerAccess; }
    void setTrackPlayerAccess(bool on) { m_trackPlayerAccess = on; }
    // The recorder's field flags: bit 4 interlaced, bits 0 and 1 the field
    // order of forward and backward steps.
    uint32_t fieldFlags() const { return m_fieldFlags; }
    void setFieldFlags(uint32_t flags) { m_fieldFlags = flags; }
    // The track the recorder reported open (-1 none).
    int32_t openedTrackId() const { return m_openedTrackId; }
    void setOpenedTrackId(int32_t id) { m_openedTrackId = id; }

protected:
    // Makes, registers and connects the child for `camera`; false (nothing
    // left behind) when it cannot be made or connected.
    bool startChild(const CCameraEntry& camera);
    // Disconnects the child, removes its socket from its container, deletes it.
    void endChild();
    // The local address of the active connection (network byte order).
    uint32_t activeLocalAddress() const;

public:
    // Control requests (KestControlRequests.cpp).
    virtual bool sendT2Com18();
    virtual bool sendT4Com3(uint32_t value);
    virtual bool requestTrackState(int32_t track);
    virtual bool setTrackState(int32_t track, bool on);
    virtual bool sendT2Com7(uint32_t value);
    virtual bool sendT4Com7(int32_t index, const char* text);
    virtual bool sendOnOffRequest(bool on, int32_t value);
    virtual bool sendT4Com121(const char* text1, const char* text2);
    virtual bool sendT6Key(uint32_t a, uint32_t b);
    virtual bool sendT6Com1(uint32_t value);
    virtual bool sendT6Value(uint32_t a, uint8_t b);
    virtual bool sendT6ItemList(CItemListRequest& request);
    virtual bool openTransparentPort(uint16_t port);
    virtual bool closeTransparentPort(uint16_t port);
    virtual bool sendCameraRequest(int camera, int value);
    virtual bool sendFileCommand(const char* name);
    virtual bool uploadFile(const char* path, const char* name);
    virtual bool sendTransparentData(const CTransparentData& record);
    virtual bool cancelPending(uint32_t ident);
    bool compactBuffers();
    const TransferProgress& transferProgress() const { return m_progress; }
    // Playback requests (KestPlaybackRequests.cpp).
    virtual bool requestEventList(uint32_t cameraMask);
    virtual bool sendRequest1051(uint32_t value);
    virtual bool sendT2Com22(uint64_t value64, uint32_t value32);
    const std::vector<CEventRecord>& eventList() const { return m_eventList; }
    void setLiveCameraNumber(uint32_t number) { m_liveCameraNumber = number; }
    bool liveOption() const { return m_liveOption; }
    bool isBusy();
    // The playback command with a mode, the search filter (or null) and an
    // Ident (the one-argument form uses mode 0, no filter and Ident 0).
    virtual bool playbackCommand(const CPlaybackRequest& request, int mode, const CSearchFilter* filter,
                                 uint32_t ident);
    // Event search from the time in the request's value area in the
    // direction of its send tag (8 forward, 9 back); sets the filter's bounds.
    virtual bool searchWithFilter(const CPlaybackRequest& request, CSearchFilter& filter, bool step,
                                  bool alternate);
    // The filter as a parameter list (Target 2 Com 1106). False, with nothing
    // sent, when its raw block is not whole regions and a trailer.
    virtual bool sendFilterList(const CSearchFilter& filter, uint32_t ident);
    // The link flag, cleared on links through remote servers. A change on a
    // selected track of a streaming recorder (levels 12-19) asks for the
    // current picture again under the new flag.
    void setLinkMode(bool flag);
    // The recorder streams the track; from level 20 on this sets the
    // level-20 stream flag instead, which getStreamExtension does not show.
    void setStreamExtension(bool flag);
    bool getStreamExtension() const { return m_streamExtension; }
    // Positions by exact time (the owner's "ExactTimePos" setting).
    void setExactTimePosition(bool exact) { m_exactTime = exact; }
    bool exactTimePosition() const { return m_exactTime; }
    // The recorder's time range (ms since 1601; 0: unknown).
    void setRecorderTimeRange(int64_t firstMs, int64_t lastMs)
    {
        m_recorderFirstMs = firstMs;
        m_recorderLastMs = lastMs;
    }
    int64_t recorderFirstTime() const { return m_recorderFirstMs; }
    int64_t recorderLastTime() const { return m_recorderLastMs; }
    // The cursor over the device's search items, owned by the track; null
    // when the recorder has no such track.
    CListCursor* getTrackCursor(CListCursor& cursor, int32_t track);
    // Per-camera picture numbers of the last picture answer.
    uint32_t cameraPictureNumber(int camera) const
    {
        return camera >= 0 && camera < 24 ? m_cameraStreamValues[camera] : 0;
    }
    uint64_t currentPicture() const { return m_currentPicture; }
    uint64_t firstPicture() const { return m_firstPicture; }
    uint32_t lastPicture() const { return m_lastPicture; }
    // Time of the last picture parsed (ms since 1601).
    int64_t currentPictureTime() const { return m_lastPictureTimeMs; }
    // The stream receive path's picture numbers and time of a stored GOP.
    void setStreamPictures(uint64_t first, uint32_t last, uint64_t current)
    {
        m_firstPicture = first;
        m_lastPicture = last;
        m_currentPicture = current;
    }
    void setCurrentPictureTime(int64_t ms) { m_lastPictureTimeMs = ms; }
    int32_t firstGopNumber() const { return m_firstGopNumber; }
    void setFirstGopNumber(int32_t number) { m_firstGopNumber = number; }
    void reportUnknownAnswer(bool command, const CMoxialCommand& header);

    // Answer dispatch.
    bool resolveAnswer();
    bool resDevice(const CMoxialCommand& header);
    // The device answers by command; `ok` when the answer acknowledges it.
    bool resLogin(const CMoxialCommand& header, bool ok);
    bool resGetParam(const CMoxialCommand& header, bool ok);
    bool resFileUpload(bool ok);
    // A list naming the file's length, then its bytes (here or following
    // on the wire).
    bool resFileContents(const CMoxialCommand& header, bool ok);
    bool resDeviceSettings(bool ok);
    bool resStreamCapability(const CMoxialCommand& header, bool ok);
    bool resDeviceStates(bool ok);
    bool resolveGetParam();
    bool resolveTarget1(const CMoxialCommand& header);
    bool resolveTarget2(const CMoxialCommand& header);
    // Target 2 answers by family (KestStreamAnswers.cpp).
    struct Target2Answer;
    bool resolveStreamData(Target2Answer& answer, uint32_t com);
    bool resolveStreamAnswer(Target2Answer& answer, uint32_t com);
    bool resolveLivePictures(Target2Answer& answer);
    bool resolveSearchTrackPictures(Target2Answer& answer);
    bool resolveCameraStream(Target2Answer& answer, uint32_t com);
    bool resolveDirectAccess(Target2Answer& answer, uint32_t com);
    bool resolveTrackAnswer(Target2Answer& answer, uint32_t com);
    bool resolvePlaybackAnswer(Target2Answer& answer, uint32_t com);
    bool resolveTarget3(const CMoxialCommand& header);
    bool resolveTarget5(const CMoxialCommand& header);
    bool resolveTarget6(const CMoxialCommand& header);
    bool resolveTarget7(const CMoxialCommand& header);
    bool resolveTarget16(const CMoxialCommand& header);
    bool resolveTarget200(const CMoxialCommand& header);
    bool readCameraList(const uint8_t* payload, size_t length);
    static bool readStreamChannel(const uint8_t* payload, size_t length, CStreamChannel& channel);
    bool sessionReady();
    // Answer parsers of the device description exchange.
    bool parseDeviceSection(uint32_t ident);
    int parseDeviceSettings();
    void refilterSequencer();
    int parseStreamCapability();
    int parseDeviceStates();
    bool parsePictureAnswer(const uint8_t* data, size_t length);
    // The sub-protocol answer (Target 1 Com 8); `success`: Ack 1.
    void subSessionAnswer(bool success);

    // Device description exchange (KestDeviceExchange.cpp).
    virtual bool requestSensorPort(int port, int channel);
    virtual bool setSensorPort(int port, int channel, const CSensorConfig& config);
    virtual bool requestDeviceStates();
    virtual bool requestTrackStateList(int32_t track, uint32_t ident);
    virtual bool openCameraStream(int camera, uint32_t ident);
    virtual bool closeCameraStream(int camera, uint32_t ident);
    virtual bool setCameraStreamParams(int camera, const CStreamParams& params, uint32_t ident);
    int parseTrackState(const uint8_t* data, size_t length);
    bool parseCameraStreamAnswer();
    bool parseStreamParamsAnswer();
    // Stream and track answers (KestStreamAnswers.cpp).
    bool readTrackList(uint32_t ident);
    bool readSearchItems();
    // Sub-protocol session (KestSubSession.cpp): reads (kind 1) or writes
    // (kind 2, 9216 bytes) the memory image of a device behind the recorder.
    virtual bool queueSubSessionRequest(int kind, uint8_t address, uint8_t secondByte, const uint8_t* data,
                                        size_t length);
    CSubSession& subSession() { return m_subSession; }
    // Playback answers used by the stream answers (KestPlaybackRequests.cpp).
    virtual bool restartPlayback(bool withPosition);
    bool sendStreamRequest(uint32_t type, uint32_t tag, uint32_t ident, bool flag1, bool flag2, bool flag4,
                           int64_t value);
    bool parseValuePair(uint32_t id);
    bool parse1051Answer(uint32_t& value);
    bool parseEventList();

    // State read by the owner and by tests.
    int32_t protocolLevel() const { return m_protocolLevel; }
    // How long refused commands are sent again (kResendLimitMs by default).
    void setResendLimitMs(int ms) { m_resendLimitMs = ms; }
    bool isLoggedIn() const { return m_flag != 0; }
    uint32_t sessionParameter() const { return m_sessionParameter; }
    bool isSessionReady() const { return m_stateFlag != 0; }
    // Pauses or resumes reading on the active connection, which holds the
    // recorder back (a backup writer that is behind).
    void setBackupPause(bool paused);
    // Bytes received on the active connection.
    uint64_t receivedByteCount() const { return activeByteCount(); }
    int32_t pendingAnswers() const { return m_pendingAnswers; }
    int32_t unitMode() const { return m_unitMode; }
    int32_t keepAliveSeconds() const { return m_keepAliveSeconds; }
    void setKeepAliveSeconds(int32_t seconds) { m_keepAliveSeconds = seconds; }
    int32_t timeoutSeconds() const { return m_timeoutSeconds; }
    int32_t currentTrack() const { return m_currentTrack; }
    bool isChild() const { return m_isChild; }
    int32_t dualState() const { return m_dualState; }
    // The owner clears it (DualOff) to have the live stream sent over the
    // recorder connection rather than stream channels.
    void setDualState(int32_t state) { m_dualState = state; }
    bool compressing() const { return m_compressor.isStarted(); }
    CValueList& streamList() { return m_streamList; }
    // Seconds since data last arrived on the active connection, by the clock.
    int64_t secondsSinceReceive() const;

protected:
    // Connection in use: the pooled one in pooled mode, else the own socket.
    uint8_t* queueOnActive(const CMoxialCommand& header, uint32_t tag, const void* payload, int length, int extra,
                           bool noWait);
    CCommandSendQueue& activeSendQueue();
    bool activeHasCompleteAnswer();
    const CMoxialCommand* activeAnswerHeader() const;
    const uint8_t* activeAnswerData();
    bool activeExtendAnswer(int n);
    void activeRewindSendQueue();
    void activeDelaySending(int ms);
    int32_t activeLastError() const;
    uint64_t activeByteCount() const;
    bool activeIsConnected() const;
    void activeStampSendTime();
    // Ends the active connection for a protocol error: the next poll step
    // reports it and closes both connections.
    void failActiveConnection(int32_t error);
    // Adds a status value (type 0) without data, with 4 bytes, or with the
    // 24-byte record of an answer header.
    void addStatus(int32_t code);
    void addStatusValue(int32_t code, uint32_t value);
    void addStatusWithHeader(int32_t code, const CMoxialCommand& header);
    void addResult(int32_t type, int32_t id, const void* data = nullptr, size_t length = 0);
    void addResultU32(int32_t type, int32_t id, uint32_t value);
    // Adds the 16-byte transfer progress record {total, done, start time}
    // as (10, id).
    void addProgressResult(int32_t id, uint32_t total, uint32_t done);
    // The unit at the front of the active send queue: its whole length and
    // how much of it is sent; false when no unit is queued.
    bool sendingUnitProgress(uint32_t& total, uint32_t& done);
    // What the description parsers work on, and sending the requests a
    // parse calls for (false when one cannot be sent).
    CDescriptionContext descriptionContext();
    bool sendFollowUps(const CDescriptionParser& parser);
    // The playback command as Target 5 commands (stream extension outside
    // levels 12-19).
    bool streamPlaybackCommand(const CPlaybackRequest& request, const CSearchFilter* filter, uint32_t ident);
    // The picture number kinds 17 and 18 step from (see playbackCommand).
    uint32_t stepCameraPicture(const CSearchFilter* filter);
    // Sends the next frame of the sub-protocol session on the active connection.
    bool stepSubSession();
    // Device settings unknown: quota value 2, NTSC and live flags 0.
    void resetDeviceSettings();
    // Switches to the pooled connection with the recorder's version value.
    void enterPooledMode(int32_t version);
    // Moves the own socket's bytes behind the hand-over answer to the pool.
    void carryOverToPool();
    // Seals one credential text and adds its 2020 item; see login().
    int addSealedItem(CParamListWriter& list, uint16_t index, const std::string& text);
    // The clock, in seconds.
    int64_t nowSeconds() const;
    // Notes new received bytes on the active connection.
    void noteReceived();
    // Decompresses the current answer once.
    bool inflateAnswer();

    std::shared_ptr<log4cxx::Logger> m_logger;  // "kestcommunicator"
    std::string m_name;
    int m_port = kDefaultPort;
    int32_t m_unitMode = 0;
    std::string m_user1, m_user2, m_password1, m_password2;
    int32_t m_protocolLevel = 0;
    uint32_t m_sessionParameter = 0;

    // Stream state.
    int64_t m_currentPosition = 0;
    int64_t m_lastStreamTimeMs = 0;
    int32_t m_pendingAnswers = 0;
    int32_t m_timeoutSeconds = kDefaultTimeoutSeconds;
    int32_t m_keepAliveSeconds = kDefaultKeepAliveSeconds;
    int32_t m_currentTrack = -1;
    uint32_t m_cameraStreamValues[24] = {};
    bool m_streamExtension = false;
    bool m_streamExtension20 = false;
    bool m_fastSearch = false;
    bool m_busy = false;
    bool m_trackStream = false;
    bool m_com11Reply = false;
    bool m_trackSelected = false;
    bool m_linkFlag = false;
    bool m_liveOption = false;
    bool m_directStream = false;
    bool m_trackPlayerAccess = false;
    int32_t m_openedTrackId = -1;
    uint32_t m_fieldFlags = 0;

    CValueList m_streamList;  // stream data for the owner's stream reader
    uint32_t m_requestMask = kDefaultRequestMask;
    int32_t m_protocolVersion = kPlainVersion;
    CPayloadCompressor m_compressor;

    // Stream channels (dual encoder).
    uint8_t m_channelFlags[6] = {};
    int32_t m_remoteVideoPort = -1;
    int32_t m_remoteAudioPort = -1;
    int32_t m_localVideoPort = 18000;
    int32_t m_localAudioPort = 18002;
    std::string m_localAddress;
    int32_t m_channelKind = 513;
    int32_t m_dualSelector = -1;
    int32_t m_dualState = DualStart;
    int32_t m_pendingCommand = -1;

    std::unique_ptr<CKestCommunicator> m_child;
    bool m_isChild = false;
    // Local address of the own connection when it was handed to the pool.
    uint32_t m_pooledLocalAddress = 0;

    // Camera options to switch off again at the end of the session: flags 1
    // to 5, the bus mode byte and address of the last control frame.
    bool m_optionRestore[6] = {};
    uint8_t m_controlMode = 0;
    uint16_t m_controlAddress = 0;
    // Sequencer text of entry 0 and whether it must be written back.
    std::string m_sequencerText;
    bool m_sequencerChanged = false;
    // Entry number of the last sequencer entry read; kept to the next answer.
    int32_t m_sequencerEntry = 0;
    CSubSession m_subSession;
    // Time of the last picture parsed (ms since 1601).
    int64_t m_lastPictureTimeMs = 0;
    int32_t m_firstGopNumber = 0;
    // A stop of the camera search-track stream was asked for.
    bool m_com15StopRequested = false;
    bool m_clockSync = false;

    TransferProgress m_progress;
    // A file download (Target 4 Com 6) was asked for.
    bool m_receivingFile = false;
    // Com 15 stream of a camera's search track: running, and its option byte.
    bool m_com15Running = false;
    uint8_t m_com15Option = 0;
    std::vector<CEventRecord> m_eventList;
    // Playback state of the owner's settings and of the fast search.
    bool m_exactTime = false;
    int64_t m_recorderFirstMs = 0;
    int64_t m_recorderLastMs = 0;
    uint32_t m_fastSearchSpeed = 0;  // speed of the last confirmed fast search
    uint32_t m_liveCameraNumber = 0;
    uint64_t m_savedPicture = 0;
    uint8_t m_pictureFlags = 0;
    int64_t m_lastProgressMs = 0;

    // Answer in work: inflated once per answer at version 30004.
    bool m_answerInflated = false;
    bool m_answerInflateFailed = false;
    // The resolver grew the answer to take bytes that follow it.
    bool m_answerExtended = false;
    // Resends of the waiting command after refusals, since the first of
    // them, and for how long they go on.
    int m_resends = 0;
    int64_t m_firstRefusalMs = 0;
    int m_resendLimitMs = kResendLimitMs;
    // A protocol error of the pooled connection, reported by the next poll.
    int32_t m_connectionFault = 0;

    SecondsClock m_clock;
    int64_t m_lastReceiveSeconds = 0;
    int64_t m_lastKeepAliveSeconds = 0;  // last keep-alive sent or given up
    uint64_t m_lastByteCount = 0;
};
