// AVX2 form of the H.261 renderer's colour conversion; gives the plain form's
// pixels (the same 32-bit sums and flags, eight pixels a register, eight
// chroma entries a gather). Only functions marked with the target attribute
// use AVX2; the selection calls it only when the processor has it.
#include "codecs/h261/H261Decoder.h"

#if OX_SIMD_X86

#include <immintrin.h>

#define H261_AVX2 __attribute__((target("avx2")))

namespace {

// CBlockRgbRenderer::Pixel on eight lanes: luma in every byte of its lane
// (y4), the chroma entry of the pixel.
H261_AVX2 inline __m256i pixels(__m256i y4, __m256i entry)
{
    const __m256i sum = _mm256_add_epi32(y4, entry);
    const __m256i flags = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(sum, y4), _mm256_xor_si256(y4, entry)),
                                           _mm256_set1_epi32(0x808080));
    const __m256i ones = _mm256_srli_epi32(flags, 7);
    const __m256i bytes = _mm256_sub_epi32(_mm256_slli_epi32(ones, 8), ones); // 0xFF in each flagged byte
    const __m256i high = _mm256_srai_epi32(y4, 31);                           // luma of 128 and above
    const __m256i out = _mm256_or_si256(_mm256_andnot_si256(bytes, sum), _mm256_and_si256(bytes, high));
    return _mm256_and_si256(out, _mm256_set1_epi32(0xFFFFFF));
}

// Eight luma samples, each in every byte of a 32-bit lane.
H261_AVX2 inline __m256i spread(const uint8_t* y)
{
    const __m256i wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
    const __m256i copy = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4, 4, 4,
                                          8, 8, 8, 8, 12, 12, 12, 12);
    return _mm256_shuffle_epi8(wide, copy);
}

} // namespace

namespace h261 {

H261_AVX2 void ConvertRowPairAvx2(uint32_t* out0, uint32_t* out1, const uint8_t* y0, const uint8_t* y1,
                                  const uint8_t* cb, const uint8_t* cr, int pairs, const uint32_t* chroma)
{
    const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)));
        const __m256i r = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)));
        const __m256i index = _mm256_or_si256(_mm256_slli_epi32(b, 8), r);
        const __m256i entries = _mm256_i32gather_epi32(reinterpret_cast<const int*>(chroma), index, 4);
        // Each entry serves two pixels side by side.
        const __m256i first = _mm256_permutevar8x32_epi32(entries, firstHalf);
        const __m256i second = _mm256_permutevar8x32_epi32(entries, secondHalf);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + 2 * i), pixels(spread(y0 + 2 * i), first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + 2 * i + 8), pixels(spread(y0 + 2 * i + 8), second));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + 2 * i), pixels(spread(y1 + 2 * i), first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + 2 * i + 8), pixels(spread(y1 + 2 * i + 8), second));
    }
    if (i < pairs)
        ConvertRowPairSse2(out0 + 2 * i, out1 + 2 * i, y0 + 2 * i, y1 + 2 * i, cb + i, cr + i, pairs - i, chroma);
}

} // namespace h261

#endif
