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

OX_AVX2 inline __m256i blendHalf256(__m256i s, __m256i d)
{
    const __m256i a =
        _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m256i na = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, na)), 8);
}

OX_AVX2 inline __m256i blend8(__m256i s, __m256i d)
{
    const __m256i zero = _mm256_setzero_si256();
    // Unpacking and packing stay within each 128-bit half: the order holds.
    const __m256i lo = blendHalf256(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i hi = blendHalf256(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(int(0xFF000000u)));
}

} // namespace

void BlendSkinPixelsSse2(const uint32_t* source, uint32_t* destination, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), blend4(s, d));
    }
    if (i < count)
        BlendSkinPixelsPlain(source + i, destination + i, count - i);
}

OX_AVX2 void BlendSkinPixelsAvx2(const uint32_t* source, uint32_t* destination, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), blend8(s, d));
    }
    // The last few pixels four at a time, then one by one.
    if (i < count)
        BlendSkinPixelsSse2(source + i, destination + i, count - i);
}

#else

// Without SIMD forms the plain form stands in for both.
void BlendSkinPixelsSse2(const uint32_t* source, uint32_t* destination, int count)
{
    BlendSkinPixelsPlain(source, destination, count);
}

void BlendSkinPixelsAvx2(const uint32_t* source, uint32_t* destination, int count)
{
    BlendSkinPixelsPlain(source, destination, count);
}

#endif

} // namespace ox
