// Stream mode end to end: the streaming recorder peer at protocol level 20
// answers GOP requests with GOPs cut from an ffmpeg-made MPEG-2 stream; a test
// consumer takes the channel's messages, decodes the slots with the GOP
// decoder and reports the display place of the picture it shows, as the
// stream decoder does. After first GOP, steps,
// positions, last GOP and a time the picture shown equals ffmpeg's picture
// n.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "GopSlotDecoder.h"
#include "StreamGopMessages.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace stream_consumer_test {

namespace {

using namespace devicetest;
using namespace streamtest;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 18;
constexpr int64_t kFirstNumber = 5000;  // the track's first picture


// Takes the channel's messages and decodes as the stream decoder would.
class TestConsumer {
public:
    explicit TestConsumer(CDecoderCommandQueue& channel) : m_channel(channel) {}

    // Handles every queued message; true when a picture was decoded.
    bool run()
    {
        bool shown = false;
        for (const CDecoderCommand& c : m_channel.take()) {
            if (c.code == CDecoderCommand::kGopReady) {
                if (m_slot >= 0)
                    m_channel.setInUse(m_slot, false);
                m_slot = c.slot;
                m_decoder.select(m_channel.slot(m_slot).entry);
            } else if ((c.code == CDecoderCommand::kPosition || c.code == CDecoderCommand::kPositionSkippable) &&
                       m_slot >= 0) {
                luma = m_decoder.decodeLuma(c.index, kWidth, kHeight);
                const CResultEntry& e = m_channel.slot(m_slot).entry;
                const int entry = m_decoder.currentEntry();
                EXPECT_GE(entry, 0);
                shownNumber = entry >= 0 ? e.entries[static_cast<size_t>(entry)].frameNumber : -1;
                auto report = m_channel.report();
                report.updated = 1;
                report.currentGop = m_slot;
                // As the stream decoder: the display place it shows.
                report.position = static_cast<int32_t>(c.index);
                m_channel.setReport(report);
                shown = true;
            }
        }
        return shown;
    }

    int64_t shownNumber = -1;
    std::vector<uint8_t> luma;

private:
    CDecoderCommandQueue& m_channel;
    GopSlotDecoder m_decoder;
    int m_slot = -1;
};

class StreamConsumer : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string file = dir.file("track.m2v");
        ASSERT_TRUE(oxtest::makeMpegStream(file, kWidth, kHeight, kPictures,
                                           "-c:v mpeg2video -g 6 -bf 2 -flags +cgop -sc_threshold 1000000000",
                                           "mpeg2video"));
        reference = oxtest::ffmpegDecode(file, kWidth, kHeight, 1, "xvid");
        ASSERT_EQ(reference.size(), static_cast<size_t>(kPictures));
        oxpeer::StreamTrack track;
        track.gops = oxpeer::cutMpeg2(oxtest::readFile(file));
        track.first = kFirstNumber;
        ASSERT_GE(track.gops.size(), 3u);
        ASSERT_EQ(track.pictureCount(), kPictures);

        startReady(at("MPG1.0.20"));
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        processor.bind(8, &comm, &answers, true);
    }
    void TearDown() override
    {
        recorder.reset();
        DevicePeerTest::TearDown();
    }
    // Runs a command until the consumer shows a picture.
    void show(const CCommandSnapshot& command)
    {
        ASSERT_TRUE(processor.queueCommand(command));
        ASSERT_TRUE(pollUntil([&] {
            processor.streamCommandStep();
            return consumer.run();
        }));
        processor.streamCommandStep();  // takes the consumer's report
    }
    // The time of picture n in UTC (the recorder's times are local).
    int64_t utcOf(int64_t n) const
    {
        CTimeStamp time(recorder->track().startMs + n * recorder->track().intervalMs);
        time.toUtc();
        return time.toMs();
    }
    void expectPicture(int64_t n)
    {
        EXPECT_EQ(consumer.shownNumber, kFirstNumber + n);
        EXPECT_EQ(consumer.luma, reference[static_cast<size_t>(n)].planes[0]) << "picture " << n;
        EXPECT_EQ(comm.currentPicture(), static_cast<uint64_t>(kFirstNumber + n));
        // The position record of the report: position, track length, flag, time.
        int last = -1;
        for (int i = 0; i < answers.count(); ++i)
            if (answers.valueAt(i)->type == 5 && answers.valueAt(i)->id == 0)
                last = i;
        ASSERT_GE(last, 0);
        ASSERT_EQ(answers.valueAt(last)->length, 32);
        int32_t position = 0, length = 0;
        int64_t time = 0;
        std::memcpy(&position, answers.dataAt(last), 4);
        std::memcpy(&length, answers.dataAt(last) + 4, 4);
        std::memcpy(&time, answers.dataAt(last) + 16, 8);
        EXPECT_EQ(position, n);
        EXPECT_EQ(length, kPictures - 1);
        EXPECT_EQ(time, comm.currentPictureTime());
        answers.removeAll();
    }

    oxtest::TempDir dir;
    std::vector<oxtest::YuvPicture> reference;
    std::unique_ptr<oxpeer::StreamRecorder> recorder;
    CValueList answers;
    StreamProcessor processor;
    TestConsumer consumer{processor.channel()};
};

