/*
 * Opens a ring of picture slots described by a small configuration file and reads single pictures
 * or headers out of its data files. Open hands the work to OpenRing, which recognises the
 * configuration form, reduces it to ring size, slot size and write position, turns those into the
 * first, last and current picture numbers, and opens the data files up front. Reads then pass
 * through ReadSlot, which asks LocateSlot for file and offset and fills the base class's buffer.
 * The source serves only for the configuration, and is taken over as the last step of a successful
 * open.
 */
#include "tracks/formats/SlotFileTrackAccess.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/log/Trace.h"
#include "tracks/drives/DataSource.h"
#include "tracks/records/PictureInfo.h"
#include "tracks/formats/SideFileName.h"

namespace {

struct TextField {
    size_t offset;
    size_t width;
};

// The texts of the extended form; the track name is the third.
constexpr TextField kTexts[] = {{0, 50}, {50, 30}, {80, 50}, {130, 300}};
// The 18 list texts end at 550 + 18 x 30 = 1090, just before the numeric fields that OpenRing
// reads from 1092 on.
constexpr size_t kListAt = 550;
constexpr size_t kListTexts = 18;
constexpr size_t kListWidth = 30;

// NUL-terminated in its field or filling it; control characters are not
// printable (CP850 letters above 0x7F are).
bool printable(const uint8_t* p, size_t width)
{
    // Checking stops at the first NUL, so leftover bytes behind a terminated text do not matter.
    for (size_t i = 0; i < width && p[i]; ++i)
        if (p[i] < 0x20 || p[i] == 0x7F)
            return false;
    return true;
}

bool endsWithCfg(const std::string& name)
{
    // At least one character must precede the extension; the test also keeps size() - 4 from going
    // below zero.
    if (name.size() < 5)
        return false;
    return oxtracks::upperAscii(name.substr(name.size() - 4)) == ".CFG";
}

} // namespace

CSlotFileTrackAccess::CSlotFileTrackAccess() = default;

CSlotFileTrackAccess::~CSlotFileTrackAccess()
{
    // The base destructor only frees the buffer, so the source and the data files have to be let
    // go here.
    CSlotFileTrackAccess::Close();
}

void CSlotFileTrackAccess::ClearFormatState()
{
    m_files.clear();
    m_baseName.clear();
    m_ringSize = 0;
    m_slotsPerFile = 0;
    m_fileCount = 0;
    m_slotKb = 0;
    m_form = Form::eNone;
}

void CSlotFileTrackAccess::Close()
{
    CloseBase();
    ClearFormatState();
}

std::string CSlotFileTrackAccess::DataFileName(int32_t index) const
{
    char number[16];
    std::snprintf(number, sizeof number, "%06d", index);
    // When neither spelling exists this still yields the ".dat" name, so the caller's open fails
    // and can trace a useful name.
    return oxtracks::existingSideFile(m_baseName + number, ".dat");
}

// Finds the slot size by trying each whole KB of data file 0 as the start of the second slot.
// Offset 0 must hold a picture header itself; with the next one at 65536 minus 1024, for instance,
// k = 63 is the answer. A file with a single slot offers no second header, so the probe fails.
bool CSlotFileTrackAccess::ProbeSlotKb(int32_t& kb)
{
    CWinFile file;
    const std::string name = DataFileName(0);
    if (!file.Open(name.c_str(), CDataSource::eModeRead)) {
        Trace("CSlotFileTrackAccess: cannot open %s\n", name.c_str());
        return false;
    }
    std::array<uint8_t, CPictureInfo::kHeaderSize> header{};
    CPictureInfo info;
    for (int32_t k = 0; k <= kMaxProbeKb; ++k) {
        if (!file.SeekTo(int64_t(k) * 1024) || !file.Read(header.data(), header.size()))
            return false;
        const bool found = info.parse(header.data(), header.size()) == kPictureParsed;
        if (k == 0 && !found)
            return false;
        if (k > 0 && found) {
            kb = k;
            return true;
        }
    }
    return false;
}

