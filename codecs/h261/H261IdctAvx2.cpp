// AVX2 form of the H.261 inverse transform: all eight columns, then all eight
// rows, in one register of 32-bit lanes; gives the plain form's bytes. Only
// functions marked with the target attribute use AVX2; the selection calls it
// only when the processor has it.
#include "codecs/h261/H261Decoder.h"

#include "codecs/h261/H261Tables.h"

#if OX_SIMD_X86

#include <immintrin.h>

#define H261_AVX2 __attribute__((target("avx2")))

namespace {

// Largest input of either pass that keeps every step within 32 bits (the
// same bound as the plain 32-bit form).
constexpr int32_t kBound = 1 << 24;

H261_AVX2 inline __m256i mulShift(__m256i a, int k)
{
    return _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_srai_epi32(a, 5), _mm256_set1_epi32(k)), 5);
}

// The 1-D pass on eight independent lanes.
[[gnu::always_inline]] H261_AVX2 inline void idct1d(const __m256i* x, __m256i* y)
{
    const __m256i d17 = _mm256_sub_epi32(x[1], x[7]), d53 = _mm256_sub_epi32(x[5], x[3]);
    const __m256i s17 = _mm256_add_epi32(x[1], x[7]), s35 = _mm256_add_epi32(x[3], x[5]);
    const __m256i c = mulShift(_mm256_add_epi32(d17, d53), 391);
    const __m256i b = _mm256_sub_epi32(mulShift(d17, 1337), c);
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(s17, s35), b);
    const __m256i t = mulShift(_mm256_sub_epi32(s17, s35), 724);
    const __m256i c2 = _mm256_add_epi32(c, mulShift(d53, 554));
    const __m256i w = _mm256_add_epi32(t, c2);
    const __m256i b2 = _mm256_add_epi32(b, t);
    const __m256i d = mulShift(_mm256_sub_epi32(x[2], x[6]), 724);
    const __m256i s04 = _mm256_add_epi32(x[0], x[4]), d04 = _mm256_sub_epi32(x[0], x[4]);
    const __m256i s26 = _mm256_add_epi32(x[2], x[6]);
    const __m256i e0 = _mm256_add_epi32(_mm256_add_epi32(s04, s26), d);
    const __m256i e1 = _mm256_add_epi32(d04, d);
    const __m256i e2 = _mm256_sub_epi32(d04, d);
    const __m256i e3 = _mm256_sub_epi32(_mm256_sub_epi32(s04, s26), d);
    y[0] = _mm256_add_epi32(e0, a);
    y[1] = _mm256_add_epi32(e1, b2);
    y[2] = _mm256_add_epi32(e2, w);
    y[3] = _mm256_add_epi32(e3, c2);
    y[4] = _mm256_sub_epi32(e3, c2);
    y[5] = _mm256_sub_epi32(e2, w);
    y[6] = _mm256_sub_epi32(e1, b2);
    y[7] = _mm256_sub_epi32(e0, a);
}

// r[i] = row i of an 8 x 8 block of 32-bit values; becomes column i.
H261_AVX2 inline void transpose8x32(__m256i* r)
{
    __m256i a[8], b[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    #pragma GCC unroll 8
    for (int i = 0; i < 2; ++i)
        #pragma GCC unroll 8
        for (int j = 0; j < 2; ++j) {
            b[4 * i + 2 * j] = _mm256_unpacklo_epi64(a[4 * i + j], a[4 * i + 2 + j]);
            b[4 * i + 2 * j + 1] = _mm256_unpackhi_epi64(a[4 * i + j], a[4 * i + 2 + j]);
        }
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(b[i], b[4 + i], 0x20);
        r[4 + i] = _mm256_permute2x128_si256(b[i], b[4 + i], 0x31);
    }
}

// r[i] = row i of an 8 x 8 block of 16-bit values; becomes column i.
H261_AVX2 inline void transpose8x16(__m128i* r)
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

// The first pass takes its columns u in the lane order the load gives:
// 0, 2, 4, 6, 1, 3, 5, 7.
constexpr int kLaneColumn[8] = {0, 2, 4, 6, 1, 3, 5, 7};

