// AVX2-level form of the picking of the half-size nearest row's sample
// pairs: eight columns a step, their 16 bytes shuffled out of three 16-byte
// loads by the plan's masks. Only the function marked with the target
// attribute uses the instructions; the dispatcher picks it only when the
// processor has AVX2.
#include "codecs/output/HalfNearest.h"

#if OX_SIMD_X86

#include <cstring>

#include <immintrin.h>

#define OX_AVX2 __attribute__((target("avx2")))

OX_AVX2 void GatherHalfNearestPairsAvx2(uint8_t* out, const uint8_t* row, const int* at, int n, const uint8_t* masks,
                                        const uint8_t* blocks)
{
    const int blockCount = n / 8;
    for (int b = 0; b < blockCount; ++b) {
        const int* a = at + 8 * b;
        uint8_t* o = out + 16 * b;
        if (!blocks[b]) {
            for (int j = 0; j < 8; ++j)
                std::memcpy(o + 2 * j, row + a[j], 2);
            continue;
        }
        const uint8_t* p = row + a[0];
        const auto* m = reinterpret_cast<const __m128i*>(masks + 48 * b);
        const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                               _mm_loadu_si128(m));
        const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                                _mm_loadu_si128(m + 1));
        const __m128i third = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                               _mm_loadu_si128(m + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(_mm_or_si128(first, second), third));
    }
    for (int x = 8 * blockCount; x < n; ++x)
        std::memcpy(out + 2 * x, row + at[x], 2);
}

#endif
