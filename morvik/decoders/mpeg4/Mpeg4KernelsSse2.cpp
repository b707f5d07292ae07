// The SSE2 kernel set: the same samples as the plain set. The transform runs
// in 32-bit lanes; blocks near the picture edges take the plain forms.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "morvik/decoders/mpeg4/Mpeg4LumaEdges.h"
#include "morvik/decoders/mpeg4/Mpeg4NarrowTransform.h"
#include "morvik/decoders/mpeg4/Mpeg4QuarterSample.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

namespace morvik::mpeg4 {

namespace {

inline __m128i Mul13(__m128i x) { return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(x, 3), _mm_slli_epi32(x, 2)), x); }
inline __m128i Mul17(__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 4), x); }
inline __m128i Mul7(__m128i x) { return _mm_sub_epi32(_mm_slli_epi32(x, 3), x); }

// Four vectors, kept in registers (the transform's steps pass them by value).
struct Quad {
    __m128i v0, v1, v2, v3;
};

// Butterfly of four vectors holding c0..c3 lane-wise.
[[gnu::always_inline]] inline Quad Butterfly(Quad c)
{
    const __m128i e0 = Mul13(_mm_add_epi32(c.v0, c.v2)), e1 = Mul13(_mm_sub_epi32(c.v0, c.v2));
    const __m128i e2 = _mm_sub_epi32(Mul7(c.v1), Mul17(c.v3)), e3 = _mm_add_epi32(Mul17(c.v1), Mul7(c.v3));
    return {_mm_add_epi32(e0, e3), _mm_add_epi32(e1, e2), _mm_sub_epi32(e1, e2), _mm_sub_epi32(e0, e3)};
}

[[gnu::always_inline]] inline Quad Transpose(Quad r)
{
    const __m128i t0 = _mm_unpacklo_epi32(r.v0, r.v1), t1 = _mm_unpacklo_epi32(r.v2, r.v3);
    const __m128i t2 = _mm_unpackhi_epi32(r.v0, r.v1), t3 = _mm_unpackhi_epi32(r.v2, r.v3);
    return {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
            _mm_unpackhi_epi64(t2, t3)};
}

// Low 32 bits of v * f in every lane.
[[gnu::always_inline]] inline __m128i MulLow(__m128i v, __m128i f)
{
    const __m128i even = _mm_mul_epu32(v, f);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), f);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// v * f rounded at 2^20, half away from zero, as the plain form wraps it:
// the magnitude's product (mod 2^32) rounded, then the sign put back.
[[gnu::always_inline]] inline __m128i Scale(__m128i v, __m128i f)
{
    const __m128i sign = _mm_srai_epi32(v, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
    const __m128i s = _mm_srai_epi32(_mm_add_epi32(MulLow(magnitude, f), _mm_set1_epi32(1 << 19)), 20);
    return _mm_sub_epi32(_mm_xor_si128(s, sign), sign);
}

// The residual of a block holding only its first coefficient c: every sample
// is 169 c scaled, saturated to 16 bits.
inline int16_t FirstOnlyResidual(int32_t c, int32_t qp)
{
    const int32_t v = 169 * c;
    const uint32_t m = uint32_t(v) * uint32_t(kDequantFactor[qp]);
    const int32_t s = v >= 0 ? int32_t(m + (1u << 19)) >> 20 : -(int32_t((1u << 19) - m) >> 20);
    return int16_t(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
}

// Residual rows 0..3 saturated to 16 bits: rows 0-1 in the first, rows 2-3 in the second.
struct Residual {
    __m128i rows01, rows23;
};

// The narrow transform's operations on eight 16-bit lanes.
struct NarrowOps {
    using Vec = __m128i;
    static Vec Add(Vec u, Vec v) { return _mm_add_epi16(u, v); }
    static Vec Sub(Vec u, Vec v) { return _mm_sub_epi16(u, v); }
    static Vec Or(Vec u, Vec v) { return _mm_or_si128(u, v); }
    static Vec Xor(Vec u, Vec v) { return _mm_xor_si128(u, v); }
    static Vec MulLow(Vec u, Vec v) { return _mm_mullo_epi16(u, v); }
    static Vec MulHighUnsigned(Vec u, Vec v) { return _mm_mulhi_epu16(u, v); }
    static Vec SubSaturatedUnsigned(Vec u, Vec v) { return _mm_subs_epu16(u, v); }
    static Vec Splat(int16_t v) { return _mm_set1_epi16(v); }
    static Vec Halves(int16_t lo, int16_t hi) { return _mm_setr_epi16(lo, lo, lo, lo, hi, hi, hi, hi); }
    static Vec SwapHalves(Vec v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); }
    static Vec LowHalves(Vec u, Vec v) { return _mm_unpacklo_epi64(u, v); }
    static Vec HighHalves(Vec u, Vec v) { return _mm_unpackhi_epi64(u, v); }
    static Vec InterleaveLow(Vec u, Vec v) { return _mm_unpacklo_epi16(u, v); }
    static Vec InterleaveHigh(Vec u, Vec v) { return _mm_unpackhi_epi16(u, v); }
    static Vec SignOf(Vec v) { return _mm_srai_epi16(v, 15); }
    static Vec Shift4(Vec v) { return _mm_srli_epi16(v, 4); }
    static bool AllZero(Vec v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) == 0xFFFF; }
};

