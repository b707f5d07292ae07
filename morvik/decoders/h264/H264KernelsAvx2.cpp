// The AVX2 form of the six-tap luma prediction: a whole row of 16 samples per
// register, the same sums as the plain form. Only functions marked with the
// target attribute use AVX2; the kernel table takes it only when the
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

H264_AVX2 inline __m256i PairSum(__m256i a, __m256i b, __m256i w, bool high)
{
    return _mm256_madd_epi16(high ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b), w);
}

// Centre samples from the horizontal sums of six rows, in 32 bits:
// (sum + 512) >> 10, clipped.
H264_AVX2 inline __m128i Centre(const __m256i* rows)
{
    const __m256i w1 = _mm256_set1_epi16(1), w5 = _mm256_set1_epi16(-5), w20 = _mm256_set1_epi16(20);
    const __m256i r = _mm256_set1_epi32(512);
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
        // Unpacking works within 128-bit halves: lanes 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(PairSum(rows[0], rows[5], w1, h), PairSum(rows[1], rows[4], w5, h)),
                                             _mm256_add_epi32(PairSum(rows[2], rows[3], w20, h), r));
        half[h] = _mm256_srai_epi32(sum, 10);
    }
    // Packing within the halves puts the lanes back in order.
    return Bytes(_mm256_packs_epi32(half[0], half[1]));
}

} // namespace

H264_AVX2 void H264PredictLumaSixTapAvx2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    const int position = fy * 4 + fx;
    if (position == 0) {
        for (int y = 0; y < 16; ++y)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), Load16(src + y * stride));
        return;
    }
    const bool needB = position == 1 || position == 2 || position == 3 || position == 5 || position == 6 ||
                       position == 7;
    const bool needS = position == 13 || position == 14 || position == 15;
    const bool needH = position == 4 || position == 5 || position == 8 || position == 9 || position == 12 ||
                       position == 13;
    const bool needM = position == 7 || position == 11 || position == 15;
    const bool needJ = position == 6 || position == 9 || position == 10 || position == 11 || position == 14;
    // Horizontal sums of rows -2 to 18 (entry r + 2 is row r): all of them for
    // the centre samples, else the rows the half samples b (row y) and s (row y + 1) use.
    __m256i sums[21];
    const int firstSum = needJ ? -2 : needB ? 0 : 1, lastSum = needJ ? 18 : needS ? 16 : 15;
    if (needJ || needB || needS)
        for (int r = firstSum; r <= lastSum; ++r)
            sums[r + 2] = RowSums(src + r * stride);
    // Rows -2 to 18 of column 0 (h) or 1 (m), widened, for the vertical half samples.
    __m256i column[21];
    if (needH || needM) {
        const uint8_t* c = src + (needM ? 1 : 0);
        for (int r = 0; r < 21; ++r)
            column[r] = Widen(c + (r - 2) * stride);
    }
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        const __m128i G = Load16(p);
        __m128i b = G, s = G, v = G, j = G;
        if (needB)
            b = HalfOf(sums[y + 2]);
        if (needS)
            s = HalfOf(sums[y + 3]);
        if (needH || needM) {
            const __m256i* c = column + y;
            v = HalfOf(TapSum(c[0], c[1], c[2], c[3], c[4], c[5]));
        }
        if (needJ)
            j = Centre(sums + y);
        // v is h (column 0) or m (column 1), whichever the position uses.
        const __m128i h = v, m = v;
        __m128i r;
        switch (position) {
        case 1: r = _mm_avg_epu8(G, b); break;
        case 2: r = b; break;
        case 3: r = _mm_avg_epu8(Load16(p + 1), b); break;
        case 4: r = _mm_avg_epu8(G, h); break;
        case 5: r = _mm_avg_epu8(b, h); break;
        case 6: r = _mm_avg_epu8(b, j); break;
        case 7: r = _mm_avg_epu8(b, m); break;
        case 8: r = h; break;
        case 9: r = _mm_avg_epu8(h, j); break;
        case 10: r = j; break;
        case 11: r = _mm_avg_epu8(j, m); break;
        case 12: r = _mm_avg_epu8(Load16(p + stride), h); break;
        case 13: r = _mm_avg_epu8(h, s); break;
        case 14: r = _mm_avg_epu8(j, s); break;
        default: r = _mm_avg_epu8(m, s); break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * kLumaBlockStride), r);
    }
}

} // namespace morvik::h264

#endif
