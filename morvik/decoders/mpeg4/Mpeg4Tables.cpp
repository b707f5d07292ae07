/*
 * Supplies the decoder's constant tables and turns coefficient code numbers into signed levels and
 * runs. LevelRunOf holds the rule: pair tables for codes of up to 9 bits, a formula for longer
 * ones. Fill applies it to every 16-bit code number, once per mapping, and the two accessors build
 * both tables on first use, then return references to shared data that is not written again.
 */
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

#include <memory>
#include <mutex>

namespace morvik::mpeg4 {

// Roughly doubles every six steps: 3881 at 0, 7761 at 6, 15523 at 12. From index 25 the values
// pass 65535, beyond kNarrowFactorLimit.
const int32_t kDequantFactor[kQpCount] = {
    3881,  4351,  4890,  5481,  6154,  6914,  7761,  8718,  9781,   10987,  12339,
    13828, 15523, 17435, 19561, 21873, 24552, 27656, 30847, 34870,  38807,  43747,
    49103, 54683, 61694, 68745, 77615, 89113, 100253, 109366, 126635, 141533,
};

const uint8_t kChromaQp[kQpCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                     16, 17, 17, 18, 19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25};

const uint8_t kDeblockAlpha[kQpCount] = {3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  4,  5,   6,   8,   10,
                                         13, 17, 21, 26, 30, 35, 43, 48, 55, 64, 77, 96, 128, 128, 192, 192};
const uint8_t kDeblockBeta[kQpCount] = {0, 0, 0, 0, 0, 0, 0,  0,  4,  4,  4,  5,  5,  5,  7,  7,
                                        7, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15};
const uint8_t kDeblockC0[kQpCount] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 2,
                                      2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6};

// Each q here has an entry in kQuarterRecipes; 0, 2, 8 and 10 do not occur. The offset is
// subtracted first: {1, 0, 3} at x = 10 starts from column 9 and lands at 9.75.
const QuarterPosition kQuarterPosition[9][8] = {
    {{1, 0, 3}, {0, 0, 1}, {0, 1, 12}, {0, 0, 4}, {1, 1, 15}, {0, 1, 13}, {1, 0, 7}, {0, 0, 5}},
    {{1, 0, 1}, {1, 0, 3}, {1, 1, 14}, {1, 0, 6}, {1, 1, 13}, {1, 1, 15}, {1, 0, 5}, {1, 0, 7}},
    {{0, 0, 1}, {0, 0, 3}, {0, 1, 14}, {0, 0, 6}, {0, 1, 13}, {0, 1, 15}, {0, 0, 5}, {0, 0, 7}},
    {{1, 1, 11}, {0, 1, 9}, {0, 1, 4}, {0, 1, 12}, {1, 1, 7}, {0, 1, 5}, {1, 1, 15}, {0, 1, 13}},
    {{1, 0, 11}, {0, 0, 9}, {0, 0, 4}, {0, 0, 12}, {1, 0, 7}, {0, 0, 5}, {1, 0, 15}, {0, 0, 13}},
    {{1, 1, 9}, {1, 1, 11}, {1, 1, 6}, {1, 1, 14}, {1, 1, 5}, {1, 1, 7}, {1, 1, 13}, {1, 1, 15}},
    {{0, 1, 9}, {0, 1, 11}, {0, 1, 6}, {0, 1, 14}, {0, 1, 5}, {0, 1, 7}, {0, 1, 13}, {0, 1, 15}},
    {{1, 0, 9}, {1, 0, 11}, {1, 0, 6}, {1, 0, 14}, {1, 0, 5}, {1, 0, 7}, {1, 0, 13}, {1, 0, 15}},
    {{0, 0, 9}, {0, 0, 11}, {0, 0, 6}, {0, 0, 14}, {0, 0, 5}, {0, 0, 7}, {0, 0, 13}, {0, 0, 15}},
};

