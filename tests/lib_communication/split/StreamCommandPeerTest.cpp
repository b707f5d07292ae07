// The recorder handler's stream commands against the recorder peer at
// protocol level 20: the GOP requests each command sends (the peer reads
// their payload with its own reader), the GOPs the peer answers with and
// what the stream decoder is told; stepping inside the stored GOP, play
// forward with its GOPs in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "tracks/queue/DecoderCommandQueue.h"
#include "support/TestSupport.h"

namespace stream_command_peer_test {

namespace {

using namespace devicetest;
using namespace streamtest;


constexpr int kGops = 40;
constexpr int64_t kTime = 13'350'000'000'000;  // ms since 1601

int64_t localTime(int64_t utcMs)
{
    CTimeStamp t(utcMs);
    t.toLocal();
    return t.toMs();
}

class StreamCommandPeer : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        startReady(at("MPG1.0.20"));
        // A track of 40 GOPs of five pictures from 1000; times 40 ms apart.
        oxpeer::StreamTrack track;
        track.gops = oxpeer::plainGops(kGops, 5, 10);
        track.first = 1000;
        track.startMs = localTime(kTime) - 40 * 57;  // kTime is picture 1057
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        ASSERT_EQ(comm.protocolLevel(), 20);
        processor.bind(6, &comm, &answers, true);
    }
    void TearDown() override
    {
        recorder.reset();
        DevicePeerTest::TearDown();
    }
    std::vector<oxpeer::StreamLogEntry> streamRequests() const { return recorder->log(); }
    // Runs the command and the passes until its GOP is stored.
    void run(const CCommandSnapshot& command)
    {
        const size_t before = streamRequests().size();
        ASSERT_TRUE(processor.queueCommand(command));
        processor.streamCommandStep();
        ASSERT_TRUE(pollUntil([&] { return streamRequests().size() > before; }));
        ASSERT_TRUE(pollUntil([&] { return comm.streamList().count() >= 2; }));
        processor.streamCommandStep();
    }
    std::vector<CDecoderCommand> messages() { return processor.channel().take(); }
    // A track of GOPs of `pictures` pictures each in place of the fixture's.
    void useGopsOf(int pictures)
    {
        oxpeer::StreamTrack track = recorder->track();
        track.gops = oxpeer::plainGops(kGops, pictures, 10);
        recorder.reset();
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
    }
    int slotsInUse()
    {
        int n = 0;
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            n += processor.channel().inUse(i) ? 1 : 0;
        return n;
    }
    // Passes until the client has nothing outstanding, then a few more.
    void settle()
    {
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return comm.activeSendQueue().buffer().length() == 0 && comm.streamList().count() == 0 &&
                   !processor.stream().requestPending;
        }));
        for (int i = 0; i < 10; ++i) {
            step();
            processor.streamCommandStep();
        }
    }
    std::vector<int32_t> statuses() const { return statusCodes(answers); }

    std::unique_ptr<oxpeer::StreamRecorder> recorder;
    CValueList answers;
    StreamProcessor processor;
};

CCommandSnapshot command(int32_t code, int64_t value = 0, int32_t playWord = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.setValue(value);
    if (playWord)
        s.words[6] = playWord;
    return s;
}

TEST_F(StreamCommandPeer, EachCommandSendsItsRequestAndTheGopIsShownAtItsStart)
{
    struct Case {
        int32_t code;
        int64_t value;
        uint32_t request;
        int64_t requestValue;
        int64_t seek;
    } cases[] = {
        {1, 0, 2000, 0, 0},        // first GOP, from its first picture
        {8, 0, 2001, 0, 4},        // last GOP: its last picture
        {13, 123, 2002, 1123, 3},  // a position: the track's first picture is 1000
        {11, kTime, 2005, localTime(kTime), 2},  // a time, sent as local time: picture 1057
    };
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        messages();
        run(command(c.code, c.value));
        const auto seen = streamRequests();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().code, c.request) << c.code;
        if (c.request == 2002 || c.request == 2005) {
            EXPECT_EQ(seen.back().value, c.requestValue) << c.code;
        }
        const auto sent = messages();
        ASSERT_EQ(sent.size(), 2u) << c.code;
        EXPECT_EQ(sent[0].code, CDecoderCommand::kGopReady);
        EXPECT_EQ(sent[1].code, CDecoderCommand::kPosition);
        EXPECT_EQ(sent[1].index, c.seek) << c.code;
        ASSERT_GE(seen.back().gop, 0) << c.code;
        const CResultEntry& slot = processor.channel().slot(sent[0].slot).entry;
        EXPECT_EQ(slot.entries.front().frameNumber, 1000 + 5 * seen.back().gop) << c.code;
    }
}

