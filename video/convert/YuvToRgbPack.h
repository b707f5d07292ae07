// Packing of 16 converted pixels into the output formats (SSE2). Internal to
// video/; always inlined, so the AVX2 row converters get it in their own
// encoding.
#pragma once

#include "core/data/CpuFeatures.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include "video/convert/YuvToRgb.h"

#define OX_ALWAYS_INLINE __attribute__((always_inline))

namespace oxvideo {

// Stores 16 pixels of 24 bits given as four vectors of 12 bytes each (the
// top four bytes zero) as 48 consecutive bytes.
OX_ALWAYS_INLINE inline void store48(uint8_t* d, __m128i s0, __m128i s1, __m128i s2, __m128i s3)
{
    // The OR works only because the top four bytes of each input are zero. Here s0 fills bytes 0
    // to 11 and the first 4 bytes of s1 land in 12 to 15.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
    // Continues with bytes 4 to 11 of s1, then bytes 0 to 7 of s2.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
}

// Packs 16 pixels given as bytes of blue, green and red.
template <RgbOutput O>
OX_ALWAYS_INLINE inline void pack16(uint8_t* d, __m128i b, __m128i g, __m128i r)
{
    const __m128i zero = _mm_setzero_si128();
    if constexpr (O == RgbOutput::Rgb32 || O == RgbOutput::Rgb24) {
        // Interleaving b with g, then those pairs with r and zero, gives each pixel the bytes b,
        // g, r, 0 in memory, the same layout writePixel stores for the tail of a row.
        const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
        const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
        const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, r0Lo), _mm_unpackhi_epi16(bgLo, r0Lo),
                               _mm_unpacklo_epi16(bgHi, r0Hi), _mm_unpackhi_epi16(bgHi, r0Hi)};
        if constexpr (O == RgbOutput::Rgb32) {
            for (int i = 0; i < 4; ++i)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), px[i]);
        } else {
            // Drop every fourth byte: 4 pixels become 12 bytes.
            const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
            const __m128i high3 = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                                static_cast<int>(0xFF000000));
            const __m128i lane0 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
            const __m128i lane1 = _mm_set_epi32(0x0000FFFF, -1, 0, 0);
            __m128i packed[4];
            for (int i = 0; i < 4; ++i) {
                // In each 64-bit half, bytes 0 to 2 stay and bytes 4 to 6 move down to 3 to 5, so
                // two pixels fill 6 bytes.
                const __m128i t =
                    _mm_or_si128(_mm_and_si128(px[i], low3), _mm_and_si128(_mm_srli_epi64(px[i], 8), high3));
                // The upper half's 6 bytes move from 8 to 6, closing the gap. Bytes 12 to 15 end
                // up zero, as store48 requires.
                packed[i] = _mm_or_si128(_mm_and_si128(t, lane0), _mm_srli_si128(_mm_and_si128(t, lane1), 2));
            }
            store48(d, packed[0], packed[1], packed[2], packed[3]);
        }
    } else {
        // Eight pixels of two bytes fill one vector, so each half is widened to 16-bit lanes and
        // stored separately.
        for (int half = 0; half < 2; ++half) {
            const __m128i r16 = half ? _mm_unpackhi_epi8(r, zero) : _mm_unpacklo_epi8(r, zero);
            const __m128i g16 = half ? _mm_unpackhi_epi8(g, zero) : _mm_unpacklo_epi8(g, zero);
            const __m128i b16 = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            __m128i w;
            // Masking before the shift keeps the low bits of r and g out of the field below; b
            // needs no mask, as its shift drops them. For r 255, g 128, b 64 this gives 0xF800 |
            // 0x0400 | 0x0008 = 0xFC08, and the 555 branch gives 0x7E08 with the top bit clear.
            if constexpr (O == RgbOutput::Rgb565)
                w = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 8),
                                              _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xFC)), 3)),
                                 _mm_srli_epi16(b16, 3));
            else
                w = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r16, _mm_set1_epi16(0xF8)), 7),
                                              _mm_slli_epi16(_mm_and_si128(g16, _mm_set1_epi16(0xF8)), 2)),
                                 _mm_srli_epi16(b16, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * half), w);
        }
    }
}


} // namespace oxvideo

#endif