[[gnu::always_inline]] inline Residual Transform(int16_t* coef, int32_t qp)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coef), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8), zero);
    const __m128i rest = _mm_or_si128(_mm_and_si128(a, _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0)), b);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(rest, zero)) == 0xFFFF) {
        const __m128i dc = _mm_set1_epi16(FirstOnlyResidual(int16_t(_mm_cvtsi128_si32(a)), qp));
        return {dc, dc};
    }
    if (kDequantFactor[qp] <= kNarrowFactorLimit && NarrowLevels<NarrowOps>(a, b)) {
        Residual r;
        NarrowTransform<NarrowOps>(a, b, kDequantFactor[qp], &r.rows01, &r.rows23);
        return r;
    }
    // Columns by pairwise 16-bit multiplies into 32-bit lanes (exact for
    // every 16-bit input): lane j pairs rows 0 and 1, rows 2 and 3 of column j.
    const __m128i rows01 = _mm_unpacklo_epi16(a, _mm_srli_si128(a, 8));
    const __m128i rows23 = _mm_unpacklo_epi16(b, _mm_srli_si128(b, 8));
    auto column = [&](int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
        return _mm_add_epi32(_mm_madd_epi16(rows01, _mm_setr_epi16(w0, w1, w0, w1, w0, w1, w0, w1)),
                             _mm_madd_epi16(rows23, _mm_setr_epi16(w2, w3, w2, w3, w2, w3, w2, w3)));
    };
    const Quad t = {column(13, 17, 13, 7), column(13, 7, -13, -17), column(13, -7, -13, 17),
                    column(13, -17, 13, -7)};
    // Transposed, lane i of vector k is row i, column k; the butterfly gives
    // result row i, column k.
    const Quad r = Butterfly(Transpose(t));
    const __m128i f = _mm_set1_epi32(kDequantFactor[qp]);
    const Quad rows = Transpose({Scale(r.v0, f), Scale(r.v1, f), Scale(r.v2, f), Scale(r.v3, f)});
    return {_mm_packs_epi32(rows.v0, rows.v1), _mm_packs_epi32(rows.v2, rows.v3)};
}

inline __m128i Load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// The four rows of a 4x4 block, sixteen bytes.
[[gnu::always_inline]] inline void Store4x4(uint8_t* dst, int32_t stride, __m128i s)
{
    Store4(dst, s);
    Store4(dst + stride, _mm_srli_si128(s, 4));
    Store4(dst + 2 * stride, _mm_srli_si128(s, 8));
    Store4(dst + 3 * stride, _mm_srli_si128(s, 12));
}

// Adds the residual rows to the 8-bit base rows and stores them clipped.
[[gnu::always_inline]] inline void AddStore(uint8_t* dst, int32_t stride, Residual residual, const uint8_t* base,
                                            int32_t baseStride)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(base), Load4(base + baseStride)),
                           _mm_unpacklo_epi32(Load4(base + 2 * baseStride), Load4(base + 3 * baseStride)));
    Store4x4(dst, stride,
             _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(b, zero), residual.rows01),
                              _mm_adds_epi16(_mm_unpackhi_epi8(b, zero), residual.rows23)));
}

[[gnu::always_inline]] inline void AddStoreDc(uint8_t* dst, int32_t stride, Residual residual, int32_t dc)
{
    const __m128i d = _mm_set1_epi16(int16_t(dc));
    Store4x4(dst, stride, _mm_packus_epi16(_mm_adds_epi16(d, residual.rows01), _mm_adds_epi16(d, residual.rows23)));
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Save16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Save8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Six-tap of six vectors of 16-bit samples: (a - 5b + 20c + 20d - 5e + f + 16) >> 5,
// as a + f + 5 (4 (c + d) - (b + e)) in shifts and adds (every step within
// -2550..10726).
inline __m128i SixTap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i v = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    const __m128i s = _mm_add_epi16(_mm_add_epi16(a, f), _mm_add_epi16(v, _mm_slli_epi16(v, 2)));
    return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(16)), 5);
}

