// SSE2 form of the inverse DCT; the same bytes as IdctC.
#include "video/blocks/Idct.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstddef>

#include "video/blocks/IdctPasses.h"

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kRowMultipliers;
using oxvideo::rowPass;

// Rows r0..r1, each row of the block cleared. Zero rows take the multiplies
// as well: with noisy pictures' scattered coefficients a test for them is
// taken at random and costs more than it saves.
template <int r0, int r1>
inline void rowPasses(int16_t* block, __m128i* x)
{
    for (int r = r0; r <= r1; ++r) {
        x[r] = rowPass(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)),
                       kRowMultipliers[oxvideo::kIdctTableOfRow[r]], kIdctRounders[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), _mm_setzero_si128());
    }
}

// Zero rows leave their rounders >> 11: 1 in rows 1 and 2, 0 in rows 3 to 7.
static_assert(kIdctRounders[1] >> 11 == 1 && kIdctRounders[2] >> 11 == 1);
static_assert((kIdctRounders[3] | kIdctRounders[4] | kIdctRounders[5] | kIdctRounders[6] | kIdctRounders[7]) >> 11 ==
              0);
static_assert(oxvideo::kIdctTables[0][0] == 16384 && oxvideo::kIdctTables[0][2] == 16384 &&
              oxvideo::kIdctTables[0][8] == 16384 && oxvideo::kIdctTables[0][10] == 16384);

using oxvideo::DcOffsets;
using oxvideo::kDcOffsets;

} // namespace

void IdctDcSse2(int dc, int last, uint8_t* dst, int stride, int add)
{
    if (dc < -2048 || dc > 2047 || (last != 0 && last != 1)) {
        IdctDcC(dc, last, dst, stride, add);
        return;
    }
    // Row 0 after the row pass: DC * 16384 with its rounder, >> 11, in every column.
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>((dc * 16384 + kIdctRounders[0]) >> 11));
    const DcOffsets& d = kDcOffsets[last];
    __m128i out[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        out[r] = _mm_srai_epi16(_mm_add_epi16(c, _mm_load_si128(reinterpret_cast<const __m128i*>(d.rows[r]))), 6);
    oxvideo::idctOutput<8>(out, dst, stride, add);
}

void IdctDcEvenRowsSse2(int dc, int last, uint8_t* dst, int stride, int add)
{
    if (dc < -2048 || dc > 2047 || (last != 0 && last != 1)) {
        IdctDcEvenRowsC(dc, last, dst, stride, add);
        return;
    }
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>((dc * 16384 + kIdctRounders[0]) >> 11));
    const DcOffsets& d = kDcOffsets[last];
    __m128i out[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        out[k] = _mm_srai_epi16(_mm_add_epi16(c, _mm_load_si128(reinterpret_cast<const __m128i*>(d.rows[2 * k]))), 6);
    oxvideo::idctOutput<4>(out, dst, stride, add);
}

void IdctSse2(int16_t* block, uint8_t* dst, int stride, int add)
{
    __m128i x[8];
    rowPasses<0, 0>(block, x);
    rowPasses<1, 3>(block, x);
    rowPasses<4, 6>(block, x);
    rowPasses<7, 7>(block, x);

    oxvideo::idctColumns(x, dst, stride, add);
}

void IdctPairSse2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    IdctSse2(blocks, dstA, stride, add);
    IdctSse2(blocks + 64, dstB, stride, add);
}

void IdctEvenRowsSse2(int16_t* block, uint8_t* dst, int stride, int add)
{
    __m128i x[8];
    rowPasses<0, 0>(block, x);
    rowPasses<1, 3>(block, x);
    rowPasses<4, 6>(block, x);
    rowPasses<7, 7>(block, x);

    oxvideo::idctColumns<true>(x, dst, stride, add);
}

void IdctPairEvenRowsSse2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    IdctEvenRowsSse2(blocks, dstA, stride, add);
    IdctEvenRowsSse2(blocks + 64, dstB, stride, add);
}

#endif
