// CBuffer: one compressed sample, packet or decoded picture handed between
// stages, with its times, flags and media format. The buffer owns nothing:
// whoever allocated the data block or the format frees it.
#pragma once

#include <cstdint>

class CMediaFormat;

class CBuffer {
public:
    // Flag bits.
    static constexpr uint32_t kEndOfStream = 0x1;
    static constexpr uint32_t kReadError = 0x2;
    static constexpr uint32_t kSync = 0x10;        // decodable on its own
    static constexpr uint32_t kNoBSeen = 0x80;     // no B picture in the stream so far
    static constexpr uint32_t kRtpMarker = 0x800;
    static constexpr uint32_t kBPicture = 0x1000;
    static constexpr uint32_t kLeadingBDropped = 0x2000; // an I picture whose leading B pictures will not come
    static constexpr uint32_t kCommitted = 0x8000; // committed to the frame ring

    CBuffer() = default;
    virtual ~CBuffer();
    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    virtual void setFormat(const CMediaFormat* f) { format = f; }

    // Y, U and V from a three-entry array; null clears all three.
    void setYUVData(uint8_t* const* planes);
    // Copies every field of the source but the capacity; the data block is shared.
    void assign(const CBuffer& source);

    int64_t timeMs = -1;          // presentation time
    int32_t durationMs = -1;      // -1 when not given
    const CMediaFormat* format = nullptr;
    uint32_t flags = 0;
    uint8_t* data = nullptr;
    uint8_t* planeY = nullptr;
    uint8_t* planeU = nullptr;
    uint8_t* planeV = nullptr;
    int32_t reserved = 0;
    int32_t length = 0;           // bytes used at data
    int32_t capacity = 0;         // bytes available at data
    int32_t offset = 0;           // where the contents begin in the data block
    int32_t frameNumber = -1;     // sequence number of a packet or frame
    int64_t receiveTimeMs = -1;
};
