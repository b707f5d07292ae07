// Reads the serial commands of a camera command file (an INI file of the
// program's Cameras folder): a command of "StaticCommandSet[n]" with the
// "CommandInit" prefix of "CommandInfo[n]", else the same name of
// "CommandInfo[n]" as it stands. Values are hexadecimal text. Stands in for
// the camera control panel's command file cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ox {

class CCameraCommandReader {
public:
    // Selects the file and the command set (0: the plain section names).
    bool SetFile(const std::string& path, int32_t commandSet);
    // The command's bytes; empty when the file has no usable command of
    // that name.
    std::vector<uint8_t> GetCommand(const std::string& name) const;
    // Keeps the hex digits after the last ':' or '=' up to a comment (';',
    // '/' or '\'), upper case, blanks and other characters dropped; the
    // number of digits kept.
    static int CleanHexText(std::string& text);
    // The bytes of cleaned text; empty for an odd or zero digit count.
    static std::vector<uint8_t> HexBytes(const std::string& text);

private:
    std::string m_path;
    int32_t m_set = 0;
};

} // namespace ox
