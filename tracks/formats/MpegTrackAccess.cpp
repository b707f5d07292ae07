/*
 * Keeps a track of GOPs whose stream bytes go to the data source while an index record per
 * picture, and an optional extension record, go to two side files. Finishing copies index,
 * extension records and info block behind the stream, adds a trailer of offsets and deletes the
 * side files; Open accepts either state and prefers the side files. Writing runs from
 * ParseGopMessage to WriteGop through the shared m_lastGop, m_gopBuffer and m_gopEntries. Reading
 * goes through m_current and m_buffer, so a read moves the position and overwrites the buffer.
 * BeginFinish must succeed before FinishStep is called, again and again, until IsFinished.
 */
#include "tracks/formats/MpegTrackAccess.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"
#include "tracks/records/GopMessage.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/formats/SideFileName.h"

namespace {

constexpr uint32_t kMpg2 = ox::fourCC("MPG2");
constexpr uint32_t kTagHcrc = ox::fourCC("HCRC");
// Limit for the block size given to Create: 65536 KB is exactly 64 << 20 bytes and passes, 65537
// KB is refused.
constexpr int64_t kMaxCapacityBytes = 64 << 20;
// Trailing all-zero records a finished file's reader drops.
constexpr int kMaxSurplusRecords = 64;

// One set of CRC parameters serves the info list, index records, extension records and picture
// data. Changing it makes existing files fail their checks.
uint32_t crc32(const void* p, size_t n)
{
    return CCrc32(0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu).compute(p, n);
}

// Codes a side file may carry.
bool isSideFormat(uint32_t code)
{
    return code == ox::fourCC("MPG2") || code == ox::fourCC("MPG4") || code == ox::fourCC("MPP4") ||
           code == ox::fourCC("MPR4");
}

// A finished file may carry two more codes than a side file, so OpenFinished accepts info blocks
// that OpenSideFiles refuses.
bool isFinishedFormat(uint32_t code)
{
    return isSideFormat(code) || code == ox::fourCC("MJPG") || code == ox::fourCC("DCFM");
}

// The start code that ends a stream of the format: MPEG-1/2 sequence end,
// MPEG-4 visual object sequence end; 0 for formats without one.
uint8_t endCodeOf(uint32_t format)
{
    if (format == kMpg2)
        return 0xB7;
    return isSideFormat(format) ? 0xB1 : 0;
}

// Kinds that begin a GOP: ReadGop walks back to one of them and stops in front of the next.
bool isKeyKind(uint32_t kind)
{
    return kind == 1 || kind == 16;
}

// Appends a 12-byte item: tag, length 4, value. ParseInfoList ignores a numeric item of any other
// length.
void addU32(ox::ByteWriter& w, const char (&tag)[5], uint32_t value)
{
    w.u32(ox::fourCC(tag));
    w.i32(4);
    w.u32(value);
}

// The stored length counts the closing zero, so an empty text still takes 8 + 1 = 9 bytes. Cutting
// the text bounds the info block, which has to fit below the first index record.
void addText(ox::ByteWriter& w, const char (&tag)[5], std::string_view utf8)
{
    const std::string bytes = ox::utf8ToCp850Cut(utf8, CMpegTrackAccess::kMaxInfoTextBytes);
    w.u32(ox::fourCC(tag));
    w.i32(static_cast<int32_t>(bytes.size() + 1));
    w.bytes(bytes.data(), bytes.size());
    w.u8(0);
}

// Stops at the first zero or at the given length, whichever comes first, so a field without a
// closing zero is not read past its end.
std::string textOf(const uint8_t* data, size_t length)
{
    size_t n = 0;
    while (n < length && data[n])
        ++n;
    return ox::cp850ToUtf8(std::string_view(reinterpret_cast<const char*>(data), n));
}

} // namespace

// The have... flags tell an absent item from one stored as zero or empty. A missing NAME falls
// back to the file name; a missing VERS means kCreatedVersion for side files but version 0 for a
// finished file.
struct CMpegTrackAccess::InfoValues {
    bool havePictureCount = false;
    uint32_t pictureCount = 0;
    uint32_t flag = 0;
    bool haveName = false;
    std::string name;
    bool haveVersion = false;
    uint32_t version = 0;
    GopDescription description;
    std::string cameraNameList;
};

// Versions 0 to 3 give 40, 56, 60 and 64 bytes. Version 2 adds the extension number at byte 56,
// version 3 the data type at byte 60. An unknown version gives 0, which ReadHeader and ReadRecord
// refuse.
int32_t CMpegTrackAccess::RecordSizeOf(int32_t version)
{
    // Each version adds fields to the record of the one before.
    constexpr int32_t kRecordSizes[] = {40, 56, 60, 64};
    constexpr int32_t kVersions = static_cast<int32_t>(std::size(kRecordSizes));
    return version >= 0 && version < kVersions ? kRecordSizes[version] : 0;
}

CMpegTrackAccess::CMpegTrackAccess() = default;

CMpegTrackAccess::~CMpegTrackAccess()
{
    CMpegTrackAccess::Close();
}

// Leaves m_first, m_last, m_current and m_slotCount alone. The side file names are lost here, so a
// caller that wants the files deleted must run DiscardSideFiles first.
void CMpegTrackAccess::ClearFormatState()
{
    m_headerOffset = 0;
    m_dataOffset = 0;
    m_indexDataStart = kIndexDataStart;
    m_extensionCount = 0;
    m_formatCode = 0;
    m_indexName.clear();
    m_extensionName.clear();
    m_sideTrack = false;
    m_name.clear();
    m_flagValue = 0;
    m_gopBuffer.free();
    m_gopEntries.clear();
    m_lastGop = GopDescription();
    m_description = GopDescription();
    m_descriptionTaken = 0;
    m_cameraNameList.clear();
    m_dataEnd = 0;
    m_indexEnd = 0;
    m_endIndexRecords = 0;
    m_endExtensionRecords = 0;
    m_indexCopyStart = 0;
    m_extensionCopyStart = 0;
    m_indexCopied = 0;
    m_extensionCopied = 0;
    m_finished = 0;
    m_phase = 0;
    m_infoOffset = 0;
    m_indexPart = 0;
    m_extensionPart = 0;
    m_version = kCreatedVersion;
    m_infoLength = 0;
}

void CMpegTrackAccess::CloseSideFiles()
{
    m_index.Close();
    m_extension.Close();
}

// Needs the names still set, and closes both files before removing them. A file that was never
// created just makes unlink fail, which is ignored.
void CMpegTrackAccess::DiscardSideFiles()
{
    CloseSideFiles();
    ::unlink(m_indexName.c_str());
    ::unlink(m_extensionName.c_str());
}

