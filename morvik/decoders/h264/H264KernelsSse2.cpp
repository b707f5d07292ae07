// SSE2 forms of the kernels; each computes the samples of its plain form.
#include "morvik/decoders/h264/H264Kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <initializer_list>

namespace morvik::h264 {

namespace {

// Going through memcpy allows p to have any alignment and reads exactly four bytes. The upper 12
// bytes of the register are zero.
inline __m128i Load4(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// Writes exactly four bytes, the lowest lane; callers shift the register first to reach the other
// lanes.
inline void Store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, 4);
}

inline void Transpose4x4Epi32(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    // Interleaving 32-bit lanes and then 64-bit halves turns rows into columns. The transpose is
    // its own inverse, so InverseAdd4x4 can use it to switch between lane-wise row and column
    // passes.
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// One pass of the 4x4 inverse transform across four registers (lane-wise).
inline void Pass4(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    // e0 to e3 take everything needed from the inputs before a to d are overwritten, so the pass
    // runs in place. The formulas are those of InverseTransform4x4, for four lines at once.
    const __m128i e0 = _mm_add_epi32(a, c), e1 = _mm_sub_epi32(a, c);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(b, 1), d), e3 = _mm_add_epi32(b, _mm_srai_epi32(d, 1));
    a = _mm_add_epi32(e0, e3);
    b = _mm_add_epi32(e1, e2);
    c = _mm_sub_epi32(e1, e2);
    d = _mm_sub_epi32(e0, e3);
}

// Rows d0..d3 of 32-bit coefficients: inverse transform, rounding, and the
// residual added to the prediction with clipping.
inline void InverseAdd4x4(__m128i d0, __m128i d1, __m128i d2, __m128i d3, uint8_t* out, int32_t outStride,
                          const uint8_t* pred, int32_t predStride)
{
    Transpose4x4Epi32(d0, d1, d2, d3); // registers hold columns: the row pass runs lane-wise
    Pass4(d0, d1, d2, d3);
    Transpose4x4Epi32(d0, d1, d2, d3); // registers hold rows of the intermediate
    Pass4(d0, d1, d2, d3);
    // As in the plain form, rounding comes after both passes. Rounding between them would change
    // the residuals.
    const __m128i round = _mm_set1_epi32(32);
    const __m128i r01 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d0, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d1, round), 6));
    const __m128i r23 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d2, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d3, round), 6));
    const __m128i zero = _mm_setzero_si128();
    // Two prediction rows share one register, the upper row in the low four lanes, to line up with
    // r01, which packs the residuals of rows 0 and 1 in the same order.
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred), Load4(pred + predStride)), zero);
    const __m128i p23 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred + 2 * predStride), Load4(pred + 3 * predStride)), zero);
    // Both the packing to 16 bits and this addition saturate, so large residuals still clip the
    // right way: 40000 becomes 32767, adding 200 leaves 32767, and the final packing gives 255. A
    // wrapping addition would turn negative and give 0.
    const __m128i o01 = _mm_packus_epi16(_mm_adds_epi16(p01, r01), zero);
    const __m128i o23 = _mm_packus_epi16(_mm_adds_epi16(p23, r23), zero);
    Store4(out, o01);
    Store4(out + outStride, _mm_srli_si128(o01, 4));
    Store4(out + 2 * outStride, o23);
    Store4(out + 3 * outStride, _mm_srli_si128(o23, 4));
}

// A block whose only coefficient is the first: every residual is (d0 + 32) >> 6
// (both transform passes copy d0 to all positions). The residual is limited to
// +-255 first, which leaves the clipped sums as they are.
inline void AddDc4x4(int32_t d0, uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride)
{
    // The limit has to come before the narrowing to 16 bits. A residual of 40000 cast directly
    // would become -25536 and darken the block to 0, while 255 brightens every sample to 255 as
    // the exact sum does.
    const int32_t r = (d0 + 32) >> 6;
    const __m128i residual = _mm_set1_epi16(int16_t(r < -255 ? -255 : r > 255 ? 255 : r));
    const __m128i zero = _mm_setzero_si128();
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred), Load4(pred + predStride)), zero);
    const __m128i p23 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred + 2 * predStride), Load4(pred + 3 * predStride)), zero);
    // With the residual within +-255 the sums lie between -255 and 510, so a plain 16-bit addition
    // can't overflow and one packing clips all four rows.
    const __m128i o = _mm_packus_epi16(_mm_add_epi16(p01, residual), _mm_add_epi16(p23, residual));
    Store4(out, o);
    Store4(out + outStride, _mm_srli_si128(o, 4));
    Store4(out + 2 * outStride, _mm_srli_si128(o, 8));
    Store4(out + 3 * outStride, _mm_srli_si128(o, 12));
}

// True when the 15 coefficients after the first of a 4x4 block are all zero.
inline bool OnlyFirst(const int16_t* c)
{
    // The mask clears the first coefficient, so its value has no influence on the answer; a block
    // of 16 zeros also counts as true.
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                                    _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
    const __m128i any = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8)));
    // Each zero byte compares equal and sets one bit, so 0xFFFF means that all 16 bytes of the
    // combined register are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// Four 16-bit values widened to 32 bits.
inline __m128i Widen(__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); }

// 32-bit products of four levels and four scales (both 16-bit).
inline __m128i Products(__m128i levels, __m128i scales)
{
    // The low and high halves of each product are computed separately and interleaved into a
    // 32-bit lane. For 200 * 300 = 60000 the low half alone would read as a negative 16-bit value;
    // the high half of 0 makes it right.
    const __m128i lo = _mm_mullo_epi16(levels, scales), hi = _mm_mulhi_epi16(levels, scales);
    return _mm_unpacklo_epi16(lo, hi);
}

void Reconstruct4x4(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride, const int16_t* levels,
                    const int32_t* scale)
{
    // The shortcut gives the same samples as the full path. An all-zero block also takes it: the
    // residual is (0 + 32) >> 6 = 0 and the prediction is copied to out.
    if (OnlyFirst(levels)) {
        AddDc4x4(levels[0] * scale[0], out, outStride, pred, predStride);
        return;
    }
    // Scale rows: even rows (even, mixed, even, mixed), odd rows (mixed, odd, mixed, odd).
    const __m128i evenRow = _mm_setr_epi16(int16_t(scale[0]), int16_t(scale[2]), int16_t(scale[0]),
                                           int16_t(scale[2]), 0, 0, 0, 0);
    // The scales are narrowed to 16 bits for Products, so this path agrees with the 32-bit plain
    // form as long as the scales fit in int16_t.
    const __m128i oddRow = _mm_setr_epi16(int16_t(scale[2]), int16_t(scale[1]), int16_t(scale[2]),
                                          int16_t(scale[1]), 0, 0, 0, 0);
    // Each load takes just the four levels of one row. Rows 0 and 2 share evenRow, rows 1 and 3
    // share oddRow, following the parity rule of ScaleAt.
    const __m128i d0 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels)), evenRow);
    const __m128i d1 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 4)), oddRow);
    const __m128i d2 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 8)), evenRow);
    const __m128i d3 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 12)), oddRow);
    InverseAdd4x4(d0, d1, d2, d3, out, outStride, pred, predStride);
}

