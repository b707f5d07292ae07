// The MPEG codec and its decode thread: attach frames, per-split setters,
// sleep steps, the wait for the earliest due time, sync leaders and the
// load level, on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

#include "MpegVideoTestSupport.h"
#include "StreamFeeder.h"
#include "codecs/GopDecoder.h"
#include "render/picture/FrameSlot.h"
#include "render/stream/CodecMPEG.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/StreamDecoder.h"
#include "support/TestSupport.h"
#include "tracks/records/PictureInfo.h"

namespace codec_mpeg_test {

namespace {

using namespace streamfeed;
using ox::CCodecMPEG;
using ox::StreamDecoder;

// Holds one codec with decoders for splits 0 to 2 and no thread running, so a test drives it by
// direct calls. The order of the members matters: they are destroyed in reverse, so the codec,
// which was given the addresses of the clock and the pictures, goes before both.
class CodecMpegFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps gtest from running the test body, so the tests may use
        // codec.decoder(0) to codec.decoder(2) without a null check.
        ASSERT_TRUE(codec.open());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pictures[i].init(i));
            ASSERT_TRUE(codec.addDecoder(i, &pictures[i]));
        }
    }

    FakeMpegClock clock;
    ox::CSplitPicture pictures[3];
    CCodecMPEG codec{&clock};
    ox::CFrameSlot frame;
};

using CodecMpeg = CodecMpegFixture;

// Decodes one slot twice and expects a single attach. The word at byte 8 of the stored frame reads
// 0 afterwards, which is how the slot shows that its request has been dealt with.
TEST_F(CodecMpeg, ActsOnAnAttachFrameOnce)
{
    Feeder feeder(1);
    const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
    ASSERT_TRUE(frame.store(9, attach.data(), attach.size()));
    // decode() has no split parameter: splitIndex names the decoder the frame goes to, and it also
    // selects the split that isStreamAttached() answers for. It has to be set before either call.
    codec.splitIndex = 1;
    CPictureInfo info;
    EXPECT_TRUE(codec.decode(frame, info));
    EXPECT_TRUE(codec.decode(frame, info));
    EXPECT_EQ(codec.decoder(1)->attachCount(), 1);
    EXPECT_TRUE(codec.isStreamAttached());
    EXPECT_TRUE(codec.isFrameDone());
    EXPECT_FALSE(codec.hasNewPicture());
    // Starts at -1 so that the expected 0 can come only from the frame. The copy by memcpy avoids
    // reading an int32_t through a byte pointer, which could break the alignment and aliasing
    // rules.
    int32_t kind = -1;
    std::memcpy(&kind, frame.data() + 8, 4);
    EXPECT_EQ(kind, 0);
    codec.splitIndex = 0;
    EXPECT_FALSE(codec.isStreamAttached());
    // A detach frame leaves the ring too, so later frames of the split are
    // not held up behind it.
    const auto detach = feeder.attachFrame(StreamDecoder::kDetach);
    // The slot needs new bytes here, as the ones it held have already been acted on.
    ASSERT_TRUE(frame.store(9, detach.data(), detach.size()));
    codec.splitIndex = 1;
    EXPECT_TRUE(codec.decode(frame, info));
    EXPECT_FALSE(codec.isStreamAttached());
    EXPECT_TRUE(codec.isFrameDone());
}

// Refusal means that decode() returns false. It is kept apart from the last case, where a
// well-formed frame for a split without a decoder still counts as taken and returns true.
TEST_F(CodecMpeg, RefusesOtherFrames)
{
    // These bytes start with the same four letters but go on differently, and at 12 bytes they are
    // long enough to hold a 4-byte word at offset 8. So the content, not the length, has to be the
    // ground for refusing them.
    const uint8_t jpeg[] = {'M', 'P', 'E', 'G', 'S', 'C', 'O', 'X', 1, 0, 0, 0};
    static_assert(sizeof(jpeg) == 12);
    ASSERT_TRUE(frame.store(9, jpeg, sizeof(jpeg)));
    CPictureInfo info;
    EXPECT_FALSE(codec.decode(frame, info));
    // Four bytes end before offset 8, so the codec has to turn the frame down by its length before
    // it looks at the word there.
    const uint8_t shortFrame[] = {'M', 'P', 'E', 'G'};
    ASSERT_TRUE(frame.store(9, shortFrame, sizeof(shortFrame)));
    EXPECT_FALSE(codec.decode(frame, info));
    // A split without a decoder takes the frame and nothing happens.
    Feeder feeder(7);
    const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
    ASSERT_TRUE(frame.store(9, attach.data(), attach.size()));
    codec.splitIndex = 7;
    EXPECT_TRUE(codec.decode(frame, info));
}

