// The audio renderer with a channel whose fill level the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/data/Buffer.h"
#include "render/renderers/AudioRenderer.h"

namespace audio_renderer_test {

namespace {

// Drives the audio renderer against a fake sound device and checks its calls on the channel and
// the clock it reports. Apart from volume, each command the channel accepts adds a word to log, so
// one string comparison checks both the calls and their order. A test chooses the fill level
// through freeAfterWrite, which a successful write copies into freeMs for the renderer to read.
// Buffered time is then 2000 minus the free time.
class FakeChannel : public IRendererSoundChannel {
public:
    bool setMpegInput(int32_t ms) override { log += "mpeg" + std::to_string(ms) + " "; return true; }
    void setVolume(double v) override { volume = v; }
    void setMute(bool m) override { muted = m; log += m ? "mute " : "unmute "; }
    bool isMuted() override { return muted; }
    void stop() override { log += "stop "; }
    void play() override { log += "play "; }
    void reset() override { log += "reset "; }
    int64_t getFreeMs() override { return freeMs; }
    // The bytes are ignored and the whole length is reported as taken. A failing write returns
    // before it touches freeMs or log, so it leaves no word behind.
    int32_t write(const uint8_t*, int32_t length) override
    {
        if (failWrites)
            return -1;
        freeMs = freeAfterWrite;
        log += "write ";
        return length;
    }

