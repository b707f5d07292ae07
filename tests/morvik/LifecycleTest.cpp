// Port lifecycle through the exports: states, the decode thread's start and
// stop, a stop while a callback blocks, and many cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "MorvikTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "support/TestSupport.h"

namespace lifecycle_test {

using namespace morviktest;

namespace {

// Every test in this file uses this one port, so a mode or callback left behind by one test would
// reach the next.
constexpr int32_t kPort = 50;

StreamWriter keyAndPredicted(int groups, const HeaderOptions& headerOpts = HeaderOptions{})
{
    StreamWriter w(headerOpts);
    // Every fourth group is a key group, starting with the first: six groups have keys at 0 and 4.
    for (int i = 0; i < groups; ++i)
        w.simpleGroup(i % 4 == 0 ? 0x1001 : 0x1003, 1, 300);
    return w;
}

} // namespace

TEST(MorvikLifecycle, StateErrors)
{
    PortGuard guard(kPort);
    const auto h = header(HeaderOptions{});
    EXPECT_EQ(Vubo_Strova_Play(kPort, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    // Stop succeeds on a port that has nothing to stop, while CloseStream reports 0 when nothing
    // is open.
    EXPECT_EQ(Vubo_Strova_Stop(kPort), 1);
    EXPECT_EQ(Vubo_Strova_CloseStream(kPort), 0);

    EXPECT_EQ(Vubo_Strova_InputFileHead(kPort, h.data(), 40), 1);
    // A second file head is refused while the first is held, yet the open below still succeeds
    // after it.
    EXPECT_EQ(Vubo_Strova_InputFileHead(kPort, h.data(), 40), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);

    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    EXPECT_EQ(Vubo_Strova_InputFileHead(kPort, h.data(), 40), 0);
    EXPECT_EQ(Vubo_Strova_Stop(kPort), 1); // open, not playing: nothing changes
    EXPECT_TRUE(morvik::portAt(kPort).isOpen());

    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    // Playing again means normal speed, which a real-time stream refuses.
    EXPECT_EQ(Vubo_Strova_Play(kPort, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_NEEDS_FILE_MODE);
    EXPECT_EQ(Vubo_Strova_GetDisplayBuf(kPort), 11);
    EXPECT_EQ(Vubo_Strova_CloseStream(kPort), 1); // stops first
    EXPECT_FALSE(morvik::portAt(kPort).isPlaying());
    EXPECT_EQ(Vubo_Strova_CloseStream(kPort), 0);

    // Buffered stream mode plays again at normal speed.
    ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 1), 1);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    EXPECT_EQ(Vubo_Strova_GetDisplayBuf(kPort), 9 + 6);
    EXPECT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    // The open mode cannot change while the stream is in use. That is why the cleanup closes first
    // and only then puts mode 0 back for the tests that follow.
    EXPECT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, 0), 0);
    Vubo_Strova_CloseStream(kPort);
    Vubo_Strova_SetStreamOpenMode(kPort, 0);
}

TEST(MorvikLifecycle, DecodeCallbackGetsTheStandInPictures)
{
    Collector c;
    PortGuard guard(kPort);
    HeaderOptions headerOpts;
    // 120 is not a multiple of 16, so pictures come out 128 lines high, and at 3/2 bytes per pixel
    // each one has 176 * 128 * 3 / 2 = 33792 bytes.
    headerOpts.width = 176;
    headerOpts.height = 120;
    StreamWriter w(headerOpts);
    for (int i = 0; i < 6; ++i)
        w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1, 500 + i);
    ASSERT_EQ(open(kPort, headerOpts), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // The last group is held back until the next group's marker shows it ended.
    ASSERT_TRUE(c.waitPictures(5));
    const auto pics = c.picturesCopy();
    for (size_t i = 0; i < pics.size(); ++i) {
        // Each group holds one frame, so picture i belongs to group i.
        const auto& g = w.groups()[i];
        const Delivered& d = pics[i];
        EXPECT_EQ(d.info.width, 176);
        EXPECT_EQ(d.info.height, 128);
        EXPECT_EQ(d.size, 176 * 128 * 3 / 2);
        EXPECT_EQ(d.info.type, 3);
        EXPECT_EQ(d.info.frameRate, 25);
        // Picture stamps are relative to the first group and converted from 1/64 second to
        // milliseconds: a difference of 32 gives 500. The cast widens the difference before the
        // multiplication.
        EXPECT_EQ(d.info.stampMs, int32_t(int64_t(g.stamp - w.groups()[0].stamp) * 1000 / 64)) << i;
        EXPECT_EQ(le32(d.bytes.data()), g.serials[0]) << i;
        EXPECT_EQ(le32(d.bytes.data() + 4), g.checksums[0]) << i;
        EXPECT_EQ(le32(d.bytes.data() + 16), uint32_t(g.type)) << i;
    }
    EXPECT_EQ(c.port, kPort);
    EXPECT_GE(Vubo_Strova_GetPlayedFrames(kPort), 5u);
}

