/*
 * Turns byte reads at any position into whole-sector reads through a small cache. Opening looks up
 * the path, opens the device and checks its geometry, on which all later range checks rest. After
 * that, setPosition only records a position, and read does the checking, fills the cache through
 * readSectors and copies from it. The position here is separate from the one the base class keeps
 * for the device.
 */
#include "tracks/drives/PhysicalDrive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/outside/diskaccess/DriveTable.h"

CPhysicalDrive::CPhysicalDrive() = default;

CPhysicalDrive::~CPhysicalDrive()
{
    // Must happen here, because the base destructor does not close the file.
    close();
}

std::string CPhysicalDrive::drivePath(int32_t driveNumber)
{
    oxdisk::DriveTable table;
    // The table is loaded anew for each lookup, so a changed list counts from the next open.
    table.load(oxdisk::DriveTable::defaultFile());
    return table.path(driveNumber).value_or(std::string());
}

void CPhysicalDrive::resetFields()
{
    m_open = false;
    m_driveNumber = 0;
    m_sectorSize = 0;
    m_sectorCount = 0;
    m_size = 0;
    m_position = 0;
    m_cacheFirst = 0;
    m_cacheCount = 0;
    m_cache.reset();
}

void CPhysicalDrive::close()
{
    if (m_open || hasFile())
        CDeviceFile::close();
    resetFields();
}

bool CPhysicalDrive::open(int32_t driveNumber)
{
    close();
    // Set after close, which zeroes it, and again after each later failure, so a failed open still
    // reports the number asked for.
    m_driveNumber = driveNumber;
    const std::string path = drivePath(driveNumber);
    if (path.empty())
        return false;
    if (!CDeviceFile::open(path, oxdisk::kAccessRead, oxdisk::kShareRead | oxdisk::kShareWrite | oxdisk::kShareDelete,
                           oxdisk::kOpenExisting, oxdisk::kFlagUnbuffered))
        return false;
    m_open = true;
    uint32_t sectorBytes = 0;
    uint64_t sectors = 0;
    // The division keeps the size product below from overflowing: 512-byte sectors allow at most
    // 18014398509481983 of them.
    if (!getGeometry(sectorBytes, sectors) || sectorBytes == 0 || sectorBytes > kMaxSectorBytes ||
        sectors > static_cast<uint64_t>(INT64_MAX) / sectorBytes) {
        close();
        m_driveNumber = driveNumber;
        return false;
    }
    m_sectorSize = static_cast<int32_t>(sectorBytes);
    m_sectorCount = static_cast<int64_t>(sectors);
    m_size = m_sectorCount * m_sectorSize;
    // 32 sectors of 512 bytes take 16384 bytes; the largest accepted sector size needs 2 MiB.
    m_cache.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kCacheSectors) * sectorBytes]);
    if (!m_cache) {
        close();
        m_driveNumber = driveNumber;
        return false;
    }
    m_position = 0;
    return true;
}

bool CPhysicalDrive::setPosition(int64_t offset, int origin)
{
    int64_t base = 0;
    switch (origin) {
    case eFromStart: base = 0; break;
    case eFromCurrent: base = m_position; break;
    case eFromEnd: base = m_size; break;
    default: return false;
    }
    if (__builtin_add_overflow(base, offset, &m_position))
        m_position = -1; // no byte there; read refuses it
    return true;
}

bool CPhysicalDrive::readSectors(int64_t first, void* buffer, int32_t count)
{
    // Subtracting count, at most 32, cannot overflow, whereas first + count could. Passing this
    // test also keeps the byte offset within the drive's size.
    if (!m_open || first < 0 || count < 0 || count > kCacheSectors || first > m_sectorCount - count)
        return false;
    return seek(first * m_sectorSize) && CDeviceFile::read(buffer, static_cast<uint32_t>(count) * m_sectorSize);
}

bool CPhysicalDrive::read(void* buffer, int64_t count)
{
    if (!m_open || count < 0)
        return false;
    if (count == 0)
        return true;
    // The whole range is checked before any byte is copied, in a form that avoids adding position
    // and count.
    if (m_position < 0 || count > m_size - m_position)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t sectorBytes = m_sectorSize;
    while (count > 0) {
        // With 512-byte sectors, position 1000 and count 100, s is 1 and o is 488. The last byte,
        // 1099, lies in sector 2, so two sectors are loaded; the next pass finds 536 cached bytes
        // from o on and copies 100.
        const int64_t s = m_position / sectorBytes;
        const int64_t o = m_position - s * sectorBytes;
        if (m_cacheCount > 0 && s >= m_cacheFirst && s < m_cacheFirst + m_cacheCount) {
            const int64_t inCache = (m_cacheFirst + m_cacheCount - s) * sectorBytes - o;
            const int64_t n = std::min(count, inCache);
            std::memcpy(out, m_cache.get() + (s - m_cacheFirst) * sectorBytes + o, static_cast<size_t>(n));
            out += n;
            m_position += n;
            count -= n;
            continue;
        }
        // Load from s up to the sector of the request's last byte, at most
        // kCacheSectors, never past the drive's last sector.
        const int64_t lastNeeded = (m_position + count - 1) / sectorBytes;
        const int64_t n = std::min<int64_t>({lastNeeded - s + 1, kCacheSectors, m_sectorCount - s});
        // The cache is declared empty before loading, since a failed read may have overwritten
        // part of it. First sector and count are set only after success.
        m_cacheCount = 0;
        if (n <= 0 || !readSectors(s, m_cache.get(), static_cast<int32_t>(n)))
            return false;
        m_cacheFirst = s;
        m_cacheCount = static_cast<int32_t>(n);
    }
    return true;
}
