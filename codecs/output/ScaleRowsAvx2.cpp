// AVX2 form of the scaling route's row conversion, sixteen pixels a step;
// the same bytes as the plain form. Only the function marked with the target
// attribute uses AVX2; the dispatcher calls it only when the processor has it.
#include "codecs/output/ScaleRows.h"

#if OX_SIMD_X86

#include <immintrin.h>

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

// Two 16-bit coefficients as one 32-bit lane pair for _mm256_madd_epi16.
OX_AVX2 inline __m256i pairOf(int lo, int hi)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                                  static_cast<uint16_t>(lo)));
}

OX_AVX2 inline __m256i widen16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

} // namespace

OX_AVX2 void ConvertYuvRowToBgrxAvx2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                     const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below,
                                     uint8_t* mask)
{
    // Rows with a comb mask (interlaced pictures) take the SSE2 form.
    if (mask) {
        ConvertYuvRowToBgrxSse2(dst, y, u, v, width, k, above, below, mask);
        return;
    }
    // The luma term with its rounding once per pixel, then each channel's
    // chroma term from the interleaved U, V pair. Unpacking and packing both
    // work within 128-bit halves, so the packed channels are in pixel order.
    const __m256i kLuma = pairOf(9539, 4096);
    const __m256i kBlue = pairOf(k.kb, 0), kRed = pairOf(0, k.kr), kGreen = pairOf(k.kgu, k.kgv);
    const __m256i one = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
    const __m256i c16 = _mm256_set1_epi16(16), c128 = _mm256_set1_epi16(128);
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m256i ys = _mm256_sub_epi16(widen16(y + i), c16);
        const __m256i us = _mm256_sub_epi16(widen16(u + i), c128);
        const __m256i vs = _mm256_sub_epi16(widen16(v + i), c128);
        const __m256i lLo = _mm256_madd_epi16(_mm256_unpacklo_epi16(ys, one), kLuma);
        const __m256i lHi = _mm256_madd_epi16(_mm256_unpackhi_epi16(ys, one), kLuma);
        const __m256i uvLo = _mm256_unpacklo_epi16(us, vs), uvHi = _mm256_unpackhi_epi16(us, vs);
        auto channel = [&](__m256i kc) OX_AVX2 {
            const __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(lLo, _mm256_madd_epi16(uvLo, kc)), 13);
            const __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(lHi, _mm256_madd_epi16(uvHi, kc)), 13);
            return _mm256_packs_epi32(lo, hi);
        };
        // Per half: blue and green bytes, red and zero bytes.
        const __m256i bg = _mm256_packus_epi16(channel(kBlue), channel(kGreen));
        const __m256i rx = _mm256_packus_epi16(channel(kRed), zero);
        const __m256i bgPairs = _mm256_unpacklo_epi8(bg, _mm256_srli_si256(bg, 8));
        const __m256i rxPairs = _mm256_unpacklo_epi8(rx, zero);
        const __m256i first = _mm256_unpacklo_epi16(bgPairs, rxPairs);  // pixels 0-3 | 8-11
        const __m256i second = _mm256_unpackhi_epi16(bgPairs, rxPairs); // pixels 4-7 | 12-15
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i + 32),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    ConvertYuvRowToBgrxSse2(dst + 4 * i, y + i, u + i, v + i, width - i, k, nullptr, nullptr, nullptr);
}

#endif
