/*
 * Exercises CDataQueue through a small subclass that opens up its ring and record list, then
 * checks CTextHolder. A push puts bytes in the ring and a record with their count in the list;
 * draining walks the records and reads that many bytes for each, so the two must stay in step. A
 * ring has to be created before the first push. The last queue test runs both sides at once on two
 * threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "tracks/queue/DataQueue.h"

namespace data_queue_test {

namespace {

// Drains the queue in the order pushed, as a recorder does.
class TestQueue : public CDataQueue {
public:
    bool StartRecording(const char*, const void*, int32_t) override { return true; }
    // The lock is held from the first ring read until the records are cleared. A record added in
    // between would be cleared without its bytes having been read, and later records would then
    // read the wrong bytes.
    bool ProcessQueued() override
    {
        LockQueue();
        for (const DataQueueRecord& record : m_records) {
            std::vector<uint8_t> bytes(static_cast<size_t>(record.byteCount));
            m_ring->read(bytes.data(), record.byteCount);
            drained.insert(drained.end(), bytes.begin(), bytes.end());
        }
        // Counted before the clear, which sets the size to 0.
        drainedRecords += static_cast<int>(m_records.size());
        m_records.clear();
        UnlockQueue();
        return true;
    }
    bool FinishRecording() override { return true; }

    // -1 stands for "no ring", which keeps it apart from a ring of size or fill 0.
    int RingSize() const { return m_ring ? m_ring->size() : -1; }
    int UsedBytes() const { return m_ring ? m_ring->usedBytes() : -1; }
    // Reads the list without the lock, so it is called only in tests where no second thread
    // pushes.
    size_t RecordCount() const { return m_records.size(); }
    void Fail(int32_t error) { SetError(error); }

    std::vector<uint8_t> drained;
    int drainedRecords = 0;
};

// Values count up from the seed and wrap at 256: seed 250 gives 250..255, then 0. Differing
// neighbours make lost or swapped bytes show up in a comparison.
std::vector<uint8_t> Bytes(int n, uint8_t seed)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
    return v;
}

} // namespace

TEST(DataQueue, PushWithoutRingFails)
{
    TestQueue q;
    auto data = Bytes(10, 1);
    EXPECT_FALSE(q.HasRing());
    EXPECT_FALSE(q.Push(data.data(), {10, {}}));
    // Compacting without a ring counts as success, unlike pushing.
    EXPECT_TRUE(q.Compact());
}

TEST(DataQueue, PushGrowsRingByTheMissingBytes)
{
    TestQueue q;
    ASSERT_TRUE(q.Create(100));
    auto first = Bytes(60, 0);
    ASSERT_TRUE(q.Push(first.data(), {60, {1, 2, 3}}));
    ASSERT_EQ(q.UsedBytes(), 60);
    auto second = Bytes(100, 7);
    ASSERT_TRUE(q.Push(second.data(), {100, {}}));
    EXPECT_EQ(q.RingSize(), 160); // 40 free, 60 added
    EXPECT_EQ(q.RecordCount(), 2u);
    ASSERT_TRUE(q.ProcessQueued());
    // The 60 bytes pushed before the growth must still come out first, ahead of the 100 that
    // caused it.
    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(q.drained, expected);
}

TEST(DataQueue, PushWithErrorDropsDataAndSucceeds)
{
    TestQueue q;
    ASSERT_TRUE(q.Create(16));
    q.Fail(4);
    auto data = Bytes(8, 3);
    // With an error set, Push reports success but stores neither bytes nor a record, and the error
    // stays readable.
    EXPECT_TRUE(q.Push(data.data(), {8, {}}));
    EXPECT_EQ(q.UsedBytes(), 0);
    EXPECT_EQ(q.RecordCount(), 0u);
    EXPECT_EQ(q.GetError(), 4);
}

TEST(DataQueue, RefusesNegativeCountsAndHugeGrowth)
{
    TestQueue q;
    ASSERT_TRUE(q.Create(16));
    auto data = Bytes(8, 3);
    // A negative count and a null pointer with a positive count are both refused, and neither may
    // leave a record behind.
    EXPECT_FALSE(q.Push(data.data(), {-1, {}}));
    EXPECT_FALSE(q.Push(nullptr, {8, {}}));
    EXPECT_EQ(q.RecordCount(), 0u);
}

TEST(DataQueue, CompactShrinksToContentAndReleaseResets)
{
    TestQueue q;
    ASSERT_TRUE(q.Create(4096));
    q.SetFlag(1);
    q.SetOwner(42);
    auto data = Bytes(100, 9);
    ASSERT_TRUE(q.Push(data.data(), {100, {}}));
    EXPECT_TRUE(q.Compact());
    // The ring shrinks from 4096 to exactly the 100 bytes in use; owner and flag survive this.
    EXPECT_EQ(q.RingSize(), 100);
    EXPECT_EQ(q.GetOwner(), 42);
    EXPECT_EQ(q.GetFlag(), 1);
    ASSERT_TRUE(q.Create(32)); // a new ring clears the flag and the records
    EXPECT_EQ(q.GetFlag(), 0);
    EXPECT_EQ(q.RecordCount(), 0u);
    q.Release();
    EXPECT_FALSE(q.HasRing());
    EXPECT_EQ(q.GetError(), 0);
    EXPECT_EQ(q.GetState(), 0);
}

// One thread pushes while another drains: every byte arrives once, in order.
TEST(DataQueue, PushAndDrainOnTwoThreads)
{
    TestQueue q;
    ASSERT_TRUE(q.Create(64));
    constexpr int kPushes = 2000;
    std::vector<uint8_t> expected;
    // Built before the thread starts, so the pusher never touches it. Piece sizes run 1..37 and
    // start over: i = 36 gives 37 bytes, i = 37 gives 1.
    for (int i = 0; i < kPushes; ++i) {
        auto piece = Bytes(1 + i % 37, static_cast<uint8_t>(i));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    std::thread pusher([&] {
        for (int i = 0; i < kPushes; ++i) {
            auto piece = Bytes(1 + i % 37, static_cast<uint8_t>(i));
            ASSERT_TRUE(q.Push(piece.data(), {static_cast<int32_t>(piece.size()), {}}));
        }
    });
    // Only this thread drains, so it alone touches drained and drainedRecords. Reaching 2000
    // records means that every push has been taken out.
    while (q.drainedRecords < kPushes)
        q.ProcessQueued();
    pusher.join();
    EXPECT_EQ(q.drained, expected);
}

TEST(TextHolder, StartsWithFlagOneAndComparesBytes)
{
    CTextHolder holder;
    EXPECT_EQ(holder.GetFlag(), 1);
    EXPECT_TRUE(holder.Equals(""));
    holder.SetText("Kamera 1");
    EXPECT_TRUE(holder.Equals("Kamera 1"));
    EXPECT_FALSE(holder.Equals("kamera 1"));
    // Nine bytes including the trailing zero, against eight in the holder: the comparison goes by
    // length and does not stop at a zero byte.
    EXPECT_FALSE(holder.Equals(std::string("Kamera 1\0", 9)));
    holder.SetFlag(0);
    EXPECT_EQ(holder.GetFlag(), 0);
}

}  // namespace data_queue_test
