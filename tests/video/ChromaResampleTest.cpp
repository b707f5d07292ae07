/*
 * Checks chroma resampling against small planes worked out by hand, and the named YUV to RGB
 * kernels against the selected ones on random pictures. The 4:2:0 upsampling runs in the plain
 * form and at each level the test support lists, and all must give the same bytes. Output buffers
 * in the resampling tests start as 0xEE, so a sample left unwritten shows up.
 */
#include <gtest/gtest.h>

#include <random>

#include "GuardedPlane.h"
#include "video/convert/ChromaResample.h"
#include "video/convert/YuvToRgb.h"

namespace chroma_resample_test {

TEST(ChromaResample, UpsamplesAsTabled)
{
    const uint8_t src[4] = {0, 100, 200, 40};
    // Even columns copy the source and odd ones average two neighbours, rounding up: (0 + 100) / 2
    // = 50. The inner rows weigh the source rows 3:1 and then 1:3, so the first column runs 0, 50,
    // 150, 200. The 68 is the rounded mean of 50 and 85.
    const std::vector<uint8_t> expected420 = {0,   50,  100, 100, 50,  68, 85, 85,
                                              150, 103, 55,  55,  200, 120, 40, 40};
    std::vector<SimdLevel> levels = oxtest::simdLevels();
    levels.insert(levels.begin(), SimdLevel::Plain);
    for (SimdLevel level : levels) {
        std::vector<uint8_t> out(16, 0xEE);
        SelectUpsampleChroma420(FeaturesForLevel(level))(out.data(), 4, src, 2, 4, 4);
        EXPECT_EQ(out, expected420) << SimdLevelName(level);
    }
    std::vector<uint8_t> out422(8, 0xEE);
    // Here rows are only stretched sideways, with no mixing between them.
    UpsampleChroma422(out422.data(), 4, src, 2, 4, 2);
    EXPECT_EQ(out422, (std::vector<uint8_t>{0, 50, 100, 100, 200, 120, 40, 40}));
    // Odd full sizes: the last column and row take the last source sample.
    std::vector<uint8_t> odd(9, 0xEE);
    UpsampleChroma420(odd.data(), 3, src, 2, 3, 3);
    EXPECT_EQ(odd, (std::vector<uint8_t>{0, 50, 100, 50, 68, 85, 200, 120, 40}));
    std::vector<uint8_t> none(4, 0xEE);
    // A zero width or height must write nothing.
    UpsampleChroma420(none.data(), 2, src, 2, 0, 2);
    UpsampleChroma420(none.data(), 2, src, 2, 2, 0);
    EXPECT_EQ(none, std::vector<uint8_t>(4, 0xEE));
}

// Pairs in rows 0 and 2 are averaged, rounding up: (1 + 2) / 2 gives 2, (10 + 21) / 2 gives 16.
// The row of nines and the odd fifth column are skipped.
TEST(ChromaResample, HalvesTheEvenRows)
{
    const uint8_t src[3 * 5] = {1, 2, 3, 4, 5, 9, 9, 9, 9, 9, 10, 21, 30, 40, 7};
    std::vector<uint8_t> out(4, 0xEE);
    HalvePlane(out.data(), 2, src, 5, 5, 3);
    EXPECT_EQ(out, (std::vector<uint8_t>{2, 4, 16, 35}));
}

TEST(YuvToRgb, NamedPlainKernelsAreThePlainForms)
{
    // Row and column are cast to YuvFamily and RgbOutput below, so the order must follow those
    // enums.
    const YuvToRgbKernel named[8][4] = {
        {ConvYuv420ToRgb32, ConvYuv420ToRgb24, ConvYuv420ToRgb565, ConvYuv420ToRgb555},
        {ConvYuv422ToRgb32, ConvYuv422ToRgb24, ConvYuv422ToRgb565, ConvYuv422ToRgb555},
        {ConvSmooth420ToRgb32, ConvSmooth420ToRgb24, ConvSmooth420ToRgb565, ConvSmooth420ToRgb555},
        {ConvSmooth422ToRgb32, ConvSmooth422ToRgb24, ConvSmooth422ToRgb565, ConvSmooth422ToRgb555},
        {ConvDeint420ToRgb32, ConvDeint420ToRgb24, ConvDeint420ToRgb565, ConvDeint420ToRgb555},
        {ConvDeint422ToRgb32, ConvDeint422ToRgb24, ConvDeint422ToRgb565, ConvDeint422ToRgb555},
        {ConvInterlaced420ToRgb32, ConvInterlaced420ToRgb24, ConvInterlaced420ToRgb565, ConvInterlaced420ToRgb555},
        {ConvInterlaced422ToRgb32, ConvInterlaced422ToRgb24, ConvInterlaced422ToRgb565, ConvInterlaced422ToRgb555},
    };
    std::mt19937 rng(30);
    const auto y = oxtest::randomBytes(rng, 40 * 8), u = oxtest::randomBytes(rng, 20 * 8),
               v = oxtest::randomBytes(rng, 20 * 8);
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0.1, 0.2, 0.3, 1);
    for (int family = 0; family < 8; ++family)
        for (int output = 0; output < 4; ++output) {
            // Sized for four bytes a pixel. Both buffers start at zero, so bytes that a narrower
            // format leaves alone compare equal.
            std::vector<uint8_t> a(40 * 8 * 4, 0), b(40 * 8 * 4, 0);
            named[family][output](a.data(), 160, y.data(), 40, u.data(), 20, v.data(), 20, 40, 8, k);
            SelectYuvToRgbKernel(static_cast<YuvFamily>(family), static_cast<RgbOutput>(output), CPU_PROBED)(
                b.data(), 160, y.data(), 40, u.data(), 20, v.data(), 20, 40, 8, k);
            EXPECT_EQ(a, b) << family << " " << output;
            // Rules out a match between two kernels that wrote nothing.
            EXPECT_NE(a, std::vector<uint8_t>(a.size(), 0));
        }
}

}  // namespace chroma_resample_test
