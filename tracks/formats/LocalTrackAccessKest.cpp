/*
 * Keeps a track of pictures in a CDataSource as numbered slots behind a track header and, in an
 * extended header, a chunk area with search items and slot-size runs. Open decodes the header into
 * m_first, m_last and m_current, then follows pictures stored after the header was last saved.
 * Reads and writes turn a picture number into a slot by modulo and into an offset by the slot size
 * in force for that picture. When a growing track needs larger slots, WritePicture records a run;
 * BeginFinish and then repeated FinishStep calls move the older pictures to the largest size.
 * Changes set m_dirty, and SaveState, which Close also calls, writes them back.
 */
#include "tracks/formats/LocalTrackAccessKest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/formats/SideFileName.h"

namespace {

// ParseChunkArea accepts a chunk area only under the DATA tag; the other two tags mark its run
// table and its search items.
constexpr uint32_t kTagData = ox::fourCC("DATA");
constexpr uint32_t kTagRuns = ox::fourCC("OFFS");
constexpr uint32_t kTagItems = ox::fourCC("SITS");

// The base bits go into each header written here, while Open tests just the other three. A wrapped
// ring in time order is stored as 0x21 | 0x02 | 0x08 = 0x2B.
constexpr uint32_t kFlagBase = 0x21;
constexpr uint32_t kFlagWrapped = 0x02;
constexpr uint32_t kFlagRing = 0x08;
constexpr uint32_t kFlagDisorder = 0x80;

// The version 3 checksum covers bytes 0 to 93 and is stored in byte 95; byte 94 is outside it.
// Create's fields end exactly at byte 94.
constexpr int kV3CheckedBytes = 94;
constexpr int kV3CrcAt = 95;
// A search item record: four i32 and at least the text's NUL.
constexpr uint32_t kItemRecordMinBytes = 17;
// Chunk areas larger than this are not read (a created one has 1528 bytes).
constexpr int64_t kMaxChunkAreaBytes = 1 << 20;
// How far back the state recovery takes its reference picture.
constexpr int32_t kRecoveryLookBack = 300;

uint8_t crc8(const uint8_t* p, size_t n)
{
    return CCrc8(0x85, 0, 0).compute(p, n);
}

uint16_t crc16(const uint8_t* p, size_t n)
{
    return CCrc16(0x8005, 0, 0).compute(p, n);
}

// The last path element without its extension, as CP850 bytes of at most
// kNameChars.
std::string trackNameOf(const char* sourceName)
{
    // The cut comes before the extension is removed, so a long name may already have lost its dot
    // and then keeps everything up to the cut. A name whose only dot comes first, such as ".abc",
    // is left whole.
    std::string cp = ox::utf8ToCp850Cut(oxtracks::lastPathElement(sourceName), CLocalTrackAccessKest::kNameChars);
    size_t dot = cp.rfind('.');
    if (dot != std::string::npos && dot > 0)
        cp.resize(dot);
    return cp;
}

// Null data or an empty length counts as not parsed, so callers can pass on whatever a read left
// behind.
bool parsePicture(CPictureInfo& info, const void* data, int32_t length)
{
    return data && length > 0 && info.parse(data, static_cast<size_t>(length)) == kPictureParsed;
}

} // namespace

// Common result of both header readers. slotCount and writePosition are 64 bits wide so that Open
// can add them before checking that the sum fits a picture number.
struct CLocalTrackAccessKest::HeaderFields {
    int32_t byteA = 0;
    int32_t byteB = 0;
    int32_t version = 0;
    int32_t blockSizeKb = 0;
    int64_t slotCount = 0;
    uint32_t flags = 0;
    int64_t writePosition = 0;
    int32_t trackNumber = 0;
    std::string name; // CP850
};

CLocalTrackAccessKest::CLocalTrackAccessKest() = default;

CLocalTrackAccessKest::~CLocalTrackAccessKest()
{
    // The call names the class, so it is bound to this Close whatever a derived class may define.
    CLocalTrackAccessKest::Close();
}

void CLocalTrackAccessKest::ClearFormatState()
{
    m_itemRecords.free();
    m_finishWork.free();
    m_finishBatch = kFinishBatch;
    m_headerOffset = 0;
    m_dataStart = 0;
    m_disorder = 0;
    m_wrapped = 0;
    m_ring = 0;
    m_blockSizeKb = 0;
    m_headerVersion = 0;
    m_headerByteA = 0;
    m_headerByteB = 0;
    m_trackNumber = 0;
    m_finishing = false;
    m_chunks.Clear();
    m_chunks.Attach(nullptr, 0);
}

void CLocalTrackAccessKest::Close()
{
    // The save has to come first: SaveState writes through m_source and needs the header offset,
    // flags and runs that the calls below drop.
    if (m_dirty)
        SaveState();
    m_itemRecords.free();
    CloseBase();
    ClearFormatState();
}

// ---- reading the header ----

bool CLocalTrackAccessKest::ReadHeaderV5(const uint8_t* header, HeaderFields& out)
{
    ox::ByteReader r(header, kTrackHeaderBytes);
    out.byteA = r.u8();
    out.byteB = r.u8();
    const uint16_t storedCrc = r.u16();
    out.version = r.u16();
    // The checksum starts at byte 4, behind its own field, and so covers the version. A version 3
    // header is expected to fail here, which sends Open on to ReadHeaderV3.
    if (crc16(header + 4, kTrackHeaderBytes - 4) != storedCrc || (out.version != 5 && out.version != 6))
        return false;
    r.seek(12);
    const uint64_t slots = r.u64();
    r.seek(36);
    const uint64_t position = r.u64();
    // Picture numbers are int32, so larger values are refused before they can be narrowed in Open.
    if (slots > 0x7FFFFFFFu || position > 0x7FFFFFFFu) {
        Trace("CLocalTrackAccessKest::readTrackHdr5 Integer range exceeded!!!!\n");
        return false;
    }
    out.slotCount = static_cast<int64_t>(slots);
    out.writePosition = static_cast<int64_t>(position);
    r.seek(44);
    out.flags = r.u32();
    r.seek(52);
    out.blockSizeKb = r.u16();
    r.seek(60);
    out.trackNumber = r.i32();
    r.seek(76);
    out.name = r.fixedString(20);
    return r.ok() && out.blockSizeKb != 0 && out.slotCount != 0;
}

