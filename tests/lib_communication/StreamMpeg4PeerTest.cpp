// MPEG-4 GOPs cut from an ffmpeg-made stream, sent by the recorder peer at
// protocol level 20 as GOP messages: each lands in its slot with the
// stream's bytes followed by four zero bytes, one entry per picture with its
// span and kind, and the data type is told once as MPEG-4.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../codecs/MpegVideoTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "lib_communication/ComCommandProcessor.h"
#include "support/TestSupport.h"
#include "tracks/DecoderCommandQueue.h"

namespace {

using namespace devicetest;
using namespace streamtest;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 12;
constexpr int64_t kFirstNumber = 7000;

// One GOP of an MPEG-4 video stream: from a visual object sequence or group
// header up to the next one, with the picture (VOP) starts and kinds.
struct Mpeg4Gop {
    Bytes bytes;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> kinds;  // 1 I, 2 P, 4 B
    int64_t base = 0;             // stream number of its first picture
};

bool startCode(const Bytes& b, size_t i, uint8_t code)
{
    return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code;
}

// GOPs start at the sequence header (0xB0) of the first and at each group
// header (0xB3); every VOP (0xB6) is a picture, its kind in the top two bits.
std::vector<Mpeg4Gop> cutMpeg4(const Bytes& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (startCode(es, i, 0xB0) || (startCode(es, i, 0xB3) && !starts.empty() && i > starts.back() + 4))
            starts.push_back(i);
    starts.push_back(es.size());
    std::vector<Mpeg4Gop> gops;
    for (size_t g = 0; g + 1 < starts.size(); ++g) {
        Mpeg4Gop gop;
        gop.bytes.assign(es.begin() + static_cast<long>(starts[g]), es.begin() + static_cast<long>(starts[g + 1]));
        for (size_t i = 0; i + 4 < gop.bytes.size(); ++i) {
            if (!startCode(gop.bytes, i, 0xB6))
                continue;
            static constexpr uint32_t kKinds[] = {1, 2, 4, 2};
            // The first picture's span starts with the GOP's headers.
            gop.offsets.push_back(gop.offsets.empty() ? 0 : static_cast<uint32_t>(i));
            gop.kinds.push_back(kKinds[gop.bytes[i + 4] >> 6]);
        }
        if (!gops.empty())
            gop.base = gops.back().base + static_cast<int64_t>(gops.back().offsets.size());
        if (!gop.offsets.empty())
            gops.push_back(gop);
    }
    return gops;
}

Bytes gopMessage(const Mpeg4Gop& cut)
{
    Gop gop;
    gop.type = "MPG4";
    gop.first = kFirstNumber;
    gop.last = kFirstNumber + kPictures - 1;
    gop.data = cut.bytes;
    for (size_t i = 0; i < cut.offsets.size(); ++i) {
        const int64_t number = kFirstNumber + cut.base + static_cast<int64_t>(i);
        gop.pictures.push_back({1'700'000'000'000 + 40 * number, number, cut.offsets[i], cut.kinds[i], 8, std::nullopt});
    }
    return message(gop);
}

class StreamMpeg4Peer : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        if (!oxtest::haveProgram("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not available";
        const std::string file = dir.file("track.m4v");
        ASSERT_TRUE(oxtest::makeMpegStream(file, kWidth, kHeight, kPictures, "-c:v mpeg4 -g 4 -bf 1", "m4v"));
        gops = cutMpeg4(oxtest::readFile(file));
        ASSERT_GE(gops.size(), 3u);
        ASSERT_EQ(gops.back().base + static_cast<int64_t>(gops.back().offsets.size()), kPictures);

        startReady(at("MPG1.0.20"));
        auto next = session->extension();
        session->setExtension([this, next](const oxpeer::Request& r, std::vector<oxpeer::Reply>& replies) {
            if (r.target != 2 || r.com < 2000 || r.com > 2001)
                return next ? next(r, replies) : false;
            oxpeer::Reply reply;
            reply.ack = 1;
            reply.payload = gopMessage(r.com == 2000 ? gops.front() : gops.back());
            replies.push_back(reply);
            return true;
        });
        ASSERT_EQ(comm.protocolLevel(), 20);
        processor.bind(6, &comm, &answers, true);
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
    std::vector<Mpeg4Gop> gops;
    CValueList answers;
    StreamProcessor processor;
};

TEST_F(StreamMpeg4Peer, GopsLandWithFourZeroBytesAfterTheirDataAndOneEntryPerPicture)
{
    struct Case {
        int32_t code;
        bool last;
    } cases[] = {{1, false}, {8, true}};
    for (const Case& c : cases) {
        const Mpeg4Gop& cut = c.last ? gops.back() : gops.front();
        const int slot = run(c.code);
        ASSERT_GE(slot, 0) << c.code;
        const CResultEntry& e = processor.channel().slot(slot).entry;
        EXPECT_EQ(e.description.fourCC, tag("MPG4"));
        ASSERT_EQ(e.data.length(), cut.bytes.size() + 4) << c.code;
        EXPECT_EQ(std::memcmp(e.data.data(), cut.bytes.data(), cut.bytes.size()), 0) << c.code;
        const uint8_t zeros[4] = {0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(e.data.data() + cut.bytes.size(), zeros, 4), 0) << c.code;
        ASSERT_EQ(e.entries.size(), cut.offsets.size()) << c.code;
        for (size_t i = 0; i < cut.offsets.size(); ++i) {
            const size_t end = i + 1 < cut.offsets.size() ? cut.offsets[i + 1] : cut.bytes.size();
            EXPECT_EQ(e.entries[i].position, cut.offsets[i]) << c.code << " picture " << i;
            EXPECT_EQ(e.entries[i].length, end - cut.offsets[i]) << c.code << " picture " << i;
            EXPECT_EQ(e.entries[i].kind, cut.kinds[i]) << c.code << " picture " << i;
            EXPECT_EQ(e.entries[i].frameNumber, kFirstNumber + cut.base + static_cast<int64_t>(i));
        }
        processor.channel().releaseAll();
    }
    // The data type is told once, as MPEG-4.
    EXPECT_EQ(dataTypeReports(2), 1);
}

}  // namespace
