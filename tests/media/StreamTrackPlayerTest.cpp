// The stored-track player against a scripted Morvik (speed steps stop at
// four either way, frame number and rate as the test sets them) and a fake
// clock: catch-up at open, picture counting, slowing down near the target,
// GOP slots and stream changes, the hand-over of the next GOP with its 22
// tries, one shown picture per 30 ms while fast, and speed steps.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "media/StreamTrackPlayer.h"

namespace stream_track_player_test {

namespace {

using ox::CStreamTrackPlayer;
using ox::TrackGop;

// Replaces the decoder library with canned answers. A return of 1 means accepted and 0 refused;
// the tests set the public fields before a call and read back what the player asked for.
class ScriptedMorvik : public ox::CMorvikCalls {
public:
    int32_t SetSourceBufCallBack(int32_t, uint32_t, MorvikSourceBufCallback, uintptr_t) override { return 1; }
    int32_t SetStreamOpenMode(int32_t, uint32_t mode) override
    {
        openMode = int32_t(mode);
        return 1;
    }
    // Set openOk to 0 before opening the player to have the stream refused.
    int32_t OpenStream(int32_t, const uint8_t*, uint32_t, uint32_t) override { return openOk; }
    int32_t CloseStream(int32_t) override { return 1; }
    int32_t SetDisplayCallBack(int32_t, MorvikDisplayCallback) override { return 1; }
    int32_t SetDisplayBuf(int32_t, int32_t) override { return 1; }
    int32_t GetPictureSize(int32_t, int32_t*, int32_t*) override { return 0; }
    int32_t InputData(int32_t, const uint8_t*, int32_t length) override
    {
        fed.push_back(length);
        return 1;
    }
    int32_t ResetSourceBufFlag(int32_t) override { return 1; }
    // The amount still buffered, as the test chose it. It does not grow when InputData is called,
    // so a test has to change it by hand.
    uint32_t GetSourceBufferRemain(int32_t) override { return held; }
    int32_t ThrowBFrameNum(int32_t, int32_t n) override
    {
        throwing = n;
        return 1;
    }
    int32_t Play(int32_t) override { return 1; }
    int32_t Stop(int32_t) override { return 1; }
    int32_t SetDeflash(int32_t, int32_t) override { return 1; }
    // Morvik's speed steps: four either way.
    int32_t Fast(int32_t) override
    {
        ++fastCalls;
        // Faster is counted downwards, so -4 is the fastest level. A refused call returns 0 and
        // leaves the level alone, which is how the player can notice that it has reached the end
        // of the range.
        if (level <= -4)
            return 0;
        --level;
        return 1;
    }
    int32_t Slow(int32_t) override
    {
        if (level >= 4)
            return 0;
        ++level;
        return 1;
    }
    uint32_t GetCurrentFrameNum(int32_t) override { return frame; }
    uint32_t GetCurrentFrameRate(int32_t) override { return 25; }
    int32_t PlaySoundShare(int32_t) override { return 1; }
    int32_t StopSoundShare(int32_t) override { return 1; }
    int32_t SetVolume(int32_t, uint32_t) override { return 1; }
    int32_t AdjustWaveAudio(int32_t, int32_t) override { return 1; }

