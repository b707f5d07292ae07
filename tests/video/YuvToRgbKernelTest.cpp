// The one-pass colour-conversion kernels of every tier: the fixed-point
// formula over every (Y, U, V), the tabled pixels and packings, and equality
// with the plain kernels on guarded planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "GuardedPlane.h"
#include "video/convert/YuvToRgb.h"

namespace yuv_to_rgb_kernel_test {

using oxtest::GuardedPlane;
using oxtest::GuardSide;

namespace {

// The order matters: namedForms() pairs kOutputs[o] with column o of its kernel tables, so a
// reordering here must be made in those tables too.
constexpr RgbOutput kOutputs[] = {RgbOutput::Rgb32, RgbOutput::Rgb24, RgbOutput::Rgb565, RgbOutput::Rgb555};

// Both 16-bit formats fall through to the final 2, so callers can size rows and pitches for all
// four outputs with width * bytesPerPixel(o).
int bytesPerPixel(RgbOutput o)
{
    return o == RgbOutput::Rgb32 ? 4 : o == RgbOutput::Rgb24 ? 3 : 2;
}

const char* outputName(RgbOutput o)
{
    // The enumerator's value is the index, so this table has to follow the order in which
    // RgbOutput declares its values, counted from 0.
    static const char* names[] = {"Rgb32", "Rgb24", "Rgb565", "Rgb555"};
    return names[static_cast<int>(o)];
}

// The plain tier and every SIMD tier this processor runs.
YuvToRgbKernel kernelFor(YuvFamily family, RgbOutput o, SimdLevel level)
{
    // Goes through the dispatcher with the features of the requested level instead of naming a
    // function. Tests built on this helper therefore check whatever the dispatcher picks, and
    // DispatchChoosesTheNamedForms ties that pick to the named functions.
    return SelectYuvToRgbKernel(family, o, FeaturesForLevel(level));
}

// Builds a set field by field, so a test can reach values and precisions of its own choosing. A
// multiplier c stands for c / 2^precision: 8192 at precision 13 is a gain of 1.0.
YuvToRgbCoefficients coefficients(int32_t kr, int32_t kgu, int32_t kgv, int32_t kb, int32_t ky, int32_t offset,
                                  int32_t precision)
{
    YuvToRgbCoefficients k;
    k.Kr = kr;
    k.Kgu = kgu;
    k.Kgv = kgv;
    k.Kb = kb;
    k.Ky = ky;
    k.offset = offset;
    k.shift = precision;
    return k;
}

// Lists the values in the argument order of coefficients(), so a set printed by a failing test can
// be pasted back into a call.
std::string describe(const YuvToRgbCoefficients& k)
{
    return std::to_string(k.Kr) + "/" + std::to_string(k.Kgu) + "/" + std::to_string(k.Kgv) + "/" +
           std::to_string(k.Kb) + "/" + std::to_string(k.Ky) + "/" + std::to_string(k.offset) + " precision " +
           std::to_string(k.shift);
}

// The bytes of one pixel in an output format, from its channel bytes.
std::vector<uint8_t> pixelBytes(RgbOutput o, int r, int g, int b)
{
    switch (o) {
    case RgbOutput::Rgb32:
        return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
    case RgbOutput::Rgb24:
        return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
    // Keeps the top 5, 6 and 5 bits and stores the low byte first. For 200/100/50 the parts are
    // 0xC800, 0x0320 and 0x0006, so the word is 0xCB26 and the bytes are 0x26, 0xCB.
    case RgbOutput::Rgb565: {
        const unsigned w = ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3);
        return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    }
    case RgbOutput::Rgb555:
        break;
    }
    // Five bits a channel, with the top bit left at 0. For 200/100/50 the parts are 0x6400, 0x0180
    // and 0x0006, together 0x6586; green 100 drops to 96 here, where the 565 form keeps it whole.
    const unsigned w = ((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3);
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
}

// A flat picture (every sample of a plane alike) through one kernel; returns
// the output rows, tightly packed.
std::vector<uint8_t> convertFlat(YuvToRgbKernel kernel, RgbOutput o, const YuvToRgbCoefficients& k, uint8_t y,
                                 uint8_t u, uint8_t v, int width, int height)
{
    // Rounded up, so the last pixel of an odd width still has a chroma sample: width 37 gives 19
    // samples.
    const int cw = (width + 1) / 2;
    const std::vector<uint8_t> luma(static_cast<size_t>(width) * height, y);
    // Chroma gets as many rows as luma. That is what 4:2:2 needs and more than 4:2:0 needs, so one
    // allocation serves both families.
    const std::vector<uint8_t> cu(static_cast<size_t>(cw) * height, u), cv(cu.size(), v);
    const int pitch = width * bytesPerPixel(o);
    // The filler makes bytes the kernel fails to write show up as a mismatch in the caller's
    // comparison, unless the expected byte happens to be 0xCD.
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * height, 0xCD);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so cannot
    // be used in a function that returns a vector.
    EXPECT_EQ(kernel(out.data(), pitch, luma.data(), width, cu.data(), cw, cv.data(), cw, width, height, k), 0);
    return out;
}

// One expected answer of the dispatcher: for this level, family and output it must return exactly
// this function.
struct NamedForm {
    SimdLevel level;
    YuvFamily family;
    RgbOutput output;
    YuvToRgbKernel kernel;
};

// Builds the list in two parts: the Yuv420 and Yuv422 forms are written out, and the six other
// families are appended from tables. That makes 8 + 6 * 4 = 32 forms per level, the number the
// dispatch test counts on.
std::vector<NamedForm> namedForms()
{
    std::vector<NamedForm> forms = {
        {SimdLevel::Plain, YuvFamily::Yuv420, RgbOutput::Rgb32, &ConvYuv420ToRgb32},
        {SimdLevel::Plain, YuvFamily::Yuv420, RgbOutput::Rgb24, &ConvYuv420ToRgb24},
        {SimdLevel::Plain, YuvFamily::Yuv420, RgbOutput::Rgb565, &ConvYuv420ToRgb565},
        {SimdLevel::Plain, YuvFamily::Yuv420, RgbOutput::Rgb555, &ConvYuv420ToRgb555},
        {SimdLevel::Plain, YuvFamily::Yuv422, RgbOutput::Rgb32, &ConvYuv422ToRgb32},
        {SimdLevel::Plain, YuvFamily::Yuv422, RgbOutput::Rgb24, &ConvYuv422ToRgb24},
        {SimdLevel::Plain, YuvFamily::Yuv422, RgbOutput::Rgb565, &ConvYuv422ToRgb565},
        {SimdLevel::Plain, YuvFamily::Yuv422, RgbOutput::Rgb555, &ConvYuv422ToRgb555},
#if OX_SIMD_X86
        {SimdLevel::Sse2, YuvFamily::Yuv420, RgbOutput::Rgb32, &ConvYuv420ToRgb32Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv420, RgbOutput::Rgb24, &ConvYuv420ToRgb24Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv420, RgbOutput::Rgb565, &ConvYuv420ToRgb565Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv420, RgbOutput::Rgb555, &ConvYuv420ToRgb555Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv422, RgbOutput::Rgb32, &ConvYuv422ToRgb32Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv422, RgbOutput::Rgb24, &ConvYuv422ToRgb24Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv422, RgbOutput::Rgb565, &ConvYuv422ToRgb565Sse2},
        {SimdLevel::Sse2, YuvFamily::Yuv422, RgbOutput::Rgb555, &ConvYuv422ToRgb555Sse2},
        {SimdLevel::Avx2, YuvFamily::Yuv420, RgbOutput::Rgb32, &ConvYuv420ToRgb32Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv420, RgbOutput::Rgb24, &ConvYuv420ToRgb24Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv420, RgbOutput::Rgb565, &ConvYuv420ToRgb565Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv420, RgbOutput::Rgb555, &ConvYuv420ToRgb555Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv422, RgbOutput::Rgb32, &ConvYuv422ToRgb32Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv422, RgbOutput::Rgb24, &ConvYuv422ToRgb24Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv422, RgbOutput::Rgb565, &ConvYuv422ToRgb565Avx2},
        {SimdLevel::Avx2, YuvFamily::Yuv422, RgbOutput::Rgb555, &ConvYuv422ToRgb555Avx2},
#endif
    };
    // Entry f names the family of row f in each of the tables below, so a family added or moved
    // here needs the same change in every table.
    const YuvFamily onePass[] = {YuvFamily::Smooth420,     YuvFamily::Smooth422,     YuvFamily::Interlaced420,
                                 YuvFamily::Interlaced422, YuvFamily::Deint420,      YuvFamily::Deint422};
    // Rows follow onePass and columns follow kOutputs. A swapped entry still compiles, since all
    // kernels share one type, and would show only as a failure of the dispatch test.
    const YuvToRgbKernel plain[][4] = {
        {&ConvSmooth420ToRgb32, &ConvSmooth420ToRgb24, &ConvSmooth420ToRgb565, &ConvSmooth420ToRgb555},
        {&ConvSmooth422ToRgb32, &ConvSmooth422ToRgb24, &ConvSmooth422ToRgb565, &ConvSmooth422ToRgb555},
        {&ConvInterlaced420ToRgb32, &ConvInterlaced420ToRgb24, &ConvInterlaced420ToRgb565,
         &ConvInterlaced420ToRgb555},
        {&ConvInterlaced422ToRgb32, &ConvInterlaced422ToRgb24, &ConvInterlaced422ToRgb565,
         &ConvInterlaced422ToRgb555},
        {&ConvDeint420ToRgb32, &ConvDeint420ToRgb24, &ConvDeint420ToRgb565, &ConvDeint420ToRgb555},
        {&ConvDeint422ToRgb32, &ConvDeint422ToRgb24, &ConvDeint422ToRgb565, &ConvDeint422ToRgb555}};
#if OX_SIMD_X86
    const YuvToRgbKernel sse2[][4] = {
        {&ConvSmooth420ToRgb32Sse2, &ConvSmooth420ToRgb24Sse2, &ConvSmooth420ToRgb565Sse2, &ConvSmooth420ToRgb555Sse2},
        {&ConvSmooth422ToRgb32Sse2, &ConvSmooth422ToRgb24Sse2, &ConvSmooth422ToRgb565Sse2, &ConvSmooth422ToRgb555Sse2},
        {&ConvInterlaced420ToRgb32Sse2, &ConvInterlaced420ToRgb24Sse2, &ConvInterlaced420ToRgb565Sse2,
         &ConvInterlaced420ToRgb555Sse2},
        {&ConvInterlaced422ToRgb32Sse2, &ConvInterlaced422ToRgb24Sse2, &ConvInterlaced422ToRgb565Sse2,
         &ConvInterlaced422ToRgb555Sse2},
        {&ConvDeint420ToRgb32Sse2, &ConvDeint420ToRgb24Sse2, &ConvDeint420ToRgb565Sse2, &ConvDeint420ToRgb555Sse2},
        {&ConvDeint422ToRgb32Sse2, &ConvDeint422ToRgb24Sse2, &ConvDeint422ToRgb565Sse2, &ConvDeint422ToRgb555Sse2}};
    const YuvToRgbKernel avx2[][4] = {
        {&ConvSmooth420ToRgb32Avx2, &ConvSmooth420ToRgb24Avx2, &ConvSmooth420ToRgb565Avx2, &ConvSmooth420ToRgb555Avx2},
        {&ConvSmooth422ToRgb32Avx2, &ConvSmooth422ToRgb24Avx2, &ConvSmooth422ToRgb565Avx2, &ConvSmooth422ToRgb555Avx2},
        {&ConvInterlaced420ToRgb32Avx2, &ConvInterlaced420ToRgb24Avx2, &ConvInterlaced420ToRgb565Avx2,
         &ConvInterlaced420ToRgb555Avx2},
        {&ConvInterlaced422ToRgb32Avx2, &ConvInterlaced422ToRgb24Avx2, &ConvInterlaced422ToRgb565Avx2,
         &ConvInterlaced422ToRgb555Avx2},
        {&ConvDeint420ToRgb32Avx2, &ConvDeint420ToRgb24Avx2, &ConvDeint420ToRgb565Avx2, &ConvDeint420ToRgb555Avx2},
        {&ConvDeint422ToRgb32Avx2, &ConvDeint422ToRgb24Avx2, &ConvDeint422ToRgb565Avx2, &ConvDeint422ToRgb555Avx2}};
#endif
    // The bounds are the 6 rows of onePass and the 4 columns of kOutputs, written as literals, so
    // they must grow with the tables.
    for (int f = 0; f < 6; ++f)
        for (int o = 0; o < 4; ++o) {
            forms.push_back({SimdLevel::Plain, onePass[f], kOutputs[o], plain[f][o]});
#if OX_SIMD_X86
            forms.push_back({SimdLevel::Sse2, onePass[f], kOutputs[o], sse2[f][o]});
            forms.push_back({SimdLevel::Avx2, onePass[f], kOutputs[o], avx2[f][o]});
#endif
        }
    return forms;
}

} // namespace

