// Hue and saturation of RGB32 pictures in place, with integer tables only.
// One adjuster belongs to one display object and runs under its lock.
#pragma once

#include <cstdint>

namespace morvik {

class HueSaturationAdjuster {
public:
    HueSaturationAdjuster();
    // hue: 16-bit angle (0x10000 a full turn); saturation: 16.16 fixed point.
    // Returns 0 for a zero width or height (or unfit arguments), else 1.
    int32_t Adjust(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t hue, int32_t saturation);

private:
    void buildTables(int32_t saturation);

    int32_t m_saturation = -1;
    int32_t m_lightness = -1;
    uint16_t m_lift[512][2] = {}; // lifted lightness, largest chroma at it
    int32_t m_chroma[256] = {};
};

// The picture adjustments of a display object from the four exported values
// (0..128, 64 unchanged): brightness -256..256, contrast 0..32, saturation
// 16.16, hue angle; `enabled` false when all four are neutral.
struct ColorAdjust {
    int32_t brightness = 0;
    int32_t contrast = 16;
    int32_t saturation = 0x10000;
    int32_t hue = 0;
    bool enabled = false;
};
ColorAdjust ColorAdjustFromExport(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue);

// Brightness and contrast, then hue and saturation, on an RGB32 picture.
void ApplyColorAdjust(const ColorAdjust& adjust, HueSaturationAdjuster& adjuster, uint8_t* picture, int32_t width,
                      int32_t height, int32_t pitch);

} // namespace morvik
