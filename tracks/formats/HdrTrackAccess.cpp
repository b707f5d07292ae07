/*
 * Records GOPs into two files and later merges them into one that can be read on its own.
 * WritePicture appends payloads to m_source and patched headers to m_side; BeginFinish and
 * repeated FinishStep calls then copy the headers behind the data and add the tail that Open
 * starts from. Reads go through m_window: the current position selects a picture, PositionWindow
 * walks to its GOP, and ReadGopHeader takes the header from whichever file holds it at that time.
 */
#include "tracks/formats/HdrTrackAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"
#include "tracks/records/GopMessage.h"
#include "tracks/records/ResultEntry.h"
#include "tracks/formats/SideFileName.h"

namespace {

// Byte offsets into a GOP header, shared by the writing and reading code. The set-up field takes
// 72 bytes from 286 and so ends at 358, where ReadIndexEntry finds the zone offset.
constexpr int kSetupAt = 286;
constexpr int kSetupLengthAt = 284;
constexpr size_t kSetupMaxBytes = 72;
constexpr int kFrameCountAt = 40;
constexpr int kDataBaseAt = 68;
constexpr int kFirstPictureAt = 372;
// 372 + 8 = 380 bytes: the shortest start of a header that holds both the picture count and the
// first picture number, so a window walk need not read all 8192.
constexpr int kWindowFieldsBytes = kFirstPictureAt + 8;
// Largest slot buffer a created track asks for.
constexpr int64_t kMaxCapacityBytes = 64 << 20;
// A GOP stored at the very start of the data file has data base 0, which the
// GOP index would take as offsets into the record's own payload; its frames
// are read with this base instead and moved back.
constexpr uint64_t kZeroBaseStandIn = uint64_t(1) << 40;

// The same CRC parameters serve WritePicture, BuildTail and the check in Open; with others, files
// already finished would be refused.
uint16_t crc16(const uint8_t* p, size_t n)
{
    return CCrc16(0x8005, 0, 0).compute(p, n);
}

void putU16(uint8_t* p, uint16_t v)
{
    ox::ByteWriter(p, 2).u16(v);
}

void putU64(uint8_t* p, uint64_t v)
{
    ox::ByteWriter(p, 8).u64(v);
}

} // namespace

CHdrTrackAccess::CHdrTrackAccess() = default;

CHdrTrackAccess::~CHdrTrackAccess()
{
    // Cleared first, because Close returns at once while this flag is set.
    m_keptOpen = 0;
    CHdrTrackAccess::Close();
}

void CHdrTrackAccess::ClearFormatState()
{
    m_sideName.clear();
    m_name.clear();
    m_headerCopy.clear();
    m_headerCopy.shrink_to_fit();
    m_description = GopDescription();
    m_window = Window();
    m_headerAreaOffset = 0;
    m_gopCount = 0;
    m_pictureCount = 0;
    m_dataBytes = 0;
    m_nextFirstPicture = 0;
    m_bytesRead = 0;
    m_picturesRead = 0;
    m_keptOpen = 0;
    m_finished = 0;
    m_finishA = 0;
    m_finishCopied = 0;
    m_phase = FinishPhase::eNone;
}

void CHdrTrackAccess::Close()
{
    // The flag is not cleared here but by Open, Create or the destructor, so repeated Close calls
    // before the next Open all leave the recording as it is.
    if (m_keptOpen)
        return;
    if (m_dirty)
        SaveState();
    CloseBase();
    m_side.Close();
    ClearFormatState();
}

// ---- opening and creating ----

