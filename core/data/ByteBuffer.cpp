/*
 * Holds bytes in two forms: CByteBuffer, a linear block that grows as data is appended, and
 * CRingBuffer, a ring that keeps its size until resized. Both own malloc blocks and fill them
 * through m_copy when set, else plainCopy. Ring reads and writes are all or nothing and rest on
 * two cursors plus m_wrap, which tells a full ring from an empty one when the cursors meet.
 */
#include "core/data/ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
void* plainCopy(void* dst, const void* src, size_t n)
{
    return std::memcpy(dst, src, n);
}
}

// ---- CByteBuffer ----

CByteBuffer::CByteBuffer(const CByteBuffer& other)
{
    copyFrom(other);
}

CByteBuffer::~CByteBuffer()
{
    std::free(m_data);
}

CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

// Keeps the current block when it is large enough; a failed allocation leaves the buffer empty.
// The growth step is taken over from the source, the copy function is not.
bool CByteBuffer::copyFrom(const CByteBuffer& other)
{
    if (this == &other)
        return m_data != nullptr;
    if (m_capacity < other.m_length || !m_data) {
        std::free(m_data);
        m_capacity = 0;
        m_length = 0;
        // At least one byte, so that an empty source still leaves a non-null block.
        m_data = static_cast<uint8_t*>(std::malloc(other.m_length > 0 ? static_cast<size_t>(other.m_length) : 1));
        if (!m_data)
            return false;
        m_capacity = other.m_length;
    }
    if (other.m_length > 0)
        (m_copy ? m_copy : plainCopy)(m_data, other.m_data, static_cast<size_t>(other.m_length));
    m_growth = other.m_growth;
    m_length = other.m_length;
    return true;
}

void CByteBuffer::free()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_length = 0;
    m_copy = nullptr;
}

bool CByteBuffer::reserve(int n)
{
    if (n < 0)
        return false;
    if (m_data && m_capacity - m_length >= n)
        return true;
    int64_t wanted = static_cast<int64_t>(m_length) + n;
    int64_t step = m_growth > 0 ? m_growth : 1;
    // Rounds up to a multiple of the growth step: 100 bytes held plus 30 wanted, with a step of
    // 64, gives 130, then 192.
    int64_t cap = (wanted + step - 1) / step * step;
    if (cap == 0)
        cap = step;
    if (cap > std::numeric_limits<int32_t>::max())
        return false;
    // The old block is freed after the copy, so a failed allocation leaves the contents intact.
    auto* fresh = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(cap)));
    if (!fresh)
        return false;
    if (m_data && m_length > 0)
        (m_copy ? m_copy : plainCopy)(fresh, m_data, static_cast<size_t>(m_length));
    std::free(m_data);
    m_data = fresh;
    m_capacity = static_cast<int32_t>(cap);
    return true;
}

// Room for both pieces is reserved at once, so either both are added or neither; returns the bytes
// added or -1. A piece must not lie in this buffer's own block, which reserve may free before the
// copy.
int CByteBuffer::append(const void* piece1, int length1, const void* piece2, int length2)
{
    if (!piece1 || length1 < 0)
        length1 = 0;
    if (!piece2 || length2 < 0)
        length2 = 0;
    int64_t sum = static_cast<int64_t>(length1) + length2;
    if (sum > std::numeric_limits<int32_t>::max() - m_length)
        return -1;
    if (!reserve(static_cast<int>(sum)))
        return -1;
    CopyFunction copy = m_copy ? m_copy : plainCopy;
    if (length1)
        copy(m_data + m_length, piece1, static_cast<size_t>(length1));
    if (length2)
        copy(m_data + m_length + length1, piece2, static_cast<size_t>(length2));
    m_length += static_cast<int>(sum);
    return static_cast<int>(sum);
}

bool CByteBuffer::assign(const void* bytes, int n)
{
    m_length = 0;
    return append(bytes, n) >= 0;
}

void CByteBuffer::consume(int n)
{
    if (n >= 0 && n < m_length) {
        std::memmove(m_data, m_data + n, static_cast<size_t>(m_length - n));
        m_length -= n;
    } else {
        // A negative count empties the buffer too, as does one at or past the length.
        m_length = 0;
    }
}

bool CByteBuffer::compact()
{
    // Hiding the spare room makes reserve(1) reallocate: 100 bytes with a step of 64 end in a
    // block of 128.
    m_capacity = m_length;
    return reserve(1);
}

// ---- CRingBuffer ----

CRingBuffer::CRingBuffer(int size)
{
    if (size < 0)
        size = 0;
    // The 15 extra bytes leave room to move the start up to a 16-byte boundary; m_raw is kept for
    // freeing.
    m_raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 15));
    if (!m_raw)
        return;
    m_size = size;
    m_start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m_raw) + 15) & ~uintptr_t(15));
    m_last = m_start + size - 1;
    m_read = m_write = m_start;
}

CRingBuffer::~CRingBuffer()
{
    std::free(m_raw);
}

void CRingBuffer::reset()
{
    m_read = m_write = m_start;
    m_wrap = false;
}

int CRingBuffer::usedBytes() const
{
    // With size 8, read at 6 and write wrapped to 2, this is 2 - 6 + 8 = 4.
    return static_cast<int>(m_write - m_read) + (m_wrap ? m_size : 0);
}

