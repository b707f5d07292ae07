// The SSE2 kernels against their plain forms, the dispatch, whole streams with
// and without the processor's forms, and decoders on many threads at once.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/decoders/h264/DecoderFixture.h"
#include "morvik/decoders/h264/H264Kernels.h"
#include "morvik/decoders/h264/H264Reconstruct.h"

namespace h264_simd_test {

using namespace morvik::h264;

#if defined(__SSE2__)

namespace {

// size bytes placed against an inaccessible page: after them, or before them.
class GuardedRegion {
public:
    // Maps the rounded size between two inaccessible pages and puts the data against one of them.
    // For 441 bytes and 4096-byte pages the usable page starts at offset 4096. With guardAfter the
    // data starts at 8192 - 441 = 7751 and a read one byte past it faults; otherwise a read one
    // byte before it does.
    GuardedRegion(size_t size, bool guardAfter)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t rounded = (size + page - 1) / page * page;
        m_length = rounded + 2 * page;
        m_base = static_cast<uint8_t*>(mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(m_base, page, PROT_NONE);
        mprotect(m_base + page + rounded, page, PROT_NONE);
        m_data = guardAfter ? m_base + page + rounded - size : m_base + page;
    }
    ~GuardedRegion() { munmap(m_base, m_length); }
    uint8_t* data() { return m_data; }

private:
    uint8_t* m_base;
    uint8_t* m_data;
    size_t m_length;
};

// Draws one kind for the whole buffer: free random bytes, a mix of 0 and 255 that pushes sums to
// their limits, or the narrow band 100 to 107 with small differences.
void Fill(std::mt19937& rng, uint8_t* p, size_t n)
{
    const int kind = int(rng() % 3);
    for (size_t i = 0; i < n; ++i)
        p[i] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((rng() & 1) ? 255 : 0) : uint8_t(100 + rng() % 8);
}

// Draws q from -12 to 39 until SelectDequant accepts it, since part of that range is refused, such
// as -12 with the standard scale. The loop ends because values from 0 up are accepted with each
// flag combination used here.
H264Dequant RandomDequant(std::mt19937& rng, bool transform8x8)
{
    H264Dequant dq;
    for (;;) {
        const int flags = ((rng() & 1) ? kFlagStandardScale : 0) | (transform8x8 ? kFlagTransform8x8 : 0);
        if (SelectDequant(int(rng() % 52) - 12, flags, &dq))
            return dq;
    }
}

} // namespace

TEST(H264Simd, DispatchChoosesTheSse2Forms)
{
    H264SelectKernels(kH264CpuSse2);
    // k refers to the shared table, so the later H264SelectKernels calls change what it shows
    // without fetching it again.
    const H264KernelTable& k = H264Kernels();
    EXPECT_EQ(k.predictLumaBilinear, &H264PredictLumaBilinearSse2);
    EXPECT_EQ(k.predictChroma, &H264PredictChromaSse2);
    EXPECT_EQ(k.averageLuma, &H264AverageLumaSse2);
    EXPECT_EQ(k.averageChroma, &H264AverageChromaSse2);
    EXPECT_EQ(k.reconstructLuma4x4, &H264ReconstructLuma4x4Sse2);
    EXPECT_EQ(k.reconstructLumaQuadrant, &H264ReconstructLumaQuadrantSse2);
    EXPECT_EQ(k.reconstructLuma8x8, &H264ReconstructLuma8x8Sse2);
    EXPECT_EQ(k.reconstructChroma, &H264ReconstructChromaSse2);
    EXPECT_EQ(k.predictLumaSixTap, &H264PredictLumaSixTapSse2);
    EXPECT_EQ(k.predictLumaFourTap, &H264PredictLumaFourTapSse2);
    EXPECT_EQ(k.deflashBlocks, &H264DeflashBlocksSse2);
    EXPECT_EQ(k.filterMacroblockEdges, &H264FilterMacroblockEdgesSse2);
    EXPECT_EQ(k.filterPictureEarly, &H264FilterPictureEarlySse2);
    // Without bit 2 (MMX and SSE alone, or flags forced to 0): the plain forms.
    for (uint32_t flags : {0u, kH264CpuMmx | kH264CpuSse}) {
        H264SelectKernels(flags);
        EXPECT_EQ(k.predictChroma, &H264PredictChromaPlain);
        EXPECT_EQ(k.reconstructLuma8x8, &H264ReconstructLuma8x8Plain);
    }
    // This processor has SSE2 (the x86-64 baseline).
    EXPECT_TRUE(H264GetCpuFlags() & kH264CpuSse2);
    // The choice is process-wide, so the detected forms are put back for the tests that run after
    // this one.
    H264SelectKernels(H264GetCpuFlags());
    EXPECT_EQ(k.averageLuma, &H264AverageLumaSse2);
}

TEST(H264Simd, DispatchChoosesTheAvx2FormsWithTheAvx2Flag)
{
    const H264KernelTable& k = H264Kernels();
#if defined(__x86_64__)
    H264SelectKernels(kH264CpuSse2 | kH264CpuAvx2);
    EXPECT_EQ(k.predictLumaSixTap, &H264PredictLumaSixTapAvx2);
    EXPECT_EQ(k.filterMacroblockEdges, &H264FilterMacroblockEdgesAvx2);
    EXPECT_EQ(k.filterPictureEarly, &H264FilterPictureEarlyAvx2);
    EXPECT_EQ(k.reconstructLumaQuadrant, &H264ReconstructLumaQuadrantAvx2);
    EXPECT_EQ(k.predictChroma, &H264PredictChromaAvx2);
    EXPECT_EQ(k.reconstructChroma, &H264ReconstructChromaAvx2);
#endif
    // The AVX2 flag alone does not leave the plain forms.
    H264SelectKernels(kH264CpuAvx2);
    EXPECT_EQ(k.predictLumaSixTap, &H264PredictLumaSixTapPlain);
    EXPECT_EQ(k.filterMacroblockEdges, &H264FilterMacroblockEdgesPlain);
    H264SelectKernels(kH264CpuSse2);
    EXPECT_EQ(k.predictLumaSixTap, &H264PredictLumaSixTapSse2);
    EXPECT_EQ(k.filterMacroblockEdges, &H264FilterMacroblockEdgesSse2);
    const uint32_t flags = H264GetCpuFlags();
    // The flag must agree with the processor probe. If it were set without support, the dispatch
    // would hand out forms that the processor cannot run.
    EXPECT_EQ((flags & kH264CpuAvx2) != 0, morvik::ProbeCpu().avx2);
    H264SelectKernels(flags);
}

// Each SIMD form of the six-tap prediction by name, at every fraction, on
// samples packed against a guard page after or before them.
TEST(H264Simd, SixTapFormsEqualThePlainForm)
{
    // runs is false where the processor lacks the instructions. Calling such a form would end the
    // test with an illegal instruction, so it is skipped with a message.
    struct Form {
        const char* name;
        H264PredictLumaFn fn;
        bool runs;
    };
    std::vector<Form> forms{{"sse2", H264PredictLumaSixTapSse2, true}};
#if defined(__x86_64__)
    forms.push_back({"avx2", H264PredictLumaSixTapAvx2, morvik::ProbeCpu().avx2});
#endif
    // A 16 x 16 block with two samples before it and three after it needs 21 x 21. Nothing spare
    // is left, so a read beyond the region on its guarded side faults.
    GuardedRegion after(21 * 21, true), before(21 * 21, false);
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("%s form: the processor lacks it\n", form.name);
            continue;
        }
        std::mt19937 rng(35);
        for (int c = 0; c < 20000; ++c) {
            GuardedRegion& taps = (c & 1) ? after : before;
            Fill(rng, taps.data(), 21 * 21);
            // The case number modulo 4 gives the horizontal fraction and the next factor of 4 the
            // vertical one, so 16 cases in a row go through all 16 pairs.
            const int fx = c % 4, fy = (c / 4) % 4;
            alignas(16) uint8_t a[256], b[256];
            H264PredictLumaSixTapPlain(a, taps.data() + 2 * 21 + 2, 21, fx, fy);
            form.fn(b, taps.data() + 2 * 21 + 2, 21, fx, fy);
            ASSERT_EQ(0, std::memcmp(a, b, 256)) << form.name << " case " << c << " fraction " << fx << "," << fy;
        }
    }
}