bool CHdrTrackAccess::Open(CDataSource* source, int32_t)
{
    // The same source resumes its recording with counters and side file untouched. The flag is
    // dropped in any case, so the next Close is a real one; a different source goes on to the full
    // Close below.
    if (m_keptOpen) {
        m_keptOpen = 0;
        if (source && source == m_source && source->GetName()) {
            if (!m_buffer && !AllocateBuffer(kOpenCapacity))
                return false;
            return true;
        }
    }
    Close();
    if (!source || !source->GetName())
        return false;

    const int64_t size = source->GetSize();
    if (size < kTailBytes + 8)
        return false;
    uint8_t pointer[8];
    if (!source->SeekTo(size - 8) || !source->Read(pointer, 8))
        return false;
    const uint64_t tailAt = ox::ByteReader(pointer, 8).u64();
    // The size check above keeps this subtraction from going negative. Example: 3 GOPs with the
    // header area at block 2 give a file of 26120 bytes, and the highest offset accepted is 26120
    // - 8 - 512 = 25600, exactly where the tail lies.
    if (tailAt > static_cast<uint64_t>(size - 8 - kTailBytes))
        return false;
    std::array<uint8_t, kTailBytes> tail{};
    if (!source->SeekTo(static_cast<int64_t>(tailAt)) || !source->Read(tail.data(), tail.size()))
        return false;
    ox::ByteReader r(tail.data(), tail.size());
    r.seek(6);
    // This checksum covers bytes 8..99, so the GOP count, camera number and name. The area block
    // at 120 and the picture count at 504 are outside it and depend on the range checks below.
    if (r.u16() != crc16(tail.data() + 8, 92))
        return false;

    r.seek(16);
    const uint64_t gopCount = r.u64();
    r.seek(24);
    const uint8_t camera = r.u8();
    r.seek(80);
    char name[kNameBytes];
    r.bytes(name, sizeof name);
    // A full 20-byte field would have no terminator, so the last byte is forced to 0.
    name[kNameBytes - 1] = 0;
    r.seek(120);
    // Counted in 512-byte blocks. The test below divides the limits rather than multiplying
    // unchecked file values, which could wrap. With the tail at 25600 and 2 blocks, (25600 - 1024)
    // / 8192 = 3 GOPs fit at most.
    const uint64_t areaBlocks = r.u64();
    r.seek(504);
    const uint64_t pictureCount = r.u64();

    // The header area must lie below the tail and hold every GOP's header.
    if (areaBlocks > tailAt / 512 || gopCount > (tailAt - areaBlocks * 512) / kHeaderBytes) {
        Trace("CHdrTrackAccess: header area at %llu blocks with %llu GOPs does not fit below the tail at %llu\n",
              static_cast<unsigned long long>(areaBlocks), static_cast<unsigned long long>(gopCount),
              static_cast<unsigned long long>(tailAt));
        return false;
    }
    // Positions are kept as int32_t, which limits the picture count; and a track has both GOPs and
    // pictures or neither.
    if (pictureCount > static_cast<uint64_t>(INT32_MAX) || (gopCount == 0) != (pictureCount == 0)) {
        Trace("CHdrTrackAccess: %llu pictures in %llu GOPs refused\n", static_cast<unsigned long long>(pictureCount),
              static_cast<unsigned long long>(gopCount));
        return false;
    }

    // Source, area offset and GOP count must be set before LoadWindow, which reads through them;
    // the failure paths below therefore undo them.
    m_source = source;
    m_name = ox::cp850ToUtf8(name);
    m_headerAreaOffset = static_cast<int64_t>(areaBlocks * 512);
    m_gopCount = static_cast<int64_t>(gopCount);
    m_pictureCount = static_cast<int64_t>(pictureCount);
    m_description.cameraNumber = camera;
    // The window starts on the first GOP as its own header describes it.
    if (m_gopCount > 0 && !LoadWindow(0)) {
        m_source = nullptr;
        CloseBase();
        ClearFormatState();
        return false;
    }
    m_first = 0;
    // An empty track gets -1 here, below m_first, so the range tests in the read methods reject
    // every position.
    m_last = static_cast<int32_t>(m_pictureCount - 1);
    m_current = 0;
    m_slotCount = static_cast<int32_t>(m_pictureCount);
    m_userValue = -1;
    if (!m_entry.Set(0, m_name, -1) || !AllocateBuffer(kOpenCapacity)) {
        m_source = nullptr;
        CloseBase();
        ClearFormatState();
        return false;
    }
    m_entry.SetFlag(0);
    return true;
}

