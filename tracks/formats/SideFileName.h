// Names of a track's side files: the data file's name with a suffix. Files
// copied from Windows may carry the suffix in capitals; those are found too.
// Also the last path element of a data file's name, which formats store as
// the track's name.
#pragma once

#include <string>
#include <unistd.h>

namespace oxtracks {

// What follows the last '/', ':' or '\\' (the whole name when none); empty
// for null.
inline std::string lastPathElement(const char* name)
{
    std::string s = name ? name : "";
    const size_t cut = s.find_last_of("/:\\");
    return cut == std::string::npos ? s : s.substr(cut + 1);
}

inline std::string upperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The existing file `base` + `suffix`, else `base` + the suffix in capitals;
// when neither exists, `base` + `suffix`.
inline std::string existingSideFile(const std::string& base, const std::string& suffix)
{
    std::string name = base + suffix;
    if (::access(name.c_str(), F_OK) == 0)
        return name;
    std::string upper = base + upperAscii(suffix);
    if (::access(upper.c_str(), F_OK) == 0)
        return upper;
    return name;
}

} // namespace oxtracks
