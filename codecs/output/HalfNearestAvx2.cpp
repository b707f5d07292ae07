// AVX2-level forms of the half-size nearest row: the picking of its sample
// pairs, eight columns a step, their 16 bytes shuffled out of three 16-byte
// loads by the plan's masks; and the row's conversion, 16 pixels a step in
// 256-bit registers with the SSE2 form's 16-bit arithmetic. Only the
// functions marked with the target attribute use the instructions; the
// dispatcher picks them only when the processor has AVX2.
#include "codecs/output/HalfNearest.h"

#if OX_SIMD_X86

#include <cstddef>
#include <cstring>

#include <immintrin.h>

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

struct Constants {
    __m128i count;
    __m256i ky, kr, kgu, kgv, kb, offset, c16, c128, zero, low, high;
};

OX_AVX2 inline Constants constantsOf(const YuvToRgbCoefficients& k)
{
    return {_mm_cvtsi32_si128(16 - k.shift),
            _mm256_set1_epi16(static_cast<int16_t>(k.Ky)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kr)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kgu)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kgv)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kb)),
            _mm256_set1_epi16(static_cast<int16_t>(k.offset)),
            _mm256_set1_epi16(16),
            _mm256_set1_epi16(128),
            _mm256_setzero_si256(),
            _mm256_set1_epi16(0xFF),
            _mm256_set1_epi16(255)};
}

// The rounded means of 16 sample pairs at p: 16-bit lanes, pixels 0-7 in
// the low half, 8-15 in the high half.
OX_AVX2 inline __m256i means(const Constants& c, const uint8_t* p)
{
    const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_avg_epu16(_mm256_and_si256(pairs, c.low), _mm256_srli_epi16(pairs, 8));
}

// A 16-bit lane held to 0..255, as the SSE2 form's unsigned pack does.
OX_AVX2 inline __m256i clampByte(const Constants& c, __m256i v)
{
    return _mm256_min_epi16(_mm256_max_epi16(v, c.zero), c.high);
}

// Sixteen pixels of the row from their sample pairs: 32-bit blue, green,
// red, 0 at dst.
OX_AVX2 inline __attribute__((always_inline)) void sixteen(const Constants& c, uint8_t* dst, const uint8_t* y,
                                                           const uint8_t* u, const uint8_t* v)
{
    const __m256i luma = _mm256_adds_epi16(
        _mm256_mulhi_epu16(_mm256_sll_epi16(_mm256_subs_epu16(means(c, y), c.c16), c.count), c.ky), c.offset);
    const __m256i du = _mm256_sll_epi16(_mm256_sub_epi16(means(c, u), c.c128), c.count);
    const __m256i dv = _mm256_sll_epi16(_mm256_sub_epi16(means(c, v), c.c128), c.count);
    const __m256i g = _mm256_add_epi16(_mm256_mulhi_epi16(dv, c.kgv), _mm256_mulhi_epi16(du, c.kgu));
    const __m256i red = clampByte(c, _mm256_adds_epi16(luma, _mm256_mulhi_epi16(dv, c.kr)));
    const __m256i green = clampByte(c, _mm256_adds_epi16(luma, g));
    const __m256i blue = clampByte(c, _mm256_adds_epi16(luma, _mm256_mulhi_epi16(du, c.kb)));
    // Blue and green in one 16-bit lane, red and 0 in the next: pixels 0-3
    // and 8-11 from the low unpack, 4-7 and 12-15 from the high one.
    const __m256i bg = _mm256_or_si256(blue, _mm256_slli_epi16(green, 8));
    const __m256i lo = _mm256_unpacklo_epi16(bg, red), hi = _mm256_unpackhi_epi16(bg, red);
    auto* d = reinterpret_cast<__m256i*>(dst);
    _mm256_storeu_si256(d, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
}

} // namespace

OX_AVX2 void ConvertHalfNearestRowAvx2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                                       const YuvToRgbCoefficients& k)
{
    if (!halfNearestSimdCoefficientsOk(k)) {
        ConvertHalfNearestRow(dst, y, u, v, n, k);
        return;
    }
    const Constants c = constantsOf(k);
    int x = 0;
    for (; x + 16 <= n; x += 16)
        sixteen(c, dst + 4 * x, y + 2 * x, u + 2 * x, v + 2 * x);
    if (x < n) {
        // The last pixels through the same arithmetic: their pairs padded
        // to 16, only their own pixels copied out.
        const size_t rest = static_cast<size_t>(n - x);
        uint8_t ty[32] = {}, tu[32] = {}, tv[32] = {};
        uint8_t out[64];
        std::memcpy(ty, y + 2 * x, 2 * rest);
        std::memcpy(tu, u + 2 * x, 2 * rest);
        std::memcpy(tv, v + 2 * x, 2 * rest);
        sixteen(c, out, ty, tu, tv);
        std::memcpy(dst + 4 * x, out, 4 * rest);
    }
}

OX_AVX2 void GatherHalfNearestPairsAvx2(uint8_t* out, const uint8_t* row, const int* at, int n, const uint8_t* masks,
                                        const uint8_t* blocks)
{
    const int blockCount = n / 8;
    for (int b = 0; b < blockCount; ++b) {
        const int* a = at + 8 * b;
        uint8_t* o = out + 16 * b;
        if (!blocks[b]) {
            for (int j = 0; j < 8; ++j)
                std::memcpy(o + 2 * j, row + a[j], 2);
            continue;
        }
        const uint8_t* p = row + a[0];
        const auto* m = reinterpret_cast<const __m128i*>(masks + 48 * b);
        const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                               _mm_loadu_si128(m));
        const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                                _mm_loadu_si128(m + 1));
        const __m128i third = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                               _mm_loadu_si128(m + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_or_si128(first, second), third));
    }
    for (int x = 8 * blockCount; x < n; ++x)
        std::memcpy(out + 2 * x, row + at[x], 2);
}

#endif
