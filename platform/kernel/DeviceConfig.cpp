/*
 * Turns the device file's text into sections of entries and answers lookups from them. loadFile
 * drops the old contents, checks the file, reads it whole and hands the text to parse, which fills
 * m_sections and m_problems. Lookups and the parser's own duplicate checks share findSection and
 * findEntry, so both follow the same case rule. Pointers returned by value() lead into m_sections
 * and are invalid after the next loadFile or parse.
 */
#include "platform/kernel/DeviceConfig.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

#include "platform/kernel/Paths.h"

namespace oxp {

namespace {

// The '\r' matters: parse splits at '\n' only, so trim is what takes the rest of a CRLF line end
// away.
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string lineProblem(int line, const char* reason)
{
    char text[96];
    std::snprintf(text, sizeof text, "line %d: %s", line, reason);
    return text;
}

} // namespace

bool parseDecimal(std::string_view text, int& out)
{
    text = trim(text);
    // from_chars accepts a leading '-' but no '+', so the plus is taken off here. Without the
    // second check "+-3" would pass as -3.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return false;
    }
    if (text.empty())
        return false;
    int value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The end check refuses trailing text such as "12x", and ec reports a value like 2147483648
    // that does not fit a 32-bit int. `out` is written only on success.
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    out = value;
    return true;
}

DeviceConfig DeviceConfig::load()
{
    DeviceConfig config;
    // The result is not passed on; a caller of load() learns of a failure through error().
    config.loadFile(dataFile(kDeviceConfigFile));
    return config;
}

bool DeviceConfig::loadFile(const std::string& path)
{
    m_sections.clear();
    m_problems.clear();
    m_error.clear();

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either
        // and counts as missing.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        m_error = path + ": " + std::strerror(errno);
        return false;
    }
    // Tested before opening, because opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(info.st_mode)) {
        m_error = path + ": not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        m_error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_error = path + ": cannot be opened";
        return false;
    }
    std::string text;
    // One byte above the limit, 262145 in all, so that a file that grew after the stat call shows
    // up as too large instead of being cut silently.
    text.resize(kMaxFileBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const std::streamsize got = in.gcount();
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case here;
    // only bad() means a real read error.
    if (in.bad()) {
        m_error = path + ": read error";
        return false;
    }
    if (static_cast<size_t>(got) > kMaxFileBytes) {
        m_error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    text.resize(static_cast<size_t>(got));
    parse(text);
    return true;
}

void DeviceConfig::parse(std::string_view text)
{
    m_sections.clear();
    m_problems.clear();
    // A UTF-8 byte order mark is not part of the first line.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);

    // Points into m_sections, where push_back can move the elements, so it is set anew after each
    // insertion. Null means that keys have no section to go to.
    Section* current = nullptr;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its '\n': end is then npos, the line is all that remains, and the
        // text becomes empty, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                m_problems.push_back(lineProblem(lineNumber, "section name without ']'"));
                // Keys below a broken header are then reported as outside a section, not added to
                // the section before it.
                current = nullptr;
                continue;
            }
            const std::string_view name = trim(line.substr(1, close - 1));
            if (name.empty()) {
                m_problems.push_back(lineProblem(lineNumber, "empty section name"));
                current = nullptr;
                continue;
            }
            // A section name that comes again continues the earlier section, so its entries gather
            // in one list and a key repeated across both parts is still found.
            current = const_cast<Section*>(findSection(name));
            if (!current) {
                m_sections.push_back(Section{std::string(name), {}});
                current = &m_sections.back();
            }
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            m_problems.push_back(lineProblem(lineNumber, "no '=' in the line"));
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        std::string_view value = trim(line.substr(equals + 1));
        if (key.empty()) {
            m_problems.push_back(lineProblem(lineNumber, "empty key"));
            continue;
        }
        if (!current) {
            m_problems.push_back(lineProblem(lineNumber, "key outside a section"));
            continue;
        }
        // The size check keeps a single quote character from counting as both ends. Blanks inside
        // the quotes stay, since trimming came before.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (findEntry(*current, key)) {
            m_problems.push_back(lineProblem(lineNumber, "key repeated in its section; the first one counts"));
            continue;
        }
        current->entries.push_back(Entry{std::string(key), std::string(value), lineNumber});
    }
}

const DeviceConfig::Section* DeviceConfig::findSection(std::string_view name) const
{
    for (const Section& s : m_sections)
        if (equalNoCase(s.name, name))
            return &s;
    return nullptr;
}

const DeviceConfig::Entry* DeviceConfig::findEntry(const Section& section, std::string_view key)
{
    for (const Entry& e : section.entries)
        if (equalNoCase(e.key, key))
            return &e;
    return nullptr;
}

const std::string* DeviceConfig::value(std::string_view section, std::string_view key) const
{
    const Section* s = findSection(section);
    const Entry* e = s ? findEntry(*s, key) : nullptr;
    return e ? &e->value : nullptr;
}

// Returns a copy, which stays valid when the configuration is loaded again.
std::vector<DeviceConfig::Entry> DeviceConfig::section(std::string_view name) const
{
    const Section* s = findSection(name);
    return s ? s->entries : std::vector<Entry>{};
}

bool DeviceConfig::hasSection(std::string_view name) const
{
    return findSection(name) != nullptr;
}

std::map<int, std::string> DeviceConfig::drives() const
{
    std::map<int, std::string> list;
    const Section* s = findSection(kDrivesSection);
    if (!s)
        return list;
    for (const Entry& e : s->entries) {
        int number = 0;
        // emplace keeps an existing number. The keys "1" and "01" differ as text, so parse accepts
        // both, but they name the same drive and the earlier one wins.
        if (parseDecimal(e.key, number) && number >= 0 && !e.value.empty())
            list.emplace(number, e.value);
    }
    return list;
}

std::string DeviceConfig::serialPortPath(int port) const
{
    if (port < 1)
        return {};
    if (const Section* s = findSection(kSerialPortsSection)) {
        for (const Entry& e : s->entries) {
            int number = 0;
            // Compares numbers, not text, so "01" or "+1" also stands for port 1. An entry with an
            // empty value is passed over and the search goes on.
            if (parseDecimal(e.key, number) && number == port && !e.value.empty())
                return e.value;
        }
    }
    // Device names count from 0, ports from 1: port 1 gives "/dev/ttyS0".
    return "/dev/ttyS" + std::to_string(port - 1);
}

} // namespace oxp
