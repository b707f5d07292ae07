// The row routines of the scaling route: known values, and every SSE2 form
// against its plain form on seeded random input in guarded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/output/ScaleRows.h"
#include "core/data/CpuFeatures.h"
#include "video/GuardedPlane.h"

namespace scale_rows_test {

using oxtest::GuardedPlane;

namespace {

// Draws from the caller's generator, so each test's fixed seed and its order of calls decide the
// data; an added draw changes every sample after it.
std::vector<uint8_t> bytes(std::mt19937& rng, size_t n)
{
    return oxtest::randomBytes(rng, n);
}

// A single guarded row holding the given bytes.
std::unique_ptr<GuardedPlane> rowOf(const std::vector<uint8_t>& data)
{
    auto p = std::make_unique<GuardedPlane>(static_cast<int>(data.size()), 1, static_cast<int>(data.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty())
        std::memcpy(p->first(), data.data(), data.size());
    return p;
}

} // namespace

TEST(ScaleRows, CoefficientsFollowTheMatrixCodes)
{
    struct Case {
        int code;
        int kr, kb, kgv, kgu;
    };
    // Factors are in units of 1/8192: 13074 / 8192 is about 1.596, the BT.601 weight of V in red.
    // Codes 2, 3, 5 and 6 share a row, as do 0 and 1.
    const Case cases[] = {
        {0, 14688, 17306, -4362, -1744}, {1, 14688, 17306, -4362, -1744}, {2, 13074, 16525, -6659, -3209},
        {3, 13074, 16525, -6659, -3209}, {4, 13056, 16599, -6638, -3094}, {5, 13074, 16525, -6659, -3209},
        {6, 13074, 16525, -6659, -3209}, {7, 14697, 17028, -4444, -2113},
        // Outside the table: BT.601, the row of code 5.
        {-1, 13074, 16525, -6659, -3209}, {8, 13074, 16525, -6659, -3209}, {255, 13074, 16525, -6659, -3209},
    };
    for (const Case& c : cases) {
        const ScaleCoefficients k = ScaleCoefficientsFor(c.code);
        EXPECT_EQ(k.kr, c.kr) << c.code;
        EXPECT_EQ(k.kb, c.kb) << c.code;
        EXPECT_EQ(k.kgv, c.kgv) << c.code;
        EXPECT_EQ(k.kgu, c.kgu) << c.code;
    }
}

TEST(ScaleRows, PackingComesFromTheMasksOfEachSurface)
{
    // shift is the channel's lowest bit in the packed word, drop the low bits an 8-bit sample
    // loses, both in the order red, green, blue. 0xF800 has five bits from bit 11: shift 11, drop
    // 8 - 5 = 3.
    struct Case {
        int format;
        uint32_t r, g, b;
        int shift[3], drop[3];
    };
    // The same 5-5-5 masks give two answers: kSurfaceRgb16 stacks the channel widths from bit 15
    // down (11, 6, 1), kSurfaceRgb16Masks keeps the mask positions (10, 5, 0). An empty mask drops
    // all 8 bits, so that channel adds nothing.
    const Case cases[] = {
        {kSurfaceRgb16, 0xF800, 0x07E0, 0x001F, {11, 5, 0}, {3, 2, 3}},
        {kSurfaceRgb16, 0x7C00, 0x03E0, 0x001F, {11, 6, 1}, {3, 3, 3}},  // packed from bit 15 down
        {kSurfaceRgb16Masks, 0x7C00, 0x03E0, 0x001F, {10, 5, 0}, {3, 3, 3}},
        {kSurfaceRgb16Masks, 0x001F, 0x07E0, 0xF800, {0, 5, 11}, {3, 2, 3}}, // blue high
        {kSurfaceRgb16Masks, 0, 0, 0, {0, 0, 0}, {8, 8, 8}},
        {kSurfaceRgb16Masks, 0xFFFF0000, 0xFF00, 0xFF, {15, 8, 0}, {0, 0, 0}}, // wide masks count as 8 bits
    };
    for (const Case& c : cases) {
        OutputSurface s;
        s.format = c.format;
        s.redMask = c.r;
        s.greenMask = c.g;
        s.blueMask = c.b;
        const PixelPacking p = PixelPackingFor(s);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p.shift[i], c.shift[i]) << c.format << " " << c.r << " channel " << i;
            EXPECT_EQ(p.drop[i], c.drop[i]) << c.format << " " << c.r << " channel " << i;
        }
    }
}

