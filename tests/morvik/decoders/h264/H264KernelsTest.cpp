// Every kernel of the table against a slow transcription of its formula, on
// seeded random cases over every fraction, quantiser, strength and mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "morvik/decoders/h264/H264Kernels.h"
#include "morvik/decoders/h264/H264Reconstruct.h"
#include "morvik/decoders/h264/SlowKernels.h"

namespace h264_kernels_test {

using namespace morvik::h264;

namespace {

constexpr int kCases = 100000;

// Source of all random input. Each test seeds its own generator, so a failing case number can be
// reproduced; adding or reordering draws changes all later cases of that test.
class Samples {
public:
    explicit Samples(uint32_t seed) : m_rng(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // Random content of one of three kinds: noise, extremes, or smooth with small noise.
    void fill(uint8_t* p, size_t n, int stride = 0)
    {
        const int kind = uniform(0, 2);
        const int base = uniform(0, 255);
        for (size_t i = 0; i < n; ++i) {
            if (kind == 0)
                p[i] = uint8_t(uniform(0, 255));
            else if (kind == 1)
                p[i] = uniform(0, 1) ? 255 : 0;
            else {
                // With a stride the smooth kind slopes along both axes, and without one the buffer
                // counts as a single row. The slope is gentle: the far corner of a 48 x 48 buffer
                // is 94 / 4 = 23 above the base.
                const int x = stride ? int(i % size_t(stride)) : int(i);
                const int y = stride ? int(i / size_t(stride)) : 0;
                p[i] = uint8_t(h264slow::Clip(base + (x + y) / 4 + uniform(-3, 3)));
            }
        }
    }

    // Dequantisation rows of a random accepted quantiser.
    H264Dequant dequant(bool transform8x8)
    {
        H264Dequant dq;
        // SelectDequant can refuse a combination of quantiser and flags, so draws repeat until one
        // is accepted. The number of draws used varies for that reason.
        for (;;) {
            const int flags = (uniform(0, 1) ? kFlagStandardScale : 0) | (transform8x8 ? kFlagTransform8x8 : 0);
            if (SelectDequant(uniform(-12, 39), flags, &dq))
                return dq;
        }
    }

    int16_t level(int magnitude) { return int16_t(uniform(-magnitude, magnitude)); }

private:
    std::mt19937 m_rng;
};

// The 16 x 16 block starts at (8, 8) of a square this wide, which leaves samples on every side for
// filters that reach outside the block.
constexpr int kRefStride = 48;

} // namespace

// Pairs each kernel with the slow function that computes one sample at a time from the same source
// position and fraction.
TEST(H264Kernels, LumaPredictionMatchesTheFormulas)
{
    struct Kernel {
        const char* name;
        H264PredictLumaFn fn;
        int (*slow)(const h264slow::Src&, int, int, int, int);
    } kernels[] = {
        {"bilinear", H264PredictLumaBilinearPlain, h264slow::Bilinear},
        {"six-tap", H264PredictLumaSixTapPlain, h264slow::SixTap},
        {"four-tap", H264PredictLumaFourTapPlain, h264slow::FourTap},
    };
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        // Seeded again for each kernel, so all three see the same reference content and their
        // failures can be compared.
        Samples rnd(11);
        std::vector<uint8_t> ref(kRefStride * kRefStride);
        alignas(16) uint8_t out[256];
        const int cases = kCases;
        for (int c = 0; c < cases; ++c) {
            rnd.fill(ref.data(), ref.size(), kRefStride);
            // The 16 pairs of fractions take turns, which gives each of them 6250 cases.
            const int fx = c % 4, fy = (c / 4) % 4; // every fractional position in turn
            const uint8_t* src = ref.data() + 8 * kRefStride + 8;
            k.fn(out, src, kRefStride, fx, fy);
            const h264slow::Src s{src, kRefStride};
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(out[y * 16 + x], k.slow(s, x, y, fx, fy))
                        << "case " << c << " fraction " << fx << "," << fy << " at " << x << "," << y;
        }
    }
}

TEST(H264Kernels, ChromaPredictionAndAveraging)
{
    Samples rnd(12);
    std::vector<uint8_t> ref(24 * 24);
    alignas(16) uint8_t out[64], a[256], b[256], avg[256];
    for (int c = 0; c < kCases; ++c) {
        rnd.fill(ref.data(), ref.size(), 24);
        // The pair repeats every 64 cases: fx changes with each case and fy with every eighth.
        const int fx = c % 8, fy = (c / 8) % 8;
        const uint8_t* src = ref.data() + 4 * 24 + 4;
        H264PredictChromaPlain(out, src, 24, fx, fy);
        const h264slow::Src s{src, 24};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out[y * 8 + x], h264slow::Chroma(s, x, y, fx, fy)) << c;
        rnd.fill(a, 256);
        rnd.fill(b, 256);
        // The averaging kernels write over their first argument, so a has to stay intact for the
        // expected values.
        std::memcpy(avg, a, 256);
        if (c & 1) {
            H264AverageLumaPlain(avg, b);
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(avg[i], (a[i] + b[i] + 1) / 2) << c;
        } else {
            H264AverageChromaPlain(avg, b);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(avg[i], (a[i] + b[i] + 1) / 2) << c;
            // The chroma version averages 64 samples; the next one must keep its old value.
            ASSERT_EQ(avg[64], a[64]);
        }
    }
}

