#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>

#include "core/data/ByteStream.h"
#include "render/stream/StreamClock.h"
#include "render/stream/StreamFrameInterval.h"
#include "render/StreamSyncFakes.h"

namespace stream_sync_clock_test {

namespace {

// ---- frame interval ----

struct IntervalCase {
    const char* name;
    const char* fourCC;
    std::vector<int64_t> times;
    std::vector<int64_t> neighbour;
    int32_t standard;
    int64_t decoderUs;
    bool bufferMode;
    int64_t expectUs;
};

std::vector<int64_t> spaced(int count, int64_t stepMs, int gapAt = -1, int64_t gapMs = 0)
{
    std::vector<int64_t> t;
    int64_t v = 5000;
    for (int i = 0; i < count; ++i) {
        t.push_back(v);
        v += (i == gapAt) ? gapMs : stepMs;
    }
    return t;
}

TEST(StreamFrameInterval, TableOfGops)
{
    const std::vector<IntervalCase> cases = {
        {"steady 25 at 40 ms", "MPG2", spaced(25, 40), {}, 1, 0, false, 40000},
        {"one 60 ms gap falls back to PAL", "MPG2", spaced(25, 40, 7, 60), {}, 1, 0, false, 40000},
        {"one 60 ms gap falls back to NTSC", "MPG2", spaced(25, 40, 7, 60), {}, 2, 0, false, 33367},
        {"MPEG-4 gap takes the decoder's interval", "MPG4", spaced(25, 40, 7, 60), {}, 1, 41000, false, 41000},
        {"H.264 gap takes the decoder's interval", "H264", spaced(25, 40, 7, 60), {}, 1, 39000, false, 39000},
        {"MPEG-2 gap ignores the decoder's interval", "MPG2", spaced(25, 40, 7, 60), {}, 1, 41000, false, 40000},
        // 23 steps of 40 and one of 60 over 24 spacings.
        {"MPP4 accepts the mean", "MPP4", spaced(25, 40, 7, 60), {}, 1, 41000, false, 40833},
        {"MPR4 accepts the mean", "MPR4", spaced(25, 40, 7, 60), {}, 1, 41000, false, 40833},
        {"one entry without neighbour", "MPG2", {7000}, {}, 1, 0, false, 40000},
        {"one entry without neighbour, NTSC", "MPG2", {7000}, {}, 2, 0, false, 33367},
        {"one entry of JPEG with a neighbour", "MJPG", {7000}, {7100, 7300}, 1, 0, false, 100000},
        {"two times not JPEG fall back", "MPG2", {7000, 7100}, {}, 1, 0, false, 40000},
        {"JPEG pair of equal times falls back", "MJPG", {7000, 7000}, {}, 1, 0, false, 40000},
        {"JPEG pair 20 s apart", "MJPG", {0, 20000}, {}, 1, 0, false, 20000000},
        {"JPEG pair 20 s apart in buffer mode", "MJPG", {0, 20000}, {}, 1, 0, true, 10000000},
        {"tight entries clamp to 1 ms", "MPG2", spaced(25, 0, 3, 9), {}, 1, 0, false, 1000},
        {"MPEG-4 takes 24 and the neighbour's first", "MPG4", spaced(30, 40), {5000 + 24 * 40}, 1, 0, false, 40000},
        {"no GOP", "", {}, {}, 2, 0, false, 40000},
        {"times too far apart", "MJPG", {INT64_MIN / 2, INT64_MAX / 2}, {}, 1, 0, false, 40000},
        {"span too long for microseconds", "MPP4", {0, INT64_MAX / 999, INT64_MAX / 998}, {}, 1, 0, false, 40000},
    };
    for (const IntervalCase& c : cases) {
        StreamIntervalInput in;
        in.hasGop = c.fourCC[0] != 0;
        if (in.hasGop) {
            char four[5] = {};
            std::copy(c.fourCC, c.fourCC + 4, four);
            in.fourCC = ox::fourCC(reinterpret_cast<const char(&)[5]>(four));
        }
        in.videoStandard = c.standard;
        in.times = c.times.data();
        in.timeCount = c.times.size();
        in.neighbourTimes = c.neighbour.empty() ? nullptr : c.neighbour.data();
        in.neighbourCount = c.neighbour.size();
        in.decoderIntervalUs = c.decoderUs;
        in.bufferMode = c.bufferMode;
        EXPECT_EQ(ComputeStreamIntervalUs(in), c.expectUs) << c.name;
    }
}

TEST(StreamFrameInterval, BackwardTakesTheNeighboursLatest)
{
    const std::vector<int64_t> gop = {10000};
    const std::vector<int64_t> neighbour = {9000, 9800, 9400};
    StreamIntervalInput in;
    in.hasGop = true;
    in.fourCC = ox::fourCC("MJPG");
    in.times = gop.data();
    in.timeCount = 1;
    in.neighbourTimes = neighbour.data();
    in.neighbourCount = neighbour.size();
    in.forward = false;
    EXPECT_EQ(ComputeStreamIntervalUs(in), 200000);
    in.forward = true;
    EXPECT_EQ(ComputeStreamIntervalUs(in), 1000000);
}

// ---- the playback step ----

class StreamClockTest : public ::testing::Test {
protected:
    StreamClockTest() : clock(host, sound)
    {
        host.gops[0] = FakeGop{};
        clock.startMs = host.now;
        clock.lastPresentMs = host.now - 1000;
    }