// Compares function addresses only and runs no kernel, so it tells a wrong choice of kernel apart
// from a kernel with wrong output.
TEST(YuvToRgbKernels, DispatchChoosesTheNamedForms)
{
    const std::vector<SimdLevel> levels = oxtest::allLevels();
    int checked = 0;
    for (const NamedForm& f : namedForms()) {
        // Levels that allLevels() does not report are passed over, because the dispatcher is only
        // asked about levels under test here.
        if (std::find(levels.begin(), levels.end(), f.level) == levels.end())
            continue;
        EXPECT_EQ(kernelFor(f.family, f.output, f.level), f.kernel)
            << SimdLevelName(f.level) << " " << static_cast<int>(f.family) << " " << outputName(f.output);
        ++checked;
    }
    // Guards against a loop that silently skips forms: every level in the list must have
    // contributed its 32. A new level without entries in namedForms() fails here, as does a form
    // added for only some levels.
    EXPECT_EQ(checked, 32 * static_cast<int>(levels.size()));
}

// The parameter is the level under test. Each TEST_P below runs once for every level that the
// instantiation near the end of the file supplies.
class YuvToRgbTier : public ::testing::TestWithParam<SimdLevel> {};

// Every (Y, U, V) through the Yuv420 and Yuv422 kernels of the tier, for a
// table of coefficient sets at precisions 8 to 13, against the formula in
// 32-bit output: each channel is clamp(L + chroma terms), with
// L = ((max(Y - 16, 0) * Ky) >> p) + offset and each product floored on its own.
TEST_P(YuvToRgbTier, EveryYuvGivesTheFormula)
{
    const SimdLevel level = GetParam();
    // Besides ordinary matrices the table holds multipliers at the ends of the range, in both
    // signs. With 32767 at precision 8 and offset 2048, Y 255 gives a luma term of 30591 + 2048 =
    // 32639, and U 255 adds 16255 to blue. The sum 48894 no longer fits a signed 16-bit lane, yet
    // the formula still asks for 255.
    const YuvToRgbCoefficients sets[] = {
        SetYuvToRgbCoefficients(0, 0, 0, 0), // BT.601
        SetYuvToRgbCoefficients(0, 0, 0, 1), // BT.709
        SetYuvToRgbCoefficients(0, 0, 0, 7), // SMPTE 240M
        coefficients(13075, -3209, -6614, 16525, 9539, 0, 13),
        coefficients(32767, -32767, -32767, 32767, 32767, 2048, 13),
        coefficients(-32767, 32767, 32767, -32767, 32766, -2048, 12),
        coefficients(32767, -32767, -32767, 32767, 32767, -2048, 11),
        coefficients(-20000, 9000, -15000, 28000, 25000, 700, 10),
        coefficients(32767, 32767, 32767, 32767, 32767, 2048, 9),
        coefficients(32767, -32767, -32767, 32767, 32767, 2048, 8),
        coefficients(-32767, 32767, 32767, -32767, 32766, -2048, 8),
        coefficients(14688, -1744, -4364, 17309, 21000, -600, 8),
    };
    // Luma plane of 512 x 128: row r holds 2r and 2r + 1 in turn, so each
    // pixel pair covers two lumas. Chroma sample k of every row holds U = k and
    // one V for the whole picture: every (Y, U) occurs once per V, in both
    // layouts (4:2:0 reads the first 64 chroma rows).
    constexpr int width = 512, height = 128, cw = 256;
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height), cu(static_cast<size_t>(cw) * height),
        cv(cu.size());
    // Row 127 ends the range with 254 and 255. Neighbouring pixels differ in luma but share a
    // chroma sample, so a kernel that mixed up the two lumas of a pair would be caught.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            luma[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(2 * r + (x & 1));
    // All chroma rows are alike, so it makes no difference to the expected picture that 4:2:0 uses
    // one chroma row for two luma rows.
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < cw; ++x)
            cu[static_cast<size_t>(r) * cw + x] = static_cast<uint8_t>(x);
    std::vector<uint32_t> expected(static_cast<size_t>(width) * height), out(expected.size());
    const YuvToRgbKernel kernels[] = {kernelFor(YuvFamily::Yuv420, RgbOutput::Rgb32, level),
                                      kernelFor(YuvFamily::Yuv422, RgbOutput::Rgb32, level)};
    // Works on the full 32-bit sum, so clamping happens once, after all terms are added, and
    // intermediate results are not limited.
    auto clamp = [](int32_t c) { return static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
    for (const YuvToRgbCoefficients& k : sets) {
        const int p = k.shift;
        // The products depend on one sample each, so 256 entries per term are enough for a set.
        // The 65536 pixels expected for each V then take only additions and clamps.
        int32_t lumaTerm[256], blue[256], greenU[256], greenV[256], red[256];
        for (int i = 0; i < 256; ++i) {
            // Luma below 16 counts as 16 and leaves the offset alone. With Ky 9539 at precision
            // 13, Y 128 gives 112 * 9539 = 1068368, shifted down to 130.
            lumaTerm[i] = ((std::max(i - 16, 0) * k.Ky) >> p) + k.offset;
            // The shift rounds negative products down, not toward zero: U 90 with Kb 16525 at
            // precision 13 gives -627950 / 8192 = -76.65, which becomes -77. Adding products
            // before the shift could change a result by one.
            blue[i] = ((i - 128) * k.Kb) >> p;
            greenU[i] = ((i - 128) * k.Kgu) >> p;
            greenV[i] = ((i - 128) * k.Kgv) >> p;
            red[i] = ((i - 128) * k.Kr) >> p;
        }
        // V is the outer loop because one picture holds every (Y, U) pair for a single V. The 256
        // pictures together cover all 16777216 triples for each kernel and set.
        for (int v = 0; v < 256; ++v) {
            for (int r = 0; r < height; ++r) {
                uint32_t* row = expected.data() + static_cast<size_t>(r) * width;
                for (int x = 0; x < width; ++x) {
                    // Column x belongs to chroma sample x / 2, whose value is its own index, so c
                    // serves as both the position and the value of U.
                    const int32_t l = lumaTerm[2 * r + (x & 1)], c = x >> 1;
                    // Blue is the lowest byte and the top byte stays 0. The words are compared
                    // with the kernel's byte output directly, which relies on a little-endian
                    // processor.
                    row[x] = clamp(l + blue[c]) | clamp(l + greenU[c] + greenV[v]) << 8 |
                             clamp(l + red[v]) << 16;
                }
            }
            // Only the V plane changes between passes; luma and U stay as they were filled before
            // the loops.
            std::fill(cv.begin(), cv.end(), static_cast<uint8_t>(v));
            for (YuvToRgbKernel kernel : kernels) {
                ASSERT_EQ(kernel(reinterpret_cast<uint8_t*>(out.data()), width * 4, luma.data(), width, cu.data(), cw,
                                 cv.data(), cw, width, height, k),
                          0);
                // One whole-picture comparison replaces 65536 assertions per call in the passing
                // case. The pixel loop runs only after a mismatch, to find the first wrong pixel
                // and name its Y, U and V.
                if (out != expected) {
                    for (size_t i = 0; i < out.size(); ++i)
                        ASSERT_EQ(out[i], expected[i]) << "Y " << int(luma[i]) << " U " << (i % width) / 2 << " V "
                                                       << v << " with " << describe(k)
                                                       << (kernel == kernels[0] ? " (4:2:0)" : " (4:2:2)");
                }
            }
        }
    }
}

