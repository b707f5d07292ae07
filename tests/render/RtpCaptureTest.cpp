// The assemblers against ffmpeg's own RTP packets of ffmpeg-made streams:
// the frames they give out must rebuild the files (or decode to the same
// pictures), and a damaged frame must fail while the next key frame passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "RtpTestMedia.h"
#include "core/data/Buffer.h"
#include "render/rtp/JpegAssembler.h"
#include "render/rtp/Mpeg4Assembler.h"
#include "render/rtp/MpaAssembler.h"
#include "render/rtp/MpegVideoAssembler.h"
#include "support/TestSupport.h"

namespace rtp_capture_test {

using namespace rtptest;

namespace {

// Every call makes a new assembler that the caller owns, so a damaged run shares no state with the
// clean run it is compared with. Both MPEG-4 variants go through one class. Null comes back only
// for a value outside the enum, and callers dereference the result unchecked, so a new Media value
// needs its case here.
std::unique_ptr<CFrameAssembler> AssemblerFor(Media media)
{
    switch (media) {
    case Media::Mjpeg: return std::make_unique<CJpegAssembler>();
    case Media::Mpeg2: return std::make_unique<CMpegVideoAssembler>();
    case Media::Mpeg4:
    case Media::Mpeg4B: return std::make_unique<CMpeg4Assembler>();
    case Media::Mp2: return std::make_unique<CMpaAssembler>();
    }
    return nullptr;
}

// Joins the frames with nothing between them, so the result can be compared with the file byte for
// byte or handed to ffmpeg as a raw stream.
std::vector<uint8_t> Concatenate(const std::vector<Frame>& frames)
{
    std::vector<uint8_t> all;
    for (const Frame& f : frames)
        all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    return all;
}

struct MediaCase {
    const char* name;
    Media media;
    const char* extension;
    const char* inputFormat;   // for ffmpeg's reading of our frames
    // Every packet of the stream must carry this type: 26 and 32 are the static RTP numbers for
    // JPEG and MPEG video, 99 lies in the dynamic range.
    uint8_t payloadType;
};

const MediaCase kVideoCases[] = {
    {"Mjpeg", Media::Mjpeg, "mjpeg", "mjpeg", 26},
    {"Mpeg2", Media::Mpeg2, "m2v", "mpegvideo", 32},
    {"Mpeg4", Media::Mpeg4, "m4v", "m4v", 99},
};

class RtpCaptureVideo : public ::testing::TestWithParam<MediaCase> {};

} // namespace

TEST(RtpCapture, Mp2FramesRebuildTheFile)
{
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mp2);
    ASSERT_GT(packets.size(), 30u);
    for (const RtpPacket& p : packets)
        ASSERT_EQ(p.payloadType, 14);
    CMpaAssembler assembler;
    const AssembleRun run = Assemble(assembler, packets);
    // One frame per packet is expected here, which is also why the loop below may look up the
    // packet by the frame's index.
    EXPECT_EQ(run.frames.size(), packets.size());
    // ffmpeg's muxer keeps back the frames of its last, unfilled packet.
    const std::vector<uint8_t> all = Concatenate(run.frames);
    std::vector<uint8_t> file = oxtest::readFile(MediaFile(Media::Mp2));
    // This has to hold before the subtraction below: the sizes are unsigned, and a longer result
    // would wrap to a huge number.
    ASSERT_LE(all.size(), file.size());
    EXPECT_LT(file.size() - all.size(), 4 * 418u);
    // Cut to the length that was sent, so the comparison covers the common beginning and not the
    // tail held back.
    file.resize(all.size());
    EXPECT_TRUE(all == file);
    EXPECT_EQ(assembler.format().GetCode(), kMediaMpegAudio);
    EXPECT_EQ(assembler.format().sampleRate, 44100.0);
    EXPECT_EQ(assembler.format().channels, 1);
    EXPECT_EQ(assembler.format().bitsPerSample, 16);
    for (size_t i = 0; i < run.frames.size(); ++i) {
        EXPECT_EQ(run.frames[i].frameNumber, static_cast<int32_t>(i));
        // The time comes out as the packet's RTP time stamp itself, with no scaling to another
        // clock.
        EXPECT_EQ(run.frames[i].timeMs, packets[i].timeStamp);
    }
}

