// Saturating 16/32-bit fixed-point operators of the speech and wideband
// audio decoders. Every operator saturates exactly as the codecs' bit-exact
// arithmetic defines it; the overflow flag is per thread so that decoders on
// different threads never see each other's overflows.
#pragma once

#include <cassert>
#include <cstdint>

namespace fixedpoint {

using Word16 = int16_t;
using Word32 = int32_t;

constexpr Word16 kMax16 = 0x7fff;
constexpr Word16 kMin16 = -0x8000;
constexpr Word32 kMax32 = 0x7fffffff;
constexpr Word32 kMin32 = INT32_MIN;

// Set by an operator that saturated; the synthesis filter tests and clears it.
inline thread_local bool tlsOverflow = false;

// An in-range value leaves tlsOverflow as it was, so one test after a run of operators tells
// whether this clamped anywhere in the run. 40000 gives 32767 and sets the flag.
inline Word16 saturate(Word32 v)
{
    if (v > kMax16) {
        tlsOverflow = true;
        return kMax16;
    }
    if (v < kMin16) {
        tlsOverflow = true;
        return kMin16;
    }
    return static_cast<Word16>(v);
}

inline Word16 add(Word16 a, Word16 b) { return saturate(static_cast<Word32>(a) + b); }
inline Word16 sub(Word16 a, Word16 b) { return saturate(static_cast<Word32>(a) - b); }
// The negative of -32768 does not fit 16 bits, so abs_s and negate give 32767 for it; neither
// touches tlsOverflow.
inline Word16 abs_s(Word16 a) { return a == kMin16 ? kMax16 : static_cast<Word16>(a < 0 ? -a : a); }
inline Word16 negate(Word16 a) { return a == kMin16 ? kMax16 : static_cast<Word16>(-a); }
inline Word16 extract_h(Word32 v) { return static_cast<Word16>(v >> 16); }
inline Word16 extract_l(Word32 v) { return static_cast<Word16>(v); }
inline Word32 L_deposit_h(Word16 a) { return static_cast<Word32>(static_cast<uint32_t>(static_cast<int32_t>(a)) << 16); }
inline Word32 L_deposit_l(Word16 a) { return a; }

// Declared ahead because shl and shr pass negative counts to each other.
inline Word16 shr(Word16 a, Word16 n);

inline Word16 shl(Word16 a, Word16 n)
{
    if (n < 0)
        return shr(a, static_cast<Word16>(-n));
    if (n > 15)
        return a == 0 ? 0 : saturate(a > 0 ? kMax32 : kMin32);
    // A multiplication keeps this defined for negative a, and with n at most 15 the product's
    // magnitude stays within 2^30. For a = 3 and n = 14, 49152 is clamped to 32767.
    const Word32 r = static_cast<Word32>(a) * (1 << n);
    return saturate(r);
}

inline Word16 shr(Word16 a, Word16 n)
{
    if (n < 0)
        return shl(a, static_cast<Word16>(-n));
    if (n >= 15)
        return a < 0 ? -1 : 0;
    return static_cast<Word16>(a >> n);
}

inline Word16 mult(Word16 a, Word16 b)
{
    // Q15 product: 16384 * 16384 (0.5 * 0.5) gives 8192 (0.25). Only -32768 * -32768 leaves the
    // range, as 32768, and is clamped.
    return saturate((static_cast<Word32>(a) * b) >> 15);
}

inline Word16 mult_r(Word16 a, Word16 b)
{
    return saturate((static_cast<Word32>(a) * b + 0x4000) >> 15);
}

inline Word32 L_mult(Word16 a, Word16 b)
{
    const Word32 p = static_cast<Word32>(a) * b;
    // Doubling overflows for one pair of inputs, both -32768, whose product is exactly 2^30.
    if (p == 0x40000000) {
        tlsOverflow = true;
        return kMax32;
    }
    return p * 2;
}

inline Word32 L_add(Word32 a, Word32 b)
{
    const int64_t s = static_cast<int64_t>(a) + b;
    if (s > kMax32) {
        tlsOverflow = true;
        return kMax32;
    }
    if (s < kMin32) {
        tlsOverflow = true;
        return kMin32;
    }
    return static_cast<Word32>(s);
}

inline Word32 L_sub(Word32 a, Word32 b)
{
    const int64_t s = static_cast<int64_t>(a) - b;
    if (s > kMax32) {
        tlsOverflow = true;
        return kMax32;
    }
    if (s < kMin32) {
        tlsOverflow = true;
        return kMin32;
    }
    return static_cast<Word32>(s);
}

// Saturation happens at each accumulation, not once at the end, so reordering the terms of a sum
// can change its result.
inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) { return L_add(acc, L_mult(a, b)); }
inline Word32 L_msu(Word32 acc, Word16 a, Word16 b) { return L_sub(acc, L_mult(a, b)); }
inline Word32 L_negate(Word32 a) { return a == kMin32 ? kMax32 : -a; }
inline Word32 L_abs(Word32 a) { return a == kMin32 ? kMax32 : (a < 0 ? -a : a); }

