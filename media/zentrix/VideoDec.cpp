/*
 * Turns MPEG-4 Part 2 or H.263 frames into pictures through the ZentrixDec library. create comes
 * first and destroy last; between them decode takes the data and takePicture collects the result.
 * The decoder stays closed until parseHeader has found a picture size, so frames before the first
 * usable header are consumed without output. Headers met while the decoder is open are parsed
 * again, and a new size reopens it. A decode error closes the wrapper, which then waits for the
 * next header. FindStartCodeKind and IsKeyFrame classify data without a decoder.
 */
#include "media/zentrix/VideoDec.h"

#include <log4cxx/logger.h>

#include <atomic>

#include "platform/outside/zentrixdec/ZentrixDec.h"

namespace ox {

namespace {

// Big-endian bit reader over a byte range; reads past the end give zero bits.
class BitReader {
public:
    // Keeps the pointer without copying, so the bytes must outlive the reader. A length of zero or
    // less gives an empty reader.
    BitReader(const uint8_t* data, int32_t length) : m_data(data), m_bits(length > 0 ? int64_t(length) * 8 : 0) {}

    uint32_t peek(int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int64_t p = m_pos + i;
            // Bits count from the top of each byte: position 10 is byte 1, shifted right by 5. The
            // bound check comes first, so a truncated header never reads outside the buffer.
            const uint32_t bit = p < m_bits ? (m_data[p >> 3] >> (7 - (p & 7))) & 1u : 0u;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int n) { m_pos += n; }
    uint32_t read(int n)
    {
        const uint32_t v = peek(n);
        m_pos += n;
        return v;
    }
    bool aligned() const { return (m_pos & 7) == 0; }
    bool atEnd() const { return m_pos >= m_bits; }
    // Moves byte by byte until the next 24 bits are a start-code prefix.
    bool nextStartCode()
    {
        // Rounds up to a byte boundary, for example from bit 13 to 16, because start codes are
        // byte-aligned.
        m_pos = (m_pos + 7) & ~int64_t(7);
        while (m_pos + 24 <= m_bits) {
            if (peek(24) == 1)
                return true;
            m_pos += 8;
        }
        return false;
    }

private:
    const uint8_t* m_data;
    int64_t m_bits;
    int64_t m_pos = 0;
};

// Starts enabled; this file has a way to clear it but none to set it again.
std::atomic<bool> g_audioAccel{true};

// Collects the object layer's values before they reach the members, so a header rejected halfway
// leaves the previous stream parameters intact.
struct HeaderValues {
    int32_t width = 0, height = 0, resolution = 0, increment = 1, interlaced = 0;
    int32_t bitRate = 0, vbvSize = 0, occupancy = 0;
};

// Raises changed on a difference but never lowers it, so one flag gathers the result of several
// calls.
void store(int32_t& field, int32_t value, int32_t& changed)
{
    if (field != value) {
        field = value;
        changed = 1;
    }
}

// The next_start_code check: a 0 bit, then 1 bits up to the byte boundary.
bool stuffingOk(BitReader& r)
{
    if (r.read(1) != 0)
        return false;
    // A read that starts on a byte boundary takes the whole byte 0x7F; one that starts at bit 5
    // takes the three bits 011.
    while (!r.aligned())
        if (r.read(1) != 1)
            return false;
    return true;
}

// Reads a start code, passing over user data (0x1B2).
uint32_t codeAfterUserData(BitReader& r)
{
    // Leaves the reader just behind the returned code. The 0 returned when no further code follows
    // matches no range the callers accept.
    uint32_t code = r.read(32);
    while (code == 0x1B2) {
        if (!r.nextStartCode())
            return 0;
        code = r.read(32);
    }
    return code;
}

// A server's picture size sets the decoder's and the pipeline's allocations.
bool sizeRefused(int32_t width, int32_t height)
{
    // Each side is checked against its own limit, so a 1088x1920 picture is refused although its
    // area would fit.
    if (width <= kVideoDecMaxWidth && height <= kVideoDecMaxHeight)
        return false;
    LOG4CXX_WARN(log4cxx::Logger::getLogger("zentrixvideo"),
                 "Picture size " << width << "x" << height << " above " << kVideoDecMaxWidth << "x"
                                 << kVideoDecMaxHeight << " refused");
    return true;
}

} // namespace

int32_t VideoDec::create()
{
    // The pointers are overwritten without being freed, so a wrapper in use needs destroy first.
    // If a later step fails, objects already created stay in their fields.
    handle = nullptr;
    decoder = nullptr;
    picture = nullptr;
    open = 0;
    pictureReady = 0;
    ZxInitialise();
    ZxRegisterCodecs();
    handle = ZxCreateHandle(13);
    if (!handle)
        return kVideoDecHandleFailed;
    decoder = ZxCreateDecoder();
    picture = ZxCreatePicture();
    if (!decoder || !picture)
        return kVideoDecObjectFailed;
    return 0;
}

void VideoDec::resetStream()
{
    // An increment of 1 keeps the divisor in pictureRate valid, and clearing changed lets the next
    // header report its values as new.
    width = height = timeResolution = 0;
    timeIncrement = 1;
    interlaced = bitRate = vbvBufferSize = vbvOccupancy = changed = 0;
}

void VideoDec::close()
{
    if (open) {
        ZxCloseDecoder(decoder);
        open = 0;
    }
    resetStream();
}

int32_t VideoDec::parseHeader(const uint8_t* data, int32_t length)
{
    sizeWasRefused = 0;
    if (!data || length <= 0)
        return 1;
    BitReader r(data, length);
    // The state moves only forward: each block below parses one level and sets the next, so a
    // stream may enter at any level. 0x1B0 runs through all of them, while 0x120 starts directly
    // at the object layer.
    enum { Sequence, VisualObject, VideoObject, Vol, H263 } at;
    if (r.peek(24) == 1) {
        const uint32_t code = r.read(32);
        if (code == 0x1B0)
            at = Sequence;
        else if (code == 0x1B5)
            at = VisualObject;
        else if (code >= 0x100 && code <= 0x11F)
            at = VideoObject;
        else if (code >= 0x120 && code <= 0x12F)
            at = Vol;
        else
            return 1;
    } else if (r.peek(22) == 0x20) {
        // These 22 bits are the H.263 picture start code, seen as bytes 00 00 followed by 80 to
        // 83.
        r.skip(22);
        at = H263;
    } else {
        return 1;
    }
    if (at == Sequence) {
        r.skip(8);
        if (codeAfterUserData(r) != 0x1B5)
            return 1;
        at = VisualObject;
    }
    if (at == VisualObject) {
        if (r.read(1))
            r.skip(7);
        if (r.read(4) == 0)
            return 1;
        if (r.read(1)) {
            r.skip(4);
            if (r.read(1))
                r.skip(24);
        }
        if (!stuffingOk(r))
            return 1;
        const uint32_t code = codeAfterUserData(r);
        if (code < 0x100 || code > 0x11F)
            return 1;
        at = VideoObject;
    }
    if (at == VideoObject) {
        if (r.peek(24) == 1) {
            const uint32_t code = r.read(32);
            if (code < 0x120 || code > 0x12F)
                return 1;
            at = Vol;
        } else if (r.peek(22) == 0x20) {
            // An H.263 short header may directly follow the video object code.
            r.skip(22);
            at = H263;
        } else {
            return 1;
        }
    }
    if (at == H263) {
        // Passes the 8-bit temporal reference and the first five PTYPE bits to reach the source
        // format.
        r.skip(13);
        static const int32_t sizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
        const uint32_t format = r.read(3);
        if (format < 1 || format > 5)
            return 1;
        // Format 5 ends here, since its 1152 lines exceed the limit of 1088.
        if (sizeRefused(sizes[format][0], sizes[format][1])) {
            sizeWasRefused = 1;
            return 1;
        }
        store(width, sizes[format][0], changed);
        store(height, sizes[format][1], changed);
        // H.263's base picture clock is 30000/1001, about 29.97 pictures per second.
        store(timeResolution, 30000, changed);
        store(timeIncrement, 1001, changed);
        store(vbvBufferSize, 0, changed);
        store(vbvOccupancy, 0, changed);
        interlaced = 0;
        return 0;
    }
    // Video object layer.
    HeaderValues v;
    r.skip(9);
    if (r.read(1))
        r.skip(7);
    if (r.read(4) == 15)
        r.skip(16);
    if (r.read(1)) {
        r.skip(2);
        r.read(1);
        if (r.read(1)) {
            // The values are split by marker bits, which are skipped unchecked. With a high part
            // of 0 and a low part of 2500, the bit rate becomes 2500 * 400 = 1000000.
            const uint32_t rateHigh = r.read(15);
            r.skip(1);
            const uint32_t rateLow = r.read(15);
            r.skip(1);
            const uint32_t sizeHigh = r.read(15);
            r.skip(1);
            const uint32_t sizeLow = r.read(3);
            const uint32_t occHigh = r.read(11);
            r.skip(1);
            const uint32_t occLow = r.read(15);
            r.skip(1);
            v.bitRate = static_cast<int32_t>(((rateHigh << 15) | rateLow) * 400u);
            v.vbvSize = static_cast<int32_t>(((sizeHigh << 3) | sizeLow) * 16384u);
            v.occupancy = static_cast<int32_t>(((occHigh << 15) | occLow) * 64u);
        }
    }
    if (r.read(2) != 0)
        return 1; // not rectangular
    r.skip(1);
    v.resolution = static_cast<int32_t>(r.read(16));
    // A resolution of 0 has no increment size and no picture rate.
    if (v.resolution == 0)
        return 1;
    r.skip(1);
    // Without a fixed rate the increment stays 1, and pictureRate then returns the resolution
    // itself.
    if (r.read(1)) {
        int n = 1;
        // Finds the bits needed for resolution - 1, at least one. A resolution of 25 gives 24 and
        // so 5 bits; 30000 gives 15. A wrong count would shift the width and height read after it.
        while (((v.resolution - 1) >> n) != 0)
            ++n;
        const int32_t increment = static_cast<int32_t>(r.read(n));
        v.increment = increment == 0 ? 1 : increment;
    }
    r.skip(1);
    v.width = static_cast<int32_t>(r.read(13));
    r.skip(1);
    v.height = static_cast<int32_t>(r.read(13));
    r.skip(1);
    v.interlaced = static_cast<int32_t>(r.read(1));
    if (sizeRefused(v.width, v.height)) {
        sizeWasRefused = 1;
        return 1;
    }
    store(width, v.width, changed);
    store(height, v.height, changed);
    store(timeResolution, v.resolution, changed);
    store(timeIncrement, v.increment, changed);
    store(vbvBufferSize, v.vbvSize, changed);
    store(bitRate, v.bitRate, changed);
    store(vbvOccupancy, v.occupancy, changed);
    // Assigned directly, so a switch between interlaced and progressive does not raise changed.
    interlaced = v.interlaced;
    return 0;
}

// Also serves as reopen, since an open decoder is closed first. It uses the size from the last
// parseHeader, and a failure leaves the wrapper closed.
int32_t VideoDec::openDecoder()
{
    if (open) {
        ZxCloseDecoder(decoder);
        open = 0;
    }
    if (!decoder || !handle)
        return kVideoDecOpenFailed;
    decoder->width = width;
    decoder->height = height;
    if (ZxOpenDecoder(decoder, handle) < 0)
        return kVideoDecOpenFailed;
    open = 1;
    return 0;
}

// Returns the open state, not an error code: 1 when open, else 0. Data is not examined if the
// decoder is already open.
int32_t VideoDec::openOnHeader(const uint8_t* data, int32_t length)
{
    if (!open && parseHeader(data, length) == 0)
        openDecoder();
    return open;
}

int32_t VideoDec::decode(const uint8_t* data, int32_t length)
{
    // Drops a picture that was not taken before this call.
    pictureReady = 0;
    if (!data) {
        if (!open)
            return 0;
        length = 0;
    } else {
        if (length <= 3)
            return 0;
        if (data[0] == 0 && data[1] == 0 && data[2] == 1 && (data[3] == 0x30 || data[3] == 0x31))
            return 0;
        if (!open) {
            // Reporting the full length lets the caller move on to the next frame, where the
            // header search is repeated.
            if (parseHeader(data, length) != 0)
                return length;
            if (openDecoder() != 0)
                return length;
        } else if (data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] != 0xB3 && data[3] != 0xB6) {
            if (parseHeader(data, length) == 0) {
                // parseHeader never clears changed, so the comparison with the decoder's own size
                // is what prevents a reopen on every repeated header.
                if (changed && (width != decoder->width || height != decoder->height) && openDecoder() != 0)
                    return length;
            } else if (sizeWasRefused) {
                // The decoder would read the refused headers itself: the frame is dropped.
                return length;
            }
        }
    }
    const int result = ZxDecode(decoder, picture, &pictureReady, data, length);
    if (result < 0) {
        // Closing also clears the stream parameters, so decoding resumes only at a frame with a
        // usable header.
        close();
        pictureReady = 0;
        return kVideoDecDecodeFailed;
    }
    // A picture of another size than the headers taken came from headers not taken.
    if (pictureReady && (picture->width != width || picture->height != height)) {
        // Called for its warning alone; the mismatch closes the decoder whatever the size. H.263
        // size changes arrive here, as their frames are not parsed again while open, and the next
        // frame can then reopen at the new size.
        sizeRefused(picture->width, picture->height);
        close();
        pictureReady = 0;
        return kVideoDecDecodeFailed;
    }
    return result;
}

