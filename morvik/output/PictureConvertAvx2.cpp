// The AVX2 form of the YV12 to RGB32 conversion: the same sums as the SSE2
// form, thirty-two pixels a step. Only functions marked with the target
// attribute use AVX2; the selection calls it only when the processor has it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "morvik/output/PictureConvert.h"
#include "morvik/output/PictureRows.h"

#define MORVIK_AVX2 __attribute__((target("avx2")))

namespace morvik {

namespace {

struct Terms {
    __m256i b, g, r;
};

// Chroma terms of sixteen chroma samples in order.
MORVIK_AVX2 inline Terms TermsOf(__m128i u8, __m128i v8)
{
    const __m256i k128 = _mm256_set1_epi16(128);
    const __m256i cb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(u8), k128);
    const __m256i cr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(v8), k128);
    return {_mm256_mullo_epi16(cb, _mm256_set1_epi16(129)),
            _mm256_add_epi16(_mm256_mullo_epi16(cb, _mm256_set1_epi16(-25)),
                             _mm256_mullo_epi16(cr, _mm256_set1_epi16(-52))),
            _mm256_mullo_epi16(cr, _mm256_set1_epi16(102))};
}

// One colour channel of sixteen pixels: luma term plus chroma term, saturated,
// shifted. As in the SSE2 form, one saturating sum gives what two give.
MORVIK_AVX2 inline __m256i Channel(__m256i yy, __m256i c) { return _mm256_srai_epi16(_mm256_adds_epi16(yy, c), 6); }

// Thirty-two pixels of one row. Within each 128-bit half, `lo` pixels are
// 0-7 and 16-23, `hi` pixels 8-15 and 24-31, which is how unpacking splits
// the 32 luma bytes, so packing puts each channel back in pixel order.
MORVIK_AVX2 inline void ThirtyTwo(const uint8_t* yp, const Terms& lo, const Terms& hi, uint8_t* d)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i k16 = _mm256_set1_epi16(16), k74 = _mm256_set1_epi16(74);
    const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yp));
    const __m256i yLo = _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(y8, z), k16), k74);
    const __m256i yHi = _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(y8, z), k16), k74);
    const __m256i b = _mm256_packus_epi16(Channel(yLo, lo.b), Channel(yHi, hi.b));
    const __m256i g = _mm256_packus_epi16(Channel(yLo, lo.g), Channel(yHi, hi.g));
    const __m256i r = _mm256_packus_epi16(Channel(yLo, lo.r), Channel(yHi, hi.r));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i r0Lo = _mm256_unpacklo_epi8(r, z), r0Hi = _mm256_unpackhi_epi8(r, z);
    // Pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, r0Lo), p1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, r0Hi), p3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
    auto* out = reinterpret_cast<__m256i*>(d);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// Eight pixels of one row from four chroma samples, in 128-bit registers.
MORVIK_AVX2 inline void Eight(const uint8_t* yp, const uint8_t* up, const uint8_t* vp, uint8_t* d)
{
    const __m128i z = _mm_setzero_si128();
    int32_t u4, v4;
    std::memcpy(&u4, up, 4);
    std::memcpy(&v4, vp, 4);
    const __m128i cb = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(u4)), _mm_set1_epi16(128));
    const __m128i cr = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(v4)), _mm_set1_epi16(128));
    const __m128i tb = _mm_mullo_epi16(cb, _mm_set1_epi16(129));
    const __m128i tg = _mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(-25)), _mm_mullo_epi16(cr, _mm_set1_epi16(-52)));
    const __m128i tr = _mm_mullo_epi16(cr, _mm_set1_epi16(102));
    __m128i y8;
    int64_t y64;
    std::memcpy(&y64, yp, 8);
    y8 = _mm_cvtsi64_si128(y64);
    const __m128i yy = _mm_mullo_epi16(_mm_sub_epi16(_mm_cvtepu8_epi16(y8), _mm_set1_epi16(16)), _mm_set1_epi16(74));
    auto channel = [&](__m128i t) {
        return _mm_srai_epi16(_mm_adds_epi16(yy, _mm_unpacklo_epi16(t, t)), 6);
    };
    const __m128i b = channel(tb), g = channel(tg), r = channel(tr);
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, z), _mm_packus_epi16(g, z));
    const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, z), z);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bg, r0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bg, r0));
}

} // namespace

MORVIK_AVX2 void ConvertYV12ToRGB32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                        int32_t pitch, int32_t width, int32_t height)
{
    // The two rows of a chroma row share its terms.
    for (int32_t r = 0; r < height; r += 2) {
        const int32_t pair = r + 1 < height ? 2 : 1;
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        int32_t c = 0;
        for (; c + 32 <= width; c += 32) {
            const Terms t = TermsOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.u + c / 2)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.v + c / 2)));
            // Each chroma term twice, for the two pixels it serves.
            const Terms lo{_mm256_unpacklo_epi16(t.b, t.b), _mm256_unpacklo_epi16(t.g, t.g),
                           _mm256_unpacklo_epi16(t.r, t.r)};
            const Terms hi{_mm256_unpackhi_epi16(t.b, t.b), _mm256_unpackhi_epi16(t.g, t.g),
                           _mm256_unpackhi_epi16(t.r, t.r)};
            for (int32_t k = 0; k < pair; ++k)
                ThirtyTwo(row.y + k * width + c, lo, hi, row.dst + k * pitch + 4 * c);
        }
        for (; c < width; c += 8)
            for (int32_t k = 0; k < pair; ++k)
                Eight(row.y + k * width + c, row.u + c / 2, row.v + c / 2, row.dst + k * pitch + 4 * c);
    }
}

} // namespace morvik

#endif
