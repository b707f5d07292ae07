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

struct ListShape {
    LevelMapping mapping;
    const uint8_t* scan;
    int start;     // position counter before the first level
    int modulo;    // list length the counter wraps in
    int maxLevels; // levels after which the list stops
    bool readAfterFull;
};

// Reads one list into block; returns the number of levels stored, or -1 on a parse error.
int ReadList(H264BitReader* r, const ListShape& shape, int16_t* block)
{
    int pos = shape.start;
    int count = 0;
    for (;;) {
        int z;
        uint32_t info;
        if (count == shape.maxLevels) {
            if (shape.readAfterFull && !ReaderCode(r, &z, &info))
                return -1;
            return count;
        }
        if (!ReaderCode(r, &z, &info))
            return -1;
        int32_t level, run;
        DecodeLevelRun(shape.mapping, z, info, &level, &run);
        if (level == 0)
            return count;
        pos = (pos + run + 1) % shape.modulo;
        block[shape.scan[pos]] = int16_t(level);
        ++count;
    }
}

// A first half then a second half of the double mapping; -1 on a parse error.
int ReadDoubleList(H264BitReader* r, const uint8_t* scan, int16_t* block)
{
    const ListShape first{LevelMapping::Double, scan, -1, 8, kHalfListLevels, true};
    const ListShape second{LevelMapping::Double, scan, 7, 16, kHalfListLevels, true};
    const int a = ReadList(r, first, block);
    if (a < 0)
        return -1;
    const int b = ReadList(r, second, block);
    return b < 0 ? -1 : a + b;
}

uint16_t QuadrantMask(int b8)
{
    const int row = 2 * (b8 >> 1);
    const int col = 2 * (b8 & 1);
    return uint16_t((3u << (4 * row + col)) | (3u << (4 * (row + 1) + col)));
}

} // namespace

void DecodeLevelRun(LevelMapping mapping, int zeros, uint32_t info, int32_t* level, int32_t* run)
{
    if (zeros == 0) {
        *level = 0;
        *run = 0;
        return;
    }
    int32_t magnitude;
    switch (mapping) {
    case LevelMapping::Single:
        if (zeros <= 4) {
            const LevelRun& e = kSingleShort[(1u << (zeros - 1)) - 1 + (info >> 1)];
            magnitude = e.level;
            *run = e.run;
        } else {
            *run = int32_t((info >> 1) & 15);
            magnitude = kSingleLongBase[*run] + int32_t(info >> 5) + (1 << (zeros - 5));
        }
        break;
    case LevelMapping::Double:
        if (zeros <= 4) {
            const LevelRun& e = kDoubleShort[(1u << (zeros - 1)) - 1 + (info >> 1)];
            magnitude = e.level;
            *run = e.run;
        } else {
            *run = int32_t((info >> 1) & 7);
            magnitude = kDoubleLongBase[*run] + int32_t(info >> 4) + (1 << (zeros - 4)) - 1;
        }
        break;
    default:
        if (zeros <= 2) {
            const LevelRun& e = kChromaDcShort[(1u << (zeros - 1)) - 1 + (info >> 1)];
            magnitude = e.level;
            *run = e.run;
        } else {
            *run = int32_t((info >> 1) & 3);
            magnitude = kChromaDcLongBase[*run] + int32_t(info >> 3) + (1 << (zeros - 3));
        }
        break;
    }
    *level = (info & 1) ? -magnitude : magnitude;
}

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
    H264BitReader* r = &ps->reader;
    // The quantiser change is read and ignored: the frame quantiser holds for the whole picture.
    int32_t ignoredDelta;
    if (!ReaderSe(r, &ignoredDelta))
        return false;
    int16_t* coef = ps->coefficients;
    std::memset(coef, 0, kCoefficientCount * sizeof(int16_t));

    const bool doubleScan = info->kind == kKindIntra && ps->quantiser < kDoubleScanQuantiserLimit;
    const bool transform8x8 = (ps->flags & kFlagTransform8x8) != 0;
    uint16_t mask = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        if (!(ps->cbp & (1 << b8)))
            continue;
        if (transform8x8) {
            int16_t* block = coef + 64 * b8;
            for (int k = 0; k < 4; ++k) {
                const int n = doubleScan
                                  ? ReadDoubleList(r, kDoubleScan8x8[k], block)
                                  : ReadList(r,
                                             {LevelMapping::Single, kSingleScan8x8[k], -1, 16,
                                              kSingleListLevels, true},
                                             block);
                if (n < 0)
                    return false;
            }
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
                doubleScan
                    ? ReadDoubleList(r, kDoubleScan4x4, block)
                    : ReadList(r, {LevelMapping::Single, kZigzag4x4, -1, 16, kSingleListLevels, true},
                               block);
            if (n < 0)
                return false;
            if (n > 0)
                mask |= uint16_t(1u << blockIndex);
        }
    }
    info->codedMask = mask;

    if (ps->cbp >= 16) {
        for (const int offset : {kCbOffset, kCrOffset}) {
            const ListShape dc{LevelMapping::ChromaDc, kChromaDcPositions, -1, 4, kChromaDcCodes, false};
            if (ReadList(r, dc, coef + offset) < 0)
                return false;
        }
    }
    if (ps->cbp >= 32) {
        for (const int offset : {kCbOffset, kCrOffset})
            for (int k = 0; k < 4; ++k) {
                const ListShape ac{LevelMapping::Single, kZigzag4x4, 0, 16, kChromaAcLevels, true};
                if (ReadList(r, ac, coef + offset + 16 * k) < 0)
                    return false;
            }
    }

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
