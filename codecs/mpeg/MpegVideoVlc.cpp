/*
 * Expands the MPEG-1/2 variable-length code lists into arrays indexed by the next bits of the
 * stream, so that decoding a code is a load instead of a search. The VlcTable constructor does the
 * expansion, and coefficientTable uses two such tables to build entries that can carry two
 * coefficient codes at once. The tables are filled during start-up and constant afterwards.
 */
#include "codecs/mpeg/MpegVideoVlc.h"

namespace oxmpv {

// A code is repeated in each slot whose index begins with its bits. With primaryBits 6, a code of
// length 2 leaves 4 bits free and fills 16 slots. Slots that no code reaches keep length 0, which
// callers read as invalid.
VlcTable::VlcTable(const VlcCode* codes, int count, int primaryBits, int zeroPrefix)
    : m_primaryBits(primaryBits), m_zeroPrefix(zeroPrefix)
{
    assert(primaryBits <= kMaxPrimaryBits && (!zeroPrefix || (1 << (16 - zeroPrefix)) <= kMaxSecondary));
    for (int i = 0; i < count; ++i) {
        const VlcCode& c = codes[i];
        const uint32_t aligned = uint32_t(c.bits) << (16 - c.length); // the code in a 16-bit window
        const VlcEntry entry{c.value, c.level, c.length};
        if (zeroPrefix && (aligned >> (16 - zeroPrefix)) == 0) {
            const int free = 16 - c.length;
            const uint32_t first = aligned & ((1u << (16 - zeroPrefix)) - 1);
            for (uint32_t k = 0; k < (1u << free); ++k)
                m_secondary[first | k] = entry;
        } else {
            const int shift = 16 - primaryBits;
            const uint32_t first = aligned >> shift;
            const int free = primaryBits - c.length;
            if (free < 0)
                continue; // a table laid out wrongly: the code-table test finds it
            for (uint32_t k = 0; k < (1u << free); ++k)
                m_primary[first | k] = entry;
        }
    }
}

namespace {

// The codes of `codes`, each with the code of `nextCodes` after it.
CoefficientTable coefficientTable(const VlcCode* codes, int count, const VlcCode* nextCodes, int nextCount)
{
    CoefficientTable t;
    const CoefficientEntry none{0, kAdvanceInvalid, 0, 0, 0, 0, 0, 0};
    // The main loop leaves first[0] to first[15] alone, since those indexes have seven zero bits
    // in front, so this marker stays there and sends the reader to zeroPrefix.
    for (uint32_t& e : t.first)
        e = PackedCoefficient::pack({0, kAdvanceLong, 0, 0, 0, 0, 0, 0});
    for (CoefficientEntry& e : t.zeroPrefix)
        e = none;
    constexpr int kBits = CoefficientTable::kBits, kTail = 16 - kBits;
    constexpr uint32_t kLong = 1u << (16 - CoefficientTable::kZeroBits); // the first window with a one in front
    const VlcTable table(codes, count, 10, 7);
    const VlcTable nextTable(nextCodes, nextCount, 10, 7);
    // Windows below 512 go one by one into zeroPrefix. From 512 on the step is 32, because first
    // is indexed by the top 11 bits and the lower 5 make no difference.
    for (uint32_t bits = 0; bits < 0x10000; bits += bits < kLong ? 1 : 1u << kTail) {
        const VlcEntry& v = table.lookup(bits);
        // A coefficient's sign bit is passed over with its code; the end and escape codes have none.
        const bool coefficient = v.value < kRunEndOfBlock;
        CoefficientEntry e = none;
        if (v.length) {
            const int skip = v.length + (coefficient ? 1 : 0);
            // The advance is run + 1, so run 0 moves one position, while the end code 64 becomes
            // 65 and the escape code 66.
            e = {v.length, uint8_t(v.value + 1), uint8_t(skip), uint8_t(v.level), 0, uint8_t(v.level), v.length, 0};
            // The code after a coefficient's, when the first kBits bits hold it (and its sign).
            const int room = kBits - skip;
            if (bits >= kLong && coefficient && room >= 2) {
                // The bits after the first code move to the front and zeros fill the gap, so a
                // match counts only if it lies within room. With a first code of 2 bits and its
                // sign, skip is 3 and room is 8: a second coefficient may have 7 bits and a sign,
                // an end code 8 bits.
                const uint32_t next = ((bits >> kTail) << skip) & ((1u << kBits) - 1);
                const VlcEntry& w = nextTable.lookup(next << kTail);
                if (w.length && w.value < kRunEndOfBlock && w.length + 1 <= room) {
                    e.advance2 = uint8_t(w.value + 1);
                    e.level2 = uint8_t(w.level);
                    e.signAt2 = uint8_t(skip + w.length);
                    e.second = 1;
                    e.skip = uint8_t(skip + w.length + 1);
                } else if (w.length && w.value == kRunEndOfBlock && w.length <= room) {
                    e.advance2 = kAdvanceEndOfBlock;
                    e.skip = uint8_t(skip + w.length);
                }
            }
        }
        if (bits < kLong)
            t.zeroPrefix[bits] = e;
        else
            t.first[bits >> kTail] = PackedCoefficient::pack(e);
    }
    return t;
}

} // namespace

const VlcTable kVlcTables[11] = {
    VlcTable(kMacroblockAddressIncrement, kMacroblockAddressIncrementCount, 11),
    VlcTable(kMacroblockTypeI, kMacroblockTypeICount, 6),
    VlcTable(kMacroblockTypeP, kMacroblockTypePCount, 6),
    VlcTable(kMacroblockTypeB, kMacroblockTypeBCount, 6),
    VlcTable(kCodedBlockPattern, kCodedBlockPatternCount, 9),
    VlcTable(kMotionCode, kMotionCodeCount, 11),
    VlcTable(kDmVector, kDmVectorCount, 2),
    VlcTable(kDcSizeLuma, kDcSizeLumaCount, 9),
    VlcTable(kDcSizeChroma, kDcSizeChromaCount, 10),
    VlcTable(kCoefficientsZero, kCoefficientsZeroCount, 10, 7),
    VlcTable(kCoefficientsOne, kCoefficientsOneCount, 10, 7),
};

namespace {

MotionShortTable motionShortTable()
{
    MotionShortTable t{};
    for (int i = 0; i < kMotionCodeCount; ++i) {
        const VlcCode& c = kMotionCode[i];
        // Codes longer than 8 bits are left out, and their slots keep the length 0 of the zeroed
        // table.
        const int free = kMotionShortBits - c.length;
        if (free < 0)
            continue;
        const uint32_t first = uint32_t(c.bits) << free;
        for (uint32_t k = 0; k < (1u << free); ++k)
            t.entries[first | k] = {int8_t(c.value), uint8_t(c.length)};
    }
    return t;
}

} // namespace

const MotionShortTable kMotionShort = motionShortTable();

const CoefficientTable kCoefficientTables[3] = {
    coefficientTable(kCoefficientsZero, kCoefficientsZeroCount, kCoefficientsZero, kCoefficientsZeroCount),
    coefficientTable(kCoefficientsOne, kCoefficientsOneCount, kCoefficientsOne, kCoefficientsOneCount),
    coefficientTable(kCoefficientsZeroFirst, kCoefficientsZeroFirstCount, kCoefficientsZero, kCoefficientsZeroCount),
};

} // namespace oxmpv
