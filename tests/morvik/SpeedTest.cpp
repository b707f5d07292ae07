// Play speed, single steps and pause, through the exports on generated
// files, with render timers fired by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "ManualTimers.h"
#include "MorvikTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "support/TestSupport.h"

namespace speed_test {

using namespace morviktest;

namespace {

// Plays a generated file on one port and checks which frame numbers reach the display callback.
// playFile writes and opens the file, starts play and waits until enough pictures are decoded.
// From there a test moves playback itself: tick fires the render timer a given number of times and
// returns the frames that onShown collected meanwhile. Expected counts therefore rest on the
// number of ticks and not on the speed of the machine. Checks that need a stream instead of a file
// use kPort + 1.
constexpr int32_t kPort = 60;

std::mutex g_lock;
// Filled by the display callback and emptied by the test, both under g_lock. It outlives a single
// test, so leftovers have to be drained before a check counts frames.
std::vector<int32_t> g_frames; // frame numbers shown
void onShown(int32_t, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t frameNumber)
{
    std::lock_guard lock(g_lock);
    g_frames.push_back(frameNumber);
}
std::vector<int32_t> takeFrames()
{
    std::lock_guard lock(g_lock);
    // Copy and clear share one lock, so a frame shown between the two cannot get lost.
    auto out = g_frames;
    g_frames.clear();
    return out;
}

class SpeedTest : public ::testing::Test {
protected:
    // Plays a file of `groups` one-picture groups (key every 5) on a window.
    void playFile(int groups, bool withIndex, const HeaderOptions& h = HeaderOptions{}, int32_t playMode = 0)
    {
        StreamWriter w(h);
        // In a file of 20, groups 0, 5, 10 and 15 are key groups (0x1001) and the others anchors
        // (0x1003).
        for (int i = 0; i < groups; ++i)
            w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 600);
        morvikstream::GroupSpec end;
        end.type = 0x1003;
        end.frameNumber = w.nextFrameNumber();
        w.group(end);
        w.garbage(5000);
        m_path = m_dir.file("speed.mvk");
        ASSERT_TRUE(w.writeFile(m_path));
        ASSERT_EQ(Vubo_Strova_OpenFile(kPort, m_path.c_str()), 1);
        // The index is built before play starts; a test that passes false can see the port without
        // one and call CreateRef later.
        if (withIndex) {
            ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
        }
        ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onShown), 1);
        ASSERT_EQ(Vubo_Strova_SetPlayMode(kPort, playMode), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
        // For 20 groups this waits for 12 queued pictures, for a file of 8 it would wait for 8. A
        // test that shows no more than 12 does not depend on further decoding.
        auto s = morvik::portAt(kPort).stream();
        // Decoding stops with 3 of the 15 nodes free.
        ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() >= std::min(groups, 12); }));
        // Throws away frame numbers left by an earlier test, so the first tick returns its own
        // frames.
        takeFrames();
        manualTimers().clear(kPort);
    }
    // Fires the render timer `n` times; the frames shown.
    std::vector<int32_t> tick(int n)
    {
        for (int i = 0; i < n; ++i)
            manualTimers().fire(kPort);
        return takeFrames();
    }
    // The ports outlive the fixture, so the sound flags a test set by hand go back to 0. The file
    // is closed here because m_dir is destroyed only after TearDown.
    void TearDown() override
    {
        auto& p = morvik::portAt(kPort);
        p.soundOn.store(0);
        p.soundPlaying.store(0);
        Vubo_Strova_CloseFile(kPort);
    }
    oxtest::TempDir m_dir;
    std::string m_path;
};

} // namespace

