// Pixel surfaces of the drawing canvas: one pixel format over memory that
// belongs to someone else. Every drawing operation of the canvas ends in the
// virtual operations below, so one canvas serves RGB and YUV memory alike.
// Pixels outside the surface are ignored, also within runs; a surface without
// a buffer draws nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace ox {

enum OsdFormat : int32_t {
    kOsdFormat16 = 0,
    kOsdFormat24 = 1,
    kOsdFormat32 = 2,
    kOsdFormatYuv422 = 3,
    kOsdFormatYuv420 = 4,
};

// One channel of a pixel format, and where the channel sits in a 5:6:5 colour.
struct CColorChannel {
    int32_t lowBit = 0;     // lowest bit of the mask
    int32_t bits = 0;       // number of mask bits
    uint32_t mask = 0;
    int32_t shift = 0;      // source position minus lowest bit
    int32_t widthDiff = 0;  // source bits minus mask bits
    uint32_t sourceMask = 0;

    // Describes the mask; false for an empty, broken or too wide mask.
    bool set(uint32_t channelMask, int32_t sourcePosition, int32_t sourceBits, uint32_t channelSourceMask);
    // The channel's part of a pixel for the 5:6:5 colour v.
    uint32_t from565(uint32_t v) const;
    // The channel's part of a pixel for an 8-bit channel value.
    uint32_t from8(uint32_t value) const;
};

class COsdSurface {
public:
    COsdSurface(int32_t bytesPerPixel);
    virtual ~COsdSurface();
    COsdSurface(const COsdSurface&) = delete;
    COsdSurface& operator=(const COsdSurface&) = delete;

    // Alpha 255 writes the colour (0x00RRGGBB); lower alphas blend it over
    // the pixel.
    virtual void blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha) = 0;
    // blendPixel on `count` pixels of row y from x on; unless overridden,
    // one call per pixel.
    virtual void blendRun(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, int32_t count);
    // blendPixel on the `count` pixels of row y from x on, each with its own
    // alpha from `alphas`; alpha 0 leaves the pixel. Unless overridden, one
    // call per pixel.
    virtual void blendRow(int32_t x, int32_t y, uint32_t colour, const uint8_t* alphas, int32_t count);
    // A run of one pixel.
    virtual void setPixel(int32_t x, int32_t y, uint32_t colour);
    virtual void setPixel565(int32_t x, int32_t y, uint32_t colour565);
    virtual bool setMasks(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    // Unless overridden, a run of the colour's table value.
    virtual void fillRun565(int32_t x, int32_t y, uint32_t colour565, int32_t count);
    virtual void fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count) = 0;
    // Rebinds the surface to other memory. For the YUV kinds the buffer
    // points at three plane pointers Y, U, V, which the surface copies.
    virtual void setBufferPitch(int32_t width, int32_t height, void* buffer, int32_t pitchBytes);
    // Pitch = row length x bytes per pixel, rounded up to a multiple of the
    // alignment when that is not 0.
    virtual void setBuffer(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t alignmentBytes);
    virtual int32_t formatId() const = 0;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t pitch() const { return m_pitch; }
    int32_t bytesPerPixel() const { return m_bytesPerPixel; }
    void* buffer() const { return m_buffer; }
    // Row y is stored at row height - 1 - y when set.
    uint8_t bottomUp = 0;
    const CColorChannel& red() const { return m_red; }
    const CColorChannel& green() const { return m_green; }
    const CColorChannel& blue() const { return m_blue; }
    // The pixel value of a 5:6:5 colour.
    uint32_t tableValue(uint32_t colour565) const { return m_table[colour565 & 0xFFFF]; }

protected:
    // The stored row of y, or -1 when y is outside.
    int32_t row(int32_t y) const
    {
        if (y < 0 || y >= m_height)
            return -1;
        return bottomUp ? m_height - 1 - y : y;
    }
    // Clips a run to the surface; false when nothing is left.
    bool clipRun(int32_t& x, int32_t& count) const;
    // The address of pixel (x, y), or nullptr when it is outside.
    uint8_t* pixelAddress(int32_t x, int32_t y) const;
    uint8_t* rowAddress(int32_t storedRow) const
    {
        return static_cast<uint8_t*>(m_buffer) + static_cast<int64_t>(storedRow) * m_pitch;
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    void* m_buffer = nullptr;
    CColorChannel m_red, m_green, m_blue;
    int32_t m_pitch = 0;
    int32_t m_bytesPerPixel;
    std::vector<uint32_t> m_table; // 65,536 pixel values, one per 5:6:5 colour
};

class COsdSurface16 final : public COsdSurface {
public:
    COsdSurface16() : COsdSurface(2) {}
    void blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha) override;
    void fillRun565(int32_t x, int32_t y, uint32_t colour565, int32_t count) override;
    void fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count) override;
    int32_t formatId() const override { return kOsdFormat16; }

private:
    uint16_t pixelOf(uint32_t colour) const;
};

// 24-bit and 32-bit kinds: plain writes store the colour's bytes low byte
// first; blending places blue, green and red at the masks' byte positions.
class COsdSurface24 final : public COsdSurface {
public:
    COsdSurface24() : COsdSurface(3) {}
    void blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha) override;
    void fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count) override;
    int32_t formatId() const override { return kOsdFormat24; }
};

class COsdSurface32 final : public COsdSurface {
public:
    COsdSurface32() : COsdSurface(4) {}
    void blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha) override;
    void blendRun(int32_t x, int32_t y, uint32_t colour, uint32_t alpha, int32_t count) override;
    void blendRow(int32_t x, int32_t y, uint32_t colour, const uint8_t* alphas, int32_t count) override;
    void fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count) override;
    int32_t formatId() const override { return kOsdFormat32; }
};

// Planar YUV: Y at full size; U and V at half width, full height with the
// luma pitch (4:2:2) or half height with half the luma pitch (4:2:0). The
// masks describe an RGB layout whose values are converted when written.
class COsdSurfaceYuv : public COsdSurface {
public:
    explicit COsdSurfaceYuv(int32_t format) : COsdSurface(1), m_format(format) {}
    ~COsdSurfaceYuv() override;
    void blendPixel(int32_t x, int32_t y, uint32_t colour, uint32_t alpha) override;
    void fillRun(int32_t x, int32_t y, uint32_t colour, int32_t count) override;
    void setBufferPitch(int32_t width, int32_t height, void* buffer, int32_t pitchBytes) override;
    void setBuffer(int32_t width, int32_t height, int32_t rowLengthPx, void* buffer, int32_t alignmentBytes) override;
    int32_t formatId() const override { return m_format; }

private:
    uint32_t toYuv(uint32_t colour);
    // Offset of the chroma sample of (x, stored row) in the U and V planes.
    int64_t chromaOffset(int32_t x, int32_t storedRow) const;
    void writeYuv(int32_t x, int32_t storedRow, uint32_t yuv);
    bool hasPlanes() const { return m_planes[0] && m_planes[1] && m_planes[2]; }

    int32_t m_format;
    uint8_t* m_planes[3] = {nullptr, nullptr, nullptr};
    uint32_t m_lastRgb = 0;
    uint32_t m_lastYuv = 0x808000; // RgbToYuv(0)
};

class COsdSurfaceYuv422 final : public COsdSurfaceYuv {
public:
    COsdSurfaceYuv422() : COsdSurfaceYuv(kOsdFormatYuv422) {}
};

class COsdSurfaceYuv420 final : public COsdSurfaceYuv {
public:
    COsdSurfaceYuv420() : COsdSurfaceYuv(kOsdFormatYuv420) {}
};

} // namespace ox