TEST_F(CodecMpeg, TrackNameRestartsTheCountdownOnlyWhenChanged)
{
    // The setters are checked after a tick(), which is when the decoder takes their values over.
    // Each step is therefore a set, a tick and then a look at the countdown.
    StreamDecoder& d = *codec.decoder(2);
    codec.setTrackName(2, "Lager");
    d.tick();
    // The 2 is a mark put in by hand after the first name has been taken over. Setting the same
    // name again must leave it at 2, while a new address must bring back kCountdownStart.
    d.setCountdown(2);
    codec.setTrackName(2, "Lager");
    d.tick();
    EXPECT_EQ(d.countdown(), 2);
    codec.setConnectionIp(2, "10.0.0.2");
    d.tick();
    EXPECT_EQ(d.countdown(), StreamDecoder::kCountdownStart);
    EXPECT_EQ(d.infoText(2), "10.0.0.2");
    codec.setTrackName(9, "no decoder"); // ignored
}

// Shows the two ways a field mode can travel. On a detached decoder it reaches the GOP decoder's
// host at the next tick(); once a stream is attached it goes into the queue of that stream as a
// command instead.
TEST_F(CodecMpeg, FieldModeGoesAsACommandOnlyWhileAttached)
{
    codec.setFieldMode(0, 3);
    codec.decoder(0)->tick();
    EXPECT_EQ(codec.decoder(0)->gopDecoder().host().deinterlaceMode, 3);
    Feeder feeder(0);
    const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
    codec.decoder(0)->attachStream(attach.data(), attach.size());
    codec.setFieldMode(0, 1);
    // The split picks the queue, and the other two arguments travel inside the command: 4 arrives
    // as its target and true as an info of 1.
    codec.copyPicture(0, 4, true);
    const auto queued = feeder.queue->take();
    // Exactly two entries also shows that the mode 3 set before the attach was not queued later.
    // The check is fatal because the next lines index the vector.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].code, CDecoderCommand::kFieldMode);
    EXPECT_EQ(queued[0].option, 1);
    EXPECT_EQ(queued[1].code, CDecoderCommand::kCopyPicture);
    EXPECT_EQ(queued[1].target, 4);
    EXPECT_EQ(queued[1].info, 1);
}

// Split 1 has had no stream attached, so a changed setting must pass through a tick() without
// raising the picture's repaint request.
TEST_F(CodecMpeg, DisplaySettingsAskForARepaintOnlyWithAVideoDecoder)
{
    codec.setDisplaySettings(1, 200, 128, 128, 0, 0.0);
    codec.decoder(1)->tick();
    EXPECT_EQ(pictures[1].repaintRequested, 0);
}

// A timer period with the sleep step and half step expected from it, the latter two in
// milliseconds.
struct StepCase {
    unsigned period;
    int64_t step, half;
};

class MpegSleepSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(MpegSleepSteps, FollowTheTimerPeriod)
{
    const auto s = ox::MpegSleepStepsFor(GetParam().period);
    EXPECT_EQ(s.stepMs, GetParam().step);
    EXPECT_EQ(s.halfStepMs, GetParam().half);
}

// Period 0 gives a step of 10 with half of it, 5. In the other rows the step is the period but at
// least 5, and the half step is half the period rounded down, not half the step: period 2 gives 5
// and 1, period 1 gives 5 and 0, period 16 gives 16 and 8.
INSTANTIATE_TEST_SUITE_P(Periods, MpegSleepSteps,
                         ::testing::Values(StepCase{0, 10, 5}, StepCase{1, 5, 0}, StepCase{2, 5, 1},
                                           StepCase{5, 5, 2}, StepCase{16, 16, 8}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("period", c.period); });

