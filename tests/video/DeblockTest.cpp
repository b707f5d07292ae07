#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "DeblockClip.h"
#include "GuardedPlane.h"
#include "video/filters/DeblockPicture.h"
#include "video/filters/PlaneFilter.h"
#include "support/TestSupport.h"

namespace deblock_test {

using oxtest::GuardedPlane;

namespace {

struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> data;
    Plane(int w, int h, uint8_t value = 0) : width(w), height(h), data(static_cast<size_t>(w) * h, value) {}
    uint8_t& at(int x, int y) { return data[static_cast<size_t>(y) * width + x]; }
    uint8_t at(int x, int y) const { return data[static_cast<size_t>(y) * width + x]; }
    std::vector<uint8_t> row(int y) const { return {&data[static_cast<size_t>(y) * width], &data[static_cast<size_t>(y + 1) * width]}; }
    std::vector<uint8_t> column(int x) const
    {
        std::vector<uint8_t> c;
        for (int y = 0; y < height; ++y)
            c.push_back(at(x, y));
        return c;
    }
};

PostProcessorParams paramsWith(int flags)
{
    PostProcessorParams p;
    InitPostProcessorParams(&p);
    p.flags = flags;
    return p;
}

// A quantiser table of one value for a plane (luma shift 4).
std::vector<uint8_t> qpTable(int width, int height, uint8_t value)
{
    return std::vector<uint8_t>(static_cast<size_t>(std::max(1, width >> 4)) * std::max(1, height >> 4), value);
}

// Filters a plane into a fresh one with luma quantisers.
Plane deblock(const Plane& in, const PostProcessorParams& params, uint8_t qp)
{
    Plane out(in.width, in.height, 0xEE);
    const auto table = qpTable(in.width, in.height, qp);
    std::vector<uint8_t> line(static_cast<size_t>(in.width) + 2);
    DeblockPicture(out.data.data(), in.width, nullptr, 0, nullptr, in.data.data(), in.width, table.data(),
                   std::max(1, in.width >> 4), std::max(1, in.width >> 4), std::max(1, in.height >> 4), 4, line.data(), in.width, in.height, params);
    return out;
}

Plane randomPlane(std::mt19937& rng, int w, int h)
{
    Plane p(w, h);
    for (auto& b : p.data)
        b = static_cast<uint8_t>(rng());
    return p;
}

// Smooth areas with block offsets and some noise: every filter has work.
Plane blockyPlane(std::mt19937& rng, int w, int h)
{
    Plane p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.at(x, y) = static_cast<uint8_t>(60 + x / 2 + y / 3 + ((x / 8 * 5 + y / 8 * 3) % 4) * 6 + rng() % 4 +
                                              (x % 16 == 3 && y % 16 < 8 ? 90 : 0));
    return p;
}

constexpr int kAllFlags = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING | PP_SHARPEN;

} // namespace

TEST(Deblock, StrengthsFromTheSettings)
{
    struct Case {
        double amount, activity, attenuation;
        int32_t P, Q, R, S, G;
    } cases[] = {
        {2.0, 4.0, 0.25, 1024, 2048, 240, 244, -16},
        {0, 0, 0, 0, 0, 256, 256, 0},
        {100, 20, 10, 16384, 8192, 0, 64, 32},           // clamped to 32, 16, 4
        {-5, -1, -3, -512, 0, 256, 256, 0},              // clamped to -1, 0, -1
        {1.0009765625, 0.0009765625, 0, 513, 0, 256, 256, 0}, // 512.5 rounds away from zero; 0.5 truncates
        {-0.5009765625, 1.0, 1.0, -257, 512, 192, 208, -28},
    };
    for (const auto& c : cases) {
        int32_t P, Q, R, S;
        ComputeDeblockStrengths(&P, &Q, &R, &S, c.amount, c.activity, c.attenuation);
        EXPECT_EQ(P, c.P) << c.amount;
        EXPECT_EQ(Q, c.Q) << c.activity;
        EXPECT_EQ(R, c.R) << c.attenuation;
        EXPECT_EQ(S, c.S) << c.attenuation;
        EXPECT_EQ(SharpenOffset(Q), c.G) << c.activity;
    }
}

TEST(Deblock, SharpenWeightsFallTowardsTheBlockBorder)
{
    int32_t w[64];
    BuildSharpenWeights(w, 2048, 240, 244);
    EXPECT_EQ(w[0], 1800);          // (2048 * 240 >> 8) * 240 >> 8
    EXPECT_EQ(w[1], 1830);          // (2048 * 244 >> 8) * 240 >> 8
    EXPECT_EQ(w[9], 1860);          // (2048 * 244 >> 8) * 244 >> 8
    EXPECT_EQ(w[3 * 8 + 3], 2048);  // inner samples keep Q
    EXPECT_EQ(w[7 * 8 + 7], w[0]);
    EXPECT_EQ(w[6 * 8 + 2], 1952);
    EXPECT_EQ(w[2 * 8 + 7], 1920);
}

TEST(Deblock, NoOptionsCopiesTheSource)
{
    std::mt19937 rng(51);
    const Plane in = randomPlane(rng, 40, 24);
    EXPECT_EQ(deblock(in, paramsWith(0), 10).data, in.data);
    // In place the plane stays.
    Plane same = in;
    const auto table = qpTable(40, 24, 10);
    DeblockPicture(same.data.data(), 40, nullptr, 0, nullptr, same.data.data(), 40, table.data(), 2, 2, 1, 4, nullptr, 40, 24,
                   paramsWith(0));
    EXPECT_EQ(same.data, in.data);
}

