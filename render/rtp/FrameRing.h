// CFrameRing: the fixed ring of frame buffers between the RTP session (the
// producer, on the poll thread) and the client's controller (the consumer).
// Invariant: filled + free + consumer-held + producer-held = capacity.
// Every operation takes the ring's recursive lock; callers also hold it
// across several calls. The ring frees its buffers' data blocks only when it
// is destroyed or given a new capacity.
#pragma once

#include <cstdint>
#include <memory>

#include "core/log/WorkerThread.h"

class CBuffer;

class CFrameRing {
public:
    CFrameRing();
    ~CFrameRing();
    CFrameRing(const CFrameRing&) = delete;
    CFrameRing& operator=(const CFrameRing&) = delete;

    void setCapacity(int32_t capacity);
    void reset();
    CBuffer* acquireRead();
    void releaseRead();
    CBuffer* acquireWrite();
    void commitWrite();
    bool hasData();
    bool hasFree();
    // The buffer k places after the read index (null without buffers).
    CBuffer* at(int32_t k);
    CTimedSemaphore& event() { return m_event; }

    void lock() { m_lock.Lock(); }
    void unlock() { m_lock.Unlock(); }

    int32_t filledCount() const { return m_filled; }
    int32_t freeCount() const { return m_free; }
    int32_t consumerHeld() const { return m_consumerHeld; }
    int32_t producerHeld() const { return m_producerHeld; }
    int32_t capacity() const { return m_capacity; }

private:
    void freeBlocks();

    // All guarded by m_lock.
    int32_t m_filled = 0;
    int32_t m_free = 0;
    std::unique_ptr<CBuffer[]> m_buffers;
    int32_t m_readIndex = 0;
    int32_t m_writeIndex = 0;
    int32_t m_consumerHeld = 0;
    int32_t m_producerHeld = 0;
    int32_t m_capacity = 0;
    CSimpleMutex m_lock;
    CTimedSemaphore m_event; // set when frames are ready for the consumer
};

// Holds the ring's lock for a scope.
class CFrameRingLock {
public:
    explicit CFrameRingLock(CFrameRing& ring) : m_ring(ring) { m_ring.lock(); }
    ~CFrameRingLock() { m_ring.unlock(); }
    CFrameRingLock(const CFrameRingLock&) = delete;
    CFrameRingLock& operator=(const CFrameRingLock&) = delete;

private:
    CFrameRing& m_ring;
};
