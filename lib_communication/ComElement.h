// CComElement: the communication element of one split. It holds what the
// split is connected to now and what its settings ask for (two CUnitState
// records), the answer list through which its handlers report to the
// communication thread, the split's recorder communicator and the values the
// split settings hand it (decoder-queue report flag, sync id and delay,
// database search, fast-play count, socket protocol log).
//
// This is the part the communication thread and the element array build on;
// the state machine, the command lists and the handlers grow on it. Until
// then `run` does nothing and succeeds, and a backup cannot be started.
//
// Thread rule: used on the communication thread only; the split settings are
// written into the next record on that thread too.
#pragma once

#include <cstdint>
#include <deque>

#include "lib_communication/CommandSnapshot.h"
#include "lib_communication/KestCommunicator.h"
#include "lib_communication/UnitState.h"
#include "lib_communication/protocol/ValueList.h"

class CRasLink;
class CTrackListenerList;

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
    void queueCommand(const CCommandSnapshot& command) { m_commands.push_back(command); }
    const std::deque<CCommandSnapshot>& commands() const { return m_commands; }
    void clearCommands() { m_commands.clear(); }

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

    // Split backup. Until the backup is built nothing can be started.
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
    virtual void stopBackup() {}
    virtual void stopBackupIfRunning() {}
    virtual bool runsBackup() const { return false; }

protected:
    // For tests of the array: a handler's state as the handlers will report it.
    void setHandlerState(bool open, int64_t playPositionMs)
    {
        m_handlerOpen = open;
        m_playPositionMs = playPositionMs;
    }

private:
    int m_index = -1;
    CUnitState m_current;
    CUnitState m_next;
    CValueList m_answers;
    CKestCommunicator m_communicator;
    CTrackListenerList* m_listeners = nullptr;  // shared, not owned
    CRasLink* m_rasLink = nullptr;              // shared, not owned
    std::deque<CCommandSnapshot> m_commands;
    bool m_decoderQueueReport = false;
    bool m_hasWork = false;
    int32_t m_syncId = 0;
    int32_t m_syncDelayMs = 0;
    bool m_syncFirst = false;
    bool m_syncLast = false;
    bool m_handlerOpen = false;
    int64_t m_playPositionMs = 0;
    int32_t m_useDb = 0;
    int32_t m_fastPlayCount = 0;
    int32_t m_protocolLogMode = -1;
    bool m_backupSearchItemLog = false;
};
