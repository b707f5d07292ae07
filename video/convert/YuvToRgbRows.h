// Row converters behind the YUV-to-RGB kernels. Internal to video/.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "video/SimdForms.h"
#include "video/convert/YuvToRgb.h"

namespace oxvideo {

// Converts one row of `width` pixels. `pairs` rows take one chroma sample per
// pixel pair, `full` rows one per pixel.
using YuvRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                          const YuvToRgbCoefficients& k);

struct YuvRowSet {
    YuvRowFn pairs[4]; // by RgbOutput
    YuvRowFn full[4];
};

// The plain row converters of the two-pass kernels; the SIMD tiers convert
// whole pictures in one pass instead.
const YuvRowSet& yuvRowsPlain();

// The helpers below have internal linkage: the plain, SSE2 and AVX2 units
// each keep their own copy, never one the linker picked from another unit.
namespace {

// True when the 16-bit SIMD arithmetic gives the plain results for k.
inline bool simdCoefficientsOk(const YuvToRgbCoefficients& k)
{
    auto fits = [](int32_t c) { return c >= -32767 && c <= 32767; };
    return k.shift >= 8 && k.shift <= 16 && k.Ky >= 0 && fits(k.Ky) && fits(k.Kr) && fits(k.Kgu) && fits(k.Kgv) &&
           fits(k.Kb) && k.offset >= -2048 && k.offset <= 2048;
}

// One pixel in the plain arithmetic, written in output format O.
template <RgbOutput O>
inline void writePixel(uint8_t* d, int yy, int rTerm, int gTerm, int bTerm)
{
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int r = clamp(yy + rTerm), g = clamp(yy + gTerm), b = clamp(yy + bTerm);
    if constexpr (O == RgbOutput::Rgb32) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
        d[3] = 0;
    } else if constexpr (O == RgbOutput::Rgb24) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
    } else {
        const unsigned w = O == RgbOutput::Rgb565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                                  : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        d[0] = static_cast<uint8_t>(w);
        d[1] = static_cast<uint8_t>(w >> 8);
    }
}

template <RgbOutput O>
constexpr int bytesPerPixel()
{
    return O == RgbOutput::Rgb32 ? 4 : O == RgbOutput::Rgb24 ? 3 : 2;
}

// One pixel of luma yv and chroma u, v in the plain arithmetic.
template <RgbOutput O>
inline void convertPixel(uint8_t* d, int yv, int u, int v, const YuvToRgbCoefficients& k)
{
    const int s = k.shift;
    const int du = u - 128, dv = v - 128;
    const int luma = yv > 16 ? yv - 16 : 0;
    writePixel<O>(d, k.offset + ((luma * k.Ky) >> s), (k.Kr * dv) >> s, ((k.Kgv * dv) >> s) + ((k.Kgu * du) >> s),
                  (k.Kb * du) >> s);
}

// The mean of two samples, halves rounded up.
inline int pairMean(int a, int b)
{
    return (a + b + 1) >> 1;
}

// How a row of the chroma-smoothing families takes its chroma from two
// source rows s0 and s1: s0 alone, or the chained vertical mixes of the row
// pair (the output row nearer s0, or the one nearer s1).
enum class ChromaMix { First, NearFirst, NearSecond };

inline int mixChroma(ChromaMix mix, int s0, int s1)
{
    if (mix == ChromaMix::First)
        return s0;
    const int m = pairMean(s0, s1);
    return mix == ChromaMix::NearFirst ? pairMean(s0, m) : pairMean(s1, m);
}

// The chroma rows and mix of output row r of a smoothed picture of `height`
// rows whose chroma planes have `chromaRows` rows: 4:2:2 takes row r; 4:2:0
// takes row 0 for the first output row and the last chroma row for the last,
// and between them the chained mixes of each chroma row pair.
struct SmoothSource {
    int row0, row1;
    ChromaMix mix;
};

inline SmoothSource smoothSource(bool is420, int r, int height)
{
    if (!is420)
        return {r, r, ChromaMix::First};
    if (r == 0)
        return {0, 0, ChromaMix::First};
    if (r == height - 1)
        return {(height + 1) / 2 - 1, (height + 1) / 2 - 1, ChromaMix::First};
    const int j = (r - 1) / 2;
    return {j, j + 1, r & 1 ? ChromaMix::NearFirst : ChromaMix::NearSecond};
}

// How one row of a line-interpolated plane comes from the source rows: the
// row itself (even rows, and every row of a plane whose height is odd or
// below 4), the middle-row rule on the rows above and below, or the last-row
// rule. Every rule reads source rows only, never a row already interpolated.
enum class LineRule { Copy, Middle, Last };