TEST(H264Simd, PredictionFormsEqualThePlainForms)
{
    std::mt19937 rng(31);
    const bool avx2 = morvik::ProbeCpu().avx2;
    if (!avx2)
        std::printf("avx2 forms: the processor lacks them\n");
    // Sources packed against a guard page after them, or before them.
    GuardedRegion lumaAfter(17 * 17, true), lumaBefore(17 * 17, false);
    GuardedRegion tapsAfter(21 * 21, true), tapsBefore(21 * 21, false);
    // An 8 x 8 chroma block reads one more row and column, hence 9 x 9. Here as above the stride
    // equals the width, so no padding hides a read past the end.
    GuardedRegion chromaAfter(9 * 9, true), chromaBefore(9 * 9, false);
    for (int c = 0; c < 100000; ++c) {
        const bool after = c & 1;
        // Luma: the 17 x 17 samples the bilinear form reads.
        GuardedRegion& luma = after ? lumaAfter : lumaBefore;
        Fill(rng, luma.data(), 17 * 17);
        const int fx = c % 4, fy = (c / 4) % 4;
        alignas(16) uint8_t a[256], b[256];
        H264PredictLumaBilinearPlain(a, luma.data(), 17, fx, fy);
        H264PredictLumaBilinearSse2(b, luma.data(), 17, fx, fy);
        ASSERT_EQ(0, std::memcmp(a, b, 256)) << "bilinear case " << c;
        // Six-tap: the 21 x 21 samples from two before to three after the block.
        GuardedRegion& taps = after ? tapsAfter : tapsBefore;
        Fill(rng, taps.data(), 21 * 21);
        H264PredictLumaSixTapPlain(a, taps.data() + 2 * 21 + 2, 21, fx, fy);
        H264PredictLumaSixTapSse2(b, taps.data() + 2 * 21 + 2, 21, fx, fy);
        ASSERT_EQ(0, std::memcmp(a, b, 256)) << "six-tap case " << c << " fraction " << fx << "," << fy;
        // Four-tap reads one before and two after (the region is the six-tap's).
        H264PredictLumaFourTapPlain(a, taps.data() + 2 * 21 + 2, 21, fx, fy);
        H264PredictLumaFourTapSse2(b, taps.data() + 2 * 21 + 2, 21, fx, fy);
        ASSERT_EQ(0, std::memcmp(a, b, 256)) << "four-tap case " << c << " fraction " << fx << "," << fy;
        // Chroma: 9 x 9 samples.
        GuardedRegion& chroma = after ? chromaAfter : chromaBefore;
        Fill(rng, chroma.data(), 81);
        const int cx = c % 8, cy = (c / 8) % 8;
        H264PredictChromaPlain(a, chroma.data(), 9, cx, cy);
        H264PredictChromaSse2(b, chroma.data(), 9, cx, cy);
        ASSERT_EQ(0, std::memcmp(a, b, 64)) << "chroma case " << c;
#if defined(__x86_64__)
        if (avx2) {
            // Cleared so that the SSE2 result left in b cannot pass for the AVX2 one.
            std::memset(b, 0, 64);
            H264PredictChromaAvx2(b, chroma.data(), 9, cx, cy);
            ASSERT_EQ(0, std::memcmp(a, b, 64)) << "avx2 chroma case " << c;
        }
#endif
        // Averages.
        alignas(16) uint8_t o[256];
        Fill(rng, a, 256);
        Fill(rng, o, 256);
        // Both averages work in place on their first argument, so a and b must start alike.
        std::memcpy(b, a, 256);
        H264AverageLumaPlain(a, o);
        H264AverageLumaSse2(b, o);
        ASSERT_EQ(0, std::memcmp(a, b, 256));
        // The chroma average goes on from the luma result that a and b share. Comparing all 256
        // bytes also shows a write by one form outside the chroma block.
        H264AverageChromaPlain(a, o);
        H264AverageChromaSse2(b, o);
        ASSERT_EQ(0, std::memcmp(a, b, 256));
    }
}

