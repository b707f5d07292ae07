// The half-size picture (the first field, each output sample the rounded mean
// of a source pair, as ConvertYuvToRgb makes it with structure 2) converted
// straight into a window of another size: window pixel (x, y) is half-size
// pixel (x * halfWidth / windowWidth, y * halfHeight / windowHeight), the
// pixel a nearest-neighbour scaling of the half-size picture picks. Only the
// pixels shown are converted. 32-bit output (blue, green, red, 0), rows top
// down. The plain form defines the result; the SIMD forms give its bytes.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"
#include "video/convert/YuvToRgb.h"

// One window row from the source sample pairs of its n pixels: `y`, `u` and
// `v` hold two samples per pixel (2 n bytes each), the pixel's value being
// their rounded mean.
using HalfNearestRowFn = void (*)(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                                  const YuvToRgbCoefficients& k);
void ConvertHalfNearestRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                           const YuvToRgbCoefficients& k);
#if OX_SIMD_X86
void ConvertHalfNearestRowSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                               const YuvToRgbCoefficients& k);
// The same 16-bit arithmetic, 16 pixels a step in 256-bit registers.
void ConvertHalfNearestRowAvx2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                               const YuvToRgbCoefficients& k);
#endif
HalfNearestRowFn SelectHalfNearestRow(uint32_t features);

// True when the SIMD rows' 16-bit arithmetic gives the plain results for k.
// Internal linkage: each SIMD unit keeps its own copy.
namespace {
inline bool halfNearestSimdCoefficientsOk(const YuvToRgbCoefficients& k)
{
    auto fits = [](int32_t c) { return c >= -32767 && c <= 32767; };
    return k.shift >= 8 && k.shift <= 16 && k.Ky >= 0 && fits(k.Ky) && fits(k.Kr) && fits(k.Kgu) && fits(k.Kgv) &&
           fits(k.Kb) && k.offset >= -2048 && k.offset <= 2048;
}
} // namespace

// The source sample pairs of one row for the window's columns: out[2 x] and
// out[2 x + 1] are row[at[x]] and row[at[x] + 1], for n columns. `masks` and
// `blocks` are the plan HalfNearestShufflePlan made for `at` (the plain form
// does not use them).
using HalfNearestGatherFn = void (*)(uint8_t* out, const uint8_t* row, const int* at, int n, const uint8_t* masks,
                                     const uint8_t* blocks);
void GatherHalfNearestPairs(uint8_t* out, const uint8_t* row, const int* at, int n, const uint8_t* masks,
                            const uint8_t* blocks);
#if OX_SIMD_X86
// Eight columns a step through byte shuffles of three 16-byte loads, where
// the plan allows; the other columns one at a time.
void GatherHalfNearestPairsAvx2(uint8_t* out, const uint8_t* row, const int* at, int n, const uint8_t* masks,
                                const uint8_t* blocks);
#endif

// The shuffle plan of the columns at (n, ascending) in rows of rowBytes:
// for each block of eight columns, blocks[b] is 1 when its pairs lie in the
// 48 bytes from row + at[8 b] and those bytes are in the row, and masks +
// 48 b then holds the three byte-shuffle masks that pick its 16 bytes out of
// them; else blocks[b] is 0. masks has room for 48 (n / 8) bytes, blocks for
// n / 8.
void HalfNearestShufflePlan(uint8_t* masks, uint8_t* blocks, const int* at, int n, int rowBytes);

// A form: the row conversion and the picking of the pairs.
struct HalfNearestForm {
    HalfNearestRowFn row;
    HalfNearestGatherFn gather;
};
HalfNearestForm SelectHalfNearestForm(uint32_t features);

// Converts the width x height 4:2:0 (is420) or 4:2:2 picture (frame pitches)
// into the dstWidth x dstHeight window at dst. Same size rules as structure 2
// of ConvertYuvToRgb (width divisible by 4, height by 4 for 4:2:0 or 2 for
// 4:2:2); returns a YuvToRgbResult (YuvToRgbNoMemory: dst untouched).
int ConvertHalfNearestRgb32(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* y, int yPitch,
                            const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, int width, int height,
                            bool is420, const YuvToRgbCoefficients& k, const HalfNearestForm& form);
