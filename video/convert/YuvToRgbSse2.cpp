// SSE2 row converters of the YUV-to-RGB kernels, 16 pixels per step. With a
// shift s of 8 or more, (K * d) >> s equals the high half of the 16-bit
// product K * (d << (16 - s)), so every term fits 16-bit lanes exactly.
#include "video/SimdForms.h"
#include "video/convert/YuvToRgbPack.h"
#include "video/convert/YuvToRgbRows.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <algorithm>

namespace {

using oxvideo::convertRowPlain;

struct Constants {
    __m128i count;  // 16 - shift
    __m128i ky, kr, kgu, kgv, kb, offset, c16, c128, zero;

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

inline ChromaTerms chromaTerms(const Constants& c, __m128i u8, __m128i v8)
{
    const __m128i du = _mm_sll_epi16(_mm_sub_epi16(u8, c.c128), c.count);
    const __m128i dv = _mm_sll_epi16(_mm_sub_epi16(v8, c.c128), c.count);
    return {_mm_mulhi_epi16(dv, c.kr), _mm_add_epi16(_mm_mulhi_epi16(dv, c.kgv), _mm_mulhi_epi16(du, c.kgu)),
            _mm_mulhi_epi16(du, c.kb)};
}

// Y' of 8 luma samples given as 16-bit lanes of max(Y - 16, 0).
inline __m128i lumaTerm(const Constants& c, __m128i y16)
{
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
    const __m128i r = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.r), _mm_adds_epi16(yHi, hi.r));
    const __m128i g = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.g), _mm_adds_epi16(yHi, hi.g));
    const __m128i b = _mm_packus_epi16(_mm_adds_epi16(yLo, lo.b), _mm_adds_epi16(yHi, hi.b));
    oxvideo::pack16<O>(d, b, g, r);
}

// A whole picture whose chroma rows each serve `Rows` luma rows (2 for 4:2:0,
// 1 for 4:2:2) and whose chroma samples each serve a pixel pair. The chroma
// terms of a step are computed once for all the rows they serve.
template <RgbOutput O, int Rows>
int picturePairs(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                 const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    const int vectorEnd = oxvideo::simdCoefficientsOk(k) ? width & ~15 : 0;
    const Constants c(k);
    for (int r = 0; r < height; r += Rows) {
        const int rows = height - r < Rows ? height - r : Rows;
        const uint8_t* uRow = oxvideo::rowAt(u, uPitch, r / Rows);
        const uint8_t* vRow = oxvideo::rowAt(v, vPitch, r / Rows);
        for (int x = 0; x < vectorEnd; x += 16) {
            const __m128i u8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(uRow + x / 2)), c.zero);
            const __m128i v8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vRow + x / 2)), c.zero);
            const ChromaTerms t = chromaTerms(c, u8, v8);
            const ChromaTerms lo = {_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g),
                                    _mm_unpacklo_epi16(t.b, t.b)};
            const ChromaTerms hi = {_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g),
                                    _mm_unpackhi_epi16(t.b, t.b)};
            for (int i = 0; i < rows; ++i) {
                const __m128i yy = _mm_subs_epu8(load(oxvideo::rowAt(y, yPitch, r + i) + x), c.c16);
                finish<O>(oxvideo::rowAt(dst, dstPitch, r + i) + x * oxvideo::bytesPerPixel<O>(),
                          lumaTerm(c, _mm_unpacklo_epi8(yy, c.zero)), lumaTerm(c, _mm_unpackhi_epi8(yy, c.zero)), lo,
                          hi);
            }
        }
        for (int i = 0; i < rows; ++i)
            convertRowPlain<O, true>(oxvideo::rowAt(dst, dstPitch, r + i), oxvideo::rowAt(y, yPitch, r + i), uRow,
                                     vRow, vectorEnd, width, k);
    }
    return YuvToRgbOk;
}

// 16 pixels of luma bytes y8 with one U and V byte each.
template <RgbOutput O>
inline void convertFull16(const Constants& c, uint8_t* d, __m128i y8, __m128i u8, __m128i v8)
{
    const ChromaTerms lo = chromaTerms(c, _mm_unpacklo_epi8(u8, c.zero), _mm_unpacklo_epi8(v8, c.zero));
    const ChromaTerms hi = chromaTerms(c, _mm_unpackhi_epi8(u8, c.zero), _mm_unpackhi_epi8(v8, c.zero));
    const __m128i yy = _mm_subs_epu8(y8, c.c16);
    finish<O>(d, lumaTerm(c, _mm_unpacklo_epi8(yy, c.zero)), lumaTerm(c, _mm_unpackhi_epi8(yy, c.zero)), lo, hi);
}

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i mixVector(oxvideo::ChromaMix mix, __m128i s0, __m128i s1)
{
    if (mix == oxvideo::ChromaMix::First)
        return s0;
    const __m128i m = _mm_avg_epu8(s0, s1);
    return _mm_avg_epu8(mix == oxvideo::ChromaMix::NearFirst ? s0 : s1, m);
}

