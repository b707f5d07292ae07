// CPictureInfo: the one reader of picture records.
//
// A picture record is a 512-byte little-endian header, a u32 data length and
// the data. The header comes in three forms (fixed with version, old,
// extended); a "SNAKE" frame or an "INFO" block of tagged chunks may stand in
// for it. parse() turns any of them into one set of picture information.
//
// Texts: names and the info line are CP850 in the record and UTF-8 here; their
// limits (31 and 71) count CP850 bytes. textBlock keeps the record's raw bytes
// (free text or tagged info list), since search criteria are compared with
// them in CP850.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/data/ByteBuffer.h"
#include "core/data/ChunkMessage.h"

// Results of CPictureInfo::parse. Every result of 0 or below means the frame
// holds no picture.
enum PictureParseResult : int {
    kPictureParsed = 1,
    kPictureNoFrame = -1,            // no frame (null); for the GOP index also: not an extended header
    kPictureBadVersion = -3,         // fixed header with a version other than 0 and 1
    kPictureCrcMismatch = -4,        // CRC-16 of a version-1 or an extended header does not match
    kPictureOldHeaderInvalid = -11,  // old header failing its value checks
    kPictureBadInfoBlock = -912,     // "INFO" block whose chunks cannot be parsed
    kPictureNoHeader = -913,         // fewer than 512 bytes, neither "SNAKE" nor "INFO"
    kPictureTooShort = -914,         // fewer than 6 bytes
};

class CPictureInfo {
public:
    static constexpr size_t kHeaderSize = 512;
    static constexpr size_t kNameBytes = 31;      // camera and device names, CP850 bytes
    static constexpr size_t kInfoLineBytes = 71;  // info line, CP850 bytes
    static constexpr size_t kTextBlockBytes = 200;
    static constexpr size_t kInfoListBytes = 200; // tagged info list of a version-1 header
    static constexpr size_t kTimeTextChars = 47;
    static constexpr int kMaxValues = 32;
    static constexpr size_t kSetupMaxBytes = 72;  // decoder set-up block of an extended header
    static constexpr int kStationTagBase = 20000; // station lines in infoTexts: base + 5 × station index

    // Format codes of the extended header.
    static constexpr uint8_t kFormatMpeg2 = '2';
    static constexpr uint8_t kFormatMpeg4 = '4';
    static constexpr uint8_t kFormatH264 = 'h';
    static constexpr uint8_t kFormatMjpeg = 'j';
    static bool isExtendedFormat(uint8_t formatCode);

    CPictureInfo();
    virtual ~CPictureInfo();
    CPictureInfo(const CPictureInfo&) = default;
    CPictureInfo& operator=(const CPictureInfo&) = default;

    // Fills the information from a frame; kPictureParsed or a negative code.
    // After any other result the information is not to be used.
    int parse(const void* frame, size_t length);

    // Reads a tagged info list (at most 200 bytes of `length`) into infoLine,
    // infoTexts, textBlock and extraSize; false (nothing changed) when the list
    // cannot be attached.
    bool parseInfoTags(const void* list, size_t length);

    // "<date>  <time with milliseconds>" of timeMs in the process-wide date
    // style; also kept in timeText.
    const std::string& getTimeText();

    // The picture counts as modified when marked so, or when a data checksum
    // is given that differs from the header's (both non-zero, version header).
    bool isModified(uint32_t dataChecksum) const;
    // A mark carried by the header itself stays set.
    void setModified(bool flag);

    // The extended header's tagged list, else textBlock; and its size.
    const uint8_t* getExtraData() const;
    int getExtraDataSize() const;

    void CopyTo(std::map<int, std::string>& target) const;

    // ---- the parsed information ----
    bool hasVersionHeader = false;
    uint16_t version = 0;
    uint8_t day = 0, month = 0;
    uint16_t year = 0;
    uint8_t hour = 0, minute = 0, second = 0;
    uint16_t millisecond = 0;
    int64_t timeMs = 0;               // milliseconds since 1601
    uint8_t formatCode = 0;
    uint32_t pictureNumber = 0, firstNumber = 0, lastNumber = 0;
    uint8_t flags = 0;
    uint16_t formatWord = 0;
    uint16_t pictureType = 0;
    bool modified = false;
    bool modifiedInHeader = false;
    bool isVariant0 = false, isVariant1 = false;
    bool flagBit2 = false, flagBit0 = false;
    // Bit 2 of a version-1 header's flags: the printed page leaves out the
    // picture's text table. The print reads and clears it.
    bool suppressPrintTable = false;
    uint8_t cameraNumber = 0;
    std::string cameraName, deviceName;   // UTF-8, at most 31 CP850 characters
    std::string infoLine;                 // UTF-8, at most 71 CP850 characters
    std::map<int, std::string> infoTexts; // UTF-8, by tag
    CByteBuffer extraList;
    std::array<uint8_t, kTextBlockBytes + 1> textBlock{};
    int32_t extraSize = 0;
    uint16_t width = 0, height = 0;
    uint32_t dataCrc = 0;
    std::string timeText;
    int32_t valueCount = 0;
    std::array<uint32_t, kMaxValues> values{};
    bool hasExtraTags = false;
    bool isSnake = false;
    uint32_t snakeValue1 = 0, snakeValue2 = 0;
    CChunkParser infoParser;
    bool isMpegFamily = false;
    bool isExtended = false;
    uint16_t dataOffset = 0, tableOffset = 0, listOffset = 0, listLength = 0;
    int32_t zoneSeconds = 0;
    uint32_t sourceValue = 0;
    uint32_t dataLength = 0;
    uint64_t dataBase = 0;
    uint32_t frameCount = 0;
    uint32_t auxValue = 0;
    uint64_t gopPosition = 0;
    const uint8_t* setupData = nullptr; // into the last frame parsed; valid while it is
    uint16_t setupLength = 0;
    // Region rectangles (left, top, right, bottom) in a coordinate range of
    // regionWidth x regionHeight; filled by the stream decoder.
    uint16_t regionWidth = 0, regionHeight = 0;
    std::vector<std::array<int32_t, 4>> regionRects;

private:
    struct Frame;
    void reset();
    void parseHeaderV0(const Frame& f);
    void parseHeaderV1(const Frame& f);
    void parseHeaderExt(const Frame& f);
    bool parseOldHeader(const Frame& f);
    void parseSnakeFrame(const Frame& f);
    bool parseInfoBlock(const Frame& f);
    void readClock(const Frame& f);
    void readFixedCommon(const Frame& f);
    void readInfoLineAndText(const Frame& f);
    void setCalendarFrom(int64_t ms);
    std::string stationText(const uint8_t* data, size_t length);
};
