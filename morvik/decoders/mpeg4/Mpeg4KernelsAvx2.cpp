// AVX2 forms of the quarter-sample luma prediction and of the luma
// deblocking (the six-tap and edge filters run on sixteen 16-bit lanes in one
// register instead of two halves), and of the in-place reconstruction of an
// 8x8 block (two 4x4 blocks side by side, one per 128-bit lane). Each computes the samples of its plain
// form; the cases they do not cover take the SSE2 forms. Only functions
// marked with the target attribute use AVX2; the kernel table takes them only
// when the processor has it.
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "morvik/decoders/mpeg4/Mpeg4LumaEdges.h"
#include "morvik/decoders/mpeg4/Mpeg4QuarterSample.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

#define MPEG4_AVX2 __attribute__((target("avx2")))

// The narrow transform's walks take 256-bit registers by value here: built
// for AVX2 as a whole in this unit, they are called from AVX2 functions only.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "morvik/decoders/mpeg4/Mpeg4NarrowTransform.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace morvik::mpeg4 {

namespace {

MPEG4_AVX2 inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
MPEG4_AVX2 inline void Save16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sixteen bytes as sixteen 16-bit lanes, and back (clipped to 0..255).
MPEG4_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
MPEG4_AVX2 inline __m128i Narrow(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Six-tap of six rows of 16-bit samples: (a - 5b + 20c + 20d - 5e + f + 16) >> 5,
// as a + f + 5 (4 (c + d) - (b + e)) in shifts and adds (every step within
// -2550..10726).
MPEG4_AVX2 inline __m256i SixTap16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f)
{
    const __m256i v = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2), _mm256_add_epi16(b, e));
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_add_epi16(v, _mm256_slli_epi16(v, 2)));
    return _mm256_srai_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(16)), 5);
}

// Six-tap over six rows of 16 samples each, clipped to 8 bits.
MPEG4_AVX2 inline __m128i SixTapBytes(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    return Narrow(SixTap16(Widen(a), Widen(b), Widen(c), Widen(d), Widen(e), Widen(f)));
}

// Horizontal half-samples of the 16 columns from p (all interior).
MPEG4_AVX2 inline __m128i HorRow(const uint8_t* p)
{
    return SixTapBytes(Load16(p - 2), Load16(p - 1), Load16(p), Load16(p + 1), Load16(p + 2), Load16(p + 3));
}

// Four rows of sixteen bytes averaged as (a + b + c + d + 2) >> 2, exactly,
// in bytes: with x = avg(a, b) and y = avg(c, d) (each rounded up), the
// mean is avg(x, y), less one where a pair's sum was odd and x + y is odd.
MPEG4_AVX2 inline __m128i Mean4Row(__m128i v0, __m128i v1, __m128i v2, __m128i v3)
{
    const __m128i x = _mm_avg_epu8(v0, v1), y = _mm_avg_epu8(v2, v3);
    const __m128i odd = _mm_and_si128(_mm_or_si128(_mm_xor_si128(v0, v1), _mm_xor_si128(v2, v3)),
                                      _mm_xor_si128(x, y));
    return _mm_sub_epi8(_mm_avg_epu8(x, y), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

// A quarter-sample block whose parts need no edge handling, on 16-byte rows.
struct Rows {
    using Row = __m128i;
    MPEG4_AVX2 static Row Load(const uint8_t* p) { return Load16(p); }
    MPEG4_AVX2 static void Save(uint8_t* p, Row v) { Save16(p, v); }
    MPEG4_AVX2 static Row HorRow(const uint8_t* p) { return ::morvik::mpeg4::HorRow(p); }
    MPEG4_AVX2 static Row SixTap(Row a, Row b, Row c, Row d, Row e, Row f) { return SixTapBytes(a, b, c, d, e, f); }
    MPEG4_AVX2 static Row Mean2(Row a, Row b) { return _mm_avg_epu8(a, b); }
    MPEG4_AVX2 static Row Mean4(Row a, Row b, Row c, Row d) { return Mean4Row(a, b, c, d); }
};
MPEG4_AVX2 __attribute__((flatten)) void QuarterInterior(uint8_t* dst, int32_t dstStride, const uint8_t* s, int32_t w,
                                                         int32_t bx, int32_t by, const QuarterRecipe& r)
{
    QuarterInteriorRows<Rows>(dst, dstStride, s, w, bx, by, r);
}

MPEG4_AVX2 inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

MPEG4_AVX2 inline __m128i Select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// |u - v| < limit per byte lane, given limit - 1 in every byte.
MPEG4_AVX2 inline __m128i BelowBy(__m128i u, __m128i v, __m128i limitLess1)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(AbsDiff(u, v), limitLess1), _mm_setzero_si128());
}