TEST_F(SpeedTest, LevelsAndTheirLimits)
{
    {
        // A port in stream mode 0 refuses speed changes, pause and backward steps. The guard's
        // scope ends before the file is played on kPort.
        PortGuard stream(kPort + 1);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort + 1, 0), 1); // real time: not buffered
        ASSERT_EQ(open(kPort + 1, HeaderOptions{}), 1);
        EXPECT_EQ(Vubo_Strova_Fast(kPort + 1), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort + 1), MORVIK_ERR_NEEDS_FILE_MODE);
        EXPECT_EQ(Vubo_Strova_Pause(kPort + 1, 1), 0);
        EXPECT_EQ(Vubo_Strova_OneByOneBack(kPort + 1), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort + 1), MORVIK_ERR_NEEDS_FILE_MODE);
    }
    playFile(20, false);
    auto& p = morvik::portAt(kPort);
    p.soundOn.store(1);
    // Fast climbs one level per call up to 4, and the sound is silent at each of them although
    // soundOn is set. The fifth call fails and leaves the level at 4.
    for (int i = 1; i <= 4; ++i) {
        ASSERT_EQ(Vubo_Strova_Fast(kPort), 1);
        EXPECT_EQ(p.speedLevel.load(), i);
        EXPECT_EQ(p.soundPlaying.load(), 0);
    }
    EXPECT_EQ(Vubo_Strova_Fast(kPort), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(p.speedLevel.load(), 4);
    // The new period is seen when a tick rearms the timer. Level 4 divides the normal 40 by 2 to
    // the power 4, and 2.5 is cut to 2.
    tick(1);
    EXPECT_EQ(rearmsOf(kPort).back().period, 2); // 40 / 16 on the port's timer thread
    // Four calls lead from level 4 back to 0; the next loop goes on to -4, the lower limit.
    for (int i = 3; i >= 0; --i)
        ASSERT_EQ(Vubo_Strova_Slow(kPort), 1);
    EXPECT_EQ(p.speedLevel.load(), 0);
    EXPECT_EQ(p.soundPlaying.load(), 1); // back to normal: the sound resumes
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(Vubo_Strova_Slow(kPort), 1);
    EXPECT_EQ(Vubo_Strova_Slow(kPort), 0);
    EXPECT_EQ(p.speedLevel.load(), -4);
    // Frame-step mode refuses Fast and Slow alike, whatever the level. SpeedNormal is the way out,
    // after which Fast works again.
    ASSERT_EQ(Vubo_Strova_SpeedNormal(kPort), 1);
    ASSERT_EQ(Vubo_Strova_OneByOne(kPort), 1);
    EXPECT_EQ(Vubo_Strova_Fast(kPort), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
    EXPECT_EQ(Vubo_Strova_Slow(kPort), 0);
    ASSERT_EQ(Vubo_Strova_SpeedNormal(kPort), 1);
    EXPECT_EQ(Vubo_Strova_Fast(kPort), 1);
}

TEST_F(SpeedTest, SingleStepsShowOnePictureEach)
{
    playFile(20, false);
    tick(2);
    // One OneByOne call releases one picture; the other three of the four ticks must show nothing.
    // The whole test shows 2 + 3 + 2 = 7 pictures, fewer than the 12 already queued.
    for (int step = 0; step < 3; ++step) {
        ASSERT_EQ(Vubo_Strova_OneByOne(kPort), 1);
        EXPECT_EQ(tick(4).size(), 1u) << step;
    }
    ASSERT_EQ(Vubo_Strova_SpeedNormal(kPort), 1);
    EXPECT_EQ(tick(2).size(), 2u);
}

TEST_F(SpeedTest, BackwardStepNeedsAnIndexAndAPictureBefore)
{
    playFile(20, false);
    EXPECT_EQ(Vubo_Strova_OneByOneBack(kPort), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE); // no index
    ASSERT_EQ(Vubo_Strova_CreateRef(kPort), 1);
    // The index now exists, but no tick has been fired, so there is no earlier picture to go back
    // to.
    EXPECT_EQ(Vubo_Strova_OneByOneBack(kPort), 0); // nothing shown yet: frame 0
    EXPECT_TRUE(takeFrames().empty());
}

TEST_F(SpeedTest, BackwardStepsShowTheirPicturesInOrder)
{
    playFile(20, true);
    // Eight ticks show frames 0 to 7, which makes 7 the current number. The two steps back show 6
    // and 5 without a tick, and the forward step then shows 6 once.
    tick(8);
    const int32_t n = int32_t(Vubo_Strova_GetCurrentFrameNum(kPort));
    ASSERT_EQ(n, 7);
    ASSERT_EQ(Vubo_Strova_OneByOneBack(kPort), 1);
    ASSERT_EQ(Vubo_Strova_OneByOneBack(kPort), 1);
    EXPECT_EQ(takeFrames(), (std::vector<int32_t>{n - 1, n - 2})); // shown at once
    EXPECT_TRUE(tick(3).empty()); // frame-step mode: the tick waits
    ASSERT_EQ(Vubo_Strova_OneByOne(kPort), 1);
    EXPECT_EQ(tick(3), (std::vector<int32_t>{n - 1}));
}

TEST_F(SpeedTest, FieldPlayStepsBackThroughBothFields)
{
    HeaderOptions h;
    h.width = 704; // D1 pictures of this version are fields
    h.height = 576;
    playFile(20, true, h, 1);
    tick(8); // fields: two per frame
    const int32_t n = int32_t(Vubo_Strova_GetCurrentFrameNum(kPort));
    std::vector<int32_t> back;
    // A frame takes two steps, one per field, and the first step already leaves frame n. With n =
    // 3 the numbers read 2, 2, 1, 1.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Vubo_Strova_OneByOneBack(kPort), 1);
        back.push_back(int32_t(Vubo_Strova_GetCurrentFrameNum(kPort)));
    }
    EXPECT_EQ(back, (std::vector<int32_t>{n - 1, n - 1, n - 2, n - 2}));
}

