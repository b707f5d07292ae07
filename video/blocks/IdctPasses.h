// The passes of the SSE2 inverse DCT that its SSE2 and AVX2 forms share:
// the row pass of one row and the column pass with the output. Internal
// linkage, so each form's unit keeps its own copy. Internal to video/.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "video/blocks/Idct.h"

namespace oxvideo {
namespace {

// The row pass's multipliers of one table as four registers of coefficient
// pairs, for (x0, x4), (x2, x6), (x1, x5) and (x3, x7) in every 32-bit lane:
// lanes give a0..a3 (the first two) and b0..b3 (the last two).
struct alignas(16) RowMultipliers {
    int16_t v[4][8];
};

constexpr RowMultipliers rowMultipliers(const int16_t* T)
{
    constexpr int kFirst[4][4] = {{0, 2, 8, 10}, {4, 6, 12, 14}, {16, 18, 24, 26}, {20, 22, 28, 30}};
    RowMultipliers m{};
    for (int k = 0; k < 4; ++k)
        for (int lane = 0; lane < 4; ++lane) {
            m.v[k][2 * lane] = T[kFirst[k][lane]];
            m.v[k][2 * lane + 1] = T[kFirst[k][lane] + 1];
        }
    return m;
}

constexpr RowMultipliers kRowMultipliers[4] = {rowMultipliers(kIdctTables[0]), rowMultipliers(kIdctTables[1]),
                                               rowMultipliers(kIdctTables[2]), rowMultipliers(kIdctTables[3])};

// Row 7 after the row pass when its only coefficient is 63 = 1: the
// rounder and the products of x7 alone.
struct Row7 {
    int16_t v[8];
};

constexpr Row7 row7OfLast()
{
    const int16_t* T = kIdctTables[kIdctTableOfRow[7]];
    const int32_t R = kIdctRounders[7];
    const int32_t b[4] = {T[21], T[23], T[29], T[31]};
    Row7 r{};
    for (int i = 0; i < 4; ++i) {
        r.v[i] = static_cast<int16_t>((R + b[i]) >> 11);
        r.v[7 - i] = static_cast<int16_t>((R - b[i]) >> 11);
    }
    return r;
}

constexpr Row7 kRow7OfLast = row7OfLast();

// The column pass's multipliers and the output's bias, eight lanes each, read
// from memory: built in registers they take three instructions each. The
// compiler builds them in registers whenever it sees their values, so the
// forms reach them through a pointer it cannot follow (kept in a register by
// an empty asm).
struct alignas(16) ColumnConstants {
    int16_t t1[8], t2[8], t3[8], c4[8], bias[8];
};

constexpr ColumnConstants makeColumnConstants()
{
    ColumnConstants k{};
    for (int i = 0; i < 8; ++i) {
        k.t1[i] = 13036;
        k.t2[i] = 27146;
        k.t3[i] = -21746;
        k.c4[i] = 23170;
        k.bias[i] = 128;
    }
    return k;
}

constexpr ColumnConstants kColumnConstants = makeColumnConstants();

inline const ColumnConstants* columnConstants()
{
    const ColumnConstants* k = &kColumnConstants;
    asm("" : "+r"(k));
    return k;
}

inline __m128i columnConstant(const int16_t (&lanes)[8])
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// After the row pass of a DC block, column j holds (c, 1, 1, 0, 0, 0, 0, k)
// with c from the DC and k row 7's value (0, or kRow7OfLast when coefficient
// 63 is 1). c enters the column pass only through sums that stay far from
// saturation (|c| <= 16408), so output row r is (c + D[r][j]) >> 6, where D
// is the column pass of (0, 1, 1, 0, 0, 0, 0, k) before its last shift.
struct DcOffsets {
    alignas(32) int16_t rows[8][8];
};

constexpr int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
constexpr int16_t adds(int16_t a, int16_t b) { return sat16(int32_t{a} + b); }
constexpr int16_t subs(int16_t a, int16_t b) { return sat16(int32_t{a} - b); }
constexpr int16_t mulhi(int16_t x, int16_t c) { return static_cast<int16_t>((int32_t{x} * c) >> 16); }

constexpr DcOffsets dcOffsets(bool last)
{
    constexpr int16_t t1 = 13036, t2 = 27146, t3 = -21746, c4 = 23170;
    DcOffsets d{};
    for (int j = 0; j < 8; ++j) {
        const int16_t x[8] = {0, 1, 1, 0, 0, 0, 0, last ? kRow7OfLast.v[j] : int16_t{0}};
        const int16_t tm35 = subs(adds(mulhi(x[3], t3), x[3]), x[5]);
        const int16_t tp35 = adds(adds(mulhi(x[5], t3), x[3]), x[5]);
        const int16_t tp17 = adds(mulhi(x[7], t1), x[1]);
        const int16_t tm17 = subs(mulhi(x[1], t1), x[7]);
        const int16_t b0 = adds(tp17, tp35), b3 = subs(tm17, tm35);
        const int16_t u1 = subs(tp17, tp35), u2 = adds(tm17, tm35);
        const int16_t m1 = mulhi(adds(u1, u2), c4), m2 = mulhi(subs(u1, u2), c4);
        const int16_t b1 = adds(m1, m1), b2 = adds(m2, m2);
        const int16_t tm26 = subs(mulhi(x[2], t2), x[6]), tp26 = adds(mulhi(x[6], t2), x[2]);
        const int16_t tp04 = adds(x[0], x[4]), tm04 = subs(x[0], x[4]);
        const int16_t a0 = adds(tp04, tp26), a3 = subs(tp04, tp26);
        const int16_t a1 = adds(tm04, tm26), a2 = subs(tm04, tm26);
        const int16_t out[8] = {adds(a0, b0), adds(a1, b1), adds(a2, b2), adds(a3, b3),
                                subs(a3, b3), subs(a2, b2), subs(a1, b1), subs(a0, b0)};
        for (int r = 0; r < 8; ++r)
            d.rows[r][j] = out[r];
    }
    return d;
}

constexpr DcOffsets kDcOffsets[2] = {dcOffsets(false), dcOffsets(true)};

// One row: the eight row-pass results, saturated to 16 bits.
inline __m128i rowPass(__m128i row, const RowMultipliers& m, int32_t rounder)
{
    const __m128i* M = reinterpret_cast<const __m128i*>(m.v);
    // (x0, x4), (x1, x5), (x2, x6), (x3, x7) as 32-bit lanes.
    const __m128i pairsOfRow = _mm_unpacklo_epi16(row, _mm_srli_si128(row, 8));
    const __m128i x04 = _mm_shuffle_epi32(pairsOfRow, 0x00), x15 = _mm_shuffle_epi32(pairsOfRow, 0x55);
    const __m128i x26 = _mm_shuffle_epi32(pairsOfRow, 0xAA), x37 = _mm_shuffle_epi32(pairsOfRow, 0xFF);
    __m128i a = _mm_add_epi32(_mm_madd_epi16(x04, M[0]), _mm_madd_epi16(x26, M[1]));
    a = _mm_add_epi32(a, _mm_set1_epi32(rounder));
    const __m128i b = _mm_add_epi32(_mm_madd_epi16(x15, M[2]), _mm_madd_epi16(x37, M[3]));
    const __m128i low = _mm_srai_epi32(_mm_add_epi32(a, b), 11);                              // y0..y3
    const __m128i high = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B); // y4..y7
    return _mm_packs_epi32(low, high);
}

template <int Rows>
inline void idctOutput(const __m128i* out, uint8_t* dst, int stride, int add);

// Two 8-byte rows in one register, the row at d0 low; and the high 8 bytes of
// a register stored at p (movhps: no alignment asked).
inline __m128i loadTwoRows(const uint8_t* d0, const uint8_t* d1)
{
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0));
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(d1)));
}

