// The sound device and its channels on the in-memory sink: volume and pan,
// mute, the ring's write and play accounting, and the MPEG mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/mpeg/MpegAudioDecoder.h"
#include "codecs/SoundDevice.h"
#include "codecs/base/StreamBuffer.h"
#include "platform/sound/SoundBuffer.h"
#include "support/TestSupport.h"

namespace sound_device_test {

namespace {

class SoundDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("OXLEN_SOUND_DEVICE");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("OXLEN_SOUND_DEVICE", "memory", 1);
        ASSERT_TRUE(device.Init(nullptr));
        ASSERT_TRUE(device.IsReady());
    }
    void TearDown() override
    {
        if (m_had)
            setenv("OXLEN_SOUND_DEVICE", m_old.c_str(), 1);
        else
            unsetenv("OXLEN_SOUND_DEVICE");
    }
    // A 16-bit stereo channel of 1000 frames per second and `frames` frames.
    CSoundChannel* pcmChannel(int32_t frames = 100)
    {
        CSoundChannel* c = device.CreateChannel();
        EXPECT_TRUE(c);
        EXPECT_TRUE(c->Open(1000, 16, true, frames * 4));
        return c;
    }
    static std::vector<uint8_t> frames(int count, int16_t value)
    {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count * 2; ++i) {
            bytes.push_back(uint8_t(value));
            bytes.push_back(uint8_t(value >> 8));
        }
        return bytes;
    }

    CSoundDevice device;

private:
    bool m_had = false;
    std::string m_old;
};

TEST(SoundVolume, AttenuationAndBalance)
{
    CSoundDevice device;  // master volume 0.5
    struct Case {
        double master, volume;
        int32_t expected;
    };
    const Case volumes[] = {{0.5, 1.0, -1000}, {0.5, 0.005, -10000}, {1.0, 1.0, 0},
                            {1.0, 0.25, -2000}, {1.0, 0.7, -514},    {1.0, 0.0099, -10000}};
    for (const Case& c : volumes) {
        device.SetVolume(c.master);
        EXPECT_EQ(VolumeToAttenuation(&device, c.volume), c.expected) << c.master << " x " << c.volume;
    }
    device.SetMute(true);
    EXPECT_EQ(VolumeToAttenuation(&device, 1.0), -10000);

    const std::pair<double, int32_t> pans[] = {{0.005, 0},      {-0.005, 0},  {-1.0, -10000}, {1.0, 10000},
                                               {0.5, 1000},     {-0.5, -1000}, {0.75, 2000},  {-0.995, -10000}};
    for (const auto& [pan, balance] : pans)
        EXPECT_EQ(PanToBalance(pan), balance) << pan;
}

TEST_F(SoundDeviceTest, DeviceMuteSilencesAllChannelsAndNewOnes)
{
    device.SetVolume(1.0);
    CSoundChannel* a = pcmChannel();
    a->Write(frames(50, 1000).data(), 200);
    a->Play();
    EXPECT_EQ(a->buffer()->GetVolume(), 0);
    device.SetMute(true);
    EXPECT_EQ(a->buffer()->GetVolume(), -10000);
    CSoundChannel* b = pcmChannel();
    b->Write(frames(50, 1000).data(), 200);
    b->Play();
    EXPECT_EQ(b->buffer()->GetVolume(), -10000);
    AdvanceMemorySinks(10);
    for (int16_t s : b->buffer()->TakePlayed())
        ASSERT_EQ(s, 0);
    device.SetMute(false);
    EXPECT_EQ(a->buffer()->GetVolume(), 0);
    EXPECT_FALSE(a->IsMuted());
    // A muted channel stores silence.
    a->SetMute(true);
    a->Reset();
    a->Write(frames(10, 1000).data(), 40);
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    ASSERT_TRUE(a->buffer()->Lock(0, 40, &p1, &n1, &p2, &n2));
    for (uint32_t i = 0; i < n1; ++i)
        ASSERT_EQ(p1[i], 0);
}

TEST_F(SoundDeviceTest, UnderrunStopsAndPlayResumes)
{
    CSoundChannel* c = pcmChannel();
    c->Write(frames(20, 500).data(), 80);
    c->Play();
    EXPECT_TRUE(c->buffer()->IsPlaying());
    AdvanceMemorySinks(30);  // 30 frames played, 20 written
    EXPECT_EQ(c->GetPlayedMs(), 20);
    EXPECT_FALSE(c->buffer()->IsPlaying());
    EXPECT_EQ(c->buffer()->GetCurrentPosition(), c->writeOffset());
    c->Write(frames(20, 500).data(), 80);
    c->Play();
    EXPECT_TRUE(c->buffer()->IsPlaying());
    AdvanceMemorySinks(10);
    EXPECT_EQ(c->GetPlayedMs(), 30);
}