// The worked pixels of the arithmetic in all four formats.
TEST_P(YuvToRgbTier, WorkedPixels)
{
    // Each case carries the expected channel bytes and the packed words separately, so the packing
    // helper can be checked against the written words before it is used to judge a kernel.
    struct Case {
        YuvToRgbCoefficients k;
        uint8_t y, u, v;
        int r, g, b;
        uint16_t w565, w555;
    };
    // The two sets differ only in the green multipliers. For Y, U and V all 0, this one gives
    // green 48 + 104 = 152, while the next gives 50 + 103 = 153.
    const YuvToRgbCoefficients neutral = coefficients(13075, -3115, -6659, 16525, 9539, 0, 13);
    const YuvToRgbCoefficients initial = coefficients(13075, -3209, -6614, 16525, 9539, 0, 13);
    // Traced for 81/90/240 with the first set: luma 65 * 9539 >> 13 = 75, red 75 + 178 = 253,
    // green 75 + 14 - 92 = -3 and blue 75 - 77 = -2. Both negative sums clamp to 0.
    const Case cases[] = {
        {neutral, 16, 128, 128, 0, 0, 0, 0x0000, 0x0000},
        {neutral, 128, 128, 128, 130, 130, 130, 0x8410, 0x4210},
        {neutral, 235, 128, 128, 255, 255, 255, 0xFFFF, 0x7FFF},
        {neutral, 81, 90, 240, 253, 0, 0, 0xF800, 0x7C00},
        {neutral, 145, 54, 34, 0, 254, 0, 0x07E0, 0x03E0},
        {neutral, 41, 240, 110, 0, 0, 254, 0x001F, 0x001F},
        {neutral, 0, 0, 0, 0, 152, 0, 0x04C0, 0x0260},
        {neutral, 255, 255, 255, 255, 125, 255, 0xFBFF, 0x7DFF},
        {initial, 16, 128, 128, 0, 0, 0, 0x0000, 0x0000},
        {initial, 235, 128, 128, 255, 255, 255, 0xFFFF, 0x7FFF},
        {initial, 81, 90, 240, 253, 0, 0, 0xF800, 0x7C00},
        {initial, 200, 100, 150, 249, 206, 157, 0xFE73, 0x7F33},
        {initial, 255, 255, 255, 255, 125, 255, 0xFBFF, 0x7DFF},
        {initial, 0, 0, 0, 0, 153, 0, 0x04C0, 0x0260},
    };
    for (const Case& c : cases) {
        for (RgbOutput o : kOutputs) {
            std::vector<uint8_t> px = pixelBytes(o, c.r, c.g, c.b);
            // Tests pixelBytes(), not the kernel: a slip in the helper would otherwise be reported
            // as a kernel error or hide one.
            if (o == RgbOutput::Rgb565) {
                ASSERT_EQ(px, (std::vector<uint8_t>{static_cast<uint8_t>(c.w565), static_cast<uint8_t>(c.w565 >> 8)}));
            } else if (o == RgbOutput::Rgb555) {
                ASSERT_EQ(px, (std::vector<uint8_t>{static_cast<uint8_t>(c.w555), static_cast<uint8_t>(c.w555 >> 8)}));
            }
            for (YuvFamily family : {YuvFamily::Yuv420, YuvFamily::Yuv422}) {
                // 37 is 32 + 5, so a row has pixels left over after steps of 8, 16 or 32 and ends
                // on half a chroma pair. The odd height gives the last 4:2:0 chroma row a single
                // luma row.
                const int width = 37, height = 3;
                const std::vector<uint8_t> out =
                    convertFlat(kernelFor(family, o, GetParam()), o, c.k, c.y, c.u, c.v, width, height);
                std::vector<uint8_t> expected;
                // The picture is flat and its rows are tightly packed, so the expected output is
                // the same pixel repeated, whatever the chroma layout.
                for (int i = 0; i < width * height; ++i)
                    expected.insert(expected.end(), px.begin(), px.end());
                EXPECT_EQ(out, expected) << int(c.y) << "/" << int(c.u) << "/" << int(c.v) << " " << outputName(o);
            }
        }
    }
}