TEST(H264Simd, ReconstructionFormsEqualThePlainForms)
{
    std::mt19937 rng(32);
    const bool avx2 = morvik::ProbeCpu().avx2;
    if (!avx2)
        std::printf("avx2 forms: the processor lacks them\n");
    for (int c = 0; c < 50000; ++c) {
        // Odd cases get scales for the 8x8 transform, and the 8x8 comparison further down runs in
        // just these cases.
        const H264Dequant dq = RandomDequant(rng, c & 1);
        int16_t levels[256];
        // One case in five uses the full range of -32767 to 32767, one in five goes up to 2000 and
        // the rest up to 40. About two levels in three are then zero; the others are, for 40,
        // rng() % 81 - 40.
        const int magnitude = c % 5 == 0 ? 32767 : c % 5 == 1 ? 2000 : 40;
        for (auto& l : levels)
            l = (rng() % 3) ? 0 : int16_t(int(rng() % uint32_t(2 * magnitude + 1)) - magnitude);
        // Half of the cases hold blocks with nothing but a first coefficient, or nothing at all.
        if (c & 2)
            for (int block = 0; block < 16; ++block)
                if (rng() & 1) {
                    // In these cases half of the blocks lose all but the first level, and a
                    // quarter of those lose that one too, so about one block in eight is emptied
                    // here.
                    std::fill(levels + 16 * block + 1, levels + 16 * block + 16, int16_t(0));
                    if (rng() % 4 == 0)
                        levels[16 * block] = 0;
                }
        alignas(16) uint8_t pred[256], outA[256], outB[256];
        Fill(rng, pred, 256);
        // The same fill goes into both buffers, so a byte that one form writes outside its block
        // shows up when all 256 bytes are compared.
        std::memset(outA, 0x5A, 256);
        std::memset(outB, 0x5A, 256);
        // The 4x4 forms only see levels the parser can deliver (at most 16 zeros: below 8200).
        int16_t small[256];
        for (int i = 0; i < 256; ++i)
            small[i] = int16_t(std::clamp<int>(levels[i], -8200, 8200));
        H264ReconstructLuma4x4Plain(outA, 16, pred, 16, small, dq.luma);
        H264ReconstructLuma4x4Sse2(outB, 16, pred, 16, small, dq.luma);
        ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "4x4 case " << c;
        H264ReconstructLumaQuadrantPlain(outA, 16, pred, 16, small, dq.luma);
        H264ReconstructLumaQuadrantSse2(outB, 16, pred, 16, small, dq.luma);
        ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "quadrant case " << c;
#if defined(__x86_64__)
        if (avx2) {
            // Just outB is filled again: outA holds the plain quadrant result with the fill still
            // around it, so the AVX2 form has to produce the whole quadrant itself.
            std::memset(outB, 0x5A, 256);
            H264ReconstructLumaQuadrantAvx2(outB, 16, pred, 16, small, dq.luma);
            ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "avx2 quadrant case " << c;
        }
#endif
        if (c & 1) {
            // The 16-bit products and sums of the 8x8 form wrap alike.
            H264ReconstructLuma8x8Plain(outA, 16, pred, 16, levels, dq.luma8x8);
            H264ReconstructLuma8x8Sse2(outB, 16, pred, 16, levels, dq.luma8x8);
            ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "8x8 case " << c;
        }
        H264ReconstructChromaPlain(outA, 16, pred, levels, dq.chroma);
        H264ReconstructChromaSse2(outB, 16, pred, levels, dq.chroma);
        ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "chroma case " << c;
#if defined(__x86_64__)
        if (avx2) {
            // As above: the plain chroma result covers the same 8 x 8 samples as the luma results
            // before it, so outA still has the fill everywhere else.
            std::memset(outB, 0x5A, 256);
            H264ReconstructChromaAvx2(outB, 16, pred, levels, dq.chroma);
            ASSERT_EQ(0, std::memcmp(outA, outB, 256)) << "avx2 chroma case " << c;
        }
#endif
    }
    H264SelectKernels(H264GetCpuFlags());
}

