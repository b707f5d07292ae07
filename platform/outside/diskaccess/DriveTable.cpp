#include "platform/outside/diskaccess/DriveTable.h"

#include <cstdlib>

#include "platform/kernel/DeviceConfig.h"
#include "platform/kernel/Paths.h"

namespace oxdisk {

namespace {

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
    oxp::DeviceConfig config;
    const bool ok = config.loadFile(iniPath);
    m_drives = ok ? config.drives() : std::map<int, std::string>();
    return ok;
}

void DriveTable::parse(const std::string& text)
{
    oxp::DeviceConfig config;
    config.parse(text);
    m_drives = config.drives();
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
    return oxp::dataFile(oxp::kDeviceConfigFile);
}

} // namespace oxdisk
