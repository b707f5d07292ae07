// The recorder handler's stream mode: GOP answers of the communicator's
// stream list into the channel's slots and the decoder messages of each
// stream state; stream answers that end or move the play; the number of
// GOPs kept in flight while playing. GOP messages are built here byte by
// byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/data/TimeStamp.h"
#include "core/TraceCapture.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "protocol/MoxialCommand.h"
#include "StreamGopMessages.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "tracks/PictureInfoRecords.h"

namespace stream_receive_test {

namespace {

using namespace streamtest;


// A decoder command reduced to the fields these tests compare. Keeping it a plain value lets a
// test hold the list after the channel has been emptied.
struct Message {
    int32_t code;
    int64_t index;
    int32_t slot;
    uint8_t append, flush, forward;
};

// Wires a real communicator and answer list to one stream processor. A test puts raw entries on
// the stream list with feed, runs receiveStep, then reads three outputs: decoder messages through
// taken, posted answers through the answer list, and stored GOPs through the channel's slots.
class StreamReceive : public testing::Test {
protected:
    void SetUp() override
    {
        // The 4 is the unit number that shows up in the traces, so tests that count lines such as
        // "Unit 4: ignoring GOP." depend on it.
        processor.bind(4, &comm, &answers, false);
    }

    void attach(bool on) { processor.attach(on); }
    // Only queues the entry. Nothing is interpreted until receiveStep runs, so a test can queue
    // several entries and have them handled in one step, in the order they were fed.
    void feed(int32_t type, int32_t id, const Bytes& data)
    {
        comm.streamList().add(type, id, static_cast<int32_t>(data.size()), data.data());
    }
    // Type 1 is a GOP to be shown at once, in contrast to type 19, which is held back. The id says
    // which request the GOP answers, and the stream state decides whether that id is accepted.
    void feedGop(const Gop& g, int32_t id = 2002) { feed(1, id, message(g)); }
    // Empties the channel's message queue as it reads, so a second call returns just what came in
    // between. Several tests call it and ignore the result to discard earlier messages.
    std::vector<Message> taken()
    {
        std::vector<Message> out;
        for (const CDecoderCommand& c : processor.channel().take())
            out.push_back({c.code, c.index, c.slot, c.append, c.flush, c.forward});
        return out;
    }
    // Status codes posted, in order.
    std::vector<int32_t> statuses() const { return statusCodes(answers); }
    bool hasAnswer(int32_t type, int32_t id) const { return answerIndex(type, id) >= 0; }
    // Returns the position of the first match, or -1 if there is none. Check the result before
    // using it with valueAt or dataAt.
    int answerIndex(int32_t type, int32_t id) const
    {
        for (int i = 0; i < answers.count(); ++i)
            if (answers.valueAt(i)->type == type && answers.valueAt(i)->id == id)
                return i;
        return -1;
    }
    // Counts over all the slots, because a stored GOP holds its slot until it is released, even
    // after its messages have been taken.
    int slotsInUse()
    {
        int n = 0;
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            n += processor.channel().inUse(i) ? 1 : 0;
        return n;
    }

    // The processor is bound to pointers to the two members above it. Members are destroyed in
    // reverse order, so declaring it last keeps both alive for as long as it exists.
    CKestCommunicator comm;
    CValueList answers;
    StreamProcessor processor;
};

TEST_F(StreamReceive, AStepGopIsReadyThenShownAtItsStartPicture)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    // Five pictures numbered from 1100 with a start offset of -2. The offset is negated to give
    // the picture to show: index 2, which is picture 1102.
    Gop g = plainGop(5, 1100, -2);
    feedGop(g);
    processor.receiveStep();
    const auto messages = taken();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].code, CDecoderCommand::kGopReady);
    EXPECT_EQ(messages[0].slot, 0);
    EXPECT_EQ(messages[0].append, 0);
    EXPECT_EQ(messages[1].code, CDecoderCommand::kPosition);
    EXPECT_EQ(messages[1].index, 2);
    EXPECT_TRUE(processor.channel().inUse(0));
    const CResultEntry& e = processor.channel().slot(0).entry;
    ASSERT_EQ(e.entries.size(), 5u);
    // Ten bytes for each of the five pictures.
    EXPECT_EQ(e.data.length(), 50);
    EXPECT_EQ(std::memcmp(e.data.data(), g.data.data(), 50), 0);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(e.entries[i].length, 10u) << i;
    EXPECT_EQ(processor.stream().gopLow, 1100);
    // The upper bound is exclusive: 1100 plus 5 pictures gives 1105, the first number after the
    // GOP. Forward play asks for its next GOP at this number.
    EXPECT_EQ(processor.stream().gopHigh, 1105);
    EXPECT_EQ(processor.gopLength(), 5);
    EXPECT_EQ(processor.requestedPosition(), 1102);
    // The step takes the entry off the list, so the same GOP cannot be handled again by the next
    // step.
    EXPECT_EQ(comm.streamList().count(), 0);
    EXPECT_EQ(comm.currentPicture(), 1102u);
    EXPECT_EQ(comm.firstPicture(), 1000u);
    EXPECT_EQ(comm.lastPicture(), 1999u);
    // The format once, then the message as a picture of kind 1.
    EXPECT_TRUE(hasAnswer(22, 1));
    EXPECT_TRUE(hasAnswer(1, 1));
}

