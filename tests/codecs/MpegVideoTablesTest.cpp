// Every code of every variable-length code table of the MPEG video decoder
// is found with its value and length, whatever bits follow it; bits that
// begin no code are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/mpeg/MpegVideoTables.h"
#include "codecs/mpeg/MpegVideoVlc.h"

namespace mpeg_video_tables_test {

using namespace oxmpv;

TEST(MpegVideoTables, EveryCodeDecodes)
{
    struct Case {
        Vlc table;
        const VlcCode* codes;
        int count;
        int expectedCount;
    };
    const Case cases[] = {
        {Vlc::AddressIncrement, kMacroblockAddressIncrement, kMacroblockAddressIncrementCount, 35},
        {Vlc::MacroblockTypeI, kMacroblockTypeI, kMacroblockTypeICount, 2},
        {Vlc::MacroblockTypeP, kMacroblockTypeP, kMacroblockTypePCount, 7},
        {Vlc::MacroblockTypeB, kMacroblockTypeB, kMacroblockTypeBCount, 11},
        {Vlc::CodedBlockPattern, kCodedBlockPattern, kCodedBlockPatternCount, 64},
        {Vlc::MotionCode, kMotionCode, kMotionCodeCount, 33},
        {Vlc::DmVector, kDmVector, kDmVectorCount, 3},
        {Vlc::DcSizeLuma, kDcSizeLuma, kDcSizeLumaCount, 12},
        {Vlc::DcSizeChroma, kDcSizeChroma, kDcSizeChromaCount, 12},
        {Vlc::CoefficientsZero, kCoefficientsZero, kCoefficientsZeroCount, 113},
        {Vlc::CoefficientsOne, kCoefficientsOne, kCoefficientsOneCount, 113},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.count, c.expectedCount);
        const VlcTable& table = Table(c.table);
        for (int i = 0; i < c.count; ++i) {
            const VlcCode& code = c.codes[i];
            const uint32_t aligned = uint32_t(code.bits) << (16 - code.length);
            // Followed by all zeros, all ones and a pattern.
            for (uint32_t tail : {0u, 0xFFFFu, 0x5555u}) {
                const uint32_t window = aligned | (tail & ((1u << (16 - code.length)) - 1));
                const VlcEntry& e = table.lookup(window);
                ASSERT_EQ(e.length, code.length) << int(c.table) << " code " << i;
                ASSERT_EQ(e.value, code.value) << int(c.table) << " code " << i;
                ASSERT_EQ(e.level, code.level) << int(c.table) << " code " << i;
            }
        }
    }
    // Sixteen zero bits start no coefficient code; "0000 0000 0" no block pattern.
    EXPECT_EQ(Table(Vlc::CoefficientsZero).lookup(0).length, 0);
    EXPECT_EQ(Table(Vlc::CoefficientsOne).lookup(0x000F).length, 0);
    EXPECT_EQ(Table(Vlc::AddressIncrement).lookup(0).length, 0);
    EXPECT_EQ(Table(Vlc::MacroblockTypeI).lookup(0).length, 0);
}

// The short motion code table holds every code of up to its width, whatever
// bits follow, and nothing where its bits hold no whole code.
TEST(MpegVideoTables, MotionShortTableHoldsTheShortCodes)
{
    int filled = 0;
    for (int i = 0; i < kMotionCodeCount; ++i) {
        const VlcCode& code = kMotionCode[i];
        if (code.length > kMotionShortBits)
            continue;
        const int free = kMotionShortBits - code.length;
        for (uint32_t tail = 0; tail < (1u << free); ++tail) {
            const MotionShortEntry& e = kMotionShort.entries[(uint32_t(code.bits) << free) | tail];
            ASSERT_EQ(e.length, code.length) << "code " << i << " tail " << tail;
            ASSERT_EQ(e.value, code.value) << "code " << i << " tail " << tail;
            ++filled;
        }
    }
    // Codes "1", 3, 4 and 5 bits (+-1..+-3) and 7 and 8 bits (+-4..+-7).
    EXPECT_EQ(filled, 128 + 2 * 32 + 2 * 16 + 2 * 8 + 2 * 2 + 6);
    int empty = 0;
    for (const MotionShortEntry& e : kMotionShort.entries)
        empty += e.length == 0;
    EXPECT_EQ(filled + empty, 1 << kMotionShortBits);
    EXPECT_EQ(kMotionShort.entries[0].length, 0);
    EXPECT_EQ(kMotionShort.entries[0x05].length, 0); // "0000 0101 10": +8
}

