// Motion compensation of the MPEG video decoder: every mode and row count on
// hand-made blocks, the edge cases of the mode formulas, and the SSE2 form
// against the plain form on seeded random input in guarded planes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "GuardedPlane.h"
#include "video/blocks/MotionCompensation.h"

namespace motion_compensation_test {

using oxtest::GuardedPlane;

namespace {

// One plane's reference (one column more than the block, rows for the line
// offset) and destination, both guarded.
struct PlanePair {
    // The reference height covers the deepest read: 16 rows with a line offset of 2 rows and pitch
    // 48 give an 18-row reference and lineOffset 96 bytes, so row 15 finds its vertical neighbour
    // in row 17. The destination keeps at least one row even when rows is 0.
    PlanePair(int width, int rows, int refPitch, int lineOffsetRows, int dstPitch, std::mt19937& rng)
        : width(width), rows(rows), lineOffset(lineOffsetRows * refPitch),
          ref(width + 1, rows + lineOffsetRows, refPitch), dst(width, std::max(rows, 1), dstPitch)
    {
        // Reference first, then destination: both draw from the caller's generator, so pairs built
        // with the same arguments from equally seeded generators are meant to start out with the
        // same samples. The SIMD comparisons depend on that.
        ref.fill(rng);
        dst.fill(rng);
    }
    // lineOffset is in bytes, unlike the constructor argument, which counts rows.
    int width, rows, lineOffset;
    GuardedPlane ref, dst;
};

// The mode formulas, sample by sample.
int expected(int mode, int a, int b, int c, int d, int D)
{
    // Halves round up: avg(0, 1) is 1. Modes 5 to 7 round twice, once for the prediction and once
    // against D, so a 0, c 1, D 0 in mode 5 gives avg(1, 0) = 1.
    auto avg = [](int x, int y) { return (x + y + 1) >> 1; };
    const int four = (a + b + c + d + 2) >> 2;
    switch (mode) {
    case 0:
        return a;
    case 1:
        return avg(a, c);
    case 2:
        return avg(a, b);
    case 3:
        return four;
    case 4:
        return avg(a, D);
    case 5:
        return avg(avg(a, c), D);
    case 6:
        return avg(avg(a, b), D);
    default:
        return avg(four, D);
    }
}

// One complete set of arguments for a motion compensation call: a 16-wide luma block and two
// 8-wide chroma blocks of half the rows.
struct Call {
    // Declaration order is also construction order, so the random samples are drawn for y, then u,
    // then v.
    PlanePair y, u, v;
    // Here lineOffsetRows comes before the pitches, while PlanePair takes it after the reference
    // pitch; both are plain ints, so a swap would compile. The same number of rows is applied to
    // all three planes, each scaled by its own reference pitch.
    Call(int rows, int lineOffsetRows, int refPitchY, int refPitchC, int dstPitchY, int dstPitchC, std::mt19937& rng)
        : y(16, rows, refPitchY, lineOffsetRows, dstPitchY, rng), u(8, rows / 2, refPitchC, lineOffsetRows, dstPitchC, rng),
          v(8, rows / 2, refPitchC, lineOffsetRows, dstPitchC, rng)
    {
    }
    // Only the luma row count is passed. The chroma planes were sized as rows / 2, so a form that
    // wrote more chroma rows than that would leave its block.
    void run(MotionCompensateFn fn, int lumaMode, int chromaMode)
    {
        fn(y.dst.first(), y.dst.pitch(), u.dst.first(), u.dst.pitch(), v.dst.first(), v.dst.pitch(), y.ref.first(),
           y.ref.pitch(), y.lineOffset, u.ref.first(), u.ref.pitch(), u.lineOffset, v.ref.first(), v.ref.pitch(),
           v.lineOffset, lumaMode, chromaMode, y.rows);
    }
};

// The block's samples follow the mode; the row padding is left alone.
void checkPlane(const PlanePair& p, const std::vector<uint8_t>& before, const std::vector<uint8_t>& extentBefore,
                int mode, const char* name)
{
    // Two snapshots serve two checks: "before" is packed at p.width bytes a row and supplies D,
    // while "extentBefore" has the layout of bytes(), padding included, and is compared index by
    // index.
    const std::vector<uint8_t> extent = p.dst.bytes();
    // With a negative pitch the last row lies lowest in memory, so the byte extent is measured
    // from there rather than from first().
    const uint8_t* low = p.dst.pitch() > 0 ? p.dst.first() : p.dst.row(p.rows - 1);
    for (size_t i = 0; i < extent.size(); ++i) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - (p.dst.first() - low);
        // The remainder takes the sign of the offset, so it is shifted into 0 .. |pitch| - 1 to
        // give a column. With pitch -32 and offset -30 the remainder is -30, and adding 32 gives
        // column 2. When the pitch equals the width no byte counts as padding.
        const ptrdiff_t inRow = ((offset % p.dst.pitch()) + std::abs(p.dst.pitch())) % std::abs(p.dst.pitch());
        if (inRow >= p.width) {
            ASSERT_EQ(extent[i], extentBefore[i]) << name << ": padding byte " << i << " written";
        }
    }
    for (int r = 0; r < p.rows; ++r)
        for (int x = 0; x < p.width; ++x) {
            // All four neighbours are read whatever the mode, so at the last column a[1] and c[1]
            // fall in the reference's extra column.
            const uint8_t* a = p.ref.row(r) + x;
            // The vertical neighbour is found by the line offset and not the pitch, since the two
            // may differ.
            const uint8_t* c = a + p.lineOffset;
            // D has to come from the snapshot: the destination already holds the result by now,
            // and modes 4 to 7 average with what was there before.
            const int D = before[static_cast<size_t>(r) * p.width + x];
            // A failed assertion here leaves this function only; the calling test goes on with its
            // next plane or mode.
            ASSERT_EQ(p.dst.row(r)[x], expected(mode, a[0], a[1], c[0], c[1], D))
                << name << " mode " << mode << " row " << r << " x " << x;
        }
}

} // namespace

