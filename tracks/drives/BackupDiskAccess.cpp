/*
 * Presents one track of a backup disk set as a seekable byte store. ScanDrives reads each listed
 * drive's label and directory, has buildVolumes group the disks, and publishes the result in a
 * mutex-guarded list shared by the process. Open works on a copy of that list, rechecks the
 * drives, then maps the track's extents into m_volume behind a small header. Read, Seek and Tell
 * go to m_volume, but only after a successful Open has set m_currentVolume.
 */
#include "tracks/drives/BackupDiskAccess.h"

#include <cstring>
#include <mutex>

#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "platform/kernel/DeviceConfig.h"

using namespace oxbackup;

namespace {

// The tracks found by the last scan, for every object of the process.
struct FoundList {
    std::mutex mutex;         // guards the fields below
    BackupScanResult result;
    bool scanned = false;     // a scan has published a result
    // Not reset by ForgetFoundTracks, so a changed value means that a new scan was published.
    uint64_t scans = 0;
};

FoundList& foundList()
{
    static FoundList list;
    return list;
}

// Byte reads at any position of an open physical drive.
class PhysicalDriveReader : public IBackupDrive {
public:
    explicit PhysicalDriveReader(CPhysicalDrive& drive) : m_drive(drive) {}
    bool readAt(int64_t position, void* buffer, size_t count) override
    {
        // The range check comes first because a larger count would turn negative in the cast. A
        // failed setPosition stops the chain before it can read from the wrong place.
        return count <= static_cast<size_t>(INT64_MAX) &&
               m_drive.setPosition(position, CPhysicalDrive::eFromStart) &&
               m_drive.read(buffer, static_cast<int64_t>(count));
    }
    int64_t size() const override { return m_drive.getSize(); }

private:
    CPhysicalDrive& m_drive;
};

} // namespace

CBackupDiskAccess::CBackupDiskAccess() = default;

CBackupDiskAccess::~CBackupDiskAccess()
{
    CBackupDiskAccess::Close();
}

void CBackupDiskAccess::Reset()
{
    m_found = BackupScanResult();
    m_currentVolume = -1;
    m_currentTrack = -1;
    m_headerOffset = kTrackHeaderOffset;
    m_dataOffset = 0;
    CDataSource::Reset();
}

void CBackupDiskAccess::Close()
{
    m_drive.close();
    m_volume.free();
    CDataSource::Close(); // resets this object's fields too
}

BackupScanResult CBackupDiskAccess::FoundTracks(bool* scanned)
{
    FoundList& list = foundList();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (scanned)
        *scanned = list.scanned;
    // The copy is made before the lock is released, so a scan on another thread cannot change it
    // halfway.
    return list.result;
}

void CBackupDiskAccess::ForgetFoundTracks()
{
    FoundList& list = foundList();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.result = BackupScanResult();
    // An empty result alone does not make Open scan again; only this flag does, since a scan may
    // rightly find nothing.
    list.scanned = false;
}

uint64_t CBackupDiskAccess::ScanCount()
{
    FoundList& list = foundList();
    std::lock_guard<std::mutex> lock(list.mutex);
    return list.scans;
}

bool CBackupDiskAccess::ScanDrives(const std::function<bool()>& stopped)
{
    Close();
    BackupScanResult result;
    for (const auto& [number, path] : oxp::DeviceConfig::load().drives()) {
        // Stopping here leaves the shared list as the previous scan published it.
        if (stopped && stopped()) {
            Trace("Backup: drive scan stopped before drive %d\n", number);
            return false;
        }
        if (!m_drive.open(number))
            continue;
        PhysicalDriveReader reader(m_drive);
        BackupDiskRecord disk;
        // An unlabelled disk is kept as well: readDiskLabel gives it one entry over its data area,
        // and its directory is still read.
        if (readDiskLabel(reader, number, disk) != LabelResult::eNotBackup) {
            result.disks.push_back(std::move(disk));
            if (!readTrackDirectory(reader, number, result.tracks))
                Trace("Backup: drive %d: medium header unreadable\n", number);
        }
        m_drive.close();
    }
    const bool ok = buildVolumes(result);
    Trace("Backup: %zu disks, %zu volumes, %zu tracks found\n", result.disks.size(), result.volumes.size(),
          result.tracks.size());
    {
        // The shared list takes a copy first; the move into m_found below empties the local
        // result.
        FoundList& list = foundList();
        std::lock_guard<std::mutex> lock(list.mutex);
        list.result = result;
        list.scanned = true;
        ++list.scans;
    }
    m_found = std::move(result);
    return ok;
}

