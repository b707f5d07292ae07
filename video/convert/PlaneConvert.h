// Sample, plane and layout conversions: 16-bit sample planes to bytes and
// back, in-place row blends, and planar 4:2:0 into packed 4:2:2.
// Pitches are in bytes and may be negative; 16-bit planes have even pitches.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

using SampleToByteFn = void (*)(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height);
using ByteToSampleFn = void (*)(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
using BlendRowsS16Fn = void (*)(int16_t* plane, int pitch, int width, int height);
using BlendRowsU8Fn = void (*)(uint8_t* plane, int pitch, int width, int height);
using InterleaveFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* c1, int c1Pitch,
                              const uint8_t* c2, int c2Pitch, int width, int height);

// clamp((x + 4096) >> 5, 0, 255) and clamp((x + 8192) >> 6, 0, 255), without wrap-around.
void ConvertS16ToU8Shift5(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height);
void ConvertS16ToU8Shift6(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height);
// (x - 128) << 5 and (x - 128) << 6.
void ConvertU8ToS16Shift5(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
void ConvertU8ToS16Shift6(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);

// For rows 0 to height - 2 in order, row r becomes (row r + row r + 1 + 1) >> 1
// (floor), using row r + 1 before it changes; the last row stays.
void BlendRowsS16(int16_t* plane, int pitch, int width, int height);
void BlendRowsU8(uint8_t* plane, int pitch, int width, int height);

// Per row pair and pixel pair writes Y[2i], C1[i], Y[2i + 1], C2[i] into both
// destination rows; an odd last row or column is not written.
void InterleaveYuv420To422(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* c1, int c1Pitch,
                           const uint8_t* c2, int c2Pitch, int width, int height);

#if OX_SIMD_X86
void ConvertS16ToU8Shift5Sse2(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height);
void ConvertS16ToU8Shift6Sse2(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height);
void ConvertU8ToS16Shift5Sse2(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
void ConvertU8ToS16Shift6Sse2(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
void BlendRowsS16Sse2(int16_t* plane, int pitch, int width, int height);
void BlendRowsU8Sse2(uint8_t* plane, int pitch, int width, int height);
void InterleaveYuv420To422Sse2(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* c1,
                               int c1Pitch, const uint8_t* c2, int c2Pitch, int width, int height);
#endif

// The form for a feature word (the SIMD form under CPU_SSE2, else plain).
SampleToByteFn SelectConvertS16ToU8Shift5(uint32_t features);
SampleToByteFn SelectConvertS16ToU8Shift6(uint32_t features);
ByteToSampleFn SelectConvertU8ToS16Shift5(uint32_t features);
ByteToSampleFn SelectConvertU8ToS16Shift6(uint32_t features);
BlendRowsS16Fn SelectBlendRowsS16(uint32_t features);
BlendRowsU8Fn SelectBlendRowsU8(uint32_t features);
InterleaveFn SelectInterleaveYuv420To422(uint32_t features);
