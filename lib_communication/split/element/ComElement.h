// CComElement: the communication element of one split. It holds what the
// split is connected to now and what its settings ask for (two CUnitState
// records), the answer list through which its handlers report to the
// communication thread, the split's recorder communicator and the values the
// split settings hand it (decoder-queue report flag, sync id and delay,
// database search, fast-play count, socket protocol log).
//
// Each pass (`run`) the element applies the split's changed settings
// (`updateStates`: disconnect, restart the connection, switch the live
// camera), runs the recorder connection step (`switchConnection`: connect,
// log in, start live or open the track, execute commands, keep the link
// busy) and walks its answers. Commands wait in two lists (`playbackList`
// before `commandList`); playback commands go to the active handler, the
// recorder handler CComCommandProcessor, which the playback step
// (`waitState`) paces. In state 2 the local track player plays the split's
// local medium and is the active handler. A split backup (CSplitBackup)
// runs beside either handler (ComElementLocal.cpp).
//
// Thread rule: used on the communication thread only; the split settings are
// written into the next record on that thread too.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/split/stream/CommandSnapshot.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/split/element/UnitState.h"
#include "protocol/ValueList.h"

class CDataTree;
class CLocalTrackPlayer;
class CRasLink;
class CSplitBackup;
class CTrackListenerList;
class CTreeNode;
class ISplitMediaSource;

class CComElement {
public:
    CComElement();
    virtual ~CComElement();
    CComElement(const CComElement&) = delete;
    CComElement& operator=(const CComElement&) = delete;

    // Binds the element to the shared listener list, the dial-up link (null
    // when there is none) and its split index. False for a negative index.
    bool attach(CTrackListenerList* listeners, CRasLink* rasLink, int index);
    // Ends every connection and sets both records and the lists back.
    void reset();
    // One step of the element's work; false makes the array reset it.
    virtual bool run();

    int index() const { return m_index; }
    CUnitState& current() { return m_current; }
    CUnitState& next() { return m_next; }
    CValueList& answers() { return m_answers; }
    CKestCommunicator& communicator() { return m_communicator; }
    CRasLink* rasLink() const { return m_rasLink; }
    CTrackListenerList* listeners() const { return m_listeners; }

    // Commands handed over by the communication thread, in arrival order.
    // Codes 54 and 55 report the stop instead; without `force` a command is
    // dropped while neither record has a State. The forward flag goes into
    // the low byte of word 3. False only when the list cannot grow.
    bool queueCommand(const CCommandSnapshot& command, uint8_t forward, bool force);
    bool queueCommand(const CCommandSnapshot& command) { return queueCommand(command, 1, true); }
    const std::deque<CCommandSnapshot>& commands() const { return m_commandList; }
    const std::deque<CCommandSnapshot>& playbackList() const { return m_playbackList; }
    void clearCommands()
    {
        m_commandList.clear();
        m_playbackList.clear();
    }
    bool hasPendingCommands() const { return !m_commandList.empty() || !m_playbackList.empty(); }
    // The next command: the playback list first; of the command list, code
    // 14 only as the last of its kind (as 13), a run of 64 or 65 as one 4 or 5.
    CCommandSnapshot popCommand();
    // Bit 1: replaces the running playback; bit 2: continuous play; bit 4:
    // picture stepping. 0 outside 0-85.
    static uint32_t commandAttribute(int32_t code);
    // Command 61: empties the lists and cancels at the recorder.
    void cancelCommand(int32_t flag);

