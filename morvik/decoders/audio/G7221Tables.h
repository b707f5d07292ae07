// Tables of the G.722.1 decoder: region power and vector codes, category
// parameters, reconstruction values, window and transform constants.
#pragma once

#include <cstdint>

namespace g7221 {

// One variable-length code: its bits (first transmitted bit highest), its
// length and the value it stands for.
struct VlcCode {
    uint16_t bits;
    uint8_t length;
    int16_t value;
};
struct VlcTable {
    const VlcCode* codes;
    int count;
};

extern const VlcCode kDiffPowerCodes[13][24];
extern const int16_t kVectorDimension[8];
extern const int16_t kVectorsPerRegion[8];
extern const int16_t kMaxBin[8];
extern const int16_t kMaxBinPlusOneInverse[8];
extern const int16_t kExpectedBits[8];
extern const int16_t kCentroid[8][16];
extern const int16_t kNoiseFillFactor[3];
extern const int16_t kStandardDeviation[64];
extern const VlcCode kVectorCodes0[181];
extern const VlcCode kVectorCodes1[94];
extern const VlcCode kVectorCodes2[48];
extern const VlcCode kVectorCodes3[520];
extern const VlcCode kVectorCodes4[209];
extern const VlcCode kVectorCodes5[192];
extern const VlcCode kVectorCodes6[32];
extern const VlcTable kVectorCodes[7];
extern const int16_t kWindow[320];
extern const int16_t kDctCore[10][10];
extern const int16_t kCosMsin2[10][2];
extern const int16_t kCosMsin4[20][2];
extern const int16_t kCosMsin8[40][2];
extern const int16_t kCosMsin16[80][2];
extern const int16_t kCosMsin32[160][2];
extern const int16_t kDither[320];

} // namespace g7221
