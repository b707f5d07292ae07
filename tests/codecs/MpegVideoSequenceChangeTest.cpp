// One MPEG video decoder fed several streams one after the other, as a
// long-lived decoder host feeds it: a sequence header cut short must not
// leave frame stores laid out for the previous sequence in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/mpeg/MpegVideoDecoder.h"
#include "codecs/base/StreamBuffer.h"
#include "support/TestSupport.h"

namespace mpeg_video_sequence_change_test {

using oxtest::CraftedPicture;
using oxtest::CraftedSequence;
using oxtest::MpegBitWriter;

namespace {

// A closed GOP of intra pictures, display order = stream order.
std::vector<uint8_t> intraStream(const CraftedSequence& s, int pictures, bool endCode)
{
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    oxtest::writeGop(w, true);
    for (int k = 0; k < pictures; ++k) {
        w.align();
        CraftedPicture p;
        p.temporalReference = k;
        oxtest::writePictureHeader(w, s, p);
        oxtest::writeFlatSlices(w, s, p, 16 + k);
    }
    if (endCode)
        w.startCode(0xB7);
    return w.bytes();
}

// A sequence header cut short: inside its intra matrix, or (with its
// extension) inside a sequence display extension.
std::vector<uint8_t> cutSequenceHeader(const CraftedSequence& s, bool inMatrix)
{
    MpegBitWriter w;
    if (inMatrix) {
        w.startCode(0xB3);
        w.put(uint32_t(s.width), 12);
        w.put(uint32_t(s.height), 12);
        w.put(1, 4);
        w.put(uint32_t(s.frameRateCode), 4);
        w.put(0x3FFFF, 18);
        w.put(1, 1);
        w.put(20, 10);
        w.put(0, 1);
        w.put(1, 1); // an intra matrix follows, of which three values come
        w.put(0x102030, 24);
        return w.bytes();
    }
    oxtest::writeSequenceHeader(w, s);
    w.startCode(0xB5);
    w.put(2, 4);
    w.put(1, 3);
    return w.bytes();
}

// Compares the decode of `second` by a decoder that first decoded `first`
// (the last picture asked for lies past its end) with a fresh decoder's.
void expectFreshDecode(const std::vector<uint8_t>& first, int firstPictures, int firstWidth, int firstHeight,
                       const std::vector<uint8_t>& second, int pictures, int width, int height, bool perBlock)
{
    CMpegVideoDecoder fresh;
    fresh.setFastPredictAllowed(!perBlock);
    const auto expected = oxtest::decodeAll(fresh, second, true, width, height, pictures);
    ASSERT_EQ(expected.size(), size_t(pictures));

    CMpegVideoDecoder decoder;
    decoder.setFastPredictAllowed(!perBlock);
    ASSERT_FALSE(oxtest::decodeAll(decoder, first, true, firstWidth, firstHeight, firstPictures + 1).empty());
    const auto after = oxtest::decodeAll(decoder, second, true, width, height, pictures);
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_EQ(decoder.chromaFormat(), fresh.chromaFormat());
    int w = 0, h = 0, fw = 0, fh = 0;
    decoder.GetPictureSize(&w, &h);
    fresh.GetPictureSize(&fw, &fh);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    for (size_t i = 0; i < after.size(); ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(after[i].planes[p], expected[i].planes[p]) << "picture " << i << " plane " << p;
}

struct SequenceChange {
    const char* name;
    CraftedSequence first;  // decoded in full
    CraftedSequence cut;    // its header cut short
    bool cutInMatrix;
    CraftedSequence second; // then decoded whole by the same decoder
};

const SequenceChange kChanges[] = {
    {"ChromaFormat", {32, 32, 3, true, true, 1}, {32, 32, 3, true, true, 2}, false, {32, 32, 3, true, true, 2}},
    {"ChromaFormat444", {32, 32, 3, true, true, 1}, {32, 32, 3, true, true, 3}, false, {32, 32, 3, true, true, 3}},
    {"Size", {32, 32, 3, true, true, 1}, {48, 48, 3, true, true, 1}, false, {48, 48, 3, true, true, 1}},
    {"SizeCutInMatrix", {32, 32, 3, true, true, 1}, {48, 48, 3, true, true, 1}, true, {48, 48, 3, true, true, 1}},
    {"Mpeg1SizeCutInMatrix", {32, 32, 3, false, true, 1}, {48, 32, 3, false, true, 1}, true,
     {48, 32, 3, false, true, 1}},
    {"ProgressiveSequence", {32, 40, 3, true, true, 1}, {32, 40, 3, true, false, 1}, false,
     {32, 40, 3, true, false, 1}},
};

class MpegVideoSequenceChange : public testing::TestWithParam<SequenceChange> {};

// The second stream decodes as it does in a fresh decoder, and stays inside
// its stores (run under the address sanitizer).
TEST_P(MpegVideoSequenceChange, CutHeaderDoesNotKeepOldStores)
{
    const SequenceChange& c = GetParam();
    std::vector<uint8_t> first = intraStream(c.first, 3, false);
    const std::vector<uint8_t> cut = cutSequenceHeader(c.cut, c.cutInMatrix);
    first.insert(first.end(), cut.begin(), cut.end());
    const std::vector<uint8_t> second = intraStream(c.second, 3, true);

    ASSERT_NO_FATAL_FAILURE(expectFreshDecode(first, 3, c.first.width, c.first.height, second, 3, c.second.width,
                                              c.second.height, false));
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegVideoSequenceChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<SequenceChange>& info) { return info.param.name; });

// ffmpeg's streams with P- and B-pictures: a 4:2:0 stream whose end is a
// 4:2:2 sequence header cut short, then the 4:2:2 stream, so prediction
// runs from the stores (both prediction forms).
TEST(MpegVideoSequenceChange, PredictionAfterCutHeaderUsesNewStores)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    oxtest::TempDir dir;
    const std::string a = dir.file("a.m2v"), b = dir.file("b.m2v");
    ASSERT_TRUE(oxtest::makeMpegStream(a, 48, 32, 7, "-c:v mpeg2video -g 7 -bf 2", "mpeg2video"));
    ASSERT_TRUE(oxtest::makeMpegStream(b, 48, 32, 7, "-c:v mpeg2video -g 7 -bf 2 -pix_fmt yuv422p", "mpeg2video"));
    std::vector<uint8_t> first = oxtest::readFile(a);
    const std::vector<uint8_t> second = oxtest::readFile(b);
    // Then (without an end code) the second stream's sequence header and
    // extension, and a display extension cut short.
    const uint8_t endCode[4] = {0, 0, 1, 0xB7};
    if (first.size() >= 4 && std::equal(first.end() - 4, first.end(), endCode))
        first.resize(first.size() - 4);
    auto nextStartCode = [&](size_t from) {
        while (from + 3 < second.size() && !(second[from] == 0 && second[from + 1] == 0 && second[from + 2] == 1))
            ++from;
        return from;
    };
    size_t end = nextStartCode(4);
    ASSERT_LT(end + 3, second.size());
    ASSERT_EQ(second[end + 3], 0xB5);
    while (end + 3 < second.size() && second[end + 3] == 0xB5)
        end = nextStartCode(end + 4);
    first.insert(first.end(), second.begin(), second.begin() + std::ptrdiff_t(end));
    first.insert(first.end(), {0x00, 0x00, 0x01, 0xB5, 0x20});
    for (bool perBlock : {false, true}) {
        SCOPED_TRACE(perBlock ? "per block" : "fast");
        ASSERT_NO_FATAL_FAILURE(expectFreshDecode(first, 7, 48, 32, second, 7, 48, 32, perBlock));
    }
}

} // namespace

