// SSE2 forms of the line interpolation, 16 samples per step.
#include "video/filters/LineInterpolation.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Saturating subtraction leaves at least one of the two differences at 0, so the OR is |a - b|: 10
// and 200 give 0 | 190 = 190.
inline __m128i absDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Where |x - y| < (|r - w| + 1) >> 1 take `yes`, else `no`.
inline __m128i choose(__m128i x, __m128i y, __m128i r, __m128i w, __m128i yes, __m128i no)
{
    // Averaging with zero yields (|r - w| + 1) >> 1 without leaving eight bits.
    const __m128i half = _mm_avg_epu8(absDiff(r, w), _mm_setzero_si128());
    // The saturated difference is 0 exactly where |x - y| reaches half, so keep is 0xFF where `no`
    // wins. A tie keeps `no`.
    const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(half, absDiff(x, y)), _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keep, no), _mm_andnot_si128(keep, yes));
}

// With a = 100, b = 140, c = 104, 4 < 20 holds and the result is 102. On flat input 0 < 0 fails,
// so b stays.
inline uint8_t interpolated(int a, int b, int c)
{
    return std::abs(a - c) < ((std::abs(a - b) + 1) >> 1) ? static_cast<uint8_t>((a + c + 1) >> 1)
                                                          : static_cast<uint8_t>(b);
}

// With p = 50, e = 90, z = 52, 2 < 19 holds and the sample above, 90, replaces z.
inline uint8_t lastRow(int p, int e, int z)
{
    return std::abs(p - z) < ((std::abs(e - z) + 1) >> 1) ? static_cast<uint8_t>(e) : static_cast<uint8_t>(z);
}

void oddRow(uint8_t* t, const uint8_t* a, const uint8_t* b, const uint8_t* c, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // All three rows are loaded before the store, because the in-place caller passes the same
        // row as t and b.
        const __m128i va = load(a + x), vb = load(b + x), vc = load(c + x);
        store(t + x, choose(va, vc, va, vb, _mm_avg_epu8(va, vc), vb));
    }
    // Takes the width % 16 samples left over; a width of 20 leaves 4.
    for (; x < width; ++x)
        t[x] = interpolated(a[x], b[x], c[x]);
}

void lastOddRow(uint8_t* t, const uint8_t* p, const uint8_t* e, const uint8_t* z, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i vp = load(p + x), ve = load(e + x), vz = load(z + x);
        store(t + x, choose(vp, vz, ve, vz, ve, vz));
    }
    for (; x < width; ++x)
        t[x] = lastRow(p[x], e[x], z[x]);
}

bool hasWork(int width, int height)
{
    return width > 0 && height >= 4 && (height & 1) == 0;
}

} // namespace

void InterpolateLinesSse2(uint8_t* plane, int pitch, int width, int height)
{
    if (!hasWork(width, height))
        return;
    // Stops before the last row, which has no row below: height 6 handles rows 1 and 3 here.
    for (int k = 0; 2 * k + 2 < height - 1; ++k) {
        uint8_t* b = rowAt(plane, pitch, 2 * k + 1);
        oddRow(b, rowAt(plane, pitch, 2 * k), b, rowAt(plane, pitch, 2 * k + 2), width);
    }
    // Must follow the loop: row height - 3, read here, has already been interpolated, and its old
    // samples could decide differently.
    uint8_t* z = rowAt(plane, pitch, height - 1);
    lastOddRow(z, rowAt(plane, pitch, height - 3), rowAt(plane, pitch, height - 2), z, width);
}

void InterpolateLinesCopySse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    // A negative width would turn into a huge memcpy size.
    if (width <= 0 || height <= 0)
        return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* b = rowAt(src, srcPitch, r);
        uint8_t* t = rowAt(dst, dstPitch, r);
        const oxvideo::OddRowRule rule = oxvideo::oddRowRule(r, height);
        if (rule == oxvideo::OddRowRule::Copy)
            std::memcpy(t, b, static_cast<size_t>(width));
        else if (rule == oxvideo::OddRowRule::Between)
            oddRow(t, rowAt(src, srcPitch, r - 1), b, rowAt(src, srcPitch, r + 1), width);
        else
            lastOddRow(t, rowAt(src, srcPitch, r - 2), rowAt(src, srcPitch, r - 1), b, width);
    }
}

#endif
