// CByteBuffer: a growable contiguous byte buffer (one thread at a time).
// CRingBuffer: a fixed-size circular buffer with its own mutex; the owner
// brackets each consistent sequence of operations with lock() and unlock().
#pragma once

#include <cstdint>

#include "platform/kernel/Mutex.h"

using CopyFunction = void* (*)(void* dst, const void* src, size_t n);

class CByteBuffer {
public:
    CByteBuffer() = default;
    CByteBuffer(const CByteBuffer& other);
    ~CByteBuffer();
    CByteBuffer& operator=(const CByteBuffer& other);

    void free();
    bool copyFrom(const CByteBuffer& other);
    bool reserve(int n);
    // Appends both pieces (a null piece counts as empty); returns the bytes
    // added, or -1 when the buffer could not grow.
    int append(const void* piece1, int length1, const void* piece2 = nullptr, int length2 = 0);
    bool assign(const void* bytes, int n);
    void consume(int n);
    void clear() { m_length = 0; }
    void addLength(int n) { m_length += n; }
    bool compact();
    void setCopyFunction(CopyFunction f)
    {
        if (f) m_copy = f;
    }
    void setGrowthStep(int step) { m_growth = step > 0 ? step : 1; }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    // Room behind the end, after reserve().
    uint8_t* end() { return m_data ? m_data + m_length : nullptr; }
    int length() const { return m_length; }
    int size() const { return m_length; }
    int capacity() const { return m_capacity; }
    int growthStep() const { return m_growth; }

private:
    uint8_t* m_data = nullptr;
    int32_t m_capacity = 0;
    int32_t m_length = 0;
    int32_t m_growth = 1;
    CopyFunction m_copy = nullptr;
};

class CRingBuffer {
public:
    explicit CRingBuffer(int size);
    ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    void reset();
    bool write(const void* bytes, int n);
    bool read(void* dst, int n);
    bool peek(void* dst, int n) const;
    bool peekBack(void* dst, int n) const;
    bool skip(int n);
    bool fillFrom(CRingBuffer& source, int n);
    bool resize(int newSize);
    bool grow(int n);
    bool shrinkToContent();

    int size() const { return m_size; }
    int usedBytes() const;
    int freeBytes() const;
    int contiguousUsed() const;
    int contiguousFree() const;
    void advanceWrite(int n);
    void advanceRead(int n);
    // Positions for owners that fill or drain the ring in place.
    uint8_t* writePointer() { return m_write; }
    const uint8_t* readPointer() const { return m_read; }
    bool isWrapped() const { return m_wrap; }

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    void setCopyFunction(CopyFunction f)
    {
        if (f) m_copy = f;
    }

private:
    void takeOver(CRingBuffer& other);

    int32_t m_size = 0;
    uint8_t* m_raw = nullptr;
    uint8_t* m_start = nullptr;
    uint8_t* m_last = nullptr;
    uint8_t* m_read = nullptr;
    uint8_t* m_write = nullptr;
    bool m_wrap = false;
    oxp::Mutex m_mutex;
    CopyFunction m_copy = nullptr;
};