// Six-tap over six rows of 16 samples each, clipped to 8 bits.
inline __m128i SixTapBytes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = SixTap16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                                _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(e, z), _mm_unpacklo_epi8(f, z));
    const __m128i hi = SixTap16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z),
                                _mm_unpackhi_epi8(d, z), _mm_unpackhi_epi8(e, z), _mm_unpackhi_epi8(f, z));
    return _mm_packus_epi16(lo, hi);
}

// Horizontal half-samples of the 16 columns from p (all interior).
inline __m128i HorRow(const uint8_t* p)
{
    return SixTapBytes(Load16(p - 2), Load16(p - 1), Load16(p), Load16(p + 1), Load16(p + 2), Load16(p + 3));
}

void AverageInto(uint8_t* dy, int32_t dyStride, uint8_t* dcb, uint8_t* dcr, int32_t dcStride, const Mpeg4Planes* f,
                 int32_t fx, int32_t fy, const Mpeg4Planes* b, int32_t bx, int32_t by)
{
    const int32_t w = f->width, cw = w / 2;
    fx = ClampOrigin(fx, w - 16);
    fy = ClampOrigin(fy, f->height - 16);
    bx = ClampOrigin(bx, w - 16);
    by = ClampOrigin(by, f->height - 16);
    for (int32_t j = 0; j < 16; ++j)
        Save16(dy + j * dyStride,
               _mm_avg_epu8(Load16(f->y + (fy + j) * w + fx), Load16(b->y + (by + j) * w + bx)));
    const int32_t fo = fy / 2 * cw + fx / 2, bo = by / 2 * cw + bx / 2;
    for (int32_t j = 0; j < 8; ++j) {
        Save8(dcb + j * dcStride, _mm_avg_epu8(Load8(f->cb + fo + j * cw), Load8(b->cb + bo + j * cw)));
        Save8(dcr + j * dcStride, _mm_avg_epu8(Load8(f->cr + fo + j * cw), Load8(b->cr + bo + j * cw)));
    }
}

inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }

inline __m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The constants of one filter index for the luma edges, made once per macroblock.
struct LumaEdgeLimits {
    __m128i alphaBelow, betaBelow; // alpha - 1 and beta - 1 in every byte
    __m128i t, tLow;               // t and -t - 1 in every 16-bit lane
};

inline LumaEdgeLimits LumaLimits(int32_t a, int32_t b, int32_t t)
{
    return {_mm_set1_epi8(char(a - 1)), _mm_set1_epi8(char(b - 1)), _mm_set1_epi16(int16_t(t)),
            _mm_set1_epi16(int16_t(-t - 1))};
}

// |u - v| < limit per byte lane, given limit - 1 in every byte.
inline __m128i BelowBy(__m128i u, __m128i v, __m128i limitLess1)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiff(u, v), limitLess1), _mm_setzero_si128());
}

// The filtered p1, p0, q0, q1 of eight edges in 16-bit lanes; apBit and aqBit
// are 1 where the outer sample on that side takes part.
struct LumaHalf {
    __m128i p1, p0, q0, q1;
};
[[gnu::always_inline]] inline LumaHalf FilterLumaHalf(__m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1,
                                                      __m128i q2, __m128i apBit, __m128i aqBit,
                                                      const LumaEdgeLimits& l)
{
    const __m128i tc = _mm_add_epi16(l.t, _mm_add_epi16(apBit, aqBit));
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    // -tc - 1 is the bitwise complement of tc.
    d = _mm_min_epi16(_mm_max_epi16(d, _mm_xor_si128(tc, _mm_set1_epi16(-1))), tc);
    const __m128i dp =
        _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, p0), _mm_add_epi16(p1, p1)), 1),
                                    l.tLow),
                      l.t);
    const __m128i dq =
        _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, q0), _mm_add_epi16(q1, q1)), 1),
                                    l.tLow),
                      l.t);
    return {_mm_add_epi16(p1, dp), _mm_add_epi16(p0, d), _mm_sub_epi16(q0, d), _mm_add_epi16(q1, dq)};
}

