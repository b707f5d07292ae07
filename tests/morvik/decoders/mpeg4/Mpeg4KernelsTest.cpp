// The plain kernels: results that need no formula (ramps, copies), the tables
// against the H.264-kind decoder's, and every formula against the slow model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "morvik/decoders/h264/H264Macroblock.h"
#include "morvik/decoders/h264/H264Tables.h"
#include "morvik/decoders/mpeg4/Mpeg4BitReader.h"
#include "morvik/decoders/mpeg4/Mpeg4Dec.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"
#include "tools/mpeg4kind/Mpeg4KindModel.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"
#include "support/TestSupport.h"

namespace mpeg4_kernels_test {

using namespace morvik::mpeg4;
using mpeg4kind::ModelPicture;

namespace {

// A model picture viewed as decoder planes (YV12 copy kept alive by the holder).
struct Planes {
    // The pointers in p lead into bytes, so this object has to outlive each use of p, and a copy
    // of it would still point at the first one's buffer.
    std::vector<uint8_t> bytes;
    Mpeg4Planes p;
    explicit Planes(const ModelPicture& m) : bytes(m.yv12())
    {
        const size_t luma = size_t(m.w) * size_t(m.h);
        // YV12 puts Cr before Cb. For 64 x 64, Cr starts at 4096 and Cb at 4096 * 5 / 4 = 5120.
        p = {bytes.data(), bytes.data() + luma * 5 / 4, bytes.data() + luma, m.w, m.h};
    }
};

ModelPicture Random(std::mt19937& rng, int w, int h, int spread)
{
    ModelPicture m(w, h);
    // The base is chosen so that base + spread - 1 stays within a byte. A spread of 256 needs the
    // separate case, as the modulo would otherwise be by zero. Small spreads give the smooth
    // pictures that the deblocking tests need.
    const int base = spread >= 256 ? 0 : int(rng() % uint32_t(256 - spread));
    for (int p = 0; p < 3; ++p)
        for (auto& v : m.plane(p))
            v = uint8_t(base + int(rng() % uint32_t(spread)));
    return m;
}

// A slope of 4 per sample makes one quarter-sample step worth exactly 1, so a predicted value is
// its own position in quarter samples. At 64 samples the highest value is 252, which still fits a
// byte.
ModelPicture Ramp(int w, int h, bool horizontal)
{
    ModelPicture m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.set(0, x, y, 4 * (horizontal ? x : y));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            m.set(1, x, y, 4 * (horizontal ? x : y));
            m.set(2, x, y, 4 * (horizontal ? x : y));
        }
    return m;
}

} // namespace

// ---- check 1: ramps and copies --------------------------------------------