// Adds up the whole slots of consecutive data files, stopping at a missing file or at one not
// holding exactly P slots. With K = 64, P is 2090000 / 64 = 32656; a full file 0 and 100 slots in
// file 1 give 32756. A partial slot at the end of a file is not counted.
bool CSlotFileTrackAccess::CountPictures(int32_t kb, int32_t& count)
{
    const int64_t slotBytes = int64_t(kb) * 1024;
    const int64_t perFile = kSlotsBytesPerFile / kb;
    int64_t total = 0;
    for (int32_t i = 0; i < kMaxDataFiles; ++i) {
        CWinFile file;
        const std::string name = DataFileName(i);
        if (!file.Open(name.c_str(), CDataSource::eModeRead))
            break;
        const int64_t slots = file.GetSize() / slotBytes;
        total += slots;
        if (slots != perFile)
            break;
    }
    if (total <= 0 || total > INT32_MAX)
        return false;
    count = static_cast<int32_t>(total);
    return true;
}

bool CSlotFileTrackAccess::Open(CDataSource* source, int32_t reserved)
{
    // Closing comes before the argument checks, so a refused call also ends whatever track was
    // open.
    Close();
    if (reserved != 0 || !source || !source->GetName())
        return false;
    if (OpenRing(source))
        return true;
    // The source stays open and the caller's.
    m_source = nullptr;
    CloseBase();
    ClearFormatState();
    return false;
}