TEST_F(StreamReceive, SynchronisedSplitsPlayAtTheRequestedPictureLessTheirDelays)
{
    // Two splits of one sync group after the same go-to: a GOP of five
    // pictures 40 ms apart, shown at picture 2.
    StreamProcessor other;
    other.bind(5, &comm, &answers, false);
    processor.setSync(1, 0);
    other.setSync(1, 120);
    for (StreamProcessor* p : {&processor, &other}) {
        p->setStreamMode(true);
        p->setState(CComCommandProcessor::kStreamStep);
        // Both processors read the same stream list, so the GOP is fed once per processor and
        // received at once. Feeding both GOPs first would let the first processor take the two of
        // them.
        feedGop(plainGop(5, 1100, -2));
        p->receiveStep();
        ASSERT_EQ(p->requestedPosition(), 1102);
    }
    // The GOP's first time plus two mean intervals (its span over its count).
    const auto& entries = processor.channel().slot(0).entry.entries;
    // The division comes before the multiplication and is integral. Five pictures 40 ms apart span
    // 160 ms, 160 / 5 is 32, and two of these give 64 ms, not the 80 ms at which picture 2 really
    // lies. The expected value has to round in the same way as the processor.
    const int64_t shown = entries[0].timeMs + (entries[4].timeMs - entries[0].timeMs) / 5 * 2;
    EXPECT_EQ(processor.playPosition(), shown);
    EXPECT_EQ(other.playPosition(), shown - 120);
    EXPECT_EQ(processor.playPosition() - other.playPosition(), 120);
}

TEST_F(StreamReceive, PicturesInDecodeOrderGetTheirDisplayIndexes)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    Gop g = plainGop(4);
    const int64_t t0 = 1'700'000'000'000;
    // The pictures stand in decode order and their times give the display order. The index is the
    // rank by time: 0, 120, 40 and 80 ms become 0, 3, 1 and 2.
    g.pictures[0].time = t0;        // I
    g.pictures[1].time = t0 + 120;  // P
    g.pictures[2].time = t0 + 40;   // B
    g.pictures[3].time = t0 + 80;   // B
    feedGop(g);
    processor.receiveStep();
    const auto& entries = processor.channel().slot(0).entry.entries;
    ASSERT_EQ(entries.size(), 4u);
    const uint32_t expected[] = {0, 3, 1, 2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(entries[i].index, expected[i]) << i;
}

TEST_F(StreamReceive, TheStartOffsetIsClampedToTheGop)
{
    struct Case {
        int32_t gpof;
        int64_t seek;
    } cases[] = {{0, 0}, {-3, 3}, {-4, 3}, {-100, 3}, {5, 0}};
    for (const Case& c : cases) {
        // Frees the slot filled by the previous case, so each case starts with an empty channel.
        processor.channel().releaseAll();
        processor.setState(CComCommandProcessor::kStreamStep);
        feedGop(plainGop(4, 1100, c.gpof));
        processor.receiveStep();
        const auto messages = taken();
        ASSERT_EQ(messages.size(), 2u) << c.gpof;
        EXPECT_EQ(messages[1].index, c.seek) << c.gpof;
    }
}

TEST_F(StreamReceive, Mpeg4DataIsFollowedByFourZeroBytes)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    Gop g = plainGop(2);
    g.type = "MPG4";
    feedGop(g);
    processor.receiveStep();
    const CResultEntry& e = processor.channel().slot(0).entry;
    // Two pictures of ten bytes make 20, and the four appended zeros make 24. The zeros are
    // counted in the data's length.
    ASSERT_EQ(e.data.length(), 24);
    for (int i = 20; i < 24; ++i)
        EXPECT_EQ(e.data.data()[i], 0);
    EXPECT_EQ(std::memcmp(e.data.data(), g.data.data(), 20), 0);
    // The format answer has id 2 for this type, where the default type of plainGop gives id 1.
    EXPECT_TRUE(hasAnswer(22, 2));
}

TEST_F(StreamReceive, TheThirtyThirdGopIsDroppedWhileAllSlotsAreInUse)
{
    TraceCapture trace;
    processor.setState(CComCommandProcessor::kStreamStep);
    // The GOPs follow each other without a gap, two pictures each, and all are handled in one
    // step. Nothing releases a slot in between, so the last one finds none free.
    for (int i = 0; i < 33; ++i)
        feedGop(plainGop(2, 1100 + 2 * i));
    processor.receiveStep();
    EXPECT_EQ(slotsInUse(), 32);
    EXPECT_EQ(taken().size(), 64u);  // 32 times ready and position
    EXPECT_TRUE(processor.stream().dropped);
    // A dropped GOP still leaves the list and leaves no request outstanding. paceRequests sends
    // nothing new while one is pending, so a flag left set here would stall play.
    EXPECT_FALSE(processor.stream().requestPending);
    EXPECT_EQ(comm.streamList().count(), 0);
    EXPECT_EQ(trace.count("*** GOP Buffer overflow! Dropping.\n"), 1);
}

