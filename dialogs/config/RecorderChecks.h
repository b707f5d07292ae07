// The checks of a recorder's name and address, shared by the recorder
// editor and the recorder import. No window code.
#pragma once

#include <cstddef>
#include <string>

namespace ox {

// Longest recorder name, in bytes of UTF-8.
constexpr size_t kMaxRecorderNameBytes = 128;

// A dotted IPv4 address in plain form ("192.168.001.010" -> "192.168.1.10",
// a blank counting as digit 0); any other text unchanged.
std::string NormalizeIpAddress(const std::string& text);

// Blanks removed at both ends.
std::string TrimRecorderText(const std::string& text);

// A name the list can hold: not empty, at most kMaxRecorderNameBytes, no
// control character and no '%'. Expects a trimmed name.
bool AcceptableRecorderName(const std::string& name);

// The address as stored, or empty when it is refused: a text of digits,
// dots and blanks must be an IPv4 address; a host name keeps its form but
// may hold no blank or control character.
std::string AcceptableRecorderAddress(const std::string& text);

} // namespace ox
