// The SSE2 forms of the JPEG encoder's block steps: the same integer sums and
// the same results as the plain forms.
#if defined(__SSE2__)

#include <emmintrin.h>

#include "morvik/output/JpegEncoder.h"

namespace morvik {

namespace {

// Basis pairs for 16-bit multiply-adds.
struct DctPairs {
    // Rows: for input pair k (x = 2k, 2k + 1), outputs u = 0..3 and 4..7:
    // t[u][2k], t[u][2k + 1] per 32-bit lane.
    alignas(16) int16_t rows[4][2][8];
    // Columns: for output v and input row pair k: t[v][2k], t[v][2k + 1].
    alignas(16) int32_t columns[8][4];
    DctPairs()
    {
        const JpegBasis& t = JpegDctBasis();
        for (int k = 0; k < 4; ++k)
            for (int h = 0; h < 2; ++h)
                for (int j = 0; j < 4; ++j) {
                    rows[k][h][2 * j] = t[4 * h + j][2 * k];
                    rows[k][h][2 * j + 1] = t[4 * h + j][2 * k + 1];
                }
        for (int v = 0; v < 8; ++v)
            for (int k = 0; k < 4; ++k)
                columns[v][k] = int32_t(uint32_t(uint16_t(t[v][2 * k])) | uint32_t(uint16_t(t[v][2 * k + 1])) << 16);
    }
};

const DctPairs& Pairs()
{
    static const DctPairs p;
    return p;
}

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

} // namespace

void JpegForwardDctSse2(const int16_t in[64], int16_t out[64])
{
    const DctPairs& p = Pairs();
    // Rows: 13 fraction bits in, two kept.
    __m128i rows[8];
    const __m128i rowRound = _mm_set1_epi32(1 << 10);
    for (int r = 0; r < 8; ++r) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
        // Inputs 2k and 2k + 1 in every 32-bit lane.
        const __m128i pairs[4] = {_mm_shuffle_epi32(x, 0x00), _mm_shuffle_epi32(x, 0x55), _mm_shuffle_epi32(x, 0xAA),
                                  _mm_shuffle_epi32(x, 0xFF)};
        __m128i lo = rowRound, hi = rowRound;
        for (int k = 0; k < 4; ++k) {
            lo = _mm_add_epi32(lo, _mm_madd_epi16(pairs[k], Load(p.rows[k][0])));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(pairs[k], Load(p.rows[k][1])));
        }
        rows[r] = _mm_packs_epi32(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11));
    }
    // Columns: 13 + 2 fraction bits out; rows 2k and 2k + 1 side by side.
    __m128i lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]);
        hi[k] = _mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]);
    }
    const __m128i columnRound = _mm_set1_epi32(1 << 14);
    for (int v = 0; v < 8; ++v) {
        __m128i sumLo = columnRound, sumHi = columnRound;
        for (int k = 0; k < 4; ++k) {
            const __m128i c = _mm_set1_epi32(p.columns[v][k]);
            sumLo = _mm_add_epi32(sumLo, _mm_madd_epi16(lo[k], c));
            sumHi = _mm_add_epi32(sumHi, _mm_madd_epi16(hi[k], c));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v),
                         _mm_packs_epi32(_mm_srai_epi32(sumLo, 15), _mm_srai_epi32(sumHi, 15)));
    }
}

uint64_t JpegQuantiseSse2(const int16_t f[64], const uint16_t reciprocal[64], const uint16_t round[64],
                          int16_t q[64])
{
    const __m128i limit = _mm_set1_epi16(1023);
    alignas(16) int16_t natural[64];
    for (int i = 0; i < 64; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
        const __m128i sign = _mm_srai_epi16(v, 15);
        // |f| as an unsigned 16-bit number (32768 included); plus the rounding
        // term it stays below 2^16, and the high half of the unsigned product
        // is the plain form's 32-bit product shifted by 16.
        const __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        const __m128i m = _mm_mulhi_epu16(_mm_add_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round + i))),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(reciprocal + i)));
        __m128i s = _mm_sub_epi16(_mm_xor_si128(m, sign), sign);
        const __m128i limited = _mm_min_epi16(_mm_max_epi16(s, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
        if (i == 0) {
            // The DC coefficient is not limited.
            s = _mm_or_si128(_mm_and_si128(_mm_cvtsi32_si128(0xFFFF), s),
                             _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), limited));
        } else {
            s = limited;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(natural + i), s);
    }
    const uint8_t* zigzag = JpegZigzag();
    for (int k = 0; k < 64; ++k)
        q[k] = natural[zigzag[k]];
    // One bit per zero coefficient, sixteen at a time, then inverted.
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)), zero);
        const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k + 8)), zero);
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
    }
    return ~zeros;
}

} // namespace morvik

#endif
