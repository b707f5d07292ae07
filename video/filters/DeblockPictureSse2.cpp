// SSE2 and AVX2 forms of the deblocking kernel: the filters across block edges
// work on the eight lines of an edge at once (the AVX2 form on two edges at
// once), one 16-bit lane per line, with the exact arithmetic of the plain
// form; deringing works on two rows of a block per register (the AVX2 form
// on four). The block walk and the row copy are the shared ones.
#include "video/filters/DeblockPicture.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "video/filters/DeblockPictureWalk.h"
#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The high eight bytes of v to p, which may have any alignment: a byte copy
// of the high lane (one movhpd).
inline void store8High(uint8_t* p, __m128i v)
{
    const __m128d lanes = _mm_castsi128_pd(v);
    const double high = _mm_cvtsd_f64(_mm_unpackhi_pd(lanes, lanes));
    std::memcpy(p, &high, sizeof high);
}

// Eight bytes at a in the low half, eight at b in the high half.
inline __m128i load8Pair(const uint8_t* a, const uint8_t* b)
{
    return _mm_unpacklo_epi64(load8(a), load8(b));
}

inline __m128i absDiff(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

inline __m128i abs16(__m128i a)
{
    return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a));
}

inline __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// 2a - 5b + 5c - 2d
inline __m128i edgeMeasure(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i outer = _mm_sub_epi16(a, d), inner = _mm_sub_epi16(c, b);
    return _mm_add_epi16(_mm_add_epi16(outer, outer), _mm_add_epi16(_mm_slli_epi16(inner, 2), inner));
}

// The ten samples s[0..9] of eight lines across an edge between s[4] and
// s[5]; s[1..8] take the filtered values. Every value fits 16 bits: the
// largest are 16 * 255 + 8 and 5 * 1785 + 32.
// With outerTaken s[0] and s[9] hold the samples the smoothing takes beyond
// s[1] and s[8] (see outerSamples) instead of the samples themselves.
template <bool outerTaken = false>
inline __attribute__((always_inline)) void applyEdgeFilter(__m128i s[10], __m128i q, __m128i flat);

inline __attribute__((always_inline)) void filterEdgeLanes(__m128i s[10], int qp, int thr1, int thr2)
{
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(qp));
    // |d| <= thr1 as |d| < thr1 + 1, with thr1 cut to what a byte difference can meet.
    const __m128i flatLimit = _mm_set1_epi16(static_cast<int16_t>(std::clamp(thr1, -1, 255) + 1));
    __m128i count = _mm_setzero_si128();
    __m128i hi = s[1], lo = s[1];
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        count = _mm_sub_epi16(count, _mm_cmplt_epi16(absDiff(s[i], s[i + 1]), flatLimit));
        if (i >= 2 && i <= 8) {
            hi = _mm_max_epi16(hi, s[i]);
            lo = _mm_min_epi16(lo, s[i]);
        }
    }
    // count >= thr2 as count > thr2 - 1 (count is 0 to 9).
    const __m128i countPasses =
        _mm_cmpgt_epi16(count, _mm_set1_epi16(static_cast<int16_t>(std::clamp(thr2, 0, 10) - 1)));
    const __m128i rangePasses =
        _mm_cmplt_epi16(_mm_sub_epi16(hi, lo), _mm_set1_epi16(static_cast<int16_t>(2 * qp + 1)));
    applyEdgeFilter(s, q, _mm_and_si128(countPasses, rangePasses));
}

// The filter of each line by its mode: flat lanes (all bits set in flat) the
// nine-tap smoothing, the others the step at the edge; q holds each lane's
// quantiser.
template <bool outerTaken>
inline __attribute__((always_inline)) void applyEdgeFilter(__m128i s[10], __m128i q, __m128i flat)
{
    const int flatLanes = _mm_movemask_epi8(flat);

    // The step of the other mode first, from the unfiltered samples; it is 0
    // in the flat lanes.
    __m128i d = _mm_setzero_si128();
    if (flatLanes != 0xFFFF) {
        const __m128i a0 = edgeMeasure(s[3], s[4], s[5], s[6]);
        const __m128i a0Abs = abs16(a0);
        const __m128i m = _mm_min_epi16(abs16(edgeMeasure(s[1], s[2], s[3], s[4])),
                                        abs16(edgeMeasure(s[5], s[6], s[7], s[8])));
        const __m128i excess = _mm_sub_epi16(a0Abs, m);
        const __m128i gate = _mm_and_si128(_mm_cmplt_epi16(a0Abs, _mm_slli_epi16(q, 3)),
                                           _mm_cmpgt_epi16(excess, _mm_setzero_si128()));
        // a0 > 0 moves s4 up and s5 down, which only an edge rising from s4
        // to s5 allows; a0 <= 0 the other way.
        const __m128i rising = _mm_cmplt_epi16(s[4], s[5]);
        const __m128i a0NotPositive = _mm_cmplt_epi16(a0, _mm_set1_epi16(1));
        const __m128i towards = _mm_xor_si128(rising, a0NotPositive);
        const __m128i step = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(excess, 2), excess),
                                                          _mm_set1_epi16(32)),
                                            6);
        d = _mm_min_epi16(step, _mm_srli_epi16(absDiff(s[4], s[5]), 1));
        d = _mm_and_si128(d, _mm_andnot_si128(flat, _mm_and_si128(gate, towards)));
        // d moves s4 towards s5 by the sign of a0: negated where a0 <= 0.
        d = _mm_sub_epi16(_mm_xor_si128(d, a0NotPositive), a0NotPositive);
    }

    if (flatLanes != 0) {
        const __m128i qLimit = _mm_add_epi16(q, _mm_set1_epi16(1));
        const __m128i p0 = outerTaken ? s[0] : select(_mm_cmplt_epi16(absDiff(s[1], s[0]), qLimit), s[0], s[1]);
        const __m128i p9 = outerTaken ? s[9] : select(_mm_cmplt_epi16(absDiff(s[8], s[9]), qLimit), s[9], s[8]);
        // The sample at k, with p0 before s1 and p9 after s8; a pair of them
        // added (twice p0 and twice p9 taken once).
        const __m128i p0Twice = _mm_add_epi16(p0, p0), p9Twice = _mm_add_epi16(p9, p9);
        auto pair = [&](int j, int k) {
            if (j < 1 && k < 1)
                return p0Twice;
            if (j > 8 && k > 8)
                return p9Twice;
            return _mm_add_epi16(j < 1 ? p0 : j > 8 ? p9 : s[j], k < 1 ? p0 : k > 8 ? p9 : s[k]);
        };
        // The taps 1 1 2 2 4 2 2 1 1 at n as the sum of the nine samples
        // around n and of the five middle ones, kept as one sum as the window
        // moves, and twice the sample at n. At 1 the two sums with 8 for
        // rounding are 6 p0 + 2 (s1 + s2 + s3) + s4 + s5 + 8.
        const __m128i front = _mm_add_epi16(_mm_add_epi16(s[1], s[2]), _mm_add_epi16(s[3], p0Twice));
        __m128i sums = _mm_add_epi16(_mm_add_epi16(front, front),
                                     _mm_add_epi16(_mm_add_epi16(p0Twice, _mm_set1_epi16(8)), _mm_add_epi16(s[4], s[5])));
        __m128i out[9];
#pragma GCC unroll 8
        for (int n = 1; n <= 8; ++n) {
            if (n > 1)
                sums = _mm_add_epi16(_mm_sub_epi16(sums, pair(n - 5, n - 3)), pair(n + 4, n + 2));
            out[n] = _mm_srli_epi16(_mm_add_epi16(sums, _mm_add_epi16(s[n], s[n])), 4);
        }
        // Edges flat in every line (the most) take the sums as they are.
#pragma GCC unroll 8
        for (int n = 1; n <= 8; ++n)
            s[n] = flatLanes == 0xFFFF ? out[n] : select(flat, out[n], s[n]);
    }
    s[4] = _mm_add_epi16(s[4], d);
    s[5] = _mm_sub_epi16(s[5], d);
}

// Rows 3 to 12 of the eight columns at `above`, one 16-bit lane per column.
inline __attribute__((always_inline)) void horizontalLanes(const uint8_t* above, int pitch, __m128i s[10])
{
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i)
        s[i] = _mm_unpacklo_epi8(load8(rowAt(above, pitch, 3 + i)), _mm_setzero_si128());
}

// Rows 4 to 11 back from s[1..8].
inline __attribute__((always_inline)) void storeHorizontalLanes(uint8_t* above, int pitch, const __m128i s[10])
{
#pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i)
        store8(rowAt(above, pitch, 3 + i), _mm_packus_epi16(s[i], s[i]));
}

// Rows 3 to 12 of the eight columns at `above`; rows 4 to 11 are written.
void horizontalEdge(uint8_t* above, int pitch, int qp, int thr1, int thr2)
{
    __m128i s[10];
    horizontalLanes(above, pitch, s);
    filterEdgeLanes(s, qp, thr1, thr2);
    storeHorizontalLanes(above, pitch, s);
}