// The scans are permutations of 0..63 and the quantiser tables as given.
TEST(MpegVideoTables, ScansAndScales)
{
    for (int s = 0; s < 2; ++s) {
        bool seen[64] = {};
        for (int i = 0; i < 64; ++i)
            seen[kScan[s][i]] = true;
        for (bool b : seen)
            EXPECT_TRUE(b);
    }
    EXPECT_EQ(kScan[0][2], 8);
    EXPECT_EQ(kScan[1][1], 8);
    EXPECT_EQ(kNonLinearQuantiserScale[1], 1);
    EXPECT_EQ(kNonLinearQuantiserScale[31], 112);
    EXPECT_EQ(kDefaultIntraMatrix[0], 8);
    EXPECT_EQ(kDefaultIntraMatrix[63], 83);
    EXPECT_EQ(kFrameRates[4][0], 30000);
    EXPECT_EQ(kFrameRates[4][1], 1001);
}

// The one-lookup coefficient tables hold every coefficient code with its
// advance (run + 1), level (at most 40) and length, and the bits to pass
// over (a coefficient's sign bit with its code); bits that begin no code
// give the invalid advance and no bits.
TEST(MpegVideoTables, CoefficientTablesFindEveryCode)
{
    const struct {
        const VlcCode* codes;
        int count;
        const CoefficientTable& table;
    } cases[] = {
        {kCoefficientsZero, kCoefficientsZeroCount, kCoefficientTables[0]},
        {kCoefficientsOne, kCoefficientsOneCount, kCoefficientTables[1]},
        {kCoefficientsZeroFirst, kCoefficientsZeroFirstCount, kCoefficientTables[2]},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            const VlcCode& code = c.codes[i];
            const uint32_t aligned = uint32_t(code.bits) << (16 - code.length);
            for (uint32_t tail : {0u, 0xFFFFu, 0x5555u}) {
                const CoefficientEntry& e = c.table.lookup(aligned | (tail & ((1u << (16 - code.length)) - 1)));
                ASSERT_EQ(e.length, code.length) << "code " << i;
                ASSERT_EQ(e.advance, code.value + 1) << "code " << i;
                ASSERT_EQ(e.level, code.level) << "code " << i;
                const bool coefficient = code.value != kRunEndOfBlock && code.value != kRunEscape;
                if (!coefficient || e.advance2 == 0) {
                    ASSERT_EQ(e.skip, code.length + (coefficient ? 1 : 0)) << "code " << i;
                }
                // The decoder leaves out the limit test where level 40 cannot pass it.
                if (coefficient) {
                    ASSERT_LE(code.level, 40) << "code " << i;
                }
            }
        }
        EXPECT_EQ(c.table.lookup(0).advance, kAdvanceInvalid);
        EXPECT_EQ(c.table.lookup(0x000F).advance, kAdvanceInvalid);
        EXPECT_EQ(c.table.lookup(0).skip, 0);
        EXPECT_EQ(c.table.lookup(0x000F).skip, 0);
        // The packed entries of the long codes send the decoder to the second table.
        constexpr int kLongEntries = 1 << (CoefficientTable::kBits - CoefficientTable::kZeroBits);
        for (int k = 0; k < kLongEntries; ++k)
            ASSERT_EQ(PackedCoefficient::advance(c.table.first[k]), kAdvanceLong) << "entry " << k;
        EXPECT_NE(PackedCoefficient::advance(c.table.first[kLongEntries]), kAdvanceLong);
    }
}

// A non-intra block's first coefficient: table B.14 with "1" for run 0,
// level 1 in place of "11" and the end code "10".
TEST(MpegVideoTables, FirstCoefficientCodes)
{
    auto same = [](const VlcCode& a, const VlcCode& b) {
        return a.bits == b.bits && a.length == b.length && a.value == b.value && a.level == b.level;
    };
    std::vector<VlcCode> expected{{0x1, 1, 0, 1}};
    for (int i = 0; i < kCoefficientsZeroCount; ++i)
        if (kCoefficientsZero[i].length > 2)
            expected.push_back(kCoefficientsZero[i]);
    ASSERT_EQ(kCoefficientsZeroFirstCount, int(expected.size()));
    for (const VlcCode& e : expected) {
        const VlcCode* end = kCoefficientsZeroFirst + kCoefficientsZeroFirstCount;
        EXPECT_NE(std::find_if(kCoefficientsZeroFirst, end, [&](const VlcCode& c) { return same(c, e); }), end)
            << "code " << std::hex << e.bits << " of length " << int(e.length);
    }
}

