// Conversion between the program's UTF-8 texts and the recorder's DOS code
// page 850. A character outside CP850 becomes "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ox {

std::string cp850ToUtf8(std::string_view cp850);
std::string utf8ToCp850(std::string_view utf8);
// CP850 bytes of the text, cut at maxBytes (never inside a character, since
// every CP850 character is one byte).
std::string utf8ToCp850Cut(std::string_view utf8, size_t maxBytes);
// Number of CP850 bytes the UTF-8 text takes.
size_t cp850Length(std::string_view utf8);

} // namespace ox
