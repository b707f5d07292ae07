// AVX2 row converters of the YUV-to-RGB kernels, 32 pixels per step and one
// 16-pixel step before the plain tail (smoothed rows: padded steps); the same
// 16-bit arithmetic as the SSE2 rows. Only the functions marked with the
// target attribute use AVX2; the dispatcher calls them only when the
// processor has it.
#include "video/convert/YuvToRgbRows.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "video/SimdForms.h"
#include "video/convert/YuvToRgbPack.h"

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

using oxvideo::convertRowPlain;

struct Constants {
    __m128i count;
    __m256i ky, kr, kgu, kgv, kb, offset, c128;
};

OX_AVX2 inline Constants constants(const YuvToRgbCoefficients& k)
{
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
    const __m256i du = _mm256_sll_epi16(_mm256_sub_epi16(u16, c.c128), c.count);
    const __m256i dv = _mm256_sll_epi16(_mm256_sub_epi16(v16, c.c128), c.count);
    return {_mm256_mulhi_epi16(dv, c.kr),
            _mm256_add_epi16(_mm256_mulhi_epi16(dv, c.kgv), _mm256_mulhi_epi16(du, c.kgu)),
            _mm256_mulhi_epi16(du, c.kb)};
}

// Y' of 16 luma samples, in order.
OX_AVX2 inline __m256i lumaTerm(const Constants& c, const uint8_t* y)
{
    const __m128i yy = _mm_subs_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)), _mm_set1_epi8(16));
    const __m256i y16 = _mm256_cvtepu8_epi16(yy);
    return _mm256_adds_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(y16, c.count), c.ky), c.offset);
}

// Doubles each of 16 terms into 32, in order: returns pixels 0-15 and 16-31.
OX_AVX2 inline void duplicate(__m256i t, __m256i& first, __m256i& second)
{
    const __m256i lo = _mm256_unpacklo_epi16(t, t), hi = _mm256_unpackhi_epi16(t, t);
    first = _mm256_permute2x128_si256(lo, hi, 0x20);
    second = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// Bytes of 32 pixels in order from two vectors of 16 16-bit values.
OX_AVX2 inline __m256i packBytes(__m256i a, __m256i b)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

template <RgbOutput O>
OX_AVX2 inline void pack32(uint8_t* d, __m256i b, __m256i g, __m256i r)
{
    if constexpr (O == RgbOutput::Rgb32) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0Lo = _mm256_unpacklo_epi8(r, zero), r0Hi = _mm256_unpackhi_epi8(r, zero);
        const __m256i p0 = _mm256_unpacklo_epi16(bgLo, r0Lo), p1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHi, r0Hi), p3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
    } else if constexpr (O == RgbOutput::Rgb24) {
        // 32-bit pixels, then each 16-byte lane squeezed to its 12 colour bytes.
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0Lo = _mm256_unpacklo_epi8(r, zero), r0Hi = _mm256_unpackhi_epi8(r, zero);
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                                 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        // Lane 0 of p0..p3 holds pixels 0-3, 4-7, 8-11, 12-15; lane 1 pixels 16-31.
        const __m256i p0 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bgLo, r0Lo), squeeze);
        const __m256i p1 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bgLo, r0Lo), squeeze);
        const __m256i p2 = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(bgHi, r0Hi), squeeze);
        const __m256i p3 = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(bgHi, r0Hi), squeeze);
        oxvideo::store48(d, _mm256_castsi256_si128(p0), _mm256_castsi256_si128(p1), _mm256_castsi256_si128(p2),
                         _mm256_castsi256_si128(p3));
        oxvideo::store48(d + 48, _mm256_extracti128_si256(p0, 1), _mm256_extracti128_si256(p1, 1),
                         _mm256_extracti128_si256(p2, 1), _mm256_extracti128_si256(p3, 1));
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

// 16 16-bit lanes saturated to 16 bytes in order.
OX_AVX2 inline __m128i bytes16(__m256i w)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

