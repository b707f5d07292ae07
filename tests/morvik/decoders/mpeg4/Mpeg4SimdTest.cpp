// The SSE2 and AVX2 kernels against their plain forms (pictures against guard
// pages), the dispatch, the processor probe, and whole streams with every set.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/decoders/mpeg4/Mpeg4Fixture.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "tools/mpeg4kind/Mpeg4KindEncoder.h"
#include "tools/mpeg4kind/Mpeg4KindWriter.h"
#include "support/TestSupport.h"

namespace mpeg4_simd_test {

using namespace morvik::mpeg4;

// The return value and record.reported must agree, and a null record must still give the same
// bits, since other tests here call the probe that way.
TEST(Mpeg4Probe, ReportsFoundAndUsableBits)
{
    CpuFeatureRecord record;
    const uint32_t found = GetCpuFeatures(&record);
    EXPECT_EQ(record.reported, found);
    EXPECT_EQ(record.tested & ~found, 0u); // usable bits are found bits
    EXPECT_EQ(GetCpuFeatures(nullptr), found);
#if defined(__x86_64__)
    EXPECT_NE(found & kCpuSse2, 0u); // every x86-64 processor has SSE2
    EXPECT_NE(found & kCpuMmx, 0u);
    EXPECT_GT(std::strlen(record.vendor), 0u);
    EXPECT_GT(record.family, 0);
#endif
}

#if defined(__SSE2__)

namespace {

// A picture whose every plane ends against an inaccessible page.
class GuardedPicture {
public:
    // Each plane gets its own mapping and is pushed to the end of its usable pages, so a read or
    // write just past the last sample faults at once. With 4096-byte pages a 16x16 picture has 256
    // luma bytes at offset 3840 and 64 bytes of each chroma plane at offset 4032, all ending at
    // 4096.
    GuardedPicture(int w, int h, std::mt19937& rng)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t sizes[3] = {size_t(w) * size_t(h), size_t(w) * size_t(h) / 4, size_t(w) * size_t(h) / 4};
        uint8_t* planes[3];
        for (int i = 0; i < 3; ++i) {
            // Rounds up to whole pages, as mprotect works on pages. The extra page added below
            // becomes the guard.
            const size_t rounded = (sizes[i] + page - 1) / page * page;
            m_len[i] = rounded + page;
            m_base[i] = static_cast<uint8_t*>(
                mmap(nullptr, m_len[i], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            mprotect(m_base[i] + rounded, page, PROT_NONE);
            planes[i] = m_base[i] + rounded - sizes[i];
            // Drawn for each plane separately: full-range noise, only 0 and 255 to drive filters
            // and clamps to their limits, or values from 100 to 107 where neighbours are nearly
            // equal.
            const int kind = int(rng() % 3);
            for (size_t k = 0; k < sizes[i]; ++k)
                planes[i][k] = kind == 0 ? uint8_t(rng()) : kind == 1 ? uint8_t((rng() & 1) ? 255 : 0)
                                                                       : uint8_t(100 + rng() % 8);
        }
        planesView = {planes[0], planes[1], planes[2], w, h};
    }
    // Unmaps the full length, guard page included, so planesView must not be used after the object
    // is gone.
    ~GuardedPicture()
    {
        for (int i = 0; i < 3; ++i)
            munmap(m_base[i], m_len[i]);
    }
    // A copy would hold the same mappings and unmap them a second time.
    GuardedPicture(const GuardedPicture&) = delete;
    GuardedPicture& operator=(const GuardedPicture&) = delete;
    Mpeg4Planes planesView{};

private:
    uint8_t* m_base[3] = {};
    size_t m_len[3] = {};
};

// The SIMD forms of an 8x8 block's reconstruction, by name, and whether
// this machine can run each.
struct QuadrantForm {
    ReconstructInterQuadrantFn fn;
    const char* name;
    // Callers must test this before calling fn. The AVX2 form can be compiled in and listed on a
    // processor that cannot execute it.
    bool usable;
};

// SSE2 is marked usable without a probe, because this code is only built when the compiler already
// targets SSE2.
std::vector<QuadrantForm> QuadrantForms()
{
    std::vector<QuadrantForm> forms = {{ReconstructInterQuadrantSse2, "SSE2", true}};
#if defined(__x86_64__)
    forms.push_back({ReconstructInterQuadrantAvx2, "AVX2", morvik::ProbeCpu().avx2});
#endif
    return forms;
}

} // namespace

TEST(Mpeg4Simd, DispatchChoosesTheSse2FormsWithSse2)
{
    Mpeg4KernelTable t{};
    // The flags are given by hand instead of probed, so the expected table is the same on every
    // machine. Only addresses are compared and no kernel runs.
    Mpeg4FillKernels(&t, kCpuSse2);
    EXPECT_EQ(t.predictLumaHalfSample, &PredictLumaHalfSampleSse2);
    EXPECT_EQ(t.predictLumaQuarterSample, &PredictLumaQuarterSampleSse2);
    EXPECT_EQ(t.predictBidirectional, &PredictBidirectionalSse2);
    EXPECT_EQ(t.predictBWithoutResidual, &PredictBWithoutResidualSse2);
    EXPECT_EQ(t.reconstructIntraLuma4x4, &ReconstructIntraLuma4x4Sse2);
    EXPECT_EQ(t.reconstructInterLuma4x4, &ReconstructInterLuma4x4Sse2);
    EXPECT_EQ(t.reconstructIntraChroma8x8, &ReconstructIntraChroma8x8Sse2);
    EXPECT_EQ(t.reconstructInterChroma8x8, &ReconstructInterChroma8x8Sse2);
    EXPECT_EQ(t.reconstructInterQuadrant, &ReconstructInterQuadrantSse2);
    EXPECT_EQ(t.deblockMacroblock, &DeblockMacroblockSse2);
    EXPECT_EQ(t.predictChromaHalfSample, &PredictChromaHalfSampleSse2);
    // SSE alone or nothing: the plain set.
    for (uint32_t flags : {0u, kCpuMmx | kCpuSse}) {
        // The table still holds the SSE2 pointers, or those of the previous round, so finding
        // plain ones also shows that a fill overwrites old entries.
        Mpeg4FillKernels(&t, flags);
        EXPECT_EQ(t.predictLumaHalfSample, &PredictLumaHalfSamplePlain);
        EXPECT_EQ(t.predictLumaQuarterSample, &PredictLumaQuarterSamplePlain);
        EXPECT_EQ(t.reconstructIntraLuma4x4, &ReconstructIntraLuma4x4Plain);
    }
    if (GetCpuFeatures(nullptr) & kCpuSse2) {
        // This changes the process-wide set, not the local table, so it is done only when the
        // processor reports SSE2.
        Mpeg4SelectKernels(GetCpuFeatures(nullptr));
        EXPECT_EQ(Mpeg4Kernels().reconstructInterLuma4x4, &ReconstructInterLuma4x4Sse2);
    }
}

#if defined(__x86_64__)
TEST(Mpeg4Simd, DispatchChoosesTheAvx2FormsWithTheAvx2Flag)
{
    Mpeg4KernelTable t{};
    // Safe to ask for on a processor without AVX2, since the pointers are compared and not called.
    // Kernels that have no AVX2 form must keep their SSE2 one instead of dropping to plain.
    Mpeg4FillKernels(&t, kCpuSse2 | kMpeg4CpuAvx2);
    EXPECT_EQ(t.predictLumaQuarterSample, &PredictLumaQuarterSampleAvx2);
    EXPECT_EQ(t.deblockMacroblock, &DeblockMacroblockAvx2);
    EXPECT_EQ(t.reconstructInterQuadrant, &ReconstructInterQuadrantAvx2);
    EXPECT_EQ(t.predictLumaHalfSample, &PredictLumaHalfSampleSse2); // no AVX2 form
    EXPECT_EQ(t.reconstructInterLuma4x4, &ReconstructInterLuma4x4Sse2);
    // AVX2 without SSE2: the plain set.
    Mpeg4FillKernels(&t, kMpeg4CpuAvx2);
    EXPECT_EQ(t.predictLumaQuarterSample, &PredictLumaQuarterSamplePlain);
    EXPECT_EQ(t.deblockMacroblock, &DeblockMacroblockPlain);
    EXPECT_EQ(t.reconstructInterQuadrant, &ReconstructInterQuadrantPlain);
    // The process-wide set follows the probe.
    EXPECT_EQ((Mpeg4CpuFlags() & kMpeg4CpuAvx2) != 0, morvik::ProbeCpu().avx2);
    // Unlike the local table above, this set is the one decoders run with, so it is built from the
    // machine's own flags.
    Mpeg4SelectKernels(Mpeg4CpuFlags());
    EXPECT_EQ(Mpeg4Kernels().deblockMacroblock,
              morvik::ProbeCpu().avx2 ? &DeblockMacroblockAvx2 : &DeblockMacroblockSse2);
}
#endif

// An 8x8 block in place: every set of coded blocks, coefficients of every
// range (and blocks holding only their first one), each form by name.
TEST(Mpeg4Simd, QuadrantFormsEqualThePlainOne)
{
    const std::vector<QuadrantForm> forms = QuadrantForms();
    std::mt19937 rng(26);
    // The set of coded blocks changes every round, the range every 16 rounds, and the first-only
    // choice follows n % 3. As 3 shares no factor with 64, every combination of the three comes up
    // within 192 rounds. Round 35, for example, has coded 3, range 4000 and all coefficients
    // allowed.
    for (int n = 0; n < 8000; ++n) {
        const int qp = int(rng() % 32);
        const uint32_t coded = uint32_t(n % 16);
        const int range = n / 16 % 4 == 0 ? 4 : n / 16 % 4 == 1 ? 300 : n / 16 % 4 == 2 ? 4000 : 32767;
        const bool firstOnly = n % 3 == 0;
        int16_t coef[64];
        // Coefficient i belongs to block i / 16, and blocks whose bit in coded is clear stay all
        // zero. Drawn values lie between -range and range: with range 4, a remainder of 0 to 8
        // less 4. At 32767 they still fit int16_t.
        for (int i = 0; i < 64; ++i)
            coef[i] = int16_t((coded >> (i / 16)) & 1 && rng() % 2 && (!firstOnly || i % 16 == 0)
                                  ? int(rng() % uint32_t(2 * range + 1)) - range
                                  : 0);
        // Sixteen columns by twelve rows. The block starts at row 1, column 3 and covers rows 1 to
        // 8 and columns 3 to 10, so there are samples on all four sides. Comparing the whole array
        // then also catches a form that writes outside its block.
        uint8_t pic[16 * 12];
        for (auto& v : pic)
            v = uint8_t(rng());
        uint8_t want[sizeof pic];
        std::memcpy(want, pic, sizeof pic);
        // The kernels take the coefficients as writable memory, so every form gets its own copy.
        // What a form leaves there must match the plain one too, which the second compare below
        // checks.
        int16_t wantCoef[64];
        std::memcpy(wantCoef, coef, sizeof coef);
        ReconstructInterQuadrantPlain(want + 16 + 3, 16, wantCoef, coded, qp);
        for (const QuadrantForm& f : forms) {
            if (!f.usable)
                continue;
            uint8_t got[sizeof pic];
            std::memcpy(got, pic, sizeof pic);
            int16_t gotCoef[64];
            std::memcpy(gotCoef, coef, sizeof coef);
            f.fn(got + 16 + 3, 16, gotCoef, coded, qp);
            ASSERT_EQ(std::memcmp(want, got, sizeof pic), 0)
                << f.name << " coded " << coded << " qp " << qp << " range " << range << " first only " << firstOnly;
            ASSERT_EQ(std::memcmp(wantCoef, gotCoef, sizeof coef), 0) << f.name;
        }
    }
}

// Both forms get equal inputs in separate arrays, and n % 4 chooses the pair of kernels to
// compare. The odd offsets into the output make the destinations unaligned, which the SSE2 forms
// have to accept.
TEST(Mpeg4Simd, ReconstructionFormsEqualThePlainOnes)
{
    std::mt19937 rng(21);
    // Blocks of random coefficients, then blocks holding only their first one.
    for (const bool firstOnly : {false, true}) {
        for (int n = 0; n < 4000; ++n) {
            const int qp = int(rng() % 32);
            const int range = n % 4 == 0 ? 4 : n % 4 == 1 ? 300 : n % 4 == 2 ? 4000 : 32767;
            int16_t a[64], b[64];
            for (int i = 0; i < 64; ++i)
                a[i] = b[i] = int16_t(rng() % 2 && (!firstOnly || i % 16 == 0)
                                          ? int(rng() % uint32_t(2 * range + 1)) - range
                                          : 0);
            uint8_t pred[16 * 16], p1[16 * 16], p2[16 * 16];
            for (auto& v : pred)
                v = uint8_t(rng());
            // Both outputs start with the same filler, so the bytes around the block compare equal
            // unless one form writes there. Without it the whole-array compare would read
            // indeterminate bytes.
            std::memset(p1, 7, sizeof p1);
            std::memset(p2, 7, sizeof p2);
            // One value for each 4x4 block of the 8x8 chroma block; the luma case uses only the
            // first.
            int32_t dc[4];
            for (auto& v : dc)
                v = int32_t(rng() % 256);
            switch (n % 4) {
            case 0:
                ReconstructIntraLuma4x4Plain(p1 + 3, 16, dc[0], a, qp);
                ReconstructIntraLuma4x4Sse2(p2 + 3, 16, dc[0], b, qp);
                break;
            case 1:
                ReconstructInterLuma4x4Plain(p1 + 5, 16, pred + 2, 16, a, qp);
                ReconstructInterLuma4x4Sse2(p2 + 5, 16, pred + 2, 16, b, qp);
                break;
            case 2:
                ReconstructIntraChroma8x8Plain(p1 + 1, 16, dc, a, qp);
                ReconstructIntraChroma8x8Sse2(p2 + 1, 16, dc, b, qp);
                break;
            default:
                ReconstructInterChroma8x8Plain(p1 + 8, 16, pred, a, qp);
                ReconstructInterChroma8x8Sse2(p2 + 8, 16, pred, b, qp);
                break;
            }
            ASSERT_EQ(std::memcmp(p1, p2, sizeof p1), 0)
                << "case " << n % 4 << " qp " << qp << " range " << range << " first only " << firstOnly;
            // The coefficients must end up the same as well, since whatever a form leaves in the
            // array is what its caller sees afterwards.
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
        }
    }
}

// The decoder reconstructs inter luma blocks in place (the prediction already
// in the picture): each form gives what it gives from a separate prediction.
TEST(Mpeg4Simd, InterLumaInPlaceEqualsSeparatePrediction)
{
    const struct {
        ReconstructInterLumaFn form;
        const char* name;
    } forms[] = {{ReconstructInterLuma4x4Plain, "plain"}, {ReconstructInterLuma4x4Sse2, "SSE2"}};
    std::mt19937 rng(26);
    for (const auto& form : forms)
        for (int n = 0; n < 2000; ++n) {
            const int qp = int(rng() % 32), range = n % 3 == 0 ? 4 : n % 3 == 1 ? 300 : 32767;
            int16_t a[16], b[16];
            for (int i = 0; i < 16; ++i)
                a[i] = b[i] = int16_t(rng() % 2 ? int(rng() % uint32_t(2 * range + 1)) - range : 0);
            // Four rows of 24 bytes with the block at column 3. Both outputs start as copies of
            // the prediction, so the bytes beside the block are the same in both and the whole
            // arrays can be compared.
            uint8_t pred[4 * 24], separate[4 * 24], inPlace[4 * 24];
            for (auto& v : pred)
                v = uint8_t(n % 4 == 0 ? 255 * (rng() % 2) : rng()); // saturating extremes too
            std::memcpy(separate, pred, sizeof pred);
            std::memcpy(inPlace, pred, sizeof pred);
            // The two calls use a and b, which hold equal coefficients, because the first call may
            // change the array it is given.
            form.form(separate + 3, 24, pred + 3, 24, a, qp);
            form.form(inPlace + 3, 24, inPlace + 3, 24, b, qp);
            ASSERT_EQ(std::memcmp(separate, inPlace, sizeof pred), 0) << form.name << " qp " << qp << " range " << range;
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
        }
}

// The SIMD forms take 16-bit arithmetic for blocks of small coefficients at
// small factors: blocks whose sums reach the largest magnitude at each output
// (every coefficient at +-12, +-13 and +-14 with the signs of that output's
// weights), at every quantiser index, against the plain form.
TEST(Mpeg4Simd, TransformAtTheSixteenBitLimitEqualsThePlainOne)
{
    // The signs of the weights of output k over inputs 0..3.
    constexpr int kSigns[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    const std::vector<QuadrantForm> forms = QuadrantForms();
    std::mt19937 rng(27);
    for (int qp = 0; qp < 32; ++qp)
        for (const int magnitude : {12, 13, 14})
            for (int output = 0; output < 32; ++output) {
                // Output (row, column) of the residual, and its sign.
                const int row = output / 4 % 4, column = output % 4, sign = output < 16 ? 1 : -1;
                // With these signs every term adds up in the same direction at the chosen output.
                // Output 5 is row 1, column 1, positive: at magnitude 12, block[0] is 12, block[2]
                // is -12 and block[10] is 12 again, since its two signs cancel. Output 21 is the
                // same place with every sign turned.
                int16_t block[16];
                for (int i = 0; i < 16; ++i)
                    block[i] = int16_t(sign * magnitude * kSigns[row][i / 4] * kSigns[column][i % 4]);
                // About half of the samples are 0 or 255, so that a large residual runs into the
                // clamp at either end; the others are random and show the exact sum more often.
                uint8_t pred[4 * 8];
                for (auto& v : pred)
                    v = uint8_t(rng() % 2 ? 255 * (rng() % 2) : rng());
                int16_t a[16], b[16];
                std::memcpy(a, block, sizeof a);
                std::memcpy(b, block, sizeof b);
                uint8_t want[4 * 8] = {}, got[4 * 8] = {};
                ReconstructInterLuma4x4Plain(want, 8, pred, 8, a, qp);
                ReconstructInterLuma4x4Sse2(got, 8, pred, 8, b, qp);
                ASSERT_EQ(std::memcmp(want, got, 4 * 8), 0) << "inter qp " << qp << " magnitude " << magnitude
                                                             << " output " << output;
                // The inter calls may have changed a and b, so the block is copied in again. The
                // output arrays can stay as they are, because the compare above has just shown
                // them equal.
                std::memcpy(a, block, sizeof a);
                std::memcpy(b, block, sizeof b);
                const int dc = int(rng() % 256);
                ReconstructIntraLuma4x4Plain(want, 8, dc, a, qp);
                ReconstructIntraLuma4x4Sse2(got, 8, dc, b, qp);
                ASSERT_EQ(std::memcmp(want, got, 4 * 8), 0) << "intra qp " << qp << " magnitude " << magnitude
                                                             << " output " << output;
                // An 8x8 block: this block beside a negated one, every set of coded blocks.
                int16_t coef[64];
                // Blocks 1 and 3 hold the negated values, so blocks side by side pull in opposite
                // directions. A form that handles two blocks together and mixes up their halves is
                // then caught.
                for (int i = 0; i < 64; ++i)
                    coef[i] = int16_t(i / 16 % 2 ? -block[i % 16] : block[i % 16]);
                uint8_t quadrant[8 * 8];
                for (auto& v : quadrant)
                    v = uint8_t(rng());
                // All four blocks keep their coefficients whatever the mask says. A form that adds
                // a block whose bit is clear, or skips one whose bit is set, therefore differs
                // from the plain one. Mask 0 is left out here; the random test above includes it.
                for (uint32_t coded = 1; coded < 16; ++coded) {
                    uint8_t wantQuadrant[8 * 8];
                    std::memcpy(wantQuadrant, quadrant, sizeof quadrant);
                    int16_t wantCoef[64];
                    std::memcpy(wantCoef, coef, sizeof coef);
                    ReconstructInterQuadrantPlain(wantQuadrant, 8, wantCoef, coded, qp);
                    for (const QuadrantForm& f : forms) {
                        if (!f.usable)
                            continue;
                        uint8_t gotQuadrant[8 * 8];
                        std::memcpy(gotQuadrant, quadrant, sizeof quadrant);
                        int16_t gotCoef[64];
                        std::memcpy(gotCoef, coef, sizeof coef);
                        f.fn(gotQuadrant, 8, gotCoef, coded, qp);
                        ASSERT_EQ(std::memcmp(wantQuadrant, gotQuadrant, sizeof quadrant), 0)
                            << f.name << " qp " << qp << " magnitude " << magnitude << " output " << output
                            << " coded " << coded;
                        ASSERT_EQ(std::memcmp(wantCoef, gotCoef, sizeof coef), 0) << f.name;
                    }
                }
            }
}

// The loops take every origin whose 16x16 block lies inside the picture. At the last one, (w - 16,
// h - 16), the block ends at the guard page, so a form that loads more than it needs faults even
// if its result would be right. For 80x64 that makes 65 * 49 = 3185 origins, each with nine values
// of g.
TEST(Mpeg4Simd, HalfSampleFormsEqualThePlainOnesAtEveryOrigin)
{
    std::mt19937 rng(22);
    for (int w = 16; w <= 80; w += 16)
        for (int h = 16; h <= 64; h += 16) {
            GuardedPicture pic(w, h, rng);
            for (int y = 0; y <= h - 16; ++y)
                for (int x = 0; x <= w - 16; ++x)
                    for (int g = 0; g <= 8; ++g) {
                        uint8_t a[256], b[256];
                        PredictLumaHalfSamplePlain(a, 16, &pic.planesView, x, y, g);
                        PredictLumaHalfSampleSse2(b, 16, &pic.planesView, x, y, g);
                        ASSERT_EQ(std::memcmp(a, b, 256), 0) << w << "x" << h << " at " << x << "," << y << " G " << g;
                        // The Cb block fills the first 64 bytes and the Cr block the second, so
                        // one compare covers both.
                        uint8_t ca[128], cb[128];
                        PredictChromaHalfSamplePlain(ca, ca + 64, 8, &pic.planesView, x, y, g);
                        PredictChromaHalfSampleSse2(cb, cb + 64, 8, &pic.planesView, x, y, g);
                        ASSERT_EQ(std::memcmp(ca, cb, 128), 0) << "chroma " << w << "x" << h << " at " << x << ","
                                                               << y << " G " << g;
                    }
        }
}

// Filters one random macroblock in equal copies of a picture and compares the whole pictures.
// Samples changed in a neighbouring macroblock therefore have to match too, and a stray write
// anywhere in the picture shows.
TEST(Mpeg4Simd, DeblockingEqualsThePlainFormAtEveryIndex)
{
    std::mt19937 rng(24);
    for (int n = 0; n < 400; ++n) {
        const int w = 16 * (2 + int(rng() % 3)), h = 16 * (2 + int(rng() % 3));
        // A small spread gives nearly flat pictures and a large one gives strong steps, so the
        // filter's decisions fall both ways. As base is at most 255 - spread, the largest sample
        // is 254 and the conversion never wraps.
        const int spread = 1 + int(rng() % 40);
        mpeg4kind::ModelPicture m(w, h);
        const int base = int(rng() % uint32_t(256 - spread));
        for (int p = 0; p < 3; ++p)
            for (auto& v : m.plane(p))
                v = uint8_t(base + int(rng() % uint32_t(spread)));
        // Every fifth picture has alternate 4x4 luma tiles inverted, in a checkerboard, so steps
        // fall on the tile borders in both directions.
        if (n % 5 == 0) // hard edges at the block boundaries as well
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x / 4 + y / 4) % 2)
                        m.set(0, x, y, 255 - m.at(0, x, y));
        std::vector<uint8_t> a = m.yv12(), b = a;
        const size_t luma = size_t(w) * size_t(h);
        // The buffer holds Y, then Cr, then Cb, while the view takes its pointers in the order Y,
        // Cb, Cr. For 32x32, Cr starts at byte 1024 and Cb at 1280. Swapping the two would go
        // unnoticed here, as all views would be swapped alike.
        Mpeg4Planes pa{a.data(), a.data() + luma * 5 / 4, a.data() + luma, w, h};
        Mpeg4Planes pb{b.data(), b.data() + luma * 5 / 4, b.data() + luma, w, h};
        const int x = 16 * int(rng() % uint32_t(w / 16)), y = 16 * int(rng() % uint32_t(h / 16));
        // Runs from -2 to 33, so it goes past both ends of the quantiser range 0 to 31 that the
        // other tests use.
        const int k = int(rng() % 36) - 2;
        // Copied before any filter runs. The plain form works in place, so a later copy of a would
        // already be filtered.
        std::vector<uint8_t> c = a;
        Mpeg4Planes pc{c.data(), c.data() + luma * 5 / 4, c.data() + luma, w, h};
        DeblockMacroblockPlain(&pa, x, y, k);
        DeblockMacroblockSse2(&pb, x, y, k);
        ASSERT_EQ(a, b) << w << "x" << h << " at " << x << "," << y << " index " << k;
#if defined(__x86_64__)
        if (morvik::ProbeCpu().avx2) {
            DeblockMacroblockAvx2(&pc, x, y, k);
            ASSERT_EQ(a, c) << "AVX2 " << w << "x" << h << " at " << x << "," << y << " index " << k;
        }
#endif
    }
}

// Every quarter position (and the codes that write nothing) at every origin
// of pictures whose planes end against guard pages.
TEST(Mpeg4Simd, QuarterSampleFormEqualsThePlainOneAtEveryOrigin)
{
    std::mt19937 rng(25);
    [[maybe_unused]] const bool avx2 = morvik::ProbeCpu().avx2;
    // Printed so that a passing log shows when the AVX2 part did not run.
    if (!avx2)
        std::printf("avx2 form: the processor lacks it\n");
    for (int w = 16; w <= 48; w += 16)
        for (int h = 16; h <= 48; h += 16) {
            GuardedPicture pic(w, h, rng);
            for (int y = 0; y <= h - 16; ++y)
                for (int x = 0; x <= w - 16; ++x)
                    for (int g = 0; g <= 8; ++g)
                        for (int f = 0; f <= 9; ++f) {
                            uint8_t a[256], b[256];
                            // Some codes leave the output untouched. The known filler makes that a
                            // testable result: both arrays must still hold it, and a form that
                            // writes anyway is found.
                            std::memset(a, 0x5C, sizeof a);
                            std::memset(b, 0x5C, sizeof b);
                            PredictLumaQuarterSamplePlain(a, 16, &pic.planesView, x, y, g, f);
                            PredictLumaQuarterSampleSse2(b, 16, &pic.planesView, x, y, g, f);
                            ASSERT_EQ(std::memcmp(a, b, 256), 0)
                                << w << "x" << h << " at " << x << "," << y << " G " << g << " F " << f;
#if defined(__x86_64__)
                            if (avx2) {
                                // The array still holds the SSE2 result at this point. Without a
                                // new fill, an AVX2 form that wrote nothing would pass on those
                                // leftovers.
                                std::memset(b, 0x5C, sizeof b);
                                PredictLumaQuarterSampleAvx2(b, 16, &pic.planesView, x, y, g, f);
                                ASSERT_EQ(std::memcmp(a, b, 256), 0) << "AVX2 " << w << "x" << h << " at " << x
                                                                     << "," << y << " G " << g << " F " << f;
                            }
#endif
                        }
        }
}

// The chroma part by name: every macroblock of pictures whose planes end
// against guard pages, every filter index; the two pictures start alike and
// take the same calls.
TEST(Mpeg4Simd, ChromaDeblockingEqualsThePlainFormAtEveryIndex)
{
    for (uint32_t seed = 0; seed < 12; ++seed)
        for (const auto& [w, h] : {std::pair{32, 32}, std::pair{48, 32}, std::pair{80, 48}}) {
            // Two generators with the same seed give two pictures with equal samples in separate
            // mappings. One shared generator would fill them differently.
            std::mt19937 rngA(seed), rngB(seed);
            GuardedPicture a(w, h, rngA), b(w, h, rngB);
            const size_t chroma = size_t(w) * size_t(h) / 4;
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16)
                    for (int k = -2; k < 34; ++k) {
                        DeblockChromaPlain(&a.planesView, x, y, k);
                        DeblockChromaSse2(&b.planesView, x, y, k);
                        ASSERT_EQ(std::memcmp(a.planesView.cb, b.planesView.cb, chroma), 0)
                            << "Cb " << w << "x" << h << " seed " << seed << " at " << x << "," << y << " index " << k;
                        ASSERT_EQ(std::memcmp(a.planesView.cr, b.planesView.cr, chroma), 0)
                            << "Cr " << w << "x" << h << " seed " << seed << " at " << x << "," << y << " index " << k;
                    }
        }
}

