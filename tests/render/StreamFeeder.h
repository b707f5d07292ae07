// Test side of the stream channel: stands in for the split communication.
// It registers a decoder command queue for a split, builds the attach frame,
// fills GOP slots with GOPs cut from ffmpeg streams and posts commands, all
// from the channel's description (slots, entries, typed commands) and
// without the communication side's own code. Also a fake clock for the
// MPEG decode thread and the stream decoder.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "render/stream/MpegClock.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace streamfeed {

// Time advances only by sleeps and by set/advance.
class FakeMpegClock : public ox::IMpegClock {
public:
    explicit FakeMpegClock(int64_t startMs = 1'000'000, unsigned periodMs = 5) : m_now(startMs), m_period(periodMs) {}
    int64_t nowMs() override { return m_now.load(); }
    void sleepMs(int64_t ms) override;
    unsigned timerPeriodMs() override { return m_period; }
    void set(int64_t ms) { m_now.store(ms); }
    void advance(int64_t ms) { m_now.fetch_add(ms); }
    std::vector<int64_t> sleeps();
    void clearSleeps();

private:
    std::atomic<int64_t> m_now;
    unsigned m_period;
    std::mutex m_mutex; // guards m_sleeps
    std::vector<int64_t> m_sleeps;
};

// One GOP with the length of its video part ("MP2V": the video comes first).
struct Gop : oxtest::CutGop {
    int32_t videoLength = 0;
};

// Cuts an MPEG-1/2 elementary stream at its sequence headers.
std::vector<Gop> cutVideoGops(const std::vector<uint8_t>& es);
// Appends to each GOP the MPEG audio frames (fixed size) that start within
// its time span; the GOP becomes the "MP2V" form.
void appendAudio(std::vector<Gop>& gops, const std::vector<uint8_t>& mp2, int frameBytes, int frameMs,
                 int pictureMs);
// Wraps each GOP's video in a program stream of its own ("MPG2"), each
// picture stamped with its display time.
void wrapProgramStream(std::vector<Gop>& gops);

class Feeder {
public:
    explicit Feeder(int split);
    ~Feeder();

    std::array<uint8_t, kDecoderAttachFrameSize> attachFrame(int32_t kind) const;
    // Fills the slot with the GOP (times 40 ms apart from firstTimeMs by
    // display number) and marks it in use.
    void fill(int slot, const Gop& gop, const char* fourCC, int64_t firstTimeMs);
    // A GOP of `count` pictures of kind 1 without data, times given.
    void fillTimes(int slot, const std::vector<int64_t>& timesMs, const char* fourCC);

    void post(const CDecoderCommand& c) { queue->post(c); }
    void open(int32_t mode = 0, uint8_t network = 0, int32_t videoPort = 0, int32_t audioPort = 0,
              const std::string& address = std::string());
    void add(int slot, bool append, bool flush = false);
    void position(int64_t index, bool coalescing = false);
    void play(bool forward);
    void stop(bool keepPicture);
    void close();
    void startNow();

    static CDecoderCommand command(int32_t code);

    std::shared_ptr<CDecoderCommandQueue> queue;
    uint32_t handle = 0;
};

} // namespace streamfeed
