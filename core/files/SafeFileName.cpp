/*
 * Makes a single file name out of free text by splitting, joining, replacing, trimming and
 * cutting, in that order; for a source, its last element is picked out first.
 */
#include "core/files/SafeFileName.h"

#include <cstring>
#include <vector>

#include "core/services/SharedBlocks.h"

namespace ox {

std::string SafeFileNamePart(const std::string& text, size_t maxBytes)
{
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    std::string name;
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == "..")
            continue;
        if (!name.empty())
            name += '_';
        // "../a/b:c" leaves the parts "a" and "b:c", joined to "a_b:c" and then turned into
        // "a_b_c".
        name += part;
    }
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || (c != 0 && std::strchr(":*?\"<>|", c)))
            c = '_';
    }
    auto trim = [](std::string& s) {
        while (!s.empty() && (s.back() == '.' || s.back() == ' '))
            s.pop_back();
        size_t lead = 0;
        while (lead < s.size() && (s[lead] == '.' || s[lead] == ' '))
            ++lead;
        s.erase(0, lead);
    };
    trim(name);
    name = CutUtf8(name, maxBytes);
    // The cut can expose a new dot or space at the end: "ab cd" cut to 3 bytes is "ab ". The
    // result may be empty.
    trim(name);
    return name;
}

std::string SourceFileNamePart(const std::string& source, size_t maxBytes)
{
    // Without a leading '/', a slash belongs to the name: "Shop/Door" stays whole and becomes
    // "Shop_Door".
    const size_t cut = source.find_last_of(!source.empty() && source[0] == '/' ? "/\\" : "\\");
    return SafeFileNamePart(cut == std::string::npos ? source : source.substr(cut + 1), maxBytes);
}

} // namespace ox
