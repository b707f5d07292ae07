/*
 * Checks brightness, contrast and saturation adjustment and an edge-directed deinterlacer, first
 * against known values and then form against form. YuvAdjustMapsFor turns the three settings into
 * gain, offset and shift numbers, and MapBytes and its selected forms apply such numbers to rows
 * of bytes, with referenceMap giving an independent 64-bit answer. The parameterized tests run one
 * SIMD level at a time beside the directly called function on the same input. The deinterlacer is
 * run both in place and as a copy, and both must give the same picture. Random planes come from
 * fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "GuardedPlane.h"
#include "video/convert/PictureAdjust.h"

namespace picture_adjust_test {

using oxtest::GuardedPlane;

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

// Each setting is repaired on its own. In the last row the infinite contrast counts as 0, while
// brightness 1 still gives luma offset 219 and saturation -1 still gives chroma gain 0.
TEST(PictureAdjust, TabledMaps)
{
    // The real factor is gain / 2^shift, so 8192 at shift 13 is 1. Contrast 10 means a luma factor
    // of 11, stored as 2816 = 11 * 256 at shift 8, with offset 125.5 - 11 * 125.5 = -1255.
    // Contrast and saturation multiply for chroma: 11 * 11 = 121, stored as 30976. At shift 9 that
    // gain would be 61952, more than a signed 16-bit number holds, which is why this row has a
    // smaller shift than the others.
    struct Case {
        double brightness, contrast, saturation;
        YuvAdjustMaps expected;
    } cases[] = {
        {0, 0, 0, {8192, 0, 8192, 0, 13}},
        {0, 10, 10, {2816, -1255, 30976, -2048, 8}},
        {0.7, -1, 0, {0, 126, 0, 128, 13}},
        {-1, -1, 5, {0, 126, 0, 128, 13}},
        {0, 0, -1, {8192, 0, 0, 128, 13}},
        {1, 0, 0, {8192, 219, 8192, 0, 13}},
        {-3, -5, -5, {0, 126, 0, 128, 13}}, // clamped to -1, -1, -1
        // Values that are not finite are the neutral 0.
        {kNan, 0, 0, {8192, 0, 8192, 0, 13}},
        {0, kNan, kNan, {8192, 0, 8192, 0, 13}},
        {kInf, -kInf, kInf, {8192, 0, 8192, 0, 13}},
        {1, kInf, -1, {8192, 219, 0, 128, 13}},
    };
    for (const auto& c : cases) {
        const YuvAdjustMaps m = YuvAdjustMapsFor(c.brightness, c.contrast, c.saturation);
        // The fields are compared one by one so that a failure names the number that is wrong, and
        // the streamed settings name the row.
        EXPECT_EQ(m.lumaGain, c.expected.lumaGain) << c.brightness << " " << c.contrast << " " << c.saturation;
        EXPECT_EQ(m.lumaOffset, c.expected.lumaOffset) << c.brightness << " " << c.contrast << " " << c.saturation;
        EXPECT_EQ(m.chromaGain, c.expected.chromaGain) << c.brightness << " " << c.contrast << " " << c.saturation;
        EXPECT_EQ(m.chromaOffset, c.expected.chromaOffset) << c.brightness << " " << c.contrast << " " << c.saturation;
        EXPECT_EQ(m.shift, c.expected.shift) << c.brightness << " " << c.contrast << " " << c.saturation;
    }
}

TEST(PictureAdjust, NeutralCopiesAndInPlaceLeavesThePlanes)
{
    std::mt19937 rng(20);
    // Odd luma sizes make the chroma planes round up: (37 + 1) / 2 = 19 and (11 + 1) / 2 = 6.
    const int w = 37, h = 11, cw = 19, ch = 6;
    auto y = oxtest::randomBytes(rng, w * h), u = oxtest::randomBytes(rng, cw * ch), v = oxtest::randomBytes(rng, cw * ch);
    std::vector<uint8_t> dy(y.size()), du(u.size()), dv(v.size());
    // Destination planes come first, then the sources, each with its pitch. The destinations start
    // as zeros, so this passes only if neutral settings really copy the samples.
    AdjustYuvPicture(dy.data(), w, du.data(), cw, dv.data(), cw, y.data(), w, u.data(), cw, v.data(), cw, w, h, 0, 0, 0);
    EXPECT_EQ(dy, y);
    EXPECT_EQ(du, u);
    EXPECT_EQ(dv, v);
    // The in-place call overwrites its own input, so the comparison needs copies taken beforehand.
    const auto y0 = y, u0 = u, v0 = v;
    AdjustYuvPicture(y.data(), w, u.data(), cw, v.data(), cw, y.data(), w, u.data(), cw, v.data(), cw, w, h, 0, 0, 0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(u, u0);
    EXPECT_EQ(v, v0);
}

TEST(PictureAdjust, FlatContrastAndSaturation)
{
    std::mt19937 rng(21);
    const int w = 40, h = 6, cw = 20, ch = 3;
    auto y = oxtest::randomBytes(rng, w * h), u = oxtest::randomBytes(rng, cw * ch), v = oxtest::randomBytes(rng, cw * ch);
    // The first call flattens y, u and v in place, so the saturation case needs its own random
    // planes.
    auto y2 = y, u2 = u, v2 = v;
    // Contrast -1: every luma sample 126 whatever the brightness.
    AdjustYuvPicture(y.data(), w, u.data(), cw, v.data(), cw, y.data(), w, u.data(), cw, v.data(), cw, w, h, 0.8, -1, 0);
    EXPECT_EQ(y, std::vector<uint8_t>(y.size(), 126));
    // Saturation -1: every chroma sample 128, luma unchanged.
    AdjustYuvPicture(y2.data(), w, u2.data(), cw, v2.data(), cw, y2.data(), w, u2.data(), cw, v2.data(), cw, w, h, 0, 0,
                     -1);
    EXPECT_EQ(u2, std::vector<uint8_t>(u2.size(), 128));
    EXPECT_EQ(v2, std::vector<uint8_t>(v2.size(), 128));
}

TEST(PictureAdjust, ContrastPivotsAndBrightnessShifts)
{
    // Contrast 1 doubles the distance from 125.5: 125 -> 124.5, 126 -> 126.5
    // (rounded down by the shift), black and white go out of range.
    uint8_t y[4] = {125, 126, 16, 235}, u[2] = {128, 128}, v[2] = {128, 128};
    // A factor of 2 with offset 125.5 - 251 sends 16 to -93.5 and 235 to 344.5, which must clamp
    // to 0 and 255 instead of wrapping round in a byte.
    AdjustYuvPicture(y, 4, u, 2, v, 2, y, 4, u, 2, v, 2, 4, 1, 0, 1, 0);
    EXPECT_EQ(y[0], 124);
    EXPECT_EQ(y[1], 126);
    EXPECT_EQ(y[2], 0);
    EXPECT_EQ(y[3], 255);
    // Brightness 0.5 at neutral contrast adds 219 / 2, rounded to 110.
    uint8_t y2[2] = {100, 150};
    // 100 + 110 = 210 still fits, while 150 + 110 = 260 is held at 255.
    AdjustYuvPicture(y2, 2, u, 1, v, 1, y2, 2, u, 1, v, 1, 2, 1, 0.5, 0, 0);
    EXPECT_EQ(y2[0], 210);
    EXPECT_EQ(y2[1], 255);
}

namespace {

// The map as written: (gain * (in << (16 - shift))) >> 16, clamped.
uint8_t referenceMap(int in, int64_t gain, int64_t offset, int shift)
{
    // 64 bits are needed here: at shift 0, input 255 becomes 255 << 16, and times the test gain of
    // -100000 that is about -1.7e12.
    const int64_t v = offset + ((gain * (static_cast<int64_t>(in) << (16 - shift))) >> 16);
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

} // namespace

// Every byte, every shift, a spread of gains and offsets (including those the
// picture adjustment makes and ones beyond 16 bits), every form.
TEST(MapBytes, ExhaustiveOverBytesAndShifts)
{
    const int32_t gains[] = {0, 1, -1, 2816, 8192, 30976, 32767, -32768, 12345, -777, 40000, -100000};
    const int32_t offsets[] = {0, 126, -160, -7680, 2048, -2048, 100000000, -100000000};
    // The 13 extra bytes repeat the values 0 to 12. The length 269 is 13 more than a multiple of
    // 16 and of 32, so a form working in such blocks also has a remainder to handle.
    std::vector<uint8_t> src(256 + 13);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i);
    std::vector<SimdLevel> levels = oxtest::simdLevels();
    // Plain is added by hand so that the plain form is also held to the reference, even if
    // simdLevels() returns nothing.
    levels.insert(levels.begin(), SimdLevel::Plain);
    for (int shift = 0; shift <= 16; ++shift)
        for (int32_t gain : gains)
            for (int32_t offset : offsets) {
                std::vector<uint8_t> expected(src.size());
                for (size_t i = 0; i < src.size(); ++i)
                    expected[i] = referenceMap(src[i], gain, offset, shift);
                for (SimdLevel level : levels) {
                    std::vector<uint8_t> out(src.size());
                    // With a height of 1 there is no second row to step to, so both pitches can be
                    // 0.
                    SelectMapBytes(FeaturesForLevel(level))(out.data(), 0, src.data(), 0, static_cast<int>(src.size()),
                                                            1, gain, offset, shift);
                    ASSERT_EQ(out, expected) << SimdLevelName(level) << " shift " << shift << " gain " << gain
                                             << " offset " << offset;
                }
            }
}

// The parameter is one SIMD level, which each test turns into the feature bits that the Select
// functions take. Both the byte map and the deinterlacer tests below hang on this suite.
class PictureAdjustForms : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(PictureAdjustForms, MapBytesEqualsPlainOnGuardedPlanes)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(22);
    for (int width : oxtest::sweepWidths()) {
        for (int i = 0; i < 4; ++i) {
            // Taking the destination pitch from a different index than the source pitch catches a
            // form that mixes up the two.
            const int sp = oxtest::pitchesFor(width)[i], dp = oxtest::pitchesFor(width)[(i + 3) % 4];
            GuardedPlane src(width, 3, sp, oxtest::GuardSide::Before);
            src.fill(rng);
            GuardedPlane a(width, 3, dp), b(width, 3, dp);
            // Both destinations start with the same fill, so bytes that neither form writes
            // compare equal and a stray write by one form shows up.
            a.fill(0x42);
            b.fill(0x42);
            // Covers the whole signed 16-bit range of gains, with offsets from -2048 to 2048 and
            // shifts from 1 to 13.
            const int32_t gain = static_cast<int32_t>(rng() % 65536) - 32768;
            const int32_t offset = static_cast<int32_t>(rng() % 4097) - 2048;
            const int shift = 1 + static_cast<int>(rng() % 13);
            MapBytes(a.first(), dp, src.first(), sp, width, 3, gain, offset, shift);
            SelectMapBytes(f)(b.first(), dp, src.first(), sp, width, 3, gain, offset, shift);
            ASSERT_EQ(a.bytes(), b.bytes()) << width;
            ASSERT_TRUE(b.paddingEquals(0x42));
        }
    }
}

namespace {

// A plane whose rows are given by a function of (row, column).
template <class F>
std::vector<uint8_t> makePlane(int width, int height, F f)
{
    std::vector<uint8_t> p(static_cast<size_t>(width) * height);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
            p[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(f(r, x));
    return p;
}

// Returns two pictures per level, first the in-place result and then the copy, so callers can hold
// them all to one expected plane. The check inside is an EXPECT because a gtest ASSERT returns
// without a value and cannot be used in a function that returns one.
std::vector<std::vector<uint8_t>> allForms(const std::vector<uint8_t>& plane, int width, int height, int strength)
{
    std::vector<std::vector<uint8_t>> results;
    std::vector<SimdLevel> levels = oxtest::simdLevels();
    levels.insert(levels.begin(), SimdLevel::Plain);
    for (SimdLevel level : levels) {
        auto inPlace = plane;
        SelectDeinterlaceEdgeDirected(FeaturesForLevel(level))(inPlace.data(), width, width, height, strength);
        results.push_back(inPlace);
        // The 0xEE fill makes a row that the copy form fails to write differ from the expected
        // picture.
        std::vector<uint8_t> copy(plane.size(), 0xEE);
        EXPECT_EQ(SelectDeinterlaceEdgeDirectedCopy(FeaturesForLevel(level))(copy.data(), width, plane.data(), width,
                                                                             width, height, strength),
                  width);
        results.push_back(copy);
    }
    return results;
}

} // namespace

TEST(EdgeDirectedDeinterlace, ProgressivePicturesPassUnchanged)
{
    // Odd rows between their neighbours never comb.
    std::mt19937 rng(23);
    for (int height : {4, 5, 8, 31}) {
        const int width = 53;
        std::vector<uint8_t> plane(static_cast<size_t>(width) * height);
        for (int x = 0; x < width; ++x) {
            int value = static_cast<int>(rng() % 256);
            // The step is drawn once per column, so its sign is fixed and the column only rises,
            // only falls or stays level. A step of -2, for example, moves each row by 0 to -22.
            // Clamping keeps that order, so each inner sample lies between the ones above and
            // below it.
            const int step = static_cast<int>(rng() % 5) - 2;
            for (int r = 0; r < height; ++r) {
                plane[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
                value += step * static_cast<int>(rng() % 12);
            }
        }
        for (const auto& result : allForms(plane, width, height, 5))
            EXPECT_EQ(result, plane) << height;
    }
}

TEST(EdgeDirectedDeinterlace, CombedRowTakesTheEvenRows)
{
    // 255 between rows of 0: every direction agrees on 0, limited to [0, 0].
    const auto plane = makePlane(24, 4, [](int r, int) { return r == 1 ? 255 : 0; });
    for (const auto& result : allForms(plane, 24, 4, 5)) {
        EXPECT_EQ(std::vector<uint8_t>(result.begin() + 24, result.begin() + 48), std::vector<uint8_t>(24, 0));
        EXPECT_EQ(std::vector<uint8_t>(result.begin() + 72, result.end()), std::vector<uint8_t>(24, 0));
    }
    // A weak comb below the threshold stays: (6 >> 1) * (6 >> 1) = 9 is not above (9 * 9 + 2) >> 2 = 20.
    const auto weak = makePlane(24, 4, [](int r, int) { return r == 1 ? 106 : 100; });
    for (const auto& result : allForms(weak, 24, 4, 9))
        EXPECT_EQ(result, weak);
}

TEST(EdgeDirectedDeinterlace, DiagonalEdgesFollowTheDiagonal)
{
    // Even rows hold an edge that moves two samples per row; the odd rows are
    // combed (255). Interpolating along the diagonal puts the edge of each odd
    // row where it belongs; a vertical mean would give 100 around it.
    const int width = 64, height = 12;
    for (int direction : {1, -1}) {
        // For direction 1 the edge is at column 20 in row 0, 22 in row 1 and 24 in row 2. In row
        // 1, column 22 sees 200 at column 20 above and column 24 below, while column 21 sees 0 at
        // columns 19 and 23, so the edge lands exactly on 22. Over the 12 rows it stays between
        // columns 20 and 44, well inside the width of 64.
        auto edge = [&](int r) { return 32 + direction * (2 * r - height); };
        const auto plane = makePlane(width, height, [&](int r, int x) { return r % 2 ? 255 : x >= edge(r) ? 200 : 0; });
        const auto expected = makePlane(width, height, [&](int r, int x) {
            // For height 12 the limit is 9, so odd rows 1 to 9 are rebuilt. Row 11 has no even row
            // below it and keeps its 255.
            if (r % 2 && r <= 2 * (height / 2) - 3)
                return x >= edge(r) ? 200 : 0;
            return r % 2 ? 255 : x >= edge(r) ? 200 : 0;
        });
        for (const auto& result : allForms(plane, width, height, 5))
            EXPECT_EQ(result, expected) << direction;
    }
}

TEST(EdgeDirectedDeinterlace, CopyWritesEveryRow)
{
    // Small and odd heights: rows the deinterlacer does not decide are copied,
    // and nothing is read or written beyond the planes.
    std::mt19937 rng(24);
    for (int height : {1, 2, 3, 4, 5, 6, 7}) {
        for (int width : {1, 2, 3, 5, 17, 40}) {
            GuardedPlane src(width, height, width);
            src.fill(rng);
            for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2}) {
                // The negative pitch makes the destination run bottom-up, so the copy must step
                // each plane by its own signed pitch. The comparison is row by row and does not
                // depend on that direction.
                GuardedPlane dst(width, height, -width);
                dst.fill(0xEE);
                SelectDeinterlaceEdgeDirectedCopy(FeaturesForLevel(level))(dst.first(), -width, src.first(), width,
                                                                           width, height, 5);
                auto inPlace = src.rows();
                SelectDeinterlaceEdgeDirected(FeaturesForLevel(level))(inPlace.data(), width, width, height, 5);
                EXPECT_EQ(dst.rows(), inPlace) << width << "x" << height;
            }
        }
    }
}

TEST_P(PictureAdjustForms, DeinterlaceEqualsPlainOnGuardedPlanes)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(25);
    for (int width : oxtest::sweepWidths()) {
        for (int height : {4, 7, 10}) {
            for (int i = 0; i < 4; ++i) {
                const int sp = oxtest::pitchesFor(width)[i], dp = oxtest::pitchesFor(width)[(i + 1) % 4];
                // Alternating the guard side tests reads past the end of the source on even i and
                // reads before its start on odd i.
                GuardedPlane src(width, height, sp, i & 1 ? oxtest::GuardSide::Before : oxtest::GuardSide::After);
                // Coarse values comb often; a few 0 and 255 samples reach the ends of the range.
                for (int r = 0; r < height; ++r)
                    for (int x = 0; x < width; ++x) {
                        const unsigned v = rng() % 12;
                        // The middle draws 1 to 10 give 72 to 180 in steps of 12, so neighbouring
                        // rows often differ by enough to comb at strengths 0 to 11.
                        src.row(r)[x] = static_cast<uint8_t>(v == 0 ? 0 : v == 11 ? 255 : 60 + 12 * v);
                    }
                const int strength = static_cast<int>(rng() % 12);
                GuardedPlane a(width, height, dp), b(width, height, dp);
                a.fill(0x21);
                b.fill(0x21);
                DeinterlaceEdgeDirectedCopy(a.first(), dp, src.first(), sp, width, height, strength);
                SelectDeinterlaceEdgeDirectedCopy(f)(b.first(), dp, src.first(), sp, width, height, strength);
                ASSERT_EQ(a.bytes(), b.bytes()) << width << "x" << height << " strength " << strength;
                GuardedPlane c(width, height, sp), d(width, height, sp);
                // The in-place forms destroy their input, so each gets its own copy of the source,
                // at the source pitch.
                c.setBytes(src.bytes());
                d.setBytes(src.bytes());
                DeinterlaceEdgeDirected(c.first(), sp, width, height, strength);
                SelectDeinterlaceEdgeDirected(f)(d.first(), sp, width, height, strength);
                ASSERT_EQ(c.bytes(), d.bytes()) << width << "x" << height << " strength " << strength;
            }
        }
    }
}

// gtest accepts only letters, digits and underscores in these name suffixes, and they must be
// unique, so each level name has to meet that.
INSTANTIATE_TEST_SUITE_P(Simd, PictureAdjustForms, ::testing::ValuesIn(oxtest::simdLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
// Without this, gtest reports a failure when simdLevels() is empty and the suite therefore has no
// tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PictureAdjustForms);

}  // namespace picture_adjust_test