TEST(Deblock, PlanesThatLeaveNothingToDo)
{
    std::mt19937 rng(52);
    // One block: no edges, and the per-block work needs two block columns.
    const Plane one = randomPlane(rng, 8, 8);
    EXPECT_EQ(deblock(one, paramsWith(kAllFlags), 20).data, one.data);
    // A flat picture stays flat with every option.
    const Plane flat(48, 40, 77);
    EXPECT_EQ(deblock(flat, paramsWith(kAllFlags), 4).data, flat.data);
    // One block column only gets its horizontal edges.
    Plane column(8, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 8; ++x)
            column.at(x, y) = static_cast<uint8_t>(y < 8 ? 100 : 110);
    const Plane out = deblock(column, paramsWith(kAllFlags), 8);
    EXPECT_EQ(out.column(3), (std::vector<uint8_t>{100, 100, 100, 100, 101, 101, 103, 104, 106, 108, 109, 109, 110, 110,
                                                   110, 110, 110, 110, 110, 110, 110, 110, 110, 110}));
}

// A step of 10 at a block edge in a flat area with quantiser 8: flat mode
// turns the eight samples beside the edge into a ramp; with a flat count too
// high for flat mode the default mode moves the two edge samples by 2; a step
// of 40 is more than twice the quantiser and the default mode leaves it.
TEST(Deblock, EdgeFilterModes)
{
    struct Case {
        int low, high, thr2;
        std::vector<uint8_t> line;
    } cases[] = {
        {100, 110, 6, {100, 100, 100, 100, 101, 101, 103, 104, 106, 108, 109, 109, 110, 110, 110, 110}},
        {100, 110, 10, {100, 100, 100, 100, 100, 100, 100, 102, 108, 110, 110, 110, 110, 110, 110, 110}},
        {110, 100, 10, {110, 110, 110, 110, 110, 110, 110, 108, 102, 100, 100, 100, 100, 100, 100, 100}},
        {100, 140, 6, {100, 100, 100, 100, 100, 100, 100, 100, 140, 140, 140, 140, 140, 140, 140, 140}},
    };
    for (const auto& c : cases) {
        // Across a vertical edge and, transposed, across a horizontal one.
        Plane across(16, 8), down(8, 16);
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 8; ++j) {
                across.at(i, j) = static_cast<uint8_t>(i < 8 ? c.low : c.high);
                down.at(j, i) = static_cast<uint8_t>(i < 8 ? c.low : c.high);
            }
        PostProcessorParams p = paramsWith(PP_DEBLOCK_VERTICAL);
        p.thr2 = c.thr2;
        Plane out(16, 8);
        const uint8_t qp[2] = {8, 8};
        DeblockPicture(out.data.data(), 16, nullptr, 0, nullptr, across.data.data(), 16, qp, 2, 2, 1, 3, nullptr, 16, 8, p);
        for (int y = 0; y < 8; ++y)
            ASSERT_EQ(out.row(y), c.line) << c.low << " " << c.high << " " << c.thr2;
        p.flags = PP_DEBLOCK_HORIZONTAL;
        Plane out2(8, 16);
        DeblockPicture(out2.data.data(), 8, nullptr, 0, nullptr, down.data.data(), 8, qp, 1, 1, 2, 3, nullptr, 8, 16, p);
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(out2.column(x), c.line) << c.low << " " << c.high << " " << c.thr2;
    }
}

// Flat areas on both sides of a strong edge are smoothed within the
// quantiser; samples whose neighbourhood crosses the edge stay.
TEST(Deblock, DeringingSmoothsFlatAreasAndKeepsEdges)
{
    Plane in(32, 32);
    std::mt19937 rng(53);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            in.at(x, y) = static_cast<uint8_t>((x < 13 ? 60 : 190) + static_cast<int>(rng() % 7) - 3);
    const Plane out = deblock(in, paramsWith(PP_DERING), 2);
    int changed = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int d = out.at(x, y) - in.at(x, y);
            ASSERT_LE(std::abs(d), 2) << x << "," << y;
            const bool edge = x >= 12 && x <= 13;
            const bool outermost = x == 0 || y == 0 || x == 31 || y == 31;
            if (edge || outermost) {
                ASSERT_EQ(d, 0) << x << "," << y;
            }
            changed += d != 0;
        }
    EXPECT_GT(changed, 200);
    // A block range below deringRange is left alone.
    Plane quiet(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            quiet.at(x, y) = static_cast<uint8_t>(100 + (x * 7 + y * 3) % 19);
    EXPECT_EQ(deblock(quiet, paramsWith(PP_DERING), 30).data, quiet.data);
}

// A single bright sample in a flat area with an activity offset of 0 (plain
// unsharp masking, P = 512): mean of the nine samples (7282 * 920) >> 16 =
// 102, so the sample becomes 120 + 18 and its neighbours 100 - 2. In a block's
// first column the mean comes from that column and the next only. Rows that
// begin a block row read the unfiltered row above from the line buffer.
TEST(Deblock, SharpeningOfASingleSample)
{
    struct Result {
        int x, y, value;
    };
    struct Case {
        int x, y;
        std::vector<Result> results;
    } cases[] = {
        // Inside a block: the sample and its eight neighbours.
        {12, 12, {{12, 12, 138}, {11, 11, 98}, {13, 13, 98}, {12, 11, 98}, {11, 12, 98}, {14, 12, 100}, {12, 14, 100}}},
        // A block's first column: (10923 * 620) >> 16 = 103 there, so 137 and
        // 97 above and below it; the last column of the block to the left
        // still sees the unfiltered sample.
        {16, 12, {{16, 12, 137}, {16, 11, 97}, {16, 13, 97}, {17, 12, 98}, {17, 13, 98}, {15, 12, 98}, {15, 11, 98},
                  {14, 12, 100}, {18, 12, 100}}},
        // First row of a block row: the row above is read unfiltered.
        {12, 16, {{12, 16, 138}, {12, 15, 98}, {11, 15, 98}, {12, 17, 98}, {13, 17, 98}, {11, 16, 98}, {12, 14, 100}}},
        // Last row of a block row: the row below still sees the bright sample.
        {12, 15, {{12, 15, 138}, {12, 16, 98}, {11, 16, 98}, {12, 14, 98}, {12, 17, 100}}},
    };
    for (const auto& c : cases) {
        Plane in(32, 32, 100);
        in.at(c.x, c.y) = 120;
        PostProcessorParams p = paramsWith(PP_SHARPEN);
        p.sharpening.sharpenAmount = 1.0;
        p.sharpening.sharpenActivity = 0;
        const Plane out = deblock(in, p, 1);
        for (const auto& r : c.results)
            EXPECT_EQ(out.at(r.x, r.y), r.value) << "sample at " << c.x << "," << c.y << ": " << r.x << "," << r.y;
    }
}