// The due time is relative to the clock at the start of the wait, so a negative value is already
// past. The sleeps are the exact list expected, in order, and an empty list means that the wait
// returns at once.
struct WaitCase {
    int64_t dueAheadMs;
    unsigned period;
    std::vector<int64_t> sleeps;
};

class MpegWait : public CodecMpegFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(MpegWait, SleepsUntilTheEarliestDueTimeAtMost20Ms)
{
    const WaitCase& c = GetParam();
    // Drops whatever the clock has recorded so far, so that the list compared below holds the
    // sleeps of this one wait.
    clock.clearSleeps();
    const int64_t start = clock.nowMs();
    const int64_t end = codec.waitForDue(start + c.dueAheadMs, start, ox::MpegSleepStepsFor(c.period));
    EXPECT_EQ(clock.sleeps(), c.sleeps);
    // One copy supplies both begin() and end(), so the two iterators belong to the same vector
    // whatever sleeps() returns. The starting value int64_t(0) keeps the sum in 64 bits, as
    // accumulate() adds in the type of that value.
    const std::vector<int64_t> slept = clock.sleeps();
    EXPECT_LE(std::accumulate(slept.begin(), slept.end(), int64_t(0)), 20);
    EXPECT_EQ(end, clock.nowMs());
}

// A wait goes on while more than the half step remains, up to 20 ms in total. Due in 100 at period
// 2 sleeps 5 four times and stops at the limit. Due in 7 at period 2 sleeps 5, and the remaining 2
// is above the half step of 1, so it sleeps 2 more. Due in 5 at period 0 does not exceed the half
// step of 5, so there is no sleep at all.
INSTANTIATE_TEST_SUITE_P(Dues, MpegWait,
                         ::testing::Values(WaitCase{100, 2, {5, 5, 5, 5}}, WaitCase{100, 0, {10, 10}},
                                           WaitCase{7, 2, {5, 2}}, WaitCase{7, 0, {7}}, WaitCase{5, 0, {}},
                                           WaitCase{-30, 2, {}}, WaitCase{1, 2, {}}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("due", c.dueAheadMs, "period", c.period); });

// Time spent working and time yielded, the numbers of playing and attached decoders, and the load
// level expected from them.
struct LoadCase {
    int64_t work, yield;
    int playing, attached;
    int32_t level;
};

class MpegLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MpegLoad, LevelFromWorkShare)
{
    const LoadCase& c = GetParam();
    EXPECT_EQ(CCodecMPEG::loadLevelFor(c.work, c.yield, c.playing, c.attached), c.level);
}

// Nothing attached gives level 0 whatever the work, and attached decoders of which none plays stay
// at 1 even with 90 percent work. The border moves with the number playing: with one, 40 percent
// is still level 1 and 41 percent is level 2; with three, 60 percent is level 1 and 70 percent is
// level 2.
INSTANTIATE_TEST_SUITE_P(Shares, MpegLoad,
                         ::testing::Values(LoadCase{1000, 0, 3, 0, 0}, LoadCase{0, 1000, 0, 0, 0},
                                           LoadCase{900, 100, 1, 1, 2}, LoadCase{100, 900, 1, 1, 1},
                                           LoadCase{400, 600, 1, 1, 1}, LoadCase{410, 590, 1, 1, 2},
                                           LoadCase{900, 100, 0, 2, 1}, LoadCase{700, 300, 3, 3, 2},
                                           LoadCase{600, 400, 3, 3, 1}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("work", c.work, "yield", c.yield, "playing", c.playing, "attached", c.attached); });

