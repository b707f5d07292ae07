// Sound output of ports on the memory sink: exclusive and shared sound,
// volume, the amplitude correction and the sound clock that paces video.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ManualTimers.h"
#include "MorvikTestSupport.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/devices/WaveOut.h"
#include "platform/sound/WaveOutput.h"
#include "support/TestSupport.h"

namespace sound_test {

using namespace morviktest;

namespace {

HeaderOptions withSound()
{
    HeaderOptions h;
    h.systemFormat = 0x1003;
    return h;
}

// Plays a video and sound stream (buffered) on `port`.
void playWithSound(int32_t port, int groups = 12)
{
    ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(port, 1), 1);
    ASSERT_EQ(open(port, withSound()), 1);
    ASSERT_EQ(Vubo_Strova_Play(port, 1), 1);
    StreamWriter w(withSound());
    for (int i = 0; i < groups; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 300, 1, 160);
    ASSERT_TRUE(push(port, w.bytes()));
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("OXLEN_SOUND_DEVICE", "memory", 1); }
    void TearDown() override
    {
        for (int32_t p : {21, 22, 23}) {
            Vubo_Strova_Stop(p);
            Vubo_Strova_CloseStream(p);
            Vubo_Strova_SetStreamOpenMode(p, 0);
            Vubo_Strova_AdjustWaveAudio(p, 0);
            Vubo_Strova_SyncToAudio(p, 0);
        }
        unsetenv("OXLEN_SOUND_DEVICE");
    }
};

} // namespace

TEST_F(SoundTest, ExclusiveAndSharedSound)
{
    EXPECT_EQ(Vubo_Strova_PlaySound(21), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(21), MORVIK_ERR_STATE); // not playing
    playWithSound(21);
    playWithSound(23);
    ASSERT_EQ(Vubo_Strova_PlaySound(21), 1);
    ASSERT_EQ(Vubo_Strova_PlaySound(21), 1); // again: nothing reopened
    EXPECT_EQ(morvik::portAt(21).soundOn.load(), 1);
    ASSERT_EQ(Vubo_Strova_PlaySound(23), 1);
    EXPECT_EQ(morvik::portAt(21).soundOn.load(), 0); // silenced
    EXPECT_EQ(morvik::portAt(23).soundOn.load(), 1);
    ASSERT_EQ(Vubo_Strova_StopSound(), 1);
    EXPECT_EQ(morvik::portAt(23).soundOn.load(), 0);
    EXPECT_EQ(morvik::exclusiveSoundPort(), -1);
    EXPECT_EQ(Vubo_Strova_StopSound(), 1); // no holder

    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(23), 1);
    ASSERT_EQ(Vubo_Strova_StopSoundShare(21), 1);
    EXPECT_EQ(morvik::portAt(21).soundOn.load(), 0);
    EXPECT_EQ(morvik::portAt(23).soundOn.load(), 1);
    ASSERT_EQ(Vubo_Strova_Stop(23), 1);
    EXPECT_EQ(morvik::portAt(23).soundOn.load(), 0); // Stop ends the shared sound
}

