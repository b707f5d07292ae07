/*
 * Passes stream bytes from the thread that calls put() to the one that calls get(), through a ring
 * whose read and write indices are guarded by one timed lock. Equal indices mean an empty ring, so
 * put() never lets the write index catch up with the read index. get() also copies what it takes
 * into the last-key buffer, which trimLastKey() cuts back and lastKeySize() completes with the
 * unread bytes. Ring memory comes from a process-wide keep with a lock of its own, taken inside
 * the ring's lock and never the other way round.
 */
#include "morvik/port/stream/SourceBuffer.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "morvik/port/support/Trace.h"
#include "platform/kernel/Event.h"

namespace morvik {
namespace {
constexpr std::chrono::milliseconds kAllocWait(2000);
constexpr std::chrono::milliseconds kIoWait(1000);
constexpr unsigned kEmptySleepMs = 5;

// Rings of closed streams, kept for the next streams of any port: a fresh
// ring's pages fault in one by one as the first bytes pass, which on a busy
// or virtual machine costs more than the reception itself.
constexpr size_t kKeptRings = 8;
constexpr size_t kKeptBytes = size_t(16) << 20;

struct KeptRing {
    std::unique_ptr<uint8_t[]> block;
    size_t capacity = 0;
};

// Never destroyed: ports that live to the end of the process hand their
// rings back from their destructors.
std::mutex& keepLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<KeptRing>& keep()
{
    static auto* rings = new std::vector<KeptRing>;
    return *rings;
}

// The caller holds keepLock(), which is not recursive, so this must not take it again.
size_t keptBytesLocked()
{
    size_t total = 0;
    for (const KeptRing& r : keep())
        total += r.capacity;
    return total;
}

// A kept ring of at least `bytes` and at most twice that, else a fresh one
// (its contents undefined); null when the heap fails.
KeptRing takeRing(size_t bytes)
{
    {
        std::lock_guard lock(keepLock());
        auto& rings = keep();
        // The search runs from the newest ring down. A request for 1016 bytes accepts a capacity
        // of 1016 to 2033, so a small stream does not tie up a huge block.
        for (size_t i = rings.size(); i-- > 0;)
            if (rings[i].capacity >= bytes && rings[i].capacity / 2 <= bytes) {
                KeptRing r = std::move(rings[i]);
                rings.erase(rings.begin() + std::ptrdiff_t(i));
                return r;
            }
    }
    KeptRing r;
    r.block.reset(new (std::nothrow) uint8_t[bytes]);
    r.capacity = r.block ? bytes : 0;
    return r;
}

// The newest rings are kept (and taken first); the oldest make room.
void giveRing(std::unique_ptr<uint8_t[]> block, size_t capacity)
{
    // A block above the total limit is freed at once; this also lets the loop below end, since the
    // newest ring alone fits.
    if (!block || capacity > kKeptBytes)
        return;
    // It must be declared before the lock guard: locals are destroyed in reverse order, so the
    // lock is released first.
    std::vector<KeptRing> dropped; // freed outside the lock
    std::lock_guard lock(keepLock());
    auto& rings = keep();
    rings.push_back({std::move(block), capacity});
    while (rings.size() > kKeptRings || keptBytesLocked() > kKeptBytes) {
        dropped.push_back(std::move(rings.front()));
        rings.erase(rings.begin());
    }
}
} // namespace

CSourceBuffer::~CSourceBuffer()
{
    dropBlock();
}

size_t CSourceBuffer::keptRings(size_t* bytes)
{
    std::lock_guard lock(keepLock());
    if (bytes)
        *bytes = keptBytesLocked();
    return keep().size();
}

// Moving the block out leaves m_block null, so a second call does nothing. The callers reset the
// indices and m_ring themselves.
void CSourceBuffer::dropBlock()
{
    giveRing(std::move(m_block), m_capacity);
    m_capacity = 0;
}

bool CSourceBuffer::allocate(uint32_t size, int32_t port)
{
    if (size == 0)
        return false;
    std::unique_lock lock(m_lock, kAllocWait);
    if (!lock)
        return false;
    m_port = port;
    m_fired.store(false);
    // The sum is made in size_t, so that a size near 4 GiB does not wrap where size_t is 64-bit.
    const size_t bytes = size_t(size) + 16;
    // A block that fits the new size, by the same factor of two as in takeRing(), is used again
    // without touching the keep.
    if (!m_block || m_capacity < bytes || m_capacity / 2 > bytes) {
        dropBlock();
        KeptRing r = takeRing(bytes);
        if (!r.block) {
            // The old block is already given away here, so the stream has no ring and put()
            // answers eNoRing.
            m_ring = false;
            return false;
        }
        m_block = std::move(r.block);
        m_capacity = r.capacity;
    }
    m_last = size - 1;
    m_write = m_read = 0;
    m_ring = true;
    return true;
}

void CSourceBuffer::free()
{
    std::unique_lock lock(m_lock, kAllocWait);
    dropBlock();
    m_ring = false;
    m_write = m_read = 0;
    m_last = 0;
}

bool CSourceBuffer::hasRing() const
{
    return m_ring;
}

// The caller holds m_lock. With m_last 9, read index 8 and write index 2, the unread bytes have
// wrapped: 9 + 1 + 2 - 8 = 4.
uint32_t CSourceBuffer::heldLocked() const
{
    if (!m_ring)
        return 0;
    return m_write >= m_read ? m_write - m_read : m_last + 1 + m_write - m_read;
}

CSourceBuffer::PutResult CSourceBuffer::put(const uint8_t* data, uint32_t length)
{
    std::unique_lock lock(m_lock, kIoWait);
    if (!lock)
        return PutResult::eLockTimeout;
    if (!m_ring)
        return PutResult::eNoRing;
    // The sums below are made in 64 bits, because an index plus a large length could wrap in 32
    // and pass the room tests.
    const uint64_t w = m_write;
    const uint64_t r = m_read;
    const uint64_t last = m_last;
    uint8_t* ring = m_block.get();
    // The unread bytes wrap here, so the free room is one piece that ends before the read index.
    // Reaching that index would make a full ring look empty.
    if (w < r) {
        if (w + length >= r)
            return PutResult::eFull;
        std::memcpy(ring + w, data, length);
        m_write = uint32_t(w + length);
    } else if (w + length <= last) {
        std::memcpy(ring + w, data, length);
        m_write = uint32_t(w + length);
    } else if (w + length < r + last) {
        // The bytes wrap past the end. With m_last 9, write index 8, read index 4 and length 4,
        // two bytes go to 8 and 9, two to 0 and 1, and the write index becomes 2.
        const uint64_t first = last - w + 1;
        std::memcpy(ring + w, data, size_t(first));
        std::memcpy(ring, data + first, size_t(length - first));
        m_write = uint32_t(w + length - last - 1);
    } else {
        trace("PORT:%02d,the buffer is over!\r\n", m_port);
        return PutResult::eFull;
    }
    return PutResult::eStored;
}

uint32_t CSourceBuffer::get(uint8_t* destination, uint32_t length, oxp::Event* wake)
{
    uint32_t n = 0;
    uint32_t heldAfter = 0;
    {
        std::unique_lock lock(m_lock, kIoWait);
        if (lock) {
            // Without a ring the call returns at once, with neither the wait nor the callback.
            if (!m_ring)
                return 0;
            const uint32_t held = heldLocked();
            n = length < held ? length : held;
            if (n == 0)
                ++m_emptyGets;
            // The bytes up to the end of the block come first, then the rest from its start. With
            // m_last 9, read index 8 and 4 bytes to take, toEnd is 2 and the read index ends at 2.
            const uint32_t toEnd = m_last - m_read + 1;
            if (n <= toEnd) {
                std::memcpy(destination, m_block.get() + m_read, n);
            } else {
                std::memcpy(destination, m_block.get() + m_read, toEnd);
                std::memcpy(destination + toEnd, m_block.get(), n - toEnd);
            }
            m_read = uint32_t((uint64_t(m_read) + n) % (uint64_t(m_last) + 1));
            if (m_lastKeyAttached && n > 0) {
                const uint32_t room = uint32_t(m_lastKey.size()) - m_lastKeyUsed;
                if (!m_lastKeyHole && n < room) {
                    // The copy is made from the destination, where the bytes already lie in one
                    // piece even if they wrapped in the ring.
                    std::memcpy(m_lastKey.data() + m_lastKeyUsed, destination, n);
                    m_lastKeyUsed += n;
                } else {
                    // Nothing more is appended until the next key group trims the buffer.
                    m_lastKeyHole = true;
                    trace("PORT:%02d,LastKey over \r\n", m_port);
                }
            }
            heldAfter = heldLocked();
        }
    }
    // The wait and the callback come after the lock is released, so that put() can run meanwhile.
    if (n < length) {
        if (wake)
            wake->wait(kEmptySleepMs);
        else
            oxp::sleepMs(kEmptySleepMs);
    }
    MorvikSourceBufCallback cb = m_callback.load();
    if (cb && !m_fired.load() && heldAfter <= m_threshold.load()) {
        // The flag is set before the call, so that a rearm() made inside the callback is not
        // overwritten.
        m_fired.store(true);
        cb(m_port, heldAfter, m_callbackUser.load(), 0);
    }
    return n;
}

uint32_t CSourceBuffer::held()
{
    std::unique_lock lock(m_lock, kIoWait);
    return lock ? heldLocked() : 0;
}

// Drops the unread bytes only: the ring memory, the last-key buffer and the state of the low-water
// callback stay as they are.
void CSourceBuffer::reset()
{
    std::unique_lock lock(m_lock, kIoWait);
    if (lock)
        m_write = m_read = 0;
}

void CSourceBuffer::setCallback(uint32_t threshold, MorvikSourceBufCallback callback, uintptr_t user)
{
    // The callback is stored last and loaded first in get(), so a newly seen callback finds its
    // threshold and user value in place. A callback that has fired stays silent until rearm().
    m_threshold.store(threshold);
    m_callbackUser.store(user);
    m_callback.store(callback);
}

uint8_t* CSourceBuffer::attachLastKey(uint32_t capacity)
{
    if (capacity == 0)
        return nullptr;
    std::unique_lock lock(m_lock, kIoWait);
    if (!lock)
        return nullptr;
    try {
        // The new buffer is built before the swap, so when memory is short the earlier one stays
        // attached with its contents.
        std::vector<uint8_t> fresh(capacity, 0);
        m_lastKey.swap(fresh);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    m_lastKeyUsed = 0;
    m_lastKeyHole = false;
    m_lastKeyAttached = true;
    return m_lastKey.data();
}

bool CSourceBuffer::releaseLastKey()
{
    std::unique_lock lock(m_lock, kIoWait);
    if (!lock)
        return false; // a holder of the lock may still read the buffer
    // Swapping with an empty vector gives the memory back; clear() would keep it.
    std::vector<uint8_t>().swap(m_lastKey);
    m_lastKeyUsed = 0;
    m_lastKeyHole = false;
    m_lastKeyAttached = false;
    return true;
}

void CSourceBuffer::trimLastKey(uint32_t length)
{
    std::unique_lock lock(m_lock, kIoWait);
    if (!lock || !m_lastKeyAttached)
        return;
    if (m_lastKeyHole) {
        // The buffer missed bytes: start again with this key group's bytes
        // only when they are all still there.
        if (length > m_lastKeyUsed) {
            m_lastKeyUsed = 0;
            return;
        }
    }
    if (length < m_lastKeyUsed) {
        // The two ranges may overlap, hence memmove: with 100 bytes used and length 60, bytes 40
        // to 99 move to the front.
        std::memmove(m_lastKey.data(), m_lastKey.data() + (m_lastKeyUsed - length), length);
        m_lastKeyUsed = length;
    }
    m_lastKeyHole = false;
}

uint32_t CSourceBuffer::lastKeySize()
{
    std::unique_lock lock(m_lock, kIoWait);
    if (!lock || !m_lastKeyAttached || m_lastKeyHole)
        return 0;
    const uint32_t room = uint32_t(m_lastKey.size()) - m_lastKeyUsed;
    const uint32_t pending = heldLocked();
    if (pending <= room && pending > 0) {
        uint8_t* dest = m_lastKey.data() + m_lastKeyUsed;
        const uint32_t toEnd = m_last - m_read + 1;
        if (pending <= toEnd) {
            std::memcpy(dest, m_block.get() + m_read, pending);
        } else {
            std::memcpy(dest, m_block.get() + m_read, toEnd);
            std::memcpy(dest + toEnd, m_block.get(), pending - toEnd);
        }
        // Neither m_lastKeyUsed nor the read index moves: a later get() takes the same bytes and
        // appends them at the same place.
        return m_lastKeyUsed + pending;
    }
    // The unread bytes do not fit: only the kept bytes are valid.
    return m_lastKeyUsed;
}

bool CSourceBuffer::lockFor(uint32_t timeoutMs)
{
    if (!m_lock.try_lock_for(std::chrono::milliseconds(timeoutMs)))
        return false;
    // The owner is recorded only once the lock is held, so that unlockIfOwner() can turn away
    // other threads.
    m_exportOwner.store(std::this_thread::get_id());
    ++m_exportDepth;
    return true;
}

void CSourceBuffer::unlockIfOwner()
{
    if (m_exportOwner.load() != std::this_thread::get_id() || m_exportDepth == 0)
        return;
    // The owner is cleared before the unlock; afterwards it could erase the id of the next thread
    // to take the lock.
    if (--m_exportDepth == 0)
        m_exportOwner.store(std::thread::id());
    m_lock.unlock();
}

} // namespace morvik
