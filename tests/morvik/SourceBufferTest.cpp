// The source ring buffer and the stream input exports.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "MorvikTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/stream/SourceBuffer.h"

namespace source_buffer_test {

using namespace morviktest;
using morvik::CSourceBuffer;

namespace {

constexpr int32_t kPort = 60;

std::vector<uint8_t> sequence(size_t n, uint8_t start = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

struct LowWater {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> held{0};
    static void onLow(int32_t, uint32_t held, uintptr_t user, int32_t)
    {
        auto* self = reinterpret_cast<LowWater*>(user);
        self->held.store(held);
        ++self->calls;
    }
};

} // namespace

TEST(MorvikSourceBuffer, HoldsOneByteLessThanItsSize)
{
    CSourceBuffer ring;
    ASSERT_FALSE(ring.allocate(0, 1));
    ASSERT_TRUE(ring.allocate(51200, 1));
    const auto data = sequence(51200);
    EXPECT_EQ(ring.put(data.data(), 51199), CSourceBuffer::PutResult::eStored);
    EXPECT_EQ(ring.held(), 51199u);
    EXPECT_EQ(ring.put(data.data(), 1), CSourceBuffer::PutResult::eFull);
    std::vector<uint8_t> out(51200);
    EXPECT_EQ(ring.get(out.data(), 51200), 51199u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 51199, data.begin()));
}

TEST(MorvikSourceBuffer, WrapNeedsOneFreeByteBeforeTheReadIndex)
{
    CSourceBuffer ring;
    ASSERT_TRUE(ring.allocate(100, 1));
    const auto data = sequence(200);
    // Ends exactly at the highest index: no wrap.
    ASSERT_EQ(ring.put(data.data(), 99), CSourceBuffer::PutResult::eStored);
    std::vector<uint8_t> out(100);
    ASSERT_EQ(ring.get(out.data(), 50), 50u);
    // 50 bytes would fill the last free byte before the read index.
    EXPECT_EQ(ring.put(data.data() + 99, 50), CSourceBuffer::PutResult::eFull);
    EXPECT_EQ(ring.put(data.data() + 99, 49), CSourceBuffer::PutResult::eStored);
    EXPECT_EQ(ring.held(), 98u);
    ASSERT_EQ(ring.get(out.data(), 100), 98u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 98, data.begin() + 50));
    EXPECT_EQ(ring.held(), 0u);
    ring.free();
    EXPECT_EQ(ring.put(data.data(), 1), CSourceBuffer::PutResult::eNoRing);
    EXPECT_EQ(ring.get(out.data(), 1), 0u);
}

TEST(MorvikSourceBuffer, LowWaterCallbackFiresOnceUntilRearmed)
{
    CSourceBuffer ring;
    ASSERT_TRUE(ring.allocate(200000, 7));
    LowWater low;
    ring.setCallback(65536, LowWater::onLow, reinterpret_cast<uintptr_t>(&low));
    const auto data = sequence(100000);
    ASSERT_EQ(ring.put(data.data(), 100000), CSourceBuffer::PutResult::eStored);
    std::vector<uint8_t> out(40000);
    ring.get(out.data(), 30000); // 70000 held: above the threshold
    EXPECT_EQ(low.calls.load(), 0);
    ring.get(out.data(), 4464); // 65536 held: fires
    EXPECT_EQ(low.calls.load(), 1);
    EXPECT_EQ(low.held.load(), 65536u);
    ring.get(out.data(), 1000);
    EXPECT_EQ(low.calls.load(), 1);
    ring.rearm();
    ring.get(out.data(), 1000);
    EXPECT_EQ(low.calls.load(), 2);
}

TEST(MorvikSourceBuffer, LastKeyBufferStopsAfterAHoleUntilTheNextTrim)
{
    CSourceBuffer ring;
    ASSERT_TRUE(ring.allocate(10000, 1));
    ASSERT_NE(ring.attachLastKey(100), nullptr);
    const auto data = sequence(300);
    std::vector<uint8_t> out(300);
    ring.put(data.data(), 60);
    ring.get(out.data(), 60);
    EXPECT_EQ(ring.lastKeySize(), 60u);
    ring.put(data.data(), 60);
    ring.get(out.data(), 60); // no room: dropped, a hole
    EXPECT_EQ(ring.lastKeySize(), 0u);
    ring.put(data.data(), 10);
    ring.get(out.data(), 10); // not appended after the hole
    EXPECT_EQ(ring.lastKeySize(), 0u);
    ring.trimLastKey(8); // the next key group: its last 8 bytes are there
    EXPECT_EQ(ring.lastKeySize(), 8u);
    ring.put(data.data(), 5);
    EXPECT_EQ(ring.lastKeySize(), 13u); // unread ring bytes copied behind
    uint8_t* second = ring.attachLastKey(50);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ring.lastKeySize(), 5u);
    ring.releaseLastKey();
    EXPECT_EQ(ring.lastKeySize(), 0u);
}

