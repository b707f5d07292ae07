// SSE2 form of the motion compensation; the same bytes as the plain form.
// Luma rows are one 16-byte operation; a Cb row and a Cr row share one.
#include "video/MotionCompensation.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "video/MotionCompensationBlocks.h"

namespace {

// Loads and stores of one row: 16 bytes (luma, destination aligned) or 8.
template <int Width>
struct Row;

// The 16-byte form has an aligned destination load and store, which fault on an address that is
// not a multiple of 16; the entry points test the luma address and pitch before any of this runs.
// Reference rows start at any byte, so they take the unaligned load.
template <>
struct Row<16> {
    static __m128i ref(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i dst(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
};

// Eight bytes travel in the low half of the register. The store writes only that half, so pixels
// to the right of the block stay untouched, and no address here needs alignment.
template <>
struct Row<8> {
    static __m128i ref(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static __m128i dst(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
};

// (a + b + c + d + 2) >> 2 per byte, exactly, in byte operations: the
// rounded average of the two pair averages is one too high where a pair
// average rounded up and the two pair averages differ in their lowest bit.
inline __m128i mean4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    // For 1, 2, 1, 1 the pair averages are 2 and 1 and their rounded average is 2, while (5 + 2)
    // >> 2 is 1: the first pair rounded up and 2 and 1 differ in the lowest bit, so excess is 1
    // and corrects it. For 1, 2, 2, 2 both pair averages are 2, excess is 0 and the result stays
    // 2.
    const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
    const __m128i roundedUp = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i excess = _mm_and_si128(_mm_and_si128(_mm_xor_si128(ab, cd), roundedUp), _mm_set1_epi8(1));
    // The subtraction cannot wrap below 0: excess is 1 only where ab and cd differ, and then their
    // rounded average is at least 1.
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), excess);
}

// Mode is a set of bits: 1 averages with the row at lineOffset, 2 averages with the pixel to the
// right, 4 averages the result with what the destination already holds. Being a template argument,
// it settles the switch and the tests in the loop at compile time.
template <int Mode, int Width, int Rows>
void block(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int lineOffset, int rows)
{
    using R = Row<Width>;
    // A positive Rows fixes the count at compile time so that the loop can unroll fully; Rows 0
    // takes the count from the argument.
    const int n = Rows > 0 ? Rows : rows;
#pragma GCC unroll 16
    for (int r = 0; r < n; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* a = ref + static_cast<ptrdiff_t>(r) * refPitch;
        const uint8_t* c = a + lineOffset;
        __m128i p;
        switch (Mode & 3) {
        case 0:
            p = R::ref(a);
            break;
        case 1:
            p = _mm_avg_epu8(R::ref(a), R::ref(c));
            break;
        case 2:
            // The horizontal modes read Width + 1 bytes of each reference row, one beyond the
            // block's right edge.
            p = _mm_avg_epu8(R::ref(a), R::ref(a + 1));
            break;
        default:
            p = mean4(R::ref(a), R::ref(a + 1), R::ref(c), R::ref(c + 1));
            break;
        }
        // The destination joins after the interpolation is already rounded, and this average
        // rounds up again: a prediction of 10 over a stored 13 gives 12. Folding both into one sum
        // would change some bytes.
        if (Mode & 4)
            p = _mm_avg_epu8(p, R::dst(d));
        R::store(d, p);
    }
}

// Vertical modes whose line offset is the pitch: each reference row is
// loaded once and serves as the lower row of the row above it.
template <int Mode, int Width, int Rows>
void blockNextRow(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int rows)
{
    using R = Row<Width>;
    const int n = Rows > 0 ? Rows : rows;
    // Row 0 is loaded ahead of the loop, which then loads row r + 1 in each pass, so n output rows
    // read n + 1 reference rows. Without the horizontal bit, b merely copies a and does not enter
    // the result.
    __m128i a = R::ref(ref), b = (Mode & 2) ? R::ref(ref + 1) : a;
#pragma GCC unroll 16
    for (int r = 0; r < n; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* c = ref + static_cast<ptrdiff_t>(r + 1) * refPitch;
        const __m128i cNext = R::ref(c), dNext = (Mode & 2) ? R::ref(c + 1) : cNext;
        __m128i p = (Mode & 2) ? mean4(a, b, cNext, dNext) : _mm_avg_epu8(a, cNext);
        if (Mode & 4)
            p = _mm_avg_epu8(p, R::dst(d));
        R::store(d, p);
        // The lower row becomes the upper row of the next pass; this holds only because the line
        // offset equals the pitch.
        a = cNext;
        b = dNext;
    }
}

template <int Mode, int Width, int Rows>
void blockAnyOffset(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int lineOffset, int rows)
{
    // The test of bit 1 is needed as well as the offset, since blockNextRow averages vertically in
    // every mode. Another offset, such as twice the pitch, makes the lower row differ from the
    // next row's upper one, so block loads both each time.
    if ((Mode & 1) && lineOffset == refPitch)
        blockNextRow<Mode, Width, Rows>(dst, dstPitch, ref, refPitch, rows);
    else
        block<Mode, Width, Rows>(dst, dstPitch, ref, refPitch, lineOffset, rows);
}

// The block form the shared driver picks by mode, width and row count.
template <int Mode, int Width, int Rows>
struct Block {
    static constexpr auto run = &blockAnyOffset<Mode, Width, Rows>;
};

// Both chroma blocks at once: Cb in the low, Cr in the high 8 bytes.
inline __m128i pairRow(const uint8_t* u, const uint8_t* v)
{
    // Byte averages never carry between lanes, so the two planes stay independent in one register.
    // A step to the right must be made on both pointers before loading; shifting the joined
    // register would bring Cr bytes into Cb.
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
}

// Filled by position in MotionCompensateSse2, so the order of the fields must match that
// initialiser. Each plane keeps its own pitches and line offset.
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
    const int n = Rows > 0 ? Rows : rows;
    __m128i a = pairRow(c.refU, c.refV), b = (Mode & 2) ? pairRow(c.refU + 1, c.refV + 1) : a;
#pragma GCC unroll 8
    for (int r = 0; r < n; ++r) {
        uint8_t* du = c.dstU + static_cast<ptrdiff_t>(r) * c.dstUPitch;
        uint8_t* dv = c.dstV + static_cast<ptrdiff_t>(r) * c.dstVPitch;
        const uint8_t* u = c.refU + static_cast<ptrdiff_t>(r + 1) * c.refUPitch;
        const uint8_t* v = c.refV + static_cast<ptrdiff_t>(r + 1) * c.refVPitch;
        const __m128i cNext = pairRow(u, v), dNext = (Mode & 2) ? pairRow(u + 1, v + 1) : cNext;
        __m128i p = (Mode & 2) ? mean4(a, b, cNext, dNext) : _mm_avg_epu8(a, cNext);
        // Both destination rows are read back before either is stored.
        if (Mode & 4)
            p = _mm_avg_epu8(p, pairRow(du, dv));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), p);
        // The store writes the low half, so the Cr bytes are first brought down from the high
        // half.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dv), _mm_unpackhi_epi64(p, p));
        a = cNext;
        b = dNext;
    }
}

