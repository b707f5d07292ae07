/*
 * Holds one process-wide word of processor features and derives SIMD levels from it. The probe
 * collects raw identification results in a CpuIdentity, and CpuFeaturesFromIdentity() turns them
 * into bits without touching the hardware. QueryCpuFeatures() probes when the stored word is zero;
 * a word from SetCpuFeatures() stays until it is replaced.
 */
#include "core/data/CpuFeatures.h"

#include <atomic>
#include <cstring>

#if OX_SIMD_X86
#include <cpuid.h>
#endif

namespace {

// Written by the probe (the same value from any thread) and by SetCpuFeatures.
std::atomic<uint32_t> g_features{0};

#if OX_SIMD_X86
// xgetbv faults unless the system has enabled it, so the caller tests the OSXSAVE bit first.
uint64_t readXcr0()
{
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuIdentity probeIdentity()
{
    CpuIdentity id;
    // Every x86-64 processor has the identification instruction.
    id.hasCpuid = true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    id.maxLeaf = a;
    // The vendor text comes in the register order EBX, EDX, ECX; the 13th byte stays zero as
    // terminator.
    std::memcpy(id.vendor, &b, 4);
    std::memcpy(id.vendor + 4, &d, 4);
    std::memcpy(id.vendor + 8, &c, 4);
    if (id.maxLeaf >= 1) {
        __cpuid(1, a, b, c, d);
        id.leaf1Ecx = c;
        id.leaf1Edx = d;
        const bool osxsave = (c & (1u << 27)) != 0;
        if (osxsave)
            id.osSavesYmm = (readXcr0() & 0x6) == 0x6;
    }
    if (id.maxLeaf >= 7) {
        // Leaf 7 has subleaves, so ECX must be set to 0 explicitly.
        __cpuid_count(7, 0, a, b, c, d);
        id.leaf7Ebx = b;
    }
    __cpuid(0x80000000u, a, b, c, d);
    id.maxExtendedLeaf = a;
    if (id.maxExtendedLeaf >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        id.extendedLeaf1Edx = d;
    }
    return id;
}
#else
CpuIdentity probeIdentity()
{
    // The default identity has no cpuid, so the word becomes CPU_PROBED alone.
    return {};
}
#endif

} // namespace

uint32_t CpuFeaturesFromIdentity(const CpuIdentity& id)
{
    // This bit keeps the word nonzero even when no feature is found, so later queries do not probe
    // again.
    uint32_t word = CPU_PROBED;
    if (!id.hasCpuid)
        return word;
    word |= CPU_HAS_CPUID;
    if (id.maxLeaf < 1)
        return word;
    word |= CPU_HAS_LEAF1;
    if (id.leaf1Edx & (1u << 0))
        word |= CPU_FPU;
    if (id.leaf1Edx & (1u << 23))
        word |= CPU_MMX;
    if (id.leaf1Edx & (1u << 25))
        word |= CPU_SSE;
    if (id.leaf1Edx & (1u << 26))
        word |= CPU_SSE2;
    const bool avx = (id.leaf1Ecx & (1u << 28)) != 0;
    // AVX2 needs the system to save the wide registers as well as the processor bits; otherwise
    // its instructions would fault.
    if (avx && id.osSavesYmm && id.maxLeaf >= 7 && (id.leaf7Ebx & (1u << 5)))
        word |= CPU_AVX2;
    if (std::memcmp(id.vendor, "AuthenticAMD", 12) == 0 && id.maxExtendedLeaf >= 0x80000001u &&
        (id.extendedLeaf1Edx & (1u << 22)))
        word |= CPU_AMD_MMX_EXT;
    return word;
}

void DetectCpuFeatures()
{
    g_features.store(CpuFeaturesFromIdentity(probeIdentity()), std::memory_order_relaxed);
}

uint32_t QueryCpuFeatures()
{
    // Relaxed order is enough because the word guards no other data; threads that probe together
    // store the same value.
    uint32_t word = g_features.load(std::memory_order_relaxed);
    if (word == 0) {
        DetectCpuFeatures();
        word = g_features.load(std::memory_order_relaxed);
    }
    return word;
}

void SetCpuFeatures(uint32_t word)
{
    g_features.store(word, std::memory_order_relaxed);
}

SimdLevel SimdLevelFor(uint32_t features)
{
#if OX_SIMD_X86
    // Both bits are required: CPU_AVX2 without CPU_SSE2 falls through to Plain.
    if ((features & (CPU_SSE2 | CPU_AVX2)) == (CPU_SSE2 | CPU_AVX2))
        return SimdLevel::Avx2;
    if (features & CPU_SSE2)
        return SimdLevel::Sse2;
#else
    (void)features;
#endif
    return SimdLevel::Plain;
}

uint32_t FeaturesForLevel(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2:
        // Gives 0x1B1. CPU_SSE is included, so ChooseCopyMemory() also picks the streaming copy
        // for this word.
        return CPU_PROBED | CPU_MMX | CPU_SSE | CPU_SSE2 | CPU_AVX2;
    case SimdLevel::Sse2:
        return CPU_PROBED | CPU_MMX | CPU_SSE | CPU_SSE2;
    case SimdLevel::Plain:
        break;
    }
    // Not zero, which would make the next query probe the real processor.
    return CPU_PROBED;
}

const char* SimdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2:
        return "Avx2";
    case SimdLevel::Sse2:
        return "Sse2";
    case SimdLevel::Plain:
        break;
    }
    return "Plain";
}