void CMpegTrackAccess::Close()
{
    // The state has to be saved first: SaveState needs the open index file and the counts and
    // names that the calls below reset. Closing goes on even if saving fails.
    if (m_dirty)
        SaveState();
    CloseBase();
    CloseSideFiles();
    ClearFormatState();
}

// ---- the info list ----

bool CMpegTrackAccess::ParseInfoList(const uint8_t* data, size_t length, InfoValues& v)
{
    // The list is a run of tag, length and value. Unknown tags are stepped over by their length, a
    // repeated numeric tag takes the last value, and fewer than 8 bytes left at the end are
    // ignored.
    ox::ByteReader r(data, length);
    while (r.remaining() >= 8) {
        const uint32_t tag = r.u32();
        const int32_t n = r.i32();
        // Checked before the span is taken, so a negative length or one past the end refuses the
        // whole list rather than reading outside it.
        if (n < 0 || static_cast<size_t>(n) > r.remaining())
            return false;
        const uint8_t* p = r.span(static_cast<size_t>(n));
        ox::ByteReader value(p, static_cast<size_t>(n));
        const bool four = n == 4;
        switch (tag) {
        case ox::fourCC("PCNT"):
            if (four) {
                v.pictureCount = value.u32();
                v.havePictureCount = true;
            }
            break;
        case ox::fourCC("FLAG"):
            if (four)
                v.flag = value.u32();
            break;
        case ox::fourCC("NAME"):
            v.name = textOf(p, static_cast<size_t>(n));
            v.haveName = true;
            break;
        case ox::fourCC("CMID"):
            if (four)
                v.description.cameraNumber = value.i32();
            break;
        case ox::fourCC("CMNM"): {
            v.description.cameraName = textOf(p, static_cast<size_t>(n));
            // The item may hold several names separated by zeros. The first goes into the
            // description; the whole item is kept as a list only if bytes follow the first zero.
            // "A", 0, "B", 0 has n = 4 and first = 1, and 2 < 4 keeps it; "A", 0 has 2 < 2 and
            // does not.
            const size_t first = std::find(p, p + n, uint8_t(0)) - p;
            if (first + 1 < static_cast<size_t>(n)) {
                v.cameraNameList.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
                // Two more zeros make the list end in an empty name, even if the item's last name
                // had no closing zero.
                v.cameraNameList.append(2, '\0');
            }
            break;
        }
        case ox::fourCC("DVSN"): v.description.deviceName = textOf(p, static_cast<size_t>(n)); break;
        case ox::fourCC("PTYP"):
            if (four)
                v.description.pictureType = value.i32();
            break;
        case ox::fourCC("VSTD"):
            if (four)
                v.description.isVariant0 = value.i32();
            break;
        case ox::fourCC("VERS"):
            if (four) {
                v.version = value.u32();
                v.haveVersion = true;
            }
            break;
        default: break;
        }
    }
    return true;
}

// Create passes false for a first block without description and CRC; SaveState passes true for the
// full one. The layout is format code, list length, list, and then for a saved block the HCRC
// item.
std::vector<uint8_t> CMpegTrackAccess::BuildInfoBlock(bool saved) const
{
    std::vector<uint8_t> list;
    ox::ByteWriter w(list);
    // This is the slot count, which Create sets to the requested number of pictures, so it can
    // exceed the pictures written until BeginFinish corrects it.
    addU32(w, "PCNT", static_cast<uint32_t>(m_slotCount));
    addU32(w, "FLAG", static_cast<uint32_t>(m_flagValue));
    addText(w, "NAME", m_name);
    if (saved) {
        addU32(w, "CMID", static_cast<uint32_t>(m_description.cameraNumber));
        addText(w, "CMNM", m_description.cameraName.view());
        addText(w, "DVSN", m_description.deviceName.view());
        addU32(w, "PTYP", static_cast<uint32_t>(m_description.pictureType));
        addU32(w, "VSTD", static_cast<uint32_t>(m_description.isVariant0));
    }
    addU32(w, "VERS", static_cast<uint32_t>(m_version));

    std::vector<uint8_t> block;
    ox::ByteWriter b(block);
    b.u32(m_formatCode);
    b.i32(static_cast<int32_t>(list.size()));
    b.bytes(list.data(), list.size());
    if (saved) {
        b.u32(kTagHcrc);
        b.i32(4);
        // Covers the list alone, not the format code and length in front of it. OpenFinished
        // computes it over the same bytes.
        b.u32(crc32(list.data(), list.size()));
    }
    return block;
}

// ---- opening ----

bool CMpegTrackAccess::Open(CDataSource* source, int32_t)
{
    // A track still open in this object is saved, if dirty, and closed before the new source is
    // looked at.
    Close();
    if (!source || !source->GetName())
        return false;
    // The finished form is tried only if no index side file could be opened. An index file that
    // opens but is refused stays open at this point and makes Open fail, so an unfinished
    // recording is not mistaken for a finished file.
    const bool ok = OpenSideFiles(source) || (!m_index.IsOpen() && OpenFinished(source));
    if (!ok || !FinishOpen(source)) {
        // The source stays open and the caller's.
        m_source = nullptr;
        CloseBase();
        CloseSideFiles();
        ClearFormatState();
        return false;
    }
    return true;
}

