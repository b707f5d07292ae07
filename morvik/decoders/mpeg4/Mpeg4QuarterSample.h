// The quarter-sample luma prediction of the plain and SSE2 forms: the block
// at a quarter position is the rounded mean of two or four half-sample
// blocks at nearby origins. Internal linkage, so each form's unit keeps its
// own copy. Internal to decoders/mpeg4/.
#pragma once

#include <cstdint>

#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

namespace morvik::mpeg4 {
namespace {

// The kinds of block are the half-sample blocks of codes 0 (integer),
// 2 (between columns), 4 (between rows) and 8 (centre) at their origin.
enum QuarterKind : uint8_t { kWhole = 0, kBetweenColumns = 2, kBetweenRows = 4, kCentre = 8 };
struct QuarterPart {
    QuarterKind kind;
    int8_t dx, dy;
};
struct QuarterRecipe {
    int8_t q, n;
    QuarterPart parts[4];
};
constexpr QuarterRecipe kQuarterRecipes[] = {
    {1, 2, {{kWhole, 0, 0}, {kBetweenColumns, 0, 0}}},
    {3, 2, {{kWhole, 1, 0}, {kBetweenColumns, 0, 0}}},
    {4, 2, {{kWhole, 0, 0}, {kBetweenRows, 0, 0}}},
    {12, 2, {{kWhole, 0, 1}, {kBetweenRows, 0, 0}}},
    {6, 2, {{kBetweenColumns, 0, 0}, {kCentre, 0, 0}}},
    {14, 2, {{kBetweenColumns, 0, 1}, {kCentre, 0, 0}}},
    {9, 2, {{kBetweenRows, 0, 0}, {kCentre, 0, 0}}},
    {11, 2, {{kBetweenRows, 1, 0}, {kCentre, 0, 0}}},
    {5, 4, {{kWhole, 0, 0}, {kBetweenColumns, 0, 0}, {kBetweenRows, 0, 0}, {kCentre, 0, 0}}},
    {7, 4, {{kWhole, 1, 0}, {kBetweenColumns, 0, 0}, {kBetweenRows, 1, 0}, {kCentre, 0, 0}}},
    {13, 4, {{kWhole, 0, 1}, {kBetweenColumns, 0, 1}, {kBetweenRows, 0, 0}, {kCentre, 0, 0}}},
    {15, 4, {{kWhole, 1, 1}, {kBetweenColumns, 0, 1}, {kBetweenRows, 1, 0}, {kCentre, 0, 0}}},
};

// The quarter-sample block of recipe r at (bx, by) when every part's origin
// lies where the half-sample forms filter without edge handling: the
// between-columns rows are made once and serve the centre part as well,
// and the parts are averaged row by row. V holds a SIMD form's operations
// on rows of 16 bytes (Row, Load, Save, HorRow, SixTap, Mean2, Mean4); a
// form of a wider instruction set calls this from a flattened function of
// its own set, so that every operation is inlined there.
template <class V>
inline void QuarterInteriorRows(uint8_t* dst, int32_t dstStride, const uint8_t* s, int32_t w, int32_t bx, int32_t by,
                                const QuarterRecipe& r)
{
    using Row = typename V::Row;
    bool columns = false;
    for (int32_t k = 0; k < r.n; ++k)
        columns |= r.parts[k].kind == kBetweenColumns || r.parts[k].kind == kCentre;
    // Between-columns rows by - 2 .. by + 18 at column bx.
    Row hr[21];
    if (columns)
        for (int32_t j = 0; j < 21; ++j)
            hr[j] = V::HorRow(s + (by - 2 + j) * w + bx);
    Row rows[4][16];
    for (int32_t k = 0; k < r.n; ++k) {
        const QuarterPart& p = r.parts[k];
        const uint8_t* q = s + (by + p.dy) * w + bx + p.dx;
        Row* out = rows[k];
        switch (p.kind) {
        case kWhole:
            for (int32_t j = 0; j < 16; ++j)
                out[j] = V::Load(q + j * w);
            break;
        case kBetweenColumns:
            for (int32_t j = 0; j < 16; ++j)
                out[j] = hr[2 + p.dy + j];
            break;
        case kBetweenRows:
            for (int32_t j = 0; j < 16; ++j, q += w)
                out[j] = V::SixTap(V::Load(q - 2 * w), V::Load(q - w), V::Load(q), V::Load(q + w),
                                   V::Load(q + 2 * w), V::Load(q + 3 * w));
            break;
        default:
            for (int32_t j = 0; j < 16; ++j)
                out[j] = V::SixTap(hr[j], hr[j + 1], hr[j + 2], hr[j + 3], hr[j + 4], hr[j + 5]);
            break;
        }
    }
    if (r.n == 2)
        for (int32_t j = 0; j < 16; ++j)
            V::Save(dst + j * dstStride, V::Mean2(rows[0][j], rows[1][j]));
    else
        for (int32_t j = 0; j < 16; ++j)
            V::Save(dst + j * dstStride, V::Mean4(rows[0][j], rows[1][j], rows[2][j], rows[3][j]));
}

// The block at a quarter position with a form's interior walk, when every
// part's origin lies where the half-sample forms filter without edge
// handling; false (nothing written) otherwise.
template <void (*Interior)(uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, const QuarterRecipe&)>
inline bool PredictQuarterInterior(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                   int32_t g, int32_t f)
{
    if (g < 0 || g > 8 || f < 1 || f > 8)
        return false;
    const QuarterPosition qp = kQuarterPosition[g][f - 1];
    const int32_t bx = x - qp.ox > 0 ? x - qp.ox : 0, by = y - qp.oy > 0 ? y - qp.oy : 0;
    // Part origins are (bx, by) plus 0 or 1 each way.
    if (bx < 4 || bx + 1 + 15 > ref->width - 5 || by < 2 || by + 1 + 15 > ref->height - 4)
        return false;
    for (const QuarterRecipe& r : kQuarterRecipes)
        if (r.q == qp.q) {
            Interior(dst, dstStride, ref->y, ref->width, bx, by, r);
            return true;
        }
    return false;
}

// Half: a half-sample form; Mean2 and Mean4 write the rounded mean of two or
// four packed 16 x 16 blocks at a stride: (a + b + 1) >> 1 and
// (a + b + c + d + 2) >> 2.
template <PredictLumaHalfFn Half, void (*Mean2)(uint8_t*, int32_t, const uint8_t (*)[256]),
          void (*Mean4)(uint8_t*, int32_t, const uint8_t (*)[256])>
inline void PredictQuarter(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g,
                           int32_t f)
{
    if (g < 0 || g > 8 || f < 1 || f > 8)
        return;
    const QuarterPosition qp = kQuarterPosition[g][f - 1];
    const int32_t bx = x - qp.ox > 0 ? x - qp.ox : 0, by = y - qp.oy > 0 ? y - qp.oy : 0;
    for (const QuarterRecipe& r : kQuarterRecipes) {
        if (r.q != qp.q)
            continue;
        alignas(16) uint8_t b[4][256];
        for (int32_t k = 0; k < r.n; ++k) {
            const QuarterPart& p = r.parts[k];
            Half(b[k], 16, ref, ClampOrigin(bx + p.dx, ref->width - 16), ClampOrigin(by + p.dy, ref->height - 16),
                 p.kind);
        }
        if (r.n == 2)
            Mean2(dst, dstStride, b);
        else
            Mean4(dst, dstStride, b);
        return;
    }
}

} // namespace
} // namespace morvik::mpeg4