    // Gives the clock a sound channel 1 through a feed of one audio unit.
    FakeSoundChannel* withChannel()
    {
        host.gops[0].audio = {{1, 2, 3}};
        clock.feedAudio(0, false, 0);
        EXPECT_EQ(sound.live.size(), 1u);
        return sound.live.empty() ? nullptr : sound.live[0];
    }

    FakeClockHost host;
    FakeSoundDevice sound;
    CStreamClock clock;
};

TEST_F(StreamClockTest, ForwardLateBySkipsWholePictures)
{
    struct Case {
        int64_t leadMs;
        int64_t expectNext;
        int32_t expectDrops;
    };
    for (const Case& c : {Case{-130, 6, 3}, Case{-30, 3, 0}, Case{-41, 4, 1}, Case{-59, 4, 1}, Case{-61, 5, 2}}) {
        FakeClockHost h;
        FakeSoundDevice s;
        CStreamClock k(h, s);
        h.gops[0] = FakeGop{};
        h.gops[0].audio = {{9}};
        k.feedAudio(0, false, 0);
        ASSERT_EQ(s.live.size(), 1u);
        k.startMs = h.now;
        k.lastPresentMs = h.now - 1000;
        h.index = 2;
        s.live[0]->played = -c.leadMs; // sound clock ahead of the pictures
        k.playStep();
        ASSERT_EQ(h.decoded.size(), 1u) << c.leadMs;
        EXPECT_EQ(h.decoded[0], c.expectNext) << c.leadMs;
        EXPECT_EQ(k.dropCount, c.expectDrops) << c.leadMs;
        EXPECT_EQ(h.presented, std::vector<int64_t>{2}) << c.leadMs;
        EXPECT_EQ(h.due, 0) << c.leadMs;
    }
}

// A presentation made ahead of the step (a decode lane presents its due
// splits before it decodes for any of them): only when the picture is due,
// in forward play at normal speed without sound or a sync group. The step
// then presents nothing more and catches up by the lead the presentation
// had, not by how late the step itself comes.
TEST(StreamClockAhead, PresentationAheadStandsForTheStepsPresentation)
{
    struct Case {
        const char* name;
        int64_t leadMs;     // at the presentation
        int64_t stepLateMs; // how much later the step comes
        int32_t speed;
        bool sync, sound, presents;
        int64_t expectNext;
        int32_t expectDrops;
    };
    const Case cases[] = {
        {"LateByMoreThanAPicture", -50, 30, 0, false, false, true, 4, 1},
        {"OnTimeStepLate", 0, 60, 0, false, false, true, 3, 0},
        {"EarlyWithinTheMargin", 15, 60, 0, false, false, true, 3, 0},
        {"NotDueYet", 30, 0, 0, false, false, false, -1, 0},
        {"FastForward", -50, 0, -1, false, false, false, -1, 0},
        {"SyncGroup", -50, 0, 0, true, false, false, -1, 0},
        {"WithSound", -50, 0, 0, false, true, false, -1, 0},
    };
    for (const Case& c : cases) {
        FakeClockHost h;
        FakeSoundDevice s;
        CStreamClock k(h, s);
        h.gops[0] = FakeGop{};
        if (c.sound) {
            h.gops[0].audio = {{9}};
            k.feedAudio(0, false, 0);
            ASSERT_EQ(s.live.size(), 1u) << c.name;
        }
        h.index = 2;
        h.speed = c.speed;
        h.sync = c.sync;
        k.startMs = h.now + c.leadMs;
        k.lastPresentMs = h.now - 1000;
        EXPECT_EQ(k.presentAhead(), c.presents) << c.name;
        if (!c.presents) {
            EXPECT_TRUE(h.presented.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(h.presented, std::vector<int64_t>{2}) << c.name;
        EXPECT_FALSE(k.presentAhead()) << c.name << ": once per step";
        h.now += c.stepLateMs;
        k.playStep();
        EXPECT_EQ(h.presented, std::vector<int64_t>{2}) << c.name;
        EXPECT_EQ(h.decoded, std::vector<int64_t>{c.expectNext}) << c.name;
        EXPECT_EQ(k.dropCount, c.expectDrops) << c.name;
        EXPECT_FALSE(k.presentedAhead) << c.name;
    }
}

TEST_F(StreamClockTest, LateWithoutSoundOrNetworkSkipsOnlyWhileDecodingKeepsUp)
{
    host.index = 2;
    host.now += 130; // lead -130 on the wall clock
    clock.lastDecodeMs = host.now - 2000;
    clock.playStep();
    EXPECT_EQ(host.decoded, std::vector<int64_t>{3});
    EXPECT_EQ(clock.dropCount, 0);
}

TEST_F(StreamClockTest, NotDueWaitsForTheLead)
{
    clock.playedUs = 100000;
    host.now += 50; // due in 50 ms
    clock.playStep();
    EXPECT_EQ(host.due, 50);
    EXPECT_TRUE(host.presented.empty());
    EXPECT_TRUE(host.decoded.empty());
}

TEST_F(StreamClockTest, SpeedLevels)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    host.speed = 2;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 160000);
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundOff);
    EXPECT_TRUE(sound.live.empty());
    EXPECT_EQ(sound.released, 1);
    // The decoded picture moves the clock by the fast interval.
    EXPECT_EQ(clock.playedUs, 160000);