// The modes of sixteen lines across edges, each line a byte lane of b[0..9]
// (thr1 at least 0): all bits set in the lanes of the flat mode. The low
// eight lanes have quantiser qpLow, the high eight qpHigh.
inline __attribute__((always_inline)) __m128i flatLanesOnBytes(const __m128i b[10], int qpLow, int qpHigh, int thr1,
                                                               int thr2)
{
    // |d| <= thr1 as d less thr1 (saturated) being 0; count counts down from 0.
    const __m128i zero = _mm_setzero_si128();
    const __m128i flatLimit = _mm_set1_epi8(static_cast<char>(std::min(thr1, 255)));
    __m128i count = zero, hi = b[1], lo = b[1];
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        const __m128i d = _mm_or_si128(_mm_subs_epu8(b[i], b[i + 1]), _mm_subs_epu8(b[i + 1], b[i]));
        count = _mm_add_epi8(count, _mm_cmpeq_epi8(_mm_subs_epu8(d, flatLimit), zero));
        if (i >= 2) {
            hi = _mm_max_epu8(hi, b[i]);
            lo = _mm_min_epu8(lo, b[i]);
        }
    }
    // count >= thr2 as -count > thr2 - 1; range <= 2 qp, the limit cut to a byte.
    const __m128i countPasses = _mm_cmpgt_epi8(_mm_sub_epi8(zero, count),
                                               _mm_set1_epi8(static_cast<char>(std::clamp(thr2, 0, 10) - 1)));
    const __m128i rangeLimit = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(std::min(2 * qpLow, 255))),
                                                  _mm_set1_epi8(static_cast<char>(std::min(2 * qpHigh, 255))));
    const __m128i rangePasses = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(hi, lo), rangeLimit), zero);
    return _mm_and_si128(countPasses, rangePasses);
}

// The nine-tap smoothing of eight lines that are all flat, s[0..9] in, the
// results packed by pairs: out[j] holds samples 2j + 1 (low half) and 2j + 2
// (high half). Each result is made and packed as soon as its sums are there,
// so that few values are held at once.
template <bool outerTaken>
inline __attribute__((always_inline)) void smoothAllLanes(const __m128i s[10], __m128i q, __m128i out[4])
{
    const __m128i qLimit = _mm_add_epi16(q, _mm_set1_epi16(1));
    const __m128i p0 = outerTaken ? s[0] : select(_mm_cmplt_epi16(absDiff(s[1], s[0]), qLimit), s[0], s[1]);
    const __m128i p9 = outerTaken ? s[9] : select(_mm_cmplt_epi16(absDiff(s[8], s[9]), qLimit), s[9], s[8]);
    const __m128i p0Twice = _mm_add_epi16(p0, p0);
    // The sums of applyEdgeFilter, moved by the samples that enter and leave.
    const __m128i front = _mm_add_epi16(_mm_add_epi16(s[1], s[2]), _mm_add_epi16(s[3], p0Twice));
    __m128i sums = _mm_add_epi16(_mm_add_epi16(front, front),
                                 _mm_add_epi16(_mm_add_epi16(p0Twice, _mm_set1_epi16(8)), _mm_add_epi16(s[4], s[5])));
    auto result = [&](int n) { return _mm_srli_epi16(_mm_add_epi16(sums, _mm_add_epi16(s[n], s[n])), 4); };
    auto move = [&](__m128i in, __m128i outgoing) { sums = _mm_add_epi16(_mm_sub_epi16(sums, outgoing), in); };
    const __m128i r1 = result(1);
    move(_mm_add_epi16(s[6], s[4]), p0Twice);
    out[0] = _mm_packus_epi16(r1, result(2));
    move(_mm_add_epi16(s[7], s[5]), p0Twice);
    const __m128i r3 = result(3);
    move(_mm_add_epi16(s[8], s[6]), _mm_add_epi16(p0, s[1]));
    out[1] = _mm_packus_epi16(r3, result(4));
    move(_mm_add_epi16(p9, s[7]), _mm_add_epi16(p0, s[2]));
    const __m128i r5 = result(5);
    move(_mm_add_epi16(p9, s[8]), _mm_add_epi16(s[1], s[3]));
    out[2] = _mm_packus_epi16(r5, result(6));
    const __m128i p9Twice = _mm_add_epi16(p9, p9);
    move(p9Twice, _mm_add_epi16(s[2], s[4]));
    const __m128i r7 = result(7);
    move(p9Twice, _mm_add_epi16(s[3], s[5]));
    out[3] = _mm_packus_epi16(r7, result(8));
}

// One half of filterEdgeBytes: eight lines in s[0..9] with their flat mask,
// the results packed by pairs as smoothAllLanes gives them.
template <bool outerTaken>
inline __attribute__((always_inline)) void filterHalfPacked(__m128i s[10], __m128i q, __m128i flat, __m128i out[4])
{
    if (_mm_movemask_epi8(flat) == 0xFFFF) {
        smoothAllLanes<outerTaken>(s, q, out);
        return;
    }
    applyEdgeFilter<outerTaken>(s, q, flat);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
        out[j] = _mm_packus_epi16(s[2 * j + 1], s[2 * j + 2]);
}

// The filter of sixteen lines, one per byte lane of b[0..9], the low eight
// with quantiser qpLow, the high eight with qpHigh: the modes chosen on bytes
// (the 16-bit choice for a negative thr1), then each half filtered in 16-bit
// lanes, widen(half, i) giving sample i of the half's lines (as b[i] does);
// rows[n - 1] takes the sixteen filtered samples n, 1 <= n <= 8.
template <class Widen>
inline __attribute__((always_inline)) void filterEdgeBytes(const __m128i b[10], int qpLow, int qpHigh, int thr1,
                                                           int thr2, Widen&& widen, __m128i rows[8])
{
    __m128i low[4], high[4];
    __m128i s[10];
    if (thr1 < 0) {
#pragma GCC unroll 16
        for (int i = 0; i < 10; ++i)
            s[i] = widen(0, i);
        filterEdgeLanes(s, qpLow, thr1, thr2);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            low[j] = _mm_packus_epi16(s[2 * j + 1], s[2 * j + 2]);
#pragma GCC unroll 16
        for (int i = 0; i < 10; ++i)
            s[i] = widen(1, i);
        filterEdgeLanes(s, qpHigh, thr1, thr2);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            high[j] = _mm_packus_epi16(s[2 * j + 1], s[2 * j + 2]);
    } else {
        const __m128i flat = flatLanesOnBytes(b, qpLow, qpHigh, thr1, thr2);
        // The samples the smoothing takes beyond b[1] and b[8]: b[0] and b[9]
        // where they are within the quantiser of their neighbours, else
        // those neighbours, chosen on bytes for all sixteen lines.
        const __m128i zero = _mm_setzero_si128();
        const __m128i q = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(qpLow)),
                                             _mm_set1_epi8(static_cast<char>(qpHigh)));
        auto outer = [&](__m128i beyond, __m128i inner) {
            const __m128i d = _mm_or_si128(_mm_subs_epu8(beyond, inner), _mm_subs_epu8(inner, beyond));
            const __m128i near = _mm_cmpeq_epi8(_mm_subs_epu8(d, q), zero);
            return _mm_or_si128(_mm_and_si128(near, beyond), _mm_andnot_si128(near, inner));
        };
        const __m128i p0 = outer(b[0], b[1]), p9 = outer(b[9], b[8]);
        s[0] = _mm_unpacklo_epi8(p0, zero);
#pragma GCC unroll 16
        for (int i = 1; i < 9; ++i)
            s[i] = widen(0, i);
        s[9] = _mm_unpacklo_epi8(p9, zero);
        filterHalfPacked<true>(s, _mm_set1_epi16(static_cast<int16_t>(qpLow)), _mm_unpacklo_epi8(flat, flat), low);
        s[0] = _mm_unpackhi_epi8(p0, zero);
#pragma GCC unroll 16
        for (int i = 1; i < 9; ++i)
            s[i] = widen(1, i);
        s[9] = _mm_unpackhi_epi8(p9, zero);
        filterHalfPacked<true>(s, _mm_set1_epi16(static_cast<int16_t>(qpHigh)), _mm_unpackhi_epi8(flat, flat), high);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        rows[2 * j] = _mm_unpacklo_epi64(low[j], high[j]);
        rows[2 * j + 1] = _mm_unpackhi_epi64(low[j], high[j]);
    }
}

// filterEdgeBytes with each half widened from b.
inline __attribute__((always_inline)) void filterEdgeBytes(const __m128i b[10], int qpLow, int qpHigh, int thr1,
                                                           int thr2, __m128i rows[8])
{
    filterEdgeBytes(b, qpLow, qpHigh, thr1, thr2,
                    [&](int half, int i) {
                        return half ? _mm_unpackhi_epi8(b[i], _mm_setzero_si128())
                                    : _mm_unpacklo_epi8(b[i], _mm_setzero_si128());
                    },
                    rows);
}

// The horizontal edges below two neighbouring blocks (rows 3 to 12 of the
// sixteen columns at `above`; rows 4 to 11 are written).
void horizontalEdgePairSse2(uint8_t* above, int pitch, int qpLeft, int qpRight, int thr1, int thr2)
{
    __m128i b[10];
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i)
        b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(above, pitch, 3 + i)));
    __m128i out[8];
    filterEdgeBytes(b, qpLeft, qpRight, thr1, thr2, out);
#pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 3 + i)), out[i - 1]);
}

// The horizontal edges below a block row, row 3 of each edge from `row`, rows
// 4 to 12 from `source`; rows 4 to 12 of `row` are written.
void horizontalRowFromSse2(uint8_t* row, int pitch, const uint8_t* source, int sourcePitch, int cols,
                           const uint8_t* qpBelow, int thr1, int thr2)
{
    int bx = 0;
    for (; bx + 1 < cols; bx += 2) {
        uint8_t* const above = row + 8 * bx;
        const uint8_t* const from = source + 8 * bx;
        __m128i b[10];
        b[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(above, pitch, 3)));
#pragma GCC unroll 16
        for (int i = 1; i < 10; ++i)
            b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(from, sourcePitch, 3 + i)));
        // Each half is widened from its own eight-byte loads, which keeps
        // the sixteen-byte rows out of the registers.
        auto widen = [&](int half, int i) {
            const uint8_t* p = i == 0 ? rowAt(above, pitch, 3) : rowAt(from, sourcePitch, 3 + i);
            return _mm_unpacklo_epi8(load8(p + 8 * half), _mm_setzero_si128());
        };
        __m128i out[8];
        filterEdgeBytes(b, qpBelow[bx], qpBelow[bx + 1], thr1, thr2, widen, out);
