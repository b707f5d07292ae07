/*
 * Smooths the odd rows of an 8-bit plane where a sample differs strongly from the even row above
 * while that row's neighbour agrees with it; even rows stay as they are. One entry works in place,
 * the other writes to a second plane, and both share the same two per-sample rules. The selectors
 * at the end return a form of either for a given feature mask.
 */
#include "video/filters/LineInterpolation.h"

#include <cstdlib>

#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

// The odd sample b between even samples a (above) and c (below).
inline uint8_t interpolated(int a, int b, int c)
{
    // Only the distance to a is weighed against b: a = 10, b = 50, c = 14 gives 4 < 20, so the
    // rounded mean 12; with b = 13, 4 < 2 fails and 13 stays.
    return std::abs(a - c) < ((std::abs(a - b) + 1) >> 1) ? static_cast<uint8_t>((a + c + 1) >> 1)
                                                          : static_cast<uint8_t>(b);
}

// The last odd row z below the even row e, with the odd row p above e.
inline uint8_t lastRow(int p, int e, int z)
{
    // With no even row below, p stands in: p = 58, e = 24, z = 60 gives 2 < 18, so z becomes 24.
    return std::abs(p - z) < ((std::abs(e - z) + 1) >> 1) ? static_cast<uint8_t>(e) : static_cast<uint8_t>(z);
}

bool hasWork(int width, int height)
{
    return width > 0 && height >= 4 && (height & 1) == 0;
}

} // namespace

void InterpolateLines(uint8_t* plane, int pitch, int width, int height)
{
    if (!hasWork(width, height))
        return;
    // For height 6 this handles rows 1 and 3; row 5 has no row below it.
    for (int k = 0; 2 * k + 2 < height - 1; ++k) {
        const uint8_t* a = rowAt(plane, pitch, 2 * k);
        uint8_t* b = rowAt(plane, pitch, 2 * k + 1);
        const uint8_t* c = rowAt(plane, pitch, 2 * k + 2);
        for (int x = 0; x < width; ++x)
            b[x] = interpolated(a[x], b[x], c[x]);
    }
    // The loop has already rewritten this odd row, so p holds results.
    const uint8_t* p = rowAt(plane, pitch, height - 3);
    const uint8_t* e = rowAt(plane, pitch, height - 2);
    uint8_t* z = rowAt(plane, pitch, height - 1);
    for (int x = 0; x < width; ++x)
        z[x] = lastRow(p[x], e[x], z[x]);
}

void InterpolateLinesCopy(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* b = rowAt(src, srcPitch, r);
        uint8_t* t = rowAt(dst, dstPitch, r);
        const oxvideo::OddRowRule rule = oxvideo::oddRowRule(r, height);
        if (rule == oxvideo::OddRowRule::Copy) {
            for (int x = 0; x < width; ++x)
                t[x] = b[x];
        } else if (rule == oxvideo::OddRowRule::Between) {
            const uint8_t* a = rowAt(src, srcPitch, r - 1);
            const uint8_t* c = rowAt(src, srcPitch, r + 1);
            for (int x = 0; x < width; ++x)
                t[x] = interpolated(a[x], b[x], c[x]);
        } else {
            // Here p is the source sample, before any replacement.
            const uint8_t* p = rowAt(src, srcPitch, r - 2);
            const uint8_t* e = rowAt(src, srcPitch, r - 1);
            for (int x = 0; x < width; ++x)
                t[x] = lastRow(p[x], e[x], b[x]);
        }
    }
}

InterpolateLinesFn SelectInterpolateLines(uint32_t features)
{
    return oxvideo::pickForm<InterpolateLinesFn>(features, &InterpolateLines, OX_SSE2_FORM(InterpolateLinesSse2));
}

InterpolateLinesCopyFn SelectInterpolateLinesCopy(uint32_t features)
{
    return oxvideo::pickForm<InterpolateLinesCopyFn>(features, &InterpolateLinesCopy,
                                                     OX_SSE2_FORM(InterpolateLinesCopySse2));
}
