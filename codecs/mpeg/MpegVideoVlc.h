// Lookup of the variable-length codes of MPEG-1/2 video: each table is
// looked up by the next 16 bits of the stream (first bit highest).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "codecs/mpeg/MpegVideoTables.h"

namespace oxmpv {

struct VlcEntry {
    int16_t value = 0;
    int16_t level = 0;
    uint8_t length = 0; // 0: no code starts with these bits
};

// A table indexed by the first `primaryBits` bits; codes that begin with
// `zeroPrefix` zero bits (and only those may be longer than primaryBits) are
// found in a second table indexed by the 16 - zeroPrefix bits after them.
// The entries lie in the table itself, so a lookup is one load from the
// table's fixed address.
class VlcTable {
public:
    VlcTable(const VlcCode* codes, int count, int primaryBits, int zeroPrefix = 0);
    const VlcEntry& lookup(uint32_t next16) const
    {
        if (m_zeroPrefix && (next16 >> (16 - m_zeroPrefix)) == 0)
            return m_secondary[next16 & ((1u << (16 - m_zeroPrefix)) - 1)];
        return m_primary[next16 >> (16 - m_primaryBits)];
    }
    // A table without a zero prefix, by the first Bits bits (its primary width).
    template <int Bits>
    const VlcEntry& lookupFirst(uint32_t nextBits) const
    {
        assert(Bits == m_primaryBits && m_zeroPrefix == 0);
        return m_primary[nextBits];
    }

    static constexpr int kMaxPrimaryBits = 11;
    static constexpr int kMaxSecondary = 512; // a zero prefix of at least 7 bits

private:
    VlcEntry m_primary[1 << kMaxPrimaryBits];
    VlcEntry m_secondary[kMaxSecondary];
    int m_primaryBits;
    int m_zeroPrefix;
};

enum class Vlc {
    AddressIncrement,
    MacroblockTypeI,
    MacroblockTypeP,
    MacroblockTypeB,
    CodedBlockPattern,
    MotionCode,
    DmVector,
    DcSizeLuma,
    DcSizeChroma,
    CoefficientsZero,
    CoefficientsOne,
};

// The lookup tables, in the order of Vlc.
extern const VlcTable kVlcTables[11];
inline const VlcTable& Table(Vlc which) { return kVlcTables[static_cast<int>(which)]; }

// The motion codes of at most kMotionShortBits bits by the stream's first
// kMotionShortBits bits: value and length; length 0 where those bits hold
// no whole code (the longer codes and bits that begin none).
struct MotionShortEntry {
    int8_t value;
    uint8_t length;
};
constexpr int kMotionShortBits = 8;
struct MotionShortTable {
    MotionShortEntry entries[1 << kMotionShortBits];
};
extern const MotionShortTable kMotionShort;

// The coefficient codes in one lookup per code, or two short ones at once:
// the advance in scan positions (run + 1), level and code length (the sign
// bit that follows a code is not counted). Advances kAdvanceEndOfBlock and
// kAdvanceEscape mark those codes, kAdvanceInvalid bits that start no code;
// all three are past 64, so that one test finds them and runs past a
// block's end.
// skip: the bits the reader passes over at once, signs included (0 for no
// code). length first, so that a loaded entry's low byte is the shift count
// that brings the first sign bit to the top.
// A coefficient code whose following code lies wholly in the same first
// CoefficientTable::kBits bits carries that one too: a coefficient
// (advance2 its run + 1, level2, signAt2 the shift that brings its sign bit
// to the top, second 1) or the end code (advance2 kAdvanceEndOfBlock), both
// counted in skip. Else advance2 is 0 and the second coefficient repeats
// the first (same level, signAt2 = length, second 0), so that it may be
// stored again unasked.
constexpr int kAdvanceEndOfBlock = kRunEndOfBlock + 1;
constexpr int kAdvanceEscape = kRunEscape + 1;
constexpr int kAdvanceInvalid = kRunEscape + 2;
struct CoefficientEntry {
    uint8_t length;
    uint8_t advance;
    uint8_t skip;
    uint8_t level; // 1..40
    uint8_t advance2;
    uint8_t level2;
    uint8_t signAt2;
    uint8_t second;
};
struct CoefficientTable {
    // Codes with a one in their first 7 bits, by their first kBits bits
    // (the entries of 7 zero bits are unused).
    static constexpr int kBits = 11;
    CoefficientEntry first[1 << kBits];
    // Codes that begin with 7 zero bits, by the 9 bits after them.
    CoefficientEntry zeroPrefix[512];
    const CoefficientEntry& lookup(uint32_t next16) const
    {
        return next16 >= 512 ? first[next16 >> (16 - kBits)] : zeroPrefix[next16];
    }
};
// Table B.14 (index 0), B.15 (index 1), and B.14 for a non-intra block's
// first coefficient followed by B.14 (index 2).
extern const CoefficientTable kCoefficientTables[3];

} // namespace oxmpv