#pragma GCC unroll 16
        for (int i = 1; i <= 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 3 + i)), out[i - 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 12)), b[9]);
    }
    if (bx < cols) {
        uint8_t* const above = row + 8 * bx;
        const uint8_t* const from = source + 8 * bx;
        __m128i s[10];
        s[0] = _mm_unpacklo_epi8(load8(rowAt(above, pitch, 3)), _mm_setzero_si128());
#pragma GCC unroll 16
        for (int i = 1; i < 10; ++i)
            s[i] = _mm_unpacklo_epi8(load8(rowAt(from, sourcePitch, 3 + i)), _mm_setzero_si128());
        const __m128i last = _mm_packus_epi16(s[9], s[9]);
        filterEdgeLanes(s, qpBelow[bx], thr1, thr2);
        storeHorizontalLanes(above, pitch, s);
        store8(rowAt(above, pitch, 12), last);
    }
}

// Transposes eight rows of 16 bytes into sixteen columns of eight bytes:
// column c in the low (even c) or high (odd c) half of out[c / 2].
inline __attribute__((always_inline)) void transpose8x16(const __m128i rows[8], __m128i out[8])
{
    __m128i a[8], b[8];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    // a[0]: rows 0,1 of columns 0..7; a[1]: rows 0,1 of columns 8..15; ...
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h) {
        b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);     // rows 0-3, columns 8h + 0..3
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);     // rows 0-3, columns 8h + 4..7
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 8h + 0..3
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 8h + 4..7
    }
#pragma GCC unroll 16
    for (int h = 0; h < 2; ++h)
#pragma GCC unroll 16
        for (int j = 0; j < 2; ++j) {
            out[4 * h + 2 * j] = _mm_unpacklo_epi32(b[4 * h + j], b[4 * h + 2 + j]);
            out[4 * h + 2 * j + 1] = _mm_unpackhi_epi32(b[4 * h + j], b[4 * h + 2 + j]);
        }
}

// Columns -5 to 4 of the eight rows at `right`, one 16-bit lane per row.
inline __attribute__((always_inline)) void verticalLanes(const uint8_t* right, int pitch, __m128i s[10])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rows[8];
#pragma GCC unroll 16
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rowAt(right, pitch, r);
        // Columns -5..2, then columns 3 and 4 from a load that ends at column 4.
        rows[r] = _mm_unpacklo_epi64(load8(row - 5), _mm_srli_si128(load8(row - 3), 6));
    }
    __m128i columns[8];
    transpose8x16(rows, columns);
#pragma GCC unroll 16
    for (int i = 0; i < 10; i += 2) {
        s[i] = _mm_unpacklo_epi8(columns[i / 2], zero);
        s[i + 1] = _mm_unpackhi_epi8(columns[i / 2], zero);
    }
}

// Columns -4 to 3 back from s[1..8].
inline __attribute__((always_inline)) void storeVerticalLanes(uint8_t* right, int pitch, const __m128i s[10])
{
    // Back: columns -4..3 as rows of the transposed block.
    __m128i back[8];
#pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
        const __m128i packed = _mm_packus_epi16(s[1 + 2 * i], s[2 + 2 * i]);
        back[2 * i] = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8)); // columns 2i, 2i+1 interleaved
    }
    // back[2i] holds (column 2i, column 2i+1) of rows 0..7 as byte pairs.
    const __m128i r01 = _mm_unpacklo_epi16(back[0], back[2]); // rows 0-3, columns 0..3
    const __m128i r23 = _mm_unpackhi_epi16(back[0], back[2]); // rows 4-7, columns 0..3
    const __m128i r45 = _mm_unpacklo_epi16(back[4], back[6]); // rows 0-3, columns 4..7
    const __m128i r67 = _mm_unpackhi_epi16(back[4], back[6]); // rows 4-7, columns 4..7
    const __m128i rows01 = _mm_unpacklo_epi32(r01, r45), rows23 = _mm_unpackhi_epi32(r01, r45);
    const __m128i rows45 = _mm_unpacklo_epi32(r23, r67), rows67 = _mm_unpackhi_epi32(r23, r67);
    const __m128i out[4] = {rows01, rows23, rows45, rows67};
#pragma GCC unroll 16
    for (int r = 0; r < 8; r += 2) {
        store8(rowAt(right, pitch, r) - 4, out[r / 2]);
        store8High(rowAt(right, pitch, r + 1) - 4, out[r / 2]);
    }
}

// Columns -4 to 4 of the eight rows at `right` as byte columns: column c
// (c = 0 for column -4) in the low (even c) or high (odd c) half of out[c / 2].
inline __attribute__((always_inline)) void edgeColumns(const uint8_t* right, int pitch, __m128i out[8])
{
    __m128i rows[8];
#pragma GCC unroll 16
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rowAt(right, pitch, r);
        rows[r] = _mm_unpacklo_epi64(load8(row - 4), _mm_srli_si128(load8(row - 3), 7));
    }
    transpose8x16(rows, out);
}

// Columns -3 to 4 of the sixteen rows from `right` as byte columns:
// columns[c] holds column c - 3, row r in byte r.
inline __attribute__((always_inline)) void edgeColumns16(const uint8_t* right, int pitch, __m128i columns[8])
{
    // Rows i and i + 8 in one register, then pairs of rows interleaved,
    // quads, eights, and the two halves joined.
    __m128i x[8], a[8], b[8], c[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        x[i] = load8Pair(rowAt(right, pitch, i) - 3, rowAt(right, pitch, i + 8) - 3);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi8(x[2 * k], x[2 * k + 1]);     // rows 2k, 2k + 1
        a[2 * k + 1] = _mm_unpackhi_epi8(x[2 * k], x[2 * k + 1]); // rows 2k + 8, 2k + 9
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        // h = 0: rows 0-7; h = 1: rows 8-15.
        b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);     // rows 0-3 of the half, columns 0-3
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);     // rows 0-3, columns 4-7
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 0-3
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 4-7
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
#pragma GCC unroll 2
        for (int j = 0; j < 2; ++j) {
            // Columns 4j to 4j + 3 of the half's eight rows, two per register.
            c[4 * h + 2 * j] = _mm_unpacklo_epi32(b[4 * h + j], b[4 * h + 2 + j]);
            c[4 * h + 2 * j + 1] = _mm_unpackhi_epi32(b[4 * h + j], b[4 * h + 2 + j]);
        }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        columns[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
        columns[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
    }
}

// Columns -4 to 3 of the eight rows at `upper` and of the eight at `lower`
// back from sixteen byte lanes: columns[c] holds column c - 4, the rows at
// `upper` in its low bytes, those at `lower` in its high bytes.
inline __attribute__((always_inline)) void storeVerticalBytes(uint8_t* upper, uint8_t* lower, int pitch,
                                                              const __m128i columns[8])
{
    // Byte pairs of columns 2i, 2i + 1, then quads, then whole rows of eight.
    __m128i a[8], b[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(columns[2 * i], columns[2 * i + 1]);     // upper rows 0-7
        a[2 * i + 1] = _mm_unpackhi_epi8(columns[2 * i], columns[2 * i + 1]); // lower rows 0-7
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);     // rows 0-3, columns 0-3
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);     // rows 4-7, columns 0-3
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]); // rows 0-3, columns 4-7
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 4-7
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        uint8_t* const base = (h ? lower : upper) - 4;
#pragma GCC unroll 2
        for (int k = 0; k < 2; ++k) {
            const __m128i r01 = _mm_unpacklo_epi32(b[4 * h + k], b[4 * h + 2 + k]); // rows 4k, 4k + 1
            const __m128i r23 = _mm_unpackhi_epi32(b[4 * h + k], b[4 * h + 2 + k]); // rows 4k + 2, 4k + 3
            store8(rowAt(base, pitch, 4 * k), r01);
            store8High(rowAt(base, pitch, 4 * k + 1), r01);
            store8(rowAt(base, pitch, 4 * k + 2), r23);
            store8High(rowAt(base, pitch, 4 * k + 3), r23);
        }
    }
}

// The vertical edges of sixteen rows (two block rows), left to right, the
// upper block row in the low byte lanes and the lower in the high ones; each
// edge's last input column is handed on in a register, as in the AVX2 form.
// With rangesUpper (and rangesLower) the range of each odd block with a block
// right of it in each block row, as verticalRowRangesSse2 takes them.
void verticalEdgeRowsSse2Ranges(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper, const uint8_t* qpLower,
                                int thr1, int thr2, uint8_t* rangesUpper, uint8_t* rangesLower);

void verticalEdgeRowsSse2(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper, const uint8_t* qpLower, int thr1,
                          int thr2)
{
    verticalEdgeRowsSse2Ranges(rows, pitch, cols, qpUpper, qpLower, thr1, thr2, nullptr, nullptr);
}

// Smallest of the eight low bytes of lo and largest of those of hi.
inline __attribute__((always_inline)) void byteRange(__m128i lo, __m128i hi, uint8_t* range)
{
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 32));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 32));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 16));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 16));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 8));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 8));
    range[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(lo));
    range[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(hi));
}

