// The deblocking kernel: its worked examples in every form, the plain form's
// output pinned by checksums, and the separate byte-lane edge test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GuardedPlane.h"
#include "DeblockClip.h"
#include "PictureSource.h"
#include "support/TestSupport.h"
#include "video/filters/DeblockEdgeTest.h"
#include "video/filters/DeblockPicture.h"

namespace deblock_kernel_test {

namespace {

constexpr int kEdges = PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL;

uint64_t fnv(uint64_t hash, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

struct KernelArgs {
    int flags = 0;
    int thr1 = 2, thr2 = 6, deringRange = 20;
    int32_t P = 0, Q = 0, R = 0, S = 0;
    int sharpenVariant = 0;
};

KernelArgs argsFor(int flags, double amount = 2.0, double activity = 4.0, double border = 0.25, int variant = 0)
{
    KernelArgs a;
    a.flags = flags;
    if (flags & PP_SHARPEN)
        ComputeDeblockStrengths(&a.P, &a.Q, &a.R, &a.S, amount, activity, border);
    a.sharpenVariant = variant;
    return a;
}

// A plane and its quantiser table.
struct Picture {
    int width, height, shift;
    std::vector<uint8_t> samples, qp;
    int qpPitch() const { return std::max(1, width >> shift); }
    int qpRows() const { return std::max(1, height >> shift); }
};

Picture randomPicture(std::mt19937& rng, int w, int h, int shift, bool blocky)
{
    Picture p{w, h, shift, std::vector<uint8_t>(static_cast<size_t>(w) * h), {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.samples[static_cast<size_t>(y) * w + x] =
                blocky ? static_cast<uint8_t>(40 + (x / 8 * 37 + y / 8 * 53) % 120 + rng() % 6 +
                                              (x % 13 == 5 && y % 16 < 9 ? 70 : 0))
                       : static_cast<uint8_t>(rng());
    p.qp.resize(static_cast<size_t>(p.qpPitch()) * std::max(1, h >> shift));
    for (auto& q : p.qp)
        q = static_cast<uint8_t>(1 + rng() % 31);
    return p;
}

std::vector<uint8_t> runKernel(DeblockPictureKernelFn kernel, const Picture& p, const KernelArgs& a)
{
    std::vector<uint8_t> out(p.samples.size(), 0xEE), line(static_cast<size_t>(p.width) + 2, 0x33);
    kernel(out.data(), p.width, p.samples.data(), p.width, p.qp.data(), p.qpPitch(), p.qpPitch(), p.qpRows(), p.shift, p.width, p.height,
           a.thr1, a.thr2, a.deringRange, a.P, a.Q, a.R, a.S, a.sharpenVariant, line.data(), a.flags);
    return out;
}

// A 32 x 32 plane of one value with rows or columns set from a list, for
// the edge examples: `across` runs across the edge between blocks 0 and 1.
std::vector<uint8_t> edgePlane(const std::vector<int>& across, bool vertical)
{
    std::vector<uint8_t> plane(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int i = vertical ? x : y;
            plane[static_cast<size_t>(y) * 32 + x] = static_cast<uint8_t>(across[std::min<size_t>(i, across.size() - 1)]);
        }
    return plane;
}

// The clip's planes with their quantisers (luma per 16 x 16, chroma per
// 8 x 8 samples).
std::vector<Picture> clipPictures()
{
    std::vector<Picture> pictures;
    for (const auto& f : oxtest::deblockClip())
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? f.width / 2 : f.width, h = plane ? f.height / 2 : f.height;
            Picture p{w, h, plane ? 3 : 4, plane == 0 ? f.y : plane == 1 ? f.u : f.v, {}};
            p.qp.assign(static_cast<size_t>(p.qpPitch()) * std::max(1, h >> p.shift),
                        static_cast<uint8_t>(oxtest::kDeblockClipQuantiser));
            pictures.push_back(std::move(p));
        }
    return pictures;
}

} // namespace

// The plain form's output over random and blocky planes and every option,
// pinned: reworking the plain form must not change a byte.
TEST(DeblockKernel, PlainOutputIsPinned)
{
    std::mt19937 rng(73);
    std::vector<Picture> pictures;
    for (auto [w, h, shift] : {std::tuple{32, 32, 4}, {61, 45, 3}, {96, 64, 4}, {200, 72, 3}, {40, 540 / 4, 3}})
        for (bool blocky : {false, true})
            pictures.push_back(randomPicture(rng, w, h, shift, blocky));
    const std::vector<Picture> clip = clipPictures();
    struct Case {
        KernelArgs args;
        uint64_t expected, expectedClip;
    } cases[] = {
        {argsFor(PP_DEBLOCK_HORIZONTAL), 18210398129896469844uLL, 884788431861507782uLL},
        {argsFor(PP_DEBLOCK_VERTICAL), 6483109775384012534uLL, 4312900299979754160uLL},
        {argsFor(kEdges), 12815297452611223358uLL, 8330334429938403uLL},
        {argsFor(PP_DERING), 4166594676959814864uLL, 17226600193614465450uLL},
        {argsFor(PP_SHARPEN), 13424159989758106570uLL, 4953404413017672066uLL},
        {argsFor(PP_SHARPEN, 1.5, 8.1, 0.5, 1), 560775579443990317uLL, 14784100696413801434uLL},
        {argsFor(PP_DERING | PP_SHARPEN, -0.7, 0.0, 1.0), 1048431375512824517uLL, 16177809157393553865uLL},
        {argsFor(kEdges | PP_DERING | PP_SHARPEN), 14192590526958932858uLL, 2337581547083506078uLL},
        {argsFor(kEdges | PP_DERING | PP_SHARPEN, 3.0, 2.0, -0.5, 1), 3353023829992688044uLL, 14682345488262327463uLL},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const auto& p : pictures) {
            const auto out = runKernel(&DeblockPictureKernelC, p, cases[i].args);
            hash = fnv(hash, out.data(), out.size());
        }
        EXPECT_EQ(hash, cases[i].expected) << "case " << i << " flags " << cases[i].args.flags;
        if (clip.empty())
            continue;
        uint64_t clipHash = 0xcbf29ce484222325ull;
        for (const auto& p : clip) {
            const auto out = runKernel(&DeblockPictureKernelC, p, cases[i].args);
            clipHash = fnv(clipHash, out.data(), out.size());
        }
        EXPECT_EQ(clipHash, cases[i].expectedClip) << "clip, case " << i << " flags " << cases[i].args.flags;
    }
}

namespace {

class DeblockKernelTiers : public ::testing::TestWithParam<SimdLevel> {
protected:
    DeblockPictureKernelFn kernel() const { return SelectDeblockPictureKernel(FeaturesForLevel(GetParam())); }

