/*
 * Converts single colours between packed RGB and packed YCbCr in 16.16 fixed point, and paints a
 * four-corner gradient into a caller's buffer. RgbToYuv and YuvToRgb hold integer versions of the
 * coefficients that MakeYuvMatrices gives out as floats, so a change to one set needs the same
 * change in the other. No state is kept between calls.
 */
#include "core/data/PixelConvert.h"

#include <cstddef>
#include <utility>

namespace ox {

namespace {

inline int32_t clamp255(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

} // namespace

void MakeYuvMatrices(float out[18])
{
    static const float kMatrices[18] = {
        0.299f,    0.587f,     0.114f,                    // Y
        -0.16874f, -0.33126f,  0.5f,                      // Cb
        0.5f,      -0.41869f,  -0.08131f,                 // Cr
        1.0f,      0.0f,       1.402f,                    // R
        1.0f,      -0.34414f,  -0.71414f,                 // G
        1.0f,      1.772f,     0.0f,                      // B
    };
    for (int i = 0; i < 18; ++i)
        out[i] = kMatrices[i];
}

uint32_t RgbToYuv(uint32_t rgb)
{
    const int32_t r = static_cast<int32_t>((rgb >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((rgb >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(rgb & 0xFF);
    // Right shifts of negative values are arithmetic (C++20).
    const int32_t y = clamp255((19595 * r + 38470 * g + 7471 * b) >> 16);
    // Chroma is centred on 128, and the shift rounds down below zero too: pure red gives cb =
    // (-2819790 >> 16) + 128 = -44 + 128 = 84, with y = 76 and cr = 255.
    const int32_t cb = clamp255(((32768 * b - 11058 * r - 21708 * g) >> 16) + 128);
    const int32_t cr = clamp255(((32768 * r - 27438 * g - 5328 * b) >> 16) + 128);
    return static_cast<uint32_t>(y | cb << 8 | cr << 16);
}

uint32_t YuvToRgb(uint32_t yuv)
{
    const int32_t y = static_cast<int32_t>(yuv & 0xFF);
    const int32_t cb = static_cast<int32_t>((yuv >> 8) & 0xFF) - 128;
    const int32_t cr = static_cast<int32_t>((yuv >> 16) & 0xFF) - 128;
    // Rounding down in both directions adds up: red 0xFF0000, stored as y 76, cb 84, cr 255, comes
    // back as 254, 0, 0, where the clamp lifts a blue of -2.
    const int32_t r = clamp255((y * 65536 + 91881 * cr) >> 16);
    const int32_t g = clamp255((y * 65536 - 46801 * cr - 22553 * cb) >> 16);
    const int32_t b = clamp255((y * 65536 + 116130 * cb) >> 16);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

void FillGradient(uint8_t* buffer, int width, int height, int lineLengthPx, int alignmentBytes,
                  int bytesPerPixel, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                  uint32_t bottomRight, bool swapTopBottom, bool bottomUp)
{
    if (!buffer || width <= 0 || height <= 0 || bytesPerPixel < 3 || lineLengthPx < width)
        return;
    int64_t lineBytes = static_cast<int64_t>(lineLengthPx) * bytesPerPixel;
    // Rounds up: 5 pixels of 3 bytes are 15 bytes, which alignment 4 turns into 16.
    if (alignmentBytes > 0)
        lineBytes = (lineBytes + alignmentBytes - 1) / alignmentBytes * alignmentBytes;
    if (swapTopBottom) {
        std::swap(topLeft, bottomLeft);
        std::swap(topRight, bottomRight);
    }
    for (int channel = 0; channel < 3; ++channel) {
        const int shift = channel * 8;
        const int32_t tl = static_cast<int32_t>((topLeft >> shift) & 0xFF);
        const int32_t tr = static_cast<int32_t>((topRight >> shift) & 0xFF);
        const int32_t bl = static_cast<int32_t>((bottomLeft >> shift) & 0xFF);
        const int32_t br = static_cast<int32_t>((bottomRight >> shift) & 0xFF);
        // The steps divide by the row count, so the last row stops one step short of the bottom
        // colour: 0 to 255 over 4 rows gives 0, 63, 127, 191. Columns behave the same way.
        const int32_t leftStep = (bl * 65536 + height / 2 - tl * 65536) / height;
        const int32_t rightStep = (br * 65536 + height / 2 - tr * 65536) / height;
        int32_t left = tl * 65536;
        int32_t right = tr * 65536;
        for (int row = 0; row < height; ++row) {
            // This changes only where a row is stored; its colours are already settled by the swap
            // above.
            const int line = bottomUp ? height - 1 - row : row;
            uint8_t* p = buffer + line * lineBytes + channel;
            const int32_t step = (right - left + width / 2) / width;
            int32_t value = left;
            for (int x = 0; x < width; ++x) {
                *p = static_cast<uint8_t>(clamp255(value >> 16));
                value += step;
                p += bytesPerPixel;
            }
            left += leftStep;
            right += rightStep;
        }
    }
}

} // namespace ox
