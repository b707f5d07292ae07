// Row converters behind the YUV-to-RGB kernels. Internal to video/.
#pragma once

#include <cstdint>

#include "video/YuvToRgb.h"

namespace oxvideo {

// Converts one row of `width` pixels. `pairs` rows take one chroma sample per
// pixel pair, `full` rows one per pixel.
using YuvRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                          const YuvToRgbCoefficients& k);

struct YuvRowSet {
    YuvRowFn pairs[4]; // by RgbOutput
    YuvRowFn full[4];
};

const YuvRowSet& yuvRowsPlain();
#if OX_SIMD_X86
const YuvRowSet& yuvRowsSse2();
const YuvRowSet* yuvRowsAvx2(); // null when the build has no AVX2 form
#endif

// True when the 16-bit SIMD arithmetic gives the plain results for k.
inline bool simdCoefficientsOk(const YuvToRgbCoefficients& k)
{
    auto fits = [](int32_t c) { return c >= -32767 && c <= 32767; };
    return k.shift >= 8 && k.shift <= 16 && k.Ky >= 0 && fits(k.Ky) && fits(k.Kr) && fits(k.Kgu) && fits(k.Kgv) &&
           fits(k.Kb) && k.offset >= -2048 && k.offset <= 2048;
}

// One pixel in the plain arithmetic, written in output format O.
template <RgbOutput O>
inline void writePixel(uint8_t* d, int yy, int rTerm, int gTerm, int bTerm)
{
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int r = clamp(yy + rTerm), g = clamp(yy + gTerm), b = clamp(yy + bTerm);
    if constexpr (O == RgbOutput::Rgb32) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
        d[3] = 0;
    } else if constexpr (O == RgbOutput::Rgb24) {
        d[0] = static_cast<uint8_t>(b);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(r);
    } else {
        const unsigned w = O == RgbOutput::Rgb565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                                  : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        d[0] = static_cast<uint8_t>(w);
        d[1] = static_cast<uint8_t>(w >> 8);
    }
}

template <RgbOutput O>
constexpr int bytesPerPixel()
{
    return O == RgbOutput::Rgb32 ? 4 : O == RgbOutput::Rgb24 ? 3 : 2;
}

// The plain arithmetic for pixels [from, width) of a row.
template <RgbOutput O, bool Pairs>
void convertRowPlain(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int from, int width,
                     const YuvToRgbCoefficients& k)
{
    const int s = k.shift;
    int rTerm = 0, gTerm = 0, bTerm = 0;
    for (int x = from; x < width; ++x) {
        const int c = Pairs ? x / 2 : x;
        if (!Pairs || x == from || (x & 1) == 0) {
            const int du = u[c] - 128, dv = v[c] - 128;
            rTerm = (k.Kr * dv) >> s;
            gTerm = ((k.Kgv * dv) >> s) + ((k.Kgu * du) >> s);
            bTerm = (k.Kb * du) >> s;
        }
        const int luma = y[x] > 16 ? y[x] - 16 : 0;
        const int yy = k.offset + ((luma * k.Ky) >> s);
        writePixel<O>(dst + x * bytesPerPixel<O>(), yy, rTerm, gTerm, bTerm);
    }
}

} // namespace oxvideo
