// SSE2 forms of the scaling rows; each gives the plain form's bytes.
#include "codecs/output/ScaleRows.h"

#if OX_SIMD_X86

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Two 16-bit coefficients as one 32-bit lane pair for _mm_madd_epi16.
inline __m128i pairOf(int lo, int hi)
{
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                                               static_cast<uint16_t>(lo)));
}

inline __m128i absDiff16(__m128i a, __m128i b)
{
    return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
}

} // namespace

void WeightRowsSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift)
{
    // All sums stay in 16 bits, so the result matches the plain form only while a * wa + b * wb
    // plus the rounding term stays within 0 to 65535. The weights of UpsampleChromaVertical add up
    // to 4 or 8, which gives at most 255 * 8 + 4 = 2044.
    const __m128i ka = _mm_set1_epi16(static_cast<short>(wa)), kb = _mm_set1_epi16(static_cast<short>(wb));
    const __m128i round = _mm_set1_epi16(static_cast<short>(1 << (shift - 1)));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i s = _mm_add_epi16(_mm_mullo_epi16(widen(load8(a + i)), ka), _mm_mullo_epi16(widen(load8(b + i)), kb));
        s = _mm_srl_epi16(_mm_add_epi16(s, round), count);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(s, s));
    }
    WeightRows(dst + i, a + i, b + i, n - i, wa, wb, shift);
}

void DoubleChromaRowAverageSse2(uint8_t* dst, const uint8_t* row, int n)
{
    int i = 0;
    // Strictly less, because the second load reads up to row[i + 16]. A row of exactly 16 samples
    // therefore goes wholly to the plain form.
    for (; i + 16 < n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
        const __m128i mean = _mm_avg_epu8(x, next);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(x, mean));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(x, mean));
    }
    // At least one sample is left for a nonempty row, so pairing the last sample with itself
    // happens only in this call.
    DoubleChromaRowAverage(dst + 2 * i, row + i, n - i);
}

void ConvertYuvRowToBgrxSse2(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                             const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask)
{
    // The luma term with its rounding once per pixel, then each channel's
    // chroma term from the interleaved U, V pair.
    const __m128i kLuma = pairOf(9539, 4096);
    // Each 32-bit lane holds U in its low half and V in its high half, so blue has a zero for V
    // and red a zero for U. The coefficients must fit in signed 16 bits.
    const __m128i kBlue = pairOf(k.kb, 0), kRed = pairOf(0, k.kr), kGreen = pairOf(k.kgu, k.kgv);
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), four = _mm_set1_epi16(4);
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m128i luma = widen(load8(y + i));
        const __m128i ys = _mm_sub_epi16(luma, c16);
        const __m128i us = _mm_sub_epi16(widen(load8(u + i)), c128);
        const __m128i vs = _mm_sub_epi16(widen(load8(v + i)), c128);
        // Pairing luma with 1 lets one multiply-add form ys * 9539 + 4096, the scaled luma and the
        // rounding term together.
        const __m128i lLo = _mm_madd_epi16(_mm_unpacklo_epi16(ys, one), kLuma);
        const __m128i lHi = _mm_madd_epi16(_mm_unpackhi_epi16(ys, one), kLuma);
        const __m128i uvLo = _mm_unpacklo_epi16(us, vs), uvHi = _mm_unpackhi_epi16(us, vs);
        auto channel = [&](__m128i kc) {
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(lLo, _mm_madd_epi16(uvLo, kc)), 13);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(lHi, _mm_madd_epi16(uvHi, kc)), 13);
            return _mm_packs_epi32(lo, hi);
        };
        const __m128i blue = channel(kBlue), green = channel(kGreen), red = channel(kRed);
        // The unsigned saturation of this pack does the clamping to 0 to 255 that clampByte does
        // in the plain form.
        const __m128i b8 = _mm_packus_epi16(blue, blue), g8 = _mm_packus_epi16(green, green);
        const __m128i r8 = _mm_packus_epi16(red, red);
        const __m128i bg = _mm_unpacklo_epi8(b8, g8), rx = _mm_unpacklo_epi8(r8, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_unpacklo_epi16(bg, rx));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i + 16), _mm_unpackhi_epi16(bg, rx));
        if (mask) {
            const __m128i a = widen(load8(above + i)), b = widen(load8(below + i));
            const __m128i ac = absDiff16(a, luma), ba = absDiff16(b, a);
            // This is |b - a| < (ac >> 1) with the sides exchanged. All values are 0 to 255, so
            // the signed compares are exact.
            const __m128i marked = _mm_and_si128(_mm_cmpgt_epi16(ac, four),
                                                 _mm_cmpgt_epi16(_mm_srli_epi16(ac, 1), ba));
            // A set lane is 0xFFFF, that is -1, which the pack below would saturate to 0; reducing
            // it to 1 first yields the byte the plain form writes.
            const __m128i flags = _mm_and_si128(marked, one);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm_packus_epi16(flags, flags));
        }
    }
    ConvertYuvRowToBgrx(dst + 4 * i, y + i, u + i, v + i, width - i, k, above ? above + i : nullptr,
                        below ? below + i : nullptr, mask ? mask + i : nullptr);
}

