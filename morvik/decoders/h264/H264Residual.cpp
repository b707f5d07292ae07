#include <cstring>
#include <initializer_list>

#include "morvik/decoders/h264/H264Macroblock.h"

namespace morvik::h264 {

namespace {

// Largest number of levels of a list; the code after a full list is read and ignored.
constexpr int kSingleListLevels = 16;
constexpr int kHalfListLevels = 8;
constexpr int kChromaAcLevels = 15;
constexpr int kChromaDcCodes = 5; // at most five codes; nothing is read after them

constexpr uint8_t kChromaDcPositions[4] = {0, 16, 32, 48};

// One level/run code of at most 9 bits, found by the 9 bits at the reader's
// position; length 0 marks longer codes, which take the formula.
struct LevelEntry {
    int16_t level; // signed; 0 ends the list
    uint8_t step;  // run + 1
    uint8_t length;
};

constexpr int kTableBits = 9;
using LevelTable = LevelEntry[1 << kTableBits];

struct LevelTables {
    LevelTable single, doubled, chromaDc;
};

void FillLevelTable(LevelMapping mapping, LevelTable& table)
{
    for (uint32_t bits = 0; bits < (1u << kTableBits); ++bits) {
        const int z = bits ? __builtin_clz(bits) - (32 - kTableBits) : kTableBits;
        const int length = 2 * z + 1;
        if (length > kTableBits) {
            table[bits] = {0, 0, 0};
            continue;
        }
        const uint32_t info = (bits >> (kTableBits - length)) - (1u << z);
        int32_t level, run;
        DecodeLevelRun(mapping, z, info, &level, &run);
        table[bits] = {int16_t(level), uint8_t(run + 1), uint8_t(length)};
    }
}

LevelTables BuildLevelTables()
{
    LevelTables t;
    FillLevelTable(LevelMapping::Single, t.single);
    FillLevelTable(LevelMapping::Double, t.doubled);
    FillLevelTable(LevelMapping::ChromaDc, t.chromaDc);
    return t;
}

const LevelTables kLevelTables = BuildLevelTables();

// Reads one list into block: the position counter starts at start and wraps
// in Modulo; the list stops after MaxLevels levels, and then reads one more
// code and ignores it when ReadAfterFull. Returns the number of levels
// stored, or -1 on a parse error (the reader then stays before the bad code).
template <LevelMapping Mapping, int Modulo, int MaxLevels, bool ReadAfterFull>
[[gnu::always_inline]] inline int ReadList(H264BitReader& r, const uint8_t* scan, int start, int16_t* block)
{
    static_assert((Modulo & (Modulo - 1)) == 0, "the counter wraps by a mask");
    const LevelEntry* table = Mapping == LevelMapping::Single   ? kLevelTables.single
                              : Mapping == LevelMapping::Double ? kLevelTables.doubled
                                                                : kLevelTables.chromaDc;
    // Most lists are empty: a lone 1 bit.
    if (r.cache >> 63) {
        ReaderSkip(&r, 1);
        return 0;
    }
    int pos = start;
    int count = 0;
    int result;
    for (;;) {
        if (count == MaxLevels) {
            result = count;
            if (ReadAfterFull) {
                int z;
                uint32_t info;
                if (!ReaderCode(&r, &z, &info))
                    result = -1;
            }
            break;
        }
        const LevelEntry e = table[r.cache >> (64 - kTableBits)];
        int32_t level, step;
        if (__builtin_expect(e.length != 0, 1)) {
            level = e.level;
            step = e.step;
            ReaderSkip(&r, e.length);
        } else {
            int z;
            uint32_t info;
            if (!ReaderCode(&r, &z, &info)) {
                result = -1;
                break;
            }
            int32_t run;
            DecodeLevelRun(Mapping, z, info, &level, &run);
            step = run + 1;
        }
        if (level == 0) {
            result = count;
            break;
        }
        pos = (pos + step) & (Modulo - 1);
        block[scan[pos]] = int16_t(level);
        ++count;
    }
    return result;
}

[[gnu::always_inline]] inline int ReadSingleList(H264BitReader& r, const uint8_t* scan, int16_t* block)
{
    return ReadList<LevelMapping::Single, 16, kSingleListLevels, true>(r, scan, -1, block);
}

// A first half then a second half of the double mapping; -1 on a parse error.
[[gnu::always_inline]] inline int ReadDoubleList(H264BitReader& r, const uint8_t* scan, int16_t* block)
{
    // Both halves empty: two 1 bits.
    if ((r.cache >> 62) == 3) {
        ReaderSkip(&r, 2);
        return 0;
    }
    const int a = ReadList<LevelMapping::Double, 8, kHalfListLevels, true>(r, scan, -1, block);
    if (a < 0)
        return -1;
    const int b = ReadList<LevelMapping::Double, 16, kHalfListLevels, true>(r, scan, 7, block);
    return b < 0 ? -1 : a + b;
}

uint16_t QuadrantMask(int b8)
{
    const int row = 2 * (b8 >> 1);
    const int col = 2 * (b8 & 1);
    return uint16_t((3u << (4 * row + col)) | (3u << (4 * (row + 1) + col)));
}

} // namespace

uint8_t ChromaParityNibble(const int16_t* block)
{
    uint32_t nibble = 0;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            const uint32_t index = uint32_t(row + 4 * col);
            const uint32_t parity = uint32_t(block[4 * row + col]) & 1u;
            for (int bit = 0; bit < 4; ++bit)
                if ((index >> bit) & 1u)
                    nibble ^= parity << bit;
        }
    return uint8_t(nibble);
}

