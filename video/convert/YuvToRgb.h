// Planar YUV (4:2:0 or 4:2:2, 8-bit) to 32-, 24- or 16-bit RGB in one pass,
// with brightness, contrast, saturation and colour matrix, a frame, its first
// field or a half-size picture, and optional chroma smoothing or line
// interpolation. Each conversion computes its own coefficients, so
// conversions on different threads never share state.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// Filled by the caller.
struct YuvToRgbParams {
    int layout = 0;            // 0 = 4:2:0, 1 = 4:2:2
    int output = 0;            // 0 = RGB32, 1 = RGB24, 2 = RGB565, 3 = RGB555
    int lineInterpolation = 0; // nonzero: interpolate interlaced lines (frames only)
    int bottomUp = 0;          // nonzero: the first source row goes to the last destination row
    int structure = 0;         // 0 = frame, 1 = first field only, 2 = half size
    double brightness = 0.0;   // -1 to 1, 0 = neutral
    double contrast = 0.0;     // -1 to 10, 0 = neutral
    double saturation = 0.0;   // -1 to 10, 0 = neutral
    int matrix = 0;            // 1 = BT.709, 4, 7 = SMPTE 240M, others BT.601
    int swapChroma = 0;        // nonzero: the plane passed as U holds V and the other way round
    int smoothChroma = 0;      // nonzero: interpolate chroma to full resolution first
};

// Fixed-point coefficients scaled by 2^shift; offset in output units.
struct YuvToRgbCoefficients {
    int32_t Kr = 0;     // V to red
    int32_t Kgu = 0;    // U to green
    int32_t Kgv = 0;    // V to green
    int32_t Kb = 0;     // U to blue
    int32_t Ky = 0;     // luma gain
    int32_t offset = 0; // -2048 to 2048
    int32_t shift = 13; // 13 or less; every coefficient's magnitude stays below 32767
};

enum YuvToRgbResult : int {
    YuvToRgbOk = 0,
    YuvToRgbBadLayout = 1,
    YuvToRgbBadStructure = 2,
    YuvToRgbBadOutput = 3,
    YuvToRgbBadSize = 4,  // a size the structure does not allow, or a negative one
    YuvToRgbNoMemory = -1 // a working buffer could not be allocated; dst is untouched
};

// The coefficients for the settings (values are clamped to their ranges).
YuvToRgbCoefficients SetYuvToRgbCoefficients(double brightness, double contrast, double saturation, int matrix);

// Converts a width x height picture (the luma size). Pitches in bytes, may be
// negative. Chroma planes are (width + 1) / 2 wide and, for 4:2:0,
// (height + 1) / 2 high. Structure 1 needs a height divisible by 4 (4:2:0) or
// by 2 (4:2:2) and writes height / 2 rows from the even source rows;
// structure 2 needs a width divisible by 4 and the same heights and writes a
// width / 2 x height / 2 picture. Returns a YuvToRgbResult.
int ConvertYuvToRgb(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                    const uint8_t* v, int vPitch, int width, int height, const YuvToRgbParams& params);

// The kernel families and output formats behind the dispatcher.
enum class YuvFamily { Yuv420, Yuv422, Smooth420, Smooth422, Deint420, Deint422, Interlaced420, Interlaced422 };
enum class RgbOutput { Rgb32, Rgb24, Rgb565, Rgb555 };

// One kernel: converts with the given coefficients. Returns 0, -1 when a
// working buffer could not be allocated, or 4 for a size the family cannot
// take (the Interlaced families need widths divisible by 4 and heights
// divisible by 4 for 4:2:0 or by 2 for 4:2:2).
using YuvToRgbKernel = int (*)(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u,
                               int uPitch, const uint8_t* v, int vPitch, int width, int height,
                               const YuvToRgbCoefficients& k);

// The kernel of a family and output for a feature word; the SIMD forms give
// the plain form's pixels (they run the plain arithmetic when the shift is
// below 8).
YuvToRgbKernel SelectYuvToRgbKernel(YuvFamily family, RgbOutput output, uint32_t features);

// The plain kernels, which define the results of all forms:
// Yuv420 / Yuv422: each luma pixel takes the chroma sample of its position.
// Smooth420 / Smooth422: chroma upsampled to full size first.
// Deint420 / Deint422: chroma and luma line-interpolated from the source rows
// (the copy form of line interpolation), chroma upsampled.
// Interlaced420 / Interlaced422: the first field halved horizontally.
#define OX_DECLARE_YUV_KERNEL(name)                                                                             \
    int name(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,          \
             const uint8_t* v, int vPitch, int width, int height, const YuvToRgbCoefficients& k);
#define OX_DECLARE_YUV_FAMILY(family, tier)                                                                     \
    OX_DECLARE_YUV_KERNEL(Conv##family##ToRgb32##tier)                                                          \
    OX_DECLARE_YUV_KERNEL(Conv##family##ToRgb24##tier)                                                          \
    OX_DECLARE_YUV_KERNEL(Conv##family##ToRgb565##tier)                                                         \
    OX_DECLARE_YUV_KERNEL(Conv##family##ToRgb555##tier)
OX_DECLARE_YUV_FAMILY(Yuv420, )
OX_DECLARE_YUV_FAMILY(Yuv422, )
OX_DECLARE_YUV_FAMILY(Smooth420, )
OX_DECLARE_YUV_FAMILY(Smooth422, )
OX_DECLARE_YUV_FAMILY(Deint420, )
OX_DECLARE_YUV_FAMILY(Deint422, )
OX_DECLARE_YUV_FAMILY(Interlaced420, )
OX_DECLARE_YUV_FAMILY(Interlaced422, )

#if OX_SIMD_X86
// The SIMD forms that convert a whole picture in one pass, named after the
// plain kernel with the tier appended. Each gives the plain kernel's bytes for
// every size and coefficient set. The Avx2 forms need a processor with AVX2.
// Yuv420 converts two rows per pass, computing each chroma term once for the
// 2 x 2 pixels it serves. Smooth420 and Smooth422 mix and double the chroma
// rows as they convert, Deint420 and Deint422 line-interpolate every plane's
// rows from the source rows as they read them, and Interlaced420 and
// Interlaced422 average the source pairs as they convert: none of them
// allocates.
OX_DECLARE_YUV_FAMILY(Yuv420, Sse2)
OX_DECLARE_YUV_FAMILY(Yuv422, Sse2)
OX_DECLARE_YUV_FAMILY(Smooth420, Sse2)
OX_DECLARE_YUV_FAMILY(Smooth422, Sse2)
OX_DECLARE_YUV_FAMILY(Deint420, Sse2)
OX_DECLARE_YUV_FAMILY(Deint422, Sse2)
OX_DECLARE_YUV_FAMILY(Interlaced420, Sse2)
OX_DECLARE_YUV_FAMILY(Interlaced422, Sse2)
OX_DECLARE_YUV_FAMILY(Yuv420, Avx2)
OX_DECLARE_YUV_FAMILY(Yuv422, Avx2)
OX_DECLARE_YUV_FAMILY(Smooth420, Avx2)
OX_DECLARE_YUV_FAMILY(Smooth422, Avx2)
OX_DECLARE_YUV_FAMILY(Deint420, Avx2)
OX_DECLARE_YUV_FAMILY(Deint422, Avx2)
OX_DECLARE_YUV_FAMILY(Interlaced420, Avx2)
OX_DECLARE_YUV_FAMILY(Interlaced422, Avx2)
#endif
#undef OX_DECLARE_YUV_FAMILY
#undef OX_DECLARE_YUV_KERNEL
