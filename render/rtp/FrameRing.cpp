/*
 * Passes a fixed set of buffers round in a circle by moving counts: free, producer-held, filled,
 * consumer-held and free again. The acquire calls pick the buffer and advance an index;
 * commitWrite and releaseRead only change counts, so each side must finish its buffers in the
 * order it acquired them. No call waits for a buffer: an acquire returns null when there is none.
 */
#include "render/rtp/FrameRing.h"

#include "core/data/Buffer.h"
#include "render/rtp/FrameAssembler.h"

CFrameRing::CFrameRing()
{
    m_lock.Init();
}

CFrameRing::~CFrameRing()
{
    freeBlocks();
}

void CFrameRing::freeBlocks()
{
    for (int32_t i = 0; i < m_capacity; ++i) {
        FreeBlock(m_buffers[i].data);
        m_buffers[i].data = nullptr;
        m_buffers[i].capacity = 0;
    }
}

void CFrameRing::setCapacity(int32_t capacity)
{
    CFrameRingLock hold(*this);
    // Must come before m_capacity changes, since freeBlocks walks the old array by it.
    freeBlocks();
    m_capacity = capacity > 0 ? capacity : 0;
    m_buffers = m_capacity ? std::make_unique<CBuffer[]>(static_cast<size_t>(m_capacity)) : nullptr;
    // Takes the lock a second time, which works because it is recursive.
    reset();
}

void CFrameRing::reset()
{
    CFrameRingLock hold(*this);
    // Buffers held by either side count as free again; their data blocks stay allocated.
    m_free = m_capacity;
    m_filled = 0;
    m_consumerHeld = 0;
    m_producerHeld = 0;
    m_readIndex = 0;
    m_writeIndex = 0;
}

CBuffer* CFrameRing::acquireRead()
{
    CFrameRingLock hold(*this);
    if (m_filled <= 0)
        return nullptr;
    --m_filled;
    ++m_consumerHeld;
    CBuffer* b = &m_buffers[m_readIndex];
    m_readIndex = (m_readIndex + 1) % m_capacity;
    return b;
}

void CFrameRing::releaseRead()
{
    CFrameRingLock hold(*this);
    // After a reset nothing is held, so a late release changes nothing.
    if (m_consumerHeld > 0) {
        --m_consumerHeld;
        ++m_free;
    }
}

CBuffer* CFrameRing::acquireWrite()
{
    CFrameRingLock hold(*this);
    if (m_free <= 0)
        return nullptr;
    --m_free;
    ++m_producerHeld;
    CBuffer* b = &m_buffers[m_writeIndex];
    m_writeIndex = (m_writeIndex + 1) % m_capacity;
    return b;
}

void CFrameRing::commitWrite()
{
    CFrameRingLock hold(*this);
    if (m_producerHeld > 0) {
        --m_producerHeld;
        ++m_filled;
    }
}

bool CFrameRing::hasData()
{
    CFrameRingLock hold(*this);
    return m_filled > 0;
}

bool CFrameRing::hasFree()
{
    CFrameRingLock hold(*this);
    return m_free > 0;
}

CBuffer* CFrameRing::at(int32_t k)
{
    CFrameRingLock hold(*this);
    if (m_capacity == 0 || k < 0)
        return nullptr;
    // Wraps round the ring without checking that the buffer is filled.
    return &m_buffers[(m_readIndex + k) % m_capacity];
}
