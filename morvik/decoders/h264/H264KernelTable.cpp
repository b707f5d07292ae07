/*
 * Builds the one table of kernel pointers that the decoder calls through and matches it to the
 * processor. The first H264Kernels call probes the processor and fills the shared table under a
 * once flag; later calls hand out the same object. Filling works in layers: plain forms go into
 * every entry, then faster forms are written over them as the flag word allows.
 */
#include <mutex>

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/decoders/h264/H264Kernels.h"

namespace morvik::h264 {

namespace {

H264KernelTable g_table;
std::once_flag g_filled;

void FillPlain(H264KernelTable* t)
{
    t->filterMacroblockEdges = H264FilterMacroblockEdgesPlain;
    t->filterPictureEarly = H264FilterPictureEarlyPlain;
    t->deflashBlocks = H264DeflashBlocksPlain;
    t->predictLumaBilinear = H264PredictLumaBilinearPlain;
    t->predictLumaSixTap = H264PredictLumaSixTapPlain;
    t->predictLumaFourTap = H264PredictLumaFourTapPlain;
    t->predictChroma = H264PredictChromaPlain;
    t->averageLuma = H264AverageLumaPlain;
    t->averageChroma = H264AverageChromaPlain;
    t->reconstructLuma4x4 = H264ReconstructLuma4x4Plain;
    t->reconstructLumaQuadrant = H264ReconstructLumaQuadrantPlain;
    t->reconstructLuma8x8 = H264ReconstructLuma8x8Plain;
    t->reconstructChroma = H264ReconstructChromaPlain;
}

} // namespace

uint32_t H264GetCpuFlags()
{
    const CpuProbe p = ProbeCpu();
    return (p.mmx ? kH264CpuMmx : 0u) | (p.sse ? kH264CpuSse : 0u) | (p.sse2 ? kH264CpuSse2 : 0u) |
           (p.avx2 ? kH264CpuAvx2 : 0u);
}

void H264FillKernels(H264KernelTable* t, uint32_t flags)
{
    // The flags are taken as given, so a caller must pass only bits the processor supports. The
    // MMX and SSE bits alone change nothing.
    FillPlain(t);
#if defined(__SSE2__)
    // One SSE2 form stands for the MMX, SSE and SSE2 forms; entries without one keep the plain form.
    if (flags & kH264CpuSse2) {
        t->predictLumaBilinear = H264PredictLumaBilinearSse2;
        t->predictLumaSixTap = H264PredictLumaSixTapSse2;
        t->predictLumaFourTap = H264PredictLumaFourTapSse2;
        t->deflashBlocks = H264DeflashBlocksSse2;
        t->filterMacroblockEdges = H264FilterMacroblockEdgesSse2;
        t->filterPictureEarly = H264FilterPictureEarlySse2;
        t->predictChroma = H264PredictChromaSse2;
        t->averageLuma = H264AverageLumaSse2;
        t->averageChroma = H264AverageChromaSse2;
        t->reconstructLuma4x4 = H264ReconstructLuma4x4Sse2;
        t->reconstructLumaQuadrant = H264ReconstructLumaQuadrantSse2;
        t->reconstructLuma8x8 = H264ReconstructLuma8x8Sse2;
        t->reconstructChroma = H264ReconstructChromaSse2;
#if defined(__x86_64__)
        // Nested in the SSE2 branch: a flag word of 8 alone keeps the plain forms, while 12 gives
        // six AVX2 entries and seven SSE2 ones.
        if (flags & kH264CpuAvx2) {
            t->predictLumaSixTap = H264PredictLumaSixTapAvx2;
            t->filterMacroblockEdges = H264FilterMacroblockEdgesAvx2;
            t->filterPictureEarly = H264FilterPictureEarlyAvx2;
            t->reconstructLumaQuadrant = H264ReconstructLumaQuadrantAvx2;
            t->predictChroma = H264PredictChromaAvx2;
            t->reconstructChroma = H264ReconstructChromaAvx2;
        }
#endif
    }
#else
    (void)flags;
#endif
}

const H264KernelTable& H264Kernels()
{
    std::call_once(g_filled, [] { H264FillKernels(&g_table, H264GetCpuFlags()); });
    return g_table;
}

void H264SelectKernels(uint32_t flags)
{
    // Uses up the once flag first; otherwise a later first call of H264Kernels would overwrite the
    // chosen table. References already handed out see the refilled entries.
    H264Kernels();
    H264FillKernels(&g_table, flags);
}

} // namespace morvik::h264