bool CBackupDiskAccess::StillOnDrives(const BackupTrackEntry& track, const BackupVolumeLayout& volume)
{
    for (const BackupVolumeExtent& extent : volume.extents) {
        const BackupDiskRecord* disk = nullptr;
        for (const BackupDiskRecord& d : m_found.disks)
            if (d.driveNumber == extent.driveNumber)
                disk = &d;
        if (!disk || !m_drive.open(extent.driveNumber)) {
            m_drive.close();
            return false;
        }
        PhysicalDriveReader reader(m_drive);
        std::array<uint8_t, kLabelBytes> label{};
        bool same = reader.size() == disk->driveSize && reader.readAt(kLabelAt, label.data(), label.size()) &&
                    label == disk->labelBytes;
        // Only the drive whose directory listed the track holds its record. The comparison uses
        // storedRecord, the bytes as read, because rawRecord may carry changes from the
        // information block.
        if (same && extent.driveNumber == track.driveNumber) {
            std::array<uint8_t, kRecordBytes> record{};
            same = reader.readAt(track.recordAt, record.data(), record.size()) && record == track.storedRecord;
        }
        m_drive.close();
        if (!same) {
            Trace("Backup: drive %d no longer holds the disk that was scanned\n", extent.driveNumber);
            return false;
        }
    }
    return true;
}

bool CBackupDiskAccess::Open(const char* name, int32_t mode)
{
    Close();
    int index = -1;
    if (!name || !*name || !oxp::parseDecimal(name, index)) {
        m_mode = mode;
        return false;
    }
    bool scanned = false;
    m_found = FoundTracks(&scanned);
    if (!scanned)
        ScanDrives();
    // Set before the checks below, so GetMode reports the requested mode even when they fail.
    m_mode = mode;
    if (index < 0 || index >= GetTrackCount())
        return false;
    const BackupTrackEntry& track = m_found.tracks[static_cast<size_t>(index)];
    if (track.volumeIndex < 0 || track.volumeIndex >= static_cast<int32_t>(m_found.volumes.size()))
        return false;
    const BackupVolumeLayout& volume = m_found.volumes[static_cast<size_t>(track.volumeIndex)];
    if (!volume.usable || !StillOnDrives(track, volume))
        return false;

    bool ok = m_volume.allocate(static_cast<int32_t>(volume.extents.size()));
    // The extents are already sorted by volume offset. The first failure clears ok, which ends the
    // loop and skips finish and reopen.
    for (size_t i = 0; ok && i < volume.extents.size(); ++i) {
        const BackupVolumeExtent& e = volume.extents[i];
        ok = m_volume.setExtent(static_cast<int32_t>(i), e.driveNumber, e.start, e.volumeOffset, e.length, e.order);
    }
    ok = ok && m_volume.finish() && m_volume.reopen();
    if (!ok) {
        Trace("Backup: the disks of track %d cannot be opened\n", index);
        m_volume.free();
        return false;
    }

    ox::ByteWriter w(m_header.data(), m_header.size());
    w.u32(static_cast<uint32_t>(track.rawRecordLength));
    w.bytes(track.rawRecord.data(), track.rawRecord.size());
    m_volume.setHeader(m_header.data(), kVolumeHeaderBytes);
    // Set only after the volume is open, since a value of 0 or more is what lets Read, Seek and
    // Tell through.
    m_currentVolume = track.volumeIndex;
    m_currentTrack = index;
    m_headerOffset = kTrackHeaderOffset;
    // Track positions count from the start of the volume, so the header is added: a firstByte of
    // 8192 gives 8292.
    m_dataOffset = kVolumeHeaderBytes + track.firstByte;
    SetSize(m_volume.getSize());
    SetName(name);
    return true;
}

bool CBackupDiskAccess::Read(void* buffer, size_t count)
{
    if (m_currentVolume < 0 || !m_volume.allOpen() || count > static_cast<size_t>(INT64_MAX))
        return false;
    return m_volume.read(buffer, static_cast<int64_t>(count));
}

bool CBackupDiskAccess::Write(const void*, size_t)
{
    return false;
}

bool CBackupDiskAccess::Seek(int64_t offset, SeekFrom from)
{
    if (m_currentVolume < 0)
        return false;
    // Every origin other than eStart is taken as relative to the current position.
    return m_volume.seek(offset, from == SeekFrom::eStart ? CDriveVolume::kFromStart : CDriveVolume::kFromCurrent);
}

int64_t CBackupDiskAccess::Tell()
{
    return m_currentVolume < 0 ? 0 : m_volume.getPosition();
}

int32_t CBackupDiskAccess::Extend(int32_t count, int32_t)
{
    return count;
}

int64_t CBackupDiskAccess::GetHeaderOffset()
{
    return m_headerOffset;
}

int64_t CBackupDiskAccess::GetDataOffset()
{
    return m_dataOffset;
}

bool CBackupDiskAccess::NeedsStateRecovery()
{
    return true;
}

int32_t CBackupDiskAccess::GetMode()
{
    return m_mode;
}
