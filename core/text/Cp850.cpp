/*
 * Converts between UTF-8 and CP850 with a single table for the upper 128 bytes; the lower half is
 * ASCII in both. Towards UTF-8 the byte indexes the table, towards CP850 the table is searched for
 * the code point. Each decoding step yields one CP850 byte, and the cutting and counting functions
 * rest on that.
 */
#include "core/text/Cp850.h"

#include <cstdint>

#include "core/text/Utf8.h"

namespace ox {

namespace {

// Unicode code points of the bytes 0x80..0xFF.
const uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Decodes one UTF-8 character at i; malformed bytes decode as U+FFFD, one byte.
uint32_t nextCodePoint(std::string_view s, size_t& i)
{
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // A stray follower byte, an invalid lead byte or a sequence running past the end counts as one
    // bad character.
    if (extra < 0 || static_cast<size_t>(extra) >= s.size() - i) {
        ++i;
        return 0xFFFD;
    }
    uint32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
        if ((c & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded again
            // on its own: 0xC3 followed by "A" becomes "?A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

char toCp850(uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<char>(cp);
    // The index plus 0x80 is the byte: U+00E9 stands at index 2 and becomes 0x82.
    for (int k = 0; k < 128; ++k)
        if (kHigh[k] == cp)
            return static_cast<char>(0x80 + k);
    return '?';
}

} // namespace

std::string cp850ToUtf8(std::string_view cp850)
{
    std::string out;
    out.reserve(cp850.size());
    for (char c : cp850) {
        auto b = static_cast<uint8_t>(c);
        appendUtf8(out, b < 0x80 ? b : kHigh[b - 0x80]);
    }
    return out;
}

std::string utf8ToCp850(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    // The loop has no increment because nextCodePoint moves i on, by at least one byte.
    for (size_t i = 0; i < utf8.size();)
        out += toCp850(nextCodePoint(utf8, i));
    return out;
}

std::string utf8ToCp850Cut(std::string_view utf8, size_t maxBytes)
{
    // Cutting after the conversion makes maxBytes count CP850 bytes, not UTF-8 bytes.
    std::string out = utf8ToCp850(utf8);
    if (out.size() > maxBytes)
        out.resize(maxBytes);
    return out;
}

size_t cp850Length(std::string_view utf8)
{
    size_t n = 0;
    // Counts decoding steps without building the text; malformed bytes count too, since each
    // becomes a "?".
    for (size_t i = 0; i < utf8.size(); ++n)
        nextCodePoint(utf8, i);
    return n;
}

} // namespace ox
