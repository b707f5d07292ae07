// SSE2 forms of the scaling rows; each gives the plain form's bytes.
#include "codecs/ScaleRows.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <cstring>
#include <vector>

namespace {

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i widen(__m128i bytes)
{
    // Interleaving with zero extends the low eight bytes to 16-bit lanes of 0 to 255, which signed
    // 16-bit arithmetic then handles without a sign problem.
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Two 16-bit coefficients as one 32-bit lane pair for _mm_madd_epi16.
inline __m128i pairOf(int lo, int hi)
{
    // Both halves go through uint16_t first; a negative lo would otherwise spread its sign bits
    // over hi.
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                               static_cast<uint16_t>(lo)));
}

// ((a, b) . (ka, kb) + (c, d) . (kc, kd)) >> 13 for eight 16-bit lanes, packed to signed 16 bits.
inline __m128i channel(__m128i a, __m128i b, __m128i kab, __m128i c, __m128i d, __m128i kcd)
{
    // Interleaving a with b puts each pair beside its two coefficients, so one madd gives a * ka +
    // b * kb in 32 bits. The low and high four lanes are summed apart and packed back in their old
    // order.
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), kab),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(c, d), kcd));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), kab),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(c, d), kcd));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 13), _mm_srai_epi32(hi, 13));
}

inline __m128i absDiff16(__m128i a, __m128i b)
{
    return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
}

} // namespace

// Each byte becomes (a * wa + b * wb + half) >> shift: for 100 and 50 with weights 3 and 1 and
// shift 2, (300 + 50 + 2) >> 2 = 88. The lanes are 16 bits wide, so the weighted sum with its
// rounding term must stay below 65536, and shift must be at least 1.
void WeightRowsSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift)
{
    const __m128i ka = _mm_set1_epi16(static_cast<short>(wa)), kb = _mm_set1_epi16(static_cast<short>(wb));
    const __m128i round = _mm_set1_epi16(static_cast<short>(1 << (shift - 1)));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(widen(load8(a + i)), ka), _mm_mullo_epi16(widen(load8(b + i)), kb));
        s = _mm_srl_epi16(_mm_add_epi16(s, round), count);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(s, s));
    }
    // The last n % 8 bytes, or all of a shorter row, go through the plain form.
    WeightRows(dst + i, a + i, b + i, n - i, wa, wb, shift);
}

void DoubleChromaRowAverageSse2(uint8_t* dst, const uint8_t* row, int n)
{
    int i = 0;
    // The comparison is strict because the second load reads row[i + 16]. A row of exactly 16
    // samples is therefore left to the plain form, which also handles the last sample, the one
    // with no right neighbour.
    for (; i + 16 < n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
        // The average rounds up: neighbours 10 and 13 give (10 + 13 + 1) >> 1 = 12. Each sample is
        // then stored followed by this mean, so n samples fill 2 * n bytes.
        const __m128i mean = _mm_avg_epu8(x, next);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(x, mean));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(x, mean));
    }
    DoubleChromaRowAverage(dst + 2 * i, row + i, n - i);
}

void ConvertYuvRowToBgrxSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask)
{
    // Coefficients have 13 fraction bits, matching the shift in channel. Luma 235 with neutral
    // chroma gives (219 * 9539 + 4096) >> 13 = 255, and luma 16 gives 0.
    const __m128i kBlue = pairOf(9539, k.kb), kRed = pairOf(9539, k.kr), kGreen = pairOf(9539, k.kgv);
    // 4096 is half of 1 << 13. It rides along as the coefficient of a lane of ones, so rounding
    // costs no extra addition; for green it shares the pair with the U term.
    const __m128i kGreenU = pairOf(k.kgu, 4096), kRound = pairOf(0, 4096);
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), four = _mm_set1_epi16(4);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i luma = widen(load8(y + i));
        const __m128i ys = _mm_sub_epi16(luma, c16);
        const __m128i us = _mm_sub_epi16(widen(load8(u + i)), c128);
        const __m128i vs = _mm_sub_epi16(widen(load8(v + i)), c128);
        const __m128i blue = channel(ys, us, kBlue, zero, one, kRound);
        const __m128i red = channel(ys, vs, kRed, zero, one, kRound);
        const __m128i green = channel(ys, vs, kGreen, us, one, kGreenU);
        // Unsigned saturation clamps each channel to 0..255, so out-of-range colours do not wrap.
        const __m128i b8 = _mm_packus_epi16(blue, blue), g8 = _mm_packus_epi16(green, green);
        const __m128i r8 = _mm_packus_epi16(red, red);
        const __m128i bg = _mm_unpacklo_epi8(b8, g8), rx = _mm_unpacklo_epi8(r8, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi16(bg, rx));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi16(bg, rx));
        // A pixel is marked when its luma differs from the row above by more than 4 and half that
        // difference exceeds the difference between above and below. With above 100, luma 120 and
        // below 105, 20 > 4 and 10 > 5, so the mask byte is 1. A non-null mask needs both
        // neighbour rows.
        if (mask) {
            const __m128i a = widen(load8(above + i)), b = widen(load8(below + i));
            const __m128i ac = absDiff16(a, luma), ba = absDiff16(b, a);
            const __m128i marked = _mm_and_si128(_mm_cmpgt_epi16(ac, four),
                                                 _mm_cmpgt_epi16(_mm_srli_epi16(ac, 1), ba));
            const __m128i flags = _mm_and_si128(marked, one);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm_packus_epi16(flags, flags));
        }
    }
    ConvertYuvRowToBgrx(dst + 4 * i, y + i, u + i, v + i, width - i, k, above ? above + i : nullptr,
                        below ? below + i : nullptr, mask ? mask + i : nullptr);
}