bool CMpegTrackAccess::OpenSideFiles(CDataSource* source)
{
    const std::string base = source->GetName();
    // Opening never creates or empties a side file.
    const int32_t mode = source->GetMode() == CDataSource::eModeRead ? CDataSource::eModeRead
                                                                     : CDataSource::eModeReadWrite;
    m_indexName = oxtracks::existingSideFile(base, kIndexSuffix);
    if (!m_index.Open(m_indexName.c_str(), mode)) {
        m_indexName.clear();
        return false;
    }
    uint8_t head[8];
    if (!m_index.SeekTo(0) || !m_index.Read(head, sizeof head))
        return false;
    ox::ByteReader hr(head, sizeof head);
    const uint32_t tag = hr.u32();
    const int32_t n = hr.i32();
    // The list starts behind the 8-byte head and must end below the first index record, so n may
    // be at most kIndexDataStart - 8. This also bounds the allocation that follows.
    if (!isSideFormat(tag) || n < 0 || n > kIndexDataStart - 8)
        return false;
    std::vector<uint8_t> list(static_cast<size_t>(n));
    InfoValues v;
    if ((n > 0 && !m_index.Read(list.data(), list.size())) || !ParseInfoList(list.data(), list.size(), v))
        return false;
    // Records below version 2 have no extension number, which WriteGop has to store, so side files
    // are limited to versions 2 and 3.
    if (v.haveVersion && (v.version < 2 || v.version > 3)) {
        Trace("CMpegTrackAccess: side files of index version %u are not written here\n", v.version);
        return false;
    }
    m_version = v.haveVersion ? static_cast<int32_t>(v.version) : kCreatedVersion;
    m_extensionName = oxtracks::existingSideFile(base, kExtensionSuffix);
    if (!m_extension.Open(m_extensionName.c_str(), mode)) {
        Trace("CMpegTrackAccess: %s is missing (%d)\n", m_extensionName.c_str(), m_extension.GetLastError());
        m_extensionName.clear();
        return false;
    }

    // The pictures stored: what the saved count says, as far as the index
    // file holds records (a count saved before pictures were appended).
    const int32_t recordSize = RecordSizeOf(m_version);
    const int64_t indexSize = m_index.GetSize();
    // Whole records only: with version 3, 670 bytes behind the index start give 670 / 64 = 10
    // records, and the partial eleventh is dropped.
    const int64_t records = indexSize > kIndexDataStart ? (indexSize - kIndexDataStart) / recordSize : 0;
    const int64_t saved = v.havePictureCount ? int64_t(v.pictureCount) : 0;
    // The smaller count wins: 100 saved with 80 records present gives 80, and 25 saved with 37
    // present gives 25. The upper cap keeps the position one past the last picture within int32_t.
    const int64_t pictures = std::min<int64_t>({saved, records, INT32_MAX - 1});
    m_formatCode = tag;
    m_flagValue = static_cast<int32_t>(v.flag);
    m_name = v.haveName ? v.name : oxtracks::lastPathElement(source->GetName());
    m_description = v.description;
    m_description.fourCC = tag;
    m_indexDataStart = kIndexDataStart;
    m_extensionCount = static_cast<int32_t>(std::min<int64_t>(m_extension.GetSize() / kExtensionRecordBytes, INT32_MAX));
    m_indexEnd = indexSize;
    // New GOPs go behind everything the data file holds, including bytes that no index record
    // refers to.
    m_dataEnd = source->GetSize();
    m_infoLength = 8 + n;
    m_sideTrack = true;
    m_slotCount = static_cast<int32_t>(pictures);
    m_first = 0;
    m_last = static_cast<int32_t>(pictures - 1);
    // One past the last picture, because WriteGop uses m_current as the number of the next record;
    // a lower value would overwrite existing ones.
    m_current = static_cast<int32_t>(pictures);
    return true;
}

bool CMpegTrackAccess::OpenFinished(CDataSource* source)
{
    // The file is read from its end: the trailer gives the offsets of the index part, the
    // extension part and the info block, which follow the stream in that order.
    const int64_t size = source->GetSize();
    if (size < kTrailerBytes + 3)
        return false;
    // The data must start like a stream: a JPEG start or a start code, at 0
    // or behind a 12-byte lead.
    uint8_t start[15] = {};
    if (!source->SeekTo(0) || !source->Read(start, 3))
        return false;
    auto streamStart = [](const uint8_t* p) {
        return (p[0] == 0xFF && p[1] == 0xD8) || (p[0] == 0 && p[1] == 0 && p[2] == 1);
    };
    if (!streamStart(start)) {
        // A first byte of 0 or 0xFF without a full start code is refused at once. Otherwise 12
        // more bytes are read from where the first read stopped, and the start code must then
        // stand at byte 12.
        if (start[0] == 0 || start[0] == 0xFF || size < kTrailerBytes + 15 || !source->Read(start + 3, 12) ||
            !streamStart(start + 12))
            return false;
    }
    uint8_t trailer[kTrailerBytes];
    if (!source->SeekTo(size - kTrailerBytes) || !source->Read(trailer, sizeof trailer))
        return false;
    ox::ByteReader tr(trailer, sizeof trailer);
    // The trailer stores the extension offset before the index offset, though the index part comes
    // first in the file. FinishStep writes the same order.
    const uint64_t extensionPart = tr.u64();
    const uint64_t indexPart = tr.u64();
    const uint64_t infoOffset = tr.u64();
    const uint64_t infoEnd = static_cast<uint64_t>(size - kTrailerBytes);
    // Requires index <= extension <= info <= start of the trailer. The unsigned subtractions
    // further down rely on this and would wrap without it.
    if (infoOffset > infoEnd || extensionPart > infoOffset || indexPart > extensionPart) {
        Trace("CMpegTrackAccess: trailer offsets %llu, %llu, %llu out of order\n",
              static_cast<unsigned long long>(indexPart), static_cast<unsigned long long>(extensionPart),
              static_cast<unsigned long long>(infoOffset));
        return false;
    }
    if (!source->SeekTo(static_cast<int64_t>(infoOffset)))
        return false;

    InfoValues v;
    bool haveFormat = false;
    bool haveCrc = false;
    uint32_t storedCrc = 0;
    uint32_t listCrc = 0;
    // Follows the read position of the source through the sequential reads below, so every length
    // can be checked against the bytes left before the trailer.
    uint64_t at = infoOffset;
    // Two chunks at most, the info list and its CRC, in either order. A second list, or a chunk of
    // another kind, refuses the file.
    for (int chunk = 0; chunk < 2 && infoEnd - at >= 8; ++chunk) {
        uint8_t head[8];
        if (!source->Read(head, sizeof head))
            return false;
        at += 8;
        ox::ByteReader hr(head, sizeof head);
        const uint32_t tag = hr.u32();
        const int32_t n = hr.i32();
        if (n < 0 || static_cast<uint64_t>(n) > infoEnd - at)
            return false;
        std::vector<uint8_t> data(static_cast<size_t>(n));
        if (n > 0 && !source->Read(data.data(), data.size()))
            return false;
        at += static_cast<uint64_t>(n);
        if (isFinishedFormat(tag) && !haveFormat) {
            v = InfoValues();
            if (!ParseInfoList(data.data(), data.size(), v))
                return false;
            listCrc = crc32(data.data(), data.size());
            m_formatCode = tag;
            haveFormat = true;
        } else if (tag == kTagHcrc && n == 4) {
            storedCrc = ox::ByteReader(data).u32();
            haveCrc = true;
        } else {
            return false;
        }
    }
    if (!haveFormat)
        return false;
    // A finished file without a version item has the oldest records, of 40 bytes.
    const uint32_t version = v.haveVersion ? v.version : 0;
    if (version > 3) {
        Trace("CMpegTrackAccess: index version %u is not known\n", version);
        return false;
    }
    // Version 0 is accepted without a CRC; versions 1 to 3 need one that matches the list.
    if (version != 0 && (!haveCrc || storedCrc != listCrc)) {
        Trace("CMpegTrackAccess: info block CRC does not match\n");
        return false;
    }
    const int32_t recordSize = RecordSizeOf(static_cast<int32_t>(version));
    const uint64_t pictures = v.havePictureCount ? v.pictureCount : 0;
    // The product is taken in 64 bits and cannot overflow. 100 pictures of version 3 need 6400
    // bytes between the index and extension offsets. A larger index part is accepted.
    if (pictures > static_cast<uint64_t>(INT32_MAX) || pictures * recordSize > extensionPart - indexPart) {
        Trace("CMpegTrackAccess: %llu index records do not fit the index part\n",
              static_cast<unsigned long long>(pictures));
        return false;
    }
    m_version = static_cast<int32_t>(version);
    m_flagValue = static_cast<int32_t>(v.flag);
    m_name = v.haveName ? v.name : oxtracks::lastPathElement(source->GetName());
    m_description = v.description;
    m_description.fourCC = m_formatCode;
    m_cameraNameList = v.cameraNameList;
    m_extensionPart = static_cast<int64_t>(extensionPart);
    m_indexPart = static_cast<int64_t>(indexPart);
    m_infoOffset = static_cast<int64_t>(infoOffset);
    // The number of extension records is not stored; it follows from the size of their part,
    // rounded down to whole records.
    m_extensionCount = static_cast<int32_t>(std::min<uint64_t>((infoOffset - extensionPart) / kExtensionRecordBytes,
                                                               INT32_MAX));
    // The picture data ends where the index begins, which is the limit ReadGop checks a GOP
    // against.
    m_dataEnd = m_indexPart;
    m_slotCount = static_cast<int32_t>(pictures);
    m_first = 0;
    m_last = m_slotCount - 1;
    m_current = 0;
    return true;
}