TEST_F(SoundDeviceTest, OverlongWriteStoresTheFreeSpaceAndCountsAll)
{
    CSoundChannel* c = pcmChannel(100);
    EXPECT_EQ(c->Write(frames(60, 1).data(), 240), 240);
    // 160 bytes free; 240 more offered.
    EXPECT_EQ(c->GetFreeMs(), 40);
    EXPECT_EQ(c->Write(frames(60, 2).data(), 240), 160);
    EXPECT_EQ(c->writtenBytes(), 480);
    EXPECT_EQ(c->writeOffset(), 80u);
    // Nothing open: PCM writes store nothing and times are 0.
    CSoundChannel* closed = device.CreateChannel();
    EXPECT_EQ(closed->Write(frames(1, 1).data(), 4), 0);
    EXPECT_EQ(closed->GetPlayedMs(), 0);
    EXPECT_EQ(closed->GetFreeMs(), 0);
    static_assert(std::is_signed_v<decltype(closed->Write(nullptr, 0))>, "-1 must survive the result");
}

TEST_F(SoundDeviceTest, PlayedTimeNeverDecreasesAndSkipAndPosition)
{
    CSoundChannel* c = pcmChannel(100);
    c->Write(frames(80, 3).data(), 320);
    c->Play();
    AdvanceMemorySinks(30);
    EXPECT_EQ(c->GetPlayedMs(), 30);
    EXPECT_EQ(c->GetFreeMs(), 50);  // (30 - 80) mod 100 frames
    // Moving the position back does not make the played time go back.
    c->SetPosition(10);
    EXPECT_EQ(c->buffer()->GetCurrentPosition(), 40u);
    EXPECT_EQ(c->GetPlayedMs(), 30);
    AdvanceMemorySinks(5);
    EXPECT_GE(c->GetPlayedMs(), 30);
    // Skip counted as played moves played time and position.
    c->Reset();
    c->Write(frames(80, 3).data(), 320);
    c->Play();
    c->Skip(20, true);
    EXPECT_EQ(c->buffer()->GetCurrentPosition(), 80u);
    EXPECT_EQ(c->GetPlayedMs(), 20);
    // Skip not counted leaves the written count smaller instead.
    c->Skip(10, false);
    EXPECT_EQ(c->writtenBytes(), 280);
    EXPECT_EQ(c->buffer()->GetCurrentPosition(), 120u);
    // Position past the ring wraps.
    c->SetPosition(250);
    EXPECT_EQ(c->buffer()->GetCurrentPosition(), 200u);
    EXPECT_TRUE(c->SetRate(1.5));
    EXPECT_EQ(c->buffer()->GetFrequency(), 1500u);
    EXPECT_DOUBLE_EQ(c->GetRate(), 1.5);
}

TEST_F(SoundDeviceTest, MeteringTakesThePeak)
{
    CSoundChannel* c = pcmChannel();
    c->SetMetering(true);
    std::vector<uint8_t> pcm = frames(10, 100);
    pcm[8] = 0xFF;  // 32767 in one sample
    pcm[9] = 0x7F;
    c->Write(pcm.data(), int32_t(pcm.size()));
    EXPECT_DOUBLE_EQ(c->GetLevel(), 1.0);
}

TEST_F(SoundDeviceTest, ReleaseTwiceIsHarmless)
{
    CSoundChannel* c = device.CreateChannel();
    ASSERT_TRUE(c);
    const size_t before = device.channelCount();
    device.ReleaseChannel(c);
    EXPECT_EQ(device.channelCount(), before - 1);
    device.ReleaseChannel(c);
    EXPECT_EQ(device.channelCount(), before - 1);
}

TEST(SoundDeviceNoOutput, CreateChannelWithoutInitGivesNull)
{
    CSoundDevice device;
    EXPECT_FALSE(device.IsReady());
    EXPECT_EQ(device.CreateChannel(), nullptr);
}