template <int Mode, int Rows>
void chromaPair(const ChromaPair& c, int rows)
{
    // Both planes must qualify, because one register carries a row of each; if only one offset
    // equals its pitch, the general loop below serves both.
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
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dv), _mm_unpackhi_epi64(p, p));
    }
}

// The position in the table is the Mode argument, so the entries must stay in numeric order.
template <int Rows>
constexpr void (*kChromaPairs[8])(const ChromaPair&, int) = {
    chromaPair<0, Rows>, chromaPair<1, Rows>, chromaPair<2, Rows>, chromaPair<3, Rows>,
    chromaPair<4, Rows>, chromaPair<5, Rows>, chromaPair<6, Rows>, chromaPair<7, Rows>};

template <int Rows>
void lumaAndChroma(uint8_t* dstY, int dstYPitch, const uint8_t* refY, int refYPitch, int yLineOffset,
                   const ChromaPair& chroma, int lumaMode, int chromaMode, int rows)
{
    oxvideo::kMotionBlocks<Block, 16, Rows>[lumaMode & 7](dstY, dstYPitch, refY, refYPitch, yLineOffset, rows);
    // Chroma has half the luma rows: 16 gives 8 and 8 gives 4, both fixed at compile time, while 0
    // stays 0 and leaves the count to rows / 2, which drops an odd row. The masks keep each mode
    // within its eight entries.
    kChromaPairs<Rows / 2>[chromaMode & 7](chroma, rows / 2);
}

