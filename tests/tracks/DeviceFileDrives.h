// Test drives: image files listed in OxlenDevices.ini of a temporary data
// folder, and a service path that leads nowhere (so the direct path is used)
// unless a test starts a service there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tracks/drives/DeviceFile.h"

namespace drivetest {

// Bytes that differ at every position of a few megabytes.
inline std::vector<uint8_t> imageBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

class DriveFolder {
public:
    DriveFolder()
    {
        CDeviceFile::setServicePath(m_dir.file("no-service.sock"));
        CDeviceFile::resetService();
    }
    ~DriveFolder()
    {
        CDeviceFile::resetService();
        CDeviceFile::setServicePath("");
    }
    // Writes an image file and lists it as drive n.
    std::string addDrive(int n, const std::vector<uint8_t>& bytes)
    {
        std::string path = m_dir.file("drive" + std::to_string(n) + ".img");
        oxtest::writeFile(path, bytes);
        m_ini += std::to_string(n) + "=" + path + "\n";
        oxtest::writeFile((m_home.path() / "OxlenDevices.ini").string(), m_ini);
        return path;
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    oxtest::ScopedDataHome m_home;
    oxtest::TempDir m_dir;
    std::string m_ini = "; test drives\n[Drives]\n";
};

} // namespace drivetest