TEST_F(StreamReceive, HeldBackGopsAreCappedAndGoneAfterACloseOrAnOpen)
{
    TraceCapture trace;
    const int cap = CComCommandProcessor::kMaxHeldBackGops;
    // Type 19 entries wait in the pending list instead of going to a slot. The ids run upwards so
    // the test can tell which were discarded: with three more than the cap, 5000 to 5002 go and
    // 5003 is the oldest left.
    for (int i = 0; i < cap + 3; ++i)
        feed(19, 5000 + i, message(plainGop(2, 1100 + 2 * i)));
    processor.receiveStep();
    ASSERT_EQ(processor.pending().count(), cap);
    EXPECT_EQ(trace.count("Unit 4: held-back GOPs full, dropping the oldest.\n"), 3);
    // The oldest went: the first kept is the fourth fed.
    EXPECT_EQ(processor.pending().first()->value().id, 5003);
    processor.close();
    EXPECT_EQ(processor.pending().count(), 0) << "close";
    // A closed processor has to be bound again before it can receive. The second half then checks
    // that reset clears the list by itself, without a close.
    processor.bind(4, &comm, &answers, false);
    feed(19, 2002, message(plainGop(2)));
    processor.receiveStep();
    ASSERT_EQ(processor.pending().count(), 1);
    processor.reset();
    EXPECT_EQ(processor.pending().count(), 0) << "reset";
}

// The GOP's id and the stream state decide together. Id 9 is taken in the two live states, and the
// first one taken moves the stream from live start to live running, after which a GOP needs one
// message instead of three. Id 2002 is refused in live start, and id 9 in the step and playing
// states.
TEST_F(StreamReceive, LiveGopsAreTakenOnlyInTheLiveStates)
{
    struct Case {
        int32_t state;
        int32_t id;
        std::vector<int32_t> codes;  // messages sent
        int32_t stateAfter;
    } cases[] = {
        {CComCommandProcessor::kStreamLiveStart, 2002, {}, CComCommandProcessor::kStreamLiveStart},
        {CComCommandProcessor::kStreamLiveStart, 9, {4, 1, 2}, CComCommandProcessor::kStreamLiveRunning},
        {CComCommandProcessor::kStreamLiveRunning, 9, {4}, CComCommandProcessor::kStreamLiveRunning},
        {CComCommandProcessor::kStreamStep, 9, {}, CComCommandProcessor::kStreamStep},
        {CComCommandProcessor::kStreamPlaying, 9, {}, CComCommandProcessor::kStreamPlaying},
        {CComCommandProcessor::kStreamIdle, 2002, {}, CComCommandProcessor::kStreamIdle},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        processor.channel().releaseAll();
        processor.setState(c.state);
        feedGop(plainGop(3), c.id);
        processor.receiveStep();
        std::vector<int32_t> codes;
        for (const Message& m : taken())
            codes.push_back(m.code);
        EXPECT_EQ(codes, c.codes) << "state " << c.state << " id " << c.id;
        // The idle state discards the GOP without a trace line, so an empty message list alone
        // does not mean that the line was written.
        const bool dropped = c.codes.empty() && c.state != CComCommandProcessor::kStreamIdle;
        EXPECT_EQ(trace.count("Unit 4: NULL-Picture or ignoring!!\n"), dropped ? 1 : 0)
            << "state " << c.state << " id " << c.id;
        EXPECT_EQ(processor.streamState(), c.stateAfter) << "state " << c.state << " id " << c.id;
    }
    // A running live stream marks its GOPs as appended and flushed.
    processor.channel().releaseAll();
    processor.setState(CComCommandProcessor::kStreamLiveRunning);
    feedGop(plainGop(3), 9);
    processor.receiveStep();
    const auto messages = taken();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].append, 1);
    EXPECT_EQ(messages[0].flush, 1);
}

// A GOP here has one of three outcomes: it is stored, it is dropped with status 18, or, when it
// has no pictures, it is passed over without a status. Odd times and extension sizes do not cost
// the GOP, while offsets or picture numbers that cannot be used do.
TEST_F(StreamReceive, GopsWithBadLengthsAreDroppedWithStatus18OrIgnored)
{
    struct Case {
        const char* name;
        Gop gop;
        bool stored;
        bool status18;
    };
    Gop pastData = plainGop(3);
    pastData.pictures[2].offset = 31;  // past the 30 bytes of data
    Gop backwards = plainGop(3);
    // Picture 1 starts at byte 10, so an offset of 5 for picture 2 would give picture 1 a negative
    // length.
    backwards.pictures[2].offset = 5;
    Gop hugeOffset = plainGop(3);
    // Close to the top of 32 bits: adding a small length to this offset in 32-bit arithmetic would
    // wrap round to a small number and pass a simple comparison with the data size.
    hugeOffset.pictures[1].offset = 0xFFFFFFF0u;
    Gop shortTime = plainGop(3);
    shortTime.pictures[1].timeBytes = 4;
    Gop longExtension = plainGop(3);
    longExtension.pictures[0].fldc = 300;
    Gop noPictures = plainGop(0);
    Gop farTime = plainGop(3);
    farTime.pictures[0].time = INT64_MAX / 2;
    // The exclusive end would be INT64_MAX - 2 + 3, one more than the type can hold, so the range
    // has to be tested without computing that sum.
    Gop lastNumber = plainGop(3, INT64_MAX - 2);  // the GOP's range would pass the largest number
    Gop hugeNumber = plainGop(3, (int64_t{1} << 48) + 1);
    // The pictures run from 2^48 - 2 to 2^48 and are accepted, while the GOP above, starting at
    // 2^48 + 1, is refused.
    Gop largestNumber = plainGop(3, (int64_t{1} << 48) - 2);
    Gop hugeFirst = plainGop(3);
    hugeFirst.first = INT64_MIN;
    const Case cases[] = {
        {"offset past data", pastData, false, true},
        {"offset going back", backwards, false, true},
        {"huge offset", hugeOffset, false, true},
        {"short time", shortTime, true, false},
        {"long extension", longExtension, true, false},
        {"no pictures", noPictures, false, false},
        {"time past any clock", farTime, true, false},
        {"picture number at the limit", lastNumber, false, true},
        {"picture number too large", hugeNumber, false, true},
        {"largest picture number", largestNumber, true, false},
        {"track's first picture at the limit", hugeFirst, false, true},
    };
    for (const Case& c : cases) {
        answers.removeAll();
        processor.channel().releaseAll();
        processor.setState(CComCommandProcessor::kStreamStep);
        feedGop(c.gop);
        processor.receiveStep();
        // After releaseAll the first free slot is 0, so a stored GOP can be looked for there.
        EXPECT_EQ(processor.channel().inUse(0), c.stored) << c.name;
        EXPECT_EQ(!taken().empty(), c.stored) << c.name;
        const auto codes = statuses();
        EXPECT_EQ(std::find(codes.begin(), codes.end(), 18) != codes.end(), c.status18) << c.name;
        if (c.stored) {
            const auto& e = processor.channel().slot(0).entry;
            int64_t sum = 0;
            for (const auto& p : e.entries)
                sum += p.length;
            // Lengths come from the distances between offsets, with the last picture reaching to
            // the end of the data. Together they must cover the 30 bytes, whichever header field
            // was odd.
            EXPECT_EQ(sum, 30) << c.name;
        }
    }
}