TEST(Mpeg4Simd, BPredictionsEqualThePlainForms)
{
    std::mt19937 rng(23);
    for (int n = 0; n < 200; ++n) {
        const int w = 16 * (1 + int(rng() % 4)), h = 16 * (1 + int(rng() % 3));
        GuardedPicture f(w, h, rng), b(w, h, rng);
        // Origins run from 8 before the picture to past its far edge: for w = 16 fx lies between
        // -8 and 23, while only 0 keeps the block inside. Both forms have to deal with such
        // origins in the same way and without reading beyond the guard page.
        const int fx = int(rng() % uint32_t(w + 16)) - 8, fy = int(rng() % uint32_t(h + 16)) - 8;
        const int bx = int(rng() % uint32_t(w + 16)) - 8, by = int(rng() % uint32_t(h + 16)) - 8;
        // Compared as whole objects, so the calls have to fill every byte. A member or padding
        // that they do not write would hold indeterminate bytes and make the compare fail at
        // random.
        Mpeg4Prediction p1, p2;
        PredictBidirectionalPlain(p1.y, 16, p1.cb, p1.cr, 8, &f.planesView, fx, fy, &b.planesView, bx, by);
        PredictBidirectionalSse2(p2.y, 16, p2.cb, p2.cr, 8, &f.planesView, fx, fy, &b.planesView, bx, by);
        ASSERT_EQ(std::memcmp(&p1, &p2, sizeof p1), 0);
        // Without residual, into two equal pictures, every type.
        const int x = 16 * int(rng() % uint32_t(w / 16)), y = 16 * int(rng() % uint32_t(h / 16));
        for (int type = 0; type <= 5; ++type) {
            // Both destinations are made anew for each type, so one type's result cannot hide or
            // cause a difference in the next. Comparing the whole buffers also shows a write
            // outside the macroblock at x, y.
            mpeg4kind::ModelPicture m(w, h, 3, 4);
            std::vector<uint8_t> c1 = m.yv12(), c2 = c1;
            const size_t luma = size_t(w) * size_t(h);
            Mpeg4Planes d1{c1.data(), c1.data() + luma * 5 / 4, c1.data() + luma, w, h};
            Mpeg4Planes d2{c2.data(), c2.data() + luma * 5 / 4, c2.data() + luma, w, h};
            PredictBWithoutResidualPlain(&d1, x, y, &f.planesView, &b.planesView, type, fx, fy, bx, by);
            PredictBWithoutResidualSse2(&d2, x, y, &f.planesView, &b.planesView, type, fx, fy, bx, by);
            ASSERT_EQ(c1, c2) << "type " << type;
        }
    }
}

