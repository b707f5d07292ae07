// Block copies for rows and planes, chosen by the processor feature word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/data/CpuFeatures.h"

using CopyMemoryFn = void* (*)(void* dst, const void* src, size_t count);

// The run-time library's copy (the plain form).
void* CopyMemoryPlain(void* dst, const void* src, size_t count);

#if OX_SIMD_X86
// 64-byte blocks through vector registers, then 8-byte words, then bytes.
void* CopyMemorySse2(void* dst, const void* src, size_t count);
// The same with non-temporal stores, so a copied picture stays out of the cache.
void* CopyMemorySse2Stream(void* dst, const void* src, size_t count);
#endif

// The copy for a feature word: streaming under CPU_SSE or CPU_AMD_MMX_EXT,
// else the vector copy under CPU_SSE2, else the plain copy.
CopyMemoryFn ChooseCopyMemory(uint32_t features);

// Copies with the choice for the current feature word.
void* CopyMemory(void* dst, const void* src, size_t count);

// Copies width x height bytes; pitches in bytes, may differ and be negative.
// Equal pitches that equal the width make one copy of the whole plane.
void CopyPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height);
