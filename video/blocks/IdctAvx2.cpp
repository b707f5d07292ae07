// AVX2 form of the inverse DCT; the same bytes as IdctC. The row pass takes
// two rows per operation, rows 0 and 1, 2 and 3, 4 and 5, 6 and 7 as they
// lie in the block (each lane by its row's table), zero rows as well (no
// test per row); the column pass is the SSE2 form's. Blocks whose
// coefficients lie in rows 0 to 3 (coefficient 63 aside) take a shorter
// path. The DC-block form adds or stores two rows per register. The
// even-rows form is the same transform with the output of rows 0, 2, 4, 6.
// The pair forms take two blocks' row passes, then one column pass and
// output for both, a block in each 128-bit lane.
// Only the functions marked with the target attribute use AVX2; the
// selector returns this form only when the processor has it.
#include "video/blocks/Idct.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include "video/blocks/IdctPasses.h"

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kIdctTableOfRow;
using oxvideo::kRowMultipliers;

// The row multipliers of two rows, 16 lanes each (one 128-bit lane a row).
struct alignas(32) PairMultipliers {
    int16_t v[4][16];
};

// The multipliers of rows r0 (low lane) and r1 (high lane), each its own table.
constexpr PairMultipliers mixedMultipliers(int r0, int r1)
{
    PairMultipliers p{};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            p.v[k][i] = kRowMultipliers[kIdctTableOfRow[i < 8 ? r0 : r1]].v[k][i % 8];
    return p;
}

constexpr PairMultipliers kRows01 = mixedMultipliers(0, 1), kRows23 = mixedMultipliers(2, 3);
constexpr PairMultipliers kRows45 = mixedMultipliers(4, 5), kRows67 = mixedMultipliers(6, 7);

// The row pass of two rows, one in each 128-bit lane, by the multipliers of
// each lane's table and each lane's rounder: both rows' results, saturated.
OX_AVX2 inline __m256i pairPass(__m256i rows, const PairMultipliers& m, __m256i rounders)
{
    const __m256i* M = reinterpret_cast<const __m256i*>(m.v);
    // (x0, x4), (x1, x5), (x2, x6), (x3, x7) as 32-bit lanes of each row.
    const __m256i pairs = _mm256_unpacklo_epi16(rows, _mm256_srli_si256(rows, 8));
    const __m256i x04 = _mm256_shuffle_epi32(pairs, 0x00), x15 = _mm256_shuffle_epi32(pairs, 0x55);
    const __m256i x26 = _mm256_shuffle_epi32(pairs, 0xAA), x37 = _mm256_shuffle_epi32(pairs, 0xFF);
    __m256i sa = _mm256_add_epi32(_mm256_madd_epi16(x04, _mm256_load_si256(M + 0)),
                                  _mm256_madd_epi16(x26, _mm256_load_si256(M + 1)));
    sa = _mm256_add_epi32(sa, rounders);
    const __m256i sb = _mm256_add_epi32(_mm256_madd_epi16(x15, _mm256_load_si256(M + 2)),
                                        _mm256_madd_epi16(x37, _mm256_load_si256(M + 3)));
    const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(sa, sb), 11);                                // y0..y3
    const __m256i high = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(sa, sb), 11), 0x1B); // y4..y7
    return _mm256_packs_epi32(low, high);
}

// The rounders of rows r0 (low lane) and r1 (high lane).
template <int r0, int r1>
OX_AVX2 inline __m256i pairRounders()
{
    return _mm256_setr_epi32(kIdctRounders[r0], kIdctRounders[r0], kIdctRounders[r0], kIdctRounders[r0],
                             kIdctRounders[r1], kIdctRounders[r1], kIdctRounders[r1], kIdctRounders[r1]);
}

// ---- blocks whose coefficients lie in rows 0 to 3 -------------------------
//
// Most coded blocks of moving pictures: rows 4 to 6 zero and row 7 holding
// at most coefficient 63 = 1, as the MPEG-2 mismatch control leaves it. The
// row pass then takes rows 0 to 3 (zero or not), rows 4 to 6 are zero
// and row 7 is 0 or kRow7OfLast; the column pass leaves out the operations
// that those rows make identities (x + 0, 0 * c).

// Rows 6 and 7 after the row pass, by coefficient 63 (0 or 1), and the
// column pass's product of row 7 by its multiplier 13036.
struct alignas(32) SparseTail {
    int16_t rows67[16];
    int16_t row7Product[8];
};