TEST_F(StreamReceive, AGopWithoutPicturesKeepsTheLastGopLength)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    feedGop(plainGop(6));
    processor.receiveStep();
    EXPECT_EQ(processor.gopLength(), 6);
    processor.channel().releaseAll();
    // A GOP without pictures has no length of its own. Taking its 0 would overwrite the 6 learned
    // from the GOP before it.
    feedGop(plainGop(0));
    processor.receiveStep();
    EXPECT_EQ(processor.gopLength(), 6);
}

TEST_F(StreamReceive, ShortTypeTwelveAndReleaseValuesAreIgnored)
{
    // A value that differs from anything fed below, so a short entry that was read after all would
    // show up as a change.
    processor.m_stream.answerKind = 7;
    feed(12, 0, Bytes{1, 2, 3});
    feed(20, 0, Bytes{1, 2, 3, 4});
    // The held-back entry is there to be lost: a release of four bytes, half the full size, must
    // not take it off the pending list.
    processor.m_pending.add(1, 2002, 3, "abc");
    processor.receiveStep();
    EXPECT_EQ(processor.stream().answerKind, 7);
    EXPECT_EQ(processor.m_pending.count(), 1);
    // A full type 12 value is two little-endian 32-bit numbers: the answer kind, here 3, then the
    // request flag, here 6.
    feed(12, 0, Bytes{3, 0, 0, 0, 6, 0, 0, 0});
    processor.receiveStep();
    EXPECT_EQ(processor.stream().answerKind, 3);
    EXPECT_EQ(processor.stream().requestFlag, 6);
}

// The answers to the track's range request (kind 3) give TrackInfo its two
// times: the earliest picture of the first GOP and the latest of the last,
// in whichever order they come. The GOPs are not shown and the stream being
// stepped keeps its GOP.
TEST_F(StreamReceive, TheTrackRangeComesFromItsFirstAndLastGopAndLeavesTheStreamAlone)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    feedGop(plainGop(5, 1100, -2));
    processor.receiveStep();
    // A copy of the stream state, not a reference, so it still holds the old values when they are
    // compared after the range answers.
    const auto before = processor.stream();
    taken();
    answers.removeAll();
    const int slotsBefore = slotsInUse();

    // Open GOPs: the key picture comes first in the message, the pictures
    // shown before it after it.
    Gop first = plainGop(4, 1000);
    // After the swap the earliest time belongs to the third picture and the key picture is 80 ms
    // later. Reading the first entry's time instead of the minimum would give a wrong start.
    std::swap(first.pictures[0].time, first.pictures[2].time);
    Gop last = plainGop(4, 1996);
    for (auto& p : last.pictures)
        p.time += 60'000;
    // The latest time, 120 ms after the GOP's start, now belongs to the second picture, and the
    // last one in the message has just 40 ms. The maximum has to be searched for as well.
    std::swap(last.pictures[3].time, last.pictures[1].time);
    const Bytes kindThree{3, 0, 0, 0, 0, 0, 0, 0};
    // The kind is sent again before each range GOP, as it describes the answer that follows it.
    feed(12, 0, kindThree);
    // Id 2001 brings the track's last GOP and 2000 its first. They are fed in reverse to show that
    // one time is kept until the other arrives.
    feedGop(last, 2001);
    processor.receiveStep();
    EXPECT_FALSE(hasAnswer(2, 2)) << "the range waits for its first time";
    feed(12, 0, kindThree);
    feedGop(first, 2000);
    processor.receiveStep();

    const int at = answerIndex(2, 2);
    ASSERT_GE(at, 0);
    // Two 64-bit times, the earliest first.
    ASSERT_EQ(answers.valueAt(at)->length, 16);
    int64_t range[2] = {};
    std::memcpy(range, answers.dataAt(at), sizeof range);
    // The GOP messages carry local times. Expected values go through the same conversion as the
    // processor's, so the test does not depend on the time zone of the machine.
    auto utc = [](int64_t localMs) {
        CTimeStamp t(localMs);
        t.toUtc();
        return t.toMs();
    };
    EXPECT_EQ(range[0], utc(1'700'000'000'000));
    EXPECT_EQ(range[1], utc(1'700'000'060'000 + 3 * 40));
    EXPECT_FALSE(hasAnswer(1, 1)) << "no range GOP is shown";
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(slotsInUse(), slotsBefore);
    EXPECT_EQ(processor.stream().gopLow, before.gopLow);
    EXPECT_EQ(processor.stream().gopOffset, before.gopOffset);
    EXPECT_EQ(processor.requestedPosition(), 1102);

    // A restart's GOP at the current picture comes with the same kind and
    // is shown.
    feed(12, 0, kindThree);
    // Kind 3 alone does not mark a range answer. The id 2002, unlike 2000 and 2001 above, sends
    // this GOP the normal way to a slot and to the screen.
    feedGop(plainGop(5, 1200), 2002);
    processor.receiveStep();
    EXPECT_TRUE(hasAnswer(1, 1));
    EXPECT_EQ(processor.stream().gopLow, 1200);
}