namespace {

// Where each surface pixel of a row reads its source pair and the weights
// of that pair: kept per thread for the last pair of widths, since every row
// of a picture uses the same.
struct HorizontalPlan {
    // The widths the arrays were built for. The initial 0 matches no request, because the scaler
    // returns early for widths below 1.
    int srcWidth = 0, dstWidth = 0;
    std::vector<int32_t> offsets;  // byte offset of the left pixel, per surface pixel
    // The left weight sits in the low half to line up with pairAt: h = 4 gives 0x0004000C.
    std::vector<uint32_t> weights; // (16 - h) | h << 16, per surface pixel
};

const HorizontalPlan& planFor(int srcWidth, int dstWidth)
{
    // The returned reference stays valid on this thread, but a call with other widths rewrites the
    // contents.
    thread_local HorizontalPlan plan;
    if (plan.srcWidth == srcWidth && plan.dstWidth == dstWidth)
        return plan;
    // Rounded up to whole steps of four; the spare lanes read the last
    // source pixel and are not written.
    const size_t n = (static_cast<size_t>(dstWidth) + 3) & ~size_t{3};
    plan.offsets.resize(n);
    plan.weights.resize(n);
    const uint32_t step =
        static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth));
    uint32_t acc = 0;
    for (size_t i = 0; i < n; ++i, acc += step) {
        // The clamp is needed for the spare lanes: 5 pixels to 5 make 8 entries, and entries 5 to
        // 7 would otherwise point past pixel 4.
        const int px = std::min(static_cast<int>(acc >> 16), srcWidth - 1);
        const uint32_t h = (acc >> 12) & 15;
        plan.offsets[i] = 4 * px;
        plan.weights[i] = (h << 16) | (16 - h);
    }
    plan.srcWidth = srcWidth;
    plan.dstWidth = dstWidth;
    return plan;
}

// Four mask bytes as a select of four BGRX pixels: all ones where the byte is set.
inline __m128i maskOfFour(const uint8_t* mask)
{
    int32_t m;
    std::memcpy(&m, mask, 4);
    __m128i bytes = _mm_cvtsi32_si128(m);
    bytes = _mm_unpacklo_epi8(bytes, bytes);
    bytes = _mm_unpacklo_epi16(bytes, bytes);
    // Comparing with zero and inverting makes any nonzero byte select its pixel, as the plain
    // form's test does.
    return _mm_xor_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi8(-1));
}

} // namespace

