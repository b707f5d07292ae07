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
#include "video/DeblockEdgeTest.h"
#include "video/DeblockPicture.h"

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
    kernel(out.data(), p.width, p.samples.data(), p.width, p.qp.data(), p.qpPitch(), p.shift, p.width, p.height,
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

std::vector<SimdLevel> allLevels()
{
    std::vector<SimdLevel> levels{SimdLevel::Plain};
    for (SimdLevel l : oxtest::simdLevels())
        levels.push_back(l);
    return levels;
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
        {argsFor(PP_DEBLOCK_HORIZONTAL), 18210398129896469844uLL, 12751966655188108101uLL},
        {argsFor(PP_DEBLOCK_VERTICAL), 6483109775384012534uLL, 5873862961272995284uLL},
        {argsFor(kEdges), 12815297452611223358uLL, 15543140010969911461uLL},
        {argsFor(PP_DERING), 4166594676959814864uLL, 11223868367108481690uLL},
        {argsFor(PP_SHARPEN), 13424159989758106570uLL, 14955011465192457841uLL},
        {argsFor(PP_SHARPEN, 1.5, 8.1, 0.5, 1), 3716410039931001783uLL, 18206852532490734207uLL},
        {argsFor(PP_DERING | PP_SHARPEN, -0.7, 0.0, 1.0), 1048431375512824517uLL, 10403364963502367694uLL},
        {argsFor(kEdges | PP_DERING | PP_SHARPEN), 14192590526958932858uLL, 12761943165184480485uLL},
        {argsFor(kEdges | PP_DERING | PP_SHARPEN, 3.0, 2.0, -0.5, 1), 3353023829992688044uLL, 143423408493249125uLL},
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
        kernel()(dst.data(), 32, src.data(), 32, table.data(), 4, 3, 32, 32, 2, 6, 20, 0, 0, 0, 0, 0, line.data(),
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
            kernel()(plane.data(), w, plane.data(), w, p.qp.data(), p.qpPitch(), p.shift, w, h, a.thr1, a.thr2,
                     a.deringRange, a.P, a.Q, a.R, a.S, a.sharpenVariant, line.data(), flags);
            EXPECT_EQ(plane, runKernel(kernel(), p, a)) << w << "x" << h << " flags " << flags;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, DeblockKernelTiers, ::testing::ValuesIn(allLevels()),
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
