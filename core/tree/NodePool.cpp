/*
 * Carves 2 MiB slabs, mapped straight from the system, into slots of equal size. A slab is in the
 * partial list while some of its slots are used and some free, in the empty list when kept with
 * none used, and in no list when full. allocateLocked and releaseLocked move it between these as
 * its used count changes. Public methods take m_mutex around that shared state; the private
 * helpers take no lock themselves.
 */
#include "core/tree/NodePool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

// Under the address sanitizer a free slot is poisoned, and the slabs are
// searched for pointers by the leak checker (the heap blocks of a node are
// held only from there). GCC tells of the sanitizer by __SANITIZE_ADDRESS__,
// clang by __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define OX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(OX_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define OX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define OX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define OX_LEAK_ROOT(p, n) __lsan_register_root_region((p), (n))
#define OX_NO_LEAK_ROOT(p, n) __lsan_unregister_root_region((p), (n))
#else
#define OX_POISON(p, n) ((void)(p), (void)(n))
#define OX_UNPOISON(p, n) ((void)(p), (void)(n))
#define OX_LEAK_ROOT(p, n) ((void)(p), (void)(n))
#define OX_NO_LEAK_ROOT(p, n) ((void)(p), (void)(n))
#endif

namespace ox {

void* mapLargeBlock(size_t bytes, bool hugePages)
{
    // Mapped with room to cut an aligned block out of it: a huge page needs
    // an aligned address.
    const size_t span = bytes + kLargePageBytes;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // For 2 MiB mapped at 0x7f0000300000 the span is 4 MiB: aligned becomes 0x7f0000400000, and
    // the 1 MiB before it and the 1 MiB after the block are unmapped.
    const uintptr_t aligned = (start + kLargePageBytes - 1) & ~(uintptr_t{kLargePageBytes} - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (start + span > aligned + bytes)
        munmap(reinterpret_cast<void*>(aligned + bytes), start + span - aligned - bytes);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: the result is ignored, since the block works with normal pages too.
    if (hugePages)
        madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void populateLargeBlock(void* p, size_t bytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded inwards, so partly covered pages are left out. With 4 KiB pages, p = 0x1100 and
    // 0x3000 bytes give 0x2000 to 0x4000, two pages.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (to <= from)
        return;
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0)
        return;
    // A kernel without it: a write of the byte each page already holds.
    for (uintptr_t at = from; at < to; at += page) {
        // volatile keeps the compiler from dropping a store that changes nothing. Load and store
        // are separate steps, so no other thread may write these bytes meanwhile.
        volatile uint8_t* b = reinterpret_cast<volatile uint8_t*>(at);
        *b = *b;
    }
}

void unmapLargeBlock(void* block, size_t bytes)
{
    if (block)
        munmap(block, bytes);
}

} // namespace ox

// Every slab starts on a kSlabBytes boundary, so a slot finds its slab by
// rounding its address down.
struct CNodePool::Slab {
    // Used in the partial list only; the empty list is singly linked.
    Slab* prev = nullptr;
    Slab* next = nullptr;
    void* freeList = nullptr; // freed slots, linked through their first word
    size_t used = 0;          // slots handed out
    // Slots below this index are either in use or in freeList, also after the slab has become
    // empty and is reused.
    size_t untouched = 0;     // slots from here on were never handed out
    // False for full and for kept empty slabs; releaseLocked decides by it whether to link or
    // unlink.
    bool inPartial = false;
};

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

size_t roundUp(size_t n)
{
    // With kAlign 16, 40 becomes 48 and 48 stays 48.
    return (n + kAlign - 1) / kAlign * kAlign;
}

} // namespace

// A slot holds at least a pointer, because a freed one stores the free list link. With 16-byte
// alignment and a 48-byte Slab, objects of 100 bytes get slots of 112, and (2097152 - 48) / 112
// gives 18724 per slab. An object too big for a slab gives 0, and allocate() then returns null.
CNodePool::CNodePool(size_t objectBytes, size_t keptEmptySlabs)
    : m_slotBytes(roundUp(objectBytes < sizeof(void*) ? sizeof(void*) : objectBytes)),
      m_firstSlot(roundUp(sizeof(Slab))),
      m_slotsPerSlab((kSlabBytes - m_firstSlot) / m_slotBytes),
      m_keptEmptySlabs(keptEmptySlabs)
{
}

CNodePool::~CNodePool()
{
    // Only empty slabs are given back: a slot still in use stays valid.
    while (m_empty) {
        // Read first: the header lies in the memory that freeSlab unmaps.
        Slab* next = m_empty->next;
        freeSlab(m_empty);
        m_empty = next;
    }
    for (Slab* s = m_partial; s;) {
        Slab* next = s->next;
        if (s->used == 0)
            freeSlab(s);
        s = next;
    }
}

uint8_t* CNodePool::slotAt(Slab* slab, size_t index) const
{
    return reinterpret_cast<uint8_t*>(slab) + m_firstSlot + index * m_slotBytes;
}

CNodePool::Slab* CNodePool::newSlab()
{
    if (m_slotsPerSlab == 0)
        return nullptr;
    void* memory = ox::mapLargeBlock(kSlabBytes);
    return memory ? slabIn(memory) : nullptr;
}

CNodePool::Slab* CNodePool::slabIn(void* memory)
{
    Slab* slab = new (memory) Slab;
    ++m_slabs;
    OX_LEAK_ROOT(memory, kSlabBytes);
    OX_POISON(slotAt(slab, 0), m_slotsPerSlab * m_slotBytes);
    return slab;
}

