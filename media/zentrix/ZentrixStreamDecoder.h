// The decoders of stored Zentrix data in the software-codec framework:
// CZentrixRecordReader finds the records of a mirror track's GOP (00 00 01,
// a code, a 32-bit big-endian payload length, the payload);
// CZentrixStreamDecoder decodes the MPEG-4 kinds (1 and 3 plain elementary
// data, 5 "MPP4" and 6 "MPR4" mirror tracks) through VideoDec;
// CGsmAudioDecoder decodes one sound channel of a mirror track with libgsm.
// Used only on the thread that drives the decoder host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/base/AudioDecoderBase.h"
#include "codecs/base/DecoderBase.h"
#include "codecs/output/FrameOutput.h"
#include "media/zentrix/VideoDec.h"

class CStreamBuffer;
struct ZxPicture;
struct gsm_state;

namespace ox {

// Record codes.
enum : uint8_t {
    kZentrixVideoRecord = 0xD0,
    kZentrixAudio1Record = 0xD1,
    kZentrixAudio2Record = 0xD2,
};

class CZentrixRecordReader {
public:
    // The next search starts at the buffer's first byte.
    void attach(CStreamBuffer* buffer);
    void setPosition(int64_t position);
    // Positions the buffer at the pending explicit position, else at the read position.
    void restore();
    // Moves n bytes on inside the current record; when fewer are left,
    // nothing moves and the count left is returned (else 0).
    int64_t advance(int64_t n);
    // The index in `codes` of the next record found, or -1 at the end of the data.
    int findRecord(const uint8_t* codes, int count);
    bool nextVideoRecord(const uint8_t** data, int32_t* length);
    // Channel 1 or 2.
    bool nextChannelRecord(int channel, const uint8_t** data, int32_t* length);

    int64_t readPosition() const { return m_readPos; }
    int64_t payloadStart() const { return m_payloadStart; }
    int32_t payloadLength() const { return m_payloadLength; }

private:
    bool nextOf(int wanted, const uint8_t** data, int32_t* length);

    CStreamBuffer* m_buffer = nullptr;
    int64_t m_explicit = 0;
    bool m_pending = true;
    int64_t m_readPos = 0;
    int64_t m_payloadStart = 0;
    int32_t m_payloadLength = 0;
    const uint8_t m_codes[3] = {kZentrixVideoRecord, kZentrixAudio1Record, kZentrixAudio2Record};
};

class CZentrixStreamDecoder : public CDecoderBase {
public:
    // Variant 0 for kind 5, 1 for kind 6, 2 for kinds 1 and 3.
    explicit CZentrixStreamDecoder(int variant);
    ~CZentrixStreamDecoder() override;

    void SetPictureCount(int count) override { m_count = count; }
    void SetPosition(int index) override { m_current = index; }
    bool IsAtLastPicture() override { return m_current == m_count - 1; }
    void SetDeinterlaceMode(int mode) override { m_output.deinterlaceMode = mode % 4; }
    int GetDeinterlaceMode() override { return m_output.deinterlaceMode; }
    bool IsReady() override { return m_dec.open != 0; }
    void GetPictureSize(int* width, int* height) override;
    int64_t GetFramePeriod() override { return m_intervalUs; }
    bool CanHalfSize() override { return true; }
    void SetHalfSizeMode(int mode) override { m_output.halfSizeMode = mode; }
    int GetHalfSizeMode() override { return m_output.halfSizeMode; }
    void AttachStream(CStreamBuffer* buffer, bool direct) override;
    void SetOutputParams(double brightness, double contrast, double saturation, bool adjustEnabled,
                         int postProcessingFlags, double sharpness) override;
    void ClearPictures() override;
    void Seek(int64_t position, bool keepBackward) override;
    // noReorder is the sequential flag, continuous keeps the position, always forces.
    int DecodeUpTo(int target, const OutputSurface* surface, bool noReorder, bool continuous, bool always,
                   bool fresh) override;
    void RepostPicture(const OutputSurface* surface) override;
    bool Drain(const OutputSurface* surface) override;
    // Small picture: a stream of at most 288 lines.
    bool IsProgressive() override { return m_dec.height <= 288; }
    const int* GetPlanePitches() override { return m_pitches; }
    uint8_t* const* GetPlanes() override { return m_planes; }
    CFrameOutput* GetFrameOutput() override { return &m_output; }
    // Quantiser table, its stride and the average quantiser of the current picture.
    int GetStatistic1() override;
    int GetStatistic2() override;
    int GetStatistic3() override;

    const std::string& errorText() const { return m_error; }
    int variant() const { return m_variant; }
    int currentIndex() const { return m_current; }
    const ZxPicture* currentPicture() const { return m_picture; }
    // Pictures output so far (for tests and the trace).
    int outputs() const { return m_outputs; }

private:
    bool fetch(const uint8_t** data, int32_t* length);
    void consume(int32_t n);
    int decodeFrames(const OutputSurface* surface, bool sequential, int skip, int options);
    void output(const OutputSurface* surface);
    void updateInterval();

    VideoDec m_dec;
    bool m_created = false;
    ZxPicture* m_picture = nullptr;
    const VideoDec* m_params = nullptr;
    CFrameOutput m_output;
    int m_count = 0;
    int m_current = -1;
    uint8_t* m_planes[3] = {};
    int m_pitches[3] = {};
    int64_t m_intervalUs = 40000;
    std::string m_error;
    std::unique_ptr<CZentrixRecordReader> m_reader;
    CStreamBuffer* m_buffer = nullptr;
    bool m_plain = false;
    int m_variant = -1;
    int m_outputs = 0;
};

class CGsmAudioDecoder : public CAudioDecoderBase {
public:
    CGsmAudioDecoder();
    ~CGsmAudioDecoder() override;

    // streamId: the channel, 1 or 2.
    void Attach(CStreamBuffer* buffer, int32_t streamId, bool direct) override;
    void Seek(int64_t position, int32_t origin) override;
    // 320 bytes (160 samples) per GSM frame; an empty record gives silence.
    bool DecodeFrame(uint8_t* pcm, int32_t* bytes) override;
    int64_t GetPosition() override { return 0; }
    int64_t GetTime() override { return 0; }
    int32_t GetSampleRate() override { return 8000; }
    bool IsStereo() override { return false; }
    int32_t GetSamples() override { return 0; }
    int32_t ReadRawFrame(uint8_t*, int32_t) override { return 0; }

    int channel() const { return m_channel; }

private:
    ::gsm_state* m_gsm = nullptr;
    CZentrixRecordReader m_reader;
    CStreamBuffer* m_buffer = nullptr;
    int m_channel = 1;
    bool m_plain = false;
};

// Registers the Zentrix decoders with the decoder host: the stream decoder
// for kinds 1, 3, 5 and 6 and the GSM pair. Called once at start-up.
void RegisterZentrixDecoders();

} // namespace ox