TEST_F(SpeedTest, DisplayRateScalesThePeriod)
{
    playFile(20, false);
    struct Case {
        double factor;
        int32_t period; // after the next picture
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The order of the cases matters: 0, -1, NaN and infinity come after 0.5 and expect its period
    // of 20, though the call still returns 1. The closing 1.0 brings back 40.
    for (const Case& c : {Case{2.0, 80}, Case{0.5, 20}, Case{0.0, 20}, Case{-1.0, 20}, Case{nan, 20}, Case{inf, 20},
                          Case{1.0, 40}}) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(Vubo_Strova_SetDisplayRate(kPort, c.factor), 1);
        tick(1);
        EXPECT_EQ(morvik::portAt(kPort).timerPeriod.load(), c.period);
    }
}

TEST_F(SpeedTest, ReadOutsAndPause)
{
    StreamWriter w(HeaderOptions{});
    morvikstream::GroupSpec g;
    g.frames.push_back({0x1003, 1, 0, w.payload(600)});
    w.group(g);
    g.stamp = 640;
    g.frameNumber = 1;
    g.type = 0x1003;
    // The same number differs by field: 0x1003 is an anchor as a group type but a key picture as a
    // frame type, so the second group carries a 0x1004 frame.
    g.frames[0].type = 0x1004;
    w.group(g);
    w.skipFrames(2);
    for (int i = 0; i < 5; ++i)
        w.simpleGroup(0x1003, 1, 600);
    w.garbage(5000);
    m_path = m_dir.file("stamps.mvk");
    ASSERT_TRUE(w.writeFile(m_path));
    ASSERT_EQ(Vubo_Strova_OpenFile(kPort, m_path.c_str()), 1);
    // A return of 0 could also mean the first frame; the error code tells that nothing has been
    // shown.
    EXPECT_EQ(Vubo_Strova_GetCurrentFrameNum(kPort), 0u);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onShown), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
    auto s = morvik::portAt(kPort).stream();
    ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() >= 2; }));
    // Shows both hand-made groups and drains g_frames. The second one's stamp of 640 reads out as
    // 10000 and as 10, which fits 64 stamp units to a second.
    tick(2);
    EXPECT_EQ(Vubo_Strova_GetPlayedTimeEx(kPort), 10000u);
    EXPECT_EQ(Vubo_Strova_GetPlayedTime(kPort), 10u);
    EXPECT_EQ(Vubo_Strova_GetCurrentFrameNum(kPort), 1u);
    int32_t width = 0, height = 0;
    ASSERT_EQ(Vubo_Strova_GetPictureSize(kPort, &width, &height), 1);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 288);

    auto& p = morvik::portAt(kPort);
    p.soundOn.store(1);
    const uint32_t before = p.soundPauses.load();
    EXPECT_EQ(Vubo_Strova_Pause(kPort, 1), 1);
    // Pausing twice succeeds but counts once; the resume below adds the second count.
    EXPECT_EQ(Vubo_Strova_Pause(kPort, 1), 1);
    EXPECT_EQ(p.soundPauses.load(), before + 1);
    EXPECT_EQ(p.audioWaiting.load(), 1);
    EXPECT_TRUE(tick(2).empty());
    EXPECT_EQ(Vubo_Strova_Pause(kPort, 0), 1);
    EXPECT_EQ(p.soundPauses.load(), before + 2);
    EXPECT_EQ(tick(1).size(), 1u);
}

TEST_F(SpeedTest, OneFrameCorrections)
{
    struct Case {
        int32_t (*correct)(int32_t);
        int32_t queued; // of 7 pictures
    };
    // The first case, without a correction, is the baseline of 7. No timer is fired, so the queue
    // keeps what was put into it.
    for (const Case& c : {Case{nullptr, 7}, Case{Vubo_Strova_SubOneFrame, 6}, Case{Vubo_Strova_AddOneFrame, 8}}) {
        PortGuard guard(kPort + 1);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort + 1, 1), 1);
        ASSERT_EQ(open(kPort + 1, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_Play(kPort + 1, 0), 1);
        if (c.correct) {
            ASSERT_EQ(c.correct(kPort + 1), 1);
        }
        StreamWriter w(HeaderOptions{});
        for (int i = 0; i < 6; ++i)
            w.simpleGroup(i == 0 ? 0x1001 : 0x1003, 1);
        w.simpleGroup(0x1003, 1);
        ASSERT_TRUE(push(kPort + 1, w.bytes()));
        auto s = morvik::portAt(kPort + 1).stream();
        // Waiting for all seven decoded pictures first keeps a queue that is still filling from
        // matching 6 or 7 on its way up.
        ASSERT_TRUE(waitFor([&] { return s->picturesDecoded.load() >= 7; }));
        EXPECT_TRUE(waitFor([&] { return s->displayQueue.count() == c.queued; })) << s->displayQueue.count();
    }
    // Runs after the last guard has ended, so later users of this port start from mode 0.
    Vubo_Strova_SetStreamOpenMode(kPort + 1, 0);
}

}  // namespace speed_test
