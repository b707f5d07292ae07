// Test-side CDF 9/7 analysis and synthesis in double precision, written to
// match the decoder's synthesis taps, and a field encoder built on them:
// planes of samples (value - 128) x 32 to quantised band coefficients.
#pragma once

#include <vector>

#include "WaveletTestEncoder.h"

namespace oxtest {

// One dimension: n samples into ceil(n/2) low and floor(n/2) high samples.
void WaveletAnalyse1D(const double* x, int n, double* low, double* high);
// The inverse: low and high samples back to n samples (symmetric extension).
void WaveletSynthesise1D(const double* low, const double* high, int n, double* x);

// A plane of width x height in double.
struct DoublePlane {
    int width = 0, height = 0;
    std::vector<double> v;
    double& at(int x, int y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
    double at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

// The 14 bands (m = 0..13) of a component plane, each a DoublePlane.
std::vector<DoublePlane> WaveletAnalysePlane(const DoublePlane& plane);
// The inverse of WaveletAnalysePlane.
DoublePlane WaveletSynthesisePlane(const std::vector<DoublePlane>& bands, int width, int height);

// A field of three planes (Y full width, Cb and Cr half width, 8-bit values)
// coded with one quantiser for the detail bands and one for the lowest bands.
WaveletTestField WaveletEncodePlanes(const std::vector<uint8_t> planes[3], int width, int height,
                                     int detailQuantiser, int lowQuantiser, uint8_t parityByte = '@',
                                     uint8_t referenceByte = '@');

} // namespace oxtest
