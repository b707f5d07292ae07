// Bit reader of wavelet picture data: little-endian 32-bit words, bits taken
// from the top of each word. A word 0xFFFFFFFF is a marker unless it is the
// last word or the next word is 0xFFFFFFFF too; band data never crosses one.
// Errors are sticky: the first one is kept and later reads return 0.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes of a band segment (the error record's kind).
enum WaveletError : int {
    kWaveletErrorNone = 0,
    kWaveletErrorMarkerInData = 2,
    kWaveletErrorNoMarker = 3,
    kWaveletErrorExhausted = 4,
    kWaveletErrorBadSymbol = 5,
    kWaveletErrorBadBandKind = 6,
    kWaveletErrorBadHeader = 7,
};

class WaveletBitReader {
public:
    // Words of the data; 1 to 3 trailing bytes are never read.
    void Reset(const uint8_t* data, size_t sizeBytes);

    uint32_t ReadBits(int count); // 1..32
    // The next 32 bits without consuming them; zeros past the end.
    uint32_t Peek32() const
    {
        const uint32_t next = m_next < m_words ? Word(m_next) : 0;
        return m_valid == 0 ? next : (m_buffer | (next >> m_valid));
    }
    // Consumes count bits (1..32) with the checks of ReadBits; bits already
    // in the buffer are taken inline (the symbol decoders' common case).
    void Skip(int count)
    {
        if (m_error == kWaveletErrorNone && count < 32 && count <= m_valid) {
            m_buffer <<= count;
            m_valid -= count;
            return;
        }
        ReadBits(count);
    }

    // Empties the bit buffer; the word at the index must be a marker, which
    // is consumed. False (and nothing consumed) otherwise.
    bool SyncMarker();
    // Empties the bit buffer and moves forward to the next marker (not
    // consumed) or to the end.
    void SkipToMarker();

    bool AtEnd() const { return m_next >= m_words; }
    bool IsMarker(size_t index) const;
    int Error() const { return m_error; }
    void SetError(int code)
    {
        if (m_error == kWaveletErrorNone)
            m_error = code;
    }
    void ClearError() { m_error = kWaveletErrorNone; }
    size_t WordIndex() const { return m_next; }
    size_t WordCount() const { return m_words; }

    int bandCounter = -1;

private:
    uint32_t Word(size_t index) const
    {
        const uint8_t* p = m_data + 4 * index;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // Loads the next word for a read; false with the error set.
    bool Load(uint32_t& word);

    const uint8_t* m_data = nullptr;
    size_t m_words = 0;
    size_t m_next = 0;    // index of the next word to load
    uint32_t m_buffer = 0; // valid bits left-aligned
    int m_valid = 0;      // 0..31
    int m_error = kWaveletErrorNone;
};
