// SSE2 form of the chroma row averaging of raw JPEG rows; gives the plain
// form's bytes.
#include "codecs/jpeg/JpegDecoder.h"

#if OX_SIMD_X86

#include <emmintrin.h>

void AverageChromaRowsSse2(uint8_t* out, const uint8_t* first, const uint8_t* second, int count)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(a, b));
    }
    for (; x < count; ++x)
        out[x] = static_cast<uint8_t>((first[x] + second[x] + 1) >> 1);
}

#endif