inline void Transpose8x8Epi16(__m128i* r)
{
    // Three rounds of interleaving, on 16-, 32- and 64-bit units, move element j of register i to
    // element i of register j. All values are in a0 to a7 before r is written, so it works in
    // place.
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One pass of the 8x8 inverse transform across eight registers, 16-bit wrap.
inline void Pass8(__m128i* d)
{
    // The steps match Transform8x8Line, with each register holding one coefficient index and each
    // lane one line. The 16-bit lanes wrap by themselves, which is what W16 imitates in the plain
    // form; wider or saturating operations would break the match.
    const __m128i a0 = _mm_add_epi16(d[0], d[4]), a4 = _mm_sub_epi16(d[0], d[4]);
    const __m128i a2 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
    const __m128i a6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    const __m128i b0 = _mm_add_epi16(a0, a6), b2 = _mm_add_epi16(a4, a2);
    const __m128i b4 = _mm_sub_epi16(a4, a2), b6 = _mm_sub_epi16(a0, a6);
    const __m128i a1 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    const __m128i a3 =
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    const __m128i a5 =
        _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    const __m128i a7 =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    // The shifts act on values already wrapped to 16 bits, so a1, a3, a5 and a7 have to be
    // complete before this point.
    const __m128i b1 = _mm_add_epi16(a1, _mm_srai_epi16(a7, 2)), b7 = _mm_sub_epi16(a7, _mm_srai_epi16(a1, 2));
    const __m128i b3 = _mm_add_epi16(a3, _mm_srai_epi16(a5, 2)), b5 = _mm_sub_epi16(_mm_srai_epi16(a3, 2), a5);
    d[0] = _mm_add_epi16(b0, b7);
    d[1] = _mm_add_epi16(b2, b5);
    d[2] = _mm_add_epi16(b4, b3);
    d[3] = _mm_add_epi16(b6, b1);
    d[4] = _mm_sub_epi16(b6, b1);
    d[5] = _mm_sub_epi16(b4, b3);
    d[6] = _mm_sub_epi16(b2, b5);
    d[7] = _mm_sub_epi16(b0, b7);
}

// This repeats the rule of the function of the same name in the plain kernels. A change to one
// must be made in the other, or the two forms will scale differently.
inline int32_t Class8x8(int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0)
        return 0;
    if (i % 2 == 1 && j % 2 == 1)
        return 1;
    if (i % 4 == 2 && j % 4 == 2)
        return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return 4;
    return 5;
}

inline __m128i ScaleRow8(const int32_t* scale, int i)
{
    // Collects the scales of row i into 16-bit lanes; row 1 uses the indices 3, 1, 5, 1, 3, 1, 5,
    // 1. The narrowing loses nothing, because the caller keeps just the low 16 bits of each
    // product. The alignment is required by _mm_load_si128.
    alignas(16) int16_t s[8];
    for (int j = 0; j < 8; ++j)
        s[j] = int16_t(scale[Class8x8(i, j)]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
}


// Six-tap sums of eight 16-bit lanes from six rows. The sums fit 16 bits
// (-2550 to 10710).
inline __m128i TapSum(__m128i x0, __m128i x1, __m128i x2, __m128i x3, __m128i x4, __m128i x5)
{
    // Taps with equal weight are added first, which leaves two multiplications instead of four.
    // The limits come from the positive weights, 42 * 255 = 10710, and the negative ones, -10 *
    // 255 = -2550.
    const __m128i outer = _mm_add_epi16(x0, x5);
    const __m128i mid = _mm_mullo_epi16(_mm_add_epi16(x1, x4), _mm_set1_epi16(5));
    const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(x2, x3), _mm_set1_epi16(20));
    return _mm_add_epi16(_mm_sub_epi16(outer, mid), inner);
}

// Six-tap sums of 16 positions (two registers of eight 16-bit sums): taps at
// p[-2] .. p[3].
inline void Tap6x16(const uint8_t* p, __m128i* lo, __m128i* hi)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i l[6], h[6];
    for (int k = 0; k < 6; ++k) {
        // Each of the six loads shifts the window by one sample, so lane i of l[k] or h[k] is tap
        // k of its position. Together they read from p[-2] to p[18], and all those bytes must be
        // readable.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 2));
        l[k] = _mm_unpacklo_epi8(v, zero);
        h[k] = _mm_unpackhi_epi8(v, zero);
    }
    *lo = TapSum(l[0], l[1], l[2], l[3], l[4], l[5]);
    *hi = TapSum(h[0], h[1], h[2], h[3], h[4], h[5]);
}

// Half samples of 16 positions from their six-tap sums: (sum + 16) >> 5, clipped.
inline __m128i HalfOf(__m128i lo, __m128i hi)
{
    // Adding 16 to at most 10710 stays within 16 bits. The unsigned packing then does the clipping
    // to 0 to 255 and joins both halves in sample order.
    const __m128i r = _mm_set1_epi16(16);
    return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, r), 5), _mm_srai_epi16(_mm_add_epi16(hi, r), 5));
}

// Centre samples of 8 positions from the horizontal sums of six rows: 32-bit sums.
inline __m128i Centre8(const __m128i* rows)
{
    // The second filter needs 32 bits: a flat area of 255 gives row sums of 8160 and a total of
    // 8160 * 32 = 261120. Interleaving the two rows of equal weight lets one madd multiply and add
    // them without loss.
    const __m128i w1 = _mm_set1_epi16(1), w5 = _mm_set1_epi16(-5), w20 = _mm_set1_epi16(20);
    auto pair = [](__m128i a, __m128i b, __m128i w, __m128i* lo, __m128i* hi) {
        *lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w);
        *hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w);
    };
    __m128i a0, a1, b0, b1, c0, c1;
    pair(rows[0], rows[5], w1, &a0, &a1);
    pair(rows[1], rows[4], w5, &b0, &b1);
    pair(rows[2], rows[3], w20, &c0, &c1);
    const __m128i r = _mm_set1_epi32(512);
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a0, b0), _mm_add_epi32(c0, r)), 10);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a1, b1), _mm_add_epi32(c1, r)), 10);
    // The shifted values fit 16 bits, so this packing doesn't alter them. They are still
    // unclipped; the caller's unsigned packing limits them to 0 to 255.
    return _mm_packs_epi32(lo, hi);
}

} // namespace

