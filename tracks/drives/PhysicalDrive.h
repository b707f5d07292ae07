// CPhysicalDrive: a numbered physical drive with its geometry, a 64-bit byte
// position and a cache of up to 32 sectors, so that callers can read any
// byte range although the drive is read in whole sectors.
//
// Drive n is the path given for key n in [Drives] of "OxlenDevices.ini" in
// the data folder (a block device, or an image file with 512-byte sectors).
// Drives are opened read-only and unbuffered; a read never reaches past the
// last sector of the drive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tracks/drives/DeviceFile.h"

class CPhysicalDrive : public CDeviceFile {
public:
    static constexpr int kCacheSectors = 32;
    // Sector sizes outside 1..kMaxSectorBytes are refused as nonsense.
    static constexpr uint32_t kMaxSectorBytes = 65536;

    enum Origin { eFromStart = 0, eFromCurrent = 1, eFromEnd = 2 };

    CPhysicalDrive();
    ~CPhysicalDrive() override;

    // Closes, then opens drive n and learns its geometry. False (and closed)
    // when the drive is not listed, cannot be opened or answers no usable
    // geometry.
    bool open(int32_t driveNumber);
    // Closes the device when open, frees the cache, resets every field.
    void close();
    // New position = offset, position + offset or size + offset; false for
    // another origin. No range check (read checks).
    bool setPosition(int64_t offset, int origin);
    // count bytes at the position into buffer; the position advances. False
    // when closed, when count is negative or the range runs past the drive's
    // end, or when a sector read fails.
    bool read(void* buffer, int64_t count);
    // count sectors from `first` (no cache).
    bool readSectors(int64_t first, void* buffer, int32_t count);

    int64_t getSize() const { return m_size; }
    int32_t getDriveNumber() const { return m_driveNumber; }
    bool isOpen() const { return m_open; }
    int32_t getSectorSize() const { return m_sectorSize; }
    int64_t getSectorCount() const { return m_sectorCount; }
    int64_t getPosition() const { return m_position; }

    // The path listed for a drive number; empty when none.
    static std::string drivePath(int32_t driveNumber);

private:
    void resetFields();

    bool m_open = false;
    int32_t m_driveNumber = 0;
    int32_t m_sectorSize = 0;
    int64_t m_sectorCount = 0;
    int64_t m_size = 0;               // sector size x sector count
    int64_t m_position = 0;
    int64_t m_cacheFirst = 0;         // first sector in the cache
    int32_t m_cacheCount = 0;         // sectors held
    std::unique_ptr<uint8_t[]> m_cache; // kCacheSectors x sector size bytes
};
