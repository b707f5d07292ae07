/*
 * Computes the inverse DCT of 8 x 8 blocks in plain C++ and selects between this and the vector
 * forms. Each block passes through transform, which does the rows in place, puts the column
 * results in a local array and clears the block; outputRow then stores or adds the pixels. The
 * pair and DC functions build on the single-block ones, and the even-rows ones keep every second
 * result row. Additions saturate in a fixed order, which the AVX2 pair form repeats, so regrouping
 * them could change the output bytes.
 */
#include "video/blocks/Idct.h"

#include <algorithm>

#include "video/SimdForms.h"

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kIdctTables;

int16_t sat16(int32_t v)
{
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}
// Saturating 16-bit addition and subtraction, (+) and (-).
int16_t adds(int16_t a, int16_t b)
{
    return sat16(int32_t{a} + b);
}
int16_t subs(int16_t a, int16_t b)
{
    return sat16(int32_t{a} - b);
}
// The high half of the 32-bit product.
int16_t mulhi(int16_t x, int16_t c)
{
    return static_cast<int16_t>((int32_t{x} * c) >> 16);
}
// 32-bit sums wrap as the multiply-add instructions' do.
int32_t wrapAdd(int32_t a, int32_t b)
{
    // Unsigned arithmetic gives the wrap, because signed overflow is undefined in C++.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t products(int16_t x, int16_t c, int16_t y, int16_t d)
{
    return wrapAdd(int32_t{x} * c, int32_t{y} * d);
}

// The two passes of the transform: the result rows in out, the block cleared.
void transform(int16_t* block, int16_t (&out)[8][8])
{
    for (int r = 0; r < 8; ++r) {
        int16_t* x = block + 8 * r;
        const int16_t* T = kIdctTables[oxvideo::kIdctTableOfRow[r]];
        const int32_t R = kIdctRounders[r];
        // Even coefficients give a, odd ones b. The rounder is added to a alone, so it reaches
        // both the sum and the difference below. A DC of 64 alone gives 64 * 16384 + 65536 in each
        // entry, which is 544 after the shift by 11.
        const int32_t a[4] = {
            wrapAdd(wrapAdd(products(x[0], T[0], x[4], T[1]), products(x[2], T[4], x[6], T[5])), R),
            wrapAdd(wrapAdd(products(x[0], T[2], x[4], T[3]), products(x[2], T[6], x[6], T[7])), R),
            wrapAdd(wrapAdd(products(x[0], T[8], x[4], T[9]), products(x[2], T[12], x[6], T[13])), R),
            wrapAdd(wrapAdd(products(x[0], T[10], x[4], T[11]), products(x[2], T[14], x[6], T[15])), R),
        };
        const int32_t b[4] = {
            wrapAdd(products(x[1], T[16], x[5], T[17]), products(x[3], T[20], x[7], T[21])),
            wrapAdd(products(x[1], T[18], x[5], T[19]), products(x[3], T[22], x[7], T[23])),
            wrapAdd(products(x[1], T[24], x[5], T[25]), products(x[3], T[28], x[7], T[29])),
            wrapAdd(products(x[1], T[26], x[5], T[27]), products(x[3], T[30], x[7], T[31])),
        };
        for (int i = 0; i < 4; ++i) {
            // a and b already hold all that is needed of the row, so it can be overwritten in
            // place.
            x[i] = sat16(wrapAdd(a[i], b[i]) >> 11);
            x[7 - i] = sat16(static_cast<int32_t>(static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i])) >> 11);
        }
    }
    // mulhi(x, t3) + x equals x * 43790 / 65536 rounded down; 43790 itself would not fit int16_t.
    constexpr int16_t t1 = 13036, t2 = 27146, t3 = -21746, c4 = 23170;
    for (int c = 0; c < 8; ++c) {
        int16_t x[8];
        for (int r = 0; r < 8; ++r)
            x[r] = block[8 * r + c];
        const int16_t tm35 = subs(adds(mulhi(x[3], t3), x[3]), x[5]);
        const int16_t tp35 = adds(adds(mulhi(x[5], t3), x[3]), x[5]);
        const int16_t tp17 = adds(mulhi(x[7], t1), x[1]);
        const int16_t tm17 = subs(mulhi(x[1], t1), x[7]);
        const int16_t b0 = adds(tp17, tp35);
        const int16_t b3 = subs(tm17, tm35);
        const int16_t u1 = subs(tp17, tp35);
        const int16_t u2 = adds(tm17, tm35);
        const int16_t m1 = mulhi(adds(u1, u2), c4);
        const int16_t m2 = mulhi(subs(u1, u2), c4);
        // Doubling after the truncation leaves the low bit zero; one multiplication by 46340 would
        // not give the same values, nor would that factor fit int16_t.
        const int16_t b1 = adds(m1, m1);
        const int16_t b2 = adds(m2, m2);
        const int16_t tm26 = subs(mulhi(x[2], t2), x[6]);
        const int16_t tp26 = adds(mulhi(x[6], t2), x[2]);
        const int16_t tp04 = adds(x[0], x[4]);
        const int16_t tm04 = subs(x[0], x[4]);
        const int16_t a0 = adds(tp04, tp26);
        const int16_t a3 = subs(tp04, tp26);
        const int16_t a1 = adds(tm04, tm26);
        const int16_t a2 = subs(tm04, tm26);
        // For the DC of 64, x[0] is 544, the rounders of rows 1 and 2 leave 1 in x[1] and x[2],
        // and the sums lie between 543 and 546, so >> 6 gives 8 everywhere.
        out[0][c] = static_cast<int16_t>(adds(a0, b0) >> 6);
        out[7][c] = static_cast<int16_t>(subs(a0, b0) >> 6);
        out[1][c] = static_cast<int16_t>(adds(a1, b1) >> 6);
        out[6][c] = static_cast<int16_t>(subs(a1, b1) >> 6);
        out[2][c] = static_cast<int16_t>(adds(a2, b2) >> 6);
        out[5][c] = static_cast<int16_t>(subs(a2, b2) >> 6);
        out[3][c] = static_cast<int16_t>(adds(a3, b3) >> 6);
        out[4][c] = static_cast<int16_t>(subs(a3, b3) >> 6);
    }
    std::fill(block, block + 64, int16_t{0});
}

