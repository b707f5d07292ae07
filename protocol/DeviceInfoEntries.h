// The entries of a recorder's device description: tracks, cameras with their
// stream settings, search items, relays, the sensor configuration, the lists
// that hold them and a cursor over search items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ox {
class ByteReader;
class ByteWriter;
}

// A list of owned entries. While a description arrives, entries are added;
// the first read by index, count or number freezes the list, and from then on
// it takes no further entries until it is cleared, so an index handed out
// keeps naming the same entry. The order is the order of adding.
template <class T>
class CLazyList {
public:
    CLazyList() = default;
    CLazyList(const CLazyList&) = delete;
    CLazyList& operator=(const CLazyList&) = delete;

    // Takes the entry; false (and the entry destroyed) when the list is frozen,
    // the entry is null or memory runs out.
    bool Add(std::unique_ptr<T> entry)
    {
        if (!entry || m_indexed)
            return false;
        try {
            m_entries.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Null for an index below 0 or at or above the count.
    T* Get(int index)
    {
        m_indexed = true;
        if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
            return nullptr;
        return m_entries[static_cast<size_t>(index)].get();
    }
    int GetCount()
    {
        m_indexed = true;
        return static_cast<int>(m_entries.size());
    }
    // The first entry whose number equals the argument, or null.
    T* Find(int32_t number)
    {
        m_indexed = true;
        for (auto& e : m_entries)
            if (e->GetNumber() == number)
                return e.get();
        return nullptr;
    }
    void Clear()
    {
        m_entries.clear();
        m_entries.shrink_to_fit();
        m_indexed = false;
    }
    bool IsFrozen() const { return m_indexed; }

private:
    std::vector<std::unique_ptr<T>> m_entries;
    bool m_indexed = false;
};

// A text of n CP850 bytes from the recorder (ending at a NUL, when one comes
// first) as UTF-8.
std::string Cp850TextToUtf8(const void* bytes, size_t n);

// Picture format codes of the stream settings and their names on the wire.
enum PictureFormat : int32_t {
    ePicCifQQ = 0,
    ePicCifQ = 1,
    ePicCif = 2,
    ePicCif2 = 3,
    ePicCifD = 4,
    ePicCif4 = 5,
    ePicCifQCif = 6,
    ePicCifQQCif = 7,
};
// The wire name of a format code, null outside 0-7.
const char* PictureFormatName(int32_t code);
// The code of a wire name (exact, case-sensitive), −1 for an unknown name.
int32_t PictureFormatFromName(std::string_view name);

// One stream block of a camera's recording settings.
struct CStreamParams {
    CStreamParams() { Reset(); }
    void Reset();

    int32_t formatCode;     // PictureFormat
    int32_t contentKind;    // 0 video, 1 audio, 2 audio-video sync
    uint8_t constantBitRate;
    uint32_t bitRate;
    // Values the recorder sends under these sub-keys; kept and written back.
    int32_t subKey1;
    int32_t subKey2;
    int32_t subKey3;
    int32_t subKey11;
    int32_t subKey12;
    int32_t pictureRate;
};

// One recorder track.
class CTrackEntry {
public:
    // Stores number, name and camera mask; a mask of 0 means all cameras (−1).
    bool Set(int32_t number, std::string_view name, int32_t cameraMask);
    // Frees the name and zeroes the entry.
    void Destroy();

    const std::string& GetName() const { return m_name; }
    int32_t GetNumber() const { return m_number; }
    void SetNumber(int32_t number) { m_number = number; }
    int32_t GetCameraMask() const { return m_cameraMask; }
    void SetCameraMask(int32_t mask) { m_cameraMask = mask; }
    int32_t GetDisplayKind() const { return m_displayKind; }
    void SetDisplayKind(int32_t kind) { m_displayKind = kind; }

    // Camera masks from the track's own section: recorded without pre-alarm,
    // recorded, and the third kind of marking.
    uint32_t GetFirstMask() const { return m_firstMask; }
    uint32_t GetSecondMask() const { return m_secondMask; }
    uint32_t GetThirdMask() const { return m_thirdMask; }
    void SetSectionMasks(uint32_t first, uint32_t second, uint32_t third)
    {
        m_firstMask = first;
        m_secondMask = second;
        m_thirdMask = third;
    }

    // The recorder's track type code.
    int32_t GetEighthWord() const { return m_typeCode; }
    void SetEighthWord(int32_t type) { m_typeCode = type; }
    // Track flags from the track state answer.
    uint32_t GetNinthWord() const { return m_trackFlags; }
    void SetNinthWord(uint32_t flags) { m_trackFlags = flags; }
    // Set when the track state answer carried the track number alone.
    uint8_t GetFlag() const { return m_state; }
    void SetFlag(uint8_t state) { m_state = state; }

private:
    std::string m_name;
    int32_t m_cameraMask = 0;
    uint32_t m_firstMask = 0;
    uint32_t m_secondMask = 0;
    uint32_t m_thirdMask = 0;
    int32_t m_displayKind = 0;
    int32_t m_number = 0;
    int32_t m_typeCode = 0;
    uint32_t m_trackFlags = 0;
    uint8_t m_state = 0;
};

// One camera of the recorder.
class CCameraEntry {
public:
    enum : uint32_t {
        eFlagStream = 0x1,     // mirror of the stream flag byte
        eFlagKind1 = 0x2,      // the camera reported kind 1
        eFlagSTrackType = 0x4, // a search-track type is assigned
        eFlagKind2 = 0x8,      // the camera reported kind 2
    };
    enum : uint8_t { eOptionSearchTrack = 0x2 };
    static constexpr int kStreamBlocks = 3;
    static constexpr int32_t kNoMappedIndex = -100;

    CCameraEntry() { Reset(); }
    void Reset();

    const std::string& GetName() const { return m_name; }
    bool SetName(std::string_view name);
    int32_t GetNumber() const { return m_number; }
    void SetNumber(int32_t number) { m_number = number; }

    // The low byte of the flags.
    uint8_t GetFlags() const { return static_cast<uint8_t>(m_flags); }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    void AddFlags(uint32_t bits) { m_flags |= bits; }

    int32_t GetMappedIndex() const { return m_mappedIndex; }
    void SetMappedIndex(int32_t index) { m_mappedIndex = index; }

    uint8_t GetMultiStream() const { return m_multiStream; }
    void SetMultiStream(uint8_t multi) { m_multiStream = multi; }
    uint8_t GetStreamFlag() const { return m_streamFlag; }
    // Also sets or clears the stream bit of the flags.
    void SetStreamFlag(uint8_t flag);

    const std::string& GetText() const { return m_text; }
    const std::string& GetText2() const { return m_text2; }
    bool SetText(std::string_view text);
    bool SetText2(std::string_view text);
    uint32_t GetExtraValue() const { return m_extraValue; }
    void SetExtraValue(uint32_t value) { m_extraValue = value; }
    uint8_t GetOptionByte() const { return m_optionByte; }
    void SetOptionByte(uint8_t option) { m_optionByte = option; }

    // Block i; an index below 0 gives block 0, one above 2 gives block 2.
    CStreamParams& GetStreamParams(int index);
    const CStreamParams& GetStreamParams(int index) const;

    int32_t GetSTrackType() const { return m_sTrackType; }
    // Stores the camera's search-track type. A camera that already has its
    // own per-camera type keeps it when the shared type is offered later.
    void SetSTrackType(int32_t type);
    // The camera has a usable search-track type.
    bool IsTypeUsable() const;

    // Format code of block 0, or the largest of all blocks with several streams.
    int32_t GetLargestFormat() const;
    // Picture rate of block 0, or the largest of all blocks with several streams.
    int32_t GetLargestTenthParam() const;

private:
    std::string m_name;
    int32_t m_number = 0;
    uint32_t m_flags = 0;
    int32_t m_mappedIndex = kNoMappedIndex;
    uint8_t m_multiStream = 0;
    uint8_t m_streamFlag = 0;
    std::string m_text;
    std::string m_text2;
    uint32_t m_extraValue = 0;
    uint8_t m_optionByte = 0;
    CStreamParams m_streams[kStreamBlocks];
    int32_t m_sTrackType = -1;
};

// One searchable field of the recorder's event records.
class CSearchItem {
public:
    CSearchItem() = default;
    CSearchItem(int32_t identifier, int32_t offset, int32_t width, int32_t kind, std::string_view text)
        : m_text(text), m_identifier(identifier), m_offset(offset), m_width(width), m_kind(kind)
    {
    }

    // Stores the values and the text, given as n CP850 bytes (up to a NUL).
    bool Set(int32_t identifier, int32_t offset, int32_t width, int32_t kind, const void* bytes, size_t n);
    void ReleaseOwnedObject();

    // UTF-8.
    const std::string& GetText() const { return m_text; }
    // The tag of the field in event parameter lists.
    int32_t GetIdentifier() const { return m_identifier; }
    // Start and width of the field in a fixed-layout event record.
    int32_t GetOffset() const { return m_offset; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetKind() const { return m_kind; }

private:
    std::string m_text;
    int32_t m_identifier = 0;
    int32_t m_offset = 0;
    int32_t m_width = 0;
    int32_t m_kind = 0;
};

// One relay output.
class CRelayEntry {
public:
    CRelayEntry() = default;
    CRelayEntry(int32_t number, int32_t kind, uint8_t bit0, uint8_t bit1, int32_t value)
        : m_number(number), m_kind(kind), m_bit0(bit0), m_bit1(bit1), m_value(value)
    {
    }

    int32_t GetNumber() const { return m_number; }
    int32_t GetKind() const { return m_kind; }
    uint8_t GetBit0() const { return m_bit0; }
    uint8_t GetBit1() const { return m_bit1; }
    int32_t GetValue() const { return m_value; }
    uint8_t GetSwitchState() const { return m_switchState; }
    void SetSwitchState(uint8_t state) { m_switchState = state; }

private:
    int32_t m_number = 0;
    int32_t m_kind = 0;
    uint8_t m_bit0 = 0;
    uint8_t m_bit1 = 0;
    int32_t m_value = 0;
    uint8_t m_switchState = 0;
};

// The configuration of one sensor channel, handed to the owner as a fixed
// 352-byte block.
class CSensorConfig {
public:
    static constexpr int kPorts = 4;
    static constexpr size_t kPortBlockBytes = 84;
    static constexpr size_t kSerializedBytes = 3 * 4 + kPorts + kPorts * kPortBlockBytes;

    CSensorConfig() { Reset(); }
    void Reset();

    uint32_t GetValueA() const { return m_valueA; }
    void SetValueA(uint32_t v) { m_valueA = v; }
    uint32_t GetValueB() const { return m_valueB; }
    void SetValueB(uint32_t v) { m_valueB = v; }
    uint32_t GetChannelIndex() const { return m_channelIndex; }
    void SetChannelIndex(uint32_t v) { m_channelIndex = v; }

    // Ports outside 0-3 are ignored (set) or read as 0 / null (get).
    void SetPortByte(int port, uint8_t value);
    uint8_t GetPortByte(int port) const;
    // Takes exactly kPortBlockBytes bytes; a block of another size is ignored.
    void SetPortBlock(int port, std::span<const uint8_t> block);
    const uint8_t* GetPortBlock(int port) const;

    // The fixed block: value A, value B, channel index (u32 each), four port
    // bytes, four port blocks.
    void WriteTo(ox::ByteWriter& out) const;
    // False (and the configuration reset) when fewer than kSerializedBytes remain.
    bool ReadFrom(ox::ByteReader& in);

private:
    uint32_t m_valueA;
    uint32_t m_valueB;
    uint32_t m_channelIndex;
    uint8_t m_portBytes[kPorts];
    uint8_t m_portBlocks[kPorts][kPortBlockBytes];
};
static_assert(CSensorConfig::kSerializedBytes == 352);

// An object the answer dispatch keeps in the description (a stream channel);
// the description owns it and destroys it through this base.
class CDeviceObject {
public:
    virtual ~CDeviceObject() = default;
};

// A cursor over a track's search items: either a plain array of rows or the
// device description's search item list.
class CListCursor {
public:
    CListCursor() = default;

    // Drops owner, rows and list; the option bytes stay.
    void Reset();
    void SetOwner(CTrackEntry* owner, uint8_t option1, uint8_t option2);
    // Starts on an array of rows, without a list.
    void Init(const CSearchItem* rows, int count);
    // Starts on a list, without an array.
    void AttachList(CLazyList<CSearchItem>* list);

    // The array's count, or the list's count (which freezes the list).
    int GetCount();
    // Row i of the array or entry i of the list; null out of range.
    const CSearchItem* GetAt(int index);

    CTrackEntry* GetOwner() const { return m_owner; }
    uint8_t GetOption1() const { return m_option1; }
    uint8_t GetOption2() const { return m_option2; }

private:
    CTrackEntry* m_owner = nullptr;
    const CSearchItem* m_rows = nullptr;
    int m_rowCount = 0;
    CLazyList<CSearchItem>* m_list = nullptr;
    uint8_t m_option1 = 0;
    uint8_t m_option2 = 0;
};
