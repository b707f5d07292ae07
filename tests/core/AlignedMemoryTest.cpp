/*
 * Checks an aligned allocator and a movable buffer type. The allocator tests rely on the byte just
 * before the returned pointer, which holds the distance back to the start of the heap block.
 * Refused requests and moves between buffers are covered too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/data/AlignedMemory.h"

namespace aligned_memory_test {

TEST(AlignedMemory, AlignsAndRecordsTheDistance)
{
    for (size_t alignment = 1; alignment <= 128; alignment *= 2) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{4096}}) {
            auto* p = static_cast<uint8_t*>(AllocAligned(size, alignment));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            // The distance has to fit in one byte: 128 does, while 256 would not, and alignment
            // 256 is refused below.
            const size_t distance = p[-1];
            EXPECT_GE(distance, 1u);
            EXPECT_LE(distance, alignment);
            // A heap block that was already aligned moves on by a whole alignment.
            if (reinterpret_cast<uintptr_t>(p - distance) % alignment == 0) {
                EXPECT_EQ(distance, alignment);
            }
            if (size)
                std::memset(p, 0x5A, size);
            FreeAligned(p);
        }
    }
}

TEST(AlignedMemory, EightAlignedHeapBlockGivesStartPlusEight)
{
    // The heap hands out 16-aligned blocks here, so alignment 8 always moves on by 8.
    auto* p = static_cast<uint8_t*>(AllocAligned(40, 8));
    ASSERT_NE(p, nullptr);
    if (reinterpret_cast<uintptr_t>(p - p[-1]) % 8 == 0) {
        EXPECT_EQ(p[-1], 8);
    }
    FreeAligned(p);
}

TEST(AlignedMemory, RefusesBadAlignmentsAndImpossibleSizes)
{
    for (size_t alignment : {size_t{0}, size_t{3}, size_t{12}, size_t{256}})
        EXPECT_EQ(AllocAligned(16, alignment), nullptr) << alignment;
    // Adding 16 bytes of room to this size would wrap round to 11, so null is expected.
    EXPECT_EQ(AllocAligned(SIZE_MAX - 4, 16), nullptr);
    FreeAligned(nullptr);
}

TEST(AlignedMemory, BufferOwnsItsBlock)
{
    CAlignedBuffer a(64, 16);
    ASSERT_TRUE(a);
    std::memset(a.data(), 1, 64);
    CAlignedBuffer b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    // Moving back into the emptied buffer shows that it can be assigned again; the last byte shows
    // that the contents came along.
    a = std::move(b);
    EXPECT_TRUE(a);
    EXPECT_EQ(a.data()[63], 1);
}

}  // namespace aligned_memory_test
