#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/tree/DataTree.h"
#include "core/tree/NodePool.h"

namespace node_pool_test {

namespace {

// Slots so big that three fill a slab, so slab changes come quickly.
constexpr size_t kBigSlot = 600 * 1024;

void mark(void* slot, uint8_t tag)
{
    std::memset(slot, tag, 64);
    std::memset(static_cast<uint8_t*>(slot) + kBigSlot - 64, tag, 64);
}

bool marked(const void* slot, uint8_t tag)
{
    const uint8_t* p = static_cast<const uint8_t*>(slot);
    for (size_t i = 0; i < 64; ++i)
        if (p[i] != tag || p[kBigSlot - 64 + i] != tag)
            return false;
    return true;
}

// Whether the mapping holding p asks for huge pages ("hg" among the flags
// of /proc/self/smaps); empty when the mapping is not found.
std::optional<bool> hugePagesAsked(const void* p)
{
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return (line + " ").find(" hg ") != std::string::npos;
    }
    return std::nullopt;
}

} // namespace

TEST(NodePool, SlotsStayIntactWhileNeighboursComeAndGo)
{
    CNodePool pool(kBigSlot);
    ASSERT_EQ(pool.slotsPerSlab(), 3u);
    std::vector<void*> slots;
    for (int i = 0; i < 10; ++i) {
        slots.push_back(pool.allocate());
        ASSERT_NE(slots.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slots.back()) % alignof(std::max_align_t), 0u);
        mark(slots.back(), static_cast<uint8_t>(i + 1));
    }
    EXPECT_EQ(pool.slabCount(), 4u);
    EXPECT_EQ(pool.liveCount(), 10u);
    for (size_t i = 1; i < slots.size(); i += 2)
        pool.release(slots[i]);
    std::vector<void*> again;
    for (int i = 0; i < 5; ++i) {
        again.push_back(pool.allocate());
        mark(again.back(), static_cast<uint8_t>(100 + i));
    }
    // The freed slots are taken again before any new slab.
    EXPECT_EQ(pool.slabCount(), 4u);
    for (size_t i = 0; i < slots.size(); i += 2)
        EXPECT_TRUE(marked(slots[i], static_cast<uint8_t>(i + 1))) << i;
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_TRUE(marked(again[i], static_cast<uint8_t>(100 + i))) << i;
    std::set<void*> live(again.begin(), again.end());
    for (size_t i = 0; i < slots.size(); i += 2)
        live.insert(slots[i]);
    EXPECT_EQ(live.size(), 10u);
    for (void* s : live)
        pool.release(s);
    EXPECT_EQ(pool.liveCount(), 0u);
    pool.release(nullptr);
}

TEST(NodePool, EmptySlabsAreKeptUpToTheLimitThenGivenBack)
{
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "given back together" : "given back one by one");
        constexpr size_t kKept = 4;
        CNodePool pool(kBigSlot, kKept);
        const size_t slabs = kKept + 3;
        std::vector<void*> slots;
        for (size_t i = 0; i < slabs * pool.slotsPerSlab(); ++i)
            slots.push_back(pool.allocate());
        EXPECT_EQ(pool.slabCount(), slabs);
        EXPECT_EQ(pool.emptySlabCount(), 0u);
        if (together) {
            // Half of them with a null among them, then the rest.
            const size_t half = slots.size() / 2;
            std::vector<void*> first(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(half));
            first.push_back(nullptr);
            pool.releaseMany(first.data(), first.size());
            EXPECT_EQ(pool.liveCount(), slots.size() - half);
            pool.releaseMany(slots.data() + half, slots.size() - half);
        } else {
            for (void* s : slots)
                pool.release(s);
        }
        EXPECT_EQ(pool.liveCount(), 0u);
        EXPECT_EQ(pool.slabCount(), kKept);
        EXPECT_EQ(pool.emptySlabCount(), kKept);
        // New slots come from the kept slabs.
        slots.clear();
        for (size_t i = 0; i < 2 * pool.slotsPerSlab(); ++i) {
            slots.push_back(pool.allocate());
            mark(slots.back(), 7);
        }
        EXPECT_EQ(pool.slabCount(), kKept);
        EXPECT_EQ(pool.emptySlabCount(), kKept - 2);
        for (void* s : slots) {
            EXPECT_TRUE(marked(s, 7));
            pool.release(s);
        }
    }
}