// Releasing the last-key buffer while another thread holds the ring's lock
// (reading the buffer through LockLastKeyBuf) gives up after its wait and
// keeps the buffer.
TEST(MorvikSourceBuffer, LastKeyReleaseKeepsTheBufferItCouldNotLock)
{
    morvik::CSourceBuffer ring;
    ASSERT_TRUE(ring.allocate(1000, 0));
    uint8_t* buffer = ring.attachLastKey(100);
    ASSERT_NE(buffer, nullptr);
    const auto data = sequence(40);
    std::vector<uint8_t> out(40);
    ring.put(data.data(), 40);
    ring.get(out.data(), 40);
    std::atomic<bool> locked{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        const bool got = ring.lockFor(1000);
        locked.store(true);
        ASSERT_TRUE(got);
        while (!release.load())
            std::this_thread::yield();
        EXPECT_EQ(buffer[39], data[39]); // still the holder's to read
        ring.unlockIfOwner();
    });
    while (!locked.load())
        std::this_thread::yield();
    EXPECT_FALSE(ring.releaseLastKey());
    release.store(true);
    holder.join();
    EXPECT_EQ(ring.lastKeySize(), 40u);
    EXPECT_TRUE(ring.releaseLastKey());
    EXPECT_EQ(ring.lastKeySize(), 0u);
}

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The sanitizers' allocators hold freed memory back and shadow every page,
// so a count of page faults says nothing about the heap there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif
#else
constexpr bool kSanitizedHeap = false;
#endif

// Puts `data` through the ring in pieces into `out` (of the same size).
void passThrough(CSourceBuffer& ring, const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
{
    constexpr size_t kPiece = 40960;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const uint32_t n = uint32_t(std::min(kPiece, data.size() - at));
        EXPECT_EQ(ring.put(data.data() + at, n), CSourceBuffer::PutResult::eStored);
        EXPECT_EQ(ring.get(out.data() + at, n), n);
    }
}

} // namespace

// A live stream's ring (900 KB): the ring of a closed stream serves the next
// stream, of the same port or another one, with its pages in already and
// without clearing; the bytes still come out as they went in.
TEST(MorvikSourceBuffer, NextStreamsRingFaultsInNoPages)
{
    constexpr uint32_t kLive = 921600;
    const auto first = sequence(2 * kLive, 7);
    const auto second = sequence(2 * kLive, 91);
    for (const bool samePort : {true, false}) {
        SCOPED_TRACE(samePort ? "same port" : "another port");
        CSourceBuffer ring, next;
        std::vector<uint8_t> out(first.size());
        ASSERT_TRUE(ring.allocate(kLive, 1));
        passThrough(ring, first, out);
        EXPECT_EQ(out, first);
        ring.free();
        size_t keptBytes = 0;
        EXPECT_GE(CSourceBuffer::keptRings(&keptBytes), 1u);
        EXPECT_GE(keptBytes, size_t(kLive));
        CSourceBuffer& reopened = samePort ? ring : next;
        const long before = minorFaults();
        ASSERT_TRUE(reopened.allocate(kLive, 2));
        passThrough(reopened, second, out);
        // A fresh ring faults in its 225 pages; a little room for the heap's
        // own. Under a sanitizer only the bytes are checked.
        if (!kSanitizedHeap) {
            EXPECT_LT(minorFaults() - before, 16);
        }
        EXPECT_EQ(out, second);
        EXPECT_EQ(reopened.capacityForTest(), kLive);
    }
}

// A 704x576 stream's decoder buffers (pictures, assembly, rebuild and
// original frames: about 5 MB): those of a closed stream serve the next
// stream with their pages in, cleared as fresh ones are.
TEST(MorvikStreamBuffers, NextStreamsDecoderBuffersFaultInNoPages)
{
    HeaderOptions d1;
    d1.width = 704;
    d1.height = 576;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, d1), 1);
    {
        auto s = morvik::portAt(kPort).stream();
        ASSERT_TRUE(s);
        // What a stream leaves in its buffers.
        std::memset(s->decoderOutput.data(), 0x5A, s->decoderOutput.size());
        std::memset(s->original.data(), 0xA5, s->original.size());
    }
    ASSERT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    EXPECT_GE(morvik::AlignedBlock::keptBlocks(), 4u);
    const long before = minorFaults();
    ASSERT_EQ(open(kPort, d1), 1);
    const long faults = minorFaults() - before;
    auto s = morvik::portAt(kPort).stream();
    ASSERT_TRUE(s);
    const auto zero = [](const morvik::AlignedBlock& b) {
        return std::all_of(b.data(), b.data() + b.size(), [](uint8_t v) { return v == 0; });
    };
    EXPECT_TRUE(zero(s->decoderOutput));
    EXPECT_TRUE(zero(s->original));
    s.reset();
    EXPECT_EQ(Vubo_Strova_CloseStream(kPort), 1);
    // Fresh buffers fault in over a thousand pages. Under a sanitizer only
    // the clearing is checked.
    if (!kSanitizedHeap) {
        EXPECT_LT(faults, 64);
    }
}

