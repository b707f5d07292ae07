// One MPEG video decoder fed several streams one after the other, as a
// long-lived decoder host feeds it: a sequence header cut short must not
// leave frame stores laid out for the previous sequence in use.
#include <gtest/gtest.h>

#include <vector>

#include "MpegVideoTestSupport.h"
#include "codecs/MpegVideoDecoder.h"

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

// A sequence header with its extension, then the data ends inside a
// sequence display extension.
std::vector<uint8_t> cutSequenceHeader(const CraftedSequence& s)
{
    MpegBitWriter w;
    oxtest::writeSequenceHeader(w, s);
    w.startCode(0xB5);
    w.put(2, 4);
    w.put(1, 3);
    return w.bytes();
}

struct SequenceChange {
    const char* name;
    CraftedSequence first;  // decoded in full
    CraftedSequence cut;    // its header cut short
    CraftedSequence second; // then decoded whole by the same decoder
};

const SequenceChange kChanges[] = {
    {"ChromaFormat", {32, 32, 3, true, true, 1}, {32, 32, 3, true, true, 2}, {32, 32, 3, true, true, 2}},
    {"ChromaFormat444", {32, 32, 3, true, true, 1}, {32, 32, 3, true, true, 3}, {32, 32, 3, true, true, 3}},
    {"Size", {32, 32, 3, true, true, 1}, {48, 48, 3, true, true, 1}, {48, 48, 3, true, true, 1}},
    {"ProgressiveSequence", {32, 40, 3, true, true, 1}, {32, 40, 3, true, false, 1}, {32, 40, 3, true, false, 1}},
};

class MpegVideoSequenceChange : public testing::TestWithParam<SequenceChange> {};

// The second stream decodes as it does in a fresh decoder, and stays inside
// its stores (run under the address sanitizer).
TEST_P(MpegVideoSequenceChange, CutHeaderDoesNotKeepOldStores)
{
    const SequenceChange& c = GetParam();
    std::vector<uint8_t> first = intraStream(c.first, 3, false);
    const std::vector<uint8_t> cut = cutSequenceHeader(c.cut);
    first.insert(first.end(), cut.begin(), cut.end());
    const std::vector<uint8_t> second = intraStream(c.second, 3, true);

    CMpegVideoDecoder fresh;
    const auto expected = oxtest::decodeAll(fresh, second, true, c.second.width, c.second.height, 3);
    ASSERT_EQ(expected.size(), 3u);

    CMpegVideoDecoder decoder;
    const auto before = oxtest::decodeAll(decoder, first, true, c.first.width, c.first.height, 4);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(decoder.chromaFormat(), c.cut.chroma); // the cut header was read
    const auto after = oxtest::decodeAll(decoder, second, true, c.second.width, c.second.height, 3);
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_EQ(decoder.chromaFormat(), c.second.chroma);
    int w = 0, h = 0;
    decoder.GetPictureSize(&w, &h);
    int fw = 0, fh = 0;
    fresh.GetPictureSize(&fw, &fh);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    for (size_t i = 0; i < after.size(); ++i)
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(after[i].planes[p], expected[i].planes[p]) << "picture " << i << " plane " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, MpegVideoSequenceChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<SequenceChange>& info) { return info.param.name; });

} // namespace
