// SSE2 form of the even-sample chroma upsampling of raw 4:2:0 JPEG rows;
// gives the plain form's bytes.
#include "codecs/jpeg/JpegDecoder.h"

#if OX_SIMD_X86

#include <emmintrin.h>

namespace {

inline __m128i widen8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// 3 * row + above for eight samples (at most 1020).
inline __m128i columnSums(const uint8_t* row, const uint8_t* above)
{
    const __m128i r = widen8(row);
    return _mm_add_epi16(_mm_add_epi16(r, _mm_add_epi16(r, r)), widen8(above));
}

} // namespace

void UpsampleEvenChromaSse2(uint8_t* out, const uint8_t* row, const uint8_t* above, int count)
{
    if (count <= 0)
        return;
    out[0] = static_cast<uint8_t>(((3 * row[0] + above[0]) * 4 + 8) >> 4);
    int x = 1;
    // Eight samples a step; the column to the left is read again one byte
    // back, so no read passes the row (at most 3 * 1020 + 1020 + 8 in 16 bits).
    const __m128i eight = _mm_set1_epi16(8);
    for (; x + 8 <= count; x += 8) {
        const __m128i sum = columnSums(row + x, above + x);
        const __m128i left = columnSums(row + x - 1, above + x - 1);
        const __m128i v =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(sum, _mm_add_epi16(sum, sum)), left), eight), 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
    for (; x < count; ++x) {
        const int sum = 3 * row[x] + above[x], left = 3 * row[x - 1] + above[x - 1];
        out[x] = static_cast<uint8_t>((3 * sum + left + 8) >> 4);
    }
}

#endif
