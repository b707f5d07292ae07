// AVX2 row converters of the YUV-to-RGB kernels, 32 pixels per step; the
// same 16-bit arithmetic as the SSE2 rows. Only the functions marked with the
// target attribute use AVX2; the dispatcher calls them only when the
// processor has it.
#include "video/YuvToRgbRows.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include "video/YuvToRgbPack.h"

// GCC and Clang accept AVX2 intrinsics only in functions built for that target, so every helper
// that uses them carries this too, not just the row functions.
#define OX_AVX2 __attribute__((target("avx2")))

namespace {

using oxvideo::convertRowPlain;

struct Constants {
    __m128i count;
    __m256i ky, kr, kgu, kgv, kb, offset, c128;
};

OX_AVX2 inline Constants constants(const YuvToRgbCoefficients& k)
{
    // Callers test simdCoefficientsOk first: it makes these narrowing casts lossless and keeps the
    // left shift 16 - k.shift within 0 to 8.
    return {_mm_cvtsi32_si128(16 - k.shift),
            _mm256_set1_epi16(static_cast<int16_t>(k.Ky)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kr)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kgu)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kgv)),
            _mm256_set1_epi16(static_cast<int16_t>(k.Kb)),
            _mm256_set1_epi16(static_cast<int16_t>(k.offset)),
            _mm256_set1_epi16(128)};
}

struct Terms {
    __m256i r, g, b;
};

// Chroma terms of 16 samples, in order.
OX_AVX2 inline Terms chromaTerms(const Constants& c, const uint8_t* u, const uint8_t* v)
{
    const __m256i u16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
    const __m256i v16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
    // At the largest count, 8, the centred samples -128..127 become -32768..32512, which still
    // fits a signed lane.
    const __m256i du = _mm256_sll_epi16(_mm256_sub_epi16(u16, c.c128), c.count);
    const __m256i dv = _mm256_sll_epi16(_mm256_sub_epi16(v16, c.c128), c.count);
    // Green shifts its two products separately and then adds, as convertRowPlain does; shifting
    // their sum could differ by one.
    return {_mm256_mulhi_epi16(dv, c.kr),
            _mm256_add_epi16(_mm256_mulhi_epi16(dv, c.kgv), _mm256_mulhi_epi16(du, c.kgu)),
            _mm256_mulhi_epi16(du, c.kb)};
}

// Y' of 16 luma samples, in order.
OX_AVX2 inline __m256i lumaTerm(const Constants& c, const uint8_t* y)
{
    // The saturating subtraction turns luma below 16 into 0, the same floor as the plain row's.
    const __m128i yy = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16));
    const __m256i y16 = _mm256_cvtepu8_epi16(yy);
    // The multiply is unsigned because 239 << 8 is 61184, beyond a signed lane. Example: Y 235
    // with Ky 9539, shift 13 and offset 0 gives ((219 << 3) * 9539) >> 16 = 255.
    return _mm256_adds_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(y16, c.count), c.ky), c.offset);
}

// Doubles each of 16 terms into 32, in order: returns pixels 0-15 and 16-31.
OX_AVX2 inline void duplicate(__m256i t, __m256i& first, __m256i& second)
{
    // Unpacking works inside each 128-bit lane: lo gets samples 0-3 and 8-11 doubled, hi gets 4-7
    // and 12-15, so the lanes must be regrouped to restore the order.
    const __m256i lo = _mm256_unpacklo_epi16(t, t), hi = _mm256_unpackhi_epi16(t, t);
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// Bytes of 32 pixels in order from two vectors of 16 16-bit values.
OX_AVX2 inline __m256i packBytes(__m256i a, __m256i b)
{
    // packus clamps to 0..255 but works by lane, giving a0-7, b0-7, a8-15, b8-15; 0xD8 swaps the
    // middle two quarters.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

template <RgbOutput O>
OX_AVX2 inline void pack32(uint8_t* d, __m256i b, __m256i g, __m256i r)
{
    if constexpr (O == RgbOutput::Rgb32) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0Lo = _mm256_unpacklo_epi8(r, zero), r0Hi = _mm256_unpackhi_epi8(r, zero);
        // After the lane-wise unpacking p0 holds pixels 0-3 and 16-19, p1 4-7 and 20-23, p2 8-11
        // and 24-27, p3 12-15 and 28-31; hence the low lanes are stored first, then the high ones.
        const __m256i p0 = _mm256_unpacklo_epi16(bgLo, r0Lo), p1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHi, r0Hi), p3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
    } else {
        constexpr int half = 16 * oxvideo::bytesPerPixel<O>();
        oxvideo::pack16<O>(d, _mm256_castsi256_si128(b), _mm256_castsi256_si128(g), _mm256_castsi256_si128(r));
        oxvideo::pack16<O>(d + half, _mm256_extracti128_si256(b, 1), _mm256_extracti128_si256(g, 1),
                           _mm256_extracti128_si256(r, 1));
    }
}

