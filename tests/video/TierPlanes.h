// Helpers for running the picture converter in one SIMD tier on 8-bit
// Y, U and V planes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/CpuFeatures.h"

namespace oxtest {

// Runs the converter with the processor features of one tier while alive.
class TierFeatures {
public:
    explicit TierFeatures(SimdLevel level) { SetCpuFeatures(FeaturesForLevel(level)); }
    ~TierFeatures() { SetCpuFeatures(0); }
    TierFeatures(const TierFeatures&) = delete;
    TierFeatures& operator=(const TierFeatures&) = delete;
};

// Tightly packed planes; layout 0 has chroma halved both ways, otherwise
// halved across only.
struct Planes {
    int width, height, layout;
    std::vector<uint8_t> y, u, v;
    int cw() const { return (width + 1) / 2; }
    int ch() const { return layout == 0 ? (height + 1) / 2 : height; }
};

} // namespace oxtest
