// Writes recorder backup disks as image files' bytes, structure by
// structure, with its own code (not the reader's): medium header, disk label,
// track directory, track-information blocks, track records and the picture
// slots of recorder-format tracks in the volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tracks/drives/BackupMedium.h"

namespace backupwrite {

constexpr size_t kSector = 512;
constexpr size_t kDataStart = 0xA0000;

// A track record (the recorder's 96-byte track header).
struct Record {
    int version = 3; // below 5: 8-bit check; 5 or 6: CRC-16
    uint8_t byteA = 1, byteB = 0;
    int year = 2024, month = 3, day = 5, hour = 14, minute = 7, second = 9; // local time
    uint64_t slotCount = 0;
    uint16_t blockSizeKb = 4;
    uint64_t firstSector = 0, sectorCount = 0; // in the volume
    uint32_t flags = 0x21;
    uint64_t writePosition = 0;
    uint16_t hasData = 1;
    std::string name; // CP850 bytes, at most 20
    uint32_t trackNumber = 0;
};
std::vector<uint8_t> writeRecord(const Record& r);

struct Directory {
    std::string tag = "QuilloBackup2";
    uint32_t versionWord = 0xFFFF0004; // high half 0xFFFF, low half the version
    std::vector<std::vector<uint8_t>> records;
    bool endMarker = true;
};
int directoryVersion(const Directory& d);
std::vector<uint8_t> writeDirectory(const Directory& d);

struct InfoEntry {
    uint16_t id = 0; // record bytes 0 and 1
    uint32_t flags = 0;
    int64_t writePosition = 0;
};
// Kinds 1 and 2: 100 narrow entries; 3..6: 72 wide entries, checked over
// 8..511, or over 8..1019 when `longCheck` (bytes 512..1019 then differ from
// what the short check would need).
std::vector<uint8_t> writeInfoBlock(int kind, const std::vector<InfoEntry>& entries, size_t bytes = 1024,
                                    bool longCheck = false);

struct LabelEntry {
    uint16_t a = 1, b = 0, idA = 0, idB = 0;
    uint16_t sectorSize = 512;
    uint64_t firstSector = 0, sectorCount = 0;
};
struct Label {
    bool shortForm = false;
    uint16_t format = 2, firstEntryAt = 64, entrySize = 32; // full form only
    int year = 2024, month = 3, day = 5, hour = 9, minute = 30, second = 15; // local time
    std::string setName = "Sicherung 7";
    uint16_t idA = 0, idB = 0;
    std::vector<LabelEntry> entries;
    int countOverride = -1; // written instead of entries.size() when >= 0
};
// Set name bytes are stored XORed with `mask`.
std::vector<uint8_t> writeLabel(const Label& l, uint8_t mask = oxbackup::kLabelMask);

struct MediumHeader {
    uint32_t directory[2] = {40, 60};
    uint32_t infoBlock[2] = {20, 24};
    uint32_t infoBlockSectors = 2;
};
std::vector<uint8_t> writeMediumHeader(const MediumHeader& h);

// A picture record of a track: number n, one second after n - 1, data that
// depends on n; fits a slot of `slotBytes`.
std::vector<uint8_t> picture(uint32_t n, size_t slotBytes);

void put(std::vector<uint8_t>& disk, size_t at, const std::vector<uint8_t>& bytes);

// A two-disk set: each disk holds a label, a medium header, both directory
// copies (copy 1 version 4 "QuilloBackup2", copy 2 version 6 "track.inf"),
// a kind 3 information block for copy 1 and a kind 1 block for copy 2.
// The volume is 400 sectors on each disk. Tracks, in directory order:
//   0 "Kamera 1": version 3, 4 KB slots, 60 slots from volume sector 17, so
//     it spans both disks; the directory says write position 50, the
//     information blocks 55: 55 pictures numbered 1000..1054.
//   1 "Au\xE1en" (CP850 for "Außen"): version 5, byte A 4, byte B 0x85, 2 KB
//     slots, 20 slots from volume sector 500 (disk 2), wrapped ring with
//     write position 7: 20 pictures numbered 2000..2019, the oldest in slot 7.
//   2 "leer": version 3 without data (not listed).
struct SetOptions {
    uint16_t idA[2] = {0x1A2B, 0x3C4D};
    uint16_t idB[2] = {1, 2};
    bool spoilCopy1 = false; // copy 1 of the directory ends with a bad record before its end marker
};
struct BackupSet {
    std::vector<uint8_t> disks[2];
    Label labels[2];
    Directory copies[2];
    MediumHeader header;
};
BackupSet writeTwoDiskSet(const SetOptions& options = {});

// A disk image of `sectors` sectors holding a label, a medium header and one
// directory copy (both copies point at it), with an optional info block.
std::vector<uint8_t> writeSingleDisk(size_t bytes, const Label* label, const Directory& dir,
                                     const std::vector<uint8_t>& infoBlock = {}, const MediumHeader& header = {});

} // namespace backupwrite