// 16 pixels from Y' and chroma terms of 16 lanes, packed with 16-byte vectors.
template <RgbOutput O>
OX_AVX2 inline void finish16(uint8_t* d, __m256i y, const Terms& t)
{
    oxvideo::pack16<O>(d, bytes16(_mm256_adds_epi16(y, t.b)), bytes16(_mm256_adds_epi16(y, t.g)),
                       bytes16(_mm256_adds_epi16(y, t.r)));
}

// Chroma terms of 8 samples, each doubled for a pixel pair: 16 lanes in order.
OX_AVX2 inline Terms pairTerms16(const Constants& c, const uint8_t* u, const uint8_t* v)
{
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    const __m256i du = _mm256_sll_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), c.c128),
                                        c.count);
    const __m256i dv = _mm256_sll_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), c.c128),
                                        c.count);
    return {_mm256_mulhi_epi16(dv, c.kr),
            _mm256_add_epi16(_mm256_mulhi_epi16(dv, c.kgv), _mm256_mulhi_epi16(du, c.kgu)),
            _mm256_mulhi_epi16(du, c.kb)};
}

// A whole picture whose chroma rows each serve `Rows` luma rows (2 for 4:2:0,
// 1 for 4:2:2) and whose chroma samples each serve a pixel pair. The chroma
// terms of a step are computed once for all the rows they serve.
template <RgbOutput O, int Rows>
OX_AVX2 int picturePairs(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                         const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    const int vectorEnd = oxvideo::simdCoefficientsOk(k) ? width & ~31 : 0;
    // One 16-pixel step after the 32-pixel steps.
    const int stepEnd = oxvideo::simdCoefficientsOk(k) ? width & ~15 : 0;
    const Constants c = constants(k);
    for (int r = 0; r < height; r += Rows) {
        const int rows = height - r < Rows ? height - r : Rows;
        const uint8_t* uRow = oxvideo::rowAt(u, uPitch, r / Rows);
        const uint8_t* vRow = oxvideo::rowAt(v, vPitch, r / Rows);
        for (int x = 0; x < vectorEnd; x += 32) {
            const Terms t = chromaTerms(c, uRow + x / 2, vRow + x / 2);
            Terms t0, t1;
            duplicate(t.r, t0.r, t1.r);
            duplicate(t.g, t0.g, t1.g);
            duplicate(t.b, t0.b, t1.b);
            for (int i = 0; i < rows; ++i) {
                const uint8_t* yRow = oxvideo::rowAt(y, yPitch, r + i) + x;
                finish<O>(oxvideo::rowAt(dst, dstPitch, r + i) + x * oxvideo::bytesPerPixel<O>(), lumaTerm(c, yRow),
                          lumaTerm(c, yRow + 16), t0, t1);
            }
        }
        if (stepEnd > vectorEnd) {
            const Terms t = pairTerms16(c, uRow + vectorEnd / 2, vRow + vectorEnd / 2);
            for (int i = 0; i < rows; ++i)
                finish16<O>(oxvideo::rowAt(dst, dstPitch, r + i) + vectorEnd * oxvideo::bytesPerPixel<O>(),
                            lumaTerm(c, oxvideo::rowAt(y, yPitch, r + i) + vectorEnd), t);
        }
        for (int i = 0; i < rows; ++i)
            convertRowPlain<O, true>(oxvideo::rowAt(dst, dstPitch, r + i), oxvideo::rowAt(y, yPitch, r + i), uRow,
                                     vRow, stepEnd, width, k);
    }
    return YuvToRgbOk;
}

// Y' of 16 luma values given as 16-bit lanes of max(Y - 16, 0).
OX_AVX2 inline __m256i lumaTerm16(const Constants& c, __m256i y16)
{
    return _mm256_adds_epi16(_mm256_mulhi_epu16(_mm256_sll_epi16(y16, c.count), c.ky), c.offset);
}

