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
// kAdvanceEscape mark those codes, kAdvanceInvalid bits that start no code,
// kAdvanceLong (packed entries only) the codes that begin with
// CoefficientTable::kZeroBits zero bits; all are past 64, so that one test
// finds them and runs past a block's end.
// skip: the bits the reader passes over at once, signs included (0 for no
// code).
// A coefficient code whose following code lies wholly in the same first
// CoefficientTable::kBits bits carries that one too: a coefficient
// (advance2 its run + 1, level2, signAt2 the shift that brings its sign bit
// to the top, second 1) or the end code (advance2 kAdvanceEndOfBlock), both
// counted in skip. Else advance2 is 0 and the second coefficient repeats
// the first (same level, signAt2 = length, second 0), so that it may be
// stored again unasked. signAt2 is always skip - 1.
constexpr int kAdvanceEndOfBlock = kRunEndOfBlock + 1;
constexpr int kAdvanceEscape = kRunEscape + 1;
constexpr int kAdvanceInvalid = kRunEscape + 2;
constexpr int kAdvanceLong = kRunEscape + 3;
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
// An entry of CoefficientTable::first packed in 32 bits, so that the table
// the decoder walks is small and one load fetches an entry: skip in the low
// six bits (a shift count as it stands), then length, level and level2
// (four bits each: no code that fits the table has a level past 15), advance
// and advance2 (seven bits each, advance2 in the top bits).
struct PackedCoefficient {
    static constexpr int kLengthAt = 6, kLevelAt = 10, kLevel2At = 14, kAdvanceAt = 18, kAdvance2At = 25;
    static constexpr uint32_t pack(const CoefficientEntry& e)
    {
        return uint32_t(e.skip) | uint32_t(e.length) << kLengthAt | uint32_t(e.level) << kLevelAt |
               uint32_t(e.level2) << kLevel2At | uint32_t(e.advance) << kAdvanceAt | uint32_t(e.advance2) << kAdvance2At;
    }
    static constexpr int skip(uint32_t p) { return p & 63; }
    static constexpr int length(uint32_t p) { return (p >> kLengthAt) & 15; }
    static constexpr int level(uint32_t p) { return (p >> kLevelAt) & 15; }
    static constexpr int level2(uint32_t p) { return (p >> kLevel2At) & 15; }
    static constexpr int advance(uint32_t p) { return (p >> kAdvanceAt) & 127; }
    static constexpr int advance2(uint32_t p) { return p >> kAdvance2At; }
    static constexpr CoefficientEntry unpack(uint32_t p)
    {
        const int a2 = advance2(p);
        const bool second = a2 > 0 && a2 < kAdvanceEndOfBlock;
        return {uint8_t(length(p)), uint8_t(advance(p)), uint8_t(skip(p)),     uint8_t(level(p)),
                uint8_t(a2),        uint8_t(level2(p)),  uint8_t(skip(p) - 1), uint8_t(second ? 1 : 0)};
    }
};
struct CoefficientTable {
    // Codes with a one in their first kZeroBits bits, packed, by their
    // first kBits bits (the entries of kZeroBits zero bits give
    // kAdvanceLong).
    static constexpr int kBits = 11, kZeroBits = 7;
    uint32_t first[1 << kBits];
    // Codes that begin with kZeroBits zero bits, by the bits after them.
    CoefficientEntry zeroPrefix[1 << (16 - kZeroBits)];
    CoefficientEntry lookup(uint32_t next16) const
    {
        return next16 >> (16 - kZeroBits) ? PackedCoefficient::unpack(first[next16 >> (16 - kBits)])
                                          : zeroPrefix[next16];
    }
};
// Table B.14 (index 0), B.15 (index 1), and B.14 for a non-intra block's
// first coefficient followed by B.14 (index 2).
extern const CoefficientTable kCoefficientTables[3];

} // namespace oxmpv