void H264PredictLumaSixTapSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    // The same index as in SixTapSample. The filters that the position needs are prepared for the
    // whole block first, then combined row by row, so that rows shared by neighbouring outputs
    // aren't filtered again.
    const int position = fy * 4 + fx;
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    if (position == 0) {
        for (int y = 0; y < 16; ++y)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), load(src + y * stride));
        return;
    }
    // These flags must agree with the switch below. A sample that is used there without its flag
    // would silently hold G, the value it starts with.
    const bool needB = position == 1 || position == 2 || position == 3 || position == 5 || position == 6 ||
                       position == 7;
    const bool needS = position == 13 || position == 14 || position == 15;
    const bool needH = position == 4 || position == 5 || position == 8 || position == 9 || position == 12 ||
                       position == 13;
    const bool needM = position == 7 || position == 11 || position == 15;
    const bool needJ = position == 6 || position == 9 || position == 10 || position == 11 || position == 14;
    // Horizontal sums of rows -2 to 18 (entry r + 2 is row r): all of them for
    // the centre samples, else the rows the half samples b (row y) and s (row y + 1) use.
    __m128i sumsLo[21], sumsHi[21];
    // With centre samples, 16 output rows need 16 + 5 = 21 rows of sums. Without them, b needs
    // rows 0 to 15 and s needs rows 1 to 16. No position uses both b and s, so one range is
    // enough.
    const int firstSum = needJ ? -2 : needB ? 0 : 1, lastSum = needJ ? 18 : needS ? 16 : 15;
    if (needJ || needB || needS)
        for (int r = firstSum; r <= lastSum; ++r)
            Tap6x16(src + r * stride, &sumsLo[r + 2], &sumsHi[r + 2]);
    // Rows -2 to 18 of column 0 (h) or 1 (m), widened, for the vertical half samples.
    __m128i colLo[21], colHi[21];
    // No position needs both h and m, so one pair of arrays serves either column. Here entry r is
    // row r - 2, the same offset as in sumsLo.
    if (needH || needM) {
        const __m128i zero = _mm_setzero_si128();
        const uint8_t* c = src + (needM ? 1 : 0);
        for (int r = 0; r < 21; ++r) {
            const __m128i v = load(c + (r - 2) * stride);
            colLo[r] = _mm_unpacklo_epi8(v, zero);
            colHi[r] = _mm_unpackhi_epi8(v, zero);
        }
    }
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        const __m128i G = load(p);
        // G is just a defined starting value; the flags replace the ones that the position reads.
        __m128i b = G, s = G, v = G, j = G;
        if (needB)
            b = HalfOf(sumsLo[y + 2], sumsHi[y + 2]);
        if (needS)
            s = HalfOf(sumsLo[y + 3], sumsHi[y + 3]);
        if (needH || needM) {
            // Starting at entry y means starting at row y - 2, so l[2] is row y and l[3] is row y
            // + 1, the pair between which the half sample lies.
            const __m128i* l = colLo + y;
            const __m128i* h = colHi + y;
            v = HalfOf(TapSum(l[0], l[1], l[2], l[3], l[4], l[5]), TapSum(h[0], h[1], h[2], h[3], h[4], h[5]));
        }
        // The six entries from y on are the horizontal sums of rows y - 2 to y + 3. They must be
        // the unrounded sums, since Centre8 removes the gain of both filters at once.
        if (needJ)
            j = _mm_packus_epi16(Centre8(sumsLo + y), Centre8(sumsHi + y));
        // v is h (column 0) or m (column 1), whichever the position uses.
        const __m128i h = v, m = v;
        __m128i r;
        // _mm_avg_epu8 computes (a + b + 1) >> 1 on bytes, the rounding of Avg, so the quarter
        // positions match the plain form exactly.
        switch (position) {
        case 1: r = _mm_avg_epu8(G, b); break;
        case 2: r = b; break;
        case 3: r = _mm_avg_epu8(load(p + 1), b); break;
        case 4: r = _mm_avg_epu8(G, h); break;
        case 5: r = _mm_avg_epu8(b, h); break;
        case 6: r = _mm_avg_epu8(b, j); break;
        case 7: r = _mm_avg_epu8(b, m); break;
        case 8: r = h; break;
        case 9: r = _mm_avg_epu8(h, j); break;
        case 10: r = j; break;
        case 11: r = _mm_avg_epu8(j, m); break;
        case 12: r = _mm_avg_epu8(load(p + stride), h); break;
        case 13: r = _mm_avg_epu8(h, s); break;
        case 14: r = _mm_avg_epu8(j, s); break;
        default: r = _mm_avg_epu8(m, s); break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), r);
    }
}

