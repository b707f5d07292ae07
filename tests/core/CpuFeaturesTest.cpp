/*
 * Checks how raw processor identification becomes a feature word, how that word is kept and probed
 * again, and which SIMD level it allows. The identity helper builds made-up processors, so the
 * mapping is tested without regard to the machine; the query test does read the real one. That
 * test also changes the stored word shared by the process and ends with a fresh probe, which puts
 * the detected word back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/data/CpuFeatures.h"

namespace cpu_features_test {

namespace {

// vendor must hold at least 12 characters, as 12 bytes are copied without a terminator. Fields not
// set here keep what CpuIdentity starts with.
CpuIdentity identity(const char* vendor, uint32_t maxLeaf, uint32_t edx, uint32_t maxExtended, uint32_t extendedEdx)
{
    CpuIdentity id;
    id.hasCpuid = true;
    id.maxLeaf = maxLeaf;
    std::memcpy(id.vendor, vendor, 12);
    id.leaf1Edx = edx;
    id.maxExtendedLeaf = maxExtended;
    id.extendedLeaf1Edx = extendedEdx;
    return id;
}

constexpr uint32_t kAllEdx = (1u << 0) | (1u << 23) | (1u << 25) | (1u << 26);
constexpr uint32_t kExt = 1u << 22;

} // namespace

TEST(CpuFeatures, WordFromIdentity)
{
    // 0xBF and 0xFF differ in 0x40, which needs the AMD vendor, bit 22 and an extended leaf of at
    // least 0x80000001. With leaf 0 only, the EDX bits are ignored.
    struct Case {
        const char* what;
        CpuIdentity id;
        uint32_t word;
    } cases[] = {
        {"no identification", CpuIdentity{}, 0x01},
        {"leaf 0 only", identity("GenuineIntel", 0, kAllEdx, 0x80000008u, kExt), 0x03},
        {"MMX only", identity("GenuineIntel", 1, 1u << 23, 0, 0), 0x17},
        {"Intel with extension bit", identity("GenuineIntel", 1, kAllEdx, 0x80000008u, kExt), 0xBF},
        {"AMD with extensions", identity("AuthenticAMD", 1, kAllEdx, 0x80000008u, kExt), 0xFF},
        {"AMD, no extended leaf 1", identity("AuthenticAMD", 1, kAllEdx, 0x80000000u, kExt), 0xBF},
        {"AMD without the bit", identity("AuthenticAMD", 1, 1u << 23, 0x80000001u, 0), 0x17},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuFeaturesFromIdentity(c.id), c.word) << c.what;
}

TEST(CpuFeatures, Avx2NeedsTheSystemToSaveWideRegisters)
{
    CpuIdentity id = identity("GenuineIntel", 7, kAllEdx, 0, 0);
    id.leaf1Ecx = 1u << 28;
    id.leaf7Ebx = 1u << 5;
    EXPECT_FALSE(CpuFeaturesFromIdentity(id) & CPU_AVX2);
    id.osSavesYmm = true;
    EXPECT_TRUE(CpuFeaturesFromIdentity(id) & CPU_AVX2);
    // The leaf 7 bits are still set but no longer count once the highest leaf is 6.
    id.maxLeaf = 6;
    EXPECT_FALSE(CpuFeaturesFromIdentity(id) & CPU_AVX2);
}

TEST(CpuFeatures, QueryProbesOnFirstUseAndAfterAReset)
{
    const uint32_t word = QueryCpuFeatures();
    EXPECT_TRUE(word & CPU_PROBED);
#if OX_SIMD_X86
    EXPECT_TRUE(word & CPU_SSE2);
    EXPECT_TRUE(word & CPU_MMX);
#endif
    SetCpuFeatures(CPU_PROBED);
    EXPECT_EQ(QueryCpuFeatures(), CPU_PROBED);
    // Zero lacks CPU_PROBED, so the next query probes again.
    SetCpuFeatures(0);
    EXPECT_EQ(QueryCpuFeatures(), word);
}

TEST(CpuFeatures, SimdLevels)
{
    EXPECT_EQ(SimdLevelFor(CPU_PROBED), SimdLevel::Plain);
    EXPECT_EQ(SimdLevelFor(CPU_PROBED | CPU_MMX | CPU_SSE | CPU_AMD_MMX_EXT), SimdLevel::Plain);
#if OX_SIMD_X86
    EXPECT_EQ(SimdLevelFor(CPU_PROBED | CPU_SSE2), SimdLevel::Sse2);
    EXPECT_EQ(SimdLevelFor(CPU_PROBED | CPU_SSE2 | CPU_AVX2), SimdLevel::Avx2);
    EXPECT_EQ(SimdLevelFor(CPU_PROBED | CPU_AVX2), SimdLevel::Plain);
#endif
    // Less or equal, because a build without SIMD may rate a level's features as Plain.
    for (SimdLevel level : {SimdLevel::Plain, SimdLevel::Sse2, SimdLevel::Avx2})
        EXPECT_TRUE(SimdLevelFor(FeaturesForLevel(level)) <= level);
}

}  // namespace cpu_features_test
