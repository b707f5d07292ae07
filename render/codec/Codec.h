// CCodec: the picture codec interface of the playback pipeline. One instance
// of each codec serves every split (the split picture sets the split index
// before it decodes); codecs are used only on the decompression thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CPictureInfo;

namespace ox {

class CFrameSlot;

// Post-processing flag: deblock wavelet pictures.
constexpr uint32_t kPostDeblock = 8;

// Format codes of the codecs.
enum CodecFormat : int {
    kCodecFormatPlain = 0,
    kCodecFormatWavelet = 2,
    kCodecFormatJpeg = 5,
};

// Six values that place a codec's picture within its full picture.
struct CodecGeometry {
    int width = 0;
    int height = 0;
    int fullWidth = 0;
    int fullHeight = 0;
    int x = 0;
    int y = 0;
};

class CCodec {
public:
    CCodec();
    virtual ~CCodec();
    CCodec(const CCodec&) = delete;
    CCodec& operator=(const CCodec&) = delete;

    virtual bool decode(CFrameSlot& frame, CPictureInfo& info) = 0;
    // Returns the previous program-wide level.
    virtual int setDecodeLevel(int level, int width, int height) = 0;
    virtual bool isFrameDone() { return true; }
    virtual bool hasNewPicture() { return true; }
    virtual int64_t nextFrameTime(int64_t timeMs) { return timeMs; }
    virtual bool open() = 0;
    virtual int formatCode() { return kCodecFormatPlain; }
    virtual uint8_t* pictureData();
    virtual int pictureWidth();
    virtual int pictureHeight();
    virtual CodecGeometry getGeometry();

    // No buffer, split 0, neutral display settings, adjustments off.
    void reset();
    void setRgbLevels(int red, int green, int blue);
    void setDisplaySettings(int brightness, int contrast, int colour, uint32_t postFlags, double strength);
    // The four-colour gradient; rows from the bottom when the codec is
    // bottom-up. With swap the top and bottom colours trade places.
    void fillGradient(uint8_t* buffer, int width, int height, int lineLengthPx, int alignmentBytes,
                      int bytesPerPixel, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                      uint32_t bottomRight, bool swap) const;

    // (value - 128) / 128.
    static double brightnessFactor(int value);
    // With x = (value - 128) / 128: 0.5 (x + x^3 ((x + 1)^2 + 1)).
    static double contrastFactor(int value);

    int32_t lineLength() const { return m_lineLength; }
    int32_t outputHeight() const { return m_height; }
    uint8_t* outputBuffer() { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    size_t outputBytes() const { return m_buffer.size(); }
    int32_t capacityWidth() const { return m_capacityWidth; }
    int32_t capacityHeight() const { return m_capacityHeight; }
    int32_t redLevel() const { return m_red; }
    int32_t greenLevel() const { return m_green; }
    int32_t blueLevel() const { return m_blue; }
    double brightness() const { return m_brightnessFactor; }
    double contrast() const { return m_contrastFactor; }
    double colour() const { return m_colourFactor; }
    bool adjustmentsActive() const { return m_adjust != 0; }
    uint32_t postFlags() const { return m_postFlags; }
    double strength() const { return m_strength; }

    uint8_t bottomUp = 0;
    int32_t splitIndex = 0;
    uint8_t errorDisplay = 0;

protected:
    // Allocates the output (false, with none, when that fails).
    bool allocOutput(size_t bytes);
    void freeOutput();

    int32_t m_lineLength = 0;
    int32_t m_height = 0;
    int32_t m_capacityWidth = 768;
    int32_t m_capacityHeight = 576;

private:
    std::vector<uint8_t> m_buffer;
    int32_t m_red = 0, m_green = 0, m_blue = 0;
    int32_t m_brightnessValue = 128, m_contrastValue = 128, m_colourValue = 128;
    double m_brightnessFactor = 0.0, m_contrastFactor = 0.0, m_colourFactor = 0.0;
    uint8_t m_adjust = 0;
    uint32_t m_postFlags = 0;
    double m_strength = -0.3;
};

} // namespace ox
