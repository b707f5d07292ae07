// Small pixel helpers shared by the picture codecs, the drawing canvas and the
// split pictures: colour conversion between RGB and full-range YCbCr (the JFIF
// form of BT.601) and the four-colour gradient that fills pictures without a
// source.
#pragma once

#include <cstdint>

namespace ox {

// Two 3 x 3 matrices, rows first: RGB to YCbCr in out[0..8], YCbCr to RGB in
// out[9..17].
void MakeYuvMatrices(float out[18]);

// 0x00RRGGBB to Y | Cb << 8 | Cr << 16, each clamped to 0..255.
uint32_t RgbToYuv(uint32_t rgb);
// Y | Cb << 8 | Cr << 16 to 0x00RRGGBB, each channel clamped to 0..255.
uint32_t YuvToRgb(uint32_t yuv);

// Fills a width x height area with the bilinear gradient of four 0x00RRGGBB
// colours in 16.16 fixed point. Rows are lineLengthPx x bytesPerPixel bytes,
// rounded up to a multiple of alignmentBytes (when not 0); only bytes 0-2 of
// a pixel (blue, green, red) are written. With swapTopBottom the top and
// bottom colours trade places; with bottomUp row 0 is the last in memory.
void FillGradient(uint8_t* buffer, int width, int height, int lineLengthPx, int alignmentBytes,
                  int bytesPerPixel, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                  uint32_t bottomRight, bool swapTopBottom, bool bottomUp);

} // namespace ox