TEST(MotionCompensation, EveryModeAndRowCount)
{
    std::mt19937 rng(31);
    std::vector<MotionCompensateFn> forms = {&MotionCompensateC};
#if OX_SIMD_X86
    forms.push_back(&MotionCompensateSse2);
#endif
    for (MotionCompensateFn fn : forms)
        for (int rows : {2, 4, 6, 8, 10, 16})
            for (int mode = 0; mode < 8; ++mode) {
                // The line offset is two rows here while the pitch steps one:
                // vertical modes must use the offset.
                Call call(rows, 2, 48, 24, 32, 8, rng);
                // Taken before the run, because the call overwrites the destination that the
                // averaging modes use as input.
                const auto beforeY = call.y.dst.rows(), beforeU = call.u.dst.rows(), beforeV = call.v.dst.rows();
                const auto extentY = call.y.dst.bytes(), extentU = call.u.dst.bytes(), extentV = call.v.dst.bytes();
                // Shifted by 3 so that luma and chroma differ in each call, while the eight rounds
                // still take chroma through all modes: luma 0 pairs with chroma 3, luma 5 with
                // chroma 0.
                const int chromaMode = (mode + 3) % 8;
                call.run(fn, mode, chromaMode);
                checkPlane(call.y, beforeY, extentY, mode, "luma");
                checkPlane(call.u, beforeU, extentU, chromaMode, "cb");
                checkPlane(call.v, beforeV, extentV, chromaMode, "cr");
            }
}

