// Post-filtering of one plane of a decoded block-coded picture (8 x 8 blocks,
// a quantiser per macroblock): smoothing across horizontal and vertical block
// edges, deringing inside blocks, adaptive sharpening, and a temporal
// recursive filter per block.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// Option bits.
enum : int32_t {
    PP_DEBLOCK_HORIZONTAL = 1, // across the horizontal edge below each block
    PP_DEBLOCK_VERTICAL = 2,   // across the vertical edge left of each block
    PP_DERING = 4,
    PP_SHARPEN = 8,
    PP_TEMPORAL = 16,
};

// The sharpening settings; on their own the parameters of CPlaneDeblocker.
struct PlaneDeblockerParams {
    double sharpenAmount = 2.0;
    double sharpenActivity = 4.0;      // activity offset
    double borderAttenuation = 0.25;   // attenuation at block borders
    int32_t sharpenVariant = 0;        // nonzero: activity only from neighbours inside the block
    int32_t chromaSharpen = 0;         // nonzero: sharpen chroma planes too
};
static_assert(sizeof(PlaneDeblockerParams) == 32);

struct PostProcessorParams {
    int32_t flags = 0;         // option bits; 0 passes the picture through
    int32_t processChroma = 1; // filter the chroma planes too
    int32_t thr1 = 2;          // flatness threshold of the edge filters
    int32_t thr2 = 6;          // flat-count threshold of the edge filters
    int32_t deringRange = 20;  // smallest block range that is deringed
    int32_t t1 = 750, t2 = 1500, t3 = 3000; // thresholds of the temporal option
    PlaneDeblockerParams sharpening;
};
static_assert(sizeof(PostProcessorParams) == 64);

// Writes the defaults.
void InitPostProcessorParams(PostProcessorParams* params);

// The ranges of the sharpening strengths; the kernels clamp what they are given.
constexpr int32_t kMinSharpenP = -512, kMaxSharpenP = 16384, kMaxSharpenQ = 8192, kMaxBorderWeight = 256;

// Sharpening strengths: P from the amount, Q from the activity offset, R and S
// the border attenuations of the outer and second-outer columns and rows.
void ComputeDeblockStrengths(int32_t* P, int32_t* Q, int32_t* R, int32_t* S, double sharpenAmount,
                             double sharpenActivity, double borderAttenuation);

// The 8 x 8 sharpening weights (row after row) for Q, R and S.
void BuildSharpenWeights(int32_t* table, int32_t Q, int32_t R, int32_t S);

// The activity offset G for Q.
int32_t SharpenOffset(int32_t Q);

// Filters the plane src (width x height) into dst; they may be the same plane.
// Only whole 8 x 8 blocks are filtered; a last partial column or row is copied
// as it is. The quantiser table has one byte per (1 << shift)-square, with
// qpCols x qpRows entries, the caller's (lookups past its last row or column
// take the last one). history, historyPitch and table serve
// PP_TEMPORAL (a history plane and a block table laid out as
// RecursiveFilterTableEntries(width, height) of PlaneFilter.h); lineBuffer
// (width + 2 bytes) serves PP_SHARPEN (null: the call uses one of its own).
// Without qp the edge filters and deringing are skipped. The call keeps no
// state, so planes may be filtered on several threads at once. Pitches may be
// negative.
void DeblockPicture(uint8_t* dst, int dstPitch, uint8_t* history, int historyPitch, int32_t* table,
                    const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, uint8_t* lineBuffer,
                    int width, int height, const PostProcessorParams& params);

// The plain form of DeblockPicture; it defines the results of every form.
void DeblockPictureC(uint8_t* dst, int dstPitch, uint8_t* history, int historyPitch, int32_t* table,
                     const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, uint8_t* lineBuffer,
                     int width, int height, const PostProcessorParams& params);

// The deblocking kernel: options 1, 2, 4 and 8 with precomputed sharpening
// strengths (P, Q, R, S all 0 without PP_SHARPEN; clamped to the ranges
// above); PP_TEMPORAL is not its job.
using DeblockPictureKernelFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                                        const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1,
                                        int thr2, int deringRange, int32_t P, int32_t Q, int32_t R, int32_t S,
                                        int sharpenVariant, uint8_t* lineBuffer, int flags);

// The kernel's plain form, equal to DeblockPictureC without PP_TEMPORAL.
void DeblockPictureKernelC(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                           int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange,
                           int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                           int flags);

#if OX_SIMD_X86
// The SSE2 form: the filters across block edges eight lines at a time.
void DeblockPictureKernelSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                              int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange,
                              int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                              int flags);
// The AVX2 form: two block edges per pass of the edge filter, four block rows
// per register in deringing.
void DeblockPictureKernelAvx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                              int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2,
                              int deringRange, int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant,
                              uint8_t* lineBuffer, int flags);
#endif

DeblockPictureKernelFn SelectDeblockPictureKernel(uint32_t features);

// ---- Per-block routines of the plain form ----------------------------------
// Edge flags of a block.
enum : int {
    DEBLOCK_FIRST_ROW = 1,
    DEBLOCK_LAST_ROW = 2,
    DEBLOCK_FIRST_COLUMN = 4,
    DEBLOCK_LAST_COLUMN = 8,
};

// The edge between the block at `above` and the block below it.
void DeblockHorizontalEdge(uint8_t* above, int pitch, int qp, int thr1, int thr2);
// The edge between the block at `right` and the block left of it.
void DeblockVerticalEdge(uint8_t* right, int pitch, int qp, int thr1, int thr2);
// Smallest and largest of the 64 samples of a block.
void BlockMinMax(const uint8_t* block, int pitch, int* min, int* max);
