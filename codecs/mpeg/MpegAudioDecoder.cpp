/*
 * Finds MPEG audio frames in a byte stream, decodes them to 16-bit PCM and gives each a time on a
 * 27 MHz clock. Bytes come straight from m_buffer in direct mode, otherwise from the
 * demultiplexer's packets, which NextByte and ReadBlock cross without the caller noticing.
 * DecodeFrame scans for a header, picks the time from a packet stamp or from the prediction, reads
 * the body and passes it to DecodeMpaFrame. Attach and Seek must clear the packet and timing
 * state, or old stamps would be given to new data.
 */
#include "codecs/mpeg/MpegAudioDecoder.h"

#include <algorithm>
#include <cstring>

#include "codecs/base/DecoderExceptions.h"
#include "codecs/base/StreamBuffer.h"
#include "core/log/Trace.h"

namespace {
constexpr int32_t kAudioStreamBase = 0xC0;
// Ticks per second of all times here: 1152 samples at 48000 Hz last 648000 ticks.
constexpr int64_t kClock = 27000000;
} // namespace

CMpegAudioDecoder::CMpegAudioDecoder()
    : m_frame(std::make_unique<uint8_t[]>(kFrameBufferBytes)), m_demux(std::make_unique<CMpegDemultiplexer>())
{
}

CMpegAudioDecoder::~CMpegAudioDecoder() = default;

void CMpegAudioDecoder::ResetPackets()
{
    // Equal counts mean an exhausted packet, so the next read fetches a new one.
    m_packetBytes = 0;
    m_packetTaken = 0;
    // A used stamp is one that no frame may take; both start that way because none has arrived.
    m_currentUsed = true;
    m_previousUsed = true;
    m_timed = false;
    m_predicted = 0;
}

void CMpegAudioDecoder::Attach(CStreamBuffer* buffer, int32_t streamId, bool direct)
{
    m_streamId = streamId;
    m_direct = direct;
    if (direct)
        m_buffer = buffer;
    else
        m_demux->Attach(buffer);
    ResetPackets();
}

void CMpegAudioDecoder::Seek(int64_t position, int32_t /*origin*/)
{
    if (m_direct) {
        if (m_buffer)
            m_buffer->Seek(position);
    } else {
        m_demux->Reset(position);
    }
    ResetPackets();
}

int64_t CMpegAudioDecoder::GetPosition()
{
    if (m_direct)
        return m_buffer ? m_buffer->nextPosition() : 0;
    return m_demux->readPosition();
}

void CMpegAudioDecoder::NextPacket()
{
    // The old stamp is kept because a header may begin in the old packet and end in the new one.
    m_previousPts = m_currentPts;
    m_previousUsed = m_currentUsed;
    do
        m_demux->NextPacket();
    while (m_demux->streamId() != kAudioStreamBase + m_streamId);
    if (m_demux->ptsDtsFlags() & CMpegDemultiplexer::kPtsBit) {
        m_currentPts = m_demux->pts();
        m_currentUsed = false;
    } else {
        // Without a stamp of its own, the packet must not offer the value left from an earlier
        // one.
        m_currentUsed = true;
    }
    m_packetBytes = std::max<int32_t>(m_demux->payloadLength(), 0);
    m_packetTaken = 0;
    // The demultiplexer leaves the input after the packet: back to its payload.
    m_demux->Rewind();
}

uint8_t CMpegAudioDecoder::NextByte()
{
    if (m_direct) {
        if (!m_buffer)
            throw DemuxExcept(DemuxExcept::kEndOfStream);
        return m_buffer->ReadByte();
    }
    // A loop, since a packet may carry no payload at all.
    while (m_packetTaken >= m_packetBytes)
        NextPacket();
    ++m_packetTaken;
    return m_demux->ReadByte();
}

