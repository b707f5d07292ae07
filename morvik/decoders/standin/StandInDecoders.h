// Stand-ins for Morvik's stream decoders, with the entries of DecoderEntries.h.
// The video stand-in checks the group's framing and writes, for each video
// frame, a picture whose first bytes say what it decoded:
//   bytes 0..3   the frame header's word at offset 4 (the writer's serial)
//   bytes 4..7   checksumBytes() of the frame's payload
//   bytes 8..11  padded width, 12..15 padded height, 16..19 group type
//   the rest of the Y plane the serial's low byte, the chroma planes 128.
// A payload that begins with kUserDataTag carries a user-data block of 64 or
// 128 bytes behind the tag, handed out by the user-data entry.
#pragma once

#include <cstdint>

#include "morvik/decoders/DecoderEntries.h"

namespace standin {

inline constexpr uint32_t kUserDataTag = 0x44555644; // "DVUD"
inline constexpr int32_t kPictureHeaderBytes = 20;

// FNV-1a over a byte range.
inline uint32_t checksumBytes(const uint8_t* data, int32_t length)
{
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

// Counters of the calls the stand-ins took (tests read them).
struct CallCounters {
    int videoCreated;
    int videoDestroyed;
    int videoDecodes;
    int audioCreated;
    int audioFreed;
};
CallCounters counters();

void* H264Dec_Create(DecoderCreateParams* params);
int32_t H264Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output);
void H264Dec_Destroy(void* decoder);
int32_t H264Dec_EnableUserData(void* decoder, int32_t on);
void H264Dec_GetMemSize(DecoderCreateParams* params);
int32_t H264Dec_GetUserData(void* decoder, const uint8_t** block);
int32_t H264Dec_SetOption1(void* decoder, int32_t value);
int32_t H264Dec_SetOption2(void* decoder, int32_t value);
int32_t H264Dec_SetThrowLevel(void* decoder, int32_t level);

void* Mpeg4Dec_Create(DecoderCreateParams* params);
int32_t Mpeg4Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output);
void Mpeg4Dec_Free(void* decoder);
int32_t Mpeg4Dec_SetMode(void* decoder, int32_t level);
int32_t Mpeg4Dec_SetOption(void* decoder, int32_t value);
int32_t Mpeg4Dec_SetOutput(void* decoder, int32_t marker, int32_t word1, int32_t word2);

void* AdpcmDec_Create();
int32_t AdpcmDec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t frameType, uint8_t* output);
void AdpcmDec_Free(void* decoder);

void* G7221Dec_Create(int32_t bitRate);
int32_t G7221Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, uint8_t* output);
void G7221Dec_Free(void* decoder);

void* G729Dec_Create();
int32_t G729Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, uint8_t* output, int32_t* outLength);
int32_t G729Dec_Destroy(void* decoder);

uint32_t GetCpuFeatures(CpuFeatureRecord* record);

// Sample n of a stand-in audio block made from `input` (tests rebuild PCM).
inline int16_t audioSample(const uint8_t* input, int32_t inputLength, int32_t n)
{
    const uint8_t b = inputLength > 0 ? input[n % inputLength] : 0;
    return static_cast<int16_t>((b << 8) | (n & 0xFF));
}

} // namespace standin
