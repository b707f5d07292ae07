// CCodecMPEG: the codec of MPEG stream frames ("MPEGSCOM"). It decodes
// nothing on the caller's thread: it owns one StreamDecoder per split and
// the "CCodecMPEG" thread, which gives every decoder a turn in the order of
// their due times, after presenting the pictures of those due by then, and
// sleeps until the earliest one (at most 20 ms ahead); a pause it makes to
// let other threads run ends by the earliest due time.
// With more than one core to run on, the thread starts further decode lanes
// ("CCodecMPEG 2", ...), one per core up to kMaxLanes: lane l takes the turns
// of the splits whose index modulo the lane count is l, and every decoder of
// a sync group takes its turns on the first lane, beside the other members.
// The scheduler may leave two lanes on one core for good, each with half of
// it, while another core the process may use has room: once a second a lane
// that shares its core with a lane before it, and waited for the core at
// least as long as it ran, moves to an allowed core without a lane
// (laneMoveTarget), when the process has a core for every lane. It keeps all
// its allowed cores, so the scheduler may move it on.
//
// Threads: the decompression thread calls decode and the per-split setters
// under the tree lock; the lanes are the only callers of the decoders'
// turns, one decoder's turns on one lane at a time (its turn mutex). The
// load level and its updated flag are written by the thread and read (the
// flag cleared) by the decompression thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/WorkerThread.h"
#include "platform/kernel/Thread.h"
#include "render/codec/Codec.h"

namespace ox {

class CSplitPicture;
class CSplitPictureSet;
class IMpegClock;
class StreamDecoder;

// Sleep steps of the thread for a recorded timer period (0: none).
struct MpegSleepSteps {
    int64_t stepMs = 10;
    int64_t halfStepMs = 5;
};
MpegSleepSteps MpegSleepStepsFor(unsigned periodMs);

class CCodecMPEG : public CCodec, public CWorkerThread {
public:
    static constexpr int kPictureWidth = 768;
    static constexpr int kPictureHeight = 576;
    static constexpr unsigned kStopTimeoutMs = 5000;
    static constexpr int64_t kMaxSleepAheadMs = 20;
    static constexpr int64_t kStatisticsPeriodMs = 1000;
    static constexpr int kMaxLanes = 8;

    explicit CCodecMPEG(IMpegClock* clock = nullptr);
    ~CCodecMPEG() override;

    bool decode(CFrameSlot& frame, CPictureInfo& info) override;
    int setDecodeLevel(int, int, int) override { return 0; }
    bool open() override;
    // A frame leaves the ring once it was handed over or refused; kept while
    // no stream is attached it would block every later frame of the split.
    bool isFrameDone() override { return true; }
    bool hasNewPicture() override { return false; }
    bool isStreamAttached();

    void closeDecoders();
    // False when the decoder cannot be made, or while the thread runs.
    bool addDecoder(int split, CSplitPicture* picture);
    // Starts the thread ("CCodecMPEG", below normal).
    bool startThread();
    // The decode lanes the thread runs: `lanes` (1..kMaxLanes), or 0 for one
    // per core the process may run on; taken at the thread's start.
    void setLaneCount(int lanes) { m_laneSetting.store(lanes, std::memory_order_relaxed); }
    // The lanes for `cores` usable cores and `decoders` decoders.
    static int lanesFor(int setting, int cores, int decoders);
    // The thread that gave split `split` its last turn (for tests).
    std::thread::id lastTurnThread(int split) const;
    StreamDecoder* decoder(int split) const;
    int decoderCount() const { return static_cast<int>(m_decoders.size()); }
    void setPictureSet(CSplitPictureSet* set) { m_set = set; }

    // Per-split setters; an index without a decoder does nothing.
    void setSyncGroup(int split, int32_t group, int32_t offsetMs);
    void setDisplaySettings(int split, int brightness, int contrast, int colour, uint32_t postFlags,
                            double strength);
    void setTrackName(int split, const std::string& text);
    void setConnectionName(int split, const std::string& text);
    void setConnectionIp(int split, const std::string& text);
    void setInfoDisplay(int split, int32_t mode);
    void copyPicture(int split, int target, bool flag);
    void setFieldMode(int split, int32_t mode);
    void setOutputFlag(int split, int32_t flag);

    // 0, 1 or 2; the updated flag is set by the thread for every new level.
    int32_t loadLevel() const { return m_load.load(std::memory_order_acquire); }
    bool takeLoadUpdated() { return m_loadUpdated.exchange(0, std::memory_order_acq_rel) != 0; }

    // One pass over the decoders as the thread makes it (for tests): the
    // leader flags, the turns, the audio watchdogs; returns the earliest due
    // time, 0 when there is none.
    struct PassCounts {
        int64_t earliestDueMs = 0;
        int playing = 0;
        int attached = 0;
    };
    struct OrderEntry {
        int32_t index = 0;
        int64_t dueMs = 0;
        int64_t presentDueMs = 0; // from the decoder's last turn (0: not known)
    };
    PassCounts runPass(std::vector<OrderEntry>& order) { return runLanePass(order, 0, 1); }
    // The same for lane `lane` of `lanes`: only the decoders of that lane.
    PassCounts runLanePass(std::vector<OrderEntry>& order, int lane, int lanes);
    // The lane of decoder `index` among `lanes`.
    int laneOf(int index, int lanes) const;
    // The core lane `lane` moves to, given the core each lane runs on (-1:
    // not known) and the cores allowed: one without a lane, the first after
    // the lane's own in the allowed order, when a lane before it shares its
    // core and there are at least as many allowed cores as lanes; else -1.
    static int laneMoveTarget(int lane, const std::vector<int>& laneCores, const std::vector<int>& allowed);
    // The load level for the accumulated times and counts.
    static int32_t loadLevelFor(int64_t workMs, int64_t yieldMs, int playing, int attached);
    // Sleeps in steps until the earliest due time, at most 20 ms after the
    // pass end; returns the clock after the last sleep.
    int64_t waitForDue(int64_t earliestDueMs, int64_t passEndMs, const MpegSleepSteps& steps);
    // Sets the leader flags of decoder `index` from its sync group.
    void setLeaderFlags(int index);

protected:
    void Run() override;

private:
    // One lane's loop of passes and waits until the stop; the lane's load
    // level goes to m_laneLoad[lane].
    void runLane(int lane, int lanes);
    // Once a second on lane `lane`: publishes its core and moves it by
    // laneMoveTarget when it waited for the core at least as long as it ran
    // since `last`, which it updates.
    void spreadLane(int lane, int lanes, std::optional<oxp::ThreadTimes>& last);

    IMpegClock* m_clock;
    CSplitPictureSet* m_set = nullptr;
    std::vector<std::unique_ptr<StreamDecoder>> m_decoders;
    std::vector<std::unique_ptr<std::mutex>> m_turnMutexes;         // one per decoder
    std::vector<std::unique_ptr<std::atomic<std::thread::id>>> m_turnThreads; // one per decoder
    // Per decoder: it had a sound channel at the end of its last turn (a
    // channel is opened only in a turn), so its audio watchdog has work.
    std::deque<std::atomic<bool>> m_soundWatch;
    std::atomic<int> m_laneSetting{0};
    std::atomic<bool> m_lanesEnd{false}; // the helper lanes end
    std::atomic<int32_t> m_laneLoad[kMaxLanes] = {};
    std::atomic<int> m_laneCore[kMaxLanes] = {}; // the core each lane last saw (-1: not known)
    std::atomic<int32_t> m_load{0};
    std::atomic<uint8_t> m_loadUpdated{0};
};

} // namespace ox