namespace {

struct FilterCase {
    std::vector<uint8_t> strengths; // kStrengthBytes per macroblock
    int mbW;
};

// Callback through which the filters fetch the strengths of one macroblock. source is the
// FilterCase given to H264FilterPicture, and its entries lie in raster order: with mbW 3,
// macroblock x = 1, y = 2 starts at kStrengthBytes * 7.
void StrengthsOf(const void* source, int32_t mbX, int32_t mbY, uint8_t* out)
{
    const FilterCase* c = static_cast<const FilterCase*>(source);
    std::memcpy(out, c->strengths.data() + kStrengthBytes * (mbY * c->mbW + mbX), kStrengthBytes);
}

} // namespace

// Each SIMD form of the loop filters by name against the plain forms, in
// every mode, on pictures of 3 x 3 macroblocks.
TEST(H264Simd, EdgeFilterFormsEqualThePlainForms)
{
    // The early mode filters a whole picture in one call, the other modes one macroblock at a
    // time, hence two function types.
    struct Form {
        const char* name;
        H264FilterEdgesFn edges;
        H264FilterPictureFn early;
        bool runs;
    };
    std::vector<Form> forms{{"sse2", H264FilterMacroblockEdgesSse2, H264FilterPictureEarlySse2, true}};
#if defined(__x86_64__)
    forms.push_back({"avx2", H264FilterMacroblockEdgesAvx2, H264FilterPictureEarlyAvx2, morvik::ProbeCpu().avx2});
#endif
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("%s form: the processor lacks it\n", form.name);
            continue;
        }
        std::mt19937 rng(34);
        constexpr int kW = 48, kH = 48;
        for (int c = 0; c < 20000; ++c) {
            FilterCase fc{std::vector<uint8_t>(9 * kStrengthBytes), 3};
            // Strength patterns all-4, all-0 and mixed; picture borders stay 0.
            for (int mb = 0; mb < 9; ++mb)
                for (int e = 0; e < 8; ++e) {
                    const int kind = int(rng() % 4);
                    // A macroblock has eight edges of four strengths, 0 to 3 in one direction and
                    // 4 to 7 in the other. Edge 0 in column 0 and edge 4 in row 0 lie on the
                    // picture border, where there are no samples on the far side to filter, so
                    // their strengths must be 0.
                    const bool border = (e == 0 && mb % 3 == 0) || (e == 4 && mb < 3);
                    for (int k = 0; k < 4; ++k)
                        fc.strengths[size_t(kStrengthBytes * mb + 4 * e + k)] =
                            uint8_t(border ? 0 : kind == 0 ? 4 : kind == 1 ? 0 : int(rng() % 5));
                }
            std::vector<uint8_t> y(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4);
            const int base = int(rng() % 256), spread = int(rng() % 30);
            // Groups of four samples share an offset from -spread to spread, and each sample gets
            // noise of -2 to 2 on top. Steps therefore fall on the 4-sample boundaries where the
            // filters work, and they stay small when spread is small.
            for (auto* plane : {&y, &cb, &cr})
                for (size_t i = 0; i < plane->size(); ++i)
                    (*plane)[i] = uint8_t(std::clamp(base + int((i / 4) * 2654435761u % uint32_t(2 * spread + 1)) -
                                                         spread + int(rng() % 5) - 2,
                                                     0, 255));
            const int mode = c % 3;
            H264EdgeThresholds lt, ct;
            SelectFilterThresholds(mode, int(rng() % 52) - 12, &lt, &ct);
            // Filtering works in place, so the SIMD form gets copies taken before the plain form
            // changes anything.
            auto y2 = y, cb2 = cb, cr2 = cr;
            const H264FilterPicture a{y.data(), cb.data(), cr.data(), kW, kH, &StrengthsOf, &fc, lt, ct};
            const H264FilterPicture b{y2.data(), cb2.data(), cr2.data(), kW, kH, &StrengthsOf, &fc, lt, ct};
            if (mode == kFilterEarly) {
                H264FilterPictureEarlyPlain(&a);
                form.early(&b);
            } else {
                // Both pictures go through the macroblocks in the same raster order, since
                // filtering a left or top edge also touches samples of the neighbour handled
                // before.
                for (int mb = 0; mb < 9; ++mb) {
                    H264FilterMacroblockEdgesPlain(&a, mb % 3, mb / 3);
                    form.edges(&b, mb % 3, mb / 3);
                }
            }
            ASSERT_EQ(y, y2) << form.name << " case " << c << " mode " << mode;
            ASSERT_EQ(cb, cb2) << form.name << " case " << c;
            ASSERT_EQ(cr, cr2) << form.name << " case " << c;
        }
    }
}

