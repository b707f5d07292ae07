// Frame store memory of ended decoders and ended streams, kept for the next
// ones: the pages of a fresh store fault in one by one, which on a busy or
// virtual machine costs more than decoding a few pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A block of at least `bytes`, 64-byte aligned: a kept one that fits (at most
// twice the size asked), else a fresh one. Its contents are undefined. Null
// when the heap fails. `*capacity` gets the block's true size.
uint8_t* TakeFrameStore(size_t bytes, size_t* capacity);

// Hands a block of TakeFrameStore back (`capacity` as it was given); it is
// kept for the next taker while the pool has room, else freed. Null is
// ignored. Any thread.
void GiveFrameStore(uint8_t* block, size_t capacity);

// Blocks and bytes the pool holds now (for tests).
size_t KeptFrameStores(size_t* bytes = nullptr);

// Owns one block of the pool; handing it back on reset or destruction.
class CFrameStoreBlock {
public:
    CFrameStoreBlock() = default;
    ~CFrameStoreBlock() { reset(); }
    CFrameStoreBlock(const CFrameStoreBlock&) = delete;
    CFrameStoreBlock& operator=(const CFrameStoreBlock&) = delete;
    CFrameStoreBlock(CFrameStoreBlock&& other) noexcept : m_data(other.m_data), m_capacity(other.m_capacity)
    {
        other.m_data = nullptr;
        other.m_capacity = 0;
    }
    CFrameStoreBlock& operator=(CFrameStoreBlock&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            other.m_data = nullptr;
            other.m_capacity = 0;
        }
        return *this;
    }
    // Keeps the block when it holds `bytes` already, else swaps it for one
    // of the pool. False when the heap fails (the block is then empty).
    bool fit(size_t bytes)
    {
        if (m_data && m_capacity >= bytes && m_capacity / 2 <= bytes)
            return true;
        reset();
        m_data = TakeFrameStore(bytes, &m_capacity);
        return m_data != nullptr;
    }
    void reset()
    {
        GiveFrameStore(m_data, m_capacity);
        m_data = nullptr;
        m_capacity = 0;
    }
    uint8_t* get() const { return m_data; }
    size_t capacity() const { return m_capacity; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    uint8_t* m_data = nullptr;
    size_t m_capacity = 0;
};
