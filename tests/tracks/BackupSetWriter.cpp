/*
 * Builds the on-disk structures of a backup medium as test input, byte by byte: header, label,
 * directories, info blocks and pictures. The structure writers start from zeroed buffers and store
 * numbers low byte first; where a structure carries a checksum, it is computed after the fields it
 * covers. The two disk builders place the results with put, taking sector numbers from the header.
 * The two-disk builder then spreads pictures over both disks through putInVolume, which never
 * grows a disk, so the disks need their full size first.
 */
#include "BackupSetWriter.h"

#include <algorithm>
#include <cstring>

#include "PictureInfoRecords.h"
#include "core/data/ByteStream.h"
#include "core/data/Crc.h"

namespace backupwrite {

namespace {

uint16_t crc16(const uint8_t* p, size_t n)
{
    return CCrc16(0x8005, 0, 0).compute(p, n);
}

uint8_t crc8(const uint8_t* p, size_t n)
{
    return CCrc8(0x85, 0, 0).compute(p, n);
}

void putU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A longer name is cut at width and then has no terminator. A shorter one writes only its own
// characters and relies on the caller's buffer being zero behind them.
void putName(uint8_t* p, const std::string& name, size_t width)
{
    std::memcpy(p, name.data(), std::min(name.size(), width));
}

} // namespace

// Both layouts fill 96 bytes, but they order the fields differently and protect them with
// different checksums. Versions from 5 up use the wide layout with 64-bit sector values; lower
// ones cut the same values to 32 bits.
std::vector<uint8_t> writeRecord(const Record& r)
{
    std::vector<uint8_t> b(96, 0);
    b[0] = r.byteA;
    b[1] = r.byteB;
    const uint8_t time[6] = {static_cast<uint8_t>(r.hour),  static_cast<uint8_t>(r.minute),
                             static_cast<uint8_t>(r.day),   static_cast<uint8_t>(r.month),
                             static_cast<uint8_t>(r.year - 1900), static_cast<uint8_t>(r.second)};
    if (r.version >= 5) {
        putU16(&b[4], static_cast<uint16_t>(r.version));
        std::memcpy(&b[6], time, 6);
        putU64(&b[12], r.slotCount);
        putU64(&b[20], r.firstSector);
        putU64(&b[28], r.sectorCount);
        putU64(&b[36], r.writePosition);
        putU32(&b[44], r.flags);
        putU16(&b[48], r.hasData);
        putU16(&b[52], r.blockSizeKb);
        putU32(&b[60], r.trackNumber);
        putName(&b[76], r.name, 20);
        // The check sits in bytes 2 and 3 and covers bytes 4 to 95, so bytes 0 and 1 can change
        // without breaking it.
        putU16(&b[2], crc16(&b[4], 92));
    } else {
        std::memcpy(&b[2], time, 6);
        putU16(&b[8], r.blockSizeKb);
        putU32(&b[10], static_cast<uint32_t>(r.slotCount));
        putU32(&b[14], static_cast<uint32_t>(r.firstSector));
        putU32(&b[18], static_cast<uint32_t>(r.sectorCount));
        putU32(&b[22], r.flags);
        putU32(&b[26], static_cast<uint32_t>(r.writePosition));
        putU16(&b[32], r.hasData);
        putName(&b[34], r.name, 20);
        putU16(&b[84], static_cast<uint16_t>(r.version));
        putU32(&b[90], r.trackNumber);
        // The older check covers bytes 0 to 93, ending with the track number. Byte 94 stays zero
        // and lies outside it.
        b[95] = crc8(b.data(), 94);
    }
    return b;
}

// Only the low 16 bits count as the version: 0xFFFF0006 gives 6.
int directoryVersion(const Directory& d)
{
    return static_cast<int>(d.versionWord & 0xFFFF);
}

std::vector<uint8_t> writeDirectory(const Directory& d)
{
    // Version 6 puts its first record at byte 184, any other version at byte 32.
    const size_t recordsAt = directoryVersion(d) == 6 ? 184 : 32;
    std::vector<uint8_t> b(recordsAt, 0);
    std::memcpy(&b[4], d.tag.c_str(), d.tag.size() + 1);
    // The word follows the tag's terminating zero directly, so its offset moves with the tag and
    // may be unaligned. A 13-character tag fills bytes 4 to 16, its zero is byte 17 and the word
    // starts at 18. In the 32-byte form a tag may have at most 15 characters before the word runs
    // into the two fixed words at 24.
    putU32(&b[5 + d.tag.size()], d.versionWord);
    putU32(&b[recordsAt - 8], 0x12345678); // the two words the reader passes over
    putU32(&b[recordsAt - 4], 0x9ABCDEF0);
    for (const auto& r : d.records)
        b.insert(b.end(), r.begin(), r.end());
    if (d.endMarker) {
        const char marker[12] = "EndOfTracks";
        b.insert(b.end(), marker, marker + 12);
        b.resize(b.size() + 84, 0xEE); // the rest of the marker record
    }
    return b;
}

// Kinds from 3 up use 14-byte entries with a 64-bit write position, lower kinds 10-byte entries
// with a 32-bit one. The caller must pass enough bytes for the entries, which start at 16, and for
// the range checked: 512, or 1020 with longCheck.
std::vector<uint8_t> writeInfoBlock(int kind, const std::vector<InfoEntry>& entries, size_t bytes, bool longCheck)
{
    std::vector<uint8_t> b(bytes, 0);
    putU16(&b[0], static_cast<uint16_t>(kind));
    const bool wide = kind >= 3;
    const size_t entryBytes = wide ? 14 : 10;
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = &b[16 + i * entryBytes];
        putU16(e, entries[i].id);
        putU32(e + 2, entries[i].flags);
        if (wide)
            putU64(e + 6, static_cast<uint64_t>(entries[i].writePosition));
        else
            putU32(e + 6, static_cast<uint32_t>(entries[i].writePosition));
    }
    if (!wide) {
        b[511] = crc8(b.data(), 510);
    } else if (!longCheck) {
        b[4] = crc8(&b[8], 504);
    } else {
        // Make sure only the long check matches.
        b[4] = crc8(&b[8], 1012);
        if (crc8(&b[8], 504) == b[4]) {
            // Byte 1000 lies inside the long range, 8 to 1019, but outside the short one, 8 to
            // 511. Flipping bits there changes the long check and leaves the short one alone, so
            // the two must now differ.
            b[1000] ^= 0x55;
            b[4] = crc8(&b[8], 1012);
        }
    }
    return b;
}

