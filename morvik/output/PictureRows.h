// Row walks shared by the plain and SSE2 forms of the picture routines: the
// rows of a YV12 picture with the chroma rows they use, and the row plan of
// the deinterlacer.
#pragma once

#include <cstdint>
#include <cstring>

namespace morvik {
// Internal linkage: the plain and the SSE2 unit each keep their own copy.
namespace {

// Row r of a YV12 picture (rows of `width` bytes, chroma rows of width / 2
// shared by two rows) and destination row r at `pitch`.
struct Yv12Row {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* dst;
};

inline Yv12Row RowOf(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                     int32_t width, int32_t r)
{
    const int32_t chroma = (r / 2) * (width / 2);
    return {y + r * width, u + chroma, v + chroma, dst + r * pitch};
}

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

} // namespace
} // namespace morvik
