// The line-interpolating families through the converter in every tier: the
// middle-row and last-row rules on every plane, combed pictures, and equality
// with the plain families on an interlaced clip made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "TierPlanes.h"
#include "video/filters/LineInterpolation.h"
#include "video/convert/YuvToRgb.h"
#include "support/TestSupport.h"

namespace yuv_to_rgb_deint_test {

namespace {

using oxtest::Planes;

// Planes whose samples depend on the row only.
Planes rowPlanes(int width, int layout, const std::vector<int>& luma, const std::vector<int>& u,
                 const std::vector<int>& v)
{
    Planes p{width, static_cast<int>(luma.size()), layout, {}, {}, {}};
    for (int value : luma)
        p.y.insert(p.y.end(), static_cast<size_t>(width), static_cast<uint8_t>(value));
    for (size_t r = 0; r < u.size(); ++r) {
        p.u.insert(p.u.end(), static_cast<size_t>(p.cw()), static_cast<uint8_t>(u[r]));
        p.v.insert(p.v.end(), static_cast<size_t>(p.cw()), static_cast<uint8_t>(v[r]));
    }
    return p;
}

std::vector<uint8_t> convert(SimdLevel level, const Planes& p, int output = 0, double saturation = 0)
{
    const oxtest::TierFeatures tier(level);
    YuvToRgbParams params;
    params.layout = p.layout;
    params.output = output;
    params.lineInterpolation = 1;
    params.saturation = saturation;
    const int bpp = output == 0 ? 4 : output == 1 ? 3 : 2;
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * bpp * p.height, 0xCD);
    EXPECT_EQ(ConvertYuvToRgb(out.data(), p.width * bpp, p.y.data(), p.width, p.u.data(), p.cw(), p.v.data(), p.cw(),
                              p.width, p.height, params),
              0);
    return out;
}

// The neutral formula for one pixel in 32-bit output.
std::vector<uint8_t> pixel(int y, int u, int v)
{
    const YuvToRgbCoefficients k = SetYuvToRgbCoefficients(0, 0, 0, 0);
    auto clamp = [](int c) { return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
    const int l = ((std::max(y - 16, 0) * k.Ky) >> k.shift) + k.offset;
    return {clamp(l + (((u - 128) * k.Kb) >> k.shift)),
            clamp(l + (((u - 128) * k.Kgu) >> k.shift) + (((v - 128) * k.Kgv) >> k.shift)),
            clamp(l + (((v - 128) * k.Kr) >> k.shift)), 0};
}

// The luma each output row should show, with neutral chroma.
void expectRows(SimdLevel level, const Planes& p, const std::vector<int>& rows, const std::string& what)
{
    const std::vector<uint8_t> out = convert(level, p);
    ASSERT_EQ(rows.size(), static_cast<size_t>(p.height));
    for (int r = 0; r < p.height; ++r) {
        const std::vector<uint8_t> want = pixel(rows[static_cast<size_t>(r)], 128, 128);
        for (int x = 0; x < p.width; ++x)
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 4 * (r * p.width + x)))
                << what << ": row " << r << " should show luma " << rows[static_cast<size_t>(r)];
    }
}

} // namespace

class YuvToRgbDeintTier : public ::testing::TestWithParam<SimdLevel> {};

// The middle-row rule: an odd row e between d and c becomes their rounded mean
// where |d - c| is below (|d - e| + 1) >> 1.
TEST_P(YuvToRgbDeintTier, MiddleRowRule)
{
    struct Case {
        int d, e, c, result;
    } cases[] = {{10, 11, 10, 10}, {10, 40, 30, 40}, {10, 200, 12, 11}, {100, 119, 110, 119},
                 {100, 140, 110, 105}, {100, 110, 105, 110}, {100, 110, 104, 102}, {100, 100, 10, 100},
                 {100, 160, 104, 102}};
    for (int layout : {0, 1})
        for (const Case& c : cases) {
            // Rows d, e, c, then rows that repeat c (odd rows equal to the row above stay).
            const std::vector<int> luma = {c.d, c.e, c.c, c.c, c.c, c.c, c.c, c.c};
            const Planes p = rowPlanes(37, layout, luma, std::vector<int>(layout == 0 ? 4 : 8, 128),
                                       std::vector<int>(layout == 0 ? 4 : 8, 128));
            expectRows(GetParam(), p, {c.d, c.result, c.c, c.c, c.c, c.c, c.c, c.c},
                       std::to_string(c.d) + "/" + std::to_string(c.e) + "/" + std::to_string(c.c));
        }
}

