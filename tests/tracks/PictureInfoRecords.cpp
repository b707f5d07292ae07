/*
 * Builds picture headers, info chunks and tagged lists as byte vectors for tests to feed to
 * readers. The header writers start from a zeroed block of kHeaderSize bytes and place fields at
 * fixed offsets, so whatever is not written stays zero. Where a header has a CRC, it is computed
 * after the fields it covers. Override and spoil settings produce headers that contradict
 * themselves on purpose. The other writers append to growing vectors, so their calls determine the
 * byte order.
 */
#include "PictureInfoRecords.h"

#include <algorithm>
#include <cstring>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"

namespace recwrite {

namespace {

// Cuts the text to width and adds no terminator. Shorter text ends in the zeros already in the
// header, while text that fills the field runs straight up to the next one.
void putText(std::vector<uint8_t>& h, size_t offset, const std::string& text, size_t width)
{
    size_t n = std::min(text.size(), width);
    std::memcpy(h.data() + offset, text.data(), n);
}

void putU16(std::vector<uint8_t>& h, size_t offset, uint16_t v)
{
    ox::ByteWriter w(h.data() + offset, 2);
    w.u16(v);
}

} // namespace

std::vector<uint8_t> writeFixedHeader(const FixedHeader& f)
{
    std::vector<uint8_t> h(kHeaderSize, 0);
    ox::ByteWriter w(h.data(), h.size());
    w.u8(0);
    w.u8(f.hour);
    w.u8(f.minute);
    w.u8(f.day);
    w.u8(f.month);
    w.u8(static_cast<uint8_t>(f.yearSince1900));
    w.u8(f.second);
    w.u16(f.millisecond);
    // Fills offset 9 so that the picture number lands at 10.
    w.u8(0);
    w.u32(f.pictureNumber); // 10
    w.u16(f.pictureType);   // 14
    putText(h, 16, f.deviceName, 21);
    h[37] = f.modified;
    h[38] = 0x77;
    h[39] = f.variant;
    ox::ByteWriter w40(h.data() + 40, 10);
    w40.u32(f.firstNumber);
    w40.u32(f.lastNumber);
    w40.u8(f.camera);
    putText(h, 50, f.cameraName, 78);
    h[128] = f.infoKind;
    putText(h, 129, f.infoText, 81);
    // Ends at 363, just before the width. A list, cut to 200 bytes, covers 129 to 328, so free
    // text from 329 on survives beneath it.
    putText(h, 210, f.freeText, 154);
    // A list runs over the text fields; it is what the reader takes then.
    if (!f.infoList.empty())
        std::memcpy(h.data() + 129, f.infoList.data(), std::min<size_t>(f.infoList.size(), 200));
    ox::ByteWriter w364(h.data() + 364, 6);
    w364.u16(f.width);
    w364.u16(f.height);
    // 0xFFFF means no override, so that count cannot be requested through it. The count is not
    // limited to what is stored: 40 values give a count of 40, but only 32 are written.
    uint16_t count = f.valueCountOverride != 0xFFFF ? f.valueCountOverride : static_cast<uint16_t>(f.values.size());
    // Other versions leave the count and the value area zero.
    if (f.version == 1) {
        w364.u16(count);
        ox::ByteWriter wv(h.data() + 370, 128);
        for (size_t i = 0; i < f.values.size() && i < 32; ++i)
            wv.u32(f.values[i]);
    }
    h[499] = f.flags;
    putU16(h, 500, f.version);
    ox::ByteWriter w504(h.data() + 504, 4);
    w504.u32(f.dataCrc);
    // Covers bytes 0 to 501, so flags and version must already be set. The data CRC at 504 lies
    // outside it.
    uint16_t crc = CCrc16().compute(h.data(), 502);
    // The XOR constant is not zero, so a spoiled CRC always differs from the right one.
    putU16(h, 502, f.spoilCrc ? static_cast<uint16_t>(crc ^ 0x1234) : crc);
    return h;
}

// This layout gets neither a version nor a CRC; bytes 410 to the end stay zero.
std::vector<uint8_t> writeOldHeader(const OldHeader& o)
{
    std::vector<uint8_t> h(kHeaderSize, 0);
    h[1] = o.hour;
    h[2] = o.minute;
    h[3] = o.day;
    h[4] = o.month;
    h[5] = static_cast<uint8_t>(o.yearSince1900);
    h[6] = o.second;
    h[7] = o.camera;
    ox::ByteWriter w10(h.data() + 10, 4);
    w10.u32(o.pictureNumber);
    putText(h, 16, o.deviceName, 14);
    putU16(h, 30, o.pictureType);
    h[35] = o.modified;
    ox::ByteWriter w36(h.data() + 36, 10);
    w36.u32(o.firstNumber);
    w36.u32(o.lastNumber);
    putText(h, 129, o.infoText, 81);
    putText(h, 210, o.freeText, 200);
    return h;
}

std::vector<uint8_t> writeExtHeader(const ExtHeader& e)
{
    std::vector<uint8_t> h(kHeaderSize, 0);
    ox::ByteWriter w(h.data(), h.size());
    w.u32(e.dataCrc);     // 0
    w.u16(0);             // 4
    // Placeholder that keeps the following offsets right; the CRC replaces it at the end.
    w.u16(0);             // 6: CRC-16, below
    w.u16(e.version);     // 8
    w.u16(e.dataOffset);  // 10
    w.u16(e.tableOffset); // 12
    w.u16(e.listOffset);  // 14
    w.u64(e.timeMs1970);  // 16
    w.u8(e.camera);       // 24
    w.u8(0);
    w.u32(e.sourceValue); // 26
    w.u16(0);
    w.u16(e.pictureType); // 32
    w.u32(0);
    w.u8(e.formatCode);   // 38
    w.u8(e.variant);
    w.u32(e.frameCount);    // 40
    w.u32(e.pictureNumber); // 44
    w.u32(e.auxValue);      // 48
    w.u64(e.gopPosition);   // 52
    w.u32(e.firstNumber);   // 60
    w.u32(e.lastNumber);    // 64
    w.u64(e.dataBase);      // 68
    w.u32(e.dataLength);    // 76
    w.u16(e.listLength);    // 80
    w.u16(e.valueCountOverride != 0xFFFF ? e.valueCountOverride : static_cast<uint16_t>(e.values.size())); // 82
    // All 32 slots are written, unused ones as zero, so the area always ends at 211. Further
    // values are dropped, although the count above still includes them.
    for (size_t i = 0; i < 32; ++i)
        w.u32(i < e.values.size() ? e.values[i] : 0); // 84..211
    putText(h, 212, e.deviceName, 22);
    putText(h, 234, e.cameraName, 50);
    // At most 72 bytes fit between 286 and the zone field at 358. The override changes only the
    // stored length, not the bytes copied.
    size_t setupBytes = std::min<size_t>(e.setup.size(), 72);
    putU16(h, 284, e.setupLengthOverride != 0xFFFF ? e.setupLengthOverride : static_cast<uint16_t>(setupBytes));
    if (setupBytes)
        std::memcpy(h.data() + 286, e.setup.data(), setupBytes);
    ox::ByteWriter w358(h.data() + 358, 13);
    w358.i32(e.zoneSeconds);
    w358.u32(e.dataLengthOverride);
    w358.u32(e.frameMask);
    w358.u8(e.recordSize);
    // Covers byte 8 to the end of the header, so it must follow every field there. It leaves out
    // itself and the data CRC at 0.
    uint16_t crc = CCrc16().compute(h.data() + 8, 504);
    putU16(h, 6, e.spoilCrc ? static_cast<uint16_t>(crc ^ 0x0F0F) : crc);
    return h;
}

// Appends a 32-bit length and the data to its own copy of the header: 512 header bytes and 488
// data bytes give a record of 1004.
std::vector<uint8_t> withData(std::vector<uint8_t> header, const std::vector<uint8_t>& data)
{
    ox::ByteWriter w(header);
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data.data(), data.size());
    return header;
}