// With the default settings edges are sharpened, flat areas barely change and
// the outermost rows and columns of the plane never do.
TEST(Deblock, SharpeningSteepensEdges)
{
    Plane in(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            in.at(x, y) = static_cast<uint8_t>(x < 10 ? 80 : x == 10 ? 100 : 120);
    const Plane out = deblock(in, paramsWith(PP_SHARPEN), 1);
    for (int y = 1; y < 23; ++y) {
        EXPECT_LT(out.at(9, y), 80) << y;
        EXPECT_GT(out.at(11, y), 120) << y;
        EXPECT_EQ(out.at(20, y), 120) << y;
    }
    for (int x = 0; x < 32; ++x) {
        EXPECT_EQ(out.at(x, 0), in.at(x, 0));
        EXPECT_EQ(out.at(x, 23), in.at(x, 23));
    }
    EXPECT_EQ(out.column(0), in.column(0));
    EXPECT_EQ(out.column(31), in.column(31));
}

// In place, into another plane, with negative pitches: the same picture.
TEST(Deblock, InPlaceEqualsCopyAndAnyPitch)
{
    std::mt19937 rng(54);
    for (auto [w, h] : {std::pair{64, 48}, std::pair{40, 24}, std::pair{29, 21}}) {
        const Plane in = blockyPlane(rng, w, h);
        const PostProcessorParams p = paramsWith(kAllFlags);
        const Plane expected = deblock(in, p, 12);
        const auto table = qpTable(w, h, 12);
        const int qpPitch = std::max(1, w >> 4);
        for (int pitch : oxtest::pitchesFor(w)) {
            GuardedPlane plane(w, h, pitch);
            for (int y = 0; y < h; ++y)
                std::copy_n(&in.data[static_cast<size_t>(y) * w], w, plane.row(y));
            GuardedPlane line(w + 2, 1, w + 2);
            DeblockPicture(plane.first(), pitch, nullptr, 0, nullptr, plane.first(), pitch, table.data(), qpPitch, qpPitch,
                           std::max(1, h >> 4), 4, line.first(), w, h, p);
            ASSERT_EQ(plane.rows(), expected.data) << w << "x" << h << " pitch " << pitch;
            GuardedPlane out(w, h, -pitch, oxtest::GuardSide::Before);
            GuardedPlane src(w, h, pitch);
            for (int y = 0; y < h; ++y)
                std::copy_n(&in.data[static_cast<size_t>(y) * w], w, src.row(y));
            DeblockPicture(out.first(), -pitch, nullptr, 0, nullptr, src.first(), pitch, table.data(), qpPitch, qpPitch,
                           std::max(1, h >> 4), 4, line.first(), w, h, p);
            ASSERT_EQ(out.rows(), expected.data) << w << "x" << h << " pitch " << pitch;
        }
        EXPECT_NE(expected.data, in.data);
    }
}

// Only whole blocks are filtered: the last partial column and row are copied.
TEST(Deblock, PartialBlocksAreLeftAsTheyAre)
{
    std::mt19937 rng(55);
    for (auto [w, h] : {std::pair{29, 21}, std::pair{23, 8}, std::pair{8, 15}, std::pair{7, 7}, std::pair{45, 36}}) {
        const Plane in = blockyPlane(rng, w, h);
        const Plane out = deblock(in, paramsWith(kAllFlags), 20);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x >= w / 8 * 8 || y >= h / 8 * 8) {
                    ASSERT_EQ(out.at(x, y), in.at(x, y)) << w << "x" << h << " at " << x << "," << y;
                }
    }
}

// The temporal option: the first picture with thresholds 0 only fills the
// history; a still picture then stays; changes within the thresholds are
// pulled towards the history.
TEST(Deblock, TemporalOptionBlendsWithTheHistory)
{
    std::mt19937 rng(56);
    const int w = 48, h = 32;
    const Plane still = blockyPlane(rng, w, h);
    Plane history(w, h);
    std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(w, h)), 0);
    const auto qp = qpTable(w, h, 5);
    auto run = [&](const Plane& in, int t) {
        PostProcessorParams p = paramsWith(PP_TEMPORAL);
        p.t1 = p.t2 = p.t3 = t;
        Plane out(w, h);
        DeblockPicture(out.data.data(), w, history.data.data(), w, table.data(), in.data.data(), w, qp.data(), 3, 3,
                       std::max(1, h >> 4), 4, nullptr, w, h, p);
        return out;
    };
    EXPECT_EQ(run(still, 0).data, still.data);
    EXPECT_EQ(history.data, still.data);
    EXPECT_EQ(run(still, 3000).data, still.data);
    Plane moved = still;
    for (auto& b : moved.data)
        b = static_cast<uint8_t>(b + 2);
    const Plane out = run(moved, 1 << 20);
    for (size_t i = 0; i < out.data.size(); ++i)
        ASSERT_LT(out.data[i], moved.data[i]) << i;
}

