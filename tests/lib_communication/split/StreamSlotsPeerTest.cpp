// The stream channel's GOP slots across a camera switch: the live stream of
// the recorder peer at level 20 is reopened while a consumer on its own
// thread holds a slot and reads it, as the stream decoder does while it
// decodes. The held slot is neither emptied nor refilled until the consumer
// has taken the new open; the close that was not taken yet still comes
// before the open.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "DeviceExchangeTestSupport.h"
#include "StreamGopMessages.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace stream_slots_peer_test {

namespace {

using namespace devicetest;
using streamtest::StreamProcessor;

constexpr int32_t kLiveId = 9;

// A consumer that takes the first GOP-ready, then only reads that slot's
// bytes over and over until it is told to stop.
class HoldingConsumer {
public:
    explicit HoldingConsumer(CDecoderCommandQueue& queue) : m_queue(queue)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~HoldingConsumer() { stop(); }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    int heldSlot() const { return m_held.load(); }
    int changes() const { return m_changes.load(); }
    int reads() const { return m_reads.load(); }

private:
    void run()
    {
        while (!m_stop.load() && m_held.load() < 0) {
            if (!m_queue.wait(1))
                continue;
            for (const CDecoderCommand& c : m_queue.take())
                if (c.code == CDecoderCommand::kGopReady && m_held.load() < 0) {
                    const CByteBuffer& data = m_queue.slot(c.slot).entry.data;
                    m_bytes.assign(data.data(), data.data() + data.length());
                    m_held.store(c.slot);
                }
        }
        while (!m_stop.load()) {
            const CByteBuffer& data = m_queue.slot(m_held.load()).entry.data;
            const std::vector<uint8_t> now(data.data(), data.data() + data.length());
            if (now != m_bytes)
                m_changes.fetch_add(1);
            m_reads.fetch_add(1);
        }
    }

    CDecoderCommandQueue& m_queue;
    std::vector<uint8_t> m_bytes;
    std::atomic<int> m_held{-1};
    std::atomic<int> m_changes{0};
    std::atomic<int> m_reads{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class StreamSlots : public DevicePeerTest {
protected:
    void SetUp() override
    {
        DevicePeerTest::SetUp();
        startReady(at("MPG1.0.20"));
        processor.bind(3, &comm, &answers, false);
    }
    void TearDown() override
    {
        processor.close();
        DevicePeerTest::TearDown();
    }
    // A live GOP whose bytes carry `seed`.
    void feedLive(int seed)
    {
        streamtest::Gop g = streamtest::plainGop(3, 2000 + 3 * seed);
        for (size_t i = 0; i < g.data.size(); ++i)
            g.data[i] = static_cast<uint8_t>(seed * 31 + static_cast<int>(i));
        const streamtest::Bytes m = streamtest::message(g);
        comm.streamList().add(1, kLiveId, static_cast<int32_t>(m.size()), m.data());
        processor.receiveStep();
    }

    CValueList answers;
    StreamProcessor processor;
};

TEST_F(StreamSlots, ACameraSwitchLeavesTheSlotTheConsumerHoldsAlone)
{
    ASSERT_TRUE(processor.openLive(&comm, &answers, 0));
    processor.attach(true);
    CDecoderCommandQueue& queue = processor.channel();
    HoldingConsumer consumer(queue);
    feedLive(1);
    while (consumer.heldSlot() < 0)
        std::this_thread::yield();
    const int held = consumer.heldSlot();

    // The camera switch: close, then open the next camera, and more GOPs
    // than there are free slots.
    processor.close();
    processor.bind(3, &comm, &answers, false);
    ASSERT_TRUE(processor.openLive(&comm, &answers, 1));
    for (int seed = 2; seed < 2 + CDecoderCommandQueue::kSlotCount + 2; ++seed)
        feedLive(seed);
    const int readsAtEnd = consumer.reads();
    while (consumer.reads() < readsAtEnd + 10)
        std::this_thread::yield();
    consumer.stop();
    EXPECT_EQ(consumer.changes(), 0) << "the held GOP changed under the consumer";
    EXPECT_TRUE(queue.inUse(held));

    // What the consumer takes next: the close alone (it drops what follows
    // a close), then the open, and no GOP in the held slot.
    const std::vector<CDecoderCommand> closing = queue.take();
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].code, CDecoderCommand::kClose);
    EXPECT_TRUE(queue.wait(0)) << "more is queued";
    const std::vector<CDecoderCommand> next = queue.take();
    ASSERT_GE(next.size(), 1u);
    EXPECT_EQ(next[0].code, CDecoderCommand::kOpen);
    int ready = 0;
    for (const CDecoderCommand& c : next)
        if (c.code == CDecoderCommand::kGopReady) {
            EXPECT_NE(c.slot, held);
            ++ready;
        }
    EXPECT_EQ(ready, CDecoderCommandQueue::kSlotCount - 1) << "every other slot took a GOP";
    // Having carried out the open, the consumer no longer reads the old slot.
    queue.take();
    EXPECT_FALSE(queue.inUse(held));
}

TEST_F(StreamSlots, AStaleReleaseDoesNotFreeANewGop)
{
    ASSERT_TRUE(processor.openLive(&comm, &answers, 0));
    processor.attach(true);
    CDecoderCommandQueue& queue = processor.channel();
    auto takeReadySlot = [&] {
        int slot = -1;
        for (const CDecoderCommand& c : queue.take())
            if (c.code == CDecoderCommand::kGopReady)
                slot = c.slot;
        return slot;
    };
    feedLive(1);
    const int held = takeReadySlot();
    ASSERT_GE(held, 0);
    ASSERT_TRUE(processor.openLive(&comm, &answers, 1));
    feedLive(2);
    // The GOP after the open went to another slot; the consumer's late
    // release of its old slot leaves that GOP in use.
    const int fresh = takeReadySlot();
    ASSERT_GE(fresh, 0);
    EXPECT_NE(fresh, held);
    queue.setInUse(held, false);
    EXPECT_TRUE(queue.inUse(fresh));
}

}  // namespace

}  // namespace stream_slots_peer_test