std::vector<uint8_t> writeSnake(uint32_t value1, uint32_t value2)
{
    std::vector<uint8_t> out;
    ox::ByteWriter w(out);
    // Five characters without a terminator, which makes the whole block 13 bytes.
    w.bytes("SNAKE", 5);
    w.u32(value1);
    w.u32(value2);
    return out;
}

// The length counts only the payload, not the eight bytes of tag and length, and no padding
// follows. The tag array holds four characters plus the literal's terminator.
void addChunk(std::vector<uint8_t>& out, const char (&tag)[5], const void* data, size_t length)
{
    ox::ByteWriter w(out);
    w.u32(ox::fourCC(tag));
    w.i32(static_cast<int32_t>(length));
    w.bytes(data, length);
}

void addChunkU32(std::vector<uint8_t>& out, const char (&tag)[5], uint32_t value)
{
    uint8_t b[4];
    ox::ByteWriter(b, 4).u32(value);
    addChunk(out, tag, b, 4);
}

void addChunkU64(std::vector<uint8_t>& out, const char (&tag)[5], uint64_t value)
{
    uint8_t b[8];
    ox::ByteWriter(b, 8).u64(value);
    addChunk(out, tag, b, 8);
}

void addChunkText(std::vector<uint8_t>& out, const char (&tag)[5], const std::string& text)
{
    // The terminating zero is part of the payload, so "ab" is stored with length 3.
    addChunk(out, tag, text.c_str(), text.size() + 1);
}

