// AVX2 form of the frame motion compensation; the same bytes as the plain
// form. The four-sample modes (3, and 7 with the destination) of the luma
// block and of both chroma blocks add the sample pairs of each reference row
// once in 16-bit lanes and share them between the two output rows they
// touch; two output rows are packed and stored from one register. The other
// modes are the SSE2 form's. The top-field form takes the four-sample modes
// in byte operations, two output rows (frame lines two apart) a register,
// since no reference row serves two of its output rows. Only the functions
// marked with the target attribute use AVX2; the selector returns this form
// only when the processor has it.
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

// Two 16-byte rows in one register: the row at lo in the low lane, hi in the high.
OX_AVX2 inline __m256i twoRows(const uint8_t* lo, const uint8_t* hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// (a + b + c + d + 2) >> 2 per byte, exactly, in byte operations (as the
// SSE2 form's mean of four, 32 bytes at once).
OX_AVX2 inline __m256i meanOfFourBytes(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i ab = _mm256_avg_epu8(a, b), cd = _mm256_avg_epu8(c, d);
    const __m256i roundedUp = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i excess =
        _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(ab, cd), roundedUp), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), excess);
}

// Top-field lines, luma mode 3 (or 7 when Average): output rows r and r + 1
// (frame lines 2r and 2r + 2) in one register, each the mean of four with
// the frame line below it.
template <bool Average>
OX_AVX2 inline void lumaTopFour(uint8_t* dst, const uint8_t* ref, int pitch)
{
    const ptrdiff_t p = pitch;
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* a = ref + 2 * r * p;
        uint8_t* d = dst + 2 * r * p;
        __m256i v = meanOfFourBytes(twoRows(a, a + 2 * p), twoRows(a + 1, a + 2 * p + 1), twoRows(a + p, a + 3 * p),
                                    twoRows(a + p + 1, a + 3 * p + 1));
        if (Average)
            v = _mm256_avg_epu8(v, twoRows(d, d + 2 * p));
        _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 2 * p), _mm256_extracti128_si256(v, 1));
    }
}

// Cb and Cr rows at (u, v) (low lane) and (u + step, v + step) (high lane),
// 8 bytes each: Cb in the low and Cr in the high half of each lane.
OX_AVX2 inline __m256i chromaTwoRows(const uint8_t* u, const uint8_t* v, ptrdiff_t step)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pairRow(u, v)), pairRow(u + step, v + step), 1);
}

// Top-field lines of both chroma blocks, mode 3 (or 7 when Average): output
// rows r and r + 1 of Cb and Cr in one register.
template <bool Average>
OX_AVX2 inline void chromaTopFour(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t p = pitch;
#pragma GCC unroll 2
    for (int r = 0; r < 4; r += 2) {
        const uint8_t* u = refU + 2 * r * p;
        const uint8_t* v = refV + 2 * r * p;
        __m256i s = meanOfFourBytes(chromaTwoRows(u, v, 2 * p), chromaTwoRows(u + 1, v + 1, 2 * p),
                                    chromaTwoRows(u + p, v + p, 2 * p), chromaTwoRows(u + p + 1, v + p + 1, 2 * p));
        uint8_t* du = dstU + 2 * r * p;
        uint8_t* dv = dstV + 2 * r * p;
        if (Average)
            s = _mm256_avg_epu8(s, chromaTwoRows(du, dv, 2 * p));
        const __m128i first = _mm256_castsi256_si128(s), second = _mm256_extracti128_si256(s, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), first);
        oxvideo::storeHigh(dv, first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du + 2 * p), second);
        oxvideo::storeHigh(dv + 2 * p, second);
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
