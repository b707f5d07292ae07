// The device file "OxlenDevices.ini" in the data folder: which block devices
// and image files stand for physical drives ([Drives], key = drive number),
// which device path each serial port number uses ([SerialPorts]) and which
// simulated boards there are ([Boards]).
//
// Format: "[Section]" lines, "key=value" lines, comments starting with ';' or
// '#', blank lines. Section and key names compare without regard to case;
// blanks around names and values are dropped, and one pair of double quotes
// around a value is taken off. When a key repeats in a section, the first one
// counts (as profile files are read elsewhere). Lines that fit none of these
// forms are skipped and listed in problems().
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxp {

inline constexpr char kDeviceConfigFile[] = "OxlenDevices.ini";
inline constexpr char kDrivesSection[] = "Drives";
inline constexpr char kSerialPortsSection[] = "SerialPorts";
// Simulated decoder boards and cards.
inline constexpr char kBoardsSection[] = "Boards";

class DeviceConfig {
public:
    // Files larger than this are refused as not being a device file.
    static constexpr size_t kMaxFileBytes = 256 * 1024;

    struct Entry {
        std::string key;
        std::string value;
        int line = 0; // 1-based line in the file
    };

    // Reads "OxlenDevices.ini" from the data folder. A missing file is no
    // error and gives an empty configuration.
    static DeviceConfig load();

    // Replaces the contents by the file's; false (and error()) when the file
    // exists but cannot be read or is too large. A missing file gives an
    // empty configuration and true.
    bool loadFile(const std::string& path);
    // Replaces the contents by the parsed text; never fails, see problems().
    void parse(std::string_view text);

    // The value of a key, or null.
    const std::string* value(std::string_view section, std::string_view key) const;
    // The entries of a section in file order (empty when there is none).
    std::vector<Entry> section(std::string_view name) const;
    bool hasSection(std::string_view name) const;

    // [Drives]: drive number -> path, for the keys that are numbers >= 0 with
    // a non-empty value.
    std::map<int, std::string> drives() const;
    // [SerialPorts]: the path of port `port` (1-based). Without an entry,
    // "/dev/ttyS<port-1>"; empty for port < 1.
    std::string serialPortPath(int port) const;

    // Why the last loadFile failed; empty after success.
    const std::string& error() const { return m_error; }
    // Lines that were skipped, as "line N: reason".
    const std::vector<std::string>& problems() const { return m_problems; }

private:
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* findSection(std::string_view name) const;
    static const Entry* findEntry(const Section& section, std::string_view key);

    std::vector<Section> m_sections;
    std::vector<std::string> m_problems;
    std::string m_error;
};

// Parses a whole decimal number ("12", "+3", "-1"), blanks around it allowed;
// false for anything else or a value outside int.
bool parseDecimal(std::string_view text, int& out);

} // namespace oxp
