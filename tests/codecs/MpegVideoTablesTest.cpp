// Every code of every variable-length code table of the MPEG video decoder
// is found with its value and length, whatever bits follow it; bits that
// begin no code are refused.
#include <gtest/gtest.h>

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
                ASSERT_EQ(e.skip, code.length + (coefficient ? 1 : 0)) << "code " << i;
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
    }
}

}  // namespace mpeg_video_tables_test
