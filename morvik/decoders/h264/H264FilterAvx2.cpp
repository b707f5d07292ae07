// AVX2 forms of the loop filters of modes 0, 1 and 2: every edge is one pass
// over 16 lines in 16-bit lanes. Vertical luma edges are filtered in a
// transposed macroblock (columns as registers), and the two chroma planes go
// through each edge together (Cb in lanes 0-7, Cr in lanes 8-15). Each line
// gets the samples of the plain form. Only functions marked with the target
// attribute use AVX2; the kernel table takes them only when the processor has it.
#include "morvik/decoders/h264/H264Kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define H264_AVX2 __attribute__((target("avx2")))
#define H264_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace morvik::h264 {

namespace {

enum class Ops { Standard, Early };

H264_AVX2_INLINE __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
H264_AVX2_INLINE void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
H264_AVX2_INLINE __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
H264_AVX2_INLINE void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

H264_AVX2_INLINE int32_t Load32(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

H264_AVX2_INLINE void Store32(uint8_t* p, int32_t v) { __builtin_memcpy(p, &v, 4); }

// 16 bytes widened to 16-bit lanes, and back (the values stay within 0 to 255).
H264_AVX2_INLINE __m256i Widen(__m128i v) { return _mm256_cvtepu8_epi16(v); }
H264_AVX2_INLINE __m128i Narrow(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

H264_AVX2_INLINE __m256i Abs16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
H264_AVX2_INLINE __m256i Less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
H264_AVX2_INLINE __m256i Select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }
H264_AVX2_INLINE __m256i Clamp16(__m256i v, __m256i lo, __m256i hi)
{
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}

// The normal filter: tc0 per lane (tcBase); ap and aq are the side masks.
// Writes the new p0, q0 and, for luma, p1 and q1.
H264_AVX2_INLINE void Normal(__m256i p0, __m256i p1, __m256i p2, __m256i q0, __m256i q1, __m256i q2,
                             __m256i tcBase, __m256i ap, __m256i aq, bool luma, bool early, __m256i& np0,
                             __m256i& np1, __m256i& nq0, __m256i& nq1)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), four = _mm256_set1_epi16(4);
    // tc: tC0 plus ap and aq (luma, and chroma in mode 0), or tC0 + 1 (chroma of modes 1 and 2).
    const __m256i tc = (luma || early) ? _mm256_sub_epi16(_mm256_sub_epi16(tcBase, ap), aq)
                                       : _mm256_add_epi16(tcBase, one);
    const __m256i negTc = _mm256_sub_epi16(zero, tc);
    __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1));
    delta = Clamp16(_mm256_srai_epi16(_mm256_add_epi16(delta, four), 3), negTc, tc);
    const __m256i max = _mm256_set1_epi16(255);
    np0 = Clamp16(_mm256_add_epi16(p0, delta), zero, max);
    nq0 = Clamp16(_mm256_sub_epi16(q0, delta), zero, max);
    if (!luma)
        return;
    const __m256i negTc0 = _mm256_sub_epi16(zero, tcBase);
    __m256i cp, cq;
    if (early) {
        cp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(np0, p2), _mm256_slli_epi16(p1, 1)), 1);
        cq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(nq0, q2), _mm256_slli_epi16(q1, 1)), 1);
    } else {
        const __m256i avg = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p0, q0), one), 1);
        cp = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1);
        cq = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1);
    }
    np1 = Select(ap, _mm256_add_epi16(p1, Clamp16(cp, negTc0, tcBase)), p1);
    nq1 = Select(aq, _mm256_add_epi16(q1, Clamp16(cq, negTc0, tcBase)), q1);
}

