// SSE2 form of the 4:2:0 chroma upsampling, 16 source samples per step.
#include "video/convert/ChromaResample.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include "video/convert/ChromaResampleRows.h"
#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void storePair(uint8_t* d, __m128i even, __m128i odd)
{
    // Interleaves the two vectors, so d receives even[0], odd[0], even[1], odd[1] and so on, 32
    // bytes in all.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(even, odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(even, odd));
}

// The vector steps stop where the step's right neighbour leaves the row.
void doubleRow(uint8_t* d, const uint8_t* s, int width)
{
    const int cw = (width + 1) / 2;
    int i = 0;
    // The second load reads up to s[i + 16], so i + 16 must stay below cw. With cw = 17 one step
    // runs and sample 16 is left over; with cw = 16 none runs. At least one sample therefore
    // reaches the scalar tail, which handles the repeated edge.
    for (; i + 16 < cw; i += 16) {
        const __m128i a = load(s + i);
        storePair(d + 2 * i, a, _mm_avg_epu8(a, load(s + i + 1)));
    }
    oxvideo::doubleRowFrom(d, s, i, width);
}

} // namespace

void UpsampleChroma420Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    doubleRow(dst, src, width);
    for (int j = 0; j + 1 < ch; ++j) {
        const uint8_t* s0 = rowAt(src, srcPitch, j);
        const uint8_t* s1 = rowAt(src, srcPitch, j + 1);
        uint8_t* top = rowAt(dst, dstPitch, 2 * j + 1);
        uint8_t* bottom = rowAt(dst, dstPitch, 2 * j + 2);
        int i = 0;
        for (; i + 16 < cw; i += 16) {
            const __m128i f = load(s0 + i), g = load(s1 + i);
            const __m128i c = load(s0 + i + 1), e = load(s1 + i + 1);
            // _mm_avg_epu8 rounds as (a + b + 1) >> 1, like roundedMean, so nesting the averages
            // in the same order as rowPairFrom gives the same bytes. With f = 10 and g = 20, m is
            // 15, the top sample 13 and the bottom one 18.
            const __m128i m = _mm_avg_epu8(f, g);
            const __m128i m2 = _mm_avg_epu8(c, e);
            const __m128i topEven = _mm_avg_epu8(f, m);
            const __m128i bottomEven = _mm_avg_epu8(g, m);
            storePair(top + 2 * i, topEven, _mm_avg_epu8(topEven, _mm_avg_epu8(c, m2)));
            storePair(bottom + 2 * i, bottomEven, _mm_avg_epu8(bottomEven, _mm_avg_epu8(e, m2)));
        }
        oxvideo::rowPairFrom(top, bottom, s0, s1, i, width);
    }
    // For an odd height this replaces the bottom row of the last pair, so it has to come after the
    // loop.
    doubleRow(rowAt(dst, dstPitch, height - 1), rowAt(src, srcPitch, ch - 1), width);
}

#endif