    host.speed = -1;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 20000);
}

TEST_F(StreamClockTest, ExtremeSpeedLevelsStayInRange)
{
    host.speed = 63;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, int64_t{40000} << 20);
    host.speed = INT32_MIN;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 1000);
}

TEST_F(StreamClockTest, SlowSpeedPresentsAtMostEvery30Ms)
{
    host.speed = -1;
    int presented = 0;
    for (int step = 0; step < 10; ++step) {
        const size_t before = host.presented.size();
        clock.playedUs = (host.now - clock.startMs) * 1000; // always due
        clock.playStep();
        presented += host.presented.size() > before ? 1 : 0;
        host.now += 10;
    }
    // Steps at 0, 10, …, 90 ms present at 0, 30, 60, 90.
    EXPECT_EQ(presented, 4);
}

TEST_F(StreamClockTest, BackwardIsSlowedTo20MsPerPicture)
{
    host.isForward = false;
    host.index = 5;
    for (int level : {-1, -3, 1}) {
        host.speed = level;
        clock.playStep();
        EXPECT_GE(clock.effectiveUs, 20000) << level;
    }
    host.speed = -3;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 20000);
    host.speed = 0;
    clock.baseUs = 10000;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 10000); // normal speed is not slowed
}

TEST_F(StreamClockTest, BufferModeWithManyPendingGopsPlaysTwiceAsFast)
{
    host.isBuffer = true;
    for (int s = 1; s <= 17; ++s) {
        host.gops[s] = FakeGop{};
        host.pending.push_back(s);
    }
    host.speed = 3;
    clock.playStep();
    EXPECT_EQ(clock.effectiveUs, 20000);
}

TEST_F(StreamClockTest, EndOfGopWithNothingPendingStopsAtTheLastPicture)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    ch->running = true;
    host.index = 11; // last of 12
    clock.playStep();
    EXPECT_TRUE(host.decoded.empty());
    EXPECT_TRUE(host.needData);
    EXPECT_EQ(host.due, 10);
    EXPECT_FALSE(ch->running);
    EXPECT_TRUE(clock.soundPaused);

    // A late step near the end shows the last picture rather than nothing.
    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{};
    h.index = 9;
    k.startMs = h.now - 500;
    k.playStep();
    EXPECT_EQ(h.decoded, std::vector<int64_t>{11});
    EXPECT_FALSE(h.needData);

    // A pending GOP resumes the paused sound at the next waiting step.
    host.gops[1] = FakeGop{};
    host.gops[1].fed = true;
    host.pending.push_back(1);
    clock.playedUs = 1000000;
    clock.playStep();
    EXPECT_TRUE(ch->running);
    EXPECT_FALSE(clock.soundPaused);
}

// Play that waits at the GOP's last picture for the next GOP presents that
// picture once, not again at every step: a page drawn over it meanwhile (as
// "Please wait ...") stays. The next GOP's pictures are presented again.
TEST_F(StreamClockTest, WaitingForTheNextGopPresentsTheLastPictureOnce)
{
    host.index = 11; // last of 12
    for (int step = 0; step < 5; ++step) {
        clock.playStep();
        host.now += 1000;
        clock.playedUs += 1000000;
    }
    EXPECT_TRUE(host.needData);
    EXPECT_EQ(std::count(host.presented.begin(), host.presented.end(), 11), 1)
        << "the waiting picture is presented at every step";

    host.gops[1] = FakeGop{};
    host.gops[1].fed = true;
    host.pending.push_back(1);
    const size_t before = host.presented.size();
    for (int step = 0; step < 3; ++step) {
        clock.playStep();
        host.now += 1000;
    }
    EXPECT_FALSE(host.needData);
    EXPECT_GT(host.presented.size(), before) << "the next GOP's pictures are not presented";
}