// A group with blue 00-07, green 10-17 and red 20-27 (hexadecimal): Ky 1.0
// makes the luma term Y - 16, V 160 adds 32 to red and 16 to green.
TEST_P(YuvToRgbTier, GroupPacking)
{
    // At precision 13, 8192 is 1.0 and 4096 is 0.5, so V 160, which is 32 above the centre, gives
    // 32 for red and 16 for green. U 128 adds nothing to blue, which stays equal to the luma term.
    const YuvToRgbCoefficients k = coefficients(8192, 0, 4096, 8192, 8192, 0, 13);
    // 72 is a multiple of 8, so the luma pattern starts afresh at each row and every row holds
    // nine whole groups. The comparison loop can then step through the output without regard to
    // rows.
    const int width = 72, height = 2;
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = static_cast<uint8_t>(16 + i % 8);
    const std::vector<uint8_t> cu(static_cast<size_t>(width / 2) * height, 128), cv(cu.size(), 160);
    // Every byte within a group is different, so a byte shuffled to the wrong place cannot pass,
    // as it could on a flat picture.
    const std::vector<uint8_t> group24 = {0x00, 0x10, 0x20, 0x01, 0x11, 0x21, 0x02, 0x12, 0x22, 0x03, 0x13, 0x23,
                                          0x04, 0x14, 0x24, 0x05, 0x15, 0x25, 0x06, 0x16, 0x26, 0x07, 0x17, 0x27};
    std::vector<uint8_t> group32;
    // The same eight pixels as group24, each followed by a zero fourth byte.
    for (int i = 0; i < 8; ++i)
        group32.insert(group32.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(0x10 + i),
                                       static_cast<uint8_t>(0x20 + i), 0});
    for (YuvFamily family : {YuvFamily::Yuv420, YuvFamily::Yuv422}) {
        for (RgbOutput o : {RgbOutput::Rgb32, RgbOutput::Rgb24}) {
            const std::vector<uint8_t>& group = o == RgbOutput::Rgb32 ? group32 : group24;
            const int pitch = width * bytesPerPixel(o);
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * height);
            kernelFor(family, o, GetParam())(out.data(), pitch, luma.data(), width, cu.data(), width / 2, cv.data(),
                                             width / 2, width, height, k);
            for (size_t at = 0; at < out.size(); at += group.size())
                ASSERT_TRUE(std::equal(group.begin(), group.end(), out.begin() + static_cast<ptrdiff_t>(at)))
                    << outputName(o) << " group at byte " << at;
            // A picture two pixels wide: the first pair of the group.
            std::vector<uint8_t> pair(static_cast<size_t>(bytesPerPixel(o)) * 2);
            // One row only, so no second row depends on the destination pitch of 0. The buffer
            // holds exactly two pixels, which must equal the start of the group.
            kernelFor(family, o, GetParam())(pair.data(), 0, luma.data(), 2, cu.data(), 1, cv.data(), 1, 2, 1, k);
            EXPECT_TRUE(std::equal(pair.begin(), pair.end(), group.begin())) << outputName(o) << " pair";
        }
    }
}

