// The render tick and its timers. Ports play with timers the test fires by
// hand (installed for every Morvik test), so periods and re-arms are checked
// by value; a few cases run the real timer kinds.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "ManualTimers.h"
#include "MorvikTestSupport.h"
#include "morvik/port/play/Library.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/devices/RenderTimer.h"
#include "platform/sound/MediaTimer.h"
#include "support/TestSupport.h"

namespace render_tick_test {

using namespace morviktest;
using morvik::TimerKind;
using morvikstream::GroupSpec;
using morviktest::ManualTimers;
using morviktest::manualTimers;
using morviktest::RealTimers;
using morviktest::TimerEvent;

namespace {

// Every Morvik test plays on hand-fired timers unless it asks for real ones.
class HeldTimersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { morvik::setRenderTimerFactory(&manualTimers()); }
    void TearDown() override { morvik::setRenderTimerFactory(nullptr); }
};
// Registered while static objects are built, so it is in place before any test runs. GoogleTest
// owns and deletes the environment; the pointer exists just to make the call happen.
[[maybe_unused]] ::testing::Environment* const g_heldTimers =
    ::testing::AddGlobalTestEnvironment(new HeldTimersEnvironment);

// Display-callback deliveries of every port.
struct Shown {
    // Filled from the display callback's arguments. stampMs is in milliseconds, while the stream's
    // group stamps count 1/64 s, so a group stamp of 8 arrives here as 125.
    int32_t port;
    int32_t stampMs;
    int32_t frameNumber;
    int32_t width;
    int32_t size;
};
// Guards g_shown: with real timers the callback adds entries on a timer's thread while the test
// thread polls the list.
std::mutex g_shownLock;
std::vector<Shown> g_shown;

// Keeps numbers and never the picture pointer, so nothing here depends on how long the picture
// buffer lives after the callback returns.
void onDisplay(int32_t port, const uint8_t*, int32_t size, int32_t width, int32_t, int32_t stampMs, int32_t type,
               int32_t frameNumber)
{
    EXPECT_EQ(type, 3);
    std::lock_guard lock(g_shownLock);
    g_shown.push_back({port, stampMs, frameNumber, width, size});
}

// Returns a copy taken under the lock, so a caller can walk the result while further pictures are
// being delivered.
std::vector<Shown> shownOf(int32_t port)
{
    std::lock_guard lock(g_shownLock);
    std::vector<Shown> out;
    for (const Shown& s : g_shown)
        if (s.port == port)
            out.push_back(s);
    return out;
}

// The list grows for the whole process, so a case that compares exact counts has to clear it
// first.
void clearShown()
{
    std::lock_guard lock(g_shownLock);
    g_shown.clear();
}

// One picture per group: a key group, then P groups, stamps as given.
StreamWriter stream(int32_t rate, const std::vector<int32_t>& stamps)
{
    // Frame numbers follow the index from 0, so a test can tell from frameNumber alone which
    // picture was shown. Each group carries one frame with a 64-byte payload, and the rate is
    // written into every group.
    StreamWriter w(HeaderOptions{});
    for (size_t i = 0; i < stamps.size(); ++i) {
        GroupSpec g;
        g.type = i == 0 ? 0x1001 : 0x1003;
        g.frameNumber = int32_t(i);
        g.stamp = stamps[i];
        g.frameRate = rate;
        g.frames.push_back({uint16_t(i == 0 ? 0x1003 : 0x1004), uint32_t(100 + i), 0, w.payload(64)});
        w.group(g);
    }
    return w;
}

// The step is in 1/64 s: evenStamps(3, 2) gives 0, 2, 4.
std::vector<int32_t> evenStamps(int count, int32_t step)
{
    std::vector<int32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(i * step);
    return out;
}

morvik::CPlayPort& portOf(int32_t port)
{
    return morvik::portAt(port);
}

// Opens a port with the display callback, plays it on a window, pushes the
// stream and waits until `queued` pictures wait in the display queue.
void playQueued(int32_t port, const StreamWriter& w, int32_t queued, int32_t timerType = 2)
{
    // The timer type comes first because an open port refuses to change it with MORVIK_ERR_STATE.
    ASSERT_EQ(Vubo_Strova_SetTimerType(port, timerType, 0), 1);
    ASSERT_EQ(open(port, HeaderOptions{}), 1);
    ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(port, 0), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(port, onDisplay), 1);
    ASSERT_EQ(Vubo_Strova_Play(port, 1), 1);
    ASSERT_TRUE(push(port, w.bytes()));
    auto s = portOf(port).stream();
    // Decoding runs on its own thread, so the pictures arrive some time after push returns. With
    // hand-fired timers nothing leaves the queue meanwhile and the full count can be awaited; with
    // real timers ticks already drain it, so those tests ask for just 1.
    ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() >= queued; }));
}

