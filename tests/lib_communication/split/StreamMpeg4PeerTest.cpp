// MPEG-4 GOPs cut from an ffmpeg-made stream, sent by the streaming
// recorder peer at protocol level 20 as GOP messages and through the stream
// extension as GOP records: each lands in its slot with the stream's bytes
// followed by four zero bytes, one entry per picture with its span and
// kind, and the data type is told once as MPEG-4.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "lib_communication/split/element/ComCommandProcessor.h"
#include "peers/recorder/playback/StreamRecorder.h"
#include "support/TestSupport.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace stream_mpeg4_peer_test {

namespace {

using namespace devicetest;
using namespace streamtest;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 12;
constexpr int64_t kFirstNumber = 7000;
constexpr uint32_t kSearchTrack = 9;

class StreamMpeg4Peer : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        const std::string file = dir.file("track.m4v");
        ASSERT_TRUE(oxtest::makeMpegStream(file, kWidth, kHeight, kPictures, "-c:v mpeg4 -g 4 -bf 1", "m4v"));
        gops = oxpeer::cutMpeg4(oxtest::readFile(file));
        ASSERT_GE(gops.size(), 3u);
        ASSERT_EQ(gops.back().base + static_cast<int64_t>(gops.back().offsets.size()), kPictures);
    }
    void TearDown() override
    {
        recorder.reset();
        DevicePeerTest::TearDown();
    }
    // The peer streams the GOPs at this version; with the stream extension
    // as GOP records of a search track, which is opened as the element
    // opens it (the first GOP that comes with it is then given back).
    void open(const char* version, bool extension)
    {
        startReady(at(version), withSearchTrack(kSearchTrack));
        oxpeer::StreamTrack track;
        track.type = "MPG4";
        track.gops = gops;
        track.first = kFirstNumber;
        track.extension = extension;
        track.number = kSearchTrack;
        recorder = std::make_unique<oxpeer::StreamRecorder>(peer, *session, track);
        if (!extension) {
            processor.bind(6, &comm, &answers, true);
            return;
        }
        ASSERT_TRUE(processor.openAttached(6, kSearchTrack, &comm, &answers));
        ASSERT_TRUE(pollUntil([&] {
            processor.process();
            return processor.isTrackOpen() && comm.streamList().count() == 0;
        })) << "the search track did not open";
        processor.channel().take();
        processor.channel().releaseAll();
    }
    // Runs the command until a GOP is ready; its slot, -1 when none came.
    int run(int32_t code)
    {
        CCommandSnapshot s;
        s.words[CCommandSnapshot::kCode] = code;
        if (!processor.queueCommand(s))
            return -1;
        processor.streamCommandStep();
        int slot = -1;
        pollUntil([&] {
            processor.streamCommandStep();
            for (const CDecoderCommand& c : processor.channel().take())
                if (c.code == CDecoderCommand::kGopReady)
                    slot = c.slot;
            return slot >= 0;
        });
        return slot;
    }
    int dataTypeReports(int32_t format)
    {
        int n = 0;
        for (int i = 0; i < answers.count(); ++i)
            if (answers.valueAt(i)->type == 22 && answers.valueAt(i)->id == format)
                ++n;
        return n;
    }

    oxtest::TempDir dir;
    std::vector<oxpeer::CutGop> gops;
    std::unique_ptr<oxpeer::StreamRecorder> recorder;
    CValueList answers;
    StreamProcessor processor;
};

// The GOP's bytes in its slot, four zero bytes after them, and one entry
// per picture with its span and kind; numbers from `first` on.
void expectLanded(const CResultEntry& e, const oxpeer::CutGop& cut, int64_t first, const char* what)
{
    EXPECT_EQ(e.description.fourCC, tag("MPG4")) << what;
    ASSERT_EQ(e.data.length(), cut.bytes.size() + 4) << what;
    EXPECT_EQ(std::memcmp(e.data.data(), cut.bytes.data(), cut.bytes.size()), 0) << what;
    const uint8_t zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(e.data.data() + cut.bytes.size(), zeros, 4), 0) << what;
    ASSERT_EQ(e.entries.size(), cut.offsets.size()) << what;
    for (size_t i = 0; i < cut.offsets.size(); ++i) {
        const size_t end = i + 1 < cut.offsets.size() ? cut.offsets[i + 1] : cut.bytes.size();
        EXPECT_EQ(e.entries[i].position, cut.offsets[i]) << what << " picture " << i;
        EXPECT_EQ(e.entries[i].length, end - cut.offsets[i]) << what << " picture " << i;
        EXPECT_EQ(e.entries[i].kind, cut.kinds[i]) << what << " picture " << i;
        EXPECT_EQ(e.entries[i].frameNumber, first + static_cast<int64_t>(i)) << what;
    }
}

TEST_F(StreamMpeg4Peer, GopsLandWithFourZeroBytesAfterTheirDataAndOneEntryPerPicture)
{
    open("MPG1.0.20", false);
    ASSERT_EQ(comm.protocolLevel(), 20);
    struct Case {
        int32_t code;
        bool last;
    } cases[] = {{1, false}, {8, true}};
    for (const Case& c : cases) {
        const oxpeer::CutGop& cut = c.last ? gops.back() : gops.front();
        const int slot = run(c.code);
        ASSERT_GE(slot, 0) << c.code;
        expectLanded(processor.channel().slot(slot).entry, cut, kFirstNumber + cut.base, c.last ? "last" : "first");
        processor.channel().releaseAll();
    }
    // The data type is told once, as MPEG-4.
    EXPECT_EQ(dataTypeReports(2), 1);
}

// Through the stream extension the same GOPs come as GOP records: the
// index path lands them alike, numbered by GOP.
TEST_F(StreamMpeg4Peer, GopRecordsOfTheStreamExtensionLandAlike)
{
    open("3.7.11", true);
    ASSERT_TRUE(comm.getStreamExtension());
    struct Case {
        int32_t code;
        bool last;
    } cases[] = {{1, false}, {8, true}};
    for (const Case& c : cases) {
        const size_t g = c.last ? gops.size() - 1 : 0;
        const int slot = run(c.code);
        ASSERT_GE(slot, 0) << c.code;
        const CResultEntry& e = processor.channel().slot(slot).entry;
        expectLanded(e, gops[g], static_cast<int64_t>(g * gops[g].offsets.size()), c.last ? "last" : "first");
        EXPECT_EQ(e.description.gopPosition, g);
        EXPECT_EQ(e.description.sourceValue, recorder->track().identifierBase + g);
        processor.channel().releaseAll();
    }
    EXPECT_EQ(dataTypeReports(2), 1);
}

}  // namespace

}  // namespace stream_mpeg4_peer_test
