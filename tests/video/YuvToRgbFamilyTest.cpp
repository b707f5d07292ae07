// The chroma-smoothing and half-size families through the converter in every
// tier: their tabled samples, and equality with the plain families on pictures
// made by ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "TierPlanes.h"
#include "video/convert/YuvToRgb.h"
#include "support/TestSupport.h"

namespace yuv_to_rgb_family_test {

namespace {

using oxtest::Planes;

Planes flatPlanes(int width, int height, int layout, uint8_t y, uint8_t u, uint8_t v)
{
    Planes p{width, height, layout, {}, {}, {}};
    p.y.assign(static_cast<size_t>(width) * height, y);
    p.u.assign(static_cast<size_t>(p.cw()) * p.ch(), u);
    p.v.assign(p.u.size(), v);
    return p;
}

// The converter's 32-bit output of the planes, rows of outWidth pixels.
std::vector<uint8_t> convert(SimdLevel level, const Planes& p, YuvToRgbParams params, int outWidth, int outHeight,
                             int output = 0)
{
    const oxtest::TierFeatures tier(level);
    params.layout = p.layout;
    params.output = output;
    const int bpp = output == 0 ? 4 : output == 1 ? 3 : 2;
    std::vector<uint8_t> out(static_cast<size_t>(outWidth) * bpp * outHeight, 0xCD);
    EXPECT_EQ(ConvertYuvToRgb(out.data(), outWidth * bpp, p.y.data(), p.width, p.u.data(), p.cw(), p.v.data(), p.cw(),
                              p.width, p.height, params),
              0);
    return out;
}

// The neutral formula for one pixel in 32-bit output.
void pixel(uint8_t* d, int y, int u, int v)
{
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 0);
    auto clamp = [](int c) { return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
    const int l = ((std::max(y - 16, 0) * k.Ky) >> k.shift) + k.offset;
    d[0] = clamp(l + (((u - 128) * k.Kb) >> k.shift));
    d[1] = clamp(l + (((u - 128) * k.Kgu) >> k.shift) + (((v - 128) * k.Kgv) >> k.shift));
    d[2] = clamp(l + (((v - 128) * k.Kr) >> k.shift));
    d[3] = 0;
}

// The 32-bit picture of luma `y` everywhere and the given U and V per pixel.
std::vector<uint8_t> expected(int width, int height, int y, const std::vector<int>& u, const std::vector<int>& v)
{
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    for (int i = 0; i < width * height; ++i)
        pixel(out.data() + 4 * i, y, u[i], v[i]);
    return out;
}

} // namespace

class YuvToRgbFamilyTier : public ::testing::TestWithParam<SimdLevel> {};

// Smoothed 4:2:2 chroma: output 2i is sample i, output 2i + 1 the rounded mean
// of samples i and i + 1, the last sample repeated.
TEST_P(YuvToRgbFamilyTier, SmoothedChromaRows)
{
    struct Case {
        int layout, width, height;
        std::vector<uint8_t> chroma; // chroma plane, row by row
        std::vector<int> perPixel;   // the chroma each pixel takes, row by row
    } cases[] = {
        {1, 6, 1, {100, 101, 50}, {100, 101, 101, 76, 50, 50}},
        {1, 5, 2, {100, 101, 50, 0, 255, 1}, {100, 101, 101, 76, 50, 0, 128, 255, 128, 1}},
        // One column, 4:2:0: chained vertical means, then the rows doubled.
        {0, 2, 4, {10, 20}, {10, 10, 13, 13, 18, 18, 20, 20}},
        {0, 1, 6, {0, 100, 50}, {0, 25, 75, 88, 63, 50}},
        {0, 4, 4, {0, 100, 200, 40}, {0, 50, 100, 100, 50, 68, 85, 85, 150, 103, 55, 55, 200, 120, 40, 40}},
        {0, 2, 4, {0, 1}, {0, 0, 1, 1, 1, 1, 1, 1}},
        {0, 2, 4, {255, 254}, {255, 255, 255, 255, 255, 255, 254, 254}},
        // Two rows of 4:2:0 take chroma row 0, horizontally doubled only.
        {0, 4, 2, {0, 100}, {0, 50, 100, 100, 0, 50, 100, 100}},
        // One row of 4:2:0 takes chroma row 0.
        {0, 3, 1, {7, 9}, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        Planes p = flatPlanes(c.width, c.height, c.layout, 120, 0, 0);
        ASSERT_EQ(p.u.size(), c.chroma.size());
        p.u = c.chroma;
        // V carries the same samples; the red channel shows it.
        p.v = c.chroma;
        YuvToRgbParams params;
        params.smoothChroma = 1;
        EXPECT_EQ(convert(GetParam(), p, params, c.width, c.height), expected(c.width, c.height, 120, c.perPixel, c.perPixel))
            << c.width << "x" << c.height << " layout " << c.layout;
    }
}

// Half size: the first field at half width and height, each sample the
// rounded mean of a source pair.
TEST_P(YuvToRgbFamilyTier, HalfSizeAveragesPairs)
{
    // Luma 10, 11, 254, 255 and chroma pairs 10, 11 and 127, 128.
    Planes p{4, 2, 1, {10, 11, 254, 255, 1, 2, 3, 4}, {10, 11, 99, 99}, {127, 128, 99, 99}};
    YuvToRgbParams params;
    params.structure = 2;
    const std::vector<uint8_t> out = convert(GetParam(), p, params, 2, 1);
    std::vector<uint8_t> want(8);
    pixel(want.data(), 11, 11, 128);
    pixel(want.data() + 4, 255, 11, 128);
    EXPECT_EQ(out, want);
    // Widths 24, 20 and 12 give width / 2 pixels per row and nothing more.
    std::mt19937 rng(69);
    for (int layout : {0, 1})
        for (int width : {24, 20, 12, 44, 132}) {
            Planes q{width, 8, layout, {}, {}, {}};
            q.y = oxtest::randomBytes(rng, static_cast<size_t>(width) * 8);
            q.u = oxtest::randomBytes(rng, static_cast<size_t>(q.cw()) * q.ch());
            q.v = oxtest::randomBytes(rng, q.u.size());
            const int outWidth = width / 2;
            const int pitch = outWidth * 3 + 5;
            std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * 4, 0xCD);
            const oxtest::TierFeatures tier(GetParam());
            YuvToRgbParams half;
            half.structure = 2;
            half.layout = layout;
            half.output = 1;
            ASSERT_EQ(ConvertYuvToRgb(buffer.data(), pitch, q.y.data(), width, q.u.data(), q.cw(), q.v.data(), q.cw(),
                                      width, 8, half),
                      0);
            for (int r = 0; r < 4; ++r) {
                for (int x = outWidth * 3; x < pitch; ++x)
                    ASSERT_EQ(buffer[static_cast<size_t>(r) * pitch + x], 0xCD) << width << " row " << r;
                // Each pixel from the independent rule.
                const int c = layout == 0 ? 2 * (r / 2) : 2 * r;
                for (int x = 0; x < outWidth; ++x) {
                    const uint8_t* ys = q.y.data() + static_cast<size_t>(2 * r) * width + 2 * x;
                    const int i = x / 2;
                    const uint8_t* us = q.u.data() + static_cast<size_t>(c) * q.cw() + 2 * i;
                    const uint8_t* vs = q.v.data() + static_cast<size_t>(c) * q.cw() + 2 * i;
                    uint8_t want4[4];
                    pixel(want4, (ys[0] + ys[1] + 1) >> 1, (us[0] + us[1] + 1) >> 1, (vs[0] + vs[1] + 1) >> 1);
                    ASSERT_EQ(0, std::memcmp(want4, buffer.data() + static_cast<size_t>(r) * pitch + 3 * x, 3))
                        << width << " layout " << layout << " pixel " << x << "," << r;
                }
            }
        }
}

// No odd row of any plane is read at half size.
TEST_P(YuvToRgbFamilyTier, HalfSizeIgnoresOddRows)
{
    std::mt19937 rng(691);
    for (int layout : {0, 1}) {
        Planes p{48, 16, layout, {}, {}, {}};
        p.y = oxtest::randomBytes(rng, 48 * 16);
        p.u = oxtest::randomBytes(rng, static_cast<size_t>(p.cw()) * p.ch());
        p.v = oxtest::randomBytes(rng, p.u.size());
        YuvToRgbParams params;
        params.structure = 2;
        const std::vector<uint8_t> before = convert(GetParam(), p, params, 24, 8);
        for (int r = 1; r < 16; r += 2)
            for (int x = 0; x < 48; ++x)
                p.y[static_cast<size_t>(r) * 48 + x] ^= 0x5A;
        for (int r = 1; r < p.ch(); r += 2)
            for (int x = 0; x < p.cw(); ++x) {
                p.u[static_cast<size_t>(r) * p.cw() + x] ^= 0x33;
                p.v[static_cast<size_t>(r) * p.cw() + x] ^= 0x66;
            }
        EXPECT_EQ(convert(GetParam(), p, params, 24, 8), before) << layout;
    }
}

// 16-bit output of the smoothed families: grey levels and black.
TEST_P(YuvToRgbFamilyTier, SmoothedSixteenBitGreys)
{
    struct Case {
        uint8_t y;
        uint16_t w565, w555;
    } cases[] = {{235, 0xFFFF, 0x7FFF}, {126, 0x8410, 0x4210}, {16, 0, 0}, {10, 0, 0}};
    for (int layout : {0, 1})
        for (const auto& c : cases)
            for (int output : {2, 3}) {
                const Planes p = flatPlanes(40, 6, layout, c.y, 128, 128);
                YuvToRgbParams params;
                params.smoothChroma = 1;
                const std::vector<uint8_t> out = convert(GetParam(), p, params, 40, 6, output);
                const uint16_t w = output == 2 ? c.w565 : c.w555;
                for (size_t i = 0; i < out.size(); i += 2)
                    ASSERT_EQ(out[i] | out[i + 1] << 8, w) << int(c.y) << " output " << output;
            }
}

// Pictures made by ffmpeg (a test pattern as 4:2:0 and 4:2:2) convert to the
// plain families' bytes in every tier, every output and structure.
TEST_P(YuvToRgbFamilyTier, FfmpegPicturesEqualPlain)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain tier is the reference";
    for (const char* pixFmt : {"yuv420p", "yuv422p"}) {
        for (const auto& size : {std::pair{720, 576}, std::pair{1920, 1080}}) {
            const std::string source =
                "testsrc2=size=" + std::to_string(size.first) + "x" + std::to_string(size.second);
            // Made once for all tiers.
            static std::map<std::string, std::vector<oxtest::YuvFrame>> made;
            const std::string key = source + pixFmt;
            if (!made.count(key))
                made[key] = oxtest::ffmpegFrames(source, "", 1, size.first, size.second, pixFmt);
            const auto& frames = made[key];
            if (frames.empty())
                OXTEST_MISSING() << "ffmpeg not available";
            const auto& f = frames[0];
            const Planes p{f.width, f.height, pixFmt[5] == '0' ? 0 : 1, f.y, f.u, f.v};
            struct Option {
                int structure, smooth;
            } options[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
            for (const Option& o : options)
                for (int output = 0; output < 4; ++output) {
                    YuvToRgbParams params;
                    params.structure = o.structure;
                    params.smoothChroma = o.smooth;
                    params.saturation = 0.4;
                    const int w = o.structure == 2 ? p.width / 2 : p.width;
                    const int h = o.structure == 0 ? p.height : p.height / 2;
                    ASSERT_EQ(convert(GetParam(), p, params, w, h, output),
                              convert(SimdLevel::Plain, p, params, w, h, output))
                        << pixFmt << " " << p.width << "x" << p.height << " structure " << o.structure << " smooth "
                        << o.smooth << " output " << output;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, YuvToRgbFamilyTier, ::testing::ValuesIn(oxtest::allLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

}  // namespace yuv_to_rgb_family_test