// The log marks a start with 's', a re-arm with 'r' and a stop with 'x'. Keeping the re-arms alone
// lets a case compare period changes without the start that precedes them.
std::vector<TimerEvent> rearms(int32_t port)
{
    std::vector<TimerEvent> out;
    for (const TimerEvent& e : manualTimers().events(port))
        if (e.op == 'r')
            out.push_back(e);
    return out;
}

constexpr int32_t kPort = 30;

class RenderTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearShown();
        manualTimers().clear(kPort);
    }
    void TearDown() override
    {
        // These fields are stored straight into the port, which is looked up by number and shared
        // by all tests of this fixture, so a value left behind would change the pacing of the next
        // one.
        auto& p = portOf(kPort);
        p.speedFactor.store(1.0);
        p.soundPlaying.store(0);
        p.soundOn.store(0);
        p.soundClock.store(0);
        Vubo_Strova_SyncToAudio(kPort, 0);
        // Results are ignored because many tests have already stopped and closed the port. The
        // order matters: the timer type can be set back once the port is closed, not before.
        Vubo_Strova_Stop(kPort);
        Vubo_Strova_CloseStream(kPort);
        Vubo_Strova_SetTimerType(kPort, 2, 0);
    }
};

} // namespace

TEST(RenderTimerType, DefaultsAndExportChecks)
{
    // Ports 15 and 16 sit on the two sides of a change in the default: 15 starts with type 1, the
    // multimedia timer, and 16 with type 2, the thread timer.
    int32_t type = 0;
    ASSERT_EQ(Vubo_Strova_GetTimerType(15, &type, 0), 1);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(Vubo_Strova_GetTimerType(16, &type, 0), 1);
    EXPECT_EQ(type, 2);
    // A null result pointer is refused with an argument error, and the port does not have to be
    // open for the error to be recorded.
    EXPECT_EQ(Vubo_Strova_GetTimerType(16, nullptr, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(16), MORVIK_ERR_ARGUMENT);
    PortGuard guard(16);
    ASSERT_EQ(open(16, HeaderOptions{}), 1);
    EXPECT_EQ(Vubo_Strova_SetTimerType(16, 1, 0), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(16), MORVIK_ERR_STATE);
}

// The period a presented picture leaves the timer with, by picture rate,
// speed level and speed factor, for both timer kinds.
TEST_F(RenderTick, PeriodFollowsIntervalAndSpeed)
{
    struct Case {
        const char* name;
        int32_t timerType;
        int32_t rate;
        int32_t level;
        double factor;
        // A TimerEvent reads as kind, operation, period in ms and resolution; the resolution is 10
        // for multimedia timers and 0 for thread timers.
        std::vector<TimerEvent> expected; // re-arms after the first picture
    };
    const TimerKind mm = TimerKind::eMultimedia;
    const TimerKind th = TimerKind::eThread;
    // The interval is 1000 / rate, so 30 fps gives 33 and 25 fps gives 40. A positive level halves
    // it per step, a negative one doubles it, and the factor multiplies it, so factor 2 is slower:
    // 40 becomes 80. A floor comes last: 40 * 0.001 is raised to 1 ms, and at level 3 the
    // multimedia timer's 40 / 8 = 5 is raised to its resolution of 10. An empty list means the
    // result equals the 40 ms the timer already runs at.
    const Case cases[] = {
        {"25 fps keeps 40 ms", 2, 25, 0, 1.0, {}},
        {"30 fps", 2, 30, 0, 1.0, {{th, 'r', 33, 0}}},
        {"level 1 halves", 2, 25, 1, 1.0, {{th, 'r', 20, 0}}},
        {"level -1 doubles", 2, 25, -1, 1.0, {{th, 'r', 80, 0}}},
        {"factor 2", 2, 25, 0, 2.0, {{th, 'r', 80, 0}}},
        {"factor 0.5", 2, 25, 0, 0.5, {{th, 'r', 20, 0}}},
        {"never below 1 ms", 2, 25, 0, 0.001, {{th, 'r', 1, 0}}},
        {"single steps keep the interval", 2, 30, 4096, 1.0, {{th, 'r', 33, 0}}},
        {"multimedia: 30 fps", 1, 30, 0, 1.0, {{mm, 'r', 33, 10}}},
        {"multimedia: raised to the resolution", 1, 25, 3, 1.0, {{mm, 'r', 10, 10}}},
        {"multimedia: 25 fps keeps 40 ms", 1, 25, 0, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manualTimers().clear(kPort);
        clearShown();
        // Two pictures are queued so that the second fire below still has one to present; without
        // it the check for no further re-arm would prove nothing.
        playQueued(kPort, stream(c.rate, evenStamps(2, 2)), 2, c.timerType);
        auto& p = portOf(kPort);
        const TimerKind kind = c.timerType == 1 ? mm : th;
        // Play arms the timer at 40 ms whatever the stream's rate is. The rate takes effect when a
        // picture is presented, which is why the 30 fps cases expect a re-arm.
        EXPECT_EQ(manualTimers().events(kPort).front(), (TimerEvent{kind, 's', 40, kind == mm ? 10 : 0}));
        // Level and factor are set after Play and before the first fire, so the first presented
        // picture already computes its period from them.
        p.speedLevel.store(c.level);
        p.speedFactor.store(c.factor);
        if (c.level == 4096)
            p.flushDisplay.store(1); // a single step shows one picture
        ASSERT_TRUE(manualTimers().fire(kPort));
        EXPECT_EQ(rearms(kPort), c.expected);
        EXPECT_EQ(shownOf(kPort).size(), 1u);
        // The same interval again re-arms nothing.
        if (c.level != 4096) {
            ASSERT_TRUE(manualTimers().fire(kPort));
            EXPECT_EQ(rearms(kPort), c.expected);
        }
        p.speedFactor.store(1.0);
        ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
        // The last logged event must be the stop, which shows that Stop ends the timer itself and
        // doesn't just leave it ticking without effect.
        EXPECT_EQ(manualTimers().events(kPort).back().op, 'x');
        ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
        ASSERT_EQ(Vubo_Strova_SetTimerType(kPort, 2, 0), 1);
    }
}

TEST_F(RenderTick, HighSpeedDrawsEverySecondOrThirdPictureButCallsBackForAll)
{
    // Level and rate decide together. At 12 fps, level 3 draws every second picture (6 / 2 = 3)
    // and level 4 every third (6 / 3 = 2). Level 3 at 25 fps and level 2 at 12 fps still draw all
    // six.
    struct Case {
        int32_t level;
        int32_t rate;
        uint32_t drawnOfSix;
    };
    for (const Case& c : {Case{3, 12, 3}, Case{4, 12, 2}, Case{3, 25, 6}, Case{2, 12, 6}}) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " rate " << c.rate);
        clearShown();
        playQueued(kPort, stream(c.rate, evenStamps(6, 5)), 6);
        auto& p = portOf(kPort);
        p.speedLevel.store(c.level);
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(manualTimers().fire(kPort));
        // Leaving out a drawing must not leave out the callback: all six pictures are delivered in
        // every case, and the drawn count alone differs.
        EXPECT_EQ(shownOf(kPort).size(), 6u);
        EXPECT_EQ(p.picturesDrawn.load(), c.drawnOfSix);
        // Region 0 is marked as drawn while pictures are on the window, and Stop clears the mark.
        EXPECT_EQ(p.regionDrawn[0].load(), 1);
        ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
        EXPECT_EQ(p.regionDrawn[0].load(), 0);
        // The check above compares the total and not a difference, so the counter goes back to 0
        // before the next case.
        p.picturesDrawn.store(0);
        ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    }
}