size_t CNodePool::slabsAheadFor(size_t slots) const
{
    if (m_slotsPerSlab == 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slabs = (slots + m_slotsPerSlab - 1) / m_slotsPerSlab;
    // With 100 slots per slab, 250 slots need 3 slabs; one kept empty leaves 2 to make, or 1 if
    // only 2 may be kept. Free slots in partial slabs are not counted.
    const size_t room = m_keptEmptySlabs > m_emptyCount ? m_keptEmptySlabs - m_emptyCount : 0;
    return std::min(slabs > m_emptyCount ? slabs - m_emptyCount : 0, room);
}

bool CNodePool::makeSlabAhead()
{
    if (m_slotsPerSlab == 0)
        return false;
    void* memory = ox::mapLargeBlock(kSlabBytes, false);
    if (!memory)
        return false;
    // Written page by page instead of populated with madvise: a page fault
    // holds only its mapping's own lock, while madvise holds the process's
    // map lock, on which another thread's heap growth waits.
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < kSlabBytes; at += page)
        static_cast<volatile uint8_t*>(memory)[at] = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    Slab* slab = slabIn(memory);
    // Checked again under the lock, as other threads may have filled the empty list since
    // slabsAheadFor looked. slabIn has run by then, so freeSlab has its count and sanitizer marks
    // to undo.
    if (m_emptyCount >= m_keptEmptySlabs) {
        freeSlab(slab);
        return false;
    }
    slab->next = m_empty;
    m_empty = slab;
    ++m_emptyCount;
    return true;
}

size_t CNodePool::prepareSlots(size_t slots, const std::atomic<bool>& stop)
{
    const size_t wanted = slabsAheadFor(slots);
    size_t made = 0;
    // stop is read before each slab, so one already begun is still finished.
    while (made < wanted && !stop.load(std::memory_order_relaxed) && makeSlabAhead())
        ++made;
    return made;
}

void CNodePool::freeSlab(Slab* slab)
{
    // Undone before unmapping, so that no marks stay on addresses the system may map again. The
    // slab must already be out of both lists.
    OX_UNPOISON(slotAt(slab, 0), m_slotsPerSlab * m_slotBytes);
    OX_NO_LEAK_ROOT(slab, kSlabBytes);
    slab->~Slab();
    ox::unmapLargeBlock(slab, kSlabBytes);
    --m_slabs;
}

void CNodePool::pushPartial(Slab* slab)
{
    slab->prev = nullptr;
    slab->next = m_partial;
    if (m_partial)
        m_partial->prev = slab;
    m_partial = slab;
    slab->inPartial = true;
}

void CNodePool::unlinkPartial(Slab* slab)
{
    if (slab->prev)
        slab->prev->next = slab->next;
    else
        m_partial = slab->next;
    if (slab->next)
        slab->next->prev = slab->prev;
    slab->prev = slab->next = nullptr;
    slab->inPartial = false;
}

void* CNodePool::allocate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return allocateLocked();
}

size_t CNodePool::allocateMany(void** slots, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // On failure slots[i] is null, later entries are untouched, and the caller owns the first i
    // slots.
    for (size_t i = 0; i < count; ++i)
        if (!(slots[i] = allocateLocked()))
            return i;
    return count;
}

void* CNodePool::allocateLocked()
{
    if (!m_partial) {
        Slab* slab = m_empty;
        if (slab) {
            // Taken off before pushPartial, which overwrites next.
            m_empty = slab->next;
            --m_emptyCount;
        } else {
            slab = newSlab();
        }
        if (!slab)
            return nullptr;
        pushPartial(slab);
    }
    Slab* slab = m_partial;
    uint8_t* slot;
    if (slab->freeList) {
        slot = static_cast<uint8_t*>(slab->freeList);
        // Must precede the read of the link stored in the slot.
        OX_UNPOISON(slot, m_slotBytes);
        slab->freeList = *reinterpret_cast<void**>(slot);
    } else {
        // In range: with freeList empty, untouched equals used, and a slab in the partial list has
        // used below m_slotsPerSlab.
        slot = slotAt(slab, slab->untouched++);
        OX_UNPOISON(slot, m_slotBytes);
    }
    // A full slab is then reachable only through the addresses of its slots.
    if (++slab->used == m_slotsPerSlab)
        unlinkPartial(slab);
    ++m_live;
    return slot;
}

void CNodePool::release(void* slot)
{
    if (!slot)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked(slot);
}

void CNodePool::releaseMany(void* const* slots, size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < count; ++i)
        if (slots[i])
            releaseLocked(slots[i]);
}

void CNodePool::releaseLocked(void* slot)
{
    // Slot 0x7f0000412340 gives slab 0x7f0000400000. A pointer from elsewhere would yield a false
    // header.
    Slab* slab = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(slot) & ~(uintptr_t{kSlabBytes} - 1));
    *static_cast<void**>(slot) = slab->freeList;
    slab->freeList = slot;
    // After the link is written, since the slot may not be touched once poisoned.
    OX_POISON(slot, m_slotBytes);
    --m_live;
    if (--slab->used == 0) {
        // A slab with a single slot goes from full to empty without being in the list.
        if (slab->inPartial)
            unlinkPartial(slab);
        if (m_emptyCount >= m_keptEmptySlabs) {
            freeSlab(slab);
        } else {
            slab->next = m_empty;
            m_empty = slab;
            ++m_emptyCount;
        }
        return;
    }
    // The slab was full until now; at the head, it serves the next allocation.
    if (!slab->inPartial)
        pushPartial(slab);
}

// Each of these counts takes the lock on its own, so two read in turn may belong to different
// moments.
size_t CNodePool::slabCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slabs;
}

size_t CNodePool::emptySlabCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_emptyCount;
}

size_t CNodePool::liveCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}
