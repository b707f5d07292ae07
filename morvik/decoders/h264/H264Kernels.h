// Sample kernels of the H.264-kind decoder and the process-wide table through
// which the decoder calls them. The plain forms define the results.
#pragma once

#include <cstdint>

namespace morvik::h264 {

// Prediction scratch blocks: 16 x 16 luma and 8 x 8 chroma, packed rows.
inline constexpr int32_t kLumaBlockStride = 16;
inline constexpr int32_t kChromaBlockStride = 8;

// Thresholds of one plane for the edge filters; tc0 by strength 0 to 4.
struct H264EdgeThresholds {
    int32_t alpha;
    int32_t beta;
    int32_t tc0[5];
    int32_t quantiser; // the index the thresholds were taken from (mode 0's strong-filter test)
};

// Edge strengths of one macroblock: vertical edges 0 to 3 (x = 0, 4, 8, 12)
// of four segments each, top to bottom, then horizontal edges 0 to 3 of four
// segments each, left to right; 0 (none) to 4.
inline constexpr int32_t kStrengthBytes = 32;

// Writes the kStrengthBytes of macroblock (mbX, mbY).
using H264StrengthsFn = void (*)(const void* source, int32_t mbX, int32_t mbY, uint8_t* out);

// One picture for the loop filters: output planes (luma stride W, chroma W/2),
// where the strengths come from, thresholds of luma and chroma.
struct H264FilterPicture {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t width;
    int32_t height;
    H264StrengthsFn strengthsOf;
    const void* strengthSource;
    H264EdgeThresholds luma;
    H264EdgeThresholds chroma;
};

// Deflash thresholds T0, T1, T2.
struct H264DeflashThresholds {
    int32_t t0, t1, t2;
};

// Luma prediction of a 16 x 16 block: src is the reference sample at the
// integer position of the vector, fx and fy its quarter-sample fractions (0 to 3).
using H264PredictLumaFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
// Chroma prediction of an 8 x 8 block: fractions in eighths (0 to 7).
using H264PredictChromaFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
// dst = (dst + other + 1) >> 1 over a packed block.
using H264AverageFn = void (*)(uint8_t* dst, const uint8_t* other);
// 4x4 block: levels (16, raster), scale row (even, odd, mixed).
using H264Reconstruct4x4Fn = void (*)(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                      const int16_t* levels, const int32_t* scale);
// The four 4x4 blocks of a quadrant: levels of the top-left block; the
// others follow at +16 (top-right), +64 (bottom-left), +80 (bottom-right).
using H264ReconstructQuadrantFn = H264Reconstruct4x4Fn;
// 8x8 block: levels (64, raster), the six 8x8 scales by position class.
using H264Reconstruct8x8Fn = void (*)(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                      const int16_t* levels, const int32_t* scale);
// One chroma component: prediction 8 x 8 packed, levels of its four blocks (64).
using H264ReconstructChromaFn = void (*)(uint8_t* out, int32_t outStride, const uint8_t* pred,
                                         const int16_t* levels, const int32_t* scale);
// Modes 1 and 2: the edges of macroblock (mbX, mbY).
using H264FilterEdgesFn = void (*)(const H264FilterPicture* picture, int32_t mbX, int32_t mbY);
// Mode 0: the whole picture.
using H264FilterPictureFn = void (*)(const H264FilterPicture* picture);
// One 16 x 16 luma area; map points at the area's first (inner) entry.
using H264DeflashFn = void (*)(uint8_t* cur, const uint8_t* prev, int32_t stride, uint16_t* map,
                               int32_t mapStride, const H264DeflashThresholds* thresholds);

struct H264KernelTable {
    H264FilterEdgesFn filterMacroblockEdges;
    H264FilterPictureFn filterPictureEarly;
    H264DeflashFn deflashBlocks;
    H264PredictLumaFn predictLumaBilinear;
    H264PredictLumaFn predictLumaSixTap;
    H264PredictLumaFn predictLumaFourTap;
    H264PredictChromaFn predictChroma;
    H264AverageFn averageLuma;
    H264AverageFn averageChroma;
    H264Reconstruct4x4Fn reconstructLuma4x4;
    H264ReconstructQuadrantFn reconstructLumaQuadrant;
    H264Reconstruct8x8Fn reconstructLuma8x8;
    H264ReconstructChromaFn reconstructChroma;
};

// Processor flags: bits 23, 25 and 26 of the feature word of information leaf 1,
// and AVX2 with its registers saved by the system.
enum : uint32_t {
    kH264CpuMmx = 1,
    kH264CpuSse = 2,
    kH264CpuSse2 = 4,
    kH264CpuAvx2 = 8,
};
uint32_t H264GetCpuFlags();

// The table every decoder calls through: filled once per process from the processor's flags.
const H264KernelTable& H264Kernels();
// Fills a table for a flag word: the plain forms, then the SSE2 forms when bit 2 is set,
// and with bit 3 as well the AVX2 forms.
// Reconstructs the four 4x4 blocks of an 8x8 quadrant with `block4x4`; the
// quadrant's levels are stored as blocks 0, 1, 4 and 5 of the macroblock.
// Internal linkage: the plain and the SSE2 unit each keep their own copy.
template <class Block4x4>
static inline void H264ReconstructQuadrant(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                    const int16_t* levels, const int32_t* scale, Block4x4 block4x4)
{
    static constexpr int32_t kLevelOffset[4] = {0, 16, 64, 80};
    for (int b = 0; b < 4; ++b) {
        const int32_t dy = 4 * (b >> 1), dx = 4 * (b & 1);
        block4x4(out + dy * outStride + dx, outStride, pred + dy * predStride + dx, predStride,
                 levels + kLevelOffset[b], scale);
    }
}

void H264FillKernels(H264KernelTable* table, uint32_t flags);
// Refills the process-wide table for a flag word (tests and benchmarks, while no decoder runs).
void H264SelectKernels(uint32_t flags);

// Plain forms.
void H264PredictLumaBilinearPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264PredictLumaSixTapPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264PredictLumaFourTapPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264PredictChromaPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264AverageLumaPlain(uint8_t* dst, const uint8_t* other);
void H264AverageChromaPlain(uint8_t* dst, const uint8_t* other);
void H264ReconstructLuma4x4Plain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                 const int16_t* levels, const int32_t* scale);
void H264ReconstructLumaQuadrantPlain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                      const int16_t* levels, const int32_t* scale);
void H264ReconstructLuma8x8Plain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                 const int16_t* levels, const int32_t* scale);
void H264ReconstructChromaPlain(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                                const int32_t* scale);
// Scaled levels of one chroma component (16-bit products), the four DC values
// combined and halved toward zero: what H264ReconstructChroma transforms.
void H264ScaleChromaLevels(const int16_t* levels, const int32_t* scale, int16_t* scaled);
void H264FilterMacroblockEdgesPlain(const H264FilterPicture* picture, int32_t mbX, int32_t mbY);
void H264FilterPictureEarlyPlain(const H264FilterPicture* picture);
void H264DeflashBlocksPlain(uint8_t* cur, const uint8_t* prev, int32_t stride, uint16_t* map, int32_t mapStride,
                            const H264DeflashThresholds* thresholds);