TEST(ScaleRows, UpsamplingFollowsTheFields)
{
    // Chroma rows of one value each.
    const int rows = 6, width = 3;
    std::vector<uint8_t> q(static_cast<size_t>(rows) * width);
    const int values[rows] = {10, 50, 90, 130, 170, 210};
    for (int r = 0; r < rows; ++r)
        std::memset(&q[static_cast<size_t>(r) * width], values[r], width);
    std::vector<uint8_t> out(static_cast<size_t>(2 * rows) * width);
    auto at = [&](int r) { return out[static_cast<size_t>(r) * width]; };

    // Progressive: chroma row k gives output rows 2k and 2k + 1, weighted 3 to 1 with the row
    // above and the row below. Row 2 is (150 + 10 + 2) >> 2 = 40. The outermost rows are copies.
    // The final 0 is an empty CPU feature set.
    UpsampleChromaVertical(out.data(), width, q.data(), width, width, rows, true, 0);
    EXPECT_EQ(at(0), 10);
    EXPECT_EQ(at(11), 210);
    EXPECT_EQ(at(2), (3 * 50 + 10 + 2) >> 2);
    EXPECT_EQ(at(3), (3 * 50 + 90 + 2) >> 2);

    // Interlaced: even output rows draw only on chroma rows 0, 2, 4 and odd ones on 1, 3, 5, so
    // the fields never mix. Row 2 is (50 + 270 + 4) >> 3 = 40 from rows 0 and 2. Each field copies
    // its own first and last row.
    UpsampleChromaVertical(out.data(), width, q.data(), width, width, rows, false, 0);
    EXPECT_EQ(at(0), 10);
    EXPECT_EQ(at(1), 50);
    EXPECT_EQ(at(2), (5 * 10 + 3 * 90 + 4) >> 3);  // top field
    EXPECT_EQ(at(4), (7 * 90 + 10 + 4) >> 3);
    EXPECT_EQ(at(3), (7 * 50 + 130 + 4) >> 3);  // bottom field
    EXPECT_EQ(at(5), (5 * 130 + 3 * 50 + 4) >> 3);
    EXPECT_EQ(at(10), 170);
    EXPECT_EQ(at(11), 210);
}

TEST(ScaleRows, ChromaRowDoubling)
{
    const uint8_t row[] = {0, 100, 255, 7};
    uint8_t out[8];
    DoubleChromaRowAverage(out, row, 4);
    // Even outputs repeat the input, odd ones average it with the next sample, rounding up: (100 +
    // 255 + 1) >> 1 = 178. The last sample is repeated.
    const uint8_t average[] = {0, 50, 100, 178, 255, 131, 7, 7};
    EXPECT_EQ(0, std::memcmp(out, average, 8));

    DoubleChromaRowFilter(out, row, 4);
    // x[-1] = x[0]; the last sample from itself and the one before; limited to 0..255.
    auto c = [](int v) { return static_cast<uint8_t>(std::clamp(v >> 8, 0, 255)); };
    // Each output is 224 parts of its sample, 64 of the nearer neighbour and minus 32 of the
    // farther one, out of 256. Output 2 is (22400 + 0 - 8160) >> 8 = 55; the shift truncates.
    const uint8_t filtered[] = {
        c(224 * 0 + 64 * 0 - 32 * 100),   c(224 * 0 + 64 * 100 - 32 * 0),
        c(224 * 100 + 64 * 0 - 32 * 255), c(224 * 100 + 64 * 255 - 32 * 0),
        c(224 * 255 + 64 * 100 - 32 * 7), c(224 * 255 + 64 * 7 - 32 * 100),
        c(64 * 255 + 192 * 7),            c(288 * 7 - 32 * 255),
    };
    // Makes sure the data reaches the lower limit at both ends, where the sums are -3200 and -6144
    // and would wrap if not clamped.
    EXPECT_EQ(filtered[0], 0);
    EXPECT_EQ(filtered[7], 0);
    EXPECT_EQ(0, std::memcmp(out, filtered, 8));

    const uint8_t one = 200;
    DoubleChromaRowFilter(out, &one, 1);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 200);
}

