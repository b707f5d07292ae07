// IMA ADPCM decoder: 160 bytes of 4-bit codes (high nibble first) to 320
// samples; a frame of the reset type restarts the predictor.
#include <algorithm>
#include <new>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/audio/AudioDecoders.h"

struct AdpcmState {
    int16_t predicted = 0;
    int8_t stepIndex = 0;
};

namespace {

// Step index adjustment per code (the sign bit does not matter).
constexpr int8_t kIndexAdjust[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Quantiser step sizes of the 89 step indices.
constexpr int16_t kStepSize[89] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17,
    19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118,
    130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
    337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
    876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
    2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358,
    5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
    15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr int kMaxStepIndex = 88;

} // namespace

AdpcmState* AdpcmDec_Create()
{
    return new (std::nothrow) AdpcmState;
}

int AdpcmDec_Decode(AdpcmState* state, const uint8_t* input, uint32_t inputLength, uint16_t frameType,
                    int16_t* output)
{
    if (state == nullptr || input == nullptr || output == nullptr || inputLength < kAdpcmPayloadBytes)
        return 0;
    if (frameType == morvik::kFrameAudioFirst) {
        state->predicted = 0;
        state->stepIndex = 0;
    }
    int predicted = state->predicted;
    int index = std::clamp<int>(state->stepIndex, 0, kMaxStepIndex);
    int step = kStepSize[index];
    for (uint32_t i = 0; i < kAdpcmOutputSamples; ++i) {
        const uint8_t byte = input[i / 2];
        const int code = (i % 2 == 0) ? byte >> 4 : byte & 0x0f;
        index = std::clamp(index + kIndexAdjust[code], 0, kMaxStepIndex);
        // The difference uses the step from before this code's adjustment.
        int diff = step >> 3;
        if (code & 4)
            diff += step;
        if (code & 2)
            diff += step >> 1;
        if (code & 1)
            diff += step >> 2;
        predicted = std::clamp((code & 8) ? predicted - diff : predicted + diff, -32768, 32767);
        step = kStepSize[index];
        output[i] = static_cast<int16_t>(predicted);
    }
    state->predicted = static_cast<int16_t>(predicted);
    state->stepIndex = static_cast<int8_t>(index);
    return 1;
}

void AdpcmDec_Free(AdpcmState* state)
{
    delete state;
}
