/*
 * Rebuilds MPEG audio frames from RTP packets. addPacket passes each packet to assemble, which
 * either copies whole frames at once or gathers the fragments of one frame until the size computed
 * from its header is reached. The header parser supplies that size and remembers the version,
 * layer and rate of the first confirmed header as a reference for later searches. The fragments
 * gathered so far live in the output buffer, with only their counts kept here, so a caller must
 * pass the same output until the frame is complete.
 */
#include "render/rtp/MpaAssembler.h"

#include <cstring>
#include <new>

#include "codecs/mpeg/MpegAudioFrame.h"
#include "core/data/Buffer.h"

namespace {

// Rows go by the header's ID bit, columns by its rate index; index 3 has no column, so findFrame
// refuses it before the lookup.
constexpr int32_t kMpaSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
constexpr size_t kMpaPayloadHeader = 4;

} // namespace

int CMpaHeaderParser::findFrame(const uint8_t* data, size_t sizeBytes)
{
    if (!data || sizeBytes < 4)
        return kNotFound;
    for (size_t j = 0; j + 4 <= sizeBytes; ++j) {
        const uint8_t* h = data + j;
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
            continue;
        const int32_t layerBits = (h[1] >> 1) & 3;
        const int32_t bitrateIndex = h[2] >> 4;
        const int32_t rateIndex = (h[2] >> 2) & 3;
        // These values are reserved or forbidden, except bitrate index 0, which means free format:
        // the header names no bitrate, so no frame length can be computed.
        if (layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h[3] & 3) == 2)
            continue;
        const int32_t id = (h[1] >> 3) & 1;
        const int32_t layer = 4 - layerBits;
        const int32_t rate = kMpaSampleRates[id][rateIndex];
        const int32_t samples = layer == 1 ? 384 : (layer == 3 && id == 0 ? 576 : 1152);
        const int32_t kbps = MpaBitrate(id == 0 ? 1 : 0, layer, bitrateIndex);
        // For 1152 samples at 128 kbps and 44100 Hz this gives 3343 bits, which the slot rounding
        // cuts to 3336, or 417 bytes; the padding bit makes it 418.
        int64_t bits = static_cast<int64_t>(samples) * kbps * 1000 / rate;
        const int32_t slot = layer == 1 ? 32 : 8;
        bits -= bits % slot;
        if (h[2] & 2)
            bits += slot;
        const size_t next = j + static_cast<size_t>(bits / 8);
        const bool matchesRef = m_refSet && id == m_refId && layerBits == m_refLayerBits && rate == m_refRate;
        int result = kNotFound;
        if (next + 1 >= sizeBytes) {
            result = kPlausible;
        } else if (data[next] == 0xFF && (data[next + 1] | 1) == (h[1] | 1) && (!m_refSet || matchesRef)) {
            // The lowest bit of the second byte is left out of the comparison, as it only tells
            // whether a CRC follows. Once a reference is set, the header must match that as well.
            result = kConfirmed;
        } else if (j == 0 && matchesRef) {
            result = kPlausible;
        }
        if (result == kNotFound)
            continue;
        m_found.layer = layer;
        m_found.channels = (h[3] >> 6) == 3 ? 1 : 2;
        m_found.frameBits = static_cast<int32_t>(bits);
        m_found.samples = samples;
        m_found.bitrateKbps = kbps;
        m_found.sampleRate = rate;
        m_found.position = j;
        // Only a confirmed header becomes the reference, since it then binds later searches until
        // reset(); a chance match could shut out the real headers.
        if (result == kConfirmed && !m_refSet) {
            m_refSet = true;
            m_refId = id;
            m_refLayerBits = layerBits;
            m_refRate = rate;
        }
        return result;
    }
    return kNotFound;
}

CMpaAssembler::CMpaAssembler() = default;
CMpaAssembler::~CMpaAssembler() = default;

void CMpaAssembler::reset()
{
    m_lastFrameNumber = -1;
    m_partial = false;
    m_outputStarted = false;
    m_frameSize = 0;
    m_partialStart = 0;
    m_partialBytes = 0;
    m_frameTime = 0;
    m_savedTime = 0;
    m_counter = 0;
}

void CMpaAssembler::dropPartial(CBuffer& output)
{
    if (!m_partial)
        return;
    output.length = static_cast<int32_t>(m_partialStart);
    m_partial = false;
    m_partialBytes = 0;
    m_frameSize = 0;
}

