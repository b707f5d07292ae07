// The luma edges of one macroblock in the SIMD forms: the vertical edges on
// the columns x - 4 .. x + 15 of rows y .. y + 15 as lanes, then the
// horizontal edges on rows y - 4 .. y + 15. Internal linkage, so each form's
// unit keeps its own copy. Internal to decoders/mpeg4/.
#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace morvik::mpeg4 {
namespace {

// Sixteen rows of sixteen bytes as sixteen columns: out[c] byte r is in[r] byte c.
inline void Transpose16x16(const __m128i* in, __m128i* out)
{
    __m128i t[16], u[16];
    for (int32_t i = 0; i < 8; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);     // rows 2i, 2i + 1 of columns 0..7
        t[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]); // of columns 8..15
    }
    for (int32_t j = 0; j < 4; ++j) {
        // Rows 4j .. 4j + 3 of columns 0..3, 4..7, 8..11, 12..15.
        u[4 * j] = _mm_unpacklo_epi16(t[4 * j], t[4 * j + 2]);
        u[4 * j + 1] = _mm_unpackhi_epi16(t[4 * j], t[4 * j + 2]);
        u[4 * j + 2] = _mm_unpacklo_epi16(t[4 * j + 1], t[4 * j + 3]);
        u[4 * j + 3] = _mm_unpackhi_epi16(t[4 * j + 1], t[4 * j + 3]);
    }
    for (int32_t m = 0; m < 4; ++m) {
        // Rows 0..7 and 8..15 of columns 4m, 4m + 1 (low) and 4m + 2, 4m + 3 (high).
        const __m128i top01 = _mm_unpacklo_epi32(u[m], u[4 + m]), top23 = _mm_unpackhi_epi32(u[m], u[4 + m]);
        const __m128i bottom01 = _mm_unpacklo_epi32(u[8 + m], u[12 + m]);
        const __m128i bottom23 = _mm_unpackhi_epi32(u[8 + m], u[12 + m]);
        out[4 * m] = _mm_unpacklo_epi64(top01, bottom01);
        out[4 * m + 1] = _mm_unpackhi_epi64(top01, bottom01);
        out[4 * m + 2] = _mm_unpacklo_epi64(top23, bottom23);
        out[4 * m + 3] = _mm_unpackhi_epi64(top23, bottom23);
    }
}

// V holds a form's operations on rows of 16 bytes (Row, Limits, Load, Save and
// Filter of six rows); a form of a wider instruction set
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
    Transpose16x16(lines, copy);
    for (int32_t r = 0; r < 16; ++r)
        lines[r] = V::Load(luma + (y + r) * w + x);
    Transpose16x16(lines, high);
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
    Transpose16x16(done + 2, lines);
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