bool CHdrTrackAccess::Create(CDataSource* source, const TrackCreateParams& params)
{
    if (m_source || m_side.IsOpen()) {
        // The user value is saved and put back around Close, so it survives the change of track.
        // The kept-open flag must go first or Close would do nothing.
        const int32_t user = m_userValue;
        m_keptOpen = 0;
        Close();
        m_userValue = user;
    }
    if (!source || !source->GetName() || params.ring)
        return false;
    // The block size has a floor of 40 bytes and a ceiling of 64 MB: blockSizeKb 65536 is still
    // accepted, 65537 is refused.
    const int64_t capacity = std::max<int64_t>(int64_t(params.blockSizeKb) * 1024, kOpenCapacity);
    if (params.blockSizeKb < 0 || capacity > kMaxCapacityBytes)
        return false;
    m_sideName = std::string(source->GetName()) + kSideSuffix;
    if (!m_side.Open(m_sideName.c_str(), CDataSource::eModeCreate)) {
        Trace("CHdrTrackAccess: cannot create %s (%d)\n", m_sideName.c_str(), m_side.GetLastError());
        m_sideName.clear();
        return false;
    }
    if (!AllocateBuffer(static_cast<int32_t>(capacity)) ||
        !m_entry.Set(-1, source->GetName(), m_userValue)) {
        // A failed creation takes its side file away again, so no empty one stays beside the data
        // file.
        m_side.Close();
        ::unlink(m_sideName.c_str());
        m_sideName.clear();
        const int32_t user = m_userValue;
        CloseBase();
        m_userValue = user;
        return false;
    }
    m_entry.SetFlag(0);
    m_source = source;
    m_name = oxtracks::lastPathElement(source->GetName());
    m_first = 0;
    m_last = -1;
    m_current = 0;
    m_slotCount = 0;
    m_pictureCount = 0;
    m_gopCount = 0;
    m_dataBytes = 0;
    m_nextFirstPicture = 0;
    m_window = Window();
    // Turns the next Close into a no-op, so closing and reopening before the first append keeps
    // the side file and counters.
    m_keptOpen = 1;
    m_dirty = 0;
    return true;
}

// ---- writing ----

int32_t CHdrTrackAccess::WritePicture(const void* data, int32_t length, bool, int32_t* wrappedOut,
                                      int32_t* writtenOut)
{
    if (wrappedOut)
        *wrappedOut = 0;
    if (writtenOut)
        *writtenOut = 0;
    // An open side file is what marks a track as recording; a track opened from a finished file
    // has none and ends here.
    if (!m_side.IsOpen())
        return eTrackNoSideFile;
    if (!data || length < kHeaderBytes || !m_source) {
        Trace("CHdrTrackAccess: GOP record of %d bytes is shorter than its header\n", length);
        return eTrackWriteFailed;
    }
    const auto* record = static_cast<const uint8_t*>(data);
    // The caller's record is const, so the offsets and checksums go into a copy of its header.
    std::vector<uint8_t> header(record, record + kHeaderBytes);
    ox::ByteReader r(header);
    r.seek(kSetupLengthAt);
    const uint16_t setupLength = r.u16();
    r.seek(kFrameCountAt);
    const uint32_t frames = r.u32();
    if (setupLength > kSetupMaxBytes) {
        Trace("CHdrTrackAccess: set-up block of %u bytes does not fit its field\n", setupLength);
        return eTrackWriteFailed;
    }
    if (frames == 0) {
        Trace("CHdrTrackAccess: GOP record without pictures refused\n");
        return eTrackWriteFailed;
    }
    // The sum is made in 64 bits, so it cannot wrap before the comparison.
    if (m_pictureCount + frames > INT32_MAX) {
        Trace("CHdrTrackAccess: %u more pictures do not fit the track\n", frames);
        return eTrackNoRoom;
    }

    const int32_t payload = length - kHeaderBytes;
    // The seek is needed for each record, since a ReadGop in between moves the file offset. The
    // set-up block goes straight before the payload, taken from the header's own field.
    if (!m_source->SeekTo(m_dataBytes) || !m_source->Write(header.data() + kSetupAt, setupLength) ||
        !m_source->Write(record + kHeaderBytes, static_cast<size_t>(payload))) {
        Trace("CHdrTrackAccess: writing GOP %lld to the data file failed\n", static_cast<long long>(m_gopCount));
        return eTrackWriteFailed;
    }
    // The base points past the set-up block. Example: the first GOP with a 40-byte set-up block
    // and a payload of 100000 gets base 40, and the next GOP's set-up block starts at 100040.
    putU64(header.data() + kDataBaseAt, static_cast<uint64_t>(m_dataBytes + setupLength));
    putU64(header.data() + kFirstPictureAt, static_cast<uint64_t>(m_nextFirstPicture));
    // Both checksums cover the two fields just set, so they come last. Each starts at byte 8, so
    // neither covers the other and their own order does not matter.
    putU16(header.data() + 6, crc16(header.data() + 8, 504));
    putU16(header.data() + 4, crc16(header.data() + 8, kHeaderBytes - 8));
    if (!m_side.SeekTo(m_gopCount * kHeaderBytes) || !m_side.Write(header.data(), header.size())) {
        Trace("CHdrTrackAccess: writing header %lld to %s failed\n", static_cast<long long>(m_gopCount),
              m_sideName.c_str());
        return eTrackWriteFailed;
    }

    // Counters move only after both writes succeeded. After a failure they still name the old end,
    // and the next record overwrites whatever was partly written.
    ++m_gopCount;
    m_dataBytes += setupLength + payload;
    m_nextFirstPicture += frames;
    m_pictureCount += frames;
    m_slotCount = static_cast<int32_t>(m_pictureCount);
    // The position rests one past the newest picture: after 25 pictures m_current is 25 and m_last
    // is 24.
    m_current = static_cast<int32_t>(m_pictureCount);
    m_last = m_current - 1;
    m_changed = 1;
    // Counts the payload alone, without the header or the set-up block.
    if (writtenOut)
        *writtenOut = payload;
    return eTrackWriteOk;
}

