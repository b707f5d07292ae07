// Entries of the H.264-kind video decoder as Morvik's port engine calls them:
// the decoder works wholly inside one memory block that the caller hands it,
// starts no threads and is used by one thread at a time per handle.
#pragma once

#include <cstdint>

#include "morvik/decoders/DecoderEntries.h"

// Word 14 of the creation record: the user-data collection switch.
inline constexpr int kH264UserDataWord = 14;

// Writes the size of the block that H264Dec_Create needs into word 18.
void H264Dec_GetMemSize(DecoderCreateParams* params);
// Builds the decoder inside params->memory (word 18 bytes); null on refusal.
void* H264Dec_Create(DecoderCreateParams* params);
// Decodes one group (inputLength bytes of frames, each a 20-byte header and its
// payload) into up to three YV12 pictures at output (16-byte aligned, display
// order, 1.5 x W x H bytes apart); returns their number, or 0.
int32_t H264Dec_Decode(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType, uint8_t* output);
void H264Dec_Destroy(void* decoder);
int32_t H264Dec_SetOption1(void* decoder, int32_t value);
int32_t H264Dec_SetOption2(void* decoder, int32_t value);
int32_t H264Dec_SetThrowLevel(void* decoder, int32_t level);
int32_t H264Dec_EnableUserData(void* decoder, int32_t on);
// Length of the last group's user-data block and its address, or 0.
int32_t H264Dec_GetUserData(void* decoder, const uint8_t** block);
