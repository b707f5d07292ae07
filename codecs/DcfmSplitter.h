// CDcfmSplitter: gathers the payloads of the video or the audio stream of a
// "DCFM" GOP into one buffer. Packets have a 12-byte big-endian head: codec
// byte, stream number (0 video, 1 audio), extra header length (16 bits), four
// unread bytes, payload length (32 bits); the extra header and the payload
// follow. The first codec byte of each stream in a GOP decides its decoder
// kind; packets with another codec byte are left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CDcfmSplitter {
public:
    // Decoder kinds of the streams.
    enum : int { kKindMpegVideo = 0, kKindMpeg4 = 1, kKindMpegAudio = 4, kKindMotionJpeg = 10 };

    // Codec bytes of a DCFM block; any other is MPEG video.
    enum : uint8_t { kCodecMpeg4 = 3, kCodecMotionJpeg = 4, kCodecMpegAudio = 5 };

    // Codec byte to decoder kind.
    static int KindOfCodec(uint8_t codec);

    // Splits one GOP's data for the video side (video true) or the audio
    // side. A packet whose extra header or payload runs past the data ends
    // the walk there.
    void Split(const uint8_t* data, uint32_t length, bool video);

    const uint8_t* videoData() const { return m_video.data(); }
    uint32_t videoBytes() const { return m_videoBytes; }
    int videoKind() const { return m_kind[0]; }
    const uint8_t* audioData() const { return m_audio.data(); }
    uint32_t audioBytes() const { return m_audioBytes; }
    int audioKind() const { return m_kind[1]; }
    const uint8_t* lastData() const { return m_lastData; }

    // Records the payload length of up to capacity video packets per split
    // (0: none).
    void SetLengthTableCapacity(int capacity);
    const std::vector<uint32_t>& videoPacketLengths() const { return m_lengths; }

private:
    std::vector<uint8_t> m_video, m_audio;
    const uint8_t* m_lastData = nullptr;
    uint32_t m_videoBytes = 0, m_audioBytes = 0;
    int m_kind[2] = {};
    int m_codec[2] = {-1, -1}; // -1: not seen in this GOP yet
    size_t m_lengthCapacity = 0;
    std::vector<uint32_t> m_lengths;
};
