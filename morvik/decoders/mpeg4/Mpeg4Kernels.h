// Sample kernels of the MPEG-4-kind decoder and the process-wide table through
// which the decoder calls them. The plain forms define the results; the SSE2
// and AVX2 forms compute the same samples.
#pragma once

#include <cstdint>

namespace morvik::mpeg4 {

// One picture slot in YV12 order: luma stride width, chroma stride width / 2.
struct Mpeg4Planes {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t width;
    int32_t height;
};

// Prediction of one macroblock: 16 x 16 luma and two 8 x 8 chroma, packed rows.
struct Mpeg4Prediction {
    alignas(16) uint8_t y[256];
    alignas(16) uint8_t cb[64];
    alignas(16) uint8_t cr[64];
};

// B-picture types.
enum Mpeg4BType : int32_t { kBDirect = 0, kBBidirectional = 1, kBForward = 2, kBBackward = 3, kBIntra = 4 };

// Deblocks the macroblock at luma (x, y) with filter index k (0..31).
using DeblockMacroblockFn = void (*)(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
// The predictions write their rows at a stride of the caller's: straight
// into the picture being decoded, or into a packed block.
// 16 x 16 luma prediction of half-sample code g (0..8) at the clamped full-sample origin (x, y).
using PredictLumaHalfFn = void (*)(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                   int32_t g);
// 16 x 16 luma prediction at the quarter-sample position of (g, f), f 1..8
// (other codes write nothing), origin (x, y) as for the half-sample form.
using PredictLumaQuarterFn = void (*)(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                      int32_t g, int32_t f);
// Both 8 x 8 chroma predictions of code g for the luma origin (x, y).
using PredictChromaHalfFn = void (*)(uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, const Mpeg4Planes* ref,
                                     int32_t x, int32_t y, int32_t g);
// Average of the forward block at luma (fx, fy) and the backward block at
// (bx, by) into 16 x 16 luma and two 8 x 8 chroma blocks; the origins are
// clamped inside the kernel.
using PredictBidirectionalFn = void (*)(uint8_t* dstY, int32_t yStride, uint8_t* dstCb, uint8_t* dstCr,
                                        int32_t chromaStride, const Mpeg4Planes* fwd, int32_t fx, int32_t fy,
                                        const Mpeg4Planes* bwd, int32_t bx, int32_t by);
// A B macroblock without residual at (x, y), written into cur by its type; the
// direct type uses the forward and backward origins given.
using PredictBWithoutResidualFn = void (*)(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                                           const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy,
                                           int32_t bx, int32_t by);
// 4x4 luma block = clip255(dc + residual); clears coef.
using ReconstructIntraLumaFn = void (*)(uint8_t* dst, int32_t stride, int32_t dc, int16_t* coef, int32_t qp);
// 4x4 luma block = clip255(prediction + residual); clears coef. pred may be dst
// itself (the block is reconstructed in place).
using ReconstructInterLumaFn = void (*)(uint8_t* dst, int32_t stride, const uint8_t* pred, int32_t predStride,
                                        int16_t* coef, int32_t qp);
// 8x8 chroma block of four 4x4 sub-blocks (coef holds 4 x 16, raster order of
// the sub-blocks), each clip255(its dc + residual); qp is the chroma index.
using ReconstructIntraChromaFn = void (*)(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef,
                                          int32_t qp);
// 8x8 chroma block = clip255(8x8 prediction + residual of its four sub-blocks).
using ReconstructInterChromaFn = void (*)(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef,
                                          int32_t qp);
// An 8x8 block of four 4x4 blocks (coef holds 4 x 16, raster order of the
// blocks) in place over its prediction: block b = clip255(block b + its
// residual) where bit b of `coded` is set; clears those blocks' coefficients.
using ReconstructInterQuadrantFn = void (*)(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded,
                                            int32_t qp);

struct Mpeg4KernelTable {
    DeblockMacroblockFn deblockMacroblock;
    PredictLumaHalfFn predictLumaHalfSample;
    PredictLumaQuarterFn predictLumaQuarterSample;
    PredictChromaHalfFn predictChromaHalfSample;
    PredictBWithoutResidualFn predictBWithoutResidual;
    PredictBidirectionalFn predictBidirectional;
    ReconstructIntraLumaFn reconstructIntraLuma4x4;
    ReconstructInterLumaFn reconstructInterLuma4x4;
    ReconstructIntraChromaFn reconstructIntraChroma8x8;
    ReconstructInterChromaFn reconstructInterChroma8x8;
    ReconstructInterQuadrantFn reconstructInterQuadrant;
};


// Residual of a 4x4 coefficient block at quantiser index qp (raster order);
// clears the block.
void InverseTransform4x4Plain(int16_t* coef, int32_t qp, int32_t* residual);

void DeblockMacroblockPlain(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
// The chroma part of the deblocking (Cb, then Cr).
void DeblockChromaPlain(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
void PredictLumaHalfSamplePlain(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g);
void PredictLumaQuarterSamplePlain(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g, int32_t f);
void PredictChromaHalfSamplePlain(uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                  int32_t g);
void PredictBidirectionalPlain(uint8_t* dstY, int32_t yStride, uint8_t* dstCb, uint8_t* dstCr, int32_t chromaStride,
                               const Mpeg4Planes* fwd, int32_t fx, int32_t fy,
                               const Mpeg4Planes* bwd, int32_t bx, int32_t by);
void PredictBWithoutResidualPlain(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                                  const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy, int32_t bx,
                                  int32_t by);
void ReconstructIntraLuma4x4Plain(uint8_t* dst, int32_t stride, int32_t dc, int16_t* coef, int32_t qp);
void ReconstructInterLuma4x4Plain(uint8_t* dst, int32_t stride, const uint8_t* pred, int32_t predStride,
                                  int16_t* coef, int32_t qp);
void ReconstructIntraChroma8x8Plain(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef, int32_t qp);
void ReconstructInterChroma8x8Plain(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef, int32_t qp);
void ReconstructInterQuadrantPlain(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp);

#if defined(__SSE2__)
void PredictLumaHalfSampleSse2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g);
void PredictLumaQuarterSampleSse2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g, int32_t f);
void PredictChromaHalfSampleSse2(uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                 int32_t g);
void PredictBidirectionalSse2(uint8_t* dstY, int32_t yStride, uint8_t* dstCb, uint8_t* dstCr, int32_t chromaStride,
                               const Mpeg4Planes* fwd, int32_t fx, int32_t fy,
                              const Mpeg4Planes* bwd, int32_t bx, int32_t by);
void PredictBWithoutResidualSse2(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                                 const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy, int32_t bx,
                                 int32_t by);
void ReconstructIntraLuma4x4Sse2(uint8_t* dst, int32_t stride, int32_t dc, int16_t* coef, int32_t qp);
void ReconstructInterLuma4x4Sse2(uint8_t* dst, int32_t stride, const uint8_t* pred, int32_t predStride,
                                 int16_t* coef, int32_t qp);
void ReconstructIntraChroma8x8Sse2(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef, int32_t qp);
void ReconstructInterChroma8x8Sse2(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef, int32_t qp);
void ReconstructInterQuadrantSse2(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp);
// Luma edges sixteen at a time; chroma by DeblockChromaSse2.
void DeblockMacroblockSse2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
// The chroma part: four edges of two rows, or eight columns of one edge, per pass.
void DeblockChromaSse2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
#endif

#if defined(__x86_64__)
// Sixteen 16-bit lanes per register; the cases they do not cover take the SSE2 forms.
void PredictLumaQuarterSampleAvx2(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y, int32_t g, int32_t f);
void DeblockMacroblockAvx2(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k);
// Blocks side by side that both have codes are transformed together.
void ReconstructInterQuadrantAvx2(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp);
#endif

// An 8x8 chroma block as four 4x4 blocks of a luma form (sub-blocks in raster order).
template <ReconstructIntraLumaFn Luma>
void IntraChromaOf4x4(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef, int32_t qp)
{
    for (int32_t s = 0; s < 4; ++s)
        Luma(dst + (s / 2) * 4 * stride + (s % 2) * 4, stride, dc[s], coef + 16 * s, qp);
}

// The coded 4x4 blocks of an 8x8 block one by one, in place.
template <ReconstructInterLumaFn Luma>
void InterQuadrantOf4x4(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp)
{
    for (int32_t b = 0; b < 4; ++b)
        if ((coded >> b) & 1) {
            uint8_t* block = dst + (b / 2) * 4 * stride + (b % 2) * 4;
            Luma(block, stride, block, stride, coef + 16 * b, qp);
        }
}

template <ReconstructInterLumaFn Luma>
void InterChromaOf4x4(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef, int32_t qp)
{
    for (int32_t s = 0; s < 4; ++s) {
        const int32_t o = (s / 2) * 4, p = (s % 2) * 4;
        Luma(dst + o * stride + p, stride, pred + o * 8 + p, 8, coef + 16 * s, qp);
    }
}

// The decoder's flag for AVX2 (with its registers saved by the system), above
// the probe's feature bits.
inline constexpr uint32_t kMpeg4CpuAvx2 = 0x100;
// The probe's feature bits and kMpeg4CpuAvx2 when the processor has AVX2.
uint32_t Mpeg4CpuFlags();

// The table chosen once per process from Mpeg4CpuFlags().
const Mpeg4KernelTable& Mpeg4Kernels();
// Fills t with the plain set, then the SSE2 forms when the flags hold SSE2,
// and with kMpeg4CpuAvx2 as well the AVX2 forms.
void Mpeg4FillKernels(Mpeg4KernelTable* t, uint32_t cpuFlags);
// Replaces the process-wide set (tests and benchmarks only).
void Mpeg4SelectKernels(uint32_t cpuFlags);

// Chroma origin of half-sample code g for the luma origin (x, y): the luma
// origin of the code's kind (one sample left or up for some codes), halved.
inline void ChromaHalfOrigin(int32_t x, int32_t y, int32_t g, int32_t* cx, int32_t* cy)
{
    const bool left = g == 1 || g == 5 || g == 7, up = g == 3 || g == 5 || g == 6;
    *cx = (left && x > 0 ? x - 1 : x) / 2;
    *cy = (up && y > 0 ? y - 1 : y) / 2;
}

// The B types without residual written into cur, given a form's averaging of
// two references into planes and its copy of a co-located macroblock.
template <class Average, class CopyColocated>
void WriteBWithoutResidual(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                           const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy, int32_t bx, int32_t by,
                           Average average, CopyColocated copy)
{
    const int32_t w = cur->width, cw = w / 2, co = y / 2 * cw + x / 2;
    uint8_t* dy = cur->y + y * w + x;
    switch (bType) {
    case kBDirect: average(dy, w, cur->cb + co, cur->cr + co, cw, fwd, fx, fy, bwd, bx, by); break;
    case kBBidirectional: average(dy, w, cur->cb + co, cur->cr + co, cw, fwd, x, y, bwd, x, y); break;
    case kBForward: copy(cur, fwd, x, y); break;
    case kBBackward: copy(cur, bwd, x, y); break;
    default: break;
    }
}

// Block origin clamp into a plane of the given size.
inline int32_t ClampOrigin(int32_t v, int32_t limit) { return v < 0 ? 0 : v > limit ? limit : v; }

} // namespace morvik::mpeg4
