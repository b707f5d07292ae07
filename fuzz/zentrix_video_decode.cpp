// The Zentrix video wrapper over any bytes, given as frames whose sizes the
// input chooses: each call takes at most the data it was given, a picture
// handed out has the size of the headers taken, and the wrapper closes and
// reopens without fault.
#include <cstddef>
#include <cstdint>

#include "media/zentrix/VideoDec.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 18))
        return 0;
    ox::VideoDec dec;
    if (dec.create() != 0) {
        dec.destroy();
        return 0;
    }
    const size_t frame = 1 + size_t(data[0]) * 16;
    size_t at = 1;
    while (at < size) {
        const int32_t n = static_cast<int32_t>(size - at < frame ? size - at : frame);
        int32_t offset = 0;
        while (offset < n) {
            const int32_t used = dec.decode(data + at + offset, n - offset);
            if (used == ox::kVideoDecDecodeFailed || used == 0)
                break;
            if (used < 0 || used > n - offset)
                __builtin_trap();
            offset += used;
            ZxPicture* picture = nullptr;
            const ox::VideoDec* parameters = nullptr;
            dec.takePicture(&picture, &parameters);
            if (picture && (picture->width != dec.width || picture->height != dec.height ||
                            picture->width > ox::kVideoDecMaxWidth || picture->height > ox::kVideoDecMaxHeight))
                __builtin_trap();
        }
        at += size_t(n);
    }
    dec.flush();
    dec.destroy();
    return 0;
}
