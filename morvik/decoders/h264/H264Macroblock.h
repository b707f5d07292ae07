// Macroblock layer of the H.264-kind format: skip runs, macroblock kinds,
// motion vectors with their prediction, intra modes coded in pairs, the coded
// block pattern, and the residual level/run lists with the user-data bytes
// derived from chroma parities. The parser works on plain per-picture arrays
// that the decoder carves out of its memory block.
#pragma once

#include <cstdint>

#include "morvik/decoders/h264/H264BitReader.h"
#include "morvik/decoders/h264/H264Tables.h"

namespace morvik::h264 {

// Picture types as the decoder state holds them.
enum : int32_t {
    kPictureP = 0,
    kPictureI = 2,
    kPictureB = 3,
};

// Flags word of the frame header.
enum : int32_t {
    kFlagSixTap = 0x01,
    kFlagFourTap = 0x02,
    kFlagStandardScale = 0x04,
    kFlagTransform8x8 = 0x08,
    kFlagBareSlice = 0x10,
    kFlagFieldPair = 0x20,
    kFlagKeepReference = 0x40,
};

// Macroblock kinds.
enum : int16_t {
    kKindSkippedOrDirect = 0,
    kKindInter = 1, // 1 to 3 are inter macroblocks with one vector
    kKindIntra = 9,
};

// Prediction direction of a B macroblock.
enum : int32_t {
    kDirectionIntra = -1,
    kDirectionForward = 0,
    kDirectionBackward = 1,
    kDirectionBoth = 2,
};

// Result of parsing one macroblock.
enum : int32_t {
    kParseError = -1,
    kParseCopy = 0,        // skipped macroblock of a P picture
    kParseReconstruct = 1, // predict, and add the residual when there is one
};

// Availability byte values.
inline constexpr int8_t kVectorAvailable = 0;
inline constexpr int8_t kVectorUnavailable = -1;

// Frame quantiser below which intra macroblocks use the double scan.
inline constexpr int32_t kDoubleScanQuantiserLimit = 24;

inline constexpr int kCoefficientCount = 384; // 256 luma, 64 Cb, 64 Cr
inline constexpr int kCbOffset = 256;
inline constexpr int kCrOffset = 320;
inline constexpr int kUserDataBytesPerMacroblock = 4;
// Every block of 16 levels of the coefficient buffer.
inline constexpr uint32_t kAllCoefficientBlocks = (1u << (kCoefficientCount / 16)) - 1;

struct H264MacroblockInfo {
    int16_t kind;
    uint16_t codedMask; // bit 4 * row + column of every 4x4 luma block with levels
};
static_assert(sizeof(H264MacroblockInfo) == 4);

// What the parser reads and writes for one picture. Arrays are indexed by
// macroblock number (row * W/16 + column); vectors are two signed bytes
// (horizontal, vertical) per macroblock in quarter luma samples; the intra
// mode map holds one byte per 4x4 luma block of the picture (row * W/4 + column).
struct H264ParseState {
    int32_t pictureType = kPictureI;
    int32_t width = 0;  // luma samples
    int32_t height = 0; // of one coded picture
    int32_t flags = 0;
    int32_t quantiser = 0; // frame header value
    int32_t groupSize = 0; // frames in the group (B pictures + 1)
    int32_t bNumber = 0;   // current B picture within the group, from 1
    int32_t mbRow = 0;
    int32_t mbCol = 0;
    int32_t skipRun = -1; // -1: a new run must be read
    int32_t cbp = 0;
    int32_t direction = kDirectionIntra;
    H264BitReader reader;

    H264MacroblockInfo* mbInfo = nullptr;
    int8_t* intraModes = nullptr;
    int8_t* forwardVectors = nullptr;  // of the reference set: written by I/P, read for direct
    int8_t* availability = nullptr;    // of the reference set
    int8_t* bForwardAvailability = nullptr;
    int8_t* bBackwardAvailability = nullptr;
    int8_t* directForward = nullptr;
    int8_t* directBackward = nullptr;
    int8_t* bForward = nullptr;
    int8_t* bBackward = nullptr;
    int16_t* coefficients = nullptr; // kCoefficientCount levels of the current macroblock
    uint32_t dirtyBlocks = kAllCoefficientBlocks; // bit k: levels k * 16 to k * 16 + 15 may be nonzero

    int32_t collectUserData = 0;
    uint8_t* userData = nullptr;
    int32_t userDataLength = 0;
    int32_t userDataCapacity = 0;
};

// Resets the per-picture arrays and the skip counter for a new picture of
// ps->pictureType: B pictures clear their four vector arrays and mark both B
// availability arrays unavailable; I and P pictures do so with the reference
// set's forward vectors and availability. The whole coefficient buffer is
// cleared at the next coded macroblock.
void StartPictureArrays(H264ParseState* ps);

// Parses the macroblock at (ps->mbRow, ps->mbCol): kParseError, kParseCopy or kParseReconstruct.
int32_t ParseMacroblock(H264ParseState* ps);

// Reads the residual of a coded macroblock (ps->cbp not 0). False on a parse error.
bool ParseResidual(H264ParseState* ps, H264MacroblockInfo* info);

// Level and run of one level/run code of z zero bits and its information bits;
// the level is signed, 0 ends a list. Inline, so that a known mapping folds.
inline void DecodeLevelRun(LevelMapping mapping, int zeros, uint32_t info, int32_t* level, int32_t* run)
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

// Nibble of user data of one 4x4 chroma block (levels in raster order).
uint8_t ChromaParityNibble(const int16_t* block);

} // namespace morvik::h264
