// SSE2 form of the half-size nearest row, 16 pixels per step: the rounded
// means of the sample pairs taken in 16-bit lanes, then converted. With a
// shift s of 8 or more, (K * d) >> s equals the high half of the 16-bit product
// K * (d << (16 - s)), so every term fits 16-bit lanes exactly.
#include "codecs/output/HalfNearest.h"

#if OX_SIMD_X86

#include <cstddef>
#include <cstring>

#include <emmintrin.h>

namespace {

struct Terms {
    __m128i r, g, b;
};

struct Constants {
    __m128i count, ky, kr, kgu, kgv, kb, offset, c16, c128, zero, low;
    explicit Constants(const YuvToRgbCoefficients& k)
        : count(_mm_cvtsi32_si128(16 - k.shift)), ky(_mm_set1_epi16(static_cast<int16_t>(k.Ky))),
          kr(_mm_set1_epi16(static_cast<int16_t>(k.Kr))), kgu(_mm_set1_epi16(static_cast<int16_t>(k.Kgu))),
          kgv(_mm_set1_epi16(static_cast<int16_t>(k.Kgv))), kb(_mm_set1_epi16(static_cast<int16_t>(k.Kb))),
          offset(_mm_set1_epi16(static_cast<int16_t>(k.offset))), c16(_mm_set1_epi16(16)),
          c128(_mm_set1_epi16(128)), zero(_mm_setzero_si128()), low(_mm_set1_epi16(0xFF))
    {
    }
};

// Eight pixels from 16-bit luma, U and V lanes: red, green and blue as 16-bit lanes.
Terms eight(const Constants& c, __m128i y, __m128i u, __m128i v)
{
    const __m128i luma =
        _mm_adds_epi16(_mm_mulhi_epu16(_mm_sll_epi16(_mm_subs_epu16(y, c.c16), c.count), c.ky), c.offset);
    const __m128i du = _mm_sll_epi16(_mm_sub_epi16(u, c.c128), c.count);
    const __m128i dv = _mm_sll_epi16(_mm_sub_epi16(v, c.c128), c.count);
    const __m128i g = _mm_add_epi16(_mm_mulhi_epi16(dv, c.kgv), _mm_mulhi_epi16(du, c.kgu));
    return {_mm_adds_epi16(luma, _mm_mulhi_epi16(dv, c.kr)), _mm_adds_epi16(luma, g),
            _mm_adds_epi16(luma, _mm_mulhi_epi16(du, c.kb))};
}

// The rounded means of eight sample pairs at p: 16-bit lanes.
__m128i means(const Constants& c, const uint8_t* p)
{
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_avg_epu16(_mm_and_si128(pairs, c.low), _mm_srli_epi16(pairs, 8));
}

// Sixteen pixels of the row from their sample pairs: 32-bit blue, green,
// red, 0 at dst.
inline __attribute__((always_inline)) void sixteen(const Constants& c, uint8_t* dst, const uint8_t* y,
                                                   const uint8_t* u, const uint8_t* v)
{
    const Terms lo = eight(c, means(c, y), means(c, u), means(c, v));
    const Terms hi = eight(c, means(c, y + 16), means(c, u + 16), means(c, v + 16));
    const __m128i r = _mm_packus_epi16(lo.r, hi.r);
    const __m128i g = _mm_packus_epi16(lo.g, hi.g);
    const __m128i b = _mm_packus_epi16(lo.b, hi.b);
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i r0Lo = _mm_unpacklo_epi8(r, c.zero), r0Hi = _mm_unpackhi_epi8(r, c.zero);
    auto* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, r0Lo));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, r0Lo));
    _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, r0Hi));
    _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, r0Hi));
}

} // namespace

void ConvertHalfNearestRowSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                               const YuvToRgbCoefficients& k)
{
    if (!halfNearestSimdCoefficientsOk(k)) {
        ConvertHalfNearestRow(dst, y, u, v, n, k);
        return;
    }
    const Constants c(k);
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

#endif