TEST(ScaleRows, CombMaskMarksRowsThatDisagreeWithBothNeighbours)
{
    struct Case {
        uint8_t above, here, below, marked;
    };
    // A pixel is marked when |here - above| is over 4 and |below - above| is under half of it. For
    // 100, 120, 109 the difference is 20 and 9 < 10 holds; with 110, 10 < 10 fails.
    const Case cases[] = {
        {100, 100, 100, 0}, {100, 104, 100, 0}, {100, 105, 100, 1}, {100, 120, 100, 1},
        {100, 120, 109, 1}, {100, 120, 110, 0}, // |b - a| must stay below |a - c| >> 1
        {100, 80, 95, 1},   {100, 80, 90, 0},
    };
    const ScaleCoefficients k = ScaleCoefficientsFor(5);
    for (const Case& c : cases) {
        // The mask starts at 9, which is neither expected value, so a skipped write fails in
        // marked and unmarked cases alike.
        uint8_t u = 128, v = 128, mask = 9, out[4];
        ConvertYuvRowToBgrx(out, &c.here, &u, &v, 1, k, &c.above, &c.below, &mask);
        EXPECT_EQ(mask, c.marked) << int(c.above) << " " << int(c.here) << " " << int(c.below);
        // Grey stays grey, the fourth byte is 0.
        EXPECT_EQ(out[0], out[1]);
        EXPECT_EQ(out[1], out[2]);
        EXPECT_EQ(out[3], 0);
    }
    // Black and white levels.
    const uint8_t y[2] = {16, 235}, u[2] = {128, 128}, v[2] = {128, 128};
    uint8_t out[8];
    ConvertYuvRowToBgrx(out, y, u, v, 2, k, nullptr, nullptr, nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[4], 255);
}

TEST(ScaleRows, RowScalingBlendsInSixteenthSteps)
{
    // Two source pixels, top row black, bottom row white.
    const uint8_t top[8] = {0, 0, 0, 0, 160, 160, 160, 0};
    const uint8_t bottom[8] = {255, 255, 255, 0, 255, 255, 255, 0};
    const uint8_t noMask[2] = {0, 0}, masked[2] = {1, 1};
    const PixelPacking packing;
    uint8_t out[16];
    // Vertical weight 4 / 16 on the bottom row; four surface pixels over two source pixels.
    ScaleRowToSurface(out, top, bottom, noMask, 4 << 12, 2, 4, kSurfaceRgb32, packing);
    // The top four bits of the 16-bit fraction are the weight, so 4 << 12 is 4/16 of the bottom
    // row: 1020 >> 4 = 63.
    EXPECT_EQ(out[0], (255 * 4) >> 4);
    EXPECT_EQ(out[3], 0);
    // Surface pixel 1: source x 0 with h = 8.
    const int p0 = (255 * 4) >> 4, p1 = (160 * 12 + 255 * 4) >> 4;
    // Rows are blended first and columns second, each with a truncating shift, so the order can
    // affect the last bit. Here p0 = 63, p1 = 2940 >> 4 = 183, and pixel 1 is 1968 >> 4 = 123.
    EXPECT_EQ(out[4], (p1 * 8 + p0 * 8) >> 4);
    // The last surface pixel blends with the last source pixel only.
    EXPECT_EQ(out[12], (p1 * 8 + p1 * 8) >> 4);
    // Masked pixels take the mean whatever the weight.
    ScaleRowToSurface(out, top, bottom, masked, 15 << 12, 2, 2, kSurfaceRgb32, packing);
    // An unmasked pixel at weight 15 would be (255 * 15) >> 4 = 239, so 127 can only come from the
    // masked path.
    EXPECT_EQ(out[0], 127);
    EXPECT_EQ(out[4], (160 + 255) >> 1);
}

