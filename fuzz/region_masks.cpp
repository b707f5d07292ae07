// Draws arbitrary region data into a small picture: the first 20 bytes choose
// the picture, its geometry and the drawing options, the rest is the tagged
// list. Drawing twice by exclusive-or must give the picture back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/picture/RegionRaster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 20;
    if (size < kHead || size > (1 << 16))
        return 0;
    const int32_t width = 1 + data[0] % 160;
    const int32_t height = 1 + data[1] % 160;
    const int bpp = 1 + data[2] % 4;
    const uint8_t options = data[3];
    ox::RegionTarget target;
    for (int i = 0; i < 6; ++i)
        target.geometry[i] = static_cast<int16_t>(data[4 + 2 * i] | (data[5 + 2 * i] << 8));
    const uint32_t kindMask = data[16] & 15;
    const int wanted = static_cast<int8_t>(data[17]);
    target.width = width;
    target.height = height;
    target.pitchBytes = width * bpp + (data[18] & 7);
    std::vector<uint8_t> picture(static_cast<size_t>(target.pitchBytes) * height);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 31 + data[19]);
    const std::vector<uint8_t> before = picture;
    target.pixels = picture.data();

    ox::CRegionRaster raster;
    const bool flip = options & 1;
    const bool alternative = options & 2;
    const bool tagged = options & 4;
    for (int pass = 0; pass < 2; ++pass)
        raster.drawRegions(data + kHead, size - kHead, target, flip, kindMask, bpp, alternative, ox::kRegionXor,
                           tagged, wanted);
    if (picture != before)
        __builtin_trap();
    raster.drawRegions(data + kHead, size - kHead, target, flip, kindMask, bpp, alternative, ox::kRegionSet, tagged,
                       wanted);
    return 0;
}