// The recorder opens a track by stream: the last GOP asked for with the
// mode word 5 (as after a search that restarts the playback) opens the
// track and is shown from its last picture.
TEST_F(StreamCommandPeer, ATrackOpenedByStreamShowsItsLastGop)
{
    processor.bind(6, &comm, &answers, false);
    ASSERT_FALSE(processor.isTrackOpen());
    ASSERT_TRUE(comm.sendStreamRequest(2001, 0, 5, false, false, false, 0));
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return processor.isTrackOpen();
    }));
    EXPECT_EQ(recorder->log().back().ident, 5);
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, CDecoderCommand::kGopReady);
    EXPECT_EQ(sent[1].index, 4);
    EXPECT_EQ(processor.requestedPosition(), 1199);
    EXPECT_EQ(comm.lastPicture(), 1199u);
}

// Codes 24 and 26 send the stream control requests 2003 (with the first
// flag set when the command's mode flag is clear) and 2004; the recorder
// streams 2003 from its current GOP to the last one and ends with 2013.
TEST_F(StreamCommandPeer, StreamControlCommandsSendTheirRequests)
{
    run(command(1));
    run(command(13, 50));
    messages();
    const int last = static_cast<int>(recorder->track().gopCount()) - 1;
    ASSERT_GT(last, 10);
    struct Case {
        int32_t code;
        int32_t modeWord;  // word 6: the mode flag in its second byte
        uint32_t request;
        uint16_t flags;
        int gop;  // the GOP answered last, -1 none
        uint16_t ack;
        uint32_t reason;
    } cases[] = {
        {24, 0, 2003, 1, last, 2, 2013},
        {24, 0x100, 2003, 0, last, 2, 2013},
        {26, 0, 2004, 0, -1, 1, 0},
    };
    for (const Case& c : cases) {
        const size_t before = recorder->log().size();
        ASSERT_TRUE(processor.queueCommand(command(c.code, 0, c.modeWord)));
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return recorder->log().size() > before;
        }));
        const auto seen = recorder->log().back();
        EXPECT_EQ(seen.code, c.request) << c.code;
        EXPECT_EQ(seen.flags, c.flags) << c.code << " mode word " << c.modeWord;
        EXPECT_EQ(seen.gop, c.gop) << c.code;
        EXPECT_EQ(seen.ack, c.ack) << c.code;
        EXPECT_EQ(seen.reason, c.reason) << c.code;
    }
}

// A track of repeated GOPs numbers its pictures on across the repeats.
TEST_F(StreamCommandPeer, ARepeatedTrackNumbersItsPicturesOn)
{
    oxpeer::StreamTrack track = recorder->track();
    track.gops = oxpeer::plainGops(2, 5, 10);
    track.repeat = 3;  // pictures 1000 to 1029
    recorder.reset();
    recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
    struct Case {
        int32_t code;
        int64_t value;
        int gop;
        int64_t seek;
    } cases[] = {{1, 0, 0, 0}, {13, 23, 4, 3}, {8, 0, 5, 4}, {13, 9, 1, 4}};
    for (const Case& c : cases) {
        processor.channel().releaseAll();
        run(command(c.code, c.value));
        EXPECT_EQ(recorder->log().back().gop, c.gop) << c.code << " " << c.value;
        const auto sent = messages();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].index, c.seek) << c.code << " " << c.value;
        EXPECT_EQ(processor.channel().slot(sent[0].slot).entry.entries.front().frameNumber, 1000 + 5 * c.gop);
    }
    EXPECT_EQ(comm.lastPicture(), 1029u);
}