// Sizes that must stay inside the planes: small widths, sizes that are not a
// multiple of 8, and HD luma with its 1080 rows (67.5 macroblock rows) and
// chroma of 960 x 540 with a quantiser table of exactly the entries the plane
// covers.
TEST(Deblock, NeverTouchesMemoryOutsideThePlanes)
{
    std::mt19937 rng(57);
    struct Size {
        int w, h, shift;
    };
    std::vector<Size> sizes = {{1920, 1080, 4}, {960, 540, 3}, {29, 21, 4}, {45, 36, 3}, {7, 7, 4}, {1, 1, 4}};
    for (int w = 8; w <= 40; ++w)
        sizes.push_back({w, 8 + (w * 7) % 33, w % 2 ? 3 : 4});
    for (const auto& s : sizes) {
        const int qpCols = std::max(1, s.w >> s.shift), qpRows = std::max(1, s.h >> s.shift);
        GuardedPlane qp(qpCols, qpRows, qpCols);
        for (int y = 0; y < qpRows; ++y)
            for (int x = 0; x < qpCols; ++x)
                qp.row(y)[x] = static_cast<uint8_t>(1 + rng() % 31);
        const int pitch = oxtest::pitchesFor(s.w)[s.w % 4];
        GuardedPlane src(s.w, s.h, pitch), dst(s.w, s.h, -pitch, oxtest::GuardSide::Before);
        GuardedPlane history(s.w, s.h, s.w), history2(s.w, s.h, s.w);
        GuardedPlane line(s.w + 2, 1, s.w + 2);
        std::vector<int32_t> table(static_cast<size_t>(RecursiveFilterTableEntries(s.w, s.h)), 0), table2(table);
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x)
                src.row(y)[x] = static_cast<uint8_t>(80 + (x / 8 + y / 8) % 3 * 12 + rng() % 9 + (x % 11 == 0) * 70);
        history.fill(rng);
        history2.setBytes(history.bytes());
        PostProcessorParams p = paramsWith(kAllFlags | PP_TEMPORAL);
        p.t1 = p.t2 = p.t3 = 1 << 20;
        DeblockPicture(dst.first(), -pitch, history.first(), s.w, table.data(), src.first(), pitch, qp.first(), qpCols,
                       qpCols, std::max(1, s.h >> s.shift), s.shift, line.first(), s.w, s.h, p);
        // In place as well.
        DeblockPicture(src.first(), pitch, history2.first(), s.w, table2.data(), src.first(), pitch, qp.first(), qpCols,
                       qpCols, std::max(1, s.h >> s.shift), s.shift, line.first(), s.w, s.h, p);
        ASSERT_EQ(src.rows(), dst.rows()) << s.w << "x" << s.h;
        ASSERT_EQ(history.bytes(), history2.bytes()) << s.w << "x" << s.h;
    }
}

// Two pictures filtered at the same time on two threads come out as they do
// one after the other: the filter keeps no state between calls.
TEST(Deblock, ConcurrentCallsDoNotShareState)
{
    std::mt19937 rng(59);
    const Plane a = blockyPlane(rng, 96, 64), b = randomPlane(rng, 96, 64);
    PostProcessorParams p = paramsWith(kAllFlags);
    p.sharpening.sharpenVariant = 1;
    const Plane expectedA = deblock(a, p, 7), expectedB = deblock(b, p, 25);
    std::vector<Plane> outA, outB;
    std::thread first([&] {
        for (int i = 0; i < 20; ++i)
            outA.push_back(deblock(a, p, 7));
    });
    std::thread second([&] {
        for (int i = 0; i < 20; ++i)
            outB.push_back(deblock(b, p, 25));
    });
    first.join();
    second.join();
    for (const auto& o : outA)
        ASSERT_EQ(o.data, expectedA.data);
    for (const auto& o : outB)
        ASSERT_EQ(o.data, expectedB.data);
}

class DeblockForms : public ::testing::TestWithParam<SimdLevel> {};

// The selector returns the vector form of each level, so the comparisons
// below never compare the plain form with itself.
TEST_P(DeblockForms, SelectorPicksSimd)
{
#if OX_SIMD_X86
    EXPECT_EQ(SelectDeblockPictureKernel(FeaturesForLevel(GetParam())),
              GetParam() == SimdLevel::Avx2 ? &DeblockPictureKernelAvx2 : &DeblockPictureKernelSse2);
#endif
    EXPECT_EQ(SelectDeblockPictureKernel(FeaturesForLevel(SimdLevel::Plain)), &DeblockPictureKernelC);
}

TEST_P(DeblockForms, EqualPlain)
{
    const uint32_t features = FeaturesForLevel(GetParam());
    ASSERT_NE(SelectDeblockPictureKernel(features), &DeblockPictureKernelC);
    std::mt19937 rng(58);
    for (int width : oxtest::sweepWidths()) {
        const int height = 8 * (1 + width % 5) + width % 3;
        const Plane in = blockyPlane(rng, width, height);
        const auto table = qpTable(width, height, static_cast<uint8_t>(1 + rng() % 31));
        const int qpPitch = std::max(1, width >> 4);
        for (int flags : {int{PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL}, int{PP_DERING}, int{PP_SHARPEN}, kAllFlags}) {
            PostProcessorParams p = paramsWith(flags);
            p.sharpening.sharpenVariant = width % 2;
            int32_t P, Q, R, S;
            ComputeDeblockStrengths(&P, &Q, &R, &S, p.sharpening.sharpenAmount, p.sharpening.sharpenActivity,
                                    p.sharpening.borderAttenuation);
            if (!(flags & PP_SHARPEN))
                P = Q = R = S = 0;
            for (int i = 0; i < 4; ++i) {
                const int pitch = oxtest::pitchesFor(width)[i];
                GuardedPlane src(width, height, pitch), a(width, height, pitch), b(width, height, -pitch);
                for (int y = 0; y < height; ++y)
                    std::copy_n(&in.data[static_cast<size_t>(y) * width], width, src.row(y));
                std::vector<uint8_t> la(static_cast<size_t>(width) + 2), lb(la.size());
                DeblockPictureC(a.first(), pitch, nullptr, 0, nullptr, src.first(), pitch, table.data(), qpPitch, qpPitch,
                                std::max(1, height >> 4), 4, la.data(), width, height, p);
                SelectDeblockPictureKernel(features)(b.first(), -pitch, src.first(), pitch, table.data(), qpPitch,
                                                     qpPitch, std::max(1, height >> 4), 4, width, height, p.thr1, p.thr2, p.deringRange, P, Q, R, S,
                                                     p.sharpening.sharpenVariant, lb.data(), flags);
                ASSERT_EQ(a.rows(), b.rows()) << "width " << width << " flags " << flags << " pitch " << pitch;
            }
        }
    }
}