// Chroma terms of 16 samples given as 16-bit lanes.
OX_AVX2 inline Terms chromaTerms16(const Constants& c, __m256i u16, __m256i v16)
{
    const __m256i du = _mm256_sll_epi16(_mm256_sub_epi16(u16, c.c128), c.count);
    const __m256i dv = _mm256_sll_epi16(_mm256_sub_epi16(v16, c.c128), c.count);
    return {_mm256_mulhi_epi16(dv, c.kr),
            _mm256_add_epi16(_mm256_mulhi_epi16(dv, c.kgv), _mm256_mulhi_epi16(du, c.kgu)),
            _mm256_mulhi_epi16(du, c.kb)};
}

OX_AVX2 inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[gnu::always_inline]] OX_AVX2 inline __m128i mixVector(oxvideo::ChromaMix mix, __m128i s0, __m128i s1)
{
    if (mix == oxvideo::ChromaMix::First)
        return s0;
    const __m128i m = _mm_avg_epu8(s0, s1);
    return _mm_avg_epu8(mix == oxvideo::ChromaMix::NearFirst ? s0 : s1, m);
}

OX_AVX2 inline __m128i absDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// 16 samples from x of a line-interpolated row.
[[gnu::always_inline]] OX_AVX2 inline __m128i lineLoad(const oxvideo::LineSource& s, int x)
{
    const __m128i b = load16(s.row + x);
    if (s.rule == oxvideo::LineRule::Copy)
        return b;
    const __m128i a = load16(s.above + x), c = load16(s.below + x), zero = _mm_setzero_si128();
    if (s.rule == oxvideo::LineRule::Middle) {
        const __m128i limit = _mm_avg_epu8(absDiff(a, b), zero); // (|a - b| + 1) >> 1
        const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(limit, absDiff(a, c)), zero);
        return _mm_blendv_epi8(_mm_avg_epu8(a, c), b, keep);
    }
    const __m128i limit = _mm_avg_epu8(absDiff(c, b), zero);
    const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(limit, absDiff(a, b)), zero);
    return _mm_blendv_epi8(c, b, keep);
}

// Y' of 16 luma bytes.
OX_AVX2 inline __m256i lumaTermBytes(const Constants& c, __m128i y8)
{
    return lumaTerm16(c, _mm256_cvtepu8_epi16(_mm_subs_epu8(y8, _mm_set1_epi8(16))));
}

// Samples [from, from + n] of a mixed chroma row into out (n a multiple of 16,
// at least 16); reads samples from to from + n only.
[[gnu::always_inline]] OX_AVX2 inline void mixedChroma(uint8_t* out, oxvideo::ChromaMix mix,
                                                       const oxvideo::LineSource& s0, const oxvideo::LineSource& s1,
                                                       int from, int n)
{
    if (n < 16)
        return;
    for (int i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         mixVector(mix, lineLoad(s0, from + i), lineLoad(s1, from + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 15),
                     mixVector(mix, lineLoad(s0, from + n - 15), lineLoad(s1, from + n - 15)));
}

// 32 pixels of a smoothed row from x, with the row's mixed chroma samples
// x / 2 to x / 2 + 16 at mu and mv.
template <RgbOutput O>
[[gnu::always_inline]] OX_AVX2 inline void smoothStep(uint8_t* d, const Constants& c, const oxvideo::LineSource& ys,
                                                      int x, const uint8_t* mu, const uint8_t* mv)
{
    const __m128i ua = load16(mu), ub = _mm_avg_epu8(ua, load16(mu + 1));
    const __m128i va = load16(mv), vb = _mm_avg_epu8(va, load16(mv + 1));
    const Terms t0 = chromaTerms16(c, _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(ua, ub)),
                                   _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb)));
    const Terms t1 = chromaTerms16(c, _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(ua, ub)),
                                   _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(va, vb)));
    finish<O>(d + x * oxvideo::bytesPerPixel<O>(), lumaTermBytes(c, lineLoad(ys, x)),
              lumaTermBytes(c, lineLoad(ys, x + 16)), t0, t1);
}