TEST(MotionCompensation, FourSampleModesAndTheirEdges)
{
    // (a, b, c, d, D) -> mode 3, mode 7.
    const int cases[][7] = {
        {1, 0, 0, 0, 0, 0, 0}, // the exact mean rounds down; averaged into 0 stays 0
        {0, 1, 0, 1, 0, 1, 1},
        {1, 1, 0, 0, 255, 1, 128},
        {255, 255, 255, 255, 255, 255, 255},
        {2, 1, 1, 1, 0, 1, 1},
    };
    // The third case traced: (1 + 1 + 0 + 0 + 2) >> 2 is 1, and averaged with D 255 it is (1 + 255
    // + 1) >> 1 = 128. In the first case the sum 1 + 2 shifts down to 0.
    for (const auto& c : cases) {
        for (int mode : {3, 7}) {
            // 17 columns for a 16-wide block and its right neighbour. dstC can stay unset, as
            // chroma mode 0 copies without reading it, and its 8 bytes hold the single chroma row
            // of a two-row call.
            uint8_t ref[3][17], dstY[16 * 2], dstC[8];
            // Two rows and the row the second one averages with.
            for (int r = 0; r < 3; ++r)
                for (int x = 0; x < 17; x += 2) {
                    // Even columns get a or c and odd ones b or d, with a and b in the first row
                    // only. The sample at 0, 0 therefore sees exactly (a, b, c, d), and that is
                    // the one checked.
                    ref[r][x] = static_cast<uint8_t>(r ? c[2] : c[0]);
                    // Column 16 is the last, so its right-hand partner would land in the next row.
                    if (x + 1 < 17)
                        ref[r][x + 1] = static_cast<uint8_t>(r ? c[3] : c[1]);
                }
            // The SSE2 call gets its own destination on the 16-byte grid; with pitch 16 both rows
            // stay on it. It starts at D just as dstY does, since mode 7 averages with it.
            alignas(16) uint8_t aligned[32];
            for (auto& b : aligned)
                b = static_cast<uint8_t>(c[4]);
            std::fill(std::begin(dstY), std::end(dstY), static_cast<uint8_t>(c[4]));
            // Pitch and line offset are both 17, so the vertical neighbour is the next row. Both
            // chroma outputs may share dstC because their content is not examined.
            MotionCompensateC(dstY, 16, dstC, 8, dstC, 8, &ref[0][0], 17, 17, &ref[0][0], 17, 17, &ref[0][0], 17, 17,
                              mode, 0, 2);
            EXPECT_EQ(dstY[0], mode == 3 ? c[5] : c[6]) << c[0] << c[1] << c[2] << c[3] << " mode " << mode;
#if OX_SIMD_X86
            MotionCompensateSse2(aligned, 16, dstC, 8, dstC, 8, &ref[0][0], 17, 17, &ref[0][0], 17, 17, &ref[0][0],
                                 17, 17, mode, 0, 2);
            EXPECT_EQ(aligned[0], dstY[0]);
#endif
        }
    }
}

TEST(MotionCompensation, ChromaModeIsIndependentOfLuma)
{
    std::mt19937 rng(32);
    // The tightest pitches the planes allow: 17 and 9 for the references, 16 and 8 for the
    // destinations, with a line offset of one row.
    Call call(16, 1, 17, 9, 16, 8, rng);
    call.run(&MotionCompensateC, 3, 0);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(call.u.dst.row(r)[x], call.u.ref.row(r)[x]);
            ASSERT_EQ(call.v.dst.row(r)[x], call.v.ref.row(r)[x]);
        }
    // With reference pitch 17, a[17 + 3] is the sample directly below a[3]; this spells out mode 3
    // without going through expected().
    const uint8_t* a = call.y.ref.row(5);
    EXPECT_EQ(call.y.dst.row(5)[3], (a[3] + a[4] + a[17 + 3] + a[17 + 4] + 2) >> 2);
}

#if OX_SIMD_X86

TEST(MotionCompensation, DispatchPicksSse2)
{
    EXPECT_EQ(SelectMotionCompensate(FeaturesForLevel(SimdLevel::Plain)), &MotionCompensateC);
    // All levels listed by simdLevels() must select the same SSE2 form. Only pointers are
    // compared, so no kernel runs here.
    for (SimdLevel level : oxtest::simdLevels())
        EXPECT_EQ(SelectMotionCompensate(FeaturesForLevel(level)), &MotionCompensateSse2);
}