TEST(NodePool, TreeNodesLiveInTheNodePool)
{
    CDataTree tree;
    const size_t before = CTreeNode::pool().liveCount();
    std::vector<CTreeNode*> nodes;
    for (int i = 0; i < 1000; ++i)
        nodes.push_back(tree.newNode(TreeKind::eInteger, "n"));
    EXPECT_EQ(CTreeNode::pool().liveCount(), before + 1000);
    for (CTreeNode* n : nodes)
        delete n;
    EXPECT_EQ(CTreeNode::pool().liveCount(), before);
}

TEST(NodePool, LargeArraysAreAlignedZeroedAndWritable)
{
    struct Case {
        size_t elements;
        bool mapped;
    } cases[] = {{1, false}, {ox::kLargePageBytes / 8 - 1, false}, {ox::kLargePageBytes / 8, true},
                 {ox::kLargePageBytes / 8 * 3 + 5, true}};
    for (const Case& c : cases) {
        {
            // Heap memory given back dirty, likely handed out again below.
            std::vector<uint64_t> dirty(c.elements, ~uint64_t{0});
            EXPECT_EQ(dirty.back(), ~uint64_t{0});
        }
        std::vector<uint64_t, ox::LargeBlockAllocator<uint64_t>> array(c.elements);
        if (c.mapped) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % ox::kLargePageBytes, 0u) << c.elements;
            // Normal pages: fresh huge pages cost several times as much to
            // clear where a virtual machine hands free memory to its host.
            EXPECT_EQ(hugePagesAsked(array.data()), std::optional<bool>(false)) << c.elements;
        }
        EXPECT_TRUE(std::all_of(array.begin(), array.end(), [](uint64_t v) { return v == 0; })) << c.elements;
        for (size_t i = 0; i < array.size(); i += 511)
            array[i] = i;
        array.back() = 42;
        EXPECT_EQ(array.back(), 42u);
    }
}

// A large array, and an id table sized for millions of nodes, take no
// memory until their slots are touched: making them writes nothing.
TEST(NodePool, ALargeArrayTakesNoMemoryUntilTouched)
{
    constexpr size_t kBytes = 256u << 20;
    {
        const int64_t before = oxtest::residentBytes();
        std::vector<uint64_t, ox::LargeBlockAllocator<uint64_t>> array(kBytes / 8);
        EXPECT_LT(oxtest::residentBytes() - before, static_cast<int64_t>(kBytes / 8));
        array[kBytes / 16] = 1;
        EXPECT_EQ(array[kBytes / 16 - 1], 0u);
    }
    {
        CTreeNodeIndex index(16);
        const int64_t before = oxtest::residentBytes();
        index.reserve(kBytes / 32); // 16-byte slots, at most half full
        EXPECT_GE(index.slotCount(), kBytes / 16);
        EXPECT_LT(oxtest::residentBytes() - before, static_cast<int64_t>(kBytes / 8));
    }
}

// Populating makes a mapped block's pages present (resident) and keeps
// what they hold; the part of a page at either end is left alone.
TEST(NodePool, PopulatingALargeBlockMakesItPresentAndKeepsItsBytes)
{
    constexpr size_t kBytes = 64u << 20;
    std::vector<uint64_t, ox::LargeBlockAllocator<uint64_t>> array(kBytes / 8);
    array[5] = 0x1234;
    array[kBytes / 16] = 0x5678;
    const int64_t before = oxtest::residentBytes();
    ox::populateLargeBlock(reinterpret_cast<uint8_t*>(array.data()) + 1, kBytes - 2);
    EXPECT_GT(oxtest::residentBytes() - before, static_cast<int64_t>(kBytes / 2));
    EXPECT_EQ(array[5], 0x1234u);
    EXPECT_EQ(array[kBytes / 16], 0x5678u);
    EXPECT_EQ(array[7], 0u);
    EXPECT_EQ(array.back(), 0u);
}