// Two ffmpeg streams of different sizes joined without an end code between
// them: the first stream's last picture (its pending anchor) is delivered in
// its own size before the stores are laid out for the second, and every
// picture of both equals ffmpeg's, asked for one after the other.
TEST(MpegVideoSequenceChange, SizeChangeWithoutEndCodeDeliversEveryPicture)
{
    if (!oxtest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not available";
    struct Part {
        int width, height, pictures;
    };
    const Part parts[] = {{48, 32, 7}, {64, 48, 5}};
    oxtest::TempDir dir;
    std::vector<uint8_t> joined;
    std::vector<oxtest::YuvPicture> reference;
    std::vector<const Part*> sizeOf;
    for (const Part& p : parts) {
        const std::string file = dir.file("part" + std::to_string(p.width) + ".m2v");
        ASSERT_TRUE(oxtest::makeMpegStream(file, p.width, p.height, p.pictures, "-c:v mpeg2video -g 4 -bf 2",
                                           "mpeg2video"));
        std::vector<uint8_t> es = oxtest::readFile(file);
        const uint8_t endCode[4] = {0, 0, 1, 0xB7};
        if (es.size() >= 4 && std::equal(es.end() - 4, es.end(), endCode))
            es.resize(es.size() - 4);
        joined.insert(joined.end(), es.begin(), es.end());
        const auto pictures = oxtest::ffmpegDecode(file, p.width, p.height, 1, "xvid");
        ASSERT_EQ(pictures.size(), size_t(p.pictures));
        reference.insert(reference.end(), pictures.begin(), pictures.end());
        sizeOf.insert(sizeOf.end(), size_t(p.pictures), &p);
    }
    // Only the whole stream ends with an end code, which lets its last
    // anchor out when decoding on without a picture count.
    joined.insert(joined.end(), {0x00, 0x00, 0x01, 0xB7});
    const int count = int(reference.size());
    for (bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous" : "one GOP");
        CMpegVideoDecoder decoder;
        CStreamBuffer buffer;
        buffer.Attach(joined.data(), int32_t(joined.size()) + 1);
        decoder.AttachStream(&buffer, true);
        decoder.SetPictureCount(count);
        decoder.SetPosition(-1);
        decoder.Seek(0, false);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(decoder.DecodeUpTo(i, nullptr, false, continuous, false, true), i);
            int w = 0, h = 0;
            decoder.GetPictureSize(&w, &h);
            ASSERT_EQ(w, sizeOf[size_t(i)]->width) << "picture " << i;
            ASSERT_EQ(h, sizeOf[size_t(i)]->height) << "picture " << i;
            for (int c = 0; c < 3; ++c) {
                const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
                std::vector<uint8_t> plane;
                for (int y = 0; y < ph; ++y) {
                    const uint8_t* row = decoder.GetPlanes()[c] + y * decoder.GetPlanePitches()[c];
                    plane.insert(plane.end(), row, row + pw);
                }
                EXPECT_EQ(plane, reference[size_t(i)].planes[c]) << "picture " << i << " plane " << c;
            }
        }
    }
}

}  // namespace mpeg_video_sequence_change_test