struct Constants {
    alignas(32) int32_t scale[8][8]; // [v][lane]
    // The largest |coefficient| whose scaled value stays within kBound, in
    // block order (column u, then v).
    alignas(32) uint16_t limit[64];
};

const Constants& Table()
{
    static const Constants table = [] {
        Constants t{};
        const int32_t* scale = h261::GetTables().idctScale;
        for (int v = 0; v < 8; ++v)
            for (int lane = 0; lane < 8; ++lane)
                t.scale[v][lane] = scale[kLaneColumn[lane] * 8 + v];
        for (int i = 0; i < 64; ++i)
            t.limit[i] = uint16_t(kBound / scale[i]);
        return t;
    }();
    return table;
}

} // namespace

namespace h261 {

H261_AVX2 void InverseDctAvx2(const int16_t* block, uint64_t mask, uint8_t* out, int stride,
                              const uint8_t* prediction)
{
    if (InverseDctSparseSse2(block, mask, out, stride, prediction))
        return;
    const Constants& table = Table();
    // Two columns per register (2j in the low half, 2j + 1 in the high one),
    // absent entries cleared; a coefficient past its limit sends the block
    // to the 64-bit form.
    const __m256i bits = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                           int16_t(0x8000));
    __m256i c[4];
    __m256i over16 = _mm256_setzero_si256();
    #pragma GCC unroll 8
    for (int j = 0; j < 4; ++j) {
        const __m256i m = _mm256_and_si256(_mm256_set1_epi16(int16_t(mask >> (16 * j))), bits);
        c[j] = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * j)),
                                _mm256_cmpeq_epi16(m, bits));
        const __m256i limit = _mm256_load_si256(reinterpret_cast<const __m256i*>(table.limit + 16 * j));
        over16 = _mm256_or_si256(over16, _mm256_subs_epu16(_mm256_abs_epi16(c[j]), limit));
    }
    if (!_mm256_testz_si256(over16, over16))
        return InverseDctWide(block, mask, out, stride, prediction);
    // Each half transposes its four columns: v0 and v1 end in t[0], v2 and
    // v3 in t[1] and so on, the even columns in the low half.
    const __m256i a0 = _mm256_unpacklo_epi16(c[0], c[1]), a1 = _mm256_unpackhi_epi16(c[0], c[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(c[2], c[3]), a3 = _mm256_unpackhi_epi16(c[2], c[3]);
    const __m256i t[4] = {_mm256_unpacklo_epi32(a0, a2), _mm256_unpackhi_epi32(a0, a2),
                          _mm256_unpacklo_epi32(a1, a3), _mm256_unpackhi_epi32(a1, a3)};
    // First pass, lanes are columns in kLaneColumn order.
    __m256i x[8], y[8];
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        const __m256i pair = _mm256_permute4x64_epi64(t[i], 0xD8); // v 2i in the low half, 2i + 1 in the high
        x[2 * i] = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(pair)),
                                      _mm256_load_si256(reinterpret_cast<const __m256i*>(table.scale[2 * i])));
        x[2 * i + 1] = _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(pair, 1)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i*>(table.scale[2 * i + 1])));
    }
    idct1d(x, y);
    __m256i largest = _mm256_abs_epi32(y[0]);
    #pragma GCC unroll 8
    for (int k = 1; k < 8; ++k)
        largest = _mm256_max_epu32(largest, _mm256_abs_epi32(y[k]));
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(largest, _mm256_set1_epi32(kBound))))
        return InverseDctWide(block, mask, out, stride, prediction);
    // Second pass, lanes are pixel rows; y[lane] becomes column kLaneColumn[lane].
    transpose8x32(y);
    const __m256i columns[8] = {y[0], y[4], y[1], y[5], y[2], y[6], y[3], y[7]};
    idct1d(columns, x);
    __m128i pixels[8]; // [column k], lanes rows; below 2^13 in size, so 16 bits hold them
    #pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(x[k], _mm256_set1_epi32(16384)), 15);
        pixels[k] = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    }
    transpose8x16(pixels);
    if (prediction) {
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            const __m128i p = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + r * 8)));
            const __m128i row = _mm_add_epi16(pixels[r], p);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm_packus_epi16(row, row));
        }
    } else {
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * stride), _mm_packus_epi16(pixels[r], pixels[r]));
    }
}

} // namespace h261

#endif
