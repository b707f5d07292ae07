/*
 * Takes a JPEG from behind a 516-byte record head and turns it into 32-bit pixels in the codec's
 * output buffer. decodeBytes asks the decoder for the picture size, grows the buffer if needed,
 * decodes into it and then widens the pixels in place. JpegComponentCount tells that last step
 * whether the decoded pixels take one byte or three. A failed decodeBytes leaves its reason in
 * m_lastResult.
 */
#include "render/codec/CodecJpeg.h"

#include <algorithm>

#include "codecs/jpeg/JpegFile.h"
#include "core/data/ByteStream.h"
#include "render/picture/FrameSlot.h"

namespace ox {

namespace {

constexpr size_t kRecordHead = 516;


uint8_t clampByte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

} // namespace

// Walks the marker segments after the start marker until a frame header turns up. Segment lengths
// are big-endian and count their own two bytes: a length of 16 at offset 2 puts the next marker at
// 2 + 2 + 16 = 20.
int JpegComponentCount(const uint8_t* data, size_t length)
{
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= length) {
        if (data[at] != 0xFF)
            return 0;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const size_t segment = static_cast<size_t>(data[at + 2] << 8 | data[at + 3]);
        // A length below 2 could not cover its own bytes, and one past the end would lead the walk
        // out of the data. The loop condition keeps this subtraction from wrapping.
        if (segment < 2 || segment > length - at - 2)
            return 0;
        // Frame headers SOF0-SOF15, except DHT (C4), JPG (C8) and DAC (CC).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return segment >= 8 ? data[at + 9] : 0;
        // Compressed scan data cannot be walked as segments, so the search ends here.
        if (marker == 0xDA || marker == 0xD9)
            return 0;
        at += 2 + segment;
    }
    return 0;
}

bool CCodecJpeg::open()
{
    if (!allocOutput(kJpegOutputBytes))
        return false;
    m_capacityWidth = m_lineLength = 768;
    m_capacityHeight = m_height = 288;
    return true;
}

bool CCodecJpeg::decode(CFrameSlot& frame, CPictureInfo&)
{
    return decodeBytes(frame.data(), frame.length());
}

bool CCodecJpeg::decodeBytes(const uint8_t* frame, size_t length)
{
    if (!frame || length < kRecordHead) {
        m_lastResult = kJpegFrameTooShort;
        return false;
    }
    // The stored length is cut to the bytes behind the head, so the decoder is not told of more
    // than the frame holds.
    const size_t n = std::min<size_t>(length - kRecordHead, ByteReader(frame + 512, 4).u32());
    JpegMemorySource source;
    source.data = frame + kRecordHead;
    source.length = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));

    // The picture's size first: the output grows to it, up to the largest
    // picture shown.
    int32_t size[2] = {0, 0};
    if (DecodeJpegFromMemory(&source, nullptr, size) != 1 || size[0] <= 0 || size[1] <= 0) {
        m_lastResult = kJpegUnreadable;
        return false;
    }
    if (size[0] > kJpegMaxWidth || size[1] > kJpegMaxHeight) {
        m_lastResult = kJpegTooLarge;
        return false;
    }
    const size_t pixels = static_cast<size_t>(size[0]) * static_cast<size_t>(size[1]);
    // The buffer is replaced just when it is too small; later, smaller pictures reuse it.
    if (outputBytes() < pixels * 4) {
        if (!allocOutput(pixels * 4)) {
            m_lastResult = kJpegNoMemory;
            return false;
        }
        m_capacityWidth = std::max(m_capacityWidth, size[0]);
        m_capacityHeight = std::max(m_capacityHeight, size[1]);
    }
    uint8_t* out = outputBuffer();
    if (!out) {
        m_lastResult = kJpegNoMemory;
        return false;
    }
    JpegMemoryDestination destination;
    destination.buffer = out;
    destination.capacity = static_cast<int32_t>(std::min<size_t>(outputBytes(), INT32_MAX));
    const int32_t result = DecodeJpegFromMemory(&source, &destination, size);
    m_lineLength = size[0];
    m_height = size[1];
    if (result != 1) {
        m_lastResult = kJpegUnreadable;
        return false;
    }
    // In place from the last pixel to the first: a 3-byte (or grey) pixel
    // becomes 0x00RRGGBB with the levels added.
    const int components = JpegComponentCount(source.data, static_cast<size_t>(source.length)) == 1 ? 1 : 3;
    // Going backwards keeps unread source bytes intact: pixel 5 is read from bytes 15-17 and
    // written to 20-23, while pixels 0-4 still wait in bytes 0-14.
    for (size_t i = pixels; i-- > 0;) {
        const uint8_t* p = out + i * static_cast<size_t>(components);
        const int r = p[0];
        const int g = components == 3 ? p[1] : r;
        const int b = components == 3 ? p[2] : r;
        uint8_t* q = out + i * 4;
        q[0] = clampByte(b + blueLevel());
        q[1] = clampByte(g + greenLevel());
        q[2] = clampByte(r + redLevel());
        q[3] = 0;
    }
    m_lastResult = kJpegDecoded;
    return true;
}

} // namespace ox