TEST(ScaleRows, DispatchPicksEachForm)
{
    const uint32_t plain = FeaturesForLevel(SimdLevel::Plain);
    EXPECT_EQ(SelectWeightRows(plain), &WeightRows);
    EXPECT_EQ(SelectDoubleChromaRowAverage(plain), &DoubleChromaRowAverage);
    EXPECT_EQ(SelectConvertYuvRowToBgrx(plain), &ConvertYuvRowToBgrx);
    EXPECT_EQ(SelectScaleRowToSurface(plain), &ScaleRowToSurface);
#if OX_SIMD_X86
    for (SimdLevel level : oxtest::simdLevels()) {
        const uint32_t f = FeaturesForLevel(level);
        EXPECT_EQ(SelectWeightRows(f), &WeightRowsSse2);
        EXPECT_EQ(SelectDoubleChromaRowAverage(f), &DoubleChromaRowAverageSse2);
        // Of these four only the conversion changes at Avx2; the others stay on their SSE2 forms
        // there.
        EXPECT_EQ(SelectConvertYuvRowToBgrx(f),
                  level == SimdLevel::Avx2 ? &ConvertYuvRowToBgrxAvx2 : &ConvertYuvRowToBgrxSse2);
        EXPECT_EQ(SelectScaleRowToSurface(f), &ScaleRowToSurfaceSse2);
    }
#endif
}

#if OX_SIMD_X86

TEST(ScaleRowsSse2, WeightRowsEqualsPlain)
{
    std::mt19937 rng(11);
    // Two row weights and the shift that divides by their sum: 3 + 1 = 1 << 2, 5 + 3 = 7 + 1 = 1
    // << 3. The upsampling test above expects these same blends.
    const int weights[][3] = {{3, 1, 2}, {5, 3, 3}, {7, 1, 3}};
    for (int n : oxtest::sweepWidths())
        for (const auto& w : weights) {
            auto a = rowOf(bytes(rng, n)), b = rowOf(bytes(rng, n));
            GuardedPlane want(n, 1, n), got(n, 1, n);
            WeightRows(want.first(), a->first(), b->first(), n, w[0], w[1], w[2]);
            WeightRowsSse2(got.first(), a->first(), b->first(), n, w[0], w[1], w[2]);
            ASSERT_EQ(want.rows(), got.rows()) << n;
        }
}

TEST(ScaleRowsSse2, ChromaDoublingEqualsPlain)
{
    std::mt19937 rng(12);
    for (int n : oxtest::sweepWidths()) {
        auto row = rowOf(bytes(rng, n));
        GuardedPlane want(2 * n, 1, 2 * n), got(2 * n, 1, 2 * n);
        DoubleChromaRowAverage(want.first(), row->first(), n);
        DoubleChromaRowAverageSse2(got.first(), row->first(), n);
        ASSERT_EQ(want.rows(), got.rows()) << n;
    }
}