void H264PredictLumaFourTapSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    static constexpr int16_t kTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
    const __m128i zero = _mm_setzero_si128();
    // For a zero fraction these hold 6, but then the value isn't used: the one-direction branch
    // picks the shift of the nonzero fraction, and the last branch has both fractions nonzero.
    const int32_t sx = fx == 2 ? 4 : 6, sy = fy == 2 ? 4 : 6;
    // Four-tap sums of 16 positions at p[-step] .. p[2 step] (16 bits suffice).
    auto tap = [&](const uint8_t* p, int32_t step, const int16_t* t, __m128i* lo, __m128i* hi) {
        *lo = *hi = zero;
        // The largest sum is 71 * 255 = 18105 and the smallest -7 * 255 = -1785, both from the
        // rows with weights 53 and 18. That leaves room in 16 bits for the rounding term too.
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + (k - 1) * step));
            const __m128i w = _mm_set1_epi16(t[k]);
            *lo = _mm_add_epi16(*lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), w));
            *hi = _mm_add_epi16(*hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), w));
        }
    };
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        __m128i r;
        if (fx == 0 && fy == 0) {
            r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        } else if (fy == 0 || fx == 0) {
            __m128i lo, hi;
            const bool horizontal = fy == 0;
            tap(p, horizontal ? 1 : stride, kTaps[horizontal ? fx : fy], &lo, &hi);
            const int32_t sh = horizontal ? sx : sy;
            // The horizontal filter adds 31 or 7, the vertical one 32 or 8. Using the same term
            // for both would change samples that lie exactly on a tie.
            const __m128i round = _mm_set1_epi16(int16_t((1 << (sh - 1)) - (horizontal ? 1 : 0)));
            r = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(lo, round), sh),
                                 _mm_srai_epi16(_mm_add_epi16(hi, round), sh));
        } else {
            // Vertical filter on columns x - 1 to x + 18, kept unclipped in 16 bits.
            const int32_t t = fy == 2 ? sx - 3 : sx - 1;
            // The intermediate shift t leaves exactly 7 bits of gain for the second filter: 5 + 7
            // = 12 for two fractions with gain 64, and 1 + 7 = 8 for two with gain 16.
            const __m128i round = _mm_set1_epi16(int16_t(1 << (t - 1)));
            alignas(16) int16_t mid[32];
            __m128i lo, hi;
            // This call fills mid with columns -1 to 14 and the next one with columns 15 to 30.
            // The horizontal filter uses entries up to 18, which is column 17, but the loads need
            // the full 16 bytes to be readable on each of the four rows.
            tap(p - 1, stride, kTaps[fy], &lo, &hi);
            _mm_store_si128(reinterpret_cast<__m128i*>(mid), _mm_srai_epi16(_mm_add_epi16(lo, round), t));
            _mm_store_si128(reinterpret_cast<__m128i*>(mid + 8), _mm_srai_epi16(_mm_add_epi16(hi, round), t));
            tap(p + 15, stride, kTaps[fy], &lo, &hi);
            _mm_store_si128(reinterpret_cast<__m128i*>(mid + 16), _mm_srai_epi16(_mm_add_epi16(lo, round), t));
            _mm_store_si128(reinterpret_cast<__m128i*>(mid + 24), _mm_srai_epi16(_mm_add_epi16(hi, round), t));
            // Horizontal filter on the intermediates in 32 bits: pairs of taps through madd.
            const int16_t* h = kTaps[fx];
            // _mm_set_epi16 lists the highest lane first, so in memory order the weights run h[0],
            // h[1], h[0], h[1]. That matches the interleaved a0 and a1, and madd yields their
            // weighted sum per position.
            const __m128i w01 = _mm_set_epi16(h[1], h[0], h[1], h[0], h[1], h[0], h[1], h[0]);
            const __m128i w23 = _mm_set_epi16(h[3], h[2], h[3], h[2], h[3], h[2], h[3], h[2]);
            // 63 is one less than half of 128, so ties round down as in the plain form. The sums
            // need 32 bits: an intermediate can reach 566, and 566 * 71 = 40186 is beyond int16_t.
            const __m128i r63 = _mm_set1_epi32(63);
            __m128i halves[2];
            for (int half = 0; half < 2; ++half) {
                const int16_t* m = mid + 8 * half; // mid[i] is column i - 1
                const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
                const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 1));
                const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 2));
                const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 3));
                const __m128i sLo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a0, a1), w01),
                                                  _mm_madd_epi16(_mm_unpacklo_epi16(a2, a3), w23));
                const __m128i sHi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a0, a1), w01),
                                                  _mm_madd_epi16(_mm_unpackhi_epi16(a2, a3), w23));
                halves[half] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(sLo, r63), 7),
                                               _mm_srai_epi32(_mm_add_epi32(sHi, r63), 7));
            }
            // The intermediates were never clipped, so this packing is the first and last limit to
            // 0 to 255.
            r = _mm_packus_epi16(halves[0], halves[1]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), r);
    }
}

void H264DeflashBlocksSse2(uint8_t* cur, const uint8_t* prev, int32_t stride, uint16_t* map, int32_t mapStride,
                           const H264DeflashThresholds* thresholds)
{
    const __m128i zero = _mm_setzero_si128();
    // m and index cover the 16 blocks of 4x4 samples. They are filled completely before cur or map
    // is changed, so each decision rests on the input samples and on the map as it was on entry.
    uint16_t m[16];
    int32_t index[16];
    for (int by = 0; by < 4; ++by) {
        __m128i accLo = zero, accHi = zero;
        for (int i = 0; i < 4; ++i) {
            const int32_t row = (4 * by + i) * stride;
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + row));
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + row));
            const __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(p, zero));
            const __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(p, zero));
            // madd squares the differences and adds them in pairs, so each 32-bit lane gathers two
            // columns over the four rows of a block.
            accLo = _mm_add_epi32(accLo, _mm_madd_epi16(dLo, dLo));
            accHi = _mm_add_epi32(accHi, _mm_madd_epi16(dHi, dHi));
        }
        alignas(16) uint32_t lo[4], hi[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lo), accLo);
        _mm_store_si128(reinterpret_cast<__m128i*>(hi), accHi);
        // Two neighbouring lanes make up the four columns of one block. The largest sum is 16 *
        // 255 * 255 = 1040400, and after the shift by 4 it is 65025, which fits the 16-bit map.
        const uint32_t sums[4] = {lo[0] + lo[1], lo[2] + lo[3], hi[0] + hi[1], hi[2] + hi[3]};
        for (int bx = 0; bx < 4; ++bx) {
            const int b = 4 * by + bx;
            m[b] = uint16_t(sums[bx] >> 4);
            // The map must have a readable row above and below and a column on each side of these
            // 4x4 entries, because blocks on the rim read their neighbours there.
            const uint16_t* e = map + by * mapStride + bx;
            // The block's own new value counts four times, each old neighbour once: neighbours of
            // 10 and an own value of 20 give 40 + 80 = 120. The first threshold that u doesn't
            // exceed decides, so smaller differences get a higher index and a stronger pull toward
            // prev.
            const uint32_t u = uint32_t(e[-mapStride]) + e[mapStride] + e[-1] + e[1] + 4u * m[b];
            index[b] = u <= uint32_t(thresholds->t0) ? 3 : u <= uint32_t(thresholds->t1) ? 2 : u <= uint32_t(thresholds->t2) ? 1 : 0;
        }
    }
    const __m128i three = _mm_set1_epi16(3), seven = _mm_set1_epi16(7);
    for (int y = 0; y < 16; ++y) {
        const int by = y / 4;
        // Each 32-bit lane covers the four samples of one block in this row. A block has one index
        // from 0 to 3, so exactly one of the four masks is set for it.
        auto mask = [&](int k) {
            return _mm_setr_epi32(index[4 * by] == k ? -1 : 0, index[4 * by + 1] == k ? -1 : 0,
                                  index[4 * by + 2] == k ? -1 : 0, index[4 * by + 3] == k ? -1 : 0);
        };
        uint8_t* cRow = cur + y * stride;
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cRow));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + y * stride));
        const __m128i cLo = _mm_unpacklo_epi8(c, zero), cHi = _mm_unpackhi_epi8(c, zero);
        const __m128i pLo = _mm_unpacklo_epi8(p, zero), pHi = _mm_unpackhi_epi8(p, zero);
        // (c + 3p + 2) >> 2 and (c + 7p + 4) >> 3; (c + p + 1) >> 1 is the byte average.
        const __m128i v2 = _mm_packus_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cLo, _mm_mullo_epi16(pLo, three)), _mm_set1_epi16(2)), 2),
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cHi, _mm_mullo_epi16(pHi, three)), _mm_set1_epi16(2)), 2));
        // For c = 100 and p = 20 the blends are v1 = 60, v2 = 40 and v3 = 30. The largest sum, 8 *
        // 255 + 4 = 2044, fits 16 bits, and the results never exceed 255.
        const __m128i v3 = _mm_packus_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cLo, _mm_mullo_epi16(pLo, seven)), _mm_set1_epi16(4)), 3),
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(cHi, _mm_mullo_epi16(pHi, seven)), _mm_set1_epi16(4)), 3));
        const __m128i v1 = _mm_avg_epu8(c, p);
        // The masks don't overlap, so OR picks one value per sample. Index 0 keeps the current
        // sample as it is.
        __m128i r = _mm_and_si128(c, mask(0));
        r = _mm_or_si128(r, _mm_and_si128(v1, mask(1)));
        r = _mm_or_si128(r, _mm_and_si128(v2, mask(2)));
        r = _mm_or_si128(r, _mm_and_si128(v3, mask(3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cRow), r);
    }
    // Written back last: an earlier update would let blocks see new values of their neighbours
    // instead of the old ones. The next use of the map then starts from these.
    for (int b = 0; b < 16; ++b)
        map[(b >> 2) * mapStride + (b & 3)] = m[b];
}

