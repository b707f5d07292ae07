/*
 * Builds the picture bit by bit on the first request: a marker, a 16-byte header and 42 short band
 * records. Later callers get the same static vector, so its data pointer stays valid between
 * calls.
 */
#include "boards/WaveletBackground.h"

namespace ox::boards {

namespace {

constexpr uint32_t kMarker = 0xFFFFFFFFu;
constexpr int kBands = 42;
constexpr uint32_t kKindEmpty = 0x8F;
constexpr uint8_t kParityFirst = 0x41;

// Bits, most significant first, packed into 32-bit words kept little-endian.
class BitWriter {
public:
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_word = m_word << 1 | ((value >> i) & 1);
            if (++m_bits == 32)
                flush();
        }
    }
    void align()
    {
        if (m_bits)
            put(0, 32 - m_bits);
    }
    std::vector<uint8_t> take()
    {
        align();
        return std::move(m_bytes);
    }

private:
    void flush()
    {
        // Low byte first, so bytes put as 41 00 00 00 (hex) are stored as 00 00 00 41.
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(m_word >> (8 * i)));
        m_word = 0;
        m_bits = 0;
    }
    std::vector<uint8_t> m_bytes;
    uint32_t m_word = 0;
    int m_bits = 0;
};

std::vector<uint8_t> makeBackground()
{
    BitWriter writer;
    writer.put(kMarker, 32);
    // The header: first-field parity, and the reference parity at byte 6.
    const uint8_t header[16] = {kParityFirst, 0, 0, 0, 0, 0, kParityFirst, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t byte : header)
        writer.put(byte, 8);
    for (int band = 0; band < kBands; ++band) {
        // A band record is 24 bits, so this adds 8 zero bits and the next marker starts on a word.
        // The total is 4 + 16 + 4 + 41 * 8 = 352 bytes.
        writer.align();
        if (band > 0)
            writer.put(kMarker, 32);
        writer.put(kKindEmpty, 8);
        writer.put(0, 16); // quantiser
    }
    return writer.take();
}

} // namespace

const std::vector<uint8_t>& waveletBackground()
{
    static const std::vector<uint8_t> picture = makeBackground();
    return picture;
}

} // namespace ox::boards
