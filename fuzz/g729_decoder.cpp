// Feeds arbitrary payloads to one G.729 decoder for many calls: every 40-byte
// piece decodes to 320 samples, a shorter tail is refused.
#include <cstddef>
#include <cstdint>

#include "morvik/decoders/audio/AudioDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 40 * 400)
        return 0;
    G729Decoder* d = G729Dec_Create();
    if (d == nullptr)
        return 0;
    int16_t pcm[kG729OutputSamples];
    uint32_t count = 0;
    size_t at = 0;
    for (; at + kG729PayloadBytes <= size; at += kG729PayloadBytes) {
        if (G729Dec_Decode(d, data + at, kG729PayloadBytes, pcm, &count) != 1 || count != kG729OutputSamples)
            __builtin_trap();
    }
    const uint32_t rest = static_cast<uint32_t>(size - at);
    if (rest != 0 && (G729Dec_Decode(d, data + at, rest, pcm, &count) != 0 || count != 0))
        __builtin_trap();
    if (G729Dec_Destroy(d) != 1)
        __builtin_trap();
    return 0;
}
