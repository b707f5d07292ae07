// Media format descriptions: the media kind of a compressed or decoded sample,
// with the picture geometry (CVideoFormat) or the sound parameters
// (CAudioFormat). A CBuffer points at one; tracks, codecs and renderers share
// these types.
#pragma once

#include <cstdint>
#include <memory>

class CFrameOutput;

// Media kinds. Kinds below 8 are video, kinds above 8 audio.
enum MediaKind : int32_t {
    kMediaNone = -1,
    kMediaYuv = 2,
    kMediaH263 = 3,
    kMediaMpeg2Video = 4,
    kMediaMpeg4Video = 5,
    kMediaMjpeg = 6,
    kMediaH264 = 7,
    kMediaRtpAudio = 9,
    kMediaPcmSigned = 10,
    kMediaUlaw = 11,
    kMediaAlaw = 12,
    kMediaImaAdpcm = 13,
    kMediaGsm = 14,
    kMediaMace3 = 15,
    kMediaMace6 = 16,
    kMediaMpegAudio = 17,
    kMediaAac = 19,
};

// Holds the media kind; the base of both format variants.
class CMediaFormat {
public:
    explicit CMediaFormat(int32_t code = kMediaNone) : m_code(code) {}
    virtual ~CMediaFormat() = default;

    virtual void SetCode(int32_t code) { m_code = code; }
    virtual int32_t GetCode() const { return m_code; }

    bool IsVideo() const { return m_code >= 0 && m_code < 8; }
    bool IsAudio() const { return m_code > 8; }

    // A copy of the same variant.
    virtual std::unique_ptr<CMediaFormat> Clone() const { return std::unique_ptr<CMediaFormat>(new CMediaFormat(*this)); }

protected:
    CMediaFormat(const CMediaFormat&) = default;
    CMediaFormat& operator=(const CMediaFormat&) = default;

private:
    int32_t m_code;
};

class CVideoFormat : public CMediaFormat {
public:
    explicit CVideoFormat(int32_t code = kMediaNone, int32_t w = -1, int32_t h = -1, float rate = -1.0f)
        : CMediaFormat(code), width(w), height(h), frameRate(rate) {}
    CVideoFormat(const CVideoFormat&) = default;
    CVideoFormat& operator=(const CVideoFormat&) = default;

    std::unique_ptr<CMediaFormat> Clone() const override { return std::make_unique<CVideoFormat>(*this); }

    int32_t width = -1;
    int32_t height = -1;
    float frameRate = -1.0f;        // pictures per second, -1 when unknown
    uint8_t progressive = 1;        // 1 frame pictures, 0 field pictures
    const int32_t* pitches = nullptr;      // Y, U, V plane pitches of a decoded picture; not owned
    CFrameOutput* frameOutput = nullptr;   // converts the picture for display; not owned
    int32_t pictureValues[3] = {0, 0, 0};  // from the decoder; the third is the quantiser
};

class CAudioFormat : public CMediaFormat {
public:
    explicit CAudioFormat(int32_t code = kMediaNone, double rate = -1.0, int32_t bits = -1, int32_t channelCount = -1)
        : CMediaFormat(code), sampleRate(rate), bitsPerSample(bits), channels(channelCount) {}
    CAudioFormat(const CAudioFormat&) = default;
    CAudioFormat& operator=(const CAudioFormat&) = default;

    std::unique_ptr<CMediaFormat> Clone() const override { return std::make_unique<CAudioFormat>(*this); }

    double sampleRate = -1.0;
    int32_t bitsPerSample = -1;
    int32_t channels = -1;
};
