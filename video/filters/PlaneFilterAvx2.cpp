// AVX2 forms of the spatial filters and of the blend with the previous
// picture, 32 samples per step; the same byte averages as the SSE2 forms.
// Only the functions marked with the target attribute use AVX2; the selectors
// return them only when the processor has it.
#include "video/filters/PlaneFilter.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "video/SimdForms.h"

#define OX_AVX2 __attribute__((target("avx2")))

using oxvideo::rowAt;

namespace {

constexpr int kStep = 32;

OX_AVX2 inline __m256i load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

OX_AVX2 inline void store(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

OX_AVX2 inline __m256i avg(__m256i a, __m256i b)
{
    return _mm256_avg_epu8(a, b);
}

OX_AVX2 inline __m256i loadPart(const uint8_t* p, int n)
{
    if (n == kStep)
        return load(p);
    alignas(32) uint8_t buffer[kStep] = {};
    std::memcpy(buffer, p, static_cast<size_t>(n));
    return load(buffer);
}

OX_AVX2 inline void storePart(uint8_t* p, __m256i v, int n)
{
    if (n == kStep) {
        store(p, v);
        return;
    }
    alignas(32) uint8_t buffer[kStep];
    store(buffer, v);
    std::memcpy(p, buffer, static_cast<size_t>(n));
}

// Columns x - 1, x and x + 1 of 32 samples of one row.
struct Triple {
    __m256i left, centre, right;
};

// Samples x - 1 to x + 32 of a row with the edge samples replicated; the
// direct loads stay inside the row.
OX_AVX2 inline Triple loadTriple(const uint8_t* row, int x, int width)
{
    if (x >= 1 && x + kStep + 1 <= width) [[likely]]
        return {load(row + x - 1), load(row + x), load(row + x + 1)};
    // At a row end: the samples of the row, the edge sample repeated.
    uint8_t window[kStep + 8];
    const int first = x >= 1 ? x - 1 : 0, start = x >= 1 ? 0 : 1;
    const int n = std::min(width - first, kStep + 2 - start);
    window[0] = row[0];
    std::memcpy(window + start, row + first, static_cast<size_t>(n));
    std::memset(window + start + n, row[width - 1], static_cast<size_t>(kStep + 2 - start - n));
    return {load(window), load(window + 1), load(window + 2)};
}

struct Cross {
    OX_AVX2 __m256i operator()(const Triple& a, const Triple& c, const Triple& b) const
    {
        return avg(avg(avg(a.centre, b.centre), c.centre), avg(avg(c.left, c.right), c.centre));
    }
};

struct Binomial {
    OX_AVX2 __m256i operator()(const Triple& a, const Triple& c, const Triple& b) const
    {
        const __m256i above = avg(avg(a.left, a.right), a.centre);
        const __m256i centre = avg(avg(c.left, c.right), c.centre);
        const __m256i below = avg(avg(b.left, b.right), b.centre);
        return avg(avg(above, below), centre);
    }
};

// The blend of 32 samples c with their history p (see PlaneBlendPrevious).
struct Blender {
    __m256i s1, s2, never1, never2;
    OX_AVX2 Blender(int strength1, int strength2)
        // d <= s for a byte d: the saturated d - s is 0 (s clamped into
        // 0..255; a negative s never holds, which an all-ones mask of "never"
        // expresses).
        : s1(_mm256_set1_epi8(static_cast<char>(std::clamp(strength1, 0, 255)))),
          s2(_mm256_set1_epi8(static_cast<char>(std::clamp(strength2, 0, 255)))),
          never1(_mm256_set1_epi8(strength1 < 0 ? -1 : 0)), never2(_mm256_set1_epi8(strength2 < 0 ? -1 : 0))
    {
    }
    OX_AVX2 __m256i operator()(__m256i cv, __m256i pv) const
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i d = _mm256_or_si256(_mm256_subs_epu8(cv, pv), _mm256_subs_epu8(pv, cv));
        const __m256i v = _mm256_subs_epu8(avg(cv, pv), _mm256_set1_epi8(1));
        const __m256i within1 = _mm256_andnot_si256(never1, _mm256_cmpeq_epi8(_mm256_subs_epu8(d, s1), zero));
        const __m256i within2 = _mm256_andnot_si256(never2, _mm256_cmpeq_epi8(_mm256_subs_epu8(d, s2), zero));
        const __m256i result = _mm256_blendv_epi8(cv, avg(cv, v), within2);
        return _mm256_blendv_epi8(result, avg(pv, v), within1);
    }
};

// Stores filtered samples as they are.
struct StorePlain {
    OX_AVX2 void operator()(int, uint8_t* out, int x, __m256i v, int n) const { storePart(out + x, v, n); }
};

// Blends spatially filtered samples with the history and stores the result
// in plane and history.
struct StoreBlended {
    Blender blend;
    uint8_t* history;
    int historyPitch;
    OX_AVX2 void operator()(int r, uint8_t* out, int x, __m256i v, int n) const
    {
        uint8_t* p = rowAt(history, historyPitch, r) + x;
        const __m256i result = blend(v, loadPart(p, n));
        storePart(out + x, result, n);
        storePart(p, result, n);
    }
};

// Runs a 3 x 3 kernel with replicated edges. A chunk's results and its
// unfiltered samples (for the line buffer) are stored only after the next
// chunk has loaded its neighbours, so every load sees unfiltered samples.
template <class Kernel, class Emit>
OX_AVX2 void filterRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* line, int width,
                        int height, Kernel kernel, const Emit& emit)
{
    if (width <= 0 || height <= 0 || !line)
        return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* cur = rowAt(src, srcPitch, r);
        const uint8_t* above = r == 0 ? cur : line;
        const uint8_t* below = r + 1 < height ? rowAt(src, srcPitch, r + 1) : cur;
        uint8_t* out = rowAt(dst, dstPitch, r);
        __m256i pendingResult = _mm256_setzero_si256(), pendingCentre = _mm256_setzero_si256();
        int pendingX = -1, pendingCount = 0;
        for (int x = 0; x < width; x += kStep) {
            const Triple a = loadTriple(above, x, width), c = loadTriple(cur, x, width),
                         b = loadTriple(below, x, width);
            if (pendingX >= 0) {
                emit(r, out, pendingX, pendingResult, pendingCount);
                storePart(line + pendingX, pendingCentre, pendingCount);
            }
            pendingResult = kernel(a, c, b);
            pendingCentre = c.centre;
            pendingX = x;
            pendingCount = std::min(kStep, width - x);
        }
        emit(r, out, pendingX, pendingResult, pendingCount);
        storePart(line + pendingX, pendingCentre, pendingCount);
    }
}

