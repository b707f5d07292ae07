/*
 * Restores plain bytes from letter pairs by replaying a pseudo-random sequence from a fixed seed.
 * decode spends one value per byte on rebuilding the shuffle and then one per byte on the XOR, so
 * the number and order of nextRandom calls must stay as they are. The result stays in m_decoded,
 * where text() finds it.
 */
#include "core/data/TextCodec.h"

#include <climits>
#include <cstring>

CTextCodec::CTextCodec()
{
    m_state = kSeed;
}

int CTextCodec::nextRandom(int32_t& state)
{
    // Unsigned arithmetic lets the product wrap; signed overflow would be undefined.
    uint32_t s = static_cast<uint32_t>(state) * 214013u + 2531011u;
    state = static_cast<int32_t>(s);
    return static_cast<int>((s >> 16) & 0x7FFF);
}

bool CTextCodec::clear()
{
    m_permutation.clear();
    m_inverse.clear();
    m_decoded.clear();
    m_encoded.clear();
    return true;
}

int CTextCodec::decode(const char* text)
{
    clear();
    m_state = kSeed;
    size_t letters = text ? std::strlen(text) : 0;
    size_t half = letters / 2;
    // Positions are 4 bytes each and the decoded text needs one byte more.
    if (half > static_cast<size_t>(INT_MAX / 4))
        return -1;
    const int n = static_cast<int>(half);
    if (!m_permutation.reserve(n * 4) || !m_inverse.reserve(n * 4) || !m_decoded.reserve(n + 1))
        return -1;

    // The byte buffers' storage is malloc'ed and so aligned for int32_t.
    auto* position = reinterpret_cast<int32_t*>(m_permutation.data());
    auto* inverse = reinterpret_cast<int32_t*>(m_inverse.data());
    for (int i = 0; i < n; ++i)
        position[i] = i;
    for (int i = 0; i < n; ++i) {
        // 64 bits: n * 32767 overflows 32 bits for texts above 64 KiB.
        int j = static_cast<int>(static_cast<int64_t>(n) * nextRandom(m_state) / 32768);
        int32_t t = position[i];
        position[i] = position[j];
        position[j] = t;
    }
    // Turns the shuffle round: positions {2, 0, 1} give inverse {1, 2, 0}, so letter pair 0 lands
    // in byte 1.
    for (int i = 0; i < n; ++i)
        inverse[position[i]] = i;
    m_permutation.addLength(n * 4);
    m_inverse.addLength(n * 4);

    uint8_t* decoded = m_decoded.data();
    for (int i = 0; i < n; ++i) {
        uint32_t low = static_cast<uint8_t>(text[2 * i]) - uint32_t('a');
        uint32_t high = static_cast<uint8_t>(text[2 * i + 1]) - uint32_t('a');
        // The pair "hb" gives 7 | 1 << 4 = 0x17.
        uint32_t v = low | (high << 4);
        decoded[inverse[i]] = static_cast<uint8_t>(static_cast<uint32_t>(nextRandom(m_state)) ^ v);
    }
    decoded[n] = 0;
    m_decoded.addLength(n + 1);
    return n;
}

const char* CTextCodec::text(bool encoded) const
{
    const CByteBuffer& b = encoded ? m_encoded : m_decoded;
    // An empty buffer, as after a failed decode, gives an empty string, so callers need no null
    // test.
    if (b.length() == 0)
        return "";
    return reinterpret_cast<const char*>(b.data());
}
