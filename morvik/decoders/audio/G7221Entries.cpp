// The G.722.1-family decoder's entries: two frames per payload.
#include <algorithm>
#include <new>

#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik/decoders/audio/G7221Decoder.h"

// Creates, runs and frees a decoder whose overlap samples and noise seeds carry over from frame to
// frame, so each stream needs its own object and its payloads decoded in order.
G7221Decoder* G7221Dec_Create(int bitRate)
{
    if (bitRate != 16000 && bitRate != 24000 && bitRate != 32000)
        return nullptr;
    auto* d = new (std::nothrow) G7221Decoder;
    if (d == nullptr)
        return nullptr;
    // The accepted rates divide evenly here: 24000 gives 480 bits, 30 words, so 60 bytes per frame
    // and 120 per payload.
    d->bitsPerFrame = static_cast<int16_t>(bitRate / 50);
    d->wordsPerFrame = static_cast<int16_t>(d->bitsPerFrame / 16);
    g7221::inverseTransformKernel(); // chooses the kernel once for the process
    return d;
}

// Returns 1 after writing 640 samples, or 0 with output and decoder state untouched; bytes past
// the second frame are ignored.
int G7221Dec_Decode(G7221Decoder* d, const uint8_t* input, uint32_t inputLength, int16_t* output)
{
    if (d == nullptr || input == nullptr || output == nullptr)
        return 0;
    const uint32_t frameBytes = static_cast<uint32_t>(d->wordsPerFrame) * 2;
    if (inputLength < 2 * frameBytes)
        return 0;
    const g7221::InverseTransform transform = g7221::inverseTransformKernel();
    for (int f = 0; f < 2; ++f) {
        int16_t coefs[g7221::kFrameSamples];
        int16_t magShift = 0;
        g7221::decodeCoefficients(input + f * frameBytes, d->bitsPerFrame, d->noise, coefs, &magShift);
        // Kept as the previous frame's values; every frame is taken as received.
        std::copy(coefs, coefs + g7221::kFrameSamples, d->oldCoefficients);
        d->oldMagShift = magShift;
        int16_t* out = output + f * g7221::kFrameSamples;
        transform(coefs, magShift, d->overlap, out);
        // Clearing the two low bits rounds towards minus infinity: 7 becomes 4, -1 becomes -4.
        for (int i = 0; i < g7221::kFrameSamples; ++i)
            out[i] = static_cast<int16_t>(out[i] & ~3);
    }
    return 1;
}

// Null is accepted, as delete ignores it.
void G7221Dec_Free(G7221Decoder* decoder)
{
    delete decoder;
}
