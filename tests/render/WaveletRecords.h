// Wavelet pictures for the render tests: fields of 720 pixels made by the
// codecs' test encoder, framed as picture records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "WaveletTestEncoder.h"
#include "WaveletTestTransform.h"

namespace wavelettest {

constexpr int kWidth = 720;

// One field of 720 pixels: a diagonal gradient with a bright bar and colour
// that changes across the picture; `seed` moves it.
inline std::vector<uint8_t> encodeField(int rows, int seed, uint8_t parity, uint8_t reference = '@', int quantiser = 6)
{
    std::vector<uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
        const int w = c == 0 ? kWidth : kWidth / 2;
        planes[c].resize(size_t(w) * size_t(rows));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) {
                int v = c == 0 ? 40 + (x + 2 * y + seed) % 170 + ((x / 40 + seed) % 5 == 0 ? 30 : 0)
                               : 128 + (c == 1 ? 1 : -1) * ((x + y + seed) % 80 - 40);
                planes[c][size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(v, 0, 255));
            }
    }
    const oxtest::WaveletTestField field = oxtest::WaveletEncodePlanes(planes, kWidth, rows, quantiser, quantiser, parity, reference);
    bool accidental = false;
    std::vector<uint8_t> data = oxtest::EncodeWaveletTestField(field, &accidental);
    EXPECT_FALSE(accidental);
    return data;
}

// A picture record: the fixed header, the data length and the data.
inline std::vector<uint8_t> record(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> r(516, 0);
    r[38] = 119;
    const uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; ++i)
        r[512 + size_t(i)] = uint8_t(n >> (8 * i));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

} // namespace wavelettest