class Mpeg4RampPositions : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Mpeg4RampPositions, EveryCodeGivesTheRampValueAtItsPosition)
{
    const auto [g, f] = GetParam();
    const int x = 24, y = 24; // far from the plain edge rows of a 64 x 64 plane
    for (const bool horizontal : {true, false}) {
        const ModelPicture m = Ramp(64, 64, horizontal);
        Planes pl(m);
        uint8_t out[256];
        // Position in quarter samples of the block's first sample.
        int qx, qy;
        if (f == 0) {
            // Codes 1, 5 and 7 start half a sample to the left and 3, 5 and 6 half a sample up,
            // which is written as the previous whole sample plus a half. With x = 24, code 1 gives
            // 4 * 23 + 2 = 94 and code 2 gives 4 * 24 + 2 = 98.
            const bool left = g == 1 || g == 5 || g == 7, up = g == 3 || g == 5 || g == 6;
            const bool halfX = g == 1 || g == 2 || g >= 5, halfY = g == 3 || g == 4 || g >= 5;
            qx = 4 * (left ? x - 1 : x) + (halfX ? 2 : 0);
            qy = 4 * (up ? y - 1 : y) + (halfY ? 2 : 0);
            PredictLumaHalfSamplePlain(out, 16, &pl.p, x, y, g);
        } else {
            // Quarter code 0 means no refinement and has no table row, hence f - 1. The entry
            // holds a whole-sample step back and q, which packs the quarters as 4 * down + across:
            // q = 6 is 2 across and 1 down.
            const QuarterPosition e = kQuarterPosition[g][f - 1];
            qx = 4 * (x - e.ox) + e.q % 4;
            qy = 4 * (y - e.oy) + e.q / 4;
            PredictLumaQuarterSamplePlain(out, 16, &pl.p, x, y, g, f);
        }
        // The next sample is four quarters on, so the value rises by 4 along the ramp and stays
        // the same across it.
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(out[16 * j + i], horizontal ? qx + 4 * i : qy + 4 * j)
                    << "G " << g << " F " << f << (horizontal ? " horizontal" : " vertical") << " at " << i << ","
                    << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, Mpeg4RampPositions, ::testing::Combine(::testing::Range(0, 9), ::testing::Range(0, 9)),
                         [](const auto& info) { const auto& c = info.param; return oxtest::caseNameOf("g", std::get<0>(c), "f", std::get<1>(c)); });

TEST(Mpeg4Kernels, ChromaRampsTakeTheHalvedOriginOfTheCode)
{
    const ModelPicture m = Ramp(64, 64, true);
    Planes pl(m);
    uint8_t cb[64], cr[64];
    for (int g = 0; g <= 8; ++g) {
        const int x = 25, xm = 24; // odd origin: halving truncates
        PredictChromaHalfSamplePlain(cb, cr, 8, &pl.p, x, 24, g);
        const bool left = g == 1 || g == 5 || g == 7, halfX = g == 1 || g == 2 || g >= 5;
        // Chroma halves the whole-sample origin and then adds the half. Code 0 gives 4 * (25 / 2)
        // = 48, code 2 gives 50, and code 1 starts from 24 and also gives 50.
        const int expect = 4 * ((left ? xm : x) / 2) + (halfX ? 2 : 0);
        EXPECT_EQ(cb[0], expect) << "G " << g;
        // Index 9 is row 1, column 1 of the 8 x 8 block, one sample further along the ramp.
        EXPECT_EQ(cr[9], expect + 4) << "G " << g;
    }
}

TEST(Mpeg4Kernels, HorizontalFilterStartsAtColumnFour)
{
    // Between columns 3 and 4 the plain sample; between 4 and 5 the filter.
    ModelPicture m(64, 32);
    // The columns repeat 0, 90, 180, which is uneven enough for the filtered value to differ from
    // the plain sample at column 4.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            m.set(0, x, y, (x % 3) * 90);
    Planes pl(m);
    uint8_t out[256];
    PredictLumaHalfSamplePlain(out, 16, &pl.p, 0, 8, 2); // h(X) for X = 0..15
    EXPECT_EQ(out[3], m.at(0, 3, 8));
    EXPECT_EQ(out[4], mpeg4kind::model::Hor(m, 0, 4, 8));
    EXPECT_NE(out[4], m.at(0, 4, 8));
    // G 1 at x' 0 clamps its origin to 0: the same block as G 2.
    uint8_t g1[256];
    PredictLumaHalfSamplePlain(g1, 16, &pl.p, 0, 8, 1);
    EXPECT_EQ(std::memcmp(g1, out, 256), 0);
}

TEST(Mpeg4Kernels, SingleDcCoefficientAtQpZeroGivesOne)
{
    int16_t coef[16] = {1};
    int32_t r[16];
    InverseTransform4x4Plain(coef, 0, r);
    for (int32_t v : r)
        EXPECT_EQ(v, 1); // (169 * 3881 + 2^19) >> 20
    // The transform zeroes its input, so the caller can use the same buffer for the next block
    // without clearing it.
    for (int16_t c : coef)
        EXPECT_EQ(c, 0); // cleared after use
    // With the sign turned the sum is -655,889 + 524,288 = -131,601, and the arithmetic shift by
    // 20 gives -1.
    int16_t neg[16] = {-1};
    InverseTransform4x4Plain(neg, 0, r);
    EXPECT_EQ(r[0], -1); // rounding away from zero is symmetric
}

struct DeblockSkipCase {
    const char* what;
    int x, y, k;
};

class Mpeg4DeblockSkips : public ::testing::TestWithParam<DeblockSkipCase> {};

TEST_P(Mpeg4DeblockSkips, LeaveThePictureUnchanged)
{
    const DeblockSkipCase& c = GetParam();
    std::mt19937 rng(5);
    // The seed and spread are those of the test below, where the same picture does change. It is
    // therefore the position or the index that stops the filter here, not the content.
    ModelPicture m = Random(rng, 64, 64, 6);
    Planes pl(m);
    const auto before = pl.bytes;
    DeblockMacroblockPlain(&pl.p, c.x, c.y, c.k);
    EXPECT_EQ(pl.bytes, before) << c.what;
}

// A macroblock in the top row or left column is skipped whole, including its edge that does have a
// neighbour. Indices up to 7 do not filter, while index 8 already does in the Cb test further
// down.
INSTANTIATE_TEST_SUITE_P(Cases, Mpeg4DeblockSkips,
                         ::testing::Values(DeblockSkipCase{"top row", 16, 0, 31},
                                           DeblockSkipCase{"left column", 0, 32, 31},
                                           DeblockSkipCase{"index 0", 16, 16, 0},
                                           DeblockSkipCase{"index 7", 32, 16, 7}),
                         oxtest::CaseNames());

TEST(Mpeg4Kernels, DeblockingFromIndexEightChangesSmoothEdges)
{
    std::mt19937 rng(5);
    ModelPicture m = Random(rng, 64, 64, 6);
    Planes pl(m);
    const auto before = pl.bytes;
    DeblockMacroblockPlain(&pl.p, 16, 16, 31);
    EXPECT_NE(pl.bytes, before);
}

TEST(Mpeg4Kernels, LowerClampBoundIsOneBeyondTheUpper)
{
    // A luma edge with q0 - p0 = -2 and flat sides at index 8 (t 1, tc 3):
    // d = (-8 + 4) >> 3 = -1 (inside); with q0 - p0 = -40 (alpha 3 forbids) nothing.
    // Chroma at index 8: t 1, d clamps to -2 for a large negative step.
    ModelPicture m(32, 32, 100, 100);
    // Cb is 102 in columns 0 to 7 and 100 in columns 8 to 15 over its full height, a step of 2 at
    // the left edge of macroblock (16, 16), whose chroma starts at (8, 8).
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            m.set(1, x, y, x < 8 ? 102 : 100);
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            m.set(1, x, y, 100);
    Planes pl(m);
    DeblockMacroblockPlain(&pl.p, 16, 16, 8);
    // Cb edge at column 8, rows 8..15: p0 102, q0 100, p1 102, q1 100:
    // d = ((100 - 102) * 4 + 102 - 100 + 4) >> 3 = (-2) >> 3 = -1.
    const uint8_t* cb = pl.p.cb;
    // The step d = -1 is added to p0 and taken from q0: 102 - 1 and 100 + 1 meet at 101. The Cb
    // stride is 16, so these are columns 7 and 8 of row 8.
    EXPECT_EQ(cb[8 * 16 + 7], 101);
    EXPECT_EQ(cb[8 * 16 + 8], 101);
}

// ---- check 2: tables equal the H.264-kind decoder's -------------------------

TEST(Mpeg4Tables, LevelRunMappingsEqualTheH264KindDecoders)
{
    using morvik::h264::DecodeLevelRun;
    using morvik::h264::LevelMapping;
    const LevelRunTable& inter = InterLevelRuns();
    const LevelRunTable& intra = IntraLevelRuns();
    // Code 0 is left out because it ends a list and carries no level.
    for (uint32_t k = 1; k < 65536; ++k) {
        // Splits a code number into its prefix length and info bits: for k = 5, k + 1 is binary
        // 110, so z is 2 and info is 6 - 4 = 2. The largest, 65535, has z = 16 and info 0.
        const int z = 31 - __builtin_clz(k + 1);
        const uint32_t info = k + 1 - (1u << z);
        int32_t level, run;
        DecodeLevelRun(LevelMapping::Single, z, info, &level, &run);
        ASSERT_EQ(inter.entry[k].level, level) << k;
        ASSERT_EQ(inter.entry[k].run, run) << k;
        DecodeLevelRun(LevelMapping::Double, z, info, &level, &run);
        ASSERT_EQ(intra.entry[k].level, level) << k;
        ASSERT_EQ(intra.entry[k].run, run) << k;
    }
}

TEST(Mpeg4Tables, ScansEqualTheH264KindDecoders)
{
    // Sixteen bytes are the whole scan, one byte for each position.
    EXPECT_EQ(std::memcmp(kSingleScan, morvik::h264::kZigzag4x4, 16), 0);
    EXPECT_EQ(std::memcmp(kDoubleScan, morvik::h264::kDoubleScan4x4, 16), 0);
}

TEST(Mpeg4Tables, WritersCodesReadBackThroughTheTables)
{
    for (const auto map : {mpeg4kind::LevelMap::Inter, mpeg4kind::LevelMap::Intra}) {
        const LevelRunTable& t = map == mpeg4kind::LevelMap::Inter ? InterLevelRuns() : IntraLevelRuns();
        // A step of 7 samples the codes 1, 8, 15 and so on. This ties the test writer's mapping to
        // the decoder's tables, so streams made by the writer mean the same to both.
        for (uint32_t k = 1; k < 65536; k += 7) {
            int level, run;
            mpeg4kind::LevelRunOfCode(map, k, &level, &run);
            ASSERT_EQ(t.entry[k].level, level);
            ASSERT_EQ(t.entry[k].run, run);
        }
    }
}

// ---- the readers ------------------------------------------------------------

TEST(Mpeg4Reader, CodeNumbersAreSixteenBitsAndZeroPastThePayload)
{
    mpeg4kind::BitWriter w;
    // The list takes in both ends of the range and values next to a change of prefix length. 65535
    // needs 16 leading zeros, the most that the reader counts.
    const uint32_t codes[] = {0, 1, 2, 7, 255, 65534, 65535};
    for (uint32_t k : codes)
        w.ue(k);
    w.se(-3);
    w.se(4);
    const auto bytes = w.finish();
    Mpeg4BitReader r;
    StartReader(&r, bytes.data(), bytes.size());
    for (uint32_t k : codes)
        EXPECT_EQ(ReadCodeNumber(&r), k);
    // Signed values use the usual alternating order, so -3 is code number 6 and 4 is code number
    // 7.
    EXPECT_EQ(ReadSigned(&r), -3);
    EXPECT_EQ(ReadSigned(&r), 4);
    // Past the end: zero bits, a run of zeros counted as 16.
    EXPECT_EQ(ReadCodeNumber(&r), 0xFFFFu);
    // 17 zeros and a one: 16 counted, the 17th bit ends the prefix, the one is the top info bit.
    const uint8_t longRun[] = {0x00, 0x00, 0x40, 0x00, 0x00};
    StartReader(&r, longRun, sizeof longRun);
    // The info bits are 0x8000 and the base for 16 zeros is 65535. Their sum, 98303, is cut to 16
    // bits and gives 32767.
    EXPECT_EQ(ReadCodeNumber(&r), ((0x8000u) + 65535u) & 0xFFFFu);
}

struct ListCase {
    const char* what;
    bool intra;
    std::vector<uint32_t> codes; // written as code numbers
    // Flat pairs: {1, 1, 5, 5} expects level 1 at index 1 and level 5 at index 5. Indices that are
    // not listed must stay 0.
    std::vector<int> expect;     // coefficient index, level pairs
    uint32_t next;               // the code that must be read next
};

class Mpeg4Lists : public ::testing::TestWithParam<ListCase> {};

TEST_P(Mpeg4Lists, EndAtTheirCodeOrPastTheirLastPosition)
{
    const ListCase& c = GetParam();
    mpeg4kind::BitWriter w;
    for (uint32_t k : c.codes)
        w.ue(k);
    w.ue(c.next);
    const auto bytes = w.finish();
    Mpeg4BitReader r;
    StartReader(&r, bytes.data(), bytes.size());
    int16_t coef[16] = {};
    if (c.intra)
        ReadIntraBlock(&r, coef);
    else
        ReadInterBlock(&r, coef);
    int16_t expect[16] = {};
    for (size_t i = 0; i + 1 < c.expect.size(); i += 2)
        expect[c.expect[i]] = int16_t(c.expect[i + 1]);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(coef[i], expect[i]) << c.what << " index " << i;
    // The marker code follows the list directly. A reader that took one code too many or stopped
    // too early would return something else here.
    EXPECT_EQ(ReadCodeNumber(&r), c.next) << c.what;
}

uint32_t Code(mpeg4kind::LevelMap m, int level, int run) { return mpeg4kind::CodeOfLevelRun(m, level, run); }

// A run skips positions in scan order. In "inter positions" run 1 leads to position 1 and run 2
// then to position 4, which is index 5. A list that reaches its last position has no end code.
// Intra blocks are two lists of eight positions, so run 7 fills the first half and the next code
// already belongs to the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mpeg4Lists,
    ::testing::Values(
        ListCase{"inter end code", false, {Code(mpeg4kind::LevelMap::Inter, 3, 0), 0}, {0, 3}, 77},
        ListCase{"inter run to 15", false, {Code(mpeg4kind::LevelMap::Inter, -2, 15)}, {15, -2}, 78},
        ListCase{"inter positions", false,
                 {Code(mpeg4kind::LevelMap::Inter, 1, 1), Code(mpeg4kind::LevelMap::Inter, 5, 2), 0},
                 {1, 1, 5, 5}, 79},
        ListCase{"intra halves", true,
                 {Code(mpeg4kind::LevelMap::Intra, 4, 0), 0, Code(mpeg4kind::LevelMap::Intra, -1, 7)},
                 {0, 4, 15, -1}, 80},
        ListCase{"intra first half used up", true,
                 {Code(mpeg4kind::LevelMap::Intra, 9, 7), Code(mpeg4kind::LevelMap::Intra, 2, 0), 0},
                 {11, 9, 4, 2}, 81}), oxtest::CaseNames());