void CMpegAudioDecoder::ReadBlock(uint8_t* destination, int32_t n)
{
    if (m_direct) {
        if (!m_buffer)
            throw DemuxExcept(DemuxExcept::kEndOfStream);
        m_buffer->Read(destination, n);
        return;
    }
    while (n > 0) {
        while (m_packetTaken >= m_packetBytes)
            NextPacket();
        const int32_t count = std::min(n, m_packetBytes - m_packetTaken);
        m_demux->Read(destination, count);
        m_packetTaken += count;
        destination += count;
        n -= count;
    }
}

bool CMpegAudioDecoder::DecodeFrame(uint8_t* pcm, int32_t* bytes)
{
    *bytes = 0;
    if (!m_direct)
        m_demux->Rewind();
    uint32_t word = 0;
    MpaHeader header;
    for (;;) {
        // Slides a four-byte window on by one byte, so a false sync pattern costs one step only.
        word = (word << 8) | NextByte();
        if ((word >> 20) == 0xFFF && ParseMpaHeader(word, &header))
            break;
    }

    int64_t frameTime;
    if (m_direct) {
        // An elementary stream has no time stamps: frames follow each other
        // from the start of the data.
        frameTime = m_predicted;
    } else if (m_packetTaken > 3) {
        // More than three bytes taken means the whole header lies in this packet. With two taken,
        // it began in an earlier packet and the previous stamp applies.
        if (!m_currentUsed) {
            frameTime = m_currentPts;
            // One stamp serves one frame; later frames of the packet continue from the prediction.
            m_currentUsed = true;
        } else if (m_timed) {
            frameTime = m_predicted;
        } else {
            // No time is known yet, so the frame is passed over: the call succeeds with zero bytes
            // and the next one searches on.
            return true;
        }
    } else if (!m_previousUsed) {
        frameTime = m_previousPts;
        m_previousUsed = true;
    } else if (m_timed) {
        frameTime = m_predicted;
    } else {
        return true;
    }

    int32_t bodyBytes = header.frameBytes;
    if (header.crc) {
        uint8_t check[2];
        ReadBlock(check, 2);
        // frameBytes includes the two check bytes, so they come off the body.
        bodyBytes -= 2;
    }
    bodyBytes = std::clamp(bodyBytes, 0, kFrameBufferBytes);
    ReadBlock(m_frame.get(), bodyBytes);
    m_header = header;
    // Thrown only after the body is read, so the next call starts behind this frame.
    if (header.layer != kMpaLayer1 && header.layer != kMpaLayer2)
        throw MPAExcept(MPAExcept::kLayerNotSupported);
    const int32_t written = DecodeMpaFrame(header, m_frame.get(), bodyBytes, &m_synthesis,
                                           reinterpret_cast<int16_t*>(pcm));
    // Samples per channel: 4608 bytes of stereo give 1152.
    m_samples = header.channels == 2 ? written / 4 : written / 2;
    m_time = frameTime;
    m_predicted = frameTime + static_cast<int64_t>(m_samples) * kClock / header.sampleRate;
    m_timed = true;
    *bytes = written;
    return true;
}

int32_t CMpegAudioDecoder::ReadRawFrame(uint8_t* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return 0;
    if (m_direct) {
        if (!m_buffer)
            return 0;
        const uint8_t* data = nullptr;
        int32_t left = 0;
        m_buffer->GetRemaining(&data, &left);
        int32_t length = RawLayer2FrameLength(data, left);
        // Zero or a negative length is passed on without consuming input.
        if (length <= 0)
            return length;
        length = std::min({length, left, capacity});
        m_buffer->Read(buffer, length);
        return length;
    }
    m_demux->Rewind();
    while (m_packetTaken >= m_packetBytes)
        NextPacket();
    // Packet payload is returned as it lies, without aligning to frames.
    const int32_t count = std::min(m_packetBytes - m_packetTaken, capacity);
    m_demux->Read(buffer, count);
    m_packetTaken += count;
    return count;
}
