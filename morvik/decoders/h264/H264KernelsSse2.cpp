// SSE2 forms of the kernels; each computes the samples of its plain form.
#include "morvik/decoders/h264/H264Kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace morvik::h264 {

namespace {

inline __m128i Load4(const uint8_t* p)
{
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline void Store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, 4);
}

inline void Transpose4x4Epi32(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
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
    const __m128i round = _mm_set1_epi32(32);
    const __m128i r01 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d0, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d1, round), 6));
    const __m128i r23 = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(d2, round), 6),
                                        _mm_srai_epi32(_mm_add_epi32(d3, round), 6));
    const __m128i zero = _mm_setzero_si128();
    const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred), Load4(pred + predStride)), zero);
    const __m128i p23 =
        _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(pred + 2 * predStride), Load4(pred + 3 * predStride)), zero);
    const __m128i o01 = _mm_packus_epi16(_mm_adds_epi16(p01, r01), zero);
    const __m128i o23 = _mm_packus_epi16(_mm_adds_epi16(p23, r23), zero);
    Store4(out, o01);
    Store4(out + outStride, _mm_srli_si128(o01, 4));
    Store4(out + 2 * outStride, o23);
    Store4(out + 3 * outStride, _mm_srli_si128(o23, 4));
}

// Four 16-bit values widened to 32 bits.
inline __m128i Widen(__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); }

// 32-bit products of four levels and four scales (both 16-bit).
inline __m128i Products(__m128i levels, __m128i scales)
{
    const __m128i lo = _mm_mullo_epi16(levels, scales), hi = _mm_mulhi_epi16(levels, scales);
    return _mm_unpacklo_epi16(lo, hi);
}

void Reconstruct4x4(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride, const int16_t* levels,
                    const int32_t* scale)
{
    // Scale rows: even rows (even, mixed, even, mixed), odd rows (mixed, odd, mixed, odd).
    const __m128i evenRow = _mm_setr_epi16(int16_t(scale[0]), int16_t(scale[2]), int16_t(scale[0]),
                                           int16_t(scale[2]), 0, 0, 0, 0);
    const __m128i oddRow = _mm_setr_epi16(int16_t(scale[2]), int16_t(scale[1]), int16_t(scale[2]),
                                          int16_t(scale[1]), 0, 0, 0, 0);
    const __m128i d0 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels)), evenRow);
    const __m128i d1 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 4)), oddRow);
    const __m128i d2 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 8)), evenRow);
    const __m128i d3 = Products(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 12)), oddRow);
    InverseAdd4x4(d0, d1, d2, d3, out, outStride, pred, predStride);
}

inline void Transpose8x8Epi16(__m128i* r)
{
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
    alignas(16) int16_t s[8];
    for (int j = 0; j < 8; ++j)
        s[j] = int16_t(scale[Class8x8(i, j)]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
}

} // namespace

void H264AverageLumaSse2(uint8_t* dst, const uint8_t* other)
{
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
    static constexpr int32_t kLevelOffset[4] = {0, 16, 64, 80};
    for (int b = 0; b < 4; ++b) {
        const int32_t dy = 4 * (b >> 1), dx = 4 * (b & 1);
        Reconstruct4x4(out + dy * outStride + dx, outStride, pred + dy * predStride + dx, predStride,
                       levels + kLevelOffset[b], scale);
    }
}

void H264ReconstructLuma8x8Sse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                const int16_t* levels, const int32_t* scale)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8 * i)), ScaleRow8(scale, i));
    Transpose8x8Epi16(r); // registers hold columns: the row pass runs lane-wise
    Pass8(r);
    Transpose8x8Epi16(r);
    Pass8(r);
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
    for (int i = 0; i < 8; ++i) {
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
    const int32_t c0 = c[0], c1 = c[16], c2 = c[32], c3 = c[48];
    c[0] = int16_t((c0 + c1 + c2 + c3) / 2);
    c[16] = int16_t((c0 - c1 + c2 - c3) / 2);
    c[32] = int16_t((c0 + c1 - c2 - c3) / 2);
    c[48] = int16_t((c0 - c1 - c2 + c3) / 2);
    for (int b = 0; b < 4; ++b) {
        const int16_t* k = c + 16 * b;
        const int32_t dy = 4 * (b >> 1), dx = 4 * (b & 1);
        InverseAdd4x4(Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 4))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 8))),
                      Widen(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k + 12))), out + dy * outStride + dx,
                      outStride, pred + dy * kChromaBlockStride + dx, kChromaBlockStride);
    }
}

} // namespace morvik::h264

#endif // __SSE2__