inline __m128i absDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Where keep is all ones, a; elsewhere b.
inline __m128i select(__m128i keep, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(keep, a), _mm_andnot_si128(keep, b));
}

// 16 (Wide) or 8 samples from x of a line-interpolated row.
template <bool Wide>
inline __m128i lineLoad(const oxvideo::LineSource& s, int x)
{
    auto get = [](const uint8_t* p) { return Wide ? load(p) : load8(p); };
    const __m128i b = get(s.row + x);
    if (s.rule == oxvideo::LineRule::Copy)
        return b;
    const __m128i a = get(s.above + x), c = get(s.below + x), zero = _mm_setzero_si128();
    if (s.rule == oxvideo::LineRule::Middle) {
        const __m128i limit = _mm_avg_epu8(absDiff(a, b), zero); // (|a - b| + 1) >> 1
        const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(limit, absDiff(a, c)), zero);
        return select(keep, b, _mm_avg_epu8(a, c));
    }
    const __m128i limit = _mm_avg_epu8(absDiff(c, b), zero);
    const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(limit, absDiff(a, b)), zero);
    return select(keep, b, c);
}

// 16 chroma bytes in pixel order from the 9 mixed samples at i: sample i,
// the mean of i and i + 1, sample i + 1, and so on.
inline __m128i smoothChroma16(oxvideo::ChromaMix mix, const oxvideo::LineSource& s0, const oxvideo::LineSource& s1,
                              int i)
{
    const __m128i a = mixVector(mix, lineLoad<false>(s0, i), lineLoad<false>(s1, i));
    const __m128i b = mixVector(mix, lineLoad<false>(s0, i + 1), lineLoad<false>(s1, i + 1));
    return _mm_unpacklo_epi8(a, _mm_avg_epu8(a, b));
}

// A whole picture with chroma smoothed to full size on the fly: each output
// row mixes its chroma rows vertically (4:2:0) and doubles them horizontally.
// With Deint, every plane's rows are line-interpolated from the source rows
// first, as they are read.
template <RgbOutput O, bool Is420, bool Deint>
int pictureSmooth(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                  const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    const int cw = (width + 1) / 2, ch = Is420 ? (height + 1) / 2 : height;
    // A step reads chroma samples up to i + 8, which must exist.
    int vectorEnd = 0;
    if (oxvideo::simdCoefficientsOk(k))
        while (vectorEnd + 16 <= width && vectorEnd / 2 + 8 < cw)
            vectorEnd += 16;
    const Constants c(k);
    for (int r = 0; r < height; ++r) {
        const oxvideo::SmoothSource src = oxvideo::smoothSource(Is420, r, height);
        const oxvideo::LineSource u0 = oxvideo::lineSource(Deint, u, uPitch, ch, src.row0);
        const oxvideo::LineSource u1 = oxvideo::lineSource(Deint, u, uPitch, ch, src.row1);
        const oxvideo::LineSource v0 = oxvideo::lineSource(Deint, v, vPitch, ch, src.row0);
        const oxvideo::LineSource v1 = oxvideo::lineSource(Deint, v, vPitch, ch, src.row1);
        const oxvideo::LineSource ys = oxvideo::lineSource(Deint, y, yPitch, height, r);
        uint8_t* d = oxvideo::rowAt(dst, dstPitch, r);
        for (int x = 0; x < vectorEnd; x += 16)
            convertFull16<O>(c, d + x * oxvideo::bytesPerPixel<O>(), lineLoad<true>(ys, x),
                             smoothChroma16(src.mix, u0, u1, x / 2), smoothChroma16(src.mix, v0, v1, x / 2));
        oxvideo::convertSmoothTail<O>(d, ys, u0, u1, v0, v1, src.mix, vectorEnd, width, k);
    }
    return YuvToRgbOk;
}

// Rounded means of the byte pairs of 16 bytes, as 8 16-bit lanes.
inline __m128i halve16(__m128i a)
{
    const __m128i even = _mm_and_si128(a, _mm_set1_epi16(0x00FF));
    return _mm_avg_epu16(even, _mm_srli_epi16(a, 8));
}