TEST_F(StreamReceive, PictureTimesArePassedOnAsUtc)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    Gop g = plainGop(2);
    feedGop(g);
    processor.receiveStep();
    const auto& e = processor.channel().slot(0).entry;
    CTimeStamp local(g.pictures[0].time);
    local.toUtc();
    EXPECT_EQ(e.entries[0].timeMs, local.toMs());
    EXPECT_EQ(e.entries[1].timeMs - e.entries[0].timeMs, 40);
    // The message posted as the picture carries the same UTC time.
    const int index = answerIndex(1, 1);
    ASSERT_GE(index, 0);
    const uint8_t* posted = answers.dataAt(index);
    const Bytes bytes(posted, posted + answers.valueAt(index)->length);
    // The field's four letters followed by its length, 8, as a little-endian 32-bit number.
    // Searching for both makes a chance match in the picture bytes less likely.
    const Bytes timeTag = {'T', 'I', 'M', 'E', 8, 0, 0, 0};
    auto it = std::search(bytes.begin(), bytes.end(), timeTag.begin(), timeTag.end());
    ASSERT_NE(it, bytes.end());
    int64_t t = 0;
    // Skips the letters and the length, eight bytes, to reach the value. It is copied with memcpy
    // because nothing guarantees its alignment inside the message.
    std::memcpy(&t, &*(it + 8), 8);
    EXPECT_EQ(t, e.entries[0].timeMs);
}

TEST_F(StreamReceive, WithoutAConsumerAStartedStreamStopsAndFreesTheSlots)
{
    processor.setState(CComCommandProcessor::kStreamStep);
    feedGop(plainGop(2));
    processor.receiveStep();
    EXPECT_TRUE(processor.stream().started);
    // With the consumer gone, nobody would hand the slots back. The next GOP therefore frees all
    // of them, including the one from the first GOP, and leaves one command queued on the
    // processor.
    attach(false);
    feedGop(plainGop(2, 1102));
    processor.receiveStep();
    taken();
    EXPECT_EQ(slotsInUse(), 0);
    EXPECT_EQ(processor.commandCount(), 1u);
    EXPECT_TRUE(taken().empty());
}

// Builds an answer that is a header and nothing more; tests feed it as type 0. The cast keeps the
// bit pattern of a negative lParam, so -8 arrives as -8 when it is read back as signed.
Bytes answerHeader(uint32_t com, int32_t lParam, uint16_t ack)
{
    CMoxialCommand header;
    header.set(2, com, 0, static_cast<uint32_t>(lParam), 0, ack);
    Bytes bytes(CMoxialCommand::kHeaderSize);
    header.writeHeader(bytes.data(), false);
    return bytes;
}

// The status depends on the command, lParam and ack together. 2013 posts status 20 with ack 2 and
// nothing with ack 1, and 2102 means something different for 1100, 1101 and 1104. The end mark is
// separate from the status: 2012 and 2004 both post 21, but just 2012 sets it.
TEST_F(StreamReceive, StreamAnswersPostTheirStatus)
{
    struct Case {
        uint32_t com;
        int32_t lParam;
        uint16_t ack;
        std::vector<int32_t> codes;
        int32_t endReached;
    } cases[] = {
        {2002, 2012, 2, {21}, 1}, {2002, 2013, 2, {20}, 2}, {2002, 2004, 2, {21}, 0},
        {1100, 2102, 2, {20}, 2}, {1101, 2102, 2, {19}, 1}, {1104, 2102, 2, {}, 0},
        {2002, 2000, 2, {27}, 0}, {2002, -8, 2, {22}, 0},   {2002, 2006, 2, {23}, 0},
        {2002, 2013, 1, {}, 0},   {2002, 77, 2, {}, 0},
    };
    for (const Case& c : cases) {
        answers.removeAll();
        // The end mark outlives a single answer, so the processor is closed and bound afresh.
        // Otherwise a case expecting 0 could see the mark of the case before.
        processor.close();
        processor.bind(4, &comm, &answers, false);
        feed(0, 2002, answerHeader(c.com, c.lParam, c.ack));
        processor.receiveStep();
        EXPECT_EQ(statuses(), c.codes) << c.lParam << " com " << c.com;
        EXPECT_EQ(processor.endReached(), c.endReached) << c.lParam << " com " << c.com;
    }
}