// Pixels [from, from + count) of a smoothed row (from a multiple of 32, count
// a multiple of 32 and at most kChunk): the chroma samples are mixed once
// into a small buffer, then converted.
constexpr int kChunk = 256;

template <RgbOutput O>
[[gnu::always_inline]] OX_AVX2 inline void smoothRun(uint8_t* d, const Constants& c, oxvideo::ChromaMix mix,
                                                     const oxvideo::LineSource& ys, const oxvideo::LineSource& u0,
                                                     const oxvideo::LineSource& u1, const oxvideo::LineSource& v0,
                                                     const oxvideo::LineSource& v1, int from, int count)
{
    uint8_t mu[kChunk / 2 + 16], mv[kChunk / 2 + 16];
    mixedChroma(mu, mix, u0, u1, from / 2, count / 2);
    mixedChroma(mv, mix, v0, v1, from / 2, count / 2);
    for (int x = 0; x < count; x += 32)
        smoothStep<O>(d, c, ys, from + x, mu + x / 2, mv + x / 2);
}

// The last pixels of a row, from `from` (even) on, in at most two steps.
// Their source rows are copied with the last sample repeated past the row's
// end: a sample whose three source rows are copies of the last one gives
// the last one's value, and a pair mean with it gives the last sample, as
// the plain tail repeats it.
struct TailRows {
    static constexpr int kLuma = 64, kChroma = 48;
    uint8_t y[3][kLuma + 32];
    uint8_t chroma[4][3][kChroma];
    uint8_t out[kLuma * 4];
};

inline const uint8_t* padRow(uint8_t* to, int size, const uint8_t* row, int from, int end)
{
    const int n = end - from;
    std::memcpy(to, row + from, size_t(n));
    std::memset(to + n, row[end - 1], size_t(size - n));
    return to;
}

template <int Size>
inline oxvideo::LineSource padSource(uint8_t (&to)[3][Size], const oxvideo::LineSource& s, int from, int end)
{
    return {padRow(to[0], Size, s.above, from, end), padRow(to[1], Size, s.row, from, end),
            padRow(to[2], Size, s.below, from, end), s.rule};
}

template <RgbOutput O>
OX_AVX2 void smoothTail(uint8_t* d, const Constants& c, oxvideo::ChromaMix mix, const oxvideo::LineSource& ys,
                        const oxvideo::LineSource& u0, const oxvideo::LineSource& u1, const oxvideo::LineSource& v0,
                        const oxvideo::LineSource& v1, int from, int width)
{
    TailRows t;
    const int cw = (width + 1) / 2;
    const oxvideo::LineSource py = padSource(t.y, ys, from, width);
    const oxvideo::LineSource pu0 = padSource(t.chroma[0], u0, from / 2, cw);
    const oxvideo::LineSource pu1 = padSource(t.chroma[1], u1, from / 2, cw);
    const oxvideo::LineSource pv0 = padSource(t.chroma[2], v0, from / 2, cw);
    const oxvideo::LineSource pv1 = padSource(t.chroma[3], v1, from / 2, cw);
    smoothRun<O>(t.out, c, mix, py, pu0, pu1, pv0, pv1, 0, (width - from + 31) & ~31);
    std::memcpy(d + from * oxvideo::bytesPerPixel<O>(), t.out, size_t(width - from) * oxvideo::bytesPerPixel<O>());
}