// 16-bit packing drops the low bits. The channel bytes are made directly:
// luma gain 0 gives every pixel the offset as its luma term (green), and a
// red and a blue coefficient chosen for V = U = 255 add the rest.
TEST_P(YuvToRgbTier, SixteenBitTruncation)
{
    // The values sit around the points where low bits are lost. 7/7/7 keeps only bit 2 of green in
    // 565 (0x0020) and nothing in 555, while 248/252/248 already packs to the same words as full
    // white.
    struct Case {
        int r, g, b;
        uint16_t w565, w555;
    } cases[] = {
        {255, 255, 255, 0xFFFF, 0x7FFF}, {0, 0, 0, 0x0000, 0x0000},       {255, 0, 0, 0xF800, 0x7C00},
        {0, 255, 0, 0x07E0, 0x03E0},     {0, 0, 255, 0x001F, 0x001F},     {7, 7, 7, 0x0020, 0x0000},
        {248, 252, 248, 0xFFFF, 0x7FFF}, {247, 251, 247, 0xF7DE, 0x7BFE}, {200, 100, 50, 0xCB26, 0x6586},
        {128, 128, 128, 0x8410, 0x4210}, {130, 130, 130, 0x8410, 0x4210}, {4, 3, 4, 0x0000, 0x0000},
    };
    // The coefficient whose product with 127 gives `term` at precision 13.
    auto coefficientFor = [](int term) {
        for (int32_t c = -32767; c <= 32767; ++c)
            if (((127 * c) >> 13) == term)
                return c;
        // Not reached for the terms asked for below: they are differences of two channel bytes,
        // within -255 to 255, and all of those have a multiplier in range.
        return 0;
    };
    for (const auto& c : cases) {
        // Green is the offset alone, so red and blue need only their distance from it. For
        // 200/100/50 the offset is 100, and the multipliers 6451 and -3225 give terms of 100 and
        // -50.
        const YuvToRgbCoefficients k =
            coefficients(coefficientFor(c.r - c.g), 0, 0, coefficientFor(c.b - c.g), 0, c.g, 13);
        for (YuvFamily family : {YuvFamily::Yuv420, YuvFamily::Yuv422}) {
            // Rgb32 comes along as a control: it shows that the channel bytes really are the
            // intended ones before packing is judged.
            for (RgbOutput o : {RgbOutput::Rgb32, RgbOutput::Rgb565, RgbOutput::Rgb555}) {
                const uint16_t word = o == RgbOutput::Rgb565 ? c.w565 : c.w555;
                const std::vector<uint8_t> px =
                    o == RgbOutput::Rgb32 ? pixelBytes(o, c.r, c.g, c.b)
                                          : std::vector<uint8_t>{static_cast<uint8_t>(word),
                                                                 static_cast<uint8_t>(word >> 8)};
                // The luma value 100 has no effect, since Ky is 0. U and V of 255 give the factor
                // 127 on which coefficientFor() is based.
                const std::vector<uint8_t> out =
                    convertFlat(kernelFor(family, o, GetParam()), o, k, 100, 255, 255, 41, 2);
                for (size_t at = 0; at < out.size(); at += px.size())
                    ASSERT_TRUE(std::equal(px.begin(), px.end(), out.begin() + static_cast<ptrdiff_t>(at)))
                        << c.r << "/" << c.g << "/" << c.b << " " << outputName(o) << " at byte " << at;
            }
        }
    }
}

