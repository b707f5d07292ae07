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

// Zig-zag position k holds natural position JpegZigzag()[k].
const uint8_t* JpegZigzag();

// Forward 8x8 transform of level-shifted samples (DC = sum / 8), 16-bit fixed point.
void JpegForwardDct(const int16_t in[64], int16_t out[64]);

// The transform's basis: 2^13 x (1/2) x c(u) x cos((2x + 1) u pi / 16), [u][x].
using JpegBasis = int16_t[8][8];
const JpegBasis& JpegDctBasis();

// Reciprocal and rounding term of each quantiser of a table (natural order).
void JpegReciprocals(const uint8_t table[64], uint16_t reciprocal[64], uint16_t round[64]);

// Quantised coefficients in zig-zag order: sign(f) x (((|f| + round) x reciprocal) >> 16)
// of the natural-order coefficients f, the AC ones limited to -1023..1023.
// Returns the mask of nonzero results (bit k for zig-zag position k).
uint64_t JpegQuantise(const int16_t f[64], const uint16_t reciprocal[64], const uint16_t round[64], int16_t q[64]);

#if defined(__SSE2__)
// SSE2 forms: the same results as the plain forms.
void JpegForwardDctSse2(const int16_t in[64], int16_t out[64]);
uint64_t JpegQuantiseSse2(const int16_t f[64], const uint16_t reciprocal[64], const uint16_t round[64],
                          int16_t q[64]);
#endif
#if defined(__x86_64__)
void JpegForwardDctAvx2(const int16_t in[64], int16_t out[64]);
#endif

// The block forms the encoder uses: the SSE2 ones when the processor has SSE2,
// and the AVX2 transform when it has AVX2 as well.
struct JpegBlockForms {
    void (*dct)(const int16_t*, int16_t*);
    uint64_t (*quantise)(const int16_t*, const uint16_t*, const uint16_t*, int16_t*);
};
JpegBlockForms JpegBlockFormsFor(bool sse2, bool avx2);

} // namespace morvik