int CRingBuffer::freeBytes() const
{
    return m_wrap ? static_cast<int>(m_read - m_write) : static_cast<int>(m_read - m_write) + m_size;
}

int CRingBuffer::contiguousFree() const
{
    return m_wrap ? static_cast<int>(m_read - m_write) : static_cast<int>(m_last - m_write + 1);
}

int CRingBuffer::contiguousUsed() const
{
    return m_wrap ? static_cast<int>(m_last - m_read + 1) : static_cast<int>(m_write - m_read);
}

void CRingBuffer::advanceWrite(int n)
{
    m_write += n;
    // Passing the end sets m_wrap here, and advanceRead clears it when the read cursor follows.
    // One subtraction is enough while n is at most the ring size.
    if (m_write > m_last) {
        m_write -= m_size;
        m_wrap = !m_wrap;
    }
}

void CRingBuffer::advanceRead(int n)
{
    m_read += n;
    if (m_read > m_last) {
        m_read -= m_size;
        m_wrap = !m_wrap;
    }
}

bool CRingBuffer::write(const void* bytes, int n)
{
    if (n < 0 || freeBytes() < n)
        return false;
    if (n == 0)
        return true;
    CopyFunction copy = m_copy ? m_copy : plainCopy;
    const auto* src = static_cast<const uint8_t*>(bytes);
    int first = contiguousFree();
    if (first > n)
        first = n;
    copy(m_write, src, static_cast<size_t>(first));
    advanceWrite(first);
    if (n > first) {
        copy(m_write, src + first, static_cast<size_t>(n - first));
        advanceWrite(n - first);
    }
    return true;
}

bool CRingBuffer::peek(void* dst, int n) const
{
    if (n < 0 || usedBytes() < n)
        return false;
    if (n == 0)
        return true;
    CopyFunction copy = m_copy ? m_copy : plainCopy;
    auto* out = static_cast<uint8_t*>(dst);
    int first = contiguousUsed();
    if (first > n)
        first = n;
    copy(out, m_read, static_cast<size_t>(first));
    if (n > first)
        copy(out + first, m_start, static_cast<size_t>(n - first));
    return true;
}

bool CRingBuffer::read(void* dst, int n)
{
    if (!peek(dst, n))
        return false;
    advanceRead(n);
    return true;
}

bool CRingBuffer::peekBack(void* dst, int n) const
{
    if (n < 0 || usedBytes() < n)
        return false;
    if (n == 0)
        return true;
    CopyFunction copy = m_copy ? m_copy : plainCopy;
    auto* out = static_cast<uint8_t*>(dst);
    // Counts the bytes between the start and the write cursor. With size 8, k = 3 and n = 5, the
    // bytes at offsets 6 and 7 are copied first, then the three at the start, which keeps them in
    // order.
    int k = static_cast<int>(m_write - m_start);
    if (k >= n) {
        copy(out, m_write - n, static_cast<size_t>(n));
    } else {
        copy(out, m_last + 1 - (n - k), static_cast<size_t>(n - k));
        if (k)
            copy(out + (n - k), m_start, static_cast<size_t>(k));
    }
    return true;
}

bool CRingBuffer::skip(int n)
{
    if (n < 0 || usedBytes() < n)
        return false;
    advanceRead(n);
    return true;
}

bool CRingBuffer::fillFrom(CRingBuffer& source, int n)
{
    if (n < 0 || freeBytes() < n || source.usedBytes() < n)
        return false;
    while (n > 0) {
        int chunk = contiguousFree();
        if (chunk > n)
            chunk = n;
        // Reads straight into the free space; this consumes the source, and the source's copy
        // function does the copying.
        if (!source.read(m_write, chunk))
            return false;
        advanceWrite(chunk);
        n -= chunk;
    }
    return true;
}

void CRingBuffer::takeOver(CRingBuffer& other)
{
    std::free(m_raw);
    m_size = other.m_size;
    m_raw = other.m_raw;
    m_start = other.m_start;
    m_last = other.m_last;
    m_read = other.m_read;
    m_write = other.m_write;
    m_wrap = other.m_wrap;
    // Keeps the other ring's destructor from freeing the block now owned here.
    other.m_raw = nullptr;
    other.m_size = 0;
    other.m_start = other.m_last = other.m_read = other.m_write = nullptr;
}

bool CRingBuffer::resize(int newSize)
{
    int used = usedBytes();
    if (newSize < used)
        return false;
    // The contents move to a second ring, so a failed allocation leaves this one as it was.
    CRingBuffer fresh(newSize);
    if (!fresh.m_raw)
        return false;
    fresh.m_copy = m_copy;
    if (!fresh.fillFrom(*this, used))
        return false;
    takeOver(fresh);
    return true;
}

bool CRingBuffer::grow(int n)
{
    if (n < 1)
        return true;
    return resize(m_size + n);
}

bool CRingBuffer::shrinkToContent()
{
    // The ring is full and has nothing to give back. An empty ring shrinks to size 0 and takes no
    // bytes until it grows.
    if (m_wrap && m_read == m_write)
        return true;
    return resize(usedBytes());
}