// The first field at half width: each output sample is the rounded mean of a
// source pair; 4:2:0 output rows 2q and 2q + 1 share chroma row 2q.
template <RgbOutput O, bool Is420>
int pictureHalf(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    if (width % 4 != 0 || height % (Is420 ? 4 : 2) != 0)
        return YuvToRgbBadSize;
    constexpr int Rows = Is420 ? 2 : 1;
    const int outWidth = width / 2, outHeight = height / 2;
    const int vectorEnd = oxvideo::simdCoefficientsOk(k) ? outWidth & ~15 : 0;
    // A row that ends inside a step ends with one more step over its last 16
    // pixels (the width is a multiple of 4, so the step starts on a chroma
    // pair); the pixels it shares with the step before come out the same.
    const int rowEnd = vectorEnd > 0 && vectorEnd < outWidth ? outWidth : vectorEnd;
    const Constants c(k);
    const __m128i c16w = _mm_set1_epi16(16);
    for (int r = 0; r < outHeight; r += Rows) {
        const uint8_t* uRow = oxvideo::rowAt(u, uPitch, 2 * (r / Rows));
        const uint8_t* vRow = oxvideo::rowAt(v, vPitch, 2 * (r / Rows));
        for (int step = 0; step < rowEnd; step += 16) {
            const int x = std::min(step, outWidth - 16);
            const ChromaTerms t = chromaTerms(c, halve16(load(uRow + x)), halve16(load(vRow + x)));
            const ChromaTerms lo = {_mm_unpacklo_epi16(t.r, t.r), _mm_unpacklo_epi16(t.g, t.g),
                                    _mm_unpacklo_epi16(t.b, t.b)};
            const ChromaTerms hi = {_mm_unpackhi_epi16(t.r, t.r), _mm_unpackhi_epi16(t.g, t.g),
                                    _mm_unpackhi_epi16(t.b, t.b)};
            for (int i = 0; i < Rows; ++i) {
                const uint8_t* yRow = oxvideo::rowAt(y, yPitch, 2 * (r + i)) + 2 * x;
                const __m128i yLo = _mm_subs_epu16(halve16(load(yRow)), c16w);
                const __m128i yHi = _mm_subs_epu16(halve16(load(yRow + 16)), c16w);
                finish<O>(oxvideo::rowAt(dst, dstPitch, r + i) + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, yLo),
                          lumaTerm(c, yHi), lo, hi);
            }
        }
        for (int i = 0; i < Rows; ++i)
            oxvideo::convertHalfTail<O>(oxvideo::rowAt(dst, dstPitch, r + i), oxvideo::rowAt(y, yPitch, 2 * (r + i)),
                                        uRow, vRow, rowEnd, outWidth, k);
    }
    return YuvToRgbOk;
}

} // namespace

#define OX_DEFINE_SSE2_FAMILY(family, kernel, ...)                                                              \
    OX_DEFINE_SSE2_KERNEL(Conv##family##ToRgb32Sse2, kernel, Rgb32, __VA_ARGS__)                                \
    OX_DEFINE_SSE2_KERNEL(Conv##family##ToRgb24Sse2, kernel, Rgb24, __VA_ARGS__)                                \
    OX_DEFINE_SSE2_KERNEL(Conv##family##ToRgb565Sse2, kernel, Rgb565, __VA_ARGS__)                              \
    OX_DEFINE_SSE2_KERNEL(Conv##family##ToRgb555Sse2, kernel, Rgb555, __VA_ARGS__)
#define OX_DEFINE_SSE2_KERNEL(name, kernel, out, ...)                                                           \
    int name(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,          \
             const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)              \
    {                                                                                                           \
        return kernel<RgbOutput::out, __VA_ARGS__>(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width,       \
                                                   height, k);                                                  \
    }
OX_DEFINE_SSE2_FAMILY(Smooth420, pictureSmooth, true, false)
OX_DEFINE_SSE2_FAMILY(Smooth422, pictureSmooth, false, false)
OX_DEFINE_SSE2_FAMILY(Deint420, pictureSmooth, true, true)
OX_DEFINE_SSE2_FAMILY(Deint422, pictureSmooth, false, true)
OX_DEFINE_SSE2_FAMILY(Interlaced420, pictureHalf, true)
OX_DEFINE_SSE2_FAMILY(Interlaced422, pictureHalf, false)
#undef OX_DEFINE_SSE2_KERNEL
#undef OX_DEFINE_SSE2_FAMILY

#define OX_DEFINE_SSE2_PAIRS(name, out, rows)                                                                   \
    int name(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,          \
             const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)              \
    {                                                                                                           \
        return picturePairs<RgbOutput::out, rows>(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width, height, \
                                                  k);                                                           \
    }
OX_DEFINE_SSE2_PAIRS(ConvYuv420ToRgb32Sse2, Rgb32, 2)
OX_DEFINE_SSE2_PAIRS(ConvYuv420ToRgb24Sse2, Rgb24, 2)
OX_DEFINE_SSE2_PAIRS(ConvYuv420ToRgb565Sse2, Rgb565, 2)
OX_DEFINE_SSE2_PAIRS(ConvYuv420ToRgb555Sse2, Rgb555, 2)
OX_DEFINE_SSE2_PAIRS(ConvYuv422ToRgb32Sse2, Rgb32, 1)
OX_DEFINE_SSE2_PAIRS(ConvYuv422ToRgb24Sse2, Rgb24, 1)
OX_DEFINE_SSE2_PAIRS(ConvYuv422ToRgb565Sse2, Rgb565, 1)
OX_DEFINE_SSE2_PAIRS(ConvYuv422ToRgb555Sse2, Rgb555, 1)
#undef OX_DEFINE_SSE2_PAIRS

#endif
