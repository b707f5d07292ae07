// CCodecJpeg: the codec of JPEG-framed pictures (kind 3: old picture headers
// and other "INFO" frames). A frame is a 512-byte header, a u32 length and a
// JPEG picture; the picture becomes 32-bit pixels with the RGB levels added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/codec/Codec.h"

namespace ox {

constexpr size_t kJpegOutputBytes = 0xD8000; // 768 x 288 x 4
constexpr int kJpegMaxWidth = 1920;
constexpr int kJpegMaxHeight = 1088;

// Results of a decode beyond success.
enum JpegFrameResult : int {
    kJpegDecoded = 0,
    kJpegFrameTooShort = 1,  // fewer than 516 bytes
    kJpegUnreadable = 2,     // no JPEG header, or the decoder failed
    kJpegTooLarge = 3,       // above 1920 x 1088: not supported
    kJpegNoMemory = 4,
};

class CCodecJpeg : public CCodec {
public:
    bool decode(CFrameSlot& frame, CPictureInfo& info) override;
    int setDecodeLevel(int, int, int) override { return 0; }
    bool open() override;
    int formatCode() override { return kCodecFormatJpeg; }

    bool decodeBytes(const uint8_t* frame, size_t length);
    int lastResult() const { return m_lastResult; }

private:
    int m_lastResult = kJpegDecoded;
};

// The number of colour components of a JPEG's frame header; 0 when none is
// found within the data.
int JpegComponentCount(const uint8_t* data, size_t length);

} // namespace ox
