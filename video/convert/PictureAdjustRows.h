// Row steps shared by the forms of the edge-directed deinterlacer. Internal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "video/SimdForms.h"

namespace oxvideo {
// File-local in each form's unit, so the linker never hands one form another's copy.
namespace {

// The comb threshold for a strength.
inline int combThreshold(int strength)
{
    const int64_t t = (static_cast<int64_t>(strength) * strength + 2) >> 2;
    return static_cast<int>(std::min<int64_t>(t, INT32_MAX));
}

// Samples [from, to) of odd row m between even rows a and b, into t (which may be m).
inline void deinterlaceSamples(uint8_t* t, const uint8_t* a, const uint8_t* m, const uint8_t* b, int from, int to,
                               int width, int threshold)
{
    for (int x = from; x < to; ++x) {
        const int am = (a[x] - m[x]) >> 1, bm = (b[x] - m[x]) >> 1;
        if (bm * am <= threshold) {
            t[x] = m[x];
            continue;
        }
        int best = 255, bestJ = 0;
        for (int j = -2; j <= 2; ++j) {
            if (x + j < 0 || x + j >= width || x - j < 0 || x - j >= width)
                continue;
            const int d = std::abs(a[x + j] - b[x - j]);
            if (d < best) {
                best = d;
                bestJ = j;
            }
        }
        const int f = (a[x + bestJ] + b[x - bestJ]) >> 1;
        t[x] = static_cast<uint8_t>(std::clamp(f, std::min<int>(a[x], b[x]), std::max<int>(a[x], b[x])));
    }
}

// The rows the deinterlacer decides: odd rows 1 .. 2 * (height / 2) - 3.
inline int lastDecidedRow(int height)
{
    return 2 * (height / 2) - 3;
}

// The plane walks of both forms, over a row step
// row(t, a, m, b, width, threshold) that decides odd row m into t.
template <class RowFn>
void deinterlacePlane(uint8_t* plane, int pitch, int width, int height, int strength, RowFn row)
{
    if (width <= 0)
        return;
    const int threshold = combThreshold(strength);
    for (int r = 1; r <= lastDecidedRow(height); r += 2) {
        uint8_t* m = rowAt(plane, pitch, r);
        row(m, rowAt(plane, pitch, r - 1), m, rowAt(plane, pitch, r + 1), width, threshold);
    }
}

template <class RowFn>
int deinterlacePlaneCopy(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                         int strength, RowFn row)
{
    if (width <= 0 || height <= 0)
        return dstPitch;
    const int threshold = combThreshold(strength);
    const int last = lastDecidedRow(height);
    for (int r = 0; r < height; ++r) {
        uint8_t* t = rowAt(dst, dstPitch, r);
        const uint8_t* m = rowAt(src, srcPitch, r);
        if ((r & 1) && r <= last)
            row(t, rowAt(src, srcPitch, r - 1), m, rowAt(src, srcPitch, r + 1), width, threshold);
        else
            std::memcpy(t, m, static_cast<size_t>(width));
    }
    return dstPitch;
}

} // namespace
} // namespace oxvideo