// One luma edge over sixteen lanes: s[0..5] = p2, p1, p0, q0, q1, q2 (read
// from the copy); s[1..4] receive the filtered p1, p0, q0, q1.
[[gnu::always_inline]] inline void FilterLumaLanes(__m128i* s, const LumaEdgeLimits& l)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i p2 = s[0], p1 = s[1], p0 = s[2], q0 = s[3], q1 = s[4], q2 = s[5];
    const __m128i filter = _mm_and_si128(BelowBy(p0, q0, l.alphaBelow),
                                         _mm_and_si128(BelowBy(p1, p0, l.betaBelow), BelowBy(q1, q0, l.betaBelow)));
    const __m128i ap = _mm_and_si128(filter, BelowBy(p2, p0, l.betaBelow));
    const __m128i aq = _mm_and_si128(filter, BelowBy(q2, q0, l.betaBelow));
    // The masks' bytes as 16-bit ones: 0xFFFF >> 15.
    const LumaHalf lo = FilterLumaHalf(
        _mm_unpacklo_epi8(p2, z), _mm_unpacklo_epi8(p1, z), _mm_unpacklo_epi8(p0, z), _mm_unpacklo_epi8(q0, z),
        _mm_unpacklo_epi8(q1, z), _mm_unpacklo_epi8(q2, z), _mm_srli_epi16(_mm_unpacklo_epi8(ap, ap), 15),
        _mm_srli_epi16(_mm_unpacklo_epi8(aq, aq), 15), l);
    const LumaHalf hi = FilterLumaHalf(
        _mm_unpackhi_epi8(p2, z), _mm_unpackhi_epi8(p1, z), _mm_unpackhi_epi8(p0, z), _mm_unpackhi_epi8(q0, z),
        _mm_unpackhi_epi8(q1, z), _mm_unpackhi_epi8(q2, z), _mm_srli_epi16(_mm_unpackhi_epi8(ap, ap), 15),
        _mm_srli_epi16(_mm_unpackhi_epi8(aq, aq), 15), l);
    s[1] = Select(ap, _mm_packus_epi16(lo.p1, hi.p1), p1);
    s[2] = Select(filter, _mm_packus_epi16(lo.p0, hi.p0), p0);
    s[3] = Select(filter, _mm_packus_epi16(lo.q0, hi.q0), q0);
    s[4] = Select(aq, _mm_packus_epi16(lo.q1, hi.q1), q1);
}


// One chroma edge per 16-bit lane: p1, p0, q0, q1 (the unfiltered
// samples); p0 and q0 receive the filtered values, unclipped (the pack to
// bytes clips them).
inline void FilterChromaLanes(__m128i& p1, __m128i& p0, __m128i& q0, __m128i& q1, __m128i a, __m128i b,
                              __m128i tLow, __m128i tHigh)
{
    auto absDiff16 = [](__m128i u, __m128i v) {
        const __m128i d = _mm_sub_epi16(u, v);
        return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
    };
    const __m128i filter = _mm_and_si128(_mm_cmplt_epi16(absDiff16(p0, q0), a),
                                         _mm_and_si128(_mm_cmplt_epi16(absDiff16(p1, p0), b),
                                                       _mm_cmplt_epi16(absDiff16(q1, q0), b)));
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    d = _mm_and_si128(_mm_min_epi16(_mm_max_epi16(d, tLow), tHigh), filter);
    p0 = _mm_add_epi16(p0, d);
    q0 = _mm_sub_epi16(q0, d);
}

// The even and odd 16-bit lanes of two registers, each as eight lanes (the
// values are bytes, so the pack keeps them).
inline __m128i EvenLanes(__m128i u, __m128i v)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    return _mm_packs_epi32(_mm_and_si128(u, low), _mm_and_si128(v, low));
}

inline __m128i OddLanes(__m128i u, __m128i v)
{
    return _mm_packs_epi32(_mm_srli_epi32(u, 16), _mm_srli_epi32(v, 16));
}

