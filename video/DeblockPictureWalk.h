// The block walk of the deblocking kernel, shared by its plain and SIMD
// forms: a form brings its own filters across block edges; the row copy,
// deringing and sharpening are shared.
// Internal to video/.
#pragma once

#include <cstdint>

namespace oxvideo {

// A filter across one block edge: DeblockHorizontalEdge or DeblockVerticalEdge
// of DeblockPicture.h, or a form equal to it.
using DeblockEdgeFn = void (*)(uint8_t* block, int pitch, int qp, int thr1, int thr2);

// The kernel (see DeblockPictureKernelFn) with the given edge filters.
void RunDeblockKernel(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch,
                      int shift, int width, int height, int thr1, int thr2, int deringRange, int32_t P, int32_t Q,
                      int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer, int flags,
                      DeblockEdgeFn horizontal, DeblockEdgeFn vertical);

} // namespace oxvideo
