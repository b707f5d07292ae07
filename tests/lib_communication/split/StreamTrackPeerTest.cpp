// Search tracks through the recorder's stream extension, against the
// streaming recorder peer at protocol levels 15 and 19, opened as the
// communication element opens them (the search-track flag makes the
// communicator select the track through the stream extension): the records the
// commands send (82, 13, 4/5 with play, 85) as the peer reads them, the GOP
// the peer answers with and where the stream decoder is told to start;
// the GOP number from the decoder's window; forward play holds at most
// three GOPs back and takes the recorder's releases; backward play asks
// once a second.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace stream_track_peer_test {

namespace {

using namespace devicetest;
using namespace streamtest;

constexpr int kGops = 20;
constexpr int kPictures = 5;  // per GOP; picture n of the track lies in GOP n / 5
constexpr uint32_t kTrack = 7;  // the search track

// Playback requests as the peer sees them.
constexpr uint16_t kComSelect = 5;
constexpr uint16_t kComFirst = 1100;
constexpr uint16_t kComForward = 1102;
constexpr uint16_t kComBackward = 1103;
constexpr uint16_t kComGop = 1104;
constexpr uint16_t kComGopByValue = 1108;
constexpr uint16_t kComRelease = 32;
constexpr uint16_t kSearchBit = 16;

CCommandSnapshot command(int32_t code, int64_t value = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.setValue(value);
    return s;
}

// A step (4 back, 5 forward) of `count` pictures, or play.
CCommandSnapshot picture(int32_t code, uint16_t count = 0, bool play = false)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.words[6] = play ? 1 : 0;
    s.words[7] = static_cast<int32_t>(uint32_t{count} << 16);
    return s;
}

// A step (4 back, 5 forward) of `count` whole GOPs.
CCommandSnapshot gops(int32_t code, uint16_t count)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.words[7] = count;
    return s;
}

