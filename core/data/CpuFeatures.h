// The process-wide processor feature word and the SIMD level derived from it.
// Picture routines pick their form from this word at each call.
#pragma once

#include <cstdint>

// SIMD forms are built for x86-64; OX_NO_SIMD builds the plain forms only, as
// on other processors.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(OX_NO_SIMD)
#define OX_SIMD_X86 1
#else
#define OX_SIMD_X86 0
#endif

enum : uint32_t {
    CPU_PROBED = 0x01,       // the probe has run
    CPU_HAS_CPUID = 0x02,    // the identification instruction exists
    CPU_HAS_LEAF1 = 0x04,    // identification leaf 1 exists
    CPU_FPU = 0x08,
    CPU_MMX = 0x10,
    CPU_SSE = 0x20,
    CPU_AMD_MMX_EXT = 0x40,  // only on "AuthenticAMD"
    CPU_SSE2 = 0x80,
    CPU_AVX2 = 0x100,        // AVX2 and the system saves the wide registers
};

// What the identification instruction reported; the probe's only input.
struct CpuIdentity {
    bool hasCpuid = false;
    uint32_t maxLeaf = 0;
    char vendor[13] = {};
    uint32_t leaf1Ecx = 0;
    uint32_t leaf1Edx = 0;
    uint32_t leaf7Ebx = 0;
    bool osSavesYmm = false;   // XCR0 has the SSE and AVX state bits
    uint32_t maxExtendedLeaf = 0;
    uint32_t extendedLeaf1Edx = 0;
};

// The feature word, probed on first use (zero means "not probed yet").
uint32_t QueryCpuFeatures();

// Probes the processor and stores the word.
void DetectCpuFeatures();

// Stores a word as it is; zero makes the next query probe again. Tests use it
// to run the dispatching entries with fewer features than the processor has.
void SetCpuFeatures(uint32_t word);

// The word that a processor with this identity gets.
uint32_t CpuFeaturesFromIdentity(const CpuIdentity& id);

// Which form of a picture routine runs: the plain form defines the result,
// the SIMD forms equal it bit for bit.
enum class SimdLevel { Plain, Sse2, Avx2 };

// The best form this build has for a feature word.
SimdLevel SimdLevelFor(uint32_t features);

// The smallest feature word that selects a level (for tests and benchmarks).
uint32_t FeaturesForLevel(SimdLevel level);

const char* SimdLevelName(SimdLevel level);