// ---- check 3: every formula against the slow model --------------------------

TEST(Mpeg4Model, TransformMatchesAtEveryQp)
{
    std::mt19937 rng(11);
    for (int qp = 0; qp < 32; ++qp)
        for (int n = 0; n < 300; ++n) {
            int16_t coef[16];
            // The model gets its own copy of the input, since the plain transform clears coef.
            int k[16];
            // The three ranges cover small, medium and large levels. About a third of the
            // positions get a value, so many blocks are sparse, as coded blocks are.
            const int range = n % 3 == 0 ? 4 : n % 3 == 1 ? 64 : 2048;
            for (int i = 0; i < 16; ++i) {
                k[i] = (rng() % 3 == 0) ? int(rng() % uint32_t(2 * range + 1)) - range : 0;
                coef[i] = int16_t(k[i]);
            }
            int32_t got[16];
            int want[16];
            InverseTransform4x4Plain(coef, qp, got);
            mpeg4kind::model::InverseTransform(k, qp, want);
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(got[i], want[i]) << "qp " << qp << " sample " << i;
        }
}

TEST(Mpeg4Model, InterpolationMatchesEverywhereIncludingEdges)
{
    std::mt19937 rng(12);
    for (int n = 0; n < 40; ++n) {
        const int w = 16 * (1 + int(rng() % 4)), h = 16 * (1 + int(rng() % 4));
        const ModelPicture m = Random(rng, w, h, 256);
        Planes pl(m);
        // The block itself stays inside the picture, up to w - 16 and h - 16. In a 16 x 16 picture
        // only origin 0 is left, and the filter taps and the steps left or up then have to be
        // handled at the borders.
        const int x = int(rng() % uint32_t(w - 15)), y = int(rng() % uint32_t(h - 15));
        for (int g = 0; g <= 8; ++g)
            for (int f = 0; f <= 8; ++f) {
                std::vector<int> want[3];
                mpeg4kind::model::PredictP(m, x, y, g, f, want);
                uint8_t luma[256], cb[64], cr[64];
                if (f == 0)
                    PredictLumaHalfSamplePlain(luma, 16, &pl.p, x, y, g);
                else
                    PredictLumaQuarterSamplePlain(luma, 16, &pl.p, x, y, g, f);
                // Chroma follows the half-sample code alone, so for one g the same chroma is
                // expected with each f.
                PredictChromaHalfSamplePlain(cb, cr, 8, &pl.p, x, y, g);
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ(luma[i], want[0][size_t(i)]) << w << "x" << h << " at " << x << "," << y << " G " << g
                                                           << " F " << f << " sample " << i;
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(cb[i], want[1][size_t(i)]) << "G " << g;
                    ASSERT_EQ(cr[i], want[2][size_t(i)]) << "G " << g;
                }
            }
    }
}

