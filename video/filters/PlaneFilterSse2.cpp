// SSE2 forms of the spatial filters, the blend with the previous picture and
// the recursive block filter, 16 samples (two blocks side by side) per step. Every
// average of the filters is the rounded byte average of the instruction set.
#include "video/filters/PlaneFilter.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <algorithm>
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

inline __m128i avg(__m128i a, __m128i b)
{
    return _mm_avg_epu8(a, b);
}

// Columns x - 1, x and x + 1 of 16 samples of one row.
struct Triple {
    __m128i left, centre, right;
};

// Samples x - 1 to x + 16 of a row at its ends, the edge samples replicated.
Triple loadEdgeTriple(const uint8_t* row, int x, int width)
{
    if (x == 0 && width >= 17) {
        const __m128i centre = load(row);
        return {_mm_or_si128(_mm_slli_si128(centre, 1), _mm_cvtsi32_si128(row[0])), centre, load(row + 1)};
    }
    uint8_t window[32];
    if (x >= 1) {
        // The rest of the row, then its last sample repeated.
        const int n = width - x + 1;
        std::memcpy(window, row + x - 1, static_cast<size_t>(n));
        std::memset(window + n, row[width - 1], static_cast<size_t>(18 - n));
    } else {
        for (int i = 0; i < 18; ++i)
            window[i] = row[std::clamp(i - 1, 0, width - 1)];
    }
    return {load(window), load(window + 1), load(window + 2)};
}

// Samples x - 1 to x + 16 of a row with the edge samples replicated; the
// direct loads stay inside the row.
inline Triple loadTriple(const uint8_t* row, int x, int width)
{
    if (x >= 1 && x + 17 <= width) [[likely]]
        return {load(row + x - 1), load(row + x), load(row + x + 1)};
    return loadEdgeTriple(row, x, width);
}

inline void storePart(uint8_t* p, __m128i v, int n)
{
    if (n == 16) {
        store(p, v);
        return;
    }
    uint8_t buffer[16];
    store(buffer, v);
    std::memcpy(p, buffer, static_cast<size_t>(n));
}

// Runs a 3 x 3 kernel with replicated edges. A chunk's results and its
// unfiltered samples (for the line buffer) are stored only after the next
// chunk has loaded its neighbours, so every load sees unfiltered samples.
// emit(row, x, result, count) stores the results of count samples at x.
template <class Kernel, class Emit>
void filterRows(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* line, int width, int height,
                Kernel kernel, Emit emit)
{
    if (width <= 0 || height <= 0 || !line)
        return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* cur = rowAt(src, srcPitch, r);
        const uint8_t* above = r == 0 ? cur : line;
        const uint8_t* below = r + 1 < height ? rowAt(src, srcPitch, r + 1) : cur;
        uint8_t* out = rowAt(dst, dstPitch, r);
        __m128i pendingResult = _mm_setzero_si128(), pendingCentre = _mm_setzero_si128();
        int pendingX = -1, pendingCount = 0;
        for (int x = 0; x < width; x += 16) {
            const Triple a = loadTriple(above, x, width), c = loadTriple(cur, x, width),
                         b = loadTriple(below, x, width);
            if (pendingX >= 0) {
                emit(r, out, pendingX, pendingResult, pendingCount);
                storePart(line + pendingX, pendingCentre, pendingCount);
            }
            pendingResult = kernel(a, c, b);
            pendingCentre = c.centre;
            pendingX = x;
            pendingCount = std::min(16, width - x);
        }
        emit(r, out, pendingX, pendingResult, pendingCount);
        storePart(line + pendingX, pendingCentre, pendingCount);
    }
}

inline __m128i loadPart(const uint8_t* p, int n)
{
    if (n == 16)
        return load(p);
    uint8_t buffer[16] = {};
    std::memcpy(buffer, p, static_cast<size_t>(n));
    return load(buffer);
}

// The kernels are types, not functions, so that filterRows inlines them.
struct Cross {
    __m128i operator()(const Triple& a, const Triple& c, const Triple& b) const
    {
        return avg(avg(avg(a.centre, b.centre), c.centre), avg(avg(c.left, c.right), c.centre));
    }
};

struct Binomial {
    __m128i operator()(const Triple& a, const Triple& c, const Triple& b) const
    {
        const __m128i above = avg(avg(a.left, a.right), a.centre);
        const __m128i centre = avg(avg(c.left, c.right), c.centre);
        const __m128i below = avg(avg(b.left, b.right), b.centre);
        return avg(avg(above, below), centre);
    }
};

// Stores filtered samples as they are.
struct StorePlain {
    void operator()(int, uint8_t* out, int x, __m128i v, int n) const { storePart(out + x, v, n); }
};

