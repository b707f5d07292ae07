// Constant tables of the H.264-kind macroblock layer and residual coding.
#pragma once

#include <cstdint>

namespace morvik::h264 {

// 4x4 zigzag: scan index -> raster position 4 * row + column.
extern const uint8_t kZigzag4x4[16];
// 8x8 zigzag: scan index -> raster position 8 * row + column.
extern const uint8_t kZigzag8x8[64];

// Coded block pattern by code number (0..47), for 4:2:0 chroma.
extern const uint8_t kCbpIntra[48];
extern const uint8_t kCbpInter[48];

// Intra mode pair codes (0..35): rank of the left block, rank of the right block.
extern const uint8_t kIntraPairRanks[36][2];
// Intra modes by rank: [mode above + 1][mode left + 1][rank], -1 = outside the picture.
extern const int8_t kIntraModeContext[7][7][6];

// 4x4 double scan: first half (scan 0..7) then second half (8..15), raster positions.
extern const uint8_t kDoubleScan4x4[16];
// 8x8 single scan split in four lists of 16 (list k: zigzag k, k + 4, ..., 60 + k).
extern const uint8_t kSingleScan8x8[4][16];
// 8x8 double scan: four lists, first half then second half, raster positions 8 * row + column.
extern const uint8_t kDoubleScan8x8[4][16];

// Level/run mappings of the residual lists.
enum class LevelMapping : uint8_t { Single, Double, ChromaDc };

struct LevelRun {
    uint8_t level;
    uint8_t run;
};

// Short-code tables, indexed by 2^(z-1) - 1 + info / 2 for codes of z zero bits
// (single and double: z = 1..4, 15 entries; chroma DC: z = 1..2, 3 entries).
extern const LevelRun kSingleShort[15];
extern const LevelRun kDoubleShort[15];
extern const LevelRun kChromaDcShort[3];
// Level bases of the long-code formulas, by run.
extern const uint8_t kSingleLongBase[16];
extern const uint8_t kDoubleLongBase[8];
extern const uint8_t kChromaDcLongBase[4];

} // namespace morvik::h264