// The last-row rule compares the last row with the source row three from the
// bottom: where they agree much better than the last row agrees with the row
// above it, the last row takes that row.
TEST_P(YuvToRgbDeintTier, LastRowRuleReadsTheSourceRows)
{
    struct Case {
        std::vector<int> rows, result;
    } cases[] = {
        // a / b / c in the last three rows.
        {{100, 100, 100, 100, 100, 100, 50, 100}, {100, 100, 100, 100, 100, 100, 50, 50}},
        {{100, 100, 100, 100, 100, 100, 50, 70}, {100, 100, 100, 100, 100, 100, 50, 70}},
        // Row 5 is interpolated to 55, but the last row compares with its source 200.
        {{60, 60, 60, 60, 60, 200, 50, 205}, {60, 60, 60, 60, 60, 55, 50, 50}},
        // Height 4: rows 100, 200, 100, 195 all become 100.
        {{100, 200, 100, 195}, {100, 100, 100, 100}},
        {{20, 230, 20, 230}, {20, 20, 20, 20}},
        // A ramp stays.
        {{100, 103, 106, 109, 112, 115, 118, 121}, {100, 103, 106, 109, 112, 115, 118, 121}},
    };
    for (int layout : {0, 1})
        for (const Case& c : cases) {
            const size_t chromaRows = layout == 0 ? (c.rows.size() + 1) / 2 : c.rows.size();
            const Planes p = rowPlanes(40, layout, c.rows, std::vector<int>(chromaRows, 128),
                                       std::vector<int>(chromaRows, 128));
            expectRows(GetParam(), p, c.result, "layout " + std::to_string(layout) + " height " +
                                                    std::to_string(c.rows.size()));
        }
}

// A 4:2:0 picture of eight rows, row by row: luma rows 1, 3 and 5 take the
// middle-row rule and row 7 the last-row rule on the source rows; chroma row
// 1 takes the middle-row rule and row 3 the last-row rule on the source
// chroma rows, and the output rows mix the interpolated chroma rows F.
TEST_P(YuvToRgbDeintTier, EightRowPicture)
{
    auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
    auto middle = [&](int a, int b, int c) { return std::abs(a - c) < ((std::abs(a - b) + 1) >> 1) ? avg(a, c) : b; };
    auto last = [](int p, int e, int z) { return std::abs(p - z) < ((std::abs(e - z) + 1) >> 1) ? e : z; };
    std::mt19937 rng(706);
    for (int run = 0; run < 200; ++run) {
        // Values near each other, so that both outcomes of every rule occur.
        auto value = [&] { return 60 + static_cast<int>(rng() % 9) * static_cast<int>(1 + rng() % 12); };
        std::vector<int> y(8), qu(4), qv(4);
        for (int& v : y)
            v = value();
        for (int r = 0; r < 4; ++r) {
            qu[static_cast<size_t>(r)] = value();
            qv[static_cast<size_t>(r)] = value();
        }
        const std::vector<int> luma = {y[0], middle(y[0], y[1], y[2]), y[2], middle(y[2], y[3], y[4]),
                                       y[4], middle(y[4], y[5], y[6]), y[6], last(y[5], y[6], y[7])};
        auto chroma = [&](const std::vector<int>& q) {
            const int f[4] = {q[0], middle(q[0], q[1], q[2]), q[2], last(q[1], q[2], q[3])};
            std::vector<int> rows = {f[0]};
            for (int j = 0; j < 3; ++j) {
                const int m = avg(f[j], f[j + 1]);
                rows.push_back(avg(f[j], m));
                rows.push_back(avg(f[j + 1], m));
            }
            rows.push_back(f[3]);
            return rows;
        };
        const std::vector<int> u = chroma(qu), v = chroma(qv);
        const Planes p = rowPlanes(34, 0, y, qu, qv);
        const std::vector<uint8_t> out = convert(GetParam(), p);
        for (int r = 0; r < 8; ++r) {
            const size_t i = static_cast<size_t>(r);
            const std::vector<uint8_t> want = pixel(luma[i], u[i], v[i]);
            for (int x = 0; x < 34; ++x)
                ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 4 * (r * 34 + x)))
                    << "run " << run << " row " << r;
        }
    }
}

