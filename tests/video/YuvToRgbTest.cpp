/*
 * Checks the planar YUV to RGB converter through three entry points: the coefficient builder, the
 * dispatcher `ConvertYuvToRgb` and single kernels picked by family, output and CPU level. Small
 * helpers build random or flat pictures and convert them into tight buffers filled with a marker
 * byte, so bytes left unwritten show up. Expected pictures come from hand-worked numbers, from an
 * independent reduction of the input converted as a plain frame, from the plain kernel, or from
 * libswscale when it is built in. Random input is seeded per test, so a failure repeats with the
 * same bytes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <random>
#include <thread>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "video/convert/YuvToRgb.h"
#include "support/TestSupport.h"

#if OX_HAVE_SWSCALE
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

namespace yuv_to_rgb_test {

// The allocation-failure test asks for more memory than exists; under the
// sanitizers that must come back as null rather than end the test.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

// C linkage keeps the name unmangled even inside this namespace; the sanitizer runtime looks the
// function up by that exact name at startup.
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}

using oxtest::GuardedPlane;

namespace {

// A planar picture in plain vectors, chroma sized by the layout.
struct Picture {
    int width, height, layout;
    std::vector<uint8_t> y, u, v;
    // Rounds up so that an odd last column still has a chroma sample: width 17 gives 9.
    int cw() const { return (width + 1) / 2; }
    // Layout 0 halves the chroma rows, again rounding up, so height 9 gives 5; any other layout
    // keeps one chroma row per luma row.
    int ch() const { return layout == 0 ? (height + 1) / 2 : height; }
};

// Draws Y, then U, then V from the caller's generator, so the bytes depend on what was drawn
// before. The chroma sizes are read from `p` itself, which is why width, height and layout are set
// first. Width 0 gives empty planes.
Picture randomPicture(std::mt19937& rng, int width, int height, int layout)
{
    Picture p{width, height, layout, {}, {}, {}};
    p.y = oxtest::randomBytes(rng, static_cast<size_t>(width) * height);
    p.u = oxtest::randomBytes(rng, static_cast<size_t>(p.cw()) * p.ch());
    p.v = oxtest::randomBytes(rng, static_cast<size_t>(p.cw()) * p.ch());
    return p;
}

// Uses layout 0, so the chroma planes are halved in both directions; with every sample equal, each
// output pixel must come out the same.
Picture flatPicture(int width, int height, uint8_t y, uint8_t u, uint8_t v)
{
    Picture p{width, height, 0, {}, {}, {}};
    p.y.assign(static_cast<size_t>(width) * height, y);
    p.u.assign(static_cast<size_t>(p.cw()) * p.ch(), u);
    p.v.assign(static_cast<size_t>(p.cw()) * p.ch(), v);
    return p;
}

// Meaningful for outputs 0 to 3 only: 4, 3, 2 and 2 bytes. Any other number also falls through to
// 2.
int bytesPerPixel(int output)
{
    return output == 0 ? 4 : output == 1 ? 3 : 2;
}

// Converts into a tight buffer of outWidth x outHeight pixels.
int convert(const Picture& p, const YuvToRgbParams& params, std::vector<uint8_t>& out, int outWidth, int outHeight)
{
    const int pitch = outWidth * bytesPerPixel(params.output);
    // The marker 0xCD makes pixels the converter skips differ from the expected picture. The
    // caller must pass the reduced size for structures 1 and 2, since the pitch follows from
    // `outWidth` and not from the picture.
    out.assign(static_cast<size_t>(pitch) * outHeight, 0xCD);
    return ConvertYuvToRgb(out.data(), pitch, p.y.data(), p.width, p.u.data(), p.cw(), p.v.data(), p.cw(), p.width,
                           p.height, params);
}

// For whole frames only, because the buffer has the size of the picture. A failed conversion is
// recorded but does not stop the caller, which then gets whatever the buffer holds.
std::vector<uint8_t> convertFrame(const Picture& p, const YuvToRgbParams& params)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(convert(p, params, out, p.width, p.height), 0);
    return out;
}

YuvToRgbParams withOutput(int output)
{
    YuvToRgbParams params;
    params.output = output;
    return params;
}

} // namespace

TEST(YuvToRgbCoefficients, TabledSettings)
{
    // Matrix 99 expects the same row as matrix 0, so an unknown number falls back to it. Ky is
    // 255/219 scaled by 2^13: 1.16438 * 8192 rounds to 9539. Contrast -1 zeroes all five gains and
    // leaves only the offset. Note the difference between 5, which is clamped to offset 255, and
    // infinity, which counts as 0.
    struct Case {
        double brightness, contrast, saturation;
        int matrix;
        YuvToRgbCoefficients expected;
    } cases[] = {
        {0, 0, 0, 0, {13075, -3208, -6659, 16525, 9539, 0, 13}},
        {0, 0, 0, 99, {13075, -3208, -6659, 16525, 9539, 0, 13}},
        {0, 0, 0, 1, {14688, -1744, -4364, 17309, 9539, 0, 13}},
        {0, 0, 0, 4, {13056, -3105, -6640, 16581, 9539, 0, 13}},
        {0, 0, 0, 7, {14697, -2108, -4448, 17029, 9539, 0, 13}},
        // Out-of-range values are clamped: brightness 1 gives offset 255.
        {5, 0, 0, 0, {13075, -3208, -6659, 16525, 9539, 255, 13}},
        {-1, -1, 0, 0, {0, 0, 0, 0, 0, 128, 13}},
        // Values that are not finite are the neutral 0.
        {std::nan(""), 0, 0, 0, {13075, -3208, -6659, 16525, 9539, 0, 13}},
        {0, std::nan(""), std::nan(""), 0, {13075, -3208, -6659, 16525, 9539, 0, 13}},
        {HUGE_VAL, -HUGE_VAL, HUGE_VAL, 0, {13075, -3208, -6659, 16525, 9539, 0, 13}},
        {1, 0, -HUGE_VAL, 0, {13075, -3208, -6659, 16525, 9539, 255, 13}},
    };
    for (const auto& c : cases) {
        const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(c.brightness, c.contrast, c.saturation, c.matrix);
        EXPECT_EQ(k.Kr, c.expected.Kr);
        EXPECT_EQ(k.Kgu, c.expected.Kgu);
        EXPECT_EQ(k.Kgv, c.expected.Kgv);
        EXPECT_EQ(k.Kb, c.expected.Kb);
        EXPECT_EQ(k.Ky, c.expected.Ky);
        EXPECT_EQ(k.offset, c.expected.offset);
        EXPECT_EQ(k.shift, c.expected.shift);
    }
}

TEST(YuvToRgbCoefficients, LargeGainsLowerTheShift)
{
    // Both gains are 11 here, so Kb would be 16525 * 121 = 1999525 at shift 13. Six halvings bring
    // it to about 31242, below 32767, and the shift falls with them to 7.
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 10, 10, 0);
    EXPECT_EQ(k.shift, 7);
    for (int32_t c : {k.Kr, k.Kgu, k.Kgv, k.Kb, k.Ky})
        EXPECT_LT(std::abs(c), 32767);
    // Saturation -1 zeroes the chroma coefficients; halving a zero gives -1.
    const YuvToRgbCoefficients z = SetYuvToRgbCoefficients(0, 10, -1, 0);
    // Only the luma gain is large now: 9539 * 11 = 104929 needs two halvings to fit, giving 26232
    // and shift 11. All coefficients share one shift, so the chroma ones are halved along with it.
    EXPECT_EQ(z.shift, 11);
    EXPECT_EQ(z.Kr, -1);
    EXPECT_EQ(z.Kb, -1);
    EXPECT_EQ(z.Ky, 26232);
}

// With U and V at 128 the chroma terms vanish and only luma counts. For 126 the result is (126 -
// 16) * 9539 >> 13 = 128; for 235 it is 255. Luma under 16 stops at 0 and luma over 235 at 255
// instead of wrapping.
TEST(YuvToRgb, NeutralBlackWhiteAndClampedLuma)
{
    struct Case {
        uint8_t y;
        uint8_t grey;
    } cases[] = {{16, 0}, {0, 0}, {10, 0}, {235, 255}, {255, 255}, {126, 128}};
    for (int output = 0; output < 4; ++output) {
        for (const auto& c : cases) {
            const Picture p = flatPicture(20, 4, c.y, 128, 128);
            std::vector<uint8_t> out = convertFrame(p, withOutput(output));
            std::vector<uint8_t> expected;
            for (int i = 0; i < 20 * 4; ++i) {
                const uint8_t g = c.grey;
                if (output == 0)
                    expected.insert(expected.end(), {g, g, g, 0});
                else if (output == 1)
                    expected.insert(expected.end(), {g, g, g});
                else {
                    // Output 2 packs 5-6-5 bits and output 3 packs 5-5-5, both by dropping low
                    // bits. Grey 128 becomes 16, 32, 16 and the word 0x8410 in the first, or 16,
                    // 16, 16 and 0x4210 in the second.
                    const unsigned w = output == 2 ? ((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3)
                                                   : ((g >> 3) << 10) | ((g >> 3) << 5) | (g >> 3);
                    // The low byte goes first, so 0x8410 is stored as 0x10, 0x84.
                    expected.insert(expected.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
                }
            }
            EXPECT_EQ(out, expected) << int(c.y) << " output " << output;
        }
    }
}

TEST(YuvToRgb, PureRedLeavesTheFourthByteZero)
{
    // Y, U, V of full red in the limited range.
    const Picture p = flatPicture(18, 2, 81, 90, 240);
    const std::vector<uint8_t> out = convertFrame(p, withOutput(0));
    // Bytes lie in the order blue, green, red, zero. Red is (65 * 9539 + 112 * 13075) >> 13 = 254,
    // while the sums for green and blue are slightly negative and clamp to 0; the limits leave a
    // few steps for rounding.
    for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i + 3], 0);
        EXPECT_GE(out[i + 2], 250);
        EXPECT_LE(out[i + 1], 5);
        EXPECT_LE(out[i], 5);
    }
}

TEST(YuvToRgb, ResultCodesAndSizes)
{
    // The height rule depends on the layout. Taking one field of layout 0 needs a multiple of 4,
    // because the halved chroma rows are split into fields too: 480 passes and 478 does not.
    // Layout 1 needs only an even height. Structure 2 also needs a width divisible by 4, so 720
    // passes and 718 does not.
    struct Case {
        int layout, structure, output, width, height, result, outWidth, outHeight;
    } cases[] = {
        {2, 0, 0, 16, 16, YuvToRgbBadLayout, 0, 0},
        {-1, 0, 0, 16, 16, YuvToRgbBadLayout, 0, 0},
        {0, 3, 0, 16, 16, YuvToRgbBadStructure, 0, 0},
        {0, -1, 0, 16, 16, YuvToRgbBadStructure, 0, 0},
        {0, 0, 4, 16, 16, YuvToRgbBadOutput, 0, 0},
        {0, 0, 5, 16, 16, YuvToRgbBadOutput, 0, 0},
        {0, 0, -1, 16, 16, YuvToRgbBadOutput, 0, 0},
        {0, 1, 0, 16, 478, YuvToRgbBadSize, 0, 0},
        {0, 1, 0, 16, 480, YuvToRgbOk, 16, 240},
        {1, 1, 0, 16, 478, YuvToRgbOk, 16, 239},
        {1, 1, 0, 16, 477, YuvToRgbBadSize, 0, 0},
        {0, 2, 0, 718, 16, YuvToRgbBadSize, 0, 0},
        {0, 2, 0, 720, 576, YuvToRgbOk, 360, 288},
        {0, 2, 0, 720, 574, YuvToRgbBadSize, 0, 0},
        {1, 2, 0, 720, 574, YuvToRgbOk, 360, 287},
        {0, 2, 5, 718, 16, YuvToRgbBadSize, 0, 0}, // the size is checked first
        {0, 0, 0, -2, 16, YuvToRgbBadSize, 0, 0},
        {0, 0, 0, 0, 16, YuvToRgbOk, 0, 0},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        // 600 rows cover the tallest case, 576, so one allocation size serves all. Negative widths
        // become 0 here, and invalid layouts borrow the planes of layout 0, so the call under test
        // still gets plane pointers.
        const Picture p = randomPicture(rng, std::max(c.width, 0), 600, c.layout == 1 ? 1 : 0);
        YuvToRgbParams params;
        params.layout = c.layout;
        params.structure = c.structure;
        params.output = c.output;
        // One row more than needed, so rows beyond the picture show as untouched.
        std::vector<uint8_t> out(static_cast<size_t>(std::max(c.outWidth, 1)) * 4 * (c.outHeight + 1), 0xCD);
        // The raw width and height of the case go in, not those of the picture. The destination is
        // at least one pixel wide, which keeps the buffer and its pitch nonzero for the rejected
        // and empty cases.
        const int result = ConvertYuvToRgb(out.data(), std::max(c.outWidth, 1) * 4, p.y.data(), p.width, p.u.data(),
                                           p.cw(), p.v.data(), p.cw(), c.width, c.height, params);
        EXPECT_EQ(result, c.result) << c.layout << " " << c.structure << " " << c.output << " " << c.width << "x"
                                    << c.height;
        // Rejected calls have an output size of 0 x 0, so for them the whole buffer must still
        // hold the marker. Four bytes per pixel fits because each accepted case uses output 0.
        const size_t written = static_cast<size_t>(c.outWidth) * 4 * c.outHeight;
        for (size_t i = written; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xCD) << c.width << "x" << c.height;
    }
}

TEST(YuvToRgb, FirstFieldTakesTheEvenRows)
{
    std::mt19937 rng(6);
    for (int layout : {0, 1}) {
        const Picture p = randomPicture(rng, 24, 16, layout);
        // The even rows of every plane as a picture of their own.
        Picture field{24, 8, layout, {}, {}, {}};
        for (int r = 0; r < 16; r += 2)
            field.y.insert(field.y.end(), p.y.begin() + r * 24, p.y.begin() + (r + 1) * 24);
        // Chroma rows are split by their own parity. In layout 0 the 8 chroma rows give 4, exactly
        // what a picture of height 8 needs; in layout 1 the 16 rows give 8.
        for (int r = 0; r < p.ch(); r += 2) {
            field.u.insert(field.u.end(), p.u.begin() + r * 12, p.u.begin() + (r + 1) * 12);
            field.v.insert(field.v.end(), p.v.begin() + r * 12, p.v.begin() + (r + 1) * 12);
        }
        for (int smooth : {0, 1}) {
            YuvToRgbParams params;
            params.layout = layout;
            params.smoothChroma = smooth;
            // The reference is converted before `structure` is set to 1, so it takes the
            // whole-frame path over rows that have already been picked out.
            const std::vector<uint8_t> expected = convertFrame(field, params);
            params.structure = 1;
            params.lineInterpolation = 1; // ignored for a field
            std::vector<uint8_t> out;
            ASSERT_EQ(convert(p, params, out, 24, 8), 0);
            EXPECT_EQ(out, expected) << layout << " " << smooth;
        }
    }
}

TEST(YuvToRgb, HalfSizeHalvesTheFirstField)
{
    std::mt19937 rng(7);
    for (int layout : {0, 1}) {
        const Picture p = randomPicture(rng, 24, 16, layout);
        // Independent halving: even rows, pairs of columns averaged with rounding.
        auto halve = [](const std::vector<uint8_t>& plane, int w, int h) {
            // Plane width and height are parameters because the chroma planes are halved with the
            // same rule as luma. The added 1 rounds halves up: 3 and 4 average to 4, not 3.
            std::vector<uint8_t> out;
            for (int r = 0; r < h; r += 2)
                for (int x = 0; x + 1 < w; x += 2)
                    out.push_back(static_cast<uint8_t>((plane[r * w + x] + plane[r * w + x + 1] + 1) >> 1));
            return out;
        };
        // The halved planes form a consistent picture: 12 x 8 luma expects chroma 6 wide, with 4
        // rows in layout 0 and 8 in layout 1, which is what halving the source planes yields.
        Picture half{12, 8, layout, halve(p.y, 24, 16), halve(p.u, 12, p.ch()), halve(p.v, 12, p.ch())};
        YuvToRgbParams params;
        params.layout = layout;
        const std::vector<uint8_t> expected = convertFrame(half, params);
        params.structure = 2;
        params.smoothChroma = 1; // ignored at half size
        std::vector<uint8_t> out;
        ASSERT_EQ(convert(p, params, out, 12, 8), 0);
        EXPECT_EQ(out, expected) << layout;
    }
}

TEST(YuvToRgb, BottomUpReversesTheRows)
{
    std::mt19937 rng(8);
    const Picture p = randomPicture(rng, 22, 12, 0);
    for (int structure : {0, 1, 2}) {
        YuvToRgbParams params;
        params.structure = structure;
        params.output = 1;
        const int w = structure == 2 ? 11 : 22, h = structure == 0 ? 12 : 6;
        if (structure == 2)
            continue; // 22 is not divisible by 4
        std::vector<uint8_t> top, bottom;
        ASSERT_EQ(convert(p, params, top, w, h), 0);
        params.bottomUp = 1;
        ASSERT_EQ(convert(p, params, bottom, w, h), 0);
        const size_t row = static_cast<size_t>(w) * 3;
        // Both calls pass the start of the buffer and a positive pitch, so the reversal has to
        // happen inside the converter. For 12 rows, row 0 of one result must equal row 11 of the
        // other.
        for (int r = 0; r < h; ++r)
            EXPECT_EQ(0, memcmp(top.data() + r * row, bottom.data() + (h - 1 - r) * row, row)) << structure << " " << r;
    }
}

TEST(YuvToRgb, SwappedChromaPlanesGiveTheSamePicture)
{
    // A source that stores V first: passing its planes in that order with
    // swapChroma set must give the picture of the planes in U, V order.
    std::mt19937 rng(9);
    const Picture p = randomPicture(rng, 32, 8, 0);
    for (int matrix : {0, 1}) {
        YuvToRgbParams params;
        params.matrix = matrix;
        params.saturation = 0.5;
        // The reference is made before `swapChroma` is set. `expected` is complete when its size
        // is read for `out`, since declarators in one statement are initialised from left to
        // right.
        std::vector<uint8_t> expected = convertFrame(p, params), out(expected.size());
        params.swapChroma = 1;
        ASSERT_EQ(ConvertYuvToRgb(out.data(), 32 * 4, p.y.data(), 32, p.v.data(), 16, p.u.data(), 16, 32, 8, params),
                  0);
        EXPECT_EQ(out, expected);
    }
}

TEST(YuvToRgb, AllocationFailureIsReportedAndLeavesTheDestination)
{
    // Working buffers of 2^60 bytes cannot exist; the planes are never read.
    // Only the plain kernels use working buffers; the SIMD ones convert in
    // one pass.
    struct PlainTier {
        // Tying the level to an object means the destructor also runs when a failed ASSERT leaves
        // the test early, so later tests do not start with the plain level forced here.
        PlainTier() { SetCpuFeatures(FeaturesForLevel(SimdLevel::Plain)); }
        ~PlainTier() { SetCpuFeatures(0); }
    } plainTier;
    // 2^30 still fits an int and is divisible by 4. The half-size case therefore passes the size
    // check and gets as far as the allocation; otherwise it would report a bad size.
    const int huge = 1 << 30;
    uint8_t dst[64];
    memset(dst, 0xAB, sizeof dst);
    const uint8_t plane[64] = {};
    // One case per path that needs a working buffer: smoothed chroma, line interpolation and half
    // size.
    struct Case {
        int structure, smooth, interpolate;
    } cases[] = {{0, 1, 0}, {0, 0, 1}, {2, 0, 0}};
    for (int layout : {0, 1})
        for (const auto& c : cases) {
            YuvToRgbParams params;
            params.layout = layout;
            params.structure = c.structure;
            params.smoothChroma = c.smooth;
            params.lineInterpolation = c.interpolate;
            EXPECT_EQ(ConvertYuvToRgb(dst, 64, plane, 64, plane, 64, plane, 64, huge, huge, params), YuvToRgbNoMemory);
            // An unchanged marker shows that the failure is noticed before the first pixel is
            // stored, not halfway through.
            for (uint8_t b : dst)
                ASSERT_EQ(b, 0xAB);
        }
}

namespace {

struct FormCase {
    SimdLevel level;
    YuvFamily family;
};

// Every level is paired with all eight families. If `simdLevels()` returns nothing, the list is
// empty and no test is instantiated.
std::vector<FormCase> formCases()
{
    std::vector<FormCase> cases;
    for (SimdLevel level : oxtest::simdLevels())
        for (YuvFamily f : {YuvFamily::Yuv420, YuvFamily::Yuv422, YuvFamily::Smooth420, YuvFamily::Smooth422,
                            YuvFamily::Deint420, YuvFamily::Deint422, YuvFamily::Interlaced420,
                            YuvFamily::Interlaced422})
            cases.push_back({level, f});
    return cases;
}

// The enum value is the index, so the strings must stay in the order of the `YuvFamily`
// declaration. They end up in test names, which must be unique and may hold only letters, digits
// and underscores.
const char* familyName(YuvFamily f)
{
    static const char* names[] = {"Yuv420",   "Yuv422",   "Smooth420",     "Smooth422",
                                  "Deint420", "Deint422", "Interlaced420", "Interlaced422"};
    return names[static_cast<int>(f)];
}

// Decides how many chroma rows the test allocates. A family with halved chroma rows that is absent
// from this list would be tested with planes of full height.
bool is420(YuvFamily f)
{
    return f == YuvFamily::Yuv420 || f == YuvFamily::Smooth420 || f == YuvFamily::Deint420 ||
           f == YuvFamily::Interlaced420;
}

} // namespace

class YuvToRgbForms : public ::testing::TestWithParam<FormCase> {};

// Every output of the family, SIMD against plain, on guarded planes of every
// width from 1 up with padded and negative pitches, for coefficient sets on
// both sides of the 8-bit precision limit.
TEST_P(YuvToRgbForms, EqualPlain)
{
    const FormCase fc = GetParam();
    const bool interlaced = fc.family == YuvFamily::Interlaced420 || fc.family == YuvFamily::Interlaced422;
    const YuvToRgbCoefficients sets[] = {SetYuvToRgbCoefficients(0, 0, 0, 0), SetYuvToRgbCoefficients(0.3, 2, 3, 1),
                                         SetYuvToRgbCoefficients(-0.4, 0.7, 9, 7),
                                         SetYuvToRgbCoefficients(1, 10, 10, 4)};
    // The seed depends on the family but not on the level, so every level of a family is compared
    // on the same sequence of pictures.
    std::mt19937 rng(10 + static_cast<int>(fc.family));
    int runs = 0;
    for (int width : oxtest::sweepWidths()) {
        // The interlaced kernels halve both directions and refuse sizes they cannot halve. The
        // same multiple-of-4 rule is applied to both layouts here, although the one with full
        // chroma rows accepts a height such as 6.
        if (interlaced && width % 4 != 0)
            continue;
        for (int height : {1, 2, 3, 4, 8, 9}) {
            if (interlaced && height % 4 != 0)
                continue;
            const int cw = (width + 1) / 2, ch = is420(fc.family) ? (height + 1) / 2 : height;
            const int outW = interlaced ? width / 2 : width, outH = interlaced ? height / 2 : height;
            // The run counter rotates the options instead of nesting more loops. Output and pitch
            // choice change on every run and the coefficient set on every fourth, so run 5 uses
            // output 1 with set 1, and 16 runs meet each pairing of output and set.
            const int output = runs % 4;
            const int i = runs % 4;
            const YuvToRgbCoefficients& k = sets[(runs / 4) % 4];
            ++runs;
            const int rowBytes = outW * bytesPerPixel(output);
            const int yp = oxtest::pitchesFor(width)[i], cp = oxtest::pitchesFor(cw)[(i + 1) % 4];
            const int dp = oxtest::pitchesFor(rowBytes)[(i + 2) % 4];
            // V is guarded in front while Y and U use the default side, so one run can catch reads
            // beyond either end. The offsets +1 and +2 in the pitch index give luma, chroma and
            // destination different pitches from the list.
            GuardedPlane y(width, height, yp), u(cw, ch, cp), v(cw, ch, cp, oxtest::GuardSide::Before);
            y.fill(rng);
            u.fill(rng);
            v.fill(rng);
            GuardedPlane a(rowBytes, outH, dp), b(rowBytes, outH, dp, oxtest::GuardSide::Before);
            a.fill(0x77);
            b.fill(0x77);
            const auto out = static_cast<RgbOutput>(output);
            // Both kernels read the very same planes and differ only in the feature set passed to
            // the selector, so a difference in the output comes from the kernel.
            const int ra = SelectYuvToRgbKernel(fc.family, out, FeaturesForLevel(SimdLevel::Plain))(
                a.first(), dp, y.first(), yp, u.first(), cp, v.first(), cp, width, height, k);
            const int rb = SelectYuvToRgbKernel(fc.family, out, FeaturesForLevel(fc.level))(
                b.first(), dp, y.first(), yp, u.first(), cp, v.first(), cp, width, height, k);
            ASSERT_EQ(ra, 0);
            ASSERT_EQ(rb, 0);
            ASSERT_EQ(a.rows(), b.rows()) << width << "x" << height << " output " << output << " shift " << k.shift;
            // The bytes between the end of a row and the next one must keep the fill value.
            // Comparing rows alone would miss a vector store that runs past the row.
            ASSERT_TRUE(b.paddingEquals(0x77));
        }
    }
    // Keeps the test from passing without having compared anything, should the skips above drop
    // nearly every size.
    EXPECT_GT(runs, 10);
}

INSTANTIATE_TEST_SUITE_P(Simd, YuvToRgbForms, ::testing::ValuesIn(formCases()), [](const auto& info) {
    return std::string(SimdLevelName(info.param.level)) + familyName(info.param.family);
});
// googletest reports a parameterized suite without instances as a failure; this permits it for
// machines where the level list is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(YuvToRgbForms);

TEST(YuvToRgb, InterlacedKernelsRefuseSizesTheyCannotHalve)
{
    uint8_t buffer[256] = {};
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 0);
    // Width 6 fails the first call and height 6 the second. The third takes height 6 because its
    // chroma has full rows. Only the result codes matter, so one buffer serves as source and
    // destination.
    EXPECT_EQ(ConvInterlaced420ToRgb32(buffer, 64, buffer, 8, buffer, 4, buffer, 4, 6, 4, k), YuvToRgbBadSize);
    EXPECT_EQ(ConvInterlaced420ToRgb32(buffer, 64, buffer, 8, buffer, 4, buffer, 4, 8, 6, k), YuvToRgbBadSize);
    EXPECT_EQ(ConvInterlaced422ToRgb32(buffer, 64, buffer, 8, buffer, 4, buffer, 4, 8, 6, k), YuvToRgbOk);
}

// The dispatcher with every structure, layout and option on odd and even
// sizes, with planes against guard pages.
TEST(YuvToRgb, NeverTouchesMemoryOutsideThePlanes)
{
    std::mt19937 rng(11);
    int converted = 0;
    for (int width : {1, 3, 8, 17, 33, 40}) {
        for (int height : {1, 2, 5, 8, 12}) {
            for (int layout : {0, 1}) {
                for (int structure : {0, 1, 2}) {
                    for (int option = 0; option < 3; ++option) {
                        YuvToRgbParams params;
                        params.layout = layout;
                        params.structure = structure;
                        params.smoothChroma = option == 1;
                        params.lineInterpolation = option == 2;
                        // The remaining options follow from width, height and `option`, which
                        // varies them without multiplying the 540 combinations. Contrast 10 is
                        // included because large gains lower the coefficient shift.
                        params.bottomUp = (width + height) & 1;
                        params.output = (width + option) % 4;
                        params.contrast = option == 2 ? 10 : 0.2;
                        const int i = (width + height + option) % 4;
                        const int cw = (width + 1) / 2, ch = layout == 0 ? (height + 1) / 2 : height;
                        const int outW = structure == 2 ? width / 2 : width;
                        const int outH = structure == 0 ? height : height / 2;
                        // Width 1 at structure 2 gives an output width of 0. The minimum of one
                        // byte, and of one row below, lets the guarded destination exist for calls
                        // that must be refused.
                        const int rowBytes = std::max(outW * bytesPerPixel(params.output), 1);
                        const int yp = oxtest::pitchesFor(width)[i], cp = oxtest::pitchesFor(cw)[(i + 3) % 4];
                        const int dp = oxtest::pitchesFor(rowBytes)[(i + 1) % 4];
                        GuardedPlane y(width, height, yp), u(cw, ch, cp), v(cw, ch, cp, oxtest::GuardSide::Before);
                        y.fill(rng);
                        u.fill(rng);
                        v.fill(rng);
                        GuardedPlane d(rowBytes, std::max(outH, 1), dp, i & 1 ? oxtest::GuardSide::Before
                                                                             : oxtest::GuardSide::After);
                        const int result = ConvertYuvToRgb(d.first(), dp, y.first(), yp, u.first(), cp, v.first(),
                                                           cp, width, height, params);
                        // Sizes that cannot be split or halved belong to the sweep, so a bad size
                        // is a valid answer; any other code means the parameters were misjudged.
                        ASSERT_TRUE(result == YuvToRgbOk || result == YuvToRgbBadSize) << result;
                        converted += result == YuvToRgbOk;
                    }
                }
            }
        }
    }
    // 300 is the exact number of valid combinations: 180 whole frames, 90 first fields and 30 half
    // sizes. A size check that became stricter would fail here.
    EXPECT_GE(converted, 300);
}

TEST(YuvToRgb, ThreadsWithDifferentSettingsDoNotMix)
{
    std::mt19937 rng(12);
    const Picture p = randomPicture(rng, 176, 144, 0);
    YuvToRgbParams first, second;
    first.contrast = 0.5;
    first.matrix = 1;
    second.saturation = 9;
    second.brightness = -0.3;
    second.smoothChroma = 1;
    const std::vector<uint8_t> expectFirst = convertFrame(p, first), expectSecond = convertFrame(p, second);
    // If both settings gave the same picture, a mix-up between the threads could not be seen.
    ASSERT_NE(expectFirst, expectSecond);
    // Each thread has its own output buffer and its own counter, which is read only after the
    // join, so the picture and the settings are all that is shared, and those are only read.
    auto worker = [&](const YuvToRgbParams& params, const std::vector<uint8_t>& expected, int* mismatches) {
        std::vector<uint8_t> out(expected.size());
        for (int i = 0; i < 40; ++i) {
            ConvertYuvToRgb(out.data(), 176 * 4, p.y.data(), 176, p.u.data(), 88, p.v.data(), 88, 176, 144, params);
            *mismatches += out != expected;
        }
    };
    int mismatchesFirst = 0, mismatchesSecond = 0;
    std::thread a(worker, std::cref(first), std::cref(expectFirst), &mismatchesFirst);
    std::thread b(worker, std::cref(second), std::cref(expectSecond), &mismatchesSecond);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesFirst, 0);
    EXPECT_EQ(mismatchesSecond, 0);
}

#if OX_HAVE_SWSCALE
// Our RGB32 of ffmpeg-made pictures (a test pattern with noise) next to
// libswscale's BGRA with the same matrix (BT.601, limited-range input,
// full-range output).
TEST(YuvToRgb, StaysCloseToLibswscale)
{
    struct Size {
        int width, height;
    } sizes[] = {{352, 288}, {720, 576}, {1920, 1080}};
    for (const auto& size : sizes) {
        const std::string source = "testsrc2=size=" + std::to_string(size.width) + "x" + std::to_string(size.height);
        const auto frames = oxtest::ffmpegFrames(source, "noise=alls=60:allf=u", 1, size.width, size.height);
        if (frames.empty())
            OXTEST_MISSING() << "ffmpeg not available";
        const auto& f = frames[0];
        const int w = f.width, h = f.height, cw = (w + 1) / 2;
        std::vector<uint8_t> ours(static_cast<size_t>(w) * h * 4), theirs(ours.size());
        YuvToRgbParams params;
        ASSERT_EQ(ConvertYuvToRgb(ours.data(), w * 4, f.y.data(), w, f.u.data(), cw, f.v.data(), cw, w, h, params), 0);

        // Source and target have the same size, so nothing is scaled and only the colour
        // conversion is compared.
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                         nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const int* table = sws_getCoefficients(SWS_CS_ITU601);
        // The 0 marks the input as limited range and the 1 after the second table marks the output
        // as full range. Brightness stays 0, and 1 << 16 is a factor of 1.0 for contrast and
        // saturation.
        sws_setColorspaceDetails(sws, table, 0, table, 1, 0, 1 << 16, 1 << 16);
        const uint8_t* src[4] = {f.y.data(), f.u.data(), f.v.data(), nullptr};
        const int srcStride[4] = {w, cw, cw, 0};
        uint8_t* dst[4] = {theirs.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {w * 4, 0, 0, 0};
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        sws_freeContext(sws);

        // Luma below 16 is black here by design, while libswscale goes on
        // below black; those pixels are left out.
        int maxDiff = 0;
        double sum = 0;
        size_t compared = 0;
        for (size_t i = 0; i < ours.size(); i += 4) {
            // `i` steps through bytes, four to a pixel, so `i / 4` is the index of the matching
            // luma sample.
            if (f.y[i / 4] < 16)
                continue;
            ++compared;
            // The fourth byte is left out: it is 0 in our output, while BGRA carries alpha there.
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(ours[i + c] - theirs[i + c]);
                maxDiff = std::max(maxDiff, d);
                sum += d;
            }
        }
        const double mean = sum / (static_cast<double>(compared) * 3);
        // Makes sure that leaving out dark pixels did not empty the comparison; at least half of
        // the picture has to count.
        ASSERT_GT(compared, static_cast<size_t>(w) * h / 2);
        // Measured with libswscale 6.7: at most 1 apart, mean 0.001.
        EXPECT_LE(maxDiff, 2) << w << "x" << h;
        EXPECT_LT(mean, 0.05) << w << "x" << h;
    }
}
#endif

}  // namespace yuv_to_rgb_test
