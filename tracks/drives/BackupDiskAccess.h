// CBackupDiskAccess: the data source for tracks on recorder backup disks
// (tracks/drives/BackupMedium.h describes the disks).
//
// ScanDrives reads every drive listed in [Drives] of "OxlenDevices.ini"
// through CPhysicalDrive (so through the disk-access service where that
// runs), collects the tracks of the backup disks and groups the disks of a
// set into volumes. The result is kept process-wide under a lock, replacing
// the previous one; GetTrackList gives this object's copy of it.
//
// Open(name) takes the name as the decimal index of a track in the
// process-wide list (it does not scan again, except once when no scan was
// ever made). It checks that the drives still hold the disks the scan saw
// (label, size, and the track's record), then presents the track's volume
// as a byte store: bytes 0..99 are the u32 96 and the track's 96-byte
// record, so the recorder track format (CLocalTrackAccessKest) finds the
// track header at GetHeaderOffset() = 4 and its slots from GetDataOffset() =
// 100 + the track's first byte in the volume. The store is read-only.
//
// One object belongs to one thread; different objects may scan and open on
// different threads at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "tracks/drives/BackupMedium.h"
#include "tracks/drives/DataSource.h"
#include "tracks/drives/DriveVolume.h"
#include "tracks/drives/PhysicalDrive.h"

class CBackupDiskAccess : public CDataSource {
public:
    static constexpr int32_t kVolumeHeaderBytes = 4 + oxbackup::kRecordBytes;
    static constexpr int64_t kTrackHeaderOffset = 4;

    CBackupDiskAccess();
    ~CBackupDiskAccess() override;

    void Reset() override;
    void Close() override;
    bool Open(const char* name, int32_t mode) override;
    bool Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    bool Seek(int64_t offset, SeekFrom from) override;
    int64_t Tell() override;
    int32_t Extend(int32_t count, int32_t size) override;
    int64_t GetHeaderOffset() override;
    int64_t GetDataOffset() override;
    bool NeedsStateRecovery() override;
    int32_t GetMode() override;

    // Closes, scans every listed drive and publishes the result process-wide.
    // False when a set's disks do not fit together (its tracks are left out;
    // the rest is listed). `stopped`, asked before each drive, ends the scan
    // early: false, nothing published.
    bool ScanDrives(const std::function<bool()>& stopped = {});
    // This object's copy of the tracks found (by its last ScanDrives or Open).
    const std::vector<BackupTrackEntry>& GetTrackList() const { return m_found.tracks; }
    int32_t GetTrackCount() const { return static_cast<int32_t>(m_found.tracks.size()); }
    const std::vector<BackupDiskRecord>& GetDiskRecords() const { return m_found.disks; }
    // The open track's index, -1 when none.
    int32_t GetCurrentTrack() const { return m_currentTrack; }

    // The process-wide list: a copy, and whether a scan ever published one.
    static BackupScanResult FoundTracks(bool* scanned = nullptr);
    // Forgets the process-wide list (the next Open scans again).
    static void ForgetFoundTracks();
    // Number of scans published so far.
    static uint64_t ScanCount();

private:
    // Whether the drives still hold what the scan saw of this track.
    bool StillOnDrives(const BackupTrackEntry& track, const BackupVolumeLayout& volume);

    CPhysicalDrive m_drive;  // the drive being scanned or checked
    BackupScanResult m_found;
    CDriveVolume m_volume;   // the open track's volume
    int32_t m_currentVolume = -1;
    int32_t m_currentTrack = -1;
    std::array<uint8_t, kVolumeHeaderBytes> m_header{};
    int64_t m_headerOffset = kTrackHeaderOffset;
    int64_t m_dataOffset = 0;
    int32_t m_mode = 0;
};