template <RgbOutput O>
OX_AVX2 inline void finish(uint8_t* d, __m256i y0, __m256i y1, const Terms& t0, const Terms& t1)
{
    const __m256i r = packBytes(_mm256_adds_epi16(y0, t0.r), _mm256_adds_epi16(y1, t1.r));
    const __m256i g = packBytes(_mm256_adds_epi16(y0, t0.g), _mm256_adds_epi16(y1, t1.g));
    const __m256i b = packBytes(_mm256_adds_epi16(y0, t0.b), _mm256_adds_epi16(y1, t1.b));
    pack32<O>(d, b, g, r);
}

template <RgbOutput O>
OX_AVX2 void rowPairs(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      const YuvToRgbCoefficients& k)
{
    int x = 0;
    // Coefficients outside the 16-bit limits leave x at 0, and the plain call converts the whole
    // row.
    if (oxvideo::simdCoefficientsOk(k)) {
        const Constants c = constants(k);
        for (; x + 32 <= width; x += 32) {
            const Terms t = chromaTerms(c, u + x / 2, v + x / 2);
            Terms t0, t1;
            duplicate(t.r, t0.r, t1.r);
            duplicate(t.g, t0.g, t1.g);
            duplicate(t.b, t0.b, t1.b);
            finish<O>(dst + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, y + x), lumaTerm(c, y + x + 16), t0, t1);
        }
    }
    // Finishes the last width % 32 pixels: a width of 70 leaves 64 to 69. x is even here, so the
    // tail begins on a chroma pair.
    convertRowPlain<O, true>(dst, y, u, v, x, width, k);
}

template <RgbOutput O>
OX_AVX2 void rowFull(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     const YuvToRgbCoefficients& k)
{
    int x = 0;
    if (oxvideo::simdCoefficientsOk(k)) {
        const Constants c = constants(k);
        // One chroma sample per pixel, so no doubling: each half of the step loads its own 16
        // samples.
        for (; x + 32 <= width; x += 32)
            finish<O>(dst + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, y + x), lumaTerm(c, y + x + 16),
                      chromaTerms(c, u + x, v + x), chromaTerms(c, u + x + 16, v + x + 16));
    }
    convertRowPlain<O, false>(dst, y, u, v, x, width, k);
}

} // namespace

const oxvideo::YuvRowSet* oxvideo::yuvRowsAvx2()
{
    // The entries follow the RgbOutput order that indexes the arrays; static storage keeps the
    // returned pointer valid after the call.
    static const YuvRowSet rows = {
        {&rowPairs<RgbOutput::Rgb32>, &rowPairs<RgbOutput::Rgb24>, &rowPairs<RgbOutput::Rgb565>,
         &rowPairs<RgbOutput::Rgb555>},
        {&rowFull<RgbOutput::Rgb32>, &rowFull<RgbOutput::Rgb24>, &rowFull<RgbOutput::Rgb565>,
         &rowFull<RgbOutput::Rgb555>},
    };
    return &rows;
}

#endif
