// The checked bit reader of the program: bits are read most significant
// first from a block it does not own. Reading past the end sets a sticky
// error and returns zero bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ox {

class BitReader {
public:
    BitReader(const uint8_t* data, size_t sizeBytes)
        : m_data(data), m_sizeBits(data ? sizeBytes * 8 : 0) {}

    bool ok() const { return !m_error; }
    bool failed() const { return m_error; }
    size_t positionBits() const { return m_pos; }
    size_t remainingBits() const { return m_sizeBits - m_pos; }

    // Moves to an absolute bit position; a position past the end is an error.
    bool seekBits(size_t pos)
    {
        if (pos > m_sizeBits) return fail();
        m_pos = pos;
        return true;
    }
    bool skipBits(size_t n)
    {
        if (n > remainingBits()) return fail();
        m_pos += n;
        return true;
    }
    // n bits, 0 to 32.
    uint32_t bits(int n)
    {
        if (n < 0 || n > 32 || static_cast<size_t>(n) > remainingBits()) {
            fail();
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_pos)
            v = (v << 1) | ((m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u);
        return v;
    }
    bool bit() { return bits(1) != 0; }

private:
    bool fail()
    {
        m_error = true;
        m_pos = m_sizeBits;
        return false;
    }

    const uint8_t* m_data;
    size_t m_sizeBits;
    size_t m_pos = 0;
    bool m_error = false;
};

} // namespace ox
