// Decoder stages of the RTP client: between the frame ring and the renderer
// each turns one assembled frame into what the renderer takes. The MPEG audio
// pass-through copies the compressed frame; the MPEG video adapter decodes
// through the stream decoder's decoder host; the JPEG stage decodes with
// libjpeg into planar 4:2:0 (chroma of the even pixels of the even rows).
//
// Stages run on the client's controller thread only and take no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/MediaFormat.h"

class CBuffer;
class CDecoderBase;
class CDecoderHost;
class CFrameOutput;

class CPayloadDecoder {
public:
    enum Result : int { kDecoded = 0, kNothing = -1, kFailed = 1 };

    virtual ~CPayloadDecoder();
    virtual int decode(CBuffer& frame, CBuffer& output) = 0;
    // A further picture that became due with the last decode (kNothing when
    // none): asked for after each decode until it gives none.
    virtual int nextPicture(CBuffer& output);
    // The stream paused or ended: a picture held back for its turn goes out
    // (kNothing when none is held); then nextPicture as after a decode.
    virtual int flush(CBuffer& output);
    // The size of the last picture; unchanged when the stage does not know it.
    virtual void getPictureSize(int32_t& width, int32_t& height);
};

// MPEG audio: the frame's bytes unchanged, once the host has an audio decoder.
class CMpaPassThrough final : public CPayloadDecoder {
public:
    static constexpr int32_t kBlockBytes = 4096;

    CMpaPassThrough(int32_t kind, CDecoderHost* host);
    ~CMpaPassThrough() override;
    int decode(CBuffer& frame, CBuffer& output) override;

    int32_t kind() const { return m_kind; }

private:
    int32_t m_kind;
    std::unique_ptr<uint8_t[]> m_block;
    CDecoderHost* m_host;
    int32_t m_hostKind;
};

// MPEG-1/2 and MPEG-4 pictures through the decoder host; the output gets the
// decoder's planes. MPEG-1/2 pictures come out in display order: the decoder
// gives each picture as it decodes it, and an I or P picture waits in a copy
// of its own until the B pictures shown before it have gone out (by the
// temporal references of the picture headers) or the next I or P picture
// comes.
class CMpegDecoderAdapter final : public CPayloadDecoder {
public:
    CMpegDecoderAdapter(int32_t kind, CDecoderHost* host);
    ~CMpegDecoderAdapter() override;
    int decode(CBuffer& frame, CBuffer& output) override;
    int nextPicture(CBuffer& output) override;
    int flush(CBuffer& output) override;

    int32_t hostKind() const { return m_hostKind; }

    // An I or P picture copied out of the decoder until its turn.
    struct HeldPicture {
        std::unique_ptr<uint8_t[]> block;
        size_t blockBytes = 0;
        uint8_t* planes[3] = {nullptr, nullptr, nullptr};
        int pitches[3] = {0, 0, 0};
        int32_t width = 0, height = 0;
        int32_t temporalReference = 0;
        int64_t timeMs = -1, receiveTimeMs = -1;
        int32_t frameNumber = -1;
        uint32_t flags = 0;
        bool valid = false;
    };

private:
    int decodeInDisplayOrder(CBuffer& frame, CBuffer& output, CDecoderBase* decoder);
    void describe(CDecoderBase* decoder, int w, int h, const int* pitches);
    void handOn(HeldPicture& held, CBuffer& output);

    bool m_decodeFlag = true;
    HeldPicture m_held[2];    // the waiting anchor, and the one handed on before it
    int m_waiting = -1;       // index of the waiting anchor in m_held, -1: none
    int32_t m_expectedReference = -1; // temporal reference shown next, -1: unknown
    int m_lastHandedOn = 1;   // index in m_held of the anchor handed on last
    static constexpr uint32_t kHeldProgressive = 0x80000000u; // in HeldPicture::flags
    int32_t m_kind;
    std::unique_ptr<CVideoFormat> m_format;
    CDecoderHost* m_host;
    int32_t m_hostKind;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// JPEG pictures into an owned 4:2:0 block sized from the frame format.
class CJpegFrameDecoder final : public CPayloadDecoder {
public:
    CJpegFrameDecoder();
    ~CJpegFrameDecoder() override;
    CJpegFrameDecoder(const CJpegFrameDecoder&) = delete;
    CJpegFrameDecoder& operator=(const CJpegFrameDecoder&) = delete;

    int decode(CBuffer& frame, CBuffer& output) override;
    void getPictureSize(int32_t& width, int32_t& height) override;

    // For tests: the decompressor and block in use (null when none).
    const void* decompressor() const { return m_state.get(); }
    const uint8_t* block() const { return m_block.get(); }
    const CVideoFormat& format() const { return m_format; }

    struct State;

private:
    void destroyDecompressor();
    bool createDecompressor();

    std::unique_ptr<State> m_state;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitches[3] = {0, 0, 0};
    std::unique_ptr<uint8_t[]> m_block;
    std::unique_ptr<CFrameOutput> m_frameOutput;
    CVideoFormat m_format;
};
