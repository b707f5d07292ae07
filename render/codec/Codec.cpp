/*
 * Holds the state codecs share: a zero-filled output buffer, display settings turned into factors,
 * and default picture geometry. Derived codecs allocate the buffer and set its dimensions, which
 * the default accessors then report. Display settings are only stored here, for decoding code to
 * read back.
 */
#include "render/codec/Codec.h"

#include <new>

#include "core/data/PixelConvert.h"

namespace ox {

CCodec::CCodec()
{
    reset();
}

CCodec::~CCodec()
{
    freeOutput();
}

// RGB levels, line length, height and capacity keep their values; the buffer is released, so
// pictureData() returns null until the next allocation.
void CCodec::reset()
{
    freeOutput();
    splitIndex = 0;
    m_brightnessValue = m_contrastValue = m_colourValue = 128;
    m_brightnessFactor = m_contrastFactor = m_colourFactor = 0.0;
    m_adjust = 0;
    m_postFlags = 0;
    m_strength = -0.3;
    errorDisplay = 0;
}

bool CCodec::allocOutput(size_t bytes)
{
    try {
        m_buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        freeOutput();
        return false;
    }
    return true;
}

void CCodec::freeOutput()
{
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(m_buffer);
}

uint8_t* CCodec::pictureData()
{
    return outputBuffer();
}

int CCodec::pictureWidth()
{
    return m_lineLength;
}

int CCodec::pictureHeight()
{
    return m_height;
}

CodecGeometry CCodec::getGeometry()
{
    const int w = pictureWidth();
    const int h = pictureHeight();
    return CodecGeometry{w, h, w, h, 0, 0};
}

void CCodec::setRgbLevels(int red, int green, int blue)
{
    m_red = red;
    m_green = green;
    m_blue = blue;
}

double CCodec::brightnessFactor(int value)
{
    return (value - 128) / 128.0;
}

// The curve is uneven around neutral: 128 gives 0 and 0 gives -1, but 255 gives nearly 3. For 192,
// x is 0.5 and the result 0.5 * (0.5 + 0.125 * 3.25) = 0.453125.
double CCodec::contrastFactor(int value)
{
    const double x = (value - 128) / 128.0;
    return 0.5 * (x + x * x * x * ((x + 1) * (x + 1) + 1));
}

void CCodec::setDisplaySettings(int brightness, int contrast, int colour, uint32_t postFlags, double strength)
{
    m_brightnessValue = brightness;
    m_contrastValue = contrast;
    m_colourValue = colour;
    m_postFlags = postFlags;
    m_strength = strength;
    m_brightnessFactor = brightnessFactor(brightness);
    m_contrastFactor = contrastFactor(contrast);
    m_colourFactor = contrastFactor(colour);
    // Only the three levels switch adjustments on; postFlags and strength do not count.
    m_adjust = (brightness != 128 || contrast != 128 || colour != 128) ? 1 : 0;
}

void CCodec::fillGradient(uint8_t* buffer, int width, int height, int lineLengthPx, int alignmentBytes,
                          int bytesPerPixel, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                          uint32_t bottomRight, bool swap) const
{
    FillGradient(buffer, width, height, lineLengthPx, alignmentBytes, bytesPerPixel, topLeft, topRight, bottomLeft,
                 bottomRight, swap, bottomUp != 0);
}

} // namespace ox