// The blend of 16 samples c with their history p (see PlaneBlendPrevious).
struct Blender {
    __m128i s1, s2, never1, never2;
    Blender(int strength1, int strength2)
        // d <= s for a byte d: the saturated d - s is 0 (s clamped into
        // 0..255; a negative s never holds, which an all-ones mask of "never"
        // expresses).
        : s1(_mm_set1_epi8(static_cast<char>(std::clamp(strength1, 0, 255)))),
          s2(_mm_set1_epi8(static_cast<char>(std::clamp(strength2, 0, 255)))),
          never1(_mm_set1_epi8(strength1 < 0 ? -1 : 0)), never2(_mm_set1_epi8(strength2 < 0 ? -1 : 0))
    {
    }
    __m128i operator()(__m128i cv, __m128i pv) const
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i d = _mm_or_si128(_mm_subs_epu8(cv, pv), _mm_subs_epu8(pv, cv));
        const __m128i v = _mm_subs_epu8(avg(cv, pv), _mm_set1_epi8(1));
        const __m128i within1 = _mm_andnot_si128(never1, _mm_cmpeq_epi8(_mm_subs_epu8(d, s1), zero));
        const __m128i within2 = _mm_andnot_si128(never2, _mm_cmpeq_epi8(_mm_subs_epu8(d, s2), zero));
        __m128i result = _mm_or_si128(_mm_and_si128(within2, avg(cv, v)), _mm_andnot_si128(within2, cv));
        return _mm_or_si128(_mm_and_si128(within1, avg(pv, v)), _mm_andnot_si128(within1, result));
    }
};

// Blends spatially filtered samples with the history and stores the result
// in plane and history.
struct StoreBlended {
    Blender blend;
    uint8_t* history;
    int historyPitch;
    void operator()(int r, uint8_t* out, int x, __m128i v, int n) const
    {
        uint8_t* p = rowAt(history, historyPitch, r) + x;
        const __m128i result = blend(v, loadPart(p, n));
        storePart(out + x, result, n);
        storePart(p, result, n);
    }
};

void blendRows(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int width, int height, int strength1,
               int strength2)
{
    const Blender blend(strength1, strength2);
    for (int r = 0; r < height; ++r) {
        uint8_t* c = rowAt(plane, pitch, r);
        uint8_t* p = rowAt(history, historyPitch, r);
        for (int x = 0; x < width; x += 16) {
            const int n = std::min(16, width - x);
            const __m128i result = blend(loadPart(c + x, n), loadPart(p + x, n));
            storePart(c + x, result, n);
            storePart(p + x, result, n);
        }
    }
}

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

void recursiveBlock(uint8_t* block, int pitch, uint8_t* history, int historyPitch, int32_t* entry, int stride,
                    int strength1, int strength2, int strength3)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int r = 0; r < 8; ++r) {
        const __m128i c = _mm_unpacklo_epi8(load8(rowAt(block, pitch, r)), zero);
        const __m128i h = _mm_unpacklo_epi8(load8(rowAt(history, historyPitch, r)), zero);
        const __m128i d = _mm_sub_epi16(h, c);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t measure = _mm_cvtsi128_si32(sum);
    *entry = measure;
    const int32_t o = (entry[-stride] + 4 * measure + entry[stride] + entry[-1] + entry[1] + 4) >> 3;
    const __m128i one = _mm_set1_epi8(1);
    for (int r = 0; r < 8; ++r) {
        uint8_t* cp = rowAt(block, pitch, r);
        uint8_t* hp = rowAt(history, historyPitch, r);
        const __m128i c = load8(cp), h = load8(hp);
        if (o < strength1) {
            const __m128i v = avg(h, _mm_subs_epu8(avg(avg(c, h), h), one));
            store8(cp, v);
            store8(hp, v);
        } else if (o < strength2) {
            const __m128i v = avg(h, _mm_subs_epu8(avg(c, h), one));
            store8(cp, v);
            store8(hp, v);
        } else if (o < strength3) {
            const __m128i v = avg(h, c);
            store8(cp, v);
            store8(hp, v);
        } else {
            store8(hp, c);
        }
    }
}

// The band of a block's measure o: 0 to 2 for below strength1 to 3, 3 for none.
inline int recursiveBand(int32_t o, int strength1, int strength2, int strength3)
{
    return o < strength1 ? 0 : o < strength2 ? 1 : o < strength3 ? 2 : 3;
}

// All ones in the 8 bytes of each block whose band is b.
inline __m128i bandMask(int band0, int band1, int b)
{
    return _mm_set_epi64x(band1 == b ? -1 : 0, band0 == b ? -1 : 0);
}