bool CHdrTrackAccess::WriteSlot(int32_t)
{
    return true;
}

bool CHdrTrackAccess::ReadPicture()
{
    return true;
}

bool CHdrTrackAccess::ReadPictureSized(int32_t)
{
    return true;
}

bool CHdrTrackAccess::Preallocate()
{
    return true;
}

bool CHdrTrackAccess::SaveState()
{
    return true;
}

bool CHdrTrackAccess::Restart()
{
    m_first = 0;
    m_current = 0;
    m_last = -1;
    m_dirty = 1;
    return true;
}

// ---- the GOP window ----

bool CHdrTrackAccess::ReadGopHeader(int64_t gop, uint8_t* out, size_t bytes)
{
    // This bound is also what ends a walk in PositionWindow at either end of the GOP table.
    if (gop < 0 || gop >= m_gopCount)
        return false;
    // While the side file is open the headers come from there, even during finishing; once it is
    // closed the same index is looked up in the data file's header area.
    if (m_side.IsOpen())
        return m_side.SeekTo(gop * kHeaderBytes) && m_side.Read(out, bytes);
    return m_source && m_source->SeekTo(m_headerAreaOffset + gop * kHeaderBytes) && m_source->Read(out, bytes);
}

bool CHdrTrackAccess::LoadWindow(int64_t gop)
{
    uint8_t fields[kWindowFieldsBytes];
    if (!ReadGopHeader(gop, fields, sizeof fields))
        return false;
    ox::ByteReader r(fields, sizeof fields);
    r.seek(kFrameCountAt);
    const uint32_t count = r.u32();
    r.seek(kFirstPictureAt);
    const uint32_t first = static_cast<uint32_t>(r.u64());
    // Refuses an empty GOP and one whose last number would pass 32 bits. With first 100 and count
    // 25, last becomes 124.
    if (count == 0 || count - 1 > UINT32_MAX - first) {
        // The writer never stores such a GOP: the header is corrupt.
        Trace("CHdrTrackAccess: GOP header %lld with %u pictures from %u refused\n", static_cast<long long>(gop),
              count, first);
        return false;
    }
    // Assigned only after the checks, so a failed load leaves the previous GOP in the window.
    m_window.gopIndex = gop;
    m_window.first = first;
    m_window.count = count;
    m_window.last = first + count - 1;
    m_window.loaded = true;
    return true;
}

