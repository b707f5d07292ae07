/*
 * Holds received bytes in a growable ring and a parallel list of records that says how the bytes
 * divide into pieces. Create must succeed before Push stores anything; Push then appends bytes and
 * record under the ring's mutex, so a drainer holding the same lock sees both or neither in
 * progress.
 */
#include "tracks/queue/DataQueue.h"

#include <climits>
#include <new>

#include "core/data/ByteBuffer.h"
#include "core/data/CopyMemory.h"
#include "core/data/CpuFeatures.h"
#include "core/log/Trace.h"

CDataQueue::CDataQueue()
{
    Reset();
}

CDataQueue::~CDataQueue()
{
    Release();
}

void CDataQueue::Reset()
{
    // Only drops the pointer; Release deletes the ring first. Flag and owner keep their values.
    m_ring = nullptr;
    m_records.clear();
    SetError(0);
    SetState(0);
}

void CDataQueue::Release()
{
    delete m_ring;
    Reset();
}

bool CDataQueue::Create(int32_t sizeBytes)
{
    Release();
    if (sizeBytes < 0)
        return false;
    auto* ring = new (std::nothrow) CRingBuffer(sizeBytes);
    if (!ring)
        return false;
    // A size other than the requested one means the ring got no memory. Zero is accepted, leaving
    // the growth to Push.
    if (sizeBytes > 0 && ring->size() != sizeBytes) {
        delete ring;
        Trace("CDataQueue: no memory for a ring of %d bytes\n", sizeBytes);
        return false;
    }
    ring->setCopyFunction(ChooseCopyMemory(QueryCpuFeatures()));
    m_ring = ring;
    SetFlag(0);
    return true;
}

void CDataQueue::LockQueue()
{
    if (m_ring)
        m_ring->lock();
}

void CDataQueue::UnlockQueue()
{
    if (m_ring)
        m_ring->unlock();
}

bool CDataQueue::Push(const void* data, const DataQueueRecord& record)
{
    if (GetError() != 0)
        return true;
    if (!m_ring || record.byteCount < 0 || (!data && record.byteCount > 0))
        return false;
    m_ring->lock();
    bool ok = true;
    const int freeBytes = m_ring->freeBytes();
    // Only the shortfall is added: 100 bytes with 30 free grow the ring by 70. The INT32_MAX test
    // keeps the new size within an int32.
    const int missing = record.byteCount - freeBytes;
    if (missing > 0 && (missing > INT32_MAX - m_ring->size() || !m_ring->grow(missing))) {
        Trace("CDataQueue: ring cannot grow by %d bytes\n", record.byteCount - freeBytes);
        ok = false;
    }
    if (ok)
        ok = m_ring->write(data, record.byteCount);
    if (ok) {
        try {
            m_records.push_back(record);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    m_ring->unlock();
    return ok;
}

bool CDataQueue::Compact()
{
    if (!m_ring)
        return true;
    m_ring->lock();
    const bool ok = m_ring->shrinkToContent();
    m_ring->unlock();
    return ok;
}
