/*
 * Implements the storage rules of the device description entries. Text setters go through
 * assignText, which turns a failed allocation into a false return and an empty text. Indexes are
 * checked at the access: stream blocks clamp to the nearest valid one, while sensor ports out of
 * range are ignored. CListCursor serves rows from an array or from a list, and choosing one source
 * drops the other. Nothing here locks, so callers sharing an entry between threads must do so.
 */
#include "protocol/DeviceInfoEntries.h"

#include <algorithm>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "protocol/DeviceInfoTables.h"

namespace {

// Indexed by PictureFormat, so the order must match the enum: code 3 gives "CIF2", and "CIF2"
// gives 3.
const char* const kFormatNames[] = {"CIFQQ", "CIFQ", "CIF", "CIF2", "CIFD", "CIF4", "CIFQCIF", "CIFQQCIF"};
constexpr int32_t kFormatCount = static_cast<int32_t>(std::size(kFormatNames));

bool assignText(std::string& target, std::string_view text)
{
    try {
        target.assign(text);
    } catch (const std::bad_alloc&) {
        // A failed assign would leave the former text in place; clearing it keeps a stale name
        // from passing for the new one.
        target.clear();
        return false;
    }
    return true;
}

} // namespace

std::string Cp850TextToUtf8(const void* bytes, size_t n)
{
    if (!bytes || !n)
        return {};
    std::string_view raw(static_cast<const char*>(bytes), n);
    // Without a NUL, find returns npos and substr keeps all n bytes; with "AB\0C" only "AB" is
    // converted.
    return ox::cp850ToUtf8(raw.substr(0, raw.find('\0')));
}

const char* PictureFormatName(int32_t code)
{
    return code >= 0 && code < kFormatCount ? kFormatNames[code] : nullptr;
}

int32_t PictureFormatFromName(std::string_view name)
{
    for (int32_t i = 0; i < kFormatCount; ++i)
        if (name == kFormatNames[i])
            return i;
    return -1;
}

void CStreamParams::Reset()
{
    formatCode = ePicCif;
    contentKind = 2;
    constantBitRate = 1;
    bitRate = 1000;
    subKey1 = 12;
    subKey2 = 12;
    subKey3 = 12;
    subKey11 = 25;
    subKey12 = 2;
    pictureRate = 2;
}

bool CTrackEntry::Set(int32_t number, std::string_view name, int32_t cameraMask)
{
    // The name goes first because it alone can fail, so on false the number and mask still hold
    // their earlier values.
    if (!assignText(m_name, name))
        return false;
    m_number = number;
    m_cameraMask = cameraMask == 0 ? -1 : cameraMask;
    return true;
}

void CTrackEntry::Destroy()
{
    *this = CTrackEntry();
}

// The camera number is left as it was; everything else returns to its starting value.
void CCameraEntry::Reset()
{
    for (auto& s : m_streams)
        s.Reset();
    m_mappedIndex = kNoMappedIndex;
    m_name.clear();
    m_flags = 0;
    m_multiStream = 0;
    m_streamFlag = 0;
    m_text.clear();
    m_text2.clear();
    m_extraValue = 0;
    m_optionByte = 0;
    m_sTrackType = -1;
}

bool CCameraEntry::SetName(std::string_view name)
{
    return assignText(m_name, name);
}

bool CCameraEntry::SetText(std::string_view text)
{
    return assignText(m_text, text);
}

bool CCameraEntry::SetText2(std::string_view text)
{
    return assignText(m_text2, text);
}

void CCameraEntry::SetStreamFlag(uint8_t flag)
{
    m_streamFlag = flag;
    if (flag)
        m_flags |= eFlagStream;
    else
        m_flags &= ~uint32_t(eFlagStream);
}

CStreamParams& CCameraEntry::GetStreamParams(int index)
{
    return m_streams[std::clamp(index, 0, kStreamBlocks - 1)];
}

const CStreamParams& CCameraEntry::GetStreamParams(int index) const
{
    return m_streams[std::clamp(index, 0, kStreamBlocks - 1)];
}

void CCameraEntry::SetSTrackType(int32_t type)
{
    // An own type survives a later shared one: with 32 stored, offering 31 keeps 32, while 31
    // followed by 32 ends as 32. The flag test is needed because the initial −1 also counts as no
    // variant, and would otherwise block the first shared type.
    bool keep = (m_flags & eFlagSTrackType) && !IsSVariantTrackType(m_sTrackType) && IsSVariantTrackType(type);
    if (!keep)
        m_sTrackType = type;
    m_flags |= eFlagSTrackType;
}