// The vertical blend of the two rows first (one BGRX row, the last pixel
// repeated once so that every pixel has a right neighbour), then four surface
// pixels per step from pixel pairs of that row.
void ScaleRowToSurfaceSse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask,
                           int fraction, int srcWidth, int dstWidth, int format, const PixelPacking& packing)
{
    if (srcWidth <= 0 || dstWidth <= 0)
        return;
    // One buffer per thread, grown when a wider row arrives and reused otherwise, so that rows do
    // not each cost an allocation.
    thread_local std::vector<uint8_t> blended;
    const size_t need = 4 * (static_cast<size_t>(srcWidth) + 1) + 16;
    if (blended.size() < need)
        blended.resize(need);
    uint8_t* row = blended.data();

    // The top four of the 16 fraction bits become a weight in sixteenths: 0x8000 gives w = 8, an
    // equal blend, and 0 gives the top row unchanged.
    const int w = (fraction >> 12) & 15;
    const __m128i wTop = _mm_set1_epi16(static_cast<short>(16 - w)), wBottom = _mm_set1_epi16(static_cast<short>(w));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= srcWidth; x += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * x));
        __m128i halves[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i th = half ? _mm_unpackhi_epi8(t, zero) : _mm_unpacklo_epi8(t, zero);
            const __m128i bh = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
            const __m128i weighted =
                _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(th, wTop), _mm_mullo_epi16(bh, wBottom)), 4);
            halves[half] = weighted;
            if (mask) {
                const int m0 = mask[x + 2 * half], m1 = mask[x + 2 * half + 1];
                // A marked pixel takes the plain mean of both rows whatever the fraction is. The
                // select is skipped when neither pixel of this half is marked.
                if (m0 | m1) {
                    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(th, bh), 1);
                    const short s0 = m0 ? -1 : 0, s1 = m1 ? -1 : 0;
                    // _mm_set_epi16 lists the highest lane first, so s0 covers the four channels
                    // of the left pixel and s1 those of the right one.
                    const __m128i sel = _mm_set_epi16(s1, s1, s1, s1, s0, s0, s0, s0);
                    halves[half] = _mm_or_si128(_mm_and_si128(sel, mean), _mm_andnot_si128(sel, weighted));
                }
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_packus_epi16(halves[0], halves[1]));
    }
    // Finishes the last srcWidth % 4 pixels with the same shifts and truncation as the vector
    // loop, so the join does not show.
    for (; x < srcWidth; ++x) {
        const bool m = mask && mask[x];
        for (int c = 0; c < 4; ++c) {
            const int t = top[4 * x + c], b = bottom[4 * x + c];
            row[4 * x + c] = static_cast<uint8_t>(m ? (t + b) >> 1 : (t * (16 - w) + b * w) >> 4);
        }
    }
    std::memcpy(row + 4 * srcWidth, row + 4 * (srcWidth - 1), 4);

    // Source pixels per surface pixel in 16.16 fixed point, rounded down: 2 pixels onto 3 give
    // 43690, about 0.67.
    const uint32_t step =
        static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth));
    const __m128i keepColour = _mm_set1_epi32(0x00FFFFFF);
    // Pixel pair (x, x + 1) interleaved by channel with its weights (16 - h, h).
    auto pairOfPixels = [&](uint32_t acc, __m128i* weights) {
        // The upper 16 bits pick the left pixel and the next four the weight of its right
        // neighbour. For acc = 43690 that is pixel 0 with h = 10, so 6/16 of pixel 0 and 10/16 of
        // pixel 1.
        const int px = static_cast<int>(acc >> 16);
        const int h = static_cast<int>(acc >> 12) & 15;
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * px));
        *weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(h) << 16) | static_cast<uint32_t>(16 - h)));
        // Shifting by four bytes moves the right pixel under the left one. The result runs blue,
        // blue, green, green and so on, the order in which madd sums one channel per 32-bit lane.
        return _mm_unpacklo_epi8(pair, _mm_srli_si128(pair, 4));
    };
    alignas(16) uint8_t four[16];
    uint32_t acc = 0;
    for (int i = 0; i < dstWidth; i += 4) {
        __m128i sums[2];
        for (int k = 0; k < 2; ++k) {
            __m128i w0, w1;
            const __m128i a = pairOfPixels(acc, &w0);
            const __m128i b = pairOfPixels(acc + step, &w1);
            acc += 2 * step;
            // The weights add up to 16, so a sum is at most 255 * 16 = 4080 and the shifted value
            // fits a byte; the packing steps lose nothing.
            const __m128i lo = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(a, zero), w0), 4);
            const __m128i hi = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(b, zero), w1), 4);
            sums[k] = _mm_packs_epi32(lo, hi);
        }
        const __m128i pixels = _mm_and_si128(_mm_packus_epi16(sums[0], sums[1]), keepColour);
        const int n = dstWidth - i < 4 ? dstWidth - i : 4;
        // Only a full group may be stored directly. A last group of one to three pixels goes
        // through the array four, so that nothing is written past dstWidth.
        if (format == kSurfaceRgb32 && n == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), pixels);
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(four), pixels);
        for (int k = 0; k < n; ++k) {
            const uint8_t* px = four + 4 * k;
            const int o = i + k;
            switch (format) {
            case kSurfaceRgb32:
                std::memcpy(dst + 4 * o, px, 4);
                break;
            case kSurfaceRgb24:
                dst[3 * o] = px[0];
                dst[3 * o + 1] = px[1];
                dst[3 * o + 2] = px[2];
                break;
            default: {
                // Index 0 of the packing is red, 1 green and 2 blue, while the pixel bytes run
                // blue, green, red. With drop 3 and shift 11, red 200 becomes 25 and then 51200.
                const uint16_t word = static_cast<uint16_t>(((px[2] >> packing.drop[0]) << packing.shift[0]) |
                                                            ((px[1] >> packing.drop[1]) << packing.shift[1]) |
                                                            ((px[0] >> packing.drop[2]) << packing.shift[2]));
                std::memcpy(dst + 2 * o, &word, 2);
                break;
            }
            }
        }
    }
}

#endif
