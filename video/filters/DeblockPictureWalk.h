// The block walk of the deblocking kernel, shared by its plain and SIMD
// forms: a form brings its own per-block filters; the row copy, the order of
// the steps and the choice of the deringing threshold are shared.
// Internal to video/.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

namespace oxvideo {

// A filter across one block edge: DeblockHorizontalEdge or DeblockVerticalEdge
// of DeblockPicture.h, or a form equal to it.
using DeblockEdgeFn = void (*)(uint8_t* block, int pitch, int qp, int thr1, int thr2);

// The deringing of the block at (x0, y0) of a plane (width x height) with its
// threshold and quantiser.
using DeringBlockFn = void (*)(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp);
// Smallest and largest sample of an 8 x 8 block.
using BlockMinMaxFn = void (*)(const uint8_t* block, int pitch, int* min, int* max);

// The sharpening strengths of a call.
struct SharpenSettings {
    int32_t P, Q, G;      // gain, activity setting and its offset
    int32_t weights[64]; // BuildSharpenWeights
    int variant;         // nonzero: activity only from neighbours inside the block
};
// The sharpening of the block at (x0, y0); the line buffer (byte x + 1 for
// column x) holds the unsharpened row above and takes the block's last row,
// columns x0 to saveEnd - 1, before the block is sharpened.
using SharpenBlockFn = void (*)(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int saveEnd,
                                uint8_t* line, const SharpenSettings& settings);

// The horizontal edges below two neighbouring blocks, the left one at
// `above`, each with its quantiser.
using DeblockEdgePairFn = void (*)(uint8_t* above, int pitch, int qpLeft, int qpRight, int thr1, int thr2);
// The vertical edge left of the block at `right` and the horizontal edge below
// the block at `above` in one pass; the two edges share no sample.
using DeblockCrossedEdgesFn = void (*)(uint8_t* right, int qpVertical, uint8_t* above, int qpHorizontal, int pitch,
                                       int thr1, int thr2);

// Smallest and largest sample of two neighbouring 8 x 8 blocks, the left one
// at `block`: min[0], max[0] of the left block, min[1], max[1] of the right.
using BlockMinMaxPairFn = void (*)(const uint8_t* block, int pitch, int min[2], int max[2]);

// Smallest and largest sample of the four 8 x 8 blocks of a 16 x 16 area at
// `area`: left, right of the upper block row, then left, right of the lower.
using AreaMinMaxFn = void (*)(const uint8_t* area, int pitch, int min[4], int max[4]);

// The vertical edges of two block rows (sixteen rows from `rows`, column 0)
// left to right, the edge left of block b with quantiser qpUpper[b] in the
// upper block row and qpLower[b] in the lower one, for b from 1 to cols - 1.
using DeblockVerticalEdgeRowsFn = void (*)(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper,
                                           const uint8_t* qpLower, int thr1, int thr2);

// The vertical edges of one block row (eight rows from `row`, column 0) left
// to right, the edge left of block b with quantiser qp[b], for b from 1 to
// cols - 1 (cols at least 2); with qpBelow also the horizontal edge below
// each block b with quantiser qpBelow[b], each before the vertical edges that
// share samples with it. For each odd block b with a block right of it,
// ranges[2b] and ranges[2b + 1] take the block's smallest and largest sample
// as they are after the edge left of b and before the edge left of b + 1.
using DeblockVerticalRowRangesFn = void (*)(uint8_t* row, int pitch, int cols, const uint8_t* qp,
                                            const uint8_t* qpBelow, int thr1, int thr2, uint8_t* ranges);

// DeblockVerticalEdgeRowsFn that also gives, as DeblockVerticalRowRangesFn
// does for one block row, the ranges of the odd blocks of the upper block row
// in rangesUpper and of the lower one in rangesLower.
using DeblockVerticalEdgeRowsRangesFn = void (*)(uint8_t* rows, int pitch, int cols, const uint8_t* qpUpper,
                                                 const uint8_t* qpLower, int thr1, int thr2, uint8_t* rangesUpper,
                                                 uint8_t* rangesLower);

// The horizontal edges below the cols blocks of a block row, the edge below
// block b with quantiser qpBelow[b]: the edge's row 3 is read from `row` (the
// destination), its rows 4 to 12 from `source`; rows 4 to 12 of the
// destination take the result (row 12 as it was read). So the source rows an
// edge reads need not be copied first.
using DeblockHorizontalRowFromFn = void (*)(uint8_t* row, int pitch, const uint8_t* source, int sourcePitch,
                                            int cols, const uint8_t* qpBelow, int thr1, int thr2);

// Smallest and largest sample of each of the cols 8 x 8 blocks of a block row
// at `row`: ranges[2b] and ranges[2b + 1] of block b.
using BlockRowRangesFn = void (*)(const uint8_t* row, int pitch, int cols, uint8_t* ranges);

// The per-block filters of one form; horizontalPair, verticalAndHorizontal,
// minMaxPair and areaMinMax may be null (the walk then takes one edge or block
// per call). With areaMinMax the walk takes the ranges of a whole area afresh
// for each deringing instead of keeping them per block.
struct DeblockBlockFilters {
    DeblockEdgeFn horizontal, vertical;
    DeringBlockFn dering;
    BlockMinMaxFn minMax;
    SharpenBlockFn sharpen;
    DeblockEdgePairFn horizontalPair = nullptr;
    DeblockCrossedEdgesFn verticalAndHorizontal = nullptr;
    BlockMinMaxPairFn minMaxPair = nullptr;
    AreaMinMaxFn areaMinMax = nullptr;
    // With verticalRows (and horizontalPair) a call with only the edge
    // filters runs by pairs of block rows: the horizontal edges below both
    // rows, then the vertical edges of both in one pass.
    DeblockVerticalEdgeRowsFn verticalRows = nullptr;
    // With verticalRowRanges (and areaMinMax) a call without sharpening runs
    // block row by block row (unless it runs by pairs of block rows).
    DeblockVerticalRowRangesFn verticalRowRanges = nullptr;
    // The ranges of a whole block row for the row-by-row deringing (null:
    // minMax block by block).
    BlockRowRangesFn rowRanges = nullptr;
    // With verticalRowsRanges (and horizontalPair, rowRanges) the edge
    // filters with deringing run by pairs of block rows.
    DeblockVerticalEdgeRowsRangesFn verticalRowsRanges = nullptr;
    // With horizontalRowFrom the passes by pairs of block rows read the rows
    // of the horizontal edges from the source instead of copying them first.
    DeblockHorizontalRowFromFn horizontalRowFrom = nullptr;
};

void DeringBlockC(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp);
void SharpenBlockC(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int saveEnd, uint8_t* line,
                   const SharpenSettings& settings);
extern const DeblockBlockFilters kPlainDeblockFilters;

#if OX_SIMD_X86
// The SSE2 deringing and sharpening of one block.
void DeringSse2(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp);
void SharpenSse2(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int saveEnd, uint8_t* line,
                 const SharpenSettings& settings);
#endif

// The kernel (see DeblockPictureKernelFn) with the given filters.
void RunDeblockKernel(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch,
                      int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange, int32_t P, int32_t Q,
                      int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer, int flags,
                      const DeblockBlockFilters& filters);

} // namespace oxvideo