// The vertical edges of two rows of an 8 x 8 chroma block at `r0` and `r1`:
// edges at columns 0, 2, 4 and 6, each from the samples before the pass;
// columns -1 to 6 are written.
inline void ChromaRowPair(uint8_t* r0, uint8_t* r1, __m128i a, __m128i b, __m128i tLow, __m128i tHigh)
{
    const __m128i z = _mm_setzero_si128();
    // Columns -2..5 and 0..7 of each row as 16-bit lanes.
    const __m128i left0 = _mm_unpacklo_epi8(Load8(r0 - 2), z), right0 = _mm_unpacklo_epi8(Load8(r0), z);
    const __m128i left1 = _mm_unpacklo_epi8(Load8(r1 - 2), z), right1 = _mm_unpacklo_epi8(Load8(r1), z);
    // Edge j of row 0 in lane j, of row 1 in lane 4 + j.
    __m128i p1 = EvenLanes(left0, left1), p0 = OddLanes(left0, left1);
    __m128i q0 = EvenLanes(right0, right1), q1 = OddLanes(right0, right1);
    FilterChromaLanes(p1, p0, q0, q1, a, b, tLow, tHigh);
    // Columns -1, 0, 1, ... 6: p0 and q0 of each edge in turn.
    const __m128i row0 = _mm_unpacklo_epi16(p0, q0), row1 = _mm_unpackhi_epi16(p0, q0);
    const __m128i bytes = _mm_packus_epi16(row0, row1);
    Save8(r0 - 1, bytes);
    Save8(r1 - 1, _mm_unpackhi_epi64(bytes, bytes));
}

// The horizontal edges of one 8 x 8 chroma block at `block` (rows 0, 2, 4 and
// 6, each from the rows before the pass); rows -1 to 6 are written.
inline void ChromaColumns(uint8_t* block, int32_t stride, __m128i a, __m128i b, __m128i tLow, __m128i tHigh)
{
    const __m128i z = _mm_setzero_si128();
    __m128i rows[10];
    for (int32_t i = 0; i < 10; ++i)
        rows[i] = _mm_unpacklo_epi8(Load8(block + (i - 2) * stride), z);
    for (int32_t e = 2; e < 10; e += 2) {
        __m128i p1 = rows[e - 2], p0 = rows[e - 1], q0 = rows[e], q1 = rows[e + 1];
        FilterChromaLanes(p1, p0, q0, q1, a, b, tLow, tHigh);
        Save8(block + (e - 3) * stride, _mm_packus_epi16(p0, p0));
        Save8(block + (e - 2) * stride, _mm_packus_epi16(q0, q0));
    }
}

} // namespace

void DeblockChromaSse2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k)
{
    if (x == 0 || y == 0)
        return;
    k = ClampQp(k);
    const int32_t t = kDeblockC0[k];
    if (kDeblockBeta[k] == 0)
        return; // no edge passes |p1 - p0| < 0
    const __m128i a = _mm_set1_epi16(int16_t(kDeblockAlpha[k])), b = _mm_set1_epi16(int16_t(kDeblockBeta[k]));
    const __m128i tLow = _mm_set1_epi16(int16_t(-t - 1)), tHigh = _mm_set1_epi16(int16_t(t));
    const int32_t stride = pic->width / 2;
    uint8_t* const planes[2] = {pic->cb, pic->cr};
    for (uint8_t* plane : planes) {
        uint8_t* block = plane + (y / 2) * stride + x / 2;
        for (int32_t r = 0; r < 8; r += 2)
            ChromaRowPair(block + r * stride, block + (r + 1) * stride, a, b, tLow, tHigh);
        ChromaColumns(block, stride, a, b, tLow, tHigh);
    }
}

namespace {

// The luma edge walk's operations on rows of 16 bytes.
struct LumaEdgeOps {
    using Row = __m128i;
    using Limits = LumaEdgeLimits;
    static Row Load(const uint8_t* p) { return Load16(p); }
    static void Save(uint8_t* p, Row v) { Save16(p, v); }
    [[gnu::always_inline]] static void Filter(Row* s, const Limits& l) { FilterLumaLanes(s, l); }
};

} // namespace

void DeblockMacroblockSse2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k)
{
    if (x == 0 || y == 0)
        return;
    const int32_t q = ClampQp(k);
    const int32_t a = kDeblockAlpha[q], b = kDeblockBeta[q], t = kDeblockC0[q];
    if (b > 0) {
        const LumaEdgeLimits limits = LumaLimits(a, b, t);
        FilterLumaEdges<LumaEdgeOps>(pic->y, pic->width, x, y, limits);
    }
    DeblockChromaSse2(pic, x, y, k);
}

