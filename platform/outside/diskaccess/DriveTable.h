// The drives a user may read: section [Drives] of the device file
// "OxlenDevices.ini" (read by oxp::DeviceConfig). Each key is a drive number
// (the number shown in device texts), each value the path of a block device
// or of an image file that stands for that physical drive:
//
//   [Drives]
//   0=/dev/sdb
//   1=/home/me/backup-disk.img
#pragma once

#include <map>
#include <optional>
#include <string>

namespace oxdisk {

class DriveTable {
public:
    // Reads a device file; false (empty table) when it exists but cannot be
    // read. A missing file gives an empty table.
    bool load(const std::string& iniPath);
    // Parses device file text.
    void parse(const std::string& text);

    std::optional<std::string> path(int driveNumber) const;
    // The path names one of the drives (compared after resolving links and
    // relative parts).
    bool contains(const std::string& path) const;
    const std::map<int, std::string>& drives() const { return m_drives; }

    // "OxlenDevices.ini" in the data folder.
    static std::string defaultFile();

private:
    std::map<int, std::string> m_drives;
};

} // namespace oxdisk
