// Picks the form of a picture routine for a feature word. Internal to video/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86
#define OX_SSE2_FORM(fn) (&fn)
#else
#define OX_SSE2_FORM(fn) nullptr
#endif

namespace oxvideo {

// The best form the feature word allows; a missing form falls back to the
// next lower one, down to the plain form.
template <class Fn>
Fn pickForm(uint32_t features, Fn plain, Fn sse2, Fn avx2 = nullptr)
{
    switch (SimdLevelFor(features)) {
    case SimdLevel::Avx2:
        if (avx2)
            return avx2;
        [[fallthrough]];
    case SimdLevel::Sse2:
        if (sse2)
            return sse2;
        [[fallthrough]];
    case SimdLevel::Plain:
        break;
    }
    return plain;
}

// Row `row` of a plane; pitches may be negative.
template <class T>
inline T* rowAt(T* plane, int pitch, int row)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(plane) + static_cast<ptrdiff_t>(row) * pitch);
}

} // namespace oxvideo