// The walk of verticalEdgeRowsSse2Ranges on a form's filter of sixteen
// lines: F::filter(bytes, qpUpper, qpLower, thr1, thr2, out) as
// filterEdgeBytes. A wider form calls it from a flattened function of its
// own instruction set, so that its filter is inlined there.
template <class F>
inline void verticalEdgeRowsWalk(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper, const uint8_t* qpLower,
                                 int thr1, int thr2, uint8_t* rangesUpper, uint8_t* rangesLower)
{
    __m128i lastLo = _mm_setzero_si128(), lastHi = _mm_setzero_si128();
    uint8_t* const lower = rowAt(rows, pitch, 8);
    alignas(16) uint8_t first[16];
    for (int r = 0; r < 16; ++r)
        first[r] = rowAt(rows, pitch, r)[3];
    __m128i carried = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
    // Column -4 of each edge is the edge before's last input column, which no
    // edge before writes.
    for (int r = 0; r < 16; ++r)
        first[r] = rowAt(rows, pitch, r)[4];
    __m128i before = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
    for (int b = 1; b < cols; ++b) {
        const int x = 8 * b;
        __m128i bytes[10];
        bytes[0] = carried;
        bytes[1] = before;
        edgeColumns16(rows + x, pitch, bytes + 2);
        before = bytes[9];
        if (rangesUpper && b % 2 == 0) {
            __m128i lo = lastLo, hi = lastHi;
#pragma GCC unroll 4
            for (int i = 1; i <= 4; ++i) {
                lo = _mm_min_epu8(lo, bytes[i]);
                hi = _mm_max_epu8(hi, bytes[i]);
            }
            byteRange(lo, hi, &rangesUpper[2 * (b - 1)]);
            byteRange(_mm_unpackhi_epi64(lo, lo), _mm_unpackhi_epi64(hi, hi), &rangesLower[2 * (b - 1)]);
        }
        __m128i out[8];
        F::filter(bytes, qpUpper[b], qpLower[b], thr1, thr2, out);
        carried = out[7];
        if (rangesUpper && b % 2 == 1) {
            lastLo = _mm_min_epu8(_mm_min_epu8(out[4], out[5]), _mm_min_epu8(out[6], out[7]));
            lastHi = _mm_max_epu8(_mm_max_epu8(out[4], out[5]), _mm_max_epu8(out[6], out[7]));
        }
        storeVerticalBytes(rows + x, lower + x, pitch, out);
    }
}

struct EdgeBytesSse2 {
    static inline __attribute__((always_inline)) void filter(const __m128i b[10], int qpLow, int qpHigh, int thr1,
                                                             int thr2, __m128i rows[8])
    {
        filterEdgeBytes(b, qpLow, qpHigh, thr1, thr2, rows);
    }
};

void verticalEdgeRowsSse2Ranges(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper, const uint8_t* qpLower,
                                int thr1, int thr2, uint8_t* rangesUpper, uint8_t* rangesLower)
{
    verticalEdgeRowsWalk<EdgeBytesSse2>(rows, pitch, cols, qpUpper, qpLower, thr1, thr2, rangesUpper, rangesLower);
}

// Columns -5 to 4 of the eight rows at `right`; columns -4 to 3 are written.
void verticalEdge(uint8_t* right, int pitch, int qp, int thr1, int thr2)
{
    __m128i s[10];
    verticalLanes(right, pitch, s);
    filterEdgeLanes(s, qp, thr1, thr2);
    storeVerticalLanes(right, pitch, s);
}

// Smallest and largest sample of an 8 x 8 block.
void blockMinMax(const uint8_t* block, int pitch, int* min, int* max)
{
    __m128i lo = load8(block), hi = lo;
#pragma GCC unroll 16
    for (int r = 1; r < 8; ++r) {
        const __m128i row = load8(rowAt(block, pitch, r));
        lo = _mm_min_epu8(lo, row);
        hi = _mm_max_epu8(hi, row);
    }
    // Both in one register (smallest in the low half), folded to one byte each.
    __m128i both = _mm_unpacklo_epi64(lo, _mm_xor_si128(hi, _mm_set1_epi8(-1)));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 32));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 16));
    both = _mm_min_epu8(both, _mm_srli_epi64(both, 8));
    *min = _mm_cvtsi128_si32(both) & 0xFF;
    *max = 255 - (_mm_extract_epi16(both, 4) & 0xFF);
}

// Smallest and largest sample of two neighbouring 8 x 8 blocks.
void blockMinMaxPair(const uint8_t* block, int pitch, int min[2], int max[2])
{
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block)), hi = lo;
#pragma GCC unroll 16
    for (int r = 1; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(block, pitch, r)));
        lo = _mm_min_epu8(lo, row);
        hi = _mm_max_epu8(hi, row);
    }
    // Each 64-bit half folded to its smallest byte: the smallest samples, and
    // the largest as the smallest of their complements.
    __m128i notHi = _mm_xor_si128(hi, _mm_set1_epi8(-1));
#pragma GCC unroll 4
    for (int shift = 32; shift >= 8; shift /= 2) {
        const __m128i count = _mm_cvtsi32_si128(shift);
        lo = _mm_min_epu8(lo, _mm_srl_epi64(lo, count));
        notHi = _mm_min_epu8(notHi, _mm_srl_epi64(notHi, count));
    }
    min[0] = _mm_extract_epi16(lo, 0) & 0xFF;
    min[1] = _mm_extract_epi16(lo, 4) & 0xFF;
    max[0] = 255 - (_mm_extract_epi16(notHi, 0) & 0xFF);
    max[1] = 255 - (_mm_extract_epi16(notHi, 4) & 0xFF);
}

// Smallest and largest sample of the four 8 x 8 blocks of a 16 x 16 area.
void areaMinMax(const uint8_t* area, int pitch, int min[4], int max[4])
{
    // Each half of a register holds the columns of one block.
    __m128i lo[2], notHi[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(area, pitch, 8 * half))), h = l;
#pragma GCC unroll 16
        for (int r = 1; r < 8; ++r) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(area, pitch, 8 * half + r)));
            l = _mm_min_epu8(l, row);
            h = _mm_max_epu8(h, row);
        }
        lo[half] = l;
        notHi[half] = _mm_xor_si128(h, _mm_set1_epi8(-1));
    }
    // Per block the smallest of its two 4-byte groups, one dword per block in
    // the order upper left, lower left, upper right, lower right; the largest
    // samples as the smallest of their complements.
    auto perBlock = [](__m128i upper, __m128i lower) {
        const __m128i p = _mm_unpacklo_epi32(upper, lower), q = _mm_unpackhi_epi32(upper, lower);
        return _mm_min_epu8(_mm_unpacklo_epi64(p, q), _mm_unpackhi_epi64(p, q));
    };
    __m128i a = perBlock(lo[0], lo[1]), b = perBlock(notHi[0], notHi[1]);
    a = _mm_min_epu8(a, _mm_srli_epi32(a, 16));
    b = _mm_min_epu8(b, _mm_srli_epi32(b, 16));
    a = _mm_min_epu8(a, _mm_srli_epi32(a, 8));
    b = _mm_min_epu8(b, _mm_srli_epi32(b, 8));
    const uint32_t mins = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(
                              _mm_and_si128(a, _mm_set1_epi32(0xFF)), _mm_setzero_si128()), _mm_setzero_si128())));
    const uint32_t notMaxes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(
                                  _mm_and_si128(b, _mm_set1_epi32(0xFF)), _mm_setzero_si128()), _mm_setzero_si128())));
    // Byte k of mins is the block of dword k.
    static constexpr int kBlockOfDword[4] = {0, 2, 1, 3};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        min[kBlockOfDword[k]] = static_cast<int>((mins >> (8 * k)) & 0xFF);
        max[kBlockOfDword[k]] = 255 - static_cast<int>((notMaxes >> (8 * k)) & 0xFF);
    }
}

// Columns x - 1, x and x + 1 of the eight columns x0 ... x0 + 7 of one row.
struct Window {
    __m128i left, centre, right;
};

// The window of a row inside the plane; `inside` when columns x0 - 1 to
// x0 + 8 all exist, else the missing ones read as 0.
inline Window windowOf(const uint8_t* row, int x0, int width, bool inside)
{
    // Eight-byte loads on the block grid (x0 is at least 8), which take the
    // stores of the block before whole.
    if (inside) {
        const __m128i centre = load8(row + x0);
        return {_mm_srli_si128(_mm_unpacklo_epi64(load8(row + x0 - 8), centre), 7), centre, load8(row + x0 + 1)};
    }
    alignas(16) uint8_t part[16] = {};
#pragma GCC unroll 16
    for (int j = 0; j < 10; ++j) {
        const int x = x0 - 1 + j;
        if (x >= 0 && x < width)
            part[j] = row[x];
    }
    return {load8(part), load8(part + 1), load8(part + 2)};
}

// The deringing of a block whose window (rows -1 to 8, columns -1 to 8 of
// the block, `window` at row -1, column 0) lies inside the plane and keeps
// none of the plane's outermost samples; as DeringSse2, two window rows per
// register made as they are needed, with samples not above the threshold
// counted as -1.
inline void deringInside(uint8_t* window, int pitch, int thr, int qp)
{
    const __m128i threshold = _mm_set1_epi8(static_cast<char>(thr)), zero = _mm_setzero_si128();
    const __m128i q = _mm_set1_epi8(static_cast<char>(qp)), minusNine = _mm_set1_epi8(-9);
    auto notAbove = [&](__m128i v) { return _mm_cmpeq_epi8(_mm_subs_epu8(v, threshold), zero); };
    struct Pair {
        __m128i mean, marks, centre;
    };
    // Window rows 2k and 2k + 1. The column left of the block comes from
    // eight-byte loads on the block grid, which take the stores of the block
    // before whole.
    auto pairAt = [&](int k) {
        const uint8_t* a = window + static_cast<ptrdiff_t>(2 * k) * pitch;
        const uint8_t* b = a + pitch;
        const __m128i centre = load8Pair(a, b);
        const __m128i left = _mm_or_si128(_mm_slli_epi64(centre, 8), _mm_srli_epi64(load8Pair(a - 8, b - 8), 56));
        const __m128i right = load8Pair(a + 1, b + 1);
        return Pair{_mm_avg_epu8(_mm_avg_epu8(left, right), centre),
                    _mm_add_epi8(_mm_add_epi8(notAbove(left), notAbove(right)), notAbove(centre)), centre};
    };
    auto between = [](__m128i a, __m128i b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
    };
    Pair next = pairAt(0);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const Pair pair = next;
        next = pairAt(k + 1);
        const __m128i count = _mm_add_epi8(_mm_add_epi8(pair.marks, between(pair.marks, next.marks)), next.marks);
        const __m128i uniform = _mm_or_si128(_mm_cmpeq_epi8(count, zero), _mm_cmpeq_epi8(count, minusNine));
        const __m128i c = between(pair.centre, next.centre);
        const __m128i v = _mm_avg_epu8(_mm_avg_epu8(pair.mean, next.mean), between(pair.mean, next.mean));
        const __m128i held = _mm_min_epu8(_mm_max_epu8(v, _mm_subs_epu8(c, q)), _mm_adds_epu8(c, q));
        const __m128i result = _mm_xor_si128(c, _mm_and_si128(_mm_xor_si128(held, c), uniform));
        uint8_t* row = window + static_cast<ptrdiff_t>(2 * k + 1) * pitch;
        store8(row, result);
        store8High(row + pitch, result);
    }
}

} // namespace