TEST_P(RtpCaptureVideo, FramesDecodeAsTheFile)
{
    const MediaCase& c = GetParam();
    const std::vector<RtpPacket>& packets = MediaPackets(c.media);
    ASSERT_GT(packets.size(), 25u);
    for (const RtpPacket& p : packets)
        ASSERT_EQ(p.payloadType, c.payloadType);
    auto assembler = AssemblerFor(c.media);
    const AssembleRun run = Assemble(*assembler, packets);
    EXPECT_EQ(run.frames.size(), 25u);
    ASSERT_FALSE(run.frames.empty());
    EXPECT_TRUE(run.frames.front().flags & CBuffer::kSync);
    const std::string ours = WriteTemp(std::string("ours_") + c.name + "." + c.extension, Concatenate(run.frames));
    const std::vector<std::string> expected = FrameMd5(MediaFile(c.media), c.inputFormat);
    ASSERT_EQ(expected.size(), 25u);
    // Compares the pictures and not the bytes, so a rebuilt header may differ from the file's as
    // long as each picture decodes the same.
    EXPECT_EQ(FrameMd5(ours, c.inputFormat), expected);
}

// A frame of two packets or more, damaged by dropping its second packet or by
// swapping its last two, fails; the next key frame comes out unchanged.
TEST_P(RtpCaptureVideo, DamagedFrameFailsAndNextKeyFramePasses)
{
    const MediaCase& c = GetParam();
    const std::vector<RtpPacket>& packets = MediaPackets(c.media);
    auto cleanAssembler = AssemblerFor(c.media);
    const AssembleRun clean = Assemble(*cleanAssembler, packets);

    // Packet index ranges of each time stamp, in order.
    std::vector<std::pair<size_t, size_t>> frames;
    for (size_t i = 0; i < packets.size(); ++i) {
        // A new time stamp opens a range and every packet moves its end, both ends inclusive:
        // stamps 0, 0, 3600 give {0,1} and {2,2}.
        if (frames.empty() || packets[frames.back().first].timeStamp != packets[i].timeStamp)
            frames.push_back({i, i});
        frames.back().second = i;
    }
    // Frame 0 is left whole, and frames of a single packet are passed over because both damages
    // need two. With ranges {0,2}, {3,3}, {4,6} the target is 2.
    size_t target = 1;
    while (target < frames.size() && frames[target].second == frames[target].first)
        ++target;
    ASSERT_LT(target, frames.size());
    const uint32_t damagedTime = packets[frames[target].first].timeStamp;
    const Frame* nextKey = nullptr;
    for (const Frame& f : clean.frames)
        if ((f.flags & CBuffer::kSync) && f.timeMs != damagedTime &&
            static_cast<uint32_t>(f.timeMs) - damagedTime < 0x80000000u) {
            nextKey = &f;
            break;
        }
    ASSERT_NE(nextKey, nullptr) << "damaged frame " << target << " of " << frames.size();

    // For a target range {4,6} the first damage removes packet 5 and the second exchanges packets
    // 5 and 6.
    const std::function<void(std::vector<RtpPacket>&)> damages[] = {
        [&](std::vector<RtpPacket>& list) { list.erase(list.begin() + static_cast<long>(frames[target].first + 1)); },
        [&](std::vector<RtpPacket>& list) {
            std::swap(list[frames[target].second], list[frames[target].second - 1]);
        },
    };
    for (const auto& damage : damages) {
        // Each damage starts from a fresh copy, so the ranges, which index the unedited list, stay
        // right.
        std::vector<RtpPacket> edited = packets;
        damage(edited);
        auto assembler = AssemblerFor(c.media);
        const AssembleRun run = Assemble(*assembler, edited);
        EXPECT_TRUE(std::none_of(run.frames.begin(), run.frames.end(),
                                 [&](const Frame& f) { return f.timeMs == damagedTime; }));
        // Found by time and not by index, since the missing frame shifts all that follow.
        auto key = std::find_if(run.frames.begin(), run.frames.end(),
                                [&](const Frame& f) { return f.timeMs == nextKey->timeMs; });
        ASSERT_NE(key, run.frames.end());
        EXPECT_EQ(key->bytes, nextKey->bytes);
        EXPECT_TRUE(key->flags & CBuffer::kSync);
    }
}

// The case name becomes the end of the test's name, so it must be unique and hold only characters
// that gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Streams, RtpCaptureVideo, ::testing::ValuesIn(kVideoCases),
                         [](const ::testing::TestParamInfo<MediaCase>& info) { return info.param.name; });

}  // namespace rtp_capture_test
