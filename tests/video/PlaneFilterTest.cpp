/*
 * Checks spatial and temporal picture filtering, for one plane and for three. Expected values come
 * from a slow reference, from hand-worked samples, or from the plain functions, against which the
 * SIMD forms are compared. The filter objects are driven in a fixed order: init stores modes,
 * strengths and size, allocate builds the buffers or refuses, and process then works in place, its
 * first picture filling the history that later pictures are mixed with. Random input is seeded in
 * each test, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "GuardedPlane.h"
#include "PictureSource.h"
#include "video/filters/PlaneFilter.h"
#include "support/TestSupport.h"

namespace plane_filter_test {

using oxtest::GuardedPlane;

namespace {

// Halves round up: avg(1, 2) is 2. Because every step rounds, the nesting order in the reference
// below is part of the definition; adding all the samples and dividing once would give other
// results.
int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// A plane as a plain vector with its size.
struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> data;
    // Rows are packed without padding, so the width doubles as the pitch when the data is handed
    // to a filter.
    Plane(int w, int h, uint8_t value = 0) : width(w), height(h), data(static_cast<size_t>(w) * h, value) {}
    uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
};

Plane randomPlane(std::mt19937& rng, int w, int h)
{
    Plane p(w, h);
    for (auto& b : p.data)
        b = static_cast<uint8_t>(rng());
    return p;
}

// The spatial filters written straight from their definitions, reading an
// unfiltered copy.
Plane referenceSpatial(const Plane& in, int mode)
{
    // Mode 3 mirrors at the border without repeating the edge sample: -1 reads 1 and n reads n -
    // 2. The other modes repeat the edge, so -1 reads 0 and n reads n - 1.
    const bool mirror = mode == 3;
    auto fix = [mirror](int i, int n) {
        // The limits matter for planes one sample wide or high: with n = 1 the mirrored index 1
        // does not exist and min(1, 0) falls back to 0.
        if (i < 0)
            return mirror ? std::min(1, n - 1) : 0;
        if (i >= n)
            return mirror ? std::max(n - 2, 0) : n - 1;
        return i;
    };
    auto s = [&](int x, int y) { return static_cast<int>(in.at(fix(x, in.width), fix(y, in.height))); };
    Plane out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int v = 0;
            if (mode == 1) {
                // The vertical and the horizontal neighbours are each averaged with the centre,
                // then the two results are joined. A lone 100 among zeros gives avg(50, 50) = 50,
                // so the centre carries half the weight.
                v = avg(avg(avg(s(x, y - 1), s(x, y + 1)), s(x, y)), avg(avg(s(x - 1, y), s(x + 1, y)), s(x, y)));
            } else if (mode == 2) {
                // Each row is weighted 1-2-1 and the three row results are weighted 1-2-1 again. A
                // lone 160 among zeros gives 80 for its own row and 40 at the end, a quarter of
                // its value.
                auto h = [&](int r) { return avg(avg(s(x - 1, r), s(x + 1, r)), s(x, r)); };
                v = avg(avg(h(y - 1), h(y + 1)), h(y));
            } else {
                std::vector<int> window;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        window.push_back(s(x + dx, y + dy));
                // With nine sorted samples, index 4 has four on either side and is the median.
                // Mirrored samples count as often as they are read.
                std::sort(window.begin(), window.end());
                v = window[4];
            }
            out.at(x, y) = static_cast<uint8_t>(v);
        }
    return out;
}

// Every mode other than 1 and 2 yields the third filter, so callers must keep to 1 to 3.
PlaneSpatialFilterFn plainSpatial(int mode)
{
    return mode == 1 ? &PlaneSpatialFilter1 : mode == 2 ? &PlaneSpatialFilter2 : &PlaneSpatialFilter3;
}

// Both planes need the same size, and at least one sample, since the sum is divided by the sample
// count of the first.
double meanSquaredError(const Plane& a, const Plane& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        const double d = static_cast<double>(a.data[i]) - b.data[i];
        sum += d * d;
    }
    return sum / static_cast<double>(a.data.size());
}

} // namespace

// In place on guarded planes of every small size and pitch, and from one plane
// into another: the result is the definition's, read from unfiltered samples.
TEST(PlaneFilter, SpatialFiltersMatchTheirDefinitions)
{
    std::mt19937 rng(41);
    std::vector<std::pair<int, int>> sizes;
    // Sixty sizes, including single rows and columns, where every neighbour on one axis comes from
    // the border rule.
    for (int w = 1; w <= 12; ++w)
        for (int h = 1; h <= 5; ++h)
            sizes.push_back({w, h});
    sizes.insert(sizes.end(), {{37, 19}, {64, 3}, {2, 33}});
    for (int mode = 1; mode <= 3; ++mode)
        for (auto [w, h] : sizes) {
            const Plane in = randomPlane(rng, w, h);
            const Plane expected = referenceSpatial(in, mode);
            for (int pitch : oxtest::pitchesFor(w)) {
                GuardedPlane plane(w, h, pitch);
                // The rows are copied one at a time because the guarded plane's pitch can differ
                // from the packed width.
                for (int y = 0; y < h; ++y)
                    std::copy_n(&in.data[static_cast<size_t>(y) * w], w, plane.row(y));
                // The line buffer for the in-place run has exactly w bytes and is guarded too, so
                // using more than one row's width of it is noticed.
                GuardedPlane line(w, 1, w);
                // Source and destination are the same plane. The filter therefore has to keep the
                // unfiltered samples it still needs in the line buffer; reading back its own
                // output would differ from the reference.
                plainSpatial(mode)(plane.first(), pitch, plane.first(), pitch, line.first(), w, h);
                ASSERT_EQ(plane.rows(), expected.data) << "mode " << mode << " " << w << "x" << h << " pitch " << pitch;
            }
            // The 0xEE fill makes samples that the filter leaves unwritten stand out against the
            // expected ones.
            Plane out(w, h, 0xEE);
            std::vector<uint8_t> line(static_cast<size_t>(w) + 2);
            plainSpatial(mode)(out.data.data(), w, in.data.data(), w, line.data(), w, h);
            ASSERT_EQ(out.data, expected.data) << "mode " << mode << " " << w << "x" << h;
        }
}

TEST(PlaneFilter, BlendPreviousFollowsTheDifference)
{
    // History 100, strengths 4 and 8.
    CPlaneFilter f;
    f.init(TEMPORAL_BLEND, SPATIAL_NONE, 4, 8, 0, 5, 1);
    ASSERT_EQ(f.allocate(), PictureFilterOk);
    uint8_t first[5] = {100, 100, 100, 100, 100};
    // The first picture just loads the history with 100; its output is not checked.
    f.process(first, 5);
    uint8_t picture[5] = {103, 106, 109, 97, 0};
    f.process(picture, 5);
    // The differences from the history are 3, 6, 9, -3 and -100. Up to strength 4 the result lies
    // close to the history (103 gives 101, 97 gives 99), between 4 and 8 it lies closer to the
    // picture (106 gives 104), and beyond 8 the sample is kept (109 and 0).
    const uint8_t expected[5] = {101, 104, 109, 99, 0};
    EXPECT_TRUE(std::equal(picture, picture + 5, expected));
    // The history takes over the filtered samples, not the incoming ones.
    EXPECT_TRUE(std::equal(f.history(0), f.history(0) + 5, expected));
}

TEST(PlaneFilter, RecursiveFilterKeepsAStillPicture)
{
    std::mt19937 rng(42);
    const Plane still = randomPlane(rng, 64, 40);
    CPlaneFilter f;
    f.init(TEMPORAL_RECURSIVE, SPATIAL_NONE, 750, 1500, 3000, 64, 40);
    ASSERT_EQ(f.allocate(), PictureFilterOk);
    // The first picture fills the history and the next three are mixed with it. Each round starts
    // from a fresh copy because process overwrites its input.
    for (int i = 0; i < 4; ++i) {
        Plane p = still;
        f.process(p.data.data(), 64);
        ASSERT_EQ(p.data, still.data) << i;
    }
}

// Incomplete blocks at the right and bottom are neither filtered nor
// remembered; whole blocks are, also beyond 256 blocks per row.
TEST(PlaneFilter, RecursiveFilterWorksOnWholeBlocksOnly)
{
    // 13 x 13 holds a single whole 8 x 8 block. 4100 x 20 holds 512 blocks in each of two rows and
    // leaves four columns and four rows over.
    for (auto [w, h] : {std::pair{13, 13}, std::pair{4100, 20}}) {
        CPlaneFilter f;
        // Thresholds this high lie above any difference that 100 and 102 can produce, so every
        // whole block gets the strongest mixing.
        f.init(TEMPORAL_RECURSIVE, SPATIAL_NONE, 1 << 30, 1 << 30, 1 << 30, w, h);
        ASSERT_EQ(f.allocate(), PictureFilterOk);
        // With a negative pitch the next row lies at a lower address, so the block walk has to
        // follow the sign of the pitch.
        GuardedPlane plane(w, h, -w);
        plane.fill(100);
        f.process(plane.first(), -w);
        plane.fill(102);
        f.process(plane.first(), -w);
        // Whole blocks take 7/8 of the history (100), the rest stays 102.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Integer division runs first, so w / 8 * 8 rounds down: 13 becomes 8 and 4100
                // becomes 4096. Inside, (7 * 100 + 102) / 8 is 100.25, stored as 100.
                const bool whole = x < w / 8 * 8 && y < h / 8 * 8;
                ASSERT_EQ(plane.row(y)[x], whole ? 100 : 102) << w << " " << x << "," << y;
            }
    }
}

TEST(PlaneFilter, AverageLeavesIdenticalPicturesUnchanged)
{
    std::mt19937 rng(43);
    for (int n = kAverageMinPictures; n <= kAverageMaxPictures; ++n)
        for (int shift : {0, 2, 5}) {
            CPlaneFilter f;
            f.init(TEMPORAL_AVERAGE, SPATIAL_NONE, shift, n, 0, 19, 7);
            ASSERT_EQ(f.allocate(), PictureFilterOk);
            Plane still = randomPlane(rng, 19, 7);
            // Both ends of the sample range are set by hand, so a rounding bias or an overflow in
            // the sums would show there whatever the random data holds.
            still.at(0, 0) = 0;
            still.at(1, 0) = 255;
            still.at(2, 0) = 100;
            // Two pictures more than the history is long, so the ring wraps and its oldest slots
            // are used again.
            for (int i = 0; i < n + 2; ++i) {
                Plane p = still;
                f.process(p.data.data(), 19);
                ASSERT_EQ(p.data, still.data) << "N " << n << " shift " << shift << " picture " << i;
            }
        }
}

TEST(PlaneFilter, AverageRefusesHistoriesOutsideTwoToTwelve)
{
    // The values lie on both sides of the accepted range, with 1 and 13 directly at its borders.
    for (int n : {-1, 0, 1, 13, 200}) {
        CPlaneFilter f;
        f.init(TEMPORAL_AVERAGE, SPATIAL_NONE, 2, n, 0, 16, 16);
        EXPECT_EQ(f.allocate(), PictureFilterBadParameter) << n;
        EXPECT_FALSE(f.allocated());
        Plane p(16, 16, 9);
        // After a refused allocate, process must leave the picture as it is.
        f.process(p.data.data(), 16);
        EXPECT_EQ(p.data, std::vector<uint8_t>(256, 9));
    }
    // A new strength2 does not change the length of an allocated history.
    CPlaneFilter f;
    f.init(TEMPORAL_AVERAGE, SPATIAL_NONE, 2, 3, 0, 16, 16);
    ASSERT_EQ(f.allocate(), PictureFilterOk);
    f.setStrengths(2, 12, 0);
    EXPECT_EQ(f.historyCount(), 3);
    EXPECT_EQ(f.strength2(), 12);
    // Five pictures go round a ring of three while strength2 already says 12, so the ring has to
    // run on the allocated length.
    for (int i = 0; i < 5; ++i) {
        Plane p(16, 16, static_cast<uint8_t>(50 + i));
        f.process(p.data.data(), 16);
    }
}

// A still scene with fresh noise in every picture: each temporal mode brings
// the pictures closer to the clean scene.
TEST(PlaneFilter, TemporalModesReduceNoiseOfAStillScene)
{
    const auto clean = oxtest::ffmpegFrames("smptebars=size=176x144:rate=25", "", 1, 176, 144);
    const auto noisy = oxtest::ffmpegFrames("smptebars=size=176x144:rate=25", "noise=alls=12:allf=t", 12, 176, 144);
    if (clean.empty() || noisy.size() < 12)
        OXTEST_MISSING() << "ffmpeg not available";
    Plane reference(176, 144);
    reference.data = clean[0].y;
    struct Case {
        int temporal, spatial, s1, s2, s3;
    } cases[] = {
        {TEMPORAL_RECURSIVE, SPATIAL_NONE, 10000, 20000, 40000},
        {TEMPORAL_BLEND, SPATIAL_NONE, 12, 24, 0},
        {TEMPORAL_BLEND, SPATIAL_MEDIAN, 12, 24, 0},
        {TEMPORAL_AVERAGE, SPATIAL_NONE, 6, 6, 0},
    };
    for (const auto& c : cases) {
        CPictureFilter filter;
        filter.init420(c.temporal, c.spatial, c.s1, c.s2, c.s3, 176, 144);
        ASSERT_EQ(filter.allocate(), PictureFilterOk);
        double before = 0, after = 0;
        for (size_t i = 0; i < noisy.size(); ++i) {
            // The filter overwrites its input, and the noisy original is still needed for the
            // comparison below.
            auto frame = noisy[i];
            filter.process(frame.y.data(), 176, frame.u.data(), 88, frame.v.data(), 88);
            // The first six pictures let the history build up. The averaging case keeps six
            // pictures, and its slots all start out as copies of the first one, so early results
            // would understate the gain.
            if (i < 6)
                continue;
            Plane in(176, 144), out(176, 144);
            in.data = noisy[i].y;
            out.data = frame.y;
            before += meanSquaredError(in, reference);
            after += meanSquaredError(out, reference);
        }
        // Less than half the summed squared error, which is a gain of a good 3 dB.
        EXPECT_LT(after, before * 0.5) << c.temporal << " " << c.spatial;
    }
}

TEST(PlaneFilter, ChromaPlanesOfTheTwoLayouts)
{
    struct Case {
        bool is420;
        int temporal, s1, s2, s3;
        int chromaHeight, c1, c2, c3;
    } cases[] = {
        {true, TEMPORAL_RECURSIVE, 750, 1500, 3000, 288, 375, 750, 1500},
        {true, TEMPORAL_BLEND, 4, 8, 5, 288, 2, 4, 3},
        {true, TEMPORAL_AVERAGE, 3, 5, 7, 288, 3, 5, 7},
        {false, TEMPORAL_RECURSIVE, 750, 1500, 3000, 576, 375, 750, 1500},
    };
    for (const auto& c : cases) {
        CPictureFilter f;
        if (c.is420)
            f.init420(c.temporal, SPATIAL_NONE, c.s1, c.s2, c.s3, 720, 576);
        else
            f.init422(c.temporal, SPATIAL_NONE, c.s1, c.s2, c.s3, 720, 576);
        // Sizes and strengths can be read after init alone; no buffers are allocated in this test.
        EXPECT_EQ(f.plane(0).width(), 720);
        EXPECT_EQ(f.plane(0).height(), 576);
        EXPECT_EQ(f.plane(0).strength1(), c.s1);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(f.plane(i).width(), 360);
            EXPECT_EQ(f.plane(i).height(), c.chromaHeight);
            EXPECT_EQ(f.plane(i).strength1(), c.c1);
            EXPECT_EQ(f.plane(i).strength2(), c.c2);
            EXPECT_EQ(f.plane(i).strength3(), c.c3);
        }
        // setStrengths halves for chroma by the same rule.
        f.setStrengths(c.s1, c.s2, c.s3);
        EXPECT_EQ(f.plane(2).strength1(), c.c1);
        EXPECT_EQ(f.plane(2).strength3(), c.c3);
    }
}

TEST(PlaneFilter, FirstPictureIsOnlySpatiallyFilteredAndFillsTheHistory)
{
    std::mt19937 rng(44);
    const Plane in = randomPlane(rng, 23, 17);
    const Plane expected = referenceSpatial(in, 2);
    CPlaneFilter f;
    f.init(TEMPORAL_AVERAGE, SPATIAL_BINOMIAL, 2, 4, 0, 23, 17);
    ASSERT_EQ(f.allocate(), PictureFilterOk);
    for (int round = 0; round < 2; ++round) {
        Plane p = in;
        f.process(p.data.data(), 23);
        EXPECT_EQ(p.data, expected.data);
        // One picture fills all four slots of the ring, and with the filtered samples.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(std::equal(expected.data.begin(), expected.data.end(), f.history(i))) << i;
        // Another picture moves the ring; a reset starts over.
        Plane other = randomPlane(rng, 23, 17);
        f.process(other.data.data(), 23);
        f.restart();
    }
}

TEST(PlaneFilter, SetModesRebuildsOnlyWhenBuffersChange)
{
    CPictureFilter f;
    f.init420(TEMPORAL_BLEND, SPATIAL_NONE, 4, 8, 0, 32, 16);
    ASSERT_EQ(f.allocate(), PictureFilterOk);
    EXPECT_FALSE(f.plane(0).hasLineBuffer());
    const uint8_t* history = f.plane(0).history(0);

    // 0 -> 1 needs a line buffer: rebuilt, and the filter runs.
    ASSERT_EQ(f.setModes(TEMPORAL_BLEND, SPATIAL_CROSS), PictureFilterOk);
    EXPECT_TRUE(f.plane(0).hasLineBuffer());
    std::vector<uint8_t> y(32 * 16, 50), u(16 * 8, 60), v(16 * 8, 70);
    for (int i = 0; i < 3; ++i)
        f.process(y.data(), 32, u.data(), 16, v.data(), 16);
    EXPECT_EQ(y, std::vector<uint8_t>(32 * 16, 50));

    // 1 -> 2 keeps the buffers.
    history = f.plane(0).history(0);
    ASSERT_EQ(f.setModes(TEMPORAL_BLEND, SPATIAL_BINOMIAL), PictureFilterOk);
    // The same address shows that the history was kept and not built anew.
    EXPECT_EQ(f.plane(0).history(0), history);
    EXPECT_EQ(f.plane(0).spatialMode(), SPATIAL_BINOMIAL);

    // A new temporal mode gets its own history, its length from strength2.
    ASSERT_EQ(f.setModes(TEMPORAL_AVERAGE, SPATIAL_NONE), PictureFilterOk);
    // The blend set-up had already halved strength2 for chroma, and the mode change takes the
    // stored values as they are. Luma therefore averages 8 pictures and chroma 4.
    EXPECT_EQ(f.plane(0).historyCount(), 8);
    EXPECT_EQ(f.plane(1).historyCount(), 4);
    for (int i = 0; i < 3; ++i)
        f.process(y.data(), 32, u.data(), 16, v.data(), 16);
    EXPECT_EQ(y, std::vector<uint8_t>(32 * 16, 50));
}

TEST(PlaneFilter, AFailingPlaneReleasesThePlanesBeforeIt)
{
    // A one-column picture has chroma planes of width 0.
    CPictureFilter f;
    f.init420(TEMPORAL_BLEND, SPATIAL_CROSS, 4, 8, 0, 1, 16);
    // The luma plane is valid and is allocated first; the chroma planes fail with 1 / 2 = 0
    // columns, and luma must then be given back as well.
    EXPECT_EQ(f.allocate(), PictureFilterBadParameter);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(f.plane(i).allocated()) << i;
    uint8_t y[16] = {}, c[1] = {};
    f.process(y, 1, c, 1, c, 1);

    // A mode 3 set-up with a history of one picture is refused by setModes.
    CPictureFilter g;
    // In blend mode a strength2 of 1 is a valid threshold. Read as a history length by the
    // averaging mode, it is too short.
    g.init420(TEMPORAL_BLEND, SPATIAL_NONE, 3, 1, 0, 16, 16);
    ASSERT_EQ(g.allocate(), PictureFilterOk);
    EXPECT_EQ(g.setModes(TEMPORAL_AVERAGE, SPATIAL_NONE), PictureFilterBadParameter);
    EXPECT_FALSE(g.plane(0).allocated());
    std::vector<uint8_t> plane(256, 7);
    // The chroma arguments point into the luma buffer, so a single comparison shows that no plane
    // was written.
    g.process(plane.data(), 16, plane.data(), 8, plane.data(), 8);
    EXPECT_EQ(plane, std::vector<uint8_t>(256, 7));
}

// Every mode on guarded planes of small and odd sizes: nothing outside the
// plane is read or written.
TEST(PlaneFilter, NeverTouchesMemoryOutsideThePlane)
{
    std::mt19937 rng(45);
    std::vector<std::pair<int, int>> sizes = {{1, 1}, {2, 2}, {3, 1}, {13, 7}, {29, 21}, {1920, 9}};
    for (int w = 8; w <= 23; ++w)
        sizes.push_back({w, 8 + w % 5});
    for (int temporal = TEMPORAL_NONE; temporal <= TEMPORAL_AVERAGE; ++temporal)
        for (int spatial = SPATIAL_NONE; spatial <= SPATIAL_MEDIAN; ++spatial)
            for (auto [w, h] : sizes) {
                // Picks one of four pitches from size and modes, which spreads the pitches over
                // the combinations without running each one four times.
                const int pitch = oxtest::pitchesFor(w)[(w + temporal + spatial) % 4];
                CPlaneFilter f;
                // The averaging mode needs a small first strength and a history length, here 3 and
                // 3; the other modes read these values as thresholds.
                f.init(temporal, spatial, temporal == TEMPORAL_AVERAGE ? 3 : 500,
                       temporal == TEMPORAL_AVERAGE ? 3 : 1000, 2000, w, h);
                ASSERT_EQ(f.allocate(), PictureFilterOk);
                GuardedPlane plane(w, h, pitch, (w & 1) ? oxtest::GuardSide::Before : oxtest::GuardSide::After);
                for (int i = 0; i < 4; ++i) {
                    plane.fill(rng);
                    f.process(plane.first(), pitch);
                }
            }
}

class PlaneFilterForms : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(PlaneFilterForms, EqualPlain)
{
    const uint32_t features = FeaturesForLevel(GetParam());
    std::mt19937 rng(46);
    for (int width : oxtest::sweepWidths()) {
        // Heights run from 9 to 16, so the recursive filter meets every count of leftover rows
        // below a whole block.
        const int height = 9 + width % 8;
        for (int i = 0; i < 4; ++i) {
            const int pitch = oxtest::pitchesFor(width)[i];
            GuardedPlane a(width, height, pitch), b(width, height, pitch, oxtest::GuardSide::Before);
            GuardedPlane ha(width, height, width), hb(width, height, width);
            a.fill(rng);
            b.setBytes(a.bytes());
            // A history close to the picture reaches every threshold.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ha.row(y)[x] = static_cast<uint8_t>(std::clamp(a.row(y)[x] + static_cast<int>(rng() % 21) - 10, 0, 255));
            hb.setBytes(ha.bytes());
            std::vector<uint8_t> la(static_cast<size_t>(width) + 2), lb(la.size());
            // Each stage works on the output of the one before it. Both sides must therefore stay
            // identical throughout, or later comparisons would start from different pictures.
            for (int mode = 1; mode <= 2; ++mode) {
                plainSpatial(mode)(a.first(), pitch, a.first(), pitch, la.data(), width, height);
                (mode == 1 ? SelectPlaneSpatialFilter1 : SelectPlaneSpatialFilter2)(features)(
                    b.first(), pitch, b.first(), pitch, lb.data(), width, height);
                ASSERT_EQ(a.bytes(), b.bytes()) << "spatial " << mode << " width " << width << " pitch " << pitch;
            }
            // Besides an ordinary pair these are limits: zero, values outside the byte range, and
            // the largest difference two samples can have.
            const std::pair<int, int> strengths[] = {{3, 7}, {0, 0}, {-1, 300}, {255, 255}};
            for (int spatial = 0; spatial <= 2; ++spatial) {
                // Over the four pitches each spatial mode meets each pair of strengths once.
                const auto [s1, s2] = strengths[(spatial + i) % 4];
                PlaneBlendPreviousSpatial(a.first(), pitch, ha.first(), width, la.data(), width, height, s1, s2, spatial);
                SelectPlaneBlendPreviousSpatial(features)(b.first(), pitch, hb.first(), width, lb.data(), width, height,
                                                          s1, s2, spatial);
                ASSERT_EQ(a.bytes(), b.bytes()) << "blend " << spatial << " width " << width << " " << s1 << "/" << s2;
                ASSERT_EQ(ha.bytes(), hb.bytes()) << "blend " << spatial << " width " << width;
            }
            std::vector<int32_t> ta(static_cast<size_t>(RecursiveFilterTableEntries(width, height))), tb(ta.size());
            // Table and history carry over from round to round, so a difference in the stored
            // state would also surface in later pictures.
            for (int round = 0; round < 3; ++round) {
                PlaneRecursiveFilter(a.first(), pitch, ha.first(), width, ta.data(), width, height, 200, 900, 3000);
                SelectPlaneRecursiveFilter(features)(b.first(), pitch, hb.first(), width, tb.data(), width, height, 200,
                                                     900, 3000);
                ASSERT_EQ(a.bytes(), b.bytes()) << "recursive width " << width;
                ASSERT_EQ(ta, tb);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simd, PlaneFilterForms, ::testing::ValuesIn(oxtest::simdLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
// If simdLevels() returns nothing, no case is generated; GoogleTest would report that as a failure
// without this line.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PlaneFilterForms);

}  // namespace plane_filter_test
