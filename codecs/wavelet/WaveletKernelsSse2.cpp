// SSE2 forms of the 16-bit wavelet arithmetic; each gives the model's samples.
#include "codecs/wavelet/WaveletKernels.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstring>

namespace {

inline __m128i load(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i k16(int v)
{
    return _mm_set1_epi16(static_cast<short>(v));
}

// Even-position taps of the 16-bit filter on eight lanes.
inline __m128i evenOutput(__m128i c, __m128i p1, __m128i p2, __m128i p3)
{
    // mulhi keeps the high half of each 32-bit product, and the last shift multiplies the sum by
    // four: c = 100 alone gives 1827000 >> 16 = 27, then 108.
    __m128i acc = _mm_mulhi_epi16(c, k16(18270));
    // Subtracting differs from adding a negated tap because mulhi rounds down: for p1 = 1 this
    // takes away 0, while a tap of -8745 would add -1.
    acc = _mm_sub_epi16(acc, _mm_mulhi_epi16(p1, k16(8745)));
    acc = _mm_add_epi16(acc, _mm_mulhi_epi16(p2, k16(-942)));
    acc = _mm_sub_epi16(acc, _mm_mulhi_epi16(p3, k16(-552)));
    return _mm_slli_epi16(acc, 2);
}

// Takes one neighbour sum more than evenOutput, so an odd position reaches four samples to each
// side; sums and shift wrap at 16 bits.
inline __m128i oddOutput(__m128i c, __m128i p1, __m128i p2, __m128i p3, __m128i p4)
{
    __m128i acc = _mm_mulhi_epi16(c, k16(19757));
    acc = _mm_add_epi16(acc, _mm_mulhi_epi16(p1, k16(9687)));
    acc = _mm_add_epi16(acc, _mm_mulhi_epi16(p2, k16(-2562)));
    acc = _mm_add_epi16(acc, _mm_mulhi_epi16(p3, k16(-1494)));
    acc = _mm_add_epi16(acc, _mm_mulhi_epi16(p4, k16(877)));
    return _mm_slli_epi16(acc, 2);
}

// The samples at even and at odd offsets of 16 consecutive samples.
inline void deinterleave(const int16_t* p, __m128i& even, __m128i& odd)
{
    const __m128i a = load(p), b = load(p + 8);
    // Each 32-bit lane holds an even sample in its low half and the next odd one in its high half.
    // The shifts sign-extend them, so the saturating pack alters no value.
    even = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
    odd = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

// Low 16 bits of eight 32-bit values.
inline __m128i low16(__m128i lo, __m128i hi)
{
    // Sign-extending the low half first makes the pack wrap instead of saturate: 40000 becomes
    // -25536, not 32767.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

} // namespace

void WaveletSynth16Sse2(int16_t* out, const int16_t* ext, int n, int lanes)
{
    // t is position 0. Outputs read up to four positions to either side, so ext has to hold
    // samples before position 0 and after n - 1.
    const int16_t* t = ext + kWaveletGuard * lanes;
    if (lanes == kWaveletLanes) {
        auto T = [&](int p) { return load(t + p * kWaveletLanes); };
        for (int p = 0; p < n; ++p) {
            __m128i r;
            if ((p & 1) == 0)
                r = evenOutput(T(p), _mm_add_epi16(T(p - 1), T(p + 1)), _mm_add_epi16(T(p - 2), T(p + 2)),
                               _mm_add_epi16(T(p - 3), T(p + 3)));
            else
                r = oddOutput(T(p), _mm_add_epi16(T(p - 1), T(p + 1)), _mm_add_epi16(T(p - 2), T(p + 2)),
                              _mm_add_epi16(T(p - 3), T(p + 3)), _mm_add_epi16(T(p - 4), T(p + 4)));
            store(out + p * kWaveletLanes, r);
        }
        return;
    }
    // One lane: eight even and eight odd outputs per step from samples taken
    // two apart. e[d + 4] holds T[p0 + d + 2k] for k = 0..7.
    int p0 = 0;
    for (; p0 + 16 <= n; p0 += 16) {
        __m128i e[10];
        // Neighbours are then found by index distance from e[4] for even outputs and e[5] for odd
        // ones. The furthest load ends at p0 + 19, which the odd output at p0 + 15 needs anyway.
        for (int d = -4; d <= 4; d += 2)
            deinterleave(t + p0 + d, e[d + 4], e[d + 5]);
        const __m128i even = evenOutput(e[4], _mm_add_epi16(e[3], e[5]), _mm_add_epi16(e[2], e[6]),
                                        _mm_add_epi16(e[1], e[7]));
        const __m128i odd = oddOutput(e[5], _mm_add_epi16(e[4], e[6]), _mm_add_epi16(e[3], e[7]),
                                      _mm_add_epi16(e[2], e[8]), _mm_add_epi16(e[1], e[9]));
        store(out + p0, _mm_unpacklo_epi16(even, odd));
        store(out + p0 + 8, _mm_unpackhi_epi16(even, odd));
    }
    // p0 is a multiple of 16, so positions keep their parity in the scalar tail: n = 40 leaves 8
    // samples from position 32.
    if (p0 < n)
        WaveletSynth16(out + p0, ext + p0, n - p0, 1);
}

void WaveletDequant16Sse2(int16_t* band, int stride, int width, int height, int quantiser, bool lowest)
{
    // Outside the lowest band the quantiser is divided by four and rounded before the
    // multiplication: 10 gives factor 3, and 1 gives 0, which clears the samples.
    const __m128i factor = k16((quantiser + 2) >> 2), q = k16(quantiser);
    for (int r = 0; r < height; ++r) {
        int16_t* row = band + size_t(r) * size_t(stride);
        int c = 0;
        for (; c + 8 <= width; c += 8) {
            const __m128i v = load(row + c);
            if (!lowest) {
                store(row + c, _mm_mullo_epi16(v, factor));
                continue;
            }
            // (v x q) / 4 rounded toward zero, kept to 16 bits.
            const __m128i pl = _mm_mullo_epi16(v, q), ph = _mm_mulhi_epi16(v, q);
            __m128i lo = _mm_unpacklo_epi16(pl, ph), hi = _mm_unpackhi_epi16(pl, ph);
            // Adds 3 to negative products only, since an arithmetic shift rounds down: -15 becomes
            // -12, then -3, where the bare shift gives -4.
            lo = _mm_srai_epi32(_mm_add_epi32(lo, _mm_srli_epi32(_mm_srai_epi32(lo, 31), 30)), 2);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, _mm_srli_epi32(_mm_srai_epi32(hi, 31), 30)), 2);
            store(row + c, low16(lo, hi));
        }
        if (c < width)
            WaveletDequant16(row + c, stride, width - c, 1, quantiser, lowest);
    }
}

void WaveletColourRow16Sse2(uint8_t* dst, const int16_t* y, const int16_t* cb, const int16_t* cr, int width,
                            int bytesPerPixel, const int offsets[3])
{
    const __m128i offRed = k16(offsets[0]), offGreen = k16(offsets[1]), offBlue = k16(offsets[2]);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // A sample of 0 becomes 7168 x 1191 >> 16 = 130; the saturating add keeps large samples
        // from wrapping to negative.
        const __m128i luma = _mm_mulhi_epi16(_mm_adds_epi16(load(y + x), k16(7168)), k16(1191));
        __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2));
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2));
        // Each chroma sample serves two neighbouring pixels, so four are loaded and doubled to u0
        // u0 u1 u1 and so on.
        u = _mm_unpacklo_epi16(u, u);
        v = _mm_unpacklo_epi16(v, v);
        const __m128i greenTerm = _mm_adds_epi16(_mm_mulhi_epi16(u, k16(-400)), _mm_mulhi_epi16(v, k16(-832)));
        const __m128i blue = _mm_adds_epi16(_mm_adds_epi16(luma, _mm_mulhi_epi16(u, k16(2066))), offBlue);
        const __m128i green = _mm_adds_epi16(_mm_adds_epi16(luma, greenTerm), offGreen);
        const __m128i red = _mm_adds_epi16(_mm_adds_epi16(luma, _mm_mulhi_epi16(v, k16(1634))), offRed);
        const __m128i b8 = _mm_packus_epi16(blue, blue), g8 = _mm_packus_epi16(green, green);
        // The fourth byte of a pixel is the luma clamped to 0 to 255, without an offset.
        const __m128i r8 = _mm_packus_epi16(red, red), a8 = _mm_packus_epi16(luma, luma);
        const __m128i bg = _mm_unpacklo_epi8(b8, g8), ra = _mm_unpacklo_epi8(r8, a8);
        const __m128i first = _mm_unpacklo_epi16(bg, ra), second = _mm_unpackhi_epi16(bg, ra);
        if (bytesPerPixel == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x + 16), second);
        } else {
            uint8_t px[32];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(px), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(px + 16), second);
            // Leaves out the fourth byte, so exactly 24 bytes are written and nothing past the
            // eight pixels is touched.
            for (int i = 0; i < 8; ++i)
                std::memcpy(dst + 3 * (x + i), px + 4 * i, 3);
        }
    }
    if (x < width)
        WaveletColourRow16(dst + x * bytesPerPixel, y + x, cb + x / 2, cr + x / 2, width - x, bytesPerPixel, offsets);
}

#endif