std::vector<uint8_t> writeInfoBlock(const std::vector<uint8_t>& chunks)
{
    std::vector<uint8_t> out;
    ox::ByteWriter w(out);
    w.bytes("INFO", 4);
    // Counts the chunks only, without the eight bytes before them.
    w.u32(static_cast<uint32_t>(chunks.size()));
    w.bytes(chunks.data(), chunks.size());
    return out;
}

// Items put the length before the tag, the reverse of a chunk. The length field has 16 bits, so
// payloads must stay within 65535 bytes to be described correctly. Returning the writer allows
// chained calls.
ListWriter& ListWriter::add(uint16_t tag, const void* data, size_t length)
{
    ox::ByteWriter w(m_items);
    w.u16(static_cast<uint16_t>(length));
    w.u16(tag);
    w.bytes(data, length);
    return *this;
}

ListWriter& ListWriter::addU16(uint16_t tag, uint16_t value)
{
    uint8_t b[2];
    ox::ByteWriter(b, 2).u16(value);
    return add(tag, b, 2);
}

ListWriter& ListWriter::addText(uint16_t tag, const std::string& text)
{
    return add(tag, text.c_str(), text.size() + 1);
}

ListWriter& ListWriter::addList(uint16_t tag, const ListWriter& inner)
{
    // bytes() closes the inner list with its own end item, so even an empty inner list gives a
    // 4-byte payload.
    std::vector<uint8_t> b = inner.bytes();
    return add(tag, b.data(), b.size());
}

ListWriter& ListWriter::addCodeText(uint16_t tag, uint16_t code, const std::string& text)
{
    std::vector<uint8_t> b;
    ox::ByteWriter w(b);
    w.u16(code);
    // The code counts towards the item's length: "ab" gives 2 + 3 = 5 bytes.
    w.bytes(text.c_str(), text.size() + 1);
    return add(tag, b.data(), b.size());
}

std::vector<uint8_t> ListWriter::bytes() const
{
    // The end item, length 0 and tag 0xFFFF, goes into a copy. m_items stays open, so more items
    // can be added after this call.
    std::vector<uint8_t> out = m_items;
    ox::ByteWriter w(out);
    w.u16(0);
    w.u16(0xFFFF);
    return out;
}

} // namespace recwrite
