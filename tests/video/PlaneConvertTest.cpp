/*
 * Checks the conversions between bytes and 16-bit samples, the blending of neighbouring rows and
 * the packing of planar 4:2:0 into 4:2:2. Small tables first fix the exact arithmetic, including
 * rounding, clamping and what is left unwritten. The parameterized tests then give the directly
 * called function and the form selected for one SIMD level the same seeded input and compare their
 * output. Widths, heights and pitches vary together, so block remainders and row stepping are
 * covered too.
 */
#include <gtest/gtest.h>

#include <random>

#include "GuardedPlane.h"
#include "video/convert/PlaneConvert.h"

namespace plane_convert_test {

using oxtest::GuardedPlane;

using oxtest::pitchesFor;
using oxtest::simdLevels;
using oxtest::sweepWidths;

namespace {

int16_t s16(int v)
{
    return static_cast<int16_t>(v);
}

} // namespace

TEST(SampleConversion, TabledValues)
{
    // The expected bytes follow (in >> shift) + 128, clamped to 0..255 and without rounding up. At
    // shift 5, 4063 >> 5 = 126 gives 254 and 4064 >> 5 = 127 gives 255, while -4097 >> 5 = -129
    // falls below the range and gives 0.
    struct Case {
        SampleToByteFn (*select)(uint32_t);
        int in;
        int out;
    } cases[] = {
        {&SelectConvertS16ToU8Shift5, -4096, 0},  {&SelectConvertS16ToU8Shift5, -4097, 0},
        {&SelectConvertS16ToU8Shift5, 4063, 254}, {&SelectConvertS16ToU8Shift5, 4064, 255},
        {&SelectConvertS16ToU8Shift5, 32767, 255}, {&SelectConvertS16ToU8Shift5, -32768, 0},
        {&SelectConvertS16ToU8Shift5, 0, 128},    {&SelectConvertS16ToU8Shift6, -8192, 0},
        {&SelectConvertS16ToU8Shift6, 8127, 254}, {&SelectConvertS16ToU8Shift6, 8128, 255},
        {&SelectConvertS16ToU8Shift6, 32767, 255}, {&SelectConvertS16ToU8Shift6, -32768, 0},
    };
    std::vector<SimdLevel> levels = simdLevels();
    levels.push_back(SimdLevel::Plain);
    for (SimdLevel level : levels) {
        for (const auto& c : cases) {
            // 20 samples, so the vector part and the single samples both see the value.
            std::vector<int16_t> src(20, s16(c.in));
            // No case expects 7, so a byte that is never written fails the check.
            std::vector<uint8_t> dst(20, 7);
            // Pitches count bytes, not samples: 20 samples of 16 bits make a source pitch of 40.
            c.select(FeaturesForLevel(level))(dst.data(), 20, src.data(), 40, 20, 1);
            for (uint8_t v : dst)
                ASSERT_EQ(v, c.out) << c.in << " " << SimdLevelName(level);
        }
    }
}

TEST(SampleConversion, BytesToSamplesAndBack)
{
    for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2}) {
        const uint32_t f = FeaturesForLevel(level);
        std::vector<uint8_t> bytes(256);
        for (int i = 0; i < 256; ++i)
            bytes[i] = static_cast<uint8_t>(i);
        std::vector<int16_t> s5(256), s6(256);
        // The way up is (byte - 128) << shift, so 255 becomes 127 * 32 = 4064 at shift 5 and 127 *
        // 64 = 8128 at shift 6. The low bits are zero, so the way back loses nothing and all 256
        // values must return unchanged.
        SelectConvertU8ToS16Shift5(f)(s5.data(), 512, bytes.data(), 256, 256, 1);
        SelectConvertU8ToS16Shift6(f)(s6.data(), 512, bytes.data(), 256, 256, 1);
        EXPECT_EQ(s5[0], -4096);
        EXPECT_EQ(s5[255], 4064);
        EXPECT_EQ(s6[0], -8192);
        EXPECT_EQ(s6[255], 8128);
        std::vector<uint8_t> back5(256), back6(256);
        SelectConvertS16ToU8Shift5(f)(back5.data(), 256, s5.data(), 512, 256, 1);
        SelectConvertS16ToU8Shift6(f)(back6.data(), 256, s6.data(), 512, 256, 1);
        EXPECT_EQ(back5, bytes);
        EXPECT_EQ(back6, bytes);
    }
}

