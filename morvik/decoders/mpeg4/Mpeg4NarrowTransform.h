// The 4x4 transform and scaling of the SIMD forms in 16-bit lanes, one block
// per 128 bits: rows 0-1 in one register, rows 2-3 in the other. It holds for
// blocks whose coefficients all lie in -13..13 at factors below 2^16: each
// pass sums at most 50 times its largest input, so every value stays within
// 2500 * 13 = 32500, and the product of a magnitude with the factor stays
// below 2^31 - 2^19, where the 32-bit rounding equals the 16-bit one here.
// Other blocks take the 32-bit transform. Internal linkage, so each form's
// unit keeps its own copy. Internal to decoders/mpeg4/.
#pragma once

#include <cstdint>

namespace morvik::mpeg4 {
namespace {

inline constexpr int16_t kNarrowLevelLimit = 13;
inline constexpr int32_t kNarrowFactorLimit = 65535;

// V holds a form's operations on 16-bit lanes (Vec, Add, Sub, Or, Xor, MulLow,
// MulHighUnsigned, SubSaturatedUnsigned, Splat, Halves, SwapHalves,
// LowHalves, HighHalves, InterleaveLow, InterleaveHigh, SignOf, Shift4,
// AllZero); a form of a wider instruction set calls these from a flattened
// function of its own set, so that every operation is inlined there.

// True when every coefficient of a and b lies in -13..13.
template <class V>
inline bool NarrowLevels(const typename V::Vec& a, const typename V::Vec& b)
{
    const auto bias = V::Splat(kNarrowLevelLimit), span = V::Splat(2 * kNarrowLevelLimit);
    return V::AllZero(V::Or(V::SubSaturatedUnsigned(V::Add(a, bias), span),
                            V::SubSaturatedUnsigned(V::Add(b, bias), span)));
}

// One pass over four lanes of each input: x holds c0 | c1, y holds c2 | c3;
// o01 receives outputs 0 | 1, o23 outputs 2 | 3.
template <class V>
inline void NarrowPass(const typename V::Vec& x, const typename V::Vec& y, typename V::Vec* o01,
                       typename V::Vec* o23)
{
    // e0 = 13 (c0 + c2) | e2 = 7 c1 - 17 c3, and e1 = 13 (c0 - c2) | e3 = 17 c1 + 7 c3.
    const auto p = V::Add(V::MulLow(x, V::Halves(13, 7)), V::MulLow(y, V::Halves(13, -17)));
    const auto q = V::Add(V::MulLow(x, V::Halves(13, 17)), V::MulLow(y, V::Halves(-13, 7)));
    *o01 = V::Add(p, V::SwapHalves(q));                     // e0 + e3 | e2 + e1
    *o23 = V::Sub(V::LowHalves(q, p), V::HighHalves(p, q)); // e1 - e2 | e0 - e3
}

// Rows r0 | r1 and r2 | r3 as columns c0 | c1 and c2 | c3 (and back).
template <class V>
inline void NarrowTranspose(typename V::Vec* u01, typename V::Vec* u23)
{
    const auto l = V::InterleaveLow(*u01, *u23), h = V::InterleaveHigh(*u01, *u23);
    *u01 = V::InterleaveLow(l, h);
    *u23 = V::InterleaveHigh(l, h);
}

// v * factor rounded at 2^20, half away from zero, in place: the high half
// of the magnitude's product plus 8, over 16.
template <class V>
inline void NarrowScale(typename V::Vec* v, const typename V::Vec& factor)
{
    const auto sign = V::SignOf(*v);
    const auto magnitude = V::Sub(V::Xor(*v, sign), sign);
    const auto s = V::Shift4(V::Add(V::MulHighUnsigned(magnitude, factor), V::Splat(8)));
    *v = V::Sub(V::Xor(s, sign), sign);
}

// The residual rows 0 | 1 and 2 | 3 of the coefficient rows 0 | 1 (a) and
// 2 | 3 (b), given NarrowLevels and a factor up to kNarrowFactorLimit.
template <class V>
inline void NarrowTransform(const typename V::Vec& a, const typename V::Vec& b, int32_t factor,
                            typename V::Vec* rows01, typename V::Vec* rows23)
{
    typename V::Vec t01, t23;
    NarrowPass<V>(a, b, &t01, &t23);
    NarrowTranspose<V>(&t01, &t23);
    NarrowPass<V>(t01, t23, rows01, rows23);
    NarrowTranspose<V>(rows01, rows23);
    const auto f = V::Splat(int16_t(uint16_t(factor)));
    NarrowScale<V>(rows01, f);
    NarrowScale<V>(rows23, f);
}

} // namespace
} // namespace morvik::mpeg4