bool CCameraEntry::IsTypeUsable() const
{
    // The flag alone is not enough, since SetFlags can set it while the type is still −1.
    return (m_flags & eFlagSTrackType) && m_sTrackType > 0 &&
           ((m_optionByte & eOptionSearchTrack) || (m_flags & eFlagKind2));
}

int32_t CCameraEntry::GetLargestFormat() const
{
    // Compares the numeric codes, not picture dimensions, so code 6 ranks above ePicCif4 (5).
    // Blocks 1 and 2 count only when the multi-stream byte is set.
    int32_t largest = m_streams[0].formatCode;
    if (m_multiStream)
        for (const auto& s : m_streams)
            largest = std::max(largest, s.formatCode);
    return largest;
}

int32_t CCameraEntry::GetLargestTenthParam() const
{
    int32_t largest = m_streams[0].pictureRate;
    if (m_multiStream)
        for (const auto& s : m_streams)
            largest = std::max(largest, s.pictureRate);
    return largest;
}

bool CSearchItem::Set(int32_t identifier, int32_t offset, int32_t width, int32_t kind, const void* bytes, size_t n)
{
    try {
        m_text = Cp850TextToUtf8(bytes, n);
    } catch (const std::bad_alloc&) {
        m_text.clear();
        return false;
    }
    m_identifier = identifier;
    m_offset = offset;
    m_width = width;
    m_kind = kind;
    return true;
}

void CSearchItem::ReleaseOwnedObject()
{
    m_text.clear();
    // clear() keeps the capacity; shrink_to_fit asks for the memory back.
    m_text.shrink_to_fit();
}

void CSensorConfig::Reset()
{
    m_valueA = 0;
    m_valueB = 0;
    m_channelIndex = 0;
    std::memset(m_portBytes, 0, sizeof m_portBytes);
    std::memset(m_portBlocks, 0, sizeof m_portBlocks);
}

void CSensorConfig::SetPortByte(int port, uint8_t value)
{
    if (port >= 0 && port < kPorts)
        m_portBytes[port] = value;
}

uint8_t CSensorConfig::GetPortByte(int port) const
{
    return port >= 0 && port < kPorts ? m_portBytes[port] : 0;
}

void CSensorConfig::SetPortBlock(int port, std::span<const uint8_t> block)
{
    if (port >= 0 && port < kPorts && block.size() == kPortBlockBytes)
        std::memcpy(m_portBlocks[port], block.data(), kPortBlockBytes);
}

const uint8_t* CSensorConfig::GetPortBlock(int port) const
{
    return port >= 0 && port < kPorts ? m_portBlocks[port] : nullptr;
}

void CSensorConfig::WriteTo(ox::ByteWriter& out) const
{
    // Field order and sizes must mirror ReadFrom: 12 bytes of values, 4 port bytes and 4 × 84
    // block bytes make 352.
    out.u32(m_valueA);
    out.u32(m_valueB);
    out.u32(m_channelIndex);
    out.bytes(m_portBytes, sizeof m_portBytes);
    out.bytes(m_portBlocks, sizeof m_portBlocks);
}

bool CSensorConfig::ReadFrom(ox::ByteReader& in)
{
    // Checking the full size up front means no field is taken from a short block.
    if (!in.need(kSerializedBytes)) {
        Reset();
        return false;
    }
    m_valueA = in.u32();
    m_valueB = in.u32();
    m_channelIndex = in.u32();
    in.bytes(m_portBytes, sizeof m_portBytes);
    in.bytes(m_portBlocks, sizeof m_portBlocks);
    return true;
}

void CListCursor::Reset()
{
    m_owner = nullptr;
    m_rows = nullptr;
    m_rowCount = 0;
    m_list = nullptr;
}

void CListCursor::SetOwner(CTrackEntry* owner, uint8_t option1, uint8_t option2)
{
    m_owner = owner;
    m_option1 = option1;
    m_option2 = option2;
}

void CListCursor::Init(const CSearchItem* rows, int count)
{
    m_rows = rows;
    // A null array or a negative count becomes zero rows, so GetAt's range check keeps m_rows from
    // being dereferenced.
    m_rowCount = rows && count > 0 ? count : 0;
    m_list = nullptr;
}

void CListCursor::AttachList(CLazyList<CSearchItem>* list)
{
    m_rows = nullptr;
    m_rowCount = 0;
    m_list = list;
}

int CListCursor::GetCount()
{
    return m_list ? m_list->GetCount() : m_rowCount;
}

const CSearchItem* CListCursor::GetAt(int index)
{
    // An attached list takes precedence, and reading through it freezes it against further Add
    // calls, even when the index is out of range.
    if (m_list)
        return m_list->Get(index);
    if (index < 0 || index >= m_rowCount)
        return nullptr;
    return &m_rows[index];
}
