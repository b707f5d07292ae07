// CDecoderHost: owns the video decoder of the current stream kind, the audio
// decoders and one stream buffer each for video and audio data. It creates a
// decoder only when the kind changes (or the H.264 parameter sets do), and
// no decoder exception ever leaves it: they become result codes.
//
// Decoder kinds: 0 and 2 MPEG-1/2 video, 1 and 3 MPEG-4 (variant 2), 5
// MPEG-4 (variant 0), 6 MPEG-4 (variant 1), 9 H.264, 10 motion JPEG; audio
// kind 4 is MPEG audio. The MPEG-4, H.264 and GSM audio decoders come from a
// table that the media layer fills at start-up (RegisterVideoDecoderMaker,
// RegisterAudioDecoderMaker).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/data/OutputSurface.h"

class CAudioDecoderBase;
class CDecoderBase;
class CStreamBuffer;

// Host result codes.
enum HostError : int {
    kHostOk = 0,
    kHostEndCode = 1,         // the stream begins with an MPEG end code
    kHostSystemStartCode = 2, // it begins with another system start code
    kHostTransportStream = 3, // it is a transport stream
    kHostUnknownStream = 4,   // any other start, or a kind no decoder serves
};

// How a decoder reads its input.
enum InputClass : int {
    kInputElementary = 0,   // read directly
    kInputAudioOnly = 1,    // no video; MPEG audio read directly
    kInputProgramStream = 2, // read through the demultiplexer
    kInputOwnParser = 4,    // decoders of the media layer that parse their input
    kInputH264 = 5,
};

// Makes the decoder of a video kind (1, 3, 5, 6 or 9) with its variant (2
// for 1 and 3, 0 for 5, 1 for 6) and, for kind 9, the parameter-set header.
using VideoDecoderMaker = std::unique_ptr<CDecoderBase> (*)(int kind, int variant, const uint8_t* header,
                                                            int headerLength);
// Makes audio decoder `index` (0 or 1) of the GSM pair for the audio of kinds
// 5 and 6, set up on the buffer.
using AudioDecoderMaker = std::unique_ptr<CAudioDecoderBase> (*)(int index, CStreamBuffer* buffer);

// Registers (or, with null, removes) the maker of a video kind; kinds other
// than 1, 3, 5, 6 and 9 are ignored.
void RegisterVideoDecoderMaker(int kind, VideoDecoderMaker maker);
void RegisterAudioDecoderMaker(AudioDecoderMaker maker);

// The start of a stream: its first 32 bits, big-endian.
int ClassifyStart(uint32_t word, int* inputClass);
// The class of a kind's input (error code, or 0 and *inputClass).
int ClassifyKind(int kind, CStreamBuffer* buffer, int* inputClass);

class CDecoderHost {
public:
    enum AudioOutput : int { kAudioNone = 0, kAudioMpeg = 2, kAudioPair = 4 };

    CDecoderHost();
    ~CDecoderHost();
    CDecoderHost(const CDecoderHost&) = delete;
    CDecoderHost& operator=(const CDecoderHost&) = delete;

    // Attaches one GOP's video data (the host does not copy it; it must stay
    // alive while decoding) and makes the decoder for kind. Host error code.
    int DecodeVideo(const uint8_t* data, int length, int kind, int pictureCount);
    int DecodeAudio(const uint8_t* data, int length, int kind);
    // The decoder's new last delivered index; -1 without a decoder or when it threw.
    int DecodeUpTo(int target, bool noReorder, bool continuous, bool always, bool fresh);
    int SetVideoKind(int kind);
    int SetAudioKind(int kind);
    void Reset();
    void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                         int postProcessingFlags, double sharpness);
    // The host's output flag: the noise-filter mode that CCodecMPEG::setOutputFlag passes on.
    void SetNoiseFilterMode(int mode);
    void SetH264Header(const uint8_t* bytes, int length);

    OutputSurface target;
    int deinterlaceMode = 0;

    CDecoderBase* video() const { return m_video.get(); }
    CAudioDecoderBase* audio1() const { return m_audio[0].get(); }
    CAudioDecoderBase* audio2() const { return m_audio[1].get(); }
    int videoKind() const { return m_videoKind; }
    int audioKind() const { return m_audioKind; }
    int audioOutput() const { return m_audioOutput; }
    int pictureCount() const { return m_pictureCount; }
    int lastIndex() const { return m_lastIndex; }
    bool h264HeaderChanged() const { return m_h264HeaderChanged; }
    CStreamBuffer& videoBuffer() { return *m_videoBuffer; }
    CStreamBuffer& audioBuffer() { return *m_audioBuffer; }

private:
    void dropVideo();
    void dropAudio();

    bool m_videoReady = false;
    bool m_audioReady = false;
    int m_pictureCount = 0;
    int m_lastIndex = -1;
    int m_audioOutput = kAudioNone;
    int m_audioMode = 0;
    std::unique_ptr<CDecoderBase> m_video;
    std::unique_ptr<CAudioDecoderBase> m_audio[2];
    int64_t m_startPosition = 0;
    int m_noiseFilterMode = 0;
    std::unique_ptr<CStreamBuffer> m_videoBuffer, m_audioBuffer;
    // What the repeated-GOP check compares: the caller may recycle the
    // attached bytes, so a summary of them is kept, never the pointer.
    struct BlockSummary {
        bool valid = false;
        int length = 0;
        uint32_t crc = 0;
        std::vector<uint8_t> head;
        void take(const uint8_t* data, int length);
        bool matches(const uint8_t* data, int length) const;
    };
    BlockSummary m_videoSummary;
    double m_brightness = 0.0, m_contrast = 0.0, m_saturation = 0.0;
    bool m_adjustEnabled = false;
    int m_postProcessingFlags = 0;
    double m_sharpness = -0.3;
    int m_audioKind = -1, m_videoKind = -1;
    std::vector<uint8_t> m_h264Header;
    bool m_h264HeaderChanged = false;
};

// A small holder of one number for the renderers and the RTP client.
class CValueHolder {
public:
    virtual ~CValueHolder() = default;
    virtual void set(int value) { m_value = value; }
    virtual int get() { return m_value; }

private:
    int32_t m_value = 0;
};