TEST_F(SoundTest, SoundNeedsAStreamWithSoundAndNoPlainDecodeCallback)
{
    ASSERT_EQ(open(22, HeaderOptions{}), 1); // video only
    ASSERT_EQ(Vubo_Strova_Play(22, 1), 1);
    EXPECT_EQ(Vubo_Strova_PlaySoundShare(22), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_STATE);
    EXPECT_EQ(Vubo_Strova_StopSoundShare(22), 0);
    Vubo_Strova_Stop(22);
    Vubo_Strova_CloseStream(22);
    Collector c;
    ASSERT_EQ(open(22, withSound()), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(22, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(22, 0), 1);
    EXPECT_EQ(Vubo_Strova_PlaySound(22), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_STATE);
    EXPECT_EQ(morvik::exclusiveSoundPort(), -1);
}

TEST_F(SoundTest, VolumeBeforeTheOutputOpens)
{
    playWithSound(21);
    EXPECT_EQ(Vubo_Strova_SetVolume(21, 0x12345), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(21), MORVIK_ERR_VOLUME);
    EXPECT_EQ(Vubo_Strova_GetVolume(21), 0x2345u);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    EXPECT_EQ(Vubo_Strova_SetVolume(21, 0xFFFF), 1);
}

TEST(MorvikWaveOut, AmplitudeCorrectionTable)
{
    struct Case {
        int32_t value;
        std::vector<int16_t> out; // of 1000, -1000, 20000, 7
    };
    const Case cases[] = {
        {5, {6000, -6000, 32767, 42}},
        {-5, {-166, 166, -3333, -1}},
        {-100, {0, 0, 0, 0}},
        {-250, {0, 0, 0, 0}},
        {100, {32767, -32768, 32767, 707}},
        {1000, {32767, -32768, 32767, 707}},
        {0, {1000, -1000, 20000, 7}},
        {-1, {-500, 500, -10000, -3}}, // divided by -2: inverted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const int32_t correction = morvik::CWaveOut::correctionFor(c.value);
        std::vector<int16_t> s = {1000, -1000, 20000, 7};
        if (correction < -100)
            s.assign(4, 0); // below -100 the block is silence
        else
            morvik::CWaveOut::correct(s.data(), 4, correction);
        EXPECT_EQ(s, c.out);
    }
}

TEST_F(SoundTest, BlocksReachTheSinkAndTheClockFollows)
{
    playWithSound(21, 12);
    ASSERT_EQ(Vubo_Strova_AdjustWaveAudio(21, -100), 1); // silence from here on
    ASSERT_EQ(Vubo_Strova_AdjustWaveAudio(21, 0), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    auto& p = morvik::portAt(21);
    ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= 6; }));
    EXPECT_EQ(p.audioWaiting.load(), 0); // started by the first block
    EXPECT_EQ(Vubo_Strova_GetBufferValue(21, MORVIK_BUFFER_SOUND), p.sound().Queued());
    AdvanceWaveSinks(40);
    EXPECT_EQ(p.sound().Clock(), 0); // the first block has stamp 0
    AdvanceWaveSinks(80);
    EXPECT_EQ(p.sound().Clock(), 4); // the third, at 2 x 64 / 25 units
    EXPECT_EQ(p.soundClock.load(), 4);
    const auto played = p.sound().output()->TakePlayed();
    EXPECT_EQ(played.size(), 3u * 320u);
    p.sound().Restart();
    EXPECT_EQ(p.sound().Clock(), 0);
    ASSERT_EQ(Vubo_Strova_ResetBuffer(21, MORVIK_BUFFER_SOUND), 1);
    EXPECT_EQ(p.sound().Queued(), 0u);
}

// With SyncToAudio every picture the tick presents stays within 12 units of
// the sound clock while the sink plays.
TEST_F(SoundTest, PicturesFollowTheSoundClock)
{
    static std::vector<int32_t>* shown = nullptr;
    std::vector<int32_t> stamps;
    shown = &stamps;
    playWithSound(21, 40);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(21, [](int32_t, const uint8_t*, int32_t, int32_t, int32_t,
                                                    int32_t stampMs, int32_t, int32_t) {
                  shown->push_back(stampMs * 64 / 1000);
              }),
              1);
    ASSERT_EQ(Vubo_Strova_SyncToAudio(21, 1), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    auto& p = morvik::portAt(21);
    ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= 3; }));
    auto st = p.stream();
    for (int step = 0; step < 40; ++step) {
        // The decoder keeps ahead of the sink.
        waitFor([&] { return p.sound().Queued() >= 2 || st->picturesDecoded.load() >= 40; }, 1000);
        AdvanceWaveSinks(40);
        const size_t before = stamps.size();
        manualTimers().fire(21);
        const int32_t clock = p.soundClock.load();
        for (size_t i = before; i < stamps.size(); ++i)
            EXPECT_LE(std::abs(stamps[i] - clock), 12) << "step " << step;
    }
    EXPECT_GT(stamps.size(), 30u);
    shown = nullptr;
}

namespace {

// An audio-only stream of `groups` groups of one audio frame each.
std::vector<uint8_t> audioStream(int groups, int firstFrame = 0)
{
    StreamWriter w(withSound());
    w.skipFrames(firstFrame);
    for (int i = 0; i < groups; ++i)
        w.simpleGroup(0x1003, 0, 0, 1, 160);
    return std::vector<uint8_t>(w.bytes().begin() + morvikstream::kHeaderBytes, w.bytes().end());
}

std::vector<uint8_t> videoStream(int groups)
{
    StreamWriter w(withSound());
    for (int i = 0; i < groups; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 300);
    return std::vector<uint8_t>(w.bytes().begin() + morvikstream::kHeaderBytes, w.bytes().end());
}

} // namespace

