// The G.729 decoder's entries: a 40-byte payload is four frames.
#include <new>

#include "morvik/decoders/audio/AudioDecoders.h"
#include "morvik/decoders/audio/G729Decoder.h"

// Puts the frame decoder behind a handle with create, decode and destroy calls. A decode call cuts
// its payload into frames and swaps each parity bit for the parity check's result, the form
// decodeFrame expects. Decoder state carries over from frame to frame, so the payloads of one
// stream belong on one handle, in order.
struct G729Decoder {
    // Cleared on destruction, so a decoder is only used between create and destroy.
    bool initialised = false;
    g729::Decoder decoder;
};

G729Decoder* G729Dec_Create()
{
    auto* d = new (std::nothrow) G729Decoder;
    if (d != nullptr)
        d->initialised = true;
    return d;
}

int G729Dec_Decode(G729Decoder* decoder, const uint8_t* input, uint32_t inputLength, int16_t* output,
                   uint32_t* outputCount)
{
    if (decoder == nullptr || !decoder->initialised)
        return 0;
    // Cleared before the payload is checked, so a refused call leaves 0 here and not a count from
    // an earlier call.
    if (outputCount != nullptr)
        *outputCount = 0;
    if (inputLength != kG729PayloadBytes || input == nullptr || output == nullptr)
        return 0;
    constexpr int kFrames = static_cast<int>(kG729PayloadBytes) / g729::kFrameBytes;
    for (int f = 0; f < kFrames; ++f) {
        g729::Parameters params = g729::unpackFrame(input + f * g729::kFrameBytes);
        params[g729::kParamParity] = g729::parityError(params[g729::kParamPitch1], params[g729::kParamParity]);
        decoder->decoder.decodeFrame(params, output + f * g729::kFrameSamples);
    }
    if (outputCount != nullptr)
        *outputCount = kG729OutputSamples;
    return 1;
}

int G729Dec_Destroy(G729Decoder* decoder)
{
    if (decoder == nullptr || !decoder->initialised)
        return 0;
    decoder->initialised = false;
    delete decoder;
    return 1;
}
