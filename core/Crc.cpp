/*
 * Computes 8-, 16- and 32-bit checksums a byte at a time from 256-entry tables. Each compute gets
 * its table from tableFor, starts the register at m_init, runs it over the data and XORs the
 * result with m_final. Nothing carries over between calls, and empty data gives m_init ^ m_final.
 */
#include "core/Crc.h"

#include <array>

namespace {

template <class T, int Bits>
std::array<T, 256> buildTable(T poly)
{
    std::array<T, 256> table{};
    constexpr T top = static_cast<T>(T(1) << (Bits - 1));
    for (unsigned i = 0; i < 256; ++i) {
        // The index goes into the top byte, as bits leave the register at the top. For i = 1 the
        // bit reaches the top after seven shifts and the eighth brings in the polynomial, so
        // table[1] equals poly.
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
    // The returned reference is to the caller's array, which has to outlive its use.
    own = buildTable<T, Bits>(poly);
    return own;
}

} // namespace

uint32_t CCrc32::compute(const void* data, size_t length) const
{
    std::array<uint32_t, 256> own;
    const auto& table = tableFor<uint32_t, 32, CCrc32::kPoly>(m_poly, own);
    const auto* p = static_cast<const uint8_t*>(data);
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
    for (size_t i = 0; i < length; ++i)
        r = static_cast<uint8_t>(r ^ table[(r ^ p[i]) & 0xFF]);
    return static_cast<uint8_t>(r ^ m_final);
}
