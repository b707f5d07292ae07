// The structures a recorder writes on its backup disks, and their readers.
//
// A backup disk has no file system. Little-endian throughout; a sector is 512
// bytes. Places on one disk:
//   2048     medium header, 512 bytes (CBackupMediumHeader): CRC-16 over
//            2..511 at 0; first sector of track directory copy 1 at 16 and
//            copy 2 at 20; first sector of track-information block copy 1
//            at 24 and copy 2 at 28; the block size in sectors at 32. When
//            the check fails, fixed defaults stand in.
//   8192     disk label, 1024 bytes: CRC-16 over 2..1023 (full form) or over
//            2..511 (short form) at 0; entry count at 2; local time at 4..9
//            (hour, minute, day, month, year - 1900, second); set name at 14
//            (20 bytes, each XORed with kLabelMask); identifiers A and B of
//            this disk at 54 and 56; full form only: entry format at 58 (2:
//            wide entries), first entry offset at 60, entry size at 62 (the
//            short form has format 0, entries from 32, 32 bytes each). Each
//            entry describes one disk of the set and its part of the volume:
//            8-bit check over entry bytes 2..size - 1 at 0; values a and b at
//            2 and 4; identifiers A and B at 6 and 8; wide: sector size u16 at
//            10, first sector u64 at 12, sector count u64 at 20; otherwise
//            first sector u32 at 10, sector count u32 at 14, sector size u32
//            at 18.
//   directory a tag ("QuilloBackup1", "QuilloBackup2" or "track.inf" with its
//            NUL) at 4, then u32 0xFFFF0000 | version (0..6); the 96-byte
//            track records start at 32 (184 for version 6) and end with a
//            record beginning "EndOfTracks" and its NUL.
//   info     a track-information block: the current flags and write position
//   block    of each track, which override the directory's (kind 1, 2: 100
//            entries {u16 id, u32 flags, i32 position} from 16, 8-bit check
//            over 0..509 at 511; kinds 3..6: 72 entries {u16 id, u32 flags,
//            i64 position} from 16, 8-bit check over 8..511 or 8..1019 at 4).
//   0xA0000  the disk's part of the volume: the tracks' picture slots in the
//            recorder track format. A track record's first sector counts in
//            the volume, the byte space made of every disk's part in order.
//
// A track record is a recorder track header: versions below 5 carry an 8-bit
// check over 0..93 at 95; versions 5 and 6 a CRC-16 over 4..95 at 2.
//
// Nothing here opens a drive: the readers take an IBackupDrive, so the same
// code serves real drives, memory images and the fuzz target.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/data/TimeStamp.h"

namespace oxbackup {

// Every byte of the set name is stored XORed with this.
inline constexpr uint8_t kLabelMask = 0x5C;

inline constexpr int64_t kSectorBytes = 512;
inline constexpr int64_t kMediumHeaderAt = 2048;
inline constexpr int kMediumHeaderBytes = 512;
inline constexpr int64_t kLabelAt = 8192;
inline constexpr int kLabelBytes = 1024;
inline constexpr int kSetNameBytes = 20;
// Where a disk's part of the volume starts on the disk.
inline constexpr int64_t kDiskDataStart = 0xA0000;
inline constexpr int kRecordBytes = 96;
inline constexpr int kTrackNameBytes = 20;
// Track-information blocks outside these sizes are refused: the entries need
// 1024 bytes, and no recorder writes more than 2048.
inline constexpr int kMinInfoBlockBytes = 1024;
inline constexpr int kMaxInfoBlockBytes = 2048;
// A directory with more records than fit before the data area is corrupt.
inline constexpr int kMaxDirectoryRecords = static_cast<int>(kDiskDataStart / kRecordBytes);
inline constexpr char kEndOfTracks[] = "EndOfTracks"; // with its NUL: 12 bytes
inline constexpr const char* kDirectoryTags[] = {"QuilloBackup1", "QuilloBackup2", "track.inf"};
inline constexpr int kMaxDirectoryVersion = 6;

// Track record flags.
inline constexpr uint32_t kRecordWrapped = 0x02; // every slot holds a picture

} // namespace oxbackup

// Random access to one drive's bytes.
class IBackupDrive {
public:
    virtual ~IBackupDrive() = default;
    // count bytes at a byte position; false when any of them cannot be read.
    virtual bool readAt(int64_t position, void* buffer, size_t count) = 0;
    virtual int64_t size() const = 0;
};

// One entry of a disk label: a disk of the set and its part of the volume.
struct BackupLabelEntry {
    int32_t a = 0;
    int32_t b = 0;
    int32_t idA = 0;
    int32_t idB = 0;
    int64_t firstByte = 0; // where the disk's part starts in the volume
    int64_t length = 0;    // bytes of that part
    int32_t sectorSize = 0;

    bool operator==(const BackupLabelEntry&) const = default;
};

// One drive that carries a label (or none: then one entry covers the drive).
struct BackupDiskRecord {
    int32_t driveNumber = 0;
    int32_t entryCount = 0;
    CTimeStamp labelTime;                            // UTC
    std::array<char, oxbackup::kSetNameBytes + 1> setName{}; // CP850, unmasked
    int32_t idA = 0;
    int32_t idB = 0;
    std::vector<BackupLabelEntry> entries;
    int32_t volumeIndex = -1;
    int32_t volumeDisks = 0;