namespace {

// DeringSse2 of a block whose window may reach past the plane or keep some
// of its outermost samples, eight samples of a row at a time: the ten window
// rows are read before any is written.
__attribute__((noinline)) void deringAtTheSides(uint8_t* plane, int pitch, int width, int height, int x0, int y0,
                                                int thr, int qp)
{
    const bool inside = x0 >= 1 && x0 + 9 <= width;
    Window w[10];
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
        const int y = y0 - 1 + i;
        if (y < 0 || y >= height) {
            // Only the outermost rows, which stay, see rows outside the plane.
            w[i] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
            continue;
        }
        const uint8_t* row = rowAt(plane, pitch, y);
        w[i] = windowOf(row, x0, width, inside);
    }
    // Two window rows per register: pair k holds rows 2k (low half) and
    // 2k + 1 (high half). Per row: the horizontal mean and the number of
    // samples above the threshold among columns x - 1 ... x + 1.
    const __m128i threshold = _mm_set1_epi8(static_cast<char>(thr)), one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    auto above = [&](__m128i v) { return _mm_andnot_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, threshold), zero), one); };
    __m128i mean[5], marks[5], centre[5];
#pragma GCC unroll 8
    for (int k = 0; k < 5; ++k) {
        const __m128i left = _mm_unpacklo_epi64(w[2 * k].left, w[2 * k + 1].left);
        const __m128i right = _mm_unpacklo_epi64(w[2 * k].right, w[2 * k + 1].right);
        centre[k] = _mm_unpacklo_epi64(w[2 * k].centre, w[2 * k + 1].centre);
        mean[k] = _mm_avg_epu8(_mm_avg_epu8(left, right), centre[k]);
        marks[k] = _mm_add_epi8(_mm_add_epi8(above(left), above(right)), above(centre[k]));
    }
    // Rows 2k + 1 and 2k + 2: the high half of pair k and the low half of pair k + 1.
    auto between = [](__m128i a, __m128i b) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(a), _mm_castsi128_pd(b), 1));
    };
    // The plane's outermost columns stay (a block away from the plane's
    // sides keeps none; building the mask in memory costs a stalled load).
    __m128i keep = _mm_setzero_si128();
    if (x0 == 0 || x0 + 8 >= width) {
        alignas(16) uint8_t keepColumns[16] = {};
        for (int j = 0; j < 8; ++j)
            keepColumns[j] = keepColumns[j + 8] = x0 + j == 0 || x0 + j == width - 1 ? 0xFF : 0;
        keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keepColumns));
    }
    const __m128i q = _mm_set1_epi8(static_cast<char>(qp)), nine = _mm_set1_epi8(9);
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        // Window rows 2k + 1 and 2k + 2, plane rows y and y + 1.
        const int y = y0 + 2 * k;
        const __m128i count = _mm_add_epi8(_mm_add_epi8(marks[k], between(marks[k], marks[k + 1])), marks[k + 1]);
        const __m128i uniform = _mm_or_si128(_mm_cmpeq_epi8(count, zero), _mm_cmpeq_epi8(count, nine));
        const __m128i c = between(centre[k], centre[k + 1]);
        const __m128i v = _mm_avg_epu8(_mm_avg_epu8(mean[k], mean[k + 1]), between(mean[k], mean[k + 1]));
        const __m128i held = _mm_min_epu8(_mm_max_epu8(v, _mm_subs_epu8(c, q)), _mm_adds_epu8(c, q));
        const __m128i result = select(_mm_andnot_si128(keep, uniform), held, c);
        if (y != 0 && y != height - 1)
            store8(rowAt(plane, pitch, y) + x0, result);
        if (y + 1 != height - 1)
            store8High(rowAt(plane, pitch, y + 1) + x0, result);
    }
}

} // namespace

// The deringing of one block.
void oxvideo::DeringSse2(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp)
{
    if (x0 >= 1 && x0 + 9 <= width && y0 >= 1 && y0 + 9 <= height)
        deringInside(rowAt(plane, pitch, y0 - 1) + x0, pitch, thr, qp);
    else
        deringAtTheSides(plane, pitch, width, height, x0, y0, thr, qp);
}

namespace {

// Fixed-point reciprocals of 6 and 9 for the sharpening mean (a block's
// first column has six neighbours, the others nine).
constexpr int kSixth = 10923;
constexpr int kNinth = 7282;

// The larger of two vectors of signed 32-bit values, and the smaller.
inline __m128i max32(__m128i a, __m128i b)
{
    return select(_mm_cmpgt_epi32(a, b), a, b);
}

inline __m128i min32(__m128i a, __m128i b)
{
    return select(_mm_cmplt_epi32(a, b), a, b);
}

// Products of the 16-bit lanes 0..3 (low) or 4..7 (high) of a and b, as
// 32-bit values; every factor fits 16 bits.
inline __m128i mulLow32(__m128i a, __m128i b)
{
    return _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_setzero_si128()), _mm_unpacklo_epi16(b, _mm_setzero_si128()));
}

inline __m128i mulHigh32(__m128i a, __m128i b)
{
    return _mm_madd_epi16(_mm_unpackhi_epi16(a, _mm_setzero_si128()), _mm_unpackhi_epi16(b, _mm_setzero_si128()));
}

inline __m128i widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

inline __m128i absDiff8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

} // namespace

// The sharpening of one block, a row of eight samples at a time in 16- and
// 32-bit lanes with the arithmetic of the plain form.
void oxvideo::SharpenSse2(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int saveEnd, uint8_t* line,
                 const oxvideo::SharpenSettings& s)
{
    // The window: row 0 from the line buffer, rows 1 to 9 from the plane;
    // samples outside the plane are 0 (only the outermost samples, which
    // stay, would see them).
    const bool inside = x0 >= 1 && x0 + 9 <= width;
    Window w[10];
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
        const int y = y0 - 1 + i;
        if (y < 0 || y >= height) {
            w[i] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
            continue;
        }
        const uint8_t* row = i == 0 ? line + 1 : rowAt(plane, pitch, y);
        w[i] = windowOf(row, x0, width, inside);
    }
    // The block's last row is the row above of the block row below.
    const uint8_t* last = rowAt(plane, pitch, y0 + 7) + x0;
    for (int x = x0; x < saveEnd; ++x)
        line[x + 1] = last[x - x0];

    // Lane masks: the left neighbour of the first column is sharpened
    // already and takes no part; the second form takes its activity only
    // from inside the block.
    alignas(16) static constexpr uint8_t kNotFirst[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    alignas(16) static constexpr uint8_t kNotLast[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    const __m128i notFirst = load8(kNotFirst);
    const __m128i rightActive = s.variant ? load8(kNotLast) : _mm_set1_epi8(-1);
    alignas(16) uint8_t keepColumns[16] = {};
#pragma GCC unroll 16
    for (int j = 0; j < 8; ++j)
        keepColumns[j] = x0 + j == 0 || x0 + j == width - 1 ? 0xFF : 0;
    const __m128i keep = load8(keepColumns);
    const __m128i reciprocal = _mm_set_epi16(kNinth, kNinth, kNinth, kNinth, kNinth, kNinth, kNinth, kSixth);
    const __m128i gain = _mm_set1_epi16(static_cast<int16_t>(s.P));
    const __m128i cap = _mm_set1_epi32((s.P + 8) >> 4), offset = _mm_set1_epi32(s.G);
    const __m128i lowest = _mm_set1_epi32(-32);

#pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i) {
        const int y = y0 + i - 1;
        if (y == 0 || y == height - 1)
            continue;
        const __m128i v = w[i].centre;
        __m128i sum = _mm_setzero_si128(), spread = _mm_setzero_si128();
#pragma GCC unroll 16
        for (int r = i - 1; r <= i + 1; ++r) {
            const __m128i left = _mm_and_si128(w[r].left, notFirst);
            sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_add_epi16(widen(left), widen(w[r].centre)), widen(w[r].right)));
            if (s.variant && (r == 0 || r == 9))
                continue;
            __m128i d = _mm_max_epu8(_mm_and_si128(absDiff8(w[r].left, v), notFirst), absDiff8(w[r].centre, v));
            d = _mm_max_epu8(d, _mm_and_si128(absDiff8(w[r].right, v), rightActive));
            spread = _mm_max_epu8(spread, d);
        }
        const __m128i v16 = widen(v);
        const __m128i mean = _mm_mulhi_epu16(sum, reciprocal);
        const __m128i diff = _mm_sub_epi16(v16, mean);
        __m128i lo, hi;
        if (s.Q == 0) {
            lo = _mm_srai_epi32(mulLow32(gain, diff), 9);
            hi = _mm_srai_epi32(mulHigh32(gain, diff), 9);
        } else {
            const __m128i* weights = reinterpret_cast<const __m128i*>(&s.weights[(i - 1) * 8]);
            // The weights (at most 8192) and the spread fit 16 bits.
            const __m128i weight16 = _mm_packs_epi32(_mm_loadu_si128(weights), _mm_loadu_si128(weights + 1));
            const __m128i spread16 = widen(spread);
            const __m128i aLo = min32(cap, _mm_srai_epi32(mulLow32(spread16, weight16), 9));
            const __m128i aHi = min32(cap, _mm_srai_epi32(mulHigh32(spread16, weight16), 9));
            const __m128i fLo = max32(_mm_slli_epi32(_mm_add_epi32(offset, aLo), 4), lowest);
            const __m128i fHi = max32(_mm_slli_epi32(_mm_add_epi32(offset, aHi), 4), lowest);
            // f lies in -32 ... 16896 and fits 16 bits; (f * diff * 128) >> 16 is (f * diff) >> 9.
            const __m128i f16 = _mm_packs_epi32(fLo, fHi);
            lo = _mm_srai_epi32(mulLow32(f16, diff), 9);
            hi = _mm_srai_epi32(mulHigh32(f16, diff), 9);
        }
        const __m128i result = _mm_add_epi16(v16, _mm_packs_epi32(lo, hi));
        store8(rowAt(plane, pitch, y) + x0, select(keep, v, _mm_packus_epi16(result, result)));
    }
}

