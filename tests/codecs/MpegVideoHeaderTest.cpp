// The MPEG video decoder's sequence, GOP and picture layers, its display
// order, the decoder interface's contract and the time stamps, on crafted
// streams whose pictures are flat: picture k of display order has luma
// 128 + 16 + k, so the delivered planes tell which picture came out.
#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/base/DecoderExceptions.h"
#include "codecs/output/FrameOutput.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "core/TraceCapture.h"
#include "support/TestSupport.h"

namespace mpeg_video_header_test {

using oxtest::CraftedPicture;
using oxtest::CraftedSequence;
using oxtest::MpegBitWriter;

namespace {

constexpr int64_t kPeriod25 = 1080000; // 27 MHz ticks of a picture at 25 per second

// Pictures in stream order: (type, display index).
struct Coded {
    int type;
    int display;
};

// A crafted stream; offsets[i] is where picture i's header starts.
struct Crafted {
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;
};

Crafted craft(const CraftedSequence& s, const std::vector<std::vector<Coded>>& gops, bool endCode = true,
              bool firstClosed = true)
{
    MpegBitWriter w;
    Crafted out;
    oxtest::writeSequenceHeader(w, s);
    for (size_t g = 0; g < gops.size(); ++g) {
        oxtest::writeGop(w, g == 0 && firstClosed);
        for (const Coded& c : gops[g]) {
            w.align();
            out.offsets.push_back(w.size());
            CraftedPicture p;
            p.type = c.type;
            p.temporalReference = c.display;
            oxtest::writePictureHeader(w, s, p);
            oxtest::writeFlatSlices(w, s, p, 16 + c.display);
        }
    }
    if (endCode)
        w.startCode(0xB7);
    out.bytes = w.bytes();
    return out;
}

// The decoder over one crafted stream in memory.
struct Fixture {
    explicit Fixture(std::vector<uint8_t> data, bool direct = true) : bytes(std::move(data))
    {
        buffer.Attach(bytes.data(), int32_t(bytes.size()) + 1);
        decoder.AttachStream(&buffer, direct);
    }
    void gop(int count)
    {
        decoder.SetPictureCount(count);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
    }
    int luma() { return decoder.IsReady() && planes()[0] ? planes()[0][0] - 144 : -1; }
    uint8_t* const* planes() { return decoder.GetPlanes(); }
    std::vector<uint8_t> bytes;
    CStreamBuffer buffer;
    CMpegVideoDecoder decoder;
};

const std::vector<std::vector<Coded>> kTwoGops = {
    {{1, 0}, {2, 3}, {3, 1}, {3, 2}},
    {{1, 6}, {3, 4}, {3, 5}},
};

} // namespace

TEST(MpegVideoHeaders, DisplayOrderOfACraftedStream)
{
    const CraftedSequence s;
    Fixture f(craft(s, kTwoGops).bytes);
    f.gop(7);
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(f.decoder.DecodeUpTo(i, nullptr, false, true, false, true), i);
        EXPECT_EQ(f.luma(), i);
        EXPECT_EQ(f.decoder.current()->codingType, i == 0 || i == 6 ? 1 : i == 3 ? 2 : 3) << i;
        // Direct input: stamps run from 0 by picture periods.
        EXPECT_EQ(f.decoder.current()->pts, i * kPeriod25);
    }
    int w = 0, h = 0;
    f.decoder.GetPictureSize(&w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(f.decoder.GetFramePeriod(), 40000);
    EXPECT_TRUE(f.decoder.IsProgressive());
}

// DecodeUpTo: the current index decodes nothing; a smaller one decodes the
// GOP again; the GOP's last picture comes from the backward reference.
TEST(MpegVideoHeaders, DecodeUpToContract)
{
    const CraftedSequence s;
    Fixture f(craft(s, {kTwoGops[0]}).bytes);
    f.gop(4);
    ASSERT_EQ(f.decoder.DecodeUpTo(2, nullptr, false, false, false, true), 2);
    EXPECT_EQ(f.luma(), 2);
    ASSERT_EQ(f.decoder.DecodeUpTo(2, nullptr, false, false, false, true), 2);
    EXPECT_EQ(f.luma(), 2);
    // Had the call above decoded on, the next picture would not be 3.
    ASSERT_EQ(f.decoder.DecodeUpTo(3, nullptr, false, false, false, true), 3);
    EXPECT_EQ(f.luma(), 3);
    EXPECT_TRUE(f.decoder.IsAtLastPicture());
    ASSERT_EQ(f.decoder.DecodeUpTo(1, nullptr, false, false, false, true), 1);
    EXPECT_EQ(f.luma(), 1);
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, false, false, false, true), 0);
    EXPECT_EQ(f.luma(), 0);
    // always: the current picture again.
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, false, false, true, true), 0);
    EXPECT_EQ(f.luma(), 0);

    // Straight to the last picture.
    Fixture g(craft(s, {kTwoGops[0]}).bytes);
    g.gop(4);
    ASSERT_EQ(g.decoder.DecodeUpTo(3, nullptr, false, false, false, true), 3);
    EXPECT_EQ(g.luma(), 3);
    EXPECT_EQ(g.decoder.current()->codingType, 2);
}

