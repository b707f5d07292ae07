// VideoDec: the wrapper around the Zentrix stream decoder. Recognises start
// codes, parses the MPEG-4 Part 2 and H.263 headers that announce picture
// size and timing, opens the decoder for that size, feeds it frame by frame,
// reopens it when the size changes and hands out each decoded picture with
// the stream parameters. One wrapper belongs to one holder and its thread.
#pragma once

#include <cstdint>

struct ZxHandle;
struct ZxDecoder;
struct ZxPicture;

namespace ox {

// Results of the wrapper's operations.
// The largest picture a stream header may announce.
constexpr int32_t kVideoDecMaxWidth = 1920;
constexpr int32_t kVideoDecMaxHeight = 1088;

enum : int32_t {
    kVideoDecObjectFailed = -1001,
    kVideoDecHandleFailed = -1010,
    kVideoDecOpenFailed = -1011,
    kVideoDecDecodeFailed = -1012,
};

// Start-code kinds of FindStartCodeKind.
enum : int32_t {
    kStartNone = 0,
    kStartVideoObject = 1,
    kStartVideoObjectLayer = 2,
    kStartSequence = 3,
    kStartSequenceEnd = 4,
    kStartGroupOfVops = 5,
    kStartVisualObject = 6,
    kStartVop = 7,
};

struct VideoDec {
    int32_t width = 0;
    int32_t height = 0;
    int32_t timeResolution = 0;
    int32_t timeIncrement = 1;
    int32_t interlaced = 0;
    int32_t bitRate = 0;
    int32_t vbvBufferSize = 0;
    int32_t vbvOccupancy = 0;
    int32_t changed = 0;
    ZxHandle* handle = nullptr;
    ZxDecoder* decoder = nullptr;
    ZxPicture* picture = nullptr;
    int32_t open = 0;
    int32_t pictureReady = 0;
    // The last parseHeader refused the picture size it announced.
    int32_t sizeWasRefused = 0;

    int32_t create();
    void resetStream();
    void close();
    // 0 when a header was understood and the stream parameters updated, else 1
    // (a picture above kVideoDecMaxWidth x kVideoDecMaxHeight is refused).
    int32_t parseHeader(const uint8_t* data, int32_t length);
    int32_t openDecoder();
    int32_t openOnHeader(const uint8_t* data, int32_t length);
    // Bytes consumed, or kVideoDecDecodeFailed (the wrapper is then closed; also
    // for a picture whose size differs from the headers taken).
    int32_t decode(const uint8_t* data, int32_t length);
    // The picture and the stream parameters when a picture is ready, else two nulls.
    int32_t takePicture(ZxPicture** picture, const VideoDec** parameters);
    void flush();
    void destroy();
    void resetDecoder();
    bool canContinue() const;
    void setSkip(bool flag);
    bool wasSkipped() const;

    // Pictures per second and the picture interval in microseconds.
    double pictureRate() const;
    int64_t pictureIntervalUs() const;
};

int32_t FindStartCodeKind(const uint8_t* data, int32_t length);
// A frame that decodes without an earlier one: stream headers before its
// first picture, an MPEG-4 I VOP or an H.263 intra picture. A frame whose
// kind is not known counts as a key frame.
bool IsKeyFrame(const uint8_t* data, int32_t length);
// The decoder's processor features (written to the trace log at start-up).
uint32_t ZentrixDecCpuFlags();
// Turns off the accelerated audio routines of the software codecs; 0.
int32_t ClearAudioAccelFlag();
// The process-wide switch ClearAudioAccelFlag clears.
bool AudioAccelEnabled();

} // namespace ox
