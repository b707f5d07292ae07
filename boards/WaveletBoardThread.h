// CWaveletBoardThread: hands wavelet pictures to a decoder board that shows
// them on its own video output. At open it picks DSP mode (the DSP board
// layer found a board: boot it and send it pictures in blocks) or driver
// mode (no board: the picture driver plug-in "ZidoDaraVodo.so", found in the
// data folder or beside the program); the mode never changes after.
//
// Any thread submits or clears; the board thread sends the latest picture
// after each wake-up (several submits between two sends keep only the
// last). It sleeps until a submit, a clear or a stop wakes it, and closes
// the board itself before it ends.
#pragma once

#include "boards/DspBoard.h"
#include "core/log/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CDataTree;
struct ZdvHeader;

namespace ox::boards {

class CWaveletBoardThread final : public CWorkerThread {
public:
    static constexpr int kCapacity = 0x20000;
    static constexpr size_t kPartHeaderBytes = 512;
    static constexpr uint32_t kMinPartBytes = 11;
    static constexpr uint32_t kDspMinBytes = 10000; // this many or fewer: the background
    static constexpr uint32_t kDspMaxBytes = 62000;
    static constexpr int kPortBase = 0x2100;
    static constexpr unsigned kBoardPauseMs = 400;
    static constexpr unsigned kStopTimeoutMs = 5000;
    static constexpr uint32_t kDriverFlags = 8;
    static constexpr const char* kDriverFile = "ZidoDaraVodo.so";
    static constexpr const char* kActivePath = "Runtime/General/WaveletBoard/isActive";

    struct Options {
        CDataTree* tree = nullptr;      // gets isActive = 1 once open
        CDspBoard* dsp = nullptr;       // null: the process-wide layer
        IBoardClock* clock = nullptr;   // null: real sleeps
        std::string driverPath;         // empty: looked up as kDriverFile
    };

    explicit CWaveletBoardThread(Options options);
    ~CWaveletBoardThread() override;

    // 0 < length < kCapacity: the picture record is sent next; otherwise the
    // background. Any thread.
    void submitPicture(const uint8_t* data, int length);
    void clearPicture();
    // Open succeeded and the thread has not closed the board.
    bool isActive() const { return m_ready.load(std::memory_order_acquire); }
    bool dspMode() const { return m_dspMode.load(std::memory_order_acquire); }
    // The thread ran open and ended or entered its loop.
    bool opened() const { return m_openDone.load(std::memory_order_acquire); }
    // Wake-ups of the loop, wake-ups it has finished with, and finished
    // calls into the board or driver; for tests.
    int wakeUps() const { return m_wakeUps.load(); }
    int handled() const { return m_handled.load(); }
    int boardCalls() const { return m_boardCalls.load(); }

protected:
    void Run() override;

private:
    bool open();
    void close();
    bool openDriver();
    // Copies a picture (record parts when twoPart) into the shared buffer
    // and hands it to the board or driver.
    bool sendPicture(const uint8_t* data, size_t length, bool twoPart);
    void setActive();
    void pause();

    Options m_options;
    CDspBoard& m_dsp;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_dspMode{false};
    std::atomic<bool> m_openDone{false};
    std::atomic<int> m_wakeUps{0};
    std::atomic<int> m_handled{0};
    std::atomic<int> m_boardCalls{0};
    // Guarded by the thread's lock: the latest submit.
    std::vector<uint8_t> m_pending;
    int m_pendingLength = 0;
    bool m_blank = false;
    // The board thread's own.
    std::vector<uint8_t> m_work;
    std::vector<uint8_t> m_shared;
    void* m_library = nullptr;
    void* m_driver = nullptr;
    void* m_messageEntry = nullptr;
    void* m_closeEntry = nullptr;
};

} // namespace ox::boards