namespace {

// Sharpening strengths from anywhere in the ranges of ComputeDeblockStrengths,
// often from the corners: negative amounts, activity 0 and the activities
// whose offset is 0.
struct Sharpening {
    int32_t P, Q, R, S;
    int variant;
};

Sharpening randomSharpening(std::mt19937& rng)
{
    Sharpening s{};
    switch (rng() % 3) {
    case 0: s.P = -512 + static_cast<int32_t>(rng() % 504); break; // -512 ... -9
    case 1: s.P = static_cast<int32_t>(rng() % 16385); break;
    default: s.P = 1024; break;
    }
    switch (rng() % 4) {
    case 0: s.Q = 0; break;
    case 1: s.Q = 4096 + static_cast<int32_t>(rng() % 128); break;
    default: s.Q = static_cast<int32_t>(rng() % 8193); break;
    }
    s.R = static_cast<int32_t>(rng() % 257);
    s.S = static_cast<int32_t>(rng() % 257);
    s.variant = static_cast<int>(rng() % 2);
    return s;
}

// Runs the plain and the selected kernel on the same plane (guarded, with a
// guarded quantiser table) and compares the results.
struct FormsRun {
    DeblockPictureKernelFn kernel;
    int width, height, shift;
    const std::vector<uint8_t>& samples;
    const std::vector<uint8_t>& qp;
    int pitch;

    void compare(int flags, int thr1, int thr2, int deringRange, int32_t P, int32_t Q, int32_t R, int32_t S,
                 int variant, const std::string& where) const
    {
        const int qpCols = std::max(1, width >> shift), qpRows = std::max(1, height >> shift);
        GuardedPlane table(qpCols, qpRows, qpCols);
        std::copy(qp.begin(), qp.end(), table.first());
        // The destinations end against their guard page, so a read of the
        // byte after the bottom-right block faults.
        GuardedPlane src(width, height, pitch, oxtest::GuardSide::Before), a(width, height, pitch),
            b(width, height, pitch);
        for (int y = 0; y < height; ++y)
            std::copy_n(&samples[static_cast<size_t>(y) * width], width, src.row(y));
        GuardedPlane la(width + 2, 1, width + 2), lb(width + 2, 1, width + 2);
        DeblockPictureKernelC(a.first(), pitch, src.first(), pitch, table.first(), qpCols, qpCols,
                              std::max(1, height >> shift), shift, width, height, thr1, thr2, deringRange, P, Q, R, S, variant, la.first(), flags);
        kernel(b.first(), pitch, src.first(), pitch, table.first(), qpCols, qpCols, std::max(1, height >> shift), shift,
               width, height, thr1, thr2, deringRange, P, Q, R, S, variant, lb.first(), flags);
        ASSERT_EQ(a.rows(), b.rows()) << where << " flags " << flags << " thr " << thr1 << "/" << thr2;
    }
};

} // namespace

// Random and blocky planes from 32 x 32 to 1920 x 1088 and 960 x 540 chroma,
// random quantisers over the whole byte range and thresholds beyond a byte.
TEST_P(DeblockForms, EqualPlainOnGuardedPlanes)
{
    const uint32_t features = FeaturesForLevel(GetParam());
    ASSERT_NE(SelectDeblockPictureKernel(features), &DeblockPictureKernelC);
    std::mt19937 rng(75);
    struct Size {
        int w, h;
    } sizes[] = {{32, 32}, {40, 33}, {64, 48}, {131, 77}, {352, 288}, {960, 540}, {1920, 1088}};
    for (const auto& size : sizes)
        for (int shift : {3, 4}) {
            const Plane in = (size.w + shift) % 2 ? randomPlane(rng, size.w, size.h) : blockyPlane(rng, size.w, size.h);
            const int qpCols = std::max(1, size.w >> shift), qpRows = std::max(1, size.h >> shift);
            std::vector<uint8_t> qp(static_cast<size_t>(qpCols) * qpRows);
            for (auto& q : qp)
                q = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 1 + rng() % 31);
            const int pitch = oxtest::pitchesFor(size.w)[(size.w + shift) % 4];
            const FormsRun run{SelectDeblockPictureKernel(features), size.w, size.h, shift, in.data, qp, pitch};
            const std::string where = std::to_string(size.w) + "x" + std::to_string(size.h) + " shift " +
                                      std::to_string(shift);
            const std::pair<int, int> thresholds[] = {{2, 6}, {static_cast<int>(rng() % 300), static_cast<int>(rng() % 13) - 1}};
            for (int flags : {int{PP_DEBLOCK_HORIZONTAL}, int{PP_DEBLOCK_VERTICAL}, int{PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL}})
                for (auto [thr1, thr2] : thresholds)
                    run.compare(flags, thr1, thr2, 20, 0, 0, 0, 0, 0, where);
            for (int flags : {4, 8, 12, 15})
                for (int round = 0; round < 2; ++round) {
                    const auto s = randomSharpening(rng);
                    run.compare(flags, 2, 6, static_cast<int>(rng() % 60), s.P, s.Q, s.R, s.S, s.variant, where);
                }
        }
}

