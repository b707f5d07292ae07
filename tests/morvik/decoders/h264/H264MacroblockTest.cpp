// Macroblock layer and residual coding of the H.264-kind decoder: bit-string
// cases, the standard tables against their published data, and a round trip
// of random macroblocks through the test writer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "morvik/decoders/h264/H264Macroblock.h"
#include "morvik/decoders/h264/H264Tables.h"
#include "morvik/decoders/h264/ParseHarness.h"
#include "support/TestSupport.h"
#include "tools/h264kind/H264KindWriter.h"
#include "video/GuardedPlane.h"

namespace h264_macroblock_test {

using namespace morvik::h264;
using h264test::ParseHarness;

namespace {

// "u<n>" ue, "s<n>" se, anything else raw bits; zero bits up to a byte boundary.
std::vector<uint8_t> Bits(const std::string& text)
{
    h264kind::BitWriter w;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token[0] == 'u')
            w.ue(uint32_t(std::stoul(token.substr(1))));
        else if (token[0] == 's')
            w.se(std::stoi(token.substr(1)));
        else
            for (char c : token)
                w.put(c == '1', 1);
    }
    w.alignZero();
    return w.bytes();
}

} // namespace

// ---------------------------------------------------------------- bit reader

TEST(H264BitReader, DeliversZeroBitsPastTheEndAndNeverReadsOutside)
{
    const std::vector<uint8_t> one{0xA5};
    H264BitReader r;
    ReaderStart(&r, one.data(), one.size());
    EXPECT_EQ(ReaderNextByte(&r), 4u);
    EXPECT_EQ(ReaderRead(&r, 8), 0xA5u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ReaderRead(&r, 24), 0u);
    EXPECT_GT(ReaderNextByte(&r), one.size() + 4);

    H264BitReader empty;
    ReaderStart(&empty, nullptr, 0);
    EXPECT_EQ(ReaderUe(&empty), -1);
}

TEST(H264BitReader, UniversalCodesUpToSixteenZerosAndRefusesLonger)
{
    struct Case {
        uint32_t value;
    } cases[] = {{0}, {1}, {2}, {7}, {254}, {4094}, {8190}, {65534}, {131070}};
    for (const Case& c : cases) {
        h264kind::BitWriter w;
        w.put(1, 3); // offset the code inside the cache
        w.ue(c.value);
        w.se(-int32_t(c.value / 2));
        w.alignZero();
        H264BitReader r;
        ReaderStart(&r, w.bytes().data(), w.bytes().size());
        ReaderRead(&r, 3);
        EXPECT_EQ(ReaderUe(&r), int32_t(c.value)) << c.value;
        int32_t s;
        ASSERT_TRUE(ReaderSe(&r, &s));
        EXPECT_EQ(s, -int32_t(c.value / 2));
    }
    // Seventeen zeros and a 1: a parse error.
    h264kind::BitWriter w;
    w.put(0, 17);
    w.put(1, 1);
    w.put(0, 17);
    w.alignZero();
    H264BitReader r;
    ReaderStart(&r, w.bytes().data(), w.bytes().size());
    EXPECT_EQ(ReaderUe(&r), -1);
}

namespace {

// The payload read one bit at a time, zero past its end.
struct BitModel {
    const uint8_t* data;
    size_t length;
    size_t position = 0;

    uint32_t bit(size_t i) const { return i < 8 * length ? (data[i / 8] >> (7 - i % 8)) & 1u : 0u; }
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 1) | bit(position++);
        return v;
    }
    // ue, or -1 (nothing consumed) when more than 16 zero bits lead.
    int32_t ue()
    {
        int z = 0;
        while (z <= kMaxCodeZeros && bit(position + size_t(z)) == 0)
            ++z;
        if (z > kMaxCodeZeros)
            return -1;
        position += size_t(z) + 1;
        return int32_t((1u << z) - 1 + read(z));
    }
};

} // namespace

