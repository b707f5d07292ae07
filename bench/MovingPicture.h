// A yuv420p test picture for the decoder benchmarks: moving shapes over a
// gradient, something for motion search and residuals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> MovingPicture(int w, int h, int t)
{
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double cx = w / 2 + 120 * std::sin(t * 0.2), cy = h / 2 + 80 * std::cos(t * 0.15);
            const double d = std::hypot(x - cx, y - cy);
            int v = (x + 2 * y + 3 * t) & 255;
            if (d < 60)
                v = int(128 + 100 * std::sin(d * 0.3 + t));
            v += ((x * 7 + y * 13) % 5) - 2;
            p[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
        }
    for (int i = 0; i < w * h / 2; ++i)
        p[size_t(w * h + i)] = uint8_t(128 + 40 * std::sin(i * 0.001 + t * 0.1));
    return p;
}
