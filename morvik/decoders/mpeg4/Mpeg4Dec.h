// The MPEG-4-kind video decoder: its object, its picture slots and the
// picture and macroblock decoding behind the Mpeg4Dec_* entries.
#pragma once

#include <cstdint>

#include "morvik/StreamCodes.h"
#include "morvik/decoders/DecoderEntries.h"
#include "morvik/decoders/mpeg4/Mpeg4BitReader.h"
#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

namespace morvik::mpeg4 {

inline constexpr int32_t kMaxWidth = 720;
inline constexpr int32_t kMaxHeight = 576;
inline constexpr int32_t kDefaultWidth = 352;
inline constexpr int32_t kDefaultHeight = 288;
inline constexpr int32_t kMaxPayloadBytes = 262144;
inline constexpr int32_t kFrameHeaderBytes = 20;
inline constexpr int32_t kFramePayloadLengthAt = 16;
inline constexpr int32_t kTemporalDistance = 3;
inline constexpr int32_t kMotionEntries = (kMaxWidth / 16) * (kMaxHeight / 16);

// Words of the creation record this decoder reads.
inline constexpr int32_t kWordQpI = DecoderCreateParams::kParamA;
inline constexpr int32_t kWordQpP = DecoderCreateParams::kParamB;
inline constexpr int32_t kWordQpB = DecoderCreateParams::kParamC;
inline constexpr int32_t kWordQuarterSample = DecoderCreateParams::kOldQcif;
inline constexpr int32_t kWordDeblockB = DecoderCreateParams::kOption1;

// One slot: its allocation and its planes.
struct Mpeg4Slot {
    uint8_t* memory = nullptr;
    Mpeg4Planes planes{};
};

// Everything one picture decode needs besides the reader.
struct Mpeg4PictureContext {
    const Mpeg4KernelTable* kernels;
    const LevelRunTable* inter; // level/run mappings of the coefficient lists
    const LevelRunTable* intra;
    const Mpeg4Planes* cur;
    const Mpeg4Planes* fwd; // P: the reference; B: the older reference
    const Mpeg4Planes* bwd; // the newest reference (B: backward; corrupt macroblocks copy from it)
    int32_t qpI, qpInter, qpDeblock;
    bool deblock;           // deblocks macroblocks whose filter flag is set
    bool quarterSampleSyntax;
    int32_t bIndex;
    int32_t mbWidth;        // row pitch of the motion store
    int8_t* mvX;
    int8_t* mvY;
};

struct Mpeg4Decoder {
    int32_t width = 0, height = 0;
    int32_t qpI = 0, qpP = 0, qpB = 0;
    int32_t bIndex = 0;
    int32_t temporalDistance = kTemporalDistance;
    int32_t quarterSampleSyntax = 0, deblockB = 0;
    int32_t bPicturesPerGroup = 2;
    int8_t mvX[kMotionEntries] = {};
    int8_t mvY[kMotionEntries] = {};
    uint8_t* bitstream = nullptr;
    Mpeg4Slot slots[3];
    int32_t cur = 0, ref = 1, old = 2;
};

// One coefficient list of each kind into a zeroed 4x4 block.
void ReadInterBlock(Mpeg4BitReader* r, int16_t* coef);
void ReadIntraBlock(Mpeg4BitReader* r, int16_t* coef);

// Macroblocks at luma (x, y); each returns its filter flag.
bool DecodeIntraMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y, int32_t qp);
bool DecodePMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y);
bool DecodeBMacroblock(Mpeg4BitReader* r, const Mpeg4PictureContext& c, int32_t x, int32_t y);

// Whole pictures into c.cur.
void DecodeIntraPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c);
void DecodePPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c);
void DecodeBPicture(Mpeg4BitReader* r, const Mpeg4PictureContext& c);

// Direct-mode origin of a B macroblock: pos + i * m / D truncated towards zero.
inline int32_t DirectOffset(int32_t i, int32_t m, int32_t d) { return i * m / d; }

} // namespace morvik::mpeg4