// Targets outside the GOP's pictures are refused (-1) without decoding or
// moving; a position far below the GOP starts it again.
TEST(MpegVideoHeaders, DecodeUpToRefusesTargetsOutsideTheGop)
{
    const CraftedSequence s;
    const int targets[] = {-1, 4, 5, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int target : targets) {
        SCOPED_TRACE(target);
        Fixture f(craft(s, {kTwoGops[0]}).bytes);
        f.gop(4);
        ASSERT_EQ(f.decoder.DecodeUpTo(1, nullptr, false, false, false, true), 1);
        EXPECT_EQ(f.decoder.DecodeUpTo(target, nullptr, false, false, false, true), -1);
        EXPECT_EQ(f.luma(), 1);
        ASSERT_EQ(f.decoder.DecodeUpTo(2, nullptr, false, false, false, true), 2);
        EXPECT_EQ(f.luma(), 2);
    }
    Fixture f(craft(s, {kTwoGops[0]}).bytes);
    f.gop(4);
    f.decoder.SetPosition(INT32_MIN);
    ASSERT_EQ(f.decoder.DecodeUpTo(3, nullptr, false, false, false, true), 3);
    EXPECT_EQ(f.luma(), 3);
}

// After a seek into the middle, a leading P-picture delivers nothing; the
// open GOP's leading B-pictures are counted without being decoded.
TEST(MpegVideoHeaders, SeekToAPredictedPictureWaitsForAnIntraPicture)
{
    const CraftedSequence s;
    const Crafted c = craft(s, kTwoGops);
    Fixture f(c.bytes);
    f.gop(7);
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, false, false, false, true), 0); // learns the sequence
    f.decoder.SetPictureCount(3);
    f.decoder.SetPosition(-1);
    f.decoder.Seek(int64_t(c.offsets[1]), false); // the P-picture of the first GOP
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, false, false, false, true), 2);
    EXPECT_EQ(f.luma(), 6);
    EXPECT_EQ(f.decoder.current()->codingType, 1);
}

// Frame-rate code 0 (MPEG-1) counts as 25 pictures per second.
TEST(MpegVideoHeaders, FrameRates)
{
    struct Case {
        int code;
        bool mpeg2;
        int64_t periodUs;
        double rate;
    };
    const Case cases[] = {
        {0, false, 40000, 25.0}, {3, false, 40000, 25.0}, {4, true, 33366, 30000.0 / 1001},
        {8, true, 16666, 60.0},  {1, false, 41708, 24000.0 / 1001},
    };
    for (const Case& k : cases) {
        CraftedSequence s;
        s.frameRateCode = k.code;
        s.mpeg2 = k.mpeg2;
        Fixture f(craft(s, {{{1, 0}}}).bytes);
        f.gop(1);
        ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0) << k.code;
        EXPECT_EQ(f.decoder.GetFramePeriod(), k.periodUs) << k.code;
        EXPECT_DOUBLE_EQ(f.decoder.frameRate(), k.rate) << k.code;
        EXPECT_EQ(f.decoder.mpeg2(), k.mpeg2);
        EXPECT_EQ(f.luma(), 0);
    }
}

// A second sequence header of another size sets the stores up anew and
// configures the frame output for the new size.
TEST(MpegVideoHeaders, NewSequenceSizeReinitialises)
{
    CraftedSequence small, wide;
    wide.width = 48;
    wide.height = 32;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, small);
    CraftedPicture p;
    oxtest::writePictureHeader(w, small, p);
    oxtest::writeFlatSlices(w, small, p, 16);
    oxtest::writeSequenceHeader(w, wide);
    oxtest::writePictureHeader(w, wide, p);
    oxtest::writeFlatSlices(w, wide, p, 17);
    w.startCode(0xB7);
    Fixture f(w.bytes());
    f.gop(2);
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, true, false, true), 0);
    int width = 0, height = 0;
    f.decoder.GetFrameOutput()->GetPictureSize(&width, &height);
    EXPECT_EQ(width, 16);
    ASSERT_EQ(f.decoder.DecodeUpTo(1, nullptr, true, true, false, true), 1);
    f.decoder.GetPictureSize(&width, &height);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
    f.decoder.GetFrameOutput()->GetPictureSize(&width, &height);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(f.decoder.GetPlanePitches()[1], 24);
    EXPECT_EQ(f.luma(), 1);
}

