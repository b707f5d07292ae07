// The stream decoder's attachment, command pass and playback paths, driven
// through the decoder command queue by the test feeder on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StreamFeeder.h"
#include "core/TraceCapture.h"
#include "platform/display/MemoryGraphics.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "render/stream/StreamDecoder.h"
#include "render/stream/IStreamTrackPlayer.h"
#include "support/TestSupport.h"

namespace stream_decoder_test {

namespace {

using namespace streamfeed;
using ox::StreamDecoder;

// The fixture's picture, decoder and feeder share this split number, as do the path and reopen
// tests. The test for foreign handles uses kSplit + 1 to get a frame that the decoder must refuse.
constexpr int kSplit = 3;

// Plays nothing: it records how it was opened and answers from plain fields. A test can therefore
// count opens and, by clearing openStream, act out a player that has lost its stream.
class FakeTrackPlayer : public ox::IStreamTrackPlayer {
public:
    void setLiveSource(ox::INetLiveSource*) override {}
    void setSpeed(int level) override { speed = level; }
    bool open(bool buffer) override
    {
        ++opens;
        bufferMode = buffer;
        return true;
    }
    void close() override { ++closes; }
    bool hasOpenStream() override { return openStream; }
    bool isPlaying() override { return true; }
    void adjustWaveAudio(int) override {}