// Two playing decoders of one sync group with a current picture each.
class MpegSyncLeaders : public CodecMpegFixture {
protected:
    // Brings one split to a current picture at timeMs: attach, join the group, post a GOP with
    // that single time and a play command, then let one tick() take it all. The assertions at the
    // end return from this helper only, not from the test that called it.
    void play(int split, int64_t timeMs, int32_t group, bool forward)
    {
        // Each feeder sits on the heap, so the reference taken below stays valid when the vector
        // grows, and the feeder lives on after play() returns.
        feeders.push_back(std::make_unique<Feeder>(split));
        Feeder& f = *feeders.back();
        StreamDecoder& d = *codec.decoder(split);
        const auto attach = f.attachFrame(StreamDecoder::kAttach);
        d.attachStream(attach.data(), attach.size());
        d.setSyncGroup(group, 0);
        f.fillTimes(0, {timeMs}, "MPG2");
        f.open(StreamDecoder::kOpenIndex);
        f.add(0, false);
        f.position(0);
        CDecoderCommand p = Feeder::command(2);
        p.forward = forward ? 1 : 0;
        f.post(p);
        d.tick();
        ASSERT_TRUE(d.playing());
        ASSERT_EQ(d.getSyncTime(), timeMs);
    }
    std::vector<std::unique_ptr<Feeder>> feeders;
};

// Split 0 is fixed at group 5 playing forward, so a row varies the two times and the group and
// direction of split 1. The last four values are the expected flags of both splits.
struct LeaderCase {
    const char* name;
    int64_t time0, time1;
    int32_t group1;
    bool forward1;
    uint8_t fwd0, back0, fwd1, back1;
};

class MpegSyncLeaderTable : public MpegSyncLeaders, public ::testing::WithParamInterface<LeaderCase> {};

TEST_P(MpegSyncLeaderTable, FlagsTheLaggingMembers)
{
    const LeaderCase& c = GetParam();
    // Both splits must have a current picture before the first setLeaderFlags() call, since a
    // split's flags come from comparing it with the other members of its group.
    play(0, c.time0, 5, true);
    play(1, c.time1, c.group1, c.forward1);
    codec.setLeaderFlags(0);
    codec.setLeaderFlags(1);
    StreamDecoder& d0 = *codec.decoder(0);
    StreamDecoder& d1 = *codec.decoder(1);
    EXPECT_EQ(d0.laggingForward, c.fwd0);
    EXPECT_EQ(d0.laggingBackward, c.back0);
    EXPECT_EQ(d1.laggingForward, c.fwd1);
    EXPECT_EQ(d1.laggingBackward, c.back1);
}