// The vertical blend of the two rows first (one BGRX row, the last pixel
// repeated once so that every pixel has a right neighbour), then four surface
// pixels per step from pixel pairs of that row.
void ScaleRowToSurfaceSse2(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask,
                           int fraction, int srcWidth, int dstWidth, int format, const PixelPacking& packing)
{
    if (srcWidth <= 0 || dstWidth <= 0)
        return;
    thread_local std::vector<uint8_t> blended;
    const size_t need = 4 * (static_cast<size_t>(srcWidth) + 1) + 16;
    if (blended.size() < need)
        blended.resize(need);
    uint8_t* row = blended.data();

    const int w = (fraction >> 12) & 15;
    const __m128i wTop = _mm_set1_epi16(static_cast<short>(16 - w)), wBottom = _mm_set1_epi16(static_cast<short>(w));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= srcWidth; x += 4) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * x));
        const int selected = mask ? _mm_movemask_epi8(maskOfFour(mask + x)) : 0;
        // _mm_avg_epu8 rounds up, so the low bit of t ^ b is taken off again: 10 and 13 average to
        // 12, less 1 is 11, the plain form's (10 + 13) >> 1.
        if (selected == 0xFFFF) {
            // All four take the mean, rounded down.
            const __m128i floorMean =
                _mm_sub_epi8(_mm_avg_epu8(t, b), _mm_and_si128(_mm_xor_si128(t, b), _mm_set1_epi8(1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), floorMean);
            continue;
        }
        // With w = 0 the weighted sum (t * 16) >> 4 is t itself, so the top row is copied. The
        // bottom row has been loaded by then and must be readable even at zero weight.
        if (selected == 0 && w == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), t);
            continue;
        }
        const __m128i tl = _mm_unpacklo_epi8(t, zero), th = _mm_unpackhi_epi8(t, zero);
        const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
        // The sums reach at most 255 * 16 = 4080, so 16-bit lanes suffice.
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tl, wTop), _mm_mullo_epi16(bl, wBottom)), 4);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(th, wTop), _mm_mullo_epi16(bh, wBottom)), 4);
        if (selected) {
            const __m128i sel = maskOfFour(mask + x);
            // Each select byte is doubled to cover a 16-bit lane; set lanes take the mean and the
            // others keep the weighted value.
            const __m128i selLo = _mm_unpacklo_epi8(sel, sel), selHi = _mm_unpackhi_epi8(sel, sel);
            const __m128i meanLo = _mm_srli_epi16(_mm_add_epi16(tl, bl), 1);
            const __m128i meanHi = _mm_srli_epi16(_mm_add_epi16(th, bh), 1);
            lo = _mm_or_si128(_mm_and_si128(selLo, meanLo), _mm_andnot_si128(selLo, lo));
            hi = _mm_or_si128(_mm_and_si128(selHi, meanHi), _mm_andnot_si128(selHi, hi));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_packus_epi16(lo, hi));
    }
    for (; x < srcWidth; ++x) {
        const bool m = mask && mask[x];
        for (int c = 0; c < 4; ++c) {
            const int t = top[4 * x + c], b = bottom[4 * x + c];
            row[4 * x + c] = static_cast<uint8_t>(m ? (t + b) >> 1 : (t * (16 - w) + b * w) >> 4);
        }
    }
    // The last pixel gets itself as right neighbour, so its weights, which add up to 16, return it
    // unchanged, like the plain form's clamp of x1.
    std::memcpy(row + 4 * srcWidth, row + 4 * (srcWidth - 1), 4);

    const HorizontalPlan& plan = planFor(srcWidth, dstWidth);
    const int32_t* offsets = plan.offsets.data();
    const uint32_t* weights = plan.weights.data();
    // Clears the fourth byte, which was blended like a channel but is 0 in the plain form's
    // output.
    const __m128i keepColour = _mm_set1_epi32(0x00FFFFFF);
    // Pixel pair (x, x + 1) interleaved by channel, widened to 16 bits.
    auto pairAt = [&](int32_t offset) {
        // These 8 bytes end with the repeated pixel at the latest. The interleave puts the left
        // and right samples of a channel side by side, so one multiply-add gives p0 * (16 - h) +
        // p1 * h.
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset));
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(pair, _mm_srli_si128(pair, 4)), zero);
    };
    alignas(16) uint8_t four[16];
    // A width of 10 takes steps at 0, 4 and 8; the last reads plan entries 10 and 11, which exist
    // because planFor rounds up to 12.
    for (int i = 0; i < dstWidth; i += 4) {
        const __m128i wq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
        // The shuffle spreads the weight pair of one surface pixel over its four channels.
        const __m128i s0 = _mm_srli_epi32(_mm_madd_epi16(pairAt(offsets[i]), _mm_shuffle_epi32(wq, 0x00)), 4);
        const __m128i s1 = _mm_srli_epi32(_mm_madd_epi16(pairAt(offsets[i + 1]), _mm_shuffle_epi32(wq, 0x55)), 4);
        const __m128i s2 = _mm_srli_epi32(_mm_madd_epi16(pairAt(offsets[i + 2]), _mm_shuffle_epi32(wq, 0xAA)), 4);
        const __m128i s3 = _mm_srli_epi32(_mm_madd_epi16(pairAt(offsets[i + 3]), _mm_shuffle_epi32(wq, 0xFF)), 4);
        const __m128i pixels =
            _mm_and_si128(_mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3)), keepColour);
        const int n = dstWidth - i < 4 ? dstWidth - i : 4;
        // Sixteen bytes are stored at once only when all four pixels belong to the row; a shorter
        // last step goes through the buffer, so nothing past dstWidth is written.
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
                // Pixel bytes run blue, green, red while the packing runs red, green, blue, so the
                // two indices go in opposite directions.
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