    // The unit state machine and the recorder connection step.
    bool updateStates();
    bool switchConnection();
    // The connection is gone: the split's stream decoder is told to close
    // (while the protocol level that asks for it is still known), then the
    // communicator disconnects.
    void dropConnection();
    void stopLive(bool stopKind, bool restart);
    // The playback step.
    bool waitState();
    // Commands the element carries out itself against the recorder.
    bool executeRecorderCommand(int32_t code, const CCommandSnapshot& snapshot);
    // The transparent serial channel: -1 unset, 0 opening, 1 open (set by
    // the thread when the recorder answers).
    void setSerialChannelState(int32_t state) { m_serialChannelState = state; }
    int32_t serialChannelState() const { return m_serialChannelState; }
    // The dome's time control: 1 on, -1 off, 0 not told yet.
    void setDomeTimeState(int32_t state) { m_domeTimeState = state; }
    int32_t domeTimeState() const { return m_domeTimeState; }
    // The relay to close once connected (-1: none).
    void setRelayOnConnect(int32_t relay) { m_relayOnConnect = relay; }
    int32_t relayOnConnect() const { return m_relayOnConnect; }
    // Serial commands waiting for the recorder's answer (-1: none).
    int32_t pendingSerial() const { return m_pendingSerial; }
    // The recorder answered a camera address (status 22): one fewer pending.
    void serialAnswered();
    int64_t serialIdleSince() const { return m_serialIdleSince; }
    // Opens the split's local medium in the local track player and makes it
    // the active handler; false (no active handler) when it cannot be opened.
    bool openLocalMedium();
    void closeLocalMedium();

    using Clock = std::function<int64_t()>;  // milliseconds
    void setClock(Clock clock);
    int64_t now() const { return m_clock(); }
    // Nothing is applied before this time (ms; 0: none).
    void setWaitUntil(int64_t ms) { m_waitUntil = ms; }
    // The recorder port the option "useport" names (0: none).
    void setPortOverride(int port) { m_portOverride = port; }
    int savedPort() const { return m_savedPort; }
    // Set by the thread when the split's decoder took the last picture.
    void setDecoderReady(bool ready) { m_decoderReady = ready; }
    bool decoderReady() const { return m_decoderReady; }
    bool restartConnection() const { return m_restartConnection; }
    bool cameraWasReset() const { return m_cameraWasReset; }
    void setCameraWasReset(bool reset) { m_cameraWasReset = reset; }
    bool liveStopPending() const { return m_liveStopPending; }
    void setStopAcknowledged(bool acknowledged) { m_stopAcknowledged = acknowledged; }
    bool stopAcknowledged() const { return m_stopAcknowledged; }
    // Connection events: a non-zero flag ends everything queued (status 67);
    // 0 makes a running series end once the recorder is logged in again.
    void endSeries(int32_t flag);
    // A series (command 53), ended as its kind (moxial::SeriesKind) says.
    struct Series {
        bool active = false;
        int32_t kind = 0;
        int64_t limit = 0;
        int32_t count = 0;
        int64_t dueAt = 0;
        bool event = false;
    };
    const Series& series() const { return m_series; }
    bool seriesDue() const;
    // The current camera streams through the split's media source.
    bool isH264Camera();
    bool takePlaybackChanged()
    {
        const bool changed = m_playbackChanged;
        m_playbackChanged = false;
        return changed;
    }
    const CCommandSnapshot& lastCommand() const { return m_lastCommand; }
    int32_t receivedKb() const { return (m_receivedBytes + 1023) / 1024; }
    CComCommandProcessor& processor() { return *m_processor; }
    CComElementBase* activeHandler() const { return m_activeHandler; }
    // The split's media source (none until the network stream session exists).
    void setMediaSource(ISplitMediaSource* source) { m_mediaSource = source; }
    ISplitMediaSource* mediaSource() const { return m_mediaSource; }
    // The settings tree, for the few values the element reads and writes
    // itself (the transparent channel's owner and port); the array sets it.
    void setTree(CDataTree* tree) { m_tree = tree; }
    // A camera's stream is asked of the recorder; the media source starts on
    // it when the recorder announces it (18, 84-86).
    bool streamPlayerIdle() const { return m_streamPlayerIdle; }
    // New stream settings wait this many live passes of a media-source
    // camera before they are compared and sent.
    bool streamSettingsPending() const { return m_streamSettingsPending; }
    int32_t streamSettingsCountdown() const { return m_streamSettingsCountdown; }
    // How the live picture of `camera` reaches the split.
    enum class LiveCamera { kPlain, kStream, kMediaSource };
    LiveCamera liveCameraKind(int32_t camera);
    bool keepAliveEnabled() const { return m_keepAliveEnabled; }
    // The largest picture of the open track in KB (playback modes 1 and 4;
    // 0 when none), kept in the split's Backup/MaxPictureSize.
    int32_t maxPictureSizeKb() const
    {
        const int32_t mode = m_current.mode();
        return mode == 1 || mode == 4 ? receivedKb() : 0;
    }

