// The SSE2 pieces of the motion compensation that its SSE2 and AVX2 forms
// share: row loads, the exact four-sample mean in byte operations, the block
// loops and the frame and top-field forms of one luma block and of both
// chroma blocks.
// Internal linkage, so each form's unit keeps its own copy. Internal to video/.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace oxvideo {
namespace {

// Loads and stores of one row: 16 bytes (luma, destination aligned) or 8.
template <int Width>
struct Row;

template <>
struct Row<16> {
    static __m128i ref(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i dst(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
};

template <>
struct Row<8> {
    static __m128i ref(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static __m128i dst(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
};

// (a + b + c + d + 2) >> 2 per byte, exactly, in byte operations: the
// rounded average of the two pair averages is one too high where a pair
// average rounded up and the two pair averages differ in their lowest bit.
inline __m128i mean4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_avg_epu8(a, b), cd = _mm_avg_epu8(c, d);
    const __m128i roundedUp = _mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i excess = _mm_and_si128(_mm_and_si128(_mm_xor_si128(ab, cd), roundedUp), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), excess);
}

template <int Mode, int Width, int Rows>
void block(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int lineOffset, int rows)
{
    using R = Row<Width>;
    const int n = Rows > 0 ? Rows : rows;
#pragma GCC unroll 16
    for (int r = 0; r < n; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* a = ref + static_cast<ptrdiff_t>(r) * refPitch;
        const uint8_t* c = a + lineOffset;
        __m128i p;
        switch (Mode & 3) {
        case 0:
            p = R::ref(a);
            break;
        case 1:
            p = _mm_avg_epu8(R::ref(a), R::ref(c));
            break;
        case 2:
            p = _mm_avg_epu8(R::ref(a), R::ref(a + 1));
            break;
        default:
            p = mean4(R::ref(a), R::ref(a + 1), R::ref(c), R::ref(c + 1));
            break;
        }
        if (Mode & 4)
            p = _mm_avg_epu8(p, R::dst(d));
        R::store(d, p);
    }
}

// Vertical modes whose line offset is the pitch: each reference row is
// loaded once and serves as the lower row of the row above it.
template <int Mode, int Width, int Rows>
void blockNextRow(uint8_t* dst, int dstPitch, const uint8_t* ref, int refPitch, int rows)
{
    using R = Row<Width>;
    const int n = Rows > 0 ? Rows : rows;
    __m128i a = R::ref(ref), b = (Mode & 2) ? R::ref(ref + 1) : a;
#pragma GCC unroll 16
    for (int r = 0; r < n; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        const uint8_t* c = ref + static_cast<ptrdiff_t>(r + 1) * refPitch;
        const __m128i cNext = R::ref(c), dNext = (Mode & 2) ? R::ref(c + 1) : cNext;
        __m128i p = (Mode & 2) ? mean4(a, b, cNext, dNext) : _mm_avg_epu8(a, cNext);
        if (Mode & 4)
            p = _mm_avg_epu8(p, R::dst(d));
        R::store(d, p);
        a = cNext;
        b = dNext;
    }
}

// Both chroma blocks at once: Cb in the low, Cr in the high 8 bytes.
inline __m128i pairRow(const uint8_t* u, const uint8_t* v)
{
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(low), reinterpret_cast<const __m64*>(v)));
}

// Stores the high 8 bytes of v at p (movhps: no alignment asked).
inline void storeHigh(uint8_t* p, __m128i v)
{
    _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}

// Frame prediction of 16 luma rows, each line offset the pitch. Modes
// without a vertical half sample address four rows from one base, which
// steps once per four rows.
template <int Mode>
void lumaFrame(uint8_t* dst, const uint8_t* ref, int pitch)
{
    if constexpr ((Mode & 1) != 0) {
        blockNextRow<Mode, 16, 16>(dst, pitch, ref, pitch, 16);
    } else {
        const ptrdiff_t p = pitch;
        const ptrdiff_t offsets[4] = {0, p, 2 * p, 3 * p};
        // Not unrolled: unrolled, the compiler steps a pointer per row.
#pragma GCC unroll 1
        for (int group = 0; group < 4; ++group) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const uint8_t* a = ref + offsets[k];
                uint8_t* d = dst + offsets[k];
                __m128i v = Row<16>::ref(a);
                if (Mode & 2)
                    v = _mm_avg_epu8(v, Row<16>::ref(a + 1));
                if (Mode & 4)
                    v = _mm_avg_epu8(v, Row<16>::dst(d));
                Row<16>::store(d, v);
            }
            ref += 4 * p;
            dst += 4 * p;
        }
    }
}

// Both 8-row chroma blocks of a frame, the pointers stepped by the one pitch
// in registers: each reference row pair is loaded once.
template <int Mode>
void chromaFrame(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t step = pitch;
    __m128i a = pairRow(refU, refV);
    __m128i b = (Mode & 2) ? pairRow(refU + 1, refV + 1) : a;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        __m128i p;
        if constexpr ((Mode & 1) != 0) {
            refU += step;
            refV += step;
            const __m128i c = pairRow(refU, refV);
            const __m128i d = (Mode & 2) ? pairRow(refU + 1, refV + 1) : c;
            p = (Mode & 2) ? mean4(a, b, c, d) : _mm_avg_epu8(a, c);
            a = c;
            b = d;
        } else {
            p = (Mode & 2) ? _mm_avg_epu8(a, b) : a;
            refU += step;
            refV += step;
            if (r < 7) {
                a = pairRow(refU, refV);
                b = (Mode & 2) ? pairRow(refU + 1, refV + 1) : a;
            }
        }
        if (Mode & 4)
            p = _mm_avg_epu8(p, pairRow(dstU, dstV));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstU), p);
        storeHigh(dstV, p);
        dstU += step;
        dstV += step;
    }
}

// The top-field lines of a frame's luma block: 8 rows two frame lines
// apart, the frame line below each its vertical half sample.
template <int Mode>
void lumaTopField(uint8_t* dst, const uint8_t* ref, int pitch)
{
    block<Mode, 16, 8>(dst, 2 * pitch, ref, 2 * pitch, pitch, 8);
}

// The top-field lines of both chroma blocks of a frame: 4 rows of each, Cb
// in the low and Cr in the high 8 bytes.
template <int Mode>
void chromaTopField(uint8_t* dstU, uint8_t* dstV, const uint8_t* refU, const uint8_t* refV, int pitch)
{
    const ptrdiff_t p = pitch;
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        const uint8_t* u = refU + 2 * r * p;
        const uint8_t* v = refV + 2 * r * p;
        __m128i s;
        switch (Mode & 3) {
        case 0:
            s = pairRow(u, v);
            break;
        case 1:
            s = _mm_avg_epu8(pairRow(u, v), pairRow(u + p, v + p));
            break;
        case 2:
            s = _mm_avg_epu8(pairRow(u, v), pairRow(u + 1, v + 1));
            break;
        default:
            s = mean4(pairRow(u, v), pairRow(u + 1, v + 1), pairRow(u + p, v + p), pairRow(u + p + 1, v + p + 1));
            break;
        }
        uint8_t* du = dstU + 2 * r * p;
        uint8_t* dv = dstV + 2 * r * p;
        if (Mode & 4)
            s = _mm_avg_epu8(s, pairRow(du, dv));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(du), s);
        storeHigh(dv, s);
    }
}

} // namespace
} // namespace oxvideo