// On random planes and coefficients, the 24-bit output is the 32-bit output
// without its fourth bytes.
TEST_P(YuvToRgbTier, TwentyFourBitIsThirtyTwoWithoutTheFourthByte)
{
    // A fixed seed gives the same planes and sizes on each run of a build, so a failure can be
    // repeated.
    std::mt19937 rng(68);
    for (int run = 0; run < 40; ++run) {
        // Widths 1 to 100 and heights 1 to 7 include pictures narrower than one SIMD step and odd
        // sizes in both directions.
        const int width = 1 + static_cast<int>(rng() % 100), height = 1 + static_cast<int>(rng() % 7);
        const int cw = (width + 1) / 2;
        const YuvToRgbCoefficients k =
            SetYuvToRgbCoefficients((rng() % 200) / 100.0 - 1, (rng() % 500) / 100.0 - 1, (rng() % 500) / 100.0 - 1,
                                    static_cast<int>(rng() % 8));
        const auto luma = oxtest::randomBytes(rng, static_cast<size_t>(width) * height);
        // Luma height for the chroma planes too, so the same random data can feed both families.
        const auto cu = oxtest::randomBytes(rng, static_cast<size_t>(cw) * height);
        const auto cv = oxtest::randomBytes(rng, cu.size());
        for (YuvFamily family : {YuvFamily::Yuv420, YuvFamily::Yuv422}) {
            std::vector<uint8_t> out32(static_cast<size_t>(width) * height * 4), out24(static_cast<size_t>(width) *
                                                                                       height * 3);
            kernelFor(family, RgbOutput::Rgb32, GetParam())(out32.data(), width * 4, luma.data(), width, cu.data(), cw,
                                                            cv.data(), cw, width, height, k);
            kernelFor(family, RgbOutput::Rgb24, GetParam())(out24.data(), width * 3, luma.data(), width, cu.data(), cw,
                                                            cv.data(), cw, width, height, k);
            std::vector<uint8_t> stripped;
            // Both outputs are tightly packed, so position modulo 4 identifies the fourth byte in
            // every row. It must be 0; the other bytes, in order, must make up the 24-bit picture.
            for (size_t i = 0; i < out32.size(); ++i) {
                if (i % 4 == 3)
                    ASSERT_EQ(out32[i], 0);
                else
                    stripped.push_back(out32[i]);
            }
            ASSERT_EQ(out24, stripped) << width << "x" << height << " " << describe(k);
        }
    }
}