bool CMpegTrackAccess::FinishOpen(CDataSource* source)
{
    m_source = source;
    m_headerOffset = source->GetHeaderOffset();
    m_dataOffset = source->GetDataOffset();
    m_userValue = -1;
    const int32_t recordSize = RecordSizeOf(m_version);
    // At least 64 bytes even for the 40-byte records of version 0, because ReadHeaderSized puts
    // the format code at byte 60 for versions before 3.
    if (!m_entry.Set(0, m_name, -1) || !AllocateBuffer(std::max(recordSize, 64))) {
        m_source = nullptr;
        return false;
    }
    m_entry.SetFlag(0);
    // A finished file written from a track created with a picture count
    // ends in records that were never written: they hold no picture.
    if (!m_sideTrack) {
        // Only m_last moves back; m_slotCount keeps the count from the file. An unreadable record
        // ends the search without failing the open.
        for (int i = 0; i < kMaxSurplusRecords && m_last >= m_first; ++i) {
            if (!ReadRecord(m_last, recordSize))
                break;
            const uint8_t* p = m_buffer.get();
            if (std::any_of(p, p + recordSize, [](uint8_t b) { return b != 0; }))
                break;
            --m_last;
        }
        // The buffer now holds an index record from the search and not a picture, so its length is
        // cleared.
        m_length = 0;
    } else if (source->GetMode() == CDataSource::eModeRead) {
        // A recording whose program was killed may hold index records of
        // GOPs whose data never reached the file: a reader shows the track
        // up to the last GOP it can read.
        CResultEntry gop;
        // ReadGop reports failure by an empty summary, whose end is not above its first. Each
        // round drops one whole GOP, so m_last shrinks and the loop ends. With keys at 0 and 15
        // and m_last at 29, a bad second GOP leaves m_last at 14; a bad first one leaves the track
        // empty.
        while (m_last >= m_first) {
            const GopSummary last = ReadGop(int64_t(m_last) - m_first, gop, false);
            if (last.end > last.first)
                break;
            const int64_t key = FindKeyPicture(m_last, false);
            Trace("CMpegTrackAccess: the GOP of picture %d lies outside the data; the track ends before it\n",
                  m_last);
            m_last = key > m_first ? static_cast<int32_t>(key - 1) : m_first - 1;
        }
        gop.Clear();
        m_slotCount = std::max(m_last - m_first + 1, 0);
        // ReadGop and FindKeyPicture moved the position, so it is put back behind the last
        // remaining picture.
        m_current = m_slotCount;
    }
    return true;
}

// ---- creating ----

bool CMpegTrackAccess::Create(CDataSource* source, const TrackCreateParams& params)
{
    // An open track is closed first. The user value is carried across, because it belongs to the
    // caller and goes into m_entry below.
    if (m_source || m_index.IsOpen() || m_extension.IsOpen()) {
        const int32_t user = m_userValue;
        Close();
        m_userValue = user;
    }
    if (!source || !source->GetName() || params.ring || params.pictureCount < 0 || params.blockSizeKb < 0)
        return false;
    // Never less than 64 bytes, so the buffer can hold an index record of any version: a block
    // size of 0 KB gives 64, 1 KB gives 1024.
    const int64_t capacity = std::max<int64_t>(int64_t(params.blockSizeKb) * 1024, 64);
    if (capacity > kMaxCapacityBytes)
        return false;
    const std::string base = source->GetName();
    m_indexName = base + kIndexSuffix;
    m_extensionName = base + kExtensionSuffix;
    if (!m_index.Open(m_indexName.c_str(), CDataSource::eModeCreate) ||
        !m_extension.Open(m_extensionName.c_str(), CDataSource::eModeCreate)) {
        Trace("CMpegTrackAccess: cannot create the side files of %s\n", base.c_str());
        // Runs before ClearFormatState, which wipes the names needed to delete the files.
        DiscardSideFiles();
        ClearFormatState();
        return false;
    }
    m_name = oxtracks::lastPathElement(source->GetName());
    m_flagValue = kFlagValue;
    m_version = kCreatedVersion;
    m_slotCount = params.pictureCount;
    m_formatCode = kMpg2;
    const std::vector<uint8_t> block = BuildInfoBlock(false);
    // The source is taken over only after all of these steps have succeeded. Until then a failure
    // removes the side files and leaves m_source without the new source.
    if (block.size() > static_cast<size_t>(kIndexDataStart) || !AllocateBuffer(static_cast<int32_t>(capacity)) ||
        !m_entry.Set(-1, source->GetName(), m_userValue) || !m_index.SeekTo(0) ||
        !m_index.Write(block.data(), block.size())) {
        Trace("CMpegTrackAccess: cannot write the info block of %s\n", base.c_str());
        DiscardSideFiles();
        const int32_t user = m_userValue;
        CloseBase();
        m_userValue = user;
        ClearFormatState();
        return false;
    }
    m_entry.SetFlag(0);
    m_source = source;
    m_headerOffset = source->GetHeaderOffset();
    m_dataOffset = m_headerOffset != 0 ? source->GetDataOffset() : 0;
    m_infoLength = static_cast<int32_t>(block.size());
    m_index.Extend(1, kIndexDataStart - m_infoLength);
    m_indexDataStart = kIndexDataStart;
    // Counts the bytes written so far and not the start of the records. The first record raises
    // it; for a track that stays empty, BeginFinish fills the gap with zeros.
    m_indexEnd = m_infoLength;
    // The pictures start at the source's current position, behind whatever the caller has already
    // written there.
    m_dataEnd = source->Tell();
    m_extensionCount = 0;
    m_sideTrack = true;
    m_first = 0;
    m_last = -1;
    m_current = 0;
    m_dirty = 0;
    return true;
}