// Pacing by the sound clock: queued stamps 0, 8, 16, 24 (1/64 s).
TEST_F(RenderTick, SyncToAudioKeepsPicturesWithin12Units)
{
    struct Case {
        const char* name;
        int32_t clock;
        bool audioWaiting;
        std::vector<int32_t> shownMs; // stamps presented by one tick
    };
    // A tick compares the clock with the head picture's stamp. With clock 20, stamp 0 is 20 late,
    // more than 12, so it is shown and the tick goes on; stamp 8 is exactly 12 late, so it is
    // shown and the tick ends, giving 0 and 125 ms. With clock -13 the head is 13 early and stays
    // queued; at -12 it is just near enough. With clock 1000 every stamp is too late and all four
    // go in one tick.
    const Case cases[] = {
        {"sound 20 ahead: late pictures go at once", 20, false, {0, 125}},
        {"sound 12 ahead: one picture", 12, false, {0}},
        {"picture 13 ahead: nothing", -13, false, {}},
        {"picture 12 ahead: one picture", -12, false, {0}},
        {"clock 0 counts as not started", 0, false, {0}},
        {"sound far ahead: the queue empties", 1000, false, {0, 125, 250, 375}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearShown();
        // The common offset of 13 shows that stamps count from the first key group: were they used
        // as given, the head would be at 13 and the limits of 12 below would fall elsewhere.
        playQueued(kPort, stream(25, {0 + 13, 8 + 13, 16 + 13, 24 + 13}), 4);
        auto& p = portOf(kPort);
        auto s = p.stream();
        ASSERT_EQ(Vubo_Strova_SyncToAudio(kPort, 1), 1);
        p.soundPlaying.store(1);
        // The clock is written by hand in place of a running sound output, so each case decides
        // exactly how far sound and picture are apart.
        p.audioWaiting.store(c.audioWaiting ? 1 : 0);
        // Stamps are rebased on the first key group: the head's stamp is 0.
        p.soundClock.store(c.clock);
        ASSERT_TRUE(manualTimers().fire(kPort));
        std::vector<int32_t> ms;
        for (const Shown& sh : shownOf(kPort))
            ms.push_back(sh.stampMs);
        EXPECT_EQ(ms, c.shownMs);
        // Shown and still queued pictures must add up to the four that were pushed: late pictures
        // are presented faster, not dropped.
        EXPECT_EQ(s->displayQueue.count() + int32_t(ms.size()), 4);
        ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
        ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    }
}

TEST_F(RenderTick, WaitsForTheSoundAndForPauseUnlessFlushing)
{
    // Three pictures are ready throughout, so an empty result below means the tick held back and
    // not that it had nothing to show.
    playQueued(kPort, stream(25, evenStamps(3, 2)), 3);
    auto& p = portOf(kPort);
    ASSERT_EQ(Vubo_Strova_SyncToAudio(kPort, 1), 1);
    p.soundOn.store(1); // sound on and waiting to start: pictures wait
    ASSERT_TRUE(manualTimers().fire(kPort));
    EXPECT_TRUE(shownOf(kPort).empty());
    // Sound sync is taken away before the pause is set, so the second wait can come from the pause
    // alone.
    ASSERT_EQ(Vubo_Strova_SyncToAudio(kPort, 0), 1);
    p.soundOn.store(0);
    p.paused.store(1);
    ASSERT_TRUE(manualTimers().fire(kPort));
    EXPECT_TRUE(shownOf(kPort).empty());
    // A flush shows one picture even when paused and then ends the ticks.
    p.flushDisplay.store(1);
    ASSERT_TRUE(manualTimers().fire(kPort));
    // The second fire still finds a timer but shows nothing: after the flushed picture
    // renderEnabled is 0, although two pictures remain queued.
    ASSERT_TRUE(manualTimers().fire(kPort));
    EXPECT_EQ(shownOf(kPort).size(), 1u);
    EXPECT_EQ(p.renderEnabled.load(), 0);
    // The flushed picture is the first one, number 0, and the export reports the same number as
    // the port field.
    EXPECT_EQ(p.shownFrameNumber.load(), 0);
    EXPECT_EQ(Vubo_Strova_GetAbsFrameNum(kPort), 0u);
    // TearDown does not touch these two fields, so the test puts them back itself; a port left
    // paused would show nothing in the next test.
    p.flushDisplay.store(0);
    p.paused.store(0);
}

TEST_F(RenderTick, DecodeCallbackOrNoVideoStartsNoTimer)
{
    Collector c;
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    // With a decode callback installed before Play, no render timer is created, so the log stays
    // empty.
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
    EXPECT_TRUE(manualTimers().events(kPort).empty());
    ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
    ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    // The log is not cleared between the two halves, so the check at the end also shows that
    // stopping a port without a timer logs no stop.
    HeaderOptions audioOnly;
    audioOnly.systemFormat = 0x1002;
    ASSERT_EQ(open(kPort, audioOnly), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
    EXPECT_TRUE(manualTimers().events(kPort).empty());
}

TEST_F(RenderTick, MultimediaTimerThatCannotStartFallsBackToAThread)
{
    // Set before Play, because the timer is started inside it. One failure is enough: the next
    // start to be tried is that of the thread timer.
    manualTimers().failStarts(TimerKind::eMultimedia, 1);
    playQueued(kPort, stream(25, evenStamps(2, 2)), 2, 1);
    int32_t type = 0;
    ASSERT_EQ(Vubo_Strova_GetTimerType(kPort, &type, 0), 1);
    // The fallback is written into the port's timer type, so a caller who asked for 1 reads back
    // 2.
    EXPECT_EQ(type, 2);
    // The thread timer is the first event in the log, so the failed start leaves no entry, and it
    // begins with the same 40 ms and the thread kind's resolution of 0.
    EXPECT_EQ(manualTimers().events(kPort).front(), (TimerEvent{TimerKind::eThread, 's', 40, 0}));
    ASSERT_TRUE(manualTimers().fire(kPort));
    EXPECT_EQ(shownOf(kPort).size(), 1u);
}

TEST_F(RenderTick, PlayFailsWithError3WhenNoTimerStarts)
{
    ASSERT_EQ(Vubo_Strova_SetTimerType(kPort, 2, 0), 1);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    // The thread timer is the last choice, so one failed start makes Play itself fail. The port
    // stays open, and since the failure is used up, a second Play succeeds without opening again.
    manualTimers().failStarts(TimerKind::eThread, 1);
    EXPECT_EQ(Vubo_Strova_Play(kPort, 1), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_TIMER);
    EXPECT_EQ(Vubo_Strova_GetDisplayBuf(kPort), 0); // not playing
    EXPECT_EQ(Vubo_Strova_Play(kPort, 1), 1);         // the next Play works
}

TEST(RenderTimerResolution, HeldUntilTheLastMultimediaPortCloses)
{
    // Counts are compared with the value at the start, so a resolution request that some other
    // test still holds does not disturb the check.
    const int32_t before = CMediaTimer::PeriodsBegun();
    ASSERT_EQ(Vubo_Strova_SetTimerType(40, 1, 0), 1);
    ASSERT_EQ(Vubo_Strova_SetTimerType(41, 1, 0), 1);
    ASSERT_EQ(open(40, HeaderOptions{}), 1);
    ASSERT_EQ(open(41, HeaderOptions{}), 1);
    // Opening is enough to request the resolution, no Play is needed, and two open multimedia
    // ports share a single request of 10 ms.
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before + 1);
    EXPECT_EQ(CMediaTimer::LastBegunPeriod(), 10u);
    EXPECT_EQ(morvik::timerResolutionValue(), 10);
    ASSERT_EQ(Vubo_Strova_CloseStream(40), 1);
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before + 1);
    // A close that fails must leave the share count alone. If it counted, port 41 would lose the
    // resolution while it is still open.
    EXPECT_EQ(Vubo_Strova_CloseStream(40), 0); // closing twice gives nothing back
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before + 1);
    ASSERT_EQ(Vubo_Strova_CloseStream(41), 1);
    EXPECT_EQ(CMediaTimer::PeriodsBegun(), before);
    Vubo_Strova_SetTimerType(40, 2, 0);
    Vubo_Strova_SetTimerType(41, 2, 0);
}

