// The inverse DCT of the MPEG video decoder: DC blocks, saturation, the SSE2
// form against the plain form, and an accuracy run against a double-precision
// inverse DCT in the manner of IEEE 1180 (recorded, not asserted).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "GuardedPlane.h"
#include "video/blocks/Idct.h"

namespace idct_test {

using oxtest::GuardedPlane;

namespace {

struct Block {
    int16_t c[64];
};

bool isZero(const Block& b)
{
    return std::all_of(std::begin(b.c), std::end(b.c), [](int16_t v) { return v == 0; });
}

Block randomBlock(std::mt19937& rng, int low, int high, int nonZero)
{
    Block b{};
    std::uniform_int_distribution<int> value(low, high), at(0, 63);
    for (int i = 0; i < nonZero; ++i)
        b.c[at(rng)] = static_cast<int16_t>(value(rng));
    return b;
}

#if OX_SIMD_X86
// A form against the plain form on one block, into noise at one stride: the
// same bytes, and both blocks left all zero.
testing::AssertionResult sameAsPlainIntoNoise(IdctFn form, const Block& b, int stride, int add, std::mt19937& rng)
{
    GuardedPlane want(8, 8, stride), got(8, 8, stride);
    want.fill(rng);
    got.setBytes(want.bytes());
    Block plain = b, simd = b;
    IdctC(plain.c, want.first(), want.pitch(), add);
    form(simd.c, got.first(), got.pitch(), add);
    if (want.bytes() != got.bytes())
        return testing::AssertionFailure() << "bytes differ";
    if (!isZero(plain) || !isZero(simd))
        return testing::AssertionFailure() << (isZero(plain) ? "the form" : "the plain form") << " left coefficients";
    return testing::AssertionSuccess();
}
#endif

// The row pass of a DC-only block leaves DC * 8 + 32 in row 0 and the rows'
// rounders (>> 11) elsewhere; the column pass makes every row constant.
TEST(Idct, DcBlocksAreFlatAcrossEachRow)
{
    for (int dc : {-2048, -300, -1, 0, 1, 3, 100, 1023, 2047})
        for (int add : {0, 1}) {
            Block b{};
            b.c[0] = static_cast<int16_t>(dc);
            uint8_t out[64];
            std::memset(out, 60, sizeof out);
            IdctC(b.c, out, 8, add);
            for (int r = 0; r < 8; ++r)
                for (int x = 1; x < 8; ++x)
                    ASSERT_EQ(out[8 * r + x], out[8 * r]) << dc << " row " << r;
            // The value: the row-pass result >> 6 (+ 128), within one of every row.
            const int x0 = (dc * 16384 + 65536) >> 11;
            const int want = std::clamp((x0 >> 6) + (add ? 60 : 128), 0, 255);
            for (int r = 0; r < 8; ++r)
                EXPECT_LE(std::abs(out[8 * r] - want), 1) << dc << " row " << r;
            // Away from the edges of a step of 64 the block is flat.
            if ((x0 & 63) >= 2 && (x0 & 63) <= 62 && want > 0 && want < 255) {
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(out[i], want) << dc << " add " << add;
            }
        }
}

TEST(Idct, LargeCoefficientsSaturate)
{
    // The row pass saturates to 16 bits (wrapped, row 0 of the high block
    // would be 32 and its output 128), the column pass and the output
    // saturate as well; the block is left zero.
    Block high{};
    high.c[0] = 32767;
    uint8_t out[64];
    IdctC(high.c, out, 8, 0);
    EXPECT_TRUE(isZero(high));
    for (uint8_t v : out)
        EXPECT_EQ(v, 255);
    Block low{};
    low.c[0] = -32768;
    std::memset(out, 200, sizeof out);
    IdctC(low.c, out, 8, 1);
    EXPECT_TRUE(isZero(low));
    for (uint8_t v : out)
        EXPECT_EQ(v, 0);
}

#if OX_SIMD_X86

TEST(Idct, DispatchPicksEachForm)
{
    EXPECT_EQ(SelectIdct(FeaturesForLevel(SimdLevel::Plain)), &IdctC);
    EXPECT_EQ(SelectIdct(FeaturesForLevel(SimdLevel::Sse2)), &IdctSse2);
    EXPECT_EQ(SelectIdct(FeaturesForLevel(SimdLevel::Avx2)), &IdctAvx2);
}

// Each SIMD form the processor runs against the plain form.
class IdctForms : public testing::TestWithParam<SimdLevel> {};

TEST_P(IdctForms, EqualsPlain)
{
    if (SimdLevelFor(QueryCpuFeatures()) < GetParam())
        GTEST_SKIP() << "the processor lacks this form";
    const IdctFn form = GetParam() == SimdLevel::Avx2 ? &IdctAvx2 : &IdctSse2;
    std::mt19937 rng(41);
    struct Range {
        int low, high, nonZero;
    };
    // Typical blocks, blocks that saturate in the row pass, the column pass
    // and the output, and full-range noise.
    const Range ranges[] = {{-256, 255, 6},   {-2048, 2047, 10}, {-32768, 32767, 64},
                            {20000, 32767, 8}, {-32768, -20000, 8}, {-5, 5, 64}};
    for (const Range& range : ranges)
        for (int round = 0; round < 2000; ++round)
            for (int stride : {8, 9, 13, -8, -11}) {
                const Block b = randomBlock(rng, range.low, range.high, range.nonZero);
                const int add = round % 2;
                ASSERT_TRUE(sameAsPlainIntoNoise(form, b, stride, add, rng))
                    << range.low << " stride " << stride << " add " << add;
            }
}

// Blocks chosen for the forms' branches: the empty block; one coefficient
// at each place (each row, and each row group or row pair, zero or not
// alone) at small, large and extreme values; whole rows and blocks at the
// extremes, whose 32-bit sums wrap and whose row, column and output results
// saturate. Each into a destination of zeros, of 255s and of noise, stored
// and added, at each stride.
TEST_P(IdctForms, EqualsPlainOnEdgeBlocks)
{
    if (SimdLevelFor(QueryCpuFeatures()) < GetParam())
        GTEST_SKIP() << "the processor lacks this form";
    const IdctFn form = GetParam() == SimdLevel::Avx2 ? &IdctAvx2 : &IdctSse2;
    std::vector<Block> blocks(1, Block{});
    for (int at = 0; at < 64; ++at)
        for (int v : {1, -1, 7, -300, 2047, -2048, 12000, 32767, -32768}) {
            Block b{};
            b.c[at] = static_cast<int16_t>(v);
            blocks.push_back(b);
        }
    // Patterns of a row: all high, all low, alternating, and high/low halves.
    const auto pattern = [](int kind, int k) -> int16_t {
        switch (kind) {
        case 0: return 32767;
        case 1: return -32768;
        case 2: return k % 2 ? -32768 : 32767;
        default: return k < 4 ? 32767 : -32768;
        }
    };
    for (int kind = 0; kind < 4; ++kind) {
        Block whole{};
        for (int r = 0; r < 8; ++r) {
            Block row{};
            for (int k = 0; k < 8; ++k)
                row.c[8 * r + k] = whole.c[8 * r + k] = pattern(kind, k);
            blocks.push_back(row);
        }
        blocks.push_back(whole);
        // Columns of extremes: the column pass saturates.
        Block columns{};
        for (int i = 0; i < 64; ++i)
            columns.c[i] = pattern(kind, i / 8);
        blocks.push_back(columns);
    }
    std::mt19937 rng(43);
    for (auto [low, high, nonZero] : {std::tuple{-256, 255, 6}, {-2048, 2047, 10}, {-32768, 32767, 64}})
        for (int i = 0; i < 20; ++i)
            blocks.push_back(randomBlock(rng, low, high, nonZero));
    for (int stride : {8, 9, 13, -8, -11}) {
        GuardedPlane want(8, 8, stride), got(8, 8, stride);
        for (const Block& b : blocks)
            for (int add : {0, 1})
                for (int destination = 0; destination < 3; ++destination) {
                    if (destination == 2)
                        want.fill(rng);
                    else
                        want.fill(destination ? 255 : 0);
                    got.setBytes(want.bytes());
                    Block plain = b, simd = b;
                    IdctC(plain.c, want.first(), want.pitch(), add);
                    form(simd.c, got.first(), got.pitch(), add);
                    ASSERT_EQ(want.bytes(), got.bytes())
                        << "block " << (&b - blocks.data()) << " stride " << stride << " add " << add << " into "
                        << destination;
                    ASSERT_TRUE(isZero(plain) && isZero(simd))
                        << "coefficients left, block " << (&b - blocks.data());
                }
    }
}

// Blocks of moving pictures: coefficients in rows 0 to 3 only (the first
// two rows, or all four), coefficient 63 as the mismatch control leaves it
// (0 or 1), at small, large and extreme values; and the blocks just outside
// that kind: coefficient 63 of -1, 2 or -32768, one coefficient in row 4, 5
// or 6 or in row 7 before 63. Each stored and added into noise.
TEST_P(IdctForms, EqualsPlainOnSparseBlocks)
{
    if (SimdLevelFor(QueryCpuFeatures()) < GetParam())
        GTEST_SKIP() << "the processor lacks this form";
    const IdctFn form = GetParam() == SimdLevel::Avx2 ? &IdctAvx2 : &IdctSse2;
    struct Kind {
        int rows;       // coefficients in rows 0 .. rows - 1
        int last;       // coefficient 63
        int outside;    // one more coefficient at this place (0: none)
        int low, high;  // their range
    };
    const Kind kinds[] = {
        {2, 1, 0, -300, 300},        {2, 0, 0, -300, 300},       {4, 1, 0, -2048, 2047},
        {4, 0, 0, -2048, 2047},      {4, 1, 0, -32768, 32767},   {1, 1, 0, -32768, 32767},
        {2, 1, 0, 20000, 32767},     {4, 0, 0, -32768, -20000},  {4, -1, 0, -300, 300},
        {4, 2, 0, -300, 300},        {2, -32768, 0, -300, 300},  {4, 1, 32, -300, 300},
        {4, 1, 40, -2048, 2047},     {2, 0, 48, -300, 300},      {4, 1, 56, -300, 300},
        {4, 1, 62, -300, 300},       {0, 1, 0, 0, 0},            {0, 0, 0, 0, 0},
    };
    std::mt19937 rng(47);
    for (const Kind& kind : kinds)
        for (int round = 0; round < 400; ++round) {
            Block b{};
            std::uniform_int_distribution<int> value(kind.low, kind.high), count(1, 8 * kind.rows + 1);
            if (kind.rows > 0) {
                std::uniform_int_distribution<int> at(0, 8 * kind.rows - 1);
                for (int n = count(rng); n > 0; --n)
                    b.c[at(rng)] = static_cast<int16_t>(value(rng));
            }
            b.c[63] = static_cast<int16_t>(kind.last);
            if (kind.outside)
                b.c[kind.outside] = static_cast<int16_t>(value(rng) | 1);
            for (int stride : {8, 13, -11})
                ASSERT_TRUE(sameAsPlainIntoNoise(form, b, stride, round % 2, rng))
                    << "rows " << kind.rows << " last " << kind.last << " outside " << kind.outside << " range "
                    << kind.low << " stride " << stride << " add " << round % 2;
        }
}

INSTANTIATE_TEST_SUITE_P(Forms, IdctForms, testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(info.param == SimdLevel::Avx2 ? "Avx2" : "Sse2");
                         });

// The DC-block forms against the whole transform of the same block: every
// DC a decoder can give, coefficient 63 as the mismatch control leaves it,
// stored and added; then values outside those, which take the whole transform.
TEST(IdctDcForms, EqualWholeTransform)
{
    EXPECT_EQ(SelectIdctDc(FeaturesForLevel(SimdLevel::Plain)), &IdctDcC);
    EXPECT_EQ(SelectIdctDc(FeaturesForLevel(SimdLevel::Sse2)), &IdctDcSse2);
    EXPECT_EQ(SelectIdctDc(FeaturesForLevel(SimdLevel::Avx2)), &IdctDcAvx2);
    const bool avx2 = SimdLevelFor(QueryCpuFeatures()) >= SimdLevel::Avx2;
    struct Case {
        int dc, last;
    };
    std::vector<Case> cases;
    for (int dc = -2048; dc <= 2047; ++dc)
        for (int last : {0, 1})
            cases.push_back({dc, last});
    for (const Case c : {Case{4000, 0}, Case{-30000, 1}, Case{5, 2}, Case{-7, -1}, Case{100, 300}})
        cases.push_back(c);
    std::mt19937 rng(7);
    // Three strides, the case's index picking one: want, plain, SSE2 and AVX2 planes of each.
    const int strides[3] = {8, 13, -11};
    std::vector<std::unique_ptr<GuardedPlane>> planes;
    for (int stride : strides)
        for (int k = 0; k < 4; ++k)
            planes.push_back(std::make_unique<GuardedPlane>(8, 8, stride));
    for (size_t i = 0; i < cases.size(); ++i)
        for (int add : {0, 1}) {
            const Case& c = cases[i];
            GuardedPlane& want = *planes[4 * (i % 3)];
            GuardedPlane& plain = *planes[4 * (i % 3) + 1];
            GuardedPlane& simd = *planes[4 * (i % 3) + 2];
            GuardedPlane& wide = *planes[4 * (i % 3) + 3];
            Block b{};
            b.c[0] = static_cast<int16_t>(std::clamp(c.dc, -32768, 32767));
            b.c[63] = static_cast<int16_t>(c.last);
            want.fill(rng);
            plain.setBytes(want.bytes());
            simd.setBytes(want.bytes());
            wide.setBytes(want.bytes());
            IdctC(b.c, want.first(), want.pitch(), add);
            IdctDcC(c.dc, c.last, plain.first(), plain.pitch(), add);
            IdctDcSse2(c.dc, c.last, simd.first(), simd.pitch(), add);
            ASSERT_EQ(want.bytes(), plain.bytes()) << "plain, dc " << c.dc << " last " << c.last << " add " << add;
            ASSERT_EQ(want.bytes(), simd.bytes()) << "SSE2, dc " << c.dc << " last " << c.last << " add " << add;
            if (avx2) {
                IdctDcAvx2(c.dc, c.last, wide.first(), wide.pitch(), add);
                ASSERT_EQ(want.bytes(), wide.bytes()) << "AVX2, dc " << c.dc << " last " << c.last << " add " << add;
            }
        }
}


// The even-row forms for top-field lines against the whole transform: rows
// 0, 2, 4 and 6 of IdctC's result land on every second line of the
// destination (the caller's stride doubled), the lines between keep what
// they held, and the block is left zero. Each form called by name, the
// dispatch asserted; blocks of every kind the whole-transform tests use.
// The pair forms against the plain transform of each block (whole, or its
// even rows): every kind of block beside every other (each takes its own
// path in a form that tests each block), the two side by side in one plane
// and in two planes, stored and added into noise, each form called by name.
TEST(IdctPairForms, EqualThePlainTransformOfEachBlock)
{
    EXPECT_EQ(SelectIdctPair(FeaturesForLevel(SimdLevel::Plain)), &IdctPairC);
    EXPECT_EQ(SelectIdctPairEvenRows(FeaturesForLevel(SimdLevel::Plain)), &IdctPairEvenRowsC);
#if OX_SIMD_X86
    EXPECT_EQ(SelectIdctPair(FeaturesForLevel(SimdLevel::Sse2)), &IdctPairSse2);
    EXPECT_EQ(SelectIdctPair(FeaturesForLevel(SimdLevel::Avx2)), &IdctPairAvx2);
    EXPECT_EQ(SelectIdctPairEvenRows(FeaturesForLevel(SimdLevel::Sse2)), &IdctPairEvenRowsSse2);
    EXPECT_EQ(SelectIdctPairEvenRows(FeaturesForLevel(SimdLevel::Avx2)), &IdctPairEvenRowsAvx2);
#endif
    struct Form {
        const char* name;
        IdctPairFn fn;
        SimdLevel level;
        IdctFn plain; // the plain form of one block
    };
    const Form forms[] = {{"plain", &IdctPairC, SimdLevel::Plain, &IdctC},
                          {"plain even rows", &IdctPairEvenRowsC, SimdLevel::Plain, &IdctEvenRowsC},
#if OX_SIMD_X86
                          {"SSE2", &IdctPairSse2, SimdLevel::Sse2, &IdctC},
                          {"SSE2 even rows", &IdctPairEvenRowsSse2, SimdLevel::Sse2, &IdctEvenRowsC},
                          {"AVX2", &IdctPairAvx2, SimdLevel::Avx2, &IdctC},
                          {"AVX2 even rows", &IdctPairEvenRowsAvx2, SimdLevel::Avx2, &IdctEvenRowsC}
#endif
    };
    std::mt19937 rng(59);
    // Kinds: empty; DC with coefficient 63 of 0 or 1; rows 0 to 3 with 63 of
    // 0 or 1; the same with 63 of -1 or 2, or one coefficient in rows 4 to
    // 7; typical and full-range blocks; rows of extremes that saturate.
    const auto make = [&rng](int kind) {
        Block b{};
        switch (kind) {
        case 0:
            break;
        case 1:
            b.c[0] = static_cast<int16_t>(std::uniform_int_distribution<int>(-2048, 2047)(rng));
            b.c[63] = static_cast<int16_t>(rng() & 1);
            break;
        case 2:
        case 3: {
            b = randomBlock(rng, -2048, 2047, 1 + static_cast<int>(rng() % 12));
            for (int k = 32; k < 64; ++k)
                b.c[k] = 0;
            if (kind == 2)
                b.c[63] = static_cast<int16_t>(rng() & 1);
            else if (rng() & 1)
                b.c[63] = static_cast<int16_t>(rng() & 1 ? -1 : 2);
            else
                b.c[32 + rng() % 31] = static_cast<int16_t>(1 + rng() % 300);
            break;
        }
        case 4:
            b = randomBlock(rng, -256, 255, 6);
            break;
        case 5:
            b = randomBlock(rng, -32768, 32767, 64);
            break;
        default:
            for (int i = 0; i < 64; ++i)
                b.c[i] = static_cast<int16_t>((i / 8 + kind) % 2 ? 32767 : -32768);
            break;
        }
        return b;
    };
    constexpr int kKinds = 7;
    for (const Form& form : forms) {
        if (SimdLevelFor(QueryCpuFeatures()) < form.level)
            continue;
        for (bool sideBySide : {true, false})
            for (int stride : {16, 19, -16, -21}) {
                // Side by side: block B's area starts 8 bytes after A's.
                GuardedPlane wantA(sideBySide ? 16 : 8, 8, stride), gotA(sideBySide ? 16 : 8, 8, stride);
                GuardedPlane wantB(8, 8, stride), gotB(8, 8, stride);
                uint8_t* const areaB = sideBySide ? gotA.first() + 8 : gotB.first();
                uint8_t* const plainB = sideBySide ? wantA.first() + 8 : wantB.first();
                for (int ka = 0; ka < kKinds; ++ka)
                    for (int kb = 0; kb < kKinds; ++kb)
                        for (int round = 0; round < 20; ++round) {
                            const int add = round % 2;
                            wantA.fill(rng);
                            wantB.fill(rng);
                            gotA.setBytes(wantA.bytes());
                            gotB.setBytes(wantB.bytes());
                            alignas(32) Block pair[2] = {make(ka), make(kb)};
                            Block plainA = pair[0], plainBlock = pair[1];
                            form.plain(plainA.c, wantA.first(), stride, add);
                            form.plain(plainBlock.c, plainB, stride, add);
                            form.fn(pair[0].c, gotA.first(), areaB, stride, add);
                            ASSERT_EQ(wantA.bytes(), gotA.bytes())
                                << form.name << " kinds " << ka << "/" << kb << " side by side " << sideBySide
                                << " stride " << stride << " add " << add;
                            ASSERT_EQ(wantB.bytes(), gotB.bytes())
                                << form.name << " kinds " << ka << "/" << kb << " stride " << stride << " add " << add;
                            ASSERT_TRUE(isZero(pair[0]) && isZero(pair[1]))
                                << form.name << " left coefficients, kinds " << ka << "/" << kb;
                        }
            }
    }
}

TEST(IdctEvenRowsForms, EqualTheEvenRowsOfTheWholeTransform)
{
    EXPECT_EQ(SelectIdctEvenRows(FeaturesForLevel(SimdLevel::Plain)), &IdctEvenRowsC);
    EXPECT_EQ(SelectIdctEvenRows(FeaturesForLevel(SimdLevel::Sse2)), &IdctEvenRowsSse2);
    EXPECT_EQ(SelectIdctEvenRows(FeaturesForLevel(SimdLevel::Avx2)), &IdctEvenRowsAvx2);
    struct Form {
        const char* name;
        IdctFn fn;
        SimdLevel level;
    };
    const Form forms[] = {{"plain", &IdctEvenRowsC, SimdLevel::Plain},
                          {"SSE2", &IdctEvenRowsSse2, SimdLevel::Sse2},
                          {"AVX2", &IdctEvenRowsAvx2, SimdLevel::Avx2}};
    std::mt19937 rng(53);
    std::vector<Block> blocks(1, Block{});
    for (int at = 0; at < 64; ++at)
        for (int v : {1, -1, -300, 2047, 32767, -32768}) {
            Block b{};
            b.c[at] = static_cast<int16_t>(v);
            blocks.push_back(b);
        }
    for (auto [low, high, nonZero] : {std::tuple{-256, 255, 6}, {-2048, 2047, 10}, {-32768, 32767, 64},
                                      {20000, 32767, 8}, {-5, 5, 64}})
        for (int i = 0; i < 300; ++i)
            blocks.push_back(randomBlock(rng, low, high, nonZero));
    // Moving pictures' blocks: rows 0 to 3 and coefficient 63 of 0 or 1.
    for (int i = 0; i < 300; ++i) {
        Block b = randomBlock(rng, -2048, 2047, 1 + i % 12);
        for (int k = 32; k < 63; ++k)
            b.c[k] = 0;
        b.c[63] = static_cast<int16_t>(i % 2);
        blocks.push_back(b);
    }
    for (const Form& form : forms) {
        if (SimdLevelFor(QueryCpuFeatures()) < form.level)
            continue;
        for (int stride : {8, 9, 13, -8, -11}) {
            GuardedPlane start(8, 8, stride), want(8, 8, stride), got(8, 8, stride), mixed(8, 8, stride);
            for (size_t i = 0; i < blocks.size(); ++i)
                for (int add : {0, 1}) {
                    start.fill(rng);
                    want.setBytes(start.bytes());
                    got.setBytes(start.bytes());
                    Block whole = blocks[i], even = blocks[i];
                    IdctC(whole.c, want.first(), want.pitch(), add);
                    form.fn(even.c, got.first(), 2 * got.pitch(), add);
                    // The even lines of the whole transform, every other byte as it was.
                    mixed.setBytes(start.bytes());
                    for (int r = 0; r < 8; r += 2)
                        std::memcpy(mixed.row(r), want.row(r), 8);
                    ASSERT_EQ(got.bytes(), mixed.bytes())
                        << form.name << " block " << i << " stride " << stride << " add " << add;
                    ASSERT_TRUE(isZero(even)) << form.name << " left coefficients, block " << i;
                }
        }
    }
}

// The even-row DC forms against the whole transform of the DC block, every
// DC a decoder gives and values outside, each called by name.
TEST(IdctEvenRowsForms, DcFormsEqualTheEvenRowsOfTheWholeTransform)
{
    EXPECT_EQ(SelectIdctDcEvenRows(FeaturesForLevel(SimdLevel::Plain)), &IdctDcEvenRowsC);
    EXPECT_EQ(SelectIdctDcEvenRows(FeaturesForLevel(SimdLevel::Sse2)), &IdctDcEvenRowsSse2);
    EXPECT_EQ(SelectIdctDcEvenRows(FeaturesForLevel(SimdLevel::Avx2)), &IdctDcEvenRowsAvx2);
    struct Form {
        const char* name;
        IdctDcFn fn;
        SimdLevel level;
    };
    const Form forms[] = {{"plain", &IdctDcEvenRowsC, SimdLevel::Plain},
                          {"SSE2", &IdctDcEvenRowsSse2, SimdLevel::Sse2},
                          {"AVX2", &IdctDcEvenRowsAvx2, SimdLevel::Avx2}};
    std::vector<std::pair<int, int>> cases;
    for (int dc = -2048; dc <= 2047; ++dc)
        for (int last : {0, 1})
            cases.emplace_back(dc, last);
    for (auto c : {std::pair{4000, 0}, {-30000, 1}, {5, 2}, {-7, -1}, {100, 300}})
        cases.push_back(c);
    std::mt19937 rng(59);
    for (const Form& form : forms) {
        if (SimdLevelFor(QueryCpuFeatures()) < form.level)
            continue;
        for (int stride : {8, 13, -11}) {
            GuardedPlane start(8, 8, stride), want(8, 8, stride), got(8, 8, stride), mixed(8, 8, stride);
            for (auto [dc, last] : cases)
                for (int add : {0, 1}) {
                    start.fill(rng);
                    want.setBytes(start.bytes());
                    got.setBytes(start.bytes());
                    Block b{};
                    b.c[0] = static_cast<int16_t>(std::clamp(dc, -32768, 32767));
                    b.c[63] = static_cast<int16_t>(last);
                    IdctC(b.c, want.first(), want.pitch(), add);
                    form.fn(dc, last, got.first(), 2 * got.pitch(), add);
                    mixed.setBytes(start.bytes());
                    for (int r = 0; r < 8; r += 2)
                        std::memcpy(mixed.row(r), want.row(r), 8);
                    ASSERT_EQ(got.bytes(), mixed.bytes())
                        << form.name << " dc " << dc << " last " << last << " stride " << stride << " add " << add;
                }
        }
    }
}

#endif

// IEEE 1180-style figures: random spatial blocks, a double forward DCT,
// coefficients rounded and clamped to -2048..2047; each form's output against
// the double inverse rounded, in the kernel's output domain (+128, 0..255):
// no sample off by more than 1, a mean square error below 0.02 and an
// overall mean error of at most 0.0015.
TEST(Idct, AccuracyAgainstDoublePrecision)
{
    std::vector<IdctFn> forms = {&IdctC};
    for (SimdLevel level : oxtest::simdLevels())
        forms.push_back(SelectIdct(FeaturesForLevel(level)));
    double cosines[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            cosines[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16);
    auto transform = [&](const double in[64], double out[64], bool inverse) {
        double tmp[64];
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 8; ++k) {
                double s = 0;
                for (int n = 0; n < 8; ++n)
                    s += in[8 * r + n] * (inverse ? cosines[n][k] : cosines[k][n]);
                tmp[8 * r + k] = s;
            }
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 8; ++k) {
                double s = 0;
                for (int n = 0; n < 8; ++n)
                    s += tmp[8 * n + c] * (inverse ? cosines[n][k] : cosines[k][n]);
                out[8 * k + c] = s;
            }
    };
    for (IdctFn form : forms) {
        for (int range : {256, 5, 300})
            for (int sign : {1, -1}) {
                std::mt19937 rng(1180 + range * sign);
                double peak = 0, squares = 0, sum = 0;
                const int blocks = 10000;
                for (int i = 0; i < blocks; ++i) {
                    double spatial[64], coeffs[64], back[64];
                    std::uniform_int_distribution<int> v(-range, range - 1);
                    for (double& s : spatial)
                        s = sign * v(rng);
                    transform(spatial, coeffs, false);
                    Block b;
                    for (int k = 0; k < 64; ++k)
                        b.c[k] = static_cast<int16_t>(std::clamp(std::lround(coeffs[k]), -2048L, 2047L));
                    double clamped[64];
                    for (int k = 0; k < 64; ++k)
                        clamped[k] = b.c[k];
                    transform(clamped, back, true);
                    uint8_t out[64];
                    form(b.c, out, 8, 0);
                    for (int k = 0; k < 64; ++k) {
                        const double ref = std::clamp(std::floor(back[k] + 0.5) + 128, 0.0, 255.0);
                        const double e = out[k] - ref;
                        peak = std::max(peak, std::abs(e));
                        squares += e * e;
                        sum += e;
                    }
                }
                const double n = 64.0 * blocks;
                std::printf("IDCT range -%d..%d sign %+d: peak %.0f, mean square %.4f, mean %.4f\n", range, range - 1,
                            sign, peak, squares / n, sum / n);
                RecordProperty("idct_" + std::to_string(range) + (sign > 0 ? "_pos" : "_neg"),
                               std::to_string(squares / n));
                EXPECT_LE(peak, 1.0) << "range " << range << " sign " << sign;
                EXPECT_LT(squares / n, 0.02) << "range " << range << " sign " << sign;
                EXPECT_LE(std::abs(sum / n), 0.0015) << "range " << range << " sign " << sign;
            }
    }
}

} // namespace

}  // namespace idct_test