std::vector<uint8_t> writeLabel(const Label& l, uint8_t mask)
{
    std::vector<uint8_t> b(1024, 0);
    // An override of zero or more is stored in place of the real number of entries, so a label can
    // claim a count that it does not hold. A negative one means no override.
    b[2] = static_cast<uint8_t>(l.countOverride >= 0 ? l.countOverride : static_cast<int>(l.entries.size()));
    b[4] = static_cast<uint8_t>(l.hour);
    b[5] = static_cast<uint8_t>(l.minute);
    b[6] = static_cast<uint8_t>(l.day);
    b[7] = static_cast<uint8_t>(l.month);
    b[8] = static_cast<uint8_t>(l.year - 1900);
    b[9] = static_cast<uint8_t>(l.second);
    // The mask is applied to the padding too, so positions behind a short name hold the mask value
    // rather than zero.
    for (size_t i = 0; i < 20; ++i)
        b[14 + i] = static_cast<uint8_t>((i < l.setName.size() ? static_cast<uint8_t>(l.setName[i]) : 0) ^ mask);
    // These must be stored before the entries: in the short form the first entry spans bytes 32 to
    // 63, so its checksum covers them.
    putU16(&b[54], l.idA);
    putU16(&b[56], l.idB);
    const uint16_t format = l.shortForm ? 0 : l.format;
    const size_t first = l.shortForm ? 32 : l.firstEntryAt;
    const size_t size = l.shortForm ? 32 : l.entrySize;
    if (!l.shortForm) {
        putU16(&b[58], format);
        putU16(&b[60], l.firstEntryAt);
        putU16(&b[62], l.entrySize);
    }
    for (size_t i = 0; i < l.entries.size(); ++i) {
        const LabelEntry& e = l.entries[i];
        // An entry that would cross the end of the 1024 bytes is dropped with all after it, while
        // the stored count stays as it is.
        const size_t at = first + i * size;
        if (at + size > b.size())
            break;
        uint8_t* p = &b[at];
        putU16(p + 2, e.a);
        putU16(p + 4, e.b);
        putU16(p + 6, e.idA);
        putU16(p + 8, e.idB);
        if (format == 2) {
            putU16(p + 10, e.sectorSize);
            putU64(p + 12, e.firstSector);
            putU64(p + 20, e.sectorCount);
        } else {
            putU32(p + 10, static_cast<uint32_t>(e.firstSector));
            putU32(p + 14, static_cast<uint32_t>(e.sectorCount));
            putU32(p + 18, e.sectorSize);
        }
        // The entry check skips its own byte and the one after it, and runs to the end of the
        // entry, unused bytes included.
        p[0] = crc8(p + 2, size - 2);
    }
    // Comes last because it covers the entries and their checks. The short form is checked only
    // over its first 512 bytes.
    putU16(&b[0], crc16(&b[2], l.shortForm ? 510 : 1022));
    return b;
}

