// Names the program makes from texts it does not control (a recorder's
// name) for files in a folder the user chose.
#pragma once

#include <cstddef>
#include <string>

namespace ox {

// The text as one file name part: path separators end its parts, and parts
// that lead elsewhere ("." and "..") are dropped; the remaining parts are
// joined by '_', characters FAT and Windows refuse (control characters,
// ':' '*' '?' '"' '<' '>' '|') become '_', dots and spaces at the ends are
// taken away. Cut to at most maxBytes at a UTF-8 character boundary.
std::string SafeFileNamePart(const std::string& text, size_t maxBytes = std::string::npos);

// The name of a source (a recorder's name, or a local medium's path) as a
// file name part: of a path (starting with '/') its last element, of a name
// the part after its last '\\'; made safe and cut as SafeFileNamePart does.
std::string SourceFileNamePart(const std::string& source, size_t maxBytes = std::string::npos);

} // namespace ox
