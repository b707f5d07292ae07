// The skin picture decoder on arbitrary bytes: a refusal is fine, a crash or
// a picture whose description does not match its pixels is not.
#include <cstdint>
#include <cstdlib>

#include "platform/outside/imgdecoder/ImgDecoder.h"

namespace {
constexpr size_t kMaxInputBytes = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    ImgDecoder* decoder = nullptr;
    if (ImgNewDecoder(&decoder) != kImgOk)
        std::abort();
    ImgImage* image = nullptr;
    if (ImgNewDIBFromMemory(decoder, data, size, &image) == kImgOk) {
        const ImgDIBSection* dib = nullptr;
        uint8_t* bits = nullptr;
        if (ImgGetHandle(image, &dib, &bits) != kImgOk || !dib || dib->width <= 0 || dib->height <= 0
            || dib->bytesPerRow % 4 != 0 || dib->bytesPerRow < dib->width * (dib->bitsPerPixel / 8))
            std::abort();
        // Touch every byte so that a short buffer shows under the sanitizers.
        unsigned sum = 0;
        for (int64_t i = 0; i < int64_t(dib->bytesPerRow) * dib->height; ++i)
            sum += bits[i];
        if (sum == 0xFFFFFFFFu)
            std::abort();
        ImgDeleteDIBSection(image);
    }
    ImgDeleteDecoder(decoder);
    return 0;
}