TEST_F(StreamCommandPeer, AStepInsideTheStoredGopOnlyMovesTheDecoder)
{
    run(command(1));
    messages();
    const size_t before = streamRequests().size();
    ASSERT_EQ(processor.requestedPosition(), 1000);
    // Pictures 1001 to 1004 lie in the stored GOP.
    for (int64_t n = 1; n <= 4; ++n) {
        ASSERT_TRUE(processor.queueCommand(command(5)));
        processor.streamCommandStep();
        for (int i = 0; i < 5; ++i)
            step();
        EXPECT_EQ(streamRequests().size(), before) << n;
        const auto sent = messages();
        ASSERT_EQ(sent.size(), 1u) << n;
        EXPECT_EQ(sent[0].code, CDecoderCommand::kPosition);
        EXPECT_EQ(sent[0].index, n);
        EXPECT_EQ(processor.requestedPosition(), 1000 + n);
    }
    // A step past the GOP asks the recorder for the GOP at the new picture.
    ASSERT_TRUE(processor.queueCommand(command(5)));
    processor.streamCommandStep();
    ASSERT_TRUE(pollUntil([&] { return streamRequests().size() > before; }));
    EXPECT_EQ(streamRequests().back().code, 2002u);
    EXPECT_EQ(streamRequests().back().value, 1005);
}

TEST_F(StreamCommandPeer, PlayForwardKeepsGopsInFlightAndASecondPlaySendsNothing)
{
    run(command(1));
    messages();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));  // play
    processor.streamCommandStep();
    EXPECT_TRUE(processor.running());
    // Five-picture GOPs: five in flight, then the requests stop.
    auto inUse = [&] {
        int n = 0;
        for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
            n += processor.channel().inUse(i) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return inUse() >= 5 && !processor.stream().requestPending;
    }));
    for (int i = 0; i < 10; ++i) {
        step();
        processor.streamCommandStep();
    }
    EXPECT_EQ(inUse(), 5);
    EXPECT_FALSE(processor.stream().requestPending);
    const size_t before = streamRequests().size();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    processor.streamCommandStep();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_EQ(streamRequests().size(), before);
}

// A pause stops the decoder in one of the GOPs in flight, here the one
// before the last stored: a step into the last stored GOP asks for it, where
// a seek would go into the GOP the decoder shows.
TEST_F(StreamCommandPeer, AStepAfterAPauseAsksForItsGop)
{
    run(command(1));
    messages();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));  // play
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return slotsInUse() >= 5 && !processor.stream().requestPending;
    }));
    const int64_t lastLow = processor.stream().gopLow;
    int shown = -1;  // the slot of the GOP before the last stored
    for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
        if (processor.channel().inUse(i) && !processor.channel().slot(i).entry.entries.empty() &&
            processor.channel().slot(i).entry.entries.front().frameNumber == lastLow - 5)
            shown = i;
    ASSERT_GE(shown, 0);
    ASSERT_TRUE(processor.queueCommand(command(0)));
    processor.streamCommandStep();
    // The decoder's final report: its last picture, one before the last stored GOP.
    auto report = processor.channel().report();
    report.updated = 1;
    report.playing = 1;
    report.currentGop = shown;
    report.position = 4;
    processor.channel().setReport(report);
    settle();
    ASSERT_EQ(processor.requestedPosition(), lastLow - 1);
    messages();

    const size_t before = recorder->log().size();
    ASSERT_TRUE(processor.queueCommand(command(5)));
    settle();
    ASSERT_GT(recorder->log().size(), before) << "the step only seeks";
    EXPECT_EQ(recorder->log()[before].value, lastLow);
}

// The decoder is idle and shows nothing: it has played all it had.
void runDry(CDecoderCommandQueue& channel)
{
    auto report = channel.report();
    report.needData = 1;
    report.playing = 0;
    report.started = 0;
    channel.setReport(report);
}