class StreamTrackPeer : public DevicePeerTest {
protected:
    // Connects at this version and opens the search track, which the
    // recorder streams: through its stream extension below level 20. The
    // track is open with the GOP that came with its selection; that GOP and
    // the requests so far are then forgotten.
    void open(const char* version)
    {
        startReady(at(version), withSearchTrack(kTrack));
        oxpeer::StreamTrack track;
        track.extension = true;
        track.number = kTrack;
        track.gops = oxpeer::plainGops(kGops, kPictures, 100);
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        processor.setClock([this] { return clock; });
        ASSERT_TRUE(processor.openAttached(6, kTrack, &comm, &answers));
        ASSERT_TRUE(processor.sTrackMode());
        ASSERT_TRUE(pollUntil([&] {
            processor.process();
            return processor.isTrackOpen() && comm.activeSendQueue().buffer().length() == 0 &&
                   comm.streamList().count() == 0;
        })) << "the track did not open";
        ASSERT_TRUE(comm.liveOption());
        ASSERT_EQ(comm.getStreamExtension(), comm.protocolLevel() < 20);
        ASSERT_EQ(comm.m_trackSelected, comm.protocolLevel() < 20);
        const auto log = recorder->log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].com, kComSelect);
        EXPECT_EQ(log[0].value, kTrack);
        EXPECT_EQ(log[0].gop, 0);
        recorder->clearLog();
        // The decoder is told the track comes through the stream extension.
        int32_t source = -1;
        for (const CDecoderCommand& c : processor.channel().take())
            if (c.code == CDecoderCommand::kOpen)
                source = c.openMode;
        EXPECT_EQ(source, comm.protocolLevel() < 20 ? 1 : 0);
        processor.channel().releaseAll();
    }
    void TearDown() override
    {
        recorder.reset();
        DevicePeerTest::TearDown();
    }
    // Runs passes until the peer has seen `count` requests and the client
    // has nothing outstanding, then a few more.
    void settle(size_t count)
    {
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return recorder->log().size() >= count && comm.activeSendQueue().buffer().length() == 0 &&
                   comm.streamList().count() == 0;
        })) << "the peer saw " << recorder->log().size() << " of " << count;
        passes(5);
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i) {
            step();
            processor.streamCommandStep();
        }
    }
    // From the first GOP, play forward at level 15 with the recorder
    // holding GOPs back: the play request and three paced ones.
    void playForwardHoldingBack()
    {
        open("3.7.11");
        run(command(1));
        shown();
        recorder->setHoldForward(true);
        ASSERT_TRUE(processor.queueCommand(picture(5, 0, true)));
        settle(4);
    }
    // Queues the command and runs until the peer answered one more request.
    void run(const CCommandSnapshot& s)
    {
        const size_t before = recorder->log().size();
        ASSERT_TRUE(processor.queueCommand(s));
        settle(before + 1);
    }
    oxpeer::StreamLogEntry lastRequest() const
    {
        const auto log = recorder->log();
        return log.empty() ? oxpeer::StreamLogEntry() : log.back();
    }
    // The decoder messages queued since the last call: slot of the last GOP
    // ready (-1 none) and the last seek offset (-1 none).
    struct Shown {
        int slot = -1;
        int64_t seek = -1;
    };
    Shown shown()
    {
        Shown out;
        for (const CDecoderCommand& c : processor.channel().take()) {
            if (c.code == CDecoderCommand::kGopReady)
                out.slot = c.slot;
            else if (c.code == CDecoderCommand::kPosition || c.code == CDecoderCommand::kPositionSkippable)
                out.seek = c.index;
        }
        return out;
    }
    // The decoder shows entry `position` of the slot while playing.
    void report(int slot, int position)
    {
        auto r = processor.channel().report();
        r.updated = 1;
        r.playing = 1;
        r.currentGop = slot;
        r.position = position;
        processor.channel().setReport(r);
        processor.streamCommandStep();
    }
    int64_t firstShown(int slot) { return processor.channel().slot(slot).entry.entries.front().frameNumber; }
    // What the peer saw last (a value or Ident of -1 is not checked), and
    // the GOP the decoder was then told to show from `seek` on.
    void expectRequestAndGop(const char* what, uint16_t com, uint32_t code, uint16_t mode, int64_t value, int ident,
                             int gop, int64_t seek)
    {
        const auto seen = lastRequest();
        EXPECT_EQ(seen.com, com) << what;
        EXPECT_EQ(seen.code, code) << what;
        EXPECT_EQ(seen.mode, mode) << what;
        if (value >= 0) {
            EXPECT_EQ(seen.value, value) << what;
        }
        if (ident >= 0) {
            EXPECT_EQ(seen.ident, ident) << what;
        }
        EXPECT_EQ(seen.gop, gop) << what;
        const Shown s = shown();
        ASSERT_GE(s.slot, 0) << what;
        EXPECT_EQ(firstShown(s.slot), gop * kPictures) << what;
        EXPECT_EQ(s.seek, seek) << what;
    }
    int count(uint16_t com) const
    {
        int n = 0;
        for (const auto& e : recorder->log())
            n += e.com == com ? 1 : 0;
        return n;
    }

    int64_t clock = 1'000'000;
    std::unique_ptr<oxpeer::StreamRecorder> recorder;
    CValueList answers;
    StreamProcessor processor;
};

TEST_F(StreamTrackPeer, CommandsSendTheirRecordsAndTheGopIsShownWhereTheyPoint)
{
    open("3.7.11");
    struct Case {
        const char* what;
        CCommandSnapshot command;
        uint16_t com;
        uint32_t code;
        uint16_t mode;
        int64_t value;  // -1: not checked
        int gop;
        int64_t seek;
    } cases[] = {
        // First GOP: a search answer starts at its first picture.
        {"first", command(1), kComFirst, 1100, 3 + kSearchBit, -1, 0, 0},
        // A position: GOP (37 - 0) / 5 + 0 = 7 by record 13, from picture 2.
        {"position", command(13, 37), kComGopByValue, 1108, 1 + kSearchBit, 7, 7, 2},
        {"position at a GOP start", command(13, 50), kComGopByValue, 1108, 1 + kSearchBit, 10, 10, 0},
        // Steps without the decoder's window: the snapshot itself.
        {"step forward", picture(5), kComForward, 1102, 1 + kSearchBit, -1, 11, 0},
        {"step back", picture(4), kComBackward, 1103, 1 + kSearchBit, -1, 10, 0},
        // Counted steps go by whole GOPs from the last one stored, with
        // record 82; the count adds 16 to the mode.
        {"three GOPs on", gops(5, 3), kComGop, 1128, 1 + kSearchBit + 16, 13, 13, 0},
        {"two GOPs back", gops(4, 2), kComGop, 1128, 1 + kSearchBit + 16, 11, 11, 0},
    };
    for (const Case& c : cases) {
        run(c.command);
        expectRequestAndGop(c.what, c.com, c.code, c.mode, c.value, -1, c.gop, c.seek);
        processor.channel().releaseAll();
    }
}

