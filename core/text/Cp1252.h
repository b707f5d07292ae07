// Windows-1252, the code page of the bitmap fonts' glyph codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ox {

// The Unicode code point of a Windows-1252 byte; 0 for the five unassigned
// bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
uint32_t cp1252CodePoint(uint8_t byte);

// UTF-8 to Windows-1252; a character outside the code page, and a malformed
// byte, becomes "?".
std::string utf8ToCp1252(std::string_view utf8);

} // namespace ox
