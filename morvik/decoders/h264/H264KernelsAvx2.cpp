// AVX2 forms of the six-tap luma prediction (a whole row of 16 samples per
// register), the chroma prediction (two rows per register) and the luma
// quadrant and chroma reconstruction (two 4x4 blocks per register); each
// computes the samples of its plain form. Only functions marked with the
// target attribute use AVX2; the kernel table takes them only when the
// processor has it.
#include "morvik/decoders/h264/H264Kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define H264_AVX2 __attribute__((target("avx2")))

namespace morvik::h264 {

namespace {

H264_AVX2 inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// 16 samples widened to 16 bits.
H264_AVX2 inline __m256i Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }

// Six-tap sums of 16 lanes from six rows (they fit 16 bits: -2550 to 10710).
H264_AVX2 inline __m256i TapSum(__m256i x0, __m256i x1, __m256i x2, __m256i x3, __m256i x4, __m256i x5)
{
    const __m256i outer = _mm256_add_epi16(x0, x5);
    const __m256i mid = _mm256_mullo_epi16(_mm256_add_epi16(x1, x4), _mm256_set1_epi16(5));
    const __m256i inner = _mm256_mullo_epi16(_mm256_add_epi16(x2, x3), _mm256_set1_epi16(20));
    return _mm256_add_epi16(_mm256_sub_epi16(outer, mid), inner);
}

// Horizontal six-tap sums of the 16 positions from p: taps at p[-2] .. p[3].
// Positions 0-7 take their bytes from p - 2, positions 8-15 from p + 3 (so no
// byte after p[18] is read); byte pairs times tap pairs through pmaddubsw
// (the pair sums stay within 16 bits: -1275 to 10200).
H264_AVX2 inline __m256i RowSums(const uint8_t* p)
{
    const __m256i src = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(p - 2)), Load16(p + 3), 1);
    const __m256i pairs01 = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,
                                             3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11);
    const __m256i two = _mm256_set1_epi8(2), four = _mm256_set1_epi8(4);
    const __m256i a = _mm256_maddubs_epi16(_mm256_shuffle_epi8(src, pairs01), _mm256_set1_epi16(int16_t(0xFB01)));
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(src, _mm256_add_epi8(pairs01, two)),
                                           _mm256_set1_epi16(int16_t(0x1414)));
    const __m256i c = _mm256_maddubs_epi16(_mm256_shuffle_epi8(src, _mm256_add_epi8(pairs01, four)),
                                           _mm256_set1_epi16(int16_t(0x01FB)));
    return _mm256_add_epi16(_mm256_add_epi16(a, b), c);
}

// 16 16-bit lanes clipped to bytes, in order.
H264_AVX2 inline __m128i Bytes(__m256i v)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Half samples from their sums: (sum + 16) >> 5, clipped.
H264_AVX2 inline __m128i HalfOf(__m256i sum)
{
    return Bytes(_mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5));
}

// Centre samples from the horizontal sums of six rows: the outer, middle and
// inner pairs added in 16 bits (each within -5100 to 21420), then
// outer - 5 middle + 20 inner + 512 in 32 bits (the rounding rides along with
// the inner pair as its second factor), >> 10, clipped.
H264_AVX2 inline __m128i Centre(const __m256i* rows)
{
    const __m256i outer = _mm256_add_epi16(rows[0], rows[5]), middle = _mm256_add_epi16(rows[1], rows[4]);
    const __m256i inner = _mm256_add_epi16(rows[2], rows[3]), one = _mm256_set1_epi16(1);
    const __m256i w15 = _mm256_set1_epi32(int32_t(0xFFFB0001u));      // (1, -5)
    const __m256i w20 = _mm256_set1_epi32((512 << 16) | 20);          // (20, 512)
    // Unpacking works within 128-bit halves: lanes 0-3 and 8-11, then 4-7 and 12-15.
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(outer, middle), w15),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(inner, one), w20));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(outer, middle), w15),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(inner, one), w20));
    // Packing within the halves puts the lanes back in order.
    return Bytes(_mm256_packs_epi32(_mm256_srai_epi32(lo, 10), _mm256_srai_epi32(hi, 10)));
}