// With the decoder's window (the GOP it shows), a step asks for a GOP by
// number with record 82: from the window's GOP, at least one GOP on with
// the stream extension; the picture inside it is where the decoder starts.
TEST_F(StreamTrackPeer, StepsFromTheDecodersWindowAskForTheGopByNumber)
{
    open("3.7.11");
    struct Case {
        const char* what;
        CCommandSnapshot command;
        int64_t gop;     // the number record 82 names
        int64_t seek;    // where the decoder starts in it
        uint16_t ident;  // 10 when the GOP is not past the last one stored, else 11
        uint16_t mode = 1 + kSearchBit;
    } cases[] = {
        // Shown: GOP 7 (pictures 35-39), picture 36.
        // Inside the window the offset is taken from the window's GOP.
        {"one on, inside the window", picture(5), 8, 2, 11},
        {"twelve on, past its end", picture(5, 12), 9, 3, 11},
        {"three back, before its start", picture(4, 3), 6, 3, 10},
        {"one back, inside the window", picture(4), 6, 0, 10},
        // Counted: whole GOPs from the window's.
        {"three GOPs on", gops(5, 3), 10, 0, 11, 1 + kSearchBit + 16},
        {"two GOPs back", gops(4, 2), 5, 0, 10, 1 + kSearchBit + 16},
    };
    run(command(1));  // the GOP length
    shown();
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        run(command(13, 36));
        const Shown at = shown();
        ASSERT_GE(at.slot, 0) << c.what;
        ASSERT_EQ(firstShown(at.slot), 35) << c.what;
        report(at.slot, 1);
        ASSERT_TRUE(processor.stream().windowValid) << c.what;
        ASSERT_EQ(processor.requestedPosition(), 36) << c.what;

        run(c.command);
        expectRequestAndGop(c.what, kComGop, 1128, c.mode, c.gop, c.ident, static_cast<int>(c.gop), c.seek);
    }
}

// Forward play through the stream extension: the recorder holds GOPs back
// (Ack 1025); the client keeps at most three of them and asks for the next
// only when the recorder released one, which it then shows where the
// release says.
TEST_F(StreamTrackPeer, ForwardPlayHoldsAtMostThreeGopsBackAndShowsWhatIsReleased)
{
    playForwardHoldingBack();
    passes(20);
    EXPECT_TRUE(processor.running());
    EXPECT_EQ(count(kComForward), 3);
    EXPECT_EQ(recorder->heldCount(), 3);
    EXPECT_EQ(processor.m_pending.count(), 3);
    for (const auto& e : recorder->log())
        if (e.com == kComForward) {
            EXPECT_EQ(e.mode, 1) << "a paced forward request carries no search bit";
            EXPECT_EQ(e.ack, oxpeer::StreamRecorder::kAckHeldBack);
        }
    shown();

    // Each release shows the oldest held GOP from the picture it names; one
    // more is asked for, and never more than three are held.
    for (int released = 1; released <= 3; ++released) {
        ASSERT_TRUE(recorder->releaseHeld(2));
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return count(kComForward) == 3 + released && comm.streamList().count() == 0 &&
                   recorder->heldCount() == 3;
        })) << released;
        passes(10);
        EXPECT_EQ(count(kComForward), 3 + released);
        const Shown s = shown();
        ASSERT_GE(s.slot, 0) << released;
        EXPECT_EQ(firstShown(s.slot), released * kPictures) << released;
        EXPECT_EQ(s.seek, 2) << released;
        EXPECT_EQ(processor.m_pending.count(), 3) << released;
    }
    EXPECT_EQ(recorder->mostHeld(), 3);
}

