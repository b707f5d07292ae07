// The half-size picture (the first field, each output sample the rounded mean
// of a source pair, as ConvertYuvToRgb makes it with structure 2) converted
// straight into a window of another size: window pixel (x, y) is half-size
// pixel (x * halfWidth / windowWidth, y * halfHeight / windowHeight), the
// pixel a nearest-neighbour scaling of the half-size picture picks. Only the
// pixels shown are converted. 32-bit output (blue, green, red, 0), rows top
// down. The plain form defines the result; the SSE2 form gives its bytes.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"
#include "video/convert/YuvToRgb.h"

// One window row from the luma-pair means `y` and the chroma-pair means `u`,
// `v` of its n pixels (a sample each).
using HalfNearestRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                                  const YuvToRgbCoefficients& k);
void ConvertHalfNearestRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                           const YuvToRgbCoefficients& k);
#if OX_SIMD_X86
void ConvertHalfNearestRowSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                               const YuvToRgbCoefficients& k);
#endif
HalfNearestRowFn SelectHalfNearestRow(uint32_t features);

// Converts the width x height 4:2:0 (is420) or 4:2:2 picture (frame pitches)
// into the dstWidth x dstHeight window at dst. Same size rules as structure 2
// of ConvertYuvToRgb (width divisible by 4, height by 4 for 4:2:0 or 2 for
// 4:2:2); returns a YuvToRgbResult (YuvToRgbNoMemory: dst untouched).
int ConvertHalfNearestRgb32(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* y, int yPitch,
                            const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, int width, int height,
                            bool is420, const YuvToRgbCoefficients& k, HalfNearestRowFn row);
