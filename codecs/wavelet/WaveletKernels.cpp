/*
 * Holds the per-sample arithmetic that turns band coefficients into pixels, in a plain form and a
 * 16-bit form. Dequantisation scales a band in place, the synthesis filters sequences whose guard
 * samples WaveletExtend has filled, and the colour and grey functions turn the results into bytes.
 * The functions keep no state, but the two forms differ in scale by a factor of two, so the steps
 * of one form must not be mixed with those of the other.
 */
#include "codecs/wavelet/WaveletKernels.h"

#include <algorithm>
#include <cmath>

namespace {

inline int16_t at(const int16_t* ext, int p, int lanes, int lane)
{
    return ext[p * lanes + lane];
}

// High 16 bits of a 16 x 16-bit signed product.
inline int16_t mulHigh(int16_t a, int16_t k)
{
    // The shift rounds down, not towards zero: -1 times 1191 gives -1, while 1 times 1191 gives 0.
    return int16_t((int32_t(a) * int32_t(k)) >> 16);
}

inline int16_t add16(int a, int b)
{
    // Wraps at 16 bits, unlike sat16, which stops at the limits.
    return int16_t(uint16_t(a + b));
}

inline uint8_t clampByte(int v, int lo, int hi)
{
    return uint8_t(v < lo ? lo : v > hi ? hi : v);
}

inline int16_t sat16(int v)
{
    return int16_t(std::clamp(v, -32768, 32767));
}

// The colour factors of the plain implementation, single precision.
const float kLumaFactor = 1.164f / 32;
// Dividing by 32 removes the 5 fractional bits of the planes, so the products are in output byte
// units.
const float kBlueFactor = 2.018f / 32;
const float kGreenBlueFactor = 0.391f / 32;
const float kGreenRedFactor = 0.813f / 32;
const float kRedFactor = 1.596f / 32;

} // namespace

void WaveletSynthPlain(int16_t* out, const int16_t* ext, int n, int lanes)
{
    // ext points at the first guard sample, so position 0 lies kWaveletGuard positions further on,
    // at ext[48] for 8 lanes. The filters reach 3 positions to each side at even positions and 4
    // at odd ones, within the guard of 6.
    const int16_t* t = ext + kWaveletGuard * lanes;
    for (int p = 0; p < n; ++p) {
        for (int l = 0; l < lanes; ++l) {
            auto T = [&](int d) { return int32_t(at(t, p + d, lanes, l)); };
            int32_t sum;
            // The taps have 14 fractional bits. With low samples of 100 and high samples of 0, an
            // odd position sums to 100 * 16384 and gives 100 again.
            if ((p & 1) == 0)
                sum = 18269 * T(0) - 8744 * (T(-1) + T(1)) - 942 * (T(-2) + T(2)) + 552 * (T(-3) + T(3));
            else
                sum = 19757 * T(0) + 9687 * (T(-1) + T(1)) - 2563 * (T(-2) + T(2)) - 1495 * (T(-3) + T(3)) +
                      876 * (T(-4) + T(4));
            out[p * lanes + l] = int16_t(uint16_t(uint32_t(sum >> 14)));
        }
    }
}

void WaveletSynth16(int16_t* out, const int16_t* ext, int n, int lanes)
{
    const int16_t* t = ext + kWaveletGuard * lanes;
    for (int p = 0; p < n; ++p) {
        for (int l = 0; l < lanes; ++l) {
            auto T = [&](int d) { return at(t, p + d, lanes, l); };
            auto pair = [&](int d) { return add16(T(-d), T(d)); };
            // Terms whose 16-bit tap has the opposite sign to the filter's
            // tap are subtracted.
            int16_t acc;
            if ((p & 1) == 0) {
                acc = mulHigh(T(0), 18270);
                // Subtracting the product is not the same as using a negative tap, because mulHigh
                // rounds down: a pair sum of 1 gives 0 here but would give -1 with -8745.
                acc = add16(acc, -mulHigh(pair(1), 8745));
                acc = add16(acc, mulHigh(pair(2), -942));
                acc = add16(acc, -mulHigh(pair(3), -552));
            } else {
                acc = mulHigh(T(0), 19757);
                acc = add16(acc, mulHigh(pair(1), 9687));
                acc = add16(acc, mulHigh(pair(2), -2562));
                acc = add16(acc, mulHigh(pair(3), -1494));
                acc = add16(acc, mulHigh(pair(4), 877));
            }
            // mulHigh drops 16 bits where the taps have 14, so two are shifted back in and the
            // result is a multiple of 4. A lone centre sample of 1000 at an even position gives
            // 278, then 1112; the plain form gives 1115.
            out[p * lanes + l] = int16_t(uint16_t(acc) << 2);
        }
    }
}

