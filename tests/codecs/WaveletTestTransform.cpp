/*
 * Forward and inverse wavelet transforms in double precision, and an encoder that turns three
 * sample planes into quantised test bands. The analysis splits the rows once and then runs four
 * levels that split rows and then columns, each level working on the low part of the one before;
 * the synthesis undoes these steps in reverse order. Both directions mirror the signal at its ends
 * and place low samples at even positions and high samples at odd ones. The encoder centres and
 * scales each plane, analyses it, then rounds and clamps the coefficients into the field.
 */
#include "WaveletTestTransform.h"

#include <cmath>
#include <cstdlib>

#include "codecs/wavelet/WaveletFieldDecoder.h"

namespace oxtest {

namespace {

// Synthesis taps as the decoder has them (multiples of 1/16384): the low
// filter from the centre out, and the high filter.
const double kLowTaps[4] = {18269, 9687, -942, -1495};
const double kHighTaps[5] = {19757, -8744, -2563, 552, 876};

// Reflects an index about the end samples without repeating them, so the pattern has period 2(n -
// 1). With n = 5 the period is 8: index -1 maps to 1, 5 to 3 and 9 to 1.
int mirror(int i, int n)
{
    // A single sample would give period 0 and a modulo by zero below.
    if (n == 1)
        return 0;
    const int period = 2 * (n - 1);
    i = std::abs(i) % period;
    return i >= n ? period - i : i;
}

} // namespace

void WaveletSynthesise1D(const double* low, const double* high, int n, double* x)
{
    // Presents the two halves as one interleaved signal. For n above 1 the mirror period is even,
    // so reflection keeps parity and a low tap does not land on a high sample.
    auto T = [&](int p) {
        const int q = mirror(p, n);
        return (q & 1) == 0 ? low[q / 2] : high[q / 2];
    };
    for (int p = 0; p < n; ++p) {
        double s;
        // An even position is centred on a low sample, so the low taps apply at distances 0 and 2
        // and the high taps at 1 and 3. At odd positions the roles swap, and the longer high
        // filter also reaches distance 4.
        if ((p & 1) == 0)
            s = 18269 * T(p) - 8744 * (T(p - 1) + T(p + 1)) - 942 * (T(p - 2) + T(p + 2)) +
                552 * (T(p - 3) + T(p + 3));
        else
            s = 19757 * T(p) + 9687 * (T(p - 1) + T(p + 1)) - 2563 * (T(p - 2) + T(p + 2)) -
                1495 * (T(p - 3) + T(p + 3)) + 876 * (T(p - 4) + T(p + 4));
        x[p] = s / 16384;
    }
}

void WaveletAnalyse1D(const double* x, int n, double* low, double* high)
{
    // The dual filters: the low one is the modulated high synthesis filter
    // halved, the high one the modulated low synthesis filter halved.
    auto X = [&](int p) { return x[mirror(p, n)]; };
    // Runs ceil(n/2) times: n = 5 gives low samples centred on 0, 2 and 4, and the second loop
    // gives high samples centred on 1 and 3.
    for (int i = 0; 2 * i < n; ++i) {
        double s = 0;
        for (int k = -4; k <= 4; ++k) {
            const double tap = kHighTaps[std::abs(k)] * ((k & 1) ? -1 : 1);
            s += tap * X(2 * i + k);
        }
        // The alternated taps sum to 32767, so dividing by 32768 keeps the level of a constant
        // signal almost unchanged in the low band.
        low[i] = s / 16384 / 2;
    }
    for (int i = 0; 2 * i + 1 < n; ++i) {
        double s = 0;
        for (int k = -3; k <= 3; ++k) {
            const double tap = kLowTaps[std::abs(k)] * ((k & 1) ? -1 : 1);
            s += tap * X(2 * i + 1 + k);
        }
        high[i] = s / 16384 / 2;
    }
}

namespace {

// Splits the rows (horizontal) or columns (vertical) of a plane.
void splitRows(const DoublePlane& in, DoublePlane& low, DoublePlane& high)
{
    const int n = in.width;
    // The low half takes the extra column of an odd width: n = 5 gives 3 low and 2 high columns.
    low = {n - n / 2, in.height, std::vector<double>(size_t(n - n / 2) * size_t(in.height))};
    high = {n / 2, in.height, std::vector<double>(size_t(n / 2) * size_t(in.height))};
    std::vector<double> l(static_cast<size_t>(n)), h(static_cast<size_t>(n));
    for (int y = 0; y < in.height; ++y) {
        WaveletAnalyse1D(&in.v[size_t(y) * size_t(n)], n, l.data(), h.data());
        for (int i = 0; i < low.width; ++i)
            low.at(i, y) = l[size_t(i)];
        for (int i = 0; i < high.width; ++i)
            high.at(i, y) = h[size_t(i)];
    }
}

void splitColumns(const DoublePlane& in, DoublePlane& low, DoublePlane& high)
{
    const int n = in.height;
    low = {in.width, n - n / 2, std::vector<double>(size_t(in.width) * size_t(n - n / 2))};
    high = {in.width, n / 2, std::vector<double>(size_t(in.width) * size_t(n / 2))};
    std::vector<double> col(static_cast<size_t>(n)), l(static_cast<size_t>(n)), h(static_cast<size_t>(n));
    for (int x = 0; x < in.width; ++x) {
        // Planes are stored row by row, so a column has to be gathered into a contiguous buffer
        // first.
        for (int y = 0; y < n; ++y)
            col[size_t(y)] = in.at(x, y);
        WaveletAnalyse1D(col.data(), n, l.data(), h.data());
        for (int i = 0; i < low.height; ++i)
            low.at(x, i) = l[size_t(i)];
        for (int i = 0; i < high.height; ++i)
            high.at(x, i) = h[size_t(i)];
    }
}

DoublePlane joinRows(const DoublePlane& low, const DoublePlane& high)
{
    const int n = low.width + high.width;
    DoublePlane out{n, low.height, std::vector<double>(size_t(n) * size_t(low.height))};
    std::vector<double> x(static_cast<size_t>(n));
    for (int y = 0; y < low.height; ++y) {
        // A plane one column wide has an empty high half; null avoids indexing its empty vector.
        WaveletSynthesise1D(&low.v[size_t(y) * size_t(low.width)],
                            high.width ? &high.v[size_t(y) * size_t(high.width)] : nullptr, n, x.data());
        for (int i = 0; i < n; ++i)
            out.at(i, y) = x[size_t(i)];
    }
    return out;
}

DoublePlane joinColumns(const DoublePlane& low, const DoublePlane& high)
{
    const int n = low.height + high.height;
    DoublePlane out{low.width, n, std::vector<double>(size_t(n) * size_t(low.width))};
    std::vector<double> l(static_cast<size_t>(n)), h(static_cast<size_t>(n)), x(static_cast<size_t>(n));
    for (int c = 0; c < low.width; ++c) {
        for (int i = 0; i < low.height; ++i)
            l[size_t(i)] = low.at(c, i);
        for (int i = 0; i < high.height; ++i)
            h[size_t(i)] = high.at(c, i);
        WaveletSynthesise1D(l.data(), h.data(), n, x.data());
        for (int i = 0; i < n; ++i)
            out.at(c, i) = x[size_t(i)];
    }
    return out;
}

} // namespace

std::vector<DoublePlane> WaveletAnalysePlane(const DoublePlane& plane)
{
    std::vector<DoublePlane> bands(14);
    DoublePlane low;
    splitRows(plane, low, bands[0]);
    // Level j fills bands 3j - 2 to 3j, so level 1 writes 1 to 3 and level 4 writes 10 to 12. A
    // 704 x 240 plane leaves a lowest band of 22 x 15.
    for (int j = 1; j <= 4; ++j) {
        DoublePlane lowH, highH, ll;
        splitRows(low, lowH, highH);
        splitColumns(lowH, ll, bands[size_t(3 * j)]);                   // LH: high vertically
        splitColumns(highH, bands[size_t(3 * j - 1)], bands[size_t(3 * j - 2)]); // HL, HH
        low = ll;
    }
    bands[13] = low;
    return bands;
}

// The sizes come from the bands themselves, so the last two arguments are ignored.
DoublePlane WaveletSynthesisePlane(const std::vector<DoublePlane>& bands, int, int)
{
    DoublePlane low = bands[13];
    // The coarsest level comes first because its result is the low input of the next finer one.
    for (int j = 4; j >= 1; --j) {
        const DoublePlane lowH = joinColumns(low, bands[size_t(3 * j)]);
        const DoublePlane highH = joinColumns(bands[size_t(3 * j - 1)], bands[size_t(3 * j - 2)]);
        low = joinRows(lowH, highH);
    }
    return joinRows(low, bands[0]);
}

WaveletTestField WaveletEncodePlanes(const std::vector<uint8_t> planes[3], int width, int height,
                                     int detailQuantiser, int lowQuantiser, uint8_t parityByte,
                                     uint8_t referenceByte)
{
    WaveletTestField f = WaveletTestEmptyField(width, height);
    f.parityByte = parityByte;
    f.referenceByte = referenceByte;
    for (int c = 0; c < 3; ++c) {
        const int w = c == 0 ? width : (width + 1) / 2;
        DoublePlane p{w, height, std::vector<double>(size_t(w) * size_t(height))};
        // Maps 0 to -4096 and 255 to 4064. The plane must hold at least w x height samples, row by
        // row without padding.
        for (size_t i = 0; i < p.v.size(); ++i)
            p.v[i] = (double(planes[c][i]) - 128) * 32;
        const std::vector<DoublePlane> bands = WaveletAnalysePlane(p);
        for (int m = 0; m < 14; ++m) {
            // Bands are interleaved by component, so band 13 of component 2 has index 41, the last
            // of the 42.
            const int k = 3 * m + c;
            const int q = m == 13 ? lowQuantiser : detailQuantiser;
            f.quantiser[k] = q;
            f.kind[k] = m == 13 ? kWaveletKindW1a : kWaveletKindW23a;
            const int limit = m == 13 ? 32767 : 8736;
            const DoublePlane& b = bands[size_t(m)];
            f.coefficients[k].resize(b.v.size());
            for (size_t i = 0; i < b.v.size(); ++i) {
                // A coefficient of 100 with quantiser 16 becomes 50. The clamp below has to come
                // before the narrowing cast, as a larger value would not survive in 16 bits.
                const long v = std::lround(b.v[i] * 8 / q);
                f.coefficients[k][i] = int16_t(v > limit ? limit : v < -limit ? -limit : v);
            }
        }
    }
    return f;
}

} // namespace oxtest