namespace {

// Edge filtering of up to 16 lines at once, in 16-bit lanes (two halves of 8).
struct EdgeLanes {
    __m128i p[4], q[4]; // p0..p3 and q0..q3 of eight lines
};

// One of the two differences is the absolute value and the other its negative, so the larger one
// is right. Samples of 0 to 255 can't overflow here.
inline __m128i Abs16(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
// Each lane of the mask has to be all ones or all zeros; a partly set lane would mix bits of a and
// b.
inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128i Clamp16(__m128i v, __m128i lo, __m128i hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
inline __m128i Clip255x(__m128i v) { return Clamp16(v, _mm_setzero_si128(), _mm_set1_epi16(255)); }

// Chooses between two sets of edge formulas for FilterLanes. It affects the limit on chroma, the
// correction of the second samples and the strong filter.
enum class EdgeOps { Standard, Early };

// Filters eight lines: strength and tc0 per lane, thresholds of the plane.
void FilterLanes(EdgeLanes& l, __m128i strength, __m128i tc0, const H264EdgeThresholds& t, bool allStrong,
                 bool luma, EdgeOps ops)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi16(int16_t(t.alpha)), beta = _mm_set1_epi16(int16_t(t.beta));
    const __m128i p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], p3 = l.p[3];
    const __m128i q0 = l.q[0], q1 = l.q[1], q2 = l.q[2], q3 = l.q[3];
    const __m128i d = Abs16(p0, q0);
    // A lane is filtered when its strength is above zero and the three differences are below their
    // thresholds. The comparisons are strict, so an alpha or beta of 0 switches filtering off. All
    // formulas run on all lanes, and this mask is applied at the very end.
    const __m128i active = _mm_and_si128(
        _mm_and_si128(_mm_cmplt_epi16(d, alpha), _mm_cmplt_epi16(Abs16(p1, p0), beta)),
        _mm_and_si128(_mm_cmplt_epi16(Abs16(q1, q0), beta), _mm_cmpgt_epi16(strength, zero)));
    // Set where the third sample on a side is close to the edge sample. These masks raise the
    // limit tc, allow the second sample to change and take part in choosing the strong formulas.
    const __m128i ap = _mm_cmplt_epi16(Abs16(p2, p0), beta), aq = _mm_cmplt_epi16(Abs16(q2, q0), beta);
    const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    // Starting from the inputs means that samples which a branch leaves alone pass through
    // unchanged.
    __m128i np[3] = {p0, p1, p2}, nq[3] = {q0, q1, q2};

    auto normal = [&](__m128i tcBase, bool early) __attribute__((always_inline)) {
        // tc: tC0 plus ap and aq (luma, and chroma in mode 0), or tC0 + 1 (chroma of modes 1 and 2).
        __m128i tc;
        // Subtracting a mask of -1 adds one, so a tcBase of 2 with ap set and aq clear gives tc =
        // 3.
        if (luma || early)
            tc = _mm_sub_epi16(_mm_sub_epi16(tcBase, ap), aq); // masks are -1
        else
            tc = _mm_add_epi16(tcBase, one);
        const __m128i negTc = _mm_sub_epi16(zero, tc);
        // With p1 = p0 = 60 and q0 = q1 = 70 the sum is 40 - 10 = 30, and (30 + 4) >> 3 = 4. A tc
        // of 3 limits that to 3, so the edge samples move to 63 and 67.
        __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
        delta = Clamp16(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), negTc, tc);
        const __m128i np0 = Clip255x(_mm_add_epi16(p0, delta)), nq0 = Clip255x(_mm_sub_epi16(q0, delta));
        np[0] = np0;
        nq[0] = nq0;
        if (!luma)
            return;
        // The second samples are limited by tcBase, without the extra steps for ap and aq that
        // widen tc.
        const __m128i negTc0 = _mm_sub_epi16(zero, tcBase);
        __m128i cp, cq;
        // The early form uses the already filtered np0 and nq0, so they must be computed before
        // this. The other form uses the rounded average of the unfiltered p0 and q0.
        if (early) {
            cp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(np0, p2), _mm_slli_epi16(p1, 1)), 1);
            cq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(nq0, q2), _mm_slli_epi16(q1, 1)), 1);
        } else {
            const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), one), 1);
            cp = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1);
            cq = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1);
        }
        // p1 and q1 change independently, each just where its own side is smooth enough.
        np[1] = Select(ap, _mm_add_epi16(p1, Clamp16(cp, negTc0, tcBase)), p1);
        nq[1] = Select(aq, _mm_add_epi16(q1, Clamp16(cq, negTc0, tcBase)), q1);
    };

    // allStrong describes the whole edge. If some segments have strength 4 and others don't, the
    // edge takes the normal filter with the tc0 value looked up for each strength.
    if (!allStrong) {
        normal(tc0, ops == EdgeOps::Early);
    } else if (ops == EdgeOps::Standard) {
        if (!luma) {
            np[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
            nq[0] = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
        } else {
            // For alpha = 40 the step must be below 12. Sides that also pass the ap or aq test get
            // three new samples; otherwise just the edge sample changes, through the shorter
            // average wp0 or wq0.
            const __m128i small = _mm_cmplt_epi16(d, _mm_set1_epi16(int16_t((t.alpha >> 2) + 2)));
            const __m128i useP = _mm_and_si128(ap, small), useQ = _mm_and_si128(aq, small);
            const __m128i p0q0 = _mm_add_epi16(p0, q0);
            // The weights 1, 2, 2, 2, 1 over p2, p1, p0, q0, q1 add up to 8, so flat areas keep
            // their value. The sums in this branch all read the original samples, not ones
            // filtered a moment ago.
            const __m128i sp0 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), _mm_add_epi16(q1, four)), 3);
            const __m128i sp1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), _mm_add_epi16(p0q0, two)), 2);
            const __m128i sp2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                              _mm_add_epi16(_mm_add_epi16(p1, p0q0), four)), 3);
            const __m128i wp0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
            const __m128i sq0 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), _mm_add_epi16(p1, four)), 3);
            const __m128i sq1 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), _mm_add_epi16(p0q0, two)), 2);
            const __m128i sq2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                              _mm_add_epi16(_mm_add_epi16(q1, p0q0), four)), 3);
            const __m128i wq0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
            np[0] = Select(useP, sp0, wp0);
            np[1] = Select(useP, sp1, p1);
            np[2] = Select(useP, sp2, p2);
            nq[0] = Select(useQ, sq0, wq0);
            nq[1] = Select(useQ, sq1, q1);
            nq[2] = Select(useQ, sq2, q2);
        }
    } else {
        // Mode 0 with all strengths 4: the strong formulas where the step is small, else the normal filter of strength 4.
        const __m128i strongCase = _mm_and_si128(
            _mm_and_si128(_mm_cmplt_epi16(d, _mm_set1_epi16(int16_t(t.quantiser >> 2))), _mm_and_si128(ap, aq)),
            _mm_cmpgt_epi16(d, one));
        // This has to run before the strong results are merged, because np and nq supply the
        // values for lanes where strongCase is clear. It uses one tc0 entry for all lanes, since
        // the strengths are all 4 here.
        normal(_mm_set1_epi16(int16_t(t.tc0[4])), true);
        auto sum8 = [&](__m128i a, __m128i b2x, __m128i c2x, __m128i d2x, __m128i e) {
            // (a + 2b + 2c + 2d + e + 4) >> 3
            return _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(a, e), _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(b2x, c2x), d2x), 1), four)),
                3);
        };
        const __m128i sp0 = sum8(p2, p1, p0, q0, q1), sq0 = sum8(p1, p0, q0, q1, q2);
        const __m128i sp1 = sum8(p3, p2, p1, p0, q0), sq1 = sum8(p0, q0, q1, q2, q3);
        np[0] = Select(strongCase, sp0, np[0]);
        nq[0] = Select(strongCase, sq0, nq[0]);
        // Unlike the standard strong filter, this one changes p1 and q1 for chroma as well, and it
        // reads p3 and q3 to do so.
        np[1] = Select(strongCase, sp1, np[1]);
        nq[1] = Select(strongCase, sq1, nq[1]);
        if (luma) {
            const __m128i sp2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
                              _mm_add_epi16(_mm_add_epi16(p1, _mm_add_epi16(p0, q0)), four)), 3);
            const __m128i sq2 = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
                              _mm_add_epi16(_mm_add_epi16(q1, _mm_add_epi16(q0, p0)), four)), 3);
            np[2] = Select(strongCase, sp2, p2);
            nq[2] = Select(strongCase, sq2, q2);
        }
    }
    // Lanes outside the active mask get their original samples back. The fourth sample on each
    // side is only read, so FilterEdgeSse2 doesn't need to write it for horizontal edges.
    for (int k = 0; k < 3; ++k) {
        l.p[k] = Select(active, np[k], l.p[k]);
        l.q[k] = Select(active, nq[k], l.q[k]);
    }
}