// Alternates between a single 4x4 block and a quadrant of four, both checked by the same loop over
// blocks.
TEST(H264Kernels, LumaReconstruction4x4AndQuadrant)
{
    Samples rnd(13);
    alignas(16) uint8_t pred[16 * 16], out[16 * 16];
    int16_t levels[256];
    for (int c = 0; c < kCases; ++c) {
        const H264Dequant dq = rnd.dequant(false);
        // About a quarter of the cases use large levels that drive the result into clipping; the
        // others stay in a range where rounding shows.
        const int magnitude = rnd.uniform(0, 3) == 0 ? 2000 : 40;
        for (auto& l : levels)
            l = rnd.uniform(0, 2) ? 0 : rnd.level(magnitude);
        rnd.fill(pred, 256, 16);
        // Filled again for each case, so the check after the loop cannot be satisfied by an
        // earlier result.
        std::memset(out, 0xAA, sizeof out);
        const bool quadrant = c & 1;
        if (quadrant)
            H264ReconstructLumaQuadrantPlain(out, 16, pred, 16, levels, dq.luma);
        else
            H264ReconstructLuma4x4Plain(out, 16, pred, 16, levels, dq.luma);
        // Each block has 16 levels, and a row of the macroblock holds four blocks. The lower two
        // blocks of the quadrant are thus numbers 4 and 5, at 64 and 80.
        static const int kOffsets[4] = {0, 16, 64, 80};
        for (int b = 0; b < (quadrant ? 4 : 1); ++b) {
            const int oy = 4 * (b / 2), ox = 4 * (b % 2);
            long long d[4][4], r[4][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    d[i][j] = (long long)levels[kOffsets[b] + 4 * i + j] * h264slow::Scale4x4(dq.luma, i, j);
            h264slow::Inverse4x4(d, r);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    ASSERT_EQ(out[(oy + i) * 16 + ox + j],
                              h264slow::Clip(int(pred[(oy + i) * 16 + ox + j] + r[i][j])))
                        << "case " << c << " block " << b;
        }
        // Sample 8 of the first row is the first one to the right of the quadrant, and it lies
        // outside the single block too.
        ASSERT_EQ(out[8], 0xAA); // nothing outside the block(s)
    }
}

// Repeats the transform with every intermediate value held in 16 bits, since a wider calculation
// would differ from the kernel once levels are large.
TEST(H264Kernels, LumaReconstruction8x8In16Bits)
{
    Samples rnd(14);
    alignas(16) uint8_t pred[16 * 16], out[16 * 16];
    int16_t levels[64];
    for (int c = 0; c < kCases; ++c) {
        const H264Dequant dq = rnd.dequant(true);
        // Large levels make the 16-bit products and sums wrap.
        const int magnitude = rnd.uniform(0, 3) == 0 ? 32767 : rnd.uniform(0, 1) ? 300 : 20;
        for (auto& l : levels)
            l = rnd.uniform(0, 2) ? 0 : rnd.level(magnitude);
        rnd.fill(pred, 256, 16);
        H264ReconstructLuma8x8Plain(out, 16, pred, 16, levels, dq.luma8x8);
        int16_t v[8][8];
        // A product such as 32767 * 2 = 65534 is kept as -2.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                v[i][j] = h264slow::w((long long)levels[8 * i + j] * dq.luma8x8[h264slow::Class8(i, j)]);
        // Rows are transformed in place first, then columns through a copy, because Pass8 works on
        // eight adjacent values.
        for (int i = 0; i < 8; ++i)
            h264slow::Pass8(v[i]);
        for (int j = 0; j < 8; ++j) {
            int16_t col[8];
            for (int i = 0; i < 8; ++i)
                col[i] = v[i][j];
            h264slow::Pass8(col);
            for (int i = 0; i < 8; ++i)
                v[i][j] = col[i];
        }
        // The rounding term is added in 16 bits as well: 32767 + 32 wraps to -32737, and the shift
        // then gives -512.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
                ASSERT_EQ(out[i * 16 + j], h264slow::Clip(pred[i * 16 + j] + (h264slow::w(v[i][j] + 32) >> 6)))
                    << "case " << c;
    }
}

TEST(H264Kernels, ChromaReconstruction)
{
    Samples rnd(15);
    alignas(16) uint8_t pred[64], out[8 * 8];
    int16_t levels[64];
    for (int c = 0; c < kCases; ++c) {
        const H264Dequant dq = rnd.dequant(false);
        const int magnitude = rnd.uniform(0, 3) == 0 ? 32767 : 60;
        for (auto& l : levels)
            l = rnd.uniform(0, 2) ? 0 : rnd.level(magnitude);
        rnd.fill(pred, 64, 8);
        H264ReconstructChromaPlain(out, 8, pred, levels, dq.chroma);
        long long c16[4][16];
        // Chroma levels lie block after block, 16 each, without the gap between block rows that
        // the luma quadrant has.
        for (int b = 0; b < 4; ++b)
            for (int k = 0; k < 16; ++k)
                c16[b][k] = h264slow::w((long long)levels[16 * b + k] * h264slow::Scale4x4(dq.chroma, k / 4, k % 4));
        // All four first coefficients are read before any is replaced, because each result below
        // depends on all of them.
        const long long c0 = c16[0][0], c1 = c16[1][0], c2 = c16[2][0], c3 = c16[3][0];
        // Halved with truncation toward zero.
        auto half = [](long long v) { return v < 0 ? -((-v) / 2) : v / 2; };
        // Blocks 1 and 3 are the right column and blocks 2 and 3 the lower row, which sets the
        // signs. With c0 = 5 and the others 0, each block receives 2.
        c16[0][0] = h264slow::w(half(c0 + c1 + c2 + c3));
        c16[1][0] = h264slow::w(half(c0 - c1 + c2 - c3));
        c16[2][0] = h264slow::w(half(c0 + c1 - c2 - c3));
        c16[3][0] = h264slow::w(half(c0 - c1 - c2 + c3));
        for (int b = 0; b < 4; ++b) {
            long long d[4][4], r[4][4];
            for (int k = 0; k < 16; ++k)
                d[k / 4][k % 4] = c16[b][k];
            h264slow::Inverse4x4(d, r);
            const int oy = 4 * (b / 2), ox = 4 * (b % 2);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    ASSERT_EQ(out[(oy + i) * 8 + ox + j], h264slow::Clip(int(pred[(oy + i) * 8 + ox + j] + r[i][j])))
                        << "case " << c;
        }
    }
}

}  // namespace h264_kernels_test