// A whole picture with chroma smoothed to full size on the fly: each output
// row mixes its chroma rows vertically (4:2:0) and doubles them horizontally.
// With Deint, every plane's rows are line-interpolated from the source rows
// first, as they are read.
template <RgbOutput O, bool Is420, bool Deint>
OX_AVX2 int pictureSmooth(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                          const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    const int cw = (width + 1) / 2, ch = Is420 ? (height + 1) / 2 : height;
    // A step reads chroma samples up to i + 16, which must exist.
    int vectorEnd = 0;
    const bool simd = oxvideo::simdCoefficientsOk(k);
    if (simd)
        while (vectorEnd + 32 <= width && vectorEnd / 2 + 16 < cw)
            vectorEnd += 32;
    // The rest in padded steps, when there was a whole step before it.
    const bool paddedTail = simd && vectorEnd > 0 && width - vectorEnd <= TailRows::kLuma;
    const Constants c = constants(k);
    for (int r = 0; r < height; ++r) {
        const oxvideo::SmoothSource src = oxvideo::smoothSource(Is420, r, height);
        const oxvideo::LineSource u0 = oxvideo::lineSource(Deint, u, uPitch, ch, src.row0);
        const oxvideo::LineSource u1 = oxvideo::lineSource(Deint, u, uPitch, ch, src.row1);
        const oxvideo::LineSource v0 = oxvideo::lineSource(Deint, v, vPitch, ch, src.row0);
        const oxvideo::LineSource v1 = oxvideo::lineSource(Deint, v, vPitch, ch, src.row1);
        const oxvideo::LineSource ys = oxvideo::lineSource(Deint, y, yPitch, height, r);
        uint8_t* d = oxvideo::rowAt(dst, dstPitch, r);
        for (int x = 0; x < vectorEnd; x += kChunk)
            smoothRun<O>(d, c, src.mix, ys, u0, u1, v0, v1, x, std::min(kChunk, vectorEnd - x));
        if (paddedTail && vectorEnd < width)
            smoothTail<O>(d, c, src.mix, ys, u0, u1, v0, v1, vectorEnd, width);
        else
            oxvideo::convertSmoothTail<O>(d, ys, u0, u1, v0, v1, src.mix, vectorEnd, width, k);
    }
    return YuvToRgbOk;
}

// Rounded means of the byte pairs of 32 bytes, as 16-bit lanes in place:
// means 0-7 in the low lane, 8-15 in the high.
OX_AVX2 inline __m256i halve(__m256i a)
{
    const __m256i even = _mm256_and_si256(a, _mm256_set1_epi16(0x00FF));
    return _mm256_avg_epu16(even, _mm256_srli_epi16(a, 8));
}

// The same of 16 bytes at lo (low lane) and 16 at hi (high lane).
OX_AVX2 inline __m256i halveTwo(const uint8_t* lo, const uint8_t* hi)
{
    return halve(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1));
}

OX_AVX2 inline __m256i load32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// 32 pixels from Y' of pixels 0-7 and 16-23 (first) and 8-15 and 24-31
// (second) with their chroma terms in the same order: each pack gives the
// 32 bytes in order. 32-bit output is stored a 128-bit lane at a time, each
// lane holding four pixels.
template <RgbOutput O>
OX_AVX2 inline void finishSplit(uint8_t* d, __m256i first, __m256i second, const Terms& t0, const Terms& t1)
{
    const __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(first, t0.r), _mm256_adds_epi16(second, t1.r));
    const __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(first, t0.g), _mm256_adds_epi16(second, t1.g));
    const __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(first, t0.b), _mm256_adds_epi16(second, t1.b));
    if constexpr (O == RgbOutput::Rgb32) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0Lo = _mm256_unpacklo_epi8(r, zero), r0Hi = _mm256_unpackhi_epi8(r, zero);
        // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
        const __m256i p[4] = {_mm256_unpacklo_epi16(bgLo, r0Lo), _mm256_unpackhi_epi16(bgLo, r0Lo),
                              _mm256_unpacklo_epi16(bgHi, r0Hi), _mm256_unpackhi_epi16(bgHi, r0Hi)};
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * k), _mm256_castsi256_si128(p[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 64 + 16 * k), _mm256_extracti128_si256(p[k], 1));
        }
    } else {
        pack32<O>(d, b, g, r);
    }
}

// A picture that touches more bytes than this (about half a core's
// second-level cache) is converted from lines fetched ahead.
constexpr size_t kLargePicture = size_t(1) << 20;