// Random steps over payloads of 0 to 40 bytes that end at a page no one may
// touch: every read, code and position equals the bit-by-bit model, before,
// across and after the end (the last eight bytes are gathered one at a time).
TEST(H264BitReader, EveryStepEqualsTheBitModelUpToAGuardPage)
{
    std::mt19937 rng(1042);
    for (size_t length = 0; length <= 40; ++length)
        for (int run = 0; run < 40; ++run) {
            oxtest::GuardedPlane payload(int(std::max<size_t>(length, 1)), 1, int(std::max<size_t>(length, 1)));
            uint8_t* data = payload.first() + (length ? 0 : 1); // empty: right at the guard page
            // Sparse bytes give long codes, dense ones short codes.
            const uint32_t ones = 1 + rng() % 8;
            for (size_t i = 0; i < length; ++i) {
                uint8_t b = 0;
                for (int k = 0; k < 8; ++k)
                    b = uint8_t((b << 1) | (rng() % 16 < ones ? 1 : 0));
                data[i] = b;
            }
            H264BitReader r;
            ReaderStart(&r, data, length);
            BitModel m{data, length};
            for (int step = 0; step < 60; ++step) {
                SCOPED_TRACE(::testing::Message() << "length " << length << " run " << run << " step " << step
                                                  << " position " << m.position);
                switch (rng() % 4) {
                case 0: {
                    const int n = int(rng() % 33);
                    ASSERT_EQ(ReaderRead(&r, n), m.read(n)) << n << " bits";
                    break;
                }
                case 1: ASSERT_EQ(ReaderUe(&r), m.ue()); break;
                case 2: {
                    const int32_t k = m.ue();
                    int32_t value = 0;
                    ASSERT_EQ(ReaderSe(&r, &value), k >= 0);
                    if (k >= 0) {
                        ASSERT_EQ(value, (k & 1) ? (k + 1) / 2 : -(k / 2));
                    }
                    break;
                }
                default: {
                    const size_t before = m.position;
                    const int32_t k = m.ue();
                    int z = -1;
                    uint32_t info = 0;
                    ASSERT_EQ(ReaderCode(&r, &z, &info), k >= 0);
                    if (k >= 0) {
                        ASSERT_EQ(2 * z + 1, int(m.position - before));
                        ASSERT_EQ((1u << z) - 1 + info, uint32_t(k));
                    }
                    break;
                }
                }
                ASSERT_EQ(ReaderBitPosition(&r), m.position);
                // The byte a 32-bit cache kept above 24 valid bits would load next.
                ASSERT_EQ(ReaderNextByte(&r), m.position / 8 + 4);
            }
        }
}

// ---------------------------------------------------------- standard tables

namespace {

// Numbers of the table whose heading starts with title in the published data.
std::vector<int> StandardTable(const std::string& title)
{
    std::ifstream in(oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt");
    std::vector<int> values;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inside)
                break;
            inside = line.rfind("## " + title, 0) == 0;
            continue;
        }
        if (!inside || line.empty() ||
            line.find_first_not_of("0123456789- ") != std::string::npos)
            continue;
        std::istringstream row(line);
        int v;
        while (row >> v)
            values.push_back(v);
    }
    return values;
}

} // namespace

TEST(H264Tables, MatchThePublishedStandardData)
{
    const auto zigzag4 = StandardTable("Table 8-13");
    const auto zigzag8 = StandardTable("Table 8-14");
    const auto cbp = StandardTable("Table 9-4 - Assignment");
    if (zigzag4.empty())
        OXTEST_MISSING() << "standard tables not found beside the source tree";
    ASSERT_EQ(zigzag4.size(), 16u);
    ASSERT_EQ(zigzag8.size(), 64u);
    ASSERT_EQ(cbp.size(), 48u * 3);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(kZigzag4x4[i], zigzag4[size_t(i)]);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(kZigzag8x8[i], zigzag8[size_t(i)]);
    for (int k = 0; k < 48; ++k) {
        EXPECT_EQ(cbp[size_t(3 * k)], k);
        EXPECT_EQ(kCbpIntra[k], cbp[size_t(3 * k + 1)]) << k;
        EXPECT_EQ(kCbpInter[k], cbp[size_t(3 * k + 2)]) << k;
    }
    // The 8x8 single-scan lists interleave the zigzag.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(kSingleScan8x8[k][i], kZigzag8x8[k + 4 * i]);
}