TEST_F(StreamClockTest, ForwardSwitchesToThePendingGop)
{
    host.gops[1] = FakeGop{};
    host.gops[2] = FakeGop{};
    host.pending = {1, 2};
    host.index = 11;
    clock.playStep();
    EXPECT_EQ(host.switches, 1);
    EXPECT_EQ(host.current, 1);
    EXPECT_EQ(host.released, std::vector<int32_t>{0});
    EXPECT_EQ(host.decoded, std::vector<int64_t>{0});
    EXPECT_EQ(clock.playedUs, 40000);
    EXPECT_TRUE(clock.gopSwitched);

    // Far behind: the skip runs across two GOPs.
    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{};
    h.gops[1] = FakeGop{};
    h.gops[2] = FakeGop{};
    h.pending = {1, 2};
    h.index = 10;
    h.isNetwork = true;
    k.startMs = h.now + 0;
    h.now += 600; // lead -600: skip (20 + 600) / 40 = 15
    k.playStep();
    EXPECT_EQ(h.switches, 2);
    EXPECT_EQ(h.decoded, std::vector<int64_t>{2}); // 10 + 1 + 15 - 24
    EXPECT_EQ(k.dropCount, 15);
}

// A decoder slower than the stream: each decode costs the fake clock
// decodeMs, the pictures are due every 40 ms. The clock runs until twenty
// GOPs were left behind; the decodes are then checked GOP by GOP.
struct LateDecoderCase {
    const char* name;
    const char* kinds;
    int64_t decodeMs;
    bool everyAnchor;   // every anchor of every GOP is decoded
    bool everyPicture;  // nothing is dropped
};

TEST(StreamClockLateDecoder, DropsBidirectionalFirstAndOneAnchorPerShownPicture)
{
    const LateDecoderCase cases[] = {
        {"keeping up drops nothing", "IBBPBBPBBPBB", 10, true, true},
        {"B pictures carry the lateness", "IBBPBBPBBPBB", 60, true, false},
        {"anchors alone too slow leave the GOP early", "IBBPBBPBBPBB", 150, false, false},
        {"live I and P pictures leave the GOP early", "IPPPPPPPPPPPPPPPPPPPPPPPP", 60, false, false},
        {"open GOP leading B pictures", "BBIBBPBBPBBP", 70, false, false},
    };
    for (const LateDecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClockHost h;
        FakeSoundDevice s;
        CStreamClock k(h, s);
        const std::string kinds = c.kinds;
        const int64_t entries = static_cast<int64_t>(kinds.size());
        for (int32_t g = 0; g < 24; ++g) {
            h.gops[g].entries = entries;
            h.gops[g].durationMs = entries * 40;
            h.kinds[g] = kinds;
            if (g > 0)
                h.pending.push_back(g);
        }
        h.decodeCostMs = c.decodeMs;
        k.startMs = h.now;
        k.lastPresentMs = h.now - 1000;
        for (int step = 0; step < 20000 && h.switches < 20; ++step) {
            const size_t before = h.decoded.size();
            k.playStep();
            if (h.decoded.size() == before)
                h.now += std::max<int64_t>(h.due, 1);
            else {
                h.index = h.decoded.back(); // the GOP decoder's current picture
                k.lastDecodeMs = h.now;
            }
        }
        ASSERT_EQ(h.switches, 20);

        // Anchors decoded per shown picture, and what each whole GOP showed.
        std::map<int32_t, std::string> shown; // per GOP: 'x' decoded, '.' dropped
        for (int32_t g = 0; g <= 20; ++g)
            shown[g] = std::string(kinds.size(), '.');
        int32_t slot = 0;
        int64_t index = 0; // the start picture, decoded before the clock ran
        shown[0][0] = 'x';
        int maxAnchors = 0;
        for (size_t i = 0; i < h.decoded.size(); ++i) {
            const int64_t from = h.decodedSlots[i] == slot ? index + 1 : 0;
            int anchors = 0;
            for (int64_t j = from; j <= h.decoded[i]; ++j)
                anchors += kinds[static_cast<size_t>(j)] != 'B';
            maxAnchors = std::max(maxAnchors, anchors);
            slot = h.decodedSlots[i];
            index = h.decoded[i];
            shown[slot][static_cast<size_t>(index)] = 'x';
        }
        EXPECT_LE(maxAnchors, 1);

        int droppedB = 0;
        for (int32_t g = 1; g < 20; ++g) { // whole GOPs: the first and last may be cut by the run
            const std::string& d = shown[g];
            EXPECT_NE(d.find('x'), std::string::npos) << "GOP " << g << " showed nothing";
            // Anchors go in order: once one is dropped, the rest of the GOP is too.
            bool anchorDropped = false;
            for (size_t j = 0; j < d.size(); ++j) {
                if (anchorDropped) {
                    EXPECT_EQ(d[j], '.') << "GOP " << g << " " << d;
                }
                if (kinds[j] != 'B' && d[j] == '.')
                    anchorDropped = true;
                droppedB += kinds[j] == 'B' && d[j] == '.';
            }
            for (size_t j = 0; j < d.size(); ++j) {
                if (c.everyAnchor && kinds[j] != 'B') {
                    EXPECT_EQ(d[j], 'x') << "GOP " << g << " " << d;
                }
            }
            if (c.everyPicture) {
                EXPECT_EQ(d, std::string(d.size(), 'x')) << "GOP " << g;
            }
        }
        if (!c.everyPicture && kinds.find('B') != std::string::npos) {
            EXPECT_GT(droppedB, 0);
        }
    }
}

