// Code tables of MPEG-1/2 video: variable-length codes, scans, the
// non-linear quantiser scale, the default intra matrix and the frame rates.
#pragma once

#include <cstdint>

namespace oxmpv {

// One code: its bits (first bit highest), its length and up to two values.
struct VlcCode {
    uint16_t bits;
    uint8_t length;
    int16_t value;
    int16_t level;
};

// Macroblock address increment values past 1..33.
constexpr int kIncrementEscape = 34;
constexpr int kIncrementStuffing = 35;
// Macroblock type flags.
enum : int {
    kMbQuant = 1,
    kMbForward = 2,
    kMbBackward = 4,
    kMbPattern = 8,
    kMbIntra = 16,
};
// Coefficient runs that are no coefficient.
constexpr int kRunEndOfBlock = 64;
constexpr int kRunEscape = 65;

extern const VlcCode kMacroblockAddressIncrement[];
extern const int kMacroblockAddressIncrementCount;
extern const VlcCode kMacroblockTypeI[];
extern const int kMacroblockTypeICount;
extern const VlcCode kMacroblockTypeP[];
extern const int kMacroblockTypePCount;
extern const VlcCode kMacroblockTypeB[];
extern const int kMacroblockTypeBCount;
extern const VlcCode kCodedBlockPattern[];
extern const int kCodedBlockPatternCount;
extern const VlcCode kMotionCode[];
extern const int kMotionCodeCount;
extern const VlcCode kDmVector[];
extern const int kDmVectorCount;
extern const VlcCode kDcSizeLuma[];
extern const int kDcSizeLumaCount;
extern const VlcCode kDcSizeChroma[];
extern const int kDcSizeChromaCount;
extern const VlcCode kCoefficientsZero[];
extern const int kCoefficientsZeroCount;
// Table B.14 for a non-intra block's first coefficient.
extern const VlcCode* const kCoefficientsZeroFirst;
extern const int kCoefficientsZeroFirstCount;
extern const VlcCode kCoefficientsOne[];
extern const int kCoefficientsOneCount;

// Scan position to raster index: zig-zag, alternate.
extern const uint8_t kScan[2][64];
// quantiser_scale of each code with q_scale_type 1 (index 0 unused).
extern const uint8_t kNonLinearQuantiserScale[32];
// Raster order.
extern const uint8_t kDefaultIntraMatrix[64];
// Numerator and denominator by frame_rate_code 1..8; entry 0 is 25.
extern const int kFrameRates[9][2];

} // namespace oxmpv
