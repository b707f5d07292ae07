// Picture adjustment (brightness, contrast, saturation of a 4:2:0 picture by
// a linear map per plane) and edge-directed deinterlacing of byte planes.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

using MapBytesFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                            int32_t gain, int32_t offset, int shift);
using DeinterlaceEdgeDirectedFn = void (*)(uint8_t* plane, int pitch, int width, int height, int strength);
using DeinterlaceEdgeDirectedCopyFn = int (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                                              int width, int height, int strength);

// The linear maps of a picture adjustment: gains scaled by 2^shift (shift 13
// or less, both gains below 32767), offsets in output units.
struct YuvAdjustMaps {
    int32_t lumaGain = 0, lumaOffset = 0, chromaGain = 0, chromaOffset = 0;
    int shift = 13;
};

// One picture setting clamped to low..high; a value that is not finite (NaN,
// infinity) is the neutral 0.
double AdjustSetting(double value, double low, double high);

// The maps for the settings; the luma map pivots on 125.5, the middle of 16..235.
YuvAdjustMaps YuvAdjustMapsFor(double brightness, double contrast, double saturation);

// Luma is width x height, each chroma plane (width + 1) / 2 x (height + 1) / 2.
// Source and destination may be the same planes. Values are clamped to
// brightness -1..1, contrast -1..10, saturation -1..10; 0 is neutral, and
// so is a value that is not finite.
void AdjustYuvPicture(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                      const uint8_t* srcY, int srcYPitch, const uint8_t* srcU, int srcUPitch, const uint8_t* srcV,
                      int srcVPitch, int width, int height, double brightness, double contrast, double saturation);

// The linear byte map: out = clamp(offset + ((gain * (in << (16 - shift))) >> 16), 0, 255)
// for shifts 0 to 16 (others are clamped into that range).
void MapBytes(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height, int32_t gain,
              int32_t offset, int shift);

// In place: odd rows 1 to 2 * (height / 2) - 3 where they comb against both
// even neighbours (by more than (strength^2 + 2) / 4) become the mean of the
// even rows along the best of five directions, limited to the range of the
// samples above and below. Even rows never change.
void DeinterlaceEdgeDirected(uint8_t* plane, int pitch, int width, int height, int strength);

// The same into dst; every row of dst is written (rows the in-place form does
// not decide are copied). Returns dstPitch.
int DeinterlaceEdgeDirectedCopy(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                                int strength);

#if OX_SIMD_X86
void MapBytesSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height, int32_t gain,
                  int32_t offset, int shift);
void DeinterlaceEdgeDirectedSse2(uint8_t* plane, int pitch, int width, int height, int strength);
int DeinterlaceEdgeDirectedCopySse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                                    int height, int strength);
#endif

MapBytesFn SelectMapBytes(uint32_t features);
DeinterlaceEdgeDirectedFn SelectDeinterlaceEdgeDirected(uint32_t features);
DeinterlaceEdgeDirectedCopyFn SelectDeinterlaceEdgeDirectedCopy(uint32_t features);
