/*
 * Turns payloads into raw deflate streams and back, with one long-lived zlib stream for each
 * direction. start() must succeed before compress() or decompress() will work; both then reset
 * their stream on entry, so one payload never depends on the one before. Each direction has its
 * own buffer and length, so a compressed result survives a decompress() call and the other way
 * round. The vectors' sizes are only room: the valid bytes are counted by m_outLength and
 * m_inLength.
 */
#include "lib_communication/recorder/KestCommunicatorCompressor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include <zlib.h>

namespace {
// Raw deflate: negative window bits leave out the zlib header and checksum.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
// Input handed to zlib per call (its counters are 32-bit).
constexpr size_t kMaxChunk = 1u << 30;

// Turns a failed allocation into false, so that memory shortage reaches callers as an ordinary
// failure. It never shrinks, and resize keeps the bytes already there, which lets both loops grow
// a half-filled buffer; the data may move, so next_out has to be set again afterwards.
bool growTo(std::vector<uint8_t>& buffer, size_t size)
{
    if (buffer.size() >= size)
        return true;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}
}

CPayloadCompressor::CPayloadCompressor() = default;

CPayloadCompressor::~CPayloadCompressor()
{
    end();
}

bool CPayloadCompressor::start()
{
    end();
    // The braces zero the struct, which zlib needs: null zalloc and zfree select its default
    // allocator.
    auto* deflater = new (std::nothrow) z_stream{};
    auto* inflater = new (std::nothrow) z_stream{};
    bool deflating = deflater && deflateInit2(deflater, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits,
                                              kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    // inflateInit2 runs last and only after deflateInit2 succeeded, so the failure path below
    // never has an inflate stream to end.
    bool inflating = deflating && inflater && inflateInit2(inflater, kRawWindowBits) == Z_OK;
    if (!deflating || !inflating) {
        if (deflating)
            deflateEnd(deflater);
        delete deflater;
        delete inflater;
        return false;
    }
    m_deflate = deflater;
    m_inflate = inflater;
    m_started = true;
    // The results can be ignored: compress() and decompress() grow the buffers themselves when
    // room is lacking.
    growTo(m_out, kInitialRoom);
    growTo(m_in, kInitialRoom);
    return true;
}

void CPayloadCompressor::end()
{
    if (m_deflate) {
        deflateEnd(m_deflate);
        delete m_deflate;
        m_deflate = nullptr;
    }
    if (m_inflate) {
        inflateEnd(m_inflate);
        delete m_inflate;
        m_inflate = nullptr;
    }
    m_started = false;
    // clear() would keep the capacity; swapping with an empty temporary gives the memory back.
    std::vector<uint8_t>().swap(m_out);
    std::vector<uint8_t>().swap(m_in);
    m_outLength = 0;
    m_inLength = 0;
}

bool CPayloadCompressor::compress(const void* data, size_t length)
{
    m_outLength = 0;
    if (!m_started || (!data && length))
        return false;
    // Reset keeps zlib's allocated state and settings, which is cheaper than a new init for every
    // payload.
    if (deflateReset(m_deflate) != Z_OK)
        return false;
    // deflateBound is the most one call can produce: no retries needed.
    size_t bound = deflateBound(m_deflate, static_cast<uLong>(std::min(length, size_t{std::numeric_limits<uLong>::max()})));
    // Null data with length 0 is accepted and still yields a short, valid deflate stream, hence
    // the minimum room of 64 bytes.
    if (!growTo(m_out, std::max(bound, size_t{64})))
        return false;
    z_stream& z = *m_deflate;
    const auto* next = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (;;) {
        size_t chunk = std::min(left, kMaxChunk);
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = static_cast<uInt>(chunk);
        if (m_out.size() - m_outLength < 64 && !growTo(m_out, m_out.size() * 2))
            return false;
        z.next_out = m_out.data() + m_outLength;
        z.avail_out = static_cast<uInt>(std::min(m_out.size() - m_outLength, kMaxChunk));
        // Z_FINISH goes only with the piece that holds the rest of the input. With 1.5 GiB, the
        // first GiB is passed with Z_NO_FLUSH and the remainder with Z_FINISH. Once left is 0,
        // chunk is 0 too, so Z_FINISH is repeated until Z_STREAM_END, as zlib requires.
        int flush = chunk == left ? Z_FINISH : Z_NO_FLUSH;
        size_t outBefore = z.avail_out;
        int result = deflate(&z, flush);
        m_outLength += outBefore - z.avail_out;
        size_t used = chunk - z.avail_in;
        next += used;
        left -= used;
        if (result == Z_STREAM_END)
            return true;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            m_outLength = 0;
            return false;
        }
    }
}

bool CPayloadCompressor::decompress(const void* data, size_t length, size_t maxLength)
{
    m_inLength = 0;
    if (!m_started || !data || !length)
        return false;
    if (inflateReset(m_inflate) != Z_OK)
        return false;
    z_stream& z = *m_inflate;
    const auto* next = static_cast<const uint8_t*>(data);
    size_t left = length;
    for (;;) {
        if (m_inLength == m_in.size()) {
            // Room for more output, never beyond the cap (+1 to notice a
            // stream that goes on past it).
            if (m_inLength > maxLength)
                break;
            // Example: a full 32768-byte buffer and 20000 input bytes give max(65536, 80000,
            // 32768) = 80000; a maxLength of 50000 then cuts this to 50001.
            size_t want = std::max({m_in.size() * 2, length * 4, kInitialRoom});
            want = std::min(want, maxLength + 1);
            if (want <= m_inLength || !growTo(m_in, want))
                break;
        }
        size_t chunk = std::min(left, kMaxChunk);
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = static_cast<uInt>(chunk);
        z.next_out = m_in.data() + m_inLength;
        size_t room = std::min(m_in.size() - m_inLength, kMaxChunk);
        z.avail_out = static_cast<uInt>(room);
        int result = inflate(&z, Z_NO_FLUSH);
        m_inLength += room - z.avail_out;
        size_t used = chunk - z.avail_in;
        next += used;
        left -= used;
        if (result == Z_STREAM_END) {
            // The buffer can already be larger than this call's cap, from start() or an earlier
            // payload, so the length is checked here as well as when the buffer is full.
            if (m_inLength > maxLength)
                break;
            return true;
        }
        if (result == Z_BUF_ERROR && left == 0 && z.avail_out != 0)
            break;  // the input ended before the stream did
        if (result != Z_OK && result != Z_BUF_ERROR)
            break;  // corrupt data, or no memory
    }
    m_inLength = 0;
    return false;
}
