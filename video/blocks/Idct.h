// The inverse DCT of the MPEG video decoder: the row/column algorithm of
// Intel's AP-922 in 16-bit fixed point. A row pass with four coefficient
// tables and per-row rounders (32-bit sums, results saturated to 16 bits),
// then a column pass in saturating 16-bit arithmetic. The plain form defines
// the result; the SSE2 form gives the same bytes.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// block: 64 dequantised coefficients in natural order, row 0 first; it is
// left all zero, ready for the next block's coefficients. dst: the top-left pixel of an 8 x 8
// area with the given stride. add 0 stores each result + 128; otherwise each
// result is added to the pixel already there. Both saturate to 0..255.
using IdctFn = void (*)(int16_t* block, uint8_t* dst, int stride, int add);

void IdctC(int16_t* block, uint8_t* dst, int stride, int add);
#if OX_SIMD_X86
void IdctSse2(int16_t* block, uint8_t* dst, int stride, int add);
void IdctAvx2(int16_t* block, uint8_t* dst, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctFn SelectIdct(uint32_t features);

// Two blocks in one call: blocks[0..63] into dstA and blocks[64..127] into
// dstB, each with IdctFn's bytes at the same stride and add; both blocks are
// left all zero.
using IdctPairFn = void (*)(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);

void IdctPairC(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
#if OX_SIMD_X86
void IdctPairSse2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
// The column pass and the output of both blocks in 256-bit registers, one lane a block.
void IdctPairAvx2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctPairFn SelectIdctPair(uint32_t features);

// The even rows of two blocks in one call, each placed as IdctEvenRowsC places it.
void IdctPairEvenRowsC(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
#if OX_SIMD_X86
void IdctPairEvenRowsSse2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
void IdctPairEvenRowsAvx2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctPairFn SelectIdctPairEvenRows(uint32_t features);

// The even rows of the same transform for a picture kept in its top-field
// lines: result rows 0, 2, 4 and 6 (IdctFn's bytes) go to dst + k * stride
// for k = 0..3, so a caller passes twice its pitch; the odd rows are not
// computed and nothing else is written. The block is left all zero.
void IdctEvenRowsC(int16_t* block, uint8_t* dst, int stride, int add);
#if OX_SIMD_X86
void IdctEvenRowsSse2(int16_t* block, uint8_t* dst, int stride, int add);
void IdctEvenRowsAvx2(int16_t* block, uint8_t* dst, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctFn SelectIdctEvenRows(uint32_t features);

// The inverse DCT of a block whose only coefficients are the DC `dc` and
// coefficient 63 `last` (0 or 1, as the MPEG-2 mismatch control leaves a
// block without other coefficients): the bytes IdctC gives for that block.
// Other values take the whole transform. No block is touched.
using IdctDcFn = void (*)(int dc, int last, uint8_t* dst, int stride, int add);

void IdctDcC(int dc, int last, uint8_t* dst, int stride, int add);
#if OX_SIMD_X86
void IdctDcSse2(int dc, int last, uint8_t* dst, int stride, int add);
void IdctDcAvx2(int dc, int last, uint8_t* dst, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctDcFn SelectIdctDc(uint32_t features);

// The even rows of the DC-block transform, placed as IdctEvenRowsC places them.
void IdctDcEvenRowsC(int dc, int last, uint8_t* dst, int stride, int add);
#if OX_SIMD_X86
void IdctDcEvenRowsSse2(int dc, int last, uint8_t* dst, int stride, int add);
void IdctDcEvenRowsAvx2(int dc, int last, uint8_t* dst, int stride, int add);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
IdctDcFn SelectIdctDcEvenRows(uint32_t features);

namespace oxvideo {
// Coefficient tables 0 to 3 of the row pass and the rounder of each row
// (internal linkage, like every helper the forms share).
constexpr int16_t kIdctTables[4][32] = {
    {16384, 16384, 16384, -16384, 21407, 8867,  8867,  -21407, 16384, -16384, 16384,
     16384, -8867, 21407, -21407, -8867, 22725, 12873, 19266,  -22725, 19266, 4520,
     -4520, -12873, 12873, 4520,  4520,  19266, -22725, 19266, -12873, -22725},
    {22725,  22725, 22725, -22725, 29692, 12299, 12299, -29692, 22725, -22725, 22725,
     22725,  -12299, 29692, -29692, -12299, 31521, 17855, 26722, -31521, 26722, 6270,
     -6270, -17855, 17855, 6270,  6270,  26722, -31521, 26722, -17855, -31521},
    {21407,  21407, 21407, -21407, 27969, 11585, 11585, -27969, 21407, -21407, 21407,
     21407,  -11585, 27969, -27969, -11585, 29692, 16819, 25172, -29692, 25172, 5906,
     -5906, -16819, 16819, 5906,  5906,  25172, -29692, 25172, -16819, -29692},
    {19266,  19266, 19266, -19266, 25172, 10426, 10426, -25172, 19266, -19266, 19266,
     19266,  -10426, 25172, -25172, -10426, 26722, 15137, 22654, -26722, 22654, 5315,
     -5315, -15137, 15137, 5315,  5315,  22654, -26722, 22654, -15137, -26722},
};
constexpr int32_t kIdctRounders[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
// The table of row r.
constexpr int kIdctTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
} // namespace oxvideo