// The real timer kinds present a played stream and stop promptly, also when
// the display callback stops the port itself.
TEST(RenderTickReal, BothKindsPresentAndStop)
{
    RealTimers real;
    for (int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        clearShown();
        const int32_t port = 31;
        PortGuard guard(port);
        // At 100 fps a picture is due every 10 ms, so the eight pictures pass quickly and the test
        // waits for the callbacks rather than for a full queue.
        playQueued(port, stream(100, evenStamps(8, 1)), 1, type);
        ASSERT_TRUE(waitFor([&] { return shownOf(port).size() >= 8; }));
        const auto shown = shownOf(port);
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i].frameNumber, int32_t(i));
        // Stop ends the decode thread; none is left behind for the next Play.
        EXPECT_EQ(Vubo_Strova_Stop(port), 1);
        EXPECT_FALSE(morvik::portAt(port).isPlaying());
        EXPECT_EQ(oxtest::threadsNamed("MorvikDecode"), 0);
        ASSERT_EQ(Vubo_Strova_CloseStream(port), 1);
        ASSERT_EQ(Vubo_Strova_SetTimerType(port, 2, 0), 1);
    }
}

TEST(RenderTickReal, MultimediaFailureFallsBackAndPlays)
{
    RealTimers real;
    clearShown();
    const int32_t port = 32;
    PortGuard guard(port);
    // Here the failure is injected into CMediaTimer itself and not into the hand-fired timers, so
    // the real fallback path runs and then has to present all four pictures.
    CMediaTimer::FailNextSetEvents(1);
    playQueued(port, stream(100, evenStamps(4, 1)), 1, 1);
    ASSERT_TRUE(waitFor([&] { return shownOf(port).size() >= 4; }));
    int32_t type = 0;
    ASSERT_EQ(Vubo_Strova_GetTimerType(port, &type, 0), 1);
    EXPECT_EQ(type, 2);
    Vubo_Strova_Stop(port);
    Vubo_Strova_CloseStream(port);
    Vubo_Strova_SetTimerType(port, 2, 0);
}

