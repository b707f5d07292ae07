// CH261Codec: takes RTP packets of a live H.261 session, decodes those of
// payload type 31 and offers the picture as 32-bit RGB (0x00RRGGBB) when the
// rendering control says a new one is ready.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/h261/H261Decoder.h"

class CH261Codec {
public:
    static constexpr int kPayloadTypeH261 = 31;
    static constexpr int kRtpFixedHeaderBytes = 12;
    static constexpr int kPayloadHeaderBytes = 4;
    // Zero bytes kept behind each stored packet, so bit reads past it are harmless.
    static constexpr int kTailBytes = 8;

    explicit CH261Codec(H261ClockMs clock = {});

    // Copies the packet; the buffer grows to the longest packet seen.
    void StorePacket(const uint8_t* bytes, int length);
    // Decodes the stored packet. False when it was not an H.261 packet or was
    // refused (wrong version, shorter than its headers, no data).
    bool Process();

    bool PictureReady() { return m_decoder.PictureReady(); }
    const uint32_t* Picture() const { return m_decoder.Renderer().Picture(); }
    int PictureWidth() const { return m_decoder.Width(); }
    int PictureHeight() const { return m_decoder.Height(); }
    void ClearPicture();
    void SetRenderInterval(int ms) { m_decoder.SetRenderInterval(ms); }
    void SetRedrawAlways(bool on) { m_decoder.SetRedrawAlways(on); }
    bool RedrawAlways() const { return m_decoder.RedrawAlways(); }
    int ListSize() const { return m_decoder.Renderer().ListSize(); }
    CBlockRgbRenderer::Rect ListEntry(int index) const { return m_decoder.Renderer().ListEntry(index); }

    const CRtpHeader& RtpHeader() const { return m_rtp; }
    uint32_t LastOneSecondBytes() const { return m_lastOneSecondBytes; }
    uint32_t BitRate() const { return m_bitRate; }
    uint32_t WindowBytes() const { return m_windowBytes; }
    CH261PacketDecoder& Decoder() { return m_decoder; }
    const CH261PacketDecoder& Decoder() const { return m_decoder; }

private:
    std::vector<uint8_t> m_buffer;
    int m_length = 0;
    uint32_t m_windowBytes = 0;
    int64_t m_windowStartMs = 0;
    uint32_t m_lastOneSecondBytes = 0;
    uint32_t m_bitRate = 0;
    CRtpHeader m_rtp;
    H261ClockMs m_clock;
    mutable CH261PacketDecoder m_decoder;
};

// Null when memory is short.
CH261Codec* CreateH261Codec(H261ClockMs clock = {});
// A null codec is ignored.
void DestroyH261Codec(CH261Codec* codec);