// The recorder ends forward play with 2013 (after the last picture): status
// 20, an end-of-stream message, and once the decoder has run dry a halt
// and status 20 again; nothing more is asked.
TEST_F(StreamCommandPeer, TheRecordersEndStopsThePlayOnceTheDecoderRunsDry)
{
    run(command(1));  // the track's first picture
    processor.channel().releaseAll();
    run(command(13, 180));  // GOP 36 of 40
    messages();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    settle();
    ASSERT_TRUE(processor.running());
    const auto log = recorder->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().reason, oxpeer::StreamRecorder::kReasonAfterLast);
    EXPECT_EQ(log.back().value, 1200);
    EXPECT_EQ(statuses(), std::vector<int32_t>{20});
    bool endOfStream = false, halted = false;
    for (const CDecoderCommand& c : messages()) {
        endOfStream = endOfStream || c.code == CDecoderCommand::kEndOfStream;
        halted = halted || c.code == CDecoderCommand::kHalt;
    }
    EXPECT_TRUE(endOfStream);
    EXPECT_FALSE(halted) << "the decoder still has GOPs to show";

    runDry(processor.channel());
    processor.streamCommandStep();
    EXPECT_FALSE(processor.running());
    EXPECT_EQ(statuses(), (std::vector<int32_t>{20, 20}));
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDecoderCommand::kHalt);
    EXPECT_EQ(sent[0].option, 1);
    const size_t before = recorder->log().size();
    for (int i = 0; i < 10; ++i) {
        step();
        processor.streamCommandStep();
    }
    EXPECT_EQ(recorder->log().size(), before);
}

// The decoder ran dry at the end of a GOP and waits for the next, which the
// split stores and posts; the recorder then ends the play with 2013. The
// wish for data is from before that GOP: the play ends only once the
// decoder took every GOP and runs dry again, never before it has shown them.
TEST_F(StreamCommandPeer, ThePlayEndsOnlyOnceTheDecoderTookItsLastGopAndRanDry)
{
    run(command(1));  // the track's first picture
    processor.channel().releaseAll();
    run(command(13, 180));  // GOP 36 of 40
    messages();
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    processor.streamCommandStep();
    ASSERT_TRUE(processor.running());
    // Dry before the GOPs after 36 come, with nothing taken since.
    runDry(processor.channel());
    settle();
    ASSERT_EQ(recorder->log().back().reason, oxpeer::StreamRecorder::kReasonAfterLast);
    EXPECT_TRUE(processor.running()) << "halted before the decoder took its last GOPs";
    bool halted = false, gops = false;
    for (const CDecoderCommand& c : messages()) {
        halted = halted || c.code == CDecoderCommand::kHalt;
        gops = gops || c.code == CDecoderCommand::kGopReady;
    }
    EXPECT_TRUE(gops);
    EXPECT_FALSE(halted);
    // Taken: the decoder plays them; nothing ends yet.
    for (int i = 0; i < 10; ++i) {
        step();
        processor.streamCommandStep();
    }
    EXPECT_TRUE(processor.running());
    // Run dry after them: the halt, over the last picture.
    runDry(processor.channel());
    processor.streamCommandStep();
    EXPECT_FALSE(processor.running());
    const auto sent = messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CDecoderCommand::kHalt);
    EXPECT_EQ(processor.requestedPosition(), 1199);
}

// The recorder ends a reverse play at once with 2012 (before the first
// picture) while the decoder still shows its picture: the split takes the
// end, and its next step or play must reach the recorder, never wait on a
// play that brings nothing more.
TEST_F(StreamCommandPeer, AStepOrPlayAfterTheRecordersEndIsSent)
{
    struct Case {
        const char* what;
        CCommandSnapshot next;
        uint32_t request;
    };
    // A step forward from before the first picture goes to the first (2000).
    const Case cases[] = {
        {"step forward", command(5), 2000},
        {"step back", command(4), 2002},
        {"fast reverse step of 6", command(4, 5ll << 32), 2002},
        {"play reverse again", command(4, 0, 1), 2002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(command(1));
        processor.channel().releaseAll();
        messages();
        answers.removeAll();
        ASSERT_TRUE(processor.queueCommand(command(4, 0, 1)));  // play reverse from the first picture
        settle();
        ASSERT_EQ(recorder->log().back().reason, oxpeer::StreamRecorder::kReasonBeforeFirst);
        ASSERT_TRUE(processor.stream().ended);
        const size_t before = recorder->log().size();
        ASSERT_TRUE(processor.queueCommand(c.next));
        processor.streamCommandStep();
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return recorder->log().size() > before;
        })) << "the command after the end sends no request";
        EXPECT_EQ(recorder->log().back().code, c.request);
        settle();
        processor.setRunning(false);
    }
}

