/*
 * Converts between Windows-1252 bytes and Unicode through one table for 0x80..0x9F, the only range
 * where the two differ. The direction from UTF-8 decodes one character at a time and searches the
 * table backwards, writing exactly one byte per decoding step.
 */
#include "core/text/Cp1252.h"

namespace ox {

namespace {

// Code points of the bytes 0x80..0x9F; the rest equal their byte.
const uint16_t kRange80[32] = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,
};

// Decodes one UTF-8 character at i; a malformed byte gives 0xFFFD and
// consumes one byte.
uint32_t nextCodePoint(std::string_view s, size_t& i)
{
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // The lead byte and its `extra` followers must all fit in the rest of the text; this also
    // keeps the loop below inside the view.
    if (extra < 0 || static_cast<size_t>(extra) >= s.size() - i) {
        ++i;
        return 0xFFFD;
    }
    // The mask strips the length bits of the lead byte: 0xC3 0xA9 gives 3, then 3 << 6 | 0x29 =
    // 0xE9.
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

} // namespace

uint32_t cp1252CodePoint(uint8_t byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return kRange80[byte - 0x80];
    return byte;
}

std::string utf8ToCp1252(std::string_view utf8)
{
    std::string out;
    // One byte comes out for one or more bytes read, so this is enough room.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const uint32_t cp = nextCodePoint(utf8, i);
        char byte = '?';
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            byte = static_cast<char>(cp);
        } else {
            for (int k = 0; k < 32; ++k) {
                if (kRange80[k] != 0 && kRange80[k] == cp) {
                    byte = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        out += byte;
    }
    return out;
}

} // namespace ox