TEST(MotionCompensation, Sse2EqualsPlain)
{
    std::mt19937 rng(33);
    for (int round = 0; round < 400; ++round) {
        // An even count from 2 to 20, so that the chroma planes get a whole number of rows, 1 to
        // 10.
        const int rows = 2 * (1 + static_cast<int>(rng() % 10));
        const int lumaMode = static_cast<int>(rng() % 8), chromaMode = static_cast<int>(rng() % 8);
        const int lineRows = 1 + static_cast<int>(rng() % 3);
        // The lower bounds 17 and 9 are the block width plus the extra column; a smaller pitch
        // would make reference rows overlap.
        const int refPitchY = 17 + static_cast<int>(rng() % 40), refPitchC = 9 + static_cast<int>(rng() % 30);
        // Luma pitches are kept to 16, 32 or 48 so that all rows share the first row's alignment.
        // Chroma pitches run from 8 to 18, with no such tie.
        const int dstPitchY = 16 * (1 + static_cast<int>(rng() % 3)), dstPitchC = 8 + static_cast<int>(rng() % 11);
        const uint32_t seed = rng();
        // Two generators from one seed give both calls the same input; drawing both from rng would
        // make them differ before any kernel ran.
        std::mt19937 a(seed), b(seed);
        Call plain(rows, lineRows, refPitchY, refPitchC, dstPitchY, dstPitchC, a);
        Call simd(rows, lineRows, refPitchY, refPitchC, dstPitchY, dstPitchC, b);
        plain.run(&MotionCompensateC, lumaMode, chromaMode);
        simd.run(&MotionCompensateSse2, lumaMode, chromaMode);
        // Whole extents are compared, so a stray write into the row padding fails as well as a
        // wrong sample.
        ASSERT_EQ(plain.y.dst.bytes(), simd.y.dst.bytes()) << rows << " " << lumaMode;
        ASSERT_EQ(plain.u.dst.bytes(), simd.u.dst.bytes()) << rows << " " << chromaMode;
        ASSERT_EQ(plain.v.dst.bytes(), simd.v.dst.bytes()) << rows << " " << chromaMode;
    }
}

// A luma destination or pitch off the 16-byte grid: the SSE2 entry gives the
// plain form's bytes (it takes that form) instead of faulting.
TEST(MotionCompensation, Sse2TakesUnalignedDestinations)
{
    struct Case {
        int offset, pitch;
    };
    // The first case is the fully aligned control. {0, 24} starts aligned but puts every second
    // row 8 bytes off, so looking at the pointer alone would not be enough.
    const Case cases[] = {{0, 16}, {1, 32}, {8, 32}, {15, 48}, {0, 17}, {0, 24}, {3, 40}};
    constexpr int kRows = 16, kRefPitch = 24;
    alignas(16) uint8_t ref[3][(kRows + 2) * kRefPitch];
    std::mt19937 rng(7);
    for (auto& plane : ref)
        for (uint8_t& b : plane)
            b = static_cast<uint8_t>(rng());
    for (const Case& c : cases)
        for (int mode = 0; mode < 8; ++mode) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " pitch " << c.pitch << " mode " << mode);
            // 16 + 16 * 48 is 784, a multiple of 16, so each plane in the array starts on the grid
            // and the offset alone decides the alignment. The furthest luma write, offset 15 with
            // pitch 48, ends at byte 751.
            alignas(16) uint8_t dst[2][3][16 + kRows * 48] = {};
            for (int f = 0; f < 2; ++f)
                for (auto& plane : dst[f])
                    for (size_t i = 0; i < sizeof plane; ++i)
                        plane[i] = static_cast<uint8_t>(i * 7);
            const MotionCompensateFn forms[2] = {&MotionCompensateC, &MotionCompensateSse2};
            // The chroma pitch pitch / 2 + 1 is at least 9, enough for the 8-wide block.
            for (int f = 0; f < 2; ++f)
                forms[f](dst[f][0] + c.offset, c.pitch, dst[f][1] + c.offset, c.pitch / 2 + 1, dst[f][2] + c.offset,
                         c.pitch / 2 + 1, ref[0], kRefPitch, kRefPitch, ref[1], kRefPitch, kRefPitch, ref[2], kRefPitch,
                         kRefPitch, mode, mode, kRows);
            // The memory before the offset and between the rows is compared too; both copies began
            // with the same pattern.
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(std::memcmp(dst[0][p], dst[1][p], sizeof dst[0][p]), 0) << "plane " << p;
        }
}

