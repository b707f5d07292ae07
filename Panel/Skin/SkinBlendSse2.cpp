// The SSE2 and AVX2 forms of BlendSkinPixels: each colour on a 16-bit lane,
// s * a + d * (255 - a) at most 255 * 255, so the lane holds it unsigned and
// the shift truncates exactly as the plain form does.
#include "Panel/Skin/PNGImage.h"

#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86
#include <immintrin.h>
#endif

namespace ox {

#if OX_SIMD_X86

namespace {

#define OX_AVX2 __attribute__((target("avx2")))

// Four pixels of a 16-byte lane half: the unpacked source and destination
// give the blended colours in 16-bit lanes.
inline __m128i blendHalf(__m128i s, __m128i d)
{
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i na = _mm_sub_epi16(_mm_set1_epi16(255), a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, na)), 8);
}

inline __m128i blend4(__m128i s, __m128i d)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = blendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i hi = blendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int(0xFF000000u)));
}

// Eight pixels with one multiply-add per half: the colours biased to signed
// bytes (c - 128) beside the weights a and 255 - a give
// a * (s - 128) + (255 - a) * (d - 128), between -128 * 255 and 127 * 255
// (no saturation), and adding 128 * 255 back gives s * a + d * (255 - a).
OX_AVX2 inline __m256i blend8(__m256i s, __m256i d)
{
    const __m256i alphaBytes =
        _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11,
                         11, 15, 15, 15, 15);
    const __m256i bias = _mm256_set1_epi8(char(0x80));
    const __m256i a = _mm256_shuffle_epi8(s, alphaBytes);
    const __m256i na = _mm256_xor_si256(a, _mm256_set1_epi8(char(0xFF)));
    const __m256i sb = _mm256_xor_si256(s, bias), db = _mm256_xor_si256(d, bias);
    const __m256i back = _mm256_set1_epi16(128 * 255);
    // Unpacking and packing stay within each 128-bit half: the order holds.
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, na), _mm256_unpacklo_epi8(sb, db)), back), 8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, na), _mm256_unpackhi_epi8(sb, db)), back), 8);
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(int(0xFF000000u)));
}

} // namespace

void BlendSkinPixelsSse2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), blend4(s, d));
    }
    if (i < count)
        BlendSkinPixelsPlain(source + i, under + i, destination + i, count - i);
}

OX_AVX2 void BlendSkinPixelsAvx2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(under + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), blend8(s, d));
    }
    // The last one to seven pixels: the lanes past the end are neither read
    // nor written.
    if (i < count) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(source + i), lanes);
        const __m256i d = _mm256_maskload_epi32(reinterpret_cast<const int*>(under + i), lanes);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(destination + i), lanes, blend8(s, d));
    }
}

#else

// Without SIMD forms the plain form stands in for both.
void BlendSkinPixelsSse2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count)
{
    BlendSkinPixelsPlain(source, under, destination, count);
}

void BlendSkinPixelsAvx2(const uint32_t* source, const uint32_t* under, uint32_t* destination, int count)
{
    BlendSkinPixelsPlain(source, under, destination, count);
}

#endif

} // namespace ox