    // What the Zentrix session walk keeps in the element of its split: the
    // value of the session's stream settings (1 without them), the link
    // type of the server-relayed step, with its frames per second; the
    // session's split view mode and its grid size, and whether the
    // session's panel is 2.
    void setRemoteStreamValue(int32_t linkType, int32_t framesPerSecond)
    {
        m_linkType = linkType;
        m_framesPerSecond = framesPerSecond;
    }
    int32_t remoteStreamValue() const { return m_linkType; }
    int32_t remoteStreamExtra() const { return m_framesPerSecond; }
    void setSplitViewMode(int32_t mode) { m_splitViewMode = mode; }
    int32_t splitViewMode() const { return m_splitViewMode; }
    void setGridSize(int32_t size) { m_gridSize = size; }
    int32_t gridSize() const { return m_gridSize; }
    void setPanelIsTwo(bool two) { m_panelIsTwo = two; }
    bool panelIsTwo() const { return m_panelIsTwo; }
    // The recorder's number of search items (0 when not connected); any
    // thread may read it.
    int32_t searchItemCount() const { return m_searchItemCount.load(); }
    // The texts and bytes a command carries for the element (paths, new
    // password, serial and UTC data).
    void takeCommandTexts(const CCommandSnapshot& snapshot);
    const std::string& sourcePath() const { return m_sourcePath; }
    const std::string& targetPath() const { return m_targetPath; }
    const std::vector<uint8_t>& serialData() const { return m_serialData; }
    bool keepAliveDueEveryPass() const { return m_keepAliveEveryPass; }

    // Set when the decoder queue status is to be reported once (status 37).
    bool decoderQueueReport() const { return m_decoderQueueReport; }
    void setDecoderQueueReport(bool report) { m_decoderQueueReport = report; }
    // The element has work for its next run.
    void markWork() { m_hasWork = true; }
    bool hasWork() const { return m_hasWork; }

    // Splits with the same sync id play together (0: none).
    void setSync(int32_t syncId, int32_t delayMs);
    int32_t syncId() const { return m_syncId; }
    int32_t syncDelayMs() const { return m_syncDelayMs; }
    bool syncFirst() const { return m_syncFirst; }
    bool syncLast() const { return m_syncLast; }
    void setSyncMarks(bool first, bool last);
    // The play position of the open handler (ms); 0 without one.
    virtual int64_t playPositionMs() const { return m_playPositionMs; }
    // A handler is open and plays (sync marks apply only then).
    virtual bool isHandlerOpen() const { return m_handlerOpen; }

    void setUseDb(int32_t useDb) { m_useDb = useDb; }
    int32_t useDb() const { return m_useDb; }
    void setFastPlayCount(int32_t count) { m_fastPlayCount = count; }
    int32_t fastPlayCount() const { return m_fastPlayCount; }
    // Logs the split's socket traffic in `mode` (Connection/SocketProtocolMode).
    void setProtocolLog(int32_t mode, int unit, const char* name);
    int32_t protocolLogMode() const { return m_protocolLogMode; }
    void setBackupSearchItemLog(bool on) { m_backupSearchItemLog = on; }
    bool backupSearchItemLog() const { return m_backupSearchItemLog; }

