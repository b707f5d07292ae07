/*
 * Keeps a process-wide map from type and name to byte blocks. Both key parts are put in upper case
 * when registering and when looking up, which is what makes matching ignore case. Numeric ids take
 * the same path as text, as "#<id>". The map stores pointer and size, and one mutex guards it in
 * registering, finding and listing.
 */
#include "core/files/ResourceTable.h"

#include <map>
#include <mutex>

namespace ox {

namespace {

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        // Just the ASCII letters change, whatever the locale; bytes of UTF-8 characters stay as
        // they are.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

struct Table {
    std::mutex mutex; // guards blocks
    std::map<std::pair<std::string, std::string>, std::span<const uint8_t>> blocks;
};

Table& table()
{
    // Built on first use, so static initialisers elsewhere can register blocks in whatever order
    // they run.
    static Table t;
    return t;
}

} // namespace

void registerResource(std::string_view type, std::string_view name, const uint8_t* data, size_t sizeBytes)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    t.blocks[{upper(type), upper(name)}] = std::span<const uint8_t>(data, sizeBytes);
}

std::span<const uint8_t> findResource(std::string_view type, std::string_view name)
{
    Table& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.blocks.find({upper(type), upper(name)});
    return it == t.blocks.end() ? std::span<const uint8_t>() : it->second;
}

std::vector<std::string> resourceNames(std::string_view type)
{
    Table& t = table();
    const std::string key = upper(type);
    std::vector<std::string> names;
    std::lock_guard lock(t.mutex);
    // Keys sort by type, then name, so this starts at the type's first entry and stops at the next
    // type.
    for (auto it = t.blocks.lower_bound({key, std::string()}); it != t.blocks.end() && it->first.first == key; ++it)
        names.push_back(it->first.second);
    return names;
}

std::span<const uint8_t> findResource(std::string_view type, int id)
{
    return findResource(type, resourceIdName(id));
}

std::string resourceIdName(int id)
{
    return "#" + std::to_string(id);
}

} // namespace ox