TEST(H264Simd, DeflashFormEqualsThePlainForm)
{
    std::mt19937 rng(33);
    // The map has an entry for each 4x4 block and a border of one entry around them, so 4 + 2 = 6
    // per row; the calls point at row 1, column 1.
    constexpr int kStride = 16, kMapStride = 6;
    GuardedRegion curAfter(16 * kStride, true), curBefore(16 * kStride, false);
    GuardedRegion prevAfter(16 * kStride, true), prevBefore(16 * kStride, false);
    for (int c = 0; c < 100000; ++c) {
        // The two planes are guarded on opposite sides, so each case checks the end of one and the
        // start of the other.
        GuardedRegion& cur = (c & 1) ? curAfter : curBefore;
        GuardedRegion& prev = (c & 1) ? prevBefore : prevAfter;
        Fill(rng, prev.data(), 16 * kStride);
        // The current block is the previous one plus noise: -12 to 12 in three cases of four and
        // -128 to 127 in the fourth, clamped to a byte.
        for (int i = 0; i < 16 * kStride; ++i)
            cur.data()[i] = uint8_t(std::clamp(prev.data()[i] + (c % 4 == 0 ? int(rng() % 256) - 128 : int(rng() % 25) - 12), 0, 255));
        std::vector<uint16_t> mapA(kMapStride * 6), mapB;
        // One case in seven starts all entries at 0xFFFF, the highest value they can hold, so both
        // forms must agree there too.
        for (auto& e : mapA)
            e = c % 7 == 0 ? 0xFFFF : uint16_t(rng() % 500);
        mapB = mapA;
        const int k = 1 + int(rng() % 66); // every index occurs over the thresholds of all quantisers
        const H264DeflashThresholds t{8 * k, 16 * k, 32 * k};
        // The plain form works on a copy, because the SSE2 form changes cur in place, right
        // against the guard page.
        std::vector<uint8_t> a(cur.data(), cur.data() + 16 * kStride);
        H264DeflashBlocksPlain(a.data(), prev.data(), kStride, mapA.data() + kMapStride + 1, kMapStride, &t);
        H264DeflashBlocksSse2(cur.data(), prev.data(), kStride, mapB.data() + kMapStride + 1, kMapStride, &t);
        ASSERT_EQ(0, std::memcmp(a.data(), cur.data(), a.size())) << "case " << c;
        // The comparison takes in the border entries as well, so a stray update by one form shows.
        ASSERT_EQ(mapA, mapB) << "case " << c;
    }
}