// The MPEG mode against the decoder: a write that starts inside a header
// drops the bytes before the next one; then every complete frame plays.
TEST_F(SoundDeviceTest, MpegModeDecodesFramesFromMidHeader)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string es = dir.file("a.mp2");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*440*t)|0.4*sin(2*PI*"
                                 "300*t)':sample_rate=48000:duration=0.5\" -c:a mp2 -b:a 192k -f mp2 -y '" + es + "'"),
              0);
    const std::vector<uint8_t> data = oxtest::readFile(es);
    ASSERT_GT(data.size(), 576u * 10);
    ASSERT_EQ(data.size() % 576, 0u);  // 48 kHz, 192 kbit/s: 576 bytes, no padding
    const size_t frameCount = data.size() / 576;

    // Reference: the decoder from the second frame on, history fresh.
    std::vector<uint8_t> tail(data.begin() + 576, data.end());
    CStreamBuffer buffer;
    buffer.Attach(tail.data(), int32_t(tail.size()) + 1);
    CMpegAudioDecoder decoder;
    decoder.Attach(&buffer, 0, true);
    std::vector<int16_t> expected;
    std::vector<uint8_t> pcm(CMpegAudioDecoder::kMaxFrameOutputBytes);
    for (size_t f = 0; f + 1 < frameCount - 1; ++f) {  // the last frame waits for a following header
        int32_t bytes = 0;
        decoder.DecodeFrame(pcm.data(), &bytes);
        ASSERT_EQ(bytes, 4608);
        const int16_t* s = reinterpret_cast<const int16_t*>(pcm.data());
        expected.insert(expected.end(), s, s + bytes / 2);
    }

    device.SetVolume(1.0);
    CSoundChannel* c = device.CreateChannel();
    ASSERT_TRUE(c->SetMpegMode(2000));
    EXPECT_FALSE(c->IsOpen());
    // Bytes without any header are dropped.
    const std::vector<uint8_t> junk(100, 0x11);
    EXPECT_EQ(c->Write(junk.data(), 100), 100);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->mpegFill(), 0);
    size_t at = 2;
    while (at < data.size()) {
        const int32_t n = int32_t(std::min<size_t>(700, data.size() - at));
        EXPECT_EQ(c->Write(data.data() + at, n), n);
        at += size_t(n);
    }
    ASSERT_TRUE(c->IsOpen());
    EXPECT_EQ(c->buffer()->sizeBytes(), 48u * 2000 * 2 * 2);
    EXPECT_EQ(c->mpegHeader().sampleRate, 48000);
    EXPECT_EQ(c->writtenBytes(), int64_t(expected.size() * 2));
    c->Play();
    AdvanceMemorySinks(int64_t(expected.size() / 2 / 48));
    const std::vector<int16_t> played = c->buffer()->TakePlayed();
    ASSERT_EQ(played.size(), expected.size());
    EXPECT_EQ(played, expected);

    // Reset empties the input; an input overflow drops what was buffered.
    c->Reset();
    EXPECT_EQ(c->mpegFill(), 0);
    c->Write(data.data(), 300);
    const std::vector<uint8_t> big(9800, 0x22);
    EXPECT_EQ(c->Write(big.data(), int32_t(big.size())), int32_t(big.size()));
    EXPECT_EQ(c->mpegFill(), 0);
}

// A ring that cannot be made: the MPEG write reports -1, a signed result the
// owner releases the channel on.
TEST_F(SoundDeviceTest, MpegModeReportsAFailedOpen)
{
    std::vector<uint8_t> frame = {0xFF, 0xFD, 0xA4, 0x00};  // 48 kHz, 192 kbit/s, 576 bytes
    frame.resize(576, 0);
    std::vector<uint8_t> two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    CSoundChannel* c = device.CreateChannel();
    c->SetMpegMode(10000000);  // 1.9 GB of ring
    EXPECT_EQ(c->Write(two.data(), int32_t(two.size())), -1);
    EXPECT_FALSE(c->IsOpen());
    CSoundChannel* ok = device.CreateChannel();
    ok->SetMpegMode(100);
    EXPECT_EQ(ok->Write(two.data(), int32_t(two.size())), int32_t(two.size()));
    ASSERT_TRUE(ok->IsOpen());
    EXPECT_EQ(ok->buffer()->sizeBytes(), 48u * 100 * 2 * 2);
    EXPECT_EQ(ok->writtenBytes(), 4608);
}

// Input lengths at and past the room left in the MPEG input, up to the
// largest length a write can claim: the buffered bytes are dropped and
// nothing is copied (the data is only a few bytes long).
TEST_F(SoundDeviceTest, MpegInputOverflowComparesWithTheRoomLeft)
{
    std::vector<uint8_t> frame = {0xFF, 0xFD, 0xA4, 0x00}; // 48 kHz, 192 kbit/s, 576 bytes
    frame.resize(300, 0);
    struct Case {
        const char* name;
        int32_t extra; // beyond the room left
        int32_t fillAfter;
    };
    const int32_t kBufferBytes = 10000;
    const Case cases[] = {
        {"the room left", -1, -1},
        {"one past the room", 0, 0},
        {"largest length", INT32_MAX, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CSoundChannel* c = device.CreateChannel();
        ASSERT_TRUE(c->SetMpegMode(500));
        ASSERT_EQ(c->Write(frame.data(), int32_t(frame.size())), int32_t(frame.size()));
        const int32_t fill = c->mpegFill();
        ASSERT_GT(fill, 0);
        const int32_t room = kBufferBytes - 1 - fill;
        const int32_t length = k.extra == INT32_MAX ? INT32_MAX : room + k.extra + 1;
        std::vector<uint8_t> data(k.extra == INT32_MAX ? 16 : size_t(length), 0);
        EXPECT_EQ(c->Write(data.data(), length), length);
        EXPECT_EQ(c->mpegFill(), k.fillAfter < 0 ? fill + length : k.fillAfter);
        device.ReleaseChannel(c);
    }
}

TEST_F(SoundDeviceTest, MpegModeSkipsLayerThree)
{
    CSoundChannel* c = device.CreateChannel();
    c->SetMpegMode(500);
    std::vector<uint8_t> l3 = {0xFF, 0xFB, 0x90, 0x00};
    l3.resize(417 * 3, 0);
    l3[417] = 0xFF, l3[418] = 0xFB, l3[419] = 0x90;
    EXPECT_EQ(c->Write(l3.data(), int32_t(l3.size())), int32_t(l3.size()));
    EXPECT_FALSE(c->IsOpen());
}

} // namespace

}  // namespace sound_device_test