// Each conversion form the processor runs against the plain form.
class RowConversionForms : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(RowConversionForms, EqualsPlain)
{
    // SimdLevel is compared by order, so its values have to rise up to Avx2. Running a form the
    // processor lacks would end the program with an illegal instruction.
    if (SimdLevelFor(QueryCpuFeatures()) < GetParam())
        GTEST_SKIP() << "the processor lacks this form";
    const ConvertYuvRowFn form = GetParam() == SimdLevel::Avx2 ? &ConvertYuvRowToBgrxAvx2 : &ConvertYuvRowToBgrxSse2;
    std::mt19937 rng(13);
    // One code for each distinct row of the coefficient table: 0 stands for 1 too, and 5 for 2, 3
    // and 6.
    for (int code : {0, 4, 5, 7}) {
        const ScaleCoefficients k = ScaleCoefficientsFor(code);
        for (int n : oxtest::sweepWidths()) {
            // Extremes as well as random samples.
            std::vector<uint8_t> yv = bytes(rng, n), uv = bytes(rng, n), vv = bytes(rng, n);
            // The two fixed pixels push blue past both limits, about -277 and 534 for code 5,
            // where saturation has to match. The width check also keeps index 1 inside the row.
            if (n > 3) {
                yv[0] = 0, uv[0] = 0, vv[0] = 255;
                yv[1] = 255, uv[1] = 255, vv[1] = 0;
            }
            auto y = rowOf(yv), u = rowOf(uv), v = rowOf(vv);
            auto above = rowOf(bytes(rng, n)), below = rowOf(bytes(rng, n));
            for (bool comb : {false, true}) {
                GuardedPlane want(4 * n, 1, 4 * n), got(4 * n, 1, 4 * n);
                GuardedPlane wantMask(n, 1, n), gotMask(n, 1, n);
                // 7 is neither 0 nor 1, so a mask byte left unwritten by the tested form differs
                // from the plain result.
                wantMask.fill(7);
                gotMask.fill(7);
                ConvertYuvRowToBgrx(want.first(), y->first(), u->first(), v->first(), n, k,
                                    comb ? above->first() : nullptr, comb ? below->first() : nullptr,
                                    comb ? wantMask.first() : nullptr);
                form(got.first(), y->first(), u->first(), v->first(), n, k, comb ? above->first() : nullptr,
                     comb ? below->first() : nullptr, comb ? gotMask.first() : nullptr);
                ASSERT_EQ(want.rows(), got.rows()) << code << " " << n;
                ASSERT_EQ(wantMask.rows(), gotMask.rows()) << code << " " << n;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RowConversionForms, ::testing::Values(SimdLevel::Sse2, SimdLevel::Avx2),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                             return std::string(info.param == SimdLevel::Avx2 ? "Avx2" : "Sse2");
                         });

TEST(ScaleRowsSse2, RowScalingEqualsPlain)
{
    std::mt19937 rng(14);
    OutputSurface s;
    s.format = kSurfaceRgb16Masks;
    s.redMask = 0x7C00, s.greenMask = 0x03E0, s.blueMask = 0x1F;
    const PixelPacking packing = PixelPackingFor(s);
    // The output widths cover one pixel, a few, no scaling, more than double and about half; the +
    // 1 in the last keeps it above zero for a source one pixel wide.
    for (int srcWidth : oxtest::sweepWidths())
        for (int dstWidth : {1, 3, srcWidth, 2 * srcWidth + 1, srcWidth / 2 + 1}) {
            auto top = rowOf(bytes(rng, 4 * srcWidth)), bottom = rowOf(bytes(rng, 4 * srcWidth));
            std::vector<uint8_t> maskBytes(srcWidth);
            for (auto& m : maskBytes)
                m = rng() % 2;
            auto mixed = rowOf(maskBytes);
            auto ones = rowOf(std::vector<uint8_t>(srcWidth, 1)), zeros = rowOf(std::vector<uint8_t>(srcWidth, 0));
            // Mixed, all-set and clear masks and none; a random fraction and
            // one below 1/16 (the top row as it is).
            const uint8_t* masks[] = {mixed->first(), ones->first(), zeros->first(), nullptr};
            for (int format = 0; format <= 3; ++format) {
                for (const uint8_t* mask : masks) {
                    // Both fractions are drawn anew for every mask and format. The second has its
                    // top four bits clear, giving vertical weight 0.
                    for (int fraction : {static_cast<int>(rng() & 0xFFFF), static_cast<int>(rng() & 0x0FFF)}) {
                        const int rowBytes = dstWidth * (format == 0 ? 4 : format == 1 ? 3 : 2);
                        GuardedPlane want(rowBytes, 1, rowBytes), got(rowBytes, 1, rowBytes);
                        ScaleRowToSurface(want.first(), top->first(), bottom->first(), mask, fraction, srcWidth,
                                          dstWidth, format, packing);
                        ScaleRowToSurfaceSse2(got.first(), top->first(), bottom->first(), mask, fraction, srcWidth,
                                              dstWidth, format, packing);
                        ASSERT_EQ(want.rows(), got.rows()) << srcWidth << " -> " << dstWidth << " format " << format
                                                           << " fraction " << fraction;
                    }
                }
            }
        }
}

TEST(ScaleRowsSse2, UpsamplingEqualsPlainForEveryPitch)
{
    std::mt19937 rng(15);
    // Small chroma heights hit the row ends: a single interlaced row leaves the second field
    // without a row of its own, and both forms still have to agree.
    for (int width : {1, 7, 8, 17, 40, 100})
        for (int rows : {1, 2, 3, 4, 5, 9})
            for (bool progressive : {true, false})
                for (int pitch : oxtest::pitchesFor(width)) {
                    GuardedPlane src(width, rows, pitch);
                    src.fill(rng);
                    GuardedPlane want(width, 2 * rows, pitch), got(width, 2 * rows, pitch);
                    // The same function runs twice and only the feature set differs, so this
                    // compares the row routines it picks inside.
                    UpsampleChromaVertical(want.first(), want.pitch(), src.first(), src.pitch(), width, rows,
                                           progressive, FeaturesForLevel(SimdLevel::Plain));
                    UpsampleChromaVertical(got.first(), got.pitch(), src.first(), src.pitch(), width, rows,
                                           progressive, FeaturesForLevel(SimdLevel::Sse2));
                    ASSERT_EQ(want.rows(), got.rows()) << width << "x" << rows << " pitch " << pitch;
                }
}

#endif

TEST(StretchRgb32, RefusesWhatItCannotDraw)
{
    std::vector<uint8_t> pixels(4 * 721 * 2, 0x40);
    std::vector<uint8_t> memory(4 * 800 * 4);
    OutputSurface s;
    s.memory = memory.data();
    s.width = 800;
    s.height = 4;
    s.pitch = 4 * 800;
    s.format = kSurfaceRgb32;
    // The two calls differ only in width, with buffer and pitch the same, which puts the limit at
    // 720 source pixels.
    EXPECT_FALSE(StretchRgb32Picture(s, pixels.data(), 721, 2, 4 * 721));
    EXPECT_TRUE(StretchRgb32Picture(s, pixels.data(), 720, 2, 4 * 721));
    s.format = kSurfaceRgb24;
    EXPECT_FALSE(StretchRgb32Picture(s, pixels.data(), 100, 2, 400));
    s.format = kSurfaceRgb32;
    s.height = 0;
    EXPECT_FALSE(StretchRgb32Picture(s, pixels.data(), 100, 2, 400));
}

TEST(StretchRgb32, EverySurfaceRowIsTheMeanOfTwoPictureRows)
{
    // Four picture rows of grey levels 0, 100, 200, 250 stretched onto two rows
    // and onto eight rows, top-down and bottom-up.
    const int width = 5, levels[4] = {0, 100, 200, 250};
    std::vector<uint8_t> pixels(4 * width * 4);
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(r * width + x) * 4 + c] = static_cast<uint8_t>(levels[r]);
    for (bool bottomUp : {false, true})
        for (int outHeight : {2, 8}) {
            auto surface = std::make_unique<GuardedPlane>(4 * 3, outHeight, 4 * 3);
            OutputSurface s;
            s.memory = surface->first();
            s.width = 3;
            s.height = outHeight;
            s.pitch = 12;
            s.bottomUp = bottomUp;
            ASSERT_TRUE(StretchRgb32Picture(s, pixels.data(), width, 4, 4 * width));
            for (int i = 0; i < outHeight; ++i) {
                // Surface row i pairs picture row i * 4 / outHeight with the next one, limited to
                // row 3. With two rows, i = 1 gives (200 + 250) >> 1 = 225; with eight, i = 7
                // takes row 3 twice and stays 250.
                const int y0 = i * 4 / outHeight, y1 = std::min(y0 + 1, 3);
                const int row = bottomUp ? outHeight - 1 - i : i;
                EXPECT_EQ(surface->row(row)[0], (levels[y0] + levels[y1]) >> 1) << i << " " << bottomUp;
            }
        }
}

}  // namespace scale_rows_test
