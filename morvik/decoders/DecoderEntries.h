// The entries of Morvik's stream decoders as the port engine calls them: a
// small create, decode and free set per decoder. Against unsafe input the
// video and the single-frame audio decoders take the byte length of what the
// port hands them. The port binds one video and one audio family per stream.
#pragma once

#include <cstdint>

// Creation record of the video decoders: 19 words, numbered from 0, filled by
// the port. The memory address lives beside the words (word 17 stays 0).
struct DecoderCreateParams {
    enum Word {
        kParamA = 3,          // 15
        kParamB = 4,          // 15
        kParamC = 5,          // 20
        kFramesPerSecond = 8, // 25
        kOldQcif = 9,         // half-size picture of the oldest stream version
        kOption1 = 10,
        kPaddedWidth = 11,
        kPaddedHeight = 12,
        kKernelSelector = 13, // 0x10002 or 0x10001
        kFieldFlag = 15,
        kOption2 = 16,
        kMemoryAddress = 17, // unused: see `memory`
        kMemorySize = 18,
        kWordCount = 19
    };
    int32_t words[kWordCount] = {};
    void* memory = nullptr; // caller's block for the H.264 decoder
};

// Processor record of the feature probe.
struct CpuFeatureRecord {
    char vendor[13] = {};
    int32_t family = 0;
    int32_t model = 0;
    int32_t stepping = 0;
    uint32_t reported = 0;
    uint32_t tested = 0;
};

// Feature bits of the probe.
inline constexpr uint32_t kCpuMmx = 1;
inline constexpr uint32_t kCpuSse = 2;
inline constexpr uint32_t kCpuSse2 = 4;
inline constexpr uint32_t kCpu3DNow = 8;

// Function types of the port's entry table.
using VideoCreateFn = void* (*)(DecoderCreateParams* params);
using VideoDestroyFn = void (*)(void* decoder);
using VideoDecodeFn = int32_t (*)(void* decoder, const uint8_t* input, int32_t inputLength, int32_t groupType,
                                  uint8_t* output);
using VideoGetMemSizeFn = void (*)(DecoderCreateParams* params);
using VideoSpecialFn = int32_t (*)(void* decoder, int32_t marker, int32_t word1, int32_t word2);
using VideoOptionFn = int32_t (*)(void* decoder, int32_t value);
using VideoUserDataGetFn = int32_t (*)(void* decoder, const uint8_t** block);

using AudioCreateFn = void* (*)(int32_t bitRate);
using AudioFreeFn = void (*)(void* decoder);
// (decoder, input, input length, output, out length in bytes, frame type)
using AudioDecodeFn = int32_t (*)(void* decoder, const uint8_t* input, int32_t inputLength, uint8_t* output,
                                  int32_t* outLength, int32_t frameType);
using CpuFeaturesFn = uint32_t (*)(CpuFeatureRecord* record);

// The entries of the video decoders and the processor probe (the audio
// decoders' entries are in audio/AudioDecoders.h).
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

uint32_t GetCpuFeatures(CpuFeatureRecord* record);