namespace {
// Holds the port whose next callback shall stop it; -1 means none. Both values are atomic because
// the callback runs on a timer's thread.
std::atomic<int32_t> g_stopInside{-1};
// -1 means that Stop has not returned yet. The exports answer 0 or 1, so it can't be mistaken for
// a result.
std::atomic<int32_t> g_stopResult{-1};
void stopFromDisplay(int32_t port, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    // The exchange lets one callback call Stop and leaves -1 for later ones. This Stop runs inside
    // the tick it is ending, so it must not wait for that tick to finish, or it would wait for
    // itself.
    if (g_stopInside.exchange(-1) == port)
        g_stopResult = Vubo_Strova_Stop(port);
}
} // namespace

TEST(RenderTickReal, StopFromInsideTheDisplayCallback)
{
    RealTimers real;
    for (int32_t type : {1, 2}) {
        SCOPED_TRACE(type);
        const int32_t port = 33;
        PortGuard guard(port);
        ASSERT_EQ(Vubo_Strova_SetTimerType(port, type, 0), 1);
        ASSERT_EQ(open(port, HeaderOptions{}), 1);
        ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(port, stopFromDisplay), 1);
        // The result is reset before the port is armed and before Play, so no callback of this
        // round can have its answer overwritten.
        g_stopResult = -1;
        g_stopInside = port;
        ASSERT_EQ(Vubo_Strova_Play(port, 1), 1);
        ASSERT_TRUE(push(port, stream(25, evenStamps(3, 2)).bytes()));
        ASSERT_TRUE(waitFor([&] { return g_stopResult.load() != -1; }));
        EXPECT_EQ(g_stopResult.load(), 1);
        // The timer is gone; the port plays again once the tick has returned.
        if (type == 1) {
            // The callback's Stop can return before the media timer is fully gone, so the count is
            // polled for up to a second. Thread timers are not counted by CMediaTimer.
            EXPECT_TRUE(waitFor([] { return CMediaTimer::ActiveTimers() == 0; }, 1000));
        }
        ASSERT_EQ(Vubo_Strova_Play(port, 1), 1);
        ASSERT_EQ(Vubo_Strova_Stop(port), 1);
        ASSERT_EQ(Vubo_Strova_CloseStream(port), 1);
        EXPECT_EQ(CMediaTimer::ActiveTimers(), 0);
        ASSERT_EQ(Vubo_Strova_SetTimerType(port, 2, 0), 1);
    }
}

