// Feeds arbitrary blocks of arbitrary lengths and frame types to an IMA ADPCM
// state: blocks of at least 160 bytes decode, shorter ones are refused.
#include <cstddef>
#include <cstdint>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/audio/AudioDecoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 15)
        return 0;
    AdpcmState* s = AdpcmDec_Create();
    if (s == nullptr)
        __builtin_trap();
    int16_t pcm[kAdpcmOutputSamples];
    size_t at = 0;
    while (at + 2 <= size) {
        // A header byte: bit 0 the reset type, the rest half the block length.
        const uint8_t head = data[at++];
        const uint16_t type = (head & 1) ? morvik::kFrameAudioFirst : morvik::kFrameAudio;
        const uint32_t wanted = static_cast<uint32_t>(head >> 1) * 2 + 34;
        const uint32_t length = static_cast<uint32_t>(wanted < size - at ? wanted : size - at);
        const int result = AdpcmDec_Decode(s, data + at, length, type, pcm);
        if (result != (length >= kAdpcmPayloadBytes ? 1 : 0))
            __builtin_trap();
        at += length;
    }
    AdpcmDec_Free(s);
    return 0;
}