// The decoder predicts straight into the picture: every form writes its
// rows at the stride it is given (here wider than the block, the rows
// between left as they were), the same samples as packed rows of the plain form.
TEST(Mpeg4Simd, PredictionsWriteTheirRowsAtTheGivenStride)
{
    constexpr int kStride = 40, kMarker = 0xA5;
    struct Luma {
        PredictLumaQuarterFn fn; // a half-sample form ignores f
        const char* name;
        bool quarter, usable;
    };
    // The half-sample forms lack the last parameter, so lambdas without captures adapt them to the
    // quarter-sample signature. They drop f, and the loop below only calls them when f is 0.
    std::vector<Luma> luma = {
        {[](uint8_t* d, int32_t s, const Mpeg4Planes* r, int32_t x, int32_t y, int32_t g, int32_t) {
             PredictLumaHalfSamplePlain(d, s, r, x, y, g);
         },
         "plain half", false, true},
        {[](uint8_t* d, int32_t s, const Mpeg4Planes* r, int32_t x, int32_t y, int32_t g, int32_t) {
             PredictLumaHalfSampleSse2(d, s, r, x, y, g);
         },
         "SSE2 half", false, true},
        {PredictLumaQuarterSamplePlain, "plain quarter", true, true},
        {PredictLumaQuarterSampleSse2, "SSE2 quarter", true, true},
    };
#if defined(__x86_64__)
    luma.push_back({PredictLumaQuarterSampleAvx2, "AVX2 quarter", true, morvik::ProbeCpu().avx2});
#endif
    // Within the given rows, and beside each other.
    auto check = [&](const uint8_t* wide, const uint8_t* packed, int n, const char* what) {
        // For n = 16, bytes 0 to 15 of each wide row must equal the packed row and bytes 16 to 39
        // must still be the marker. Only the gap is tested for the marker, since a predicted
        // sample may have that value itself.
        for (int j = 0; j < n; ++j) {
            if (std::memcmp(wide + j * kStride, packed + j * n, size_t(n)) != 0)
                return ::testing::AssertionFailure() << what << " row " << j;
            for (int i = n; i < kStride; ++i)
                if (wide[j * kStride + i] != kMarker)
                    return ::testing::AssertionFailure() << what << " wrote past row " << j;
        }
        return ::testing::AssertionSuccess();
    };
    std::mt19937 rng(28);
    GuardedPicture pic(64, 48, rng), other(64, 48, rng);
    // The first and last origins that fit a 64x48 picture, and three with odd or otherwise
    // unaligned coordinates.
    const int origins[][2] = {{0, 0}, {48, 32}, {21, 13}, {5, 31}, {44, 2}};
    for (const auto& o : origins) {
        const int x = o[0], y = o[1];
        for (int g = 0; g <= 8; ++g)
            for (int f = 0; f <= 8; ++f)
                for (const Luma& form : luma) {
                    // Half-sample forms are matched with f = 0 and quarter-sample forms with f
                    // from 1 to 8, the same split by which the packed reference is made below.
                    if (!form.usable || (f > 0) != form.quarter)
                        continue;
                    uint8_t packed[256], wide[16 * kStride];
                    if (f == 0)
                        PredictLumaHalfSamplePlain(packed, 16, &pic.planesView, x, y, g);
                    else
                        PredictLumaQuarterSamplePlain(packed, 16, &pic.planesView, x, y, g, f);
                    std::memset(wide, kMarker, sizeof wide);
                    form.fn(wide, kStride, &pic.planesView, x, y, g, f);
                    ASSERT_TRUE(check(wide, packed, 16, form.name)) << " at " << x << "," << y << " G " << g << " F " << f;
                }
        for (int g = 0; g <= 8; ++g) {
            uint8_t cb[64], cr[64], wideCb[8 * kStride], wideCr[8 * kStride];
            PredictChromaHalfSamplePlain(cb, cr, 8, &pic.planesView, x, y, g);
            for (const PredictChromaHalfFn form : {PredictChromaHalfSamplePlain, PredictChromaHalfSampleSse2}) {
                std::memset(wideCb, kMarker, sizeof wideCb);
                std::memset(wideCr, kMarker, sizeof wideCr);
                form(wideCb, wideCr, kStride, &pic.planesView, x, y, g);
                ASSERT_TRUE(check(wideCb, cb, 8, "chroma Cb")) << " at " << x << "," << y << " G " << g;
                ASSERT_TRUE(check(wideCr, cr, 8, "chroma Cr")) << " at " << x << "," << y << " G " << g;
            }
        }
        // The second picture is read at the swapped origin (y, x), so the two blocks mostly differ
        // in place. For {48, 32} that is (32, 48), below the last row that fits a block in a
        // picture 48 high, so an origin outside the picture is covered as well.
        Mpeg4Prediction packed;
        PredictBidirectionalPlain(packed.y, 16, packed.cb, packed.cr, 8, &pic.planesView, x, y, &other.planesView,
                                  y, x);
        for (const PredictBidirectionalFn form : {PredictBidirectionalPlain, PredictBidirectionalSse2}) {
            uint8_t wideY[16 * kStride], wideCb[8 * kStride], wideCr[8 * kStride];
            std::memset(wideY, kMarker, sizeof wideY);
            std::memset(wideCb, kMarker, sizeof wideCb);
            std::memset(wideCr, kMarker, sizeof wideCr);
            form(wideY, kStride, wideCb, wideCr, kStride, &pic.planesView, x, y, &other.planesView, y, x);
            ASSERT_TRUE(check(wideY, packed.y, 16, "average Y")) << " at " << x << "," << y;
            ASSERT_TRUE(check(wideCb, packed.cb, 8, "average Cb")) << " at " << x << "," << y;
            ASSERT_TRUE(check(wideCr, packed.cr, 8, "average Cr")) << " at " << x << "," << y;
        }
    }
}