// A stop during forward play through the stream extension asks the
// recorder to resynchronise (request 24); its release shows the GOP it
// names, the held-back GOPs are forgotten and the decoder is halted.
TEST_F(StreamTrackPeer, AStopDuringForwardPlayTakesTheRecordersRelease)
{
    playForwardHoldingBack();
    ASSERT_EQ(processor.m_pending.count(), 3);
    shown();
    ASSERT_TRUE(processor.queueCommand(command(0)));
    // The decoder has reported what it shows: the stop need not wait for it.
    auto r = processor.channel().report();
    r.updated = 1;
    r.playing = 1;
    r.currentGop = -1;
    processor.channel().setReport(r);
    const auto before = std::chrono::steady_clock::now();
    settle(5);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
    const auto stop = lastRequest();
    EXPECT_EQ(stop.com, 24);
    EXPECT_EQ(stop.ident, 24);
    EXPECT_FALSE(processor.running());
    EXPECT_EQ(processor.m_pending.count(), 0);
    EXPECT_FALSE(processor.stream().requestPending);
    bool halted = false;
    int ready = -1;
    for (const CDecoderCommand& c : processor.channel().take()) {
        halted = halted || c.code == CDecoderCommand::kHalt;
        if (c.code == CDecoderCommand::kGopReady)
            ready = c.slot;
    }
    EXPECT_TRUE(halted);
    // The release names the GOP the recorder answered last: the third held back.
    ASSERT_GE(ready, 0);
    EXPECT_EQ(firstShown(ready), 3 * kPictures);
}

// A position while a search track plays forward through the stream
// extension: the decoder halts, the recorder is asked to resynchronise
// (request 24), then for the GOP by record 13 with kind 29, and the play
// goes on from there, also after the recorder had reported the track's end.
TEST_F(StreamTrackPeer, APositionDuringPlayResynchronisesAndPlaysOnFromThere)
{
    open("3.7.11");
    run(command(1));
    shown();
    // Nothing is held back: the client asks on to the track's end.
    ASSERT_TRUE(processor.queueCommand(picture(5, 0, true)));
    settle(kGops + 1);
    ASSERT_EQ(lastRequest().reason, oxpeer::StreamRecorder::kReasonAfterLast);
    ASSERT_TRUE(processor.running());
    ASSERT_TRUE(processor.stream().ended);
    processor.channel().releaseAll();
    shown();
    recorder->clearLog();
    ASSERT_TRUE(processor.queueCommand(command(13, 62)));
    settle(2);
    const auto log = recorder->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].com, 24);
    EXPECT_EQ(log[0].ident, 24);
    EXPECT_EQ(log[1].com, kComGopByValue);
    EXPECT_EQ(log[1].ident, 29);
    EXPECT_EQ(log[1].value, 12);
    EXPECT_EQ(log[1].gop, 12);
    bool halted = false, played = false;
    int ready = -1;
    int64_t seek = -1;
    for (const CDecoderCommand& c : processor.channel().take()) {
        halted = halted || (c.code == CDecoderCommand::kHalt && c.option == 1);
        if (c.code == CDecoderCommand::kGopReady && ready < 0)
            ready = c.slot;
        if (c.code == CDecoderCommand::kPosition && seek < 0)
            seek = c.index;
        played = played || (c.code == CDecoderCommand::kPlay && c.forward == 1);
    }
    EXPECT_TRUE(halted);
    ASSERT_GE(ready, 0);
    EXPECT_EQ(firstShown(ready), 60);
    EXPECT_EQ(seek, 2);
    EXPECT_TRUE(played);
    EXPECT_TRUE(processor.running());
    // The play asks on after the new GOP.
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return recorder->log().size() >= 3;
    }));
    EXPECT_EQ(recorder->log()[2].com, kComForward);
    EXPECT_EQ(recorder->log()[2].gop, 13);
}