TEST_F(StreamClockTest, SyncGroupOnlyTheLaggingHolderLeavesTheGop)
{
    host.sync = true;
    host.gops[1] = FakeGop{};
    host.pending = {1};
    host.index = 11;
    host.now += 500; // late, but sync groups never skip
    clock.playStep();
    EXPECT_EQ(host.switches, 0);
    EXPECT_TRUE(host.decoded.empty());
    EXPECT_EQ(clock.dropCount, 0);

    host.lagForward = true;
    clock.playStep();
    EXPECT_EQ(host.switches, 1);
    EXPECT_EQ(host.decoded, std::vector<int64_t>{0});
}

TEST_F(StreamClockTest, BackwardSwitchesToThePreviousGop)
{
    host.isForward = false;
    host.gops[1] = FakeGop{};
    host.pending = {1};
    host.index = 0;
    clock.playStep();
    EXPECT_EQ(host.switches, 1);
    EXPECT_EQ(host.index, 11);
    EXPECT_EQ(host.decoded, std::vector<int64_t>{11});
    EXPECT_EQ(clock.playedUs, 40000);

    // Nothing pending: the clock restarts and data is asked for.
    host.index = 0;
    clock.started = true;
    host.now += 60;
    clock.playStep();
    EXPECT_TRUE(host.needData);
    EXPECT_EQ(host.due, 10);
    EXPECT_FALSE(clock.started);
    EXPECT_EQ(clock.startMs, host.now);
    EXPECT_EQ(clock.playedUs, 0);
}

TEST_F(StreamClockTest, BackwardLateSkipsTowardZero)
{
    host.isForward = false;
    host.index = 10;
    host.now += 130; // lead -130: skip -130 / 40 = -3
    clock.playStep();
    EXPECT_EQ(host.decoded, std::vector<int64_t>{6});
    EXPECT_EQ(clock.dropCount, -3);

    // A late step near the start of the GOP, with nothing pending before it,
    // shows the first picture rather than nothing: a reverse play ends there.
    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{};
    h.isForward = false;
    h.index = 2;
    k.startMs = h.now;
    k.lastPresentMs = h.now - 1000;
    h.now += 130;
    k.playStep();
    EXPECT_EQ(h.decoded, std::vector<int64_t>{0});
    EXPECT_FALSE(h.needData);
}

TEST_F(StreamClockTest, SoundClockGoingBackEntersResync)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    ch->played = 200;
    clock.playedUs = 200000;
    clock.playStep();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundOn);
    ch->played = 150;
    host.now += 40;
    clock.playStep();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundResync);
    EXPECT_EQ(clock.resyncStartMs, host.now);
    EXPECT_TRUE(sound.live.empty());
}

TEST_F(StreamClockTest, SoundStallingElevenStepsEntersResync)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    ch->played = 100;
    clock.playedUs = 1000000; // lead 900 ms on the sound clock
    for (int step = 1; step <= 11; ++step) {
        clock.playStep();
        ASSERT_EQ(clock.soundState, CStreamClock::kSoundOn) << step;
    }
    EXPECT_EQ(clock.stallCount, 10);
    clock.playStep();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundResync);
    EXPECT_TRUE(sound.live.empty());
}

TEST_F(StreamClockTest, ResyncResumesAfter2000MsAndAGopSwitch)
{
    host.gops[0].audio = {{1}, {2}};
    host.gops[1] = FakeGop{};
    host.gops[1].audio = {{3}};
    host.gops[1].fed = true;
    host.pending = {1};
    clock.soundState = CStreamClock::kSoundResync;
    clock.resyncStartMs = host.now;
    clock.soundOffsetMs = 777;
    host.index = 11;

    // Before 2000 ms nothing changes, even with a GOP switch.
    host.now += 1500;
    clock.playedUs = 1500000;
    clock.playStep();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundResync);
    EXPECT_TRUE(sound.live.empty());

    // After 2000 ms with a switch: sound on, offset from the wall clock.
    host.gops[2] = FakeGop{};
    host.gops[2].audio = {{4}};
    host.pending = {2};
    host.index = 11;
    host.now += 600;
    clock.playedUs = 2100000;
    clock.playStep();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundOn);
    EXPECT_EQ(clock.soundOffsetMs, host.now - clock.startMs);
    ASSERT_EQ(sound.live.size(), 1u);
    EXPECT_EQ(sound.live[0]->written, std::vector<uint8_t>{4});
    EXPECT_TRUE(clock.soundRunning);
}