// The 8 samples across a vertical edge of up to 16 lines (8 bytes from `p` on
// each line) as 8 rows of one byte per line: a byte transpose.
inline void LoadAcross(const uint8_t* p, int32_t along, int32_t lines, __m128i* rows)
{
    // Lines beyond the requested number become zero and aren't read from memory, so the same
    // transpose serves 8 and 16 lines.
    __m128i a[16];
    for (int32_t i = 0; i < 16; ++i)
        a[i] = i < lines ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i * along)) : _mm_setzero_si128();
    __m128i t[8], u[8], v[8];
    for (int i = 0; i < 8; ++i)
        t[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]); // bytes 0-7 of two lines
    for (int i = 0; i < 4; ++i) {
        u[2 * i] = _mm_unpacklo_epi16(t[2 * i], t[2 * i + 1]);     // bytes 0-3 of four lines
        u[2 * i + 1] = _mm_unpackhi_epi16(t[2 * i], t[2 * i + 1]); // bytes 4-7 of four lines
    }
    for (int h = 0; h < 2; ++h) {
        // Lines 8h to 8h + 7: bytes 0-1, 2-3, 4-5, 6-7.
        v[4 * h] = _mm_unpacklo_epi32(u[4 * h], u[4 * h + 2]);
        v[4 * h + 1] = _mm_unpackhi_epi32(u[4 * h], u[4 * h + 2]);
        v[4 * h + 2] = _mm_unpacklo_epi32(u[4 * h + 1], u[4 * h + 3]);
        v[4 * h + 3] = _mm_unpackhi_epi32(u[4 * h + 1], u[4 * h + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        rows[2 * k] = _mm_unpacklo_epi64(v[k], v[4 + k]);
        rows[2 * k + 1] = _mm_unpackhi_epi64(v[k], v[4 + k]);
    }
}

// The inverse of LoadAcross: 8 rows back to 8 bytes on each line.
inline void StoreAcross(uint8_t* p, int32_t along, int32_t lines, const __m128i* rows)
{
    __m128i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);     // lines 0-7, two rows
        t[2 * i + 1] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]); // lines 8-15
    }
    for (int h = 0; h < 2; ++h) {
        // Lines 8h to 8h + 3 and 8h + 4 to 8h + 7, rows 0-3 and rows 4-7.
        u[4 * h] = _mm_unpacklo_epi16(t[h], t[2 + h]);
        u[4 * h + 1] = _mm_unpackhi_epi16(t[h], t[2 + h]);
        u[4 * h + 2] = _mm_unpacklo_epi16(t[4 + h], t[6 + h]);
        u[4 * h + 3] = _mm_unpackhi_epi16(t[4 + h], t[6 + h]);
    }
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 2; ++g) {
            // Lines 8h + 4g to 8h + 4g + 3.
            const __m128i lo = _mm_unpacklo_epi32(u[4 * h + g], u[4 * h + 2 + g]);
            const __m128i hi = _mm_unpackhi_epi32(u[4 * h + g], u[4 * h + 2 + g]);
            // Groups of four lines come in the order 0, 4, 8, 12, so the first one past the end
            // finishes the work. lines has to be a multiple of four, because each group writes all
            // of its lines.
            const int32_t first = 8 * h + 4 * g;
            if (first >= lines)
                return;
            uint8_t* line = p + first * along;
            // Eight bytes are written per line, including the outermost samples on both sides. The
            // caller must therefore leave rows[0] and rows[7] as they were loaded.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + along), _mm_unpackhi_epi64(lo, lo));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2 * along), hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 3 * along), _mm_unpackhi_epi64(hi, hi));
        }
}