TEST_F(SoundTest, SeparateInputExportChecks)
{
    EXPECT_EQ(Vubo_Strova_CloseStreamEx(22), 1);
    const std::vector<uint8_t> bytes(100, 0);
    EXPECT_EQ(Vubo_Strova_InputAudioData(22, bytes.data(), 100), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_STATE);
    const auto h = header(withSound());
    ASSERT_EQ(Vubo_Strova_OpenStreamEx(22, h.data(), 40, 51200), 1);
    EXPECT_TRUE(morvik::portAt(22).separateInput.load());
    EXPECT_EQ(Vubo_Strova_OpenStreamEx(22, h.data(), 40, 1 << 20), 1); // open: nothing changes
    EXPECT_EQ(Vubo_Strova_InputAudioData(22, nullptr, 100), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_InputAudioData(22, bytes.data(), -1), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_InputVideoData(22, bytes.data(), -1), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_CloseStreamEx(22), 1);
    EXPECT_FALSE(morvik::portAt(22).separateInput.load());
}

TEST_F(SoundTest, AudioRingFillsWhileVideoPlaysWithoutSound)
{
    const auto h = header(withSound());
    ASSERT_EQ(Vubo_Strova_OpenStreamEx(22, h.data(), 40, 51200), 1);
    ASSERT_EQ(Vubo_Strova_Play(22, 1), 1);
    const auto audio = audioStream(20); // about 4.4 KB
    int accepted = 0;
    while (accepted < 100 && Vubo_Strova_InputAudioData(22, audio.data(), int32_t(audio.size())) == 1)
        ++accepted;
    EXPECT_EQ(Vubo_Strova_GetLastError(22), MORVIK_ERR_BUFFER_FULL);
    EXPECT_EQ(accepted, int(51199 / audio.size()));
    EXPECT_EQ(Vubo_Strova_GetBufferValue(22, MORVIK_BUFFER_AUDIO), uint32_t(accepted * audio.size())); // kept
    const auto video = videoStream(6);
    ASSERT_EQ(Vubo_Strova_InputVideoData(22, video.data(), int32_t(video.size())), 1);
    auto s = morvik::portAt(22).stream();
    ASSERT_TRUE(waitFor([&] { return s->picturesDecoded.load() >= 5; }));
    EXPECT_EQ(s->audioBlocks.load(), 0u);
    ASSERT_EQ(Vubo_Strova_ResetBuffer(22, MORVIK_BUFFER_AUDIO), 1);
    EXPECT_EQ(Vubo_Strova_GetBufferValue(22, MORVIK_BUFFER_AUDIO), 0u);
}

// Two pushers feed video and audio; an audio group holding a video frame
// ends only itself; SubOneFrame drops one block. Run under TSan.
TEST_F(SoundTest, SeparateInputPlaysPicturesAndSound)
{
    const auto h = header(withSound());
    ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(22, 1), 1);
    ASSERT_EQ(Vubo_Strova_OpenStreamEx(22, h.data(), 40, 1 << 20), 1);
    ASSERT_EQ(Vubo_Strova_Play(22, 1), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(22), 1);
    auto& p = morvik::portAt(22);
    auto s = p.stream();
    // An audio group with a video frame in the middle of the audio stream.
    StreamWriter bad(withSound());
    bad.simpleGroup(0x1003, 1, 200, 0, 0);
    const std::vector<uint8_t> badGroup(bad.bytes().begin() + morvikstream::kHeaderBytes, bad.bytes().end());
    std::thread videoPusher([&] {
        const auto video = videoStream(10);
        for (size_t at = 0; at < video.size(); at += 700)
            Vubo_Strova_InputVideoData(22, video.data() + at, int32_t(std::min<size_t>(700, video.size() - at)));
    });
    std::thread audioPusher([&] {
        const auto first = audioStream(3);
        Vubo_Strova_InputAudioData(22, first.data(), int32_t(first.size()));
        Vubo_Strova_InputAudioData(22, badGroup.data(), int32_t(badGroup.size()));
        const auto rest = audioStream(3, 10);
        Vubo_Strova_InputAudioData(22, rest.data(), int32_t(rest.size()));
    });
    videoPusher.join();
    audioPusher.join();
    // A block is counted before it reaches the sound queue: wait for both.
    ASSERT_TRUE(waitFor([&] {
        return s->audioBlocks.load() >= 6 && s->picturesDecoded.load() >= 9 && p.sound().Queued() >= 6u;
    }));
    EXPECT_EQ(s->audioBlocks.load(), 6u); // the bad group cost nothing else
    EXPECT_GE(p.sound().Queued(), 6u);
    EXPECT_EQ(p.audioWaiting.load(), 0);

    // One block fewer after SubOneFrame.
    ASSERT_EQ(Vubo_Strova_SubOneFrame(22), 1);
    const auto more = audioStream(3, 20);
    const uint32_t queuedBefore = p.sound().Queued();
    ASSERT_EQ(Vubo_Strova_InputAudioData(22, more.data(), int32_t(more.size())), 1);
    ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= queuedBefore + 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(p.sound().Queued(), queuedBefore + 2);
    ASSERT_EQ(Vubo_Strova_CloseStreamEx(22), 1);
}

