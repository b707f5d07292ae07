// SSE2 forms of the sample, plane and layout conversions.
#include "video/convert/PlaneConvert.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

// Unaligned access, so neither the plane start nor the pitch has to be a multiple of 16.
inline __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Maps 0 to mid grey 128. With Shift 5 the bias is 4096: x = -4096 gives 0, x = 0 gives 128, and x
// = 32000 saturates at 32767, which shifts to 1023 and packs to 255, the same result as the
// unsaturated sum.
template <int Shift>
void s16ToU8(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    // A saturating add only clips sums that end at 255 anyway.
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(128 << Shift));
    for (int row = 0; row < height; ++row) {
        uint8_t* d = rowAt(dst, dstPitch, row);
        const int16_t* s = rowAt(src, srcPitch, row);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            // The shift is arithmetic so that a negative sum stays negative and the unsigned pack
            // clamps it to 0. A logical shift would turn it into a large positive value.
            const __m128i a = _mm_srai_epi16(_mm_adds_epi16(load(s + x), bias), Shift);
            const __m128i b = _mm_srai_epi16(_mm_adds_epi16(load(s + x + 8), bias), Shift);
            store(d + x, _mm_packus_epi16(a, b));
        }
        // The last width % 16 samples are done one by one, so nothing past width is read or
        // written. The sum is an int here and cannot overflow.
        for (; x < width; ++x) {
            const int v = (s[x] + (128 << Shift)) >> Shift;
            d[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// Inverse scaling without clamping: with Shift 6, byte 0 becomes -8192 and byte 255 becomes 8128,
// so each result fits in 16 bits.
template <int Shift>
void u8ToS16(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    for (int row = 0; row < height; ++row) {
        int16_t* d = rowAt(dst, dstPitch, row);
        const uint8_t* s = rowAt(src, srcPitch, row);
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i v = load(s + x);
            // Unpacking against zero widens the bytes without sign extension. The 128 has to come
            // off before the shift, because it is counted in byte units.
            store(d + x, _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(v, zero), bias), Shift));
            store(d + x + 8, _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(v, zero), bias), Shift));
        }
        // Multiplies instead of shifting, since a left shift of a negative value is undefined
        // before C++20.
        for (; x < width; ++x)
            d[x] = static_cast<int16_t>((s[x] - 128) * (1 << Shift));
    }
}

} // namespace

void ConvertS16ToU8Shift5Sse2(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    s16ToU8<5>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertS16ToU8Shift6Sse2(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    s16ToU8<6>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertU8ToS16Shift5Sse2(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    u8ToS16<5>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertU8ToS16Shift6Sse2(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    u8ToS16<6>(dst, dstPitch, src, srcPitch, width, height);
}

// Example for the bias used below: -3 and 0 become 32765 and 32768, their rounded average is
// 32767, and flipping back gives -1, which equals (-3 + 0 + 1) >> 1.
void BlendRowsS16Sse2(int16_t* plane, int pitch, int width, int height)
{
    // Biasing both samples by 0x8000 turns the signed floor average into the
    // unsigned rounded average, exactly, over the whole 16-bit range.
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    // Going downwards matters: row + 1 is read here and overwritten only in the next pass. With
    // fewer than two rows nothing happens.
    for (int row = 0; row + 1 < height; ++row) {
        int16_t* a = rowAt(plane, pitch, row);
        const int16_t* b = rowAt(plane, pitch, row + 1);
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m128i va = _mm_xor_si128(load(a + x), flip);
            const __m128i vb = _mm_xor_si128(load(b + x), flip);
            store(a + x, _mm_xor_si128(_mm_avg_epu16(va, vb), flip));
        }
        for (; x < width; ++x)
            a[x] = static_cast<int16_t>((a[x] + b[x] + 1) >> 1);
    }
}

// The byte average instruction computes (a + b + 1) >> 1 without losing the carry, so 255 and 254
// give 255, as in the scalar tail.
void BlendRowsU8Sse2(uint8_t* plane, int pitch, int width, int height)
{
    for (int row = 0; row + 1 < height; ++row) {
        uint8_t* a = rowAt(plane, pitch, row);
        const uint8_t* b = rowAt(plane, pitch, row + 1);
        int x = 0;
        for (; x + 16 <= width; x += 16)
            store(a + x, _mm_avg_epu8(load(a + x), load(b + x)));
        for (; x < width; ++x)
            a[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    }
}

void InterleaveYuv420To422Sse2(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* c1,
                               int c1Pitch, const uint8_t* c2, int c2Pitch, int width, int height)
{
    // Odd sizes round down. A width of 35 gives 17 pairs: one vector step of 16, one scalar pair,
    // and 68 bytes written per row.
    const int pairs = width / 2;
    for (int pair = 0; pair < height / 2; ++pair) {
        const uint8_t* u = rowAt(c1, c1Pitch, pair);
        const uint8_t* v = rowAt(c2, c2Pitch, pair);
        // Both rows of the pair reuse the same chroma rows; only the luma and destination rows
        // move on.
        for (int half = 0; half < 2; ++half) {
            const uint8_t* luma = rowAt(y, yPitch, 2 * pair + half);
            uint8_t* d = rowAt(dst, dstPitch, 2 * pair + half);
            int i = 0;
            // 16 pixel pairs per step: 32 luma, 16 of each chroma.
            for (; i + 16 <= pairs; i += 16) {
                const __m128i y0 = load(luma + 2 * i);
                const __m128i y1 = load(luma + 2 * i + 16);
                const __m128i cu = load(u + i);
                const __m128i cv = load(v + i);
                // (U V) byte pairs interleaved with the luma bytes give Y0 U Y1 V.
                const __m128i uvLo = _mm_unpacklo_epi8(cu, cv);
                const __m128i uvHi = _mm_unpackhi_epi8(cu, cv);
                // Each store covers 8 luma bytes and 4 chroma pairs, so the four stores fill the
                // 64 bytes of 16 pixel pairs in order.
                store(d + 4 * i, _mm_unpacklo_epi8(y0, uvLo));
                store(d + 4 * i + 16, _mm_unpackhi_epi8(y0, uvLo));
                store(d + 4 * i + 32, _mm_unpacklo_epi8(y1, uvHi));
                store(d + 4 * i + 48, _mm_unpackhi_epi8(y1, uvHi));
            }
            for (; i < pairs; ++i) {
                d[4 * i] = luma[2 * i];
                d[4 * i + 1] = u[i];
                d[4 * i + 2] = luma[2 * i + 1];
                d[4 * i + 3] = v[i];
            }
        }
    }
}

#endif
