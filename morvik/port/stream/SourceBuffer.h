// The source ring buffer of a port: the caller pushes stream bytes on its own
// thread, the decode thread takes them out. One byte always stays free, so a
// ring of n bytes holds n - 1. A low-water callback fires once when the bytes
// held fall to its threshold, until re-armed. An optional last-key buffer
// keeps the bytes from the latest key group onwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "morvik/port/support/TimedMutex.h"
#include <thread>
#include <vector>

#include "morvik/Morvik.h"
#include "platform/kernel/Event.h"

namespace morvik {

class CSourceBuffer {
public:
    enum class PutResult { eStored, eFull, eNoRing, eLockTimeout };

    CSourceBuffer() = default;
    ~CSourceBuffer();
    CSourceBuffer(const CSourceBuffer&) = delete;
    CSourceBuffer& operator=(const CSourceBuffer&) = delete;

    // Makes a ring of `size` bytes (holding size - 1). False for size 0, no
    // memory or a lock not taken within 2000 ms. Its memory is the ring of an
    // earlier stream when one that fits was kept (see free()), and is not
    // cleared: only bytes put in are read out.
    bool allocate(uint32_t size, int32_t port);
    // Drops the ring; its memory is kept for the next ring of any port while
    // the keep has room, so that a new stream faults in no fresh pages.
    void free();
    // Rings' memory kept for the next allocate, and its bytes (for tests).
    static size_t keptRings(size_t* bytes = nullptr);
    bool hasRing() const;

    PutResult put(const uint8_t* data, uint32_t length);
    // Takes up to `length` bytes; waits 5 ms when fewer came (ended early by
    // `wake`), then fires the low-water callback when due. Returns the bytes
    // taken.
    uint32_t get(uint8_t* destination, uint32_t length, oxp::Event* wake = nullptr);
    uint32_t held();
    void reset();

    void setCallback(uint32_t threshold, MorvikSourceBufCallback callback, uintptr_t user);
    void rearm() { m_fired.store(false); }

    // Last-key buffer. attach() replaces an earlier buffer (whose address is
    // then invalid) and returns the new one, null on failure.
    uint8_t* attachLastKey(uint32_t capacity);
    // False, the buffer kept, when the lock was not had within 1000 ms.
    bool releaseLastKey();
    // Keeps only the last `length` bytes of the last-key buffer and accepts
    // appends again after a drop.
    void trimLastKey(uint32_t length);
    // Used bytes plus the ring's unread bytes copied behind them when they
    // fit; 0 while the buffer misses bytes since the last trim.
    uint32_t lastKeySize();

    // The ring's lock for the last-key exports, owned by the calling thread.
    bool lockFor(uint32_t timeoutMs);
    void unlockIfOwner();

    uint32_t capacityForTest() const { return m_last + 1; }
    // Takes that found the ring empty: one after the last put means the
    // reader has used up everything it was given.
    uint32_t emptyGets() const { return m_emptyGets.load(); }

private:
    uint32_t heldLocked() const;

    TimedMutex m_lock; // guards the ring and the last-key buffer
    void dropBlock();

    std::unique_ptr<uint8_t[]> m_block; // the ring (size + 16 bytes)
    size_t m_capacity = 0;              // bytes of m_block
    uint32_t m_last = 0;               // size - 1
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    bool m_ring = false;
    int32_t m_port = 0;

    std::atomic<MorvikSourceBufCallback> m_callback{nullptr};
    std::atomic<uintptr_t> m_callbackUser{0};
    std::atomic<uint32_t> m_threshold{0};
    std::atomic<bool> m_fired{false};
    std::atomic<uint32_t> m_emptyGets{0};

    // Last-key buffer, under m_lock.
    std::vector<uint8_t> m_lastKey;
    uint32_t m_lastKeyUsed = 0;
    bool m_lastKeyAttached = false;
    bool m_lastKeyHole = false; // bytes were dropped since the last trim

    std::atomic<std::thread::id> m_exportOwner{}; // thread holding the lock through LockLastKeyBuf
    int m_exportDepth = 0;                         // its lock count, touched by that thread only
};

} // namespace morvik