// One edge: 'lines' lines (16 luma, 8 chroma) of 8 samples across the edge,
// gathered into lanes, filtered and written back.
void FilterEdgeSse2(uint8_t* q0, int32_t along, int32_t across, int32_t lines, int32_t perSegment,
                    const uint8_t* strengths, const H264EdgeThresholds& t, bool luma, EdgeOps ops)
{
    // The four segment strengths are tested as one word. If all are zero, the function returns
    // before it reads or writes a single sample.
    uint32_t word;
    __builtin_memcpy(&word, strengths, 4);
    if (word == 0)
        return;
    const bool allStrong = word == 0x04040404u;
    // rows[k]: p3 - k for k < 4, q(k - 4) after; one byte per line.
    __m128i rows[8];
    // A step of 1 across the edge means that its eight samples lie next to each other in memory,
    // so the lines have to be transposed. Otherwise each distance from the edge is already a row
    // that can be loaded directly.
    if (across == 1) {
        LoadAcross(q0 - 4, along, lines, rows);
    } else {
        for (int k = 0; k < 8; ++k) {
            const uint8_t* r = q0 + (k - 4) * across;
            rows[k] = lines > 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
        }
    }
    const __m128i zero = _mm_setzero_si128();
    // Strength and tC0 of each line: the four segments' values, each repeated
    // for the lines of its segment (4 of 16, or 2 of 8).
    const __m128i segStrength = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(word)), zero);
    // The strengths serve as indices into tc0, so each must be a valid entry number, and tc0 must
    // be filled for strength 0 too because mixed edges look it up.
    const __m128i segTc0 = _mm_setr_epi16(int16_t(t.tc0[strengths[0]]), int16_t(t.tc0[strengths[1]]),
                                          int16_t(t.tc0[strengths[2]]), int16_t(t.tc0[strengths[3]]), 0, 0, 0, 0);
    __m128i strength[2], tc0[2];
    for (int k = 0; k < 2; ++k) {
        const __m128i seg = k ? segTc0 : segStrength;
        __m128i* lanes = k ? tc0 : strength;
        // Doubling s0 s1 s2 s3 gives s0 s0 s1 s1 s2 s2 s3 s3, enough for two lines per segment.
        // Doubling again gives four of each, with segments 0 and 1 in the first half and 2 and 3
        // in the second.
        const __m128i twice = _mm_unpacklo_epi16(seg, seg);
        lanes[0] = perSegment == 2 ? twice : _mm_unpacklo_epi32(twice, twice);
        lanes[1] = _mm_unpackhi_epi32(twice, twice);
    }
    __m128i out[2][8];
    // Eight-line edges fill just one half; lanes[1] and out[1] then stay unused.
    const int halves = lines > 8 ? 2 : 1;
    for (int half = 0; half < halves; ++half) {
        auto widen = [&](__m128i v) { return half ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
        EdgeLanes l;
        for (int k = 0; k < 4; ++k) {
            l.p[k] = widen(rows[3 - k]);
            l.q[k] = widen(rows[4 + k]);
        }
        FilterLanes(l, strength[half], tc0[half], t, allStrong, luma, ops);
        for (int k = 0; k < 4; ++k) {
            out[half][3 - k] = l.p[k];
            out[half][4 + k] = l.q[k];
        }
    }
    // The filtered samples stay within 0 to 255, so packing keeps them.
    for (int k = 1; k < 7; ++k)
        rows[k] = _mm_packus_epi16(out[0][k], halves == 2 ? out[1][k] : zero);
    if (across == 1) {
        StoreAcross(q0 - 4, along, lines, rows);
    } else {
        // p3 and q3 never change, so six rows are enough. Eight-line edges store 8 bytes to leave
        // the samples after them alone.
        for (int k = 1; k < 7; ++k) {
            uint8_t* r = q0 + (k - 4) * across;
            if (lines > 8)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(r), rows[k]);
            else
                _mm_storel_epi64(reinterpret_cast<__m128i*>(r), rows[k]);
        }
    }
}

void FilterMacroblockSse2(const H264FilterPicture* pic, int32_t mbX, int32_t mbY, EdgeOps ops)
{
    // Filled by the picture's callback before any edge is filtered. Bytes 0 to 15 belong to the
    // four vertical edges and bytes 16 to 31 to the horizontal ones, four segments each.
    uint8_t s[kStrengthBytes];
    pic->strengthsOf(pic->strengthSource, mbX, mbY, s);
    // The picture width doubles as the luma stride, and half of it as the chroma stride, so the
    // planes must be stored without padding between rows.
    const int32_t ls = pic->width, cs = pic->width / 2;
    uint8_t* y = pic->y + 16 * mbY * ls + 16 * mbX;
    // Vertical edges go first, left to right, and the horizontal ones then work on their results.
    // Neighbouring edges share samples, so another order would change the output. On the picture
    // border the first edge needs zero strengths, since filtering reads four samples beyond it.
    for (int e = 0; e < 4; ++e)
        FilterEdgeSse2(y + 4 * e, ls, 1, 16, 4, s + 4 * e, pic->luma, true, ops);
    for (int e = 0; e < 4; ++e)
        FilterEdgeSse2(y + 4 * e * ls, 1, ls, 16, 4, s + 16 + 4 * e, pic->luma, true, ops);
    for (uint8_t* plane : {pic->cb, pic->cr}) {
        uint8_t* c = plane + 8 * mbY * cs + 8 * mbX;
        // Chroma has edges at offsets 0 and 4 only. They take the strengths of luma edges 0 and 2,
        // with each segment covering two lines instead of four.
        for (int e = 0; e < 4; e += 2)
            FilterEdgeSse2(c + 2 * e, cs, 1, 8, 2, s + 4 * e, pic->chroma, false, ops);
        for (int e = 0; e < 4; e += 2)
            FilterEdgeSse2(c + 2 * e * cs, 1, cs, 8, 2, s + 16 + 4 * e, pic->chroma, false, ops);
    }
}

} // namespace