// The constants of one filter index for the luma edges, made once per macroblock.
struct LumaEdgeLimits {
    __m128i alphaBelow, betaBelow; // alpha - 1 and beta - 1 in every byte
    __m256i t, tLow;               // t and -t - 1 in every 16-bit lane
};

// One luma edge over sixteen lanes: s[0..5] = p2, p1, p0, q0, q1, q2;
// s[1..4] receive the filtered p1, p0, q0, q1.
MPEG4_AVX2 inline void FilterLumaLanes(__m128i* s, const LumaEdgeLimits& l)
{
    const __m128i p2 = s[0], p1 = s[1], p0 = s[2], q0 = s[3], q1 = s[4], q2 = s[5];
    const __m128i filter = _mm_and_si128(BelowBy(p0, q0, l.alphaBelow),
                                         _mm_and_si128(BelowBy(p1, p0, l.betaBelow), BelowBy(q1, q0, l.betaBelow)));
    const __m128i ap = _mm_and_si128(filter, BelowBy(p2, p0, l.betaBelow));
    const __m128i aq = _mm_and_si128(filter, BelowBy(q2, q0, l.betaBelow));
    const __m256i wp2 = Widen(p2), wp1 = Widen(p1), wp0 = Widen(p0), wq0 = Widen(q0), wq1 = Widen(q1),
                  wq2 = Widen(q2);
    // The masks' bytes as 16-bit ones: 0x00FF >> 7.
    const __m256i tc = _mm256_add_epi16(l.t, _mm256_add_epi16(_mm256_srli_epi16(Widen(ap), 7),
                                                               _mm256_srli_epi16(Widen(aq), 7)));
    __m256i d = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(wq0, wp0), 2), _mm256_sub_epi16(wp1, wq1));
    d = _mm256_srai_epi16(_mm256_add_epi16(d, _mm256_set1_epi16(4)), 3);
    // -tc - 1 is the bitwise complement of tc.
    d = _mm256_min_epi16(_mm256_max_epi16(d, _mm256_xor_si256(tc, _mm256_set1_epi16(-1))), tc);
    const __m256i dp = _mm256_min_epi16(
        _mm256_max_epi16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(wp2, wp0), _mm256_add_epi16(wp1, wp1)), 1),
                         l.tLow),
        l.t);
    const __m256i dq = _mm256_min_epi16(
        _mm256_max_epi16(_mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(wq2, wq0), _mm256_add_epi16(wq1, wq1)), 1),
                         l.tLow),
        l.t);
    s[1] = Select(ap, Narrow(_mm256_add_epi16(wp1, dp)), p1);
    s[2] = Select(filter, Narrow(_mm256_add_epi16(wp0, d)), p0);
    s[3] = Select(filter, Narrow(_mm256_sub_epi16(wq0, d)), q0);
    s[4] = Select(aq, Narrow(_mm256_add_epi16(wq1, dq)), q1);
}


// The 4x4 transform of two blocks, one per 128-bit lane, in 32-bit lanes as
// the SSE2 form computes one.
struct Quad {
    __m256i v0, v1, v2, v3;
};

MPEG4_AVX2 inline __m256i Mul13(__m256i x)
{
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 3), _mm256_slli_epi32(x, 2)), x);
}
MPEG4_AVX2 inline __m256i Mul17(__m256i x) { return _mm256_add_epi32(_mm256_slli_epi32(x, 4), x); }
MPEG4_AVX2 inline __m256i Mul7(__m256i x) { return _mm256_sub_epi32(_mm256_slli_epi32(x, 3), x); }

MPEG4_AVX2 inline Quad Butterfly(Quad c)
{
    const __m256i e0 = Mul13(_mm256_add_epi32(c.v0, c.v2)), e1 = Mul13(_mm256_sub_epi32(c.v0, c.v2));
    const __m256i e2 = _mm256_sub_epi32(Mul7(c.v1), Mul17(c.v3)), e3 = _mm256_add_epi32(Mul17(c.v1), Mul7(c.v3));
    return {_mm256_add_epi32(e0, e3), _mm256_add_epi32(e1, e2), _mm256_sub_epi32(e1, e2), _mm256_sub_epi32(e0, e3)};
}

// 4x4 transposes of 32-bit lanes in each 128-bit lane.
MPEG4_AVX2 inline Quad Transpose(Quad r)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r.v0, r.v1), t1 = _mm256_unpacklo_epi32(r.v2, r.v3);
    const __m256i t2 = _mm256_unpackhi_epi32(r.v0, r.v1), t3 = _mm256_unpackhi_epi32(r.v2, r.v3);
    return {_mm256_unpacklo_epi64(t0, t1), _mm256_unpackhi_epi64(t0, t1), _mm256_unpacklo_epi64(t2, t3),
            _mm256_unpackhi_epi64(t2, t3)};
}

