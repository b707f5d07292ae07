// AVX2 form of the frame motion compensation; the same bytes as the plain
// form. The four-sample modes (3, and 7 with the destination) of the luma
// block and of both chroma blocks add the sample pairs of each reference row
// once in 16-bit lanes and share them between the two output rows they
// touch; two output rows are packed and stored from one register. The other
// modes are the SSE2 form's. The top-field form does the same over every
// second line. Only the functions marked with the target
// attribute use AVX2; the selector returns this form only when the
// processor has it.
#include "video/blocks/MotionCompensation.h"

#if OX_SIMD_X86

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "video/blocks/MotionCompensationFrame.h"

#define OX_AVX2 __attribute__((target("avx2")))

namespace {

using oxvideo::chromaFrame;
using oxvideo::lumaFrame;
using oxvideo::pairRow;

// a + b of the 16 samples at p and the 16 one to the right, in 16-bit lanes.
OX_AVX2 inline __m256i lumaPairSums(const uint8_t* p)
{
    return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1))));
}

// The same for Cb's 8 samples at u (low lane) and Cr's 8 at v (high lane).
OX_AVX2 inline __m256i chromaPairSums(const uint8_t* u, const uint8_t* v)
{
    return _mm256_add_epi16(_mm256_cvtepu8_epi16(pairRow(u, v)), _mm256_cvtepu8_epi16(pairRow(u + 1, v + 1)));
}

// (a + b + c + d + 2) >> 2 from the pair sums of a row and of the row below.
OX_AVX2 inline __m256i meanOfFour(__m256i upper, __m256i lower)
{
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(upper, lower), _mm256_set1_epi16(2)), 2);
}

// Luma mode 3, or 7 when Average: 16 rows of 16 samples, two rows a step.
template <bool Average>
OX_AVX2 void lumaFour(uint8_t* dst, const uint8_t* ref, int pitch)
{
    const ptrdiff_t p = pitch;
    __m256i upper = lumaPairSums(ref);
#pragma GCC unroll 8
    for (int r = 0; r < 16; r += 2) {
        const __m256i middle = lumaPairSums(ref + p), lower = lumaPairSums(ref + 2 * p);
        // The pack leaves 8-byte halves in the order (r low, r + 1 low, r high,
        // r + 1 high); the permute makes it row r, then row r + 1.
        __m256i rows =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(meanOfFour(upper, middle), meanOfFour(middle, lower)), 0xD8);
        if (Average)
            rows = _mm256_avg_epu8(rows, _mm256_inserti128_si256(
                                             _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(dst))),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(dst + p)), 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(rows));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + p), _mm256_extracti128_si256(rows, 1));
        upper = lower;
        ref += 2 * p;
        dst += 2 * p;
    }
}

// Stores the low 8 bytes at p and the high 8 at p + pitch.
inline void storeTwoRows(uint8_t* p, ptrdiff_t pitch, __m128i rows)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), rows);
    oxvideo::storeHigh(p + pitch, rows);
}

// Chroma mode 3, or 7 when Average: both 8 x 8 blocks, two rows a step.
template <bool Average>
OX_AVX2 void chromaFour(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t p = pitch;
    __m256i upper = chromaPairSums(refU, refV);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i middle = chromaPairSums(refU + p, refV + p);
        const __m256i lower = chromaPairSums(refU + 2 * p, refV + 2 * p);
        // Cb rows r and r + 1 in the low lane, Cr rows r and r + 1 in the high.
        __m256i rows = _mm256_packus_epi16(meanOfFour(upper, middle), meanOfFour(middle, lower));
        if (Average)
            rows = _mm256_avg_epu8(rows, _mm256_inserti128_si256(_mm256_castsi128_si256(pairRow(dstU, dstU + p)),
                                                                 pairRow(dstV, dstV + p), 1));
        storeTwoRows(dstU, p, _mm256_castsi256_si128(rows));
        storeTwoRows(dstV, p, _mm256_extracti128_si256(rows, 1));
        upper = lower;
        refU += 2 * p;
        refV += 2 * p;
        dstU += 2 * p;
        dstV += 2 * p;
    }
}

// The luma block of mode L and both chroma blocks of mode C in one function,
// everything inlined: the entry takes one table call instead of two, and
// nothing is kept across a call.
template <int L, int C>
OX_AVX2 __attribute__((flatten)) void lumaAndChroma(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                                    const uint8_t* refU, const uint8_t* refV, int lumaPitch,
                                                    int chromaPitch)
{
    if constexpr ((L & 3) == 3)
        lumaFour<(L & 4) != 0>(dstY, refY, lumaPitch);
    else
        lumaFrame<L>(dstY, refY, lumaPitch);
    if constexpr ((C & 3) == 3)
        chromaFour<(C & 4) != 0>(dstU, dstV, refU, refV, chromaPitch);
    else
        chromaFrame<C>(dstU, dstV, refU, refV, chromaPitch);
}

using FramePair = void (*)(uint8_t*, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int, int);