// After the recorder refused a request at an end of the track, a step or
// play goes from the picture the decoder stands on; while no picture of the
// track was shown (a go-to-time before its start at the open), forward goes
// to the track's first picture. A play to the end leaves the decoder on the
// last picture, 1199, and the halt's final report comes only after the next
// command, as it may from a busy decoder; a step refused at an end leaves it
// on the picture it showed.
TEST_F(StreamCommandPeer, AfterARefusedEndTheNextCommandGoesFromThePictureShown)
{
    enum class Before { NothingShown, PlayedToTheEnd, SteppedPastTheEnd, SteppedBeforeTheStart };
    struct Case {
        const char* what;
        Before before;
        CCommandSnapshot next;
        uint32_t request;
        int64_t value;      // of a 2002 request
        uint32_t refusal;   // the recorder's reason, 0 for a GOP
    };
    const Case cases[] = {
        {"play with nothing shown", Before::NothingShown, command(5, 0, 1), 2000, 0, 0},
        {"step with nothing shown", Before::NothingShown, command(5), 2000, 0, 0},
        {"step back from the last picture after play", Before::PlayedToTheEnd, command(4), 2002, 1198, 0},
        {"step forward from the last picture after play", Before::PlayedToTheEnd, command(5), 2002, 1200,
         oxpeer::StreamRecorder::kReasonAfterLast},
        {"fast reverse step of 6 after play", Before::PlayedToTheEnd, command(4, 5ll << 32), 2002, 1193, 0},
        {"play reverse after play", Before::PlayedToTheEnd, command(4, 0, 1), 2002, 1199, 0},
        {"step back after a step past the end", Before::SteppedPastTheEnd, command(4), 2002, 1198, 0},
        {"step forward after a step past the end", Before::SteppedPastTheEnd, command(5), 2002, 1200,
         oxpeer::StreamRecorder::kReasonAfterLast},
        {"step forward after a step before the start", Before::SteppedBeforeTheStart, command(5), 2002, 1001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh track: the recorder handler opens it again.
        processor.close();
        processor.bind(6, &comm, &answers, true);
        processor.setStreamMode(true);
        processor.channel().releaseAll();
        messages();
        switch (c.before) {
        case Before::NothingShown: {
            const size_t before = recorder->log().size();
            ASSERT_TRUE(processor.queueCommand(command(11, kTime - 3'600'000)));
            settle();
            ASSERT_GT(recorder->log().size(), before);
            ASSERT_EQ(recorder->log().back().reason, oxpeer::StreamRecorder::kReasonBeforeFirst);
            break;
        }
        case Before::PlayedToTheEnd: {
            run(command(13, 180));  // GOP 36 of 40
            messages();
            ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
            settle();
            ASSERT_EQ(recorder->log().back().reason, oxpeer::StreamRecorder::kReasonAfterLast);
            // The decoder took its GOPs and played out: it stands on the last
            // picture, 1199, and waits for data; its final report has not
            // come yet.
            messages();
            int last = -1;
            for (int i = 0; i < CDecoderCommandQueue::kSlotCount; ++i)
                if (processor.channel().inUse(i) && !processor.channel().slot(i).entry.entries.empty() &&
                    processor.channel().slot(i).entry.entries.front().frameNumber == 1195)
                    last = i;
            ASSERT_GE(last, 0);
            auto report = processor.channel().report();
            report.updated = 0;
            report.playing = 0;
            report.needData = 1;
            report.currentGop = last;
            report.position = 4;
            processor.channel().setReport(report);
            processor.streamCommandStep();
            ASSERT_FALSE(processor.running());
            break;
        }
        case Before::SteppedPastTheEnd:
        case Before::SteppedBeforeTheStart: {
            const bool end = c.before == Before::SteppedPastTheEnd;
            run(command(end ? 8 : 1));
            messages();
            ASSERT_EQ(processor.requestedPosition(), end ? 1199 : 1000);
            ASSERT_TRUE(processor.queueCommand(command(end ? 5 : 4)));
            settle();
            ASSERT_EQ(recorder->log().back().reason, end ? oxpeer::StreamRecorder::kReasonAfterLast
                                                         : oxpeer::StreamRecorder::kReasonBeforeFirst);
            break;
        }
        }
        const size_t before = recorder->log().size();
        ASSERT_TRUE(processor.queueCommand(c.next));
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return recorder->log().size() > before;
        })) << "the command after the end sends no request";
        EXPECT_EQ(recorder->log()[before].code, c.request);
        if (c.request == 2002) {
            EXPECT_EQ(recorder->log()[before].value, c.value);
        }
        EXPECT_EQ(recorder->log()[before].reason, c.refusal);
        settle();
        processor.setRunning(false);
    }
}