H264_AVX2 inline void Transpose4x4Epi32(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t1);
    r1 = _mm256_unpackhi_epi64(t0, t1);
    r2 = _mm256_unpacklo_epi64(t2, t3);
    r3 = _mm256_unpackhi_epi64(t2, t3);
}

// One pass of the 4x4 inverse transform across four registers (lane-wise).
H264_AVX2 inline void Pass4(__m256i& a, __m256i& b, __m256i& c, __m256i& d)
{
    const __m256i e0 = _mm256_add_epi32(a, c), e1 = _mm256_sub_epi32(a, c);
    const __m256i e2 = _mm256_sub_epi32(_mm256_srai_epi32(b, 1), d), e3 = _mm256_add_epi32(b, _mm256_srai_epi32(d, 1));
    a = _mm256_add_epi32(e0, e3);
    b = _mm256_add_epi32(e1, e2);
    c = _mm256_sub_epi32(e1, e2);
    d = _mm256_sub_epi32(e0, e3);
}

// The residual of a block with nothing but a first coefficient d0: (d0 + 32) >> 6
// everywhere (both transform passes copy d0), limited to +-255, which leaves
// the clipped sums as they are.
inline int16_t DcResidual(int32_t d0)
{
    const int32_t r = (d0 + 32) >> 6;
    return int16_t(r < -255 ? -255 : r > 255 ? 255 : r);
}

// Two 4x4 blocks side by side with residuals a (left) and b (right) everywhere.
H264_AVX2 inline void AddDcPair(int16_t a, int16_t b, uint8_t* out, int32_t outStride, const uint8_t* pred,
                                int32_t predStride)
{
    const __m128i row = _mm_setr_epi16(a, a, a, a, b, b, b, b);
    const __m128i z = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + i * predStride)), z);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i * outStride), _mm_packus_epi16(_mm_add_epi16(p, row), z));
    }
}

// Rows d0..d3 (32-bit coefficients) of two 4x4 blocks side by side, the left
// block in the low half of each register: inverse transform with the 32-bit
// sums of the plain form, rounding, and the residual added to the 8 x 4
// prediction with clipping.
H264_AVX2 inline void InverseAddPair(__m256i d0, __m256i d1, __m256i d2, __m256i d3, uint8_t* out, int32_t outStride,
                                     const uint8_t* pred, int32_t predStride)
{
    Transpose4x4Epi32(d0, d1, d2, d3); // registers hold columns: the row pass runs lane-wise
    Pass4(d0, d1, d2, d3);
    Transpose4x4Epi32(d0, d1, d2, d3);
    Pass4(d0, d1, d2, d3);
    const __m256i round = _mm256_set1_epi32(32);
    // Halves: [left row 0, left row 1 | right row 0, right row 1], 16-bit saturated.
    const __m256i s01 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(d0, round), 6),
                                           _mm256_srai_epi32(_mm256_add_epi32(d1, round), 6));
    const __m256i s23 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(d2, round), 6),
                                           _mm256_srai_epi32(_mm256_add_epi32(d3, round), 6));
    // Prediction rows of 8 bytes as [left row i, left row i + 1 | right row i, right row i + 1].
    auto predRows = [pred, predStride](int i) H264_AVX2 {
        const __m128i two = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + i * predStride)),
                                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + (i + 1) * predStride)));
        return _mm256_cvtepu8_epi16(_mm_shuffle_epi32(two, _MM_SHUFFLE(3, 1, 2, 0)));
    };
    const __m256i sum = _mm256_packus_epi16(_mm256_adds_epi16(predRows(0), s01), _mm256_adds_epi16(predRows(2), s23));
    // Halves: left rows 0-3 (4 bytes each), right rows 0-3.
    const __m128i l = _mm256_castsi256_si128(sum), r = _mm256_extracti128_si256(sum, 1);
    const __m128i rows01 = _mm_unpacklo_epi32(l, r), rows23 = _mm_unpackhi_epi32(l, r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows01);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + outStride), _mm_unpackhi_epi64(rows01, rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * outStride), rows23);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * outStride), _mm_unpackhi_epi64(rows23, rows23));
}