// With times 5000 and 4000 in one group, split 1 lags for forward play and split 0 for backward
// play, where the later time is the one behind. Equal times give split 0 both flags, so a tie
// still leaves one lagging member per direction. A different group or direction leaves each split
// without a partner, and each then gets both flags.
const LeaderCase kLeaderCases[] = {
    {"SecondBehind", 5000, 4000, 5, true, 0, 1, 1, 0},
    {"FirstBehind", 4000, 5000, 5, true, 1, 0, 0, 1},
    {"EqualTimes", 5000, 5000, 5, true, 1, 1, 0, 0},
    {"OtherGroup", 5000, 4000, 6, true, 1, 1, 1, 1},
    {"OtherDirection", 5000, 4000, 5, false, 1, 1, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Groups, MpegSyncLeaderTable, ::testing::ValuesIn(kLeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MpegSyncLeaders, NoGroupClearsTheFlags)
{
    play(0, 5000, 0, true);
    StreamDecoder& d = *codec.decoder(0);
    // Both flags are raised by hand first, so that clearing them, which is what group 0 has to
    // cause, can be seen.
    d.laggingForward = d.laggingBackward = 1;
    codec.setLeaderFlags(0);
    EXPECT_EQ(d.laggingForward, 0);
    EXPECT_EQ(d.laggingBackward, 0);
}

// The counterpart of the test above: without an attached stream setLeaderFlags() must return
// without writing, so flags set by hand survive.
TEST_F(MpegSyncLeaders, ADetachedDecoderKeepsItsFlags)
{
    StreamDecoder& d = *codec.decoder(2);
    ASSERT_FALSE(d.attached());
    d.laggingForward = d.laggingBackward = 1;
    codec.setLeaderFlags(2);
    EXPECT_EQ(d.laggingForward, 1);
    EXPECT_EQ(d.laggingBackward, 1);
}

TEST_F(CodecMpeg, APassGivesEveryDecoderATurnAndRecordsItsDueTime)
{
    // The due times start at 0 and are overwritten by the pass. The last loop checks each entry
    // without relying on its place in the list.
    std::vector<CCodecMPEG::OrderEntry> order{{0, 0}, {1, 0}, {2, 0}};
    // One decoder is made overdue by 5 ms, to show that it ends up with the same new due time as
    // its neighbours.
    codec.decoder(1)->setDueIn(-5);
    const auto counts = codec.runPass(order);
    EXPECT_EQ(counts.attached, 0);
    EXPECT_EQ(counts.playing, 0);
    // Every idle decoder is due again in 40 ms.
    EXPECT_EQ(counts.earliestDueMs, clock.nowMs() + 40);
    for (const auto& e : order)
        EXPECT_EQ(e.dueMs, clock.nowMs() + 40);
}

TEST_F(CodecMpeg, ThreadPublishesLoad0WithNothingAttached)
{
    ASSERT_TRUE(codec.startThread());
    bool updated = false;
    // The poll sleeps on the real clock, which gives the codec's thread at least two seconds to
    // publish. It ends at the first update, so an ordinary run is much shorter.
    for (int i = 0; i < 2000 && !updated; ++i) {
        updated = codec.takeLoadUpdated();
        if (!updated)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(updated);
    EXPECT_EQ(codec.loadLevel(), 0);
    // No decoder joins while the thread walks the list.
    ox::CSplitPicture late;
    // The picture is initialised properly, so the refusal that follows is due to the running
    // thread and not to a bad argument.
    ASSERT_TRUE(late.init(3));
    EXPECT_FALSE(codec.addDecoder(3, &late));
    EXPECT_EQ(codec.decoderCount(), 3);
    EXPECT_TRUE(codec.Stop(CCodecMPEG::kStopTimeoutMs));
    EXPECT_FALSE(codec.IsAlive());
    // No sleep is longer than 20 ms.
    const std::vector<int64_t> sleeps = clock.sleeps();
    // Without this check an empty list would let the loop below pass without testing anything. The
    // list is read after Stop(), when the thread no longer adds to it.
    ASSERT_FALSE(sleeps.empty());
    for (int64_t s : sleeps)
        EXPECT_LE(s, 20);
}

} // namespace

namespace {

// The thread on the real clock plays GOPs that a feeder posts from another
// thread, as the split communication does.
TEST(CodecMpegThread, PlaysGopsPostedFromAnotherThread)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("small.m2v");
    // Twelve pictures with a GOP length of 6 and no B pictures give two GOPs of six, at positions
    // 0 to 5. That is why the end of the stream is recognised below as GOP 1, position 5.
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 12, "-c:v mpeg2video -g 6 -bf 0", "mpeg2video"));
    const std::vector<Gop> gops = cutVideoGops(oxtest::readFile(file));
    ASSERT_EQ(gops.size(), 2u);

    ox::CSplitPicture pictures[2];
    CCodecMPEG codec;
    ASSERT_TRUE(codec.open());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pictures[i].init(i));
        ASSERT_TRUE(codec.addDecoder(i, &pictures[i]));
    }
    // The decoders have to be added before this call, as addDecoder() refuses while the thread
    // runs. The attach frame, in contrast, is decoded afterwards, from the test's own thread.
    ASSERT_TRUE(codec.startThread());
    Feeder feeder(1);
    const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
    ox::CFrameSlot frame;
    ASSERT_TRUE(frame.store(9, attach.data(), attach.size()));
    CPictureInfo info;
    codec.splitIndex = 1;
    ASSERT_TRUE(codec.decode(frame, info));
    for (size_t g = 0; g < gops.size(); ++g)
        feeder.fill(static_cast<int>(g), gops[g], "MPG2", 1'000'000);
    feeder.open(0);
    feeder.add(0, false);
    feeder.position(0);
    feeder.add(1, true);
    feeder.startNow();
    feeder.play(true);
    // Twelve pictures 40 ms apart; the decoder then asks for data.
    bool needData = false;
    // Allows at least three seconds for about half a second of pictures. The setters are called in
    // each round on purpose: names, display settings and sync groups change while the codec's
    // thread is decoding, and playing must still reach the end.
    for (int i = 0; i < 300 && !needData; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto report = feeder.queue->report();
        needData = report.needData && report.currentGop == 1 && report.position == 5;
        codec.setTrackName(1, "Track " + std::to_string(i % 3));
        codec.setDisplaySettings(1, 100 + i % 50, 128, 128, 0, 0.0);
        codec.setSyncGroup(0, i % 2, 0);
    }
    EXPECT_TRUE(needData);
    // Once playing has moved on to GOP 1 and finished it, the buffer of GOP 0 must have been given
    // back.
    EXPECT_FALSE(feeder.queue->inUse(0));
    EXPECT_TRUE(codec.Stop(CCodecMPEG::kStopTimeoutMs));
}

} // namespace