// The first field at half width: each output sample is the rounded mean of a
// source pair; 4:2:0 output rows 2q and 2q + 1 share chroma row 2q. A step of
// 32 output pixels keeps pixels 0-7 and 16-23 in one register and 8-15 and
// 24-31 in the other, the order in which the chroma terms double and the
// packs put the bytes back in order.
template <RgbOutput O, bool Is420>
OX_AVX2 int pictureHalf(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                        const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    if (width % 4 != 0 || height % (Is420 ? 4 : 2) != 0)
        return YuvToRgbBadSize;
    constexpr int Rows = Is420 ? 2 : 1;
    const int outWidth = width / 2, outHeight = height / 2;
    const int vectorEnd = oxvideo::simdCoefficientsOk(k) ? outWidth & ~31 : 0;
    // A row that ends inside a step ends with one more step over its last 32
    // pixels (the width is a multiple of 4, so the step starts on a chroma
    // pair); the pixels it shares with the step before come out the same.
    const int rowEnd = vectorEnd > 0 && vectorEnd < outWidth ? outWidth : vectorEnd;
    const Constants c = constants(k);
    const __m256i c16w = _mm256_set1_epi16(16);
    // Bytes a call touches: two luma samples, the chroma samples and the
    // output pixel of each output pixel.
    const size_t touched = size_t(outWidth) * size_t(outHeight) * size_t(2 + 2 / Rows + oxvideo::bytesPerPixel<O>());
    const bool fetchAhead = touched > kLargePicture;
    for (int r = 0; r < outHeight; r += Rows) {
        const uint8_t* uRow = oxvideo::rowAt(u, uPitch, 2 * (r / Rows));
        const uint8_t* vRow = oxvideo::rowAt(v, vPitch, 2 * (r / Rows));
        // A large picture's source rows, read every second line, and its
        // destination are not fetched ahead by the processor: the step asks
        // for the same columns of the next output rows' lines. A small one
        // stays in the cache, where the requests only cost.
        const int next = r + Rows < outHeight ? r + Rows : r;
        const uint8_t* const yNext = oxvideo::rowAt(y, yPitch, 2 * next);
        const uint8_t* const uNext = oxvideo::rowAt(u, uPitch, 2 * (next / Rows));
        const uint8_t* const vNext = oxvideo::rowAt(v, vPitch, 2 * (next / Rows));
        uint8_t* const dNext = oxvideo::rowAt(dst, dstPitch, next);
        for (int step = 0; step < rowEnd; step += 32) {
            const int x = std::min(step, outWidth - 32);
            if (fetchAhead) {
                for (int i = 0; i < Rows; ++i) {
                    const uint8_t* const d = dNext + ptrdiff_t(i) * dstPitch + x * oxvideo::bytesPerPixel<O>();
                    _mm_prefetch(reinterpret_cast<const char*>(yNext + ptrdiff_t(2 * i) * yPitch + 2 * x),
                                 _MM_HINT_T0);
                    __builtin_prefetch(d, 1);
                    __builtin_prefetch(d + 16 * oxvideo::bytesPerPixel<O>(), 1);
                }
                _mm_prefetch(reinterpret_cast<const char*>(uNext + x), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(vNext + x), _MM_HINT_T0);
            }
            // Chroma pair means 0-7 | 8-15, each doubled: pixels 0-7 | 16-23
            // from the low halves of the lanes, 8-15 | 24-31 from the high.
            const Terms t = chromaTerms16(c, halve(load32(uRow + x)), halve(load32(vRow + x)));
            const Terms t0 = {_mm256_unpacklo_epi16(t.r, t.r), _mm256_unpacklo_epi16(t.g, t.g),
                              _mm256_unpacklo_epi16(t.b, t.b)};
            const Terms t1 = {_mm256_unpackhi_epi16(t.r, t.r), _mm256_unpackhi_epi16(t.g, t.g),
                              _mm256_unpackhi_epi16(t.b, t.b)};
            for (int i = 0; i < Rows; ++i) {
                const uint8_t* yRow = oxvideo::rowAt(y, yPitch, 2 * (r + i)) + 2 * x;
                finishSplit<O>(oxvideo::rowAt(dst, dstPitch, r + i) + x * oxvideo::bytesPerPixel<O>(),
                               lumaTerm16(c, _mm256_subs_epu16(halveTwo(yRow, yRow + 32), c16w)),
                               lumaTerm16(c, _mm256_subs_epu16(halveTwo(yRow + 16, yRow + 48), c16w)), t0, t1);
            }
        }
        for (int i = 0; i < Rows; ++i)
            oxvideo::convertHalfTail<O>(oxvideo::rowAt(dst, dstPitch, r + i), oxvideo::rowAt(y, yPitch, 2 * (r + i)),
                                        uRow, vRow, rowEnd, outWidth, k);
    }
    return YuvToRgbOk;
}

} // namespace

