// SSE2 row converters of the YUV-to-RGB kernels, 16 pixels per step. With a
// shift s of 8 or more, (K * d) >> s equals the high half of the 16-bit
// product K * (d << (16 - s)), so every term fits 16-bit lanes exactly.
#include "video/YuvToRgbPack.h"
#include "video/YuvToRgbRows.h"

#if OX_SIMD_X86

#include <emmintrin.h>

namespace {

using oxvideo::convertRowPlain;

struct Constants {
    __m128i count;  // 16 - shift
    // c16 fills 8-bit lanes, since it is subtracted before the luma is widened; the coefficients,
    // offset and c128 fill 16-bit lanes.
    __m128i ky, kr, kgu, kgv, kb, offset, c16, c128, zero;

    // Build it only after simdCoefficientsOk has accepted k; a wider coefficient would lose its
    // high bits in the casts.
    explicit Constants(const YuvToRgbCoefficients& k)
        : count(_mm_cvtsi32_si128(16 - k.shift)),
          ky(_mm_set1_epi16(static_cast<int16_t>(k.Ky))),
          kr(_mm_set1_epi16(static_cast<int16_t>(k.Kr))),
          kgu(_mm_set1_epi16(static_cast<int16_t>(k.Kgu))),
          kgv(_mm_set1_epi16(static_cast<int16_t>(k.Kgv))),
          kb(_mm_set1_epi16(static_cast<int16_t>(k.Kb))),
          offset(_mm_set1_epi16(static_cast<int16_t>(k.offset))),
          c16(_mm_set1_epi8(16)),
          c128(_mm_set1_epi16(128)),
          zero(_mm_setzero_si128())
    {
    }
};

// Chroma terms of 8 samples (16-bit lanes).
struct ChromaTerms {
    __m128i r, g, b;
};

// Despite their names, u8 and v8 hold samples already widened to 16-bit lanes.
inline ChromaTerms chromaTerms(const Constants& c, __m128i u8, __m128i v8)
{
    // Example with shift 8 and K 100: sample 0 gives d = -128, shifted to -32768, and the high
    // half of -3276800 is -50, equal to (100 * -128) >> 8.
    const __m128i du = _mm_sll_epi16(_mm_sub_epi16(u8, c.c128), c.count);
    const __m128i dv = _mm_sll_epi16(_mm_sub_epi16(v8, c.c128), c.count);
    // Each product is within -16384..16383, so the sum of the two green terms fits a lane and
    // needs no saturation.
    return {_mm_mulhi_epi16(dv, c.kr), _mm_add_epi16(_mm_mulhi_epi16(dv, c.kgv), _mm_mulhi_epi16(du, c.kgu)),
            _mm_mulhi_epi16(du, c.kb)};
}

// Y' of 8 luma samples given as 16-bit lanes of max(Y - 16, 0).
inline __m128i lumaTerm(const Constants& c, __m128i y16)
{
    // The shifted luma can reach 239 << 8 = 61184, so the high half is taken unsigned; that is
    // right only for a Ky of 0 or more.
    return _mm_adds_epi16(_mm_mulhi_epu16(_mm_sll_epi16(y16, c.count), c.ky), c.offset);
}

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// 16 pixels from Y' (two halves) and chroma terms for each half.
template <RgbOutput O>
inline void finish(uint8_t* d, __m128i yLo, __m128i yHi, const ChromaTerms& lo,
                   const ChromaTerms& hi)
{
    // A sum that saturates at 16 bits is still outside 0..255 on the same side, so packus clamps
    // it to the plain row's value.
    const __m128i r = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.r), _mm_adds_epi16(yHi, hi.r));
    const __m128i g = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.g), _mm_adds_epi16(yHi, hi.g));
    const __m128i b = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.b), _mm_adds_epi16(yHi, hi.b));
    oxvideo::pack16<O>(d, b, g, r);
}

template <RgbOutput O>
void rowPairs(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
              const YuvToRgbCoefficients& k)
{
    int x = 0;
    if (oxvideo::simdCoefficientsOk(k)) {
        const Constants c(k);
        for (; x + 16 <= width; x += 16) {
            // Loads just 8 chroma bytes, those of 16 pixels; a 16-byte load could read past the
            // row's end.
            const __m128i u8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), c.zero);
            const __m128i v8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), c.zero);
            const ChromaTerms t = chromaTerms(c, u8, v8);
            // Unpacking a vector with itself repeats each term for its pixel pair: t0 t0 t1 t1 up
            // to t3 in lo, t4 to t7 in hi.
            const ChromaTerms lo = {_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g),
                                    _mm_unpacklo_epi16(t.b, t.b)};
            const ChromaTerms hi = {_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g),
                                    _mm_unpackhi_epi16(t.b, t.b)};
            const __m128i yy = _mm_subs_epu8(load(y + x), c.c16);
            finish<O>(dst + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, _mm_unpacklo_epi8(yy, c.zero)),
                      lumaTerm(c, _mm_unpackhi_epi8(yy, c.zero)), lo, hi);
        }
    }
    // x is 0 when the coefficients were refused, otherwise a multiple of 16 and so the start of a
    // chroma pair.
    convertRowPlain<O, true>(dst, y, u, v, x, width, k);
}

template <RgbOutput O>
void rowFull(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
             const YuvToRgbCoefficients& k)
{
    int x = 0;
    if (oxvideo::simdCoefficientsOk(k)) {
        const Constants c(k);
        for (; x + 16 <= width; x += 16) {
            const __m128i u16 = load(u + x), v16 = load(v + x);
            // Full-resolution chroma is split like the luma: pixels 0-7 in lo, 8-15 in hi.
            const ChromaTerms lo = chromaTerms(c, _mm_unpacklo_epi8(u16, c.zero), _mm_unpacklo_epi8(v16, c.zero));
            const ChromaTerms hi = chromaTerms(c, _mm_unpackhi_epi8(u16, c.zero), _mm_unpackhi_epi8(v16, c.zero));
            const __m128i yy = _mm_subs_epu8(load(y + x), c.c16);
            finish<O>(dst + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, _mm_unpacklo_epi8(yy, c.zero)),
                      lumaTerm(c, _mm_unpackhi_epi8(yy, c.zero)), lo, hi);
        }
    }
    convertRowPlain<O, false>(dst, y, u, v, x, width, k);
}

} // namespace

const oxvideo::YuvRowSet& oxvideo::yuvRowsSse2()
{
    // Slots are picked by RgbOutput value, so both lists must keep the same order of formats.
    static const YuvRowSet rows = {
        {&rowPairs<RgbOutput::Rgb32>, &rowPairs<RgbOutput::Rgb24>, &rowPairs<RgbOutput::Rgb565>,
         &rowPairs<RgbOutput::Rgb555>},
        {&rowFull<RgbOutput::Rgb32>, &rowFull<RgbOutput::Rgb24>, &rowFull<RgbOutput::Rgb565>,
         &rowFull<RgbOutput::Rgb555>},
    };
    return rows;
}

#endif