void H264FilterMacroblockEdgesSse2(const H264FilterPicture* picture, int32_t mbX, int32_t mbY)
{
    FilterMacroblockSse2(picture, mbX, mbY, EdgeOps::Standard);
}

void H264FilterPictureEarlySse2(const H264FilterPicture* picture)
{
    // Macroblocks are filtered in raster order, so the left and upper neighbours are already
    // finished when an edge reads them. Just whole macroblocks are visited: a height of 40 gives
    // two rows.
    for (int32_t mbY = 0; mbY < picture->height / 16; ++mbY)
        for (int32_t mbX = 0; mbX < picture->width / 16; ++mbX)
            FilterMacroblockSse2(picture, mbX, mbY, EdgeOps::Early);
}

void H264AverageLumaSse2(uint8_t* dst, const uint8_t* other)
{
    // The rounding of _mm_avg_epu8 equals that of Avg. Both blocks are treated as 256 consecutive
    // bytes, and the unaligned loads accept any address.
    for (int i = 0; i < 256; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(a, b));
    }
}

void H264AverageChromaSse2(uint8_t* dst, const uint8_t* other)
{
    for (int i = 0; i < 64; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(a, b));
    }
}

void H264PredictLumaBilinearSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    const bool h = (fx & 2) != 0, v = (fy & 2) != 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The horizontal average of each row comes before the average between rows. This keeps the
        // double rounding of the plain form; averaging vertically first could change a sample by
        // one.
        if (h)
            r = _mm_avg_epu8(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
        if (v) {
            __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
            if (h)
                below = _mm_avg_epu8(below, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride + 1)));
            r = _mm_avg_epu8(r, below);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), r);
    }
}

void H264PredictChromaSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    const __m128i zero = _mm_setzero_si128();
    // The weights are at most 64 and add up to 64, so the weighted sum plus rounding reaches no
    // more than 64 * 255 + 32 = 16352 and fits 16 bits.
    const __m128i w00 = _mm_set1_epi16(int16_t((8 - fx) * (8 - fy))), w01 = _mm_set1_epi16(int16_t(fx * (8 - fy)));
    const __m128i w10 = _mm_set1_epi16(int16_t((8 - fx) * fy)), w11 = _mm_set1_epi16(int16_t(fx * fy));
    const __m128i round = _mm_set1_epi16(32);
    auto row = [&](const uint8_t* p, __m128i* a, __m128i* b) {
        // Nine samples: the eight at p and the eight at p + 1.
        *a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        *b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)), zero);
    };
    __m128i a, b;
    row(src, &a, &b);
    // The lower row of one step is the upper row of the next, so a and b are carried over and each
    // of the nine source rows is loaded once.
    for (int y = 0; y < 8; ++y) {
        __m128i c, d;
        row(src + (y + 1) * stride, &c, &d);
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(a, w00), _mm_mullo_epi16(b, w01));
        s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, w10), _mm_mullo_epi16(d, w11)));
        s = _mm_srli_epi16(_mm_add_epi16(s, round), 6);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * kChromaBlockStride), _mm_packus_epi16(s, zero));
        a = c;
        b = d;
    }
}

void H264ReconstructLuma4x4Sse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                const int16_t* levels, const int32_t* scale)
{
    Reconstruct4x4(out, outStride, pred, predStride, levels, scale);
}

void H264ReconstructLumaQuadrantSse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                     const int16_t* levels, const int32_t* scale)
{
    // Passing Reconstruct4x4 lets the blocks of a quadrant use its shortcut for a lone first
    // coefficient.
    H264ReconstructQuadrant(out, outStride, pred, predStride, levels, scale, Reconstruct4x4);
}

void H264ReconstructLuma8x8Sse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                const int16_t* levels, const int32_t* scale)
{
    // The multiplication keeps the low 16 bits of each product, the same wrap that W16 applies in
    // the plain form.
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8 * i)), ScaleRow8(scale, i));
    Transpose8x8Epi16(r); // registers hold columns: the row pass runs lane-wise
    Pass8(r);
    // Transposing back turns columns into rows, so the second pass runs down the columns and r[i]
    // ends up as output row i.
    Transpose8x8Epi16(r);
    Pass8(r);
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
    for (int i = 0; i < 8; ++i) {
        // The rounding addition wraps like the plain one. After the shift the residual lies
        // between -512 and 511, so adding a sample can't overflow and the packing clips correctly.
        const __m128i res = _mm_srai_epi16(_mm_add_epi16(r[i], round), 6);
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + i * predStride)), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * outStride), _mm_packus_epi16(_mm_add_epi16(p, res), zero));
    }
}

void H264ReconstructChromaSse2(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                               const int32_t* scale)
{
    // 16-bit products of all 64 levels.
    const __m128i rowPair = _mm_setr_epi16(int16_t(scale[0]), int16_t(scale[2]), int16_t(scale[0]), int16_t(scale[2]),
                                            int16_t(scale[2]), int16_t(scale[1]), int16_t(scale[2]), int16_t(scale[1]));
    alignas(16) int16_t c[64];
    for (int i = 0; i < 64; i += 8)
        _mm_store_si128(reinterpret_cast<__m128i*>(c + i),
                        _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i)), rowPair));
    // The same combination as in H264ScaleChromaLevels, on copies taken before c changes. Dividing
    // by 2 rather than shifting matters for odd negative sums: -3 gives -1.
    const int32_t c0 = c[0], c1 = c[16], c2 = c[32], c3 = c[48];
    c[0] = int16_t((c0 + c1 + c2 + c3) / 2);
    c[16] = int16_t((c0 - c1 + c2 - c3) / 2);
    c[32] = int16_t((c0 + c1 - c2 - c3) / 2);
    c[48] = int16_t((c0 - c1 - c2 + c3) / 2);
    for (int b = 0; b < 4; ++b) {
        const int16_t* k = c + 16 * b;
        const int32_t dy = 4 * (b >> 1), dx = 4 * (b & 1);
        // The test comes after the four first coefficients were combined, so k[0] is the final
        // value. Testing the raw levels would miss what the other blocks contribute to it.
        if (OnlyFirst(k)) {
            AddDc4x4(k[0], out + dy * outStride + dx, outStride, pred + dy * kChromaBlockStride + dx,
                     kChromaBlockStride);
            continue;
        }
        // The values have already wrapped to 16 bits and are widened with their sign, because
        // InverseAdd4x4 works in 32-bit lanes.
        InverseAdd4x4(Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 4))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 8))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 12))), out + dy * outStride + dx,
                      outStride, pred + dy * kChromaBlockStride + dx, kChromaBlockStride);
    }
}

} // namespace morvik::h264

#endif // __SSE2__
