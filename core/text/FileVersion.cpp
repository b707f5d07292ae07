/*
 * Holds the compiled-in version text as named values and turns version texts into comparable
 * numbers. The values are filled by load(nullptr), which productVersion() runs itself on first
 * use; both numeric forms share one splitter. The enumeration name lookup at the end fills its
 * shared map once, on the first request.
 */
#include "core/text/FileVersion.h"

#include <cstdlib>
#include <vector>

#ifndef OXLEN_VERSION_TEXT
// Used when the build sets no version; both numeric forms of it are 0.
#define OXLEN_VERSION_TEXT "0, 0, 0, 0"
#endif

const char* OxlenVersionText()
{
    return OXLEN_VERSION_TEXT;
}

bool CFileVersion::load(const char* path)
{
    m_codePage = 1252;
    if (path) {
        // Other modules carry no version data on this platform.
        return false;
    }
    m_values.clear();
    m_values["ProductVersion"] = OXLEN_VERSION_TEXT;
    m_values["FileVersion"] = OXLEN_VERSION_TEXT;
    m_values["ProductName"] = "OxlenME";
    m_language = 0x0407;
    m_codePage = 1252;
    m_loaded = true;
    return true;
}

const char* CFileVersion::string(const char* key) const
{
    // The returned pointer belongs to m_values and becomes invalid when load(nullptr) clears the
    // map.
    if (!m_loaded || !key)
        return nullptr;
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : it->second.c_str();
}

const char* CFileVersion::productVersion()
{
    if (!m_loaded)
        load(nullptr);
    return string("ProductVersion");
}

namespace {
// Numbers of a version text: digits collected, blanks skipped, every other
// character (the NUL included) ends the current number.
std::vector<long> versionNumbers(const char* text, size_t limit)
{
    std::vector<long> numbers;
    std::string current;
    for (const char* p = text;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            current += c;
        } else if (c == ' ') {
            // skipped
        } else {
            // An empty number counts as 0, so "1,,2" gives 1, 0, 2. As blanks are skipped, "1 2"
            // reads as 12.
            numbers.push_back(current.empty() ? 0 : std::strtol(current.c_str(), nullptr, 10));
            current.clear();
            if (numbers.size() == limit || c == 0)
                break;
        }
    }
    return numbers;
}
}

int32_t CFileVersion::versionBytes(const char* text)
{
    if (!text)
        return 0;
    uint32_t result = 0;
    auto numbers = versionNumbers(text, 4);
    // The first number lands in the lowest byte: "4, 2, 17, 3" gives 0x03110204. Each number keeps
    // only its low 8 bits.
    for (size_t k = 0; k < numbers.size(); ++k)
        result |= (static_cast<uint32_t>(numbers[k]) & 0xFF) << (8 * k);
    return static_cast<int32_t>(result);
}

int32_t CFileVersion::versionNumber(const char* text)
{
    if (!text)
        return 0;
    static const int weights[3] = {10000, 100, 1};
    auto numbers = versionNumbers(text, 3);
    int32_t result = 0;
    for (size_t k = 0; k < numbers.size(); ++k) {
        // Limiting each part to 99 keeps it from spilling into the next weight; "4, 2, 17, 3"
        // gives 40000 + 200 + 17 = 40217.
        long n = numbers[k] < 0 ? 0 : (numbers[k] > 99 ? 99 : numbers[k]);
        result += static_cast<int32_t>(n) * weights[k];
    }
    return result;
}

int32_t CFileVersion::productVersionBytes()
{
    return versionBytes(productVersion());
}

int32_t CFileVersion::productVersionNumber()
{
    return versionNumber(productVersion());
}

CRefString CEnumNameMap::name(int32_t value)
{
    // The flag is shared like the map, so concurrent first callers wait until one of them has
    // filled it.
    std::call_once(*m_once, [this] { fill(); });
    auto it = m_map->find(value);
    if (it == m_map->end())
        return CRefString("UNKNOWN ENUM");
    // The caller gets a block of its own instead of a share in the map's entry.
    return CRefString::copyOf(it->second);
}