// ---- writing ----

int CMpegTrackAccess::ParseGopMessage(const void* data, int32_t length)
{
    // Fills the three members that WriteGop consumes, so it has to succeed before WriteGop is
    // called.
    return CGopMessage::Parse(data, length, m_lastGop, m_gopBuffer, m_gopEntries);
}

// Takes a message holding a whole GOP, not a single picture. A message that cannot be parsed is
// reported as eTrackNoRoom, the same code as a full track.
int32_t CMpegTrackAccess::WritePicture(const void* data, int32_t length, bool, int32_t* wrappedOut,
                                       int32_t* writtenOut)
{
    if (wrappedOut)
        *wrappedOut = 0;
    if (writtenOut)
        *writtenOut = 0;
    const int parsed = ParseGopMessage(data, length);
    if (parsed != eGopMessageOk) {
        Trace("CMpegTrackAccess: GOP message refused: %s\n", CGopMessage::ResultText(parsed));
        return eTrackNoRoom;
    }
    return WriteGop(wrappedOut, writtenOut);
}

// Appends the parsed GOP in the order data, extension record, index record, so a record is written
// only after what it points at. The counters advance per record: if a write fails midway, the
// pictures before it stay counted.
int32_t CMpegTrackAccess::WriteGop(int32_t* wrappedOut, int32_t* writtenOut)
{
    if (wrappedOut)
        *wrappedOut = 0;
    if (writtenOut)
        *writtenOut = 0;
    if (!m_index.IsOpen() || !m_extension.IsOpen() || !m_source)
        return eTrackNoSideFile;
    if (m_gopBuffer.length() == 0 || m_gopEntries.empty())
        return eTrackWriteFailed;
    if (m_version < 2) {
        Trace("CMpegTrackAccess: index version %d cannot be appended to\n", m_version);
        return eTrackWriteFailed;
    }
    const int64_t count = static_cast<int64_t>(m_gopEntries.size());
    // Checked for the whole GOP before anything is written, so a track at the int32_t limit takes
    // no part of it.
    if (int64_t(m_current) + count > INT32_MAX || int64_t(m_extensionCount) + count > INT32_MAX)
        return eTrackNoRoom;

    const int64_t p = m_dataEnd;
    if (!m_source->SeekTo(p) || !m_source->Write(m_gopBuffer.data(), static_cast<size_t>(m_gopBuffer.length()))) {
        Trace("CMpegTrackAccess: writing %d GOP bytes failed\n", m_gopBuffer.length());
        return eTrackWriteFailed;
    }
    // Moved on before the index is written, so a later failure does not let the next GOP overwrite
    // these bytes.
    m_dataEnd = p + m_gopBuffer.length();
    const int32_t recordSize = RecordSizeOf(m_version);
    // Both side files are positioned once; the loop relies on its writes following one another
    // without gaps.
    if (!m_index.SeekTo(m_indexDataStart + int64_t(m_current) * recordSize) ||
        !m_extension.SeekTo(int64_t(m_extensionCount) * kExtensionRecordBytes))
        return eTrackWriteFailed;

    for (GopFrameEntry& e : m_gopEntries) {
        // The record stores a position in the file, while the CRC below needs the one in the
        // buffer. For a GOP written at 1000, a picture at 200 is stored as 1200 and its CRC starts
        // at buffer byte 200.
        const int64_t inGop = e.position;
        e.position += p;
        e.frameNumber = m_current;
        uint32_t extensionNumber = kNoExtension;
        // A block starting with two 0xFF bytes means the picture has no extension data. No record
        // is written then, and LoadEntry restores the two bytes from kNoExtension.
        if (!(e.block[0] == 0xFF && e.block[1] == 0xFF)) {
            e.blockNumber = static_cast<uint64_t>(m_current);
            // The CRC is computed with its own field zero and then stored by a second conversion.
            // LoadEntry zeroes the field in the same way before it compares.
            e.blockCrc = 0;
            std::array<uint8_t, GopFrameEntry::kSize> bytes = e.toBytes();
            e.blockCrc = crc32(bytes.data() + 56, kExtensionRecordBytes);
            bytes = e.toBytes();
            if (!m_extension.Write(bytes.data() + 56, kExtensionRecordBytes)) {
                Trace("CMpegTrackAccess: writing extension record %d failed\n", m_extensionCount);
                return eTrackWriteFailed;
            }
            extensionNumber = static_cast<uint32_t>(m_extensionCount++);
        }
        e.recordCrc = 0;
        e.dataCrc = crc32(m_gopBuffer.data() + inGop, e.length);
        const std::array<uint8_t, GopFrameEntry::kSize> bytes = e.toBytes();
        uint8_t record[64] = {};
        std::memcpy(record, bytes.data(), 56);
        ox::ByteWriter rw(record + 56, 8);
        rw.u32(extensionNumber);
        rw.u32(m_version >= 3 ? e.dataType : 0);
        // Computed while the CRC field at byte 40 is still zero and over recordSize bytes, so it
        // covers the extension number and, in version 3, the data type. A version 2 record ends at
        // byte 60 and leaves out the last value.
        ox::ByteWriter(record + 40, 4).u32(crc32(record, static_cast<size_t>(recordSize)));
        if (!m_index.Write(record, static_cast<size_t>(recordSize))) {
            Trace("CMpegTrackAccess: writing index record %d failed\n", m_current);
            return eTrackWriteFailed;
        }
        ++m_current;
        ++m_slotCount;
        ++m_last;
        // After Restart, records are rewritten from number 0 while the file still holds the old
        // ones, so the end must not move back.
        m_indexEnd = std::max<int64_t>(m_indexEnd, m_indexDataStart + int64_t(m_current) * recordSize);
    }
    m_dirty = 1;
    m_changed = 1;
    if (writtenOut)
        *writtenOut = static_cast<int32_t>(count);
    // The first GOP written since the track was opened or created supplies the description saved
    // in the info block. A code that side files may not carry becomes MPG2, because OpenSideFiles
    // would refuse it.
    if (!m_descriptionTaken) {
        m_description = m_lastGop;
        m_formatCode = isSideFormat(m_lastGop.fourCC) ? m_lastGop.fourCC : kMpg2;
        m_description.fourCC = m_formatCode;
        m_descriptionTaken = 1;
    }
    return eTrackWriteOk;
}

// No space is reserved ahead; the files grow as GOPs are written.
bool CMpegTrackAccess::Preallocate()
{
    return true;
}

// Index records are overwritten from number 0, but m_dataEnd and m_extensionCount stay, so new
// stream data and extension records go behind the old ones.
bool CMpegTrackAccess::Restart()
{
    m_first = 0;
    m_current = 0;
    m_last = -1;
    // The saved count follows, so the old records are not taken for
    // pictures when the track is opened again.
    m_slotCount = 0;
    m_dirty = 1;
    return true;
}

