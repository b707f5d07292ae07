// CAudioDecoderBase: the interface of the software audio decoders the decoder
// host creates for program streams and for the audio part of MPEG groups.
// Decoders throw the exceptions of DecoderExceptions.h; the host catches them.
// A decoder is used by one thread at a time; separate decoders are independent.
#pragma once

#include <cstdint>

class CStreamBuffer;

class CAudioDecoderBase {
public:
    virtual ~CAudioDecoderBase() = default;
    // direct: the buffer holds an elementary stream; else a program stream
    // whose packets of the given audio stream id are read.
    virtual void Attach(CStreamBuffer* buffer, int32_t streamId, bool direct) = 0;
    // Passed on to the stream buffer (direct) or the demultiplexer.
    virtual void Seek(int64_t position, int32_t origin) = 0;
    // Decodes the next frame into pcm (16-bit little-endian, interleaved);
    // *bytes is 0 when a frame was skipped.
    virtual bool DecodeFrame(uint8_t* pcm, int32_t* bytes) = 0;
    virtual int64_t GetPosition() = 0;
    // Time of the last decoded frame in 27 MHz units.
    virtual int64_t GetTime() = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual bool IsStereo() = 0;
    // Samples per channel of the last frame.
    virtual int32_t GetSamples() = 0;
    // Copies one raw frame (or packet payload) into buffer, at most capacity
    // bytes; returns the bytes copied.
    virtual int32_t ReadRawFrame(uint8_t* buffer, int32_t capacity) = 0;

protected:
    CAudioDecoderBase() = default;
};