template <size_t... I>
constexpr std::array<FramePair, sizeof...(I)> framePairs(std::index_sequence<I...>)
{
    return {lumaAndChroma<int(I / 8), int(I % 8)>...};
}

// By luma mode * 8 + chroma mode.
constexpr std::array<FramePair, 64> kFramePairs = framePairs(std::make_index_sequence<64>());

// Top-field lines, luma mode 3 (or 7 when Average): output rows r and r + 1
// (frame lines 2r and 2r + 2) from the pair sums of frame lines 2r, 2r + 1,
// 2r + 2 and 2r + 3, in one register.
template <bool Average>
OX_AVX2 void lumaTopFour(uint8_t* dst, const uint8_t* ref, int pitch)
{
    const ptrdiff_t p = pitch;
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i first = meanOfFour(lumaPairSums(ref), lumaPairSums(ref + p));
        const __m256i second = meanOfFour(lumaPairSums(ref + 2 * p), lumaPairSums(ref + 3 * p));
        __m256i rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
        if (Average)
            rows = _mm256_avg_epu8(rows, _mm256_inserti128_si256(
                                             _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(dst))),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(dst + 2 * p)), 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(rows));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + 2 * p), _mm256_extracti128_si256(rows, 1));
        ref += 4 * p;
        dst += 4 * p;
    }
}

// Top-field lines of both chroma blocks, mode 3 (or 7 when Average): two
// output rows of each a step.
template <bool Average>
OX_AVX2 void chromaTopFour(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t p = pitch;
#pragma GCC unroll 2
    for (int r = 0; r < 4; r += 2) {
        const __m256i first = meanOfFour(chromaPairSums(refU, refV), chromaPairSums(refU + p, refV + p));
        const __m256i second =
            meanOfFour(chromaPairSums(refU + 2 * p, refV + 2 * p), chromaPairSums(refU + 3 * p, refV + 3 * p));
        // Cb rows r and r + 1 in the low lane, Cr rows r and r + 1 in the high.
        __m256i rows = _mm256_packus_epi16(first, second);
        if (Average)
            rows = _mm256_avg_epu8(rows, _mm256_inserti128_si256(_mm256_castsi128_si256(pairRow(dstU, dstU + 2 * p)),
                                                                 pairRow(dstV, dstV + 2 * p), 1));
        storeTwoRows(dstU, 2 * p, _mm256_castsi256_si128(rows));
        storeTwoRows(dstV, 2 * p, _mm256_extracti128_si256(rows, 1));
        refU += 4 * p;
        refV += 4 * p;
        dstU += 4 * p;
        dstV += 4 * p;
    }
}

template <int L, int C>
OX_AVX2 __attribute__((flatten)) void topFieldPair(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                                   const uint8_t* refU, const uint8_t* refV, int lumaPitch,
                                                   int chromaPitch)
{
    if constexpr ((L & 3) == 3)
        lumaTopFour<(L & 4) != 0>(dstY, refY, lumaPitch);
    else
        oxvideo::lumaTopField<L>(dstY, refY, lumaPitch);
    if constexpr ((C & 3) == 3)
        chromaTopFour<(C & 4) != 0>(dstU, dstV, refU, refV, chromaPitch);
    else
        oxvideo::chromaTopField<C>(dstU, dstV, refU, refV, chromaPitch);
}

template <size_t... I>
constexpr std::array<FramePair, sizeof...(I)> topFieldPairs(std::index_sequence<I...>)
{
    return {topFieldPair<int(I / 8), int(I % 8)>...};
}

// By luma mode * 8 + chroma mode.
constexpr std::array<FramePair, 64> kTopFieldPairs = topFieldPairs(std::make_index_sequence<64>());

} // namespace

void MotionCompensateTopFieldAvx2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                                  const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch,
                                  int lumaMode, int chromaMode)
{
    if ((reinterpret_cast<uintptr_t>(dstY) | static_cast<uintptr_t>(lumaPitch)) % 16 != 0) {
        MotionCompensateTopFieldC(dstY, dstU, dstV, refY, refU, refV, lumaPitch, chromaPitch, lumaMode, chromaMode);
        return;
    }
    kTopFieldPairs[(lumaMode & 7) * 8 + (chromaMode & 7)](dstY, dstU, dstV, refY, refU, refV, lumaPitch,
                                                          chromaPitch);
}

void MotionCompensateFrameAvx2(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, const uint8_t* refY,
                               const uint8_t* refU, const uint8_t* refV, int lumaPitch, int chromaPitch, int lumaMode,
                               int chromaMode)
{
    if ((reinterpret_cast<uintptr_t>(dstY) | static_cast<uintptr_t>(lumaPitch)) % 16 != 0) {
        MotionCompensateFrameC(dstY, dstU, dstV, refY, refU, refV, lumaPitch, chromaPitch, lumaMode, chromaMode);
        return;
    }
    kFramePairs[(lumaMode & 7) * 8 + (chromaMode & 7)](dstY, dstU, dstV, refY, refU, refV, lumaPitch, chromaPitch);
}

#endif
