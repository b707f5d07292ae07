// The pool of frame store memory that ended decoders hand to the next ones.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/output/FrameStorePool.h"

namespace frame_store_pool_test {

// A pool full of blocks of an earlier stream still keeps the block of the
// stream that just ended, for the next decoder of that stream: the block
// taken again holds what was written into it, where a fresh one (a new
// mapping at this size) would read as zeros and fault in every page.
TEST(FrameStorePool, AFullPoolKeepsTheBlockHandedBackLast)
{
    constexpr size_t kEarlier = 3 * 4096 + 192; // a size no decoder asks for
    {
        std::vector<CFrameStoreBlock> earlier(40);
        for (CFrameStoreBlock& b : earlier)
            ASSERT_TRUE(b.fit(kEarlier));
    } // all handed back: the pool is full of them
    size_t keptBlocks = KeptFrameStores();
    ASSERT_GE(keptBlocks, 20u);

    constexpr size_t kLast = size_t(40) << 20;
    CFrameStoreBlock last;
    ASSERT_TRUE(last.fit(kLast));
    last.get()[0] = 0xA5;
    last.get()[kLast - 1] = 0x5A;
    last.reset();

    CFrameStoreBlock next;
    ASSERT_TRUE(next.fit(kLast));
    EXPECT_EQ(next.get()[0], 0xA5);
    EXPECT_EQ(next.get()[kLast - 1], 0x5A);
}

} // namespace frame_store_pool_test