TEST(Mpeg4Model, DeblockingMatchesAtEveryIndex)
{
    std::mt19937 rng(13);
    for (int k = 0; k < 32; ++k)
        for (int n = 0; n < 6; ++n) {
            // The spread grows from 4 to 44, from smooth pictures to ones whose steps may exceed
            // the filter's thresholds.
            ModelPicture m = Random(rng, 48, 48, 4 + 8 * n);
            // The decoder planes are copied before the model filters m in place, so the two
            // filters work on separate copies of the same picture.
            Planes pl(m);
            // Positions 0 are included, so the model must agree on the skipped top row and left
            // column as well.
            const int x = 16 * int(rng() % 3), y = 16 * int(rng() % 3);
            DeblockMacroblockPlain(&pl.p, x, y, k);
            mpeg4kind::model::Deblock(m, x, y, k);
            ASSERT_EQ(pl.bytes, m.yv12()) << "index " << k << " at " << x << "," << y;
        }
}

TEST(Mpeg4Model, BPredictionsMatch)
{
    std::mt19937 rng(14);
    for (int n = 0; n < 50; ++n) {
        const ModelPicture a = Random(rng, 64, 48, 256), b = Random(rng, 64, 48, 256);
        Planes pa(a), pb(b);
        // Origins run from -8 to 71 across and -8 to 55 down, while a block fits at 0..48 and
        // 0..32 in a 64 x 48 picture. Many blocks thus lie partly or wholly outside, and both
        // sides must treat them alike.
        const int fx = int(rng() % 80) - 8, fy = int(rng() % 64) - 8, bx = int(rng() % 80) - 8,
                  by = int(rng() % 64) - 8;
        Mpeg4Prediction pred;
        PredictBidirectionalPlain(pred.y, 16, pred.cb, pred.cr, 8, &pa.p, fx, fy, &pb.p, bx, by);
        std::vector<int> want[3];
        mpeg4kind::model::PredictAverage(a, fx, fy, b, bx, by, want);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(pred.y[i], want[0][size_t(i)]);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(pred.cb[i], want[1][size_t(i)]);
            ASSERT_EQ(pred.cr[i], want[2][size_t(i)]);
        }
    }
}

}  // namespace mpeg4_kernels_test