inline void storeHigh(uint8_t* p, __m128i v)
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}

// The column pass from its first sums and differences of rows 1 and 7, 3
// and 5, 2 and 6, 0 and 4 (all eight columns at once), and the output:
// stored + 128, or added to the destination. EvenRows: only result rows 0,
// 2, 4 and 6, row 2k at dst + k * stride.
template <bool EvenRows = false>
[[gnu::always_inline]] inline void idctColumnsFrom(__m128i tp17, __m128i tm17, __m128i tp35, __m128i tm35,
                                                   __m128i tp26, __m128i tm26, __m128i tp04, __m128i tm04,
                                                   uint8_t* dst, int stride, int add)
{
    const __m128i c4 = columnConstant(columnConstants()->c4);
    const __m128i b0 = _mm_adds_epi16(tp17, tp35);
    const __m128i b3 = _mm_subs_epi16(tm17, tm35);
    const __m128i u1 = _mm_subs_epi16(tp17, tp35);
    const __m128i u2 = _mm_adds_epi16(tm17, tm35);
    const __m128i m1 = _mm_mulhi_epi16(_mm_adds_epi16(u1, u2), c4);
    const __m128i m2 = _mm_mulhi_epi16(_mm_subs_epi16(u1, u2), c4);
    const __m128i b1 = _mm_adds_epi16(m1, m1);
    const __m128i b2 = _mm_adds_epi16(m2, m2);
    const __m128i a0 = _mm_adds_epi16(tp04, tp26);
    const __m128i a3 = _mm_subs_epi16(tp04, tp26);
    const __m128i a1 = _mm_adds_epi16(tm04, tm26);
    const __m128i a2 = _mm_subs_epi16(tm04, tm26);
    if constexpr (EvenRows) {
        const __m128i out[4] = {
            _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6), _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6),
            _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6), _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6),
        };
        idctOutput<4>(out, dst, stride, add);
    } else {
        const __m128i out[8] = {
            _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6), _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6),
            _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6), _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6),
            _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6), _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6),
            _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6), _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6),
        };
        idctOutput<8>(out, dst, stride, add);
    }
}

