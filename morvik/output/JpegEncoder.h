// Morvik's baseline JPEG encoder: YV12 planes (Y, Cb, Cr) in, a sequential
// Huffman-coded JPEG with 2x2 luminance sampling out, tables scaled from the
// standard's typical tables by a quality of 0..100.
#pragma once

#include <cstdint>

namespace morvik {

inline constexpr int32_t kJpegDefaultQuality = 80;
// Encoding gives up when a macroblock ends within this many bytes of the capacity.
inline constexpr int32_t kJpegCapacityMargin = 512;

// Quantiser tables in natural (raster) order for a quality.
void JpegScaledTables(int32_t quality, uint8_t luma[64], uint8_t chroma[64]);

// Encodes width x height (multiples of 16) into out; returns the length, or 0
// for unfit sizes, missing planes or an output that runs short.
int32_t JpegEnc_Encode(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, int32_t height,
                       int32_t quality, uint8_t* out, int32_t capacity);

// Forward 8x8 transform of level-shifted samples (DC = sum / 8), 16-bit fixed point.
void JpegForwardDct(const int16_t in[64], int16_t out[64]);

} // namespace morvik