#endif // __SSE2__

namespace {

// A stream of every mode: random decisions over the flag words and filter modes.
struct Stream {
    int width, height;
    bool fieldPairs;
    std::vector<std::pair<int, std::vector<uint8_t>>> groups;
};

Stream RandomStream(int flags, int filterMode, bool fieldPairs, uint32_t seed)
{
    using K = h264kind::MacroblockDecision;
    std::mt19937 rng(seed);
    Stream s{64, fieldPairs ? 480 : 48, fieldPairs, {}};
    const int h = fieldPairs ? s.height / 2 : s.height;
    h264kind::H264KindWriter writer;
    // Keeps the quantiser inside what SelectDequant accepts: 10 to 29 with the 8x8 transform,
    // otherwise -6 to 33, where -6 is the lowest value the standard scale takes for 4x4 blocks.
    const int q = (flags & h264kind::kTransform8x8) ? 10 + int(rng() % 20) : int(rng() % 40) - 6;
    auto picture = [&](int type, int groupSize, int bNumber) {
        writer.beginPicture({type, s.width, h, flags, q, groupSize, bNumber});
        for (int mb = 0; mb < (s.width / 16) * (h / 16); ++mb) {
            K d;
            static const K::Kind pKinds[] = {K::Skip, K::Inter, K::Intra};
            static const K::Kind bKinds[] = {K::Skip, K::Direct, K::Forward, K::Backward, K::Both, K::Intra};
            d.kind = type == h264kind::kI ? K::Intra : type == h264kind::kP ? pKinds[rng() % 3] : bKinds[rng() % 6];
            // Vectors reach at most 5 samples in each direction, which keeps the blocks within the
            // 16-sample border from any macroblock.
            d.forward = {int(rng() % 41) - 20, int(rng() % 41) - 20};
            d.backward = {int(rng() % 41) - 20, int(rng() % 41) - 20};
            for (auto& m : d.modes)
                m = int8_t(rng() % 6);
            if (d.kind != K::Skip) {
                d.cbp = int(rng() % 48);
                for (int i = 0; i < 384; ++i)
                    if (rng() % 4 == 0)
                        d.levels[size_t(i)] = int16_t(int(rng() % 31) - 15);
                const bool eight = flags & h264kind::kTransform8x8;
                for (int i = 0; i < 256; ++i) {
                    // Finds the quadrant of a level. With 4x4 blocks, i = 176 is block 11, so 11 /
                    // 8 * 2 + 11 % 4 / 2 = 3. Levels in quadrants without their cbp bit are
                    // cleared, so that levels and cbp agree.
                    const int quadrant = eight ? i / 64 : ((i / 16) / 8) * 2 + ((i / 16) % 4) / 2;
                    if (!(d.cbp & (1 << quadrant)))
                        d.levels[size_t(i)] = 0;
                }
                // First coefficients, at multiples of 16, stay from cbp 16 up; the others need 32.
                for (int i = 256; i < 384; ++i)
                    if (d.cbp < 16 || (i % 16 && d.cbp < 32))
                        d.levels[size_t(i)] = 0;
            }
            writer.writeMacroblock(d);
        }
        return writer.finishPicture();
    };
    auto frame = [&](std::vector<uint8_t>* group, int type, int groupSize, int bNumber) {
        const int frameType = type == h264kind::kI ? h264kind::kFrameI : type == h264kind::kP ? h264kind::kFrameP : h264kind::kFrameB;
        h264kind::FrameHeaderFields f = h264test::Header(frameType, flags | (fieldPairs ? h264kind::kFieldPair : 0), int8_t(q), int8_t(filterMode));
        std::vector<uint8_t> payload = picture(type, groupSize, bNumber);
        if (fieldPairs) {
            f.firstFieldLength = uint32_t(payload.size());
            const auto second = picture(type == h264kind::kI ? h264kind::kP : type, groupSize, bNumber);
            payload.insert(payload.end(), second.begin(), second.end());
        }
        h264kind::AppendFrame(group, f, payload);
    };
    std::vector<uint8_t> key;
    frame(&key, h264kind::kI, 1, 0);
    s.groups.emplace_back(h264kind::kGroupKey, key);
    for (int g = 0; g < 3; ++g) {
        std::vector<uint8_t> group;
        frame(&group, h264kind::kP, 3, 0);
        frame(&group, h264kind::kB, 3, 1);
        frame(&group, h264kind::kB, 3, 2);
        s.groups.emplace_back(h264kind::kGroupTwoB, group);
    }
    return s;
}

std::vector<uint8_t> DecodeAll(const Stream& s, int option2)
{
    h264test::DecoderBox box(s.width, s.height, s.fieldPairs, option2, 0, 1);
    std::vector<uint8_t> all;
    for (const auto& [type, group] : s.groups) {
        const int n = box.decode(group, type);
        EXPECT_EQ(n, type == h264kind::kGroupKey ? 1 : 3);
        // The count goes into the result, so two runs that return different numbers of pictures
        // cannot compare equal.
        all.push_back(uint8_t(n));
        all.insert(all.end(), box.output.get(), box.output.get() + box.slotBytes() * size_t(n));
    }
    return all;
}

} // namespace

