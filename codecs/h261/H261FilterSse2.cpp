// SSE2 form of the H.261 loop filter; gives the plain form's bytes.
#include "codecs/h261/H261Decoder.h"

#if OX_SIMD_X86

#include <emmintrin.h>

namespace h261 {

// Each row's [1 2 1] sums across (four times the sample in the first and last
// columns, which the filter keeps), then [1 2 1] down with one rounding for
// the inner rows; the first and last rows take the sums across alone.
void LoopFilterSse2(const uint8_t* in, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i inner = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, 0);
    __m128i across[8];
    for (int r = 0; r < 8; ++r) {
        const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + r * 8)), zero);
        const __m128i sums =
            _mm_add_epi16(_mm_add_epi16(_mm_slli_si128(w, 2), _mm_srli_si128(w, 2)), _mm_add_epi16(w, w));
        across[r] = _mm_or_si128(_mm_and_si128(inner, sums), _mm_andnot_si128(inner, _mm_slli_epi16(w, 2)));
    }
    const __m128i two = _mm_set1_epi16(2), eight = _mm_set1_epi16(8);
    for (int r = 0; r < 8; ++r) {
        __m128i v;
        if (r == 0 || r == 7) {
            v = _mm_srli_epi16(_mm_add_epi16(across[r], two), 2);
        } else {
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(across[r - 1], across[r + 1]),
                                              _mm_add_epi16(across[r], across[r]));
            v = _mm_srli_epi16(_mm_add_epi16(sum, eight), 4);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * 8), _mm_packus_epi16(v, v));
    }
}

} // namespace h261

#endif