namespace {

// The lanes for a lane setting, the usable cores and the decoders.
struct LaneCase {
    int setting, cores, decoders, lanes;
};
// Setting 0 takes the cores, limited by the decoders and kMaxLanes: 8 cores with 3 decoders give 3
// lanes. A positive setting replaces the cores but not the decoder limit, so 2 on one core gives
// 2, and 4 with 2 decoders gives 2. No decoders still leave one lane, and -1 acts like 0.
constexpr LaneCase kLaneCases[] = {
    {0, 1, 32, 1}, {0, 2, 32, 2}, {0, 8, 3, 3}, {0, 64, 32, CCodecMPEG::kMaxLanes},
    {2, 1, 32, 2}, {4, 8, 2, 2},  {0, 4, 0, 1}, {-1, 3, 16, 3},
};

// Two splits on a codec of two lanes, each attached and given every GOP.
void startTwoLanes(CCodecMPEG& codec, ox::CSplitPicture (&pictures)[2], std::vector<std::unique_ptr<Feeder>>& feeders,
                   const std::vector<Gop>& gops)
{
    // A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(codec.open());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pictures[i].init(i));
        ASSERT_TRUE(codec.addDecoder(i, &pictures[i]));
    }
    // An explicit count makes the tests independent of the machine: a setting of 2 gives two lanes
    // even on a single core. It is made before the thread starts.
    codec.setLaneCount(2);
    ASSERT_TRUE(codec.startThread());
    for (int split = 0; split < 2; ++split) {
        feeders.push_back(std::make_unique<Feeder>(split));
        Feeder& feeder = *feeders.back();
        const auto attach = feeder.attachFrame(StreamDecoder::kAttach);
        ox::CFrameSlot frame;
        ASSERT_TRUE(frame.store(9, attach.data(), attach.size()));
        CPictureInfo info;
        codec.splitIndex = split;
        ASSERT_TRUE(codec.decode(frame, info));
        for (size_t g = 0; g < gops.size(); ++g)
            feeder.fill(static_cast<int>(g), gops[g], "MPG2", 1'000'000);
    }
}

TEST(CodecMpegLanes, OnePerCoreUpToTheDecoders)
{
    for (const LaneCase& c : kLaneCases)
        EXPECT_EQ(CCodecMPEG::lanesFor(c.setting, c.cores, c.decoders), c.lanes)
            << "setting " << c.setting << ", cores " << c.cores << ", decoders " << c.decoders;
}

// Where a lane moves, given the core of each lane and the allowed cores: only
// a lane sharing its core with a lane before it, only to a core without a
// lane, and only with a core for every lane.
struct MoveCase {
    // laneCores holds the core of each lane by lane index, with -1 for a core that is not known. A
    // target of -1 means that the lane stays where it is.
    const char* what;
    int lane;
    std::vector<int> laneCores, allowed;
    int target;
};