namespace {

// Smallest and largest of the 16-bit lanes of lo and hi.
inline void laneRangeSse2(__m128i lo, __m128i hi, uint8_t* range)
{
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0x4E));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0x4E));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, 0xB1));
    range[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(lo));
    range[1] = static_cast<uint8_t>(_mm_cvtsi128_si32(hi));
}

// The row pass of DeblockVerticalRowRangesFn eight lines at a time: the
// horizontal edges below the row first, then the vertical edges left to
// right, each edge's last input column handed on in a register; the range of
// each odd block with a block right of it from the edge's output columns 0 to
// 3 of the block and the next edge's unfiltered input columns 4 to 7.
void verticalRowRangesSse2(uint8_t* row, int pitch, int cols, const uint8_t* qp, const uint8_t* qpBelow, int thr1,
                           int thr2, uint8_t* ranges)
{
    if (qpBelow) {
        int b = 0;
        for (; b + 1 < cols; b += 2)
            horizontalEdgePairSse2(row + 8 * b, pitch, qpBelow[b], qpBelow[b + 1], thr1, thr2);
        if (b < cols)
            horizontalEdge(row + 8 * b, pitch, qpBelow[b], thr1, thr2);
    }
    alignas(16) uint8_t first[16] = {};
    for (int r = 0; r < 8; ++r)
        first[r] = rowAt(row, pitch, r)[3];
    __m128i carried = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(first)), _mm_setzero_si128());
    __m128i lastLo = _mm_setzero_si128(), lastHi = _mm_setzero_si128();
    for (int b = 1; b < cols; ++b) {
        const int x = 8 * b;
        __m128i columns[8];
        edgeColumns(row + x, pitch, columns);
        __m128i s[10];
        s[0] = carried;
#pragma GCC unroll 16
        for (int c = 0; c < 9; ++c)
            s[c + 1] = _mm_unpacklo_epi8(c % 2 ? _mm_unpackhi_epi64(columns[c / 2], columns[c / 2]) : columns[c / 2],
                                         _mm_setzero_si128());
        if (b % 2 == 0) {
            __m128i lo = lastLo, hi = lastHi;
#pragma GCC unroll 4
            for (int i = 1; i <= 4; ++i) {
                lo = _mm_min_epi16(lo, s[i]);
                hi = _mm_max_epi16(hi, s[i]);
            }
            laneRangeSse2(lo, hi, &ranges[2 * (b - 1)]);
        }
        filterEdgeLanes(s, qp[b], thr1, thr2);
        carried = s[8];
        if (b % 2 == 1) {
            lastLo = _mm_min_epi16(_mm_min_epi16(s[5], s[6]), _mm_min_epi16(s[7], s[8]));
            lastHi = _mm_max_epi16(_mm_max_epi16(s[5], s[6]), _mm_max_epi16(s[7], s[8]));
        }
        storeVerticalLanes(row + x, pitch, s);
    }
}

// The ranges of a block row, two blocks per pass.
void blockRowRangesSse2(const uint8_t* row, int pitch, int cols, uint8_t* ranges)
{
    int b = 0;
    for (; b + 1 < cols; b += 2) {
        int lo[2], hi[2];
        blockMinMaxPair(row + 8 * b, pitch, lo, hi);
        ranges[2 * b] = static_cast<uint8_t>(lo[0]);
        ranges[2 * b + 1] = static_cast<uint8_t>(hi[0]);
        ranges[2 * b + 2] = static_cast<uint8_t>(lo[1]);
        ranges[2 * b + 3] = static_cast<uint8_t>(hi[1]);
    }
    if (b < cols) {
        int lo, hi;
        blockMinMax(row + 8 * b, pitch, &lo, &hi);
        ranges[2 * b] = static_cast<uint8_t>(lo);
        ranges[2 * b + 1] = static_cast<uint8_t>(hi);
    }
}

const oxvideo::DeblockBlockFilters kSse2Filters = {&horizontalEdge, &verticalEdge, &oxvideo::DeringSse2, &blockMinMax,
                                                  &oxvideo::SharpenSse2, &horizontalEdgePairSse2, nullptr, &blockMinMaxPair,
                                                  &areaMinMax, &verticalEdgeRowsSse2, &verticalRowRangesSse2, &blockRowRangesSse2,
                                                  &verticalEdgeRowsSse2Ranges, &horizontalRowFromSse2};

} // namespace

void DeblockPictureKernelSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                              int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange,
                              int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                              int flags)
{
    oxvideo::RunDeblockKernel(dst, dstPitch, src, srcPitch, qp, qpPitch, qpCols, qpRows, shift, width, height, thr1, thr2,
                              deringRange, P, Q, R, S, sharpenVariant, lineBuffer, flags, kSse2Filters);
}

// ---- AVX2 form ---------------------------------------------------------
// The edge filter on sixteen lines at once: two edges per call. Only the
// functions marked OX_AVX2 use AVX2; the selector returns the form only when
// the processor has it.
#define OX_AVX2 __attribute__((target("avx2")))

namespace {

OX_AVX2 inline __m256i absDiff256(__m256i a, __m256i b)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}

OX_AVX2 inline __m256i select256(__m256i mask, __m256i ifSet, __m256i ifClear)
{
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

// 2a - 5b + 5c - 2d
OX_AVX2 inline __m256i edgeMeasure256(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i outer = _mm256_sub_epi16(a, d), inner = _mm256_sub_epi16(c, b);
    return _mm256_add_epi16(_mm256_add_epi16(outer, outer), _mm256_add_epi16(_mm256_slli_epi16(inner, 2), inner));
}

// filterEdgeLanes on sixteen lines, each with its quantiser in q.
OX_AVX2 inline __attribute__((always_inline)) void filterEdgeLanes256(__m256i s[10], __m256i q, int thr1, int thr2)
{
    const __m256i flatLimit = _mm256_set1_epi16(static_cast<int16_t>(std::clamp(thr1, -1, 255) + 1));
    const __m256i one = _mm256_set1_epi16(1);
    __m256i count = _mm256_setzero_si256();
    __m256i hi = s[1], lo = s[1];
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        count = _mm256_sub_epi16(count, _mm256_cmpgt_epi16(flatLimit, absDiff256(s[i], s[i + 1])));
        if (i >= 2 && i <= 8) {
            hi = _mm256_max_epi16(hi, s[i]);
            lo = _mm256_min_epi16(lo, s[i]);
        }
    }
    const __m256i countPasses =
        _mm256_cmpgt_epi16(count, _mm256_set1_epi16(static_cast<int16_t>(std::clamp(thr2, 0, 10) - 1)));
    const __m256i rangePasses =
        _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_add_epi16(q, q), one), _mm256_sub_epi16(hi, lo));
    const __m256i flat = _mm256_and_si256(countPasses, rangePasses);
    const unsigned flatLanes = static_cast<unsigned>(_mm256_movemask_epi8(flat));

    // As in filterEdgeLanes: the step of the other mode first.
    const __m256i zero = _mm256_setzero_si256();
    __m256i d = zero;
    if (flatLanes != 0xFFFFFFFFu) {
        const __m256i a0 = edgeMeasure256(s[3], s[4], s[5], s[6]);
        const __m256i a0Abs = _mm256_abs_epi16(a0);
        const __m256i m = _mm256_min_epi16(_mm256_abs_epi16(edgeMeasure256(s[1], s[2], s[3], s[4])),
                                           _mm256_abs_epi16(edgeMeasure256(s[5], s[6], s[7], s[8])));
        const __m256i excess = _mm256_sub_epi16(a0Abs, m);
        const __m256i gate = _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_slli_epi16(q, 3), a0Abs),
                                              _mm256_cmpgt_epi16(excess, zero));
        const __m256i rising = _mm256_cmpgt_epi16(s[5], s[4]);
        const __m256i a0Positive = _mm256_cmpgt_epi16(a0, zero);
        const __m256i towards = _mm256_xor_si256(_mm256_xor_si256(rising, a0Positive), _mm256_set1_epi16(-1));
        const __m256i step = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(excess, 2), excess), _mm256_set1_epi16(32)), 6);
        d = _mm256_min_epi16(step, _mm256_srli_epi16(absDiff256(s[4], s[5]), 1));
        d = _mm256_and_si256(d, _mm256_andnot_si256(flat, _mm256_and_si256(gate, towards)));
        d = select256(a0Positive, d, _mm256_sub_epi16(zero, d));
    }

    if (flatLanes != 0) {
        const __m256i qLimit = _mm256_add_epi16(q, one);
        const __m256i p0 = select256(_mm256_cmpgt_epi16(qLimit, absDiff256(s[1], s[0])), s[0], s[1]);
        const __m256i p9 = select256(_mm256_cmpgt_epi16(qLimit, absDiff256(s[8], s[9])), s[9], s[8]);
        __m256i t[16];
#pragma GCC unroll 16
        for (int k = -3; k <= 12; ++k)
            t[k + 3] = k < 1 ? p0 : k > 8 ? p9 : s[k];
        // The taps 1 1 2 2 4 2 2 1 1 as the sum of nine, the sum of the five
        // middle ones and twice the centre, both sums kept as the window moves.
        const __m256i* c = &t[4]; // the sample at 1
        __m256i nine = _mm256_set1_epi16(8), five = _mm256_add_epi16(c[-2], c[-1]);
#pragma GCC unroll 16
        for (int k = -4; k <= 4; ++k)
            nine = _mm256_add_epi16(nine, c[k]);
#pragma GCC unroll 4
        for (int k = 0; k <= 2; ++k)
            five = _mm256_add_epi16(five, c[k]);
#pragma GCC unroll 8
        for (int n = 1; n <= 8; ++n) {
            const __m256i* w = &t[n + 3];
            if (n > 1) {
                nine = _mm256_add_epi16(_mm256_sub_epi16(nine, w[-5]), w[4]);
                five = _mm256_add_epi16(_mm256_sub_epi16(five, w[-3]), w[2]);
            }
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(nine, five), _mm256_add_epi16(w[0], w[0]));
            s[n] = select256(flat, _mm256_srli_epi16(sum, 4), s[n]);
        }
    }
    s[4] = _mm256_add_epi16(s[4], d);
    s[5] = _mm256_sub_epi16(s[5], d);
}

