// The streaming sound buffer on the in-memory sink and on ALSA's null device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sound/SoundBuffer.h"

namespace sound_buffer_test {

namespace {

// Sets OXLEN_SOUND_DEVICE for the lifetime of the object.
class ScopedSoundDevice {
public:
    // Has to exist before CSoundOutput::Open is called, so that the output opened sees the wanted
    // name. The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned.
    explicit ScopedSoundDevice(const char* name)
    {
        const char* old = std::getenv("OXLEN_SOUND_DEVICE");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("OXLEN_SOUND_DEVICE", name, 1);
    }
    ~ScopedSoundDevice()
    {
        if (m_had)
            setenv("OXLEN_SOUND_DEVICE", m_old.c_str(), 1);
        else
            unsetenv("OXLEN_SOUND_DEVICE");
    }

private:
    // Tells a variable that was unset from one set to an empty text, so the destructor can restore
    // either state.
    bool m_had = false;
    std::string m_old;
};

// One frame is 4 bytes, two for the left sample and two for the right. The byte positions in the
// tests below all build on that.
SoundFormat Stereo16(uint32_t rate)
{
    SoundFormat f;
    f.rate = rate;
    f.channels = 2;
    f.bits = 16;
    return f;
}

// Writes the same stereo frame over the whole ring. Locking from offset 0 for the full size yields
// a single region, so the second one is left unused. A failed ASSERT leaves this helper, not the
// test that called it.
void fill(CSoundBuffer& b, int16_t left, int16_t right)
{
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    ASSERT_TRUE(b.Lock(0, b.sizeBytes(), &p1, &n1, &p2, &n2));
    // The bound i + 3 < n1 keeps a frame from being written past the end: with 400 bytes the last
    // frame starts at 396.
    for (uint32_t i = 0; i + 3 < n1; i += 4) {
        // Low byte first: 10000 is 0x2710, stored as 0x10, 0x27.
        p1[i] = uint8_t(left);
        p1[i + 1] = uint8_t(left >> 8);
        p1[i + 2] = uint8_t(right);
        p1[i + 3] = uint8_t(right >> 8);
    }
    ASSERT_TRUE(b.Unlock());
}

TEST(SoundBuffer, LockWrapsAndRefusesOversizedRegions)
{
    ScopedSoundDevice memory("memory");
    auto out = CSoundOutput::Open();
    ASSERT_TRUE(out && out->isMemory());
    auto b = out->CreateBuffer(Stereo16(8000), 400);
    ASSERT_TRUE(b);
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    // 300 + 200 runs past the ring's 400 bytes, so the region splits into 100 bytes up to the end
    // and 100 from the start.
    ASSERT_TRUE(b->Lock(300, 200, &p1, &n1, &p2, &n2));
    EXPECT_EQ(n1, 100u);
    EXPECT_EQ(n2, 100u);
    ASSERT_TRUE(b->Lock(0, 400, &p1, &n1, &p2, &n2));
    EXPECT_EQ(n1, 400u);
    EXPECT_EQ(n2, 0u);
    // One byte more than the ring holds is refused, and so is offset 400 below, the first position
    // outside it.
    EXPECT_FALSE(b->Lock(0, 401, &p1, &n1, &p2, &n2));
    EXPECT_FALSE(b->Lock(400, 1, &p1, &n1, &p2, &n2));
    // Formats and sizes the ring cannot hold.
    SoundFormat odd = Stereo16(8000);
    odd.bits = 12;
    EXPECT_FALSE(out->CreateBuffer(odd, 400));
    // 402 bytes would end in the middle of a 4-byte frame.
    EXPECT_FALSE(out->CreateBuffer(Stereo16(8000), 402));
    EXPECT_FALSE(out->CreateBuffer(Stereo16(8000), 0));
}

TEST(SoundBuffer, MemorySinkPlaysLoopingWithVolumeAndPan)
{
    ScopedSoundDevice memory("memory");
    auto out = CSoundOutput::Open();
    auto b = out->CreateBuffer(Stereo16(1000), 400);  // 100 frames = 100 ms
    ASSERT_TRUE(b);
    fill(*b, 10000, -10000);
    AdvanceMemorySinks(50);
    EXPECT_EQ(b->GetCurrentPosition(), 0u) << "stopped buffers do not move";
    ASSERT_TRUE(b->Play());
    // 150 frames are 600 bytes; 600 modulo 400 leaves the cursor at 200. The 150 frames come out
    // as 300 samples.
    AdvanceMemorySinks(150);
    EXPECT_EQ(b->GetCurrentPosition(), 200u) << "150 frames wrap the 100-frame ring";
    std::vector<int16_t> played = b->TakePlayed();
    ASSERT_EQ(played.size(), 300u);
    EXPECT_EQ(played[0], 10000);
    EXPECT_EQ(played[1], -10000);

    struct Case {
        int32_t volume, pan;
        int16_t left, right;
    };
    // Volume and pan act as hundredths of a decibel: -2000 is -20 dB, a factor of 0.1, so 10000
    // becomes 1000. A pan of 2000 lowers the left side by the same law and leaves the right at
    // full level.
    const Case cases[] = {
        {0, 0, 10000, -10000},       {-2000, 0, 1000, -1000},     {kSoundSilence, 0, 0, 0},
        {0, kSoundPanRight, 0, -10000}, {0, kSoundPanLeft, 10000, 0}, {0, 2000, 1000, -10000},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(b->SetVolume(c.volume));
        ASSERT_TRUE(b->SetPan(c.pan));
        // At 1000 frames a second one millisecond is one frame, hence two samples. TakePlayed
        // empties the record, so no sample from the previous case is left in it.
        AdvanceMemorySinks(1);
        played = b->TakePlayed();
        ASSERT_EQ(played.size(), 2u);
        EXPECT_NEAR(played[0], c.left, 1) << c.volume << " " << c.pan;
        EXPECT_NEAR(played[1], c.right, 1) << c.volume << " " << c.pan;
    }
    // Volume 0 is already full level, so 1 is refused; 10001 is one past the end of the pan range.
    EXPECT_FALSE(b->SetVolume(1));
    EXPECT_FALSE(b->SetPan(10001));
    b->Stop();
    AdvanceMemorySinks(10);
    EXPECT_TRUE(b->TakePlayed().empty());
}

TEST(SoundBuffer, FrequencyChangeResamples)
{
    ScopedSoundDevice memory("memory");
    auto out = CSoundOutput::Open();
    auto b = out->CreateBuffer(Stereo16(1000), 4000);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->SetFrequency(2000));
    b->Play();
    // 100 ms at 2000 Hz use up 200 frames of the ring, 800 bytes, while the output at 1000 Hz
    // receives 100 frames, 200 samples.
    AdvanceMemorySinks(100);
    EXPECT_EQ(b->GetCurrentPosition(), 800u) << "twice the rate: 200 frames in 100 ms";
    EXPECT_EQ(b->TakePlayed().size(), 200u) << "output keeps the nominal rate";
    EXPECT_FALSE(b->SetFrequency(10));
    ASSERT_TRUE(b->SetCurrentPosition(40));
    EXPECT_EQ(b->GetCurrentPosition(), 40u);
    // The ring's size itself is not a valid position; the last frame starts at 3996.
    EXPECT_FALSE(b->SetCurrentPosition(4000));
}

// One second of tone to ALSA's null device: the cursor moves on.
TEST(SoundBuffer, AlsaNullDevicePlays)
{
    ScopedSoundDevice null("null");
    auto out = CSoundOutput::Open();
    if (!out)
        GTEST_SKIP() << "ALSA has no null device here";
    EXPECT_FALSE(out->isMemory());
    auto b = out->CreateBuffer(Stereo16(48000), 48000 * 4);
    ASSERT_TRUE(b);
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    ASSERT_TRUE(b->Lock(0, b->sizeBytes(), &p1, &n1, &p2, &n2));
    for (uint32_t i = 0; i < n1 / 4; ++i) {
        const int16_t s = int16_t(8000 * ((i / 50) % 2 ? 1 : -1));  // 480 Hz square tone
        // Both channels get the same sample: bytes 0 and 2 of the frame are the low halves, 1 and
        // 3 the high ones.
        p1[4 * i] = p1[4 * i + 2] = uint8_t(s);
        p1[4 * i + 1] = p1[4 * i + 3] = uint8_t(s >> 8);
    }
    b->Unlock();
    b->Play();
    uint32_t position = 0;
    // Waits up to about 2 s for the cursor to move. Stopping at the first non-zero value matters
    // because the ring lasts one second, after which the cursor may pass 0 again.
    for (int i = 0; i < 200 && position == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        position = b->GetCurrentPosition();
    }
    EXPECT_GT(position, 0u);
    // The cursor stands on a frame boundary.
    EXPECT_EQ(position % 4, 0u);
    b->Stop();
}

} // namespace

}  // namespace sound_buffer_test
