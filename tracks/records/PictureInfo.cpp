/*
 * Turns the raw bytes of a picture frame into one common set of fields. parse first resets the
 * object, then picks a reader from the leading bytes and the format byte at 38, and that reader
 * fills the fields through a Frame that checks bounds. Record texts are cut in CP850 and converted
 * to UTF-8, while textBlock and extraList keep raw bytes. The calendar fields and timeMs describe
 * the same moment, and each form derives one from the other. The accessors work on what the last
 * parse left, so parse has to come first.
 */
#include "tracks/records/PictureInfo.h"

#include <algorithm>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/Crc.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "protocol/ParamList.h"
#include "protocol/RegionTags.h"

// The frame being parsed. Every read is checked against its length: a field
// that is not wholly inside the frame reads as 0 (absent), never past it.
struct CPictureInfo::Frame {
    const uint8_t* data;
    size_t length;

    // The offset is tested first so that the subtraction cannot wrap, and offset + n is never
    // formed. With length 512, offset 510 and n 4, the test is 4 <= 2, so the field counts as
    // absent.
    bool has(size_t offset, size_t n) const { return offset <= length && n <= length - offset; }
    uint8_t u8(size_t offset) const { return has(offset, 1) ? data[offset] : 0; }
    uint16_t u16(size_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
    uint32_t u32(size_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
    uint64_t u64(size_t offset) const { return read(offset, 8); }
    uint64_t read(size_t offset, size_t n) const
    {
        if (!has(offset, n))
            return 0;
        ox::ByteReader r(data + offset, n);
        // Callers pass 2, 4 or 8 only; any n other than 2 and 4 is read as eight bytes.
        return n == 2 ? r.u16() : n == 4 ? r.u32() : r.u64();
    }
    // The bytes of a text field up to its first NUL, at most `width` bytes.
    std::string raw(size_t offset, size_t width) const
    {
        if (offset >= length)
            return {};
        // The width shrinks to what the frame still holds, so a text cut off by the frame's end is
        // returned as far as it goes, unlike a number, which reads as 0.
        width = std::min(width, length - offset);
        const uint8_t* p = data + offset;
        size_t n = 0;
        while (n < width && p[n])
            ++n;
        return std::string(reinterpret_cast<const char*>(p), n);
    }
};

namespace {

constexpr uint16_t kTagStationList = 10040;
constexpr uint16_t kTagStationItem = 2020;
constexpr uint16_t kTagStationNumber = 2042;
constexpr uint16_t kTagStationText = 2173;

// Bits of a version-1 header's flags byte.
constexpr uint8_t kFlagFieldParity = 1;
constexpr uint8_t kFlagNoPrintTable = 4;

// Calendar conversions are made for stamps from 1601 up to the largest time the
// recorders' 64-bit file times hold; ms × 1000 stays inside 64 bits there.
constexpr int64_t kMaxCalendarMs = 922337203685477LL;

bool calendarRange(int64_t ms) { return ms >= 0 && ms <= kMaxCalendarMs; }

// A CP850 text field of the record, cut at `limit` bytes, as UTF-8.
std::string oemText(const std::string& cp850, size_t limit)
{
    // The cut comes before the conversion: a CP850 character is one byte, but its UTF-8 form may
    // take several, and cutting afterwards could split one.
    return ox::cp850ToUtf8(std::string_view(cp850).substr(0, limit));
}

// Length of a valid UTF-8 sequence at s[i], 0 when it is not one.
size_t utf8Sequence(std::string_view s, size_t i)
{
    auto b = static_cast<uint8_t>(s[i]);
    // The lead byte gives the length: 0x41 means 1, 0xC3 means 2, and a continuation byte such as
    // 0x85 matches no pattern and gives 0.
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // 0xC0 and 0xC1 could only start overlong forms. The last test rejects a sequence cut off by
    // the end of the text and needs i below s.size().
    if (n == 0 || (n == 2 && b < 0xC2) || n > s.size() - i)
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// Names of an "INFO" block are the program's own texts: kept as they are when
// they are UTF-8 (cut after `limit` characters), read as CP850 otherwise, so
// no malformed text enters the program.
std::string infoBlockText(const std::string& text, size_t limit)
{
    size_t cut = 0, chars = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8Sequence(text, i);
        // One bad sequence decides for the whole text: it is read again from its start as CP850,
        // and the limit then counts bytes.
        if (n == 0)
            return oemText(text, limit);
        i += n;
        // Remembers the byte position after the last character allowed. For 40 two-byte characters
        // and a limit of 31, cut is 62 and the first 62 bytes are returned.
        if (++chars == limit)
            cut = i;
    }
    return chars > limit ? text.substr(0, cut) : text;
}

// Collects the chunks of an "INFO" block. A fixed-size value counts only when
// its length matches; a later chunk of the same tag replaces an earlier one.
struct InfoBlockSink : CChunkCallback {
    enum Cookie { kTime, kCamera, kCameraName, kDeviceName, kType, kStandard, kFirst, kLast, kNumber, kDataType };

    // The initial values here are what parseInfoBlock sees for a chunk that is missing or has the
    // wrong size; the time then stays at the moment passed in.
    int64_t timeMs;
    int32_t cameraId = -1;
    int32_t pictureType = -1;
    uint32_t standard = 0;
    uint64_t first = 0, last = 0, number = 0;
    std::string cameraName, deviceName;
    const uint8_t* dataType = nullptr;
    int dataTypeLength = 0;

    explicit InfoBlockSink(int64_t now) : timeMs(now) {}

    void onChunk(uint32_t, int cookie, int length, const uint8_t* data) override
    {
        // A length of 0 or below gives an empty reader, so the name chunks then yield no bytes.
        ox::ByteReader r(data, length > 0 ? static_cast<size_t>(length) : 0);
        auto fixed = [&](int size) { return length == size; };
        switch (cookie) {
        case kTime: if (fixed(8)) timeMs = r.i64(); break;
        case kCamera: if (fixed(4)) cameraId = r.i32(); break;
        case kType: if (fixed(4)) pictureType = r.i32(); break;
        case kStandard: if (fixed(4)) standard = r.u32(); break;
        case kFirst: if (fixed(8)) first = r.u64(); break;
        case kLast: if (fixed(8)) last = r.u64(); break;
        case kNumber: if (fixed(8)) number = r.u64(); break;
        case kCameraName: cameraName = r.fixedString(r.size()); break;
        case kDeviceName: deviceName = r.fixedString(r.size()); break;
        case kDataType:
            // Only the pointer is stored, no bytes are copied; parseInfoBlock checks the length
            // and compares the bytes before it returns.
            dataType = data;
            dataTypeLength = length;
            break;
        default: break;
        }
    }
};

} // namespace

bool CPictureInfo::isExtendedFormat(uint8_t code)
{
    // The codes are compared with the low byte of the format word alone, so the high byte has no
    // influence on this choice.
    return code == kFormatMpeg2 || code == kFormatMpeg4 || code == kFormatH264 || code == kFormatMjpeg;
}

CPictureInfo::CPictureInfo() = default;

CPictureInfo::~CPictureInfo() = default;

// Assigning a fresh object also drops the region rectangles, the tagged list and setupData, so
// nothing from an earlier frame mixes with the next one.
void CPictureInfo::reset()
{
    // Everything but timeText, which only getTimeText changes.
    std::string keptTimeText = std::move(timeText);
    *this = CPictureInfo();
    timeText = std::move(keptTimeText);
}

int CPictureInfo::parse(const void* frame, size_t length)
{
    // This return comes before the reset, so a null frame leaves the earlier information in place.
    if (!frame)
        return kPictureNoFrame;
    reset();
    // Six bytes cover both signature comparisons below, which read five and four bytes without
    // going through Frame.
    if (length < 6)
        return kPictureTooShort;
    const Frame f{static_cast<const uint8_t*>(frame), length};

    // Frames of 38 or 39 bytes hold only part of the format word; the missing
    // byte counts as 0.
    uint16_t word = length < 38 ? 119 : static_cast<uint16_t>(f.u8(38) | (f.u8(39) << 8));
    formatCode = static_cast<uint8_t>(word & 0xFF);
    bool extended = isExtendedFormat(formatCode);

    // Both signatures are tested before the 512-byte check because these frames may be shorter
    // than a header.
    if (std::memcmp(f.data, "SNAKE", 5) == 0) {
        parseSnakeFrame(f);
        return kPictureParsed;
    }
    if (std::memcmp(f.data, "INFO", 4) == 0)
        return parseInfoBlock(f) ? kPictureParsed : kPictureBadInfoBlock;
    // Past this point every fixed header offset lies inside the frame, which the direct use of
    // f.data for the checksums relies on.
    if (length < kHeaderSize)
        return kPictureNoHeader;

    if (extended) {
        isExtended = true;
        version = f.u16(8);
    } else {
        version = f.u16(500);
    }

    // Bytes 0x77 0x00 give 119 and 0x77 0x01 give 375. Any other word without an extended format
    // code means the old header, for which hasVersionHeader stays false.
    if (word != 119 && word != 375 && !extended) {
        isVariant0 = true;
        return parseOldHeader(f) ? kPictureParsed : kPictureOldHeaderInvalid;
    }

    hasVersionHeader = true;
    // Byte 39 is the high byte of the format word: for a fixed header, 119 selects isVariant0 and
    // 375 selects isVariant1.
    isVariant0 = f.u8(39) == 0;
    isVariant1 = !isVariant0;

    const CCrc16 crc16;
    if (extended) {
        // The sum covers bytes 8 to 511. It starts behind its own field at 6, so the data checksum
        // at 0 is not covered either.
        if (crc16.compute(f.data + 8, kHeaderSize - 8) != f.u16(6))
            return kPictureCrcMismatch;
        parseHeaderExt(f);
        return kPictureParsed;
    }
    if (version == 0) {
        parseHeaderV0(f);
        return kPictureParsed;
    }
    if (version == 1) {
        // The sum covers bytes 0 to 501, version included, and ends just before its own field at
        // 502; the data checksum at 504 lies outside.
        if (crc16.compute(f.data, 502) != f.u16(502))
            return kPictureCrcMismatch;
        parseHeaderV1(f);
        return kPictureParsed;
    }
    return kPictureBadVersion;
}

// Serves the forms whose time arrives as milliseconds. The fixed and old headers go the other way
// and compute timeMs from their clock fields.
void CPictureInfo::setCalendarFrom(int64_t ms)
{
    // Out of range means no date: all fields become 0 instead of being converted.
    if (!calendarRange(ms)) {
        day = month = hour = minute = second = 0;
        year = millisecond = 0;
        return;
    }
    SystemTime st;
    CTimeStamp(ms).toLocalSystemTime(st);
    day = static_cast<uint8_t>(st.day);
    month = static_cast<uint8_t>(st.month);
    year = static_cast<uint16_t>(st.year);
    hour = static_cast<uint8_t>(st.hour);
    minute = static_cast<uint8_t>(st.minute);
    second = static_cast<uint8_t>(st.second);
    millisecond = static_cast<uint16_t>(st.milliseconds);
}

// The clock fields that the fixed and the old header share; the year counts from 1900.
void CPictureInfo::readClock(const Frame& f)
{
    hour = f.u8(1);
    minute = f.u8(2);
    day = f.u8(3);
    month = f.u8(4);
    // The byte is signed: 99 gives 1999, 127 gives 2027, and 200 stands for -56 and gives 1844.
    year = static_cast<uint16_t>(1900 + static_cast<int8_t>(f.u8(5)));
    second = f.u8(6);
}

void CPictureInfo::readFixedCommon(const Frame& f)
{
    readClock(f);
    // readClock leaves the milliseconds alone because the old header has none, so they must be set
    // here before setDate uses them.
    millisecond = f.u16(7);

    // A date that is no calendar date leaves the time at 0.
    CTimeStamp stamp;
    timeMs = stamp.setDate(day, month, year, hour, minute, second, millisecond, false) ? stamp.toMs() : 0;

    formatWord = f.u16(38);
    pictureType = f.u16(14);
    pictureNumber = f.u32(10);
    firstNumber = f.u32(40);
    lastNumber = f.u32(44);
    flags = f.u8(499);
    width = f.u16(364);
    height = f.u16(366);
    dataCrc = f.u32(504);
    cameraNumber = f.u8(48);
    // modifiedInHeader keeps the header's own mark apart, so that setModified can change modified
    // without losing it.
    modified = modifiedInHeader = f.u8(37) != 0;
    // The device name field ends at 37, where the modified flag is.
    cameraName = oemText(f.raw(50, kNameBytes), kNameBytes);
    deviceName = oemText(f.raw(16, 21), kNameBytes);
}

void CPictureInfo::readInfoLineAndText(const Frame& f)
{
    infoLine = oemText(f.raw(129, kInfoLineBytes), kInfoLineBytes);
    // The block is cleared first because the text may be shorter than an earlier one. At most 200
    // bytes go into its 201, so a closing 0 remains.
    textBlock.fill(0);
    std::string text = f.raw(210, kTextBlockBytes);
    std::memcpy(textBlock.data(), text.data(), text.size());
}

void CPictureInfo::parseHeaderV0(const Frame& f)
{
    readFixedCommon(f);
    readInfoLineAndText(f);
}

void CPictureInfo::parseHeaderV1(const Frame& f)
{
    readFixedCommon(f);
    // Relies on readFixedCommon having loaded flags from byte 499.
    flagBit2 = (flags & kFlagNoPrintTable) != 0;
    flagBit0 = (flags & kFlagFieldParity) != 0;
    suppressPrintTable = flagBit2;
    // The value 2 at byte 128 marks bytes 129 to 328 as a tagged list; otherwise the same area
    // holds the info line at 129 and free text from 210.
    if (f.u8(128) == 2) {
        if (!parseInfoTags(f.data + 129, kInfoListBytes)) {
            infoLine.clear();
            infoTexts.clear();
        }
    } else {
        readInfoLineAndText(f);
    }
    uint16_t count = f.u16(368);
    // A count above 32 is taken as no values rather than cut to 32. With 32 values the last one
    // ends at byte 497, before the flags at 499.
    valueCount = count > kMaxValues ? 0 : count;
    for (int i = 0; i < valueCount; ++i)
        values[i] = f.u32(370 + 4 * static_cast<size_t>(i));
}

bool CPictureInfo::parseOldHeader(const Frame& f)
{
    readClock(f);
    millisecond = 0;
    dataCrc = 0;
    formatWord = f.u16(38);
    pictureType = f.u16(30);
    // Only the value 1 marks the picture here, while the fixed header accepts any nonzero byte.
    modified = modifiedInHeader = f.u8(35) == 1;
    pictureNumber = f.u32(10);
    firstNumber = f.u32(36);
    lastNumber = f.u32(40);
    cameraNumber = f.u8(7);
    readInfoLineAndText(f);
    // The device name field ends at 30, where the picture type is.
    deviceName = oemText(f.raw(16, 14), kNameBytes);
    cameraName.clear();
    flagBit0 = true;

    // This header has no checksum, so plausible values take its place. The year test passes year
    // bytes 70 to 127, that is 1970 to 2027. On failure the fields already read stay set, but
    // parse reports the error.
    bool valid = firstNumber <= pictureNumber && pictureNumber <= lastNumber && pictureType <= 1 && day <= 31 &&
                 month <= 12 && year >= 1970 && year <= 2100 && hour <= 23 && minute <= 59 && second <= 59 &&
                 millisecond <= 1000;
    if (!valid)
        return false;
    // Day or month 0 pass the checks but name no date: the time stays 0.
    CTimeStamp stamp;
    timeMs = stamp.setDate(day, month, year, hour, minute, second, 0, false) ? stamp.toMs() : 0;
    return true;
}

void CPictureInfo::parseHeaderExt(const Frame& f)
{
    // The offset is signed and in seconds, and is needed for the time just below. With 3600, an
    // hour goes off for the zone and another for the fixed 3600000 ms, two hours in all.
    zoneSeconds = static_cast<int32_t>(f.u32(358));
    // The header time less its zone offset and one hour, moved from 1970 to
    // 1601; wrapping arithmetic, so absurd values cannot overflow.
    uint64_t t = f.u64(16);
    timeMs = static_cast<int64_t>(t - static_cast<uint64_t>(static_cast<int64_t>(zoneSeconds) * 1000) - 3600000u +
                                  static_cast<uint64_t>(CTimeStamp::kUnixEpochMs));
    // Must follow the assignment of timeMs, since the calendar fields are derived from it.
    setCalendarFrom(timeMs);

    sourceValue = f.u32(26);
    formatWord = f.u16(38);
    pictureType = f.u16(32);
    pictureNumber = f.u32(44);
    firstNumber = f.u32(60);
    lastNumber = f.u32(64);
    cameraNumber = f.u8(24);
    dataCrc = f.u32(0);
    dataOffset = f.u16(10);
    tableOffset = f.u16(12);
    listOffset = f.u16(14);
    listLength = f.u16(80);
    auxValue = f.u32(48);
    gopPosition = f.u64(52);
    dataBase = f.u64(68);
    frameCount = f.u32(40);
    setupLength = f.u16(284);
    setupData = f.data + 286;
    // The block runs from 286 and may take 72 bytes, up to 358, where the zone offset starts. A
    // longer length would reach into other fields, so it is dropped to 0.
    if (setupLength > kSetupMaxBytes) {
        Trace("picture record: set-up length %u exceeds its %zu-byte block, ignored\n", setupLength, kSetupMaxBytes);
        setupLength = 0;
    }
    uint32_t overrideLength = f.u32(362);
    // A nonzero length at 362 takes precedence over the one at 76.
    dataLength = overrideLength ? overrideLength : f.u32(76);

    modified = modifiedInHeader = false;
    // The flags, picture size and modified mark are set to fixed values for this form, not read
    // from the header.
    flags = 1;
    flagBit0 = true;
    width = 352;
    height = 288;

    extraList.clear();
    // The check is against the whole frame, so the list may lie beyond the 512 header bytes. A
    // list that does not fit is left empty rather than shortened.
    if (f.has(listOffset, listLength)) {
        extraList.assign(f.data + listOffset, listLength);
    } else {
        Trace("picture record: tagged list at %u, %u bytes, runs past the %zu-byte frame, ignored\n", listOffset,
              listLength, f.length);
    }
    hasExtraTags = extraList.length() > 4;

    // The field is 50 bytes wide, up to the set-up length at 284, but only its first 31 bytes are
    // kept.
    cameraName = oemText(f.raw(234, 50), kNameBytes);
    deviceName = oemText(f.raw(212, 22), kNameBytes);
    uint16_t count = f.u16(82);
    // As in the version-1 header, too large a count means none. 32 values from 84 end at 212,
    // exactly where the device name starts.
    valueCount = count > kMaxValues ? 0 : count;
    for (int i = 0; i < valueCount; ++i)
        values[i] = f.u32(84 + 4 * static_cast<size_t>(i));
}

void CPictureInfo::parseSnakeFrame(const Frame& f)
{
    timeMs = NowMs();
    setCalendarFrom(timeMs);
    flagBit0 = true;
    isVariant0 = true;
    isSnake = true;
    // A frame below 13 bytes: the values it does not hold are 0.
    snakeValue1 = f.u32(5);
    snakeValue2 = f.u32(9);
}

bool CPictureInfo::parseInfoBlock(const Frame& f)
{
    // The current time stands in when the block has no usable TIME chunk.
    timeMs = NowMs();
    // A length running past the frame: only the bytes there are parsed.
    size_t blockLength = f.u32(4);
    // Eight bytes go to the signature and the length. A 100-byte frame claiming 200 has 92
    // present, so 92 are parsed. The INT32_MAX bound keeps the cast to int below in range.
    size_t present = std::min<size_t>(f.length > 8 ? f.length - 8 : 0, INT32_MAX);
    if (blockLength > present) {
        Trace("picture record: INFO length %zu runs past the %zu-byte frame\n", blockLength, f.length);
        blockLength = present;
    }

    InfoBlockSink sink(timeMs);
    // Registrations left in the parser are removed before this call's sink is added.
    infoParser.clear();
    infoParser.addCallback(ox::fourCC("TIME"), &sink, InfoBlockSink::kTime);
    infoParser.addCallback(ox::fourCC("CMID"), &sink, InfoBlockSink::kCamera);
    infoParser.addCallback(ox::fourCC("CMNM"), &sink, InfoBlockSink::kCameraName);
    infoParser.addCallback(ox::fourCC("DVSN"), &sink, InfoBlockSink::kDeviceName);
    infoParser.addCallback(ox::fourCC("PTYP"), &sink, InfoBlockSink::kType);
    infoParser.addCallback(ox::fourCC("VSTD"), &sink, InfoBlockSink::kStandard);
    infoParser.addCallback(ox::fourCC("FPNR"), &sink, InfoBlockSink::kFirst);
    infoParser.addCallback(ox::fourCC("LPNR"), &sink, InfoBlockSink::kLast);
    infoParser.addCallback(ox::fourCC("APNR"), &sink, InfoBlockSink::kNumber);
    infoParser.addCallback(ox::fourCC("DTYP"), &sink, InfoBlockSink::kDataType);
    bool parsed = infoParser.parse(blockLength ? f.data + 8 : nullptr, static_cast<int>(blockLength));
    infoParser.clear(); // the sink lives on this stack frame only
    if (!parsed)
        return false;

    // The length is tested first because memcmp reads four bytes.
    if (sink.dataType && sink.dataTypeLength == 4) {
        for (const char* family : {"MPG2", "MPG4", "MJPG", "DCFM"})
            if (std::memcmp(sink.dataType, family, 4) == 0)
                isMpegFamily = true;
    }
    timeMs = sink.timeMs;
    setCalendarFrom(timeMs);
    // The casts keep the low bits, so the -1 of a missing type becomes 65535 and that of a missing
    // camera 255. The 64-bit picture numbers keep their lower 32 bits.
    pictureType = static_cast<uint16_t>(sink.pictureType);
    pictureNumber = static_cast<uint32_t>(sink.number);
    firstNumber = static_cast<uint32_t>(sink.first);
    lastNumber = static_cast<uint32_t>(sink.last);
    cameraNumber = static_cast<uint8_t>(sink.cameraId);
    cameraName = infoBlockText(sink.cameraName, kNameBytes);
    deviceName = infoBlockText(sink.deviceName, kNameBytes);
    flagBit2 = flagBit0 = true;
    width = 768;
    height = 576;
    return true;
}

bool CPictureInfo::parseInfoTags(const void* listData, size_t length)
{
    // The cap also guards the copy into textBlock at the end, which leaves its last byte 0.
    const size_t listBytes = std::min(length, kInfoListBytes);
    CParamList list;
    if (!listData || !list.attach(listData, listBytes))
        return false;
    // A list that starts with the end tag keeps the earlier infoTexts, though infoLine is still
    // replaced by an empty line.
    if (list.getTag() != CParamList::kEndTag)
        infoTexts.clear();

    std::string line; // CP850, at most 71 bytes
    for (;;) {
        uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag)
            break;
        const uint8_t* data = list.getItemData();
        size_t itemLength = list.getItemLength();
        if (data && itemLength) {
            std::string text;
            switch (tag) {
            // Region items are not read as text: they add nothing to the line but still get an
            // empty entry in infoTexts under their tag.
            case ox::kRegionTagKind2:
            case ox::kRegionTagGridBlock:
            case ox::kRegionTagGridList:
            case ox::kRegionTagKind1:
            case ox::kRegionTagKind0:
                break;
            case kTagStationList:
                text = stationText(data, itemLength);
                break;
            default: {
                // The item holds the text and its NUL.
                size_t n = 0;
                // The last byte is never taken, so a 5-byte item yields at most 4 characters. The
                // check for a nonzero length above keeps itemLength - 1 from wrapping.
                while (n < itemLength - 1 && data[n])
                    ++n;
                text.assign(reinterpret_cast<const char*>(data), n);
                break;
            }
            }
            // The blank is added only while there is room, so the line never exceeds 71 bytes and
            // the subtraction below cannot wrap.
            if (!text.empty() && !line.empty() && line.size() < kInfoLineBytes)
                line += ' ';
            line.append(text, 0, kInfoLineBytes - line.size());
            // emplace keeps the first text of a repeated tag, while the line receives each of
            // them. Station lists are left out because stationText has already stored their lines.
            if (tag != kTagStationList)
                infoTexts.emplace(tag, ox::cp850ToUtf8(text));
        }
        if (!list.next())
            break;
    }

    // Converted only once complete, so that the 71-byte limit counts CP850 bytes.
    infoLine = ox::cp850ToUtf8(line);
    extraSize = static_cast<int32_t>(list.position());
    hasExtraTags = true;
    textBlock.fill(0);
    // The raw bytes are copied whole, including whatever follows the end tag.
    std::memcpy(textBlock.data(), listData, listBytes);
    return true;
}

// The lines "Station <n>: <first text> <second text>" of a station list, each
// preceded by a blank; each line also goes into infoTexts under its index.
std::string CPictureInfo::stationText(const uint8_t* data, size_t length)
{
    std::string result;
    CParamList stations;
    if (!stations.attach(data, length))
        return result;
    do {
        if (stations.getTag() == CParamList::kEndTag)
            break;
        // In a do-while loop, continue goes to the condition, so next() still moves on to the
        // following item.
        if (stations.getTag() != kTagStationItem || !stations.getItemData())
            continue;
        // -1 means that no station number, or no text index, has been seen yet.
        int station = -1, previous = -1;
        std::string first, second;
        auto emit = [&](int index) {
            std::string stationLine = "Station " + std::to_string(station) + ": " + first + " " + second;
            result += " " + stationLine;
            // The key depends on the index, not the station number: index 2 gives 20010. An entry
            // already there is kept.
            infoTexts.emplace(kStationTagBase + 5 * index, ox::cp850ToUtf8(stationLine));
            first.clear();
            second.clear();
        };
        CParamList items;
        if (items.attach(stations.getItemData(), stations.getItemLength())) {
            do {
                uint16_t tag = items.getTag();
                if (tag == CParamList::kEndTag)
                    break;
                ox::ByteReader r(items.getItemData(), items.getItemLength());
                // A number counts only until one is set, and texts that come before it are
                // skipped.
                if (tag == kTagStationNumber && station == -1 && previous == -1) {
                    int16_t number = r.i16();
                    if (r.ok())
                        station = number;
                } else if (tag == kTagStationText && station != -1) {
                    int code = r.i16();
                    if (!r.ok())
                        continue;
                    // Each index spans five codes: code 1 is index 0, field 0; code 7 is index 1,
                    // field 1. Fields other than 0 and 1 are read but not used.
                    int index = (code - 1) / 5;
                    int field = (code - 1) % 5;
                    // A change of index finishes the previous line, which is written only when
                    // both of its texts are present.
                    if (previous != -1 && previous != index && !first.empty() && !second.empty())
                        emit(previous);
                    std::string text = r.fixedString(r.remaining());
                    if (field == 0)
                        first = text;
                    else if (field == 1)
                        second = text;
                    previous = index;
                }
            } while (items.next());
        }
        // No further index follows the last pair, so it has to be written here.
        if (!first.empty() && !second.empty())
            emit(previous);
    } while (stations.next());
    return result;
}

const std::string& CPictureInfo::getTimeText()
{
    // A time outside the calendar range gives an empty text. The returned reference is to the
    // member, so the next call changes what the caller sees.
    if (!calendarRange(timeMs)) {
        timeText.clear();
        return timeText;
    }
    CTimeStamp stamp(timeMs);
    std::string text = stamp.formatDate(0).str() + "  " + stamp.formatTime(true).str();
    timeText = text.substr(0, kTimeTextChars);
    return timeText;
}

bool CPictureInfo::isModified(uint32_t dataChecksum) const
{
    // A checksum of 0 on either side means there is nothing to compare. Old headers, SNAKE frames
    // and INFO blocks never set hasVersionHeader, so for them only the mark counts.
    if (hasVersionHeader && dataChecksum != 0 && dataCrc != 0)
        return modified || dataChecksum != dataCrc;
    return modified;
}

void CPictureInfo::setModified(bool flag)
{
    modified = flag || modifiedInHeader;
}

const uint8_t* CPictureInfo::getExtraData() const
{
    // The pointer refers to this object's own storage, so it must not be used across another
    // parse.
    return isExtended ? extraList.data() : textBlock.data();
}

int CPictureInfo::getExtraDataSize() const
{
    // extraSize is set by parseInfoTags alone, so a record with free text reports 0.
    return isExtended ? extraList.length() : extraSize;
}

void CPictureInfo::CopyTo(std::map<int, std::string>& target) const
{
    // The target is replaced as a whole, not merged with.
    target = infoTexts;
}
