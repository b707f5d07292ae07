// SSE2 form of the motion compensation; the same bytes as the plain form.
// Luma rows are one 16-byte operation; a Cb row and a Cr row share one.
#include "video/blocks/MotionCompensation.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "video/blocks/MotionCompensationBlocks.h"
#include "video/blocks/MotionCompensationFrame.h"

namespace {

using oxvideo::block;
using oxvideo::blockNextRow;
using oxvideo::chromaFrame;
using oxvideo::lumaFrame;
using oxvideo::mean4;
using oxvideo::pairRow;
using oxvideo::Row;
using oxvideo::storeHigh;

// Two loops give the same bytes here. When the row below is also the next row to predict,
// blockNextRow reuses its load; with a pitch of 1440 and a line offset of 720, the two rows differ
// and block loads both for each output row.
template <int Mode, int Width, int Rows>
void blockAnyOffset(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int lineOffset, int rows)
{
    // Only odd modes may enter blockNextRow: it blends in the next row whatever the mode, so mode
    // 0 would come out as avg(a, c) instead of a copy.
    if ((Mode & 1) && lineOffset == refPitch)
        blockNextRow<Mode, Width, Rows>(dst, dstPitch, ref, refPitch, rows);
    else
        block<Mode, Width, Rows>(dst, dstPitch, ref, refPitch, lineOffset, rows);
}

// The block form the shared driver picks by mode, width and row count.
template <int Mode, int Width, int Rows>
struct Block {
    // A constant function pointer under the name the kMotionBlocks table looks up; its signature
    // must stay that of the table's entries.
    static constexpr auto run = &blockAnyOffset<Mode, Width, Rows>;
};

// Arguments of both chroma planes, passed by one reference. Each plane keeps its own pitches and
// line offset, and the loops compute row addresses from r without changing the pointers.
struct ChromaPair {
    uint8_t* dstU;
    int dstUPitch;
    uint8_t* dstV;
    int dstVPitch;
    const uint8_t* refU;
    int refUPitch;
    int uLineOffset;
    const uint8_t* refV;
    int refVPitch;
    int vLineOffset;
};

// Vertical modes with each line offset equal to its pitch: every pair of
// reference rows is loaded once.
template <int Mode, int Rows>
void chromaPairNextRow(const ChromaPair& c, int rows)
{
    // A fixed Rows gives the loop a compile-time count to unroll; Rows of 0 falls back to the
    // run-time count.
    const int n = Rows > 0 ? Rows : rows;
    __m128i a = pairRow(c.refU, c.refV), b = (Mode & 2) ? pairRow(c.refU + 1, c.refV + 1) : a;
#pragma GCC unroll 8
    for (int r = 0; r < n; ++r) {
        uint8_t* du = c.dstU + static_cast<ptrdiff_t>(r) * c.dstUPitch;
        uint8_t* dv = c.dstV + static_cast<ptrdiff_t>(r) * c.dstVPitch;
        // Row r + 1 is the lower row of output row r, so 8 output rows read reference rows 0 to 8,
        // nine in all.
        const uint8_t* u = c.refU + static_cast<ptrdiff_t>(r + 1) * c.refUPitch;
        const uint8_t* v = c.refV + static_cast<ptrdiff_t>(r + 1) * c.refVPitch;
        const __m128i cNext = pairRow(u, v), dNext = (Mode & 2) ? pairRow(u + 1, v + 1) : cNext;
        // Averaging the two pair averages would round twice: for 0, 1, 0, 0 it gives avg(1, 0) =
        // 1, while the exact mean is (1 + 2) >> 2 = 0. Hence mean4.
        __m128i p = (Mode & 2) ? mean4(a, b, cNext, dNext) : _mm_avg_epu8(a, cNext);
        // The destination is blended in only after the prediction is rounded, and must be read
        // before the stores below replace it.
        if (Mode & 4)
            p = _mm_avg_epu8(p, pairRow(du, dv));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), p);
        storeHigh(dv, p);
        // The lower row becomes the upper row of the next pass, which therefore loads only one new
        // row.
        a = cNext;
        b = dNext;
    }
}

template <int Mode, int Rows>
void chromaPair(const ChromaPair& c, int rows)
{
    // Cb and Cr share a register, so both planes must have line offset equal to pitch; if either
    // differs, both take the general loop.
    if ((Mode & 1) && c.uLineOffset == c.refUPitch && c.vLineOffset == c.refVPitch) {
        chromaPairNextRow<Mode, Rows>(c, rows);
        return;
    }
    const int n = Rows > 0 ? Rows : rows;
#pragma GCC unroll 8
    for (int r = 0; r < n; ++r) {
        uint8_t* du = c.dstU + static_cast<ptrdiff_t>(r) * c.dstUPitch;
        uint8_t* dv = c.dstV + static_cast<ptrdiff_t>(r) * c.dstVPitch;
        const uint8_t* u = c.refU + static_cast<ptrdiff_t>(r) * c.refUPitch;
        const uint8_t* v = c.refV + static_cast<ptrdiff_t>(r) * c.refVPitch;
        __m128i p;
        switch (Mode & 3) {
        case 0:
            p = pairRow(u, v);
            break;
        case 1:
            // Each plane applies its own line offset, since the two may differ.
            p = _mm_avg_epu8(pairRow(u, v), pairRow(u + c.uLineOffset, v + c.vLineOffset));
            break;
        case 2:
            p = _mm_avg_epu8(pairRow(u, v), pairRow(u + 1, v + 1));
            break;
        default:
            p = mean4(pairRow(u, v), pairRow(u + 1, v + 1), pairRow(u + c.uLineOffset, v + c.vLineOffset),
                      pairRow(u + c.uLineOffset + 1, v + c.vLineOffset + 1));
            break;
        }
        if (Mode & 4)
            p = _mm_avg_epu8(p, pairRow(du, dv));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), p);
        storeHigh(dv, p);
    }
}

