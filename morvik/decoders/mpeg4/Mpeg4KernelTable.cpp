/*
 * Keeps one process-wide table of kernel pointers and decides which forms fill it. The first
 * request probes the processor and fills the table exactly once, even with several threads asking;
 * later requests return the same table. A forced selection rewrites that table in place, so
 * references handed out earlier see the new set.
 */
#include <mutex>

#include "morvik/decoders/DecoderEntries.h"
#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"

namespace morvik::mpeg4 {

namespace {

Mpeg4KernelTable g_table;
std::once_flag g_filled;

} // namespace

void Mpeg4FillKernels(Mpeg4KernelTable* t, uint32_t cpuFlags)
{
    // Every entry gets its plain form first, so none is left unset whatever the flags or the
    // build.
    t->deblockMacroblock = DeblockMacroblockPlain;
    t->predictLumaHalfSample = PredictLumaHalfSamplePlain;
    t->predictLumaQuarterSample = PredictLumaQuarterSamplePlain;
    t->predictChromaHalfSample = PredictChromaHalfSamplePlain;
    t->predictBWithoutResidual = PredictBWithoutResidualPlain;
    t->predictBidirectional = PredictBidirectionalPlain;
    t->reconstructIntraLuma4x4 = ReconstructIntraLuma4x4Plain;
    t->reconstructInterLuma4x4 = ReconstructInterLuma4x4Plain;
    t->reconstructIntraChroma8x8 = ReconstructIntraChroma8x8Plain;
    t->reconstructInterChroma8x8 = ReconstructInterChroma8x8Plain;
    t->reconstructInterQuadrant = ReconstructInterQuadrantPlain;
#if defined(__SSE2__)
    // Entries without an SSE2 form keep the plain one.
    if (cpuFlags & kCpuSse2) {
        t->deblockMacroblock = DeblockMacroblockSse2;
        t->predictLumaHalfSample = PredictLumaHalfSampleSse2;
        t->predictLumaQuarterSample = PredictLumaQuarterSampleSse2;
        t->predictChromaHalfSample = PredictChromaHalfSampleSse2;
        t->predictBWithoutResidual = PredictBWithoutResidualSse2;
        t->predictBidirectional = PredictBidirectionalSse2;
        t->reconstructIntraLuma4x4 = ReconstructIntraLuma4x4Sse2;
        t->reconstructInterLuma4x4 = ReconstructInterLuma4x4Sse2;
        t->reconstructIntraChroma8x8 = ReconstructIntraChroma8x8Sse2;
        t->reconstructInterChroma8x8 = ReconstructInterChroma8x8Sse2;
        t->reconstructInterQuadrant = ReconstructInterQuadrantSse2;
#if defined(__x86_64__)
        // Nested in the SSE2 test: kMpeg4CpuAvx2 alone leaves the plain set. Entries not replaced
        // here stay on SSE2.
        if (cpuFlags & kMpeg4CpuAvx2) {
            t->deblockMacroblock = DeblockMacroblockAvx2;
            t->predictLumaQuarterSample = PredictLumaQuarterSampleAvx2;
            t->reconstructInterQuadrant = ReconstructInterQuadrantAvx2;
        }
#endif
    }
#else
    (void)cpuFlags;
#endif
}

uint32_t Mpeg4CpuFlags() { return GetCpuFeatures(nullptr) | (ProbeCpu().avx2 ? kMpeg4CpuAvx2 : 0u); }

const Mpeg4KernelTable& Mpeg4Kernels()
{
    // The bits found by the probe choose the set.
    std::call_once(g_filled, [] { Mpeg4FillKernels(&g_table, Mpeg4CpuFlags()); });
    return g_table;
}

void Mpeg4SelectKernels(uint32_t cpuFlags)
{
    // Uses up the once flag first; otherwise a later first call of Mpeg4Kernels would overwrite
    // the chosen set. The rewrite takes no lock, so no decode may run meanwhile.
    Mpeg4Kernels();
    Mpeg4FillKernels(&g_table, cpuFlags);
}

} // namespace morvik::mpeg4