TEST(MorvikInputData, ErrorsAndModes)
{
    const uint8_t byte = 0;
    PortGuard guard(kPort);
    EXPECT_EQ(Vubo_Strova_InputData(kPort, &byte, 1), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_STATE);
    struct ModeCase {
        uint32_t mode;
        uint32_t remainAfterFailure;
    };
    for (const ModeCase c : {ModeCase{0, 0u}, ModeCase{1, 51000u}}) {
        Vubo_Strova_CloseStream(kPort);
        ASSERT_EQ(Vubo_Strova_SetStreamOpenMode(kPort, c.mode), 1);
        ASSERT_EQ(open(kPort, HeaderOptions{}, 51200), 1);
        EXPECT_EQ(Vubo_Strova_InputData(kPort, nullptr, 1), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
        EXPECT_EQ(Vubo_Strova_InputData(kPort, &byte, -1), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_ARGUMENT);
        const auto data = sequence(51200);
        ASSERT_EQ(Vubo_Strova_InputData(kPort, data.data(), 51000), 1);
        EXPECT_EQ(Vubo_Strova_GetSourceBufferRemain(kPort), 51000u);
        EXPECT_EQ(Vubo_Strova_InputData(kPort, data.data(), 200), 0);
        EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_BUFFER_FULL);
        EXPECT_EQ(Vubo_Strova_GetSourceBufferRemain(kPort), c.remainAfterFailure) << c.mode;
        EXPECT_EQ(Vubo_Strova_GetBufferValue(kPort, MORVIK_BUFFER_SOURCE), c.remainAfterFailure);
        EXPECT_EQ(Vubo_Strova_ResetBuffer(kPort, MORVIK_BUFFER_SOURCE), 1);
        EXPECT_EQ(Vubo_Strova_GetSourceBufferRemain(kPort), 0u);
    }
    Vubo_Strova_CloseStream(kPort);
    Vubo_Strova_SetStreamOpenMode(kPort, 0);
}

TEST(MorvikInputData, PutThatCannotTakeTheLockFails)
{
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}, 51200), 1);
    const auto data = sequence(100);
    ASSERT_EQ(Vubo_Strova_InputData(kPort, data.data(), 100), 1);
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        ASSERT_EQ(Vubo_Strova_LockLastKeyBuf(kPort, 2000), 1);
        locked.store(true);
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Vubo_Strova_UnlockLastKeyBuf(kPort);
    });
    ASSERT_TRUE(waitFor([&] { return locked.load(); }));
    Vubo_Strova_UnlockLastKeyBuf(kPort); // not the holder: nothing happens
    EXPECT_EQ(Vubo_Strova_InputData(kPort, data.data(), 10), 0);
    EXPECT_EQ(Vubo_Strova_GetLastError(kPort), MORVIK_ERR_BUFFER_FULL);
    done.store(true);
    holder.join();
    // Real-time mode kept what the ring held.
    EXPECT_EQ(Vubo_Strova_GetSourceBufferRemain(kPort), 100u);
}

