/*
 * Rebuilds JPEG pictures from RTP fragments in one growing block. addPacket parses the payload
 * headers; the fragment at offset 0 starts a picture, takes over the output's block and puts a
 * JFIF header in front unless the data brings its own. appendFragment then copies each fragment to
 * its offset while cover records the bytes filled. On the marker packet, the fragment count and
 * the covered range decide whether finish hands the block to the output or the picture is dropped.
 * dropFrame ends each picture, complete or not, and clears the state for the next.
 */
#include "render/rtp/JpegAssembler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/jpeg/JpegDecoder.h"
#include "core/data/Buffer.h"
#include "core/data/ByteStream.h"
#include "core/data/MediaFormat.h"

namespace {

// Types in this range carry a four-byte restart header; less 64, they select the sampling just as
// the plain types do.
constexpr int kFirstRestartType = 64;
constexpr int kLastRestartType = 127;

// Zigzag position -> index in row order.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantisation tables in row order: luminance, chrominance.
constexpr uint8_t kQuantLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kQuantChroma[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Writes the standard table of `tableClassId` as a DHT segment of its own,
// taken from the one segment that holds all four.
void WriteHuffman(ox::ByteWriter& w, uint8_t tableClassId)
{
    const uint8_t* block = DefaultHuffmanBlock();
    size_t at = 4; // marker and length
    // Each table is a class and id byte, 16 counts and as many values as the counts add up to, so
    // the next one starts 17 + valueCount bytes on.
    while (at + 17 <= size_t(kDefaultHuffmanBlockBytes)) {
        const uint8_t* counts = block + at + 1;
        size_t valueCount = 0;
        for (int i = 0; i < 16; ++i)
            valueCount += counts[i];
        if (block[at] == tableClassId) {
            const uint8_t head[] = {0xFF, 0xC4};
            w.bytes(head, sizeof head);
            // The segment length includes its own two bytes but not the marker: a table of 12
            // values gives 31.
            w.u16BE(static_cast<uint16_t>(2 + 1 + 16 + valueCount));
            w.u8(tableClassId);
            w.bytes(counts, 16);
            w.bytes(counts + 16, valueCount);
            return;
        }
        at += 17 + valueCount;
    }
}

// The length 0x43 is 67: two length bytes, the id and 64 values. The table must already be in
// zigzag order, as JpegQuantTable writes it.
void WriteQuant(ox::ByteWriter& w, uint8_t id, const uint8_t table[64])
{
    const uint8_t head[] = {0xFF, 0xDB, 0x00, 0x43};
    w.bytes(head, sizeof head);
    w.u8(id);
    w.bytes(table, 64);
}

} // namespace

// Scales the base tables by a percentage: Q 50 gives 100 and leaves them unchanged, Q 25 gives 200
// and turns the first luminance value 16 into 32. At Q 99 the factor is 2 and 16 would round to 0,
// which is no valid divisor, so values are held to 1..255. Limiting Q first also keeps 0 out of
// the division.
void JpegQuantTable(int q, bool chroma, uint8_t out[64])
{
    q = std::clamp(q, 1, 99);
    const int factor = q < 50 ? 5000 / q : 200 - 2 * q;
    const uint8_t* base = chroma ? kQuantChroma : kQuantLuma;
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<uint8_t>(std::clamp((base[kZigzag[i]] * factor + 50) / 100, 1, 255));
}

// The fixed parts add up to kJfifHeaderBytes: 20 for the start, 2 * 69 for the quantisation
// tables, 432 for the Huffman tables, 19 for the frame header and 14 for the scan header make 623.
// A change to any segment must be carried over to that constant, which bounds the writer.
size_t WriteJfifHeader(uint8_t* out, int type, const uint8_t lumaTable[64], const uint8_t chromaTable[64],
                       int width8, int height8, int restartInterval)
{
    ox::ByteWriter w(out, kJfifHeaderBytes + kDriSegmentBytes);
    const uint8_t soiApp0[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                               0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    w.bytes(soiApp0, sizeof soiApp0);
    WriteQuant(w, 0, lumaTable);
    WriteQuant(w, 1, chromaTable);
    // The high digit is the class (0 DC, 1 AC), the low digit the table id. The scan header below
    // uses id 0 for the first component and id 1 for the other two.
    WriteHuffman(w, 0x00);
    WriteHuffman(w, 0x10);
    WriteHuffman(w, 0x01);
    WriteHuffman(w, 0x11);
    if (restartInterval > 0) {
        const uint8_t dri[] = {0xFF, 0xDD, 0x00, 0x04};
        w.bytes(dri, sizeof dri);
        w.u16BE(static_cast<uint16_t>(restartInterval));
    }
    const int baseType = type >= kFirstRestartType && type <= kLastRestartType ? type - kFirstRestartType : type;
    // Horizontal and vertical luminance factors: type 1 or 65 gives 2 by 2, type 2 or 66 gives 1
    // by 1, the others 2 by 1. Both chrominance components stay at 1 by 1.
    const uint8_t sampling = baseType == 1 ? 0x22 : baseType == 2 ? 0x11 : 0x21;
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    w.bytes(sof, sizeof sof);
    // The frame header wants the height before the width. The sizes come from single bytes, so 8 *
    // 255 = 2040 is the largest.
    w.u16BE(static_cast<uint16_t>(8 * height8));
    w.u16BE(static_cast<uint16_t>(8 * width8));
    const uint8_t components[] = {0x03, 0x00, sampling, 0x00, 0x01, 0x11, 0x01, 0x02, 0x11, 0x01};
    w.bytes(components, sizeof components);
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01,
                           0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
    w.bytes(sos, sizeof sos);
    return w.position();
}

CJpegAssembler::CJpegAssembler() = default;

CJpegAssembler::~CJpegAssembler()
{
    dropFrame();
}

void CJpegAssembler::reset()
{
    dropFrame();
}

// Frees the block unless finish has given it to an output. m_format and m_counter outlive the
// picture: the format is reused while the size stays the same, and the numbering runs on.
void CJpegAssembler::dropFrame()
{
    if (!m_handedOver)
        FreeBlock(m_block);
    m_block = nullptr;
    m_capacity = 0;
    m_handedOver = false;
    m_time = -1;
    m_headerBytes = 0;
    m_firstFrameNumber = 0;
    m_fragments = 0;
    m_highestEnd = 0;
    m_covered.clear();
}

// Keeps m_covered sorted, with a gap between neighbours. With 0..1000 and 2000..3000 present,
// adding 1000..2000 first joins the range before it, then the one after, and leaves 0..3000. Ends
// are exclusive, and an empty fragment adds no range.
void CJpegAssembler::cover(size_t begin, size_t end)
{
    if (begin >= end)
        return;
    auto at = std::lower_bound(m_covered.begin(), m_covered.end(), std::make_pair(begin, end));
    at = m_covered.insert(at, {begin, end});
    // Merges with the ranges before and after that touch or overlap it.
    if (at != m_covered.begin() && std::prev(at)->second >= at->first) {
        std::prev(at)->second = std::max(std::prev(at)->second, at->second);
        // erase invalidates iterators into the vector, so at is taken anew from its result, here
        // and in the loop.
        at = std::prev(m_covered.erase(at));
    }
    auto next = std::next(at);
    while (next != m_covered.end() && next->first <= at->second) {
        at->second = std::max(at->second, next->second);
        next = m_covered.erase(next);
        at = std::prev(next);
    }
}

bool CJpegAssembler::hasHole() const
{
    // Whole means exactly one range, from 0 to the highest end. Without any data there is no hole
    // either; addPacket rejects that case itself.
    return m_highestEnd > 0 &&
           (m_covered.size() != 1 || m_covered[0].first != 0 || m_covered[0].second != m_highestEnd);
}

bool CJpegAssembler::appendFragment(size_t fragmentOffset, const uint8_t* bytes, size_t n, int width8,
                                    int height8)
{
    // Three bytes per pixel, the uncompressed size. At 1920 x 1080 that is 6220800 and replaces
    // the 4 MiB minimum; at 640 x 480 it is 921600 and the minimum applies.
    const size_t pictureBytes = 3u * static_cast<size_t>(8 * width8) * static_cast<size_t>(8 * height8);
    const size_t limit = std::max(kMinFrameLimit, pictureBytes);
    const size_t end = fragmentOffset + n;
    if (end > limit)
        return false;
    const size_t destination = m_headerBytes + fragmentOffset;
    // The two extra bytes leave room for the end marker that finish may append without checking
    // the capacity.
    const size_t needed = destination + n + 2;
    if (m_capacity < needed) {
        // Grows by half to save copies, but not beyond the largest frame allowed: a 32000-byte
        // block that needs 33000 becomes 48000.
        const size_t size = std::max(needed, std::min(m_capacity + m_capacity / 2, m_headerBytes + limit + 2));
        // If this throws, m_block is still the old block, and dropFrame in addPacket's handler
        // frees it.
        uint8_t* block = NewBlock(size);
        if (m_block)
            std::memcpy(block, m_block, m_headerBytes + m_highestEnd);
        FreeBlock(m_block);
        m_block = block;
        m_capacity = size;
    }
    if (n)
        std::memcpy(m_block + destination, bytes, n);
    m_highestEnd = std::max(m_highestEnd, end);
    cover(fragmentOffset, end);
    // Fragments without data count too, because they take up a sequence number that the span in
    // addPacket includes.
    ++m_fragments;
    return true;
}

bool CJpegAssembler::finish(CBuffer& output, int width8, int height8)
{
    if (width8 == 0 || height8 == 0)
        return false;
    if (!m_format || m_format->width != 8 * width8 || m_format->height != 8 * height8)
        m_format = std::make_unique<CVideoFormat>(kMediaMjpeg, 8 * width8, 8 * height8, -1.0f);
    output.setFormat(m_format.get());
    size_t total = m_headerBytes + m_highestEnd;
    // Adds the end-of-image marker only when the sender left it out.
    if (total < 2 || m_block[total - 2] != 0xFF || m_block[total - 1] != 0xD9) {
        m_block[total++] = 0xFF;
        m_block[total++] = 0xD9;
    }
    output.data = m_block;
    output.offset = 0;
    output.length = static_cast<int32_t>(total);
    output.capacity = static_cast<int32_t>(m_capacity);
    output.timeMs = m_time;
    output.flags |= CBuffer::kSync;
    // From here on the output owns the block, and dropFrame must not free it.
    m_handedOver = true;
    return true;
}

int CJpegAssembler::addPacket(CBuffer& packet, CBuffer& output)
{
    try {
        const PayloadView payload = PacketPayload(packet);
        ox::ByteReader r(payload.bytes, payload.size);
        // The main header is eight bytes: this one, which is unused, three of offset, then type,
        // Q, width and height.
        r.u8();
        const size_t fragmentOffset = r.u24BE();
        const int type = r.u8();
        const int q = r.u8();
        const int width8 = r.u8();
        const int height8 = r.u8();
        if (r.failed()) {
            dropFrame();
            return kFrameError;
        }
        int restartInterval = 0;
        if (type >= kFirstRestartType && type <= kLastRestartType) {
            restartInterval = r.u16BE();
            // Unused, but it has to be read so that r stands at the bytes after the restart
            // header.
            r.u16BE();
            if (r.failed()) {
                dropFrame();
                return kFrameError;
            }
        }
        // A new time means the previous picture never got its marker packet; its block is freed
        // and no result reports it.
        if (m_fragments > 0 && m_time != packet.timeMs)
            dropFrame();

        if (fragmentOffset != 0) {
            // Without the fragment at offset 0 the header length, and so the place of the data, is
            // unknown. Packets are consumed until a picture starts.
            if (m_fragments == 0) {
                dropFrame();
                return kNeedMore;
            }
        } else {
            dropFrame();
            m_firstFrameNumber = packet.frameNumber;
            // The minimum size also guarantees room for the header, at most 623 + 6 = 629 bytes.
            if (output.data && output.capacity >= static_cast<int32_t>(kMinBlockBytes)) {
                m_block = output.data;
                m_capacity = static_cast<size_t>(output.capacity);
            } else {
                FreeBlock(output.data);
                m_block = NewBlock(kMinBlockBytes);
                m_capacity = kMinBlockBytes;
            }
            // The assembler owns the block until finish hands it back; a pointer left in output
            // would let it be freed twice.
            output.data = nullptr;
            output.capacity = 0;
            m_time = packet.timeMs;
            // The data starts with a JPEG start marker and brings its own header: m_headerBytes
            // stays 0 and the fragments form the file as they are.
            const bool ownHeaders = r.remaining() >= 2 && r.current()[0] == 0xFF && r.current()[1] == 0xD8;
            if (!ownHeaders) {
                uint8_t luma[64];
                uint8_t chroma[64];
                // Below 100, Q stands for computed tables; from 100 on, the tables follow in the
                // payload, after a header of their own.
                if (q < 100) {
                    JpegQuantTable(q, false, luma);
                    JpegQuantTable(q, true, chroma);
                } else {
                    r.u8();
                    const int precision = r.u8();
                    const size_t tableBytes = r.u16BE();
                    // 8-bit tables only: one table for both components, or two.
                    if (r.failed() || precision != 0 || (tableBytes != 64 && tableBytes != 128) ||
                        tableBytes > r.remaining()) {
                        dropFrame();
                        return kFrameError;
                    }
                    r.bytes(luma, 64);
                    if (tableBytes == 128)
                        r.bytes(chroma, 64);
                    else
                        std::memcpy(chroma, luma, 64);
                }
                m_headerBytes = WriteJfifHeader(m_block, type, luma, chroma, width8, height8, restartInterval);
            }
        }
        const size_t dataBytes = r.remaining();
        if (!appendFragment(fragmentOffset, r.current(), dataBytes, width8, height8)) {
            dropFrame();
            return kFrameError;
        }
        if (!(packet.flags & CBuffer::kRtpMarker))
            return kNeedMore;
        // The last packet may carry no data; the frame needs some.
        if (m_highestEnd == 0) {
            dropFrame();
            return kFrameError;
        }
        // From first number 65534 to last number 1 the distance is 3, so four fragments are
        // needed. The count reveals lost packets, hasHole reveals offsets that do not join up.
        const int64_t span = SequenceDistance(m_firstFrameNumber, packet.frameNumber) + 1;
        if (m_fragments == span && !hasHole() && finish(output, width8, height8)) {
            // Complete pictures get their own running number in place of the packet numbers.
            output.frameNumber = m_counter++;
            // The block now belongs to the output; dropFrame only clears the remaining state.
            m_block = nullptr;
            m_capacity = 0;
            dropFrame();
            return kFrameComplete;
        }
        output.data = nullptr;
        output.capacity = 0;
        dropFrame();
        return kNeedMore;
    } catch (const std::bad_alloc&) {
        dropFrame();
        return kFrameError;
    }
}