    // A 32 x 32 plane whose lines across the first edge (between samples 7
    // and 8) run as `across` places them: samples 3 to 12 of the line, the
    // first value before, the last after. Returns samples 3 to 12 after the
    // filter across the edges of that direction.
    std::vector<int> filterLine(const std::vector<int>& line, int qp, bool vertical) const
    {
        std::vector<int> across(32);
        for (int i = 0; i < 32; ++i)
            across[static_cast<size_t>(i)] = line[static_cast<size_t>(std::clamp(i - 3, 0, 9))];
        return filterAcross(across, qp, vertical, 3, 10);
    }

    std::vector<int> filterAcross(const std::vector<int>& across, int qp, bool vertical, int from, int count) const
    {
        const auto src = edgePlane(across, vertical);
        std::vector<uint8_t> dst(src.size()), table(16, static_cast<uint8_t>(qp)), line(34);
        kernel()(dst.data(), 32, src.data(), 32, table.data(), 4, 4, 4, 3, 32, 32, 2, 6, 20, 0, 0, 0, 0, 0, line.data(),
                 vertical ? PP_DEBLOCK_VERTICAL : PP_DEBLOCK_HORIZONTAL);
        std::vector<int> result;
        for (int i = from; i < from + count; ++i) {
            // Every line across the edge gives the same result.
            for (int j = 0; j < 32; ++j) {
                const int value = vertical ? dst[static_cast<size_t>(j) * 32 + i] : dst[static_cast<size_t>(i) * 32 + j];
                const int first = vertical ? dst[static_cast<size_t>(i)] : dst[static_cast<size_t>(i) * 32];
                EXPECT_EQ(value, first) << "line " << j << " sample " << i;
            }
            result.push_back(vertical ? dst[static_cast<size_t>(i)] : dst[static_cast<size_t>(i) * 32]);
        }
        return result;
    }
};

} // namespace

TEST_P(DeblockKernelTiers, EdgeExamples)
{
    const std::vector<int> step110 = {100, 100, 100, 100, 100, 110, 110, 110, 110, 110};
    const std::vector<int> step130 = {100, 100, 100, 100, 100, 130, 130, 130, 130, 130};
    struct Case {
        const char* name;
        std::vector<int> line;
        int qp;
        std::vector<int> expected; // samples 3 to 12
    } cases[] = {
        {"flat step", step110, 10, {100, 101, 101, 103, 104, 106, 108, 109, 109, 110}},
        {"range 2 QP", step130, 15, {100, 102, 104, 108, 111, 119, 123, 126, 128, 130}},
        {"default mode", step130, 12, {100, 100, 100, 100, 107, 123, 130, 130, 130, 130}},
        {"default mode gated", step130, 10, step130},
        // A quantiser above 127 counts whole: 2 QP exceeds any range.
        {"QP 128", step130, 128, {100, 102, 104, 108, 111, 119, 123, 126, 128, 130}},
        {"QP 0", {90, 97, 91, 96, 92, 95, 93, 94, 93, 93}, 0, {90, 97, 91, 96, 92, 95, 93, 94, 93, 93}},
        // Exact sums: no drift upward, no swap of samples that differ by one.
        {"no drift", {90, 90, 90, 90, 91, 90, 90, 90, 90, 90}, 1, {90, 90, 90, 90, 90, 90, 90, 90, 90, 90}},
        {"no swap",
         {100, 104, 109, 111, 104, 105, 108, 103, 106, 106},
         10,
         {100, 104, 109, 111, 104, 105, 108, 103, 106, 106}},
        {"exact default step", {40, 44, 41, 45, 40, 60, 64, 61, 65, 60}, 12, {40, 44, 41, 45, 43, 57, 64, 61, 65, 60}},
    };
    for (const auto& c : cases)
        for (bool vertical : {false, true}) {
            const auto result = filterLine(c.line, c.qp, vertical);
            // Samples 3 and 12 may be touched by the next edge; 4 to 11 are this edge's.
            EXPECT_EQ(std::vector<int>(result.begin() + 1, result.end() - 1),
                      std::vector<int>(c.expected.begin() + 1, c.expected.end() - 1))
                << c.name << (vertical ? " vertical" : " horizontal");
        }

    // Two successive edges: the second takes the first's filtered sample.
    std::vector<int> across(32);
    for (int i = 0; i < 32; ++i)
        across[static_cast<size_t>(i)] = i < 8 ? 100 : i < 16 ? 110 : 120;
    for (bool vertical : {false, true})
        EXPECT_EQ(filterAcross(across, 10, vertical, 4, 20),
                  (std::vector<int>{101, 101, 103, 104, 106, 108, 109, 109, 110, 111, 112, 114, 116, 118, 119, 119,
                                    120, 120, 120, 120}))
            << (vertical ? "vertical" : "horizontal");
}

// Options 0 copy; in place equals a copy, for every option.
TEST_P(DeblockKernelTiers, CopyAndInPlace)
{
    std::mt19937 rng(74);
    for (auto [w, h] : {std::pair{32, 32}, {45, 37}, {200, 64}}) {
        const Picture p = randomPicture(rng, w, h, 4, true);
        EXPECT_EQ(runKernel(kernel(), p, argsFor(0)), p.samples);
        for (int flags : {int{PP_DEBLOCK_HORIZONTAL}, int{PP_DEBLOCK_VERTICAL}, kEdges, kEdges | PP_DERING | PP_SHARPEN}) {
            const KernelArgs a = argsFor(flags);
            std::vector<uint8_t> plane = p.samples, line(static_cast<size_t>(w) + 2);
            kernel()(plane.data(), w, plane.data(), w, p.qp.data(), p.qpPitch(), p.qpPitch(), p.qpRows(), p.shift, w, h, a.thr1, a.thr2,
                     a.deringRange, a.P, a.Q, a.R, a.S, a.sharpenVariant, line.data(), flags);
            EXPECT_EQ(plane, runKernel(kernel(), p, a)) << w << "x" << h << " flags " << flags;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, DeblockKernelTiers, ::testing::ValuesIn(oxtest::allLevels()),
                         [](const auto& info) { return std::string(SimdLevelName(info.param)); });

TEST(DeblockKernel, EdgeTestOfOnePair)
{
    struct Case {
        int32_t a, b, flatThreshold, flatCount;
        int expected;
    } cases[] = {
        {7, 9, 2, 5, 255}, {7, 10, 2, 5, 0},   {7, 9, 2, 6, 0},      {7, 200, 2, 0, 255},
        {7, 9, 2, 1, 255}, {7, 10, 2, 1, 0},   {0x107, 7, 0, 5, 255}, {7, 9, 1, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeblockEdgeTest(c.a, c.b, c.flatThreshold, c.flatCount), c.expected)
            << c.a << " " << c.b << " " << c.flatThreshold << " " << c.flatCount;
}

// The adaptive sharpening has no fixed-gain jump where its activity offset G
// comes out 0 (activity 8.0 to below 8.25): a noisy flat area changes there
// as little as at the settings beside it; only an activity of 0 takes the
// fixed gain.
TEST_P(DeblockKernelTiers, SharpenFixedFormOnlyAtQZero)
{
    std::mt19937 rng(76);
    Picture p{64, 64, 4, std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(16, 8)};
    for (auto& v : p.samples)
        v = static_cast<uint8_t>(100 + rng() % 5 - 2);
    auto noise = [&](double activity) {
        const auto out = runKernel(kernel(), p, argsFor(PP_SHARPEN, 2.0, activity, 0.25));
        double sum = 0;
        for (int y = 1; y < 63; ++y)
            for (int x = 1; x < 63; ++x) {
                const double d = out[static_cast<size_t>(y) * 64 + x] - 100.0;
                sum += d * d;
            }
        return sum / (62.0 * 62.0);
    };
    const double below = noise(7.99), above = noise(8.3), fixedGain = noise(0.0);
    for (double activity : {8.0, 8.1, 8.24}) {
        const double n = noise(activity);
        EXPECT_GT(n, 0.9 * std::min(below, above)) << activity;
        EXPECT_LT(n, 1.1 * std::max(below, above)) << activity << " below " << below << " above " << above;
    }
    // The fixed gain roughly triples the noise of the settings beside 8.
    EXPECT_GT(fixedGain, 2 * std::max(below, above));
}

namespace {

// A 32 x 32 picture with quantiser qp everywhere (shift 4).
Picture flatPicture(uint8_t value, uint8_t qp)
{
    return {32, 32, 4, std::vector<uint8_t>(32 * 32, value), std::vector<uint8_t>(4, qp)};
}

uint8_t& at(Picture& p, int x, int y)
{
    return p.samples[static_cast<size_t>(y) * p.width + x];
}

uint8_t at(const std::vector<uint8_t>& plane, int x, int y)
{
    return plane[static_cast<size_t>(y) * 32 + x];
}

} // namespace

TEST_P(DeblockKernelTiers, DeringExamples)
{
    // A checker of 100 and 102 with one bright sample: the 16 x 16 area is
    // deringed when the bright sample makes its range reach deringRange.
    const int range = 20;
    auto checker = [&](int bright, uint8_t qp) {
        Picture p = flatPicture(100, qp);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                at(p, x, y) = static_cast<uint8_t>((x + y) % 2 ? 102 : 100);
        at(p, 12, 12) = static_cast<uint8_t>(100 + bright);
        return p;
    };
    KernelArgs dering = argsFor(PP_DERING);
    dering.deringRange = range;
    {
        const Picture p = checker(range, 8);
        const auto out = runKernel(kernel(), p, dering);
        EXPECT_EQ(at(out, 4, 4), 101);
        EXPECT_EQ(at(out, 5, 4), 101);
        // The next area's blocks have a range of 2 and stay.
        EXPECT_EQ(at(out, 20, 20), at(p.samples, 20, 20));
    }
    for (auto [bright, qp] : {std::pair{range - 1, 8}, {range, 0}}) {
        const Picture p = checker(bright, static_cast<uint8_t>(qp));
        EXPECT_EQ(runKernel(kernel(), p, dering), p.samples) << "bright " << bright << " QP " << qp;
    }
    // A 100 with a 101 in one corner of its neighbourhood becomes 101.
    {
        Picture p = flatPicture(100, 4);
        at(p, 8, 8) = 101;
        KernelArgs a = argsFor(PP_DERING);
        a.deringRange = 1;
        const auto out = runKernel(kernel(), p, a);
        EXPECT_EQ(at(out, 9, 9), 101);
        EXPECT_EQ(at(out, 8, 8), 101);
        EXPECT_EQ(at(out, 12, 12), 100);
    }
    // The outermost rows and columns stay, whatever the range.
    {
        std::mt19937 rng(77);
        Picture p = randomPicture(rng, 40, 32, 3, true);
        KernelArgs a = argsFor(PP_DERING);
        a.deringRange = 0;
        for (auto& q : p.qp)
            q = 255;
        const auto out = runKernel(kernel(), p, a);
        EXPECT_NE(out, p.samples);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 40; ++x)
                if (x == 0 || y == 0 || x == 39 || y == 31) {
                    ASSERT_EQ(out[static_cast<size_t>(y) * 40 + x], p.samples[static_cast<size_t>(y) * 40 + x])
                        << x << "," << y;
                }
    }
}

TEST_P(DeblockKernelTiers, SharpenExamples)
{
    // A 200 in a field of 100 with the default settings.
    {
        Picture p = flatPicture(100, 8);
        at(p, 12, 12) = 200;
        const auto out = runKernel(kernel(), p, argsFor(PP_SHARPEN));
        EXPECT_EQ(at(out, 12, 12), 255);
        for (auto [dx, dy] : {std::pair{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}})
            EXPECT_EQ(at(out, 12 + dx, 12 + dy), 83) << dx << "," << dy;
    }
    // Amount -1 without activity gives the mean of the 3 x 3 window.
    {
        std::mt19937 rng(78);
        const Picture p = randomPicture(rng, 32, 32, 4, false);
        const auto out = runKernel(kernel(), p, argsFor(PP_SHARPEN, -1.0, 0.0, 0.25));
        for (int y = 1; y < 7; ++y)
            for (int x = 1; x < 7; ++x) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += at(p.samples, x + dx, y + dy);
                ASSERT_EQ(at(out, x, y), (7282 * sum) >> 16) << x << "," << y;
            }
    }
    // A uniform picture stays for any settings, deringing included.
    std::mt19937 rng(79);
    for (int i = 0; i < 30; ++i) {
        const Picture p = flatPicture(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
        const KernelArgs a = argsFor(PP_DERING | PP_SHARPEN, -1.0 + (rng() % 3300) / 100.0, (rng() % 1700) / 100.0,
                                     -1.0 + (rng() % 500) / 100.0, static_cast<int>(rng() % 2));
        EXPECT_EQ(runKernel(kernel(), p, a), p.samples) << i;
    }
}

// Whatever the line buffer holds on entry, the result is the same.
TEST_P(DeblockKernelTiers, LineBufferContentDoesNotMatter)
{
    std::mt19937 rng(80);
    for (auto [w, h] : {std::pair{32, 32}, {61, 45}, {96, 64}}) {
        const Picture p = randomPicture(rng, w, h, 4, true);
        for (int variant = 0; variant < 2; ++variant) {
            const KernelArgs a = argsFor(kEdges | PP_DERING | PP_SHARPEN, 2.0, 4.0, 0.25, variant);
            std::vector<uint8_t> expected;
            for (int fill : {0x00, 0xFF, -1}) {
                std::vector<uint8_t> out(p.samples.size()), line(static_cast<size_t>(w) + 2);
                for (auto& b : line)
                    b = static_cast<uint8_t>(fill < 0 ? rng() : fill);
                kernel()(out.data(), w, p.samples.data(), w, p.qp.data(), p.qpPitch(), p.qpPitch(), p.qpRows(), p.shift, w, h, a.thr1, a.thr2,
                         a.deringRange, a.P, a.Q, a.R, a.S, a.sharpenVariant, line.data(), a.flags);
                if (expected.empty())
                    expected = out;
                EXPECT_EQ(out, expected) << w << "x" << h << " fill " << fill;
            }
        }
    }
}

// Strengths past their ranges (as a caller may pass them straight to a
// kernel): every form clamps them, so each level gives the plain form's
// bytes, and those of the clamped strengths.
TEST_P(DeblockKernelTiers, OutOfRangeStrengthsAreClamped)
{
    struct Case {
        int32_t P, Q, R, S;
        int32_t clampedP, clampedQ, clampedR, clampedS;
    };
    const Case cases[] = {
        {40000, 2048, 192, 208, kMaxSharpenP, 2048, 192, 208},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, kMaxSharpenP, kMaxSharpenQ, kMaxBorderWeight, kMaxBorderWeight},
        {-40000, -5, -5, 300, kMinSharpenP, 0, 0, kMaxBorderWeight},
    };
    std::mt19937 rng(81);
    for (auto [w, h] : {std::pair{32, 32}, {61, 45}}) {
        const Picture p = randomPicture(rng, w, h, 4, true);
        for (const Case& c : cases)
            for (int variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " P " << c.P << " variant " << variant);
                KernelArgs a = argsFor(kEdges | PP_SHARPEN, 0.0, 0.0, 0.0, variant);
                a.P = c.P, a.Q = c.Q, a.R = c.R, a.S = c.S;
                KernelArgs clamped = a;
                clamped.P = c.clampedP, clamped.Q = c.clampedQ, clamped.R = c.clampedR, clamped.S = c.clampedS;
                const auto plain = runKernel(&DeblockPictureKernelC, p, clamped);
                EXPECT_EQ(runKernel(&DeblockPictureKernelC, p, a), plain);
                EXPECT_EQ(runKernel(kernel(), p, a), plain);
            }
    }
}

}  // namespace deblock_kernel_test
