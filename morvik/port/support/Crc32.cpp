/*
 * Computes a CRC-32 one byte at a time through a 256-entry table that is built at compile time, so
 * no set-up call is needed.
 */
#include "morvik/port/support/Crc32.h"

#include <array>

namespace morvik {
namespace {

constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

} // namespace

// Empty input gives 0, the complement of the initial value.
uint32_t Crc32(const uint8_t* data, size_t length)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

} // namespace morvik