// For Middle, above and below are the neighbouring rows; for Last, above is
// the row three from the bottom and below the row above the last.
struct LineSource {
    const uint8_t* above;
    const uint8_t* row;
    const uint8_t* below;
    LineRule rule;
};

// Row r of a plane of `rows` rows, interpolated when `interpolate` is set.
inline LineSource lineSource(bool interpolate, const uint8_t* plane, int pitch, int rows, int r)
{
    const uint8_t* row = rowAt(plane, pitch, r);
    if (!interpolate || rows < 4 || (rows & 1) || (r & 1) == 0)
        return {row, row, row, LineRule::Copy};
    if (r == rows - 1)
        return {rowAt(plane, pitch, r - 2), row, rowAt(plane, pitch, r - 1), LineRule::Last};
    return {rowAt(plane, pitch, r - 1), row, rowAt(plane, pitch, r + 1), LineRule::Middle};
}

// Sample x of the row. The middle row takes the rounded mean of its
// neighbours where they agree much better than it agrees with the row above;
// the last row takes the row above it where the row three from the bottom
// matches it much better than that row does.
inline int lineSample(const LineSource& s, int x)
{
    const int b = s.row[x];
    if (s.rule == LineRule::Copy)
        return b;
    const int a = s.above[x], c = s.below[x];
    if (s.rule == LineRule::Middle)
        return std::abs(a - c) < ((std::abs(a - b) + 1) >> 1) ? pairMean(a, c) : b;
    return std::abs(a - b) < ((std::abs(c - b) + 1) >> 1) ? c : b;
}

// Pixels [from, width) of a smoothed row: the mixed chroma row is doubled,
// output 2i taking sample i and output 2i + 1 the rounded mean of samples i
// and i + 1 (the last sample repeats).
template <RgbOutput O>
void convertSmoothTail(uint8_t* dst, const LineSource& y, const LineSource& u0, const LineSource& u1,
                       const LineSource& v0, const LineSource& v1, ChromaMix mix, int from, int width,
                       const YuvToRgbCoefficients& k)
{
    const int cw = (width + 1) / 2;
    for (int x = from; x < width; ++x) {
        const int i = x / 2;
        int u = mixChroma(mix, lineSample(u0, i), lineSample(u1, i));
        int v = mixChroma(mix, lineSample(v0, i), lineSample(v1, i));
        if ((x & 1) && i + 1 < cw) {
            u = pairMean(u, mixChroma(mix, lineSample(u0, i + 1), lineSample(u1, i + 1)));
            v = pairMean(v, mixChroma(mix, lineSample(v0, i + 1), lineSample(v1, i + 1)));
        }
        convertPixel<O>(dst + x * bytesPerPixel<O>(), lineSample(y, x), u, v, k);
    }
}

// Pixels [from, width) of a half-size row from a source luma row and a source
// chroma row: each output sample is the rounded mean of a source pair.
template <RgbOutput O>
void convertHalfTail(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int from, int width,
                     const YuvToRgbCoefficients& k)
{
    for (int x = from; x < width; ++x) {
        const int i = x / 2;
        convertPixel<O>(dst + x * bytesPerPixel<O>(), pairMean(y[2 * x], y[2 * x + 1]),
                        pairMean(u[2 * i], u[2 * i + 1]), pairMean(v[2 * i], v[2 * i + 1]), k);
    }
}

// The plain arithmetic for pixels [from, width) of a row.
template <RgbOutput O, bool Pairs>
void convertRowPlain(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int from, int width,
                     const YuvToRgbCoefficients& k)
{
    const int s = k.shift;
    int rTerm = 0, gTerm = 0, bTerm = 0;
    for (int x = from; x < width; ++x) {
        const int c = Pairs ? x / 2 : x;
        if (!Pairs || x == from || (x & 1) == 0) {
            const int du = u[c] - 128, dv = v[c] - 128;
            rTerm = (k.Kr * dv) >> s;
            gTerm = ((k.Kgv * dv) >> s) + ((k.Kgu * du) >> s);
            bTerm = (k.Kb * du) >> s;
        }
        const int luma = y[x] > 16 ? y[x] - 16 : 0;
        const int yy = k.offset + ((luma * k.Ky) >> s);
        writePixel<O>(dst + x * bytesPerPixel<O>(), yy, rTerm, gTerm, bTerm);
    }
}

} // namespace

} // namespace oxvideo