// Slabs made ahead are kept empty with their memory present and are taken
// before any new one; no more are made than the kept empty ones lack, none
// beyond the limit of kept slabs, and none once the stop is set.
TEST(NodePool, SlabsMadeAheadAreTakenBeforeNewOnes)
{
    constexpr size_t kKept = 6;
    const std::atomic<bool> go{false};
    const std::atomic<bool> stopped{true};
    {
        CNodePool pool(kBigSlot, kKept);
        const size_t perSlab = pool.slotsPerSlab();
        const int64_t before = oxtest::residentBytes();
        EXPECT_EQ(pool.prepareSlots(3 * perSlab + 1, go), 4u);
        EXPECT_GE(oxtest::residentBytes() - before, static_cast<int64_t>(3 * CNodePool::kSlabBytes));
        EXPECT_EQ(pool.slabCount(), 4u);
        EXPECT_EQ(pool.emptySlabCount(), 4u);
        // Those kept are counted: two more for six slabs' slots.
        EXPECT_EQ(pool.prepareSlots(6 * perSlab, go), 2u);
        EXPECT_EQ(pool.prepareSlots(6 * perSlab, go), 0u);
        std::vector<void*> slots;
        for (size_t i = 0; i < 6 * perSlab; ++i) {
            slots.push_back(pool.allocate());
            mark(slots.back(), 9);
        }
        EXPECT_EQ(pool.slabCount(), 6u);
        EXPECT_EQ(pool.emptySlabCount(), 0u);
        EXPECT_EQ(pool.prepareSlots(perSlab, stopped), 0u);
        // At most the kept limit, however many are asked for.
        EXPECT_EQ(pool.prepareSlots(100 * perSlab, go), kKept);
        EXPECT_EQ(pool.emptySlabCount(), kKept);
        for (void* s : slots) {
            EXPECT_TRUE(marked(s, 9));
            pool.release(s);
        }
        EXPECT_EQ(pool.slabCount(), kKept);
    }
    {
        // Made of normal pages, a slab made when none is kept of huge ones.
        CNodePool pool(kBigSlot, kKept);
        ASSERT_EQ(pool.prepareSlots(1, go), 1u);
        void* ahead = pool.allocate();
        ASSERT_EQ(pool.slotsPerSlab(), 3u);
        void* taken[2] = {pool.allocate(), pool.allocate()};
        EXPECT_EQ(pool.slabCount(), 1u);
        void* made = pool.allocate();
        EXPECT_EQ(pool.slabCount(), 2u);
        EXPECT_EQ(hugePagesAsked(ahead), std::optional<bool>(false));
        if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
            EXPECT_EQ(hugePagesAsked(made), std::optional<bool>(true));
        }
        for (void* s : {ahead, taken[0], taken[1], made})
            pool.release(s);
    }
    {
        // Made on one thread while another takes slots.
        CNodePool pool(kBigSlot, 64);
        const size_t perSlab = pool.slotsPerSlab();
        std::thread ahead([&] { pool.prepareSlots(40 * perSlab, go); });
        std::vector<void*> slots;
        for (size_t i = 0; i < 40 * perSlab; ++i) {
            slots.push_back(pool.allocate());
            mark(slots.back(), static_cast<uint8_t>(i));
        }
        ahead.join();
        EXPECT_LE(pool.slabCount(), 80u);
        EXPECT_EQ(pool.liveCount(), slots.size());
        for (size_t i = 0; i < slots.size(); ++i)
            EXPECT_TRUE(marked(slots[i], static_cast<uint8_t>(i))) << i;
        for (void* s : slots)
            pool.release(s);
    }
}

}  // namespace node_pool_test