TEST(RowBlend, TabledValues)
{
    uint8_t rows[3] = {0, 255, 0};
    // Each row becomes (row + next + 1) >> 1, and the last row has no next one and stays. Working
    // from the top matters: from the bottom up, row 0 would average with the new 128 and give 64
    // instead of 128.
    BlendRowsU8(rows, 1, 1, 3);
    EXPECT_EQ(rows[0], 128);
    EXPECT_EQ(rows[1], 128);
    EXPECT_EQ(rows[2], 0);

    // Height 1 changes nothing; each row uses the next one before it changes.
    int16_t one[2] = {5, 9};
    BlendRowsS16(one, 4, 2, 1);
    EXPECT_EQ(one[0], 5);
    int16_t column[4] = {-3, 4, 10, -32768};
    // The pitch of 2 bytes makes each sample its own row. The halved sum rounds down for negative
    // values too: -32757 >> 1 is -16379.
    BlendRowsS16(column, 2, 1, 4);
    EXPECT_EQ(column[0], 1);   // (-3 + 4 + 1) >> 1
    EXPECT_EQ(column[1], 7);   // (4 + 10 + 1) >> 1
    EXPECT_EQ(column[2], -16379); // (10 - 32768 + 1) >> 1
    EXPECT_EQ(column[3], -32768);
}

TEST(Interleave, WritesRowPairsAndPixelPairsOnly)
{
    const uint8_t y[3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t u[2] = {50, 51};
    const uint8_t v[2] = {60, 61};
    std::vector<uint8_t> dst(3 * 8, 0xEE);
    // Width 3 holds one whole pixel pair, written as Y U Y V in 4 bytes, and height 3 holds one
    // row pair. Both rows of the pair take the same chroma, 50 and 60; the third column, the third
    // row and the second chroma samples are not used.
    InterleaveYuv420To422(dst.data(), 8, y, 3, u, 2, v, 2, 3, 3);
    const std::vector<uint8_t> expected = {1, 50, 2, 60, 0xEE, 0xEE, 0xEE, 0xEE, 4, 50, 5, 60, 0xEE, 0xEE, 0xEE, 0xEE,
                                           0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(dst, expected);
    std::vector<uint8_t> untouched(8, 0xEE);
    // A single row makes no row pair, so nothing may be written.
    InterleaveYuv420To422(untouched.data(), 8, y, 3, u, 2, v, 2, 3, 1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0xEE));
}

// Each SIMD form against the plain form, on seeded random planes that end at
// a guard page, for widths from 1 up and every pitch variant.
class PlaneConvertForms : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(PlaneConvertForms, SampleConversionsEqualPlain)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(1);
    const int height = 3;
    for (int width : sweepWidths()) {
        for (int i = 0; i < 4; ++i) {
            {
                // Sample planes are 2 * width bytes wide, so their pitches come from that width.
                // sp belongs to the 16-bit plane and dp to the byte plane in both directions
                // below.
                const int sp = pitchesFor(2 * width)[i], dp = pitchesFor(width)[(i + 1) % 4];
                GuardedPlane src(2 * width, height, sp);
                src.fill(rng);
                GuardedPlane a(width, height, dp), b(width, height, dp);
                a.fill(0x5A);
                b.fill(0x5A);
                // Each pair holds the directly called function and its selected counterpart. The
                // second pair writes over the output of the first, which is harmless because a and
                // b were just found equal.
                for (auto pair : {std::pair{&ConvertS16ToU8Shift5, SelectConvertS16ToU8Shift5(f)},
                                  std::pair{&ConvertS16ToU8Shift6, SelectConvertS16ToU8Shift6(f)}}) {
                    pair.first(a.first(), dp, src.as<int16_t>(), sp, width, height);
                    pair.second(b.first(), dp, src.as<int16_t>(), sp, width, height);
                    ASSERT_EQ(a.bytes(), b.bytes()) << width << " " << sp << " " << dp;
                    ASSERT_TRUE(b.paddingEquals(0x5A));
                }
                GuardedPlane bytes(width, height, dp);
                bytes.fill(rng);
                GuardedPlane c(2 * width, height, sp), d(2 * width, height, sp);
                c.fill(0x5A);
                d.fill(0x5A);
                for (auto pair : {std::pair{&ConvertU8ToS16Shift5, SelectConvertU8ToS16Shift5(f)},
                                  std::pair{&ConvertU8ToS16Shift6, SelectConvertU8ToS16Shift6(f)}}) {
                    pair.first(c.as<int16_t>(), sp, bytes.first(), dp, width, height);
                    pair.second(d.as<int16_t>(), sp, bytes.first(), dp, width, height);
                    ASSERT_EQ(c.bytes(), d.bytes()) << width << " " << sp << " " << dp;
                }
            }
        }
    }
}