// Hands out each picture once. The pointers refer to the wrapper's own objects, and the next
// decode passes the same picture to the decoder again.
int32_t VideoDec::takePicture(ZxPicture** pictureOut, const VideoDec** parameters)
{
    if (pictureReady) {
        *pictureOut = picture;
        *parameters = this;
        pictureReady = 0;
    } else {
        *pictureOut = nullptr;
        *parameters = nullptr;
    }
    return 0;
}

void VideoDec::flush()
{
    pictureReady = 0;
    if (open) {
        int32_t ready = 0;
        // Runs the decoder once without input and discards whatever it gives. Unlike close, flush
        // keeps the stream parameters, but decoding still needs a new header.
        ZxDecode(decoder, picture, &ready, nullptr, 0);
        ZxCloseDecoder(decoder);
        open = 0;
    }
}

// The decoder is closed before it is freed, and the handle it was opened with goes last.
void VideoDec::destroy()
{
    if (open) {
        ZxCloseDecoder(decoder);
        open = 0;
    }
    ZxFreeDecoder(decoder);
    ZxFreePicture(picture);
    ZxFreeHandle(handle);
    decoder = nullptr;
    picture = nullptr;
    handle = nullptr;
}

// Leaves the decoder open and the parameters unchanged; without a reset operation it does nothing.
void VideoDec::resetDecoder()
{
    if (open && decoder->ops && decoder->ops->reset)
        decoder->ops->reset(decoder);
}

