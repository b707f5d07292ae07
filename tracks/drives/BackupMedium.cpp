/*
 * Decodes the on-disk structures of backup disks and joins disks into volumes. For each drive,
 * readDiskLabel yields a disk record and readTrackDirectory appends its tracks, using the medium
 * header to find two copies of the directory and information block. Each track record is
 * classified by recordForm, updated by applyInfoBlock and converted by recordToEntry, in that
 * order. Once the drives have been read, buildVolumes groups matching disks, lays out their
 * extents and keeps the tracks that belong to a usable volume.
 */
#include "tracks/drives/BackupMedium.h"

#include <algorithm>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/log/Trace.h"

using namespace oxbackup;

namespace {

uint16_t crc16(const uint8_t* p, size_t n)
{
    return CCrc16(0x8005, 0, 0).compute(p, n);
}

uint8_t crc8(const uint8_t* p, size_t n)
{
    return CCrc8(0x85, 0, 0).compute(p, n);
}

// Reads the low byte first whatever the host's byte order: bytes 34 12 give 0x1234.
uint16_t getU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Sector numbers and counts above this cannot be turned into byte positions.
constexpr uint64_t kMaxSectors = uint64_t{1} << 54;
// Slot counts and write positions up to this limit fit the int32_t that pictureCount uses.
constexpr uint64_t kMaxCount = 0x7FFFFFFFu;

// The 8 are the 4 bytes before the tag and the 4-byte version word after it. A 14-byte tag with
// its NUL fills bytes 4 to 17, and the word fills 18 to 21.
constexpr int kHeadBytes = 22; // start of a directory: 8 more than the longest tag with its NUL
constexpr int kEndMarkerBytes = sizeof(kEndOfTracks);
static_assert(kEndMarkerBytes == 12);

std::string textOf(const char* field, size_t width)
{
    // A name that fills its field has no NUL, so the width ends the search too.
    size_t n = 0;
    while (n < width && field[n])
        ++n;
    return ox::cp850ToUtf8(std::string_view(field, n));
}

} // namespace

std::string BackupDiskRecord::setNameUtf8() const
{
    return textOf(setName.data(), kSetNameBytes);
}

std::string BackupTrackEntry::nameUtf8() const
{
    return textOf(name.data(), kTrackNameBytes);
}

// ---------------------------------------------------------------------------
// Medium header and information block

void CBackupMediumHeader::setDefaults()
{
    checked = false;
    directorySector[0] = 652;
    directorySector[1] = 628;
    infoBlockSector[0] = 20;
    infoBlockSector[1] = 652;
    infoBlockSectors = 2;
}

bool CBackupMediumHeader::parse(const uint8_t* bytes, size_t size)
{
    // The defaults go in first because readTrackDirectory goes on with these positions when
    // parsing fails.
    setDefaults();
    if (!bytes || size < static_cast<size_t>(kMediumHeaderBytes))
        return false;
    ox::ByteReader r(bytes, kMediumHeaderBytes);
    // The first two bytes hold the checksum of all the header bytes after them.
    if (r.u16() != crc16(bytes + 2, kMediumHeaderBytes - 2))
        return false;
    r.seek(16);
    directorySector[0] = r.u32();
    directorySector[1] = r.u32();
    infoBlockSector[0] = r.u32();
    infoBlockSector[1] = r.u32();
    infoBlockSectors = r.u32();
    checked = r.ok();
    if (!checked)
        setDefaults();
    return checked;
}

bool CBackupInfoBlock::load(const uint8_t* bytes, size_t size)
{
    // Clearing first means that a refused block leaves m_kind at 0, and find then reports nothing.
    m_bytes.clear();
    m_kind = 0;
    if (!bytes || size < static_cast<size_t>(kMinInfoBlockBytes) || size > static_cast<size_t>(kMaxInfoBlockBytes))
        return false;
    // The kind selects which bytes the check covers and where it is stored. Kinds 3 to 6 pass with
    // either of two covered lengths, 504 or 1012 bytes from byte 8. Any other kind is refused.
    const int kind = getU16(bytes);
    bool ok = false;
    if (kind == 1 || kind == 2)
        ok = crc8(bytes, 510) == bytes[511];
    else if (kind >= 3 && kind <= 6)
        ok = crc8(bytes + 8, 504) == bytes[4] || crc8(bytes + 8, 1012) == bytes[4];
    if (!ok)
        return false;
    m_bytes.assign(bytes, bytes + size);
    m_kind = kind;
    return true;
}