std::vector<uint8_t> writeMediumHeader(const MediumHeader& h)
{
    std::vector<uint8_t> b(512, 0);
    putU32(&b[4], 16);
    putU32(&b[8], 2);
    putU32(&b[12], 22);
    putU32(&b[16], h.directory[0]);
    putU32(&b[20], h.directory[1]);
    putU32(&b[24], h.infoBlock[0]);
    putU32(&b[28], h.infoBlock[1]);
    putU32(&b[32], h.infoBlockSectors);
    putU32(&b[36], 1280);
    putU16(&b[0], crc16(&b[2], 510));
    return b;
}

// Time, length and contents all follow from n, so a test can rebuild the expected picture from its
// number. slotBytes must be above 616, or the modulus below is not positive.
std::vector<uint8_t> picture(uint32_t n, size_t slotBytes)
{
    recwrite::FixedHeader h;
    h.pictureNumber = n;
    const uint32_t t = n % 36000;
    h.hour = static_cast<uint8_t>(t / 3600);
    h.minute = static_cast<uint8_t>((t / 60) % 60);
    h.second = static_cast<uint8_t>(t % 60);
    h.millisecond = 0;
    h.day = 6;
    h.month = 3;
    h.yearSince1900 = 124;
    const size_t room = slotBytes - 516;
    // Lengths vary from 100 to room - 1. For n = 1000 and a 4096-byte slot, room is 3580 and 37000
    // % 3480 is 2200, giving 2300 bytes.
    const size_t dataBytes = 100 + (n * 37) % (room - 100);
    std::vector<uint8_t> data(dataBytes);
    for (size_t k = 0; k < dataBytes; ++k)
        data[k] = static_cast<uint8_t>(n * 13 + k * 7);
    return recwrite::withData(recwrite::writeFixedHeader(h), data);
}

