// CJpegAssembler: JPEG pictures from RTP payload type 26. The fragments are
// collected behind a rebuilt JFIF header (tables from the payload's type and
// Q) and handed out as one complete JPEG file per picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/rtp/FrameAssembler.h"

class CVideoFormat;

// Bytes of the rebuilt header without a restart interval segment.
constexpr size_t kJfifHeaderBytes = 623;
constexpr size_t kDriSegmentBytes = 6;

// The 64 quantisation values for Q 1..99 (Q limited to that range) in zigzag
// order; chroma selects the chrominance table.
void JpegQuantTable(int q, bool chroma, uint8_t out[64]);

// Writes the JFIF header for the payload's type, the two tables, the size in
// 8-pixel units and the restart interval (0: none) into out, which holds at
// least kJfifHeaderBytes + kDriSegmentBytes bytes. Returns the length.
size_t WriteJfifHeader(uint8_t* out, int type, const uint8_t lumaTable[64], const uint8_t chromaTable[64],
                       int width8, int height8, int restartInterval);

class CJpegAssembler : public CFrameAssembler {
public:
    static constexpr size_t kMinBlockBytes = 32000;
    static constexpr size_t kMinFrameLimit = 4u << 20;

    CJpegAssembler();
    ~CJpegAssembler() override;
    int addPacket(CBuffer& packet, CBuffer& output) override;
    void reset() override;

private:
    void dropFrame();
    // Copies a fragment to header length + fragment offset; false when it
    // would end beyond the frame limit.
    bool appendFragment(size_t fragmentOffset, const uint8_t* bytes, size_t n, int width8, int height8);
    bool finish(CBuffer& output, int width8, int height8);
    void cover(size_t begin, size_t end);
    bool hasHole() const;

    uint8_t* m_block = nullptr;   // the frame in progress
    size_t m_capacity = 0;
    bool m_handedOver = false;
    int64_t m_time = -1;
    size_t m_headerBytes = 0;
    int64_t m_firstFrameNumber = 0;
    int32_t m_fragments = 0;
    size_t m_highestEnd = 0;      // highest fragment end behind the header
    // Byte ranges behind the header that fragments filled, sorted and merged:
    // a picture with a hole is dropped.
    std::vector<std::pair<size_t, size_t>> m_covered;
    std::unique_ptr<CVideoFormat> m_format;
    int32_t m_counter = 0;
};