// Filters the 16 lines of rows[0..7] (p3 p2 p1 p0 q0 q1 q2 q3) in place:
// strength and tc0 per lane, thresholds of the plane.
H264_AVX2_INLINE void FilterLanes(__m256i* rows, __m256i strength, __m256i tc0, const H264EdgeThresholds& t,
                                  bool allStrong, bool luma, Ops ops)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi16(int16_t(t.alpha)), beta = _mm256_set1_epi16(int16_t(t.beta));
    const __m256i p3 = rows[0], p2 = rows[1], p1 = rows[2], p0 = rows[3];
    const __m256i q0 = rows[4], q1 = rows[5], q2 = rows[6], q3 = rows[7];
    const __m256i d = Abs16(p0, q0);
    const __m256i active =
        _mm256_and_si256(_mm256_and_si256(Less(d, alpha), Less(Abs16(p1, p0), beta)),
                         _mm256_and_si256(Less(Abs16(q1, q0), beta), _mm256_cmpgt_epi16(strength, zero)));
    if (_mm256_testz_si256(active, active))
        return;
    const __m256i ap = Less(Abs16(p2, p0), beta), aq = Less(Abs16(q2, q0), beta);
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    __m256i np0 = p0, np1 = p1, np2 = p2, nq0 = q0, nq1 = q1, nq2 = q2;

    if (!allStrong) {
        Normal(p0, p1, p2, q0, q1, q2, tc0, ap, aq, luma, ops == Ops::Early, np0, np1, nq0, nq1);
    } else if (ops == Ops::Standard) {
        const __m256i wp0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), _mm256_add_epi16(q1, two)), 2);
        const __m256i wq0 = _mm256_srai_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), _mm256_add_epi16(p1, two)), 2);
        if (!luma) {
            np0 = wp0;
            nq0 = wq0;
        } else {
            const __m256i small = Less(d, _mm256_set1_epi16(int16_t((t.alpha >> 2) + 2)));
            const __m256i useP = _mm256_and_si256(ap, small), useQ = _mm256_and_si256(aq, small);
            const __m256i p0q0 = _mm256_add_epi16(p0, q0);
            const __m256i sp0 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(p2, _mm256_slli_epi16(_mm256_add_epi16(p1, p0q0), 1)),
                                 _mm256_add_epi16(q1, four)),
                3);
            const __m256i sp1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, p1), _mm256_add_epi16(p0q0, two)), 2);
            const __m256i sp2 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)),
                                 _mm256_add_epi16(_mm256_add_epi16(p1, p0q0), four)),
                3);
            const __m256i sq0 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(q2, _mm256_slli_epi16(_mm256_add_epi16(q1, p0q0), 1)),
                                 _mm256_add_epi16(p1, four)),
                3);
            const __m256i sq1 = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, q1), _mm256_add_epi16(p0q0, two)), 2);
            const __m256i sq2 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)),
                                 _mm256_add_epi16(_mm256_add_epi16(q1, p0q0), four)),
                3);
            np0 = Select(useP, sp0, wp0);
            np1 = Select(useP, sp1, p1);
            np2 = Select(useP, sp2, p2);
            nq0 = Select(useQ, sq0, wq0);
            nq1 = Select(useQ, sq1, q1);
            nq2 = Select(useQ, sq2, q2);
        }
    } else {
        // Mode 0 with all strengths 4: the strong formulas where the step is
        // small, else the normal filter of strength 4.
        const __m256i strongCase =
            _mm256_and_si256(_mm256_and_si256(Less(d, _mm256_set1_epi16(int16_t(t.quantiser >> 2))), _mm256_and_si256(ap, aq)),
                             _mm256_cmpgt_epi16(d, _mm256_set1_epi16(1)));
        Normal(p0, p1, p2, q0, q1, q2, _mm256_set1_epi16(int16_t(t.tc0[4])), ap, aq, luma, true, np0, np1, nq0, nq1);
        // (a + 2b + 2c + 2d + e + 4) >> 3
        auto sum8 = [four](__m256i a, __m256i b, __m256i c, __m256i dd, __m256i e) H264_AVX2 {
            return _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(a, e),
                                 _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(_mm256_add_epi16(b, c), dd), 1), four)),
                3);
        };
        np0 = Select(strongCase, sum8(p2, p1, p0, q0, q1), np0);
        nq0 = Select(strongCase, sum8(p1, p0, q0, q1, q2), nq0);
        np1 = Select(strongCase, sum8(p3, p2, p1, p0, q0), np1);
        nq1 = Select(strongCase, sum8(p0, q0, q1, q2, q3), nq1);
        if (luma) {
            const __m256i sp2 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1), _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)),
                                 _mm256_add_epi16(_mm256_add_epi16(p1, _mm256_add_epi16(p0, q0)), four)),
                3);
            const __m256i sq2 = _mm256_srai_epi16(
                _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1), _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)),
                                 _mm256_add_epi16(_mm256_add_epi16(q1, _mm256_add_epi16(q0, p0)), four)),
                3);
            np2 = Select(strongCase, sp2, p2);
            nq2 = Select(strongCase, sq2, q2);
        }
    }
    rows[1] = Select(active, np2, p2);
    rows[2] = Select(active, np1, p1);
    rows[3] = Select(active, np0, p0);
    rows[4] = Select(active, nq0, q0);
    rows[5] = Select(active, nq1, q1);
    rows[6] = Select(active, nq2, q2);
}

