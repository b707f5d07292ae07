// The block walk of the deblocking kernel, shared by its plain and SIMD
// forms: a form brings its own filters across block edges and deringing; the
// row copy, the choice of the deringing threshold and sharpening are shared.
// Internal to video/.
#pragma once

#include <cstdint>

namespace oxvideo {

// A filter across one block edge: DeblockHorizontalEdge or DeblockVerticalEdge
// of DeblockPicture.h, or a form equal to it.
using DeblockEdgeFn = void (*)(uint8_t* block, int pitch, int qp, int thr1, int thr2);

// The deringing of the block at (x0, y0) of a plane (width x height) with its
// threshold and quantiser.
using DeringBlockFn = void (*)(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp);
// Smallest and largest sample of an 8 x 8 block.
using BlockMinMaxFn = void (*)(const uint8_t* block, int pitch, int* min, int* max);

// The per-block filters of one form.
struct DeblockBlockFilters {
    DeblockEdgeFn horizontal, vertical;
    DeringBlockFn dering;
    BlockMinMaxFn minMax;
};

void DeringBlockC(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp);
extern const DeblockBlockFilters kPlainDeblockFilters;

// The kernel (see DeblockPictureKernelFn) with the given filters.
void RunDeblockKernel(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch,
                      int shift, int width, int height, int thr1, int thr2, int deringRange, int32_t P, int32_t Q,
                      int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer, int flags,
                      const DeblockBlockFilters& filters);

} // namespace oxvideo