namespace {

// True for families whose chroma has half as many rows as luma. The sweep sizes its chroma planes
// by this, so a 4:2:0 family missing here would get planes twice as high as needed, and overreads
// would go unnoticed.
bool is420(YuvFamily f)
{
    return f == YuvFamily::Yuv420 || f == YuvFamily::Smooth420 || f == YuvFamily::Deint420 ||
           f == YuvFamily::Interlaced420;
}

// True for families whose output is half the source in both directions; the sweep takes from this
// the output size and the sizes it must skip.
bool isHalf(YuvFamily f)
{
    return f == YuvFamily::Interlaced420 || f == YuvFamily::Interlaced422;
}

// The numbers 1 to last, both included; empty when last is below 1.
std::vector<int> upTo(int last)
{
    std::vector<int> values;
    for (int v = 1; v <= last; ++v)
        values.push_back(v);
    return values;
}

// A tier's kernels of some families against the plain ones on guarded planes:
// every width and height of the lists, every output, frames and fields
// (doubled source pitches), padded and negative pitches (a negative
// destination pitch from the last row is the bottom-up call). Sizes a family
// refuses must be refused alike.
void sweepGuarded(SimdLevel level, const std::vector<YuvFamily>& families, const std::vector<int>& widths,
                  const std::vector<int>& heights, int minimumRuns = 100)
{
    const YuvToRgbCoefficients sets[] = {SetYuvToRgbCoefficients(0, 0, 0, 0), SetYuvToRgbCoefficients(0.3, 2, 3, 1),
                                         SetYuvToRgbCoefficients(-0.4, 0.7, 9, 7),
                                         coefficients(32767, -32767, -32767, 32767, 32767, 2048, 8)};
    std::mt19937 rng(681);
    // More than a count: it also turns the pitches, the coefficient set and the guard side of the
    // output, so the combinations vary without a loop for each.
    int runs = 0;
    for (int width : widths) {
        for (int height : heights) {
            for (YuvFamily family : families) {
                const bool half = isHalf(family);
                // Half-size families are run only on widths divisible by 4 and on heights
                // divisible by 4 for 4:2:0 or by 2 for 4:2:2. Other sizes are skipped and do not
                // count as runs.
                if (half && (width % 4 != 0 || height % (is420(family) ? 4 : 2) != 0))
                    continue;
                // About a third of the full-size pictures become fields. The planes get twice the
                // rows and the kernel is given twice the pitch, so it reads every second row:
                // height 3 means 6 luma rows, of which rows 0, 2 and 4 are read.
                const bool field = !half && (width + height) % 3 == 0;
                const int planeRows = field ? 2 * height : height;
                const int cw = (width + 1) / 2;
                // Rounded up after the doubling, which is just enough for a field: height 3 gives
                // 3 chroma rows, and the two that a 4:2:0 field uses are rows 0 and 2.
                const int ch = is420(family) ? (planeRows + 1) / 2 : planeRows;
                const int i = runs % 4;
                // Luma and chroma take different entries of their pitch lists, so a kernel that
                // used one pitch for both planes would read the wrong rows.
                const int yp = oxtest::pitchesFor(width)[i], cp = oxtest::pitchesFor(cw)[(i + 1) % 4];
                GuardedPlane y(width, planeRows, yp), u(cw, ch, cp), v(cw, ch, cp, GuardSide::Before);
                y.fill(rng);
                u.fill(rng);
                v.fill(rng);
                const int step = field ? 2 : 1;
                const int outWidth = half ? width / 2 : width, outHeight = half ? height / 2 : height;
                const YuvToRgbCoefficients& k = sets[runs % 4];
                for (RgbOutput o : kOutputs) {
                    const int rowBytes = outWidth * bytesPerPixel(o);
                    // The format's number shifts the choice, so the four outputs of one run go
                    // through four different pitch entries.
                    const int dp = oxtest::pitchesFor(rowBytes)[(i + 2 + static_cast<int>(o)) % 4];
                    // The reference is written tightly packed with a positive pitch, whatever
                    // pitch the tested output has. The comparison therefore also checks that the
                    // rows land in the right order.
                    std::vector<uint8_t> a(static_cast<size_t>(rowBytes) * outHeight);
                    GuardedPlane b(rowBytes, outHeight, dp, runs & 1 ? GuardSide::Before : GuardSide::After);
                    // A known filler, so the check after the comparison can tell whether the
                    // kernel wrote into the space between rows.
                    b.fill(0x77);
                    // Both calls read the same planes from first(), with the same pitches, so a
                    // difference can come only from the kernel or the destination layout.
                    ASSERT_EQ(kernelFor(family, o, SimdLevel::Plain)(a.data(), rowBytes, y.first(), yp * step,
                                                                     u.first(), cp * step, v.first(), cp * step, width,
                                                                     height, k),
                              0);
                    ASSERT_EQ(kernelFor(family, o, level)(b.first(), dp, y.first(), yp * step, u.first(), cp * step,
                                                          v.first(), cp * step, width, height, k),
                              0);
                    ASSERT_EQ(a, b.rows()) << width << "x" << height << (field ? " field " : " frame ")
                                           << outputName(o) << " family " << static_cast<int>(family) << " "
                                           << describe(k);
                    ASSERT_TRUE(b.paddingEquals(0x77));
                }
                ++runs;
            }
        }
    }
    // Fails the sweep if skipped sizes or an early change to the lists leave too few pictures.
    // Callers with short lists pass their own minimum.
    EXPECT_GE(runs, minimumRuns);
}

} // namespace