// A coefficient code followed by any code: the lookup at the first carries
// the second too (its advance, level and sign place, with both counted in the
// bits to pass over) exactly when both codes and their signs lie in the first
// CoefficientTable::kBits bits, the end code when it does; otherwise it repeats the first
// coefficient, marked as no second one. Both signs come from the bits.
TEST(MpegVideoTables, CoefficientTablesPairShortCodes)
{
    // The codes of the first lookup, of the one after it, and the table.
    const struct {
        const VlcCode* codes;
        int count;
        const VlcCode* nextCodes;
        int nextCount;
        const CoefficientTable& table;
    } cases[] = {
        {kCoefficientsZero, kCoefficientsZeroCount, kCoefficientsZero, kCoefficientsZeroCount, kCoefficientTables[0]},
        {kCoefficientsOne, kCoefficientsOneCount, kCoefficientsOne, kCoefficientsOneCount, kCoefficientTables[1]},
        {kCoefficientsZeroFirst, kCoefficientsZeroFirstCount, kCoefficientsZero, kCoefficientsZeroCount,
         kCoefficientTables[2]},
    };
    for (const auto& c : cases) {
        int pairs = 0, ends = 0;
        for (int i = 0; i < c.count; ++i) {
            const VlcCode& one = c.codes[i];
            if (one.value >= kRunEndOfBlock)
                continue;
            for (int j = 0; j < c.nextCount; ++j) {
                const VlcCode& two = c.nextCodes[j];
                const bool coefficient = two.value < kRunEndOfBlock;
                const int length = one.length + 1 + two.length + (coefficient ? 1 : 0);
                if (length > 16)
                    continue;
                for (uint32_t signs = 0; signs < 4; ++signs) {
                    // one, its sign, two, its sign (a coefficient's), then a tail.
                    uint32_t bits = (uint32_t(one.bits) << 1 | (signs & 1)) << two.length | two.bits;
                    if (coefficient)
                        bits = bits << 1 | (signs >> 1);
                    for (uint32_t tail : {0u, 0xFFFFu, 0x5555u}) {
                        const uint32_t next16 = bits << (16 - length) | (tail & ((1u << (16 - length)) - 1));
                        const CoefficientEntry& e = c.table.lookup(next16);
                        const std::string where = "codes " + std::to_string(i) + ", " + std::to_string(j);
                        ASSERT_EQ(e.length, one.length) << where;
                        ASSERT_EQ(e.advance, one.value + 1) << where;
                        ASSERT_EQ(e.level, one.level) << where;
                        // The first sign: the bit the length points past.
                        ASSERT_EQ((next16 << e.length >> 15) & 1, signs & 1) << where;
                        if (length <= CoefficientTable::kBits && coefficient) {
                            ++pairs;
                            ASSERT_EQ(e.advance2, two.value + 1) << where;
                            ASSERT_EQ(e.level2, two.level) << where;
                            ASSERT_EQ(e.second, 1) << where;
                            ASSERT_EQ(e.skip, length) << where;
                            ASSERT_EQ((next16 << e.signAt2 >> 15) & 1, signs >> 1) << where;
                        } else if (length <= CoefficientTable::kBits && two.value == kRunEndOfBlock) {
                            ++ends;
                            ASSERT_EQ(e.advance2, kAdvanceEndOfBlock) << where;
                            ASSERT_EQ(e.second, 0) << where;
                            ASSERT_EQ(e.skip, length) << where;
                        } else {
                            // No second code: the first again, its bits alone passed over.
                            ASSERT_EQ(e.advance2, 0) << where;
                            ASSERT_EQ(e.second, 0) << where;
                            ASSERT_EQ(e.skip, one.length + 1) << where;
                            ASSERT_EQ(e.level2, one.level) << where;
                            ASSERT_EQ(e.signAt2, one.length) << where;
                        }
                    }
                }
            }
        }
        EXPECT_GT(pairs, 0);
        EXPECT_GT(ends, 0);
    }
}

}  // namespace mpeg_video_tables_test