// The planes of an MPEG-2 clip made and decoded by ffmpeg, with its quantisers.
TEST_P(DeblockForms, EqualPlainOnAClip)
{
    const uint32_t features = FeaturesForLevel(GetParam());
    ASSERT_NE(SelectDeblockPictureKernel(features), &DeblockPictureKernelC);
    const auto& clip = oxtest::deblockClip();
    if (clip.empty())
        OXTEST_MISSING() << "ffmpeg not available";
    for (size_t f = 0; f < clip.size(); ++f)
        for (int plane = 0; plane < 3; ++plane) {
            const auto& frame = clip[f];
            const int w = plane ? frame.width / 2 : frame.width, h = plane ? frame.height / 2 : frame.height;
            const int shift = plane ? 3 : 4;
            const std::vector<uint8_t> qp(static_cast<size_t>(w >> shift) * (h >> shift),
                                          static_cast<uint8_t>(oxtest::kDeblockClipQuantiser));
            const FormsRun run{SelectDeblockPictureKernel(features), w, h, shift, plane == 0 ? frame.y : plane == 1 ? frame.u : frame.v, qp, w};
            const std::string where = "frame " + std::to_string(f) + " plane " + std::to_string(plane);
            for (int flags : {int{PP_DEBLOCK_HORIZONTAL}, int{PP_DEBLOCK_VERTICAL}, int{PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL}})
                run.compare(flags, 2, 6, 20, 0, 0, 0, 0, 0, where);
            int32_t P, Q, R, S;
            ComputeDeblockStrengths(&P, &Q, &R, &S, 2.0, 4.0, 0.25);
            for (int flags : {4, 8, 12, 15})
                run.compare(flags, 2, 6, 20, P, Q, R, S, static_cast<int>(f % 2), where);
        }
}

INSTANTIATE_TEST_SUITE_P(Simd, DeblockForms, ::testing::ValuesIn(oxtest::simdLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DeblockForms);

#if OX_SIMD_X86
namespace {

struct NamedDeblockForm {
    SimdLevel level;
    DeblockPictureKernelFn kernel;
};

std::vector<NamedDeblockForm> namedDeblockForms()
{
    std::vector<NamedDeblockForm> forms;
    for (const NamedDeblockForm& f : {NamedDeblockForm{SimdLevel::Sse2, &DeblockPictureKernelSse2},
                                      NamedDeblockForm{SimdLevel::Avx2, &DeblockPictureKernelAvx2}})
        if (SimdLevelFor(QueryCpuFeatures()) >= f.level)
            forms.push_back(f);
    return forms;
}

} // namespace

class DeblockNamedForms : public ::testing::TestWithParam<NamedDeblockForm> {};

// Each form called by name equals the plain form on guarded planes of every
// width from 1 to 131, with every option set; the selector picks it for its level.
TEST_P(DeblockNamedForms, EqualPlainOnGuardedPlanesOfWidths1To131)
{
    const NamedDeblockForm form = GetParam();
    EXPECT_EQ(SelectDeblockPictureKernel(FeaturesForLevel(form.level)), form.kernel);
    std::mt19937 rng(103);
    for (int width = 1; width <= 131; ++width) {
        const int height = 8 * (1 + width % 4) + width % 5, shift = 3 + width % 2;
        const Plane in = width % 2 ? randomPlane(rng, width, height) : blockyPlane(rng, width, height);
        std::vector<uint8_t> qp(static_cast<size_t>(std::max(1, width >> shift)) * std::max(1, height >> shift));
        for (auto& q : qp)
            q = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 1 + rng() % 31);
        const FormsRun run{form.kernel, width, height, shift, in.data, qp, oxtest::pitchesFor(width)[width % 4]};
        const std::string where = std::to_string(width) + "x" + std::to_string(height);
        for (int flags : {1, 2, 3, 4, 7})
            run.compare(flags, 2, 6, 20, 0, 0, 0, 0, 0, where);
        for (int flags : {8, 15}) {
            const auto s = randomSharpening(rng);
            run.compare(flags, 2, 6, static_cast<int>(rng() % 40), s.P, s.Q, s.R, s.S, s.variant, where);
        }
    }
}

// Deringing takes its threshold from the first block of largest range in its
// 16 x 16 area (upper left, upper right, lower left, lower right): areas whose
// blocks tie in range with different levels, and areas with one widest block
// in each place, deringed after the edge filters or alone. Each block is a
// ramp from its smallest to its largest sample.
TEST_P(DeblockNamedForms, DeringThresholdFromTheFirstWidestBlockOfTheArea)
{
    const NamedDeblockForm form = GetParam();
    struct Block {
        int min, max;
    };
    const struct Case {
        const char* name;
        Block blocks[4];
    } cases[] = {
        {"all tie", {{10, 50}, {100, 140}, {150, 190}, {200, 240}}},
        {"tie right and below", {{60, 80}, {100, 140}, {20, 60}, {150, 190}}},
        {"tie below", {{60, 80}, {100, 110}, {150, 190}, {20, 60}}},
        {"widest upper left", {{0, 90}, {100, 140}, {150, 190}, {200, 240}}},
        {"widest upper right", {{10, 50}, {100, 200}, {150, 190}, {200, 240}}},
        {"widest lower left", {{10, 50}, {100, 140}, {40, 190}, {200, 240}}},
        {"widest lower right", {{10, 50}, {100, 140}, {150, 190}, {120, 250}}},
        {"all narrow", {{10, 20}, {100, 110}, {150, 160}, {200, 215}}},
    };
    // Planes of 2 x 2 and 3 x 3 areas, the latter with a cut area at the right
    // and bottom; each area takes the next case.
    for (const int side : {32, 40, 48}) {
        std::vector<uint8_t> samples(static_cast<size_t>(side) * side);
        const int areas = (side / 8 + 1) / 2;
        for (int ay = 0; ay < areas; ++ay)
            for (int ax = 0; ax < areas; ++ax) {
                const Case& c = cases[static_cast<size_t>(ay * areas + ax) % std::size(cases)];
                for (int i = 0; i < 4; ++i) {
                    const int bx = 2 * ax + (i & 1), by = 2 * ay + (i >> 1);
                    if (8 * bx >= side || 8 * by >= side)
                        continue;
                    const Block b = c.blocks[i];
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            samples[static_cast<size_t>(8 * by + y) * side + 8 * bx + x] =
                                static_cast<uint8_t>(b.min + (b.max - b.min) * ((x + y) % 15) / 14);
                }
            }
        for (const int qp : {1, 8, 31}) {
            const int shift = 3, cells = side >> shift;
            const std::vector<uint8_t> table(static_cast<size_t>(cells) * cells, static_cast<uint8_t>(qp));
            const FormsRun run{form.kernel, side, side, shift, samples, table, side};
            const std::string where = std::to_string(side) + " qp " + std::to_string(qp);
            for (int flags : {4, 7})
                for (int deringRange : {20, 41})
                    run.compare(flags, 2, 6, deringRange, 0, 0, 0, 0, 0, where);
        }
    }
}

