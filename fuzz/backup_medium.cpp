// Fuzzes the backup medium structures over one or two made-up disks: disk
// labels, the medium header, both directory copies, the track-information
// blocks, the track records and the grouping of disks into volumes. The first
// byte chooses which checks are made to pass (so the search reaches what lies
// behind them); a u16 then gives the size of disk 1, the rest is disk 2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/data/Crc.h"
#include "tracks/drives/BackupMedium.h"

namespace {

// Cuts the input into one or two disk images, mends the chosen checksums in them and runs the
// readers over each image in turn. Tracks of all disks gather in one BackupScanResult, so
// buildVolumes comes after the last disk and sees them together. A result that breaks one of the
// checked rules ends in a trap, while a disk refused by its label is skipped.
enum : uint8_t {
    kFixLabelFull = 0x01,
    kFixLabelShort = 0x02,
    kFixHeader = 0x04,
    kTwoDisks = 0x08,
};

class MemoryDrive : public IBackupDrive {
public:
    explicit MemoryDrive(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool readAt(int64_t position, void* buffer, size_t count) override
    {
        // The position is compared first, so the subtraction cannot wrap. With 10 bytes, position
        // 8 and count 3 fail because 3 > 2, while position 10 with count 0 succeeds.
        if (position < 0 || static_cast<uint64_t>(position) > m_bytes.size() ||
            count > m_bytes.size() - static_cast<size_t>(position))
            return false;
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (count)
            std::memcpy(buffer, m_bytes.data() + position, count);
        return true;
    }
    int64_t size() const override { return static_cast<int64_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

void putCrc16(std::vector<uint8_t>& disk, size_t at, size_t checked)
{
    // The two CRC bytes stand before the bytes they cover, low byte first. A disk too short for
    // both stays as it is.
    if (disk.size() < at + 2 + checked)
        return;
    const uint16_t crc = CCrc16(0x8005, 0, 0).compute(disk.data() + at + 2, checked);
    disk[at] = static_cast<uint8_t>(crc);
    disk[at + 1] = static_cast<uint8_t>(crc >> 8);
}

void fixChecks(std::vector<uint8_t>& disk, uint8_t mode)
{
    if (mode & kFixHeader)
        putCrc16(disk, oxbackup::kMediumHeaderAt, oxbackup::kMediumHeaderBytes - 2);
    // Both label forms store their CRC in the same two bytes, so the full form wins when both bits
    // are set.
    if (mode & kFixLabelFull)
        putCrc16(disk, oxbackup::kLabelAt, oxbackup::kLabelBytes - 2);
    else if (mode & kFixLabelShort)
        putCrc16(disk, oxbackup::kLabelAt, 510);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1 << 20))
        return 0;
    const uint8_t mode = data[0];
    // The size counts units of four bytes, low byte first: 0x80 0x00 gives 128 * 4 = 512.
    size_t firstBytes = static_cast<size_t>(data[1] | (data[2] << 8)) * 4;
    data += 3;
    size -= 3;
    // Without a second disk, or with a size beyond the input, disk 1 takes everything.
    if (!(mode & kTwoDisks) || firstBytes > size)
        firstBytes = size;

    std::vector<std::vector<uint8_t>> images = {std::vector<uint8_t>(data, data + firstBytes)};
    if (firstBytes < size)
        images.emplace_back(data + firstBytes, data + size);

    BackupScanResult result;
    for (size_t d = 0; d < images.size(); ++d) {
        fixChecks(images[d], mode);
        MemoryDrive drive(images[d]);
        BackupDiskRecord disk;
        const auto label = oxbackup::readDiskLabel(drive, static_cast<int32_t>(d), disk);
        if (label == oxbackup::LabelResult::eNotBackup)
            continue;
        if (disk.entries.empty() || disk.entryCount != static_cast<int32_t>(disk.entries.size()))
            __builtin_trap();
        result.disks.push_back(disk);
        oxbackup::readTrackDirectory(drive, static_cast<int32_t>(d), result.tracks);
    }
    // Runs before the volumes are built, so a bad track is caught as the directory reader left it.
    for (const BackupTrackEntry& t : result.tracks)
        if (!t.hasData || t.length <= 0 || t.firstByte < 0 || t.pictureCount < 0 ||
            oxbackup::recordForm(t.rawRecord.data()) == oxbackup::RecordForm::eBad)
            __builtin_trap();

    oxbackup::buildVolumes(result);
    for (const BackupTrackEntry& t : result.tracks) {
        if (t.volumeIndex < 0 || static_cast<size_t>(t.volumeIndex) >= result.volumes.size())
            __builtin_trap();
        const BackupVolumeLayout& v = result.volumes[static_cast<size_t>(t.volumeIndex)];
        if (!v.usable || v.extents.empty() || v.extents.front().driveNumber != t.driveNumber ||
            t.deviceText != v.deviceText)
            __builtin_trap();
    }
    // Neighbours are compared from the second extent on; equal offsets pass, and unusable volumes
    // are left out.
    for (const BackupVolumeLayout& v : result.volumes)
        for (size_t i = 1; v.usable && i < v.extents.size(); ++i)
            if (v.extents[i].volumeOffset < v.extents[i - 1].volumeOffset)
                __builtin_trap();
    return 0;
}