// An ideal comb in all three planes (luma even rows 20 and odd rows 230, U
// even rows 60 and odd 200, V the other way round) gives the even rows'
// values in every output row, the last one included.
TEST_P(YuvToRgbDeintTier, CombedPictureLosesItsComb)
{
    for (int layout : {0, 1})
        for (int height : {8, 12, 16}) {
            std::vector<int> luma, u, v;
            for (int r = 0; r < height; ++r)
                luma.push_back(r & 1 ? 230 : 20);
            const int ch = layout == 0 ? height / 2 : height;
            for (int r = 0; r < ch; ++r) {
                u.push_back(r & 1 ? 200 : 60);
                v.push_back(r & 1 ? 60 : 200);
            }
            for (int width : {2, 37, 64, 130}) {
                const Planes p = rowPlanes(width, layout, luma, u, v);
                const std::vector<uint8_t> out = convert(GetParam(), p);
                const std::vector<uint8_t> want = pixel(20, 60, 200);
                for (size_t i = 0; i < out.size(); i += 4)
                    ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + static_cast<ptrdiff_t>(i)))
                        << "layout " << layout << " " << width << "x" << height << " pixel " << i / 4;
            }
        }
}

// Sizes the rules do not apply to (odd heights and heights below 4, of the
// luma and of the chroma rows) are converted without interpolating, exactly
// as the picture would be without the option.
TEST_P(YuvToRgbDeintTier, SizesWithoutTheRulesConvertAsTheyAre)
{
    std::mt19937 rng(70);
    for (int layout : {0, 1})
        for (int height : {1, 2, 3, 5, 7}) {
            if (layout == 0 && height == 7)
                continue; // its four chroma rows are interpolated

            Planes p{21, height, layout, {}, {}, {}};
            p.y = oxtest::randomBytes(rng, static_cast<size_t>(21) * height);
            p.u = oxtest::randomBytes(rng, static_cast<size_t>(p.cw()) * p.ch());
            p.v = oxtest::randomBytes(rng, p.u.size());
            const std::vector<uint8_t> out = convert(GetParam(), p);
            const oxtest::TierFeatures tier(SimdLevel::Plain);
            YuvToRgbParams params;
            params.layout = layout;
            params.smoothChroma = 1;
            std::vector<uint8_t> smooth(out.size());
            ASSERT_EQ(ConvertYuvToRgb(smooth.data(), 21 * 4, p.y.data(), 21, p.u.data(), p.cw(), p.v.data(), p.cw(),
                                      21, height, params),
                      0);
            EXPECT_EQ(out, smooth) << "layout " << layout << " height " << height;
        }
}