namespace {

// Four rows of sixteen bytes averaged as (a + b + c + d + 2) >> 2, exactly,
// in bytes: with x = avg(a, b) and y = avg(c, d) (each rounded up), the
// mean is avg(x, y), less one where a pair's sum was odd and x + y is odd.
inline __m128i Mean4Row(__m128i v0, __m128i v1, __m128i v2, __m128i v3)
{
    const __m128i x = _mm_avg_epu8(v0, v1), y = _mm_avg_epu8(v2, v3);
    const __m128i odd = _mm_and_si128(_mm_or_si128(_mm_xor_si128(v0, v1), _mm_xor_si128(v2, v3)),
                                      _mm_xor_si128(x, y));
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

void Mean2Sse2(uint8_t* dst, int32_t dstStride, const uint8_t (*b)[256])
{
    for (int32_t i = 0; i < 256; i += 16)
        Save16(dst + i / 16 * dstStride, _mm_avg_epu8(Load16(b[0] + i), Load16(b[1] + i)));
}

void Mean4Sse2(uint8_t* dst, int32_t dstStride, const uint8_t (*b)[256])
{
    for (int32_t i = 0; i < 256; i += 16)
        Save16(dst + i / 16 * dstStride,
               Mean4Row(Load16(b[0] + i), Load16(b[1] + i), Load16(b[2] + i), Load16(b[3] + i)));
}

} // namespace

namespace {

// A quarter-sample block whose parts need no edge handling, on 16-byte rows.
struct Rows {
    using Row = __m128i;
    static Row Load(const uint8_t* p) { return Load16(p); }
    static void Save(uint8_t* p, Row v) { Save16(p, v); }
    static Row HorRow(const uint8_t* p) { return ::morvik::mpeg4::HorRow(p); }
    static Row SixTap(Row a, Row b, Row c, Row d, Row e, Row f) { return SixTapBytes(a, b, c, d, e, f); }
    static Row Mean2(Row a, Row b) { return _mm_avg_epu8(a, b); }
    static Row Mean4(Row a, Row b, Row c, Row d) { return Mean4Row(a, b, c, d); }
};
void QuarterInterior(uint8_t* dst, int32_t dstStride, const uint8_t* s, int32_t w, int32_t bx, int32_t by,
                     const QuarterRecipe& r)
{
    QuarterInteriorRows<Rows>(dst, dstStride, s, w, bx, by, r);
}

} // namespace

void PredictLumaQuarterSampleSse2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                  int32_t g, int32_t f)
{
    if (PredictQuarterInterior<QuarterInterior>(dst, dstStride, ref, x, y, g, f))
        return;
    PredictQuarter<PredictLumaHalfSampleSse2, Mean2Sse2, Mean4Sse2>(dst, dstStride, ref, x, y, g, f);
}

void ReconstructIntraLuma4x4Sse2(uint8_t* dst, int32_t stride, int32_t dc, int16_t* coef, int32_t qp)
{
    AddStoreDc(dst, stride, Transform(coef, qp), dc);
}

void ReconstructInterLuma4x4Sse2(uint8_t* dst, int32_t stride, const uint8_t* pred, int32_t predStride,
                                 int16_t* coef, int32_t qp)
{
    AddStore(dst, stride, Transform(coef, qp), pred, predStride);
}

void ReconstructIntraChroma8x8Sse2(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef, int32_t qp)
{
    IntraChromaOf4x4<ReconstructIntraLuma4x4Sse2>(dst, stride, dc, coef, qp);
}

void ReconstructInterChroma8x8Sse2(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef, int32_t qp)
{
    InterChromaOf4x4<ReconstructInterLuma4x4Sse2>(dst, stride, pred, coef, qp);
}

void ReconstructInterQuadrantSse2(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp)
{
    InterQuadrantOf4x4<ReconstructInterLuma4x4Sse2>(dst, stride, coef, coded, qp);
}