    // Split backup.
    struct BackupRequest {
        std::string path;
        int32_t cameras = 0;
        int64_t firstPicture = 0;
        int64_t lastPicture = 0;
        int32_t flags = 0;
        int64_t startTime = 0;
        int64_t endTime = 0;
        int64_t partSize = 0;
    };
    virtual bool startBackup(const BackupRequest& request);
    virtual void stopBackup();
    virtual void stopBackupIfRunning();
    virtual bool runsBackup() const;
    CLocalTrackPlayer& localPlayer() { return *m_player; }
    CSplitBackup& backup() { return *m_backup; }

protected:
    // Makes `handler` the one that executes playback commands.
    void useHandler(CComElementBase* handler) { m_activeHandler = handler; }
    void noteSearchItemCount(int32_t count) { m_searchItemCount.store(count); }
    // For tests of the array: a handler's state as the handlers will report it.
    void setHandlerState(bool open, int64_t playPositionMs)
    {
        m_handlerOpen = open;
        m_playPositionMs = playPositionMs;
    }

private:
    void resetDefaults();
    // One pass of a running backup, before the answers are walked.
    void backupPass();
    bool walkAnswers();
    // The media source's part of the live step: start a media-source
    // camera, and each pass its stream settings, answers and work.
    bool startMediaSourceCamera(int32_t camera);
    void mediaSourceStep(int32_t camera);
    // (18, 84-86): the recorder streams the camera; false for a camera the
    // description does not list.
    bool startMediaStream(int32_t id);
    // (16, id): the transparent channel of this split is answered.
    void transChannelAnswer(int32_t id);
    // (0, 72/73): the serial port is gone or released.
    void releaseTransChannel();
    // The H.264 camera mask of the recorder (0 when it streams none).
    uint32_t h264CameraMask();
    // The split's folder value `path` (tree lock held by the caller).
    CTreeNode* splitValue(const char* path) const;
    void seriesStep();
    bool connectRecorder();
    // The dial-up step before a connect: go on, wait for the line, or fail.
    enum class DialStep { kConnected, kWait, kFailed };
    DialStep dialUp();
    // Hangs up the dial-up line when this element dialled it.
    void releaseDialUp();
    bool liveStep();
    // The live pictures of a camera of `kind` are asked for one by one.
    bool pullsLivePictures(LiveCamera kind);
    // The debug trace line of a live camera being switched on.
    void traceLiveCamera(int32_t camera);
    bool playbackStep();
    // The parts of the playback step (waitState): the command to execute
    // (the playback and command lists first), its execution (false: a
    // recorder command failed), the steps of the searches and of fast and
    // normal play, the wait time-out while no picture comes, and the passes
    // of the handler with what its answers say about the play's end.
    CCommandSnapshot nextPlaybackCommand();
    bool executePlaybackCommand(CComElementBase* handler, const CCommandSnapshot& command, int32_t lastAtStart,
                                int64_t t, bool& forwarded);
    bool searchCommand(CComElementBase* handler, const CCommandSnapshot& command);
    bool fastPlayCommand(CComElementBase* handler, int32_t code, int64_t t);
    bool playCommand(int32_t code, int64_t t);
    // Play on a local picture track goes by the pictures' time stamps: true
    // when the picture the step of `code` reaches is due at `t`.
    bool localPictureDue(int32_t code, int64_t t);
    void idleTimeoutStep();
    bool runHandler(CComElementBase* handler, int32_t lastAtStart);
    void noteHandlerEnds(CComElementBase* handler, int32_t lastAtStart);
    bool forward(const CCommandSnapshot& snapshot);
    // Forwards a step of `count` pictures (`single`: the single-picture
    // byte) and times the next one.
    bool stepPictures(int32_t code, uint16_t count, bool single, int64_t t, int64_t waitMs);
    // The mode-4 refinements apply for these link types.
    bool refinedSteps() const { return m_current.mode() == 4 && (m_linkType == 0 || m_linkType == 1); }
    // Notes when the connection last delivered bytes (the element's clock).
    void noteReceive();
    // Forwards a position command to the handler's current position.
    bool forwardPosition(CComElementBase* handler);
    // Empties the answer list but for its status values.
    void keepStatusAnswers();
    void keepAliveStep();
    // Releases the camera last moved once its answers are all in for a while.
    void serialReleaseStep();
    // Commands 42 and 69-81: paced, waiting for the transparent channel.
    bool executeSerialCommand(int32_t code, const CCommandSnapshot& snapshot);
    // Command 53: a series of the snapshot's kind and limit; command 57:
    // the keep-alive's state and interval.
    void startSeries(const CCommandSnapshot& snapshot);
    void setKeepAlive(const CCommandSnapshot& snapshot);
    // Sends a control frame of `code` with the snapshot's address words.
    bool sendControlFrame(int32_t code, const CCommandSnapshot& snapshot);
    // A stop (code 0) with the forward flag.
    static CCommandSnapshot stopCommand();

