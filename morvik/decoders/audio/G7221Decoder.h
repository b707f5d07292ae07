// G.722.1-family wideband decoder (16 kHz, 20 ms frames of 320 samples, 14
// regions of 20 transform coefficients): the frame's bits to coefficients,
// and the inverse transform (type-IV DCT, scaling, window, overlap-add) in a
// plain and a SIMD form.
#pragma once

#include <cstdint>

namespace g7221 {

constexpr int kFrameSamples = 320;
constexpr int kRegions = 14;
constexpr int kRegionSize = 20;
constexpr int kCodedCoefficients = kRegions * kRegionSize; // the rest are 0
constexpr int kCategories = 8;
constexpr int kRateControlBits = 4;
constexpr int kRateControlValues = 1 << kRateControlBits;

// The noise generator's four words.
struct NoiseState {
    int16_t seed[4] = {1, 1, 1, 1};
};

enum class NoiseFill { On, Off };

// Decodes one frame of bitsPerFrame bits (bytes in 16-bit little-endian
// words, each read from bit 15 down) into 320 coefficients and the
// magnitude shift of the inverse transform. With noise filling off,
// coefficients the frame codes as zero stay zero.
void decodeCoefficients(const uint8_t* frame, int bitsPerFrame, NoiseState& noise, int16_t* coefficients,
                        int16_t* magnitudeShift, NoiseFill fill = NoiseFill::On);
// The same, reading the codes bit by bit down their trees (the plain form;
// decodeCoefficients reads several bits per table step).
void decodeCoefficientsPlain(const uint8_t* frame, int bitsPerFrame, NoiseState& noise, int16_t* coefficients,
                             int16_t* magnitudeShift, NoiseFill fill = NoiseFill::On);

// Inverse transform of 320 coefficients: DCT-IV, scaling by the magnitude
// shift (right for positive, saturating left for negative), then windowing
// and overlap-add with the 160 samples kept from the previous frame, which
// it replaces with the new ones.
using InverseTransform = void (*)(const int16_t* coefficients, int magnitudeShift, int16_t* overlap,
                                  int16_t* out);
void inverseTransformPlain(const int16_t* coefficients, int magnitudeShift, int16_t* overlap, int16_t* out);
// Same results with SSE2; only where simdAvailable().
void inverseTransformSimd(const int16_t* coefficients, int magnitudeShift, int16_t* overlap, int16_t* out);
bool simdAvailable();
// The form chosen once for the process: SIMD where the processor has it.
InverseTransform inverseTransformKernel();

// The fixed-point DCT-IV alone (320 points), for checks.
void dctIv(const int16_t* in, int16_t* out);

} // namespace g7221

// The decoder object behind the G7221Dec_* entries.
struct G7221Decoder {
    int16_t bitsPerFrame = 0;  // bit rate / 50
    int16_t wordsPerFrame = 0; // bits per frame / 16
    int16_t oldMagShift = 0;
    int16_t oldCoefficients[g7221::kFrameSamples] = {};
    int16_t overlap[g7221::kFrameSamples / 2] = {};
    g7221::NoiseState noise;
};