TEST_F(SoundTest, ResettingTheSourceBufferDropsQueuedSound)
{
    playWithSound(21, 12);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    auto& p = morvik::portAt(21);
    auto s = p.stream();
    // Every group but the last (which waits for a next group) is decoded.
    ASSERT_TRUE(waitFor([&] { return s->audioBlocks.load() >= 11 && p.audioWaiting.load() == 0; }));
    ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= 2u; }));
    ASSERT_EQ(Vubo_Strova_ResetSourceBuffer(21), 1);
    EXPECT_EQ(p.sound().Queued(), 0u);
}

namespace {

constexpr int32_t kFilePort = 24;

// File reads that wait while the test holds them, so a file's decoding
// starts only once the sound is on.
std::mutex g_readLock;
std::condition_variable g_readFree;
bool g_readsHeld = false;

int32_t heldRead(intptr_t handle, void* destination, uint32_t count, uint32_t* bytesRead)
{
    {
        std::unique_lock lock(g_readLock);
        g_readFree.wait(lock, [] { return !g_readsHeld; });
    }
    return morvik::FileFunctions::posix().read(handle, destination, count, bytesRead);
}

void holdReads(bool held)
{
    {
        std::lock_guard lock(g_readLock);
        g_readsHeld = held;
    }
    g_readFree.notify_all();
}

// Opens `bytes` as a file on kFilePort, read through heldRead.
void openHeldFile(oxtest::TempDir& dir, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir.file("sound.mvk");
    oxtest::writeFile(path, bytes);
    const morvik::FileFunctions posix = morvik::FileFunctions::posix();
    ASSERT_EQ(Vubo_Strova_RegisterFileFun(kFilePort, posix.open, posix.close, heldRead, posix.seek), 1);
    ASSERT_EQ(Vubo_Strova_OpenFile(kFilePort, path.c_str()), 1);
}

class SoundFileTest : public SoundTest {
protected:
    void TearDown() override
    {
        holdReads(false);
        Vubo_Strova_Stop(kFilePort);
        Vubo_Strova_CloseFile(kFilePort);
        const morvik::FileFunctions posix = morvik::FileFunctions::posix();
        Vubo_Strova_RegisterFileFun(kFilePort, posix.open, posix.close, posix.read, posix.seek);
        Vubo_Strova_SyncToAudio(kFilePort, 0);
        Vubo_Strova_SetDisplayCallBack(kFilePort, nullptr);
        SoundTest::TearDown();
    }
};

} // namespace

// An audio-only file is read as fast as the sound output takes its blocks:
// played on the test clock, every block is heard, in order.
TEST_F(SoundFileTest, AudioOnlyFileQueuesEveryBlockInOrder)
{
    HeaderOptions h;
    h.systemFormat = 0x1002;
    StreamWriter w(h);
    constexpr uint32_t kBlocks = 250; // 10 s
    for (uint32_t i = 0; i < kBlocks; ++i)
        w.simpleGroup(0x1003, 0, 0, 1, 160);
    oxtest::TempDir dir;
    openHeldFile(dir, w.bytes());
    holdReads(true);
    ASSERT_EQ(Vubo_Strova_Play(kFilePort, 0), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(kFilePort), 1);
    holdReads(false);
    auto& p = morvik::portAt(kFilePort);
    auto s = p.stream();
    const uint32_t limit = uint32_t(std::max(s->nodeCount, 6));
    std::vector<int32_t> heard;
    while (heard.size() < kBlocks) {
        // The ring fills up to its limit, or with the file's last blocks.
        const uint32_t wanted = std::min<uint32_t>(limit, kBlocks - uint32_t(heard.size()));
        ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= wanted || p.soundBlocksDropped.load() > 0; }));
        ASSERT_EQ(p.soundBlocksDropped.load(), 0u) << "after " << heard.size() << " blocks";
        EXPECT_EQ(p.sound().Queued(), wanted); // never more than the ring holds
        AdvanceWaveSinks(40);
        heard.push_back(p.soundClock.load());
    }
    std::vector<int32_t> stamps;
    for (uint32_t i = 0; i < kBlocks; ++i)
        stamps.push_back(int32_t(2 * i)); // 64 / 25 units a group
    EXPECT_EQ(heard, stamps);
    EXPECT_EQ(s->audioBlocks.load(), kBlocks);
}