#define OX_DEFINE_AVX2_FAMILY(family, kernel, ...)                                                              \
    OX_DEFINE_AVX2_KERNEL(Conv##family##ToRgb32Avx2, kernel, Rgb32, __VA_ARGS__)                                \
    OX_DEFINE_AVX2_KERNEL(Conv##family##ToRgb24Avx2, kernel, Rgb24, __VA_ARGS__)                                \
    OX_DEFINE_AVX2_KERNEL(Conv##family##ToRgb565Avx2, kernel, Rgb565, __VA_ARGS__)                              \
    OX_DEFINE_AVX2_KERNEL(Conv##family##ToRgb555Avx2, kernel, Rgb555, __VA_ARGS__)
#define OX_DEFINE_AVX2_KERNEL(name, kernel, out, ...)                                                           \
    int name(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,          \
             const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)              \
    {                                                                                                           \
        return kernel<RgbOutput::out, __VA_ARGS__>(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width,       \
                                                   height, k);                                                  \
    }
OX_DEFINE_AVX2_FAMILY(Smooth420, pictureSmooth, true, false)
OX_DEFINE_AVX2_FAMILY(Smooth422, pictureSmooth, false, false)
OX_DEFINE_AVX2_FAMILY(Deint420, pictureSmooth, true, true)
OX_DEFINE_AVX2_FAMILY(Deint422, pictureSmooth, false, true)
OX_DEFINE_AVX2_FAMILY(Interlaced420, pictureHalf, true)
OX_DEFINE_AVX2_FAMILY(Interlaced422, pictureHalf, false)
#undef OX_DEFINE_AVX2_KERNEL
#undef OX_DEFINE_AVX2_FAMILY

#define OX_DEFINE_AVX2_PAIRS(name, out, rows)                                                                   \
    int name(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,          \
             const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k)              \
    {                                                                                                           \
        return picturePairs<RgbOutput::out, rows>(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width, height, \
                                                  k);                                                           \
    }
OX_DEFINE_AVX2_PAIRS(ConvYuv420ToRgb32Avx2, Rgb32, 2)
OX_DEFINE_AVX2_PAIRS(ConvYuv420ToRgb24Avx2, Rgb24, 2)
OX_DEFINE_AVX2_PAIRS(ConvYuv420ToRgb565Avx2, Rgb565, 2)
OX_DEFINE_AVX2_PAIRS(ConvYuv420ToRgb555Avx2, Rgb555, 2)
OX_DEFINE_AVX2_PAIRS(ConvYuv422ToRgb32Avx2, Rgb32, 1)
OX_DEFINE_AVX2_PAIRS(ConvYuv422ToRgb24Avx2, Rgb24, 1)
OX_DEFINE_AVX2_PAIRS(ConvYuv422ToRgb565Avx2, Rgb565, 1)
OX_DEFINE_AVX2_PAIRS(ConvYuv422ToRgb555Avx2, Rgb555, 1)
#undef OX_DEFINE_AVX2_PAIRS

#endif