// The end comes in two stages. The answer marks the stream as ended and tells the decoder, while
// the pictures already delivered play on. The halt and its status follow from paceRequests, once
// the decoder reports that it needs data.
TEST_F(StreamReceive, AnEndingAnswerDuringPlayHaltsOnceTheDecoderRunsDry)
{
    processor.setRunning(true);
    processor.m_stream.direction = 5;
    processor.m_stream.gopLow = 0;
    processor.m_stream.gopHigh = 25;
    feed(0, 2002, answerHeader(2002, 2013, 2));
    processor.receiveStep();
    EXPECT_TRUE(processor.stream().ended);
    auto messages = taken();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, CDecoderCommand::kEndOfStream);
    // Still decoding: play goes on.
    processor.paceRequests();
    EXPECT_TRUE(processor.running());
    auto report = processor.channel().report();
    report.needData = 1;
    processor.channel().setReport(report);
    // Cleared so that the status 20 checked at the end can come from the halt alone.
    answers.removeAll();
    processor.paceRequests();
    EXPECT_FALSE(processor.running());
    messages = taken();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, CDecoderCommand::kHalt);
    EXPECT_EQ(statuses(), std::vector<int32_t>{20});
}

// The same answer posts status 23 when nothing is playing. During play it advances the GOP number
// by one, from 7 to 8, and neither ends the stream nor sends the decoder anything.
TEST_F(StreamReceive, OverwrittenPicturesKeepThePlayGoing)
{
    processor.setRunning(true);
    processor.m_stream.direction = 5;
    processor.m_stream.gopNumber = 7;
    feed(0, 2002, answerHeader(2002, 2006, 2));
    processor.receiveStep();
    EXPECT_TRUE(processor.running());
    EXPECT_FALSE(processor.stream().ended);
    EXPECT_EQ(processor.stream().gopNumber, 8);
    EXPECT_TRUE(taken().empty());
}

// A new position while playing makes the GOP of a request still outstanding
// be ignored; whatever answers that request, the GOP of the next request is
// shown.
TEST_F(StreamReceive, OnlyTheGopOfASupersededRequestIsIgnored)
{
    enum Answer { kNone, kEnd, kGop };
    struct Case {
        const char* what;
        bool outstanding;
        Answer answer;
        int ignored;
    } cases[] = {
        {"no request outstanding", false, kNone, 0},
        {"the outstanding request ends at the track's start", true, kEnd, 0},
        {"the outstanding request brings its GOP", true, kGop, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        processor.close();
        processor.bind(4, &comm, &answers, true);
        processor.channel().releaseAll();
        processor.setState(CComCommandProcessor::kStreamPlaying);
        processor.setRunning(true);
        processor.m_stream.direction = 4;
        // Set by hand in place of a real request. This flag decides whether the new position has
        // anything to ignore.
        processor.m_stream.requestPending = c.outstanding;
        CCommandSnapshot position;
        // Command 13 sets a new position, given as a 64-bit first argument, while the stream is
        // running.
        position.words[CCommandSnapshot::kCode] = 13;
        position.setWide(CCommandSnapshot::kFirstArgument, 20);
        processor.executeStreamCommand(position);
        if (c.answer == kEnd)
            feed(0, 2002, answerHeader(2002, 2012, 2));
        else if (c.answer == kGop)
            feedGop(plainGop(5, 1000));
        processor.receiveStep();
        taken();
        // The next command's GOP: a step to the track's start.
        processor.setRunning(false);
        processor.setState(CComCommandProcessor::kStreamStep);
        feedGop(plainGop(5, 1000), 2000);
        processor.receiveStep();
        const auto messages = taken();
        EXPECT_TRUE(!messages.empty() && messages[0].code == CDecoderCommand::kGopReady) << "the GOP is not shown";
        EXPECT_EQ(processor.requestedPosition(), 1000);
        EXPECT_EQ(trace.count("Unit 4: ignoring GOP.\n"), c.ignored);
    }
}

// The number wanted falls as GOPs get longer, from 10 for single pictures to 3 from 25 pictures
// on, all at 40 ms. The interval reported by the decoder counts too: two pictures want 8 at 40 ms
// but 12 at 400 ms.
TEST_F(StreamReceive, PlayKeepsTheTableNumberOfGopsInFlight)
{
    struct Case {
        int64_t range;
        int32_t intervalMs;
        int wanted;
    } cases[] = {{1, 40, 10}, {2, 40, 8}, {3, 40, 6}, {4, 40, 6}, {5, 40, 5}, {9, 40, 5}, {10, 40, 4},
                 {24, 40, 4}, {25, 40, 3}, {100, 40, 3}, {2, 400, 12}, {1, 1000, 5}, {5, 400, 5}};
    for (const Case& c : cases) {
        // Each entry is tried on both sides of its limit. With 10 wanted, 9 in flight must cause a
        // request and 10 must not.
        for (int inFlight : {c.wanted - 1, c.wanted}) {
            processor.channel().releaseAll();
            for (int i = 0; i < inFlight; ++i)
                processor.channel().setInUse(i, true);
            auto report = processor.channel().report();
            report.gopDuration = c.intervalMs;
            processor.channel().setReport(report);
            processor.setRunning(true);
            processor.m_stream.direction = 5;
            processor.m_stream.ended = false;
            // The previous pass may have left a request pending, which would hold back this one
            // whatever the count.
            processor.m_stream.requestPending = false;
            processor.m_stream.gopLow = 500;
            processor.m_stream.gopHigh = 500 + c.range;
            processor.paceRequests();
            EXPECT_EQ(processor.stream().requestPending, inFlight < c.wanted)
                << "range " << c.range << " interval " << c.intervalMs << " in flight " << inFlight;
            if (inFlight < c.wanted) {
                // Forward play continues at the exclusive end of the current GOP, so no picture is
                // skipped or asked for twice.
                EXPECT_EQ(processor.requestedPosition(), 500 + c.range);
            }
        }
    }
}

}  // namespace

