// CCommunicationThread: the worker thread "Communication" that carries the
// work of all splits between the settings tree and the recorders. It owns
// the element array (one communication element per split), watches 21 keys
// of every split folder Runtime/SplitList/<n> and 7 process-wide keys, turns
// changes of those keys into the split's next unit state (applySplitSettings)
// and into queued command snapshots, runs the elements, gives the
// management-server client its step (whose socket poll of at most 10 ms is
// the pass's only wait) and applies the process-wide changes (shoot and
// mirror tracks, texts, fast-play count, display channels).
//
// Threads and locks: the loop runs on its own thread. valuesChanged runs on
// whatever thread delivers a change, inside the tree lock, and takes the
// thread's mutex (CWorkerThread::Lock): the tree lock comes first, then the
// thread mutex; valuesChanged only counts and queues. The loop takes the
// thread mutex alone for the drain and never holds it while it waits for the
// tree lock.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeObserver.h"
#include "core/log/WorkerThread.h"
#include "lib_communication/split/element/ComElementArray.h"
#include "lib_communication/split/stream/CommandSnapshot.h"

class CDataTree;
class COxlenNetClient;
class CPictureInfo;
class CSerialThread;
class CSplitStatusObserver;
class CTreeNode;
class CZentrixSessions;
class IZentrixClient;
class IZentrixSessionWorker;

class CCommunicationThread : public CWorkerThread, public CTreeObserver {
public:
    static constexpr int kSplitSlots = 21;
    static constexpr int kGlobalSlots = 7;
    static constexpr const char* kThreadName = "Communication";
    static constexpr const char* kWakeObserverName = "CommunicationThread/ThreadLoop1";
    static constexpr const char* kSplitObserverName = "CommunicationThread/ThreadLoop2";
    static constexpr const char* kGlobalObserverName = "CommunicationThread/ThreadLoop3";

    // Split watch slots, by the key below the split folder.
    enum SplitSlot : int {
        kSlotState = 0,
        kSlotMode = 1,
        kSlotLocalMedium = 2,
        kSlotCommand = 3,
        kSlotTrackId = 4,
        kSlotAddress = 5,
        kSlotCameras = 6,
        kSlotCommanding = 7,
        kSlotExclusive = 8,
        kSlotDecoderQueue = 9,
        kSlotQuality = 10,
        kSlotDelay = 11,
        kSlotSearchFilter = 12,
        kSlotFilterData = 13,
        kSlotDoBackup = 14,
        kSlotTrackMinTime = 15,
        kSlotSyncId = 16,
        kSlotUseDb = 17,
        kSlotFastPlay = 18,
        kSlotStreaming = 19,
        kSlotPreferTcp = 20,
    };
    enum GlobalSlot : int {
        kGlobalShootConfig = 0,
        kGlobalMirrorConfig = 1,
        kGlobalShoot = 2,
        kGlobalMirror = 3,
        kGlobalRetranslate = 4,
        kGlobalCountFastPlay = 5,
        kGlobalDisplayChannels = 6,
    };

    CCommunicationThread(CDataTree& tree, COxlenNetClient& netClient);
    ~CCommunicationThread() override;

    // Before the start: makes `count` elements on the management-server
    // client's socket container and registers as the thread the client
    // wakes. False when the elements cannot be made.
    bool init(int count, CComElementArray::ElementFactory factory = nullptr);
    // After Stop, with the tree locked: the elements stop, the command queue
    // empties, the management-server client is reset.
    void shutdown();

    // The tree's change delivery (tree lock held): counts and queues.
    void valuesChanged() override;

    CComElementArray& elements() { return m_elements; }
    int count() const { return m_count; }

