// Feeds arbitrary payloads of arbitrary lengths to a G.722.1-family decoder:
// the first byte picks the rate and the payload lengths come from the input.
// A payload of two whole frames decodes to 640 samples that are multiples of
// 4; a shorter one is refused.
#include <cstddef>
#include <cstdint>

#include "morvik/decoders/audio/AudioDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 15)
        return 0;
    static const int kRates[3] = {16000, 24000, 32000};
    const int rate = kRates[data[0] % 3];
    const uint32_t twoFrames = static_cast<uint32_t>(rate / 50 / 8 * 2);
    G7221Decoder* d = G7221Dec_Create(rate);
    if (d == nullptr)
        __builtin_trap();
    int16_t pcm[kG7221OutputSamples];
    size_t at = 1;
    while (at < size) {
        // One length byte: 0 means "exactly two frames", else that many bytes.
        const uint32_t wanted = data[at] == 0 ? twoFrames : data[at];
        ++at;
        const uint32_t length = static_cast<uint32_t>(wanted < size - at ? wanted : size - at);
        const int result = G7221Dec_Decode(d, data + at, length, pcm);
        if (result != (length >= twoFrames ? 1 : 0))
            __builtin_trap();
        if (result == 1)
            for (int16_t v : pcm)
                if (v & 3)
                    __builtin_trap();
        at += length;
    }
    G7221Dec_Free(d);
    return 0;
}