bool CLocalTrackAccessKest::ReadHeaderV3(const uint8_t* header, HeaderFields& out)
{
    // The checksum alone decides whether this is a version 3 header; the version field at byte 84
    // is read but not tested.
    if (crc8(header, kV3CheckedBytes) != header[kV3CrcAt])
        return false;
    ox::ByteReader r(header, kTrackHeaderBytes);
    out.byteA = r.u8();
    out.byteB = r.u8();
    r.seek(8);
    out.blockSizeKb = r.u16();
    const uint32_t slots = r.u32();
    r.seek(22);
    // The write position follows the flags directly at byte 26. SaveState patches the same offsets
    // 8, 10, 22 and 26, so the two must change together.
    out.flags = r.u32();
    const uint32_t position = r.u32();
    if (slots > 0x7FFFFFFFu || position > 0x7FFFFFFFu) {
        Trace("CLocalTrackAccessKest::readTrackHdr3 Integer range exceeded!!!!\n");
        return false;
    }
    out.slotCount = slots;
    out.writePosition = position;
    r.seek(34);
    out.name = r.fixedString(16);
    r.seek(84);
    out.version = r.u16();
    r.seek(90);
    out.trackNumber = r.i32();
    return r.ok() && out.blockSizeKb != 0 && out.slotCount != 0;
}

// Fills m_runs and m_searchItems from the chunk area. An area without the DATA tag is no error,
// since a track need not have one; false means a table that is there but malformed. Chunks with
// other tags are passed over.
bool CLocalTrackAccessKest::ParseChunkArea(const uint8_t* bytes, int32_t length)
{
    if (m_chunks.Attach(bytes, length) != kTagData)
        return true;
    for (; m_chunks.HasChunk(); m_chunks.Next()) {
        const uint32_t tag = m_chunks.GetTag();
        const uint32_t chunkLength = m_chunks.GetLength();
        ox::ByteReader r(m_chunks.GetData(), chunkLength);
        if (tag == kTagRuns) {
            // A run takes 8 bytes, so a chunk of 24 bytes holds 3. The count is checked against
            // the table size before anything is stored.
            const uint32_t count = chunkLength / 8;
            if (count > static_cast<uint32_t>(kMaxRuns)) {
                Trace("CLocalTrackAccessKest: %u runs, more than the table holds\n", count);
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                // Braces make the two reads happen left to right, block size first. As ordinary
                // call arguments their order would be unspecified and the two values could change
                // places.
                TrackRun run{r.i32(), r.i32()};
                if (run.blockSizeKb <= 0 || run.blockSizeKb > kMaxBlockSizeKb || run.firstPicture < 0)
                    return false;
                m_runs[i] = run;
            }
            // Set after the whole chunk has passed its checks, so a bad entry does not leave a
            // count that covers half a table.
            m_runCount = static_cast<int32_t>(count);
        } else if (tag == kTagItems && chunkLength >= 4) {
            const uint32_t count = r.u32();
            // Bounds the count by what the chunk can hold before memory is taken for it. With 72
            // bytes, (72 - 4) / 17 allows at most 4 items.
            if (count > (chunkLength - 4) / kItemRecordMinBytes)
                return false;
            try {
                if (count != m_searchItems.size())
                    m_searchItems.assign(count, CSearchItem());
            } catch (const std::bad_alloc&) {
                m_searchItems.clear();
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                const int32_t identifier = r.i32();
                const int32_t value1 = r.i32();
                const int32_t value2 = r.i32();
                const int32_t value3 = r.i32();
                const uint8_t* text = r.current();
                // The NUL is searched for within this chunk only, so an unterminated text cannot
                // run on into the next one. When the four integers already ran past the end, no
                // search is made.
                const void* nul = r.ok() ? std::memchr(text, 0, r.remaining()) : nullptr;
                if (!nul)
                    return false; // the text runs past its chunk
                const size_t textBytes = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
                r.skip(textBytes + 1);
                if (!m_searchItems[i].Set(identifier, value1, value2, value3, text, textBytes))
                    return false;
            }
        }
    }
    return true;
}