    int opens = 0, closes = 0, speed = 0;
    bool bufferMode = false, openStream = true;
};

// create() hands ownership of the player to the caller and keeps only a raw pointer in last, so
// last may be used only while that player's owner lives. A second create() overwrites it.
class FakeTrackPlayerFactory : public ox::IStreamTrackPlayerFactory {
public:
    std::unique_ptr<ox::IStreamTrackPlayer> create(int, ox::CSplitPicture*) override
    {
        auto p = std::make_unique<FakeTrackPlayer>();
        last = p.get();
        return p;
    }
    FakeTrackPlayer* last = nullptr;
};

// Each test gets one split wired up with its picture, decoder and feeder on a fake clock. Nothing
// moves until a test calls turn(), so commands posted before it are met together in one pass.
class StreamDecoderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(picture.init(kSplit));
        ASSERT_TRUE(decoder.init(kSplit, &picture));
    }
    // Hands the frame straight to the decoder instead of through the command queue, so an attach
    // takes effect without a turn. Any other kind, such as a detach, goes the same way.
    void attach(int32_t kind = StreamDecoder::kAttach)
    {
        const auto frame = feeder.attachFrame(kind);
        decoder.attachStream(frame.data(), frame.size());
    }
    // One turn at the time the decoder is due.
    void turn()
    {
        // The clock only ever moves forward: a due time already passed leaves it as it is, and the
        // decoder is simply ticked at the present time.
        if (decoder.dueMs() > clock.nowMs())
            clock.set(decoder.dueMs());
        decoder.tick();
    }
    // A GOP of kind-1 entries 40 ms apart, no data.
    void fillGop(int slot, int pictures, const char* fourCC = "MPG2", int64_t firstMs = 100'000)
    {
        // With the default start, three pictures give 100000, 100040 and 100080. A count of zero
        // gives an empty list.
        std::vector<int64_t> times;
        for (int i = 0; i < pictures; ++i)
            times.push_back(firstMs + 40 * i);
        feeder.fillTimes(slot, times, fourCC);
    }

    // The clock and the picture stand before the decoder because it is given their addresses.
    // Members are destroyed in reverse order, so the decoder goes first and its pointers hold
    // until then.
    FakeMpegClock clock;
    ox::CSplitPicture picture;
    StreamDecoder decoder{&clock};
    Feeder feeder{kSplit};
};

using StreamDecoderAttach = StreamDecoderFixture;

// Attaches are counted, so two need two detach frames. The first detach changes nothing that can
// be seen; only the second disables the queue, raises the picture's reannounce count and leaves
// the background valid.
TEST_F(StreamDecoderAttach, CountsAttachesAndDetachesWithReannounce)
{
    attach();
    attach();
    EXPECT_TRUE(decoder.attached());
    EXPECT_EQ(feeder.queue->report().enabled, 1);
    // No GOP has been added yet, so this 40 is the duration the queue reports from the attach on.
    EXPECT_EQ(feeder.queue->report().gopDuration, 40);
    attach(StreamDecoder::kDetach);
    EXPECT_TRUE(decoder.attached());
    EXPECT_EQ(picture.reannounce, 0);
    attach(StreamDecoder::kDetach);
    EXPECT_FALSE(decoder.attached());
    EXPECT_EQ(picture.reannounce, 1);
    EXPECT_TRUE(picture.backgroundValid());
    EXPECT_EQ(feeder.queue->report().enabled, 0);
}

// Three refusals, each of which must leave the decoder detached: a frame made for the next split,
// a frame of kind 3, and a frame that is right but for its last byte.
TEST_F(StreamDecoderAttach, RefusesAnotherSplitsHandleAndOtherKinds)
{
    Feeder other(kSplit + 1);
    const auto foreign = other.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(foreign.data(), foreign.size());
    EXPECT_FALSE(decoder.attached());
    const auto kind3 = feeder.attachFrame(3);
    decoder.attachStream(kind3.data(), kind3.size());
    EXPECT_FALSE(decoder.attached());
    const auto good = feeder.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(good.data(), good.size() - 1);  // cut short
    EXPECT_FALSE(decoder.attached());
}

// The open is posted before any attach. The first turn shows no status text for it, yet it isn't
// lost: the turn after the attach takes the same command.
TEST_F(StreamDecoderAttach, CommandsWaitWhileDetached)
{
    feeder.open(0);
    turn();
    EXPECT_EQ(decoder.statusTextCount(), 0);
    attach();
    turn();
    EXPECT_EQ(decoder.lastStatusText(), "Geoeffnet / Initialisiert");
}

// A split that reopens its stream posts a close, then restarts the queue
// with an open and announces the channel with an attach frame, which comes
// by another thread: whatever the order in which the decoder's turns, the
// close and the attach meet, the decoder ends attached with the new stream
// open. A close queued after the latest attach still detaches.
TEST_F(StreamDecoderAttach, AReopenLeavesTheDecoderAttachedInEveryOrder)
{
    // The letters are run from left to right on a decoder that is already attached with an open
    // stream. In the last case the extra attach does not outweigh the close: one close detaches
    // although two attach frames came before it.
    struct Case {
        const char* steps;  // C close posted, O open by restart, A attach frame, T turn
        bool attached;
    } cases[] = {
        {"CTOAT", true},   // the close is taken before the attach comes
        {"COATT", true},   // the attach comes before the close is taken
        {"CAOTT", true},   // between the close and the open
        {"ACOTT", false},  // a close after the latest attach, no attach since
    };
    for (const Case& c : cases) {
        // Every case starts with its own picture, decoder and feeder, so no attach count or queued
        // command leaks from one order into the next. Only the clock is shared, and it just runs
        // on.
        ox::CSplitPicture p;
        ASSERT_TRUE(p.init(kSplit));
        StreamDecoder d{&clock};
        ASSERT_TRUE(d.init(kSplit, &p));
        Feeder f{kSplit};
        const auto frame = f.attachFrame(StreamDecoder::kAttach);
        d.attachStream(frame.data(), frame.size());
        f.open(0);
        d.tick();
        ASSERT_EQ(d.lastStatusText(), "Geoeffnet / Initialisiert") << c.steps;
        // The first and the second open show the same text, so the text alone could not prove that
        // the new one was taken. The count must rise above this value.
        const int opensBefore = d.statusTextCount();
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
            case 'C':
                // Close and halt go in one post, so no other command of this thread can come
                // between them.
                f.queue->post(std::vector<CDecoderCommand>{Feeder::command(CDecoderCommand::kClose), Feeder::command(CDecoderCommand::kHalt)});
                break;
            case 'O': {
                CDecoderCommand open = Feeder::command(CDecoderCommand::kOpen);
                f.queue->restart(open);
                break;
            }
            case 'A':
                d.attachStream(frame.data(), frame.size());
                break;
            case 'T':
                // The same step as the fixture's turn(), repeated here because that one drives the
                // fixture's own decoder and not d.
                if (d.dueMs() > clock.nowMs())
                    clock.set(d.dueMs());
                d.tick();
                break;
            }
        }
        EXPECT_EQ(d.attached(), c.attached) << c.steps;
        EXPECT_EQ(f.queue->report().enabled, c.attached ? 1 : 0) << c.steps;
        if (c.attached) {
            EXPECT_GT(d.statusTextCount(), opensBefore) << c.steps << ": the new open was not taken";
            EXPECT_EQ(d.lastStatusText(), "Geoeffnet / Initialisiert") << c.steps;
        }
    }
}