    // Starts at the full 2000 ms that the renderer requests, so a new channel counts as empty.
    std::atomic<int64_t> freeMs{2000};
    int64_t freeAfterWrite = 2000;
    bool failWrites = false;
    bool muted = false;
    // Outside the range the tests use, so reading 1.0 after construction proves the renderer set
    // it.
    double volume = -1;
    std::string log;
};

class FakeSound : public IRendererSound {
public:
    IRendererSoundChannel* createChannel() override
    {
        if (!available)
            return nullptr;
        // The renderer holds this channel until releaseChannel deletes it; the pointer kept here
        // only lets a test reach it, and turns null on release.
        channel = new FakeChannel;
        return channel;
    }
    void releaseChannel(IRendererSoundChannel* c) override
    {
        ++released;
        delete c;
        channel = nullptr;
    }
    bool available = true;
    FakeChannel* channel = nullptr;
    int released = 0;
};

CBuffer& Frame(CBuffer& b, int64_t timeMs)
{
    // Static because the buffer keeps only a pointer to it after the return. All frames share
    // these bytes and differ only in timeMs.
    static uint8_t bytes[417] = {0xFF, 0xFD, 0x80, 0xC0};
    b.data = bytes;
    b.length = sizeof bytes;
    b.timeMs = timeMs;
    return b;
}

} // namespace

TEST(AudioRenderer, SetsUpAnMpegChannel)
{
    FakeSound sound;
    CAudioRenderer renderer(nullptr, &sound);
    ASSERT_NE(sound.channel, nullptr);
    EXPECT_EQ(sound.channel->log, "mpeg2000 reset ");
    EXPECT_EQ(sound.channel->volume, 1.0);
}

// Between the two limits the channel is left alone: 1850 free is 150 ms buffered and stops, 1849
// is 151 ms and changes nothing, 1500 is 500 ms and plays.
TEST(AudioRenderer, PlaysFromHalfASecondAndStopsUnder150Ms)
{
    struct Case {
        int64_t freeAfterWrite;
        const char* actions; // what the write leads to
    };
    const Case cases[] = {
        {1900, "write stop "},  // 100 ms buffered
        {1851, "write stop "},
        {1850, "write stop "},  // 150 ms: stopped
        {1849, "write "},       // 151 ms: kept as it is
        {1501, "write "},       // still buffering silently
        {1500, "write play "},  // 500 ms: plays
        {200, "write play "},
    };
    for (const Case& c : cases) {
        FakeSound sound;
        CAudioRenderer renderer(nullptr, &sound);
        // Drops the words logged during construction, so only the effect of the write is compared.
        sound.channel->log.clear();
        sound.channel->freeAfterWrite = c.freeAfterWrite;
        CBuffer b;
        EXPECT_EQ(renderer.process(Frame(b, 5000)), 0);
        EXPECT_EQ(sound.channel->log, c.actions) << c.freeAfterWrite;
        EXPECT_EQ(renderer.getBufferMS(), 2000 - c.freeAfterWrite);
        // The clock is the frame's time less what is still buffered: with 1900 free, 5000 - 100 =
        // 4900.
        EXPECT_EQ(renderer.getTime(1), 5000 - 2000 + c.freeAfterWrite);
    }
}

TEST(AudioRenderer, MuteTwiceChangesNothingAndUnmuteRestarts)
{
    FakeSound sound;
    CAudioRenderer renderer(nullptr, &sound);
    CBuffer b;
    sound.channel->freeAfterWrite = 1400;
    renderer.process(Frame(b, 8000));
    // 1400 free means 600 ms buffered, so 8000 - 600 = 7400.
    EXPECT_EQ(renderer.getTime(3), 7400);
    sound.channel->log.clear();
    renderer.setMute(true);
    EXPECT_EQ(sound.channel->log, "mute stop ");
    EXPECT_TRUE(renderer.getMute());
    EXPECT_EQ(renderer.getTime(3), 3); // the clock forgot the last time
    renderer.setMute(true);
    EXPECT_EQ(sound.channel->log, "mute stop ");
    // Muted: frames are taken and not written.
    EXPECT_EQ(renderer.process(Frame(b, 8040)), 0);
    EXPECT_EQ(sound.channel->log, "mute stop ");
    renderer.setMute(false);
    // The muted frame never reached write, so the channel still reports 600 ms buffered when sound
    // returns.
    EXPECT_EQ(sound.channel->log, "mute stop unmute stop play ");
    EXPECT_FALSE(renderer.getMute());
}

TEST(AudioRenderer, FailedWriteReleasesTheChannel)
{
    FakeSound sound;
    CAudioRenderer renderer(nullptr, &sound);
    CBuffer b;
    sound.channel->freeAfterWrite = 1000;
    renderer.process(Frame(b, 9000));
    EXPECT_EQ(renderer.getTime(1), 8000);
    sound.channel->failWrites = true;
    renderer.process(Frame(b, 9040));
    // The fake channel is deleted by now and sound.channel is null, so the remaining checks go
    // through the renderer alone.
    EXPECT_EQ(sound.released, 1);
    EXPECT_FALSE(renderer.hasChannel());
    EXPECT_EQ(renderer.getTime(1234), 1234);
    EXPECT_EQ(renderer.getBufferMS(), 0);
    renderer.setMute(true); // nothing without a channel
    EXPECT_FALSE(renderer.getMute());
}

TEST(AudioRenderer, FinishStopAndNoDevice)
{
    FakeSound sound;
    {
        // The inner scope destroys the renderer while sound is still alive, so the release made by
        // its destructor can be counted.
        CAudioRenderer renderer(nullptr, &sound);
        CBuffer b;
        sound.channel->freeAfterWrite = 1000;
        renderer.process(Frame(b, 9000));
        sound.channel->log.clear();
        renderer.finish();
        EXPECT_EQ(sound.channel->log, "reset stop ");
        // Before finish the clock stood at 9000 - 1000 = 8000; now the proposed time comes
        // straight back.
        EXPECT_EQ(renderer.getTime(77), 77);
        renderer.process(Frame(b, 9040));
        renderer.stop();
        EXPECT_EQ(renderer.getTime(78), 78);
        renderer.setVolume(0.25);
        EXPECT_EQ(sound.channel->volume, 0.25);
    }
    EXPECT_EQ(sound.released, 1); // the destructor gives the channel back

    sound.available = false;
    CAudioRenderer silent(nullptr, &sound);
    CBuffer b;
    EXPECT_EQ(silent.process(Frame(b, 100)), 0);
    EXPECT_EQ(silent.getTime(5), 5);
    EXPECT_EQ(silent.getBufferMS(), 0);
}

TEST(AudioRenderer, SettersFromAnotherThreadWhileFramesGoIn)
{
    FakeSound sound;
    CAudioRenderer renderer(nullptr, &sound);
    sound.channel->freeAfterWrite = 1200;
    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    int last = -1;
    std::thread setters([&] {
        for (int i = 0; !done && i < 2000; ++i) {
            // Stored before setMute, with no test of done in between, so after the join it names
            // the last mute state applied. The plain int is read only after that join.
            last = i;
            renderer.setMute(i % 2 == 0);
            started = true;
            renderer.setVolume(0.5);
            renderer.getTime(i);
        }
    });
    CBuffer b;
    for (int i = 0; i < 500; ++i) {
        renderer.process(Frame(b, 1000 + 26 * i));
        renderer.getBufferMS();
    }
    // Without this wait, done could be set before the thread's first pass, leaving last at -1.
    while (!started)
        std::this_thread::yield();
    done = true;
    setters.join();
    // The last mute state set holds, in the renderer and on its channel.
    ASSERT_GE(last, 0);
    EXPECT_EQ(renderer.getMute(), last % 2 == 0);
    EXPECT_EQ(sound.channel->muted, last % 2 == 0);
    renderer.finish();
}

}  // namespace audio_renderer_test