// Backward play asks for the previous GOP once a second, with the search
// bit, however many GOPs are in flight.
TEST_F(StreamTrackPeer, BackwardPlayAsksOnceASecond)
{
    open("3.7.11");
    run(command(1));  // the GOP length
    run(command(13, 50));
    shown();
    run(picture(4, 0, true));
    EXPECT_TRUE(processor.running());
    EXPECT_EQ(lastRequest().com, kComBackward);
    EXPECT_EQ(lastRequest().gop, 9);
    const int64_t started = clock;
    struct Tick {
        int64_t advanceMs;
        int requests;  // backward requests seen so far
    } ticks[] = {{500, 1}, {500, 1}, {1, 2}, {999, 2}, {2, 3}, {3000, 4}};
    for (const Tick& t : ticks) {
        clock += t.advanceMs;
        passes(5);
        pollUntil([&] {
            processor.streamCommandStep();
            return comm.activeSendQueue().buffer().length() == 0 && comm.streamList().count() == 0;
        });
        EXPECT_EQ(count(kComBackward), t.requests) << "at +" << clock - started << " ms";
    }
    int gop = 9;
    for (const auto& e : recorder->log()) {
        if (e.com != kComBackward)
            continue;
        EXPECT_EQ(e.gop, gop--);
        if (gop < 8) {
            EXPECT_EQ(e.mode, 1 + kSearchBit) << "a paced backward request carries the search bit";
        }
    }
}

// At level 19 a GOP by picture mask goes out with kind 31; the recorder's
// answer is held back, the client names the picture with record 85 and the
// recorder's release shows the GOP from there.
TEST_F(StreamTrackPeer, AGopByPictureMaskIsShownFromTheReleasedPicture)
{
    open("3.17");
    CCommandSnapshot byMask = command(20);
    byMask.setWide(8, 12);      // the GOP
    byMask.words[10] = 0b1000;  // picture 3
    run(byMask);
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return count(kComRelease) == 1 && comm.streamList().count() == 0;
    }));
    passes(10);
    const auto log = recorder->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].com, kComGop);
    EXPECT_EQ(log[0].code, 1126u);
    EXPECT_EQ(log[0].ident, 31);
    EXPECT_EQ(log[0].value, 12);
    EXPECT_EQ(log[1].com, kComRelease);
    EXPECT_EQ(log[1].value, 3);
    const Shown s = shown();
    ASSERT_GE(s.slot, 0);
    EXPECT_EQ(firstShown(s.slot), 12 * kPictures);
    EXPECT_EQ(s.seek, 3);
    EXPECT_EQ(processor.m_pending.count(), 0);
}

// From level 20 a search track streams GOP records without the stream
// extension: the first GOP starts at its lowest key picture, the last at
// its highest, or at its last picture when it has none.
TEST_F(StreamTrackPeer, FirstAndLastGopRecordsStartAtTheirKeyPictures)
{
    open("MPG1.0.20");
    ASSERT_FALSE(comm.getStreamExtension());
    struct Case {
        const char* what;
        int32_t code;
        std::vector<uint32_t> kinds;  // of the first or the last GOP
        int64_t seek;
    } cases[] = {
        {"first, key picture 2", 1, {2, 2, 1, 2, 2}, 2},
        {"first, key pictures 1 and 3", 1, {2, 1, 2, 1, 2}, 1},
        {"first, no key picture", 1, {2, 2, 2, 2, 2}, 0},
        {"last, key pictures 1 and 3", 8, {2, 1, 2, 1, 2}, 3},
        {"last, no key picture", 8, {2, 2, 2, 2, 2}, 4},
    };
    for (const Case& c : cases) {
        oxpeer::StreamTrack track = recorder->track();
        track.gops[c.code == 1 ? 0 : kGops - 1].kinds = c.kinds;
        recorder.reset();
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        processor.channel().releaseAll();
        run(command(c.code));
        const auto seen = lastRequest();
        EXPECT_EQ(seen.com, c.code == 1 ? kComFirst : kComFirst + 1) << c.what;
        EXPECT_EQ(seen.mode, 3) << c.what << ": no search bit without the stream extension";
        const Shown s = shown();
        ASSERT_GE(s.slot, 0) << c.what;
        EXPECT_EQ(s.seek, c.seek) << c.what;
    }
}

