// Fuzzes DIB loading of the drawing canvas: the first byte chooses whether a
// file header comes first and the picture flags; an accepted picture is drawn.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/picture/OsdCanvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    const bool atInfoHeader = (data[0] & 0x80) != 0;
    const uint32_t flags = data[0] & 7;
    std::vector<uint8_t> block(data + 1, data + size);
    std::vector<uint8_t> rgb(32 * 3 * 24 + 64);
    ox::COsdCanvas canvas;
    canvas.create(32, 24, 32, rgb.data(), ox::kOsdFormat24, 0xFF0000, 0xFF00, 0xFF, 0, 4);
    ox::COsdImage* image = canvas.addDib(atInfoHeader, block.data(), block.size(), flags, 10, 240);
    if (!image)
        return 0;
    canvas.drawImage(image, -3, -2, 0x80FF40);
    if (canvas.imageWidth(image) <= 0 || canvas.imageHeight(image) <= 0)
        __builtin_trap();
    return 0;
}