TEST(H264Simd, WholeStreamsOfEveryModeDecodeAlikeWithAndWithoutTheProcessorForms)
{
    struct Mode {
        const char* name;
        int flags, filterMode;
        bool fieldPairs;
        int option2;
    } modes[] = {
        {"bilinear, early scale, mode 0", 0, 0, false, 0},
        {"four-tap, early scale, mode 1", h264kind::kFourTap, 1, false, 0},
        {"six-tap, standard scale, mode 2", h264kind::kSixTap | h264kind::kStandardScale, 2, false, 0},
        {"8x8 transform", h264kind::kSixTap | h264kind::kStandardScale | h264kind::kTransform8x8, 2, false, 0},
        {"8x8 early scale", h264kind::kTransform8x8, 1, false, 0},
        {"deflash", h264kind::kSixTap, 2, false, 1},
        {"field pairs", h264kind::kSixTap | h264kind::kStandardScale, 2, true, 1},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const Stream s = RandomStream(m.flags, m.filterMode, m.fieldPairs, 77);
        // The table is shared, so the choice is made before the decoder is created and stays fixed
        // during the run. The detected forms come second and so remain selected for later tests.
        H264SelectKernels(0);
        const auto plain = DecodeAll(s, m.option2);
        H264SelectKernels(H264GetCpuFlags());
        const auto detected = DecodeAll(s, m.option2);
        ASSERT_EQ(plain.size(), detected.size());
        EXPECT_TRUE(plain == detected);
        // More than the four count bytes, one per group, so picture data was compared too.
        EXPECT_GT(plain.size(), 4u);
    }
}

TEST(H264Simd, SixteenDecodersOnSixteenThreads)
{
    const Stream s = RandomStream(h264kind::kSixTap | h264kind::kStandardScale, 2, false, 5);
    const auto single = DecodeAll(s, 1);
    // Sized before the threads start, so each thread writes its own element and the outer vector
    // does not move under them. The stream is shared but only read.
    std::vector<std::vector<uint8_t>> results(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { results[size_t(i)] = DecodeAll(s, 1); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(r == single);
}

}  // namespace h264_simd_test
