// SSE2 form of the H.261 renderer's colour conversion; gives the plain form's
// pixels (the same 32-bit sums and flags, four pixels a register).
#include "codecs/h261/H261Decoder.h"

#if OX_SIMD_X86

#include <emmintrin.h>

namespace {

// CBlockRgbRenderer::Pixel on four lanes: luma in every byte of its lane
// (y4), the chroma entry of the pixel.
inline __m128i pixels(__m128i y4, __m128i entry)
{
    const __m128i sum = _mm_add_epi32(y4, entry);
    const __m128i flags = _mm_and_si128(_mm_and_si128(_mm_xor_si128(sum, y4), _mm_xor_si128(y4, entry)),
                                        _mm_set1_epi32(0x808080));
    const __m128i ones = _mm_srli_epi32(flags, 7);
    const __m128i bytes = _mm_sub_epi32(_mm_slli_epi32(ones, 8), ones); // 0xFF in each flagged byte
    const __m128i high = _mm_srai_epi32(y4, 31);                        // luma of 128 and above
    const __m128i out = _mm_or_si128(_mm_andnot_si128(bytes, sum), _mm_and_si128(bytes, high));
    return _mm_and_si128(out, _mm_set1_epi32(0xFFFFFF));
}

// Eight luma samples, each in every byte of a 32-bit lane: lo pixels 0-3, hi 4-7.
inline void spread(const uint8_t* y, __m128i& lo, __m128i& hi)
{
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
    const __m128i w = _mm_unpacklo_epi8(b, b);
    lo = _mm_unpacklo_epi16(w, w);
    hi = _mm_unpackhi_epi16(w, w);
}

} // namespace

namespace h261 {

void ConvertRowPairSse2(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                        const uint8_t* cr, int pairs, const uint32_t* chroma)
{
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const uint32_t e0 = chroma[size_t(cb[i]) << 8 | cr[i]], e1 = chroma[size_t(cb[i + 1]) << 8 | cr[i + 1]];
        const uint32_t e2 = chroma[size_t(cb[i + 2]) << 8 | cr[i + 2]], e3 = chroma[size_t(cb[i + 3]) << 8 | cr[i + 3]];
        // Each entry serves two pixels side by side.
        const __m128i first = _mm_set_epi32(int(e1), int(e1), int(e0), int(e0));
        const __m128i second = _mm_set_epi32(int(e3), int(e3), int(e2), int(e2));
        __m128i lo, hi;
        spread(y0 + 2 * i, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + 2 * i), pixels(lo, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out0 + 2 * i + 4), pixels(hi, second));
        spread(y1 + 2 * i, lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + 2 * i), pixels(lo, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + 2 * i + 4), pixels(hi, second));
    }
    if (i < pairs)
        ConvertRowPair(out0 + 2 * i, out1 + 2 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i, pairs - i, chroma);
}

} // namespace h261

#endif
