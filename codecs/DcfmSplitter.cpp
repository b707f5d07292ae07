/*
 * Copies the payloads of one stream of a GOP end to end into a buffer that is kept between calls
 * and grows when a GOP is longer than it. Each packet's sizes are checked before the position
 * moves past it, and the codec byte and kind of both streams are noted whichever side is asked
 * for. The byte counts, not the vector sizes, tell how much is valid, and a split for one side
 * sets the other side's count to zero.
 */
#include "codecs/DcfmSplitter.h"

#include <cstring>

namespace {

constexpr uint32_t kHeadBytes = 12;

uint32_t be16(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

int CDcfmSplitter::KindOfCodec(uint8_t codec)
{
    switch (codec) {
    case kCodecMpeg4:
        return kKindMpeg4;
    case kCodecMotionJpeg:
        return kKindMotionJpeg;
    case kCodecMpegAudio:
        return kKindMpegAudio;
    default:
        return kKindMpegVideo;
    }
}

void CDcfmSplitter::SetLengthTableCapacity(int capacity)
{
    m_lengthCapacity = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    m_lengths.clear();
}

void CDcfmSplitter::Split(const uint8_t* data, uint32_t length, bool video)
{
    // The kinds are not reset, so a stream absent from this GOP keeps the kind of an earlier one.
    m_codec[0] = m_codec[1] = -1;
    m_lengths.clear();
    uint32_t videoBytes = 0, audioBytes = 0;
    if (!data)
        length = 0;
    if (video && m_video.size() < length) {
        m_video.clear();
        m_video.shrink_to_fit();
        m_video.resize(length);
    }
    uint32_t pos = 0;
    while (length - pos > kHeadBytes && length > kHeadBytes) {
        const uint8_t* head = data + pos;
        const uint8_t codec = head[0];
        const uint8_t stream = head[1];
        const uint32_t extra = be16(head + 2);
        const uint32_t payload = be32(head + 8);
        const uint32_t left = length - pos - kHeadBytes;
        // Subtracting keeps a huge payload length from wrapping: with 100 bytes left and an extra
        // header of 20, a payload of 81 ends the walk.
        if (extra > left || payload > left - extra)
            break; // the packet runs past the data
        const uint8_t* body = head + kHeadBytes + extra;
        pos += kHeadBytes + extra + payload;
        if (stream > 1)
            continue;
        if (m_codec[stream] < 0) {
            m_codec[stream] = codec;
            m_kind[stream] = KindOfCodec(codec);
        }
        if (m_codec[stream] != codec)
            continue;
        if (video && stream == 0) {
            // This fits without a check, as the payloads and their heads together never exceed
            // length.
            std::memcpy(m_video.data() + videoBytes, body, payload);
            videoBytes += payload;
            if (m_lengths.size() < m_lengthCapacity)
                m_lengths.push_back(payload);
        } else if (!video && stream == 1) {
            if (m_audio.size() < length) {
                m_audio.clear();
                m_audio.shrink_to_fit();
                m_audio.resize(length);
            }
            std::memcpy(m_audio.data() + audioBytes, body, payload);
            audioBytes += payload;
        }
    }
    m_videoBytes = videoBytes;
    m_audioBytes = audioBytes;
    m_lastData = data;
}
