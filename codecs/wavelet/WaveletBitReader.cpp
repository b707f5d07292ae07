/*
 * Serves bit reads from a small left-aligned buffer that is refilled one word at a time. A read
 * that needs more bits goes through Load, which checks for the end and for a marker before m_next
 * moves, so a failed read leaves the position on the word that stopped it. SyncMarker and
 * SkipToMarker drop leftover bits and work on whole words; neither clears a recorded error.
 */
#include "codecs/wavelet/WaveletBitReader.h"

void WaveletBitReader::Reset(const uint8_t* data, size_t sizeBytes)
{
    m_data = data;
    m_words = data ? sizeBytes / 4 : 0;
    m_next = 0;
    m_buffer = 0;
    m_valid = 0;
    m_error = kWaveletErrorNone;
    bandCounter = -1;
}

bool WaveletBitReader::IsMarker(size_t index) const
{
    return index + 1 < m_words && Word(index) == 0xFFFFFFFFu && Word(index + 1) != 0xFFFFFFFFu;
}

bool WaveletBitReader::Load(uint32_t& word)
{
    if (m_next >= m_words) {
        SetError(kWaveletErrorExhausted);
        return false;
    }
    if (IsMarker(m_next)) {
        SetError(kWaveletErrorMarkerInData);
        return false;
    }
    word = Word(m_next++);
    return true;
}

uint32_t WaveletBitReader::ReadBits(int count)
{
    if (m_error != kWaveletErrorNone)
        return 0;
    if (count <= m_valid) {
        const uint32_t v = m_buffer >> (32 - count);
        m_buffer = count == 32 ? 0 : m_buffer << count;
        m_valid -= count;
        return v;
    }
    uint32_t word = 0;
    if (!Load(word))
        return 0;
    const int fromWord = count - m_valid; // 1..32
    // The buffered bits followed by the word, right-aligned in 32 + m_valid bits.
    const uint64_t joined = (m_valid ? uint64_t(m_buffer >> (32 - m_valid)) << 32 : 0) | word;
    // With 5 bits buffered and count 12, fromWord is 7, the shift is 5 + 32 - 12 = 25, and 25 bits
    // of the word stay buffered. The mask for 32 is separate because 1u << 32 is undefined.
    const uint32_t v = uint32_t(joined >> (m_valid + 32 - count)) & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1);
    m_valid = 32 - fromWord;
    m_buffer = fromWord == 32 ? 0 : word << fromWord;
    return v;
}

bool WaveletBitReader::SyncMarker()
{
    m_buffer = 0;
    m_valid = 0;
    if (!IsMarker(m_next))
        return false;
    ++m_next;
    return true;
}

void WaveletBitReader::SkipToMarker()
{
    m_buffer = 0;
    m_valid = 0;
    while (m_next < m_words && !IsMarker(m_next))
        ++m_next;
}