bool CHdrTrackAccess::PositionWindow()
{
    if (m_gopCount <= 0)
        return false;
    // The first GOP is the starting point when no window is loaded or when its index no longer
    // lies in the table.
    if ((!m_window.loaded || m_window.gopIndex >= m_gopCount) && !LoadWindow(0))
        return false;
    // Picture numbers compare unsigned; the walk never leaves the GOP table.
    const uint32_t current = static_cast<uint32_t>(m_current);
    // Each step reads one header, so the cost grows with the distance. With 25 pictures per GOP,
    // going from GOP 0 to picture 60 loads GOPs 1 and 2, and stops at 50..74.
    if (current < m_window.first) {
        while (current < m_window.first)
            if (!LoadWindow(m_window.gopIndex - 1))
                return false;
    } else {
        while (current > m_window.last)
            if (!LoadWindow(m_window.gopIndex + 1))
                return false;
    }
    // The walk can step over a picture that no GOP holds: with GOPs 0..9 and 20..29, picture 15
    // ends in the second window and gives false.
    return current >= m_window.first && current <= m_window.last;
}

bool CHdrTrackAccess::ReadHeaderSized(int32_t)
{
    if (m_current < m_first || m_current > m_last)
        return false;
    return PositionWindow();
}

// ---- reading GOPs ----

GopSummary CHdrTrackAccess::ReadGop(int64_t position, CResultEntry& gop, bool keyOnly)
{
    gop.Clear();
    // Clamped before narrowing, since a plain cast could turn an outlying position into a valid
    // one: 2^32 + 5 would become 5.
    SetPosition(static_cast<int32_t>(std::clamp<int64_t>(position, INT32_MIN, INT32_MAX)));
    if (m_current < m_first || m_current > m_last || !PositionWindow())
        return {};
    // Kept exactly as stored for JoinHeaderBlock. The changes below go into the separate copy
    // `frame`, so they never reach a joined record.
    m_headerCopy.assign(kHeaderBytes, 0);
    if (!ReadGopHeader(m_window.gopIndex, m_headerCopy.data())) {
        m_headerCopy.clear();
        return {};
    }

    std::vector<uint8_t> frame = m_headerCopy;
    uint64_t shift = 0;
    // WritePicture stores base 0 when the first GOP has no set-up block. The checksum at 6 covers
    // the base, so it is computed again after the change.
    if (ox::ByteReader(frame.data() + kDataBaseAt, 8).u64() == 0) {
        shift = kZeroBaseStandIn;
        putU64(frame.data() + kDataBaseAt, shift);
        putU16(frame.data() + 6, crc16(frame.data() + 8, 504));
    }
    gop.description = m_description;
    CGopIndex index;
    GopPayload payload;
    payload.entries = &gop.entries;
    const int built = index.buildFrameList(gop.description, payload, frame.data(), frame.size());
    if (built != kGopBuilt || gop.entries.empty()) {
        Trace("CHdrTrackAccess: header of GOP %lld unusable (%d)\n", static_cast<long long>(m_window.gopIndex), built);
        gop.Clear();
        return {};
    }
    gop.SetSetup(payload.setupData, payload.setupLength);
    gop.description.firstFrame = m_first;
    gop.description.lastFrame = m_last;
    gop.description.firstNumber = 0;
    gop.description.gopPosition = static_cast<uint64_t>(m_window.gopIndex);
    // Numbers come from the window, which follows this track's own count, and positions lose the
    // substitute base: 2^40 + 5000 becomes 5000 again.
    for (size_t i = 0; i < gop.entries.size(); ++i) {
        GopFrameEntry& e = gop.entries[i];
        e.frameNumber = static_cast<uint32_t>(m_window.first + i);
        e.index = 0;
        e.position -= static_cast<int64_t>(shift);
    }
    CGopMessage::SetDisplayOrder(gop.entries);

    const GopFrameEntry& head = gop.entries.front();
    const GopFrameEntry& tail = gop.entries.back();
    GopSummary s;
    s.first = head.frameNumber;
    s.end = tail.frameNumber + 1;
    s.firstTime = head.timeMs;
    // Entries need not be in time order, so the latest time is searched for instead of being taken
    // from the last entry.
    s.lastTime = head.timeMs;
    for (const GopFrameEntry& e : gop.entries)
        s.lastTime = std::max(s.lastTime, e.timeMs);
    s.meanInterval = GopMeanInterval(s.firstTime, s.lastTime, static_cast<int64_t>(gop.entries.size()));
    s.keyOnly = keyOnly ? 1 : 0;

    // The pictures must lie inside the span, and the span inside the GOP data.
    const int64_t dataEnd = m_side.IsOpen() ? m_dataBytes : m_headerAreaOffset;
    // The upper limit is the bytes written while the side file is open, and the start of the
    // header area once finished, so picture data can never be read out of the headers.
    int64_t begin = 0, span = 0;
    if (!GopDataSpan(gop.entries, dataEnd, begin, span) || span > INT32_MAX) {
        Trace("CHdrTrackAccess: pictures of GOP %lld lie outside the data\n", static_cast<long long>(m_window.gopIndex));
        gop.Clear();
        return {};
    }
    m_bytesRead += span + kReadOverheadBytes;
    m_picturesRead += static_cast<int64_t>(gop.entries.size());
    const int32_t bytes = static_cast<int32_t>(span);
    if (!gop.data.reserve(bytes) || !m_source->SeekTo(begin) ||
        (bytes > 0 && !m_source->Read(gop.data.data(), static_cast<size_t>(bytes)))) {
        Trace("CHdrTrackAccess: reading %d bytes of GOP %lld failed\n", bytes, static_cast<long long>(m_window.gopIndex));
        gop.Clear();
        return {};
    }
    gop.data.addLength(bytes);
    gop.description.unitLength = CGopIndex::unitLength(gop.data.data(), bytes);
    // From here positions count from the start of gop.data: with begin 100040, a picture at 105040
    // in the file is at 5000 in the buffer.
    for (GopFrameEntry& e : gop.entries)
        e.position -= begin;
    gop.loaded = 1;
    return s;
}