// A step given while a backup's copy request is outstanding: the copy's
// GOP is never shown, so the step asks for its own GOP at once, and that
// GOP is shown after the copy's.
TEST_F(StreamCommandPeer, AStepBesideABackupCopyAsksForItsGopAndShowsIt)
{
    run(command(1));  // pictures 1000 to 1004 shown
    processor.channel().releaseAll();
    messages();
    const size_t before = recorder->log().size();
    CCommandSnapshot copy = command(13, 100);
    copy.words[CCommandSnapshot::kFlag] = 300971;
    ASSERT_TRUE(processor.queueCommand(copy));
    processor.streamCommandStep();
    ASSERT_TRUE(processor.stream().requestPending);
    ASSERT_TRUE(processor.queueCommand(command(5, 5ll << 32)));  // six pictures on: 1006
    processor.streamCommandStep();
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return recorder->log().size() >= before + 2;
    })) << "the step sends no request beside the copy";
    EXPECT_EQ(recorder->log().back().value, 1006);
    settle();
    // Only the step's GOP reaches the decoder, at the step's picture.
    std::vector<int64_t> shown;
    for (const CDecoderCommand& c : messages())
        if (c.code == CDecoderCommand::kGopReady)
            shown.push_back(processor.channel().slot(c.slot).entry.entries.front().frameNumber);
    EXPECT_EQ(shown, std::vector<int64_t>{1005});
    EXPECT_EQ(processor.requestedPosition(), 1006);
}

// A reverse play at the start of a track just opened: the recorder refuses
// the first GOP (2012) before the decoder was told to play, so it has
// nothing to play out and never runs dry. The play ends at once (a halt,
// status 19), and the next step is carried out, not taken for the play.
TEST_F(StreamCommandPeer, APlayEndedBeforeItsFirstGopEndsAtOnce)
{
    ASSERT_TRUE(processor.queueCommand(command(4, 0, 1)));  // play backward
    settle();
    const auto log = recorder->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().reason, oxpeer::StreamRecorder::kReasonBeforeFirst);
    EXPECT_FALSE(processor.running()) << "the play waits for a decoder that never played";
    EXPECT_EQ(statuses(), (std::vector<int32_t>{21, 19}));
    bool halted = false;
    for (const CDecoderCommand& c : messages())
        halted = halted || c.code == CDecoderCommand::kHalt;
    EXPECT_TRUE(halted);

    // A step back is carried out: it asks the recorder, which refuses it too.
    const size_t before = recorder->log().size();
    answers.removeAll();
    ASSERT_TRUE(processor.queueCommand(command(4)));
    settle();
    ASSERT_GT(recorder->log().size(), before) << "the step is swallowed by the play";
    EXPECT_EQ(recorder->log()[before].code, 2002u);
    EXPECT_EQ(statuses(), std::vector<int32_t>{21});
}

// A backup's GOP (a raw position request) on a split that shows nothing is
// stored but not given to the decoder: a step into it asks the recorder for
// its GOP, where a seek alone would go to a GOP the decoder never had and
// bring no picture.
TEST_F(StreamCommandPeer, AStepIntoAGopTheDecoderWasNotGivenAsksForIt)
{
    CCommandSnapshot backup = command(13, 1100);  // no GOP yet: the first picture is 0
    backup.words[CCommandSnapshot::kFlag] = 300971;
    run(backup);
    settle();
    for (const CDecoderCommand& c : messages())
        ASSERT_NE(c.code, CDecoderCommand::kGopReady) << "the backup's GOP is shown";
    ASSERT_EQ(processor.requestedPosition(), 1100);

    const size_t before = recorder->log().size();
    ASSERT_TRUE(processor.queueCommand(command(5)));
    settle();
    ASSERT_GT(recorder->log().size(), before) << "the step only seeks";
    EXPECT_EQ(recorder->log()[before].code, 2002u);
    EXPECT_EQ(recorder->log()[before].value, 1101);
    bool shown = false;
    for (const CDecoderCommand& c : messages())
        shown = shown || c.code == CDecoderCommand::kGopReady;
    EXPECT_TRUE(shown);
}