TEST(MorvikLifecycle, CallbacksAreForgottenAtStop)
{
    Collector c;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    EXPECT_EQ(Vubo_Strova_SetDecCallBack(kPort, Collector::onDecode), 0); // not while playing
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    auto w = keyAndPredicted(3);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(2));
    ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
    // Counted after Stop, so pictures delivered between the wait and the stop are included.
    const size_t seen = c.picturesCopy().size();
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    auto more = keyAndPredicted(6);
    ASSERT_TRUE(push(kPort, more.bytes()));
    // Shows that the second run really played frames. Without it, an unchanged picture count could
    // just mean that nothing had been decoded yet.
    EXPECT_TRUE(waitFor([&] { return Vubo_Strova_GetPlayedFrames(kPort) >= 4; }));
    EXPECT_EQ(c.picturesCopy().size(), seen);
}

namespace {

// Shared between a test and blockingCallback: the callback fulfils entered to say it is inside,
// then waits until the test fulfils the promise behind release.
struct Blocker {
    std::promise<void> entered;
    std::shared_future<void> release;
    std::atomic<int> calls{0};
    std::atomic<bool> once{false};
};

void blockingCallback(int32_t, const uint8_t*, int32_t, const MorvikFrameInfo*, uintptr_t user, int32_t)
{
    auto* b = reinterpret_cast<Blocker*>(user);
    ++b->calls;
    // Only the first call signals and blocks. A second set_value on the same promise would throw.
    if (!b->once.exchange(true)) {
        b->entered.set_value();
        b->release.wait();
    }
}

// The results start at -1, which means the call has not returned yet and cannot be confused with
// the 0 or 1 of the exports.
struct SelfStopper {
    std::atomic<int> calls{0};
    std::atomic<int> stopResult{-1};
    std::atomic<int> closeResult{-1};
    bool close = false;
};

void stoppingCallback(int32_t port, const uint8_t*, int32_t, const MorvikFrameInfo*, uintptr_t user, int32_t)
{
    auto* s = reinterpret_cast<SelfStopper*>(user);
    // Only the first callback stops the port; later ones would merely raise calls, which the test
    // checks.
    if (s->calls++ == 0) {
        s->stopResult.store(Vubo_Strova_Stop(port));
        if (s->close)
            s->closeResult.store(Vubo_Strova_CloseStream(port));
    }
}

} // namespace

TEST(MorvikLifecycle, StopReturnsWhileACallbackBlocks)
{
    std::promise<void> release;
    Blocker b;
    Collector c;
    PortGuard guard(kPort);
    // Set before the callback is registered, since the callback waits on this future as soon as
    // the first picture arrives.
    b.release = release.get_future().share();
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, blockingCallback, reinterpret_cast<uintptr_t>(&b)), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    auto w = keyAndPredicted(8);
    ASSERT_TRUE(push(kPort, w.bytes()));
    // Proves that the callback is blocked before Stop is tried; otherwise Stop might end the
    // thread normally and test nothing.
    ASSERT_EQ(b.entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // Stop returns while the callback still blocks: it gave up waiting for the thread.
    EXPECT_EQ(Vubo_Strova_Stop(kPort), 1);
    EXPECT_FALSE(morvik::portAt(kPort).isPlaying());
    // The old decode thread has been left behind but still exists, held inside the callback.
    EXPECT_EQ(oxtest::threadsNamed("MorvikDecode"), 1);

    release.set_value();
    // The thread ends on its own; it makes no further callback.
    EXPECT_TRUE(waitFor([] { return oxtest::threadsNamed("MorvikDecode") == 0; }));
    EXPECT_EQ(b.calls.load(), 1);
    // The port plays again.
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    auto more = keyAndPredicted(4);
    ASSERT_TRUE(push(kPort, more.bytes()));
    EXPECT_TRUE(c.waitPictures(1));
    EXPECT_EQ(b.calls.load(), 1);
}