// Pictures synchronised to sound do not wait for good when a file's first
// groups carry no sound: the display queue is emptied while no block is
// queued, decoding reaches the sound, and the sound starts.
TEST_F(SoundFileTest, SyncToAudioPlaysAFileWhoseFirstGroupsHaveNoSound)
{
    StreamWriter w(withSound());
    for (int i = 0; i < 24; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 300);
    for (int i = 24; i < 60; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 300, 1, 160);
    oxtest::TempDir dir;
    openHeldFile(dir, w.bytes());
    static std::atomic<int> shown{0};
    shown.store(0);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(
                  kFilePort, [](int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { ++shown; }),
              1);
    ASSERT_EQ(Vubo_Strova_SyncToAudio(kFilePort, 1), 1);
    holdReads(true);
    ASSERT_EQ(Vubo_Strova_Play(kFilePort, 1), 1);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(kFilePort), 1);
    holdReads(false);
    auto& p = morvik::portAt(kFilePort);
    auto s = p.stream();
    // The sound starts once decoding reached the groups that carry it.
    ASSERT_TRUE(waitFor([&] { return p.audioWaiting.load() == 0; }));
    EXPECT_GE(s->picturesDecoded.load(), 24u);
    for (int step = 0; step < 100 && shown.load() == 0; ++step) {
        // Each step plays 40 ms once pictures and sound wait.
        ASSERT_TRUE(waitFor([&] {
            return s->displayQueue.count() > 0 && (p.sound().Queued() > 0 || s->audioBlocks.load() >= 36);
        }));
        AdvanceWaveSinks(40);
        manualTimers().fire(kFilePort);
    }
    EXPECT_GT(shown.load(), 0);
}

// The audio callback gets each block as decoded; the amplitude correction
// applies to what the sound output plays only.
TEST_F(SoundTest, AudioCallbackSeesTheBlockBeforeTheCorrection)
{
    static std::mutex lock;
    static std::vector<std::vector<int16_t>> given;
    given.clear();
    ASSERT_EQ(Vubo_Strova_SetAudioCallBack(
                  21,
                  [](int32_t, const uint8_t* pcm, int32_t size, int32_t, int32_t, uintptr_t) {
                      std::vector<int16_t> samples(size_t(size) / 2);
                      std::memcpy(samples.data(), pcm, samples.size() * 2);
                      std::lock_guard g(lock);
                      given.push_back(std::move(samples));
                  },
                  0),
              1);
    ASSERT_EQ(Vubo_Strova_AdjustWaveAudio(21, 5), 1); // x 6
    playWithSound(21, 4);
    ASSERT_EQ(Vubo_Strova_PlaySoundShare(21), 1);
    auto& p = morvik::portAt(21);
    ASSERT_TRUE(waitFor([&] { return p.sound().Queued() >= 1; }));
    AdvanceWaveSinks(40);
    const auto played = p.sound().output()->TakePlayed();
    Vubo_Strova_SetAudioCallBack(21, nullptr, 0);
    std::lock_guard g(lock);
    ASSERT_FALSE(given.empty());
    ASSERT_EQ(played.size(), given[0].size());
    std::vector<int16_t> corrected = given[0];
    morvik::CWaveOut::correct(corrected.data(), int32_t(corrected.size()), 6);
    EXPECT_EQ(played, corrected);
    EXPECT_NE(given[0], corrected);
}

// One thread switches the sound on and off while another pauses, resumes,
// resets and sets the volume: the sound output is never used unguarded
// (run under TSan).
TEST_F(SoundTest, SoundSwitchedWhilePausingAndResetting)
{
    playWithSound(21, 40);
    StreamWriter w(withSound());
    for (int i = 0; i < 10; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 300, 1, 160);
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        for (int i = 0; i < 1000; ++i) {
            Vubo_Strova_PlaySoundShare(21);
            Vubo_Strova_StopSoundShare(21);
        }
        done.store(true);
    });
    int rounds = 0;
    while (!done.load() || rounds < 50) {
        Vubo_Strova_Pause(21, 1);
        Vubo_Strova_SetVolume(21, 0x8000);
        Vubo_Strova_Pause(21, 0);
        Vubo_Strova_ResetSourceBuffer(21);
        Vubo_Strova_ResetBuffer(21, MORVIK_BUFFER_SOUND);
        push(21, w.bytes()); // the decode thread writes sound meanwhile
        ++rounds;
    }
    switcher.join();
    EXPECT_EQ(morvik::portAt(21).soundOn.load(), 0);
}

}  // namespace sound_test