// Works once per ReadGop, because the kept header is released at the end; a second call returns -1
// with `out` empty. The gop passed in must be the one that ReadGop filled last, as nothing here
// compares the two.
int32_t CHdrTrackAccess::JoinHeaderBlock(const CResultEntry& gop, std::vector<uint8_t>& out)
{
    out.clear();
    if (m_headerCopy.size() != static_cast<size_t>(kHeaderBytes))
        return -1;
    const int64_t total = int64_t(kHeaderBytes) + gop.data.length();
    if (total > INT32_MAX)
        return -1;
    // Room for the whole record is reserved first, so that adding the payload after the header
    // does not move the data again.
    out.reserve(static_cast<size_t>(total));
    out = m_headerCopy;
    if (gop.data.length() > 0)
        out.insert(out.end(), gop.data.data(), gop.data.data() + gop.data.length());
    m_headerCopy.clear();
    m_headerCopy.shrink_to_fit();
    return static_cast<int32_t>(total);
}

int64_t CHdrTrackAccess::ReadIndexEntry(int32_t n)
{
    SetPosition(n);
    if (m_current < m_first || m_current > m_last || !PositionWindow())
        return 0;
    std::vector<uint8_t> header(kHeaderBytes);
    if (!ReadGopHeader(m_window.gopIndex, header.data()))
        return 0;
    ox::ByteReader r(header);
    r.seek(12);
    const uint16_t tableOffset = r.u16();
    r.seek(358);
    const int32_t zoneSeconds = r.i32();
    r.seek(370);
    const uint8_t recordSize = r.u8();
    const uint32_t k = static_cast<uint32_t>(m_current) - m_window.first;
    // The time lies 12 bytes into the picture's table record. With the table at 512, 32-byte
    // records and k = 3, it is at 512 + 96 + 12 = 620. Records under 20 bytes could not hold the
    // 8-byte time at 12.
    const uint64_t at = uint64_t(tableOffset) + uint64_t(k) * recordSize + 12;
    if (recordSize < 20 || k >= m_window.count || at + 8 > header.size()) {
        Trace("CHdrTrackAccess: time of picture %d lies outside its frame table\n", m_current);
        return 0;
    }
    r.seek(static_cast<size_t>(at));
    const int64_t timeMs1970 = r.i64();
    CTimeStamp now;
    now.setNow();
    // The sum below shifts the time by the recorded zone less this machine's present one: 3600 s
    // recorded and 7200 s here take off 3600000 ms. The Unix epoch is then added to count from
    // 1601.
    const int64_t localOffsetSeconds = now.localOffsetMs() / 1000;
    // Wrapping sums: a time from the file may be anything.
    const int64_t ms = static_cast<int64_t>(static_cast<uint64_t>(timeMs1970) +
                                            static_cast<uint64_t>((int64_t(zoneSeconds) - localOffsetSeconds) * 1000) +
                                            static_cast<uint64_t>(CTimeStamp::kUnixEpochMs));
    // Keeps the later change to microseconds, a factor of 1000, within 64 bits.
    if (ms > INT64_MAX / 1000 || ms < INT64_MIN / 1000)
        return 0;
    CTimeStamp t;
    t.setMs(ms);
    return t.toUs();
}