void put(std::vector<uint8_t>& disk, size_t at, const std::vector<uint8_t>& bytes)
{
    if (disk.size() < at + bytes.size())
        disk.resize(at + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
}

namespace {

// Places volume bytes on the disks of a set whose parts are `partSectors`
// long each, disk i holding volume sectors i x partSectors onwards.
void putInVolume(BackupSet& set, size_t partSectors, size_t volumeAt, const std::vector<uint8_t>& bytes)
{
    const size_t partBytes = partSectors * kSector;
    // Going byte by byte lets a block run over the end of one part and continue at the start of
    // the next disk's data area.
    for (size_t k = 0; k < bytes.size(); ++k) {
        const size_t v = volumeAt + k;
        set.disks[v / partBytes][kDataStart + v % partBytes] = bytes[k];
    }
}

} // namespace

BackupSet writeTwoDiskSet(const SetOptions& options)
{
    constexpr size_t kPartSectors = 400;
    BackupSet set;

    Record kamera;
    kamera.version = 3;
    kamera.byteA = 1;
    kamera.slotCount = 60;
    kamera.blockSizeKb = 4;
    kamera.firstSector = 17;
    kamera.sectorCount = 60 * 8;
    kamera.flags = 0x21;
    kamera.writePosition = 50;
    kamera.name = "Kamera 1";
    kamera.trackNumber = 3;

    Record aussen;
    aussen.version = 5;
    aussen.byteA = 4;
    aussen.byteB = 0x85;
    aussen.hour = 22;
    aussen.minute = 45;
    aussen.second = 0;
    aussen.day = 30;
    aussen.month = 6;
    aussen.slotCount = 20;
    aussen.blockSizeKb = 2;
    aussen.firstSector = 500;
    aussen.sectorCount = 20 * 4;
    aussen.flags = 0x2B;
    aussen.writePosition = 7;
    // The literal is split because the e would otherwise be read as another hex digit of the
    // escape.
    aussen.name = "Au\xE1" "en";
    aussen.trackNumber = 9;

    Record leer;
    leer.byteA = 2;
    leer.hasData = 0;
    leer.slotCount = 10;
    leer.firstSector = 700;
    leer.sectorCount = 80;
    leer.name = "leer";

    const std::vector<std::vector<uint8_t>> records = {writeRecord(kamera), writeRecord(aussen), writeRecord(leer)};
    set.copies[0].tag = "QuilloBackup2";
    set.copies[0].versionWord = 0xFFFF0004;
    set.copies[0].records = records;
    if (options.spoilCopy1) {
        std::vector<uint8_t> bad = writeRecord(leer);
        bad[40] ^= 1; // the 8-bit check no longer matches
        set.copies[0].records.push_back(bad);
    }
    set.copies[1].tag = "track.inf";
    set.copies[1].versionWord = 0xFFFF0006;
    set.copies[1].records = records;

    // The ids combine a record's two leading bytes: 0x8504 is byteB 0x85 and byteA 4. The first
    // position, 55, deliberately differs from the 50 in the record of kamera; it matches the 55
    // pictures written below.
    const std::vector<InfoEntry> info = {{0x0001, 0x21, 55}, {0x8504, 0x2B, 7}};

    for (int d = 0; d < 2; ++d) {
        Label& l = set.labels[d];
        l.idA = options.idA[d];
        l.idB = options.idB[d];
        // Both disks list both parts, so either label describes the whole volume; the labels
        // differ only in the disk's own ids.
        for (int e = 0; e < 2; ++e) {
            LabelEntry entry;
            entry.idA = options.idA[e];
            entry.idB = options.idB[e];
            entry.firstSector = static_cast<uint64_t>(e) * kPartSectors;
            entry.sectorCount = kPartSectors;
            l.entries.push_back(entry);
        }
        std::vector<uint8_t>& disk = set.disks[d];
        disk.assign(kDataStart + kPartSectors * kSector, 0);
        put(disk, 2048, writeMediumHeader(set.header));
        put(disk, 8192, writeLabel(l));
        put(disk, set.header.infoBlock[0] * kSector, writeInfoBlock(3, info));
        put(disk, set.header.infoBlock[1] * kSector, writeInfoBlock(1, info));
        put(disk, set.header.directory[0] * kSector, writeDirectory(set.copies[0]));
        put(disk, set.header.directory[1] * kSector, writeDirectory(set.copies[1]));
    }

    const size_t kameraSlot = kamera.blockSizeKb * 1024;
    // At 8 sectors a slot, slot 47 covers volume sectors 393 to 400 and so straddles the two
    // parts. Later slots lie on the second disk.
    for (uint32_t i = 0; i < 55; ++i)
        putInVolume(set, kPartSectors, kamera.firstSector * kSector + i * kameraSlot, picture(1000 + i, kameraSlot));
    const size_t aussenSlot = aussen.blockSizeKb * 1024;
    for (uint32_t i = 0; i < 20; ++i) {
        // The ring is full: picture 2000 goes to slot 7, 2012 to slot 19, 2013 wraps to slot 0 and
        // 2019 ends in slot 6.
        const size_t slot = (7 + i) % 20; // the oldest picture lies at the write position
        putInVolume(set, kPartSectors, aussen.firstSector * kSector + slot * aussenSlot, picture(2000 + i, aussenSlot));
    }
    return set;
}

// A null label or an empty info block leaves its area zero. Both directory copies are identical
// here, as are both info blocks, and the disk grows beyond bytes if a structure needs it.
std::vector<uint8_t> writeSingleDisk(size_t bytes, const Label* label, const Directory& dir,
                                     const std::vector<uint8_t>& infoBlock, const MediumHeader& header)
{
    MediumHeader h = header;
    std::vector<uint8_t> disk(bytes, 0);
    put(disk, 2048, writeMediumHeader(h));
    if (label)
        put(disk, 8192, writeLabel(*label));
    if (!infoBlock.empty()) {
        put(disk, h.infoBlock[0] * kSector, infoBlock);
        put(disk, h.infoBlock[1] * kSector, infoBlock);
    }
    put(disk, h.directory[0] * kSector, writeDirectory(dir));
    put(disk, h.directory[1] * kSector, writeDirectory(dir));
    disk.resize(std::max(bytes, disk.size()));
    return disk;
}

} // namespace backupwrite
