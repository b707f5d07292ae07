// Arbitrary frames through the picture info text image: header parsing, the
// data length, the second record, the checksum, the wavelet decode and the
// panel. The BMP goes to /dev/null.
#include <cstddef>
#include <cstdint>

#include "render/codec/InfoTextImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 19))
        return 0;
    ox::CInfoTextImage image;
    if (!image.setPicture(data, size))
        return 0;
    image.fileName = "/dev/null";
    image.systemName = "System";
    image.trackName = "Spur";
    image.jpeg = 0;
    image.render();
    return 0;
}