bool VideoDec::canContinue() const
{
    return open && decoder->holdBack == 0;
}

void VideoDec::setSkip(bool flag)
{
    if (open)
        decoder->skip = flag ? 1 : 0;
}

// Requires the skip request to be still set, so a skipped mark left after setSkip(false) does not
// count.
bool VideoDec::wasSkipped() const
{
    return open && decoder->skipped != 0 && decoder->skip != 0;
}

double VideoDec::pictureRate() const
{
    return timeIncrement > 0 ? static_cast<double>(timeResolution) / timeIncrement : 0.0;
}

int64_t VideoDec::pictureIntervalUs() const
{
    // The 64-bit product matters because an increment above 2147 would overflow 32 bits. 1001 over
    // 30000 gives 33366 microseconds, rounded down.
    return timeResolution > 0 ? int64_t(timeIncrement) * 1000000 / timeResolution : 0;
}

int32_t FindStartCodeKind(const uint8_t* data, int32_t length)
{
    if (!data)
        return kStartNone;
    // Returns the first code of a known kind. Others are passed over, so user data (0xB2) followed
    // by 0xB6 gives kStartVop.
    for (int32_t i = 0; i + 4 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t x = data[i + 3];
        switch (x) {
        case 0xB6: return kStartVop;
        case 0xB3: return kStartGroupOfVops;
        case 0xB0: return kStartSequence;
        case 0xB1: return kStartSequenceEnd;
        case 0xB5: return kStartVisualObject;
        default:
            if (x <= 0x1F)
                return kStartVideoObject;
            if (x >= 0x20 && x <= 0x2F)
                return kStartVideoObjectLayer;
            break;
        }
    }
    return kStartNone;
}

