// AVX2 form of the inverse DCT; the same bytes as IdctC. The row pass takes
// two rows per operation, the two rows of each coefficient table (0 and 4,
// 1 and 7, 2 and 6, 3 and 5); the column pass is the SSE2 form's. Only the
// functions marked with the target attribute use AVX2; the selector returns
// this form only when the processor has it.
#include "video/Idct.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include "video/IdctPasses.h"

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

using oxvideo::kIdctRounders;
using oxvideo::kIdctTableOfRow;
using oxvideo::kRowMultipliers;

// The row multipliers of each table twice, one copy for each row of a pair.
struct alignas(32) PairMultipliers {
    int16_t v[4][16];
};

constexpr PairMultipliers pairMultipliers(const oxvideo::RowMultipliers& m)
{
    PairMultipliers p{};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            p.v[k][i] = m.v[k][i % 8];
    return p;
}

constexpr PairMultipliers kPairMultipliers[4] = {pairMultipliers(kRowMultipliers[0]), pairMultipliers(kRowMultipliers[1]),
                                                 pairMultipliers(kRowMultipliers[2]), pairMultipliers(kRowMultipliers[3])};

// Rows r0 and r1 (one table) in place; two zero rows give their rounders
// >> 11 without the multiplies.
template <int r0, int r1>
OX_AVX2 inline void rowPair(int16_t* block, __m128i* x)
{
    static_assert(kIdctTableOfRow[r0] == kIdctTableOfRow[r1]);
    __m128i* first = reinterpret_cast<__m128i*>(block + 8 * r0);
    __m128i* second = reinterpret_cast<__m128i*>(block + 8 * r1);
    const __m128i a = _mm_loadu_si128(first), b = _mm_loadu_si128(second);
    if (_mm_testz_si128(_mm_or_si128(a, b), _mm_or_si128(a, b))) {
        x[r0] = _mm_set1_epi16(static_cast<int16_t>(kIdctRounders[r0] >> 11));
        x[r1] = _mm_set1_epi16(static_cast<int16_t>(kIdctRounders[r1] >> 11));
    } else {
        const __m256i* M = reinterpret_cast<const __m256i*>(kPairMultipliers[kIdctTableOfRow[r0]].v);
        const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
        // (x0, x4), (x1, x5), (x2, x6), (x3, x7) as 32-bit lanes of each row.
        const __m256i pairs = _mm256_unpacklo_epi16(rows, _mm256_srli_si256(rows, 8));
        const __m256i x04 = _mm256_shuffle_epi32(pairs, 0x00), x15 = _mm256_shuffle_epi32(pairs, 0x55);
        const __m256i x26 = _mm256_shuffle_epi32(pairs, 0xAA), x37 = _mm256_shuffle_epi32(pairs, 0xFF);
        __m256i sa = _mm256_add_epi32(_mm256_madd_epi16(x04, _mm256_load_si256(M + 0)),
                                      _mm256_madd_epi16(x26, _mm256_load_si256(M + 1)));
        sa = _mm256_add_epi32(sa, _mm256_setr_epi32(kIdctRounders[r0], kIdctRounders[r0], kIdctRounders[r0],
                                                    kIdctRounders[r0], kIdctRounders[r1], kIdctRounders[r1],
                                                    kIdctRounders[r1], kIdctRounders[r1]));
        const __m256i sb = _mm256_add_epi32(_mm256_madd_epi16(x15, _mm256_load_si256(M + 2)),
                                            _mm256_madd_epi16(x37, _mm256_load_si256(M + 3)));
        const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(sa, sb), 11);                                // y0..y3
        const __m256i high = _mm256_shuffle_epi32(_mm256_srai_epi32(_mm256_sub_epi32(sa, sb), 11), 0x1B); // y4..y7
        const __m256i both = _mm256_packs_epi32(low, high);
        x[r0] = _mm256_castsi256_si128(both);
        x[r1] = _mm256_extracti128_si256(both, 1);
    }
    _mm_storeu_si128(first, x[r0]);
    _mm_storeu_si128(second, x[r1]);
}

} // namespace

OX_AVX2 void IdctAvx2(int16_t* block, uint8_t* dst, int stride, int add)
{
    __m128i x[8];
    rowPair<0, 4>(block, x);
    rowPair<1, 7>(block, x);
    rowPair<2, 6>(block, x);
    rowPair<3, 5>(block, x);
    oxvideo::idctColumns(x, dst, stride, add);
}

#endif
