// The exceptions of the software decoders: an error code, the failing
// component's name and a message from the component's table. They are
// thrown by value and caught by reference inside codecs/ only: the decoder
// host turns every one into a result code, so none reaches the playback
// pipeline or crosses a library boundary.
#pragma once

#include <cstdint>

class Except {
public:
    explicit Except(int32_t errorCode) : code(errorCode) {}
    Except(const Except&) = default;
    Except& operator=(const Except&) = default;
    virtual ~Except() = default;
    virtual const char* component() const = 0;
    // The message of the code; codes outside the class's table give "Unknown error".
    virtual const char* message() const = 0;

    int32_t code;
};

// Stream buffer, program-stream demultiplexer and bit readers.
class DemuxExcept : public Except {
public:
    enum : int32_t {
        kUnknown = 0,
        kTooManyFiles = 1,
        kEndOfStream = 2,
        kOpenFailed = 3,
        kAccessFailed = 4,
        kNoProgramStream = 5,
        kSyntaxError = 6,
        kMuxRateZero = 7,
        kTimestampUnderflow = 8,
    };
    explicit DemuxExcept(int32_t errorCode) : Except(errorCode) {}
    DemuxExcept(const DemuxExcept&) = default;
    const char* component() const override;
    const char* message() const override;
};

// MPEG-1/2 video decoder.
class MPVExcept : public Except {
public:
    enum : int32_t {
        kNoPresentationTime = 0,
        kScalableExtension = 1,
    };
    explicit MPVExcept(int32_t errorCode) : Except(errorCode) {}
    MPVExcept(const MPVExcept&) = default;
    const char* component() const override;
    const char* message() const override;
};

// MPEG audio decoder.
class MPAExcept : public Except {
public:
    enum : int32_t {
        kLayerNotSupported = 0,
    };
    explicit MPAExcept(int32_t errorCode) : Except(errorCode) {}
    MPAExcept(const MPAExcept&) = default;
    const char* component() const override;
    const char* message() const override;
};