    // ---- the steps of a pass, for the loop and for tests on one thread ----
    // Thread start: the link profiles, the watches, the protocol options,
    // the first application of every split key.
    void startUp();
    // One pass of the loop.
    void pass();
    // Carries the changed keys of split n into its next unit state.
    void applySplitSettings(int n);
    void applyGlobalChanges(bool anyGlobalChange);
    // Hands the queued command snapshots to the split elements (not while a
    // settings change is undelivered): the last of several 14s of a split,
    // View/DecoderCommand raised for codes that reset the decoder, 61
    // cancels, 62 is not queued, 32 resets Command.
    void dispatchCommands();
    // Turns the answers of split n's element into tree values and empties
    // its answer list. `woken`: the wake-up came in this pass (the executed
    // command is echoed then); `zentrix`: a split on a Zentrix server of
    // version 6 or more (pictures go to its session's picture path).
    void dispatchEvents(int n) { dispatchEvents(n, false, false); }
    void dispatchEvents(int n, bool woken, bool zentrix);
    // The events of a split on a Zentrix server below version 6: a status 16
    // or 17 ends the session, 37 writes the device description, the relay
    // and device lists (8: 4, 5, 15) are written; everything else is dropped.
    void dispatchRemoteEvents(int n);
    // Which handler takes split n's events this pass (tree lock taken).
    enum class EventHandler { kRecorder, kRecorderZentrix, kOldServer, kNone };
    EventHandler eventHandlerOf(int n);
    // True when `data` parses as a picture record that carries information
    // only: a picture header without picture data. Its tagged list (the
    // second marker) gives the element work.
    bool checkPicture(const uint8_t* data, size_t length);

    // Status codes: reactions and their texts.
    enum StatusAction : int32_t { kActionNone = 0, kActionStop = 1, kActionFallBack = 2 };
    enum ReflectFlag : uint32_t { kReflectState = 1, kReflectMode = 2, kReflectCommand = 8, kReflectCamera = 0x40 };
    static constexpr int64_t kReconnectDelayMs = 500;
    struct StatusEntry {
        int32_t code;
        int32_t action;
        std::string text;
    };
    // (Re)builds the table of 78 status texts in the current language.
    bool statusText();
    const std::vector<StatusEntry>& statusTable() const { return m_statusTable; }
    // One status code of split n: its message on the split's status page,
    // tree writes, and a stop or a fall-back to live.
    void onStatusEvent(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix);
    // After a change of language: every split whose status page still shows
    // the message of its last status code shows it again in the language
    // loaded now; nothing else of that code happens again.
    void retranslateShownMessages();
    // The text shown for the last status code (empty: nothing shown).
    const std::string& lastStatusText() const { return m_lastStatusText; }
    // The recorder's device description into the split's recorder entry
    // (no entry: the split stops).
    void writeDeviceInfo(int n);
    // The serial channel thread that hears the recorder's transparent
    // channel answers (none: the channel opens without a listener).
    void setSerialThread(CSerialThread* serial) { m_serialThread = serial; }
    // Opens the recorder's transparent serial channel for the external
    // control panel when the recorder entry asks for it (tree locked).
    void openTransparentChannel(int n, CTreeNode* entry);
    // A list event (kind 8) of split n: received texts and files, results of
    // recorder commands, the event list.
    void writeListEvent(int n, int32_t code, int32_t value, const uint8_t* data);
    // Writes the next unit state back into the split folder.
    void reflectUnitState(int n, uint32_t flags);
    CSplitStatusObserver* statusObserver(int n);
    // Keeps the splits' Zentrix sessions in step with their folders (tree
    // lock taken inside).
    void driveRemoteSessions();
    // Shut-down: ends the Zentrix keep-alive (the sessions are driven no
    // more) and stops the session worker; the thread itself runs on.
    void stopRemoteSessions();
    // The Zentrix client of the installed factory, or null.
    IZentrixClient* zentrixClient() { return m_zentrixClient.get(); }
    // Takes the watch counters into the change flags (under the mutex);
    // true when the wake-up was signalled.
    bool drain(bool wait);
    // End of the loop: every observer of the thread is removed.
    void detachAll();