// v * f rounded at 2^20, half away from zero, as the plain form wraps it:
// the magnitude's product (mod 2^32) rounded, then the sign put back.
MPEG4_AVX2 inline __m256i Scale(__m256i v, __m256i f)
{
    const __m256i s = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(v), f), _mm256_set1_epi32(1 << 19)), 20);
    return _mm256_sign_epi32(s, v); // v = 0 gives s = 0 as well
}

MPEG4_AVX2 inline __m256i Pairs(int16_t w0, int16_t w1)
{
    return _mm256_setr_epi16(w0, w1, w0, w1, w0, w1, w0, w1, w0, w1, w0, w1, w0, w1, w0, w1);
}

// The narrow transform's operations on sixteen 16-bit lanes: one block per 128-bit lane.
struct NarrowOps {
    using Vec = __m256i;
    MPEG4_AVX2 static Vec Add(Vec u, Vec v) { return _mm256_add_epi16(u, v); }
    MPEG4_AVX2 static Vec Sub(Vec u, Vec v) { return _mm256_sub_epi16(u, v); }
    MPEG4_AVX2 static Vec Or(Vec u, Vec v) { return _mm256_or_si256(u, v); }
    MPEG4_AVX2 static Vec Xor(Vec u, Vec v) { return _mm256_xor_si256(u, v); }
    MPEG4_AVX2 static Vec MulLow(Vec u, Vec v) { return _mm256_mullo_epi16(u, v); }
    MPEG4_AVX2 static Vec MulHighUnsigned(Vec u, Vec v) { return _mm256_mulhi_epu16(u, v); }
    MPEG4_AVX2 static Vec SubSaturatedUnsigned(Vec u, Vec v) { return _mm256_subs_epu16(u, v); }
    MPEG4_AVX2 static Vec Splat(int16_t v) { return _mm256_set1_epi16(v); }
    MPEG4_AVX2 static Vec Halves(int16_t lo, int16_t hi)
    {
        return _mm256_setr_epi16(lo, lo, lo, lo, hi, hi, hi, hi, lo, lo, lo, lo, hi, hi, hi, hi);
    }
    MPEG4_AVX2 static Vec SwapHalves(Vec v) { return _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)); }
    MPEG4_AVX2 static Vec LowHalves(Vec u, Vec v) { return _mm256_unpacklo_epi64(u, v); }
    MPEG4_AVX2 static Vec HighHalves(Vec u, Vec v) { return _mm256_unpackhi_epi64(u, v); }
    MPEG4_AVX2 static Vec InterleaveLow(Vec u, Vec v) { return _mm256_unpacklo_epi16(u, v); }
    MPEG4_AVX2 static Vec InterleaveHigh(Vec u, Vec v) { return _mm256_unpackhi_epi16(u, v); }
    MPEG4_AVX2 static Vec SignOf(Vec v) { return _mm256_srai_epi16(v, 15); }
    MPEG4_AVX2 static Vec Shift4(Vec v) { return _mm256_srli_epi16(v, 4); }
    MPEG4_AVX2 static bool AllZero(Vec v) { return _mm256_testz_si256(v, v); }
};

// Rows 0-1 and 2-3 of both blocks in 16 bits (the first block in the low
// lane) from their coefficient rows, in 32-bit lanes.
MPEG4_AVX2 inline void WideTransform(__m256i a, __m256i b, int32_t qp, __m256i* res01, __m256i* res23)
{
    // Lane j pairs rows 0 and 1, rows 2 and 3 of column j.
    const __m256i rows01 = _mm256_unpacklo_epi16(a, _mm256_srli_si256(a, 8));
    const __m256i rows23 = _mm256_unpacklo_epi16(b, _mm256_srli_si256(b, 8));
    const Quad t = {
        _mm256_add_epi32(_mm256_madd_epi16(rows01, Pairs(13, 17)), _mm256_madd_epi16(rows23, Pairs(13, 7))),
        _mm256_add_epi32(_mm256_madd_epi16(rows01, Pairs(13, 7)), _mm256_madd_epi16(rows23, Pairs(-13, -17))),
        _mm256_add_epi32(_mm256_madd_epi16(rows01, Pairs(13, -7)), _mm256_madd_epi16(rows23, Pairs(-13, 17))),
        _mm256_add_epi32(_mm256_madd_epi16(rows01, Pairs(13, -17)), _mm256_madd_epi16(rows23, Pairs(13, -7)))};
    const Quad r = Butterfly(Transpose(t));
    const __m256i f = _mm256_set1_epi32(kDequantFactor[qp]);
    const Quad rows = Transpose({Scale(r.v0, f), Scale(r.v1, f), Scale(r.v2, f), Scale(r.v3, f)});
    *res01 = _mm256_packs_epi32(rows.v0, rows.v1);
    *res23 = _mm256_packs_epi32(rows.v2, rows.v3);
}