// Sizes outside 1 .. 4096 are refused: the decoder stays not ready until a
// good sequence header comes.
TEST(MpegVideoHeaders, SequenceSizesOutsideTheLimitAreSkipped)
{
    struct Case {
        int width, height;
        bool ready;
    };
    const Case cases[] = {{0, 16, false}, {16, 0, false}, {4097, 16, false}, {16, 4097, false},
                          {4096, 16, true}, {1, 1, true}};
    for (const Case& c : cases) {
        CraftedSequence bad;
        bad.width = c.width;
        bad.height = c.height;
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, bad);
        CraftedPicture p;
        if (c.ready) {
            oxtest::writePictureHeader(w, bad, p);
            oxtest::writeFlatSlices(w, bad, p, 16);
        }
        const CraftedSequence good;
        oxtest::writeSequenceHeader(w, good);
        oxtest::writePictureHeader(w, good, p);
        oxtest::writeFlatSlices(w, good, p, 17);
        w.startCode(0xB7);
        Fixture f(w.bytes());
        f.gop(2);
        TraceCapture trace;
        ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, true, false, true), 0) << c.width << "x" << c.height;
        EXPECT_EQ(f.luma(), c.ready ? 0 : 1) << c.width << "x" << c.height;
        EXPECT_EQ(trace.count("refused"), c.ready ? 0 : 1);
    }
}

// Scalable extensions are refused with MPVExcept 1 and their trace lines.
TEST(MpegVideoHeaders, ScalableExtensionsThrow)
{
    struct Case {
        int id;
        bool afterPicture;
        const char* trace;
    };
    const Case cases[] = {{5, false, "t5"}, {9, true, "t6"}, {10, true, "t7"}};
    for (const Case& c : cases) {
        const CraftedSequence s;
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        CraftedPicture p;
        if (c.afterPicture)
            oxtest::writePictureHeader(w, s, p);
        w.startCode(0xB5);
        w.put(uint32_t(c.id), 4);
        w.put(0, 28);
        w.startCode(0xB7);
        Fixture f(w.bytes());
        f.gop(1);
        TraceCapture trace;
        try {
            f.decoder.DecodeUpTo(0, nullptr, true, false, false, true);
            ADD_FAILURE() << c.trace;
        } catch (const MPVExcept& e) {
            EXPECT_EQ(e.code, MPVExcept::kScalableExtension);
        }
        EXPECT_EQ(trace.count(std::string(c.trace) + "\n"), 1) << trace.text();
    }
}