// Two blocks side by side, 16 samples a row: the measures of both are taken
// with one widening of the absolute differences per row, the table entries
// and bands follow in block order as in RecursiveFilterBlock, and each row
// takes the result of its block's band.
void recursiveBlockPair(uint8_t* block, int pitch, uint8_t* history, int historyPitch, int32_t* entry, int stride,
                        int strength1, int strength2, int strength3)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum0 = zero, sum1 = zero;
    for (int r = 0; r < 8; ++r) {
        const __m128i c = load(rowAt(block, pitch, r)), h = load(rowAt(history, historyPitch, r));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(c, h), _mm_subs_epu8(h, c));
        const __m128i d0 = _mm_unpacklo_epi8(d, zero), d1 = _mm_unpackhi_epi8(d, zero);
        sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(d0, d0));
        sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(d1, d1));
    }
    __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(sum0, sum1), _mm_unpackhi_epi64(sum0, sum1));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t measure0 = _mm_cvtsi128_si32(sums), measure1 = _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    entry[0] = measure0;
    const int32_t o0 = (entry[-stride] + 4 * measure0 + entry[stride] + entry[-1] + entry[1] + 4) >> 3;
    entry[1] = measure1;
    const int32_t o1 = (entry[1 - stride] + 4 * measure1 + entry[1 + stride] + entry[0] + entry[2] + 4) >> 3;
    const int band0 = recursiveBand(o0, strength1, strength2, strength3);
    const int band1 = recursiveBand(o1, strength1, strength2, strength3);
    const __m128i strong = bandMask(band0, band1, 0), middle = bandMask(band0, band1, 1),
                  weak = bandMask(band0, band1, 2), none = bandMask(band0, band1, 3);
    const __m128i one = _mm_set1_epi8(1);
    for (int r = 0; r < 8; ++r) {
        uint8_t* cp = rowAt(block, pitch, r);
        uint8_t* hp = rowAt(history, historyPitch, r);
        const __m128i c = load(cp), h = load(hp);
        const __m128i a = avg(c, h);
        const __m128i v0 = avg(h, _mm_subs_epu8(avg(a, h), one)), v1 = avg(h, _mm_subs_epu8(a, one));
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_and_si128(strong, v0), _mm_and_si128(middle, v1)),
                                       _mm_or_si128(_mm_and_si128(weak, a), _mm_and_si128(none, c)));
        store(cp, v);
        store(hp, v);
    }
}

} // namespace

void PlaneSpatialFilter1Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height)
{
    filterRows(dst, dstPitch, src, srcPitch, lineBuffer, width, height, Cross{}, StorePlain{});
}

void PlaneSpatialFilter2Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height)
{
    filterRows(dst, dstPitch, src, srcPitch, lineBuffer, width, height, Binomial{}, StorePlain{});
}

// The spatial filter and the blend in one sweep: each chunk's filtered
// samples are blended with the history as they are stored.
void PlaneBlendPreviousSpatialSse2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, uint8_t* lineBuffer,
                                   int width, int height, int strength1, int strength2, int spatialMode)
{
    const StoreBlended store{Blender(strength1, strength2), history, historyPitch};
    if (spatialMode == SPATIAL_CROSS && lineBuffer)
        filterRows(plane, pitch, plane, pitch, lineBuffer, width, height, Cross{}, store);
    else if (spatialMode == SPATIAL_BINOMIAL && lineBuffer)
        filterRows(plane, pitch, plane, pitch, lineBuffer, width, height, Binomial{}, store);
    else
        blendRows(plane, pitch, history, historyPitch, width, height, strength1, strength2);
}

void PlaneRecursiveFilterSse2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int32_t* table,
                              int width, int height, int strength1, int strength2, int strength3)
{
    const int stride = RecursiveFilterTableStride(width);
    const int blocks = width / 8;
    for (int by = 0; by < height / 8; ++by) {
        int bx = 0;
        for (; bx + 2 <= blocks; bx += 2)
            recursiveBlockPair(rowAt(plane, pitch, 8 * by) + 8 * bx, pitch,
                               rowAt(history, historyPitch, 8 * by) + 8 * bx, historyPitch,
                               table + stride * (by + 1) + bx, stride, strength1, strength2, strength3);
        if (bx < blocks)
            recursiveBlock(rowAt(plane, pitch, 8 * by) + 8 * bx, pitch, rowAt(history, historyPitch, 8 * by) + 8 * bx,
                           historyPitch, table + stride * (by + 1) + bx, stride, strength1, strength2, strength3);
    }
}

#endif