const uint8_t kSingleScan[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const uint8_t kDoubleScan[16] = {0, 1, 2, 6, 10, 3, 7, 11, 4, 8, 5, 9, 12, 13, 14, 15};

// Row r is read only up to entry 2^r - 1, as info / 2 stays below 2^r, so the zero pairs that pad
// a row are not reached.
const LevelRunPair kInterShort[4][8] = {
    {{1, 0}},
    {{1, 1}, {1, 2}},
    {{2, 0}, {1, 3}, {1, 4}, {1, 5}},
    {{3, 0}, {2, 1}, {2, 2}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {4, 0}},
};
const LevelRunPair kIntraShort[4][8] = {
    {{1, 0}},
    {{1, 1}, {2, 0}},
    {{1, 2}, {3, 0}, {4, 0}, {5, 0}},
    {{1, 3}, {1, 4}, {2, 1}, {3, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}},
};
// The highest level the short table holds for each run, 0 where it has none, so long codes
// continue without a gap: inter run 0 stops at 4, and k = 31 gives 5. Change it together with the
// short table.
const uint8_t kInterLongBase[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
const uint8_t kIntraLongBase[8] = {9, 3, 1, 1, 1, 0, 0, 0};

void LevelRunOf(Mapping mapping, uint32_t k, int32_t* level, int32_t* run)
{
    const uint32_t k1 = k + 1;
    // k1 must not be 0, for which __builtin_clz is undefined.
    const int32_t b = 31 - __builtin_clz(k1);
    const int32_t len = 2 * b + 1;
    const int32_t info = int32_t(k1 - (1u << b));
    int32_t l, r;
    if (len <= 9) {
        const int32_t row = len / 2 - 1 < 0 ? 0 : len / 2 - 1;
        const LevelRunPair& p = mapping == Mapping::Inter ? kInterShort[row][info / 2] : kIntraShort[row][info / 2];
        l = p.level;
        r = p.run;
    } else if (mapping == Mapping::Inter) {
        r = (info / 2) % 16;
        l = kInterLongBase[r] + info / 32 + (1 << (len / 2 - 5));
    } else {
        r = (info / 2) % 8;
        l = kIntraLongBase[r] + info / 16 + (1 << (len / 2 - 4)) - 1;
    }
    *level = (info & 1) ? -l : l;
    *run = r;
}

namespace {

std::unique_ptr<LevelRunTable> g_inter;
std::unique_ptr<LevelRunTable> g_intra;
std::once_flag g_built;

void Fill(LevelRunTable* t, Mapping mapping)
{
    for (uint32_t k = 0; k < 65536; ++k) {
        int32_t level, run;
        LevelRunOf(mapping, k, &level, &run);
        t->entry[k] = LevelRunEntry{int16_t(level), uint8_t(run), 0};
    }
    // Needs entry[] filled first. Each short code takes all indices that begin with its bits:
    // 00101 followed by any four bits has z = 2, length 5 and k = 4, which is level -1, run 1 in
    // both mappings.
    for (uint32_t b = 0; b < (1u << kShortCodeBits); ++b) {
        ShortCode& s = t->shortCode[b];
        s = ShortCode{};
        // Index 0 bypasses __builtin_clz; its length of 19 then leaves it marked as a longer code.
        const int32_t z = b ? __builtin_clz(b) - (32 - kShortCodeBits) : kShortCodeBits;
        const int32_t length = 2 * z + 1;
        if (length > kShortCodeBits)
            continue;
        // z zeros, a one and z information bits: code number = their value - 1.
        const uint32_t k = (b >> (kShortCodeBits - length)) - 1;
        s.length = uint8_t(length);
        s.level = t->entry[k].level;
        s.run = t->entry[k].run;
    }
}

} // namespace

void BuildLevelRunTables()
{
    // Concurrent first callers wait here until both tables are complete. If an allocation throws,
    // the flag stays unset and the next call tries again.
    std::call_once(g_built, [] {
        g_inter = std::make_unique<LevelRunTable>();
        g_intra = std::make_unique<LevelRunTable>();
        Fill(g_inter.get(), Mapping::Inter);
        Fill(g_intra.get(), Mapping::Intra);
    });
}

const LevelRunTable& InterLevelRuns()
{
    BuildLevelRunTables();
    return *g_inter;
}

const LevelRunTable& IntraLevelRuns()
{
    BuildLevelRunTables();
    return *g_intra;
}

} // namespace morvik::mpeg4
