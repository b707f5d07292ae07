// The row routines of the scaling picture output: vertical and horizontal
// chroma doubling, YUV rows to 32-bit BGRX with an optional comb mask, and
// bilinear scaling of two converted rows into one surface row (1/16 steps).
// Every routine has a plain form that defines its result; the SSE2 forms give
// the same bytes.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"
#include "core/data/OutputSurface.h"

// 13-bit fixed-point chroma coefficients of a colour matrix.
struct ScaleCoefficients {
    int32_t kr = 0;  // V to red
    int32_t kb = 0;  // U to blue
    int32_t kgv = 0; // V to green
    int32_t kgu = 0; // U to green
};

// The coefficients of a matrix code 0 to 7; other codes take code 5 (BT.601).
ScaleCoefficients ScaleCoefficientsFor(int matrixCode);

// Where each channel goes in a 16-bit pixel: bits kept (8 - drop) and the
// position of the lowest kept bit. Index 0 red, 1 green, 2 blue.
struct PixelPacking {
    int shift[3] = {};
    int drop[3] = {8, 8, 8};
};

// From the surface's masks: format 2 packs the channels next to each other from
// bit 15 down with the masks' widths (blue lowest); format 3 puts each at its
// mask's lowest bit. Widths above 8 count as 8.
PixelPacking PixelPackingFor(const OutputSurface& surface);

// dst = (a * wa + b * wb + (1 << (shift - 1))) >> shift per sample, n samples.
using WeightRowsFn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift);
void WeightRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift);

// 4:2:0 chroma (rows chroma rows of width samples) to 4:2:2 (2 x rows rows),
// field-aware when the picture is interlaced.
void UpsampleChromaVertical(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int rows,
                            bool progressive, uint32_t features);

// Doubles a chroma row of n samples into 2n: output 2i = x[i], 2i + 1 is the
// rounded mean of x[i] and x[i + 1] (the last sample paired with itself).
using DoubleChromaRowFn = void (*)(uint8_t* dst, const uint8_t* row, int n);
void DoubleChromaRowAverage(uint8_t* dst, const uint8_t* row, int n);
// The three-tap form (plain only): (224 x[i] + 64 x[i -/+ 1] - 32 x[i +/- 1]) >> 8.
void DoubleChromaRowFilter(uint8_t* dst, const uint8_t* row, int n);

// One row of width pixels to BGRX (4 bytes, the fourth 0) from full-width
// chroma rows. With mask, also the comb mask of the row: byte 1 where the
// luma against the rows above and below combs (|a - c| > 4 and
// |b - a| < |a - c| >> 1), else 0.
using ConvertYuvRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                 const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below,
                                 uint8_t* mask);
void ConvertYuvRowToBgrx(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                         const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask);

// One surface row of dstWidth pixels from two BGRX rows of srcWidth pixels:
// vertically weighted by fraction >> 12 (out of 16), or the mean where the
// mask is set; then horizontally in 1/16 steps. format 0 to 3.
using ScaleRowFn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask,
                            int fraction, int srcWidth, int dstWidth, int format, const PixelPacking& packing);
void ScaleRowToSurface(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask, int fraction,
                       int srcWidth, int dstWidth, int format, const PixelPacking& packing);

#if OX_SIMD_X86
void WeightRowsSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift);
void DoubleChromaRowAverageSse2(uint8_t* dst, const uint8_t* row, int n);
void ConvertYuvRowToBgrxSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask);
void ScaleRowToSurfaceSse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask,
                           int fraction, int srcWidth, int dstWidth, int format, const PixelPacking& packing);
// Sixteen pixels a step; rows with a comb mask go to the SSE2 form.
void ConvertYuvRowToBgrxAvx2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask);
#endif

WeightRowsFn SelectWeightRows(uint32_t features);
DoubleChromaRowFn SelectDoubleChromaRowAverage(uint32_t features);
ConvertYuvRowFn SelectConvertYuvRowToBgrx(uint32_t features);
ScaleRowFn SelectScaleRowToSurface(uint32_t features);

// Stretches a 32-bit picture into a format 0 surface, each surface row the
// mean of two picture rows. False for another format, a surface without size,
// no pixels, or a picture wider than 720 pixels.
bool StretchRgb32Picture(const OutputSurface& surface, const uint8_t* pixels, int width, int height, int pitch);