TEST(CodecMpegLanes, ALaneSharingACoreMovesToAFreeAllowedCore)
{
    // The search begins after the lane's own core and wraps round: from 5 among 2 to 7 it finds 6,
    // from 7 it finds 2. Cores of other lanes are passed over, so lane 2 of {3, 4, 3} skips 4 and
    // gets 5. Of two lanes on one core just the later one moves; otherwise both could leave
    // together and meet again.
    const MoveCase cases[] = {
        {"second lane on the first's core", 1, {4, 4}, {4, 5}, 5},
        {"the first lane stays", 0, {4, 4}, {4, 5}, -1},
        {"lanes apart", 1, {4, 5}, {4, 5}, -1},
        {"fewer cores than lanes", 1, {4, 4}, {4}, -1},
        {"three lanes on two cores", 2, {4, 5, 4}, {4, 5}, -1},
        {"own core not known", 1, {4, -1}, {4, 5}, -1},
        {"first lane's core not known", 1, {-1, 4}, {4, 5}, -1},
        {"the next free core after its own", 1, {5, 5}, {2, 3, 4, 5, 6, 7}, 6},
        {"round past the last core", 1, {7, 7}, {2, 3, 4, 5, 6, 7}, 2},
        {"cores of other lanes skipped", 2, {3, 4, 3}, {2, 3, 4, 5}, 5},
        {"every core taken", 3, {0, 1, 2, 0}, {0, 1, 2}, -1},
        {"own core no longer allowed", 1, {3, 3}, {4, 5}, 4},
        {"a later lane on its core does not move it", 1, {4, 5, 5}, {4, 5, 6}, -1},
        {"the later of two moves", 2, {4, 5, 5}, {4, 5, 6}, 6},
    };
    for (const MoveCase& c : cases)
        EXPECT_EQ(CCodecMPEG::laneMoveTarget(c.lane, c.laneCores, c.allowed), c.target) << c.what;
}

// With two lanes two splits are decoded on two threads, each split's
// pictures in order to the end of its stream.
TEST(CodecMpegLanes, TwoSplitsDecodeOnTwoThreadsInOrder)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("small.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 12, "-c:v mpeg2video -g 6 -bf 0", "mpeg2video"));
    const std::vector<Gop> gops = cutVideoGops(oxtest::readFile(file));
    ASSERT_EQ(gops.size(), 2u);

    ox::CSplitPicture pictures[2];
    CCodecMPEG codec;
    std::vector<std::unique_ptr<Feeder>> feeders;
    ASSERT_NO_FATAL_FAILURE(startTwoLanes(codec, pictures, feeders, gops));
    for (const std::unique_ptr<Feeder>& feeder : feeders) {
        feeder->open(0);
        feeder->add(0, false);
        feeder->position(0);
        feeder->add(1, true);
        feeder->startNow();
        feeder->play(true);
    }
    // Each split's place (GOP, picture) only moves forward, to the last
    // picture: seen at each change of its report, both splits at once, with
    // a wide limit for a loaded machine.
    std::pair<int32_t, int32_t> place[2] = {{-1, -1}, {-1, -1}};
    // Each watcher thread writes its own element of these arrays. Plain bool elements are separate
    // memory locations, whereas a vector<bool> may pack both into one word and make the writes
    // race.
    bool backward[2] = {false, false};
    bool done[2] = {false, false};
    std::vector<std::thread> watchers;
    // The index is captured by value because the loop changes it while the thread runs. The rest
    // is captured by reference, which holds because the threads are joined before those variables
    // go out of scope.
    for (size_t split = 0; split < 2; ++split)
        watchers.emplace_back([&, split] {
            done[split] = feeders[split]->queue->waitForReport(
                [&](const CDecoderCommandQueue::Report& report) {
                    const std::pair<int32_t, int32_t> now{report.currentGop, report.position};
                    // Reports with a negative GOP or position name no picture yet and are left out
                    // of the order check. Pairs compare by GOP first, so (1, 0) counts as forward
                    // from (0, 5). Keeping the furthest place means that a step back is noticed
                    // even several reports later.
                    if (report.currentGop >= 0 && report.position >= 0) {
                        backward[split] = backward[split] || now < place[split];
                        place[split] = std::max(place[split], now);
                    }
                    return report.needData && report.currentGop == 1 && report.position == 5;
                },
                std::chrono::seconds(60));
        });
    for (std::thread& watcher : watchers)
        watcher.join();
    for (int split = 0; split < 2; ++split) {
        EXPECT_TRUE(done[split]) << "split " << split << " stopped at " << place[split].first << "/"
                                 << place[split].second;
        EXPECT_FALSE(backward[split]) << "split " << split;
    }
    // A default thread id belongs to no thread, so the first two checks show that each split had a
    // turn, and the third that the turns ran on different threads.
    const std::thread::id first = codec.lastTurnThread(0);
    const std::thread::id second = codec.lastTurnThread(1);
    EXPECT_NE(first, std::thread::id());
    EXPECT_NE(second, std::thread::id());
    EXPECT_NE(first, second);
    EXPECT_TRUE(codec.Stop(CCodecMPEG::kStopTimeoutMs));
}