namespace {

// The release takes the oldest held-back GOP, 1200, and leaves 1205 waiting. Its offset is a plain
// index from the start, not negated as in a GOP message, and is limited to the pictures there are:
// 99 gives 4 and -5 gives 0.
TEST_F(StreamReceive, AReleaseShowsTheHeldBackGopAtThePictureItNames)
{
    struct Case {
        int32_t offset;
        int64_t seek;
    } cases[] = {{2, 2}, {0, 0}, {99, 4}, {-5, 0}};
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        processor.m_pending.removeAll();
        processor.setState(CComCommandProcessor::kStreamStep);
        feed(19, 2002, message(plainGop(5, 1200)));
        feed(19, 2002, message(plainGop(5, 1205)));
        processor.receiveStep();
        EXPECT_TRUE(taken().empty());
        EXPECT_EQ(processor.m_pending.count(), 2);
        Bytes release;
        // A release is two 32-bit numbers: a source value that can name a GOP, then the picture
        // offset.
        put32(release, 0);
        put32(release, static_cast<uint32_t>(c.offset));
        feed(20, 0, release);
        processor.receiveStep();
        EXPECT_EQ(processor.m_pending.count(), 1) << c.offset;
        const auto messages = taken();
        ASSERT_EQ(messages.size(), 2u) << c.offset;
        EXPECT_EQ(messages[1].index, c.seek) << c.offset;
        EXPECT_EQ(processor.channel().slot(0).entry.entries.front().frameNumber, 1200);
    }
}

// After a resynchronising answer (kind 24) a release naming the GOP being
// shown shows it again from the picture it names, moved off B pictures,
// and forgets the held-back GOPs.
TEST_F(StreamReceive, AResyncReleaseOfTheShownGopReusesItsSlot)
{
    struct Case {
        int32_t offset;
        int64_t seek;
    } cases[] = {{1, 0}, {3, 4}, {0, 2}, {99, 3}, {-3, 2}};
    constexpr uint32_t kShownSource = 77;
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        processor.m_pending.removeAll();
        // The previous case left kind 24 behind, which would change how this case's entries are
        // treated.
        processor.m_stream.answerKind = 0;
        processor.setState(CComCommandProcessor::kStreamStep);
        // I B B P B
        Gop shown = plainGop(5, 1300);
        const uint32_t kinds[] = {1, 4, 4, 2, 4};
        for (size_t i = 0; i < 5; ++i)
            shown.pictures[i].kind = kinds[i];
        feedGop(shown);
        processor.receiveStep();
        auto messages = taken();
        ASSERT_FALSE(messages.empty());
        const int32_t slot = messages.front().slot;
        ASSERT_GE(slot, 0);
        // Gives the stored GOP a source value that the release can name. Together with the current
        // slot in the decoder's report below, it lets the processor recognise the GOP as the one
        // on screen.
        processor.channel().slot(slot).entry.description.sourceValue = kShownSource;
        auto report = processor.channel().report();
        report.currentGop = slot;
        processor.channel().setReport(report);

        feed(19, 2002, message(plainGop(5, 1305)));
        feed(19, 2002, message(plainGop(5, 1310)));
        processor.receiveStep();
        EXPECT_TRUE(taken().empty());
        ASSERT_EQ(processor.m_pending.count(), 2);
        processor.m_stream.answerKind = 24;
        // Set so that the test can see the release clear it: the GOP is already here and no answer
        // is awaited any more.
        processor.m_stream.requestPending = true;
        Bytes release;
        put32(release, kShownSource);
        put32(release, static_cast<uint32_t>(c.offset));
        feed(20, 0, release);
        processor.receiveStep();
        EXPECT_EQ(processor.m_pending.count(), 0) << c.offset;
        EXPECT_FALSE(processor.m_stream.requestPending) << c.offset;
        messages = taken();
        ASSERT_EQ(messages.size(), 2u) << c.offset;
        EXPECT_EQ(messages[0].code, CDecoderCommand::kGopReady);
        EXPECT_EQ(messages[0].slot, slot) << c.offset;
        EXPECT_EQ(messages[1].index, c.seek) << c.offset;
        EXPECT_EQ(processor.channel().slot(slot).entry.entries.front().frameNumber, 1300) << c.offset;
        // The GOP is shown again from where it lies. A second slot in use would mean it had been
        // copied or that a held-back GOP had been stored.
        EXPECT_EQ(slotsInUse(), 1) << c.offset;
    }
}

}  // namespace