// An interlaced clip made by ffmpeg (a moving test pattern woven into
// frames) converts to the plain family's bytes in every tier and output.
TEST_P(YuvToRgbDeintTier, CombedClipEqualsPlain)
{
    if (GetParam() == SimdLevel::Plain)
        GTEST_SKIP() << "the plain tier is the reference";
    static std::map<std::string, std::vector<oxtest::YuvFrame>> made;
    for (const char* pixFmt : {"yuv420p", "yuv422p"}) {
        if (!made.count(pixFmt))
            made[pixFmt] = oxtest::ffmpegFrames("testsrc2=size=720x576:rate=50", "tinterlace=mode=interleave_top", 2,
                                                720, 576, pixFmt);
        const auto& frames = made[pixFmt];
        if (frames.empty())
            OXTEST_MISSING() << "ffmpeg not available";
        for (const auto& f : frames) {
            const Planes p{f.width, f.height, pixFmt[5] == '0' ? 0 : 1, f.y, f.u, f.v};
            for (int output = 0; output < 4; ++output)
                ASSERT_EQ(convert(GetParam(), p, output, 0.3), convert(SimdLevel::Plain, p, output, 0.3))
                    << pixFmt << " output " << output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, YuvToRgbDeintTier, ::testing::ValuesIn(oxtest::allLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

// The in-place line interpolation in each of its forms: d 100, e 160, c 104
// gives 102; the last row 160 below 100 with 158 three from the bottom takes
// 100.
TEST(InterpolateLinesForms, TabledSamples)
{
    std::vector<InterpolateLinesFn> forms = {&InterpolateLines};
#if OX_SIMD_X86
    forms.push_back(&InterpolateLinesSse2);
    EXPECT_EQ(SelectInterpolateLines(FeaturesForLevel(SimdLevel::Sse2)), &InterpolateLinesSse2);
#endif
    for (InterpolateLinesFn form : forms)
        for (int width : {1, 16, 37}) {
            // Columns: rows 100, 160, 104, 104 and rows 158, 158, 100, 160.
            std::vector<uint8_t> a(static_cast<size_t>(width) * 4), b(a.size());
            const int ra[] = {100, 160, 104, 104}, rb[] = {158, 158, 100, 160};
            for (int r = 0; r < 4; ++r)
                for (int x = 0; x < width; ++x) {
                    a[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(ra[r]);
                    b[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(rb[r]);
                }
            form(a.data(), width, width, 4);
            form(b.data(), width, width, 4);
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(a[static_cast<size_t>(width) + x], 102);
                EXPECT_EQ(b[static_cast<size_t>(width) + x], 158);
                EXPECT_EQ(b[static_cast<size_t>(width) * 3 + x], 100);
            }
        }
}

// Every SIMD form of the in-place line interpolation equals the plain form
// for heights 1-9 and widths 1-131, with padded and negative pitches.
TEST(InterpolateLinesForms, EqualPlainForSmallSizes)
{
#if OX_SIMD_X86
    ASSERT_EQ(SelectInterpolateLines(FeaturesForLevel(SimdLevel::Sse2)), &InterpolateLinesSse2);
    std::mt19937 rng(703);
    for (int width = 1; width <= 131; ++width)
        for (int height = 1; height <= 9; ++height) {
            const int pitch = oxtest::pitchesFor(width)[(width + height) % 4];
            const int stride = std::abs(pitch);
            std::vector<uint8_t> plain = oxtest::randomBytes(rng, static_cast<size_t>(stride) * height);
            // Even heights get combed odd rows, so that the rules change samples.
            if (height % 2 == 0)
                for (int r = 1; r < height; r += 2)
                    for (int x = 0; x < width; ++x)
                        plain[static_cast<size_t>(r) * stride + x] = static_cast<uint8_t>(200 + x % 7);
            std::vector<uint8_t> simd = plain;
            const size_t first = pitch < 0 ? static_cast<size_t>(stride) * (height - 1) : 0;
            InterpolateLines(plain.data() + first, pitch, width, height);
            InterpolateLinesSse2(simd.data() + first, pitch, width, height);
            ASSERT_EQ(plain, simd) << width << "x" << height << " pitch " << pitch;
        }
#else
    GTEST_SKIP() << "no SIMD forms in this build";
#endif
}

}  // namespace yuv_to_rgb_deint_test