TEST(MorvikInputData, ConcurrentPutGetAndResetStress)
{
    // A pusher, the consumer and resets from a third thread: with the resets
    // off, every byte arrives once and in order.
    for (bool withResets : {false, true}) {
        CSourceBuffer ring;
        ASSERT_TRUE(ring.allocate(4096, 2));
        constexpr uint32_t kTotal = 200000;
        std::atomic<bool> stop{false};
        std::thread pusher([&] {
            uint8_t chunk[97];
            uint32_t next = 0;
            while (next < kTotal && !stop.load()) {
                const uint32_t n = std::min<uint32_t>(97, kTotal - next);
                for (uint32_t i = 0; i < n; ++i)
                    chunk[i] = uint8_t((next + i) % 251);
                if (ring.put(chunk, n) == CSourceBuffer::PutResult::eStored)
                    next += n;
                else
                    std::this_thread::yield();
            }
        });
        std::thread resetter([&] {
            while (withResets && !stop.load()) {
                ring.reset();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        uint32_t received = 0;
        bool inOrder = true;
        uint8_t out[64];
        const auto end = std::chrono::steady_clock::now() +
                         (withResets ? std::chrono::milliseconds(300) : std::chrono::milliseconds(20000));
        while (received < kTotal && std::chrono::steady_clock::now() < end) {
            const uint32_t n = ring.get(out, sizeof out);
            for (uint32_t i = 0; i < n && !withResets; ++i)
                inOrder = inOrder && out[i] == uint8_t((received + i) % 251);
            received += n;
        }
        stop.store(true);
        pusher.join();
        resetter.join();
        if (!withResets) {
            EXPECT_EQ(received, kTotal);
            EXPECT_TRUE(inOrder);
        }
    }
}

TEST(MorvikInputData, ResetSourceBufferWhilePlaying)
{
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}, 200000), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 40; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 700);
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop.load()) {
            push(kPort, w.bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread resetter([&] {
        while (!stop.load()) {
            Vubo_Strova_ResetSourceBuffer(kPort);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    pusher.join();
    resetter.join();
    EXPECT_EQ(Vubo_Strova_Stop(kPort), 1);
    EXPECT_GT(Vubo_Strova_GetPlayedFrames(kPort), 0u);
}

// A reset while the port does not play (before the first play, and after a
// stop) loses nothing that is fed after it: every group reaches the decoder.
TEST(MorvikInputData, ResetWhileStoppedKeepsTheDataFedAfterIt)
{
    PortGuard guard(kPort);
    Collector c;
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    StreamWriter w(HeaderOptions{});
    for (int i = 0; i < 30; ++i)
        w.simpleGroup(i % 5 == 0 ? 0x1001 : 0x1003, 1, 700);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A stop forgets the decode callback.
        ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
        ASSERT_EQ(Vubo_Strova_ResetSourceBuffer(kPort), 1);
        ASSERT_TRUE(push(kPort, w.bytes()));
        ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
        ASSERT_TRUE(c.waitPictures(size_t(30 * (round + 1)))) << c.picturesCopy().size();
        const auto pictures = c.picturesCopy();
        // The stand-in decoder echoes each frame's serial: the round's first picture is the first group's.
        EXPECT_EQ(le32(pictures[size_t(30 * round)].bytes.data()), w.groups().front().serials.front());
        ASSERT_EQ(Vubo_Strova_Stop(kPort), 1);
    }
}

TEST(MorvikInputData, LastKeyBufferStartsAtTheLatestKeyGroup)
{
    Collector c;
    PortGuard guard(kPort);
    ASSERT_EQ(open(kPort, HeaderOptions{}), 1);
    EXPECT_EQ(Vubo_Strova_InitLastKeyBuf(kPort, 0), nullptr);
    uint8_t* first = Vubo_Strova_InitLastKeyBuf(kPort, 50000);
    ASSERT_NE(first, nullptr);
    uint8_t* buffer = Vubo_Strova_InitLastKeyBuf(kPort, 100000); // replaces the first one
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(Vubo_Strova_SetDecCallBackMend(kPort, Collector::onDecode, c.user()), 1);
    ASSERT_EQ(Vubo_Strova_Play(kPort, 0), 1);
    StreamWriter w(HeaderOptions{});
    w.simpleGroup(0x1001, 1, 3000);
    w.simpleGroup(0x1003, 1, 3000);
    w.simpleGroup(0x1001, 1, 3000); // the latest key group
    w.simpleGroup(0x1003, 1, 3000);
    w.simpleGroup(0x1003, 1, 3000);
    ASSERT_TRUE(push(kPort, w.bytes()));
    ASSERT_TRUE(c.waitPictures(5));
    const size_t key = w.groups()[2].offset;
    const uint32_t size = Vubo_Strova_GetLastKeyDataSize(kPort);
    ASSERT_EQ(size, w.bytes().size() - key);
    ASSERT_EQ(Vubo_Strova_LockLastKeyBuf(kPort, 2000), 1);
    EXPECT_TRUE(std::equal(buffer, buffer + size, w.bytes().begin() + long(key)));
    EXPECT_EQ(le32(buffer), 1u);
    EXPECT_EQ(le32(buffer + 24), 0x1001u);
    EXPECT_EQ(Vubo_Strova_UnlockLastKeyBuf(kPort), 1);
    EXPECT_EQ(Vubo_Strova_ReleaseLastKeyBuf(kPort), 1);
    EXPECT_EQ(Vubo_Strova_GetLastKeyDataSize(kPort), 0u);
}

}  // namespace source_buffer_test
