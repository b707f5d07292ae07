// Tables of the G.729 speech decoder (codebooks, predictors, filters).
#pragma once

#include <cstdint>

namespace g729 {

// Declares the read-only 16-bit tables that the decoder's arithmetic draws on, with array sizes
// that fix the range of each index.
extern const int16_t kLspCb1[128][10];
extern const int16_t kLspCb2[32][10];
// The last two dimensions match Decoder::m_lsfPrev: four past quantiser outputs of ten values, for
// each of two predictors.
extern const int16_t kMaPredictor[2][4][10];
extern const int16_t kMaPredictorSum[2][10];
extern const int16_t kLsfPrevReset[10];
extern const int16_t kLspInitial[10];
extern const int16_t kCosTable[64];
extern const int16_t kCosSlope[64];
extern const int16_t kInterp30[31];
extern const int16_t kGainPredictor[4];
extern const int16_t kGainCb1[8][2];
extern const int16_t kGainCb2[16][2];
extern const int16_t kGainIndexMap1[8];
extern const int16_t kGainIndexMap2[16];
extern const int16_t kPostInterpShort[7][4];
extern const int16_t kPostInterpLong[7][16];
extern const int16_t kHighPassNum[3];
extern const int16_t kHighPassDen[3];
extern const int16_t kPow2Table[33];
extern const int16_t kLog2Table[33];

} // namespace g729