constexpr SparseTail sparseTail(bool last)
{
    static_assert(kIdctRounders[6] >> 11 == 0 && kIdctRounders[7] >> 11 == 0);
    SparseTail t{};
    for (int j = 0; j < 8; ++j) {
        const int16_t k = last ? oxvideo::kRow7OfLast.v[j] : int16_t{0};
        t.rows67[8 + j] = k;
        t.row7Product[j] = static_cast<int16_t>((int32_t{k} * 13036) >> 16);
    }
    return t;
}

constexpr SparseTail kSparseTails[2] = {sparseTail(false), sparseTail(true)};

static_assert((kIdctRounders[4] | kIdctRounders[5]) >> 11 == 0, "zero rows 4 and 5 stay zero");

// Every coefficient of rows 4 to 7 but the lowest bit of coefficient 63.
constexpr int16_t kHighRowsBits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2};

template <bool EvenRows>
OX_AVX2 void idctSparse(int16_t* block, uint8_t* dst, int stride, int add, int last)
{
    __m256i* const rows = reinterpret_cast<__m256i*>(block);
    const __m256i r01 = _mm256_loadu_si256(rows), r23 = _mm256_loadu_si256(rows + 1);
    const __m256i y01 = pairPass(r01, kRows01, pairRounders<0, 1>());
    const __m256i y23 = pairPass(r23, kRows23, pairRounders<2, 3>());
    const SparseTail& tail = kSparseTails[last];
    const __m256i y67 = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail.rows67));
    // Rows 4 to 6 are zero already.
    _mm256_storeu_si256(rows, _mm256_setzero_si256());
    _mm256_storeu_si256(rows + 1, _mm256_setzero_si256());
    block[63] = 0;

    const __m128i x0 = _mm256_castsi256_si128(y01), x1 = _mm256_extracti128_si256(y01, 1);
    const __m128i x2 = _mm256_castsi256_si128(y23), x3 = _mm256_extracti128_si256(y23, 1);
    const __m128i x7 = _mm256_extracti128_si256(y67, 1);
    const __m128i x7t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tail.row7Product));
    // The column pass of the SSE2 form with x4 = x5 = x6 = 0: x + 0 and 0 * c left out.
    const oxvideo::ColumnConstants* k = oxvideo::columnConstants();
    const __m128i t1 = oxvideo::columnConstant(k->t1), t2 = oxvideo::columnConstant(k->t2);
    const __m128i t3 = oxvideo::columnConstant(k->t3);
    oxvideo::idctColumnsFrom<EvenRows>(_mm_adds_epi16(x7t1, x1), _mm_subs_epi16(_mm_mulhi_epi16(x1, t1), x7), x3,
                             _mm_adds_epi16(_mm_mulhi_epi16(x3, t3), x3), x2, _mm_mulhi_epi16(x2, t2), x0, x0, dst,
                             stride, add);
}

using oxvideo::loadTwoRows;

inline void storeTwoRows(uint8_t* d0, uint8_t* d1, __m128i rows)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), rows);
    oxvideo::storeHigh(d1, rows);
}

} // namespace

