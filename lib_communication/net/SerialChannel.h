// CSerialThread: the transparent serial channel of the external control
// panel. Bytes the panel sends to a local serial port are written into a
// split folder as command 42 with MoxialData/SerialData; the split
// communication sends them to the recorder's serial port. The recorder's
// answers, which the split communication appends below the split's
// MoxialData/SerialAnswer, are written back to the local port in order.
//
// Threads and locks: the serial thread alone opens, reads, writes and closes
// the port. The tree observer's call-back runs on whichever thread delivers
// tree changes, under the tree lock; it only records what changed and wakes
// the serial thread. The serial thread takes the tree lock only around tree
// accesses and never holds another lock of its own meanwhile, nor any lock
// while it sleeps, shows a message or writes to the port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/tree/TreeObserver.h"
#include "core/log/WorkerThread.h"
#include "platform/kernel/SerialPort.h"

class CDataTree;
class CTreeNode;
class ISplitFolders;
namespace log4cxx {
class Logger;
}

// Milliseconds the serial thread sleeps after a pass that read bytes, so a
// panel's telegram leaves in one piece. Process-wide; 80 until the link
// profile file is read. Negative values count as 0.
int SerialSleepMs();
void SetSerialSleepMs(int ms);

class CSerialThread : public CWorkerThread {
public:
    // Bytes taken from the port per pass.
    static constexpr int kMaxReadBytes = 1000;
    // Bytes counted per read on top of the data (framing of the way to the
    // recorder) in the rate.
    static constexpr int kRateOverheadBytes = 21;
    // Pass wait while the port is open.
    static constexpr unsigned kPassWaitMs = 10;
    // A write to the port gives up after this long without progress.
    static constexpr unsigned kWriteStallMs = 2000;
    // Deadline of the owner's stop.
    static constexpr unsigned kStopTimeoutMs = 5000;
    // Observer name in the tree's interface list.
    static constexpr char kObserverName[] = "CSerialThread::ThreadLoop";

    using Clock = std::function<int64_t()>;

    // Works on `tree` and reaches split folders through `folders` (null: the
    // process-wide splitFolders()).
    explicit CSerialThread(CDataTree& tree, ISplitFolders* folders = nullptr);
    // Over the tree of the process.
    CSerialThread();
    ~CSerialThread() override;

    // Sets the stop flag, wakes the thread, also out of a write to a port
    // that does not take bytes, and waits at most timeoutMs for its end.
    bool Stop(unsigned timeoutMs = kStopTimeoutMs);

    // The observer of the channel: the thread attaches it to
    // Programm/Configuration/ExternControlPanel; the split communication
    // attaches it (under kObserverName) to a split's MoxialData/SerialAnswer
    // when it opens the recorder's transparent channel.
    CTreeObserver& observer() { return m_observer; }

    // Time source of the rate (default NowMs); set before Start.
    void setClock(Clock clock);

    // State for other threads.
    bool isPortOpen() const { return m_portOpen.load(std::memory_order_acquire); }
    double rate() const { return m_rate.load(std::memory_order_relaxed); }
    int comNumber() const { return m_comNumber.load(std::memory_order_relaxed); }
    // Hang-ups seen since construction.
    int hangUpCount() const { return m_hangUps.load(std::memory_order_relaxed); }

    // ---- Steps of the thread body. They run on the serial thread; a test
    // may call them on an object whose thread is not running.

    // Under the tree lock reads ComPort (COM number = value + 1) and
    // Baudrate; returns isActive.
    bool readSettings();
    // (Re)opens port "COM<n>" (its device from OxlenDevices.ini) exclusively,
    // raw 8N1 with RTS/CTS at the configured rate, and empties its queues.
    // When it cannot be opened, shows "Requested Com-Port is not available!".
    bool openPort();
    void closePort();
    // Received bytes waiting at the port; 0 when closed.
    int bytesWaiting();
    // bits and milliseconds decay by 0.5 % per millisecond; rate in bit/s.
    void updateRate(int bytes);
    // One pass's reading: at most kMaxReadBytes are read and forwarded, the
    // rate is updated and written to the selected unit. Returns the bytes
    // read, -1 when the line hung up (the port is then closed).
    int readAndForward();
    // Writes the answers of split `unit` to the port while there are any,
    // then removes them from the tree.
    void writeAnswers(int unit);
    // The observer's call-back.
    void onSettingsChanged(const std::vector<CTreeNode*>& changed);

protected:
    void Run() override;

private:
    class Observer : public CTreeObserver {
    public:
        explicit Observer(CSerialThread& owner) : m_owner(owner) {}
        void valuesChanged() override { m_owner.onSettingsChanged(pending()); }

    private:
        CSerialThread& m_owner;
    };

    ISplitFolders& folders();
    void ThreadLoop();
    // Re-reads the settings; opens, reopens or closes the port as they say.
    void applySettings();
    void forward(const uint8_t* bytes, int count);
    int selectedUnit();
    void handleHangUp(const char* where);
    // Sleeps up to ms, ended early only by a stop.
    void sleepUnlessStopped(unsigned ms);

    CDataTree& m_tree;
    ISplitFolders* m_folders;
    Observer m_observer;
    std::shared_ptr<log4cxx::Logger> m_logger;
    Clock m_clock;

    // Serial thread only.
    oxp::SerialPort m_port;
    int m_baudRate = 0;
    int m_openCom = 0;  // settings the open port was opened with
    int m_openBaud = 0;
    int64_t m_lastUpdateMs = 0;
    double m_decayedBits = 0;
    double m_decayedMs = 0;

    // Shared with the observer call-back and other threads.
    std::atomic<bool> m_portOpen{false};
    std::atomic<bool> m_answerFlag{false};
    std::atomic<bool> m_settingsChanged{false};
    std::atomic<int> m_comNumber{0};
    std::atomic<double> m_rate{0};
    std::atomic<int> m_hangUps{0};
    // Set by Stop; ends a write that waits for a port.
    oxp::PollWakeUp m_stopWake;
};
