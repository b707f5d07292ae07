// The row plan of the deinterlacer, shared by its forms: which rows are
// copied from a field and which are rebuilt, for modes 0 and 1.
#pragma once

#include <cstdint>
#include <cstring>

namespace morvik {

// `rebuild` (dst, a, b, c, above, below, width) makes one rebuilt row.
template <class Rebuild>
void DeinterlaceRows(const uint8_t* f1, const uint8_t* f2, uint8_t* dst, int32_t width, int32_t height,
                     int32_t fieldPitch, int32_t dstPitch, int32_t mode, Rebuild rebuild)
{
    const int32_t n = ((height - 5) >> 1) + 1;
    auto F1 = [&](int32_t k) { return f1 + k * fieldPitch; };
    auto F2 = [&](int32_t k) { return f2 + k * fieldPitch; };
    auto row = [&](int32_t r) { return dst + r * dstPitch; };
    std::memcpy(row(0), F1(0), size_t(width));
    if (mode == 0) {
        std::memcpy(row(1), F2(0), size_t(width));
        for (int32_t k = 1; k <= n; ++k) {
            std::memcpy(row(2 * k), F1(k), size_t(width));
            rebuild(row(2 * k + 1), F1(k), F1(k + 1), F2(k), F2(k - 1), F2(k + 1), width);
        }
    } else {
        for (int32_t k = 1; k <= n; ++k) {
            std::memcpy(row(2 * k - 1), F2(k - 1), size_t(width));
            rebuild(row(2 * k), F2(k - 1), F2(k), F1(k), F1(k - 1), F1(k + 1), width);
        }
        std::memcpy(row(2 * n + 1), F2(n), size_t(width));
    }
    std::memcpy(row(2 * n + 2), F1(n + 1), size_t(width));
    std::memcpy(row(2 * n + 3), F2(n + 1), size_t(width));
}

} // namespace morvik
