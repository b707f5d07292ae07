// A display region's output on memory surfaces: the picture converted to
// RGB32, adjusted, scaled in software to the window's client size, drawn on
// by the draw callback and handed to the display host to present.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "morvik/Morvik.h"

namespace morvik {

class HueSaturationAdjuster;

struct RegionPicture {
    const uint8_t* yv12 = nullptr;
    int32_t size = 0;
    int32_t width = 0; // of the stored picture (padded)
    int32_t height = 0;
    MorvikRect source{}; // the part shown; empty: the whole picture
};

struct RegionLook {
    int32_t colorValues[4] = {64, 64, 64, 64};
    MorvikDrawCallback draw = nullptr;
    uintptr_t drawUser = 0;
    int32_t port = 0;
};

class RegionOutput {
public:
    RegionOutput();
    ~RegionOutput();
    RegionOutput(const RegionOutput&) = delete;
    RegionOutput& operator=(const RegionOutput&) = delete;

    // False when nothing was presented: a bad picture, no host, or a client
    // area below 10 x 10.
    bool present(uint64_t window, const RegionPicture& picture, const RegionLook& look);

    // Presents the last picture again at the window's present client size.
    bool refresh(uint64_t window, const RegionLook& look);

    // The part of the picture shown: null clears it; false for a rectangle
    // with a negative coordinate.
    bool setRegion(const MorvikRect* rect);
    // The part set, or false when none is.
    bool region(MorvikRect& rect);

private:
    // Scales m_rgb to the client size, lets the draw callback draw and presents.
    bool scaleAndPresent(uint64_t window, const MorvikRect& client, const RegionLook& look);

    std::mutex m_lock; // the render tick and frame stepping share the buffers
    std::vector<uint8_t> m_crop;
    std::vector<uint8_t> m_rgb;
    std::vector<uint8_t> m_scaled;
    int32_t m_rgbWidth = 0; // of the last converted picture in m_rgb
    int32_t m_rgbHeight = 0;
    std::unique_ptr<HueSaturationAdjuster> m_adjuster;
    std::mutex m_regionLock; // guards m_region and m_haveRegion
    MorvikRect m_region{};
    bool m_haveRegion = false;
};

} // namespace morvik