bool CMpegTrackAccess::SaveState()
{
    if (!m_index.IsOpen())
        return false;
    const std::vector<uint8_t> block = BuildInfoBlock(true);
    // The records begin at m_indexDataStart; a longer block would overwrite the first of them.
    if (block.size() > static_cast<size_t>(m_indexDataStart)) {
        Trace("CMpegTrackAccess: info block of %zu bytes does not fit below the index\n", block.size());
        return false;
    }
    if (!m_index.SeekTo(0) || !m_index.Write(block.data(), block.size())) {
        Trace("CMpegTrackAccess: saving the info block failed\n");
        return false;
    }
    m_infoLength = static_cast<int32_t>(block.size());
    m_indexEnd = std::max<int64_t>(m_indexEnd, m_infoLength);
    // The dirty mark is cleared only after every flush has succeeded, so after a failure Close
    // tries to save again.
    if (!m_index.Flush() || !m_extension.Flush() || (m_source && !m_source->Flush()))
        return false;
    m_dirty = 0;
    Trace("Track State updated.\n");
    return true;
}

// ---- reading ----

bool CMpegTrackAccess::ReadRecord(int64_t n, int32_t size)
{
    // Loads record n into m_buffer, from the index side file or from the index part of a finished
    // file. Record 10 of version 3 lies 640 bytes behind the start. Callers check n against the
    // track's last picture.
    if (size <= 0 || size > m_capacity || n < 0)
        return false;
    if (m_sideTrack)
        return m_index.SeekTo(m_indexDataStart + n * size) && m_index.Read(m_buffer.get(), static_cast<size_t>(size));
    return m_source && m_source->SeekTo(m_indexPart + n * size) &&
           m_source->Read(m_buffer.get(), static_cast<size_t>(size));
}

// Treats the data as pictures of one fixed size: with 1000 bytes each, picture 5 is read at
// m_dataOffset + 5000. No index record is used.
bool CMpegTrackAccess::ReadPictureSized(int32_t bytes)
{
    if (m_current < m_first || m_current > m_last || bytes <= 0 || bytes > m_capacity || !m_source)
        return false;
    if (!m_source->SeekTo(m_dataOffset + int64_t(bytes) * m_current) ||
        !m_source->Read(m_buffer.get(), static_cast<size_t>(bytes)))
        return false;
    m_length = bytes;
    return true;
}

bool CMpegTrackAccess::ReadHeader()
{
    const int32_t size = RecordSizeOf(m_version);
    if (size <= 0 || size > m_capacity)
        return false;
    // Clears the record area first, so no bytes of an earlier read remain there if this read
    // fails.
    std::memset(m_buffer.get(), 0, static_cast<size_t>(size));
    return ReadHeaderSized(size);
}

bool CMpegTrackAccess::ReadHeaderSized(int32_t bytes)
{
    if (m_current < m_first || m_current > m_last)
        return false;
    if (!ReadRecord(m_current, bytes))
        return false;
    m_length = bytes;
    uint8_t* p = m_buffer.get();
    // A record with a wrong CRC is not refused but marked with 1 at byte 48, so the caller can
    // still use it. The stored CRC is put back after the computation. Version 0 has no CRC, and
    // the size test makes sure the mark lies inside the bytes read.
    if (m_version != 0 && bytes >= 52) {
        const uint32_t stored = ox::ByteReader(p + 40, 4).u32();
        ox::ByteWriter(p + 40, 4).u32(0);
        const uint32_t computed = crc32(p, static_cast<size_t>(bytes));
        ox::ByteWriter(p + 40, 4).u32(stored);
        if (computed != stored)
            ox::ByteWriter(p + 48, 4).u32(1);
    }
    // Records before version 3 have no data type, so the track's format code is supplied in its
    // place.
    if (m_version < 3 && m_capacity >= 64)
        ox::ByteWriter(p + 60, 4).u32(m_formatCode);
    return true;
}

bool CMpegTrackAccess::ReadExtension(uint32_t number, uint8_t* out)
{
    if (number >= static_cast<uint32_t>(m_extensionCount))
        return false;
    const int64_t at = int64_t(number) * kExtensionRecordBytes;
    if (m_sideTrack)
        return m_extension.SeekTo(at) && m_extension.Read(out, kExtensionRecordBytes);
    return m_source->SeekTo(m_extensionPart + at) && m_source->Read(out, kExtensionRecordBytes);
}

// Joins the two stored parts into the layout of GopFrameEntry: the first 56 bytes from the index
// record (40 for version 0), the extension record from byte 56, and the data type at byte 250.
// Parts a version lacks stay zero.
bool CMpegTrackAccess::LoadEntry(GopFrameEntry& entry, uint32_t& formatCode)
{
    if (!ReadHeader())
        return false;
    std::array<uint8_t, GopFrameEntry::kSize> bytes{};
    const uint8_t* record = m_buffer.get();
    std::memcpy(bytes.data(), record, m_version == 0 ? 40 : 56);
    if (m_version > 1) {
        const uint32_t number = ox::ByteReader(record + 56, 4).u32();
        if (number == kNoExtension) {
            bytes[56] = 0xFF;
            bytes[57] = 0xFF;
        } else if (!ReadExtension(number, bytes.data() + 56)) {
            // A record pointing at no extension record: marked, read without.
            bytes[48] = 1;
            bytes[56] = 0xFF;
            bytes[57] = 0xFF;
        } else {
            uint8_t* ext = bytes.data() + 56;
            // The extension record's CRC lies at its byte 190. A mismatch marks the entry at byte
            // 48, like a damaged index record, and loading goes on.
            const uint32_t stored = ox::ByteReader(ext + 190, 4).u32();
            ox::ByteWriter(ext + 190, 4).u32(0);
            const uint32_t computed = crc32(ext, kExtensionRecordBytes);
            ox::ByteWriter(ext + 190, 4).u32(stored);
            if (computed != stored)
                bytes[48] = 1;
        }
    }
    if (m_version > 2) {
        // The record keeps the picture's data type; it is the GOP's too.
        formatCode = ox::ByteReader(record + 60, 4).u32();
        std::memcpy(bytes.data() + 250, record + 60, 4);
    }
    ox::ByteReader r(bytes.data(), bytes.size());
    return entry.readFrom(r);
}

