/*
 * Checks each copy routine built for the platform, the choice of routine by feature word, and the
 * copying of planes whose pitches may be negative. copyForms hands the routines to the first test,
 * which calls them directly, so with OX_SIMD_X86 set the processor must have SSE2. Destinations
 * start filled with 0xEE, so a write outside the wanted range shows as a changed byte.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "core/data/CopyMemory.h"

namespace copy_memory_test {

namespace {

std::vector<CopyMemoryFn> copyForms()
{
    std::vector<CopyMemoryFn> forms = {&CopyMemoryPlain};
#if OX_SIMD_X86
    forms.push_back(&CopyMemorySse2);
    forms.push_back(&CopyMemorySse2Stream);
#endif
    return forms;
}

} // namespace

TEST(CopyMemory, CopiesExactlyTheCount)
{
    for (CopyMemoryFn copy : copyForms()) {
        for (size_t count : {0, 1, 7, 8, 9, 63, 64, 65, 255, 256, 257, 1000, 4099}) {
            for (size_t misalign : {0, 1, 5}) {
                // With the source read from offset 3 and the destination written at 0, 1 or 5, the
                // two are aligned differently. The spare 32 bytes leave at least 27 guard bytes
                // behind the copy.
                std::vector<uint8_t> src(count + 16), dst(count + 32, 0xEE);
                std::iota(src.begin(), src.end(), uint8_t{3});
                EXPECT_EQ(copy(dst.data() + misalign, src.data() + 3, count), dst.data() + misalign);
                for (size_t i = 0; i < dst.size(); ++i) {
                    const bool inside = i >= misalign && i < misalign + count;
                    ASSERT_EQ(dst[i], inside ? src[i - misalign + 3] : 0xEE) << count << " at " << i;
                }
            }
        }
    }
}

TEST(CopyMemory, ChoiceFollowsTheFeatures)
{
    EXPECT_EQ(ChooseCopyMemory(CPU_PROBED), &CopyMemoryPlain);
    EXPECT_EQ(ChooseCopyMemory(CPU_PROBED | CPU_MMX), &CopyMemoryPlain);
#if OX_SIMD_X86
    // SSE2 alone gives the plain SSE2 form; the streaming form also needs SSE or the AMD MMX
    // extensions.
    EXPECT_EQ(ChooseCopyMemory(CPU_PROBED | CPU_MMX | CPU_SSE2), &CopyMemorySse2);
    EXPECT_EQ(ChooseCopyMemory(CPU_PROBED | CPU_MMX | CPU_SSE | CPU_SSE2), &CopyMemorySse2Stream);
    EXPECT_EQ(ChooseCopyMemory(CPU_PROBED | CPU_MMX | CPU_AMD_MMX_EXT | CPU_SSE2), &CopyMemorySse2Stream);
#endif
}

TEST(CopyPlane, PitchesWidthsAndPadding)
{
    struct Case {
        int dstPitch, srcPitch, width, height;
    } cases[] = {
        {16, 16, 16, 4},   // one piece
        {24, 16, 16, 4},   // destination padding stays
        {16, 24, 16, 4},
        {-20, 17, 17, 5},  // negative destination pitch
        {20, -20, 20, 3},
        {5, 5, 0, 3},      // nothing
        {5, 5, 5, 0},
    };
    for (const auto& c : cases) {
        // Height 0 still gets one row, so the start pointers below stay inside a buffer.
        const size_t srcSize = static_cast<size_t>(std::abs(c.srcPitch)) * std::max(c.height, 1);
        const size_t dstSize = static_cast<size_t>(std::abs(c.dstPitch)) * std::max(c.height, 1);
        std::vector<uint8_t> src(srcSize), dst(dstSize, 0xEE);
        std::iota(src.begin(), src.end(), uint8_t{0});
        // A negative pitch starts at the last row in memory: pitch -20 with 5 rows gives 100
        // bytes, row 0 at 80 and row 4 at 0.
        uint8_t* d = dst.data() + (c.dstPitch < 0 ? dstSize - std::abs(c.dstPitch) : 0);
        const uint8_t* s = src.data() + (c.srcPitch < 0 ? srcSize - std::abs(c.srcPitch) : 0);
        CopyPlane(d, c.dstPitch, s, c.srcPitch, c.width, c.height);
        std::vector<uint8_t> expected(dstSize, 0xEE);
        for (int r = 0; r < c.height; ++r)
            for (int x = 0; x < c.width; ++x)
                expected[static_cast<size_t>(d - dst.data() + static_cast<ptrdiff_t>(r) * c.dstPitch + x)] =
                    s[static_cast<ptrdiff_t>(r) * c.srcPitch + x];
        EXPECT_EQ(dst, expected) << c.dstPitch << " " << c.srcPitch << " " << c.width << "x" << c.height;
    }
}

}  // namespace copy_memory_test