namespace {

enum HalfKind : int32_t { kHalfWhole, kHalfColumns, kHalfRows, kHalfCentre };

inline HalfKind HalfKindOf(int32_t g) { return g == 0 ? kHalfWhole : g <= 2 ? kHalfColumns : g <= 4 ? kHalfRows : kHalfCentre; }

// The N x N (16 or 8) half-sample block of a kind at (ox, oy) anywhere in a
// plane of w x h: the window around it is copied with clamped coordinates,
// filtered as inside, and the columns and rows the plain form leaves
// unfiltered near the edges take their unfiltered samples.
template <int32_t N>
void HalfBlockAnywhere(uint8_t* dst, int32_t dstStride, const uint8_t* s, int32_t w, int32_t h, int32_t ox,
                       int32_t oy, HalfKind kind)
{
    constexpr int32_t kRows = N + 5, kCols = 21;
    alignas(16) uint8_t win[kRows][32];
    // Window columns c < left lie before the plane, c >= right after it.
    const int32_t first = ox - 2;
    const int32_t left = first < 0 ? (-first < kCols ? -first : kCols) : 0;
    const int32_t right = w - first < kCols ? (w - first > left ? w - first : left) : kCols;
    for (int32_t r = 0; r < kRows; ++r) {
        const uint8_t* row = s + ClampOrigin(oy - 2 + r, h - 1) * w;
        std::memset(win[r], row[0], size_t(left));
        std::memcpy(win[r] + left, row + first + left, size_t(right - left));
        std::memset(win[r] + right, row[w - 1], size_t(kCols - right));
    }
    alignas(16) uint8_t edgeColumns[16];
    for (int32_t i = 0; i < 16; ++i)
        edgeColumns[i] = ox + i < 4 || ox + i >= w - 4 ? 0xFF : 0;
    const __m128i columnMask = _mm_load_si128(reinterpret_cast<const __m128i*>(edgeColumns));
    auto whole = [&](int32_t r) { return Load16(win[r] + 2); };
    auto hor = [&](int32_t r) { return Select(columnMask, whole(r), HorRow(win[r] + 2)); };
    auto edgeRow = [&](int32_t j) { return oy + j < 2 || oy + j >= h - 3; };
    auto put = [&](int32_t j, __m128i v) {
        if constexpr (N == 16)
            Save16(dst + j * dstStride, v);
        else
            Save8(dst + j * dstStride, v);
    };
    switch (kind) {
    case kHalfWhole:
        for (int32_t j = 0; j < N; ++j)
            put(j, whole(j + 2));
        break;
    case kHalfColumns:
        for (int32_t j = 0; j < N; ++j)
            put(j, hor(j + 2));
        break;
    case kHalfRows:
        for (int32_t j = 0; j < N; ++j)
            put(j, edgeRow(j) ? whole(j + 2)
                              : SixTapBytes(whole(j), whole(j + 1), whole(j + 2), whole(j + 3), whole(j + 4),
                                            whole(j + 5)));
        break;
    case kHalfCentre: {
        __m128i hr[kRows];
        for (int32_t r = 0; r < kRows; ++r)
            hr[r] = hor(r);
        for (int32_t j = 0; j < N; ++j)
            put(j, edgeRow(j) ? hr[j + 2] : SixTapBytes(hr[j], hr[j + 1], hr[j + 2], hr[j + 3], hr[j + 4], hr[j + 5]));
        break;
    }
    }
}

} // namespace

void PredictLumaHalfSampleSse2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                               int32_t g)
{
    const int32_t w = ref->width, h = ref->height;
    const int32_t xo = (g == 1 || g == 5 || g == 7) && x > 0 ? x - 1 : x;
    const int32_t yo = (g == 3 || g == 5 || g == 6) && y > 0 ? y - 1 : y;
    const bool colsInside = xo >= 4 && xo + 15 <= w - 5;
    const bool rowsInside = yo >= 2 && yo + 15 <= h - 4;
    const uint8_t* s = ref->y;
    switch (g) {
    case 0:
        for (int32_t j = 0; j < 16; ++j)
            Save16(dst + j * dstStride, Load16(s + (y + j) * w + x));
        return;
    case 1:
    case 2:
        if (!colsInside)
            break;
        for (int32_t j = 0; j < 16; ++j)
            Save16(dst + j * dstStride, HorRow(s + (y + j) * w + xo));
        return;
    case 3:
    case 4:
        if (!rowsInside)
            break;
        for (int32_t j = 0; j < 16; ++j) {
            const uint8_t* p = s + (yo + j) * w + xo;
            Save16(dst + j * dstStride, SixTapBytes(Load16(p - 2 * w), Load16(p - w), Load16(p), Load16(p + w),
                                             Load16(p + 2 * w), Load16(p + 3 * w)));
        }
        return;
    case 5:
    case 6:
    case 7:
    case 8: {
        if (!colsInside || !rowsInside)
            break;
        __m128i hr[21];
        for (int32_t j = 0; j < 21; ++j)
            hr[j] = HorRow(s + (yo - 2 + j) * w + xo);
        for (int32_t j = 0; j < 16; ++j)
            Save16(dst + j * dstStride, SixTapBytes(hr[j], hr[j + 1], hr[j + 2], hr[j + 3], hr[j + 4], hr[j + 5]));
        return;
    }
    default: return;
    }
    HalfBlockAnywhere<16>(dst, dstStride, s, w, h, xo, yo, HalfKindOf(g));
}