// A position inside the loaded GOP is returned unchanged. Otherwise the step starts from the
// window, not from the position: with 25 pictures per GOP and window 25..49, position 50 forward
// gives 50, and position 24 backward gives 0, the start of the GOP before. -1 means no such GOP
// within the track.
int64_t CHdrTrackAccess::FindKeyPicture(int64_t position, bool forward)
{
    if (position < m_first || position > m_last)
        return -1;
    if (!m_window.loaded && !PositionWindow())
        return -1;
    const uint32_t p = static_cast<uint32_t>(position);
    if (p >= m_window.first && p <= m_window.last)
        return position;
    const int64_t target = forward ? int64_t(m_window.last) + 1 : int64_t(m_window.first) - 1;
    if (target < m_first || target > m_last)
        return -1;
    SetPosition(static_cast<int32_t>(target - m_first));
    if (!PositionWindow())
        return -1;
    SetPosition(static_cast<int32_t>(int64_t(m_window.first) - m_first));
    return m_window.first;
}

int64_t CHdrTrackAccess::GetMeanPictureSize()
{
    // The fixed overhead per GOP is part of the mean: 25 pictures spanning 100000 bytes give
    // (100000 + 8476) / 25 = 4339. Before the first read the result is 0.
    return m_picturesRead > 0 ? m_bytesRead / m_picturesRead : 0;
}

void CHdrTrackAccess::DescribeTo(CListCursor& cursor)
{
    DescribeEntryAndItems(cursor);
}

// ---- finishing ----

std::array<uint8_t, CHdrTrackAccess::kTailBytes> CHdrTrackAccess::BuildTail(int64_t a) const
{
    // Sizes here are in 512-byte blocks, 16 for each 8192-byte header. With a = 2 and 3 GOPs, end
    // is 50, the field at 32 holds 51 and the one at 56 holds 50 / 3 = 16.
    const int64_t gops = m_gopCount;
    const int64_t end = a + 16 * gops;
    std::array<uint8_t, kTailBytes> tail{};
    uint8_t* t = tail.data();
    putU16(t + 8, 5);
    putU64(t + 16, static_cast<uint64_t>(gops));
    putU64(t + 24, 0);
    putU64(t + 32, static_cast<uint64_t>(end + 1));
    ox::ByteWriter(t + 48, 4).u32(163);
    putU16(t + 54, 5);
    putU16(t + 56, static_cast<uint16_t>(gops > 0 ? end / gops : 0));
    // Cut to 19 bytes, so the zeroed tail always leaves a NUL at the end of the field.
    const std::string name = ox::utf8ToCp850Cut(m_name, kNameBytes - 1);
    std::memcpy(t + 80, name.data(), name.size());
    putU16(t + 104, 5);
    putU64(t + 112, static_cast<uint64_t>(gops));
    putU64(t + 120, static_cast<uint64_t>(a));
    putU64(t + 128, static_cast<uint64_t>(16 * gops));
    ox::ByteWriter(t + 144, 4).u32(163);
    putU16(t + 150, 5);
    putU16(t + 152, 8);
    putU64(t + 504, static_cast<uint64_t>(m_pictureCount));
    // The checksums come after all fields they cover. Their ranges do not include each other, so
    // either may be first.
    putU16(t + 102, crc16(t + 104, 92));
    putU16(t + 6, crc16(t + 8, 92));
    return tail;
}