// Per-lane strengths and tc0 of one edge from its four segment bytes; lanes
// take segment lane / 4 (luma) or (lane mod 8) / 2 (the two chroma planes).
struct EdgeLaneValues {
    __m256i strength, tc0;
};

H264_AVX2_INLINE EdgeLaneValues LaneValues(uint32_t word, __m128i tc0Table, bool luma)
{
    const __m128i segments = _mm_cvtsi32_si128(int32_t(word));
    const __m128i spread = luma ? _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)
                                : _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3);
    const __m128i strength = _mm_shuffle_epi8(segments, spread);
    return {Widen(strength), Widen(_mm_shuffle_epi8(tc0Table, strength))};
}

// One edge over rows[0..7] (p3 p2 p1 p0 q0 q1 q2 q3 as 16-bit lanes).
H264_AVX2_INLINE void FilterEdge(__m256i* rows, uint32_t word, __m128i tc0Table, const H264EdgeThresholds& t,
                                 bool luma, Ops ops)
{
    const EdgeLaneValues v = LaneValues(word, tc0Table, luma);
    FilterLanes(rows, v.strength, v.tc0, t, word == 0x04040404u, luma, ops);
}

H264_AVX2_INLINE __m128i Tc0Table(const H264EdgeThresholds& t)
{
    return _mm_setr_epi8(int8_t(t.tc0[0]), int8_t(t.tc0[1]), int8_t(t.tc0[2]), int8_t(t.tc0[3]), int8_t(t.tc0[4]),
                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// 16 lines of 16 bytes (line i and line i + 8 in the two halves of lines[i])
// to 16 columns of 16 lines in 16-bit lanes.
H264_AVX2_INLINE void LinesToColumns(const __m256i* a, __m256i* cols)
{
    __m256i b[8], c[8];
    for (int k = 0; k < 4; ++k) {
        b[2 * k] = _mm256_unpacklo_epi8(a[2 * k], a[2 * k + 1]);     // columns 0-7 of lines 2k, 2k + 1
        b[2 * k + 1] = _mm256_unpackhi_epi8(a[2 * k], a[2 * k + 1]); // columns 8-15
    }
    for (int h = 0; h < 2; ++h) {
        // Lines 4h to 4h + 3, four columns each.
        const __m256i* s = b + 4 * h;
        c[4 * h] = _mm256_unpacklo_epi16(s[0], s[2]);
        c[4 * h + 1] = _mm256_unpackhi_epi16(s[0], s[2]);
        c[4 * h + 2] = _mm256_unpacklo_epi16(s[1], s[3]);
        c[4 * h + 3] = _mm256_unpackhi_epi16(s[1], s[3]);
    }
    const __m256i zero = _mm256_setzero_si256();
    for (int g = 0; g < 4; ++g) {
        // Columns 4g to 4g + 3 of lines 0-7 (and 8-15 in the upper half).
        const __m256i lo = _mm256_unpacklo_epi32(c[g], c[4 + g]);
        const __m256i hi = _mm256_unpackhi_epi32(c[g], c[4 + g]);
        cols[4 * g] = _mm256_unpacklo_epi8(lo, zero);
        cols[4 * g + 1] = _mm256_unpackhi_epi8(lo, zero);
        cols[4 * g + 2] = _mm256_unpacklo_epi8(hi, zero);
        cols[4 * g + 3] = _mm256_unpackhi_epi8(hi, zero);
    }
}

// The inverse of LinesToColumns.
H264_AVX2_INLINE void ColumnsToLines(const __m256i* cols, __m256i* lines)
{
    __m256i f[8];
    for (int g = 0; g < 4; ++g) {
        // Columns 4g to 4g + 3: one byte per line, lines 0-7 (8-15 above).
        const __m256i d0 = _mm256_packus_epi16(cols[4 * g], cols[4 * g + 1]);
        const __m256i d1 = _mm256_packus_epi16(cols[4 * g + 2], cols[4 * g + 3]);
        const __m256i e0 = _mm256_unpacklo_epi8(d0, d1); // columns 4g, 4g + 2
        const __m256i e1 = _mm256_unpackhi_epi8(d0, d1); // columns 4g + 1, 4g + 3
        f[2 * g] = _mm256_unpacklo_epi8(e0, e1);         // lines 0-3, four bytes each
        f[2 * g + 1] = _mm256_unpackhi_epi8(e0, e1);     // lines 4-7
    }
    for (int h = 0; h < 2; ++h) {
        // Lines 4h to 4h + 3.
        const __m256i l01a = _mm256_unpacklo_epi32(f[h], f[2 + h]);     // lines 0, 1: columns 0-7
        const __m256i l23a = _mm256_unpackhi_epi32(f[h], f[2 + h]);     // lines 2, 3
        const __m256i l01b = _mm256_unpacklo_epi32(f[4 + h], f[6 + h]); // columns 8-15
        const __m256i l23b = _mm256_unpackhi_epi32(f[4 + h], f[6 + h]);
        lines[4 * h] = _mm256_unpacklo_epi64(l01a, l01b);
        lines[4 * h + 1] = _mm256_unpackhi_epi64(l01a, l01b);
        lines[4 * h + 2] = _mm256_unpacklo_epi64(l23a, l23b);
        lines[4 * h + 3] = _mm256_unpackhi_epi64(l23a, l23b);
    }
}

// Four bytes of 16 lines (p, 'along' apart) as four columns of 16-bit lanes, and back.
H264_AVX2_INLINE __m128i ByColumn4x4(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

H264_AVX2_INLINE void LoadColumns4(const uint8_t* p, int32_t along, __m256i* cols)
{
    __m128i g[4];
    for (int k = 0; k < 4; ++k) {
        const uint8_t* line = p + 4 * k * along;
        g[k] = ByColumn4x4(_mm_setr_epi32(Load32(line), Load32(line + along), Load32(line + 2 * along),
                                          Load32(line + 3 * along)));
    }
    const __m128i u0 = _mm_unpacklo_epi32(g[0], g[1]), u1 = _mm_unpacklo_epi32(g[2], g[3]);
    const __m128i u2 = _mm_unpackhi_epi32(g[0], g[1]), u3 = _mm_unpackhi_epi32(g[2], g[3]);
    cols[0] = Widen(_mm_unpacklo_epi64(u0, u1));
    cols[1] = Widen(_mm_unpackhi_epi64(u0, u1));
    cols[2] = Widen(_mm_unpacklo_epi64(u2, u3));
    cols[3] = Widen(_mm_unpackhi_epi64(u2, u3));
}

H264_AVX2_INLINE void StoreColumns4(uint8_t* p, int32_t along, const __m256i* cols)
{
    const __m128i c0 = Narrow(cols[0]), c1 = Narrow(cols[1]), c2 = Narrow(cols[2]), c3 = Narrow(cols[3]);
    const __m128i u0 = _mm_unpacklo_epi32(c0, c1), u1 = _mm_unpacklo_epi32(c2, c3);
    const __m128i u2 = _mm_unpackhi_epi32(c0, c1), u3 = _mm_unpackhi_epi32(c2, c3);
    const __m128i g[4] = {_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1), _mm_unpacklo_epi64(u2, u3),
                          _mm_unpackhi_epi64(u2, u3)};
    for (int k = 0; k < 4; ++k) {
        const __m128i rowsOf = ByColumn4x4(g[k]);
        uint8_t* line = p + 4 * k * along;
        Store32(line, _mm_cvtsi128_si32(rowsOf));
        Store32(line + along, _mm_extract_epi32(rowsOf, 1));
        Store32(line + 2 * along, _mm_extract_epi32(rowsOf, 2));
        Store32(line + 3 * along, _mm_extract_epi32(rowsOf, 3));
    }
}

H264_AVX2_INLINE uint32_t Word(const uint8_t* s)
{
    uint32_t w;
    __builtin_memcpy(&w, s, 4);
    return w;
}

// The vertical luma edges of a macroblock (y at its first sample).
H264_AVX2_INLINE void LumaVertical(uint8_t* y, int32_t stride, const uint8_t* s, const H264EdgeThresholds& t,
                                   __m128i tc0Table, Ops ops)
{
    const uint32_t words[4] = {Word(s), Word(s + 4), Word(s + 8), Word(s + 12)};
    if ((words[0] | words[1] | words[2] | words[3]) == 0)
        return;
    // cols[4 + c] is column c; cols[0..3] the four columns to the left.
    __m256i cols[20], lines[8];
    for (int i = 0; i < 8; ++i)
        lines[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(y + i * stride)), Load16(y + (i + 8) * stride), 1);
    LinesToColumns(lines, cols + 4);
    if (words[0])
        LoadColumns4(y - 4, stride, cols);
    for (int e = 0; e < 4; ++e)
        if (words[e])
            FilterEdge(cols + 4 * e, words[e], tc0Table, t, true, ops);
    ColumnsToLines(cols + 4, lines);
    for (int i = 0; i < 8; ++i) {
        Store16(y + i * stride, _mm256_castsi256_si128(lines[i]));
        Store16(y + (i + 8) * stride, _mm256_extracti128_si256(lines[i], 1));
    }
    if (words[0])
        StoreColumns4(y - 4, stride, cols);
}

// The horizontal luma edges of a macroblock.
H264_AVX2_INLINE void LumaHorizontal(uint8_t* y, int32_t stride, const uint8_t* s, const H264EdgeThresholds& t,
                                     __m128i tc0Table, Ops ops)
{
    const uint32_t words[4] = {Word(s), Word(s + 4), Word(s + 8), Word(s + 12)};
    if ((words[0] | words[1] | words[2] | words[3]) == 0)
        return;
    // rows[4 + r] is row r; rows[0..3] the four rows above.
    __m256i rows[20];
    uint32_t loaded = 0, changed = 0;
    for (int e = 0; e < 4; ++e) {
        if (!words[e])
            continue;
        for (int k = 4 * e; k < 4 * e + 8; ++k)
            if (!(loaded >> k & 1u)) {
                rows[k] = Widen(Load16(y + (k - 4) * stride));
                loaded |= 1u << k;
            }
        FilterEdge(rows + 4 * e, words[e], tc0Table, t, true, ops);
        changed |= 0x7Eu << (4 * e);
    }
    for (int k = 0; k < 20; ++k)
        if (changed >> k & 1u)
            Store16(y + (k - 4) * stride, Narrow(rows[k]));
}

// The vertical chroma edges (x = 0 and 4) of both planes at once: Cb lines
// in lanes 0-7, Cr lines in lanes 8-15.
H264_AVX2_INLINE void ChromaVertical(uint8_t* cb, uint8_t* cr, int32_t stride, bool left, const uint8_t* s,
                                     const H264EdgeThresholds& t, __m128i tc0Table, Ops ops)
{
    const uint32_t w0 = Word(s), w2 = Word(s + 8);
    if ((w0 | w2) == 0)
        return;
    // Columns x - 8 to x + 7; without a macroblock to the left (no edge at x = 0)
    // only x to x + 7 are read, into the upper half.
    auto loadLine = [left](const uint8_t* p) H264_AVX2 {
        return left ? Load16(p - 8) : _mm_slli_si128(Load8(p), 8);
    };
    __m256i lines[8], cols[16];
    for (int i = 0; i < 8; ++i)
        lines[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(loadLine(cb + i * stride)), loadLine(cr + i * stride), 1);
    LinesToColumns(lines, cols);
    if (w0 && left)
        FilterEdge(cols + 4, w0, tc0Table, t, false, ops);
    if (w2)
        FilterEdge(cols + 8, w2, tc0Table, t, false, ops);
    ColumnsToLines(cols, lines);
    for (int i = 0; i < 8; ++i) {
        const __m128i a = _mm256_castsi256_si128(lines[i]), b = _mm256_extracti128_si256(lines[i], 1);
        if (left) {
            Store16(cb + i * stride - 8, a);
            Store16(cr + i * stride - 8, b);
        } else {
            Store8(cb + i * stride, _mm_unpackhi_epi64(a, a));
            Store8(cr + i * stride, _mm_unpackhi_epi64(b, b));
        }
    }
}

// The horizontal chroma edges (y = 0 and 4) of both planes at once.
H264_AVX2_INLINE void ChromaHorizontal(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* s,
                                       const H264EdgeThresholds& t, __m128i tc0Table, Ops ops)
{
    const uint32_t w0 = Word(s), w2 = Word(s + 8);
    if ((w0 | w2) == 0)
        return;
    // rows[4 + r] is row r of both planes.
    __m256i rows[12];
    const int first = w0 ? 0 : 4;
    for (int k = first; k < 12; ++k)
        rows[k] = Widen(_mm_unpacklo_epi64(Load8(cb + (k - 4) * stride), Load8(cr + (k - 4) * stride)));
    if (w0)
        FilterEdge(rows, w0, tc0Table, t, false, ops);
    if (w2)
        FilterEdge(rows + 4, w2, tc0Table, t, false, ops);
    for (int k = first + 1; k < 11; ++k) {
        const __m128i v = Narrow(rows[k]);
        Store8(cb + (k - 4) * stride, v);
        Store8(cr + (k - 4) * stride, _mm_unpackhi_epi64(v, v));
    }
}

H264_AVX2 void FilterMacroblock(const H264FilterPicture* pic, int32_t mbX, int32_t mbY, Ops ops)
{
    uint8_t s[kStrengthBytes];
    pic->strengthsOf(pic->strengthSource, mbX, mbY, s);
    const int32_t ls = pic->width, cs = pic->width / 2;
    uint8_t* y = pic->y + 16 * mbY * ls + 16 * mbX;
    const __m128i lumaTc0 = Tc0Table(pic->luma), chromaTc0 = Tc0Table(pic->chroma);
    LumaVertical(y, ls, s, pic->luma, lumaTc0, ops);
    LumaHorizontal(y, ls, s + 16, pic->luma, lumaTc0, ops);
    uint8_t* cb = pic->cb + 8 * mbY * cs + 8 * mbX;
    uint8_t* cr = pic->cr + 8 * mbY * cs + 8 * mbX;
    ChromaVertical(cb, cr, cs, mbX > 0, s, pic->chroma, chromaTc0, ops);
    ChromaHorizontal(cb, cr, cs, s + 16, pic->chroma, chromaTc0, ops);
}

} // namespace

H264_AVX2 void H264FilterMacroblockEdgesAvx2(const H264FilterPicture* picture, int32_t mbX, int32_t mbY)
{
    FilterMacroblock(picture, mbX, mbY, Ops::Standard);
}

H264_AVX2 void H264FilterPictureEarlyAvx2(const H264FilterPicture* picture)
{
    for (int32_t mbY = 0; mbY < picture->height / 16; ++mbY)
        for (int32_t mbX = 0; mbX < picture->width / 16; ++mbX)
            FilterMacroblock(picture, mbX, mbY, Ops::Early);
}

} // namespace morvik::h264

#endif
