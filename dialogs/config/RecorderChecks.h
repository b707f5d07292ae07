// The checks of a recorder's name and address, shared by the recorder
// editor and the recorder import. No window code.
#pragma once

#include <cstddef>
#include <string>

class COptionParser;

namespace ox {

// Longest recorder name, in bytes of UTF-8.
constexpr size_t kMaxRecorderNameBytes = 128;

// A dotted IPv4 address in plain form ("192.168.001.010" -> "192.168.1.10",
// a blank counting as digit 0); any other text unchanged.
std::string NormalizeIpAddress(const std::string& text);

// Blanks removed at both ends.
std::string TrimRecorderText(const std::string& text);

// Why the name is none the list can hold, as a message; empty when it is
// one: not empty, at most kMaxRecorderNameBytes, no control character and
// no '%'. Expects a trimmed name. The recorder editor and the import both
// check with it.
std::string RecorderNameProblem(const std::string& name);
bool AcceptableRecorderName(const std::string& name);

// Why the text is no recorder address (a dotted IPv4 address, see
// NormalizeIpAddress, or a host name of letters, digits, '-' and '_' in
// dot-separated labels, without a port), as a message; empty when it is
// one. Expects a trimmed text. The recorder editor and the import both
// check with it.
std::string RecorderAddressProblem(const std::string& text);

// The port every recorder is reached on: the start option "useport" when it
// names a port (1 to 65535, as the split communication takes it), else 30000.
int RecorderPortInUse(const COptionParser& options);

// A translated message of RecorderAddressProblem as shown: its "%d" becomes
// the port.
std::string WithRecorderPort(std::string message, int port);

// The address as stored (trimmed, a dotted address in plain form), or
// empty when RecorderAddressProblem refuses it.
std::string AcceptableRecorderAddress(const std::string& text);

} // namespace ox