// pos counts from output.offset, and the length becomes pos + n: pos 300 and n 117 give 417. A
// block that is too small is replaced by one of kBlockBytes, and a return of false leaves the
// output as it was.
bool CMpaAssembler::append(CBuffer& output, size_t pos, const uint8_t* bytes, size_t n)
{
    if (output.offset < 0)
        return false;
    const size_t start = static_cast<size_t>(output.offset);
    const size_t capacity = output.data && output.capacity > 0 ? static_cast<size_t>(output.capacity) : 0;
    if (start + pos + n > capacity) {
        if (start + pos + n > kBlockBytes)
            return false;
        // The new block is taken before the old one is freed, so if the allocation throws, output
        // still holds its data.
        uint8_t* block = NewBlock(kBlockBytes);
        if (output.data && start + pos <= capacity)
            std::memcpy(block, output.data, start + pos);
        FreeBlock(output.data);
        output.data = block;
        output.capacity = static_cast<int32_t>(kBlockBytes);
    }
    if (n)
        std::memcpy(output.data + start + pos, bytes, n);
    output.length = static_cast<int32_t>(pos + n);
    return true;
}

int CMpaAssembler::addPacket(CBuffer& packet, CBuffer& output)
{
    try {
        return assemble(packet, output);
    } catch (const std::bad_alloc&) {
        return kFrameError;
    }
}

int CMpaAssembler::assemble(CBuffer& packet, CBuffer& output)
{
    if (packet.flags & CBuffer::kEndOfStream) {
        output.setFormat(&m_format);
        output.length = 0;
        output.offset = 0;
        output.flags = CBuffer::kEndOfStream;
        m_parser.reset();
        return kFrameComplete;
    }
    const PayloadView payload = PacketPayload(packet);
    // A payload without its whole header carries nothing.
    if (payload.size < kMpaPayloadHeader)
        return kNeedMore;
    const size_t fragmentOffset = (static_cast<size_t>(payload.bytes[2]) << 8) | payload.bytes[3];
    const uint8_t* audio = payload.bytes + kMpaPayloadHeader;
    const size_t len = payload.size - kMpaPayloadHeader;
    // A packet of the header alone adds nothing and loses nothing: a frame
    // spread over packets goes on after it.
    if (len == 0) {
        // Counts the empty packet in the sequence; otherwise the next fragment would be at
        // distance 2 and the frame would be dropped.
        if (m_partial && packet.timeMs == m_frameTime && SequenceDistance(m_lastFrameNumber, packet.frameNumber) == 1)
            m_lastFrameNumber = packet.frameNumber;
        return kNeedMore;
    }

    if (fragmentOffset == 0) {
        dropPartial(output);
        m_lastFrameNumber = packet.frameNumber;
        m_frameTime = packet.timeMs;
        const int found = m_parser.findFrame(audio, len);
        if (found != CMpaHeaderParser::kConfirmed && found != CMpaHeaderParser::kPlausible)
            return kFrameError;
        const CMpaHeaderParser::Header& h = m_parser.header();
        if (m_format.GetCode() != kMediaMpegAudio || m_format.sampleRate != h.sampleRate ||
            m_format.channels != h.channels) {
            m_format.SetCode(kMediaMpegAudio);
            m_format.channels = h.channels;
            m_format.sampleRate = h.sampleRate;
            m_format.bitsPerSample = 16;
        }
        m_frameSize = static_cast<size_t>(h.frameBits / 8);
        // The payload may hold several frames; they go out together under one frame number and
        // time.
        if (len >= m_frameSize) {
            if (!append(output, 0, audio, len))
                return kFrameError;
            output.setFormat(&m_format);
            output.frameNumber = m_counter++;
            output.timeMs = m_frameTime;
            // The output is complete: a spanning frame later starts afresh.
            m_outputStarted = false;
            return kFrameComplete;
        }
        if (!m_outputStarted) {
            output.length = 0;
            output.offset = 0;
            m_savedTime = m_frameTime;
            output.setFormat(&m_format);
            output.frameNumber = m_counter++;
        }
        m_outputStarted = true;
        m_partial = true;
        m_partialStart = static_cast<size_t>(output.length > 0 ? output.length : 0);
        m_partialBytes = len;
        if (!append(output, m_partialStart, audio, len)) {
            dropPartial(output);
            return kFrameError;
        }
        return kNeedMore;
    }

    // A fragment continues the frame only with the same time and the very next sequence number. It
    // is placed by the count so far: a 417-byte frame sent as 300 and 117 bytes puts the second
    // part at 300 and is then complete.
    if (m_partial && packet.timeMs == m_frameTime &&
        SequenceDistance(m_lastFrameNumber, packet.frameNumber) == 1) {
        m_lastFrameNumber = packet.frameNumber;
        if (!append(output, m_partialStart + m_partialBytes, audio, len)) {
            dropPartial(output);
            return kFrameError;
        }
        m_partialBytes += len;
        if (m_partialBytes < m_frameSize)
            return kNeedMore;
        m_partial = false;
        m_partialBytes = 0;
        m_outputStarted = false;
        output.timeMs = m_savedTime;
        return kFrameComplete;
    }
    // A fragment whose predecessor is missing can't be used. The later fragments of that frame end
    // here too, until a packet with offset 0 arrives.
    dropPartial(output);
    return kNeedMore;
}
