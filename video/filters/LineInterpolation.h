// Line interpolation: deinterlaces one byte plane by replacing an odd-row
// sample with the rounded mean of the even rows above and below where those
// agree much better than the odd row agrees with the row above. Even rows never
// change. In place, heights that are odd or below 4, and widths below 1,
// change nothing; the copy form writes every sample of any height.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

using InterpolateLinesFn = void (*)(uint8_t* plane, int pitch, int width, int height);
using InterpolateLinesCopyFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                                        int height);

// In place. The last odd row is decided from the row above it after that row
// has been interpolated, so it may differ from the copy form.
void InterpolateLines(uint8_t* plane, int pitch, int width, int height);

// From src into dst (not overlapping); writes every sample of width x height.
// An odd row with an even row below is decided between its even neighbours;
// the last row of an even height of 4 or more from the two rows above; every
// other row (even rows, the odd row of a 2-row plane) is copied.
void InterpolateLinesCopy(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);

#if OX_SIMD_X86
void InterpolateLinesSse2(uint8_t* plane, int pitch, int width, int height);
void InterpolateLinesCopySse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
#endif

InterpolateLinesFn SelectInterpolateLines(uint32_t features);
InterpolateLinesCopyFn SelectInterpolateLinesCopy(uint32_t features);

namespace oxvideo {

// How the copy forms treat row r of a plane of `height` rows.
enum class OddRowRule { Copy, Between, Last };
inline OddRowRule oddRowRule(int r, int height)
{
    if ((r & 1) == 0)
        return OddRowRule::Copy;
    if (r + 1 < height)
        return OddRowRule::Between;
    return r >= 3 ? OddRowRule::Last : OddRowRule::Copy;
}

} // namespace oxvideo