// ------------------------------------------------------- macroblock syntax

TEST(H264Macroblock, ResultCodesOfBitStrings)
{
    struct Case {
        const char* name;
        int32_t type;
        int32_t width;
        std::string bits;
        std::vector<int32_t> results;
    };
    std::vector<Case> cases = {
        {"skip run 2 then a coded P", kPictureP, 48, "u2 u0 s0 s0 u0", {0, 0, 1}},
        {"P type code 3", kPictureP, 16, "u0 u3", {-1}},
        {"P type code 4", kPictureP, 16, "u0 u4", {-1}},
        {"P type code 5 is intra", kPictureP, 16, "u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3", {1}},
        {"P type code 6", kPictureP, 16, "u0 u6", {-1}},
        {"I type code 1", kPictureI, 16, "u1", {-1}},
        {"B code 23 is intra", kPictureB, 16, "u0 u23 u0 u0 u0 u0 u0 u0 u0 u0 u3", {1}},
        {"horizontal -64 in the first column", kPictureP, 16, "u0 u0 s-64 s0 u0", {1}},
        {"horizontal -65 in the first column", kPictureP, 16, "u0 u0 s-65 s0 u0", {-1}},
        {"vertical -64 in the first row", kPictureP, 16, "u0 u0 s0 s-64 u0", {1}},
        {"vertical -65 in the first row", kPictureP, 16, "u0 u0 s0 s-65 u0", {-1}},
        {"horizontal +111 reaches W + 12", kPictureP, 16, "u0 u0 s111 s0 u0", {1}},
        {"horizontal +112 passes W + 12", kPictureP, 16, "u0 u0 s112 s0 u0", {-1}},
        {"intra pair code 35", kPictureI, 16, "u0 u35 u0 u0 u0 u0 u0 u0 u0 u3", {1}},
        {"intra pair code 36", kPictureI, 16, "u0 u36", {-1}},
        {"pattern code 47", kPictureP, 16, "u0 u0 s0 s0 u47 s0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", {1}},
        {"pattern code 48", kPictureP, 16, "u0 u0 s0 s0 u48", {-1}},
        {"skip run over the rest of the picture, payload used up", kPictureP, 48, "u3", {0, 0, 0}},
        {"B skip run of two then a direct", kPictureB, 48, "u2 u0 u0", {1, 1, 1}},
    };
    for (int code = 4; code <= 22; ++code)
        cases.push_back({"B code 4..22", kPictureB, 16, "u0 u" + std::to_string(code), {-1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParseHarness h(c.width, 16);
        h.ps.groupSize = 2;
        h.ps.bNumber = 1;
        h.start(c.type, Bits(c.bits));
        for (size_t mb = 0; mb < c.results.size(); ++mb)
            EXPECT_EQ(h.parse(int32_t(mb)), c.results[mb]) << "macroblock " << mb;
    }
}

TEST(H264Macroblock, KindsAndVectors)
{
    // Skip run 2 then ue 0: two skipped, the third kind 1.
    ParseHarness h(48, 16);
    h.start(kPictureP, Bits("u2 u0 s3 s-2 u0"));
    EXPECT_EQ(h.parse(0), kParseCopy);
    EXPECT_EQ(h.mbInfo[0].kind, kKindSkippedOrDirect);
    EXPECT_EQ(h.availability[0], 0);
    EXPECT_EQ(h.parse(1), kParseCopy);
    EXPECT_EQ(h.parse(2), kParseReconstruct);
    EXPECT_EQ(h.mbInfo[2].kind, 1);
    // Prediction from the single available left neighbour (0, 0) plus (3, -2).
    EXPECT_EQ(h.forward[4], 3);
    EXPECT_EQ(h.forward[5], -2);

    // With all neighbours intra, a P vector is its differences alone.
    ParseHarness g(32, 32);
    g.start(kPictureP, Bits("u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3 "
                            "u0 u0 s9 s9 u0 "
                            "u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3 "
                            "u0 u0 s5 s-3 u0"));
    for (int mb = 0; mb < 3; ++mb)
        ASSERT_EQ(g.parse(mb), kParseReconstruct);
    // Macroblock 1 is inter with (9, 9); make it intra-like for the last one:
    // its neighbours are left (intra), above (inter, 9, 9), above-left (intra): one available.
    ASSERT_EQ(g.parse(3), kParseReconstruct);
    EXPECT_EQ(g.forward[6], 9 + 5);
    EXPECT_EQ(g.forward[7], 9 - 3);

    ParseHarness k(32, 32);
    k.start(kPictureP, Bits("u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3 "
                            "u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3 "
                            "u0 u5 u0 u0 u0 u0 u0 u0 u0 u0 u3 "
                            "u0 u0 s5 s-3 u0"));
    for (int mb = 0; mb < 4; ++mb)
        ASSERT_EQ(k.parse(mb), kParseReconstruct);
    EXPECT_EQ(k.forward[6], 5);
    EXPECT_EQ(k.forward[7], -3);
    EXPECT_EQ(k.availability[0], -1);
    EXPECT_EQ(k.availability[3], 0);
}

TEST(H264Macroblock, MedianPredictionUsesAboveLeftInTheLastColumn)
{
    // 2 x 2 macroblocks: (1,1) is the last column; its diagonal is above-left (0,0).
    ParseHarness h(32, 32);
    h.start(kPictureP, Bits("u0 u0 s20 s4 u0 "  // (0,0) = (20, 4)
                            "u0 u0 s-20 s-4 u0 " // (0,1) = (0, 0): predicted (20, 4) from the left
                            "u0 u0 s-12 s0 u0 "  // (1,0): above (20,4), diagonal (0,0) -> median (0,0)... 
                            "u0 u0 s0 s0 u0"));
    for (int mb = 0; mb < 4; ++mb)
        ASSERT_EQ(h.parse(mb), kParseReconstruct) << mb;
    EXPECT_EQ(h.forward[2], 0);
    // (1,0): left outside, above (20, 4), above-right (0, 0): median(0, 20, 0) = 0, median(0, 4, 0) = 0.
    EXPECT_EQ(h.forward[4], -12);
    EXPECT_EQ(h.forward[5], 0);
    // (1,1): left (-12, 0), above (0, 0), above-left (20, 4): median -> (0, 0).
    EXPECT_EQ(h.forward[6], 0);
    EXPECT_EQ(h.forward[7], 0);
}

TEST(H264Macroblock, DirectVectorsOfTheSecondBOfAThreeFrameGroup)
{
    struct Case {
        int32_t flags;
        int8_t fh, fv, bh, bv;
    } cases[] = {
        {kFlagSixTap, 6, -4, -3, 2},
        {kFlagFourTap, 6, -4, -3, 2},
        {0, 6, -4, -2, 2},
    };
    for (const Case& c : cases) {
        ParseHarness h(16, 16);
        h.forward = {9, -6};
        h.ps.groupSize = 3;
        h.ps.bNumber = 2;
        // A skipped B macroblock, then the same as a coded direct one.
        h.start(kPictureB, Bits("u1"), c.flags);
        ASSERT_EQ(h.parse(0), kParseReconstruct);
        EXPECT_EQ(h.mbInfo[0].kind, kKindSkippedOrDirect);
        EXPECT_EQ(h.directForward, (std::vector<int8_t>{c.fh, c.fv})) << c.flags;
        EXPECT_EQ(h.directBackward, (std::vector<int8_t>{c.bh, c.bv})) << c.flags;
        EXPECT_EQ(h.bForwardAvail[0], -1);
        EXPECT_EQ(h.bBackwardAvail[0], -1);

        h.start(kPictureB, Bits("u0 u0 u0"), c.flags);
        ASSERT_EQ(h.parse(0), kParseReconstruct);
        EXPECT_EQ(h.directBackward, (std::vector<int8_t>{c.bh, c.bv})) << c.flags;
        EXPECT_EQ(h.ps.cbp, 0);
    }
}

TEST(H264Macroblock, TopLeftIntraPairGivesModeZero)
{
    for (int code = 0; code <= 35; ++code) {
        ParseHarness h(16, 16);
        h.start(kPictureI, Bits("u0 u" + std::to_string(code) + " u0 u0 u0 u0 u0 u0 u0 u3"));
        ASSERT_EQ(h.parse(0), kParseReconstruct);
        EXPECT_EQ(h.modes[0], 0) << code;
    }
    // 8x8 mode: two codes, each mode covering its four 4x4 entries.
    ParseHarness h(16, 16);
    h.start(kPictureI, Bits("u0 u0 u2 u3"), kFlagTransform8x8);
    ASSERT_EQ(h.parse(0), kParseReconstruct);
    // Top row: left block 0; right block above -1, left 0, rank 0 -> 0.
    // Bottom row code 2 = ranks (0, 1): left above 0, left -1 -> 0; right above 0, left 0, rank 1 -> 4.
    const int8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 4, 4};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(h.modes[size_t(i)], expected[i]) << i;
}

// ---------------------------------------------------------- residual lists

TEST(H264Residual, LevelRunCodes)
{
    struct Case {
        LevelMapping mapping;
        int zeros;
        uint32_t info;
        int32_t level, run;
    } cases[] = {
        {LevelMapping::Single, 1, 0, 1, 0},     // 010
        {LevelMapping::Single, 1, 1, -1, 0},    // 011
        {LevelMapping::Single, 2, 2, 1, 2},     // 00110
        {LevelMapping::Single, 3, 1, -2, 0},    // 0001001
        {LevelMapping::Single, 5, 0, 5, 0},     // L = 11, info 0
        {LevelMapping::Single, 5, 31, -1, 15},  // run 15 of L = 11: 0 + 0 + 1
        {LevelMapping::Single, 6, 32, 7, 0},    // info / 32 = 1, 2^(6-5) = 2
        {LevelMapping::Single, 0, 0, 0, 0},     // L = 1 ends the list
        {LevelMapping::Double, 2, 2, 2, 0},
        {LevelMapping::Double, 4, 15, -9, 0},
        {LevelMapping::Double, 5, 0, 10, 0},    // 9 + 0 + 2 - 1
        {LevelMapping::Double, 5, 14, 1, 7},    // T2[7] = 0: 0 + 0 + 2 - 1
        {LevelMapping::Double, 5, 16, 11, 0},
        {LevelMapping::ChromaDc, 2, 2, 1, 1},
        {LevelMapping::ChromaDc, 3, 0, 3, 0},
        {LevelMapping::ChromaDc, 3, 7, -1, 3},
        {LevelMapping::ChromaDc, 4, 8, 5, 0},   // 2 + 8 / 8 + 2^(4 - 3)
    };
    for (const Case& c : cases) {
        int32_t level, run;
        DecodeLevelRun(c.mapping, c.zeros, c.info, &level, &run);
        EXPECT_EQ(level, c.level) << int(c.mapping) << " z " << c.zeros << " info " << c.info;
        EXPECT_EQ(run, c.run) << int(c.mapping) << " z " << c.zeros << " info " << c.info;
    }
}

namespace {

// Residual of an inter macroblock with pattern cbp read from bits (after the quantiser change).
std::vector<int16_t> ReadResidual(const std::string& bits, int32_t cbp, int16_t kind = kKindInter,
                                  int32_t flags = 0, int32_t quantiser = 20, uint16_t* mask = nullptr)
{
    ParseHarness h(16, 16);
    h.start(kPictureP, Bits("s0 " + bits), flags, quantiser);
    h.ps.cbp = cbp;
    H264MacroblockInfo info{kind, 0};
    EXPECT_TRUE(ParseResidual(&h.ps, &info));
    if (mask)
        *mask = info.codedMask;
    return h.coefficients;
}

} // namespace

TEST(H264Residual, ListsPlaceLevelsInTheirScans)
{
    struct Case {
        const char* name;
        std::string bits;
        int32_t cbp;
        std::vector<std::pair<int, int16_t>> levels; // coefficient index, level
    } cases[] = {
        {"+1 at zigzag 0, +1 at zigzag 3", "010 00110 1 1 1 1", 1, {{0, 1}, {8, 1}}},
        {"-1 at zigzag 0", "011 1 1 1 1", 1, {{0, -1}}},
        // Run 9 to position 9 (raster 12), then run 9 again wraps to (9 + 10) mod 16 = 3 (raster 8).
        {"runs past 15 wrap", "000011100 000011100 1 1 1 1", 1, {{12, 1}, {8, 1}}},
        // Block 1 of the quadrant is the top-right 4x4 block (coefficients 16..31).
        {"second block of the first quadrant", "1 010 1 1 1", 1, {{16, 1}}},
        // Quadrant 1 (pattern bit 2) holds 4x4 blocks 2, 3, 6, 7.
        {"quadrant 1", "1 1 1 010 1", 2, {{7 * 16, 1}}},
        // Chroma DC: Cb levels at block 0 and block 3 (run 2), Cr one level.
        {"chroma DC", "010 00111 1 011 1", 16, {{256, 1}, {256 + 32, -1}, {320, -1}}},
        {"chroma DC long code", "0001001 1 1", 16, {{256, -3}}},
        // Chroma AC: the counter starts at the DC position.
        {"chroma AC", "1 1 010 1 1 1 1 1 1 1 00110 1", 32,
         {{256 + 1, 1}, {320 + 3 * 16 + 8, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto coef = ReadResidual(c.bits, c.cbp);
        std::vector<int16_t> expected(kCoefficientCount, 0);
        for (const auto& [index, level] : c.levels)
            expected[size_t(index)] = level;
        EXPECT_EQ(coef, expected);
    }
}

TEST(H264Residual, FullListsConsumeOneMoreCode)
{
    // Sixteen +1 levels at run 0, then a code that is read and ignored (here a
    // level code, not an end code), then three empty lists.
    std::string bits;
    for (int i = 0; i < 16; ++i)
        bits += "010 ";
    bits += "011 1 1 1";
    uint16_t mask = 0;
    const auto coef = ReadResidual(bits, 1, kKindInter, 0, 20, &mask);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(coef[size_t(i)], 1);
    EXPECT_EQ(coef[16], 0);
    EXPECT_EQ(mask, 1u);

    // Chroma DC reads at most five codes: the fifth level wraps onto block 0
    // and no further code is read for that component.
    const auto dc = ReadResidual("010 010 010 010 011 011 1", 16);
    EXPECT_EQ(dc[256], -1);
    EXPECT_EQ(dc[256 + 16], 1);
    EXPECT_EQ(dc[320], -1);
}

TEST(H264Residual, DoubleScanAndMasksOfBothTransformModes)
{
    // Intra below quantiser 24: double scan; the second half starts after position 7.
    uint16_t mask = 0;
    // The double mapping's "00100" is info 0 of z = 2: (1,1): scan 1 = (0,1).
    auto coef = ReadResidual("00100 1 010 1 1 1 1 1 1 1 1 1", 1, kKindIntra, 0, 23, &mask);
    EXPECT_EQ(coef[1], 1);      // (0,1)
    EXPECT_EQ(coef[4], 1);      // (1,0), first of the second half
    EXPECT_EQ(mask, 1u);
    // The same bits at quantiser 24 are single-scan lists.
    coef = ReadResidual("00100 1 010 1 1 1 1 1 1 1 1 1", 1, kKindIntra, 0, 24, &mask);
    EXPECT_EQ(coef[1], 1);      // zigzag 1 at run 1
    EXPECT_EQ(coef[4], 0);
    EXPECT_EQ(coef[16 + 0], 1); // the second list is the second block's

    // 8x8 mode single scan: all four mask bits of the quadrant, even without levels.
    coef = ReadResidual("1 1 1 1", 1, kKindInter, kFlagTransform8x8, 20, &mask);
    EXPECT_EQ(mask, 0x33u);
    coef = ReadResidual("1 1 1 1", 8, kKindInter, kFlagTransform8x8, 20, &mask);
    EXPECT_EQ(mask, 0xCC00u);
    // 8x8 mode list 1 places its first level at zigzag 1.
    coef = ReadResidual("1 010 1 1 1", 1, kKindInter, kFlagTransform8x8, 20, &mask);
    EXPECT_EQ(coef[1], 1);
    // 8x8 double scan: mask stays 0; list 0 second half starts at (1,0).
    coef = ReadResidual("1 010 1 1 1 1 1 1 1", 1, kKindIntra, kFlagTransform8x8, 10, &mask);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(coef[8], 1);
}

TEST(H264Residual, UserDataNibbles)
{
    int16_t block[16] = {};
    block[4 * 1 + 0] = 3; // (1,0)
    block[4 * 0 + 1] = 1; // (0,1)
    EXPECT_EQ(ChromaParityNibble(block), 5);
    int16_t all[16];
    for (auto& v : all)
        v = -1;
    // Every bit sees eight odd levels (DC excluded from nothing: index 0 sets no bit).
    EXPECT_EQ(ChromaParityNibble(all), 0);
    int16_t last[16] = {};
    last[15] = 7; // (3,3): index 15
    EXPECT_EQ(ChromaParityNibble(last), 15);
    int16_t dcOnly[16] = {};
    dcOnly[0] = 5;
    EXPECT_EQ(ChromaParityNibble(dcOnly), 0);

    // A coded macroblock without chroma levels adds four zero bytes.
    ParseHarness h(16, 16, 8);
    h.ps.collectUserData = 1;
    h.userData.assign(8, 0xEE);
    h.start(kPictureI, Bits("u0 u0 u0 u0 u0 u0 u0 u0 u0 u29 s0 1 1 1 1 1 1 1 1"));
    ASSERT_EQ(h.parse(0), kParseReconstruct);
    EXPECT_EQ(h.ps.userDataLength, 4);
    EXPECT_EQ(std::vector<uint8_t>(h.userData.begin(), h.userData.begin() + 4), std::vector<uint8_t>(4, 0));
}

TEST(H264Residual, UserDataStopsAtTheEndOfItsBuffer)
{
    // Three P pictures of a group, every macroblock coded; the buffer holds one picture's bytes.
    constexpr int kW = 64, kH = 48, kMbs = (kW / 16) * (kH / 16);
    ParseHarness h(kW, kH, 4 * kMbs);
    h.ps.collectUserData = 1;
    h264kind::H264KindWriter writer;
    std::mt19937 rng(7);
    std::vector<uint8_t> firstPicture;
    for (int picture = 0; picture < 3; ++picture) {
        writer.beginPicture({h264kind::kP, kW, kH, 0, 20, 1, 0});
        for (int mb = 0; mb < kMbs; ++mb) {
            h264kind::MacroblockDecision d;
            d.kind = h264kind::MacroblockDecision::Inter;
            d.cbp = 32;
            for (int i = 0; i < 8; ++i)
                d.levels[size_t(256 + 16 * i + 1 + int(rng() % 15))] = int16_t(1 + int(rng() % 5));
            const auto& w = writer.writeMacroblock(d);
            if (picture == 0)
                firstPicture.insert(firstPicture.end(), w.userData.begin(), w.userData.end());
        }
        h.start(kPictureP, writer.finishPicture());
        for (int mb = 0; mb < kMbs; ++mb)
            ASSERT_EQ(h.parse(mb), kParseReconstruct);
        EXPECT_EQ(h.ps.userDataLength, 4 * kMbs);
    }
    EXPECT_EQ(h.userData, firstPicture);
}

}  // namespace h264_macroblock_test