    int32_t openOk = 1;
    int32_t openMode = -1;
    std::vector<int32_t> fed;
    uint32_t held = 0;
    int32_t throwing = -1;
    int32_t level = 0;
    int fastCalls = 0;
    // Atomic because one test sets and reads it on a second thread that plays the part of the
    // display thread.
    std::atomic<uint32_t> frame{0};
};

// Time passes only when someone sleeps or the test adds to it. A sleep returns at once after
// moving the time forward, so the 22 hand-over tries cost no real waiting and the number of sleeps
// can be checked exactly.
class FakeClock : public ox::CMediaClock {
public:
    int64_t nowMs() override { return now.load(); }
    void sleepMs(int32_t ms) override
    {
        now += ms;
        // fetch_add gives the old value, so one is added to make the first sleep number 1 for the
        // hook.
        const int count = sleeps.fetch_add(1) + 1;
        if (onSleep)
            onSleep(count);
    }
    std::atomic<int64_t> now{1000};
    std::atomic<int> sleeps{0};
    std::function<void(int)> onSleep; // runs after each sleep with the count
};

// An owner that mostly counts calls. Its position is whatever the test or the player last stored,
// and that value decides whether a picture is shown, skipped or caught up with.
class FakeOwner : public ox::ITrackPlayerOwner {
public:
    std::vector<TrackGop*>& gopQueue() override { return queue; }
    TrackGop* currentGop() override { return current; }
    int64_t position() override { return pos.load(); }
    void setPosition(int64_t index) override { pos.store(index); }
    CFrameOutput* frameOutput() override { return &output; }
    bool decoderPictureSize(int32_t* w, int32_t* h) override
    {
        *w = 32;
        *h = 32;
        return true;
    }
    int selectGop(TrackGop* gop) override
    {
        current = gop;
        return 0;
    }
    // Counted only; the GOPs themselves belong to the test and are not freed here.
    void releaseGop(TrackGop*) override { ++released; }
    void requestNextGop() override { ++nextRequests; }
    void openSource() override {}
    void syncPosition() override { ++syncs; }
    void lockSlots() override { lock.lock(); }
    void unlockSlots() override { lock.unlock(); }
    bool splitSelected() override { return true; }
    void showPicture(uint8_t* const[3], const int[3], int32_t, int32_t) override { ++shown; }
    uint16_t volumeWord() override { return 0x8000; }

    std::mutex lock;
    std::vector<TrackGop*> queue;
    TrackGop* current = nullptr;
    std::atomic<int64_t> pos{0};
    CFrameOutput output;
    int released = 0, nextRequests = 0, syncs = 0, shown = 0;
};

// The defaults describe one and the same stream, so two GOPs made with them differ only in number
// and entry count. A test passes another header or unit length to make the stream change.
TrackGop gopOf(int number, int entries, std::vector<uint8_t> header = {1, 2, 3}, uint32_t unit = 4)
{
    // One static buffer serves every GOP, so the data pointer stays valid when a GOP is copied or
    // moved. Its 5000 bytes are the figure the feeding test expects.
    static const std::vector<uint8_t> data(5000, 0);
    TrackGop g;
    g.data = data.data();
    g.length = int32_t(data.size());
    g.gopNumber = number;
    g.entryCount = entries;
    g.header = std::move(header);
    g.unitLength = unit;
    g.held = true;
    return g;
}

class StreamTrackPlayerTest : public ::testing::Test {
protected:
    // Makes GOP 7 current and opens a fresh player on it. The player keeps using the fixture's
    // GOP, so a test that opens repeatedly resets the player before the GOP is replaced.
    void open(int64_t position, int entries = 25)
    {
        current = gopOf(7, entries);
        owner.current = &current;
        owner.pos = position;
        player = std::make_unique<CStreamTrackPlayer>(owner, &registries, morvik, clock);
        player->open(false);
    }
    // One display callback with Morvik's frame number.
    void display(int32_t stampMs, uint32_t frame)
    {
        // Set before the callback because the player asks for the frame number while it handles
        // the picture.
        morvik.frame = frame;
        player->onDisplay(picture.data(), int32_t(picture.size()), 32, 32, stampMs);
    }
    // Clears the deferred speed: one forward display step.
    void firstShow()
    {
        // With position -1 the first picture, index 0, lies past the position and is shown, which
        // ends the wait for the first picture. The position then goes back to 0 to match the
        // index.
        owner.pos = -1;
        display(0, 0);
        owner.pos = 0;
    }

