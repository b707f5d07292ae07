// H.261 test streams: ffmpeg-made elementary streams, our own payload
// packetiser that cuts at start codes, ffmpeg's RTP packets read from a
// loopback UDP socket, and a bit writer for crafted payloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxtest {

struct H261Stream {
    int width = 0, height = 0;
    std::vector<uint8_t> es;                 // the elementary stream
    std::vector<std::vector<uint8_t>> yuv;   // ffmpeg's decode, one 4:2:0 frame per picture
};

// Encodes `frames` testsrc pictures with ffmpeg; empty on failure.
H261Stream makeH261Stream(const std::string& folder, int width, int height, int qscale, int frames);

// RTP packets (12-byte header, payload type 31) of the stream, one per
// start-code segment (picture header alone, then one per GOB); the marker is
// set on the last packet of each picture.
std::vector<std::vector<uint8_t>> packetiseAtStartCodes(const std::vector<uint8_t>& es);

// RTP packets of at least `maxBytes` bytes (where the stream allows), cut
// before macroblocks in the middle of GOBs; the payload header carries the
// GOB number, the previous macroblock address, the quantiser and the vector
// in effect there.
std::vector<std::vector<uint8_t>> packetiseMidGob(const std::vector<uint8_t>& es, size_t maxBytes);

// ffmpeg sends the stream file through its RTP muxer to a loopback socket;
// returns the datagrams received (RTCP excluded).
std::vector<std::vector<uint8_t>> ffmpegRtpPackets(const std::string& file, int packetSize);

// An RTP packet around a payload (payload header included in `payload`).
std::vector<uint8_t> rtpPacket(const std::vector<uint8_t>& payload, bool marker, uint16_t sequence,
                               int payloadType = 31);

class BitWriter {
public:
    void put(uint32_t value, int bits);
    void put(const char* bits); // "0101"
    int bitCount() const { return m_bits; }
    // Bytes, the last one padded with zeros; `ebit` gets the pad bit count.
    std::vector<uint8_t> bytes(int* ebit = nullptr) const;

private:
    std::vector<uint8_t> m_data;
    int m_bits = 0;
};

// The 4-byte H.261 payload header.
uint32_t rfc2032Header(int sbit, int ebit, bool intra, int gobn, int mbap, int quant, int hmvd, int vmvd);

double psnr(const uint8_t* a, const uint8_t* b, size_t count);

} // namespace oxtest