// Frame prediction of 16 luma rows, each line offset the pitch.
template <int Mode>
void lumaFrame(uint8_t* dst, const uint8_t* ref, int pitch)
{
    // With the offset known to be the pitch, the choice blockAnyOffset makes at run time is made
    // here by the mode alone.
    if constexpr ((Mode & 1) != 0)
        blockNextRow<Mode, 16, 16>(dst, pitch, ref, pitch, 16);
    else
        block<Mode, 16, 16>(dst, pitch, ref, pitch, pitch, 16);
}

// Both 8-row chroma blocks of a frame, the pointers stepped by the one pitch
// in registers: each reference row pair is loaded once.
template <int Mode>
void chromaFrame(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t step = pitch;
    __m128i a = pairRow(refU, refV);
    __m128i b = (Mode & 2) ? pairRow(refU + 1, refV + 1) : a;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        __m128i p;
        if constexpr ((Mode & 1) != 0) {
            // The pointers advance before the load, so pass r reads row r + 1 and the last pass
            // reads a ninth row, which vertical averaging needs.
            refU += step;
            refV += step;
            const __m128i c = pairRow(refU, refV);
            const __m128i d = (Mode & 2) ? pairRow(refU + 1, refV + 1) : c;
            p = (Mode & 2) ? mean4(a, b, c, d) : _mm_avg_epu8(a, c);
            a = c;
            b = d;
        } else {
            p = (Mode & 2) ? _mm_avg_epu8(a, b) : a;
            refU += step;
            refV += step;
            // Without vertical averaging only rows 0 to 7 are needed; loading after the last pass
            // would read a row beyond the block.
            if (r < 7) {
                a = pairRow(refU, refV);
                b = (Mode & 2) ? pairRow(refU + 1, refV + 1) : a;
            }
        }
        if (Mode & 4)
            p = _mm_avg_epu8(p, pairRow(dstU, dstV));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstU), p);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstV), _mm_unpackhi_epi64(p, p));
        dstU += step;
        dstV += step;
    }
}

constexpr void (*kLumaFrame[8])(uint8_t*, const uint8_t*, int) = {
    lumaFrame<0>, lumaFrame<1>, lumaFrame<2>, lumaFrame<3>, lumaFrame<4>, lumaFrame<5>, lumaFrame<6>, lumaFrame<7>};
constexpr void (*kChromaFrame[8])(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int) = {
    chromaFrame<0>, chromaFrame<1>, chromaFrame<2>, chromaFrame<3>,
    chromaFrame<4>, chromaFrame<5>, chromaFrame<6>, chromaFrame<7>};

} // namespace

void MotionCompensateFrameSse2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode)
{
    // The low four bits of the OR are zero only if address and pitch are both multiples of 16,
    // which puts every luma row on an aligned address. A pitch of 720 passes, 360 leaves 8 and
    // takes the plain form. Chroma needs no test, as its 8-byte loads and stores accept any
    // address.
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
        MotionCompensateC(dstY, dstYPitch, dstU, dstUPitch, dstV, dstVPitch, refY, refYPitch, yLineOffset, refU,
                          refUPitch, uLineOffset, refV, refVPitch, vLineOffset, lumaMode, chromaMode, rows);
        return;
    }
    const ChromaPair chroma{dstU, dstUPitch, dstV, dstVPitch, refU, refUPitch, uLineOffset, refV, refVPitch, vLineOffset};
    // The two fixed counts get their own unrolled instances; any other count runs the same code
    // with the loop bound read from rows.
    if (rows == 16)
        lumaAndChroma<16>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
    else if (rows == 8)
        lumaAndChroma<8>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
    else
        lumaAndChroma<0>(dstY, dstYPitch, refY, refYPitch, yLineOffset, chroma, lumaMode, chromaMode, rows);
}

#endif