// True when no 16-bit coefficient of l01 (rows 0, 1 of two blocks) and l23
// (rows 2, 3) but the first of each block is set.
H264_AVX2 inline bool OnlyFirsts(__m256i l01, __m256i l23)
{
    const __m256i acMask = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
    const __m256i ac = _mm256_or_si256(_mm256_and_si256(l01, acMask), l23);
    return _mm256_testz_si256(ac, ac);
}

// Two 4x4 luma blocks side by side (levels of the left one at `left`, of the
// right one at left + 16): scaled with 32-bit products and reconstructed.
H264_AVX2 inline void ReconstructPair(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                      const int16_t* left, const int32_t* scale)
{
    const __m256i l01 = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(reinterpret_cast<const uint8_t*>(left))),
                                                Load16(reinterpret_cast<const uint8_t*>(left + 16)), 1);
    const __m256i l23 =
        _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(reinterpret_cast<const uint8_t*>(left + 8))),
                                Load16(reinterpret_cast<const uint8_t*>(left + 24)), 1);
    if (OnlyFirsts(l01, l23)) {
        AddDcPair(DcResidual(left[0] * scale[0]), DcResidual(left[16] * scale[0]), out, outStride, pred, predStride);
        return;
    }
    // Rows 0 and 2 (even, mixed, even, mixed), rows 1 and 3 (mixed, odd, mixed, odd).
    const int16_t e = int16_t(scale[0]), o = int16_t(scale[1]), m = int16_t(scale[2]);
    const __m256i scales = _mm256_setr_epi16(e, m, e, m, m, o, m, o, e, m, e, m, m, o, m, o);
    const __m256i lo01 = _mm256_mullo_epi16(l01, scales), hi01 = _mm256_mulhi_epi16(l01, scales);
    const __m256i lo23 = _mm256_mullo_epi16(l23, scales), hi23 = _mm256_mulhi_epi16(l23, scales);
    InverseAddPair(_mm256_unpacklo_epi16(lo01, hi01), _mm256_unpackhi_epi16(lo01, hi01),
                   _mm256_unpacklo_epi16(lo23, hi23), _mm256_unpackhi_epi16(lo23, hi23), out, outStride, pred,
                   predStride);
}

// The low and high four 16-bit values of each half widened to 32 bits.
H264_AVX2 inline __m256i WidenLo(__m256i v) { return _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16); }
H264_AVX2 inline __m256i WidenHi(__m256i v) { return _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16); }

// Two 4x4 chroma blocks side by side from their scaled 16-bit coefficients
// (b0: the left block, b1: the right one, 16 each).
H264_AVX2 inline void ReconstructChromaPair(__m256i b0, __m256i b1, uint8_t* out, int32_t outStride,
                                            const uint8_t* pred)
{
    const __m256i l01 = _mm256_permute2x128_si256(b0, b1, 0x20), l23 = _mm256_permute2x128_si256(b0, b1, 0x31);
    if (OnlyFirsts(l01, l23)) {
        AddDcPair(DcResidual(int16_t(_mm256_extract_epi16(b0, 0))), DcResidual(int16_t(_mm256_extract_epi16(b1, 0))),
                  out, outStride, pred, kChromaBlockStride);
        return;
    }
    InverseAddPair(WidenLo(l01), WidenHi(l01), WidenLo(l23), WidenHi(l23), out, outStride, pred, kChromaBlockStride);
}

} // namespace