// The frame forms against the general plain form with the same arguments:
// every pair of luma and chroma modes, aligned and unaligned luma pitches.
TEST(MotionCompensation, FrameFormsEqualGeneralPlain)
{
    EXPECT_EQ(SelectMotionCompensateFrame(FeaturesForLevel(SimdLevel::Plain)), &MotionCompensateFrameC);
    EXPECT_EQ(SelectMotionCompensateFrame(FeaturesForLevel(SimdLevel::Sse2)), &MotionCompensateFrameSse2);
    EXPECT_EQ(SelectMotionCompensateFrame(FeaturesForLevel(SimdLevel::Avx2)), &MotionCompensateFrameAvx2);
    // Selecting the AVX2 form above is only a pointer comparison, but calling it needs a processor
    // that has it.
    const bool avx2 = SimdLevelFor(QueryCpuFeatures()) >= SimdLevel::Avx2;
    struct Case {
        int lumaPitch, chromaPitch, offset;
    };
    const Case cases[] = {{48, 24, 0}, {64, 40, 16}, {40, 20, 0}, {48, 24, 8}};
    constexpr int kRows = 18;
    std::mt19937 rng(12);
    for (const Case& c : cases)
        for (int lumaMode = 0; lumaMode < 8; ++lumaMode)
            for (int chromaMode = 0; chromaMode < 8; ++chromaMode) {
                SCOPED_TRACE(testing::Message() << "pitch " << c.lumaPitch << " offset " << c.offset << " modes "
                                                << lumaMode << " " << chromaMode);
                alignas(16) uint8_t ref[3][kRows * 64];
                // One copy each for the general plain form, the plain frame form, SSE2 and AVX2;
                // the last goes unused without AVX2.
                alignas(16) uint8_t dst[4][3][kRows * 64];
                for (auto& plane : ref)
                    for (uint8_t& b : plane)
                        b = static_cast<uint8_t>(rng());
                for (auto& plane : dst[0])
                    for (uint8_t& b : plane)
                        b = static_cast<uint8_t>(rng());
                std::memcpy(dst[1], dst[0], sizeof dst[0]);
                std::memcpy(dst[2], dst[0], sizeof dst[0]);
                std::memcpy(dst[3], dst[0], sizeof dst[0]);
                const int lp = c.lumaPitch, cp = c.chromaPitch;
                // Odd starting places in the references, since motion vectors may point anywhere
                // and a form must not count on aligned reads.
                const uint8_t* refs[3] = {ref[0] + 3, ref[1] + 5, ref[2] + 2};
                // The frame forms take neither row count nor line offset, so the general form is
                // given what they imply: 16 rows, and a line offset equal to the pitch.
                MotionCompensateC(dst[0][0] + c.offset, lp, dst[0][1] + 1, cp, dst[0][2] + 2, cp, refs[0], lp, lp,
                                  refs[1], cp, cp, refs[2], cp, cp, lumaMode, chromaMode, 16);
                MotionCompensateFrameC(dst[1][0] + c.offset, dst[1][1] + 1, dst[1][2] + 2, refs[0], refs[1], refs[2],
                                       lp, cp, lumaMode, chromaMode);
                MotionCompensateFrameSse2(dst[2][0] + c.offset, dst[2][1] + 1, dst[2][2] + 2, refs[0], refs[1],
                                          refs[2], lp, cp, lumaMode, chromaMode);
                if (avx2)
                    MotionCompensateFrameAvx2(dst[3][0] + c.offset, dst[3][1] + 1, dst[3][2] + 2, refs[0], refs[1],
                                              refs[2], lp, cp, lumaMode, chromaMode);
                for (int p = 0; p < 3; ++p) {
                    ASSERT_EQ(std::memcmp(dst[0][p], dst[1][p], sizeof dst[0][p]), 0) << "plain, plane " << p;
                    ASSERT_EQ(std::memcmp(dst[0][p], dst[2][p], sizeof dst[0][p]), 0) << "SSE2, plane " << p;
                    if (avx2) {
                        ASSERT_EQ(std::memcmp(dst[0][p], dst[3][p], sizeof dst[0][p]), 0) << "AVX2, plane " << p;
                    }
                }
            }
}

