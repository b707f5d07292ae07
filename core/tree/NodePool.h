// Memory for the settings tree's bulk: CNodePool hands out slots of one size
// (the nodes), LargeBlockAllocator the large tables. Both take big blocks
// straight from the system. Node slabs ask for huge pages where the system
// grants them on request: a tree of millions of nodes otherwise pays a page
// fault for every 4 KiB it first touches. The large tables are made present
// in whole blocks before use (populateLargeBlock), so normal pages cost them
// no faults one by one; in a virtual machine that hands free memory back to
// its host, fresh huge pages cost several times as much to clear.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace ox {

// A block of bytes (a multiple of kLargePageBytes) on a kLargePageBytes
// boundary, zeroed, huge pages requested unless hugePages is false; null
// when out of memory.
inline constexpr size_t kLargePageBytes = 2 * 1024 * 1024;
void* mapLargeBlock(size_t bytes, bool hugePages = true);
void unmapLargeBlock(void* block, size_t bytes);
// Makes the whole pages of [p, p + bytes) present and writable without
// changing what they hold, so that the first writes there pay no page fault.
void populateLargeBlock(void* p, size_t bytes);

// Allocator for big arrays of types whose value-initialised form is all
// zero bytes: a block of kLargePageBytes or more is mapped with
// mapLargeBlock in normal pages, a smaller one comes from the heap and is zeroed. Value
// initialisation writes nothing, so a large array made costs no page until
// it is touched. Hence an array is made at its size and never resized: one
// that shrinks and grows again within its capacity would keep old values.
template <class T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {
    }
    static size_t mappedBytes(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        return bytes < kLargePageBytes ? 0 : (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    }
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        if (const size_t mapped = mappedBytes(n)) {
            void* block = mapLargeBlock(mapped, false);
            if (!block)
                throw std::bad_alloc();
            return static_cast<T*>(block);
        }
        void* heap = ::operator new(n * sizeof(T));
        std::memset(heap, 0, n * sizeof(T));
        return static_cast<T*>(heap);
    }
    // The memory is zero already.
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (const size_t mapped = mappedBytes(n))
            unmapLargeBlock(p, mapped);
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace ox

// CNodePool: slots of one size from slabs of kLargePageBytes. A freed slot
// goes back to its own slab; a slab whose slots are all free is kept for
// the next nodes while fewer than keptEmptySlabs are kept, else given back:
// memory the system hands out afresh costs a page fault per page again, so
// a tree that is emptied and filled again (an import that replaces the
// recorder list) reuses what it held. Thread-safe; its own mutex is taken inside and never held while
// calling out, so it nests inside any other lock.
class CNodePool {
public:
    static constexpr size_t kSlabBytes = ox::kLargePageBytes;
    // 2 GiB: room for the nodes of a few large trees.
    static constexpr size_t kKeptEmptySlabs = 1024;

    explicit CNodePool(size_t objectBytes, size_t keptEmptySlabs = kKeptEmptySlabs);
    ~CNodePool();
    CNodePool(const CNodePool&) = delete;
    CNodePool& operator=(const CNodePool&) = delete;

    // A slot of at least objectBytes, aligned for any object; null when out
    // of memory.
    void* allocate();
    // Up to `count` slots under one lock, into slots; the number given
    // (fewer only when out of memory).
    size_t allocateMany(void** slots, size_t count);
    // Gives back a slot of this pool (null does nothing).
    void release(void* slot);
    // Gives back `count` slots of this pool under one lock (nulls do nothing).
    void releaseMany(void* const* slots, size_t count);
    // Slabs made ahead: kept empty with their memory present, so that
    // allocate() takes them without first touches of fresh memory. Meant
    // for threads of their own while another one allocates; the lock is not
    // held while memory is made present. They are made of normal pages: in
    // a virtual machine that hands free memory back to its host, huge pages
    // are taken from that memory first and their first touches cost several
    // times as much; a thread of its own pays the page faults instead.
    //
    // The slabs that `slots` more slots need beyond the empty ones kept, at
    // most as many as may still be kept.
    size_t slabsAheadFor(size_t slots) const;
    // One slab made ahead; false when out of memory or when no more empty
    // slabs may be kept.
    bool makeSlabAhead();
    // slabsAheadFor(slots) slabs made ahead, until stop is set; the slabs made.
    size_t prepareSlots(size_t slots, const std::atomic<bool>& stop);

    size_t slotBytes() const { return m_slotBytes; }
    size_t slotsPerSlab() const { return m_slotsPerSlab; }
    // Diagnostics: slabs held (the kept empty ones included), empty slabs
    // kept, and slots handed out.
    size_t slabCount() const;
    size_t emptySlabCount() const;
    size_t liveCount() const;

private:
    struct Slab;
    Slab* newSlab();
    // The slab in fresh memory of kSlabBytes; the lock held.
    Slab* slabIn(void* memory);
    void unlinkPartial(Slab* slab);
    void pushPartial(Slab* slab);
    void freeSlab(Slab* slab);
    void releaseLocked(void* slot);
    void* allocateLocked();
    uint8_t* slotAt(Slab* slab, size_t index) const;

    size_t m_slotBytes = 0;
    size_t m_firstSlot = 0; // offset of slot 0 in a slab
    size_t m_slotsPerSlab = 0;
    size_t m_keptEmptySlabs = 0;

    // Guards everything below.
    mutable std::mutex m_mutex;
    Slab* m_partial = nullptr; // slabs with a free slot, the last one freed into first
    Slab* m_empty = nullptr;   // empty slabs kept back, linked through next
    size_t m_emptyCount = 0;
    size_t m_slabs = 0;
    size_t m_live = 0;
};