#if defined(__SSE2__)
// SSE2 forms.
void H264PredictLumaBilinearSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264PredictLumaSixTapSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264PredictLumaFourTapSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264DeflashBlocksSse2(uint8_t* cur, const uint8_t* prev, int32_t stride, uint16_t* map, int32_t mapStride,
                           const H264DeflashThresholds* thresholds);
void H264FilterMacroblockEdgesSse2(const H264FilterPicture* picture, int32_t mbX, int32_t mbY);
void H264FilterPictureEarlySse2(const H264FilterPicture* picture);
void H264PredictChromaSse2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264AverageLumaSse2(uint8_t* dst, const uint8_t* other);
void H264AverageChromaSse2(uint8_t* dst, const uint8_t* other);
void H264ReconstructLuma4x4Sse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                const int16_t* levels, const int32_t* scale);
void H264ReconstructLumaQuadrantSse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                     const int16_t* levels, const int32_t* scale);
void H264ReconstructLuma8x8Sse2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                const int16_t* levels, const int32_t* scale);
void H264ReconstructChromaSse2(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                               const int32_t* scale);
#endif
#if defined(__x86_64__)
void H264PredictLumaSixTapAvx2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264FilterMacroblockEdgesAvx2(const H264FilterPicture* picture, int32_t mbX, int32_t mbY);
void H264FilterPictureEarlyAvx2(const H264FilterPicture* picture);
void H264ReconstructLumaQuadrantAvx2(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                     const int16_t* levels, const int32_t* scale);
void H264PredictChromaAvx2(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy);
void H264ReconstructChromaAvx2(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                               const int32_t* scale);
#endif

} // namespace morvik::h264