namespace {

// Six-tap of six rows of 8 samples (low halves), clipped to 8 bits in the low half.
inline __m128i SixTap8(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i z = _mm_setzero_si128();
    return _mm_packus_epi16(SixTap16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z),
                                     _mm_unpacklo_epi8(d, z), _mm_unpacklo_epi8(e, z), _mm_unpacklo_epi8(f, z)),
                            z);
}

inline __m128i HorRow8(const uint8_t* p)
{
    return SixTap8(Load8(p - 2), Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), Load8(p + 3));
}

// The 8 x 8 block of one chroma plane for code g at origin (ox, oy), all interior.
void ChromaHalfBlock(uint8_t* dst, int32_t dstStride, const uint8_t* s, int32_t w, int32_t ox, int32_t oy, int32_t g)
{
    if (g == 0) {
        for (int32_t j = 0; j < 8; ++j)
            Save8(dst + j * dstStride, Load8(s + (oy + j) * w + ox));
    } else if (g <= 2) {
        for (int32_t j = 0; j < 8; ++j)
            Save8(dst + j * dstStride, HorRow8(s + (oy + j) * w + ox));
    } else if (g <= 4) {
        for (int32_t j = 0; j < 8; ++j) {
            const uint8_t* p = s + (oy + j) * w + ox;
            Save8(dst + j * dstStride, SixTap8(Load8(p - 2 * w), Load8(p - w), Load8(p), Load8(p + w), Load8(p + 2 * w),
                                       Load8(p + 3 * w)));
        }
    } else {
        __m128i hr[13];
        for (int32_t j = 0; j < 13; ++j)
            hr[j] = HorRow8(s + (oy - 2 + j) * w + ox);
        for (int32_t j = 0; j < 8; ++j)
            Save8(dst + j * dstStride, SixTap8(hr[j], hr[j + 1], hr[j + 2], hr[j + 3], hr[j + 4], hr[j + 5]));
    }
}

} // namespace

void PredictChromaHalfSampleSse2(uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, const Mpeg4Planes* ref,
                                 int32_t x, int32_t y, int32_t g)
{
    if (g < 0 || g > 8)
        return;
    int32_t cx, cy;
    ChromaHalfOrigin(x, y, g, &cx, &cy);
    const int32_t cw = ref->width / 2, ch = ref->height / 2;
    // Horizontal kinds need interior columns, vertical kinds interior rows; else the plain form.
    const bool horizontal = g == 1 || g == 2 || g >= 5, vertical = g >= 3;
    if ((horizontal && (cx < 4 || cx + 7 > cw - 5)) || (vertical && (cy < 2 || cy + 7 > ch - 4))) {
        HalfBlockAnywhere<8>(dstCb, dstStride, ref->cb, cw, ch, cx, cy, HalfKindOf(g));
        HalfBlockAnywhere<8>(dstCr, dstStride, ref->cr, cw, ch, cx, cy, HalfKindOf(g));
        return;
    }
    ChromaHalfBlock(dstCb, dstStride, ref->cb, cw, cx, cy, g);
    ChromaHalfBlock(dstCr, dstStride, ref->cr, cw, cx, cy, g);
}

void PredictBidirectionalSse2(uint8_t* dstY, int32_t yStride, uint8_t* dstCb, uint8_t* dstCr, int32_t chromaStride,
                              const Mpeg4Planes* fwd, int32_t fx, int32_t fy, const Mpeg4Planes* bwd, int32_t bx,
                              int32_t by)
{
    AverageInto(dstY, yStride, dstCb, dstCr, chromaStride, fwd, fx, fy, bwd, bx, by);
}

void PredictBWithoutResidualSse2(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                                 const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy, int32_t bx,
                                 int32_t by)
{
    auto copy = [](const Mpeg4Planes* c, const Mpeg4Planes* s, int32_t mx, int32_t my) {
        const int32_t w = c->width, cw = w / 2, co = my / 2 * cw + mx / 2;
        for (int32_t j = 0; j < 16; ++j)
            Save16(c->y + (my + j) * w + mx, Load16(s->y + (my + j) * w + mx));
        for (int32_t j = 0; j < 8; ++j) {
            Save8(c->cb + co + j * cw, Load8(s->cb + co + j * cw));
            Save8(c->cr + co + j * cw, Load8(s->cr + co + j * cw));
        }
    };
    WriteBWithoutResidual(cur, x, y, fwd, bwd, bType, fx, fy, bx, by, AverageInto, copy);
}

} // namespace morvik::mpeg4

#endif