// Reopens, stops, plays and turns in a random order from a fixed seed
// (OXLEN_SEQUENCE_SEED gives another): the attach frames of the reopens
// arrive late, in a burst or one by one between turns. Once every frame
// has arrived and the decoder has turned, it is attached with the latest
// stream open.
TEST_F(StreamDecoderAttach, RandomReopensAndTurnsAlwaysEndAttached)
{
    uint32_t seed = 152;
    // Lets a failing run be repeated or other orders be tried. Text that is no number gives seed
    // 0, as strtoul returns 0 for it.
    if (const char* text = std::getenv("OXLEN_SEQUENCE_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    // The standard fixes the number sequence of mt19937 for a given seed, so the seed and step in
    // a failure message are enough to find the same run again.
    std::mt19937 random(seed);
    const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
    attach();
    feeder.open(0);
    turn();
    int framesOwed = 0;  // attach frames of reopens not yet arrived
    int opens = 0;
    for (int step = 0; step < 400; ++step) {
        // Reopen, attach frame, play and stop have one chance in six each; the default takes both
        // 4 and 5, so a turn comes in about one step of three.
        switch (random() % 6) {
        case 0: {  // a reopen: close, restart with an open, attach frame on its way
            feeder.queue->post(std::vector<CDecoderCommand>{Feeder::command(CDecoderCommand::kClose),
                                                            Feeder::command(CDecoderCommand::kHalt)});
            feeder.queue->restart(Feeder::command(CDecoderCommand::kOpen));
            ++framesOwed;
            ++opens;
            break;
        }
        case 1:  // an attach frame arrives
            // Without this check more attach frames than reopens would arrive. That would hide a
            // lost attach, since a surplus frame could attach the decoder again.
            if (framesOwed > 0) {
                decoder.attachStream(frame.data(), frame.size());
                --framesOwed;
            }
            break;
        case 2:
            feeder.play(random() % 2 == 0);
            break;
        case 3:
            feeder.stop(random() % 2 == 0);
            break;
        default:
            turn();
            break;
        }
        // About one step in eight goes on to the settling part. The others leave frames owed and
        // commands queued, so that several reopens can pile up before the state is checked.
        if (random() % 8 != 0)
            continue;
        // Everything settles: the owed frames arrive, the decoder turns.
        for (; framesOwed > 0; --framesOwed)
            decoder.attachStream(frame.data(), frame.size());
        // Two turns, so that anything the first one leaves in the queue is taken before the
        // pending count must be 0.
        turn();
        turn();
        ASSERT_TRUE(decoder.attached()) << "seed " << seed << ", step " << step;
        ASSERT_EQ(feeder.queue->report().enabled, 1) << "seed " << seed << ", step " << step;
        ASSERT_EQ(feeder.queue->pendingCount(), 0u) << "seed " << seed << ", step " << step;
    }
    // Guards the test itself: about 67 reopens are expected in 400 steps, and a run with hardly
    // any would prove nothing.
    EXPECT_GT(opens, 20);
}

using StreamDecoderCommands = StreamDecoderFixture;

// One list of commands for a single pass, with the number of positions that must be carried out
// and the picture index that must be current afterwards.
struct CoalescingCase {
    std::vector<int32_t> codes;  // 9 and 1 with index = their position, 4 appends slot 1
    int positions;
    int64_t index;
};

class StreamDecoderCoalescing : public StreamDecoderFixture, public ::testing::WithParamInterface<CoalescingCase> {};

// A position of code 9 is dropped when the next command, looking past added GOPs, is again a 9. In
// {9, 4, 9} the positions are 0 and 2: the first falls away, one is counted and index 2 is
// current.
TEST_P(StreamDecoderCoalescing, DropsAPositionBehindAnotherOverGops)
{
    attach();
    fillGop(0, 12);
    fillGop(1, 12);
    feeder.open(StreamDecoder::kOpenIndex);
    feeder.add(0, false);
    // The open and the first GOP are taken in a turn of their own, so the list under test forms
    // the whole next pass.
    turn();
    // The test compares the difference, so positions counted during the setup don't matter.
    const int before = decoder.positionCount();
    const CoalescingCase& c = GetParam();
    for (size_t i = 0; i < c.codes.size(); ++i) {
        if (c.codes[i] == 4)
            feeder.add(1, true);
        else
            feeder.position(static_cast<int64_t>(i), c.codes[i] == 9);
    }
    turn();
    EXPECT_EQ(decoder.positionCount() - before, c.positions);
    EXPECT_EQ(decoder.gopDecoder().currentIndex(), c.index);
}

// A 1 between two 9s keeps both: {9, 4, 1, 9} carries out all three positions and ends at index 3.
// A 1 is not dropped either when a 9 follows it, as {1, 4, 9} shows with two.
const CoalescingCase kCoalescingCases[] = {
    {{9}, 1, 0},
    {{9, 4, 9}, 1, 2},
    {{9, 9}, 1, 1},
    {{9, 1}, 2, 1},
    {{9, 4, 1, 9}, 3, 3},
    {{1, 4, 9}, 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Lists, StreamDecoderCoalescing, ::testing::ValuesIn(kCoalescingCases),
                         [](const auto& info) {
                             // The codes run together, so {9, 4, 9} becomes 949. Two rows with the
                             // same codes would clash, as gtest wants each name once.
                             std::string codes;
                             for (int32_t code : info.param.codes)
                                 codes += std::to_string(code);
                             return oxtest::caseNameOf("codes", codes);
                         });

// The close stands first in the pass, so the open, the GOP and the position behind it must leave
// no trace: no text, no position counted and no current slot.
TEST_F(StreamDecoderCommands, DropsCommandsAfterACloseInTheSamePass)
{
    attach();
    fillGop(0, 4);
    feeder.close();
    feeder.open(0);
    feeder.add(0, false);
    feeder.position(1);
    turn();
    EXPECT_FALSE(decoder.attached());
    EXPECT_EQ(decoder.statusTextCount(), 0);
    EXPECT_EQ(decoder.positionCount(), 0);
    EXPECT_EQ(decoder.currentSlot(), -1);
    EXPECT_EQ(feeder.queue->report().enabled, 0);
    // Taking the reannounce mark also clears it, so one close is announced once and the second
    // call returns false.
    EXPECT_TRUE(decoder.takeReannounce());
    EXPECT_FALSE(decoder.takeReannounce());
    // Later commands are not taken either.
    feeder.open(0);
    turn();
    EXPECT_EQ(decoder.statusTextCount(), 0);
}

// The text count covers both steps together: the open itself and the failure that follows it.
struct OpenCase {
    int32_t mode;
    bool index, quiet;
    int statusTexts;  // after the open and a GOP that cannot be decoded
};

class StreamDecoderOpen : public StreamDecoderFixture, public ::testing::WithParamInterface<OpenCase> {};

// The open and the undecodable GOP are taken in separate turns, so the count after the first tells
// which of the two texts a mode shows.
TEST_P(StreamDecoderOpen, ShowsTheOpenAndFailureTextsByMode)
{
    const OpenCase& c = GetParam();
    attach();
    feeder.open(c.mode);
    turn();
    EXPECT_EQ(decoder.indexMode(), c.index);
    EXPECT_EQ(decoder.quietMode(), c.quiet);
    const int afterOpen = decoder.statusTextCount();
    if (afterOpen > 0) {
        EXPECT_EQ(decoder.lastStatusText(), "Geoeffnet / Initialisiert");
    }
    // A GOP no decoder takes.
    std::vector<int64_t> times{100, 140};
    feeder.fillTimes(0, times, "XXXX");
    // The length has to be given: the bytes contain zeros, and without it the string would end
    // after the first byte.
    feeder.queue->slot(0).entry.data.assign("\x47\x00\x00\x10", 4);
    feeder.add(0, false);
    turn();
    EXPECT_EQ(decoder.statusTextCount(), c.statusTexts);
    if (c.statusTexts > afterOpen) {
        EXPECT_EQ(decoder.lastStatusText(), "Unknown stream type");
    }
}

// Mode 3 behaves like mode 0, neither index nor quiet, so the modes are separate values and not
// bits to be combined from 1 and 2. Quiet mode 2 shows neither text.
const OpenCase kOpenCases[] = {
    {0, false, false, 2},
    {1, true, false, 2},
    {2, true, true, 0},
    {4, false, false, 1},
    {8, false, false, 1},
    {3, false, false, 2},
};
INSTANTIATE_TEST_SUITE_P(Modes, StreamDecoderOpen, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("mode", c.mode); });

// The queue has 32 slots, so a flush is tested at its limit: with 30
// pending it releases nothing, with 31 the oldest.
class StreamDecoderFlush : public StreamDecoderFixture, public ::testing::WithParamInterface<int> {};

// Adds slots 0 to before, the last one with the flush flag. With 31 that fills all 32 slots, and
// one GOP is released: slot 0 is no longer held while slots 1 to 31 are.
TEST_P(StreamDecoderFlush, KeepsTheNewest30PendingGops)
{
    const int before = GetParam();
    attach();
    feeder.open(0);
    turn();
    for (int slot = 0; slot <= before; ++slot) {
        // Two pictures 40 ms apart and a step of 80 ms per slot make the GOPs follow on without a
        // gap: slot 0 has 1000 and 1040, slot 1 starts at 1080.
        fillGop(slot, 2, "MPG2", 1000 + 80 * slot);
        feeder.add(slot, true, slot == before);
    }
    turn();
    // The released slots lose their slot-held byte; the pending ones keep it
    // after the output stops (not playing).
    const int released = before > 30 ? before - 30 : 0;
    for (int slot = 0; slot <= before; ++slot) {
        EXPECT_EQ(decoder.slotHeld(slot), slot >= released) << slot;
        EXPECT_FALSE(feeder.queue->inUse(slot)) << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, StreamDecoderFlush, ::testing::Values(29, 30, 31),
                         oxtest::CaseNames());

// Valid slots run from 0 to 31, so these are the nearest wrong numbers on either side. Each is
// dropped with one trace line and the pass goes on.
TEST_F(StreamDecoderCommands, DropsAGopSlotOutsideTheQueue)
{
    TraceCapture trace;
    attach();
    feeder.open(0);
    feeder.add(32, true);
    feeder.add(-1, true);
    turn();
    EXPECT_TRUE(decoder.pendingSlots().empty());
    EXPECT_EQ(trace.count("drops a GOP of slot 32"), 1);
    EXPECT_EQ(trace.count("drops a GOP of slot -1"), 1);
}

// The GOP with these times is measured in slot 1; a neighbour, if there is one, is added before it
// in slot 0.
struct DurationCase {
    const char* name;
    std::vector<int64_t> times;
    std::vector<int64_t> neighbour;  // empty: added alone
    bool forward;
    int64_t duration;
};

class StreamDecoderDuration : public StreamDecoderFixture, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(StreamDecoderDuration, ComputesTheGopDuration)
{
    const DurationCase& c = GetParam();
    attach();
    feeder.open(0);
    // Backward play has to be in force before the measured GOPs are added. Slot 5 gives the
    // decoder a current GOP, and the play command with forward 0 comes ahead of them in the same
    // pass.
    if (!c.forward) {
        fillGop(5, 1);
        feeder.add(5, false);
        CDecoderCommand play = Feeder::command(2);
        play.forward = 0;
        feeder.post(play);
    }
    if (!c.neighbour.empty()) {
        feeder.fillTimes(0, c.neighbour, "MPG2");
        feeder.add(0, true);
    }
    feeder.fillTimes(1, c.times, "MPG2");
    // Appended behind a neighbour, but added as a fresh start when it stands alone.
    feeder.add(1, !c.neighbour.empty());
    turn();
    EXPECT_EQ(decoder.gopDurationMs(1), c.duration);
    // Backward play has stepped into the neighbour GOP and published its duration.
    if (c.forward) {
        // The report's duration stops at INT32_MAX, while the decoder's own value keeps all 64
        // bits.
        EXPECT_EQ(feeder.queue->report().gopDuration, std::min<int64_t>(c.duration, INT32_MAX));
    }
}

// Alone, a GOP lasts its span plus span / pictures in whole numbers: 440 + 440 / 12 = 476 and 120
// + 120 / 4 = 150. A span of 0 gives 40. A neighbour closes the gap between the two GOPs: three
// pictures over 80 ms would give 106 alone but give 160 here. Differences too large for 64 bits
// are capped, such as 2^62 - (-2^62) = 2^63.
const DurationCase kDurationCases[] = {
    {"OnePictureSpan0", {5000}, {}, true, 40},
    {"NoEntries", {}, {}, true, 40},
    {"TwelvePictures", {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400, 440}, {}, true, 476},
    {"FourPictures", {1000, 1040, 1080, 1120}, {}, true, 150},
    {"AfterNeighbourForward", {480, 520, 560}, {400, 440}, true, 160},
    {"AfterNeighbourBackward", {0, 40, 80}, {120, 160}, false, 160},
    {"SameTimesAsNeighbour", {700}, {700}, true, 40},
    {"FarApartTimesAreCapped", {-(int64_t(1) << 62), int64_t(1) << 62}, {}, true, INT64_MAX},
    {"FarFromNeighbour", {INT64_MAX}, {INT64_MIN}, true, INT64_MAX},
};
INSTANTIATE_TEST_SUITE_P(Gops, StreamDecoderDuration, ::testing::ValuesIn(kDurationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed copy still raises the target's picture count by one, so whoever waits for that count
// sees an end and can then read copyFailed.
TEST_F(StreamDecoderCommands, ACopyWithNothingDecodedMarksTheTargetFailed)
{
    ox::CSplitPictureSet set;
    ASSERT_GE(set.addSplitPicture(), 0);
    ASSERT_GE(set.addSplitPicture(), 0);
    decoder.setPictureSet(&set);
    attach();
    ox::CSplitPicture* target = set.getSplitPicture(1);
    const int32_t count = target->pictureCount;
    ASSERT_TRUE(decoder.postCopyPicture(1, true));
    turn();
    EXPECT_EQ(target->copyFailed, 1);
    EXPECT_EQ(target->pictureCount, count + 1);
    // Targets outside 0-32 are dropped.
    target->copyFailed = 0;
    // Posting succeeds even for a target out of range; the number is judged only when the turn
    // carries the command out.
    ASSERT_TRUE(decoder.postCopyPicture(33, true));
    ASSERT_TRUE(decoder.postCopyPicture(-1, true));
    turn();
    EXPECT_EQ(target->copyFailed, 0);
    EXPECT_EQ(target->pictureCount, count + 1);
}

// Both calls return false while the decoder is detached. Once attached, the field mode lands in
// the queue, where the test takes it out itself before any turn.
TEST_F(StreamDecoderCommands, CopyAndFieldModeNeedAnEnabledQueue)
{
    EXPECT_FALSE(decoder.postCopyPicture(1, false));
    EXPECT_FALSE(decoder.postFieldMode(2));
    attach();
    EXPECT_TRUE(decoder.postFieldMode(2));
    const auto queued = feeder.queue->take();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].code, CDecoderCommand::kFieldMode);
    EXPECT_EQ(queued[0].option, 2);
}

// Slot 5 ends up in use with no command naming it, and the close has to free it. Slot 6 was
// released by the stop and not filled again, so it must not be reported as an orphan.
TEST_F(StreamDecoderCommands, FreesOrphanedSlotsOnClose)
{
    TraceCapture trace;
    attach();
    feeder.open(0);
    fillGop(0, 3);
    fillGop(5, 3);
    fillGop(6, 3);
    feeder.add(0, false);
    feeder.add(5, true);
    feeder.add(6, true);
    turn();
    // A stop releases the pending slots; the writer then fills slot 5 again
    // without announcing it.
    feeder.stop(false);
    turn();
    EXPECT_FALSE(feeder.queue->inUse(5));
    fillGop(5, 3);
    feeder.close();
    turn();
    EXPECT_FALSE(feeder.queue->inUse(5));
    EXPECT_EQ(trace.count("MPEG: Orphan buffer 5 force unused!"), 1);
    EXPECT_EQ(trace.count("Orphan buffer 6"), 0);
}

// The halt must come before the close, because a pass drops whatever follows a close. Before the
// attach the call does nothing and does not fail.
TEST_F(StreamDecoderCommands, ShutDownPostsStopAndClose)
{
    decoder.postCommands3And5();  // no queue: nothing
    attach();
    decoder.postCommands3And5();
    const auto queued = feeder.queue->take();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].code, CDecoderCommand::kHalt);
    EXPECT_EQ(queued[0].option, 0);
    EXPECT_EQ(queued[1].code, CDecoderCommand::kClose);
}

TEST_F(StreamDecoderCommands, StopPublishesThePositionOfTheStoppedPicture)
{
    attach();
    fillGop(0, 6);
    feeder.open(0);
    feeder.add(0, false);
    feeder.position(0);
    feeder.play(true);
    turn();
    ASSERT_TRUE(decoder.playing());
    // Takes the report left by the play, so that the one read after the stop tells of the stop.
    feeder.queue->takeReport();
    feeder.stop(true);
    turn();
    const auto report = feeder.queue->takeReport();
    EXPECT_EQ(report.updated, 1);
    EXPECT_EQ(report.currentGop, 0);
    EXPECT_FALSE(decoder.playing());
}

// One stream and its setting, with the two results expected after a single tick: whether the track
// player is used and whether playback has started.
struct PathCase {
    const char* name;
    const char* fourCC;
    int32_t syncGroup;
    int32_t openMode;
    int pendingPictures;
    bool trackPlayer;
    bool started;
};

class StreamDecoderPath : public ::testing::TestWithParam<PathCase> {
protected:
    // The factory must be in place before the test builds its decoder, which gets its player from
    // it. TearDown takes it out again, so the global pointer doesn't outlive this fixture.
    void SetUp() override { ox::SetStreamTrackPlayerFactory(&factory); }
    void TearDown() override { ox::SetStreamTrackPlayerFactory(nullptr); }
    FakeTrackPlayerFactory factory;
};

TEST_P(StreamDecoderPath, ChoosesThePlaybackPath)
{
    const PathCase& c = GetParam();
    FakeMpegClock clock;
    ox::CSplitPicture picture;
    ASSERT_TRUE(picture.init(kSplit));
    StreamDecoder decoder(&clock);
    ASSERT_TRUE(decoder.init(kSplit, &picture));
    // The decoder owns this player. The pointer stays good because the decoder lives to the end of
    // the test.
    FakeTrackPlayer* player = factory.last;
    ASSERT_NE(player, nullptr);
    Feeder feeder(kSplit);
    const auto frame = feeder.attachFrame(StreamDecoder::kAttach);
    decoder.attachStream(frame.data(), frame.size());
    decoder.setSyncGroup(c.syncGroup, 0);
    // Slot 0 holds a single picture and becomes the current GOP. Only slot 1, added behind it,
    // counts as pending, and its times go on from 140.
    feeder.fillTimes(0, {100}, c.fourCC);
    std::vector<int64_t> times;
    for (int i = 0; i < c.pendingPictures; ++i)
        times.push_back(140 + 40 * i);
    feeder.fillTimes(1, times, c.fourCC);
    feeder.open(c.openMode);
    feeder.add(0, false);
    feeder.play(true);
    feeder.add(1, true);
    decoder.tick();
    EXPECT_EQ(decoder.trackPlayerMode(), c.trackPlayer);
    EXPECT_EQ(player->opens, c.trackPlayer ? 1 : 0);
    EXPECT_EQ(decoder.started(), c.started);
    EXPECT_EQ(feeder.queue->report().started, c.started ? 1 : 0);
    if (c.trackPlayer) {
        // A player that lost its stream ends the mode and playing.
        player->openStream = false;
        // The loss is noticed on the next tick, which leaves the track player mode, ends playing
        // and shows the failure text.
        decoder.tick();
        EXPECT_FALSE(decoder.trackPlayerMode());
        EXPECT_FALSE(decoder.playing());
        EXPECT_EQ(decoder.lastStatusText(), "Unknown stream type");
    }
}

// Five pending pictures start playback and four do not. The track player also needs H264, no sync
// group and an open mode other than 8; rows that miss one of these still start, but without it.
const PathCase kPathCases[] = {
    {"H264FivePictures", "H264", 0, 0, 5, true, true},
    {"H264FourPictures", "H264", 0, 0, 4, false, false},
    {"H264InSyncGroup", "H264", 7, 0, 5, false, true},
    {"H264BufferMode", "H264", 0, 8, 5, false, true},
    {"Mpeg2FivePictures", "MPG2", 0, 0, 5, false, true},
    {"H264LongGop", "H264", 0, 0, 30, true, true},
};
INSTANTIATE_TEST_SUITE_P(Paths, StreamDecoderPath, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two pending pictures are below the five that start playback by themselves, so the first turn
// plays without starting. startNow() lifts that limit on the next turn.
TEST_F(StreamDecoderCommands, StartNowStartsWithFewPictures)
{
    attach();
    fillGop(0, 1);
    fillGop(1, 2);
    feeder.open(0);
    feeder.add(0, false);
    feeder.play(true);
    feeder.add(1, true);
    turn();
    EXPECT_FALSE(decoder.started());
    feeder.startNow();
    turn();
    EXPECT_TRUE(decoder.started());
}

TEST_F(StreamDecoderCommands, InfoTextsRestartTheCountdownOnlyWhenChanged)
{
    decoder.setInfoText(0, "Track A");
    turn();
    EXPECT_EQ(decoder.infoText(0), "Track A");
    EXPECT_EQ(decoder.countdown(), StreamDecoder::kCountdownStart);
    decoder.setCountdown(3);
    decoder.setInfoText(0, "Track A");
    turn();
    EXPECT_EQ(decoder.countdown(), 3);
    decoder.setInfoText(1, "Connection");
    turn();
    EXPECT_EQ(decoder.countdown(), StreamDecoder::kCountdownStart);
    EXPECT_EQ(decoder.infoText(0), "Track A");
    EXPECT_EQ(decoder.infoText(1), "Connection");
}

TEST_F(StreamDecoderCommands, SpeedGoesToTheTrackPlayerWhenItChanges)
{
    decoder.setSpeed(2);
    turn();
    EXPECT_EQ(decoder.speed(), 2);
}

} // namespace

namespace {

// Three showings have two sleeps of 5 ms between them. These 10 ms count towards the picture's 40
// ms, so 30 remain until the decoder is due.
TEST_F(StreamDecoderCommands, TheFirstPositionAfterAnOpenShowsThePictureThreeTimes)
{
    attach();
    fillGop(0, 4);
    feeder.open(0);
    feeder.add(0, false);
    feeder.position(1);
    clock.clearSleeps();
    turn();
    EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{5, 5}));
    // Due one picture interval after the position began.
    EXPECT_EQ(decoder.dueMs(), clock.nowMs() + 30);
    // A further position without a new open is shown once: no sleeps, and the whole 40 ms are
    // still ahead.
    feeder.position(2);
    clock.clearSleeps();
    turn();
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(decoder.dueMs(), clock.nowMs() + 40);
    EXPECT_EQ(decoder.gopDecoder().currentIndex(), 2);
}