// The DC block as the SSE2 form computes it, (c + D[r][j]) >> 6, two rows
// per register: four rows take one pack and four stores. One branch on the
// kind of output; the rows addressed from two bases.
OX_AVX2 void IdctDcAvx2(int dc, int last, uint8_t* dst, int stride, int add)
{
    if (dc < -2048 || dc > 2047 || (last != 0 && last != 1)) {
        IdctDcC(dc, last, dst, stride, add);
        return;
    }
    const __m256i c = _mm256_set1_epi16(static_cast<int16_t>((dc * 16384 + kIdctRounders[0]) >> 11));
    const __m256i* offsets = reinterpret_cast<const __m256i*>(oxvideo::kDcOffsets[last].rows);
    // Rows 0 and 1 in the lanes of rows[0], 2 and 3 in rows[1], and so on.
    __m256i rows[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        rows[k] = _mm256_srai_epi16(_mm256_add_epi16(c, _mm256_load_si256(offsets + k)), 6);
    const ptrdiff_t p = stride;
    uint8_t* const top = dst;
    uint8_t* const bottom = dst + 4 * p;
    if (add) {
        rows[0] = _mm256_add_epi16(rows[0], _mm256_cvtepu8_epi16(loadTwoRows(top, top + p)));
        rows[1] = _mm256_add_epi16(rows[1], _mm256_cvtepu8_epi16(loadTwoRows(top + 2 * p, top + 3 * p)));
        rows[2] = _mm256_add_epi16(rows[2], _mm256_cvtepu8_epi16(loadTwoRows(bottom, bottom + p)));
        rows[3] = _mm256_add_epi16(rows[3], _mm256_cvtepu8_epi16(loadTwoRows(bottom + 2 * p, bottom + 3 * p)));
    } else {
        const __m256i bias = _mm256_broadcastsi128_si256(oxvideo::columnConstant(oxvideo::columnConstants()->bias));
#pragma GCC unroll 4
        for (__m256i& r : rows)
            r = _mm256_adds_epi16(r, bias);
    }
    // Rows 0 and 2 in the low lane, 1 and 3 in the high; then 4 to 7 alike.
    const __m256i upper = _mm256_packus_epi16(rows[0], rows[1]), lower = _mm256_packus_epi16(rows[2], rows[3]);
    storeTwoRows(top, top + 2 * p, _mm256_castsi256_si128(upper));
    storeTwoRows(top + p, top + 3 * p, _mm256_extracti128_si256(upper, 1));
    storeTwoRows(bottom, bottom + 2 * p, _mm256_castsi256_si128(lower));
    storeTwoRows(bottom + p, bottom + 3 * p, _mm256_extracti128_si256(lower, 1));
}

namespace {

template <bool EvenRows>
OX_AVX2 inline void idctBlock(int16_t* block, uint8_t* dst, int stride, int add)
{
    const __m256i high = _mm256_or_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)),
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 48)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kHighRowsBits))));
    if (_mm256_testz_si256(high, high)) {
        idctSparse<EvenRows>(block, dst, stride, add, block[63]);
        return;
    }
    __m256i* const rows = reinterpret_cast<__m256i*>(block);
    const __m256i y01 = pairPass(_mm256_loadu_si256(rows), kRows01, pairRounders<0, 1>());
    const __m256i y23 = pairPass(_mm256_loadu_si256(rows + 1), kRows23, pairRounders<2, 3>());
    const __m256i y45 = pairPass(_mm256_loadu_si256(rows + 2), kRows45, pairRounders<4, 5>());
    const __m256i y67 = pairPass(_mm256_loadu_si256(rows + 3), kRows67, pairRounders<6, 7>());
    for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(rows + k, _mm256_setzero_si256());
    const __m128i x[8] = {_mm256_castsi256_si128(y01), _mm256_extracti128_si256(y01, 1),
                          _mm256_castsi256_si128(y23), _mm256_extracti128_si256(y23, 1),
                          _mm256_castsi256_si128(y45), _mm256_extracti128_si256(y45, 1),
                          _mm256_castsi256_si128(y67), _mm256_extracti128_si256(y67, 1)};
    oxvideo::idctColumns<EvenRows>(x, dst, stride, add);
}

} // namespace

// The even rows: 0 and 2 in one register, 4 and 6 in the other.
OX_AVX2 void IdctDcEvenRowsAvx2(int dc, int last, uint8_t* dst, int stride, int add)
{
    if (dc < -2048 || dc > 2047 || (last != 0 && last != 1)) {
        IdctDcEvenRowsC(dc, last, dst, stride, add);
        return;
    }
    const __m256i c = _mm256_set1_epi16(static_cast<int16_t>((dc * 16384 + kIdctRounders[0]) >> 11));
    const auto& offsets = oxvideo::kDcOffsets[last].rows;
    auto load = [&](int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(offsets[r])); };
    __m256i rows02 = _mm256_srai_epi16(_mm256_add_epi16(c, _mm256_setr_m128i(load(0), load(2))), 6);
    __m256i rows46 = _mm256_srai_epi16(_mm256_add_epi16(c, _mm256_setr_m128i(load(4), load(6))), 6);
    const ptrdiff_t p = stride;
    if (add) {
        rows02 = _mm256_add_epi16(rows02, _mm256_cvtepu8_epi16(loadTwoRows(dst, dst + p)));
        rows46 = _mm256_add_epi16(rows46, _mm256_cvtepu8_epi16(loadTwoRows(dst + 2 * p, dst + 3 * p)));
    } else {
        const __m256i bias = _mm256_broadcastsi128_si256(oxvideo::columnConstant(oxvideo::columnConstants()->bias));
        rows02 = _mm256_adds_epi16(rows02, bias);
        rows46 = _mm256_adds_epi16(rows46, bias);
    }
    // Rows 0 and 4 in the low lane, 2 and 6 in the high.
    const __m256i packed = _mm256_packus_epi16(rows02, rows46);
    storeTwoRows(dst, dst + 2 * p, _mm256_castsi256_si128(packed));
    storeTwoRows(dst + p, dst + 3 * p, _mm256_extracti128_si256(packed, 1));
}

