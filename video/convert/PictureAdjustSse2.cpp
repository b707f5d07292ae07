// SSE2 forms of the byte map and the edge-directed deinterlacer, 16 samples
// per step.
#include "video/convert/PictureAdjust.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "video/convert/PictureAdjustRows.h"
#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Works bit by bit, so each byte of the mask must be all ones or all zeros to pick a whole sample.
inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// 8 samples (16-bit lanes) times the gain as two vectors of 32-bit products.
inline void products(__m128i x, __m128i gain, __m128i& lo, __m128i& hi)
{
    // SSE2 has no direct signed 16 x 16 to 32-bit lane multiply, so the low and high product
    // halves are computed apart and interleaved. For 3 times -2 they are 0xFFFA and 0xFFFF, joined
    // to 0xFFFFFFFA, which is -6.
    const __m128i l = _mm_mullo_epi16(x, gain), h = _mm_mulhi_epi16(x, gain);
    lo = _mm_unpacklo_epi16(l, h);
    hi = _mm_unpackhi_epi16(l, h);
}

// One odd row, samples 2 .. width - 3 in steps of 16 where all five
// directions lie inside the row; returns the first sample not done.
int deinterlaceVector(uint8_t* t, const uint8_t* a, const uint8_t* m, const uint8_t* b, int width, int threshold)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // The halved differences lie in -128..127, so their product is at most 16384 and fits a 16-bit
    // lane. Capping a larger threshold at 32767 changes nothing, because no product exceeds either
    // value.
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(std::min(threshold, 32767)));
    int x = 2;
    // The outermost direction loads bytes up to x + 17, which must not pass width - 1. Width 20
    // allows one step, covering samples 2 to 17 and returning 18; width 19 allows none and returns
    // 2.
    for (; x + 15 <= width - 3; x += 16) {
        const __m128i va = load(a + x), vm = load(m + x), vb = load(b + x);
        // Comb test in 16-bit lanes: ((b - m) >> 1) * ((a - m) >> 1) > threshold.
        auto comb = [&](__m128i (*unpack)(__m128i, __m128i)) {
            const __m128i a16 = unpack(va, zero), m16 = unpack(vm, zero), b16 = unpack(vb, zero);
            const __m128i da = _mm_srai_epi16(_mm_sub_epi16(a16, m16), 1);
            const __m128i db = _mm_srai_epi16(_mm_sub_epi16(b16, m16), 1);
            return _mm_cmpgt_epi16(_mm_mullo_epi16(db, da), limit);
        };
        const __m128i combed = _mm_packs_epi16(comb(_mm_unpacklo_epi8), comb(_mm_unpackhi_epi8));
        // Skips the direction search when no sample in the block combs. In place the samples are
        // already there; otherwise they still have to be copied to t.
        if (_mm_movemask_epi8(combed) == 0) {
            if (t != m)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), vm);
            continue;
        }
        // The first direction with the smallest difference below 255 wins;
        // with none below 255 the vertical one (j = 0) stays.
        auto floorMean = [&](__m128i p, __m128i q) {
            // _mm_avg_epu8 rounds up, while the scalar step uses a plain >> 1. Subtracting the
            // lowest bit of p ^ q corrects odd sums: 3 and 4 average to 4, less 1 gives 3.
            return _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(_mm_xor_si128(p, q), one));
        };
        __m128i bestD = _mm_set1_epi8(static_cast<char>(0xFF));
        __m128i bestF = floorMean(va, vb);
        for (int j = -2; j <= 2; ++j) {
            const __m128i aj = load(a + x + j), bj = load(b + x - j);
            // Saturating subtraction leaves zero on the side that would go negative, so the OR of
            // both is the absolute difference.
            const __m128i d = _mm_or_si128(_mm_subs_epu8(aj, bj), _mm_subs_epu8(bj, aj));
            // min(d, bestD) == bestD means d >= bestD, an unsigned comparison SSE2 lacks. Counting
            // equality as not below keeps the earlier direction on a tie, like the strict < of the
            // scalar step. bestF has to be chosen before bestD is updated.
            const __m128i notBelow = _mm_cmpeq_epi8(_mm_min_epu8(d, bestD), bestD);
            bestF = select(notBelow, bestF, floorMean(aj, bj));
            bestD = _mm_min_epu8(d, bestD);
        }
        // Limits the chosen mean to the range of the samples directly above and below, then uses
        // it only where the comb test held.
        const __m128i f = _mm_max_epu8(_mm_min_epu8(va, vb), _mm_min_epu8(_mm_max_epu8(va, vb), bestF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + x), select(combed, f, vm));
    }
    return x;
}