TEST_F(StreamClockTest, ResyncNeedsTheGopSwitch)
{
    clock.soundState = CStreamClock::kSoundResync;
    clock.resyncStartMs = host.now - 5000;
    clock.gopSwitched = false;
    clock.checkAudioResync();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundResync);
    clock.gopSwitched = true;
    host.gops[1] = FakeGop{};
    host.gops[1].fed = true;
    host.pending = {1};
    clock.soundRunning = false;
    clock.checkAudioResync();
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundOn);
    EXPECT_TRUE(host.gops[1].fed); // marked not fed, then fed again from the queue
    EXPECT_EQ(host.audioSlot, 1);
}

// ---- live pictures ----

// A live camera sends a GOP of 12 pictures every 480 ms (25 pictures/s).
// The clock's steps stall for a while, or the camera's GOPs stop and then
// come in a burst, or a backlog waits at the start: in every case the split
// shows at most one picture per camera interval (late pictures
// are dropped, never shown fast), and once caught up it shows the camera's
// pictures again at its rate. A picture is shown once: while no new one
// comes, the last is not presented again (each presentation counts as a
// picture shown).
struct LiveBurstCase {
    const char* name;
    const char* kinds;
    int64_t decodeMs;
    int64_t stepStallFromMs, stepStallMs; // the clock's steps do not run (from the start)
    int64_t sendGapFromMs, sendGapMs;     // the camera's GOPs held back, then sent at once
    int32_t backlogGops;                  // GOPs waiting before the first step
    bool ahead;                           // presentations made ahead of each step
};

TEST(StreamClockLive, BurstsAndBacklogsAreNotShownFasterThanTheCamera)
{
    const LiveBurstCase cases[] = {
        {"steps stall 2 s, B pictures", "IBBPBBPBBPBB", 15, 3000, 2000, 0, 0, 0, false},
        {"steps stall 2 s, B pictures, slow decode", "IBBPBBPBBPBB", 30, 3000, 2000, 0, 0, 0, false},
        {"steps stall 2 s, I and P pictures", "IPPPPPPPPPPP", 15, 3000, 2000, 0, 0, 0, false},
        {"camera silent 2 s, then a burst", "IBBPBBPBBPBB", 15, 0, 0, 3000, 2000, 0, false},
        {"backlog of 10 GOPs", "IBBPBBPBBPBB", 10, 0, 0, 0, 0, 10, false},
        {"steps stall 2 s, presented ahead", "IBBPBBPBBPBB", 15, 3000, 2000, 0, 0, 0, true},
        {"backlog of 10 GOPs, presented ahead", "IBBPBBPBBPBB", 10, 0, 0, 0, 0, 10, true},
    };
    constexpr int64_t kGopMs = 480, kRunMs = 20000, kIntervalMs = 40;
    for (const LiveBurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClockHost h;
        FakeSoundDevice s;
        CStreamClock k(h, s);
        h.isNetwork = true;
        h.decodeCostMs = c.decodeMs;
        const std::string kinds = c.kinds;
        const int64_t start = h.now;
        const int32_t gopCount = static_cast<int32_t>(kRunMs / kGopMs) + c.backlogGops + 2;
        // When each GOP reaches the decoder.
        std::vector<int64_t> arrives(static_cast<size_t>(gopCount));
        for (int32_t g = 0; g < gopCount; ++g) {
            int64_t at = start + (g - c.backlogGops) * kGopMs;
            at = std::max(at, start);
            if (c.sendGapMs > 0 && at >= start + c.sendGapFromMs && at < start + c.sendGapFromMs + c.sendGapMs)
                at = start + c.sendGapFromMs + c.sendGapMs;
            arrives[static_cast<size_t>(g)] = at;
            h.gops[g].entries = static_cast<int64_t>(kinds.size());
            h.gops[g].durationMs = kGopMs;
            h.kinds[g] = kinds;
        }
        int32_t arrived = 1; // GOP 0 is the current one
        k.startMs = h.now;
        k.lastPresentMs = h.now - 1000;
        k.netAdjustTimeMs = h.now;
        while (h.now < start + kRunMs) {
            if (c.stepStallMs > 0 && h.now >= start + c.stepStallFromMs &&
                h.now < start + c.stepStallFromMs + c.stepStallMs)
                h.now = start + c.stepStallFromMs + c.stepStallMs;
            while (arrived < gopCount && arrives[static_cast<size_t>(arrived)] <= h.now)
                h.pending.push_back(arrived++);
            if (c.ahead)
                k.presentAhead();
            const size_t before = h.decoded.size();
            k.playStep();
            if (h.decoded.size() == before) {
                h.now += std::max<int64_t>(h.due, 1);
            } else {
                h.index = h.decoded.back();
                k.lastDecodeMs = h.now;
            }
        }
        // Presentations in any second.
        size_t most = 0, first = 0;
        int64_t busiest = 0;
        for (size_t i = 0; i < h.presentedAt.size(); ++i) {
            while (h.presentedAt[i] - h.presentedAt[first] >= 1000)
                ++first;
            if (i + 1 - first > most) {
                most = i + 1 - first;
                busiest = h.presentedAt[first] - start;
            }
        }
        // One picture each interval, and one more where a late picture is
        // followed by the next one on time.
        EXPECT_LE(most, static_cast<size_t>(1000 / kIntervalMs + 2)) << "in the second from " << busiest << " ms";
        EXPECT_LE(h.presentedAt.size(), static_cast<size_t>(kRunMs / kIntervalMs + 2));
        for (size_t i = 1; i < h.presentedAt.size(); ++i) {
            EXPECT_NE(h.decodedBeforePresent[i], h.decodedBeforePresent[i - 1])
                << "picture " << h.presented[i] << " presented again at " << h.presentedAt[i] - start << " ms";
            if (h.decodedBeforePresent[i] == h.decodedBeforePresent[i - 1])
                break;
        }
        // The last 4 s: the camera's pictures at its rate again.
        const auto recent = std::count_if(h.presentedAt.begin(), h.presentedAt.end(),
                                          [&](int64_t at) { return at >= start + kRunMs - 4000; });
        EXPECT_GE(recent, 4000 / kIntervalMs - 10);
    }
}

