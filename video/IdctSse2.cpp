// SSE2 form of the inverse DCT; the same bytes as IdctC.
#include "video/Idct.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstddef>

#include "video/IdctPasses.h"

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kRowMultipliers;
using oxvideo::rowPass;

// Rows r0..r1 in place; a run of zero rows (most rows of a decoded block)
// gives each row its rounder >> 11 without the multiplies.
template <int r0, int r1>
inline void rowPasses(int16_t* block, __m128i* x)
{
    __m128i any = _mm_setzero_si128();
    for (int r = r0; r <= r1; ++r) {
        x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        any = _mm_or_si128(any, x[r]);
    }
    const bool zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
    for (int r = r0; r <= r1; ++r) {
        x[r] = zero ? _mm_set1_epi16(static_cast<int16_t>(kIdctRounders[r] >> 11))
                    : rowPass(x[r], kRowMultipliers[oxvideo::kIdctTableOfRow[r]], kIdctRounders[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), x[r]);
    }
}

} // namespace

void IdctSse2(int16_t* block, uint8_t* dst, int stride, int add)
{
    __m128i x[8];
    rowPasses<0, 0>(block, x);
    rowPasses<1, 3>(block, x);
    rowPasses<4, 6>(block, x);
    rowPasses<7, 7>(block, x);

    oxvideo::idctColumns(x, dst, stride, add);
}

#endif
