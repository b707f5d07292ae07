// Arbitrary frames through the wavelet codec and the program's wavelet
// engine: the first byte chooses the decode level (bits 0-1), the 486-line
// layout (bit 4), an adjustment that takes the planes path (bit 2),
// deinterlacing (bit 3), bottom-up output (bit 5) and the noise filter (bit
// 6); the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "render/codec/CodecWavelet.h"
#include "tracks/records/PictureInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    static ox::CCodecWavelet* codec = nullptr;
    if (!codec) {
        codec = new ox::CCodecWavelet;
        if (!codec->open() || !codec->addFilter())
            __builtin_trap();
    }
    const uint8_t o = data[0];
    codec->setDecodeLevel(o & 3, 768, 576);
    codec->setDisplaySettings(o & 4 ? 140 : 128, 128, 128, 0, -0.3);
    codec->setDeinterlace(o & 8);
    codec->bottomUp = (o & 32) ? 1 : 0;
    codec->setFilterMode(0, (o & 64) ? 1 : 0);
    CPictureInfo info;
    info.parse(data + 1, size - 1);
    info.version = (o & 16) ? 256 : 0;
    codec->decodeBytes(data + 1, size - 1, info);
    return 0;
}