namespace {

// Six-tap prediction at one quarter-sample position (fy * 4 + fx). Without
// centre samples, the widened rows of column 0 or 1 (for the vertical half
// samples) slide down the block in registers; with them, the horizontal sums
// of all 21 rows and the widened column rows are made first.
template <int Position>
H264_AVX2 void SixTapAt(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    constexpr int P = Position;
    constexpr bool needB = P == 1 || P == 2 || P == 3 || P == 5 || P == 6 || P == 7;
    constexpr bool needS = P == 13 || P == 14 || P == 15;
    constexpr bool needH = P == 4 || P == 5 || P == 8 || P == 9 || P == 12 || P == 13;
    constexpr bool needM = P == 7 || P == 11 || P == 15;
    constexpr bool needJ = P == 6 || P == 9 || P == 10 || P == 11 || P == 14;
    constexpr bool needV = needH || needM;
    constexpr int kRows = needJ ? 21 : 6;
    __m256i sums[needJ ? 21 : 1];  // horizontal sums of rows -2 .. 18 (entry r + 2 is row r)
    __m256i column[kRows];         // rows of column 0 (h) or 1 (m), widened: -2 .. 18, or y - 2 .. y + 3
    const uint8_t* c = src + (needM ? 1 : 0);
    if constexpr (needJ)
        for (int r = 0; r < 21; ++r)
            sums[r] = RowSums(src + (r - 2) * stride);
    if constexpr (needV)
        for (int r = 0; r < kRows; ++r)
            column[r] = Widen(c + (r - 2) * stride);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        __m128i b{}, s{}, v{}, j{};
        if constexpr (needB)
            b = HalfOf(needJ ? sums[y + 2] : RowSums(p));
        if constexpr (needS)
            s = HalfOf(needJ ? sums[y + 3] : RowSums(p + stride));
        if constexpr (needV) {
            const __m256i* w = column + (needJ ? y : 0);
            v = HalfOf(TapSum(w[0], w[1], w[2], w[3], w[4], w[5]));
        }
        if constexpr (needJ)
            j = Centre(sums + y);
        __m128i r;
        if constexpr (P == 1)
            r = _mm_avg_epu8(Load16(p), b);
        else if constexpr (P == 2)
            r = b;
        else if constexpr (P == 3)
            r = _mm_avg_epu8(Load16(p + 1), b);
        else if constexpr (P == 4)
            r = _mm_avg_epu8(Load16(p), v);
        else if constexpr (P == 5 || P == 7)
            r = _mm_avg_epu8(b, v);
        else if constexpr (P == 6)
            r = _mm_avg_epu8(b, j);
        else if constexpr (P == 8)
            r = v;
        else if constexpr (P == 9 || P == 11)
            r = _mm_avg_epu8(v, j);
        else if constexpr (P == 10)
            r = j;
        else if constexpr (P == 12)
            r = _mm_avg_epu8(Load16(p + stride), v);
        else if constexpr (P == 13 || P == 15)
            r = _mm_avg_epu8(v, s);
        else
            r = _mm_avg_epu8(j, s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), r);
        if constexpr (needV && !needJ) {
            if (y < 15) {
                for (int k = 0; k < 5; ++k)
                    column[k] = column[k + 1];
                column[5] = Widen(c + (y + 4) * stride);
            }
        }
    }
}

template <>
H264_AVX2 void SixTapAt<0>(uint8_t* dst, const uint8_t* src, int32_t stride)
{
    for (int y = 0; y < 16; ++y)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), Load16(src + y * stride));
}

using SixTapFn = void (*)(uint8_t*, const uint8_t*, int32_t);

constexpr SixTapFn kSixTapAt[16] = {SixTapAt<0>,  SixTapAt<1>,  SixTapAt<2>,  SixTapAt<3>,
                                    SixTapAt<4>,  SixTapAt<5>,  SixTapAt<6>,  SixTapAt<7>,
                                    SixTapAt<8>,  SixTapAt<9>,  SixTapAt<10>, SixTapAt<11>,
                                    SixTapAt<12>, SixTapAt<13>, SixTapAt<14>, SixTapAt<15>};

} // namespace

