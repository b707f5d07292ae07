// CCodecMPEG: the codec of MPEG stream frames ("MPEGSCOM"). It decodes
// nothing on the caller's thread: it owns one StreamDecoder per split and
// the "CCodecMPEG" thread, which gives every decoder a turn in the order of
// their due times and sleeps until the earliest one (at most 20 ms ahead).
//
// Threads: the decompression thread calls decode and the per-split setters
// under the tree lock; the "CCodecMPEG" thread is the only caller of the
// decoders' turns. The load level and its updated flag are written by the
// thread and read (the flag cleared) by the decompression thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/WorkerThread.h"
#include "render/Codec.h"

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
    };
    PassCounts runPass(std::vector<OrderEntry>& order);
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
    IMpegClock* m_clock;
    CSplitPictureSet* m_set = nullptr;
    std::vector<std::unique_ptr<StreamDecoder>> m_decoders;
    std::atomic<int32_t> m_load{0};
    std::atomic<uint8_t> m_loadUpdated{0};
};

} // namespace ox