// The communicator's track open, from the owner's search-track flag: the
// recorder streams a search track through its stream extension (below
// level 20: selected by Target 5 Com 11 from level 8, or with the live
// stream switch at levels 12 to 19) or, from level 20, with the stream
// prepared by Com 20 with LParam 0. A plain track clears the flag, and a
// search track selected before is first stopped the way it was started.
struct OpenCase {
    const char* name;
    const char* version;
    std::vector<uint32_t> tracks;  // selected in turn; the last decides
    // Requests that must have been sent {Target, Com, LParam} and {Target,
    // Com} pairs that must not.
    std::vector<std::array<uint32_t, 3>> sent;
    std::vector<std::array<uint16_t, 2>> unsent;
    bool extension;
    bool selected;  // the track-selected mark
};

class SearchTrackOpen : public DevicePeerTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(SearchTrackOpen, SelectsAsTheRecorderStreamsTheTrack)
{
    const OpenCase& c = GetParam();
    startReady(at(c.version), withSearchTrack(kTrack));
    for (uint32_t track : c.tracks)
        ASSERT_TRUE(comm.selectTrack(static_cast<int32_t>(track), track == kTrack, 1, 0)) << track;
    ASSERT_TRUE(pollUntil([&] { return comm.activeSendQueue().buffer().length() == 0; }));
    for (const auto& want : c.sent) {
        bool found = false;
        for (const oxpeer::Request& r : sent(static_cast<uint16_t>(want[0]), static_cast<uint16_t>(want[1])))
            found = found || r.lParam == want[2];
        EXPECT_TRUE(found) << "Target " << want[0] << " Com " << want[1] << " LParam " << want[2];
    }
    for (const auto& never : c.unsent)
        EXPECT_TRUE(sent(never[0], never[1]).empty()) << "Target " << never[0] << " Com " << never[1];
    EXPECT_EQ(comm.getStreamExtension(), c.extension);
    EXPECT_EQ(comm.m_trackSelected, c.selected);
    EXPECT_EQ(comm.currentTrack(), static_cast<int32_t>(c.tracks.back()));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SearchTrackOpen,
    testing::Values(OpenCase{"Level9Search", "2.1.4", {kTrack}, {{5, 11, 0}}, {{2, 5}}, true, false},
                    OpenCase{"Level9Plain", "2.1.4", {1}, {{2, 5, 1}}, {{5, 11}}, false, false},
                    OpenCase{"Level9SearchThenPlain", "2.1.4", {kTrack, 1}, {{5, 11, 0}, {5, 2, 0}, {2, 5, 1}},
                             {}, false, false},
                    OpenCase{"Level15Search", "3.7.11", {kTrack}, {{2, 19, 4}, {2, 5, kTrack}}, {{5, 11}}, true,
                             true},
                    OpenCase{"Level15Plain", "3.7.11", {1}, {{2, 5, 1}}, {{2, 19}}, false, false},
                    OpenCase{"Level20Search", "MPG1.0.20", {kTrack}, {{2, 20, 0}, {2, 5, kTrack}}, {{5, 11}},
                             false, false},
                    OpenCase{"Level20Plain", "MPG1.0.20", {1}, {{2, 20, 0xFFFFFFFFu}, {2, 5, 1}}, {{2, 19}},
                             false, false}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

}  // namespace

// A go to a time on the search track (the index search's jump to an event)
// sends the filter from that time and a first-GOP request: the recorder
// answers the GOP that holds the time, here GOP 3 (pictures 15 to 19).
TEST_F(StreamTrackPeer, AGoToATimeAsksForTheFirstGopFromThatTime)
{
    open("3.7.11");
    CTimeStamp at;
    // The peer's records start at 1'700'000'000'000 ms since 1970 (UTC):
    // 14 November 2023 22:13:20; picture 15 lies 15 x 40 ms later.
    ASSERT_TRUE(at.setDate(14, 11, 2023, 22, 13, 20, 15 * 40, true));
    run(command(11, at.toMs()));
    const auto seen = lastRequest();
    EXPECT_EQ(seen.com, kComFirst);
    EXPECT_EQ(seen.code, 1100u);
    EXPECT_EQ(seen.gop, 3);
    const Shown s = shown();
    ASSERT_GE(s.slot, 0);
    EXPECT_EQ(firstShown(s.slot), 3 * kPictures);
}

}  // namespace stream_track_peer_test