namespace {

// The row pass of one block, its rows in pairs (row 2k in the low lane, 2k + 1
// in the high), the block cleared. Rows 4 to 7 of a block that holds at most
// coefficient 63 = 1 there are the sparse path's constants.
[[gnu::always_inline]] OX_AVX2 inline void blockRows(int16_t* block, __m256i (&y)[4])
{
    __m256i* const rows = reinterpret_cast<__m256i*>(block);
    const __m256i high = _mm256_or_si256(
        _mm256_loadu_si256(rows + 2),
        _mm256_and_si256(_mm256_loadu_si256(rows + 3),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kHighRowsBits))));
    y[0] = pairPass(_mm256_loadu_si256(rows), kRows01, pairRounders<0, 1>());
    y[1] = pairPass(_mm256_loadu_si256(rows + 1), kRows23, pairRounders<2, 3>());
    if (_mm256_testz_si256(high, high)) {
        y[2] = _mm256_setzero_si256();
        y[3] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kSparseTails[block[63]].rows67));
        _mm256_storeu_si256(rows, _mm256_setzero_si256());
        _mm256_storeu_si256(rows + 1, _mm256_setzero_si256());
        block[63] = 0;
        return;
    }
    y[2] = pairPass(_mm256_loadu_si256(rows + 2), kRows45, pairRounders<4, 5>());
    y[3] = pairPass(_mm256_loadu_si256(rows + 3), kRows67, pairRounders<6, 7>());
    for (int k = 0; k < 4; ++k)
        _mm256_storeu_si256(rows + k, _mm256_setzero_si256());
}

OX_AVX2 inline __m256i columnConstant256(const int16_t (&lanes)[8])
{
    return _mm256_broadcastsi128_si256(oxvideo::columnConstant(lanes));
}

// Two 8-byte destination rows as 16-bit lanes: the row at a in the low lane, b in the high.
OX_AVX2 inline __m256i widenTwoRows(const uint8_t* a, const uint8_t* b)
{
    return _mm256_cvtepu8_epi16(loadTwoRows(a, b));
}

} // namespace

