// The wave output on the memory sink, and a short play through ALSA's null
// device when it opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/WaveOutput.h"

namespace wave_output_test {

namespace {

class ScopedDevice {
public:
    explicit ScopedDevice(const char* name)
    {
        // The comma joins both assignments under the one if. The text is copied before setenv,
        // which may invalidate the pointer from getenv.
        if (const char* old = std::getenv("OXLEN_SOUND_DEVICE"))
            m_old = old, m_had = true;
        setenv("OXLEN_SOUND_DEVICE", name, 1);
    }
    ~ScopedDevice()
    {
        if (m_had)
            setenv("OXLEN_SOUND_DEVICE", m_old.c_str(), 1);
        else
            unsetenv("OXLEN_SOUND_DEVICE");
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Collects the stamps of finished blocks. The lock is needed because blocks can be reported from
// another thread while the test reads. The function from fn() keeps a pointer to this object, so a
// Done has to outlive the output; the tests declare it first, which destroys it last.
struct Done {
    std::mutex lock;
    std::vector<uintptr_t> stamps;
    CWaveOutput::DoneFn fn()
    {
        return [this](uintptr_t s) {
            std::lock_guard g(lock);
            stamps.push_back(s);
        };
    }
    // Hands over the stamps and leaves the list empty, so a later call returns just what finished
    // in between.
    std::vector<uintptr_t> take()
    {
        std::lock_guard g(lock);
        return std::exchange(stamps, {});
    }
};

// The default of 320 samples makes 640 bytes, the block size the mono tests open with, and lasts
// 40 ms at 8000 Hz.
std::vector<uint8_t> block(int16_t value, size_t samples = 320)
{
    std::vector<uint8_t> b(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        b[2 * i] = uint8_t(value);
        // Going through uint16_t keeps the shift free of sign extension for negative samples.
        b[2 * i + 1] = uint8_t(uint16_t(value) >> 8);
    }
    return b;
}

const SoundFormat kMono8k{8000, 1, 16};

} // namespace

TEST(WaveOutput, MemorySinkPlaysBlocksInOrderOnItsClock)
{
    ScopedDevice memory("memory");
    Done done;
    auto out = CWaveOutput::Open(kMono8k, 6, 640, done.fn());
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->isMemory());
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(out->Write(block(int16_t(100 * (i + 1))).data(), uintptr_t(10 + i)));
    // The queue holds the six blocks asked for in Open; a further one is refused and the count
    // stays at six.
    EXPECT_FALSE(out->Write(block(7).data(), 99)); // a seventh into six queued
    EXPECT_EQ(out->Queued(), 6u);
    AdvanceWaveSinks(200);
    EXPECT_TRUE(done.take().empty()); // held until restarted
    ASSERT_TRUE(out->Restart());
    // A block lasts 40 ms, so nothing is reported after 39 and the first stamp comes with the next
    // millisecond. The 80 ms after that finish two more.
    AdvanceWaveSinks(39);
    EXPECT_TRUE(done.take().empty());
    AdvanceWaveSinks(1);
    EXPECT_EQ(done.take(), std::vector<uintptr_t>{10});
    AdvanceWaveSinks(80);
    EXPECT_EQ(done.take(), (std::vector<uintptr_t>{11, 12}));
    ASSERT_TRUE(out->Pause());
    // Paused, the 400 ms pass without playing a block, though three are still queued.
    AdvanceWaveSinks(400);
    EXPECT_TRUE(done.take().empty());
    ASSERT_TRUE(out->Restart());
    ASSERT_TRUE(out->Reset()); // the rest is dropped, not reported
    AdvanceWaveSinks(400);
    EXPECT_TRUE(done.take().empty());
    const std::vector<int16_t> played = out->TakePlayed();
    // Only stamps 10 to 12 were played. Indices 0, 320 and 640 are the first samples of those
    // blocks.
    ASSERT_EQ(played.size(), 3u * 320u);
    EXPECT_EQ(played[0], 100);
    EXPECT_EQ(played[320], 200);
    EXPECT_EQ(played[640], 300);
}

TEST(WaveOutput, GainAndRefusedFormats)
{
    ScopedDevice memory("memory");
    Done done;
    // Three channels, 8-bit samples and a queue of zero blocks are each refused with an empty
    // result.
    EXPECT_FALSE(CWaveOutput::Open(SoundFormat{8000, 3, 16}, 6, 640, done.fn()));
    EXPECT_FALSE(CWaveOutput::Open(SoundFormat{8000, 1, 8}, 6, 640, done.fn()));
    EXPECT_FALSE(CWaveOutput::Open(kMono8k, 0, 640, done.fn()));
    // In stereo the 1280 bytes are 320 frames, again 40 ms at 8000 Hz.
    auto out = CWaveOutput::Open(SoundFormat{8000, 2, 16}, 6, 1280, done.fn());
    ASSERT_TRUE(out);
    // Left and right have their own factor: 1000 becomes 500 on the left and 0 on the right.
    out->SetGain(0.5, 0.0);
    out->Restart();
    ASSERT_TRUE(out->Write(block(1000, 640).data(), 1));
    AdvanceWaveSinks(40);
    const auto played = out->TakePlayed();
    ASSERT_EQ(played.size(), 640u);
    EXPECT_EQ(played[0], 500); // left
    EXPECT_EQ(played[1], 0);   // right
}

TEST(WaveOutput, AlsaNullDevicePlaysWhenPresent)
{
    ScopedDevice null("null");
    Done done;
    auto out = CWaveOutput::Open(kMono8k, 6, 640, done.fn());
    if (!out)
        GTEST_SKIP() << "no ALSA null device";
    EXPECT_FALSE(out->isMemory());
    // The output opens held, so without this no block would finish.
    out->Restart();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(out->Write(block(int16_t(i)).data(), uintptr_t(i)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<uintptr_t> all;
    // The four blocks are 160 ms of sound; the 3 s limit is for slow machines. Stamps are gathered
    // over several rounds because take() empties the list.
    while (all.size() < 4 && std::chrono::steady_clock::now() < end) {
        const auto got = done.take();
        all.insert(all.end(), got.begin(), got.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Compares the order as well as the count: blocks finish in the order they were written.
    EXPECT_EQ(all, (std::vector<uintptr_t>{0, 1, 2, 3}));
}

}  // namespace wave_output_test
