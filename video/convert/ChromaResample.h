// Chroma plane resampling for the YUV-to-RGB converters. A chroma plane of a
// w x h picture has (w + 1) / 2 columns, and (h + 1) / 2 rows for 4:2:0 or
// h rows for 4:2:2; for even sizes that is half.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

using UpsampleChromaFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                                  int height);

// Halves a source plane of width x height: from the even rows ((height + 1) / 2
// of them), output sample x is the rounded mean of source samples 2x and 2x + 1,
// for x below width / 2.
void HalvePlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);

// 4:2:2 chroma to full size; width and height are the full size. Each row:
// output 2i is source i, output 2i + 1 the rounded mean of sources i and i + 1;
// the last column pair repeats the last source sample.
void UpsampleChroma422(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);

// 4:2:0 chroma to full size; width and height are the full size. The first
// and last output rows double the first and last source rows; each source row
// pair gives the two output rows between them, weighted towards the nearer one.
void UpsampleChroma420(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);

#if OX_SIMD_X86
void UpsampleChroma420Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
#endif

UpsampleChromaFn SelectUpsampleChroma420(uint32_t features);