bool CHdrTrackAccess::BeginFinish()
{
    m_finished = 0;
    m_phase = FinishPhase::eNone;
    if (!m_source || m_sideName.empty()) {
        Trace("CHdrTrackAccess: nothing recorded to finish\n");
        return false;
    }
    // The headers are only read from now on.
    m_side.Close();
    // Opened for reading only; closing the writable side file just before has already made its
    // headers durable through fdatasync.
    if (!m_side.Open(m_sideName.c_str(), CDataSource::eModeRead)) {
        Trace("CHdrTrackAccess: cannot reopen %s (%d)\n", m_sideName.c_str(), m_side.GetLastError());
        return false;
    }
    // Rounds up to whole blocks: 1000 data bytes give a = 1, 24 zeros of padding and then a = 2.
    // m_dataBytes stays 1000, so beginning again arrives at the same layout and writes over the
    // same places.
    int64_t a = m_dataBytes / 512;
    if (a * 512 < m_dataBytes) {
        static const uint8_t zeros[512] = {};
        const size_t pad = static_cast<size_t>((a + 1) * 512 - m_dataBytes);
        if (!m_source->SeekTo(m_dataBytes) || !m_source->Write(zeros, pad)) {
            Trace("CHdrTrackAccess: padding the data file failed\n");
            return false;
        }
        ++a;
    }
    m_finishA = a;
    m_finishCopied = 0;
    m_phase = FinishPhase::eHeaders;
    Trace("CHdrTrackAccess: finishing %lld GOPs, header area at %lld\n", static_cast<long long>(m_gopCount),
          static_cast<long long>(a * 512));
    return true;
}

bool CHdrTrackAccess::FinishStep()
{
    if (m_finished)
        return true;
    if (m_phase == FinishPhase::eHeaders) {
        // One call copies at most 32 headers, 256 KB, so the caller can do other work in between.
        // With 70 GOPs the calls copy 32, 32 and 6, and a fourth writes the tail; with none, the
        // first call just moves on to the tail phase.
        const int64_t n = std::min<int64_t>(kFinishHeadersPerStep, m_gopCount - m_finishCopied);
        if (n > 0) {
            std::vector<uint8_t> block(static_cast<size_t>(n * kHeaderBytes));
            if (!m_side.SeekTo(m_finishCopied * kHeaderBytes) || !m_side.Read(block.data(), block.size())) {
                Trace("CHdrTrackAccess: reading headers %lld.. of %s failed\n",
                      static_cast<long long>(m_finishCopied), m_sideName.c_str());
                return false;
            }
            if (!m_source->SeekTo(m_finishA * 512 + m_finishCopied * kHeaderBytes) ||
                !m_source->Write(block.data(), block.size())) {
                Trace("CHdrTrackAccess: copying headers %lld.. to the data file failed\n",
                      static_cast<long long>(m_finishCopied));
                return false;
            }
            // Advanced only after both the read and the write, so a call repeated after a failure
            // copies the same block again.
            m_finishCopied += n;
        }
        if (m_finishCopied >= m_gopCount)
            m_phase = FinishPhase::eTail;
        return true;
    }
    if (m_phase != FinishPhase::eTail)
        return false;
    const std::array<uint8_t, kTailBytes> tail = BuildTail(m_finishA);
    // The tail follows the header area directly: with a = 2 and 3 GOPs it is at 512 * 50 = 25600,
    // and its pointer fills the 8 bytes after it.
    const int64_t tailAt = 512 * (m_finishA + 16 * m_gopCount);
    uint8_t pointer[8];
    putU64(pointer, static_cast<uint64_t>(tailAt));
    if (!m_source->SeekTo(tailAt) || !m_source->Write(tail.data(), tail.size()) ||
        !m_source->Write(pointer, sizeof pointer) || !m_source->Flush()) {
        Trace("CHdrTrackAccess: writing the tail block failed\n");
        return false;
    }
    // Deleted only after the tail is written and flushed, because until then the side file is what
    // a new attempt needs. A failed unlink is just traced, as the data file is complete by now.
    m_side.Close();
    if (::unlink(m_sideName.c_str()) != 0)
        Trace("CHdrTrackAccess: cannot delete %s (%d)\n", m_sideName.c_str(), errno);
    m_phase = FinishPhase::eDone;
    m_finished = 1;
    // With the side file closed, ReadGopHeader and ReadGop now depend on this offset, so the
    // finished track can be read without opening it again.
    m_headerAreaOffset = m_finishA * 512;
    return true;
}

bool CHdrTrackAccess::IsFinished()
{
    return m_finished != 0;
}

bool CHdrTrackAccess::CanAppend()
{
    return m_side.IsOpen();
}

bool CHdrTrackAccess::IsTimeOrdered()
{
    return true;
}
