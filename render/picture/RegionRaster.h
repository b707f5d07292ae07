// Region masks: the motion-detection grid (32 x 32 cells) and up to three
// kinds of rectangles that recorders send in a picture's tagged extra data,
// drawn as outlines into a picture buffer, usually by exclusive-or so that
// they stay visible on any picture and a second drawing removes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/RegionTags.h"

namespace ox {

// The picture the regions are drawn into.
struct RegionTarget {
    uint8_t* pixels = nullptr; // first pixel
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitchBytes = 0;
    // g0-g5: how the recorder's grid coordinates map onto this picture (the
    // split's codec supplies them: width, height, full width, full height,
    // x offset, y offset).
    int32_t geometry[6] = {0, 0, 0, 0, 0, 0};
};

// One rectangle of a region or of the selector (20 bytes in the recorder's
// layout).
struct RegionRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t kind = 0;
    bool operator==(const RegionRect&) const = default;
};

// Turns 0x00RRGGBB into pixels of fewer than three bytes.
class CColorMasks {
public:
    struct Channel {
        int32_t lowBit = 0;
        int32_t width = 0;
    };
    CColorMasks(); // 5:6:5
    // False (masks unchanged) for an empty, non-contiguous or too wide mask.
    bool set565(uint32_t redMask, uint32_t greenMask, uint32_t blueMask);
    uint32_t convert(uint32_t rgb) const;
    const Channel& channel(int i) const { return m_channels[i]; }

private:
    Channel m_channels[3]; // red, green, blue
};

enum RegionMode : int {
    kRegionSet = 0,
    kRegionXor = 1,
};

// Kind mask bits of drawRegions.
enum : uint32_t {
    kRegionKind0 = 1,
    kRegionKind1 = 2,
    kRegionKind2 = 4,
    kRegionGrid = 8,
};

// Grid block: 0x1B 'T' 0x01, u16 131, check byte, three bytes, 128 bytes.
constexpr size_t kRegionGridBlockBytes = 137;
constexpr int kRegionGridCells = 32;

class CRegionRaster {
public:
    // Draws the regions of a tagged list. With tagged, every item of tag 2020
    // is one region (a wanted number above 0 skips the others); otherwise the
    // list is one region. Returns the number of regions drawn.
    int drawRegions(const uint8_t* data, size_t length, const RegionTarget& target, bool flip, uint32_t kindMask,
                    int bytesPerPixel, bool alternativeColours, int mode, bool tagged, int wantedNumber);
    void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int bytesPerPixel, uint32_t colour, int mode,
                  const RegionTarget& target);
    static bool isCellSet(const uint8_t* bits, int column, int row, int columns, int rows);

    // Colours for targets of 1 or 2 bytes per pixel.
    CColorMasks masks;

private:
    struct Region;
    void drawRegion(const Region& region, const RegionTarget& target, bool flip, uint32_t kindMask,
                    int bytesPerPixel, bool alternativeColours, int mode);
    void drawGrid(const Region& region, const RegionTarget& target, bool flip, int bytesPerPixel, uint32_t colour,
                  int mode);
    void writePixel(int32_t x, int32_t y, int bytesPerPixel, uint32_t colour, int mode, const RegionTarget& target);
    void markLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, int32_t height);

    // One byte per target pixel: the grid's outline is collected here first,
    // so that a pixel shared by two edges is written once.
    std::vector<uint8_t> m_marks;
};

} // namespace ox