inline Word32 L_shr(Word32 a, Word16 n);

inline Word32 L_shl(Word32 a, Word16 n)
{
    if (n <= 0)
        return L_shr(a, static_cast<Word16>(-n));
    for (; n > 0; --n) {
        // Tested before each doubling, so the first one that would overflow ends the loop with the
        // limit.
        if (a > 0x3fffffff) {
            tlsOverflow = true;
            return kMax32;
        }
        if (a < -0x40000000) {
            tlsOverflow = true;
            return kMin32;
        }
        a *= 2;
    }
    return a;
}

inline Word32 L_shr(Word32 a, Word16 n)
{
    if (n < 0)
        return L_shl(a, static_cast<Word16>(-n));
    if (n >= 31)
        return a < 0 ? -1 : 0;
    return a >> n;
}

inline Word32 L_shr_r(Word32 a, Word16 n)
{
    if (n > 31)
        return 0;
    Word32 r = L_shr(a, n);
    // The last bit shifted out rounds the result up: 7 shifted by 1 gives 3, the dropped bit is 1,
    // and the result is 4.
    if (n > 0 && (a & (static_cast<Word32>(1) << (n - 1))) != 0)
        ++r;
    return r;
}

inline Word16 round16(Word32 a) { return extract_h(L_add(a, 0x8000)); }

inline Word16 norm_s(Word16 a)
{
    if (a == 0)
        return 0;
    // The complement of -1 is 0, which no shift brings up to 0x4000, so the loop below would not
    // end.
    if (a == -1)
        return 15;
    if (a < 0)
        a = static_cast<Word16>(~a);
    // Counts the left shifts that bring the value into 0x4000 to 0x7fff; 0x1000 takes 2.
    Word16 n = 0;
    for (; a < 0x4000; ++n)
        a = static_cast<Word16>(a << 1);
    return n;
}

inline Word16 norm_l(Word32 a)
{
    if (a == 0)
        return 0;
    if (a == -1)
        return 31;
    if (a < 0)
        a = ~a;
    Word16 n = 0;
    for (; a < 0x40000000; ++n)
        a <<= 1;
    return n;
}

// Fractional division num/den in Q15 for 0 <= num <= den, den > 0. The
// decoder never calls it outside that domain.
inline Word16 div_s(Word16 num, Word16 den)
{
    assert(num >= 0 && den > 0 && num <= den);
    // With assert compiled out, these tests still give a defined result outside the domain.
    if (num <= 0 || den <= 0)
        return 0;
    if (num >= den)
        return kMax16;
    Word32 lnum = num;
    const Word32 lden = den;
    Word16 q = 0;
    // Long division, one quotient bit per pass: 1 / 2 sets a bit in the first pass and moves it up
    // in the other 14, giving 16384.
    for (int i = 0; i < 15; ++i) {
        q = static_cast<Word16>(q << 1);
        lnum <<= 1;
        if (lnum >= lden) {
            lnum -= lden;
            q = static_cast<Word16>(q + 1);
        }
    }
    return q;
}

// Double precision values as hi (Q15 mantissa) and lo parts.
inline void L_Extract(Word32 v, Word16* hi, Word16* lo)
{
    *hi = extract_h(v);
    *lo = extract_l(L_msu(L_shr(v, 1), *hi, 16384));
}

// Inverse of L_Extract except for the value's lowest bit, which the shift by 1 there drops.
inline Word32 L_Comp(Word16 hi, Word16 lo) { return L_mac(L_deposit_h(hi), lo, 1); }

inline Word32 Mpy_32_16(Word16 hi, Word16 lo, Word16 n)
{
    Word32 r = L_mult(hi, n);
    return L_mac(r, mult(lo, n), 1);
}

inline Word32 Mpy_32(Word16 hi1, Word16 lo1, Word16 hi2, Word16 lo2)
{
    Word32 r = L_mult(hi1, hi2);
    r = L_mac(r, mult(hi1, lo2), 1);
    // The lo1 * lo2 part is left out; it lies below the precision kept here.
    return L_mac(r, mult(lo1, hi2), 1);
}

} // namespace fixedpoint