H264_AVX2 void H264PredictLumaSixTapAvx2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    kSixTapAt[(fy & 3) * 4 + (fx & 3)](dst, src, stride);
}

H264_AVX2 void H264ReconstructLumaQuadrantAvx2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                               const int16_t* levels, const int32_t* scale)
{
    // Blocks 0 and 1 (levels +0, +16), then 2 and 3 (+64, +80).
    ReconstructPair(out, outStride, pred, predStride, levels, scale);
    ReconstructPair(out + 4 * outStride, outStride, pred + 4 * predStride, predStride, levels + 64, scale);
}

H264_AVX2 void H264PredictChromaAvx2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    // Sample pairs (p[i], p[i + 1]) of the 9 rows; weights of the upper and lower pair.
    __m128i pairs[9];
#pragma GCC unroll 9
    for (int r = 0; r < 9; ++r) {
        const uint8_t* p = src + r * stride;
        pairs[r] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
    }
    const __m256i upper = _mm256_set1_epi16(int16_t(((fx * (8 - fy)) << 8) | ((8 - fx) * (8 - fy))));
    const __m256i lower = _mm256_set1_epi16(int16_t(((fx * fy) << 8) | ((8 - fx) * fy)));
    const __m256i round = _mm256_set1_epi16(32);
    // Rows y and y + 1 in the two halves; the weighted sums stay below 2^14.
    __m256i sums[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const int y = 2 * i;
        const __m256i top = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[y]), pairs[y + 1], 1);
        const __m256i bottom = _mm256_inserti128_si256(_mm256_castsi128_si256(pairs[y + 1]), pairs[y + 2], 1);
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(top, upper), _mm256_maddubs_epi16(bottom, lower));
        sums[i] = _mm256_srli_epi16(_mm256_add_epi16(sum, round), 6);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 4; i += 2) {
        // Halves: [row 2i, row 2i + 2 | row 2i + 1, row 2i + 3].
        const __m256i bytes = _mm256_packus_epi16(sums[i], sums[i + 1]);
        const __m128i even = _mm256_castsi256_si128(bytes), odd = _mm256_extracti128_si256(bytes, 1);
        uint8_t* d = dst + 2 * i * kChromaBlockStride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), even);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + kChromaBlockStride), odd);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * kChromaBlockStride), _mm_unpackhi_epi64(even, even));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * kChromaBlockStride), _mm_unpackhi_epi64(odd, odd));
    }
}

H264_AVX2 void H264ReconstructChromaAvx2(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                                         const int32_t* scale)
{
    // 16-bit products of the four blocks, then the four first coefficients combined and halved toward zero.
    const int16_t e = int16_t(scale[0]), o = int16_t(scale[1]), m = int16_t(scale[2]);
    const __m256i scales = _mm256_setr_epi16(e, m, e, m, m, o, m, o, e, m, e, m, m, o, m, o);
    __m256i b[4];
    for (int k = 0; k < 4; ++k)
        b[k] = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + 16 * k)), scales);
    const int32_t c0 = int16_t(levels[0] * e), c1 = int16_t(levels[16] * e);
    const int32_t c2 = int16_t(levels[32] * e), c3 = int16_t(levels[48] * e);
    b[0] = _mm256_insert_epi16(b[0], int16_t((c0 + c1 + c2 + c3) / 2), 0);
    b[1] = _mm256_insert_epi16(b[1], int16_t((c0 - c1 + c2 - c3) / 2), 0);
    b[2] = _mm256_insert_epi16(b[2], int16_t((c0 + c1 - c2 - c3) / 2), 0);
    b[3] = _mm256_insert_epi16(b[3], int16_t((c0 - c1 - c2 + c3) / 2), 0);
    ReconstructChromaPair(b[0], b[1], out, outStride, pred);
    ReconstructChromaPair(b[2], b[3], out + 4 * outStride, outStride, pred + 4 * kChromaBlockStride);
}

} // namespace morvik::h264

#endif