OX_AVX2 inline __m256i quantisers(int low, int high)
{
    return _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(low)), _mm_set1_epi16(static_cast<int16_t>(high)));
}

// Rows 3 to 12 of the sixteen columns at `above`; rows 4 to 11 are written.
OX_AVX2 void horizontalEdgePair(uint8_t* above, int pitch, int qpLeft, int qpRight, int thr1, int thr2)
{
    __m256i s[10];
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i)
        s[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(above, pitch, 3 + i))));
    filterEdgeLanes256(s, quantisers(qpLeft, qpRight), thr1, thr2);
#pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s[i], s[i]), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 3 + i)), _mm256_castsi256_si128(packed));
    }
}

// horizontalRowFromSse2 with two edges per pass.
OX_AVX2 void horizontalRowFromAvx2(uint8_t* row, int pitch, const uint8_t* source, int sourcePitch, int cols,
                                   const uint8_t* qpBelow, int thr1, int thr2)
{
    int bx = 0;
    for (; bx + 1 < cols; bx += 2) {
        uint8_t* const above = row + 8 * bx;
        const uint8_t* const from = source + 8 * bx;
        __m256i s[10];
        s[0] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(above, pitch, 3))));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(from, sourcePitch, 12)));
#pragma GCC unroll 16
        for (int i = 1; i < 10; ++i)
            s[i] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAt(from, sourcePitch, 3 + i))));
        filterEdgeLanes256(s, quantisers(qpBelow[bx], qpBelow[bx + 1]), thr1, thr2);
#pragma GCC unroll 16
        for (int i = 1; i <= 8; ++i) {
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(s[i], s[i]), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 3 + i)), _mm256_castsi256_si128(packed));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowAt(above, pitch, 12)), last);
    }
    if (bx < cols)
        horizontalRowFromSse2(row + 8 * bx, pitch, source + 8 * bx, sourcePitch, 1, qpBelow + bx, thr1, thr2);
}

// The vertical edge at `right` in the low lanes, the horizontal edge below
// `above` in the high lanes.
OX_AVX2 void verticalAndHorizontalEdges(uint8_t* right, int qpVertical, uint8_t* above, int qpHorizontal, int pitch,
                                        int thr1, int thr2)
{
    __m128i v[10], h[10];
    verticalLanes(right, pitch, v);
    horizontalLanes(above, pitch, h);
    __m256i s[10];
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i)
        s[i] = _mm256_setr_m128i(v[i], h[i]);
    filterEdgeLanes256(s, quantisers(qpVertical, qpHorizontal), thr1, thr2);
#pragma GCC unroll 16
    for (int i = 1; i <= 8; ++i) {
        v[i] = _mm256_castsi256_si128(s[i]);
        h[i] = _mm256_extracti128_si256(s[i], 1);
    }
    storeVerticalLanes(right, pitch, v);
    storeHorizontalLanes(above, pitch, h);
}

// The filter of sixteen lines on bytes as filterEdgeBytes, all sixteen in
// one register of 16-bit lanes.
struct EdgeBytesAvx2 {
    OX_AVX2 static void filter(const __m128i b[10], int qpLow, int qpHigh, int thr1, int thr2, __m128i rows[8])
    {
        __m256i s[10];
#pragma GCC unroll 16
        for (int i = 0; i < 10; ++i)
            s[i] = _mm256_cvtepu8_epi16(b[i]);
        filterEdgeLanes256(s, quantisers(qpLow, qpHigh), thr1, thr2);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            // Samples 2j + 1 and 2j + 2, each back in the order of its lines.
            const __m256i packed =
                _mm256_permute4x64_epi64(_mm256_packus_epi16(s[2 * j + 1], s[2 * j + 2]), 0xD8);
            rows[2 * j] = _mm256_castsi256_si128(packed);
            rows[2 * j + 1] = _mm256_extracti128_si256(packed, 1);
        }
    }
};

// The vertical edges of sixteen rows as verticalEdgeRowsSse2Ranges does,
// sixteen lines per filter pass.
OX_AVX2 __attribute__((flatten)) void verticalEdgeRowsAvx2Ranges(uint8_t* rows, int pitch, int cols,
                                                                 const uint8_t* qpUpper, const uint8_t* qpLower,
                                                                 int thr1, int thr2, uint8_t* rangesUpper,
                                                                 uint8_t* rangesLower)
{
    verticalEdgeRowsWalk<EdgeBytesAvx2>(rows, pitch, cols, qpUpper, qpLower, thr1, thr2, rangesUpper, rangesLower);
}

OX_AVX2 void verticalEdgeRows(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper, const uint8_t* qpLower,
                              int thr1, int thr2)
{
    verticalEdgeRowsAvx2Ranges(rows, pitch, cols, qpUpper, qpLower, thr1, thr2, nullptr, nullptr);
}

// Smallest and largest of the 16-bit lanes of lo and hi (values 0 to 255).
OX_AVX2 inline void laneRange(__m128i lo, __m128i hi, uint8_t* range)
{
    range[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(lo)));
    range[1] = static_cast<uint8_t>(255 - _mm_cvtsi128_si32(_mm_minpos_epu16(_mm_sub_epi16(_mm_set1_epi16(255), hi))));
}

// The vertical edges of eight rows, left to right, each edge's last input
// column handed on in a register as in verticalEdgeRows; with qpBelow the
// horizontal edge below block b + 2 in the high lanes of the pass of the
// vertical edge left of b, after those below blocks 0 to 2, so that no load
// meets a store of the step before. The range of each odd block with a block
// right of it from the edge's output columns 0 to 3 of the block and the next
// edge's unfiltered input columns 4 to 7.
OX_AVX2 void verticalRowRanges(uint8_t* row, int pitch, int cols, const uint8_t* qp, const uint8_t* qpBelow,
                               int thr1, int thr2, uint8_t* ranges)
{
    if (qpBelow) {
        horizontalEdgePair(row, pitch, qpBelow[0], qpBelow[1], thr1, thr2);
        if (cols > 2)
            horizontalEdge(row + 16, pitch, qpBelow[2], thr1, thr2);
    }
    alignas(16) uint8_t first[16] = {};
    for (int r = 0; r < 8; ++r)
        first[r] = rowAt(row, pitch, r)[3];
    __m128i carried = _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(first)), _mm_setzero_si128());
    // The smallest and largest of the last four output columns of the edge before.
    __m128i lastLo = _mm_setzero_si128(), lastHi = _mm_setzero_si128();
    for (int b = 1; b < cols; ++b) {
        const int x = 8 * b;
        __m128i columns[8];
        edgeColumns(row + x, pitch, columns);
        __m128i s[10];
        s[0] = carried;
#pragma GCC unroll 16
        for (int c = 0; c < 9; ++c)
            s[c + 1] = _mm_unpacklo_epi8(c % 2 ? _mm_unpackhi_epi64(columns[c / 2], columns[c / 2]) : columns[c / 2],
                                         _mm_setzero_si128());
        if (b % 2 == 0) {
            __m128i lo = lastLo, hi = lastHi;
#pragma GCC unroll 4
            for (int i = 1; i <= 4; ++i) {
                lo = _mm_min_epi16(lo, s[i]);
                hi = _mm_max_epi16(hi, s[i]);
            }
            laneRange(lo, hi, &ranges[2 * (b - 1)]);
        }
        const int hx = b + 2;
        if (qpBelow && hx < cols) {
            uint8_t* above = row + 8 * hx;
            __m128i h[10];
            horizontalLanes(above, pitch, h);
            __m256i both[10];
#pragma GCC unroll 16
            for (int i = 0; i < 10; ++i)
                both[i] = _mm256_setr_m128i(s[i], h[i]);
            filterEdgeLanes256(both, quantisers(qp[b], qpBelow[hx]), thr1, thr2);
#pragma GCC unroll 16
            for (int i = 1; i <= 8; ++i) {
                s[i] = _mm256_castsi256_si128(both[i]);
                h[i] = _mm256_extracti128_si256(both[i], 1);
            }
            storeHorizontalLanes(above, pitch, h);
        } else {
            filterEdgeLanes(s, qp[b], thr1, thr2);
        }
        carried = s[8];
        if (b % 2 == 1) {
            lastLo = _mm_min_epi16(_mm_min_epi16(s[5], s[6]), _mm_min_epi16(s[7], s[8]));
            lastHi = _mm_max_epi16(_mm_max_epi16(s[5], s[6]), _mm_max_epi16(s[7], s[8]));
        }
        storeVerticalLanes(row + x, pitch, s);
    }
}

