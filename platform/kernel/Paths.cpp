#include "platform/kernel/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace oxp {

std::string dataFolder()
{
    std::filesystem::path dir;
    if (const char* home = std::getenv("OXLEN_HOME"); home && *home) {
        dir = home;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dir = std::filesystem::path(xdg) / "OxlenME";
    } else {
        const char* user = std::getenv("HOME");
        dir = std::filesystem::path(user && *user ? user : "/tmp") / ".local" / "share" / "OxlenME";
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

std::string programFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

std::string dataFile(const std::string& name)
{
    return (std::filesystem::path(dataFolder()) / name).string();
}

std::string findReadOnlyFile(const std::string& name)
{
    std::error_code ec;
    for (const auto& dir : {dataFolder(), programFolder()}) {
        auto candidate = std::filesystem::path(dir) / name;
        if (std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return {};
}

std::string findReadOnlyFolder(const std::string& name)
{
    std::error_code ec;
    for (const auto& dir : {dataFolder(), programFolder()}) {
        auto candidate = std::filesystem::path(dir) / name;
        if (std::filesystem::is_directory(candidate, ec))
            return candidate.string();
    }
    return {};
}

} // namespace oxp
