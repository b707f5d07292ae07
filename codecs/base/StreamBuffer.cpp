/*
 * Reads bytes and bits from a block of memory through one cursor, made of the byte being read and
 * the count of its unread bits. Reads step to the next byte first and then use it, which is why a
 * fresh cursor stands at -1. Whole-byte operations drop the unread bits, and stepping onto the end
 * index throws.
 */
#include "codecs/base/StreamBuffer.h"

#include <algorithm>
#include <cstring>

#include "codecs/base/DecoderExceptions.h"
#include "core/log/Trace.h"

void CStreamBuffer::Attach(const uint8_t* bytes, int32_t n)
{
    m_data = bytes;
    // A 4-byte block attached with n = 5 gives m_end 4, so bytes 0 to 3 are readable. Null or
    // empty data gives 0: the first read steps from -1 to 0 and throws before m_data is touched.
    m_end = bytes && n > 0 ? n - 1 : 0;
    m_pos = -1;
    m_bitsLeft = 0;
    ++m_changeCount;
}

void CStreamBuffer::Seek(int64_t i)
{
    m_pos = static_cast<int32_t>(std::clamp<int64_t>(i - 1, -1, m_end));
    m_bitsLeft = 0;
    ++m_changeCount;
}

uint32_t CStreamBuffer::GetBits(int n)
{
    uint64_t result = 0;
    while (n > 0) {
        if (m_bitsLeft == 0) {
            if (m_pos < m_end)
                ++m_pos;
            if (m_pos >= m_end)
                throw DemuxExcept(DemuxExcept::kEndOfStream);
            m_bitsLeft = 8;
        }
        const uint32_t byte = m_data[m_pos];
        if (m_bitsLeft >= n) {
            // Takes the top unread bits of the byte. Reading 12 bits from a byte boundary uses 8
            // bits of one byte here or below, then the high 4 of the next, and leaves m_bitsLeft
            // at 4.
            result = (result << n) | ((byte >> (m_bitsLeft - n)) & ((1u << n) - 1));
            m_bitsLeft -= n;
            return static_cast<uint32_t>(result);
        }
        result = (result << m_bitsLeft) | (byte & ((1u << m_bitsLeft) - 1));
        n -= m_bitsLeft;
        m_bitsLeft = 0;
    }
    return static_cast<uint32_t>(result);
}

uint32_t CStreamBuffer::PeekBits(int n)
{
    const int32_t pos = m_pos;
    const int bits = m_bitsLeft;
    try {
        const uint32_t value = GetBits(n);
        m_pos = pos;
        m_bitsLeft = bits;
        return value;
    } catch (...) {
        // A peek that runs into the end must leave the cursor where it was, so it is restored
        // before the exception goes on.
        m_pos = pos;
        m_bitsLeft = bits;
        throw;
    }
}

void CStreamBuffer::Skip(int64_t n)
{
    m_bitsLeft = 0;
    m_pos = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(m_pos) + n, -1, m_end));
}

void CStreamBuffer::Read(uint8_t* destination, int32_t n)
{
    m_bitsLeft = 0;
    while (n > 0) {
        if (m_pos < m_end)
            ++m_pos;
        if (m_pos >= m_end) {
            Trace("eos\n");
            throw DemuxExcept(DemuxExcept::kEndOfStream);
        }
        const int32_t available = m_end - m_pos;
        const int32_t count = std::min(available, n);
        std::memcpy(destination, m_data + m_pos, static_cast<size_t>(count));
        destination += count;
        n -= count;
        // Leaves the cursor on the last byte copied, since the next read steps first. If n is not
        // yet met, the next round steps onto m_end and throws.
        m_pos += count - 1;
    }
}

uint8_t CStreamBuffer::ReadByte()
{
    m_bitsLeft = 0;
    if (m_pos < m_end)
        ++m_pos;
    if (m_pos >= m_end) {
        Trace("t2\n");
        throw DemuxExcept(DemuxExcept::kEndOfStream);
    }
    return m_data[m_pos];
}

int32_t CStreamBuffer::GetRemaining(const uint8_t** pointer, int32_t* length) const
{
    const int32_t left = std::max(m_end - m_pos - 1, 0);
    if (pointer)
        *pointer = m_data ? m_data + std::min(m_pos + 1, m_end) : nullptr;
    if (length)
        *length = left;
    return left;
}