// The deringing of an even block takes the range of the block right of it as
// the vertical edge left of that block leaves it, before the edge after
// smooths it: a ramp block, then a flat block whose last columns hold a spike
// that the next vertical edge flattens, then flat blocks, in every block row.
TEST_P(DeblockNamedForms, DeringReadsTheRightBlockBeforeTheNextVerticalEdge)
{
    const NamedDeblockForm form = GetParam();
    struct Case {
        int spike, spikeColumns, qp;
    } cases[] = {{140, 1, 31}, {140, 2, 20}, {160, 1, 31}, {200, 3, 31}, {130, 1, 8}};
    constexpr int kWidth = 56, kHeight = 40;
    for (const Case& c : cases) {
        std::vector<uint8_t> samples(static_cast<size_t>(kWidth) * kHeight, 100);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int column = x % 24; // blocks of three: ramp, spike, flat
                uint8_t& v = samples[static_cast<size_t>(y) * kWidth + x];
                if (column < 8)
                    v = static_cast<uint8_t>(100 + 30 * ((column + y) % 15) / 14);
                else if (column >= 16 - c.spikeColumns && column < 16)
                    v = static_cast<uint8_t>(c.spike);
            }
        const std::vector<uint8_t> table(static_cast<size_t>(kWidth / 8) * (kHeight / 8), static_cast<uint8_t>(c.qp));
        const FormsRun run{form.kernel, kWidth, kHeight, 3, samples, table, kWidth};
        const std::string where = "spike " + std::to_string(c.spike) + " x" + std::to_string(c.spikeColumns) +
                                  " qp " + std::to_string(c.qp);
        for (int flags : {6, 7})
            run.compare(flags, 2, 6, 20, 0, 0, 0, 0, 0, where);
    }
}

// The edge filters alone run by pairs of block rows: planes of one to five
// block rows (a last row without a partner) and one to three block columns,
// each block row with its own quantiser (0, small, the clip's 31, and above
// 127), flat and busy planes, each edge direction alone and both.
TEST_P(DeblockNamedForms, EdgesAloneByPairsOfBlockRows)
{
    const NamedDeblockForm form = GetParam();
    std::mt19937 rng(159);
    const int rowQuantisers[] = {0, 3, 31, 200, 12};
    for (int blockRows = 1; blockRows <= 5; ++blockRows)
        for (int blockCols = 1; blockCols <= 3; ++blockCols)
            for (bool busy : {false, true}) {
                const int width = 8 * blockCols + blockCols % 2, height = 8 * blockRows + 3 * (blockRows % 2);
                Plane in = busy ? randomPlane(rng, width, height) : blockyPlane(rng, width, height);
                const int shift = 3, qpCols = std::max(1, width >> shift), qpRows = std::max(1, height >> shift);
                std::vector<uint8_t> qp(static_cast<size_t>(qpCols) * qpRows);
                for (int y = 0; y < qpRows; ++y)
                    for (int x = 0; x < qpCols; ++x)
                        qp[static_cast<size_t>(y) * qpCols + x] = static_cast<uint8_t>(rowQuantisers[y % 5] + x);
                const FormsRun run{form.kernel, width, height, shift, in.data, qp, oxtest::pitchesFor(width)[blockRows % 4]};
                const std::string where = std::to_string(width) + "x" + std::to_string(height) + (busy ? " busy" : " flat");
                for (int flags : {1, 2, 3})
                    run.compare(flags, 2, 6, 20, 0, 0, 0, 0, 0, where);
            }
}