// Blocks at coef and coef + 16, side by side at dst, in place; clears their coefficients.
MPEG4_AVX2 __attribute__((flatten)) void ReconstructPair(uint8_t* dst, int32_t stride, int16_t* coef, int32_t qp)
{
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef), _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef + 16), _mm256_setzero_si256());
    // Rows 0-1 and rows 2-3 of both blocks (the first block in the low lane).
    const __m256i a = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i b = _mm256_permute2x128_si256(first, second, 0x31);
    // Rows 0-1 and 2-3 of each block in 16 bits.
    __m256i res01, res23;
    if (kDequantFactor[qp] <= kNarrowFactorLimit && NarrowLevels<NarrowOps>(a, b))
        NarrowTransform<NarrowOps>(a, b, kDequantFactor[qp], &res01, &res23);
    else
        WideTransform(a, b, qp, &res01, &res23);
    const __m128i l01 = _mm256_castsi256_si128(res01), h01 = _mm256_extracti128_si256(res01, 1);
    const __m128i l23 = _mm256_castsi256_si128(res23), h23 = _mm256_extracti128_si256(res23, 1);
    // Row j of the pair: the first block's row, then the second's.
    const __m128i res[4] = {_mm_unpacklo_epi64(l01, h01), _mm_unpackhi_epi64(l01, h01),
                            _mm_unpacklo_epi64(l23, h23), _mm_unpackhi_epi64(l23, h23)};
    const __m128i z = _mm_setzero_si128();
    for (int32_t j = 0; j < 4; j += 2) {
        uint8_t* r0 = dst + j * stride;
        uint8_t* r1 = r0 + stride;
        const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), z);
        const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), z);
        const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p0, res[j]), _mm_adds_epi16(p1, res[j + 1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0), out);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r1), _mm_unpackhi_epi64(out, out));
    }
}

} // namespace

MPEG4_AVX2 void ReconstructInterQuadrantAvx2(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp)
{
    for (int32_t half = 0; half < 2; ++half) {
        uint8_t* d = dst + half * 4 * stride;
        int16_t* c = coef + 32 * half;
        switch ((coded >> (2 * half)) & 3) {
        case 1: ReconstructInterLuma4x4Sse2(d, stride, d, stride, c, qp); break;
        case 2: ReconstructInterLuma4x4Sse2(d + 4, stride, d + 4, stride, c + 16, qp); break;
        case 3: ReconstructPair(d, stride, c, qp); break;
        default: break;
        }
    }
}

MPEG4_AVX2 void PredictLumaQuarterSampleAvx2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x,
                                             int32_t y, int32_t g, int32_t f)
{
    if (PredictQuarterInterior<QuarterInterior>(dst, dstStride, ref, x, y, g, f))
        return;
    PredictLumaQuarterSampleSse2(dst, dstStride, ref, x, y, g, f);
}

namespace {

// The luma edge walk's operations on rows of 16 bytes.
struct LumaEdgeOps {
    using Row = __m128i;
    using Limits = LumaEdgeLimits;
    MPEG4_AVX2 static Row Load(const uint8_t* p) { return Load16(p); }
    MPEG4_AVX2 static void Save(uint8_t* p, Row v) { Save16(p, v); }
    MPEG4_AVX2 static void Filter(Row* s, const Limits& l) { FilterLumaLanes(s, l); }
};

} // namespace

MPEG4_AVX2 __attribute__((flatten)) void DeblockMacroblockAvx2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k)
{
    if (x == 0 || y == 0)
        return;
    const int32_t q = ClampQp(k);
    const int32_t a = kDeblockAlpha[q], b = kDeblockBeta[q], t = kDeblockC0[q];
    if (b > 0) {
        const LumaEdgeLimits limits = {_mm_set1_epi8(char(a - 1)), _mm_set1_epi8(char(b - 1)),
                                       _mm256_set1_epi16(int16_t(t)), _mm256_set1_epi16(int16_t(-t - 1))};
        FilterLumaEdges<LumaEdgeOps>(pic->y, pic->width, x, y, limits);
    }
    DeblockChromaSse2(pic, x, y, k);
}

} // namespace morvik::mpeg4

#endif
