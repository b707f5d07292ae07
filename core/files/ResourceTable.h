// Resources by type and name: byte blocks compiled into the program (fonts,
// icons, bitmaps) that their folder registers at start-up. Names are compared
// case-insensitively, as resource names are; a numeric id is the name "#<id>".
// Registering and looking up are thread-safe; the blocks stay for the life of
// the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ox {

// Registers (or replaces) a block. The bytes are not copied and must outlive
// the process (static data).
void registerResource(std::string_view type, std::string_view name, const uint8_t* data, size_t sizeBytes);

// The block, or an empty span when there is none.
std::span<const uint8_t> findResource(std::string_view type, std::string_view name);
std::span<const uint8_t> findResource(std::string_view type, int id);

// The names of every block of one type (upper case, "#<id>" for numbered
// ones), sorted; empty when the type has none.
std::vector<std::string> resourceNames(std::string_view type);

// "#<id>", the name under which a numeric resource is registered.
std::string resourceIdName(int id);

} // namespace ox