// The column pass over the eight row-pass results and the output (EvenRows:
// as idctColumnsFrom).
template <bool EvenRows = false>
inline void idctColumns(const __m128i* x, uint8_t* dst, int stride, int add)
{
    const ColumnConstants* k = columnConstants();
    const __m128i t1 = columnConstant(k->t1), t2 = columnConstant(k->t2), t3 = columnConstant(k->t3);
    const __m128i tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[3], t3), x[3]), x[5]);
    const __m128i tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(x[5], t3), x[3]), x[5]);
    const __m128i tp17 = _mm_adds_epi16(_mm_mulhi_epi16(x[7], t1), x[1]);
    const __m128i tm17 = _mm_subs_epi16(_mm_mulhi_epi16(x[1], t1), x[7]);
    const __m128i tm26 = _mm_subs_epi16(_mm_mulhi_epi16(x[2], t2), x[6]);
    const __m128i tp26 = _mm_adds_epi16(_mm_mulhi_epi16(x[6], t2), x[2]);
    const __m128i tp04 = _mm_adds_epi16(x[0], x[4]);
    const __m128i tm04 = _mm_subs_epi16(x[0], x[4]);
    idctColumnsFrom<EvenRows>(tp17, tm17, tp35, tm35, tp26, tm26, tp04, tm04, dst, stride, add);
}

// The output of the result rows (eight, or the four even ones), one after
// the other at the stride: stored + 128, or added to the destination.
template <int Rows>
inline void idctOutput(const __m128i* out, uint8_t* dst, int stride, int add)
{
    const __m128i zero = _mm_setzero_si128(), bias = columnConstant(columnConstants()->bias);
    // Two rows per store pair; one loop for each kind of output.
    if (add) {
#pragma GCC unroll 4
        for (int r = 0; r < Rows; r += 2) {
            uint8_t* d0 = dst + static_cast<ptrdiff_t>(r) * stride;
            uint8_t* d1 = d0 + stride;
            const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0)), zero);
            const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1)), zero);
            const __m128i v0 = _mm_add_epi16(p0, out[r]), v1 = _mm_add_epi16(p1, out[r + 1]);
            const __m128i both = _mm_packus_epi16(v0, v1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), both);
            storeHigh(d1, both);
        }
    } else {
#pragma GCC unroll 4
        for (int r = 0; r < Rows; r += 2) {
            uint8_t* d0 = dst + static_cast<ptrdiff_t>(r) * stride;
            const __m128i both = _mm_packus_epi16(_mm_adds_epi16(out[r], bias), _mm_adds_epi16(out[r + 1], bias));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), both);
            storeHigh(d0 + stride, both);
        }
    }
}

} // namespace
} // namespace oxvideo