void deinterlaceRow(uint8_t* t, const uint8_t* a, const uint8_t* m, const uint8_t* b, int width, int threshold)
{
    // The first two samples and those after the last full vector step go through the scalar step,
    // which skips directions that leave the row. Width 20 splits into 0..1, 2..17 and 18..19.
    const int head = std::min(width, 2);
    oxvideo::deinterlaceSamples(t, a, m, b, 0, head, width, threshold);
    const int x = width > 4 ? deinterlaceVector(t, a, m, b, width, threshold) : head;
    oxvideo::deinterlaceSamples(t, a, m, b, x, width, width, threshold);
}

} // namespace

void MapBytesSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height, int32_t gain,
                  int32_t offset, int shift)
{
    // Gains beyond 16 bits take the plain arithmetic; an offset beyond 2^24
    // saturates either way, so clipping it keeps the 32-bit sums exact.
    if (gain < -32768 || gain > 32767) {
        MapBytes(dst, dstPitch, src, srcPitch, width, height, gain, offset, shift);
        return;
    }
    shift = std::clamp(shift, 0, 16);
    // A shifted product is at most 32768 * 255 = 8355840 in size, under 2^24, so a clipped offset
    // still decides on its own whether the result saturates to 0 or 255.
    const int32_t clippedOffset = std::clamp(offset, -(1 << 24), 1 << 24);
    const __m128i zero = _mm_setzero_si128();
    const __m128i vgain = _mm_set1_epi16(static_cast<int16_t>(gain));
    const __m128i voffset = _mm_set1_epi32(clippedOffset);
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int row = 0; row < height; ++row) {
        uint8_t* d = rowAt(dst, dstPitch, row);
        const uint8_t* s = rowAt(src, srcPitch, row);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i v = load(s + x);
            __m128i p0, p1, p2, p3;
            products(_mm_unpacklo_epi8(v, zero), vgain, p0, p1);
            products(_mm_unpackhi_epi8(v, zero), vgain, p2, p3);
            p0 = _mm_add_epi32(_mm_sra_epi32(p0, count), voffset);
            p1 = _mm_add_epi32(_mm_sra_epi32(p1, count), voffset);
            p2 = _mm_add_epi32(_mm_sra_epi32(p2, count), voffset);
            p3 = _mm_add_epi32(_mm_sra_epi32(p3, count), voffset);
            // The two saturating packs do the final clamp: 70000 becomes 32767 and then 255, while
            // -5 stays -5 and then becomes 0. They also keep the samples in source order.
            const __m128i out = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), out);
        }
        // The leftover samples form a single row, so the pitches are never stepped by and can be
        // 0.
        if (x < width)
            MapBytes(d + x, 0, s + x, 0, width - x, 1, gain, offset, shift);
    }
}

void DeinterlaceEdgeDirectedSse2(uint8_t* plane, int pitch, int width, int height, int strength)
{
    oxvideo::deinterlacePlane(plane, pitch, width, height, strength, deinterlaceRow);
}

int DeinterlaceEdgeDirectedCopySse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width,
                                    int height, int strength)
{
    return oxvideo::deinterlacePlaneCopy(dst, dstPitch, src, srcPitch, width, height, strength, deinterlaceRow);
}

#endif
