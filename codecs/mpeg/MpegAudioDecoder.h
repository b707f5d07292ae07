// CMpegAudioDecoder: MPEG-1 audio layers I and II, with the lower sampling
// rates of MPEG-2, from an elementary stream or from the audio packets of one
// stream of a program stream. Frames found in a packet take its time stamp;
// the others follow the previous frame by its duration.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/base/AudioDecoderBase.h"
#include "codecs/mpeg/MpegAudioFrame.h"
#include "codecs/mpeg/MpegDemultiplexer.h"

class CMpegAudioDecoder : public CAudioDecoderBase {
public:
    // Room a caller's PCM buffer needs for one frame.
    static constexpr int32_t kMaxFrameOutputBytes = kMpaMaxFrameOutputBytes;
    static constexpr int32_t kFrameBufferBytes = 2048;

    CMpegAudioDecoder();
    ~CMpegAudioDecoder() override;

    void Attach(CStreamBuffer* buffer, int32_t streamId, bool direct) override;
    void Seek(int64_t position, int32_t origin) override;
    // pcm needs kMaxFrameOutputBytes. Throws MPAExcept 0 for layer III and
    // DemuxExcept at the end of the data.
    bool DecodeFrame(uint8_t* pcm, int32_t* bytes) override;
    int64_t GetPosition() override;
    int64_t GetTime() override { return m_time; }
    int32_t GetSampleRate() override { return m_header.sampleRate; }
    bool IsStereo() override { return m_header.channels == 2; }
    int32_t GetSamples() override { return m_samples; }
    int32_t ReadRawFrame(uint8_t* buffer, int32_t capacity) override;

    const MpaHeader& header() const { return m_header; }

private:
    uint8_t NextByte();
    void ReadBlock(uint8_t* destination, int32_t n);
    void NextPacket();
    void ResetPackets();

    int32_t m_streamId = 0;
    int32_t m_packetBytes = 0;  // payload of the current packet
    int32_t m_packetTaken = 0;  // payload bytes already read
    int64_t m_previousPts = 0;
    bool m_previousUsed = true;
    int64_t m_currentPts = 0;
    bool m_currentUsed = true;
    int64_t m_predicted = 0;    // time of the next frame
    bool m_timed = false;
    int64_t m_time = 0;
    int32_t m_samples = 0;
    std::unique_ptr<uint8_t[]> m_frame;
    MpaHeader m_header;
    std::unique_ptr<CMpegDemultiplexer> m_demux;
    CStreamBuffer* m_buffer = nullptr;
    MpaSynthesis m_synthesis;
    bool m_direct = false;
};