bool ParseResidual(H264ParseState* ps, H264MacroblockInfo* info)
{
    H264BitReader r = ps->reader; // kept in registers through the residual
    // The quantiser change is read and ignored: the frame quantiser holds for the whole picture.
    int32_t ignoredDelta;
    if (!ReaderSe(&r, &ignoredDelta))
        return false;
    // Clearing: only the blocks of 16 levels written since the last clearing hold any.
    int16_t* coef = ps->coefficients;
    for (uint32_t dirty = ps->dirtyBlocks; dirty; dirty &= dirty - 1)
        std::memset(coef + 16 * __builtin_ctz(dirty), 0, 16 * sizeof(int16_t));
    uint32_t written = 0;

    const bool doubleScan = info->kind == kKindIntra && ps->quantiser < kDoubleScanQuantiserLimit;
    const bool transform8x8 = (ps->flags & kFlagTransform8x8) != 0;
    uint16_t mask = 0;
    bool failed = false;
    for (int b8 = 0; b8 < 4 && !failed; ++b8) {
        if (!(ps->cbp & (1 << b8)))
            continue;
        if (transform8x8) {
            int16_t* block = coef + 64 * b8;
            int levels = 0;
            for (int k = 0; k < 4; ++k) {
                const int n = doubleScan ? ReadDoubleList(r, kDoubleScan8x8[k], block)
                                         : ReadSingleList(r, kSingleScan8x8[k], block);
                if (n < 0) {
                    failed = true;
                    break;
                }
                levels += n;
            }
            if (levels > 0)
                written |= 15u << (4 * b8);
            if (!doubleScan)
                mask |= QuadrantMask(b8);
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            const int blockRow = 2 * (b8 >> 1) + (i >> 1);
            const int blockCol = 2 * (b8 & 1) + (i & 1);
            const int blockIndex = 4 * blockRow + blockCol;
            int16_t* block = coef + 16 * blockIndex;
            const int n =
                doubleScan ? ReadDoubleList(r, kDoubleScan4x4, block) : ReadSingleList(r, kZigzag4x4, block);
            if (n < 0) {
                failed = true;
                break;
            }
            if (n > 0)
                mask |= uint16_t(1u << blockIndex);
        }
    }
    if (!transform8x8)
        written |= mask; // a 4x4 block's bit is its place in the buffer
    info->codedMask = mask;

    if (!failed && ps->cbp >= 16) {
        // The four DC levels of a component lie in its four blocks.
        for (const int offset : {kCbOffset, kCrOffset}) {
            const int n = ReadList<LevelMapping::ChromaDc, 4, kChromaDcCodes, false>(r, kChromaDcPositions, -1,
                                                                                     coef + offset);
            if (n < 0) {
                failed = true;
                break;
            }
            if (n > 0)
                written |= 15u << (offset / 16);
        }
    }
    if (!failed && ps->cbp >= 32) {
        for (const int offset : {kCbOffset, kCrOffset})
            for (int k = 0; k < 4 && !failed; ++k) {
                const int n = ReadList<LevelMapping::Single, 16, kChromaAcLevels, true>(r, kZigzag4x4, 0,
                                                                                        coef + offset + 16 * k);
                if (n < 0)
                    failed = true;
                else if (n > 0)
                    written |= 1u << (offset / 16 + k);
            }
    }
    ps->reader = r;
    // A list that failed may have stored levels before its bad code.
    ps->dirtyBlocks = failed ? kAllCoefficientBlocks : written;
    if (failed)
        return false;

    if (ps->collectUserData && ps->pictureType != kPictureB && ps->userData &&
        ps->userDataCapacity - ps->userDataLength >= kUserDataBytesPerMacroblock) {
        uint8_t* out = ps->userData + ps->userDataLength;
        for (const int offset : {kCbOffset, kCrOffset})
            for (int pair = 0; pair < 2; ++pair) {
                const int16_t* first = coef + offset + 32 * pair;
                *out++ = uint8_t(ChromaParityNibble(first) | (ChromaParityNibble(first + 16) << 4));
            }
        ps->userDataLength += kUserDataBytesPerMacroblock;
    }
    return true;
}

} // namespace morvik::h264