// Four window rows per register: rows 4g to 4g + 3, one in each 64-bit quarter.
OX_AVX2 inline __m256i fourRows(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm256_setr_m128i(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(c, d));
}

// The rows one (by1) and two (by2) below those of a, continuing into b.
OX_AVX2 inline __m256i by2(__m256i a, __m256i b)
{
    return _mm256_permute2x128_si256(a, b, 0x21);
}

OX_AVX2 inline __m256i by1(__m256i a, __m256i b)
{
    return _mm256_alignr_epi8(by2(a, b), a, 8);
}

// 1 in each byte of v above the threshold, else 0.
OX_AVX2 inline __m256i aboveMark(__m256i v, __m256i threshold, __m256i one)
{
    return _mm256_andnot_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(v, threshold), _mm256_setzero_si256()), one);
}

// DeringSse2 on four rows of the block per register.
OX_AVX2 void deringAvx2(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp)
{
    const bool inside = x0 >= 1 && x0 + 9 <= width;
    Window w[12];
#pragma GCC unroll 16
    for (int i = 0; i < 12; ++i) {
        const int y = y0 - 1 + i;
        if (i >= 10 || y < 0 || y >= height) {
            w[i] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        } else if (inside) {
            // Eight-byte loads on the block grid (x0 is at least 8), which
            // take the stores of the deringing of the block before whole.
            const uint8_t* r = rowAt(plane, pitch, y) + x0;
            const __m128i centre = load8(r);
            w[i] = {_mm_srli_si128(_mm_unpacklo_epi64(load8(r - 8), centre), 7), centre, load8(r + 1)};
        } else {
            w[i] = windowOf(rowAt(plane, pitch, y), x0, width, false);
        }
    }
    const __m256i threshold = _mm256_set1_epi8(static_cast<char>(thr)), one = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i mean[3], marks[3], centre[3];
#pragma GCC unroll 4
    for (int g = 0; g < 3; ++g) {
        const Window* r = &w[4 * g];
        const __m256i left = fourRows(r[0].left, r[1].left, r[2].left, r[3].left);
        const __m256i right = fourRows(r[0].right, r[1].right, r[2].right, r[3].right);
        centre[g] = fourRows(r[0].centre, r[1].centre, r[2].centre, r[3].centre);
        mean[g] = _mm256_avg_epu8(_mm256_avg_epu8(left, right), centre[g]);
        marks[g] = _mm256_add_epi8(_mm256_add_epi8(aboveMark(left, threshold, one), aboveMark(right, threshold, one)),
                                   aboveMark(centre[g], threshold, one));
    }
    int64_t keepColumns = 0;
    for (int j = 0; j < 8; ++j)
        if (x0 + j == 0 || x0 + j == width - 1)
            keepColumns |= int64_t{0xFF} << (8 * j);
    const __m256i keep = _mm256_set1_epi64x(keepColumns);
    const __m256i q = _mm256_set1_epi8(static_cast<char>(qp)), nine = _mm256_set1_epi8(9);
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
        // Window rows 4g + 1 to 4g + 4, plane rows y to y + 3.
        const int y = y0 + 4 * g;
        const __m256i count = _mm256_add_epi8(_mm256_add_epi8(marks[g], by1(marks[g], marks[g + 1])),
                                              by2(marks[g], marks[g + 1]));
        const __m256i uniform = _mm256_or_si256(_mm256_cmpeq_epi8(count, zero), _mm256_cmpeq_epi8(count, nine));
        const __m256i c = by1(centre[g], centre[g + 1]);
        const __m256i v = _mm256_avg_epu8(_mm256_avg_epu8(mean[g], by2(mean[g], mean[g + 1])),
                                          by1(mean[g], mean[g + 1]));
        const __m256i held = _mm256_min_epu8(_mm256_max_epu8(v, _mm256_subs_epu8(c, q)), _mm256_adds_epu8(c, q));
        const __m256i result = _mm256_blendv_epi8(c, held, _mm256_andnot_si256(keep, uniform));
        const __m128i halves[2] = {_mm256_castsi256_si128(result), _mm256_extracti128_si256(result, 1)};
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            if (y + j == 0 || y + j == height - 1)
                continue;
            uint8_t* out = rowAt(plane, pitch, y + j) + x0;
            if (j % 2)
                store8High(out, halves[j / 2]);
            else
                store8(out, halves[j / 2]);
        }
    }
}

// areaMinMax with the upper and lower block rows of the area in the two
// halves of a register.
// The 16 bytes at p from two eight-byte loads on the block grid, which take
// the stores of a deringing whole.
OX_AVX2 inline __m128i loadTwoBlocks(const uint8_t* p)
{
    return load8Pair(p, p + 8);
}

// Row r of the area in the low half, row r + 8 in the high half.
OX_AVX2 inline __m256i areaRows(const uint8_t* area, int pitch, int r)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(loadTwoBlocks(rowAt(area, pitch, r))),
                                   loadTwoBlocks(rowAt(area, pitch, r + 8)), 1);
}

// Each 64-bit quarter of the row minima `lo` and maxima `hi` is one block:
// folds it to the smallest byte, of the samples in the even dword and of
// their complements in the odd one.
OX_AVX2 __m256i quarterMinAndNotMax(__m256i lo, __m256i hi)
{
    const __m256i notHi = _mm256_xor_si256(hi, _mm256_set1_epi8(-1));
    const __m256i a = _mm256_min_epu8(lo, _mm256_shuffle_epi32(lo, 0xB1));
    const __m256i b = _mm256_min_epu8(notHi, _mm256_shuffle_epi32(notHi, 0xB1));
    __m256i c = _mm256_blend_epi32(a, b, 0xAA);
    c = _mm256_min_epu8(c, _mm256_srli_epi32(c, 16));
    return _mm256_min_epu8(c, _mm256_srli_epi32(c, 8));
}

OX_AVX2 void areaMinMaxAvx2(const uint8_t* area, int pitch, int min[4], int max[4])
{
    __m256i lo = areaRows(area, pitch, 0), hi = lo;
#pragma GCC unroll 8
    for (int r = 1; r < 8; ++r) {
        const __m256i v = areaRows(area, pitch, r);
        lo = _mm256_min_epu8(lo, v);
        hi = _mm256_max_epu8(hi, v);
    }
    __m256i c = quarterMinAndNotMax(lo, hi);
    // Bytes 0, 4, 8, 12 of each half: min, 255 - max of the left block, then of the right.
    c = _mm256_shuffle_epi8(c, _mm256_set1_epi32(0x0C080400));
    const uint32_t upper = static_cast<uint32_t>(_mm256_cvtsi256_si32(c));
    const uint32_t lower = static_cast<uint32_t>(_mm256_extract_epi32(c, 4));
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        min[i] = static_cast<int>((upper >> (16 * i)) & 0xFF);
        max[i] = 255 - static_cast<int>((upper >> (16 * i + 8)) & 0xFF);
        min[2 + i] = static_cast<int>((lower >> (16 * i)) & 0xFF);
        max[2 + i] = 255 - static_cast<int>((lower >> (16 * i + 8)) & 0xFF);
    }
}

// The ranges of a block row, four blocks per pass (each 64-bit quarter of a
// register one block), the last ones by the SSE2 form.
OX_AVX2 void blockRowRangesAvx2(const uint8_t* row, int pitch, int cols, uint8_t* ranges)
{
    int b = 0;
    for (; b + 3 < cols; b += 4) {
        const uint8_t* p = row + 8 * b;
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), hi = lo;
#pragma GCC unroll 8
        for (int r = 1; r < 8; ++r) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowAt(p, pitch, r)));
            lo = _mm256_min_epu8(lo, v);
            hi = _mm256_max_epu8(hi, v);
        }
        __m256i c = quarterMinAndNotMax(lo, hi);
        // Bytes 0, 4, 8, 12 of each half: min, 255 - max of its two blocks.
        c = _mm256_xor_si256(_mm256_shuffle_epi8(c, _mm256_set1_epi32(0x0C080400)), _mm256_set1_epi32(0xFF00FF00));
        store8(ranges + 2 * b, _mm_unpacklo_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1)));
    }
    if (b < cols)
        blockRowRangesSse2(row + 8 * b, pitch, cols - b, ranges + 2 * b);
}

oxvideo::DeblockBlockFilters avx2Filters()
{
    oxvideo::DeblockBlockFilters filters = kSse2Filters;
    filters.dering = &deringAvx2;
    filters.horizontalPair = &horizontalEdgePair;
    filters.verticalAndHorizontal = &verticalAndHorizontalEdges;
    filters.areaMinMax = &areaMinMaxAvx2;
    filters.verticalRows = &verticalEdgeRows;
    filters.verticalRowRanges = &verticalRowRanges;
    filters.rowRanges = &blockRowRangesAvx2;
    filters.verticalRowsRanges = &verticalEdgeRowsAvx2Ranges;
    filters.horizontalRowFrom = &horizontalRowFromAvx2;
    return filters;
}

const oxvideo::DeblockBlockFilters kAvx2Filters = avx2Filters();

} // namespace

void DeblockPictureKernelAvx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                              int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2,
                              int deringRange, int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant,
                              uint8_t* lineBuffer, int flags)
{
    oxvideo::RunDeblockKernel(dst, dstPitch, src, srcPitch, qp, qpPitch, qpCols, qpRows, shift, width, height, thr1, thr2,
                              deringRange, P, Q, R, S, sharpenVariant, lineBuffer, flags, kAvx2Filters);
}

#endif
