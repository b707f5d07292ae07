/*
 * Works out where the program's files live and builds paths from that. dataFolder picks the folder
 * from the environment at each call and creates it through makePrivateFolders, so even a plain
 * lookup can create folders. The two find functions try the data folder before the program's own,
 * so an entry there takes precedence over one of the same name beside the executable.
 */
#include "platform/kernel/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace oxp {

std::string dataFolder()
{
    std::filesystem::path dir;
    // A variable that is set but empty counts as unset.
    if (const char* home = std::getenv("OXLEN_HOME"); home && *home) {
        dir = home;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        dir = std::filesystem::path(xdg) / "OxlenME";
    } else {
        const char* user = std::getenv("HOME");
        dir = std::filesystem::path(user && *user ? user : "/tmp") / ".local" / "share" / "OxlenME";
    }
    std::error_code ec;
    // The outcome is ignored: the path is returned even when the folder could not be made.
    makePrivateFolders(dir.string(), ec);
    return dir.string();
}

bool makePrivateFolders(const std::string& path, std::error_code& error)
{
    error.clear();
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path partial;
    // Creates parents first: "/a/b" tries "/a", then "/a/b". Normalizing beforehand keeps "a/../b"
    // from creating "a", and a trailing slash yields the empty part skipped below.
    for (const auto& part : std::filesystem::path(path).lexically_normal()) {
        partial /= part;
        if (part.empty() || part == "/")
            continue;
        // mkdir's mode is narrowed by the umask only, never widened: 0700 stays.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    // mkdir also reports EEXIST for a plain file, so only this check proves that the path ends in
    // a folder.
    if (!std::filesystem::is_directory(path, error)) {
        if (!error)
            error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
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