bool IsKeyFrame(const uint8_t* data, int32_t length)
{
    if (!data || length < 4)
        return true;
    if (length >= 5 && data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80) {
        // H.263: format in PTYPE bits 6 to 8, the coding type (0 intra) in bit 9.
        BitReader r(data, length);
        // Reaches bit 35; the format and coding type end at bit 38, which is why five bytes are
        // required above.
        r.skip(22 + 8 + 5);
        const uint32_t format = r.read(3);
        return format < 1 || format > 5 || r.read(1) == 0;
    }
    for (int32_t i = 0; i + 4 <= length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t x = data[i + 3];
        // The top two bits after the VOP code hold the coding type: 0x10 gives 0, an I VOP, while
        // 0x50 gives 1, a P VOP. A frame cut off right after the code counts as a key frame.
        if (x == 0xB6)
            return i + 4 >= length || (data[i + 4] >> 6) == 0;
        // Headers found before any VOP settle the answer, so the picture behind them is not
        // inspected.
        if (x <= 0x2F || x == 0xB0 || x == 0xB3 || x == 0xB5)
            return true;
    }
    return true;
}

uint32_t ZentrixDecCpuFlags()
{
    return ZxCpuFlags();
}

int32_t ClearAudioAccelFlag()
{
    g_audioAccel.store(false);
    return 0;
}

bool AudioAccelEnabled()
{
    return g_audioAccel.load();
}

} // namespace ox
