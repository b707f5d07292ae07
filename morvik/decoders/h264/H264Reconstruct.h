// Quantiser scales, prediction and reconstruction of one macroblock, the
// loop-filter strengths and thresholds, the deflash filter over a group and
// the storing of reference pictures with their replicated border.
#pragma once

#include <cstdint>

#include "morvik/decoders/h264/H264Kernels.h"
#include "morvik/decoders/h264/H264Macroblock.h"

namespace morvik::h264 {

// Replicated border of reference planes.
inline constexpr int32_t kLumaBorder = 16;
inline constexpr int32_t kChromaBorder = 8;

// Dequantisation rows of a picture.
struct H264Dequant {
    int32_t luma[3];     // 4x4 scales: both even, both odd, mixed
    int32_t chroma[3];
    int32_t luma8x8[6];  // by 8x8 position class
    int32_t lumaQuantiser;
    int32_t chromaQuantiser;
};

// Accepted header quantisers of the two scales.
inline constexpr int32_t kStandardScaleLowest = -12;
inline constexpr int32_t kEarlyScaleLowest = -8;
inline constexpr int32_t kScaleHighest = 39;

// Chroma quantiser of the early scale (q itself below 17).
int32_t EarlyChromaQuantiser(int32_t q);
// Chroma quantiser of the standard scale for QPY 0 to 51.
int32_t StandardChromaQuantiser(int32_t qpy);

// Rows for header quantiser q and the frame flags; false when the frame must be refused.
bool SelectDequant(int32_t q, int32_t flags, H264Dequant* dq);

// Loop-filter modes of the frame header.
enum : int32_t {
    kFilterEarly = 0,    // mode 0: own sample operations, early tables
    kFilterEdgeEarly = 1, // mode 1: edge filter, early tables
    kFilterEdgeStandard = 2, // mode 2: edge filter, standard tables
};

// Thresholds of a picture for filter mode 0, 1 or 2 and header quantiser q.
void SelectFilterThresholds(int32_t mode, int32_t q, H264EdgeThresholds* luma, H264EdgeThresholds* chroma);

// Edge strengths (kStrengthBytes) of macroblock (mbX, mbY) of a parsed picture;
// source is the H264ParseState.
void ComputeStrengths(const void* source, int32_t mbX, int32_t mbY, uint8_t* out);

// Filters a picture whose strengths are computed.
void FilterPicture(const H264KernelTable& k, int32_t mode, const H264FilterPicture* picture);

// Luma interpolation of a picture, from the flags word.
enum : int32_t { kLumaBilinear = 0, kLumaSixTap = 1, kLumaFourTap = 2 };
int32_t LumaRoutine(int32_t flags);

// A reference picture: the address of its sample (0, 0) in each bordered
// plane (luma stride W + 32, chroma W/2 + 16).
struct H264RefPicture {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
};

struct H264ReconstructContext {
    const H264KernelTable* kernels;
    uint8_t* outY; // output picture, luma stride W, chroma stride W/2
    uint8_t* outCb;
    uint8_t* outCr;
    H264RefPicture refA; // older reference: forward prediction of B pictures
    H264RefPicture refB; // newer reference: P pictures, backward prediction of B pictures
    int32_t lumaRoutine;
    H264Dequant dq;
};

// Predicts and reconstructs the macroblock just parsed (parse result kParseCopy or kParseReconstruct).
void ReconstructMacroblock(const H264ParseState* ps, const H264ReconstructContext* rc, int32_t parseResult);

// Copies a picture (luma stride W, chroma W/2) into a reference picture and
// replicates its outermost samples into the border; height of one coded picture.
void StoreReference(const H264RefPicture& ref, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                    int32_t width, int32_t height);

// Deflash thresholds for the last frame's quantiser; false below 7 (no filtering at all).
bool DeflashThresholds(int32_t q, H264DeflashThresholds* t);

// State of the deflash filter of one reference set.
struct H264DeflashState {
    const int8_t* availability;   // of the last anchor, per macroblock
    const int8_t* forwardVectors; // of the last anchor
    uint8_t* previousLuma;        // W x H
    uint16_t* map;                // (W/4 + 2) x (H/4 + 2)
};

// Filters the luma of count output pictures (display order, stride lumaStride,
// pointers at the first row of the field) and stores the last one as the
// previous picture.
void RunDeflash(const H264KernelTable& k, uint8_t* const* luma, int32_t count, int32_t lumaStride, int32_t width,
                int32_t height, int32_t quantiser, bool keyGroup, const H264DeflashState& state);

} // namespace morvik::h264
