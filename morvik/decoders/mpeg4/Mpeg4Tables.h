// Tables of the MPEG-4-kind decoder: dequantisation factors, the chroma
// quantiser map, the deblocking thresholds, the quarter-sample positions, the
// two scans and the level/run mappings of the coefficient lists.
#pragma once

#include <cstdint>

namespace morvik::mpeg4 {

inline constexpr int32_t kQpCount = 32;

extern const int32_t kDequantFactor[kQpCount];
extern const uint8_t kChromaQp[kQpCount];
extern const uint8_t kDeblockAlpha[kQpCount];
extern const uint8_t kDeblockBeta[kQpCount];
extern const uint8_t kDeblockC0[kQpCount];

// Quarter-sample origin offset and position q = 4 * qy + qx, by half-sample
// code G (0..8) and quarter-sample code F (1..8, stored at F - 1).
struct QuarterPosition {
    uint8_t ox, oy, q;
};
extern const QuarterPosition kQuarterPosition[9][8];

// Scan position to coefficient index (4 * row + column).
extern const uint8_t kSingleScan[16];
extern const uint8_t kDoubleScan[16];

// Short codes of the two mappings by row (len / 2 - 1, at least 0) and info / 2.
struct LevelRunPair {
    uint8_t level, run;
};
extern const LevelRunPair kInterShort[4][8];
extern const LevelRunPair kIntraShort[4][8];
extern const uint8_t kInterLongBase[16];
extern const uint8_t kIntraLongBase[8];

// Level (signed) and run of every 16-bit code number, for one mapping; both
// in one entry, so a code costs one load.
struct LevelRunEntry {
    int16_t level;
    uint8_t run;
    uint8_t unused;
};
// A code of up to kShortCodeBits bits found by the next kShortCodeBits bits:
// its length (0: a longer code), its level and run. The end code (code
// number 0, the single bit 1) is found before the look-up.
inline constexpr int32_t kShortCodeBits = 9;
struct ShortCode {
    int16_t level;
    uint8_t run;
    uint8_t length;
    uint8_t unused[4];
};
struct LevelRunTable {
    LevelRunEntry entry[65536];
    ShortCode shortCode[1 << kShortCodeBits];
};

enum class Mapping : uint8_t { Inter, Intra };

// Computes (level, run) of code number k by the mapping's rule.
void LevelRunOf(Mapping mapping, uint32_t k, int32_t* level, int32_t* run);

// Both tables, built once per process on first use.
const LevelRunTable& InterLevelRuns();
const LevelRunTable& IntraLevelRuns();
void BuildLevelRunTables();

inline int32_t ClampQp(int32_t qp) { return qp < 0 ? 0 : qp > kQpCount - 1 ? kQpCount - 1 : qp; }

} // namespace morvik::mpeg4