TEST(Mpeg4Simd, StreamsDecodeAlikeWithEverySet)
{
    const auto src = mpeg4test::SourcePictures("testsrc2", 176, 144, 4);
    if (src.size() < 4)
        OXTEST_MISSING() << "ffmpeg is not available";
    mpeg4kind::EncoderSettings s;
    s.width = 176;
    s.height = 144;
    s.quarterSample = true;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    // The stream is coded once and the same bytes go to every set, so a difference in the outputs
    // can only come from decoding. The P picture, src[3], comes before the two B pictures that are
    // shown ahead of it.
    const auto key = mpeg4kind::MakeGroup({enc.intra(src[0])});
    const auto pb = mpeg4kind::MakeGroup({enc.p(src[3]), enc.b(src[1], 1), enc.b(src[2], 2)});
    // Plain, SSE2, and SSE2 with AVX2 where the processor has it.
    const uint32_t sets[3] = {0, kCpuSse2, Mpeg4CpuFlags()};
    std::vector<uint8_t> outputs[3];
    for (int set = 0; set < 3; ++set) {
        // The choice is process-wide, so the sets are tried one after another, and each is in
        // place before its decoder is made.
        Mpeg4SelectKernels(sets[set]);
        mpeg4test::DecoderBox box(176, 144, 15, 15, 20, 1, 1);
        ASSERT_EQ(box.decode(key, morvik::kGroupKey), 1);
        ASSERT_EQ(box.decode(pb, morvik::kGroupAnchorTwoB), 3);
        outputs[set] = box.output;
    }
    // Leaves later tests in this process with the set that fits the machine, whatever the last
    // entry of sets may be.
    Mpeg4SelectKernels(Mpeg4CpuFlags());
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

#endif

// Each thread makes its own decoders; the coded groups and the expected picture are shared but
// only read. The process-wide kernel set is shared too, so nothing may select another one while
// the threads run.
TEST(Mpeg4Threads, DecodersOnManyThreadsGiveTheSamePictures)
{
    mpeg4kind::EncoderSettings s;
    s.width = 64;
    s.height = 48;
    s.quarterSample = true;
    mpeg4kind::Mpeg4KindEncoder enc(s);
    mpeg4kind::ModelPicture pics[4];
    for (int i = 0; i < 4; ++i) {
        pics[i] = mpeg4kind::ModelPicture(64, 48);
        // A computed pattern keeps this test independent of ffmpeg. It wraps at 256: x = 63, y =
        // 47, i = 3 gives 477, stored as 221. The shift by i makes the four pictures differ.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                pics[i].set(0, x, y, (x * 5 + y * 3 + i * 7) & 255);
    }
    const auto key = mpeg4kind::MakeGroup({enc.intra(pics[0])});
    const auto pb = mpeg4kind::MakeGroup({enc.p(pics[3]), enc.b(pics[1], 1), enc.b(pics[2], 2)});
    // The newest reference is still the P picture after the B pictures are coded. It is shown last
    // in its group, which is why the threads compare it with output 2.
    const auto want = enc.newest().yv12();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                // The encoder's quantisers are left at their defaults, so the values given here
                // have to agree with those of EncoderSettings for the pictures to match.
                mpeg4test::DecoderBox box(64, 48, 15, 15, 20, 1, 1);
                if (box.decode(key, morvik::kGroupKey) == 1 && box.decode(pb, morvik::kGroupAnchorTwoB) == 3 && box.picture(2) == want)
                    ++good;
            }
        });
    for (auto& th : threads)
        th.join();
    // Four threads of five rounds make 20. The threads only count successes and the check waits
    // until all have joined, so a failed round shows as a smaller total.
    EXPECT_EQ(good.load(), 20);
}

}  // namespace mpeg4_simd_test