// A step while a backup's position request is outstanding: the backup's GOP
// is copied, not shown, so the step asks for its own GOP, which is shown
// after the backup's came.
TEST_F(StreamCommandPeer, AStepWhileABackupsRequestIsOutstandingAsksForItsOwnGop)
{
    run(command(1));
    ASSERT_TRUE(processor.queueCommand(command(13, 4)));  // the GOP's last picture, 1004
    settle();
    messages();
    CCommandSnapshot backup = command(13, 100);
    backup.words[CCommandSnapshot::kFlag] = 300971;
    const size_t before = recorder->log().size();
    ASSERT_TRUE(processor.queueCommand(backup));
    processor.streamCommandStep();
    ASSERT_TRUE(processor.stream().requestPending);
    ASSERT_TRUE(processor.queueCommand(command(5)));  // 1005, in the next GOP
    processor.streamCommandStep();
    settle();
    const auto log = recorder->log();
    ASSERT_EQ(log.size(), before + 2) << "the step sent nothing";
    EXPECT_EQ(log[before].value, 1100);
    EXPECT_EQ(log[before + 1].value, 1005);
    EXPECT_EQ(processor.requestedPosition(), 1005);
    int ready = 0;
    for (const CDecoderCommand& c : messages())
        ready += c.code == CDecoderCommand::kGopReady ? 1 : 0;
    EXPECT_EQ(ready, 1) << "the step's GOP is shown, the backup's is not";
}

// 2006 (the picture was overwritten) during play: status 23, and the play
// goes on asking.
TEST_F(StreamCommandPeer, OverwrittenPicturesKeepThePlayGoing)
{
    run(command(1));
    run(command(13, 100));
    messages();
    recorder->refuseNext(2002, 2006);
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return !statuses().empty();
    }));
    EXPECT_EQ(statuses(), std::vector<int32_t>{23});
    EXPECT_TRUE(processor.running());
    const size_t before = recorder->log().size();
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return recorder->log().size() > before;
    }));
    EXPECT_EQ(recorder->log().back().code, 2002u);
    EXPECT_TRUE(processor.running());
}

// Play forward keeps the number of GOPs in flight that the GOP size asks
// for (slots in use, since the decoder here gives none back).
struct InFlightCase {
    int pictures;
    int32_t gopDurationMs;  // the decoder's picture interval
    int wanted;
};

class StreamInFlight : public StreamCommandPeer, public testing::WithParamInterface<InFlightCase> {};

TEST_P(StreamInFlight, PlayForwardKeepsTheTableNumberOfGopsInFlight)
{
    const InFlightCase c = GetParam();
    useGopsOf(c.pictures);
    run(command(1));
    messages();
    auto report = processor.channel().report();
    report.gopDuration = c.gopDurationMs;
    processor.channel().setReport(report);
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return slotsInUse() >= c.wanted && !processor.stream().requestPending;
    })) << slotsInUse() << " in use";
    settle();
    EXPECT_EQ(slotsInUse(), c.wanted);
    // One request for each GOP after the first.
    EXPECT_EQ(recorder->log().size(), static_cast<size_t>(c.wanted));
    // Play forward again sends nothing.
    ASSERT_TRUE(processor.queueCommand(command(5, 0, 1)));
    settle();
    EXPECT_EQ(recorder->log().size(), static_cast<size_t>(c.wanted));
}

INSTANTIATE_TEST_SUITE_P(GopSizes, StreamInFlight,
                         testing::Values(InFlightCase{1, 40, 10}, InFlightCase{2, 40, 8}, InFlightCase{4, 40, 6},
                                         InFlightCase{5, 40, 5}, InFlightCase{9, 40, 5}, InFlightCase{10, 40, 4},
                                         InFlightCase{24, 40, 4}, InFlightCase{25, 40, 3},
                                         InFlightCase{2, 400, 12}, InFlightCase{1, 2000, 5}),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf(c.pictures, "pictures", c.gopDurationMs, "ms"); });

}  // namespace

}  // namespace stream_command_peer_test