namespace {

// A GOP record of the stream extension: the extended picture header, the
// frame table at 512, the frames from 8192; `mask` marks the key pictures.
Bytes indexRecord(uint32_t frames, uint32_t mask)
{
    constexpr size_t kHeaderBytes = 8192;
    Bytes table, payload;
    for (uint32_t i = 0; i < frames; ++i) {
        // The fields add up to the record size given in the header: three 32-bit numbers, a 64-bit
        // time, 12 zero bytes, two single bytes and two of padding make 36. Adding a field means
        // changing recordSize too.
        put32(table, static_cast<uint32_t>(payload.size()));
        put32(table, i);
        put32(table, 100);
        put64(table, static_cast<int64_t>(1'700'000'000'000 + 40 * i));
        table.insert(table.end(), 12, 0);
        table.push_back(i == 0 ? 1 : 2);
        table.push_back(0);
        table.insert(table.end(), 2, 0);  // 36-byte records
        payload.insert(payload.end(), 100, static_cast<uint8_t>(i + 1));
    }
    recwrite::ExtHeader h;
    h.formatCode = 'h';
    h.dataOffset = kHeaderBytes;
    h.tableOffset = 512;
    // An empty list directly behind the table. For four frames the table takes 144 bytes, so this
    // is 656.
    h.listOffset = static_cast<uint16_t>(512 + table.size());
    h.listLength = 0;
    h.timeMs1970 = 1'700'000'000'000;
    h.frameCount = frames;
    h.dataLength = static_cast<uint32_t>(payload.size());
    h.recordSize = 36;
    h.frameMask = mask;
    Bytes record = recwrite::writeExtHeader(h);
    record.insert(record.end(), table.begin(), table.end());
    record.resize(kHeaderBytes, 0);
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

TEST_F(StreamReceive, SearchTrackGopsStartAtTheKeyPictureTheRequestAsksFor)
{
    struct Case {
        int32_t request;
        uint32_t mask;
        int64_t seek;
    } cases[] = {
        {2000, 0b0100, 2}, {2000, 0, 0}, {2000, 0b1010, 1}, {2001, 0, 3},
        {2001, 0b0110, 2}, {2001, 0b10000, 0}, {3102, 0b1000, 3}, {3103, 0, 3},
    };
    processor.setSearchTrack(true);
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        processor.setState(CComCommandProcessor::kStreamStep);
        feed(1, c.request, indexRecord(4, c.mask));
        processor.receiveStep();
        const auto messages = taken();
        ASSERT_EQ(messages.size(), 2u) << c.request << " mask " << c.mask;
        EXPECT_EQ(messages[1].index, c.seek) << c.request << " mask " << c.mask;
        const CResultEntry& e = processor.channel().slot(0).entry;
        ASSERT_EQ(e.entries.size(), 4u);
        EXPECT_EQ(e.data.length(), 400);
    }
    // A record the GOP index cannot read is dropped with status 18.
    answers.removeAll();
    processor.channel().releaseAll();
    Bytes broken = indexRecord(4, 0);
    // The cut falls inside the frame table, which runs from 512 to 656, so the header is still
    // whole but the table is incomplete and the frames are gone.
    broken.resize(600);
    feed(1, 2000, broken);
    processor.receiveStep();
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(statuses(), std::vector<int32_t>{18});
}

}  // namespace

namespace {

TEST_F(StreamReceive, SearchTracksHoldAtMostThreeGopsAheadAndAskBackwardOnceASecond)
{
    int64_t clock = 100'000;
    // The clock is read through a reference, so adding to the variable moves the processor's time
    // without any waiting.
    processor.setClock([&] { return clock; });
    processor.setSearchTrack(true);
    comm.setStreamExtension(true);
    ASSERT_TRUE(comm.getStreamExtension());
    // Puts the stream into the same playing state for each check, with no request pending, so that
    // the limit under test is the only thing that can hold a request back.
    auto play = [&](int32_t direction) {
        processor.setRunning(true);
        processor.m_stream.direction = direction;
        processor.m_stream.ended = false;
        processor.m_stream.requestPending = false;
        processor.m_stream.gopLow = 1000;
        processor.m_stream.gopHigh = 1001;  // one-picture GOPs would want 10
    };
    // Forward: the held-back GOPs count.
    for (int held = 0; held <= 4; ++held) {
        processor.m_pending.removeAll();
        // The content does not matter here, just the number of entries held. No slot is in use, so
        // the limit of three must come from the pending list.
        for (int i = 0; i < held; ++i)
            processor.m_pending.add(1, 2002, 3, "abc");
        play(5);
        processor.paceRequests();
        EXPECT_EQ(processor.stream().requestPending, held < 3) << held << " held back";
    }
    // Backward: one request a second, whatever is in flight.
    processor.m_pending.removeAll();
    play(4);
    processor.m_stream.lastRequestTime = clock - 2000;
    processor.paceRequests();
    EXPECT_TRUE(processor.stream().requestPending);
    EXPECT_EQ(processor.stream().lastRequestTime, clock);
    // Backward play asks for the picture just before the current GOP, 1000 - 1.
    EXPECT_EQ(processor.requestedPosition(), 999);
    clock += 500;
    // Cleared by hand so that the time since the last request, 500 ms, is what stops the next one.
    processor.m_stream.requestPending = false;
    processor.paceRequests();
    EXPECT_FALSE(processor.stream().requestPending);
    // Now 1001 ms after the last request. The refused attempt in between did not restart the
    // second.
    clock += 501;
    processor.paceRequests();
    EXPECT_TRUE(processor.stream().requestPending);
}

}  // namespace

}  // namespace stream_receive_test