bool CSlotFileTrackAccess::OpenRing(CDataSource* source)
{
    const std::string name = source->GetName();
    if (!endsWithCfg(name))
        return false;

    const int64_t h = source->GetHeaderOffset();
    const int64_t available = source->GetSize() - h;
    if (h < 0 || available < 0)
        return false;
    std::array<uint8_t, kExtendedBytes> cfg{};
    // A shorter configuration leaves zeros in the rest of the array. For the 5- and 12-byte forms
    // the extended K therefore reads as 0, which rules out the extended form below.
    const size_t n = static_cast<size_t>(std::min<int64_t>(available, kExtendedBytes));
    // The last seek puts the source back at its header offset after reading.
    if (!source->SeekTo(h) || (n > 0 && !source->Read(cfg.data(), n)) || !source->SeekTo(h))
        return false;

    ox::ByteReader r(cfg.data(), cfg.size());
    r.seek(1092);
    const int32_t firstValue = r.i32();
    const int32_t secondValue = r.i32();
    r.seek(1104);
    const int32_t extendedCount = r.i32();
    r.seek(1110);
    const uint16_t extendedKb = r.u16();
    const int32_t extendedUser = r.i32();
    const uint32_t extendedWord = r.u32();
    bool textsOk = true;
    for (const TextField& t : kTexts)
        textsOk = textsOk && printable(cfg.data() + t.offset, t.width);
    for (size_t i = 0; i < kListTexts; ++i)
        textsOk = textsOk && printable(cfg.data() + kListAt + i * kListWidth, kListWidth);

    int64_t ringSize = 0;
    int32_t kb = 0;
    int64_t write = 0;
    bool wrapped = false;
    bool ringStart = false;
    std::string trackName = name;
    int32_t user = -1;
    // Needed before the minimal form is probed, since DataFileName builds on it. The ".cfg" check
    // above guarantees that rfind finds a dot.
    m_baseName = name.substr(0, name.rfind('.'));
    // The extended form is recognised by its content, the other two by their exact size.
    if (secondValue >= firstValue && extendedKb >= 1 && extendedKb <= kMaxExtendedSlotKb &&
        (extendedWord == 0 || extendedWord == 0x80000000u) && textsOk) {
        m_form = Form::eExtended;
        ringSize = extendedCount;
        kb = extendedKb;
        // Neither flag is set in this form, so the track becomes pictures 0 to N - 1 with current
        // at N.
        write = ringSize;
        user = extendedUser;
        trackName = ox::cp850ToUtf8(ox::ByteReader(cfg.data() + kTexts[2].offset, kTexts[2].width).fixedString(kTexts[2].width));
    } else if (available == kShortBytes) {
        m_form = Form::eShort;
        ox::ByteReader s(cfg.data(), kShortBytes);
        ringSize = s.i32();
        kb = s.u16();
        wrapped = s.u8() != 0;
        // Widened before subtracting, so a stored 0 becomes -1 and is refused by the range check
        // below instead of turning into a huge number.
        write = int64_t(s.u32()) - 1;
        ringStart = s.u8() != 0;
        // K is a divisor further down and sets the buffer size, so it is bounded here.
        if (kb < 1 || kb > kMaxSlotKb) {
            Trace("CSlotFileTrackAccess: slot size of %d KB refused\n", kb);
            return false;
        }
    } else if (available == kMinimalBytes) {
        m_form = Form::eMinimal;
        ox::ByteReader s(cfg.data(), kMinimalBytes);
        const int64_t value = s.u32();
        ringStart = s.u8() != 0;
        wrapped = true;
        int32_t counted = 0;
        if (!ProbeSlotKb(kb) || !CountPictures(kb, counted)) {
            Trace("CSlotFileTrackAccess: no slots found beside %s\n", name.c_str());
            return false;
        }
        ringSize = counted;
        write = value - 1;
        // A stored 0 means the last slot here: with N = 1000, -1 becomes 999.
        if (write < 0)
            write += ringSize;
    } else {
        return false;
    }
    if (ringStart && !wrapped)
        return false;
    if (ringSize < 1) {
        Trace("CSlotFileTrackAccess: a ring of %lld slots refused\n", static_cast<long long>(ringSize));
        return false;
    }
    const int32_t perFile = kSlotsBytesPerFile / kb;
    // Rounded up: K = 100 gives P = 20900, and N = 50000 then needs 3 files.
    const int64_t files = (ringSize + perFile - 1) / perFile;
    if (files > kMaxDataFiles) {
        Trace("CSlotFileTrackAccess: %lld data files refused\n", static_cast<long long>(files));
        return false;
    }
    const bool ring = wrapped && ringStart;
    // In a ring, current becomes N + write and must fit 32 bits. Otherwise write may equal N,
    // which is a completely filled track.
    if (write < 0 || (ring ? write > INT32_MAX - ringSize : write > ringSize)) {
        Trace("CSlotFileTrackAccess: write position %lld outside the ring of %lld\n", static_cast<long long>(write),
              static_cast<long long>(ringSize));
        return false;
    }
    m_ringSize = static_cast<int32_t>(ringSize);
    m_slotKb = kb;
    m_slotsPerFile = perFile;
    m_fileCount = static_cast<int32_t>(files);
    if (ring) {
        // With N = 1000 and write = 250 the pictures are 250 to 1249 and current is 1250; picture
        // 1249 lies in slot 249, just before the oldest.
        m_first = static_cast<int32_t>(write);
        m_last = static_cast<int32_t>(ringSize + write - 1);
        m_current = static_cast<int32_t>(ringSize + write);
    } else {
        // A write position of 0 gives last = -1, an empty track on which ReadSlot refuses to read.
        m_first = 0;
        m_current = static_cast<int32_t>(write);
        m_last = static_cast<int32_t>(write - 1);
    }
    m_slotCount = m_ringSize;

    // Every file the ring size calls for must open, even those past the write position; the index
    // in m_files is the file number.
    for (int32_t i = 0; i < m_fileCount; ++i) {
        auto file = std::make_unique<CWinFile>();
        const std::string fileName = DataFileName(i);
        if (!file->Open(fileName.c_str(), CDataSource::eModeRead)) {
            Trace("CSlotFileTrackAccess: cannot open %s\n", fileName.c_str());
            return false;
        }
        m_files.push_back(std::move(file));
    }
    m_userValue = user;
    if (!m_entry.Set(-1, trackName, -1) || !AllocateBuffer(kb * 1024))
        return false;
    m_entry.SetFlag(0);
    // Set only once nothing can fail any more; from here on Close also closes the source.
    m_source = source;
    return true;
}

