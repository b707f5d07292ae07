// Arbitrary frames through the JPEG-framed codec: a refused frame is fine, a
// decoded one has a size within the limits and the output holds it.
#include <cstddef>
#include <cstdint>

#include "render/codec/CodecJpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 18))
        return 0;
    static ox::CCodecJpeg* codec = nullptr;
    if (!codec) {
        codec = new ox::CCodecJpeg;
        if (!codec->open())
            __builtin_trap();
    }
    codec->setRgbLevels(size % 3 ? 10 : -10, 0, 5);
    if (codec->decodeBytes(data, size)) {
        const int64_t w = codec->pictureWidth(), h = codec->pictureHeight();
        if (w <= 0 || h <= 0 || w > ox::kJpegMaxWidth || h > ox::kJpegMaxHeight ||
            static_cast<size_t>(w * h * 4) > codec->outputBytes())
            __builtin_trap();
    }
    ox::JpegComponentCount(data, size);
    return 0;
}