// Loads the GOP around a position counted from m_first: back to its key picture, then forward to
// the next one, then all the data in one read. On failure gop is cleared and the summary is empty.
// With keys at 0 and 12, position 5 gives first 0 and end 12; keyOnly gives end 1.
GopSummary CMpegTrackAccess::ReadGop(int64_t position, CResultEntry& gop, bool keyOnly)
{
    gop.Clear();
    gop.description = m_description;
    gop.description.firstFrame = m_first;
    gop.description.lastFrame = m_last;
    gop.description.firstNumber = 0;
    // Up to version 2 the records name no data type and this value stands; for version 3 LoadEntry
    // replaces it.
    if (m_version <= 2)
        gop.description.fourCC = kMpg2;
    const int32_t count = GetPictureCount();
    if (count <= 0 || position < 0)
        return {};
    // A position past the end means the last picture: with 30 pictures, 50 becomes 29.
    const int32_t start = static_cast<int32_t>(std::min<int64_t>(position, count - 1));

    // Back to the GOP's key picture.
    uint32_t formatCode = gop.description.fourCC;
    GopFrameEntry entry;
    int32_t key = -1;
    for (int32_t p = start; p >= 0; --p) {
        SetPosition(p);
        if (!LoadEntry(entry, formatCode)) {
            gop.Clear();
            return {};
        }
        if (isKeyKind(entry.kind)) {
            key = p;
            break;
        }
    }
    if (key < 0) {
        gop.Clear();
        return {};
    }
    gop.entries.push_back(entry);
    const int64_t first = int64_t(m_first) + key;
    int64_t end = first + 1;
    if (!keyOnly) {
        // The picture count is limited too, so a track with few key pictures cannot make one GOP
        // grow without bound. end stays one past the last picture taken.
        while (end <= m_last && static_cast<int32_t>(gop.entries.size()) < kMaxGopPictures) {
            SetPosition(static_cast<int32_t>(end - m_first));
            if (!LoadEntry(entry, formatCode)) {
                gop.Clear();
                return {};
            }
            if (isKeyKind(entry.kind))
                break;
            gop.entries.push_back(entry);
            ++end;
        }
    }
    gop.description.fourCC = formatCode;
    CGopMessage::SetDisplayOrder(gop.entries);

    GopSummary s;
    s.first = first;
    s.end = end;
    s.firstTime = gop.entries.front().timeMs;
    // The last entry's time is a default; the loop replaces it with the time of the entry numbered
    // end - 1, wherever that stands in the list.
    s.lastTime = gop.entries.back().timeMs;
    for (const GopFrameEntry& e : gop.entries)
        if (e.frameNumber == end - 1)
            s.lastTime = e.timeMs;
    s.meanInterval = GopMeanInterval(s.firstTime, s.lastTime, static_cast<int64_t>(gop.entries.size()));
    s.keyOnly = keyOnly ? 1 : 0;

    // The pictures must lie inside the span, and the span inside the GOP data.
    int64_t begin = 0, span = 0;
    // Guards the read below against damaged positions and lengths. Spans above INT32_MAX are
    // refused because the buffer counts in int32_t.
    if (!GopDataSpan(gop.entries, m_dataEnd, begin, span) || span > INT32_MAX) {
        Trace("CMpegTrackAccess: pictures of the GOP at %lld lie outside the data\n", static_cast<long long>(first));
        gop.Clear();
        return {};
    }
    const int32_t bytes = static_cast<int32_t>(span);
    if (!gop.data.reserve(bytes) || !m_source->SeekTo(begin) ||
        (bytes > 0 && !m_source->Read(gop.data.data(), static_cast<size_t>(bytes)))) {
        Trace("CMpegTrackAccess: reading %d bytes of the GOP at %lld failed\n", bytes, static_cast<long long>(first));
        gop.Clear();
        return {};
    }
    gop.data.addLength(bytes);
    // Positions become relative to gop.data, the reverse of WriteGop: with begin at 1000, a stored
    // 1200 becomes 200.
    for (GopFrameEntry& e : gop.entries)
        e.position -= begin;
    // The loops above moved the current picture; it is set to the position asked for.
    SetPosition(static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX)));
    gop.loaded = 1;
    return s;
}

// Takes a picture number of the track, not an offset from m_first as ReadGop does. The first
// picture tested is position itself. Returns -1 if the range ends or a record cannot be read, and
// leaves the current picture where the search stopped.
int64_t CMpegTrackAccess::FindKeyPicture(int64_t position, bool forward)
{
    while (position >= m_first && position <= m_last) {
        SetPosition(static_cast<int32_t>(position - m_first));
        if (!ReadHeader())
            return -1;
        if (ox::ByteReader(m_buffer.get(), 4).u32() == 1)
            return position;
        position += forward ? 1 : -1;
    }
    return -1;
}

// Bytes in front of the index divided by the slots: 1,000,000 bytes and 250 slots give 4000. The
// result is 0 while the index is still in a side file, because m_indexPart is 0 then.
int64_t CMpegTrackAccess::GetMeanPictureSize()
{
    return m_slotCount > 0 ? m_indexPart / m_slotCount : 0;
}

void CMpegTrackAccess::DescribeTo(CListCursor& cursor)
{
    DescribeEntryAndItems(cursor);
}

// ---- finishing ----

bool CMpegTrackAccess::BeginFinish()
{
    // Prepares the copy that FinishStep carries out and works out where each part will go. A new
    // call starts again from the first phase.
    m_finished = 0;
    m_phase = 0;
    if (!m_index.IsOpen() || !m_extension.IsOpen() || !m_source) {
        Trace("CMpegTrackAccess: no side files to finish\n");
        return false;
    }
    // The GOP buffer becomes the copy buffer, so a GOP that was parsed but not yet written is
    // dropped.
    m_gopBuffer.clear();
    m_gopEntries.clear();
    if (!m_gopBuffer.reserve(kFinishBufferBytes))
        return false;
    // The finished file holds exactly the pictures stored.
    m_slotCount = std::max(0, m_last + 1);
    // Must follow the correction of m_slotCount, because FinishStep copies the info block from the
    // index file as saved here.
    if (!SaveState())
        return false;
    const int32_t recordSize = RecordSizeOf(m_version);
    m_endIndexRecords = int64_t(recordSize) * m_slotCount + m_indexDataStart;
    m_endExtensionRecords = int64_t(m_extensionCount) * kExtensionRecordBytes;
    // Also true for an empty track, whose index file has been written only up to the end of the
    // info block.
    if (m_indexEnd < m_endIndexRecords) {
        // Records that were never written are copied as zeros.
        std::vector<uint8_t> zeros(static_cast<size_t>(m_endIndexRecords - m_indexEnd));
        if (!m_index.SeekTo(m_indexEnd) || !m_index.Write(zeros.data(), zeros.size()))
            return false;
        m_indexEnd = m_endIndexRecords;
    }
    m_indexCopied = m_indexDataStart;
    m_extensionCopied = 0;
    m_indexCopyStart = m_dataEnd;
    // The stream ends with its end code before the index, so a player that
    // reads the file as a stream stops there instead of decoding the index.
    const uint8_t endCode = endCodeOf(m_formatCode);
    if (endCode != 0 && m_slotCount > 0) {
        const uint8_t code[4] = {0, 0, 1, endCode};
        uint8_t last[4] = {};
        // If the last four bytes are already the end code, none is added, so finishing a stream
        // that brought its own does not double it.
        const bool ended = m_dataEnd >= 4 && m_source->SeekTo(m_dataEnd - 4) && m_source->Read(last, 4) &&
                           std::equal(last, last + 4, code);
        if (!ended) {
            if (!m_source->SeekTo(m_dataEnd) || !m_source->Write(code, sizeof code))
                return false;
            m_indexCopyStart += sizeof code;
        }
    }
    // With the index copied to 10000 and 100 records of 64 bytes, the extension part starts at
    // 16400. The info area in front of the records is not part of this copy.
    m_extensionCopyStart = m_indexCopyStart + (m_endIndexRecords - m_indexDataStart);
    Trace("CMpegTrackAccess: finishing %d pictures, index at %lld\n", m_slotCount,
          static_cast<long long>(m_indexCopyStart));
    return true;
}