void WaveletDequantPlain(int16_t* band, int stride, int width, int height, int quantiser, bool)
{
    for (int r = 0; r < height; ++r) {
        int16_t* row = band + size_t(r) * size_t(stride);
        // Multiplies by quantiser / 8, rounded to nearest: 3 with quantiser 10 gives 34 >> 3 = 4.
        for (int c = 0; c < width; ++c)
            row[c] = int16_t(uint16_t(uint32_t((int32_t(row[c]) * quantiser + 4) >> 3)));
    }
}

void WaveletDequant16(int16_t* band, int stride, int width, int height, int quantiser, bool lowest)
{
    // The factor is a quarter of the quantiser, rounded once for the whole band: 10 gives 3, so a
    // coefficient of 3 becomes 9. The lowest band multiplies first and then divides, giving 30 / 4
    // = 7.
    const int16_t factor = int16_t((quantiser + 2) >> 2);
    for (int r = 0; r < height; ++r) {
        int16_t* row = band + size_t(r) * size_t(stride);
        for (int c = 0; c < width; ++c) {
            if (lowest)
                row[c] = int16_t(uint16_t(uint32_t(int32_t(row[c]) * quantiser / 4)));
            else
                row[c] = int16_t(uint16_t(uint32_t(int32_t(row[c]) * factor)));
        }
    }
}

void WaveletColourRowPlain(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                           int bytesPerPixel, const int*)
{
    for (int x = 0; x < width; ++x) {
        // Samples are centred on zero, and 3584 is 112 * 32, the distance from black at 16 to the
        // middle at 128. A sample of 0 gives 112 * 1.164, so 130.
        const float luma = float(y[x] + 3584) * kLumaFactor;
        const float u = float(cb[x >> 1]), v = float(cr[x >> 1]);
        const int blue = int(luma + u * kBlueFactor);
        const int green = int(luma - u * kGreenBlueFactor - v * kGreenRedFactor);
        const int red = int(luma + v * kRedFactor);
        uint8_t* px = dst + x * bytesPerPixel;
        px[0] = clampByte(blue, 1, 254);
        px[1] = clampByte(green, 1, 254);
        px[2] = clampByte(red, 1, 254);
        if (bytesPerPixel == 4)
            px[3] = 0;
    }
}

void WaveletColourRow16(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                        int bytesPerPixel, const int offsets[3])
{
    for (int x = 0; x < width; ++x) {
        // 7168 is 112 with 6 fractional bits. Without the saturation, a very bright sample would
        // wrap to a negative number and come out black.
        const int16_t luma = mulHigh(sat16(y[x] + 7168), 1191);
        // mulHigh keeps the high half of the signed product; 1191 as a
        // multiple of 1/65536 after the 6 fractional bits.
        const int16_t u = cb[x >> 1], v = cr[x >> 1];
        const int16_t blueTerm = mulHigh(u, 2066);
        const int16_t greenTerm = sat16(mulHigh(u, -400) + mulHigh(v, -832));
        const int16_t redTerm = mulHigh(v, 1634);
        // The offsets come in the order red, green, blue, but the pixel is stored blue first,
        // hence the reversed indices.
        const int blue = sat16(sat16(luma + blueTerm) + int16_t(offsets[2]));
        const int green = sat16(sat16(luma + greenTerm) + int16_t(offsets[1]));
        const int red = sat16(sat16(luma + redTerm) + int16_t(offsets[0]));
        uint8_t* px = dst + x * bytesPerPixel;
        px[0] = clampByte(blue, 0, 255);
        px[1] = clampByte(green, 0, 255);
        px[2] = clampByte(red, 0, 255);
        // The fourth byte carries the luminance here, while the plain form writes 0.
        if (bytesPerPixel == 4)
            px[3] = clampByte(luma, 0, 255);
    }
}

uint8_t WaveletGreyPlain(int y, bool rangeExpansion, bool narrowClamp)
{
    if (rangeExpansion)
        return clampByte(int(float(y + 3584) * kLumaFactor), 1, 254);
    // 4096 is 128 * 32, so a sample of 0 gives 128. narrowClamp has an effect only on this path,
    // without range expansion.
    const int v = (y + 4096) >> 5;
    return narrowClamp ? clampByte(v, 16, 235) : clampByte(v, 1, 254);
}

uint8_t WaveletGrey16(int y, bool rangeExpansion)
{
    if (rangeExpansion)
        return clampByte(mulHigh(sat16(y + 7168), 1191), 1, 254);
    return clampByte((int16_t(y) >> 6) + 128, 1, 254);
}

Wavelet16Kernels SelectWavelet16Kernels(uint32_t features)
{
#if OX_SIMD_X86
    // Any level above plain takes the SSE2 set as a whole; the three kernels are never mixed.
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return {&WaveletSynth16Sse2, &WaveletDequant16Sse2, &WaveletColourRow16Sse2};
#else
    (void)features;
#endif
    return {&WaveletSynth16, &WaveletDequant16, &WaveletColourRow16};
}