// Picture durations with repeat_first_field.
TEST(MpegVideoHeaders, RepeatFirstFieldDurations)
{
    struct Case {
        int code;
        bool mpeg2, progressiveSequence, progressiveFrame, repeat, topFirst;
        int64_t duration;
    };
    const Case cases[] = {
        {3, true, true, true, false, false, 1080000},  {3, true, true, true, true, true, 3240000},
        {3, true, true, true, true, false, 2160000},    {3, true, false, true, true, true, 1620000},
        {4, true, false, true, true, false, 1351350},  {3, true, false, false, true, true, 1080000},
        {3, false, true, true, true, true, 1080000},   {1, true, true, true, false, false, 1126125},
        {0, false, true, true, false, false, 1080000}, {9, true, true, true, false, false, 1080000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMpegVideoDecoder::PictureDuration(c.code, c.mpeg2, c.progressiveSequence, c.progressiveFrame,
                                                     c.repeat, c.topFirst),
                  c.duration)
            << c.code << c.repeat << c.topFirst;

    // In a stream: a tripled picture moves the next stamp by three periods.
    const CraftedSequence s;
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    for (int i = 0; i < 3; ++i) {
        CraftedPicture p;
        p.temporalReference = i;
        p.type = i == 0 ? 1 : 2;
        p.repeatFirstField = i == 0;
        oxtest::writePictureHeader(w, s, p);
        oxtest::writeFlatSlices(w, s, p, 16 + i);
    }
    w.startCode(0xB7);
    Fixture f(w.bytes());
    f.gop(3);
    ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
    EXPECT_EQ(f.decoder.current()->pts, 0);
    ASSERT_EQ(f.decoder.DecodeUpTo(1, nullptr, true, false, false, true), 1);
    EXPECT_EQ(f.decoder.current()->pts, 3 * kPeriod25);
    ASSERT_EQ(f.decoder.DecodeUpTo(2, nullptr, true, false, false, true), 2);
    EXPECT_EQ(f.decoder.current()->pts, 4 * kPeriod25);
}

// Program streams: stamps of the packets, the running time for pictures
// without one, a synthetic end code at the end, packets larger than the
// packet buffer.
TEST(MpegVideoHeaders, ProgramStreamStamps)
{
    const CraftedSequence s;
    // I0 P1 P2 in one packet each; the second packet has no stamp.
    const Crafted c = craft(s, {{{1, 0}, {2, 1}, {2, 2}}}, false);
    const std::vector<std::vector<uint8_t>> chunks = {
        {c.bytes.begin(), c.bytes.begin() + long(c.offsets[1])},
        {c.bytes.begin() + long(c.offsets[1]), c.bytes.begin() + long(c.offsets[2])},
        {c.bytes.begin() + long(c.offsets[2]), c.bytes.end()},
    };
    const auto ps = oxtest::programStream(chunks, {90000, -1, 90000 + 2 * 3600});
    {
        Fixture f(ps, false);
        f.gop(3);
        int64_t stamps[3] = {};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(f.decoder.DecodeUpTo(i, nullptr, false, false, false, true), i);
            EXPECT_EQ(f.luma(), i);
            ASSERT_TRUE(f.decoder.current()->hasPts);
            stamps[i] = f.decoder.current()->pts;
        }
        EXPECT_EQ(stamps[1] - stamps[0], kPeriod25);
        EXPECT_EQ(stamps[2] - stamps[0], 2 * kPeriod25);
    }
    {
        // After a seek that keeps the backward reference, a picture without a
        // stamp has no running time to take.
        Fixture f(ps, false);
        f.gop(3);
        ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
        const size_t secondPack = oxtest::programStream({chunks[0]}, {90000}).size() - 4;
        f.decoder.SetPosition(-1);
        f.decoder.Seek(int64_t(secondPack), true);
        TraceCapture trace;
        try {
            f.decoder.DecodeUpTo(0, nullptr, true, true, false, true);
            ADD_FAILURE() << "no exception";
        } catch (const MPVExcept& e) {
            EXPECT_EQ(e.code, MPVExcept::kNoPresentationTime);
        }
        EXPECT_EQ(trace.count("t9\n"), 1);
    }
    {
        // The data ends inside P2: a synthetic end code lets it out.
        std::vector<std::vector<uint8_t>> cut = chunks;
        cut[2].resize(cut[2].size() - 2); // inside the slice
        Fixture f(oxtest::programStream(cut, {90000, -1, 90000 + 2 * 3600}), false);
        f.gop(5);
        ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, false, false, false, true), 0);
        ASSERT_EQ(f.decoder.DecodeUpTo(1, nullptr, false, false, false, true), 1);
        ASSERT_EQ(f.decoder.DecodeUpTo(2, nullptr, false, false, false, true), 2);
        EXPECT_EQ(f.decoder.current()->codingType, 2);
        // Its only macroblock is cut: the store keeps what it held (I0).
        EXPECT_EQ(f.luma(), 0);
        EXPECT_EQ(f.decoder.faultCount(), 1);
    }
    {
        // One packet of 20,000 bytes: user data pads the first picture.
        MpegBitWriter w;
        oxtest::writeSequenceHeader(w, s);
        w.startCode(0xB2);
        for (int i = 0; i < 20000; ++i)
            w.put(0xFF, 8);
        CraftedPicture p;
        oxtest::writePictureHeader(w, s, p);
        oxtest::writeFlatSlices(w, s, p, 16);
        w.startCode(0xB7);
        const auto big = w.bytes();
        ASSERT_GT(big.size(), 16384u);
        Fixture f(oxtest::programStream({big}, {90000}), false);
        f.gop(1);
        ASSERT_EQ(f.decoder.DecodeUpTo(0, nullptr, true, false, false, true), 0);
        EXPECT_EQ(f.luma(), 0);
        EXPECT_EQ(f.decoder.current()->pts % 300, 0);
    }
}

}  // namespace mpeg_video_header_test