template <int Rows>
constexpr void (*kChromaPairs[8])(const ChromaPair&, int) = {
    chromaPair<0, Rows>, chromaPair<1, Rows>, chromaPair<2, Rows>, chromaPair<3, Rows>,
    chromaPair<4, Rows>, chromaPair<5, Rows>, chromaPair<6, Rows>, chromaPair<7, Rows>};

// Rows / 2 maps 16 to 8 and 8 to 4, and leaves 0 as 0, so a run-time luma count stays a run-time
// chroma count.
template <int Rows>
void lumaAndChroma(uint8_t* dstY, int dstYPitch, const uint8_t* refY, int refYPitch, int yLineOffset,
                   const ChromaPair& chroma, int lumaMode, int chromaMode, int rows)
{
    oxvideo::kMotionBlocks<Block, 16, Rows>[lumaMode & 7](dstY, dstYPitch, refY, refYPitch, yLineOffset, rows);
    kChromaPairs<Rows / 2>[chromaMode & 7](chroma, rows / 2);
}

// These entries take no row count: the frame forms fix 16 luma and 8 chroma rows.
constexpr void (*kLumaFrame[8])(uint8_t*, const uint8_t*, int) = {
    lumaFrame<0>, lumaFrame<1>, lumaFrame<2>, lumaFrame<3>, lumaFrame<4>, lumaFrame<5>, lumaFrame<6>, lumaFrame<7>};
constexpr void (*kChromaFrame[8])(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int) = {
    chromaFrame<0>, chromaFrame<1>, chromaFrame<2>, chromaFrame<3>,
    chromaFrame<4>, chromaFrame<5>, chromaFrame<6>, chromaFrame<7>};

constexpr void (*kLumaTopField[8])(uint8_t*, const uint8_t*, int) = {
    oxvideo::lumaTopField<0>, oxvideo::lumaTopField<1>, oxvideo::lumaTopField<2>, oxvideo::lumaTopField<3>,
    oxvideo::lumaTopField<4>, oxvideo::lumaTopField<5>, oxvideo::lumaTopField<6>, oxvideo::lumaTopField<7>};
constexpr void (*kChromaTopField[8])(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int) = {
    oxvideo::chromaTopField<0>, oxvideo::chromaTopField<1>, oxvideo::chromaTopField<2>, oxvideo::chromaTopField<3>,
    oxvideo::chromaTopField<4>, oxvideo::chromaTopField<5>, oxvideo::chromaTopField<6>, oxvideo::chromaTopField<7>};

} // namespace

// The pitches are those of the frame; the table entries double them to step from one top-field
// line to the next. The alignment test uses the undoubled pitch, so 728 takes the plain form
// although 1456 is a multiple of 16.
void MotionCompensateTopFieldSse2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                  const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch,
                                  int lumaMode, int chromaMode)
{
    // The OR has its low four bits clear only if address and pitch both do, which keeps every luma
    // row aligned: a pitch of 720 passes, 712 leaves 8. An aligned load or store at another
    // address would fault.
    if ((reinterpret_cast<uintptr_t>(dstY) | static_cast<uintptr_t>(lumaPitch)) % 16 != 0) {
        MotionCompensateTopFieldC(dstY, dstU, dstV, refY, refU, refV, lumaPitch, chromaPitch, lumaMode, chromaMode);
        return;
    }
    // The mask keeps the index inside the eight-entry table.
    kLumaTopField[lumaMode & 7](dstY, refY, lumaPitch);
    kChromaTopField[chromaMode & 7](dstU, dstV, refU, refV, chromaPitch);
}

// Luma and chroma modes are looked up separately, each block predicted by its own call.
void MotionCompensateFrameSse2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode)
{
    if ((reinterpret_cast<uintptr_t>(dstY) | static_cast<uintptr_t>(lumaPitch)) % 16 != 0) {
        MotionCompensateFrameC(dstY, dstU, dstV, refY, refU, refV, lumaPitch, chromaPitch, lumaMode, chromaMode);
        return;
    }
    kLumaFrame[lumaMode & 7](dstY, refY, lumaPitch);
    kChromaFrame[chromaMode & 7](dstU, dstV, refU, refV, chromaPitch);
}

void MotionCompensateSse2(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                          const uint8_t* refY, int refYPitch, int yLineOffset, const uint8_t* refU, int refUPitch,
                          int uLineOffset, const uint8_t* refV, int refVPitch, int vLineOffset, int lumaMode,
                          int chromaMode, int rows)
{
    // The luma rows use aligned loads and stores: anything else takes the plain form.
    if ((reinterpret_cast<uintptr_t>(dstY) | static_cast<uintptr_t>(dstYPitch)) % 16 != 0) {
        // The whole call is handed over, chroma included, although chroma's 8-byte loads and
        // stores need no alignment.
        MotionCompensateC(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, refY, refYPitch, yLineOffset, refU,
                          refUPitch, uLineOffset, refV, refVPitch, vLineOffset, lumaMode, chromaMode, rows);
        return;
    }
    const ChromaPair chroma{dstU, dstUPitch, dstV, dstVPitch, refU, refUPitch, uLineOffset, refV, refVPitch, vLineOffset};
    // Counts of 16 and 8 get loops of fixed length; another even count, such as 4, runs the same
    // steps with the count read at run time.
    if (rows == 16)
        lumaAndChroma<16>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
    else if (rows == 8)
        lumaAndChroma<8>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
    else
        lumaAndChroma<0>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
}

#endif