// With K = 100, P = 20900 and N = 50000, picture 71000 falls in slot 21000, which is slot 100 of
// file 1 at offset 10240000.
bool CSlotFileTrackAccess::LocateSlot(int64_t picture, int32_t slotBytes, int32_t& file, int64_t& offset) const
{
    if (m_ringSize <= 0 || m_slotsPerFile <= 0 || slotBytes <= 0)
        return false;
    int64_t slot = picture % m_ringSize;
    // The remainder of a negative number is negative in C++, so it is moved into 0 to N - 1.
    if (slot < 0)
        slot += m_ringSize;
    file = static_cast<int32_t>(slot / m_slotsPerFile);
    offset = (slot % m_slotsPerFile) * int64_t(slotBytes);
    return file < m_fileCount;
}

// `bytes` is the slot stride used to compute the offset, not just a limit, so it must be the real
// slot size even when `readBytes` asks for the header alone. ReadPicture and ReadHeader pass the
// capacity, which is K x 1024.
bool CSlotFileTrackAccess::ReadSlot(int32_t bytes, int32_t readBytes)
{
    if (m_current < m_first || m_current > m_last || bytes <= 0 || bytes > m_capacity || readBytes > bytes) {
        Trace("CSlotFileTrackAccess: picture %d outside %d..%d\n", m_current, m_first, m_last);
        return false;
    }
    int32_t file = 0;
    int64_t offset = 0;
    if (!LocateSlot(m_current, bytes, file, offset) || file >= static_cast<int32_t>(m_files.size()))
        return false;
    CWinFile& f = *m_files[static_cast<size_t>(file)];
    // The last slot of a file may end early: what is there is read.
    const int64_t there = f.GetSize() - offset;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(readBytes, there));
    // An offset beyond the end of the file makes n negative, which this test refuses too.
    if (n < static_cast<int32_t>(CPictureInfo::kHeaderSize) || !f.SeekTo(offset) ||
        !f.Read(m_buffer.get(), static_cast<size_t>(n)))
        return false;
    // Clears what an earlier picture left behind the bytes just read.
    std::memset(m_buffer.get() + n, 0, static_cast<size_t>(readBytes - n));
    m_length = n;
    return true;
}

bool CSlotFileTrackAccess::ReadPictureSized(int32_t bytes)
{
    Trace("+++ Reading picture %d\n", m_current);
    if (!ReadSlot(bytes, bytes))
        return false;
    constexpr int32_t kHead = static_cast<int32_t>(CPictureInfo::kHeaderSize) + 4;
    if (m_length < kHead)
        return false;
    const uint32_t dataLength = ox::ByteReader(m_buffer.get() + CPictureInfo::kHeaderSize, 4).u32();
    // The length is held against the bytes really read, not the zero fill. A full 64 KB slot has
    // room for 65536 - 516 = 65020 data bytes.
    if (dataLength > static_cast<uint32_t>(m_length - kHead)) {
        Trace("CSlotFileTrackAccess: picture %d of %u bytes does not fit its slot\n", m_current, dataLength);
        return false;
    }
    // The length shrinks from the slot to the record: header, length field and data.
    m_length = kHead + static_cast<int32_t>(dataLength);
    return true;
}

bool CSlotFileTrackAccess::ReadHeaderSized(int32_t bytes)
{
    Trace("+++ Reading header %d\n", m_current);
    if (!ReadSlot(bytes, static_cast<int32_t>(CPictureInfo::kHeaderSize)) ||
        m_length != static_cast<int32_t>(CPictureInfo::kHeaderSize))
        return false;
    return true;
}

void CSlotFileTrackAccess::DescribeTo(CListCursor& cursor)
{
    // This format fills no search items, so the cursor gets the entry alone.
    cursor.SetOwner(&m_entry, 0, 1);
    cursor.Init(nullptr, 0);
}
