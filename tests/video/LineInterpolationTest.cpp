#include <gtest/gtest.h>

#include <random>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "video/filters/LineInterpolation.h"
#include "support/TestSupport.h"

namespace line_interpolation_test {

using oxtest::GuardedPlane;

namespace {

// A one-column plane of the given rows, run through the copy form.
std::vector<uint8_t> copyColumn(const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> out(rows.size(), 0xEE);
    InterpolateLinesCopy(out.data(), 1, rows.data(), 1, 1, static_cast<int>(rows.size()));
    return out;
}

// Odd-row samples that stand out from both even neighbours in the same
// direction (a product of the differences above 900, e.g. 30 each way).
int combCount(const uint8_t* plane, int pitch, int width, int height)
{
    int count = 0;
    for (int r = 1; r + 1 < height; r += 2)
        for (int x = 0; x < width; ++x) {
            const int a = plane[(r - 1) * pitch + x], m = plane[r * pitch + x], c = plane[(r + 1) * pitch + x];
            if ((a - m) * (c - m) > 900)
                ++count;
        }
    return count;
}

} // namespace

TEST(LineInterpolation, TabledColumns)
{
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{100, 160, 102, 0}, {100, 101, 102, 0}},       // |a - c| = 2 below 30: the mean
        {{100, 101, 100, 0}, {100, 100, 100, 0}},       // a difference of 1 is enough
        {{100, 104, 102, 0}, {100, 104, 102, 0}},       // 2 is not below 2: strict
        {{7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7}},       // a still area stays
        {{0, 50, 100, 52}, {0, 50, 100, 100}},          // last row agrees with the odd row above
        {{0, 50, 100, 90}, {0, 50, 100, 90}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyColumn(c.in), c.out);
}

// In place, heights that are odd or below 4 and empty widths change nothing.
TEST(LineInterpolation, InPlaceHeightsOddOrBelowFourAndEmptyWidthsChangeNothing)
{
    for (int height : {0, 1, 2, 3, 5, 7}) {
        std::vector<uint8_t> plane(static_cast<size_t>(height) * 4, 0);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<uint8_t>((i / 4) % 2 ? 200 : 0);
        const auto before = plane;
        InterpolateLines(plane.data(), 4, 4, height);
        EXPECT_EQ(plane, before) << height;
    }
    uint8_t one = 9;
    InterpolateLines(&one, 1, 0, 4);
    EXPECT_EQ(one, 9);
    std::vector<uint8_t> dst(4, 0xEE);
    const std::vector<uint8_t> src(4, 1);
    InterpolateLinesCopy(dst.data(), 1, src.data(), 1, 0, 4);
    EXPECT_EQ(dst, std::vector<uint8_t>(4, 0xEE));
}

// The copy form writes every sample whatever the height: an odd row with an
// even row below is interpolated, rows that cannot be are copied.
TEST(LineInterpolation, CopyWritesEveryRowOfAnyHeight)
{
    struct Case {
        std::vector<uint8_t> in, out;
    } cases[] = {
        {{9}, {9}},                                       // one even row
        {{100, 160}, {100, 160}},                         // no row to decide from
        {{100, 160, 102}, {100, 101, 102}},               // 3 rows: row 1 between 0 and 2
        {{100, 160, 102, 170, 104}, {100, 101, 102, 103, 104}},
        {{100, 104, 102, 50, 100}, {100, 104, 102, 101, 100}},
        {{0, 50, 100, 52, 7, 9, 11}, {0, 50, 100, 52, 7, 9, 11}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyColumn(c.in), c.out) << c.in.size() << " rows";
}

TEST(LineInterpolation, InPlaceDecidesTheLastRowFromTheInterpolatedRowAbove)
{
    // Row 1 becomes 50; the last row then agrees with it and takes row 2,
    // while the copy form compares it with the original 255.
    std::vector<uint8_t> plane = {0, 255, 100, 52};
    InterpolateLines(plane.data(), 1, 1, 4);
    EXPECT_EQ(plane, (std::vector<uint8_t>{0, 50, 100, 100}));
    EXPECT_EQ(copyColumn({0, 255, 100, 52}), (std::vector<uint8_t>{0, 50, 100, 52}));
}

class LineInterpolationForms : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(LineInterpolationForms, EqualPlainForEveryWidthAndPitch)
{
    const uint32_t f = FeaturesForLevel(GetParam());
    std::mt19937 rng(4);
    for (int width : oxtest::sweepWidths()) {
        for (int height : {1, 2, 3, 4, 5, 6, 9, 10}) {
            for (int i = 0; i < 4; ++i) {
                const int sp = oxtest::pitchesFor(width)[i], dp = oxtest::pitchesFor(width)[(i + 1) % 4];
                GuardedPlane src(width, height, sp);
                // Few distinct values make every branch of the test likely.
                for (int r = 0; r < height; ++r)
                    for (int x = 0; x < width; ++x)
                        src.row(r)[x] = static_cast<uint8_t>(100 + static_cast<int>(rng() % 9) * 7 - 28);
                GuardedPlane a(width, height, dp), b(width, height, dp, oxtest::GuardSide::Before);
                a.fill(0x11);
                b.fill(0x11);
                InterpolateLinesCopy(a.first(), dp, src.first(), sp, width, height);
                SelectInterpolateLinesCopy(f)(b.first(), dp, src.first(), sp, width, height);
                ASSERT_EQ(a.rows(), b.rows()) << width << " " << height << " " << i;
                ASSERT_TRUE(b.paddingEquals(0x11));

                GuardedPlane c(width, height, sp), d(width, height, sp);
                c.setBytes(src.bytes());
                d.setBytes(src.bytes());
                InterpolateLines(c.first(), sp, width, height);
                SelectInterpolateLines(f)(d.first(), sp, width, height);
                ASSERT_EQ(c.bytes(), d.bytes()) << width << " " << height << " " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, LineInterpolationForms, ::testing::ValuesIn(oxtest::simdLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LineInterpolationForms);

TEST(LineInterpolation, RemovesTheCombOfAnInterlacedClip)
{
    // Two fields from different times woven into each frame comb wherever
    // something moves.
    const auto frames =
        oxtest::ffmpegFrames("testsrc2=size=352x288:rate=50", "tinterlace=mode=interleave_top", 4, 352, 288);
    if (frames.empty())
        OXTEST_MISSING() << "ffmpeg not available";
    for (const auto& frame : frames) {
        const int before = combCount(frame.y.data(), 352, 352, 288);
        std::vector<uint8_t> out(frame.y.size());
        SelectInterpolateLinesCopy(QueryCpuFeatures())(out.data(), 352, frame.y.data(), 352, 352, 288);
        const int after = combCount(out.data(), 352, 352, 288);
        EXPECT_GT(before, 500);
        EXPECT_LT(after, before / 10) << before;
        for (int r = 0; r < 288; r += 2)
            ASSERT_EQ(0, memcmp(out.data() + r * 352, frame.y.data() + r * 352, 352));
    }
}

}  // namespace line_interpolation_test