    bool splitChanged(int n, int slot) const;
    bool globalChanged(int slot) const { return m_globalFlags[static_cast<size_t>(slot)] != 0; }
    bool rebuildTexts() const { return m_rebuildTexts; }
    void clearRebuildTexts() { m_rebuildTexts = false; }
    uint32_t shootPendingMask() const { return m_shootPending; }
    size_t queuedCommands();
    // A copy of queued command `index` and its split; false past the end.
    bool queuedCommand(size_t index, CCommandSnapshot& snapshot, int& split);

protected:
    void Run() override;

private:
    // The global keys every split's settings take; read once per pass.
    struct SplitGlobals {
        bool exactTimePosition = false;
        int32_t waveletLiveFramerate = 0;
    };
    SplitGlobals readSplitGlobals() const; // tree lock held
    // The split keys read on every pass, found through kept look-ups (tree
    // lock held).
    enum CachedKey { kKeyState, kKeyProtocolMode, kKeyCommandEcho, kKeyZentrixVersion, kCachedKeys };
    CTreeNode* cachedSplitNode(int n, CachedKey key);
    void applySplitSettings(int n, const SplitGlobals& globals);
    // The parts of applySplitSettings (tree lock held): a changed state
    // (with the users, the name and the recorder entry's options), a
    // changed camera (with its stream settings), a changed backup key (the
    // request it makes; the DoBackup value). zentrixRelay: the split is on
    // a Zentrix server that relays the recorder (`version`: the server's).
    bool zentrixRelay(int n, int32_t& version) const;
    void applyStateSetting(int n, CComElement* element, int32_t state, bool stopReport);
    void applyCameraSetting(int n, CUnitState& next);
    int32_t readBackupRequest(int n, CComElement::BackupRequest& backup) const;

    struct WatchSlot {
        uint32_t counter = 0;
        bool subtree = false;
        CTreeNode* node = nullptr;
    };
    struct QueuedCommand {
        CCommandSnapshot snapshot;
        int split = 0;
    };

    CTreeNode* splitNode(int n, const char* path) const;
    CTreeNode* node(const char* path) const;
    // The entry of Programm/RecorderList named by the split's Connection/Name
    // (compared without regard to case), or null. Tree lock held.
    CTreeNode* recorderEntryOfSplit(int n) const;
    // The snapshot of split n's Command as its code lays it out; runs on the
    // writer's thread inside the tree lock. CommandFlag goes back to 0, the
    // search filter texts move into the snapshot.
    CCommandSnapshot takeSnapshot(int n) const;
    // Its parts: the search filter texts of the search commands (the
    // items are emptied), the common tail of the serial device commands,
    // and the emptying of the search's time window.
    void takeSearchFilter(int n, CCommandSnapshot& s) const;
    void takeSerialTail(int n, CCommandSnapshot& s) const;
    void clearTrackTimes(int n) const;
    // The 8 raw bytes of a time key, else the current time.
    int64_t rawTime(int n, const char* path) const;
    static bool isAncestor(const CTreeNode* ancestor, const CTreeNode* node);
    void applyProtocolOptions();
    void writeLocalTrack(int kind, bool anyGlobalChange);
    void shootPictures();
    void applyDisplayChannels();
    const StatusEntry* statusEntry(int32_t code);
    bool initRemoteSessions();
    void shutdownRemoteSessions();
    void reconnectStep(int n, int32_t code, int32_t value, const uint8_t* data, int32_t& action);
    // The parts of dispatchEvents: the events that take the tree lock
    // themselves (status codes and pages, backup, transfers, lists; the
    // index past the last that gave the split a page or message), then the
    // rest under one lock (true: a picture's second marker came). The
    // pictures (`afterPage`: after the pass's last page or message), track
    // names and track starts are written by their own steps.
    struct Later;
    size_t dispatchStatusEvents(int n, CComElement* element, const std::vector<Later>& later, bool zentrix);
    void backupFinished(int n, CComElement* element);
    bool dispatchTreeEvents(int n, CComElement* element, const std::vector<Later>& later, size_t lastPage,
                            bool zentrix);
    void showPicture(int n, CComElement* element, const Later& event, bool afterPage, bool zentrix,
                     bool& secondMarker);
    void showTrack(int n, CComElement* element, int32_t id, const uint8_t* data, int32_t length);
    void showTrackStart(int n, CComElement* element, const uint8_t* data, int32_t length);
    // Writes split n's value at `path` and notifies its observers (tree lock
    // held; nothing without the value).
    void setSplitInt(int n, const char* path, int32_t value);
    void setSplitRaw(int n, const char* path, const uint8_t* data, int32_t length);
    // The parts of writeListEvent: a command's result (the message text,
    // whether it is a status picture, whether the track lists are to be
    // placed again and the last picture drawn again), and the event list.
    void commandDoneEvent(int n, int32_t value, const uint8_t* data, std::string& text, bool& refreshTrackLists,
                          bool& redrawPicture, bool& statusPicture);
    void writeEventList(int n, CComElement* element);
    // A status code as it arrives, or (eRetranslated) only its message
    // composed again for the page that still shows it.
    enum class StatusPass { eArrived, eRetranslated };
    void handleStatus(int n, int32_t code, int32_t value, const uint8_t* data, bool zentrix, StatusPass pass);
    // The handlers of the status codes by subject: each composes the message
    // of its own codes, writes the tree and sets the reaction, and is false
    // for a code of another subject.
    struct StatusEvent;
    struct StatusReply;
    bool connectionStatus(const StatusEvent& e, StatusReply& r);  // connecting, connected, refused, dropped
    bool requestStatus(const StatusEvent& e, StatusReply& r);     // requests refused or not understood
    bool pictureStatus(const StatusEvent& e, StatusReply& r);     // picture notices, live pictures
    bool trackStatus(const StatusEvent& e, StatusReply& r);       // tracks, files, lists, backup
    bool deviceStatus(const StatusEvent& e, StatusReply& r);      // serial port, UTC, contact, monitor, database

