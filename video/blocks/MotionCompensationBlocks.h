// The block tables of the motion compensation forms by mode and fixed row
// count, and the driver that picks the luma and chroma blocks from them. They
// have internal linkage, so each form's unit keeps its own: the block
// templates of the forms are named alike, and a shared driver would let the
// linker run one form's blocks for the other.
#pragma once

#include <cstdint>

namespace oxvideo {
namespace {

// Block<Mode, Width, Rows>::run(dst, dstPitch, ref, refPitch, lineOffset, rows)
// predicts one block of Width samples; Rows > 0 fixes the row count.
template <template <int, int, int> class Block, int Width, int Rows>
constexpr void (*kMotionBlocks[8])(uint8_t*, int, const uint8_t*, int, int, int) = {
    Block<0, Width, Rows>::run, Block<1, Width, Rows>::run, Block<2, Width, Rows>::run, Block<3, Width, Rows>::run,
    Block<4, Width, Rows>::run, Block<5, Width, Rows>::run, Block<6, Width, Rows>::run, Block<7, Width, Rows>::run};

template <template <int, int, int> class Block, int Rows>
void motionCompensateRows(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                          const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU, int refUPitch,
                          int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset, int lumaMode,
                          int chromaMode, int rows)
{
    kMotionBlocks<Block, 16, Rows>[lumaMode & 7](dstY, dstYPitch, refY, refYPitch, yLineOffset, rows);
    const auto chroma = kMotionBlocks<Block, 8, Rows / 2>[chromaMode & 7];
    chroma(dstU, dstUPitch, refU, refUPitch, uLineOffset, rows / 2);
    chroma(dstV, dstVPitch, refV, refVPitch, vLineOffset, rows / 2);
}

// One macroblock: 16 luma rows, 8 or 16 (fixed) or any other count.
template <template <int, int, int> class Block>
void motionCompensateBlocks(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV,
                            int dstVPitch, const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU,
                            int refUPitch, int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset,
                            int lumaMode, int chromaMode, int rows)
{
    auto* entry = rows == 8 ? &motionCompensateRows<Block, 8>
                : rows == 16 ? &motionCompensateRows<Block, 16>
                             : &motionCompensateRows<Block, 0>;
    entry(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, refY, refYPitch, yLineOffset, refU, refUPitch,
          uLineOffset, refV, refVPitch, vLineOffset, lumaMode, chromaMode, rows);
}

} // namespace
} // namespace oxvideo