TEST_P(PlaneConvertForms, RowBlendsEqualPlain)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(2);
    for (int width : sweepWidths()) {
        for (int height : {1, 2, 5}) {
            for (int pitch : pitchesFor(2 * width)) {
                GuardedPlane a(2 * width, height, pitch), b(2 * width, height, pitch);
                a.fill(rng);
                // Blending works in place, so b must take its copy before a is changed.
                b.setBytes(a.bytes());
                BlendRowsS16(a.as<int16_t>(), pitch, width, height);
                SelectBlendRowsS16(f)(b.as<int16_t>(), pitch, width, height);
                ASSERT_EQ(a.bytes(), b.bytes()) << width << " " << height << " " << pitch;
            }
            for (int pitch : pitchesFor(width)) {
                GuardedPlane a(width, height, pitch), b(width, height, pitch);
                a.fill(rng);
                b.setBytes(a.bytes());
                BlendRowsU8(a.first(), pitch, width, height);
                SelectBlendRowsU8(f)(b.first(), pitch, width, height);
                ASSERT_EQ(a.bytes(), b.bytes()) << width << " " << height << " " << pitch;
            }
        }
    }
}

TEST_P(PlaneConvertForms, InterleaveEqualsPlain)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(3);
    for (int width : sweepWidths()) {
        for (int height : {1, 2, 3, 6}) {
            // Chroma sizes round up for odd luma sizes, as in 4:2:0 planes: width 5 needs 3 chroma
            // columns.
            const int cw = (width + 1) / 2, ch = (height + 1) / 2;
            for (int i = 0; i < 4; ++i) {
                const int yp = pitchesFor(width)[i], cp = pitchesFor(cw)[(i + 1) % 4];
                const int dp = pitchesFor(2 * width)[(i + 2) % 4];
                GuardedPlane y(width, height, yp), u(cw, ch, cp), v(cw, ch, cp);
                y.fill(rng);
                u.fill(rng);
                v.fill(rng);
                // At odd widths or heights the last column or row is not written, so both
                // destinations need the same fill for their rows to match. The guard page sits
                // before a, unlike b, which keeps the default side.
                GuardedPlane a(2 * width, height, dp, oxtest::GuardSide::Before), b(2 * width, height, dp);
                a.fill(0x33);
                b.fill(0x33);
                InterleaveYuv420To422(a.first(), dp, y.first(), yp, u.first(), cp, v.first(), cp, width, height);
                SelectInterleaveYuv420To422(f)(b.first(), dp, y.first(), yp, u.first(), cp, v.first(), cp, width,
                                               height);
                ASSERT_EQ(a.rows(), b.rows()) << width << " " << height;
                ASSERT_TRUE(b.paddingEquals(0x33));
            }
        }
    }
}

// The level name becomes the last part of each test name, after Simd/PlaneConvertForms, so one
// level can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Simd, PlaneConvertForms, ::testing::ValuesIn(simdLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
// Lets a run with no SIMD levels pass; the tabled tests above still check the plain forms then.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlaneConvertForms);

}  // namespace plane_convert_test