// The edge filters choose their mode at the limits of a byte: planes of two
// levels R apart (each sample one or the other at random, more often the
// upper one further right), so lines run from no flat pair to nine and their
// range is R or 0; R at, below and above 2 qp, with qp up to 255, and flatness
// thresholds negative, at R, and beyond a byte.
TEST_P(DeblockNamedForms, EdgeModesAtTheLimitsOfAByte)
{
    const NamedDeblockForm form = GetParam();
    std::mt19937 rng(1580);
    const struct Case {
        int qp, range;
    } cases[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {31, 61}, {31, 63}, {126, 253}, {127, 254}, {127, 255}, {128, 255}, {255, 255}};
    constexpr int kWidth = 48, kHeight = 40;
    for (const Case& c : cases) {
        const int base = (255 - c.range) / 2;
        std::vector<uint8_t> samples(static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                samples[static_cast<size_t>(y) * kWidth + x] =
                    static_cast<uint8_t>(base + (static_cast<int>(rng() % kWidth) < x ? c.range : 0));
        const std::vector<uint8_t> table(static_cast<size_t>(kWidth / 8) * (kHeight / 8), static_cast<uint8_t>(c.qp));
        const FormsRun run{form.kernel, kWidth, kHeight, 3, samples, table, kWidth};
        const std::string where = "qp " + std::to_string(c.qp) + " range " + std::to_string(c.range);
        for (const int thr1 : {-1, 0, c.range - 1, c.range, 255, 256})
            for (const int thr2 : {-1, 0, 1, 6, 9, 10})
                for (int flags : {1, 3, 7})
                    run.compare(flags, thr1, thr2, 20, 0, 0, 0, 0, 0, where);
    }
}

// Planes and line buffers at every odd offset from an eight-byte boundary,
// with odd pitches: each form's eight-byte loads and stores of row halves
// take any address (under the undefined-behaviour sanitizer a typed access
// there is reported), and its bytes equal the plain form's, the bytes
// around the planes untouched.
TEST_P(DeblockNamedForms, EqualPlainAtOddAddresses)
{
    const NamedDeblockForm form = GetParam();
    EXPECT_EQ(SelectDeblockPictureKernel(FeaturesForLevel(form.level)), form.kernel);
    std::mt19937 rng(1731);
    int32_t P, Q, R, S;
    ComputeDeblockStrengths(&P, &Q, &R, &S, 2.0, 4.0, 0.25);
    const struct Size {
        int w, h, shift;
    } sizes[] = {{33, 24, 3}, {64, 48, 4}, {131, 40, 3}};
    for (const Size& size : sizes)
        for (size_t offset : {1u, 3u, 5u, 7u}) {
            const Plane in = blockyPlane(rng, size.w, size.h);
            const int pitch = size.w | 1;
            const int qpCols = std::max(1, size.w >> size.shift), qpRows = std::max(1, size.h >> size.shift);
            std::vector<uint8_t> qp(static_cast<size_t>(qpCols) * qpRows);
            for (auto& q : qp)
                q = static_cast<uint8_t>(1 + rng() % 31);
            // Each buffer starts on a 16-byte boundary (operator new).
            const size_t bytes = offset + static_cast<size_t>(pitch) * size.h + 16;
            std::vector<uint8_t> src(bytes, 0x5A);
            for (int y = 0; y < size.h; ++y)
                std::copy_n(&in.data[static_cast<size_t>(y) * size.w], size.w, &src[offset + static_cast<size_t>(y) * pitch]);
            for (int flags : {1, 2, 3, 4, 8, 15}) {
                std::vector<uint8_t> expected(bytes, 0xA5), actual(bytes, 0xA5);
                std::vector<uint8_t> lineA(offset + size.w + 18), lineB(lineA.size());
                const int32_t p = flags & PP_SHARPEN ? P : 0, q = flags & PP_SHARPEN ? Q : 0;
                const int32_t r = flags & PP_SHARPEN ? R : 0, s = flags & PP_SHARPEN ? S : 0;
                DeblockPictureKernelC(expected.data() + offset, pitch, src.data() + offset, pitch, qp.data(), qpCols, qpCols,
                                      qpRows, size.shift, size.w, size.h, 2, 6, 20, p, q, r, s, 0, lineA.data() + offset, flags);
                form.kernel(actual.data() + offset, pitch, src.data() + offset, pitch, qp.data(), qpCols, qpCols, qpRows,
                            size.shift, size.w, size.h, 2, 6, 20, p, q, r, s, 0, lineB.data() + offset, flags);
                ASSERT_EQ(actual, expected) << size.w << "x" << size.h << " offset " << offset << " flags " << flags;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Simd, DeblockNamedForms, ::testing::ValuesIn(namedDeblockForms()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param.level)); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DeblockNamedForms);
#endif

// A plane whose height is not a multiple of the macroblock (48 x 40: two
// whole macroblock rows and half of a third): the last block row reads the
// third quantiser row the caller passes (a step there is smoothed with its
// quantiser 30, not the 1 of the rows above), in the plain form and in the
// kernel of every level alike.
TEST(DeblockPicture, LastPartialMacroblockRowTakesItsOwnQuantiser)
{
    constexpr int kW = 48, kH = 40, kCols = 3, kRows = 3;
    Plane in(kW, kH, 100);
    for (int y = 32; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            in.at(x, y) = static_cast<uint8_t>(x < 24 ? 96 : 108); // a step at a block edge
    const auto table = [](uint8_t upper, uint8_t last) {
        std::vector<uint8_t> t(static_cast<size_t>(kCols) * kRows, upper);
        std::fill(t.end() - kCols, t.end(), last);
        return t;
    };
    const PostProcessorParams params = paramsWith(PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING);
    const auto plain = [&](const std::vector<uint8_t>& qp) {
        Plane out(kW, kH, 0xEE);
        DeblockPictureC(out.data.data(), kW, nullptr, 0, nullptr, in.data.data(), kW, qp.data(), kCols, kCols, kRows,
                        4, nullptr, kW, kH, params);
        return out.data;
    };
    const auto mixed = plain(table(1, 30));
    EXPECT_NE(mixed, plain(table(1, 1)));
    EXPECT_NE(mixed, in.data);
    // The step's row itself is smoothed as a quantiser of 30 smooths it.
    const auto strong = plain(table(30, 30));
    EXPECT_EQ(std::vector<uint8_t>(mixed.end() - kW, mixed.end()), std::vector<uint8_t>(strong.end() - kW, strong.end()));
    for (SimdLevel level : oxtest::simdLevels()) {
        SCOPED_TRACE(SimdLevelName(level));
        Plane out(kW, kH, 0xEE);
        std::vector<uint8_t> line(kW + 2);
        const auto qp = table(1, 30);
        SelectDeblockPictureKernel(FeaturesForLevel(level))(out.data.data(), kW, in.data.data(), kW, qp.data(), kCols,
                                                            kCols, kRows, 4, kW, kH, params.thr1, params.thr2,
                                                            params.deringRange, 0, 0, 0, 0, 0, line.data(),
                                                            params.flags);
        EXPECT_EQ(out.data, mixed);
    }
}

}  // namespace deblock_test
