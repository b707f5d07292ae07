#include "platform/outside/diskaccess/DriveTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "platform/kernel/Paths.h"

namespace oxdisk {

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool parseDriveNumber(const std::string& key, int& out)
{
    if (key.empty() || key.size() > 9)
        return false;
    int v = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

std::string canonical(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string s(resolved);
    std::free(resolved);
    return s;
}

} // namespace

bool DriveTable::load(const std::string& iniPath)
{
    m_drives.clear();
    std::ifstream in(iniPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    parse(text.str());
    return true;
}

void DriveTable::parse(const std::string& text)
{
    m_drives.clear();
    std::istringstream lines(text);
    std::string line;
    bool inDrives = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inDrives = ::strcasecmp(name.c_str(), "Drives") == 0;
            continue;
        }
        if (!inDrives)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        int number = 0;
        if (!parseDriveNumber(trim(line.substr(0, eq)), number))
            continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            m_drives[number] = value;
    }
}

std::optional<std::string> DriveTable::path(int driveNumber) const
{
    auto it = m_drives.find(driveNumber);
    if (it == m_drives.end())
        return std::nullopt;
    return it->second;
}

bool DriveTable::contains(const std::string& path) const
{
    const std::string wanted = canonical(path);
    if (wanted.empty())
        return false;
    for (const auto& [number, listed] : m_drives)
        if (canonical(listed) == wanted)
            return true;
    return false;
}

std::string DriveTable::defaultFile()
{
    return oxp::dataFile(kFileName);
}

} // namespace oxdisk