TEST_P(YuvToRgbTier, FullSizeEqualsPlainOnGuardedPlanes)
{
    // Comparing the plain tier with itself would prove nothing.
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain tier is the reference";
    // 131 is 4 * 32 + 3, so every remainder of a 32-pixel step occurs, both with and without full
    // steps before it.
    sweepGuarded(GetParam(), {YuvFamily::Yuv420, YuvFamily::Yuv422}, upTo(131), upTo(9));
}

TEST_P(YuvToRgbTier, SmoothingAndHalfSizeEqualPlainOnGuardedPlanes)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain tier is the reference";
    sweepGuarded(GetParam(), {YuvFamily::Smooth420, YuvFamily::Smooth422, YuvFamily::Interlaced420,
                              YuvFamily::Interlaced422},
                 upTo(131), upTo(12));
    // Half-size pictures large enough to be converted from lines fetched ahead.
    sweepGuarded(GetParam(), {YuvFamily::Interlaced420, YuvFamily::Interlaced422}, {1280, 1920, 1924}, {720, 1080},
                 12);
}

TEST_P(YuvToRgbTier, LineInterpolationEqualsPlainOnGuardedPlanes)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain tier is the reference";
    const std::vector<YuvFamily> families = {YuvFamily::Deint420, YuvFamily::Deint422};
    sweepGuarded(GetParam(), families, upTo(131), upTo(16));
    // Rows wider than any fixed row table, and whole pictures.
    sweepGuarded(GetParam(), families, {792, 794, 1920}, {1, 2, 4, 6, 7, 8, 12, 16, 576, 1080}, 60);
    sweepGuarded(GetParam(), families, {5, 64, 131}, {576, 1080}, 12);
}

// Uses the level's name as the suffix of each test name. gtest requires these suffixes to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tiers, YuvToRgbTier, ::testing::ValuesIn(oxtest::allLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

#if OX_SIMD_X86
// The AVX2 pair forms finish a row with one 16-pixel step before the plain
// tail: widths whose last 32-pixel step leaves 16 to 31 pixels, on planes
// that end right after their last byte.
TEST(YuvToRgbKernels, Avx2SixteenPixelStepEqualsPlain)
{
    const std::vector<SimdLevel> levels = oxtest::allLevels();
    // The table below calls the AVX2 functions directly, and on a processor without those
    // instructions they would crash instead of failing.
    if (std::find(levels.begin(), levels.end(), SimdLevel::Avx2) == levels.end())
        GTEST_SKIP() << "the processor has no AVX2";
    // Holds both functions by name, so the comparison itself does not depend on the dispatcher.
    struct Form {
        YuvFamily family;
        RgbOutput output;
        YuvToRgbKernel named;
        YuvToRgbKernel plain;
    };
    // Not the full product of families and outputs: five forms in which each of the two families
    // and each of the four packings occurs.
    const Form forms[] = {
        {YuvFamily::Yuv420, RgbOutput::Rgb32, &ConvYuv420ToRgb32Avx2, &ConvYuv420ToRgb32},
        {YuvFamily::Yuv420, RgbOutput::Rgb24, &ConvYuv420ToRgb24Avx2, &ConvYuv420ToRgb24},
        {YuvFamily::Yuv420, RgbOutput::Rgb565, &ConvYuv420ToRgb565Avx2, &ConvYuv420ToRgb565},
        {YuvFamily::Yuv422, RgbOutput::Rgb32, &ConvYuv422ToRgb32Avx2, &ConvYuv422ToRgb32},
        {YuvFamily::Yuv422, RgbOutput::Rgb555, &ConvYuv422ToRgb555Avx2, &ConvYuv422ToRgb555},
    };
    // 16 to 31 have no 32-pixel step at all; 48, 63, 720, 721 and 735 leave 16, 31, 16, 17 and 31
    // pixels. 47 and 751 leave 15, one too few for the 16-pixel step, and so test the other side
    // of that limit.
    const int widths[] = {16, 17, 30, 31, 47, 48, 63, 720, 721, 735, 751};
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0.2, 1.5, 2, 1);
    std::mt19937 rng(720);
    for (const Form& f : forms) {
        // Confirms that the function tested here is also the one the dispatcher hands out for this
        // level.
        EXPECT_EQ(kernelFor(f.family, f.output, SimdLevel::Avx2), f.named) << outputName(f.output);
        for (int width : widths) {
            const int height = 3, cw = (width + 1) / 2;
            const int ch = f.family == YuvFamily::Yuv420 ? (height + 1) / 2 : height;
            // Pitch equals width on all three planes, so there is no padding to absorb a read past
            // the end of the last row.
            GuardedPlane y(width, height, width), u(cw, ch, cw), v(cw, ch, cw);
            y.fill(rng);
            u.fill(rng);
            v.fill(rng);
            const int rowBytes = width * bytesPerPixel(f.output);
            std::vector<uint8_t> a(static_cast<size_t>(rowBytes) * height);
            // The output is as tight as the sources, so a store wider than the remaining pixels
            // would leave the plane on the last row.
            GuardedPlane b(rowBytes, height, rowBytes);
            ASSERT_EQ(f.plain(a.data(), rowBytes, y.first(), width, u.first(), cw, v.first(), cw, width, height, k), 0);
            ASSERT_EQ(f.named(b.first(), rowBytes, y.first(), width, u.first(), cw, v.first(), cw, width, height, k), 0);
            EXPECT_EQ(a, b.rows()) << width << " " << outputName(f.output);
        }
    }
}
#endif

}  // namespace yuv_to_rgb_kernel_test