    // GOPs the owner hands over outlive the player.
    TrackGop& keep(TrackGop gop) { return kept.emplace_back(std::move(gop)); }
    // A list, because adding elements does not move the ones already there and the references
    // handed out stay valid. A vector could leave the player with dangling slots when it grows.
    std::list<TrackGop> kept;
    ox::CNetLiveRegistries registries;
    ScriptedMorvik morvik;
    FakeClock clock;
    FakeOwner owner;
    TrackGop current;
    std::vector<uint8_t> picture = std::vector<uint8_t>(32 * 32 * 3 / 2, 100);
    // Declared last so that it is destroyed first, while the owner, clock, decoder, registries and
    // GOPs it refers to still exist.
    std::unique_ptr<CStreamTrackPlayer> player;
};

TEST_F(StreamTrackPlayerTest, OpenCatchesUpWithFastSteps)
{
    struct Case {
        int64_t position;
        int32_t level;
    };
    // In these cases the player takes one fast step for each picture beyond the second: position 5
    // gives -3 and position 3 gives -1. Position 9 would need seven steps, but the scripted
    // decoder refuses the fifth, so it ends at -4 like position 6.
    for (const Case c : {Case{6, -4}, Case{9, -4}, Case{5, -3}, Case{3, -1}, Case{2, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.position);
        // The scripted decoder is shared by all cases, so the level left by the previous one has
        // to be cleared before the next open.
        morvik.level = 0;
        open(c.position);
        EXPECT_TRUE(player->ok());
        EXPECT_TRUE(player->playing());
        EXPECT_EQ(player->speedLevel(), c.level);
        EXPECT_EQ(morvik.level, c.level);
        EXPECT_EQ(morvik.openMode, 1);
        player.reset();
    }
}

TEST_F(StreamTrackPlayerTest, PicturesCountedByFrameNumberOrStamp)
{
    // Position 40 and 100 entries keep the steps clear of other behaviour: they count 12 pictures
    // in all, which takes the index from -1 to 11, short of both the target and the end of the
    // GOP.
    open(40, 100);
    struct Step {
        int32_t stampMs;
        uint32_t frame;
        int32_t counted;
    };
    // Each row builds on the one before. Row three counts 3 - 0 = 3 by frame number; row four has
    // no new frame number and falls back to 200 ms * 25 / 1000 = 5. In the last two rows the stamp
    // does not advance, so the count is 1 even though the frame number jumps by 6 and then by 3.
    const Step steps[] = {
        {0, 0, 1},     // no stamps yet
        {0, 0, 1},     // a stamp that does not advance
        {40, 3, 3},    // by Morvik's frame number
        {240, 3, 5},   // 200 ms at 25 per second, frame number unchanged
        {240, 9, 1},   // the stamp did not advance
        {200, 12, 1},  // nor does one that goes back
    };
    int32_t index = player->index();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.stampMs);
        display(s.stampMs, s.frame);
        EXPECT_EQ(player->index() - index, s.counted);
        index = player->index();
    }
}

TEST_F(StreamTrackPlayerTest, BehindSlowsDownNearTheTarget)
{
    struct Case {
        int32_t behind;
        int32_t level; // after
    };
    // Five or six pictures behind keeps the level at -3, three or four eases it to -1, and two or
    // fewer returns to normal speed. Being further behind does not make the player faster again
    // here, as the case of six shows.
    for (const Case c : {Case{5, -3}, Case{6, -3}, Case{4, -1}, Case{3, -1}, Case{2, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.behind);
        morvik.level = 0;
        open(5); // level -3
        ASSERT_EQ(player->speedLevel(), -3);
        owner.pos = 20;
        // Index -1 + frame = 20 - behind.
        display(40, uint32_t(21 - c.behind));
        EXPECT_EQ(player->index(), 20 - c.behind);
        EXPECT_EQ(player->speedLevel(), c.level);
        EXPECT_EQ(morvik.level, c.level);
        // The index is at or before position 20 in each case, so the pictures are passed over and
        // none is shown.
        EXPECT_EQ(owner.shown, 0);
        player.reset();
    }
}

TEST_F(StreamTrackPlayerTest, OneEntryGopIsAlwaysShown)
{
    open(10, 1);
    TrackGop& next = keep(gopOf(8, 1));
    owner.queue = {&next};
    display(0, 0); // index 0 <= 10, but the GOP has one entry
    EXPECT_EQ(owner.shown, 1);
}

TEST_F(StreamTrackPlayerTest, SpeedStepsAndThrowing)
{
    // Nothing has been shown after the open, so without this first picture the speeds below would
    // only be remembered and not applied.
    open(0);
    firstShow();
    struct Step {
        int32_t asked;
        int32_t level;
        int32_t throwing;
    };
    // The steps run from the level the previous one left, so going from -4 to 0 takes four slow
    // steps. Requests beyond the range are clamped, -6 to -4 and 9 to 4. In this table B pictures
    // are thrown at -2 and -4, and throwing is switched off again at -1, 0 and above.
    const Step steps[] = {{-2, -2, 2}, {-1, -1, 0}, {-6, -4, 2}, {0, 0, 0}, {3, 3, 0}, {9, 4, 0}, {0, 0, 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.asked);
        player->setSpeed(s.asked);
        EXPECT_EQ(player->speedLevel(), s.level);
        EXPECT_EQ(morvik.level, s.level);
        EXPECT_EQ(morvik.throwing, s.throwing);
    }
}

TEST_F(StreamTrackPlayerTest, SpeedWaitsForTheFirstShownPicture)
{
    open(0);
    // The request is stored, not lost: the decoder's level stays at 0 here and moves to -2 with
    // the first shown picture.
    player->setSpeed(-2);
    EXPECT_EQ(morvik.level, 0);
    firstShow();
    EXPECT_EQ(player->speedLevel(), -2);
    EXPECT_EQ(morvik.level, -2);
}

TEST_F(StreamTrackPlayerTest, StreamChangeByHeaderUnitOrNumbering)
{
    struct Case {
        const char* name;
        TrackGop next;
        bool change;
    };
    // Each case is compared with GOP 7, which has 25 entries, header 1, 2, 3 and unit length 4. A
    // gap in the numbers alone is no change; it becomes one when the entry count differs as well.
    // A different header or unit length is a change even for the consecutive number 8.
    const Case cases[] = {
        {"consecutive", gopOf(8, 10), false},
        {"consecutive, other count", gopOf(8, 12), false},
        {"gap, equal count", gopOf(9, 25), false},
        {"gap, other count", gopOf(9, 12), true},
        {"other unit length", gopOf(8, 25, {1, 2, 3}, 5), true},
        {"other header", gopOf(8, 25, {1, 2, 4}), true},
        {"longer header", gopOf(8, 25, {1, 2, 3, 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(0);
        TrackGop next = c.next;
        owner.queue = {&next};
        player->feed(0); // the current GOP's data
        player->feed(0); // takes the next GOP
        EXPECT_EQ(player->slot(0), &next);
        EXPECT_EQ(player->streamChange(), c.change);
        // The player holds a pointer to the local GOP in its slot, so it has to go before that GOP
        // leaves scope at the end of the pass.
        player.reset();
    }
}

TEST_F(StreamTrackPlayerTest, HeaderChangeStopsAtTheGopBorder)
{
    open(0, 3);
    TrackGop& g8 = keep(gopOf(8, 3));
    TrackGop& g9 = keep(gopOf(9, 3, {9, 9}));
    TrackGop& g10 = keep(gopOf(10, 3, {9, 9}));
    owner.queue = {&g8, &g9, &g10};
    // More passes than there are GOPs to take. The player takes GOP 8 and GOP 9, notices that GOP
    // 9 belongs to another stream and leaves GOP 10 in the queue.
    for (int i = 0; i < 4; ++i)
        player->feed(0);
    EXPECT_EQ(player->slot(0), &g8);
    EXPECT_EQ(player->slot(1), &g9);
    EXPECT_EQ(player->slot(2), nullptr);
    EXPECT_TRUE(player->streamChange());
    ASSERT_EQ(owner.queue.size(), 1u);
    // Through GOP 7 into GOP 8, then to its end.
    uint32_t frame = 0;
    // GOPs 7 and 8 hold six pictures together, so ten passes are enough to reach the border. The
    // limit keeps the loop from running forever if the player does not stop there.
    for (int i = 0; i < 10 && player->playing(); ++i) {
        owner.pos = player->index(); // each picture is the one asked for next
        // The stamp has to advance each time; otherwise the frame number would not be used for the
        // count.
        display(40 * (i + 1), ++frame);
    }
    EXPECT_FALSE(player->playing());
    // The player does not play across the change. It makes GOP 9 the owner's current one with
    // position -1, nothing shown yet, so that playback can be opened anew from its start.
    EXPECT_EQ(owner.current, &g9);
    EXPECT_EQ(owner.pos.load(), -1);
    ASSERT_EQ(owner.queue.size(), 1u);
    EXPECT_EQ(owner.queue[0], &g10);
}

TEST_F(StreamTrackPlayerTest, NextGopHandOverGivesUpAfter22Tries)
{
    // Two entries and an empty queue: indices 0 and 1 are inside the GOP, and the third picture is
    // the first one that needs a successor.
    open(0, 2);
    display(40, 1);
    display(80, 2);
    EXPECT_EQ(player->index(), 1);
    display(120, 3); // index 2: the next GOP must take over, none comes
    // One sleep for each failed try, so the count also shows that the player gives up instead of
    // waiting without end.
    EXPECT_EQ(clock.sleeps.load(), CStreamTrackPlayer::kHandOverTries);
    EXPECT_FALSE(player->ok());
    EXPECT_FALSE(player->playing());
}

TEST_F(StreamTrackPlayerTest, NextGopTakesOverWithTheRightIndex)
{
    // The same run as the test before, now with a GOP waiting. Index 2 minus the two entries of
    // GOP 7 gives picture 0 of GOP 8.
    open(0, 2);
    TrackGop& g8 = keep(gopOf(8, 2));
    owner.queue = {&g8};
    display(40, 1);
    display(80, 2);
    display(120, 3); // index 2 = picture 0 of GOP 8
    EXPECT_EQ(owner.current, &g8);
    EXPECT_EQ(player->index(), 0);
    EXPECT_EQ(owner.pos.load(), 0);
    // A GOP that is already queued is found at the first try, so the display thread does not
    // sleep. The one release belongs to the change of GOP.
    EXPECT_EQ(clock.sleeps.load(), 0);
    EXPECT_EQ(owner.released, 1);
}

// Closing while Morvik's display thread waits for the next GOP ends the
// wait at its next try.
TEST_F(StreamTrackPlayerTest, CloseWhileWaitingForTheNextGop)
{
    // With a single entry and an empty queue, a jump to frame number 5 leads straight into the
    // waiting loop.
    open(0, 1);
    // Read before the threads start, because the port is -1 once the player is closed. The static
    // callback has only this number to find its player by.
    const int32_t port = player->port();
    ASSERT_GE(port, 0);
    clock.now = 5000;
    // The third sleep lasts until the close has begun.
    clock.onSleep = [this](int count) {
        // Holds the waiting thread inside its third sleep until playing() turns false. That fixes
        // the order of the two threads, so the wait ends after exactly three sleeps on each run.
        if (count == 3)
            while (player->playing())
                std::this_thread::yield();
    };
    std::thread morvikThread([&] {
        morvik.frame = 5;
        CStreamTrackPlayer::OnTrackDisplay(port, picture.data(), int32_t(picture.size()), 32, 32, 40, 3, 5);
    });
    // Closing earlier could come before the wait has begun, and the test would then prove nothing.
    while (clock.sleeps.load() < 3)
        std::this_thread::yield();
    player->close();
    morvikThread.join();
    // Cleared only after the join, when no other thread can still be calling the hook.
    clock.onSleep = nullptr;
    EXPECT_EQ(clock.sleeps.load(), 3) << "the wait ends at the attempt after the close";
    EXPECT_LE(clock.sleeps.load(), CStreamTrackPlayer::kHandOverTries);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->port(), -1);
}

TEST_F(StreamTrackPlayerTest, FastShowsOnePicturePer30Ms)
{
    struct Case {
        int32_t level;
        int64_t afterMs;
        bool shown;
    };
    // The clock stands still between the first shown picture and the added time, so that time is
    // the exact gap: 29 ms at level -1 is too short and 30 ms is enough. At normal speed the limit
    // does not apply, and 10 ms will do.
    for (const Case c : {Case{-1, 10, false}, Case{-1, 29, false}, Case{-1, 30, true}, Case{0, 10, true}}) {
        SCOPED_TRACE(c.afterMs);
        open(0, 100);
        firstShow();
        player->setSpeed(c.level);
        const int before = owner.shown;
        const int syncs = owner.syncs;
        clock.now += c.afterMs;
        // Sets the target to the picture just shown, so that the next one lies past it and the
        // time limit alone decides.
        owner.pos = player->index();
        // The frame number goes from 0 to 50, which gives index 50, still inside the 100 entries,
        // so no hand-over interferes.
        display(4000, 50);
        EXPECT_EQ(owner.shown - before, c.shown ? 1 : 0);
        // A picture held back by the limit makes the player call syncPosition instead, once.
        EXPECT_EQ(owner.syncs - syncs, c.shown ? 0 : 1);
        player.reset();
    }
}

TEST_F(StreamTrackPlayerTest, FeedKeepsToTheFillLimit)
{
    struct Case {
        bool realTime;
        uint32_t held;
        int32_t fed; // -1: nothing
    };
    // A stored track is filled up to 199995 bytes: with 195000 held, 4995 of the GOP's 5000 bytes
    // fit, and at 199995 nothing does. In real-time mode an empty buffer gets 3000 bytes, but even
    // 10 held bytes stop the feeding, so it is not a matter of topping up to 3000.
    const Case cases[] = {
        {false, 0, 5000},      {false, 195000, 4995}, {false, 199995, -1},
        {false, 199999, -1},   {true, 0, 3000},       {true, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        current = gopOf(7, 25);
        owner.current = &current;
        // Clears what the previous case recorded, so the size check below sees only this open.
        morvik.fed.clear();
        morvik.held = c.held;
        // The open feeds with what Morvik holds.
        player = std::make_unique<CStreamTrackPlayer>(owner, &registries, morvik, clock);
        player->open(c.realTime);
        if (c.fed < 0) {
            EXPECT_TRUE(morvik.fed.empty());
        } else {
            ASSERT_EQ(morvik.fed.size(), 1u);
            EXPECT_EQ(morvik.fed[0], c.fed);
        }
        player.reset();
    }
}

TEST_F(StreamTrackPlayerTest, EmptyQueueAtTheGopEndAsksForTheNextGop)
{
    open(0, 1); // feeds the current GOP's data
    player->feed(100); // Morvik still holds data
    // No request while data is held: the player asks for more only when the buffer has run dry and
    // the queue has nothing to offer.
    EXPECT_EQ(owner.nextRequests, 0);
    player->feed(0); // nothing left, index -1 counts as at the end
    EXPECT_EQ(owner.nextRequests, 1);
    TrackGop& next = keep(gopOf(8, 1));
    owner.queue = {&next};
    player->feed(0); // takes the next GOP instead
    // The count stays at 1 because a queued GOP is taken into slot 0 and there is nothing to ask
    // for.
    EXPECT_EQ(owner.nextRequests, 1);
    EXPECT_EQ(player->slot(0), &next);
}

TEST_F(StreamTrackPlayerTest, RefusedOpenLeavesOkClear)
{
    // Has to be set before the open, which is when the player asks for the stream.
    morvik.openOk = 0;
    open(0);
    EXPECT_FALSE(player->ok());
    EXPECT_FALSE(player->playing());
}

} // namespace

}  // namespace stream_track_player_test
