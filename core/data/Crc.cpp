/*
 * Runs a byte block through 256-entry remainder tables to get a 32-, 16- or 8-bit check, then XORs
 * in the final value. buildTable makes a table, and tableFor chooses between a shared one and one
 * filled into the caller's array. The default CRC-32 goes through crc32Sliced instead. The objects
 * hold only parameters, so no register carries over from one compute call to the next.
 */
#include "core/data/Crc.h"

#include <array>

namespace {

template <class T, int Bits>
std::array<T, 256> buildTable(T poly)
{
    std::array<T, 256> table{};
    constexpr T top = static_cast<T>(T(1) << (Bits - 1));
    for (unsigned i = 0; i < 256; ++i) {
        // The index byte enters at the top of the register. For i = 1, seven shifts bring the bit
        // to the top and the eighth replaces it with the polynomial, so table[1] == poly at each
        // width.
        T r = static_cast<T>(static_cast<T>(i) << (Bits - 8));
        for (int k = 0; k < 8; ++k)
            r = (r & top) ? static_cast<T>((r << 1) ^ poly) : static_cast<T>(r << 1);
        table[i] = r;
    }
    return table;
}

// The table of a polynomial: the class's default one is built once and
// shared; any other is built into `own` for the call.
template <class T, int Bits, T DefaultPoly>
const std::array<T, 256>& tableFor(T poly, std::array<T, 256>& own)
{
    static const std::array<T, 256> shared = buildTable<T, Bits>(DefaultPoly);
    if (poly == DefaultPoly)
        return shared;
    // The returned reference is to own, so the caller's array must outlive its use.
    own = buildTable<T, Bits>(poly);
    return own;
}

} // namespace

namespace {

// The default polynomial's tables for eight bytes a step: table k gives a
// byte's remainder followed by k zero bytes.
struct Crc32Slices {
    std::array<std::array<uint32_t, 256>, 8> t;
    Crc32Slices()
    {
        t[0] = buildTable<uint32_t, 32>(CCrc32::kPoly);
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};

uint32_t crc32Sliced(uint32_t r, const uint8_t* p, size_t length)
{
    static const Crc32Slices slices;
    const auto& t = slices.t;
    for (; length >= 8; p += 8, length -= 8) {
        // The register covers the next four bytes, high byte first. The first of the eight has
        // seven bytes after it, hence table 7; the last has none, hence table 0.
        const uint32_t x = r ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
        r = t[7][x >> 24] ^ t[6][(x >> 16) & 0xFF] ^ t[5][(x >> 8) & 0xFF] ^ t[4][x & 0xFF] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; length > 0; ++p, --length)
        r = (r << 8) ^ t[0][(r >> 24) ^ *p];
    return r;
}

} // namespace

uint32_t CCrc32::compute(const void* data, size_t length) const
{
    const auto* p = static_cast<const uint8_t*>(data);
    // An empty block gives m_init ^ m_final, which is 0 with the default values.
    if (m_poly == kPoly)
        return crc32Sliced(m_init, p, length) ^ m_final;
    std::array<uint32_t, 256> own;
    const auto& table = tableFor<uint32_t, 32, CCrc32::kPoly>(m_poly, own);
    uint32_t r = m_init;
    for (size_t i = 0; i < length; ++i)
        r = (r << 8) ^ table[((r >> 24) ^ p[i]) & 0xFF];
    return r ^ m_final;
}

uint16_t CCrc16::compute(const void* data, size_t length) const
{
    std::array<uint16_t, 256> own;
    const auto& table = tableFor<uint16_t, 16, CCrc16::kPoly>(m_poly, own);
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t r = m_init;
    for (size_t i = 0; i < length; ++i)
        r = static_cast<uint16_t>((r << 8) ^ table[((r >> 8) ^ p[i]) & 0xFF]);
    return static_cast<uint16_t>(r ^ m_final);
}

uint8_t CCrc8::compute(const void* data, size_t length) const
{
    std::array<uint8_t, 256> own;
    const auto& table = tableFor<uint8_t, 8, CCrc8::kPoly>(m_poly, own);
    const auto* p = static_cast<const uint8_t*>(data);
    uint8_t r = m_init;
    // With the default values the single byte 0x01 gives 0 ^ table[1] = 0x85.
    for (size_t i = 0; i < length; ++i)
        r = static_cast<uint8_t>(r ^ table[(r ^ p[i]) & 0xFF]);
    return static_cast<uint8_t>(r ^ m_final);
}