// Ports of both timer kinds started and stopped from several threads at once
// (run under TSan): every play presents pictures, every stop is prompt.
TEST(RenderTickReal, ManyPortsStartAndStopTogether)
{
    RealTimers real;
    const StreamWriter w = stream(100, evenStamps(6, 1));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Six ports run side by side: 34, 36 and 38 on thread timers, 35, 37 and 39 on multimedia
    // timers. Each thread works on its own port, so what they share is the library's common state.
    for (int32_t port = 34; port < 40; ++port) {
        // Problems are counted in an atomic, because a fatal assertion in here would merely return
        // from the lambda and the test would go on.
        threads.emplace_back([&, port] {
            Vubo_Strova_SetTimerType(port, port % 2 ? 1 : 2, 0);
            for (int round = 0; round < 8; ++round) {
                const auto h = header(HeaderOptions{});
                if (Vubo_Strova_OpenStream(port, h.data(), 40, 1 << 20) != 1 ||
                    Vubo_Strova_SetDisplayCallBack(port, onDisplay) != 1 || Vubo_Strova_Play(port, 1) != 1 ||
                    !push(port, w.bytes()))
                    ++failures;
                // Pictures of earlier rounds stay in the list, so a round looks for growth and not
                // for a fixed count.
                const size_t before = shownOf(port).size();
                if (!waitFor([&] { return shownOf(port).size() > before; }, 3000))
                    ++failures;
                if (Vubo_Strova_Stop(port) != 1 || morvik::portAt(port).isPlaying())
                    ++failures;
                Vubo_Strova_CloseStream(port);
            }
            Vubo_Strova_SetTimerType(port, 2, 0);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    clearShown();
}

namespace {

// The tick holds a node outside the display lock while the decode thread
// changes the picture size: the first display call waits until the nodes
// were made again, and every call reads the whole picture it is given.
struct HeldTick {
    // Node generation noted by the test before it pushes data; the held callback compares the
    // stream's generation with it.
    std::atomic<uint32_t> startGeneration{0};
    // Tells the test thread that the tick is inside the callback with a node in hand.
    std::atomic<bool> holding{false};
    std::atomic<int> calls{0};
    std::atomic<uint64_t> sum{0};
};
HeldTick g_held;

void onDisplayHolding(int32_t port, const uint8_t* picture, int32_t size, int32_t, int32_t, int32_t, int32_t,
                      int32_t)
{
    // Reading every byte is the point: a buffer smaller than the reported size shows up under
    // ASan. Adding the sum to an atomic gives the reads a use, so they can't be left out.
    uint64_t sum = 0;
    for (int32_t i = 0; i < size; ++i)
        sum += picture[i];
    g_held.sum += sum;
    // The first call alone holds the node; later calls go straight through, so the remaining
    // pictures can be drained by plain fires.
    if (g_held.calls++ == 0) {
        g_held.holding.store(true);
        auto s = portOf(port).stream();
        waitFor([&] { return s->nodeGeneration.load() != g_held.startGeneration.load(); });
    }
}

} // namespace

// A key group of another size arrives while the tick presents a node of the
// old size: that node is freed when it comes back, never refilled with the
// new size (under ASan a refilled one is read past its end).
TEST_F(RenderTick, NodeHeldAcrossASizeChangeIsNotReused)
{
    HeaderOptions small;
    small.width = 176;
    small.height = 144;
    StreamWriter w(small);
    w.setSize(176, 144);
    w.simpleGroup(0x1001, 1, 300);
    // Byte offset at which the larger pictures begin. It splits the stream into two pushes, the
    // second of which is sent while the first picture is held.
    const size_t firstGroup = w.bytes().size();
    // 352 x 288 has four times the pixels of 176 x 144, so an old node reused for a new picture
    // would be far too small.
    w.setSize(352, 288);
    w.simpleGroup(0x1001, 1, 300);
    for (int i = 0; i < 8; ++i)
        w.simpleGroup(0x1003, 1, 300);

    ASSERT_EQ(Vubo_Strova_SetTimerType(kPort, 2, 0), 1);
    ASSERT_EQ(open(kPort, small), 1);
    // A small display buffer makes the nodes go round several times over the nine larger groups,
    // which gives a stale node the chance to be picked up.
    ASSERT_EQ(Vubo_Strova_SetDisplayBuf(kPort, 3), 1);
    ASSERT_EQ(Vubo_Strova_SetDisplayCallBack(kPort, onDisplayHolding), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 1), 1);
    auto s = portOf(kPort).stream();
    g_held.startGeneration.store(s->nodeGeneration.load());
    ASSERT_TRUE(push(kPort, std::vector<uint8_t>(w.bytes().begin(), w.bytes().begin() + long(firstGroup))));
    // The old-size picture has to be in the queue before the tick is fired, or the tick would have
    // nothing to hold.
    ASSERT_TRUE(waitFor([&] { return s->displayQueue.count() == 1; }));

    // Needs a thread of its own: fire doesn't return while the callback waits for the size change,
    // and the data that causes the change is pushed by this thread.
    std::thread tick([] { manualTimers().fire(kPort); });
    ASSERT_TRUE(waitFor([] { return g_held.holding.load(); }));
    ASSERT_TRUE(push(kPort, w.bytes(), firstGroup));
    tick.join();
    ASSERT_TRUE(waitFor([&] { return s->picturesDecoded.load() >= 10; }));
    // The bound of 20 ends the loop even if the queue never runs empty.
    for (int i = 0; i < 20 && s->displayQueue.count() > 0; ++i)
        ASSERT_TRUE(manualTimers().fire(kPort));
    // Only the nodes of the current size circulate.
    EXPECT_EQ(s->freeNodes.count() + s->displayQueue.count(), s->nodeCount);
    EXPECT_GE(g_held.calls.load(), 4);
}

}  // namespace render_tick_test