bool CBackupInfoBlock::find(uint16_t id, uint32_t& flags, int64_t& writePosition) const
{
    if (!m_kind)
        return false;
    // A wide entry is a 2-byte id, 4-byte flags and an 8-byte position, 14 bytes in all; a narrow
    // one has a 4-byte position and takes 10. Entry 3 of a wide table therefore starts at 16 + 3 *
    // 14 = 58.
    const bool wide = m_kind >= 3;
    const int count = wide ? 72 : 100;
    const size_t entryBytes = wide ? 14 : 10;
    ox::ByteReader r(m_bytes);
    for (int i = 0; i < count; ++i) {
        if (!r.seek(16 + i * entryBytes))
            return false;
        const uint16_t entryId = r.u16();
        const uint32_t entryFlags = r.u32();
        const int64_t position = wide ? r.i64() : r.i32();
        // A block may be shorter than the full table, and the search then ends as not found. In
        // 512 bytes, wide entries 0 to 34 fit, and entry 35 would run from 506 past the end.
        if (r.failed())
            return false;
        // The first match wins, and the outputs are written only here, so the caller's values
        // survive a miss.
        if (entryId == id) {
            flags = entryFlags;
            writePosition = position;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Track records

namespace oxbackup {

int64_t localTimeMs(int year, int month, int day, int hour, int minute, int second)
{
    CTimeStamp t;
    // A date that setDate refuses becomes time 0. The callers do not treat this as an error, so a
    // bad date alone loses neither a track nor a label.
    if (!t.setDate(day, month, year, hour, minute, second, 0, false))
        return 0;
    return t.toMs();
}

RecordForm recordForm(const uint8_t* record)
{
    // The new form is tried first: its checksum at bytes 2 and 3 covers byte 4 onwards, and the
    // version must be 5 or 6. The old form keeps a one-byte check at 95 over the first 94 bytes,
    // and its word at 84 must be below 5.
    const uint16_t version = getU16(record + 4);
    if (crc16(record + 4, kRecordBytes - 4) == getU16(record + 2) && (version == 5 || version == 6))
        return RecordForm::eNew;
    if (crc8(record, 94) == record[95] && getU16(record + 84) < 5)
        return RecordForm::eOld;
    return RecordForm::eBad;
}

void applyInfoBlock(uint8_t* record, RecordForm form, const CBackupInfoBlock& block)
{
    if (form == RecordForm::eBad || !block.usable())
        return;
    uint32_t flags = 0;
    int64_t position = 0;
    // The record's first two bytes, read as one number, are the id under which the block lists it.
    // A track without an entry keeps its own values.
    if (!block.find(getU16(record), flags, position))
        return;
    const bool isNew = form == RecordForm::eNew;
    // These offsets must agree with the order in which recordToEntry reads the fields. In the new
    // form four 8-byte fields start at 12, so the position, the fourth, is at 36 and the flags
    // follow at 44.
    const size_t flagsAt = isNew ? 44 : 22;
    const size_t positionAt = isNew ? 36 : 26;
    ox::ByteReader r(record, kRecordBytes);
    r.seek(flagsAt);
    const uint32_t oldFlags = r.u32();
    r.seek(positionAt);
    const int64_t oldPosition = isNew ? r.i64() : static_cast<int64_t>(r.u32());

    // Has to run after every change to the record, otherwise its checksum no longer fits its
    // contents and recordForm would not accept it again.
    auto renewCheck = [&] {
        if (isNew)
            ox::ByteWriter(record + 2, 2).u16(crc16(record + 4, kRecordBytes - 4));
        else
            record[95] = crc8(record, 94);
    };
    if (flags != oldFlags) {
        ox::ByteWriter(record + flagsAt, 4).u32(flags);
        renewCheck();
    }
    if (position != oldPosition) {
        // A position out of range is skipped, not written, because recordToEntry would refuse the
        // record and the whole directory copy would be dropped with it. Flags changed above stay
        // changed.
        if (position < 0 || position > static_cast<int64_t>(kMaxCount)) {
            Trace("Backup: track %u: write position %lld of the information block left out\n",
                  static_cast<unsigned>(getU16(record)), static_cast<long long>(position));
            return;
        }
        ox::ByteWriter w(record + positionAt, isNew ? 8 : 4);
        if (isNew)
            w.i64(position);
        else
            w.u32(static_cast<uint32_t>(position));
        renewCheck();
    }
}

bool recordToEntry(const uint8_t* record, RecordForm form, BackupTrackEntry& out)
{
    if (form == RecordForm::eBad)
        return false;
    const bool isNew = form == RecordForm::eNew;
    ox::ByteReader r(record, kRecordBytes);
    const uint8_t byteA = r.u8();
    const uint8_t byteB = r.u8();
    // Both forms store the time as the same six bytes, with the second last, after the year. The
    // year counts from 1900, so 124 means 2024.
    r.seek(isNew ? 6 : 2);
    const int hour = r.u8();
    const int minute = r.u8();
    const int day = r.u8();
    const int month = r.u8();
    const int year = r.u8() + 1900;
    const int second = r.u8();
    uint64_t slots = 0, first = 0, count = 0, position = 0;
    uint32_t flags = 0;
    uint16_t hasData = 0;
    size_t nameAt = 0;
    // The new form has 64-bit fields with the position before the flags. The old form has 32-bit
    // fields with the flags first, so the two branches read them in different orders.
    if (isNew) {
        r.seek(12);
        slots = r.u64();
        first = r.u64();
        count = r.u64();
        position = r.u64();
        flags = r.u32();
        hasData = r.u16();
        nameAt = 76;
    } else {
        r.seek(10);
        slots = r.u32();
        first = r.u32();
        count = r.u32();
        flags = r.u32();
        position = r.u32();
        r.seek(32);
        hasData = r.u16();
        nameAt = 34;
    }
    if (r.failed())
        return false;
    // Checked before the narrowing to int32_t below, where a larger value would change silently.
    if (slots > kMaxCount || position > kMaxCount) {
        Trace("Backup: track record with %llu slots, write position %llu: out of range\n",
              static_cast<unsigned long long>(slots), static_cast<unsigned long long>(position));
        return false;
    }
    if (first >= kMaxSectors || count >= kMaxSectors) {
        Trace("Backup: track record at sector %llu with %llu sectors: out of range\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(count));
        return false;
    }

    // The output is touched only after all checks have passed, so a refused record leaves it as it
    // was.
    out = BackupTrackEntry();
    out.startTimeMs = localTimeMs(year, month, day, hour, minute, second);
    out.firstByte = static_cast<int64_t>(first) * kSectorBytes;
    out.length = static_cast<int64_t>(count) * kSectorBytes;
    // Once the track has wrapped, its slots are all in use; before that the write position is the
    // count. With 1000 slots and position 250 the result is 250, or 1000 when wrapped.
    out.pictureCount = static_cast<int32_t>((flags & kRecordWrapped) ? slots : position);
    out.flagBit = (byteB >> 7) & 1;
    // The number is read only when byteA is 4. With byteA 4 and byteB 0x85, flagBit is 1, number
    // is 5 and kind is 3.
    out.number = byteA == 4 ? (byteB & 0x3F) : 0;
    out.kind = byteA - 1;
    out.byteA = byteA;
    out.byteB = byteB;
    out.hasData = hasData != 0 ? 1 : 0;
    out.valid = 1;
    std::memcpy(out.name.data(), record + nameAt, kTrackNameBytes);
    out.name[kTrackNameBytes] = 0;
    out.rawRecordLength = kRecordBytes;
    // This copy includes what applyInfoBlock changed, and Open later puts it into the volume
    // header. The bytes as they stand on the disk are kept apart in storedRecord.
    std::memcpy(out.rawRecord.data(), record, kRecordBytes);
    return true;
}

// ---------------------------------------------------------------------------
// Disk label

LabelResult parseDiskLabel(const uint8_t* label, BackupDiskRecord& out)
{
    // The checksum may cover the whole label or just its first 512 bytes. If neither fits, the
    // disk counts as unlabelled, which is not a refusal: readDiskLabel then makes up an entry for
    // it.
    const uint16_t stored = getU16(label);
    bool full = false;
    if (crc16(label + 2, kLabelBytes - 2) == stored)
        full = true;
    else if (crc16(label + 2, 512 - 2) != stored)
        return LabelResult::eUnlabelled;

    ox::ByteReader r(label, kLabelBytes);
    r.seek(2);
    const int count = r.u8();
    if (count == 0)
        return LabelResult::eNotBackup;
    r.seek(4);
    const int hour = r.u8();
    const int minute = r.u8();
    const int day = r.u8();
    const int month = r.u8();
    const int year = r.u8() + 1900;
    const int second = r.u8();
    r.seek(54);
    const uint16_t idA = r.u16();
    const uint16_t idB = r.u16();
    // A label checked over 512 bytes only keeps these defaults, since the layout words are read
    // just when the whole label passed.
    int format = 0, firstAt = 32, entryBytes = 32;
    if (full) {
        format = r.u16();
        firstAt = r.u16();
        entryBytes = r.u16();
    }
    // A wide entry needs 2 + 4 * 2 + 2 + 8 + 8 = 28 bytes, a narrow one 2 + 4 * 2 + 3 * 4 = 22.
    // Entries may be longer than that, as entryBytes sets the step from one to the next.
    const bool wide = format == 2;
    // The entries' fields must lie inside each entry, and the entries inside
    // the label.
    if (entryBytes < (wide ? 28 : 22) || firstAt + static_cast<int64_t>(count) * entryBytes > kLabelBytes) {
        Trace("Backup: label with %d entries of %d bytes from %d: outside the label\n", count, entryBytes, firstAt);
        return LabelResult::eNotBackup;
    }

    std::vector<BackupLabelEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    bool ownEntry = false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = label + firstAt + i * entryBytes;
        // The first byte checks everything from byte 2 on. One failing entry refuses the whole
        // label, because the layout of a set needs all its parts.
        if (crc8(e + 2, static_cast<size_t>(entryBytes - 2)) != e[0]) {
            Trace("Backup: label entry %d: check failed\n", i);
            return LabelResult::eNotBackup;
        }
        ox::ByteReader er(e, static_cast<size_t>(entryBytes));
        er.seek(2);
        BackupLabelEntry entry;
        entry.a = er.u16();
        entry.b = er.u16();
        entry.idA = er.u16();
        entry.idB = er.u16();
        uint64_t first = 0, sectors = 0, sectorSize = 0;
        if (wide) {
            sectorSize = er.u16();
            first = er.u64();
            sectors = er.u64();
        } else {
            first = er.u32();
            sectors = er.u32();
            sectorSize = er.u32();
        }
        // A part that cannot be placed in a 63-bit volume is nonsense.
        int64_t firstByte = 0, length = 0, end = 0;
        // The sector limits keep the casts to int64_t exact, and the products and the end are then
        // tested for overflow. Sector 100 with a sector size of 512 gives firstByte 51200.
        if (er.failed() || sectorSize > 0x10000 || first >= kMaxSectors || sectors >= kMaxSectors ||
            __builtin_mul_overflow(static_cast<int64_t>(first), static_cast<int64_t>(sectorSize), &firstByte) ||
            __builtin_mul_overflow(static_cast<int64_t>(sectors), static_cast<int64_t>(sectorSize), &length) ||
            __builtin_add_overflow(firstByte, length, &end)) {
            Trace("Backup: label entry %d: part out of range\n", i);
            return LabelResult::eNotBackup;
        }
        entry.sectorSize = static_cast<int32_t>(sectorSize);
        entry.firstByte = firstByte;
        entry.length = length;
        // Both identifiers must match, so that the label is known to describe the disk it was read
        // from.
        if (entry.idA == idA && entry.idB == idB)
            ownEntry = true;
        entries.push_back(entry);
    }
    if (!ownEntry) {
        Trace("Backup: label lists no entry for its own disk %u/%u\n", idA, idB);
        return LabelResult::eNotBackup;
    }

    // Nothing is written to the record before this point, so a refused label leaves only what
    // readDiskLabel had filled in.
    out.entryCount = count;
    out.entries = std::move(entries);
    out.labelTime = CTimeStamp(localTimeMs(year, month, day, hour, minute, second));
    out.setName.fill(0);
    // The name is stored with each byte XORed with kLabelMask. It is kept here as unmasked code
    // page 850 bytes, and setNameUtf8 converts it on request.
    for (int i = 0; i < kSetNameBytes; ++i)
        out.setName[static_cast<size_t>(i)] = static_cast<char>(label[14 + i] ^ kLabelMask);
    out.idA = idA;
    out.idB = idB;
    out.labelled = true;
    return LabelResult::eLabelled;
}

LabelResult readDiskLabel(IBackupDrive& drive, int32_t driveNumber, BackupDiskRecord& out)
{
    out = BackupDiskRecord();
    out.driveNumber = driveNumber;
    out.driveSize = drive.size();
    // The raw label stays in the record, where StillOnDrives later compares it with the drive. A
    // label that cannot be read means no backup disk, unlike one that fails its checksum.
    if (!drive.readAt(kLabelAt, out.labelBytes.data(), kLabelBytes))
        return LabelResult::eNotBackup;
    const LabelResult result = parseDiskLabel(out.labelBytes.data(), out);
    if (result == LabelResult::eUnlabelled) {
        // One disk covering the drive's data area, dated now.
        BackupLabelEntry whole;
        // A drive that ends before the data area gets length 0 instead of a negative one.
        whole.length = std::max<int64_t>(0, out.driveSize - kDiskDataStart);
        whole.sectorSize = static_cast<int32_t>(kSectorBytes);
        out.entries.assign(1, whole);
        out.entryCount = 1;
        out.labelTime.setMs(NowMs());
        out.labelled = false;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Track directory

namespace {

enum class CopyResult { eTracks, eNone };

// One directory copy with its information block; the tracks go to `out`
// only when the copy is whole.
CopyResult readDirectoryCopy(IBackupDrive& drive, int32_t driveNumber, const CBackupMediumHeader& header, int copy,
                             std::vector<BackupTrackEntry>& out)
{
    CBackupInfoBlock block;
    const int64_t blockBytes = static_cast<int64_t>(header.infoBlockSectors) * kSectorBytes;
    // The size is checked before the read because the buffer holds only kMaxInfoBlockBytes. A
    // refused size does not end the copy: the block stays empty and the records are used as
    // stored.
    if (blockBytes < kMinInfoBlockBytes || blockBytes > kMaxInfoBlockBytes) {
        Trace("Backup: drive %d: information block of %u sectors refused\n", driveNumber, header.infoBlockSectors);
    } else {
        uint8_t bytes[kMaxInfoBlockBytes];
        if (!drive.readAt(header.infoBlockSector[copy] * kSectorBytes, bytes, static_cast<size_t>(blockBytes))) {
            Trace("Backup: drive %d: information block %d unreadable\n", driveNumber, copy + 1);
            return CopyResult::eNone;
        }
        // The result can be ignored, since after a failed load applyInfoBlock changes nothing.
        block.load(bytes, static_cast<size_t>(blockBytes));
    }

    const int64_t start = header.directorySector[copy] * kSectorBytes;
    uint8_t head[kHeadBytes];
    if (!drive.readAt(start, head, sizeof head)) {
        Trace("Backup: drive %d: directory %d unreadable\n", driveNumber, copy + 1);
        return CopyResult::eNone;
    }
    int version = -1;
    for (const char* tag : kDirectoryTags) {
        const size_t t = std::strlen(tag);
        // The comparison includes the tag's NUL, so a tag that merely begins a longer text does
        // not match.
        if (std::memcmp(head + 4, tag, t + 1) != 0)
            continue;
        ox::ByteReader r(head, sizeof head);
        r.seek(5 + t);
        const uint32_t word = r.u32();
        // The upper half must be 0xFFFF and the lower half is the version: 0xFFFF0006 gives 6. The
        // loop ends at the matching tag even if this test fails, and version -1 then refuses the
        // copy.
        if (r.ok() && (word >> 16) == 0xFFFF && (word & 0xFFFF) <= kMaxDirectoryVersion)
            version = static_cast<int>(word & 0xFFFF);
        break;
    }
    if (version < 0)
        return CopyResult::eNone;

    int64_t at = start + (version == 6 ? 176 : 24);
    uint8_t unused[8];
    // These 8 bytes are read and passed over, but a failed read still refuses the copy.
    if (!drive.readAt(at, unused, sizeof unused))
        return CopyResult::eNone;
    at += 8;

    std::vector<BackupTrackEntry> found;
    for (int n = 0;; ++n) {
        // Bounds the loop on a directory whose end marker is missing.
        if (n > kMaxDirectoryRecords) {
            Trace("Backup: drive %d: directory %d has no end\n", driveNumber, copy + 1);
            return CopyResult::eNone;
        }
        uint8_t record[kRecordBytes];
        // Only the marker's 12 bytes are read at first, as a full record read at the marker could
        // run past the readable area.
        if (!drive.readAt(at, record, kEndMarkerBytes)) {
            Trace("Backup: drive %d: directory %d ends without its end marker\n", driveNumber, copy + 1);
            return CopyResult::eNone;
        }
        if (std::memcmp(record, kEndOfTracks, kEndMarkerBytes) == 0)
            break;
        BackupTrackEntry entry;
        std::array<uint8_t, kRecordBytes> stored{};
        if (!drive.readAt(at, record, kRecordBytes)) {
            Trace("Backup: drive %d: directory %d: record %d unreadable\n", driveNumber, copy + 1, n);
            return CopyResult::eNone;
        }
        // Taken before applyInfoBlock edits the record, because StillOnDrives compares it with
        // what the drive holds.
        std::memcpy(stored.data(), record, kRecordBytes);
        const RecordForm form = recordForm(record);
        applyInfoBlock(record, form, block);
        // One bad record gives up the whole copy, and readTrackDirectory can then turn to the
        // other one.
        if (!recordToEntry(record, form, entry)) {
            Trace("Backup: drive %d: directory %d: record %d is bad\n", driveNumber, copy + 1, n);
            return CopyResult::eNone;
        }
        if (entry.hasData && entry.length != 0) {
            // Numbers count the kept tracks, not directory places: if records 0 and 2 have data
            // and 1 has none, they become 0 and 1.
            entry.recordNumber = static_cast<int32_t>(found.size());
            entry.driveNumber = driveNumber;
            entry.recordAt = at;
            entry.storedRecord = stored;
            found.push_back(std::move(entry));
        }
        at += kRecordBytes;
    }
    // A directory without tracks counts as none, so copy 2 gets its turn.
    if (found.empty())
        return CopyResult::eNone;
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return CopyResult::eTracks;
}

} // namespace

bool readTrackDirectory(IBackupDrive& drive, int32_t driveNumber, std::vector<BackupTrackEntry>& out)
{
    uint8_t bytes[kMediumHeaderBytes];
    if (!drive.readAt(kMediumHeaderAt, bytes, sizeof bytes))
        return false;
    CBackupMediumHeader header;
    // The result is not needed: after a failure the header holds the default positions, and the
    // search uses those.
    header.parse(bytes, sizeof bytes);
    // Copy 2 stands in when copy 1 cannot be read or gives no tracks.
    for (int copy = 0; copy < 2; ++copy)
        if (readDirectoryCopy(drive, driveNumber, header, copy, out) == CopyResult::eTracks)
            break;
    // True says only that the medium header could be read; the list may have gained no tracks.
    return true;
}

// ---------------------------------------------------------------------------
// Volumes

namespace {

bool joinsVolume(const std::vector<BackupDiskRecord>& disks, const std::vector<int32_t>& members, size_t j)
{
    // Comparing with the first member is enough, because every later member was itself matched
    // against it.
    const BackupDiskRecord& first = disks[static_cast<size_t>(members.front())];
    const BackupDiskRecord& d = disks[j];
    if (d.entryCount != first.entryCount || d.labelTime.toMs() != first.labelTime.toMs() ||
        d.entries != first.entries)
        return false;
    // Every disk of a set has its own identifiers.
    for (int32_t m : members) {
        const BackupDiskRecord& other = disks[static_cast<size_t>(m)];
        // Sharing either identifier is enough to keep a disk out, so a duplicate starts a volume
        // of its own. Unlabelled disks all keep the default identifiers and therefore never join
        // each other.
        if (other.idA == d.idA || other.idB == d.idB)
            return false;
    }
    return true;
}

} // namespace

bool buildVolumes(BackupScanResult& result)
{
    std::vector<BackupDiskRecord>& disks = result.disks;
    result.volumes.clear();
    // Cleared first because an index of 0 or more marks a disk as already placed in the loop
    // below.
    for (BackupDiskRecord& d : disks) {
        d.volumeIndex = -1;
        d.volumeDisks = 0;
    }
    bool allUsable = true;
    for (size_t i = 0; i < disks.size(); ++i) {
        if (disks[i].volumeIndex >= 0)
            continue;
        const auto k = static_cast<int32_t>(result.volumes.size());
        BackupVolumeLayout layout;
        layout.diskRecords.push_back(static_cast<int32_t>(i));
        disks[i].volumeIndex = k;
        // Searching from i + 1 is enough, since all earlier disks already have a volume. Each
        // candidate is compared with the members gathered so far.
        for (size_t j = i + 1; j < disks.size(); ++j)
            if (disks[j].volumeIndex < 0 && joinsVolume(disks, layout.diskRecords, j)) {
                layout.diskRecords.push_back(static_cast<int32_t>(j));
                disks[j].volumeIndex = k;
            }

        layout.usable = true;
        for (int32_t m : layout.diskRecords) {
            BackupDiskRecord& d = disks[static_cast<size_t>(m)];
            d.volumeDisks = static_cast<int32_t>(layout.diskRecords.size());
            const auto e = std::find_if(d.entries.begin(), d.entries.end(),
                                        [&](const BackupLabelEntry& x) { return x.idB == d.idB; });
            if (e == d.entries.end()) {
                layout.usable = false;
                continue;
            }
            // The data starts at the same position on every drive, while the label entry says
            // where in the volume it belongs.
            layout.extents.push_back({d.driveNumber, kDiskDataStart, e->firstByte, e->length, d.idB});
        }
        std::stable_sort(layout.extents.begin(), layout.extents.end(),
                         [](const auto& a, const auto& b) { return a.volumeOffset < b.volumeOffset; });
        // Sorted by volume offset, the identifiers must not fall. Offsets 0, 1000 and 2000 with
        // idB 1, 2, 3 pass; with 1, 3, 2 the set is unusable.
        for (size_t x = 1; x < layout.extents.size(); ++x)
            if (layout.extents[x].order < layout.extents[x - 1].order)
                layout.usable = false;
        if (layout.extents.empty())
            layout.usable = false;
        if (layout.usable) {
            const BackupVolumeExtent& last = layout.extents.back();
            // The last extent sets the size: offset 2000 and length 500 give 2500. Drives 1 and 2
            // give the device text "1/2".
            layout.total = last.volumeOffset + last.length;
            for (size_t x = 0; x < layout.extents.size(); ++x) {
                layout.deviceText += std::to_string(layout.extents[x].driveNumber);
                if (x + 1 < layout.extents.size())
                    layout.deviceText += '/';
            }
        } else {
            Trace("Backup: the disks of set %d do not fit together; its tracks are left out\n", k);
            allUsable = false;
        }
        // An unusable volume is stored too, because its disks already hold k as their index and
        // later volumes are numbered by position.
        result.volumes.push_back(std::move(layout));
    }

    // A set's tracks come from the directory of its first disk.
    std::vector<BackupTrackEntry> kept;
    for (BackupTrackEntry& t : result.tracks) {
        const auto d = std::find_if(disks.begin(), disks.end(),
                                    [&](const BackupDiskRecord& x) { return x.driveNumber == t.driveNumber; });
        if (d == disks.end() || d->volumeIndex < 0)
            continue;
        const BackupVolumeLayout& v = result.volumes[static_cast<size_t>(d->volumeIndex)];
        // A usable volume has at least one extent, so testing usable first keeps front() valid.
        // Tracks listed by the set's other disks are dropped here.
        if (!v.usable || v.extents.front().driveNumber != t.driveNumber)
            continue;
        t.volumeIndex = d->volumeIndex;
        t.deviceText = v.deviceText;
        kept.push_back(std::move(t));
    }
    result.tracks = std::move(kept);
    return allUsable;
}

} // namespace oxbackup
