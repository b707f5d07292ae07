// A camera command file: an INI file of a camera model that maps command
// names ("Up", "ZoomIn Stop", "ChosePreset3") to the bytes sent on the
// recorder's serial line. Commands come from "StaticCommandSet[n]" after the
// "CommandInit" prefix of "CommandInfo[n]", else from "CommandInfo[n]" as
// they stand; each command read is cached until another file or command set
// is chosen. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ox {

// One cached command.
class CCameraCommand {
public:
    CCameraCommand(std::string name, std::vector<uint8_t> data) : name(std::move(name)), data(std::move(data)) {}
    virtual ~CCameraCommand() = default;
    std::string name;
    std::vector<uint8_t> data;
};

class CCameraCommandFile {
public:
    static constexpr int kCacheStep = 10;

    CCameraCommandFile();
    virtual ~CCameraCommandFile() = default;

    // Stores the path and command set (0: the plain section names) and
    // empties the cache when either differs; always true.
    bool SetFile(const std::string& path, int32_t commandSet);
    // The command's bytes (owned by the cache, valid until the file or set
    // changes) and their number; 0 when the file has no usable command of
    // that name, `data` then untouched.
    int GetCommand(const std::string& name, const uint8_t*& data);
    // Index of the cached command of exactly that name, -1 when none.
    int FindCommand(const std::string& name) const;
    // Reads one command from the file into the cache; false when unusable.
    bool LoadCommand(const std::string& name);

    // Keeps the hex digits after the last ':' or '=' up to a comment (';',
    // '/' or '\'), upper case, blanks and other characters dropped; the
    // number of digits kept.
    static int CleanHexText(std::string& text);
    // The value of two hex digits, either case, high nibble first.
    static uint8_t HexPairToByte(char high, char low);

    const std::string& Path() const { return m_path; }
    int32_t CommandSet() const { return m_set; }
    int CachedCount() const { return static_cast<int>(m_cache.size()); }
    int CacheCapacity() const { return m_capacity; }
    // How many times a command was read from the file.
    int FileReads() const { return m_fileReads; }

private:
    std::string m_path;
    int32_t m_set = 0;
    std::vector<std::unique_ptr<CCameraCommand>> m_cache;
    int m_capacity = kCacheStep;
    int m_fileReads = 0;
};

// The path of camera command file `name` (without ".ini"): "Cameras/<name>.ini"
// in the data folder, else below `programPath`, the name matched without
// regard to case; below `programPath` as written when neither has it. Empty
// when `programPath` is empty.
std::string CameraCommandFilePath(const std::string& programPath, const std::string& name);

} // namespace ox