    // What the scan saw, so an open can tell whether the drive still holds
    // the same disk.
    bool labelled = false;
    int64_t driveSize = 0;
    std::array<uint8_t, oxbackup::kLabelBytes> labelBytes{};

    std::string setNameUtf8() const;
};

// One track found on a backup medium.
struct BackupTrackEntry {
    int32_t driveNumber = 0;      // the drive whose directory listed it
    int64_t startTimeMs = 0;      // since 1601, UTC
    int64_t firstByte = 0;        // in the volume
    int64_t length = 0;
    int32_t pictureCount = 0;     // slot count when wrapped, else write position
    int32_t recordNumber = 0;     // order among the drive's listed records
    int32_t flagBit = 0;          // header byte B bit 7
    int32_t number = 0;           // header byte B bits 0..5 for kind 4, else 0
    int32_t kind = 0;             // header byte A - 1
    uint8_t byteB = 0;
    uint8_t byteA = 0;
    uint8_t hasData = 0;
    uint8_t valid = 0;
    int32_t volumeIndex = -1;
    std::array<char, oxbackup::kTrackNameBytes + 1> name{}; // CP850
    std::string deviceText;       // the volume's drive numbers, as "3/4"
    int32_t rawRecordLength = oxbackup::kRecordBytes;
    // The record as the recorder track format reads it: with the flags and
    // write position of the track-information block.
    std::array<uint8_t, oxbackup::kRecordBytes> rawRecord{};

    // Where the record lies on the drive and its bytes there.
    int64_t recordAt = 0;
    std::array<uint8_t, oxbackup::kRecordBytes> storedRecord{};

    std::string nameUtf8() const;
};

// One extent of a volume: a disk's part, in volume order.
struct BackupVolumeExtent {
    int32_t driveNumber = 0;
    int64_t start = 0;        // on the drive
    int64_t volumeOffset = 0; // in the volume
    int64_t length = 0;
    int32_t order = 0;        // the disk's identifier B
};

// The disks of one backup set, as a CDriveVolume is built from them.
struct BackupVolumeLayout {
    std::vector<BackupVolumeExtent> extents; // sorted by volume offset
    std::vector<int32_t> diskRecords;        // indexes into the disk records
    int64_t total = 0;                       // end of the last extent
    bool usable = false;                     // false: the set's entries contradict themselves
    std::string deviceText;
};

// Everything a scan of the drives found.
struct BackupScanResult {
    std::vector<BackupDiskRecord> disks;
    std::vector<BackupTrackEntry> tracks;
    std::vector<BackupVolumeLayout> volumes;
};

// The medium header, with the defaults that stand in when its check fails.
class CBackupMediumHeader {
public:
    CBackupMediumHeader() { setDefaults(); }
    void setDefaults();
    // Takes the fields of the 512 header bytes; false (defaults) when the
    // check fails or fewer bytes are given.
    bool parse(const uint8_t* bytes, size_t size);

    bool checked = false;
    uint32_t directorySector[2] = {};
    uint32_t infoBlockSector[2] = {};
    uint32_t infoBlockSectors = 0;
};

// A track-information block.
class CBackupInfoBlock {
public:
    // Takes a block; false (no block) for an unknown kind, a failed check or
    // a size outside kMinInfoBlockBytes..kMaxInfoBlockBytes.
    bool load(const uint8_t* bytes, size_t size);
    bool usable() const { return m_kind != 0; }
    int kind() const { return m_kind; }
    // The first entry of the track with this identifier.
    bool find(uint16_t id, uint32_t& flags, int64_t& writePosition) const;

private:
    std::vector<uint8_t> m_bytes;
    int m_kind = 0;
};

namespace oxbackup {

// How a record is checked.
enum class RecordForm { eBad, eOld, eNew };
// Versions 5/6 by their CRC-16, else below 5 by the 8-bit check, else bad.
RecordForm recordForm(const uint8_t* record);
// Puts the block's flags and write position of the track into the record and
// renews its check. A write position that does not fit the record is left.
void applyInfoBlock(uint8_t* record, RecordForm form, const CBackupInfoBlock& block);
// The list entry of a record; false for a bad record (counts of 2^31 or more,
// or sectors beyond any volume).
bool recordToEntry(const uint8_t* record, RecordForm form, BackupTrackEntry& out);

enum class LabelResult { eNotBackup, eLabelled, eUnlabelled };
// Reads the disk label of a drive into a disk record. A drive whose label
// checks fail in both forms is recorded as one disk covering the drive.
LabelResult readDiskLabel(IBackupDrive& drive, int32_t driveNumber, BackupDiskRecord& out);
// Parses 1024 label bytes (the record's drive fields are left).
LabelResult parseDiskLabel(const uint8_t* label, BackupDiskRecord& out);

// Reads the medium header, the directory and the information blocks of a
// drive and appends the tracks listed (copy 2 when copy 1 gives none). False
// when the medium header cannot be read.
bool readTrackDirectory(IBackupDrive& drive, int32_t driveNumber, std::vector<BackupTrackEntry>& out);

// Groups the disks into volumes, gives each track its volume and device text
// and drops the tracks that belong to none (or were listed on a disk other
// than their volume's first). False when a set's entries contradict
// themselves (that set's tracks are dropped; the others stay).
bool buildVolumes(BackupScanResult& result);

// Local calendar fields to milliseconds since 1601 UTC; 0 when invalid.
int64_t localTimeMs(int year, int month, int day, int hour, int minute, int second);

} // namespace oxbackup
