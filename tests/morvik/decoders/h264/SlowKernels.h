// Slow transcriptions of the sample formulas, written for the tests from the
// formulas themselves: whole-precision intermediates, one sample at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace h264slow {

// Each prediction function computes a single sample from a Src and a fractional offset, so a
// faster kernel can be checked sample by sample. The transforms are built from one-dimensional
// passes, in wide integers for 4x4 and in wrapping 16-bit values for 8x8, and two lookups pick a
// scale entry or class from a coefficient's position. Nothing is shared between calls. Src does no
// bounds checks, so the caller must provide readable samples around the block.
inline int Clip(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Reference sample at (x, y) relative to the block's integer position.
struct Src {
    const uint8_t* p;
    int stride;
    int at(int x, int y) const { return p[y * stride + x]; }
};

// Luma six-tap: the named positions of the standard's quarter-sample grid.
inline int SixTap(const Src& s, int x, int y, int fx, int fy)
{
    // The weights add up to 32, hence the later shift by 5. Sums stay unrounded and unclipped
    // because j needs them raw.
    auto tapH = [&](int xx, int yy) {
        return s.at(xx - 2, yy) - 5 * s.at(xx - 1, yy) + 20 * s.at(xx, yy) + 20 * s.at(xx + 1, yy) -
               5 * s.at(xx + 2, yy) + s.at(xx + 3, yy);
    };
    auto tapV = [&](int xx, int yy) {
        return s.at(xx, yy - 2) - 5 * s.at(xx, yy - 1) + 20 * s.at(xx, yy) + 20 * s.at(xx, yy + 1) -
               5 * s.at(xx, yy + 2) + s.at(xx, yy + 3);
    };
    // All candidates are computed whatever the fraction, so columns x - 2 to x + 3 and rows y - 2
    // to y + 3 must be readable even for fx = fy = 0.
    const int G = s.at(x, y), H = s.at(x + 1, y), M = s.at(x, y + 1);
    // Clipping matters since the filter overshoots: samples 0, 0, 255, 255, 0, 0 give (10200 + 16)
    // >> 5 = 319, which becomes 255.
    const int b = Clip((tapH(x, y) + 16) >> 5);
    const int h = Clip((tapV(x, y) + 16) >> 5);
    const int m = Clip((tapV(x + 1, y) + 16) >> 5);
    const int sHalf = Clip((tapH(x, y + 1) + 16) >> 5);
    // j from the vertical six-tap over the unrounded horizontal sums.
    const int j1 = tapH(x, y - 2) - 5 * tapH(x, y - 1) + 20 * tapH(x, y) + 20 * tapH(x, y + 1) -
                   5 * tapH(x, y + 2) + tapH(x, y + 3);
    // Two passes of gain 32 make 1024, so rounding happens once, by 512 and a shift of 10.
    const int j = Clip((j1 + 512) >> 10);
    auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
    // Rows are fy and columns fx, both 0 to 3. Quarter positions average two neighbours with
    // rounding up; fx = 3, fy = 1 takes b and m.
    const int table[4][4] = {
        {G, avg(G, b), b, avg(H, b)},
        {avg(G, h), avg(b, h), avg(b, j), avg(b, m)},
        {h, avg(h, j), j, avg(j, m)},
        {avg(M, h), avg(h, sHalf), avg(j, sHalf), avg(m, sHalf)},
    };
    return table[fy][fx];
}

inline int FourTap(const Src& s, int x, int y, int fx, int fy)
{
    static const int taps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
    // Half-position taps add up to 16 and quarter-position taps to 64.
    auto shift = [](int f) { return f == 2 ? 4 : 6; };
    if (fx == 0 && fy == 0)
        return s.at(x, y);
    if (fy == 0) {
        int sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += taps[fx][k] * s.at(x - 1 + k, y);
        const int sh = shift(fx);
        // The horizontal rounding term is one less than half, so ties go down; the vertical case
        // below rounds them up. Samples 0, 1, 0, 1 at the half position sum to 8, giving 0 here
        // but 1 vertically.
        return Clip((sum + (1 << (sh - 1)) - 1) >> sh);
    }
    if (fx == 0) {
        int sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += taps[fy][k] * s.at(x, y - 1 + k);
        const int sh = shift(fy);
        return Clip((sum + (1 << (sh - 1))) >> sh);
    }
    // The first shift leaves a gain of exactly 128 for the final shift by 7. With both fractions
    // at half, t is 1: flat samples of 100 give 1600, then 800, then (12800 + 63) >> 7 = 100.
    const int t = fy == 2 ? shift(fx) - 3 : shift(fx) - 1;
    int sum = 0;
    for (int c = 0; c < 4; ++c) {
        int v = 0;
        for (int k = 0; k < 4; ++k)
            v += taps[fy][k] * s.at(x - 1 + c, y - 1 + k);
        sum += taps[fx][c] * ((v + (1 << (t - 1))) >> t);
    }
    return Clip((sum + 63) >> 7);
}

inline int Bilinear(const Src& s, int x, int y, int fx, int fy)
{
    const bool h = fx >= 2, v = fy >= 2; // odd fractions fall to the half position below
    auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
    // Rounding up twice is not the same as one four-way average: samples 0, 1, 0, 0 give 1 here,
    // where (1 + 2) >> 2 would give 0.
    if (h && v)
        return avg(avg(s.at(x, y), s.at(x + 1, y)), avg(s.at(x, y + 1), s.at(x + 1, y + 1)));
    if (h)
        return avg(s.at(x, y), s.at(x + 1, y));
    if (v)
        return avg(s.at(x, y), s.at(x, y + 1));
    return s.at(x, y);
}

inline int Chroma(const Src& s, int x, int y, int fx, int fy)
{
    // Fractions are eighths, 0 to 7. The weights are non-negative and add up to 64, so the result
    // cannot leave 0 to 255 and needs no clip.
    return ((8 - fx) * (8 - fy) * s.at(x, y) + fx * (8 - fy) * s.at(x + 1, y) + (8 - fx) * fy * s.at(x, y + 1) +
            fx * fy * s.at(x + 1, y + 1) + 32) >> 6;
}

// The 4x4 inverse transform as the two one-dimensional passes, columns of the
// row results; returns residuals.
inline void Inverse4x4(const long long in[4][4], long long out[4][4])
{
    long long t[4][4];
    auto pass = [](const long long d[4], long long r[4]) {
        const long long e0 = d[0] + d[2], e1 = d[0] - d[2];
        // The halving drops a low bit, so swapping the row and column passes could change the
        // result.
        const long long e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        r[0] = e0 + e3;
        r[1] = e1 + e2;
        r[2] = e1 - e2;
        r[3] = e0 - e3;
    };
    for (int i = 0; i < 4; ++i)
        pass(in[i], t[i]);
    for (int j = 0; j < 4; ++j) {
        long long col[4] = {t[0][j], t[1][j], t[2][j], t[3][j]}, r[4];
        pass(col, r);
        // Rounding is left to the very end; a lone in[0][0] of 64 yields 1 at every position.
        for (int i = 0; i < 4; ++i)
            out[i][j] = (r[i] + 32) >> 6;
    }
}

inline int Scale4x4(const int32_t* scale, int i, int j)
{
    // scale holds three entries: (2, 0) takes the first, (1, 3) the second and (0, 1) the third.
    if (i % 2 == 0 && j % 2 == 0)
        return scale[0];
    if (i % 2 == 1 && j % 2 == 1)
        return scale[1];
    return scale[2];
}

// 8x8 transform in 16-bit arithmetic: every sum, difference and shift wraps.
inline int16_t w(long long v) { return int16_t(uint16_t(v & 0xFFFF)); }

// One in-place pass over eight values, without rounding or final scaling: a lone v[0] of 64
// becomes 64 in all eight places.
inline void Pass8(int16_t* v)
{
    int16_t d[8];
    for (int i = 0; i < 8; ++i)
        d[i] = v[i];
    int16_t a[8], b[8];
    a[0] = w(d[0] + d[4]);
    a[4] = w(d[0] - d[4]);
    a[2] = w((d[2] >> 1) - d[6]);
    a[6] = w(d[2] + (d[6] >> 1));
    b[0] = w(a[0] + a[6]);
    b[2] = w(a[4] + a[2]);
    b[4] = w(a[4] - a[2]);
    b[6] = w(a[0] - a[6]);
    a[1] = w(w(w(-d[3] + d[5]) - d[7]) - (d[7] >> 1));
    a[3] = w(w(w(d[1] + d[7]) - d[3]) - (d[3] >> 1));
    a[5] = w(w(w(-d[1] + d[7]) + d[5]) + (d[5] >> 1));
    a[7] = w(w(w(d[3] + d[5]) + d[1]) + (d[1] >> 1));
    // The a values must already be wrapped before these shifts. A sum of 32768 wraps to -32768 and
    // gives -8192, not 8192.
    b[1] = w(a[1] + (a[7] >> 2));
    b[7] = w(a[7] - (a[1] >> 2));
    b[3] = w(a[3] + (a[5] >> 2));
    b[5] = w((a[3] >> 2) - a[5]);
    // Outputs mirror each other: v[i] and v[7 - i] are the sum and difference of the same pair.
    v[0] = w(b[0] + b[7]);
    v[1] = w(b[2] + b[5]);
    v[2] = w(b[4] + b[3]);
    v[3] = w(b[6] + b[1]);
    v[4] = w(b[6] - b[1]);
    v[5] = w(b[4] - b[3]);
    v[6] = w(b[2] - b[5]);
    v[7] = w(b[0] - b[7]);
}

// The class depends only on i and j modulo 4 and is symmetric in them, so (1, 6) and (6, 1) both
// give 5.
inline int Class8(int i, int j)
{
    static const int classes[8][8] = {
        {0, 3, 4, 3, 0, 3, 4, 3}, {3, 1, 5, 1, 3, 1, 5, 1}, {4, 5, 2, 5, 4, 5, 2, 5}, {3, 1, 5, 1, 3, 1, 5, 1},
        {0, 3, 4, 3, 0, 3, 4, 3}, {3, 1, 5, 1, 3, 1, 5, 1}, {4, 5, 2, 5, 4, 5, 2, 5}, {3, 1, 5, 1, 3, 1, 5, 1},
    };
    return classes[i][j];
}

} // namespace h264slow