// The scheduling of one decode lane thread of this process, by its name.
struct LaneScheduling {
    int nice = 0;
    // Starts at -1, the value sched_getscheduler() also returns on failure, so a failed query
    // cannot pass for a real policy.
    int policy = -1;
};
std::vector<LaneScheduling> laneScheduling()
{
    std::vector<LaneScheduling> found;
    // With the error code the iterator's constructor does not throw. If the directory cannot be
    // opened the loop runs zero times and the result is empty, which the caller notices by its
    // size check.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string comm = oxtest::readFileString((task.path() / "comm").string());
        // A search from the end limited to position 0 tests for a prefix, so a suffix after the
        // name and the newline at the end of comm do no harm. The prefix fits the 15 characters
        // Linux keeps of a thread name.
        if (comm.rfind("CCodecMPEG", 0) != 0)
            continue;
        const auto tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        errno = 0;
        LaneScheduling s;
        // On Linux the nice value belongs to the thread, and PRIO_PROCESS accepts a thread id, so
        // this reads the lane's own value and not that of the whole program.
        s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        s.policy = ::sched_getscheduler(tid);
        found.push_back(s);
    }
    return found;
}

// Live splits of cameras that send B pictures (open GOPs of 12, two B
// pictures between anchors) need more decoding than those without, and a
// busy program on the same cores takes from the decode lanes whatever share
// their priority leaves it. The lanes run below normal as batch threads
// (waking, they do not preempt the thread that runs) with the nice value of
// the program, so a core is shared evenly with a busy program instead of
// leaving the lanes about two fifths of it.
TEST(CodecMpegLanes, LivePlayingLanesKeepTheProgramsShareOfTheCore)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string file = dir.file("live.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, 176, 144, 34, "-c:v mpeg2video -g 12 -bf 2", "mpeg2video"));
    const std::vector<Gop> gops = cutVideoGops(oxtest::readFile(file));
    ASSERT_EQ(gops.size(), 3u);
    // Makes sure that the encoder really put B pictures into the second GOP, without which the
    // test would not cover the case it is meant for.
    ASSERT_NE(std::count(gops[1].kinds.begin(), gops[1].kinds.end(), CGopDecoder::kPictureKindBidirectional), 0);

    ox::CSplitPicture pictures[2];
    CCodecMPEG codec;
    std::vector<std::unique_ptr<Feeder>> feeders;
    ASSERT_NO_FATAL_FAILURE(startTwoLanes(codec, pictures, feeders, gops));
    for (const std::unique_ptr<Feeder>& feeder : feeders) {
        feeder->open(0, 1);
        feeder->add(0, false);
        feeder->position(0);
        feeder->play(true);
        // These two GOPs are added after the play command, the way the stream of a live split
        // grows while it is being played.
        feeder->add(1, true, true);
        feeder->add(2, true, true);
    }
    // Both splits play into their second GOP, whose first pictures are B
    // pictures that need the first GOP's last anchor.
    for (int split = 0; split < 2; ++split)
        EXPECT_TRUE(feeders[static_cast<size_t>(split)]->queue->waitForReport(
            [](const CDecoderCommandQueue::Report& report) { return report.currentGop >= 1; },
            std::chrono::seconds(60)))
            << "split " << split;
    errno = 0;
    const int programNice = ::getpriority(PRIO_PROCESS, 0);
    // The lanes have to be looked up while they run, since a thread's entry under /proc disappears
    // when it ends. The checks come after Stop(), so a failed one does not leave the test with
    // lanes still running.
    const std::vector<LaneScheduling> lanes = laneScheduling();
    EXPECT_TRUE(codec.Stop(CCodecMPEG::kStopTimeoutMs));
    ASSERT_EQ(lanes.size(), 2u);
    for (const LaneScheduling& lane : lanes) {
        EXPECT_EQ(lane.nice, programNice);
        EXPECT_EQ(lane.policy, SCHED_BATCH);
    }
}

} // namespace

}  // namespace codec_mpeg_test
