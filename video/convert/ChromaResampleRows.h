// Row steps shared by the forms of the chroma upsampling. Internal to video/.
#pragma once

#include <cstdint>

namespace oxvideo {

inline uint8_t roundedMean(int a, int b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// Source samples [from, (width + 1) / 2) of a row doubled into d: output 2i
// is source i, output 2i + 1 the rounded mean of sources i and i + 1 (the last
// one repeats).
inline void doubleRowFrom(uint8_t* d, const uint8_t* s, int from, int width)
{
    const int cw = (width + 1) / 2;
    for (int i = from; i < cw; ++i) {
        d[2 * i] = s[i];
        if (2 * i + 1 < width)
            d[2 * i + 1] = i + 1 < cw ? roundedMean(s[i], s[i + 1]) : s[i];
    }
}

// Source samples [from, (width + 1) / 2) of the source rows s0 and s1 into
// the two output rows between them, each weighted towards the nearer one.
inline void rowPairFrom(uint8_t* top, uint8_t* bottom, const uint8_t* s0, const uint8_t* s1, int from, int width)
{
    const int cw = (width + 1) / 2;
    for (int i = from; i < cw; ++i) {
        const int f = s0[i], g = s1[i];
        const int m = roundedMean(f, g);
        top[2 * i] = roundedMean(f, m);
        bottom[2 * i] = roundedMean(g, m);
        if (2 * i + 1 >= width)
            break;
        if (i + 1 < cw) {
            const int c = s0[i + 1], e = s1[i + 1];
            const int m2 = roundedMean(c, e);
            top[2 * i + 1] = roundedMean(top[2 * i], roundedMean(c, m2));
            bottom[2 * i + 1] = roundedMean(bottom[2 * i], roundedMean(e, m2));
        } else {
            top[2 * i + 1] = top[2 * i];
            bottom[2 * i + 1] = bottom[2 * i];
        }
    }
}

} // namespace oxvideo