// Each SIMD frame form by name against the plain form on seeded random
// samples in guarded planes of exactly the block's extent (reference 17 x 17
// and 9 x 9, so a read past the last row or column faults), over pitches from
// the block's width up, with extreme sample values in some rounds.
TEST(MotionCompensation, FrameFormsEqualPlainInGuardedPlanes)
{
    struct Form {
        MotionCompensateFrameFn fn;
        SimdLevel level;
        const char* name;
    };
    const Form forms[] = {{&MotionCompensateFrameSse2, SimdLevel::Sse2, "SSE2"},
                          {&MotionCompensateFrameAvx2, SimdLevel::Avx2, "AVX2"}};
    std::mt19937 rng(61);
    for (const Form& form : forms) {
        if (SimdLevelFor(QueryCpuFeatures()) < form.level)
            continue;
        for (int round = 0; round < 600; ++round) {
            // 64 consecutive rounds go through all pairs of modes, so 600 rounds meet each pair at
            // least nine times.
            const int lumaMode = round % 8, chromaMode = (round / 8) % 8;
            // 32 to 80 in steps of 16. One pitch serves reference and destination, and 16 would be
            // too small for the 17-wide reference.
            const int lumaPitch = 16 * (2 + static_cast<int>(rng() % 4));
            const int chromaPitch = 9 + static_cast<int>(rng() % 24);
            const uint32_t seed = rng();
            std::mt19937 a(seed), b(seed);
            Call plain(16, 1, lumaPitch, chromaPitch, lumaPitch, chromaPitch, a);
            Call simd(16, 1, lumaPitch, chromaPitch, lumaPitch, chromaPitch, b);
            // The destination gets the opposite extreme. Round 60, for instance, has references of
            // 255, destinations of 0, luma mode 4 and chroma mode 7, and both come to (255 + 0 +
            // 1) >> 1 = 128.
            if (round % 5 == 0) {
                // Every reference and destination sample 255, or 0: the sums' extremes.
                const uint8_t value = round % 10 == 0 ? 255 : 0;
                for (Call* call : {&plain, &simd})
                    for (PlanePair* pair : {&call->y, &call->u, &call->v}) {
                        pair->ref.fill(value);
                        pair->dst.fill(static_cast<uint8_t>(255 - value));
                    }
            }
            plain.run(&MotionCompensateC, lumaMode, chromaMode);
            form.fn(simd.y.dst.first(), simd.u.dst.first(), simd.v.dst.first(), simd.y.ref.first(),
                    simd.u.ref.first(), simd.v.ref.first(), lumaPitch, chromaPitch, lumaMode, chromaMode);
            ASSERT_EQ(plain.y.dst.bytes(), simd.y.dst.bytes()) << form.name << " luma mode " << lumaMode;
            ASSERT_EQ(plain.u.dst.bytes(), simd.u.dst.bytes()) << form.name << " chroma mode " << chromaMode;
            ASSERT_EQ(plain.v.dst.bytes(), simd.v.dst.bytes()) << form.name << " chroma mode " << chromaMode;
        }
    }
}