// Copies one block of at most the buffer's capacity. The position advances only after the write
// succeeded, so a failed step can be repeated. With nothing left it succeeds without touching the
// files.
bool CMpegTrackAccess::CopyStep(CWinFile& from, int64_t& position, int64_t end, int64_t destination)
{
    const int64_t remaining = end - position;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, m_gopBuffer.capacity()));
    if (n <= 0)
        return true;
    if (!from.SeekTo(position) || !from.Read(m_gopBuffer.data(), static_cast<size_t>(n))) {
        Trace("CMpegTrackAccess: reading %d bytes at %lld of a side file failed\n", n, static_cast<long long>(position));
        return false;
    }
    if (!m_source->SeekTo(destination) || !m_source->Write(m_gopBuffer.data(), static_cast<size_t>(n))) {
        Trace("CMpegTrackAccess: copying %d bytes to %lld of the data file failed\n", n,
              static_cast<long long>(destination));
        return false;
    }
    position += n;
    return true;
}

// Does a limited piece of work per call: one block of the index, then one block of the extension
// records, and finally the info block and trailer. It returns true for progress as well as for
// completion, so callers must ask IsFinished.
bool CMpegTrackAccess::FinishStep()
{
    if (m_finished)
        return true;
    if (!m_source || !m_index.IsOpen() || !m_extension.IsOpen() || m_gopBuffer.capacity() <= 0)
        return false;
    if (m_phase == 0) {
        if (!CopyStep(m_index, m_indexCopied, m_endIndexRecords,
                      m_indexCopyStart + (m_indexCopied - m_indexDataStart)))
            return false;
        if (m_indexCopied >= m_endIndexRecords)
            m_phase = 1;
        return true;
    }
    if (m_phase == 1) {
        if (!CopyStep(m_extension, m_extensionCopied, m_endExtensionRecords,
                      m_extensionCopyStart + m_extensionCopied))
            return false;
        if (m_extensionCopied < m_endExtensionRecords)
            return true;
        // Goes straight on to the tail in the same call. A track without extension records passes
        // through here too, because its copy has nothing to do.
        m_phase = 2;
    }
    if (m_phase != 2)
        return false;
    // The info block as last saved, then the trailer.
    const int64_t infoOffset = m_extensionCopyStart + m_endExtensionRecords;
    // m_infoLength was set by the SaveState call in BeginFinish and includes the CRC item, which
    // OpenFinished demands for versions above 0.
    std::vector<uint8_t> tail(static_cast<size_t>(m_infoLength));
    if (!m_index.SeekTo(0) || !m_index.Read(tail.data(), tail.size())) {
        Trace("CMpegTrackAccess: reading the info block failed\n");
        return false;
    }
    ox::ByteWriter w(tail);
    w.u64(static_cast<uint64_t>(m_extensionCopyStart));
    w.u64(static_cast<uint64_t>(m_indexCopyStart));
    w.u64(static_cast<uint64_t>(infoOffset));
    // Written and flushed before the side files are deleted, since until then they hold the only
    // complete index.
    if (!m_source->SeekTo(infoOffset) || !m_source->Write(tail.data(), tail.size()) || !m_source->Flush()) {
        Trace("CMpegTrackAccess: writing the info block and trailer failed\n");
        return false;
    }
    CloseSideFiles();
    // The finished file is complete by now, so a failed deletion is traced and does not fail the
    // step.
    if (::unlink(m_indexName.c_str()) != 0)
        Trace("CMpegTrackAccess: cannot delete %s (%d)\n", m_indexName.c_str(), errno);
    if (::unlink(m_extensionName.c_str()) != 0)
        Trace("CMpegTrackAccess: cannot delete %s (%d)\n", m_extensionName.c_str(), errno);
    m_gopBuffer.free();
    // From here on ReadRecord and ReadExtension use the offsets inside the data file, so the track
    // stays readable without being reopened.
    m_sideTrack = false;
    m_indexPart = m_indexCopyStart;
    m_extensionPart = m_extensionCopyStart;
    m_infoOffset = infoOffset;
    // Now includes the end code, if one was added behind the pictures.
    m_dataEnd = m_indexPart;
    m_phase = 3;
    m_finished = 1;
    return true;
}

bool CMpegTrackAccess::IsFinished()
{
    return m_finished != 0;
}

// False once FinishStep has completed, because it closes both side files, and for a track opened
// from a finished file.
bool CMpegTrackAccess::CanAppend()
{
    return m_index.IsOpen() && m_extension.IsOpen();
}

bool CMpegTrackAccess::IsTimeOrdered()
{
    return true;
}

// Also changes this track: its current picture is raised to m_first if it lies before it. The
// other track's slot count can only grow.
void CMpegTrackAccess::CopyStateTo(CMpegTrackAccess& other)
{
    other.m_first = m_first;
    other.m_last = m_last;
    if (m_current < m_first)
        m_current = m_first;
    other.m_slotCount = std::max(other.m_slotCount, m_slotCount);
}

void CMpegTrackAccess::AddProgress(int32_t firstDelta, int32_t lastDelta, const CMpegTrackAccess& writer)
{
    // Added in 64 bits and clamped, so a sum beyond the int32_t range stops at the limit:
    // INT32_MAX plus 5 stays INT32_MAX.
    m_first = static_cast<int32_t>(std::clamp<int64_t>(int64_t(m_first) + firstDelta, INT32_MIN, INT32_MAX));
    m_last = static_cast<int32_t>(std::clamp<int64_t>(int64_t(m_last) + lastDelta, INT32_MIN, INT32_MAX));
    m_changed = 1;
    // If the first picture moved past the current one, reading continues at the new first picture.
    if (m_current < m_first)
        m_current = m_first;
    if (m_slotCount < writer.m_slotCount)
        m_slotCount = writer.m_slotCount;
}
