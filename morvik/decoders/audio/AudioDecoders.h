// Morvik's audio decoders behind small create/decode/free entries, called by
// the port engine on a port's decode or audio thread. One object is used by
// one thread at a time; different objects are independent.
#pragma once

#include <cstdint>

// G.729 speech, 40-byte payloads of four 10-byte frames, 320 samples out.
struct G729Decoder;

// A new decoder in its reset state, or null when none can be made.
G729Decoder* G729Dec_Create();
// Decodes a 40-byte payload into 320 samples at output and sets *outputCount
// to 320; returns 1. Returns 0 for a null decoder or a payload of any other
// length (then *outputCount is 0 and the decoder's state is unchanged).
int G729Dec_Decode(G729Decoder* decoder, const uint8_t* input, uint32_t inputLength, int16_t* output,
                   uint32_t* outputCount);
// Destroys the decoder and returns 1; returns 0 for null.
int G729Dec_Destroy(G729Decoder* decoder);

// Payload and output sizes of one G.729 call.
constexpr uint32_t kG729PayloadBytes = 40;
constexpr uint32_t kG729OutputSamples = 320;

// IMA ADPCM, 160 bytes of 4-bit codes (high nibble first), 320 samples out.
struct AdpcmState;

constexpr uint32_t kAdpcmPayloadBytes = 160;
constexpr uint32_t kAdpcmOutputSamples = 320;
// A frame of type morvik::kFrameAudioFirst restarts the predictor; frames of
// other types continue it.

// A new state (predicted sample and step index 0), or null.
AdpcmState* AdpcmDec_Create();
// Decodes the first 160 bytes of the payload into 320 samples; returns 1.
// Returns 0 (and writes nothing) for a null state or a payload shorter than
// 160 bytes.
int AdpcmDec_Decode(AdpcmState* state, const uint8_t* input, uint32_t inputLength, uint16_t frameType,
                    int16_t* output);
// Frees the state; null is ignored.
void AdpcmDec_Free(AdpcmState* state);

// G.722.1-family wideband audio at 16000, 24000 or 32000 bit/s: a payload is
// two 20 ms frames of bitRate/50 bits, 640 samples out.
struct G7221Decoder;

constexpr uint32_t kG7221OutputSamples = 640;

// A new decoder for 16000, 24000 or 32000 bit/s; null for any other rate.
G7221Decoder* G7221Dec_Create(int bitRate);
// Decodes the payload's two frames into 640 samples (each with its two lowest
// bits cleared); returns 1. Returns 0 for a null decoder or a payload shorter
// than two frames (nothing is decoded then).
int G7221Dec_Decode(G7221Decoder* decoder, const uint8_t* input, uint32_t inputLength, int16_t* output);
// Frees the decoder; null is ignored.
void G7221Dec_Free(G7221Decoder* decoder);