CCommandSnapshot command(int32_t code, int64_t value = 0)
{
    CCommandSnapshot s;
    s.words[CCommandSnapshot::kCode] = code;
    s.setValue(value);
    return s;
}

TEST_F(StreamConsumer, PicturesAfterStepsAndPositionsEqualFfmpegs)
{
    show(command(1));
    expectPicture(0);
    for (int n = 1; n <= 7; ++n) {  // over a GOP boundary
        show(command(5));
        expectPicture(n);
    }
    show(command(4));
    expectPicture(6);
    show(command(4));
    expectPicture(5);  // back into the first GOP
    show(command(13, 14));
    expectPicture(14);
    show(command(13, 3));
    expectPicture(3);
    show(command(8));
    expectPicture(kPictures - 1);
    // Go to the time of picture 12, a GOP's I picture (the recorder's times
    // are local).
    show(command(11, utcOf(12)));
    expectPicture(12);
}

// The recorder names the picture it found at a time by its place in the
// GOP as sent, where a B picture follows the picture after it; the picture
// shown is the one of that time, whatever its kind.
TEST_F(StreamConsumer, GoToTimeShowsThePictureOfThatTimeOfEveryKind)
{
    const oxpeer::StreamTrack& track = recorder->track();
    std::set<uint32_t> kinds;
    for (int n = kPictures - 1; n >= 0; --n) {
        show(command(11, utcOf(n)));
        expectPicture(n);
        for (size_t g = 0; g < track.gops.size(); ++g)
            for (size_t i = 0; i < track.gops[g].kinds.size(); ++i)
                if (track.gops[g].base + track.gops[g].displayIndex[i] == n)
                    kinds.insert(track.gops[g].kinds[i]);
    }
    EXPECT_EQ(kinds, (std::set<uint32_t>{1, 2, 4})) << "I, P and B pictures";
}

// A track whose GOPs are open (B pictures at a GOP's start refer to the GOP
// before) and whose last GOP holds B pictures after its last anchor in
// stream order: from the last picture the steps show each picture once, and
// a step past it asks the recorder instead of showing the last picture again.
TEST_F(StreamConsumer, StepsAtTheEndOfATrackOfOpenGopsShowEachPictureOnce)
{
    // 16 pictures: the last GOP is I12 B10 B11 P15 B13 B14 in stream order.
    constexpr int kOpenPictures = 16;
    const std::string file = dir.file("open.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(file, kWidth, kHeight, kOpenPictures,
                                       "-c:v mpeg2video -g 6 -bf 2 -sc_threshold 1000000000", "mpeg2video"));
    oxpeer::StreamTrack track;
    track.gops = oxpeer::cutMpeg2(oxtest::readFile(file));
    track.first = kFirstNumber;
    ASSERT_EQ(track.pictureCount(), kOpenPictures);
    const oxpeer::CutGop& lastGop = track.gops.back();
    ASSERT_EQ(lastGop.kinds.back(), 4u) << "the last GOP ends with a B picture in stream order";
    ASSERT_EQ(lastGop.displayIndex.front(), 2) << "the last GOP is open";
    recorder.reset();
    recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);

    const int64_t last = kFirstNumber + kOpenPictures - 1;
    show(command(8));
    EXPECT_EQ(consumer.shownNumber, last);
    EXPECT_EQ(processor.requestedPosition(), last);
    for (int64_t n = last - 1; n >= last - 3; --n) {
        show(command(4));
        EXPECT_EQ(consumer.shownNumber, n);
    }
    for (int64_t n = last - 2; n <= last; ++n) {
        show(command(5));
        EXPECT_EQ(consumer.shownNumber, n);
    }
    const size_t before = recorder->log().size();
    ASSERT_TRUE(processor.queueCommand(command(5)));
    ASSERT_TRUE(pollUntil([&] {
        processor.streamCommandStep();
        return recorder->log().size() > before;
    })) << "the step past the end asks nothing";
    EXPECT_EQ(recorder->log().back().reason, oxpeer::StreamRecorder::kReasonAfterLast);
    for (int i = 0; i < 10; ++i) {
        step();
        processor.streamCommandStep();
    }
    EXPECT_FALSE(consumer.run()) << "the last picture is shown again";
}

}  // namespace

}  // namespace stream_consumer_test