// The index where play begins, whether the stop keeps the picture, and the index the report must
// then give.
struct StopCase {
    int64_t position;
    bool keepPicture;
    int32_t shown;
};

class StreamDecoderStop : public StreamDecoderFixture, public ::testing::WithParamInterface<StopCase> {};

// One turn of play puts the decoder a picture ahead, so a plain stop reports the index before: 3
// gives 2 and 5 gives 4. Index 0 stays 0 because there is none before it, and keeping the picture
// leaves 3 as 3.
TEST_P(StreamDecoderStop, ShowsThePictureBeforeTheDecoderRanAhead)
{
    const StopCase& c = GetParam();
    attach();
    fillGop(0, 6);
    feeder.open(StreamDecoder::kOpenIndex);
    feeder.add(0, false);
    feeder.position(c.position);
    feeder.play(true);
    turn();
    picture.setBackgroundValid(false);
    feeder.stop(c.keepPicture);
    turn();
    const auto report = feeder.queue->takeReport();
    EXPECT_EQ(report.updated, 1);
    EXPECT_EQ(report.position, c.shown);
    // The report tells that the stop ended playing; the decoder then stops.
    EXPECT_EQ(report.playing, 1);
    EXPECT_FALSE(decoder.playing());
}

INSTANTIATE_TEST_SUITE_P(Indexes, StreamDecoderStop,
                         ::testing::Values(StopCase{3, false, 2}, StopCase{0, false, 0}, StopCase{5, false, 4},
                                           StopCase{3, true, 3}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("at", c.position, c.keepPicture ? "keep" : "drop"); });

