// SSE2 form of the deblocking kernel: the filters across block edges work on
// the eight lines of an edge at once, one 16-bit lane per line, with the
// exact arithmetic of the plain form; the block walk, the row copy,
// deringing and sharpening are the shared ones.
#include "video/DeblockPicture.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <algorithm>

#include "video/DeblockPictureWalk.h"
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

inline void store8High(uint8_t* p, __m128i v)
{
    _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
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
void filterEdgeLanes(__m128i s[10], int qp, int thr1, int thr2)
{
    const __m128i q = _mm_set1_epi16(static_cast<int16_t>(qp));
    // |d| <= thr1 as |d| < thr1 + 1, with thr1 cut to what a byte difference can meet.
    const __m128i flatLimit = _mm_set1_epi16(static_cast<int16_t>(std::clamp(thr1, -1, 255) + 1));
    __m128i count = _mm_setzero_si128();
    __m128i hi = s[1], lo = s[1];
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
    const __m128i flat = _mm_and_si128(countPasses, rangePasses);
    const int flatLanes = _mm_movemask_epi8(flat);

    __m128i out[10];
    for (int i = 0; i < 10; ++i)
        out[i] = s[i];

    if (flatLanes != 0) {
        const __m128i qLimit = _mm_add_epi16(q, _mm_set1_epi16(1));
        const __m128i p0 = select(_mm_cmplt_epi16(absDiff(s[1], s[0]), qLimit), s[0], s[1]);
        const __m128i p9 = select(_mm_cmplt_epi16(absDiff(s[8], s[9]), qLimit), s[9], s[8]);
        // t[k + 3] is the sample at k, -3 <= k <= 12, with p0 and p9 beyond s1 and s8.
        __m128i t[16];
        for (int k = -3; k <= 12; ++k)
            t[k + 3] = k < 1 ? p0 : k > 8 ? p9 : s[k];
        const __m128i eight = _mm_set1_epi16(8);
        for (int n = 1; n <= 8; ++n) {
            const __m128i* w = &t[n + 3];
            const __m128i twos = _mm_add_epi16(_mm_add_epi16(w[-2], w[-1]), _mm_add_epi16(w[1], w[2]));
            const __m128i ones = _mm_add_epi16(_mm_add_epi16(w[-4], w[-3]), _mm_add_epi16(w[3], w[4]));
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(ones, _mm_slli_epi16(twos, 1)),
                                              _mm_add_epi16(_mm_slli_epi16(w[0], 2), eight));
            out[n] = select(flat, _mm_srli_epi16(sum, 4), s[n]);
        }
    }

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
        const __m128i a0Positive = _mm_cmpgt_epi16(a0, _mm_setzero_si128());
        const __m128i towards = _mm_xor_si128(_mm_xor_si128(rising, a0Positive), _mm_set1_epi16(-1));
        const __m128i step = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(excess, 2), excess),
                                                          _mm_set1_epi16(32)),
                                            6);
        __m128i d = _mm_min_epi16(step, _mm_srli_epi16(absDiff(s[4], s[5]), 1));
        d = _mm_and_si128(d, _mm_andnot_si128(flat, _mm_and_si128(gate, towards)));
        // d moves s4 towards s5 by the sign of a0.
        d = select(a0Positive, d, _mm_sub_epi16(_mm_setzero_si128(), d));
        out[4] = _mm_add_epi16(select(flat, out[4], s[4]), d);
        out[5] = _mm_sub_epi16(select(flat, out[5], s[5]), d);
    }
    for (int i = 1; i <= 8; ++i)
        s[i] = out[i];
}

// Rows 3 to 12 of the eight columns at `above`; rows 4 to 11 are written.
void horizontalEdge(uint8_t* above, int pitch, int qp, int thr1, int thr2)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i s[10];
    for (int i = 0; i < 10; ++i)
        s[i] = _mm_unpacklo_epi8(load8(rowAt(above, pitch, 3 + i)), zero);
    filterEdgeLanes(s, qp, thr1, thr2);
    for (int i = 1; i <= 8; ++i)
        store8(rowAt(above, pitch, 3 + i), _mm_packus_epi16(s[i], s[i]));
}

// Transposes eight rows of 16 bytes into sixteen columns of eight bytes:
// column c in the low (even c) or high (odd c) half of out[c / 2].
void transpose8x16(const __m128i rows[8], __m128i out[8])
{
    __m128i a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    // a[0]: rows 0,1 of columns 0..7; a[1]: rows 0,1 of columns 8..15; ...
    for (int h = 0; h < 2; ++h) {
        b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);     // rows 0-3, columns 8h + 0..3
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);     // rows 0-3, columns 8h + 4..7
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 8h + 0..3
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]); // rows 4-7, columns 8h + 4..7
    }
    for (int h = 0; h < 2; ++h)
        for (int j = 0; j < 2; ++j) {
            out[4 * h + 2 * j] = _mm_unpacklo_epi32(b[4 * h + j], b[4 * h + 2 + j]);
            out[4 * h + 2 * j + 1] = _mm_unpackhi_epi32(b[4 * h + j], b[4 * h + 2 + j]);
        }
}

// Columns -5 to 4 of the eight rows at `right`; columns -4 to 3 are written.
void verticalEdge(uint8_t* right, int pitch, int qp, int thr1, int thr2)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rowAt(right, pitch, r);
        // Columns -5..2, then columns 3 and 4 from a load that ends at column 4.
        rows[r] = _mm_unpacklo_epi64(load8(row - 5), _mm_srli_si128(load8(row - 3), 6));
    }
    __m128i columns[8];
    transpose8x16(rows, columns);
    __m128i s[10];
    for (int i = 0; i < 10; i += 2) {
        s[i] = _mm_unpacklo_epi8(columns[i / 2], zero);
        s[i + 1] = _mm_unpackhi_epi8(columns[i / 2], zero);
    }
    filterEdgeLanes(s, qp, thr1, thr2);
    // Back: columns -4..3 as rows of the transposed block.
    __m128i back[8];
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
    for (int r = 0; r < 8; r += 2) {
        store8(rowAt(right, pitch, r) - 4, out[r / 2]);
        store8High(rowAt(right, pitch, r + 1) - 4, out[r / 2]);
    }
}

} // namespace

void DeblockPictureKernelSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                              int qpPitch, int shift, int width, int height, int thr1, int thr2, int deringRange,
                              int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                              int flags)
{
    oxvideo::RunDeblockKernel(dst, dstPitch, src, srcPitch, qp, qpPitch, shift, width, height, thr1, thr2,
                              deringRange, P, Q, R, S, sharpenVariant, lineBuffer, flags, &horizontalEdge,
                              &verticalEdge);
}

#endif