bool CLocalTrackAccessKest::Open(CDataSource* source, int32_t)
{
    Close();
    if (!source)
        return false;
    const int64_t h = source->GetHeaderOffset();
    const int64_t d = source->GetDataOffset();
    uint8_t block[kHeaderBlockBytes] = {};
    int64_t areaLength = kTrackHeaderBytes;
    const uint8_t* header = block;
    if (!source->SeekTo(h))
        return false;
    // A header at offset 0 is preceded by a 4-byte length of the header area, so the track header
    // starts at block + 4. Elsewhere the track header stands alone and areaLength stays at its
    // size.
    if (h == 0) {
        if (!source->Read(block, kHeaderBlockBytes))
            return false;
        const int32_t l = ox::ByteReader(block, 4).i32();
        if (l < 0)
            return false;
        areaLength = l;
        header = block + 4;
    } else if (!source->Read(block, kTrackHeaderBytes)) {
        return false;
    }
    if (!source->SeekTo(h))
        return false;

    HeaderFields f;
    if (!ReadHeaderV5(header, f)) {
        // A failed version 5 attempt may already have filled some fields, so the version 3 reader
        // starts from fresh ones.
        f = HeaderFields();
        if (!ReadHeaderV3(header, f))
            return false;
    }
    m_headerByteA = f.byteA;
    m_headerByteB = f.byteB;
    m_headerVersion = f.version;
    m_blockSizeKb = f.blockSizeKb;
    m_slotCount = static_cast<int32_t>(f.slotCount);
    m_wrapped = (f.flags & kFlagWrapped) ? 1 : 0;
    m_ring = (f.flags & kFlagRing) ? 1 : 0;
    m_disorder = (f.flags & kFlagDisorder) ? 1 : 0;
    m_trackNumber = f.trackNumber;

    // The write position names the slot to be written next. Not wrapped, with 100 slots and
    // position 40, pictures 0 to 39 exist and m_current is 40. Clamping to slotCount - 1 keeps it
    // inside the track.
    const int64_t p = std::min<int64_t>(f.writePosition, f.slotCount - 1);
    if (!m_wrapped) {
        m_first = 0;
        m_current = static_cast<int32_t>(p);
        m_last = static_cast<int32_t>(p - 1);
    } else {
        // In a wrapped track the slot at the write position holds the oldest picture, and numbers
        // run on past the slot count. With 100 slots and position 40 the range is 40 to 139; a
        // ring goes on at 140, which is slot 40 again, while a full track that is no ring stays on
        // 139.
        const int64_t last = f.slotCount + p - 1;
        if (last + 1 > INT32_MAX)
            return false;
        m_first = static_cast<int32_t>(p);
        m_last = static_cast<int32_t>(last);
        m_current = m_ring ? m_last + 1 : m_last;
    }

    m_userValue = -1;
    if (!m_entry.Set(m_trackNumber, ox::cp850ToUtf8(f.name), -1))
        return false;
    m_entry.SetFlag(0);

    if (!AllocateBuffer(m_blockSizeKb * 1024))
        return false;

    // Space for chunks is what the area has beyond a record head. Where areaLength is just the
    // track header this is not positive, and no chunk area is looked for.
    const int64_t room = areaLength - kRecordHeadBytes;
    if (room > 0) {
        m_chunks.Clear();
        // A new track's file may end inside the room: read what is there. A
        // length word that points absurdly far is read as "no chunk area".
        int64_t bytes = room;
        const int64_t size = source->GetSize();
        if (size > 0)
            bytes = std::min(bytes, size - (h + kHeaderBlockBytes));
        if (bytes > 0 && room <= kMaxChunkAreaBytes) {
            std::vector<uint8_t> area;
            try {
                area.resize(static_cast<size_t>(bytes));
            } catch (const std::bad_alloc&) {
                return false;
            }
            // A chunk area that cannot be read is passed over, but one that was read and fails to
            // parse makes Open fail.
            if (source->SeekTo(h + kHeaderBlockBytes) && source->Read(area.data(), area.size())) {
                const bool parsed = ParseChunkArea(area.data(), static_cast<int32_t>(bytes));
                // Detached before area goes out of scope, so that m_chunks does not refer to a
                // buffer that is gone.
                m_chunks.Attach(nullptr, 0);
                if (!parsed)
                    return false;
            }
        }
    }
    // A track saved while growing keeps its newest slot size in the header;
    // one that was not saved may hold larger runs.
    if (m_runCount > 0 && !RaiseBlockSize(LargestRunKb()))
        return false;

    m_headerOffset = h;
    // Slot 0 follows the header area and its 4-byte length word: an area of 1528 bytes puts it
    // 1532 bytes after the source's data offset.
    m_dataStart = d + (h == 0 ? areaLength + 4 : 0);
    // The source is taken over after the checks above have passed. Both recovery methods read
    // slots through m_source and m_dataStart, so they have to come after these assignments.
    m_source = source;
    if (source->NeedsStateRecovery())
        RecoverState();
    else if (h == 0)
        TakeUnsavedPictures();
    return true;
}

// ---- slots ----

int32_t CLocalTrackAccessKest::SlotOf(int64_t picture) const
{
    if (m_slotCount <= 0)
        return 0;
    int64_t slot = picture % m_slotCount;
    if (slot < 0)
        slot += m_slotCount;
    return static_cast<int32_t>(slot);
}

int32_t CLocalTrackAccessKest::LargestRunKb() const
{
    int32_t largest = 0;
    for (int i = 0; i < m_runCount; ++i)
        largest = std::max(largest, m_runs[static_cast<size_t>(i)].blockSizeKb);
    return largest;
}

// Searches from the back for the run in force at a picture. With runs {64, 0} and {96, 50},
// picture 49 gives index 0 and picture 50 gives index 1. The result is -1 when the picture lies
// before the first run.
int CLocalTrackAccessKest::LastRunAtOrBefore(int64_t picture) const
{
    for (int i = m_runCount - 1; i >= 0; --i)
        if (m_runs[static_cast<size_t>(i)].firstPicture <= picture)
            return i;
    return -1;
}

// Enlarges the buffer, and with it m_capacity, and never shrinks it. m_blockSizeKb changes after
// the allocation has succeeded, so a failure leaves the old size in place.
bool CLocalTrackAccessKest::RaiseBlockSize(int32_t kb)
{
    if (kb <= m_blockSizeKb)
        return true;
    if (kb > kMaxBlockSizeKb || !AllocateBuffer(kb * 1024))
        return false;
    m_blockSizeKb = kb;
    return true;
}

// Returns the slot size for m_current, or 0 when the buffer cannot hold the largest run or no run
// covers the picture. Callers treat 0 as a failed read.
int32_t CLocalTrackAccessKest::CurrentSlotBytes()
{
    if (!RaiseBlockSize(LargestRunKb()))
        return 0;
    const int i = LastRunAtOrBefore(m_current);
    return i < 0 ? 0 : m_runs[static_cast<size_t>(i)].blockSizeKb * 1024;
}

bool CLocalTrackAccessKest::ReadPicture()
{
    if (m_runCount == 0)
        return ReadPictureSized(m_capacity);
    const int32_t bytes = CurrentSlotBytes();
    return bytes != 0 && ReadPictureSized(bytes);
}

bool CLocalTrackAccessKest::ReadHeader()
{
    if (m_runCount == 0)
        return ReadHeaderSized(m_capacity);
    const int32_t bytes = CurrentSlotBytes();
    return bytes != 0 && ReadHeaderSized(bytes);
}

bool CLocalTrackAccessKest::ReadPictureSized(int32_t bytes)
{
    if (!m_source || !m_buffer || bytes < kRecordHeadBytes || bytes > m_capacity || !InRange(m_current))
        return false;
    // The offset is the slot number times the size of that picture's own run, not the sum of the
    // slots before it. With runs {64, 0} and {96, 50}, picture 49 ends at 3200 KB and picture 50
    // starts at 4800 KB. Growing sizes therefore leave gaps but do not overlap.
    if (!m_source->SeekTo(m_dataStart + int64_t(bytes) * SlotOf(m_current)) ||
        !m_source->Read(m_buffer.get(), static_cast<size_t>(bytes)))
        return false;
    // The data length is the 32-bit word behind the 512 picture header bytes. The earlier check
    // that the slot holds at least a record head keeps the subtraction below from wrapping.
    const uint32_t dataLength = ox::ByteReader(m_buffer.get() + 512, 4).u32();
    // A record longer than its slot is corrupt.
    if (dataLength > static_cast<uint32_t>(bytes - kRecordHeadBytes)) {
        m_length = 0;
        return false;
    }
    m_length = static_cast<int32_t>(dataLength) + kRecordHeadBytes;
    return true;
}