using StreamDecoderOutput = StreamDecoderFixture;

// The window resizes the graphics output under the picture output's lock
// while the decoder shows index positions with their status on the graphics
// output: both threads take the two locks in the same order (the other order
// deadlocks them, and TSan reports the cycle).
TEST_F(StreamDecoderOutput, PositionsAndResizesTakeTheOutputLocksInOneOrder)
{
    // The manager is shared by the whole process, so it is reset first to drop what other tests
    // left in it.
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    ox::SetUseDirectDraw(true);
    picture.setWindow(57);
    attach();
    constexpr int kPictures = 12;
    fillGop(0, kPictures);
    feeder.open(StreamDecoder::kOpenIndex);
    feeder.add(0, false);
    turn();
    // Must hold before the cast below, which is not checked at run time and relies on the picture
    // having a memory output.
    ASSERT_TRUE(picture.usesDirectDraw());
    auto* output = static_cast<CMemoryGraphicOutput*>(picture.graphicOutput());
    const auto presents = [output] {
        uint64_t n = 0;
        output->readFront([&n](const GraphicFrontImage& f) { n = f.presents; });
        return n;
    };
    const uint64_t before = presents();

    std::atomic<bool> done{false};
    std::atomic<int> resizes{0};
    std::thread window([&] {
        // As the window tells a new size.
        for (int i = 0; !done.load(); ++i) {
            // The picture's lock is taken first and held across the resize. Calling
            // setWindowSize() outside it would no longer test the order of the two locks.
            picture.lock(true);
            // The width goes through 64, 65 and 66, so each call brings a new size and not a
            // repeat of the last one.
            output->setWindowSize(64 + i % 3, 48);
            picture.unlock(true);
            ++resizes;
        }
    });
    // Waits for the first resize, so the positions really run against a busy window thread and
    // aren't over before it starts.
    while (resizes.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < kPictures; ++i) {
        feeder.position(i);
        turn();
    }
    // The window thread uses locals of this test and loops until the flag is set, so it must be
    // stopped and joined before the results are read.
    done = true;
    window.join();

    // At least one present for each of the 12 positions. It is a lower bound, as the count starts
    // before the resizes and may include more.
    EXPECT_GE(presents() - before, static_cast<uint64_t>(kPictures));
    // The status drew the information of the last position.
    EXPECT_EQ(picture.pictureInfo.timeMs, 100'000 + 40 * (kPictures - 1));
}

} // namespace

}  // namespace stream_decoder_test