namespace {

// Both blocks' rows after the row pass side by side (block A in the low
// lanes), then the column pass of the SSE2 form on 16 columns at once.
// EvenRows: result rows 0, 2, 4 and 6 only, row 2k at k * stride.
template <bool EvenRows>
OX_AVX2 inline void idctPair(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    __m256i a[4], b[4];
    blockRows(blocks, a);
    blockRows(blocks + 64, b);
    __m256i x[8];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        x[2 * k] = _mm256_permute2x128_si256(a[k], b[k], 0x20);
        x[2 * k + 1] = _mm256_permute2x128_si256(a[k], b[k], 0x31);
    }
    const oxvideo::ColumnConstants* k = oxvideo::columnConstants();
    const __m256i t1 = columnConstant256(k->t1), t2 = columnConstant256(k->t2), t3 = columnConstant256(k->t3);
    const __m256i c4 = columnConstant256(k->c4);
    const __m256i tm35 = _mm256_subs_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(x[3], t3), x[3]), x[5]);
    const __m256i tp35 = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_mulhi_epi16(x[5], t3), x[3]), x[5]);
    const __m256i tp17 = _mm256_adds_epi16(_mm256_mulhi_epi16(x[7], t1), x[1]);
    const __m256i tm17 = _mm256_subs_epi16(_mm256_mulhi_epi16(x[1], t1), x[7]);
    const __m256i tm26 = _mm256_subs_epi16(_mm256_mulhi_epi16(x[2], t2), x[6]);
    const __m256i tp26 = _mm256_adds_epi16(_mm256_mulhi_epi16(x[6], t2), x[2]);
    const __m256i tp04 = _mm256_adds_epi16(x[0], x[4]);
    const __m256i tm04 = _mm256_subs_epi16(x[0], x[4]);
    const __m256i b0 = _mm256_adds_epi16(tp17, tp35);
    const __m256i b3 = _mm256_subs_epi16(tm17, tm35);
    const __m256i u1 = _mm256_subs_epi16(tp17, tp35);
    const __m256i u2 = _mm256_adds_epi16(tm17, tm35);
    const __m256i m1 = _mm256_mulhi_epi16(_mm256_adds_epi16(u1, u2), c4);
    const __m256i m2 = _mm256_mulhi_epi16(_mm256_subs_epi16(u1, u2), c4);
    const __m256i b1 = _mm256_adds_epi16(m1, m1);
    const __m256i b2 = _mm256_adds_epi16(m2, m2);
    const __m256i a0 = _mm256_adds_epi16(tp04, tp26);
    const __m256i a3 = _mm256_subs_epi16(tp04, tp26);
    const __m256i a1 = _mm256_adds_epi16(tm04, tm26);
    const __m256i a2 = _mm256_subs_epi16(tm04, tm26);
    constexpr int kRows = EvenRows ? 4 : 8;
    __m256i out[kRows];
    if constexpr (EvenRows) {
        out[0] = _mm256_srai_epi16(_mm256_adds_epi16(a0, b0), 6);
        out[1] = _mm256_srai_epi16(_mm256_adds_epi16(a2, b2), 6);
        out[2] = _mm256_srai_epi16(_mm256_subs_epi16(a3, b3), 6);
        out[3] = _mm256_srai_epi16(_mm256_subs_epi16(a1, b1), 6);
    } else {
        out[0] = _mm256_srai_epi16(_mm256_adds_epi16(a0, b0), 6);
        out[1] = _mm256_srai_epi16(_mm256_adds_epi16(a1, b1), 6);
        out[2] = _mm256_srai_epi16(_mm256_adds_epi16(a2, b2), 6);
        out[3] = _mm256_srai_epi16(_mm256_adds_epi16(a3, b3), 6);
        out[4] = _mm256_srai_epi16(_mm256_subs_epi16(a3, b3), 6);
        out[5] = _mm256_srai_epi16(_mm256_subs_epi16(a2, b2), 6);
        out[6] = _mm256_srai_epi16(_mm256_subs_epi16(a1, b1), 6);
        out[7] = _mm256_srai_epi16(_mm256_subs_epi16(a0, b0), 6);
    }
    const ptrdiff_t p = stride;
    if (add) {
#pragma GCC unroll 4
        for (int r = 0; r < kRows; r += 2) {
            uint8_t* const da = dstA + r * p;
            uint8_t* const db = dstB + r * p;
            out[r] = _mm256_add_epi16(out[r], widenTwoRows(da, db));
            out[r + 1] = _mm256_add_epi16(out[r + 1], widenTwoRows(da + p, db + p));
        }
    } else {
        const __m256i bias = columnConstant256(k->bias);
#pragma GCC unroll 8
        for (__m256i& v : out)
            v = _mm256_adds_epi16(v, bias);
    }
    // Block A's rows r and r + 1 in the low lane, block B's in the high.
#pragma GCC unroll 4
    for (int r = 0; r < kRows; r += 2) {
        const __m256i both = _mm256_packus_epi16(out[r], out[r + 1]);
        storeTwoRows(dstA + r * p, dstA + (r + 1) * p, _mm256_castsi256_si128(both));
        storeTwoRows(dstB + r * p, dstB + (r + 1) * p, _mm256_extracti128_si256(both, 1));
    }
}

} // namespace

OX_AVX2 void IdctPairAvx2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    idctPair<false>(blocks, dstA, dstB, stride, add);
}

OX_AVX2 void IdctPairEvenRowsAvx2(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    idctPair<true>(blocks, dstA, dstB, stride, add);
}

OX_AVX2 void IdctAvx2(int16_t* block, uint8_t* dst, int stride, int add)
{
    idctBlock<false>(block, dst, stride, add);
}

OX_AVX2 void IdctEvenRowsAvx2(int16_t* block, uint8_t* dst, int stride, int add)
{
    idctBlock<true>(block, dst, stride, add);
}

#endif
