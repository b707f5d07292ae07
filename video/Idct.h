// The inverse DCT of the MPEG video decoder: the row/column algorithm of
// Intel's AP-922 in 16-bit fixed point. A row pass with four coefficient
// tables and per-row rounders (32-bit sums, results saturated to 16 bits),
// then a column pass in saturating 16-bit arithmetic. The plain form defines
// the result; the SSE2 form gives the same bytes.
#pragma once

#include <cstdint>

#include "core/CpuFeatures.h"

// block: 64 dequantised coefficients in natural order, row 0 first; it is
// overwritten with the row-pass results. dst: the top-left pixel of an 8 x 8
// area with the given stride. add 0 stores each result + 128; otherwise each
// result is added to the pixel already there. Both saturate to 0..255.
using IdctFn = void (*)(int16_t* block, uint8_t* dst, int stride, int add);

void IdctC(int16_t* block, uint8_t* dst, int stride, int add);
#if OX_SIMD_X86
void IdctSse2(int16_t* block, uint8_t* dst, int stride, int add);
#endif

// The SSE2 form under CPU_SSE2, else the plain form.
IdctFn SelectIdct(uint32_t features);

namespace oxvideo {
// Coefficient tables 0 to 3 of the row pass and the rounder of each row.
extern const int16_t kIdctTables[4][32];
extern const int32_t kIdctRounders[8];
// The table of row r (internal linkage: each form's unit has its own).
constexpr int kIdctTableOfRow[8] = {0, 1, 2, 3, 0, 3, 2, 1};
} // namespace oxvideo
