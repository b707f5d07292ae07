// The 1-D pass of the H.261 inverse transform and the one-pass offsets of a
// block whose coefficients all lie in its first column or its first row,
// shared by the plain and SIMD forms (each unit keeps its own copy).
#pragma once

#include <algorithm>
#include <cstdint>

#include "codecs/h261/H261Tables.h"

namespace h261 {
namespace {

// One 1-D pass of the transform (x0..x7 -> y0..y7). With every |x| at most
// 2^24 no step passes 2^31 in 32 bits: the largest is (4 * 2^24 >> 5) * 724,
// about 1.52e9, and the outputs stay below 13.6 * 2^24.
template <typename T>
inline void Idct1d(const T* x, T* y)
{
    const T c = ((((x[1] - x[7]) + (x[5] - x[3])) >> 5) * 391) >> 5;
    const T b = ((((x[1] - x[7]) >> 5) * 1337) >> 5) - c;
    const T a = x[1] + x[7] + x[3] + x[5] + b;
    const T t = ((((x[1] + x[7]) - (x[3] + x[5])) >> 5) * 724) >> 5;
    const T c2 = c + ((((x[5] - x[3]) >> 5) * 554) >> 5);
    const T w = t + c2;
    const T b2 = b + t;
    const T d = (((x[2] - x[6]) >> 5) * 724) >> 5;
    const T e0 = x[0] + x[4] + x[2] + x[6] + d;
    const T e1 = x[0] - x[4] + d;
    const T e2 = x[0] - x[4] - d;
    const T e3 = x[0] + x[4] - x[2] - x[6] - d;
    y[0] = e0 + a;
    y[1] = e1 + b2;
    y[2] = e2 + w;
    y[3] = e3 + c2;
    y[4] = e3 - c2;
    y[5] = e2 - w;
    y[6] = e1 - b2;
    y[7] = e0 - a;
}

enum class SparseKind { None, FirstColumn, FirstRow };

// A block with coefficients in its first column only gives the same offset
// to every pixel of a row (offset[r]); one with its first row only gives the
// same offset to every pixel of a column (offset[k]). The pass runs in 64 bits,
// so no input overflows it; offsets past +-256 clip like +-256 and are held there.
inline SparseKind SparseOffsets(const int16_t* block, uint64_t mask, int16_t* offset)
{
    constexpr uint64_t kFirstColumn = 0xFF, kFirstRow = 0x0101010101010101ull;
    const SparseKind kind = (mask & ~kFirstColumn) == 0 ? SparseKind::FirstColumn
                            : (mask & ~kFirstRow) == 0  ? SparseKind::FirstRow
                                                        : SparseKind::None;
    if (kind == SparseKind::None)
        return kind;
    if (mask <= 1) {
        // A lone first coefficient b: (b * 4096 + 16384) >> 15 everywhere.
        const int16_t dc = int16_t(mask ? std::clamp((int(block[0]) + 4) >> 3, -256, 256) : 0);
        std::fill(offset, offset + 8, dc);
        return kind;
    }
    const int32_t* scale = GetTables().idctScale;
    const int step = kind == SparseKind::FirstColumn ? 1 : 8;
    int64_t x[8], y[8];
    for (int i = 0; i < 8; ++i)
        x[i] = (mask >> (i * step) & 1) ? int64_t(block[i * step]) * scale[i * step] : 0;
    Idct1d(x, y);
    for (int i = 0; i < 8; ++i)
        offset[i] = int16_t(std::clamp<int64_t>((y[i] + 16384) >> 15, -256, 256));
    return kind;
}

} // namespace
} // namespace h261