OX_AVX2 void blendRows(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int width, int height,
                       int strength1, int strength2)
{
    const Blender blend(strength1, strength2);
    for (int r = 0; r < height; ++r) {
        uint8_t* c = rowAt(plane, pitch, r);
        uint8_t* p = rowAt(history, historyPitch, r);
        for (int x = 0; x < width; x += kStep) {
            const int n = std::min(kStep, width - x);
            const __m256i result = blend(loadPart(c + x, n), loadPart(p + x, n));
            storePart(c + x, result, n);
            storePart(p + x, result, n);
        }
    }
}

} // namespace

OX_AVX2 void PlaneSpatialFilter1Avx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                                     uint8_t* lineBuffer, int width, int height)
{
    filterRows(dst, dstPitch, src, srcPitch, lineBuffer, width, height, Cross{}, StorePlain{});
}

OX_AVX2 void PlaneSpatialFilter2Avx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                                     uint8_t* lineBuffer, int width, int height)
{
    filterRows(dst, dstPitch, src, srcPitch, lineBuffer, width, height, Binomial{}, StorePlain{});
}

// The spatial filter and the blend in one sweep, as in the SSE2 form.
OX_AVX2 void PlaneBlendPreviousSpatialAvx2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch,
                                           uint8_t* lineBuffer, int width, int height, int strength1, int strength2,
                                           int spatialMode)
{
    const StoreBlended store{Blender(strength1, strength2), history, historyPitch};
    if (spatialMode == SPATIAL_CROSS && lineBuffer)
        filterRows(plane, pitch, plane, pitch, lineBuffer, width, height, Cross{}, store);
    else if (spatialMode == SPATIAL_BINOMIAL && lineBuffer)
        filterRows(plane, pitch, plane, pitch, lineBuffer, width, height, Binomial{}, store);
    else
        blendRows(plane, pitch, history, historyPitch, width, height, strength1, strength2);
}

#endif