// Here bytes is just the distance between slots; the amount read is the picture header block, and
// m_length is set to match. That is enough for parsePicture and spares reading the whole slot.
bool CLocalTrackAccessKest::ReadHeaderSized(int32_t bytes)
{
    Trace("+++ Reading header %d\n", m_current);
    if (!m_source || !m_buffer || bytes <= 0 || m_capacity < kHeaderBlockBytes || !InRange(m_current))
        return false;
    if (!m_source->SeekTo(m_dataStart + int64_t(bytes) * SlotOf(m_current)) ||
        !m_source->Read(m_buffer.get(), kHeaderBlockBytes))
        return false;
    m_length = kHeaderBlockBytes;
    return true;
}

// Reads the picture header for a number that may lie outside m_first to m_last, and leaves
// m_current alone. The recovery methods use it to look at the slot after the last known picture.
bool CLocalTrackAccessKest::ReadHeaderOf(int64_t picture)
{
    if (!m_source || !m_buffer || m_capacity < kHeaderBlockBytes)
        return false;
    int64_t slotBytes = m_capacity;
    if (m_runCount > 0) {
        const int i = LastRunAtOrBefore(picture);
        if (i < 0)
            return false;
        slotBytes = int64_t(m_runs[static_cast<size_t>(i)].blockSizeKb) * 1024;
    }
    if (!m_source->SeekTo(m_dataStart + slotBytes * SlotOf(picture)) ||
        !m_source->Read(m_buffer.get(), kHeaderBlockBytes))
        return false;
    m_length = kHeaderBlockBytes;
    return true;
}

// Both the offset and the amount written use m_capacity, so it has to equal the slot size of the
// picture's run. Writing the full slot keeps the slots evenly spaced in the file.
bool CLocalTrackAccessKest::WriteSlot(int32_t slot)
{
    if (!m_source || !m_buffer || m_length < 0 || m_length > m_capacity)
        return false;
    return m_source->SeekTo(m_dataStart + int64_t(slot) * m_capacity) &&
           m_source->Write(m_buffer.get(), static_cast<size_t>(m_capacity));
}

// ---- creating and writing ----

