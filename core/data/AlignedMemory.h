// Aligned working memory of the picture routines.
#pragma once

#include <cstddef>
#include <cstdint>

// Allocates size bytes at a power-of-two alignment from 1 to 128. The byte
// before the result holds the distance back to the start of the heap block
// (1 to alignment), so there is always at least one byte before the result.
// Null when the heap fails or the alignment is not one of those.
void* AllocAligned(size_t size, size_t alignment);

// Frees a block of AllocAligned; null is ignored.
void FreeAligned(void* p);

// Owns one aligned block.
class CAlignedBuffer {
public:
    CAlignedBuffer() = default;
    CAlignedBuffer(size_t size, size_t alignment) : m_data(static_cast<uint8_t*>(AllocAligned(size, alignment))) {}
    ~CAlignedBuffer() { FreeAligned(m_data); }
    CAlignedBuffer(const CAlignedBuffer&) = delete;
    CAlignedBuffer& operator=(const CAlignedBuffer&) = delete;
    CAlignedBuffer(CAlignedBuffer&& other) noexcept : m_data(other.m_data) { other.m_data = nullptr; }
    CAlignedBuffer& operator=(CAlignedBuffer&& other) noexcept
    {
        if (this != &other) {
            FreeAligned(m_data);
            m_data = other.m_data;
            other.m_data = nullptr;
        }
        return *this;
    }
    uint8_t* data() const { return m_data; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    uint8_t* m_data = nullptr;
};