// The top-field forms, each called by name, against the general plain form
// with every pitch doubled, each line offset the pitch and 8 rows: every
// pair of luma and chroma modes, aligned and unaligned luma places (those
// take the plain form), and the lines between the top-field lines untouched.
TEST(MotionCompensation, TopFieldFormsEqualGeneralPlainOverEverySecondLine)
{
    EXPECT_EQ(SelectMotionCompensateTopField(FeaturesForLevel(SimdLevel::Plain)), &MotionCompensateTopFieldC);
    EXPECT_EQ(SelectMotionCompensateTopField(FeaturesForLevel(SimdLevel::Sse2)), &MotionCompensateTopFieldSse2);
    EXPECT_EQ(SelectMotionCompensateTopField(FeaturesForLevel(SimdLevel::Avx2)), &MotionCompensateTopFieldAvx2);
    struct Form {
        MotionCompensateFrameFn fn;
        SimdLevel level;
        const char* name;
    };
    // The plain top-field form is tested like the others, because the reference result comes from
    // the general form.
    const Form forms[] = {{&MotionCompensateTopFieldC, SimdLevel::Plain, "plain"},
                          {&MotionCompensateTopFieldSse2, SimdLevel::Sse2, "SSE2"},
                          {&MotionCompensateTopFieldAvx2, SimdLevel::Avx2, "AVX2"}};
    struct Case {
        int lumaPitch, chromaPitch, offset;
    };
    const Case cases[] = {{48, 24, 0}, {64, 40, 16}, {40, 20, 0}, {48, 24, 8}, {32, 17, 16}};
    constexpr int kRows = 18;
    std::mt19937 rng(71);
    for (const Form& form : forms) {
        if (SimdLevelFor(QueryCpuFeatures()) < form.level)
            continue;
        for (const Case& c : cases)
            for (int round = 0; round < 3; ++round)
                for (int lumaMode = 0; lumaMode < 8; ++lumaMode)
                    for (int chromaMode = 0; chromaMode < 8; ++chromaMode) {
                        SCOPED_TRACE(testing::Message() << form.name << " pitch " << c.lumaPitch << " offset "
                                                        << c.offset << " modes " << lumaMode << " " << chromaMode);
                        alignas(16) uint8_t ref[3][kRows * 64];
                        alignas(16) uint8_t dst[2][3][kRows * 64];
                        // Random samples, or the sums' extremes (all 255 or all 0).
                        const int fill = round == 0 ? -1 : round == 1 ? 255 : 0;
                        for (auto& plane : ref)
                            for (uint8_t& b : plane)
                                b = static_cast<uint8_t>(fill < 0 ? rng() : fill);
                        for (auto& plane : dst[0])
                            for (uint8_t& b : plane)
                                b = static_cast<uint8_t>(fill < 0 ? rng() : 255 - fill);
                        std::memcpy(dst[1], dst[0], sizeof dst[0]);
                        const int lp = c.lumaPitch, cp = c.chromaPitch;
                        const uint8_t* refs[3] = {ref[0] + 3, ref[1] + 5, ref[2] + 2};
                        // Doubling the pitch steps over every second line, while the line offset
                        // of one pitch still takes the vertical neighbour from the adjacent line.
                        // With lp 48, output row 1 is at byte 96 and averages reference bytes from
                        // 96 and 144.
                        MotionCompensateC(dst[0][0] + c.offset, 2 * lp, dst[0][1] + 1, 2 * cp, dst[0][2] + 2, 2 * cp,
                                          refs[0], 2 * lp, lp, refs[1], 2 * cp, cp, refs[2], 2 * cp, cp, lumaMode,
                                          chromaMode, 8);
                        form.fn(dst[1][0] + c.offset, dst[1][1] + 1, dst[1][2] + 2, refs[0], refs[1], refs[2], lp, cp,
                                lumaMode, chromaMode);
                        // Comparing whole planes also covers the skipped lines: both copies
                        // started equal, so a write to one of them by the tested form alone would
                        // show.
                        for (int p = 0; p < 3; ++p)
                            ASSERT_EQ(std::memcmp(dst[0][p], dst[1][p], sizeof dst[0][p]), 0) << "plane " << p;
                    }
    }
}

#endif

}  // namespace motion_compensation_test