    CDataTree& m_tree;
    COxlenNetClient& m_netClient;
    CComElementArray m_elements;
    CSerialThread* m_serialThread = nullptr;  // not owned
    int m_count = 0;
    std::vector<CTreeNode*> m_splitFolders;
    // The recorder list's entries by name; guarded by the tree lock.
    mutable CItemTextIndex m_recordersByName{"Name"};
    // Guarded by the thread mutex: the counters, the command queue and the
    // changes-pending flag. The nodes and subtree flags are set before the
    // watches are attached and cleared only after they are removed.
    std::vector<std::array<WatchSlot, kSplitSlots>> m_splitSlots;
    std::array<WatchSlot, kGlobalSlots> m_globalSlots{};
    std::vector<QueuedCommand> m_commandQueue;
    bool m_changesPending = false;
    // Communication thread only.
    std::vector<std::array<uint8_t, kSplitSlots>> m_splitFlags;
    std::vector<std::array<CTreePathCache, kCachedKeys>> m_keyCache;
    std::array<uint8_t, kGlobalSlots> m_globalFlags{};
    bool m_rebuildTexts = true;
    uint32_t m_shootPending = 0;
    std::array<std::string, 2> m_localTrackPaths;
    bool m_watching = false;
    std::vector<StatusEntry> m_statusTable;
    std::string m_lastStatusText;
    // Per split, the status code whose message its page shows, with what
    // the message was composed of (communication thread only).
    struct ShownStatus {
        bool shown = false;
        int32_t code = 0;
        std::vector<uint8_t> data;
        bool zentrix = false;
        int32_t unitState = 0;  // the split's state when it came: its prefix
        std::string unitName;   // the system or local track of the prefix
    };
    std::vector<ShownStatus> m_shownStatus;
    std::vector<std::unique_ptr<CSplitStatusObserver>> m_statusObservers;
    std::unique_ptr<IZentrixClient> m_zentrixClient;
    std::unique_ptr<IZentrixSessionWorker> m_zentrixWorker;
    std::unique_ptr<CZentrixSessions> m_zentrixSessions;
    std::mutex m_remoteMutex; // the drive pass against stopRemoteSessions
    bool m_remoteStopped = false;
    // The picture parser of checkPicture; the second marker of its last
    // parse (a "SNAKE" frame) gives the element work after the unlock.
    std::unique_ptr<CPictureInfo> m_pictureParser;
    bool m_pictureSecondMarker = false;
};
