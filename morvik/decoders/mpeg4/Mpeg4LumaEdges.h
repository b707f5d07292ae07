// The luma edges of one macroblock in the SIMD forms: the vertical edges on
// the columns x - 4 .. x + 15 of rows y .. y + 15 as lanes, then the
// horizontal edges on rows y - 4 .. y + 15. Internal linkage, so each form's
// unit keeps its own copy. Internal to decoders/mpeg4/.
#pragma once

#include <cstdint>

namespace morvik::mpeg4 {
namespace {

// V holds a form's operations on rows of 16 bytes (Row, Limits, Load, Save,
// Transpose16x16, Filter of six rows); a form of a wider instruction set
// calls this from a flattened function of its own set, so that every
// operation is inlined there.
template <class V>
inline void FilterLumaEdges(uint8_t* luma, int32_t w, int32_t x, int32_t y, const typename V::Limits& limits)
{
    using Row = typename V::Row;
    // Vertical edges: transposed from the rows at x - 4 and at x.
    Row lines[16], copy[20], high[16];
    for (int32_t r = 0; r < 16; ++r)
        lines[r] = V::Load(luma + (y + r) * w + x - 4);
    V::Transpose16x16(lines, copy);
    for (int32_t r = 0; r < 16; ++r)
        lines[r] = V::Load(luma + (y + r) * w + x);
    V::Transpose16x16(lines, high);
    for (int32_t c = 16; c < 20; ++c)
        copy[c] = high[c - 4];
    Row done[20];
    for (int32_t c = 0; c < 20; ++c)
        done[c] = copy[c];
    for (int32_t e = 4; e < 20; e += 4) {
        Row s[6] = {copy[e - 3], copy[e - 2], copy[e - 1], copy[e], copy[e + 1], copy[e + 2]};
        V::Filter(s, limits);
        for (int32_t i = 1; i < 5; ++i)
            done[e - 3 + i] = s[i];
    }
    // Columns x - 2 .. x + 13 (the ones the edges write) back as rows.
    V::Transpose16x16(done + 2, lines);
    for (int32_t r = 0; r < 16; ++r)
        V::Save(luma + (y + r) * w + x - 2, lines[r]);
    // Horizontal edges, after the vertical pass.
    Row rows[20];
    for (int32_t r = 0; r < 20; ++r)
        rows[r] = V::Load(luma + (y - 4 + r) * w + x);
    for (int32_t e = 4; e < 20; e += 4) {
        Row s[6] = {rows[e - 3], rows[e - 2], rows[e - 1], rows[e], rows[e + 1], rows[e + 2]};
        V::Filter(s, limits);
        for (int32_t i = 1; i < 5; ++i)
            V::Save(luma + (y - 4 + e - 3 + i) * w + x, s[i]);
    }
}

} // namespace
} // namespace morvik::mpeg4
