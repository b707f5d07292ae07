// Writers of picture records in every header form, for tests and the GOP
// record tool. They write field by field with their own code (not the reader's)
// so a fault in the reader cannot hide behind the same fault in the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recwrite {

constexpr size_t kHeaderSize = 512;

// Fixed header with version (format code 0x77, variant 0 or 1).
struct FixedHeader {
    uint8_t hour = 12, minute = 0, day = 5, month = 3;
    int8_t yearSince1900 = 124;
    uint8_t second = 1;
    uint16_t millisecond = 250;
    uint32_t pictureNumber = 100;
    uint16_t pictureType = 0;
    std::string deviceName = "DEVICE"; // CP850 bytes, written as they are
    uint8_t modified = 0;
    uint8_t variant = 0;               // byte 39
    uint32_t firstNumber = 1, lastNumber = 200;
    uint8_t camera = 3;
    std::string cameraName = "Camera";
    uint8_t infoKind = 0;              // version 1: 2 = tagged info list at 129
    std::string infoText;              // at 129 (infoKind != 2)
    std::vector<uint8_t> infoList;     // at 129 (infoKind == 2), at most 200 bytes
    std::string freeText;              // at 210
    uint16_t width = 704, height = 576;
    std::vector<uint32_t> values;      // version 1: count at 368, values at 370
    uint16_t valueCountOverride = 0xFFFF; // written instead of values.size() when set
    uint8_t flags = 0;
    uint16_t version = 1;
    uint32_t dataCrc = 0;
    bool spoilCrc = false;             // version 1: store a wrong CRC-16
};
std::vector<uint8_t> writeFixedHeader(const FixedHeader& h);

// Old header: no version field; format word any but 119/375 and not extended.
struct OldHeader {
    uint8_t hour = 8, minute = 30, day = 17, month = 6;
    int8_t yearSince1900 = 99;
    uint8_t second = 45;
    uint8_t camera = 2;
    uint32_t pictureNumber = 50;
    std::string deviceName = "OLDDEV";
    uint16_t pictureType = 1;
    uint8_t modified = 0;              // byte 35
    uint32_t firstNumber = 10, lastNumber = 90; // bytes 38-39, the high half of the first
                                                // number, are read as the format word
    std::string infoText;
    std::string freeText;
};
std::vector<uint8_t> writeOldHeader(const OldHeader& h);

// Extended header (format code '2', '4', 'h' or 'j').
struct ExtHeader {
    uint32_t dataCrc = 0;
    uint16_t version = 1;
    uint16_t dataOffset = 512;
    uint16_t tableOffset = 512;
    uint16_t listOffset = 512;
    uint64_t timeMs1970 = 0;
    uint8_t camera = 1;
    uint32_t sourceValue = 0;
    uint16_t pictureType = 0;
    uint8_t formatCode = 'h';
    uint8_t variant = 0;
    uint32_t frameCount = 0;
    uint32_t pictureNumber = 0;
    uint32_t auxValue = 0;
    uint64_t gopPosition = 0;
    uint32_t firstNumber = 0, lastNumber = 0;
    uint64_t dataBase = 0;
    uint32_t dataLength = 0;
    uint16_t listLength = 0;
    std::vector<uint32_t> values;
    uint16_t valueCountOverride = 0xFFFF;
    std::string deviceName = "EXTDEV";
    std::string cameraName = "ExtCam";
    std::vector<uint8_t> setup;        // at most 72 bytes are stored
    uint16_t setupLengthOverride = 0xFFFF;
    int32_t zoneSeconds = 0;
    uint32_t dataLengthOverride = 0;
    uint32_t frameMask = 0;
    uint8_t recordSize = 36;
    bool spoilCrc = false;
};
std::vector<uint8_t> writeExtHeader(const ExtHeader& h);

// A whole record: header, u32 data length, data.
std::vector<uint8_t> withData(std::vector<uint8_t> header, const std::vector<uint8_t>& data);

// "SNAKE" + two u32.
std::vector<uint8_t> writeSnake(uint32_t value1, uint32_t value2);

// Tagged chunks {u32 tag, i32 length, data} and an "INFO" block around them.
void addChunk(std::vector<uint8_t>& out, const char (&tag)[5], const void* data, size_t length);
void addChunkU32(std::vector<uint8_t>& out, const char (&tag)[5], uint32_t value);
void addChunkU64(std::vector<uint8_t>& out, const char (&tag)[5], uint64_t value);
void addChunkText(std::vector<uint8_t>& out, const char (&tag)[5], const std::string& text);
std::vector<uint8_t> writeInfoBlock(const std::vector<uint8_t>& chunks);

// Tagged parameter lists: {u16 length, u16 tag, data}..., end item 00 00 FF FF.
class ListWriter {
public:
    ListWriter& add(uint16_t tag, const void* data, size_t length);
    ListWriter& addU16(uint16_t tag, uint16_t value);
    ListWriter& addText(uint16_t tag, const std::string& text); // with its NUL
    ListWriter& addList(uint16_t tag, const ListWriter& inner);
    ListWriter& addCodeText(uint16_t tag, uint16_t code, const std::string& text);
    // The items followed by the end item.
    std::vector<uint8_t> bytes() const;
    size_t itemBytes() const { return m_items.size(); }

private:
    std::vector<uint8_t> m_items;
};

} // namespace recwrite