bool CLocalTrackAccessKest::BuildSearchItemRecords()
{
    std::vector<uint8_t> records;
    try {
        ox::ByteWriter w(records);
        w.u32(static_cast<uint32_t>(m_searchItems.size()));
        for (const CSearchItem& item : m_searchItems) {
            w.i32(item.GetIdentifier());
            w.i32(item.GetOffset());
            w.i32(item.GetWidth());
            w.i32(item.GetKind());
            const std::string text = ox::utf8ToCp850(item.GetText());
            w.bytes(text.data(), text.size());
            w.u8(0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (records.size() > 0x7FFFFFF0u)
        return false;
    return m_itemRecords.assign(records.data(), static_cast<int>(records.size()));
}

// Assembles the chunk area in m_chunks and fits it to room bytes, first with runs and items, then
// with the runs alone. If even those do not fit, the buffer ends up empty and the result is still
// true, so callers test its length before writing.
bool CLocalTrackAccessKest::BuildChunkArea(int32_t room)
{
    uint8_t runs[kMaxRuns * 8];
    ox::ByteWriter w(runs, sizeof runs);
    for (int i = 0; i < m_runCount; ++i) {
        w.i32(m_runs[static_cast<size_t>(i)].blockSizeKb);
        w.i32(m_runs[static_cast<size_t>(i)].firstPicture);
    }
    if (!m_chunks.Begin(kTagData))
        return false;
    if (m_runCount > 0 && !m_chunks.AddChunk(kTagRuns, static_cast<uint32_t>(w.position()), runs))
        return false;
    if (!BuildSearchItemRecords() ||
        !m_chunks.AddChunk(kTagItems, static_cast<uint32_t>(m_itemRecords.length()), m_itemRecords.data()))
        return false;
    if (m_chunks.GetBuffer().length() <= room)
        return true;
    // Too many search items for the room: the runs at least must be stored,
    // or the pictures of a growing track could not be found again.
    Trace("CLocalTrackAccessKest: search items do not fit the track header\n");
    if (!m_chunks.Begin(kTagData))
        return false;
    if (m_runCount > 0 && !m_chunks.AddChunk(kTagRuns, static_cast<uint32_t>(w.position()), runs))
        return false;
    if (m_chunks.GetBuffer().length() > room)
        m_chunks.Clear();
    return true;
}

bool CLocalTrackAccessKest::Create(CDataSource* source, const TrackCreateParams& params)
{
    Trace("BU Cnt: %d\n", m_runCount);
    if (!source)
        return false;
    if (params.blockSizeKb <= 0 || params.blockSizeKb > kMaxBlockSizeKb || params.pictureCount <= 0)
        return false;
    // A fresh object state; the source is the caller's and stays open.
    m_buffer.reset();
    m_searchItems.clear();
    m_runCount = 0;
    m_runs.fill({});
    ClearFormatState();
    m_source = source;

    const int64_t h = source->GetHeaderOffset();
    uint8_t block[kHeaderBlockBytes] = {};
    uint8_t* header = h != 0 ? block : block + 4;

    const std::string name = trackNameOf(source->GetName());
    uint32_t flags = params.ring ? (kFlagBase | kFlagRing) : kFlagBase;
    if (params.disorder)
        flags |= kFlagDisorder;
    {
        // The order and widths give the offsets that ReadHeaderV3 and SaveState rely on: block
        // size at 8, slot count at 10, flags at 22, write position at 26, name at 34, version at
        // 84 and track number at 90.
        ox::ByteWriter w(header, kTrackHeaderBytes);
        w.u8(0); // header byte A
        w.u8(0); // header byte B
        w.zeros(6);
        w.u16(static_cast<uint16_t>(params.blockSizeKb));
        w.u32(static_cast<uint32_t>(params.pictureCount));
        w.u32(0);
        // Multiplied in 64 bits, since the product can exceed 32 bits before it is halved: 100
        // slots of 64 KB give 3201. Neither header reader here uses this word.
        w.u32(static_cast<uint32_t>((int64_t(params.pictureCount) * params.blockSizeKb) / 2 + 1));
        w.u32(flags);
        w.u32(0); // write position
        w.u32(5);
        w.fixedString(name, 16);
        w.zeros(34);
        w.u16(3);
        w.zeros(4);
        w.i32(-1); // track number
    }

    m_blockSizeKb = params.blockSizeKb;
    m_headerVersion = 3;
    m_first = 0;
    m_last = -1;
    m_current = 0;
    m_slotCount = params.pictureCount;
    m_ring = params.ring ? 1 : 0;
    m_disorder = params.disorder ? 1 : 0;
    m_trackNumber = -1;
    if (!m_entry.Set(-1, ox::cp850ToUtf8(name), m_userValue ? m_userValue : -1))
        return false;
    if (!AllocateBuffer(params.blockSizeKb * 1024))
        return false;

    const int32_t areaLength = params.extendedHeader ? kExtendedHeaderArea : kPlainHeaderArea;
    if (h == 0)
        ox::ByteWriter(block, 4).i32(areaLength);
    // Computed after the fields are complete; a later change to bytes 0 to 93 would make
    // ReadHeaderV3 reject the header.
    header[kV3CrcAt] = crc8(header, kV3CheckedBytes);
    if (!source->Write(block, h != 0 ? kTrackHeaderBytes : kHeaderBlockBytes))
        return false;

    try {
        m_searchItems.resize(params.searchItems.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < params.searchItems.size(); ++i) {
        const TrackSearchItemParam& item = params.searchItems[i];
        if (!m_searchItems[i].Set(item.identifier, item.values[0], item.values[1], item.values[2],
                                  item.text.data(), item.text.size()))
            return false;
    }

    // Adds the part of the header area beyond the plain size as one block, so that slot 0 starts
    // behind it. With a plain header the block has 0 bytes, and the call still has to report 1.
    if (source->Extend(1, areaLength - kPlainHeaderArea) != 1)
        return false;
    if (!BuildChunkArea(areaLength - kRecordHeadBytes))
        return false;
    if (m_chunks.GetBuffer().length() > 0 &&
        (!source->SeekTo(h + kHeaderBlockBytes) ||
         !source->Write(m_chunks.GetBuffer().data(), static_cast<size_t>(m_chunks.GetBuffer().length()))))
        return false;

    m_headerOffset = h;
    m_dataStart = source->GetDataOffset() + (h == 0 ? areaLength + 4 : 0);
    m_dirty = 0;
    return true;
}

// Stores a picture at m_current and moves the range on. *writtenOut tells whether the slot was
// written, *wrappedOut whether an already wrapped ring dropped its oldest picture. With grow set,
// the slot count and slot size follow the picture instead of limiting it.
int32_t CLocalTrackAccessKest::WritePicture(const void* data, int32_t length, bool grow, int32_t* wrappedOut,
                                            int32_t* writtenOut)
{
    if (wrappedOut)
        *wrappedOut = 0;
    if (writtenOut)
        *writtenOut = 0;
    if (!m_source || !m_buffer || length < 0 || (!data && length > 0))
        return eTrackWriteFailed;

    // Compares the new picture's time with that of the newest stored one. Equal times still count
    // as ordered. Once m_disorder is set it stays until Restart or a new Open or Create, and the
    // extra header read is skipped.
    if (!m_disorder) {
        const int32_t current = m_current;
        SetPosition(m_last - m_first);
        if (ReadHeader()) {
            CPictureInfo last, next;
            if (parsePicture(last, m_buffer.get(), m_length) && parsePicture(next, data, length) &&
                next.timeMs < last.timeMs)
                m_disorder = 1;
        }
        // The header read moved the position; without restoring it the picture would go to the
        // wrong slot.
        m_current = current;
    }

    if (grow) {
        if (m_slotCount <= m_current) {
            if (m_current == INT32_MAX)
                return eTrackPositionOutOfRange;
            m_slotCount = m_current + 1;
        }
        // Rounds up to whole KB: 70000 bytes need 69 KB.
        const int64_t kb = (int64_t(length) + 1023) / 1024;
        if (kb > kMaxBlockSizeKb)
            return eTrackNoRoom;
        if (kb > m_blockSizeKb) {
            // Pictures stored before the first run keep the size they have.
            const int needed = (m_runCount == 0 && m_current > 0) ? 2 : 1;
            if (m_runCount + needed > kMaxRuns)
                return eTrackNoRoom;
            if (needed == 2)
                m_runs[static_cast<size_t>(m_runCount++)] = {m_blockSizeKb, 0};
            m_runs[static_cast<size_t>(m_runCount++)] = {static_cast<int32_t>(kb), m_current};
            m_blockSizeKb = static_cast<int32_t>(kb);
        }
        if (kb * 1024 > m_capacity && !AllocateBuffer(static_cast<int32_t>(kb * 1024)))
            return eTrackNoRoom;
    }

    if (length > m_capacity)
        return eTrackNoRoom;
    if (length > 0 && data != m_buffer.get())
        std::memmove(m_buffer.get(), data, static_cast<size_t>(length));
    m_length = length;

    // A full track that is no ring is refused before anything is written, so here eTrackFull comes
    // with *writtenOut still 0.
    if (m_wrapped && !m_ring)
        return eTrackFull;
    // The position may be at most one past m_last, so the numbering has no gaps.
    if (m_current < m_first || int64_t(m_current) > int64_t(m_last) + 1 || m_current == INT32_MAX)
        return eTrackPositionOutOfRange;
    if (!WriteSlot(SlotOf(m_current)))
        return eTrackWriteFailed;
    m_dirty = 1;
    if (writtenOut)
        *writtenOut = 1;

    if (!m_wrapped) {
        ++m_current;
        ++m_last;
        // With 100 slots, storing picture 99 fills the track. A ring goes on with first 1, last 99
        // and current 100, which is slot 0. Otherwise the position returns to 0 and the result is
        // eTrackFull although this picture was stored, which *writtenOut = 1 shows. With grow set,
        // the slot count rises instead and the track does not wrap here.
        if (!grow && m_last == m_slotCount - 1) {
            m_wrapped = 1;
            if (m_ring) {
                ++m_first;
                return eTrackWriteOk;
            }
            m_current = 0;
            return eTrackFull;
        }
        return eTrackWriteOk;
    }
    ++m_first;
    ++m_last;
    ++m_current;
    if (wrappedOut)
        *wrappedOut = 1;
    // Lowers the three numbers together so they do not climb towards the int32 limit. With 100
    // slots, first 100, last 198 and current 199 become 0, 98 and 99; SlotOf gives the same slots
    // as before.
    while (m_first >= m_slotCount) {
        m_first -= m_slotCount;
        m_last -= m_slotCount;
        m_current -= m_slotCount;
    }
    return eTrackWriteOk;
}

bool CLocalTrackAccessKest::Preallocate()
{
    if (!m_source)
        return false;
    // Counts the slots from the current position to the end of the track. Afterwards m_current and
    // m_last move on by that count, as if those slots had been written.
    const int64_t count = int64_t(m_slotCount) - m_current;
    if (count < 1 || count > INT32_MAX || int64_t(m_last) + count > INT32_MAX)
        return false;
    if (m_source->Extend(static_cast<int32_t>(count), m_capacity) < 1)
        return false;
    m_current += static_cast<int32_t>(count);
    m_last += static_cast<int32_t>(count);
    return true;
}

// Empties the track by resetting the range and leaves the slot data, slot count, ring setting and
// runs as they are. Old pictures thus remain in their slots, which is why TakeUnsavedPictures
// compares times.
bool CLocalTrackAccessKest::Restart()
{
    m_first = 0;
    m_current = 0;
    m_last = -1;
    m_wrapped = 0;
    m_disorder = 0;
    m_dirty = 1;
    return true;
}

bool CLocalTrackAccessKest::SaveState()
{
    if (!m_source)
        return false;
    const int64_t h = m_headerOffset;
    uint8_t block[kHeaderBlockBytes] = {};
    // The block is read and then patched, so fields not updated here, such as the name and track
    // number, keep their bytes. The second seek returns to the start for the write.
    if (!m_source->SeekTo(h) || !m_source->Read(block, kHeaderBlockBytes) || !m_source->SeekTo(h))
        return false;
    uint8_t* header = h == 0 ? block + 4 : block;
    const int64_t areaLength = h == 0 ? ox::ByteReader(block, 4).i32() : kTrackHeaderBytes;
    if (areaLength < 0)
        return false;
    // Only version 3 headers are ours to update.
    if (crc8(header, kV3CheckedBytes) != header[kV3CrcAt])
        return false;

    while (m_slotCount > 0 && m_first >= m_slotCount) {
        m_first -= m_slotCount;
        m_current -= m_slotCount;
        m_last -= m_slotCount;
    }
    uint32_t flags = kFlagBase;
    uint32_t writePosition = 0;
    // The range is stored as wrapped with position 0, which Open turns into pictures 0 to
    // slotCount - 1, whatever m_current is during the move.
    if (m_finishing) {
        // Every slot holds a picture while a growing track is finished.
        flags |= kFlagWrapped;
    } else {
        if (m_wrapped)
            flags |= kFlagWrapped;
        // A track filled to its last slot but not wrapped has m_current equal to the slot count.
        // SlotOf would give 0, which Open reads as an empty track, so the last slot is stored
        // instead.
        writePosition = static_cast<uint32_t>((m_current == m_slotCount && !m_wrapped) ? m_slotCount - 1
                                                                                        : SlotOf(m_current));
    }
    if (m_ring)
        flags |= kFlagRing;
    if (m_disorder)
        flags |= kFlagDisorder;
    {
        ox::ByteWriter w(header + 8, 2);
        w.u16(static_cast<uint16_t>(m_blockSizeKb));
    }
    ox::ByteWriter(header + 10, 4).u32(static_cast<uint32_t>(m_slotCount));
    ox::ByteWriter(header + 22, 4).u32(flags);
    ox::ByteWriter(header + 26, 4).u32(writePosition);
    header[kV3CrcAt] = crc8(header, kV3CheckedBytes);
    if (!m_source->Write(block, h == 0 ? kHeaderBlockBytes : kTrackHeaderBytes))
        return false;

    // Runs and search items are saved just in an extended header area; a plain one has no place
    // for them.
    if (areaLength > kPlainHeaderArea) {
        const int64_t room = std::min<int64_t>(areaLength - kRecordHeadBytes, INT32_MAX);
        if (!BuildChunkArea(static_cast<int32_t>(room)))
            return false;
        if (m_chunks.GetBuffer().length() > 0 &&
            (!m_source->SeekTo(h + kHeaderBlockBytes) ||
             !m_source->Write(m_chunks.GetBuffer().data(), static_cast<size_t>(m_chunks.GetBuffer().length()))))
            return false;
    }
    m_dataStart = m_source->GetDataOffset() + (h == 0 ? areaLength + 4 : 0);
    if (!m_source->Flush())
        return false;
    // Cleared after the header, chunks and flush have succeeded, so after a failed save Close
    // tries again.
    m_dirty = 0;
    Trace("Track State updated.\n");
    return true;
}

// ---- describing and sharing state ----

void CLocalTrackAccessKest::DescribeTo(CListCursor& cursor)
{
    DescribeEntryAndItems(cursor);
}

bool CLocalTrackAccessKest::IsFinished()
{
    // Needs equal slot sizes, a saved state and a full track together, which is what a completed
    // FinishStep leaves behind.
    return m_runCount == 0 && !m_dirty && m_wrapped;
}

bool CLocalTrackAccessKest::CanAppend()
{
    return !m_wrapped || m_ring;
}

bool CLocalTrackAccessKest::IsTimeOrdered()
{
    return !m_disorder;
}

void CLocalTrackAccessKest::CopyStateTo(CTrackAccess& other)
{
    if (m_current < m_first)
        m_current = m_first;
    CopyRangeTo(other, true);
}

// Carries over a writer's progress: the range moves by the deltas, the slot count can only rise,
// and the runs are copied when their number differs. The new range is taken as a whole or not at
// all, so first and last stay consistent. A position that fell behind the oldest picture moves up
// to it.
void CLocalTrackAccessKest::AddProgress(int32_t firstDelta, int32_t lastDelta, const CTrackAccess& writer)
{
    const int64_t first = int64_t(m_first) + firstDelta;
    const int64_t last = int64_t(m_last) + lastDelta;
    if (FitsPictureNumber(first) && FitsPictureNumber(last)) {
        m_first = static_cast<int32_t>(first);
        m_last = static_cast<int32_t>(last);
    }
    m_changed = 1;
    if (m_current < m_first)
        m_current = m_first;
    m_slotCount = std::max(m_slotCount, writer.GetSlotCount());
    if (writer.GetRunCount() != m_runCount) {
        // Clamped to the size of m_runs, because the loop below indexes it with this count.
        m_runCount = std::clamp(writer.GetRunCount(), 0, static_cast<int32_t>(kMaxRuns));
        for (int i = 0; i < m_runCount; ++i)
            m_runs[static_cast<size_t>(i)] = writer.GetRun(i);
    }
}

// ---- finishing ----

bool CLocalTrackAccessKest::BeginFinish()
{
    if (!m_source || !m_source->GetName() || m_slotCount <= 0)
        return false;
    m_last = m_slotCount - 1;
    SetPosition(m_slotCount - 1);
    Trace("Finish Pos: %d\n", m_last);
    if (m_runCount > 0 && !RaiseBlockSize(LargestRunKb()))
        return false;
    m_dirty = 1;
    // Starts at the first picture of the newest run, whose slots already have the final size when
    // sizes only rose, so the work begins with the pictures below it.
    m_current = m_runCount > 0 ? m_runs[static_cast<size_t>(m_runCount - 1)].firstPicture : 0;
    Trace("Starting finish track Pos: %d .\n", m_current);

    // Close frees the source's copy of the name.
    std::string name;
    try {
        name = m_source->GetName();
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_source->Close();
    if (!m_source->Open(name.c_str(), CDataSource::eModeReadWrite))
        return false;

    // Limits the batch to what fits the work buffer limit, but takes at least one slot even when a
    // single slot exceeds it.
    m_finishBatch = static_cast<int32_t>(std::clamp<int64_t>(kFinishWorkLimitBytes / m_capacity, 1, kFinishBatch));
    m_finishWork.clear();
    if (!m_finishWork.reserve(m_finishBatch * m_capacity))
        return false;
    m_finishing = true;
    return true;
}

// Reads or writes count slots from m_current on, using slotBytes as the slot distance. A range
// that passes the end of the track is split: with 100 slots, s = 95 and count = 10 give e = 5, so
// 5 slots go at the end and 5 at the start.
bool CLocalTrackAccessKest::TransferRange(bool write, int32_t count, uint8_t* buffer, int32_t slotBytes)
{
    if (!InRange(m_current) || count < 0 || !InRange(int64_t(m_current) + count) || m_slotCount <= 0)
        return false;
    const int32_t s = SlotOf(m_current);
    const int32_t e = SlotOf(int64_t(m_current) + count);
    auto transfer = [&](int32_t slot, int64_t slots, uint8_t* at) {
        const size_t bytes = static_cast<size_t>(slots * slotBytes);
        if (!m_source->SeekTo(m_dataStart + int64_t(slot) * slotBytes))
            return false;
        return write ? m_source->Write(at, bytes) : m_source->Read(at, bytes);
    };
    if (e >= s)
        return transfer(s, count, buffer);
    const int64_t head = int64_t(m_slotCount) - s;
    return transfer(s, head, buffer) && transfer(0, e, buffer + head * slotBytes);
}

// After a batch, pictures above current have the largest slot size: keep the
// runs of the pictures not yet moved and one run for those moved, so that a
// track closed now reads back right.
void CLocalTrackAccessKest::KeepMovedRun()
{
    // Taken before entries are dropped, since the run with the largest size may be among them.
    // With runs {64, 0}, {69, 50} and m_current now 33, the table becomes {64, 0}, {69, 34}.
    const int32_t largest = LargestRunKb();
    int kept = 0;
    while (kept < m_runCount && m_runs[static_cast<size_t>(kept)].firstPicture <= m_current)
        ++kept;
    m_runCount = kept;
    if (m_current + 1 <= m_last && m_runCount < kMaxRuns)
        m_runs[static_cast<size_t>(m_runCount++)] = {largest, m_current + 1};
}

// Moves one batch to the largest slot size and returns true while work remains as well as at the
// end; IsFinished tells the two apart. Batches go from high numbers to low: a picture's new offset
// is at or beyond its old one, so writing does not touch the smaller slots still to be moved.
bool CLocalTrackAccessKest::FinishStep()
{
    if (!m_source)
        return false;
    m_dirty = 1;
    if (m_runCount == 0)
        m_current = -1;

    if (m_current >= 0) {
        const int32_t n = m_current;
        int32_t low = std::max(0, n - m_finishBatch + 1);
        Trace("Finishing track @ %d - %d\n", low, n);
        m_finishWork.clear();
        const int32_t largest = LargestRunKb();
        const int run = LastRunAtOrBefore(n);
        if (run < 0) {
            // Pictures before the first run cannot be placed; stop here.
            m_current = 0;
        } else if (m_runs[static_cast<size_t>(run)].blockSizeKb == largest) {
            // This run already has the final size, so the step jumps to its first picture without
            // copying.
            m_current = m_runs[static_cast<size_t>(run)].firstPicture;
        } else {
            const TrackRun r = m_runs[static_cast<size_t>(run)];
            const int32_t runBytes = r.blockSizeKb * 1024;
            // A batch must not reach below its run, because the slots there have another size and
            // one transfer uses a single slot distance.
            low = std::max(low, r.firstPicture);
            const int32_t count = n - low + 1;
            m_current = low;
            const int64_t need = int64_t(count) * m_capacity;
            if (need > INT32_MAX || !m_finishWork.reserve(static_cast<int>(need)))
                return false;
            uint8_t* work = m_finishWork.data();
            if (!TransferRange(false, count, work, runBytes))
                return false;
            m_finishWork.addLength(static_cast<int>(need));
            // Spreads the slots inside the work buffer, last one first. From 64 KB to 69 KB, slot
            // 1 moves to 69 KB and ends at 133 KB, over the old start of slot 2 at 128 KB; going
            // forwards would destroy slot 2 before it is moved. A slot can also overlap itself,
            // hence memmove.
            for (int32_t j = count - 1; j >= 0; --j)
                std::memmove(work + int64_t(j) * m_capacity, work + int64_t(j) * runBytes, static_cast<size_t>(runBytes));
            if (count > 0 && !TransferRange(true, count, work, m_capacity))
                return false;
        }
        --m_current;
        if (m_current >= 0)
            KeepMovedRun();
    }
    if (m_current >= 0)
        return true;

    // With no runs left, readers use one size for the whole track. SaveState derives the write
    // position from m_current, so it is set to the oldest picture, where Open will start the
    // wrapped range.
    m_runCount = 0;
    m_wrapped = 1;
    m_current = m_first;
    m_finishing = false;
    if (!SaveState())
        return false;
    m_finishWork.free();
    return true;
}

// ---- state recovery ----

// The header counts the pictures of its last save; a recording killed after
// it holds more. The next slot is taken while it holds a whole record: its
// picture header readable, its data length inside the slot, the record
// ending inside the file, and its time not before the picture before it (a
// slot of an older recording that was restarted is not taken).
void CLocalTrackAccessKest::TakeUnsavedPictures()
{
    const int64_t fileSize = m_source ? m_source->GetSize() : 0;
    if (m_wrapped || m_slotCount <= 0 || fileSize <= 0 || !m_buffer || m_capacity < kRecordHeadBytes)
        return;
    CPictureInfo info;
    // The lowest possible time lets the first candidate through when there is no earlier picture
    // to compare with.
    int64_t reference = INT64_MIN;
    if (m_last >= m_first && ReadHeaderOf(m_last) && parsePicture(info, m_buffer.get(), m_length))
        reference = info.timeMs;
    int32_t taken = 0;
    while (int64_t(m_last) + 1 < int64_t(m_slotCount)) {
        const int64_t next = int64_t(m_last) + 1;
        int64_t slotBytes = m_capacity;
        if (m_runCount > 0) {
            const int i = LastRunAtOrBefore(next);
            if (i < 0)
                break;
            slotBytes = int64_t(m_runs[static_cast<size_t>(i)].blockSizeKb) * 1024;
        }
        const int64_t at = m_dataStart + slotBytes * SlotOf(next);
        // The whole record head must lie inside the file before it is read; this also keeps the
        // differences below from going negative.
        if (slotBytes < kRecordHeadBytes || slotBytes > m_capacity || at > fileSize - kRecordHeadBytes ||
            !m_source->SeekTo(at) || !m_source->Read(m_buffer.get(), kRecordHeadBytes))
            break;
        const uint32_t dataLength = ox::ByteReader(m_buffer.get() + kHeaderBlockBytes, 4).u32();
        // Zero is taken as a slot without a record. The other two tests keep the record inside its
        // slot and inside the file, so a picture cut off at the end is not taken.
        if (dataLength == 0 || dataLength > static_cast<uint64_t>(slotBytes - kRecordHeadBytes) ||
            dataLength > static_cast<uint64_t>(fileSize - at - kRecordHeadBytes))
            break;
        // An equal time is accepted here, whereas RecoverState asks for a later one.
        if (!parsePicture(info, m_buffer.get(), kHeaderBlockBytes) || info.timeMs < reference)
            break;
        reference = info.timeMs;
        ++m_last;
        ++taken;
    }
    // The buffer holds the head of the last slot looked at, not a picture that was asked for, so
    // its length is cleared.
    m_length = 0;
    if (taken == 0)
        return;
    // If the header knew pictures 0 to 39 and 15 more were found, m_last is 54 and writing
    // continues at 55.
    m_current = m_last + 1;
    Trace("Local track: %d whole pictures after the saved ones taken\n", static_cast<int>(taken));
}

// The header may be older than the slots (a backup medium recorded on after
// it was written): follow the pictures while their times keep rising.
bool CLocalTrackAccessKest::RecoverState()
{
    const int64_t span = int64_t(m_last) - m_first;
    SetPosition(span > kRecoveryLookBack ? m_last - kRecoveryLookBack : m_first);
    CPictureInfo info;
    if (!ReadHeader() || !parsePicture(info, m_buffer.get(), m_length))
        return false;
    int64_t reference = info.timeMs;
    int64_t rounds = 0;
    // Bounds the search at twice the slot count, enough to fill the track and then go once around
    // it.
    const int64_t maxRounds = 2 * int64_t(m_slotCount) + 2;
    bool ok = true;
    while (rounds < maxRounds) {
        ++rounds;
        if (m_wrapped) {
            SetPosition(0);
            if (!ReadHeader() || !parsePicture(info, m_buffer.get(), m_length)) {
                ok = false;
                break;
            }
            // In a wrapped track the slot of the oldest picture is also the next to be
            // overwritten. With 100 slots and range 40 to 139, a later time in slot 40 means
            // picture 140 was stored there, and the range becomes 41 to 140. An older or equal
            // time ends the search.
            if (info.timeMs <= reference || m_last == INT32_MAX)
                break;
            ++m_first;
            ++m_last;
            reference = info.timeMs;
            continue;
        }
        if (int64_t(m_last) >= int64_t(m_slotCount) - 1) {
            // The last slot is reached, so the next round compares the oldest slot instead of
            // looking past the end.
            m_wrapped = 1;
            continue;
        }
        if (!ReadHeaderOf(int64_t(m_last) + 1)) {
            // An unreadable header ends the search with a false result, but the pictures followed
            // so far stay in the range.
            ok = false;
            break;
        }
        if (!parsePicture(info, m_buffer.get(), m_length) || info.timeMs <= reference)
            break;
        ++m_last;
        reference = info.timeMs;
    }
    while (m_slotCount > 0 && m_first >= m_slotCount) {
        m_first -= m_slotCount;
        m_last -= m_slotCount;
    }
    // Same rule as in Open: go on after the last picture where writing is possible, otherwise stay
    // on it.
    m_current = (!m_wrapped || m_ring) ? m_last + 1 : m_last;
    Trace("restore Track State: %d runs\n", static_cast<int>(rounds));
    return ok;
}