// ---- network regulation ----

struct NetCase {
    const char* name;
    std::vector<int64_t> pendingEntries;
    int64_t currentEntries;
    int64_t next;
    int64_t elapsedMs;
    bool withSound;
    int64_t expectMove; // channel move, or minus the change of the played time without sound
    int32_t expectBuffered;
};

TEST(StreamNetworkAudio, AdjustsByTheBufferFill)
{
    const std::vector<NetCase> cases = {
        {"few buffered: back", {}, 12, 10, 40, true, -18, 2},
        {"few buffered: at least 5", {}, 12, 10, 0, true, -5, 2},
        {"few buffered without sound: later", {}, 12, 10, 40, false, -18, 2},
        {"steady", {12, 12}, 12, 10, 40, true, 0, 26},
        {"many buffered: 30 is not enough", {12, 12, 12, 12}, 12, 0, 40, true, 0, 60},
        {"many buffered: forward", {12, 12, 12, 12}, 12, 0, 100, true, 75, 60},
        {"many buffered without sound: sooner", {12, 12, 12, 12}, 12, 0, 100, false, 75, 60},
        {"small GOPs count as 6", {2, 2}, 2, 1, 40, true, -11, 5},
    };
    for (const NetCase& c : cases) {
        FakeClockHost h;
        FakeSoundDevice s;
        CStreamClock k(h, s);
        h.gops[0] = FakeGop{c.currentEntries, 480, false, {{7}}};
        for (size_t i = 0; i < c.pendingEntries.size(); ++i) {
            h.gops[static_cast<int32_t>(i + 1)] = FakeGop{c.pendingEntries[i], 480, true, {}};
            h.pending.push_back(static_cast<int32_t>(i + 1));
        }
        if (c.withSound) {
            k.feedAudio(0, false, 0);
            ASSERT_EQ(s.live.size(), 1u) << c.name;
        }
        k.netAdjustTimeMs = h.now - c.elapsedMs;
        k.adjustNetworkAudio(c.next);
        if (c.withSound) {
            const auto& moves = s.live[0]->moves;
            if (c.expectMove == 0)
                EXPECT_TRUE(moves.empty()) << c.name;
            else
                EXPECT_EQ(moves, std::vector<int64_t>{c.expectMove}) << c.name;
        } else {
            EXPECT_EQ(k.playedUs, -c.expectMove * 1000) << c.name;
        }
        EXPECT_EQ(k.netBufferedPictures, c.expectBuffered) << c.name;
        EXPECT_EQ(k.netLastAdjustMs, c.expectMove < 0 ? -c.expectMove : c.expectMove) << c.name;
        EXPECT_EQ(k.netAdjustTimeMs, h.now) << c.name;
    }
}

// ---- feeding sound ----