    int m_index = -1;
    CUnitState m_current;
    CUnitState m_next;
    CValueList m_answers;
    CKestCommunicator m_communicator;
    CTrackListenerList* m_listeners = nullptr;  // shared, not owned
    CRasLink* m_rasLink = nullptr;              // shared, not owned
    std::deque<CCommandSnapshot> m_commandList;
    std::deque<CCommandSnapshot> m_playbackList;
    std::unique_ptr<CComCommandProcessor> m_processor;
    std::unique_ptr<CLocalTrackPlayer> m_player;
    std::unique_ptr<CSplitBackup> m_backup;
    CComElementBase* m_activeHandler = nullptr;
    ISplitMediaSource* m_mediaSource = nullptr;  // not owned
    CCommandSnapshot m_lastCommand;
    Clock m_clock;
    int64_t m_waitUntil = 0;
    int m_portOverride = 0;
    int m_savedPort = -1;
    bool m_restartConnection = true;
    bool m_decoderReady = false;
    bool m_waitState = false;
    bool m_liveStopPending = false;
    bool m_cameraWasReset = false;
    bool m_stopAcknowledged = false;
    bool m_playbackChanged = false;
    bool m_commandExecuted = false;
    bool m_stepRunning = false;
    bool m_idleTiming = false;
    int64_t m_idleSince = 0;
    int64_t m_nextStepAt = 0;
    // Local picture play: when the last step was due (-1: the play has not
    // begun), and the time of the picture the next step reaches.
    int64_t m_paceDueAt = -1;
    int64_t m_paceIndex = -1;
    int64_t m_paceTime = 0;
    int32_t m_stepCount = 0;
    int32_t m_stopReportCode = 38;
    int32_t m_receivedBytes = 0;
    bool m_connecting = false;
    bool m_rasDialing = false;  // a dial-up connection is being made
    bool m_rasActive = false;   // and is this element's  // a connection was started and not yet dropped
    // Keep-alive: after a reset it is due on every ready pass until command
    // 57 sets an interval.
    bool m_keepAliveEnabled = true;
    bool m_keepAliveEveryPass = true;
    int32_t m_keepAliveIntervalMs = 0;
    int64_t m_nextKeepAliveAt = 0;
    Series m_series;
    bool m_seriesStopping = false;
    int64_t m_firstPictureAt = 0;
    std::atomic<int32_t> m_searchItemCount{0};
    std::string m_sourcePath;
    std::string m_targetPath;
    std::string m_newPassword;
    std::vector<uint8_t> m_serialData;
    std::vector<uint8_t> m_utcData;
    int32_t m_serialChannelState = -1;
    int32_t m_relayOnConnect = -1;
    int32_t m_domeTimeState = 0;
    int32_t m_pendingSerial = -1;
    int64_t m_serialIdleSince = 0;
    int64_t m_lastSerialSentAt = -1;  // -1: nothing sent yet
    bool m_ptzStored = false;
    uint8_t m_ptzMode = 0;
    uint16_t m_ptzAddress = 0;
    bool m_decoderQueueReport = false;
    bool m_hasWork = false;
    int32_t m_syncId = 0;
    int32_t m_syncDelayMs = 0;
    bool m_syncFirst = false;
    bool m_syncLast = false;
    bool m_handlerOpen = false;
    int64_t m_playPositionMs = 0;
    int32_t m_useDb = 0;
    int32_t m_fastPlayCount = 5;
    int32_t m_protocolLogMode = -1;
    bool m_backupSearchItemLog = false;
    CDataTree* m_tree = nullptr;  // not owned
    bool m_streamPlayerIdle = false;
    bool m_streamSettingsPending = false;
    int32_t m_streamSettingsCountdown = 0;
    CUnitState::Streaming m_pendingStreaming;
    // A live request went out and was not stopped since.
    bool m_liveRequested = false;
    int32_t m_linkType = 0;          // 0 and 1 refine the mode-4 steps
    int32_t m_framesPerSecond = 25;  // paces mode-4 single steps; 0 none
    int64_t m_lastReceiveAt = 0;     // when the connection last delivered bytes
    uint64_t m_lastReceiveCount = 0;
    int32_t m_splitViewMode = 0;
    int32_t m_gridSize = 0;
    bool m_panelIsTwo = false;
};