// One result row into the destination row d: stored + 128, or added.
void outputRow(const int16_t (&row)[8], uint8_t* d, int add)
{
    for (int c = 0; c < 8; ++c) {
        // Results lie in -512..511 after the shift by 6, so adding a pixel cannot wrap 16 bits. A
        // result of -200 added to pixel 100 ends as 0.
        const int v = add ? static_cast<int16_t>(static_cast<uint16_t>(d[c] + row[c])) : adds(row[c], 128);
        d[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
}

} // namespace

void IdctC(int16_t* block, uint8_t* dst, int stride, int add)
{
    int16_t out[8][8];
    transform(block, out);
    for (int r = 0; r < 8; ++r)
        outputRow(out[r], dst + static_cast<ptrdiff_t>(r) * stride, add);
}

void IdctPairC(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    IdctC(blocks, dstA, stride, add);
    IdctC(blocks + 64, dstB, stride, add);
}

void IdctEvenRowsC(int16_t* block, uint8_t* dst, int stride, int add)
{
    int16_t out[8][8];
    transform(block, out);
    for (int k = 0; k < 4; ++k)
        outputRow(out[2 * k], dst + static_cast<ptrdiff_t>(k) * stride, add);
}

void IdctPairEvenRowsC(int16_t* blocks, uint8_t* dstA, uint8_t* dstB, int stride, int add)
{
    IdctEvenRowsC(blocks, dstA, stride, add);
    IdctEvenRowsC(blocks + 64, dstB, stride, add);
}

void IdctDcC(int dc, int last, uint8_t* dst, int stride, int add)
{
    int16_t block[64] = {};
    // Values beyond 16 bits are clamped here; the block is local, so its clearing touches nothing
    // of the caller's.
    block[0] = sat16(dc);
    block[63] = sat16(last);
    IdctC(block, dst, stride, add);
}

void IdctDcEvenRowsC(int dc, int last, uint8_t* dst, int stride, int add)
{
    int16_t block[64] = {};
    block[0] = sat16(dc);
    block[63] = sat16(last);
    IdctEvenRowsC(block, dst, stride, add);
}

IdctDcFn SelectIdctDcEvenRows(uint32_t features)
{
    // The type is given explicitly because OX_SSE2_FORM becomes nullptr without x86 SIMD, from
    // which Fn cannot be deduced. The macro then drops the function name, so no declaration is
    // needed.
    return oxvideo::pickForm<IdctDcFn>(features, &IdctDcEvenRowsC, OX_SSE2_FORM(IdctDcEvenRowsSse2),
                                       OX_SSE2_FORM(IdctDcEvenRowsAvx2));
}

IdctDcFn SelectIdctDc(uint32_t features)
{
    return oxvideo::pickForm<IdctDcFn>(features, &IdctDcC, OX_SSE2_FORM(IdctDcSse2), OX_SSE2_FORM(IdctDcAvx2));
}

IdctFn SelectIdct(uint32_t features)
{
    return oxvideo::pickForm<IdctFn>(features, &IdctC, OX_SSE2_FORM(IdctSse2), OX_SSE2_FORM(IdctAvx2));
}

IdctFn SelectIdctEvenRows(uint32_t features)
{
    return oxvideo::pickForm<IdctFn>(features, &IdctEvenRowsC, OX_SSE2_FORM(IdctEvenRowsSse2),
                                     OX_SSE2_FORM(IdctEvenRowsAvx2));
}

IdctPairFn SelectIdctPair(uint32_t features)
{
    return oxvideo::pickForm<IdctPairFn>(features, &IdctPairC, OX_SSE2_FORM(IdctPairSse2), OX_SSE2_FORM(IdctPairAvx2));
}

// Shares its type with SelectIdctPair but is not interchangeable with it: these functions write
// four lines per block, not eight.
IdctPairFn SelectIdctPairEvenRows(uint32_t features)
{
    return oxvideo::pickForm<IdctPairFn>(features, &IdctPairEvenRowsC, OX_SSE2_FORM(IdctPairEvenRowsSse2),
                                         OX_SSE2_FORM(IdctPairEvenRowsAvx2));
}