TEST_F(StreamClockTest, FeedSetsUpTheChannelByAudioKind)
{
    host.gops[0].audio = {{1, 2}, {3}};
    clock.feedAudio(0, false, 0);
    ASSERT_EQ(sound.live.size(), 1u);
    EXPECT_EQ(sound.live[0]->mpegMs, 5000);
    EXPECT_EQ(sound.live[0]->written, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(sound.live[0]->volume, 1.0);
    EXPECT_EQ(sound.live[0]->resets, 1);
    EXPECT_TRUE(sound.live[0]->running);
    EXPECT_FALSE(sound.live[0]->muted);

    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{};
    h.gops[0].audio = {{1}};
    h.format = {true, 16000, false};
    h.border = false;
    k.feedAudio(0, false, 0);
    ASSERT_EQ(s.live.size(), 1u);
    EXPECT_EQ(s.live[0]->pcmRate, 16000);
    EXPECT_EQ(s.live[0]->pcmBytes, 250000);
    EXPECT_FALSE(s.live[0]->pcmStereo);
    EXPECT_TRUE(s.live[0]->muted); // not the selected split
}

TEST_F(StreamClockTest, FeedWithStartMovesToThePictureIndex)
{
    host.gops[0].audio = {{1}};
    const int64_t before = host.now;
    clock.feedAudio(0, true, 5);
    ASSERT_EQ(sound.live.size(), 1u);
    EXPECT_EQ(sound.live[0]->moves, std::vector<int64_t>{200});
    EXPECT_EQ(host.now - before, 20); // waited 20 × 1 ms for a played position

    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{};
    h.gops[0].audio = {{1}};
    k.feedAudio(0, true, 50); // limited to the last entry
    ASSERT_EQ(s.live.size(), 1u);
    EXPECT_EQ(s.live[0]->moves, std::vector<int64_t>{440});
}

TEST_F(StreamClockTest, GopsWithoutAudioReleaseTheChannels)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    host.gops[1] = FakeGop{}; // 12 pictures, no audio: once is enough
    clock.feedAudio(1, false, 0);
    EXPECT_TRUE(sound.live.empty());
    EXPECT_EQ(clock.noAudioCount, 1);

    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    h.gops[0] = FakeGop{3, 120, false, {{1}}};
    h.gops[1] = FakeGop{3, 120, false, {}};
    k.feedAudio(0, false, 0);
    k.feedAudio(1, false, 0);
    EXPECT_EQ(s.live.size(), 1u); // short GOPs: twice
    k.feedAudio(1, false, 0);
    EXPECT_TRUE(s.live.empty());
    k.feedAudio(1, false, 0);
    EXPECT_EQ(k.noAudioCount, 2);
}

TEST_F(StreamClockTest, SoundFailuresTurnTheSoundOff)
{
    sound.refuse = true;
    host.gops[0].audio = {{1}};
    clock.feedAudio(0, false, 0);
    EXPECT_EQ(clock.soundState, CStreamClock::kSoundOff);

    FakeClockHost h;
    FakeSoundDevice s;
    CStreamClock k(h, s);
    s.failWrites = true;
    h.gops[0] = FakeGop{};
    h.gops[0].audio = {{1}};
    k.feedAudio(0, false, 0);
    EXPECT_EQ(k.soundState, CStreamClock::kSoundOff);
    EXPECT_TRUE(s.live.empty());
    // The next step at normal speed turns it on again.
    k.startMs = h.now;
    k.playStep();
    EXPECT_EQ(k.soundState, CStreamClock::kSoundOn);
}

TEST_F(StreamClockTest, QueuedAudioFeedsUpTo30Pictures)
{
    for (int s = 1; s <= 5; ++s) {
        host.gops[s] = FakeGop{};
        host.gops[s].audio = {{static_cast<uint8_t>(s)}};
        host.pending.push_back(s);
    }
    clock.soundRunning = true;
    clock.feedQueuedAudio();
    ASSERT_EQ(sound.live.size(), 1u);
    EXPECT_EQ(sound.live[0]->written, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(host.gops[3].fed);
    EXPECT_FALSE(host.gops[4].fed);

    // With a channel the budget is its buffered time: the first GOP always counts.
    host.gops[4].fed = false;
    sound.live[0]->buffered = 0;
    clock.feedQueuedAudio();
    EXPECT_EQ(sound.live[0]->written, (std::vector<uint8_t>{1, 2, 3}));
    host.pending.pop_front();
    host.pending.pop_front();
    host.pending.pop_front();
    clock.feedQueuedAudio();
    EXPECT_EQ(sound.live[0]->written, (std::vector<uint8_t>{1, 2, 3, 4}));

    clock.soundRunning = false;
    clock.feedQueuedAudio();
    EXPECT_FALSE(host.gops[5].fed);
}

TEST_F(StreamClockTest, WatchdogPausesSoundRunningAheadAtTheEnd)
{
    FakeSoundChannel* ch = withChannel();
    ASSERT_NE(ch, nullptr);
    clock.soundRunning = true;
    ch->running = true;
    host.index = 8;
    ch->played = 100; // 100 ms ahead of the pictures: 2 pictures, 10 < 11
    clock.checkAudio();
    EXPECT_TRUE(ch->running);
    host.index = 9; // 9 + 2 reaches the last entry
    clock.checkAudio();
    EXPECT_FALSE(ch->running);
    EXPECT_TRUE(clock.soundPaused);
    EXPECT_TRUE(host.needData);
}

} // namespace

}  // namespace stream_sync_clock_test
