// Motion compensation of the MPEG video decoder's fast path: one call forms
// the prediction of a 16-sample-wide luma block and its two 8-sample-wide
// 4:2:0 chroma blocks from a reference picture with half-sample vectors.
//
// Per sample, with a the reference sample, b the one to its right, c the one
// at the line offset below a, d the one right of c, D the destination's value
// and avg(x, y) = (x + y + 1) >> 1, mode:
//   0 a; 1 avg(a, c); 2 avg(a, b); 3 (a + b + c + d + 2) >> 2;
//   4 avg(a, D); 5 avg(avg(a, c), D); 6 avg(avg(a, b), D);
//   7 avg((a + b + c + d + 2) >> 2, D).
// Rows step by the pitch; the line offset only finds c and d, so frame and
// field prediction differ only in the caller's pitch and line offset.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// rows: luma rows, even and at least 2 (chroma blocks get rows / 2). Modes
// 0 to 7. Horizontal modes read one column past the block, vertical modes the
// row at the line offset. The destinations do not overlap what is read.
using MotionCompensateFn = void (*)(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV,
                                    int dstVPitch, const uint8_t* refY, int refYPitch, int yLineOffset,
                                    const uint8_t* refU, int refUPitch, int uLineOffset, const uint8_t* refV,
                                    int refVPitch, int vLineOffset, int lumaMode, int chromaMode, int rows);

void MotionCompensateC(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                       const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU, int refUPitch,
                       int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset, int lumaMode,
                       int chromaMode, int rows);
#if OX_SIMD_X86
// A luma destination or pitch that is not 16-byte aligned takes the plain form.
void MotionCompensateSse2(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                          const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU, int refUPitch,
                          int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset, int lumaMode,
                          int chromaMode, int rows);
#endif

// The SSE2 form under CPU_SSE2, else the plain form.
MotionCompensateFn SelectMotionCompensate(uint32_t features);

// The common case in one call: a 16-row luma block and its two 8-row chroma
// blocks of a frame, destination and reference in planes of the same pitches,
// each line offset the pitch. The bytes of MotionCompensateFn with those
// arguments and 16 rows.
using MotionCompensateFrameFn = void (*)(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                         const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch,
                                         int lumaMode, int chromaMode);

void MotionCompensateFrameC(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY, const uint8_t* refU,
                            const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode, int chromaMode);
#if OX_SIMD_X86
// A luma destination or pitch that is not 16-byte aligned takes the plain form.
void MotionCompensateFrameSse2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode);
// The four-sample modes (3 and 7) on 16-bit sums in 256-bit registers, the
// others as the SSE2 form; the same alignment rule.
void MotionCompensateFrameAvx2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
MotionCompensateFrameFn SelectMotionCompensateFrame(uint32_t features);

// The top-field lines of a frame macroblock, for a picture kept in its top
// field: luma rows 0, 2, ..., 14 and chroma rows 0, 2, 4, 6 of the frame
// block, each from the reference line at its own place with the frame line
// below it as the vertical half sample; the lines between are not written.
// The arguments of MotionCompensateFrameFn; the bytes of MotionCompensateFn
// with every pitch doubled, each line offset the pitch and 8 rows.
void MotionCompensateTopFieldC(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode);
#if OX_SIMD_X86
// A luma destination or pitch that is not 16-byte aligned takes the plain form.
void MotionCompensateTopFieldSse2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                  const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch,
                                  int lumaMode, int chromaMode);
// The four-sample modes (3 and 7) in byte operations, two output rows a
// register; the others as the SSE2 form; the same alignment rule.
void MotionCompensateTopFieldAvx2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                  const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch,
                                  int lumaMode, int chromaMode);
#endif

// The AVX2 form under CPU_AVX2, the SSE2 form under CPU_SSE2, else the plain form.
MotionCompensateFrameFn SelectMotionCompensateTopField(uint32_t features);