TEST(MorvikLifecycle, PlayFailsWhileAnOldThreadStillBlocks)
{
    std::promise<void> release;
    Blocker b;
    PortGuard guard(kPort);
    b.release = release.get_future().share();
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, blockingCallback, reinterpret_cast<uintptr_t>(&b)), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    auto w = keyAndPredicted(4);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_EQ(b.entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(Vubo_Strova_Stop(kPort), 1);
    // Play does not start a second decode thread beside the blocked one: it fails with a resource
    // error and leaves the port not playing.
    EXPECT_EQ(Vubo_Strova_Play(kPort, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_RESOURCE);
    EXPECT_FALSE(morvik::portAt(kPort).isPlaying());
    release.set_value();
    // There is no wait between the release and this call, so Play itself has to allow for the old
    // thread still being on its way out.
    EXPECT_EQ(Vubo_Strova_Play(kPort, 0), 1);
}

TEST(MorvikLifecycle, StopAndCloseFromInsideACallback)
{
    for (bool close : {false, true}) {
        // A new SelfStopper for each round resets the call count and both results.
        SelfStopper s;
        PortGuard guard(kPort);
        s.close = close;
        ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, stoppingCallback, reinterpret_cast<uintptr_t>(&s)), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        auto w = keyAndPredicted(6);
        ASSERT_TRUE(push(kPort, w.bytes()));
        // When closing too, both results are awaited, because closeResult is stored after
        // stopResult.
        ASSERT_TRUE(waitFor([&] { return s.stopResult.load() != -1 && (!close || s.closeResult.load() != -1); }));
        EXPECT_EQ(s.stopResult.load(), 1);
        if (close) {
            EXPECT_EQ(s.closeResult.load(), 1);
        }
        EXPECT_FALSE(morvik::portAt(kPort).isPlaying());
        // A stop from inside the callback leaves the stream open; only the close ends it.
        EXPECT_EQ(morvik::portAt(kPort).isOpen(), !close);
        // The next open and play wait for the ended thread.
        Vubo_Strova_CloseStream(kPort);
        ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        // No picture after the first reached the stopping callback, and playing again did not
        // bring it back.
        EXPECT_EQ(s.calls.load(), 1);
    }
}

TEST(MorvikLifecycle, ThousandCycles)
{
    const auto w = keyAndPredicted(3);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(open(kPort, HeaderOptions{}, 51200), 1) << i;
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1) << i;
        // Only one cycle in ten gets data, so most stops meet a thread without input and the
        // others may come with groups still undecoded. The result of push is not checked, as the
        // cycle counts and not the pictures.
        if (i % 10 == 0)
            push(kPort, w.bytes());
        ASSERT_EQ(Vubo_Strova_Stop(kPort), 1) << i;
        ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1) << i;
    }
}

// A port closed without having played forgets its decode callback: the
// next stream on the port is not handed to the old one.
TEST(MorvikLifecycle, CloseWithoutPlayForgetsTheDecodeCallback)
{
    PortGuard guard(kPort);
    Collector old;
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, old.user()), 1);
    ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    auto w = keyAndPredicted(4);
    // The data is pushed before Play, so it waits in the open stream until decoding starts.
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    morvik::CPlayPort& port = morvik::portAt(kPort);
    ASSERT_TRUE(waitFor([&] {
        auto s = port.stream();
        // stream() can be null, so it is tested first. Four decoded pictures show that there was
        // something to deliver, which gives the empty collector below its meaning.
        return s && s->picturesDecoded.load() >= 4;
    }));
    EXPECT_TRUE(old.picturesCopy().empty());
}

}  // namespace lifecycle_test
