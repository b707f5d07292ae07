// Arithmetic of the wavelet reconstruction: the CDF 9/7 synthesis of one
// interleaved sequence (low samples at even positions, high at odd ones),
// dequantisation and the colour rows. The plain implementation computes in
// 32 bits (5 fractional bits); the 16-bit implementation in 16-bit fixed point
// (6 fractional bits) with a plain model that defines it and an SSE2 form
// that equals the model bit for bit.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// Guard positions kept on each side of an extended sequence.
constexpr int kWaveletGuard = 6;
// Lanes of a gathered column group.
constexpr int kWaveletLanes = 8;

// Synthesises n positions of the sequence ext (ext[-kWaveletGuard * lanes] ..
// ext[(n + kWaveletGuard) * lanes - 1] valid, each position `lanes` samples,
// lanes 1 or kWaveletLanes) into out (n * lanes samples).
using WaveletSynthFn = void (*)(int16_t* out, const int16_t* ext, int n, int lanes);
// Dequantises a band of width x height in place; lowest: the lowest band.
using WaveletDequantFn = void (*)(int16_t* band, int stride, int width, int height, int quantiser, bool lowest);
// One colour row: width pixels from full-width luminance and half-width
// colour-difference samples; bytesPerPixel 3 or 4; offsets red, green, blue.
using WaveletColourRowFn = void (*)(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                                    int bytesPerPixel, const int offsets[3]);

// The plain implementation.
void WaveletSynthPlain(int16_t* out, const int16_t* ext, int n, int lanes);
void WaveletDequantPlain(int16_t* band, int stride, int width, int height, int quantiser, bool lowest);
void WaveletColourRowPlain(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                           int bytesPerPixel, const int offsets[3]);
uint8_t WaveletGreyPlain(int y, bool rangeExpansion, bool narrowClamp);

// The 16-bit implementation: the model.
void WaveletSynth16(int16_t* out, const int16_t* ext, int n, int lanes);
void WaveletDequant16(int16_t* band, int stride, int width, int height, int quantiser, bool lowest);
void WaveletColourRow16(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                        int bytesPerPixel, const int offsets[3]);
uint8_t WaveletGrey16(int y, bool rangeExpansion);

#if OX_SIMD_X86
void WaveletSynth16Sse2(int16_t* out, const int16_t* ext, int n, int lanes);
void WaveletDequant16Sse2(int16_t* band, int stride, int width, int height, int quantiser, bool lowest);
void WaveletColourRow16Sse2(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                            int bytesPerPixel, const int offsets[3]);
#endif

struct Wavelet16Kernels {
    WaveletSynthFn synth;
    WaveletDequantFn dequant;
    WaveletColourRowFn colourRow;
};
// The forms of the 16-bit implementation for a feature word.
Wavelet16Kernels SelectWavelet16Kernels(uint32_t features);

// Fills ext with the interleaved sequence of n positions, mirrored at both
// ends without repeating the edge sample. Position p takes `count` samples
// from at(p); the rest of its `lanes` samples are zero.
template <class At>
void WaveletExtend(int16_t* ext, int n, int lanes, int count, At at)
{
    auto copy = [&](int p, int q) {
        const int16_t* src = at(q);
        int16_t* dst = ext + (p + kWaveletGuard) * lanes;
        for (int l = 0; l < count; ++l)
            dst[l] = src[l];
        for (int l = count; l < lanes; ++l)
            dst[l] = 0;
    };
    for (int p = 0; p < n; ++p)
        copy(p, p);
    const int period = 2 * (n - 1);
    auto mirror = [&](int p) {
        if (n == 1)
            return 0;
        int q = (p < 0 ? -p : p) % period;
        return q >= n ? period - q : q;
    };
    for (int g = 1; g <= kWaveletGuard; ++g) {
        copy(-g, mirror(-g));
        copy(n - 1 + g, mirror(n - 1 + g));
    }
}
