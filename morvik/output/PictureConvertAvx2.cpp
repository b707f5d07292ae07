// The AVX2 forms of the YV12 to RGB32 conversion (thirty-two pixels a step)
// and of the bilinear RGB32 scaling (eight pixels a step across, thirty-two
// bytes down): the same sums as the plain forms. Only functions marked with
// the target attribute use AVX2; the selection calls them only when the
// processor has it.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>
#include <vector>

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

inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// How each destination pixel of a row is made from a source row.
struct ScalePlan {
    int32_t srcWidth = -1, dstWidth = -1;
    // Pixels made eight at a time; the rest (those whose right neighbour is
    // the last column itself) one at a time.
    int32_t grouped = 0;
    std::vector<int32_t> offset;  // byte offset of the left pixel
    std::vector<int32_t> right;   // byte offset of the right pixel
    std::vector<int32_t> weight;  // wx
    std::vector<uint8_t> weights; // per pixel, per channel: 127 - wx, wx
};

void Plan(ScalePlan& plan, int32_t srcWidth, int32_t dstWidth)
{
    if (plan.srcWidth == srcWidth && plan.dstWidth == dstWidth)
        return;
    const int64_t sx = int64_t(srcWidth) * 65536 / dstWidth;
    plan.offset.resize(size_t(dstWidth));
    plan.right.resize(size_t(dstWidth));
    plan.weight.resize(size_t(dstWidth));
    plan.weights.resize(size_t(dstWidth) * 8);
    int32_t safe = 0;
    for (int32_t j = 0; j < dstWidth; ++j) {
        const int64_t q = int64_t(j) * sx;
        const int32_t x = int32_t(q >> 16), x1 = x + 1 < srcWidth ? x + 1 : x;
        const int32_t wx = int32_t((q & 0xFFFF) >> 9);
        if (x1 == x + 1)
            safe = j + 1;
        plan.offset[size_t(j)] = 4 * x;
        plan.right[size_t(j)] = 4 * x1;
        plan.weight[size_t(j)] = wx;
        for (size_t k = 0; k < 4; ++k) {
            plan.weights[size_t(j) * 8 + 2 * k] = uint8_t(127 - wx);
            plan.weights[size_t(j) * 8 + 2 * k + 1] = uint8_t(wx);
        }
    }
    // The left pixel's column grows with j, so the pixels that read two
    // neighbouring columns come first.
    plan.grouped = safe / 8 * 8;
    plan.srcWidth = srcWidth;
    plan.dstWidth = dstWidth;
}

// Two neighbouring source pixels as 8 bytes.
MORVIK_AVX2 inline __m128i PixelPair(const uint8_t* p)
{
    int64_t v;
    std::memcpy(&v, p, 8);
    return _mm_cvtsi64_si128(v);
}

// Four destination pixels as sixteen 16-bit channels:
// (left (128 - wx) + right wx) >> 7 = (left (127 - wx) + right wx + left) >> 7,
// where both weights of the first sum fit a signed byte and the sum stays
// below 2^15.
MORVIK_AVX2 inline __m256i FourAcross(const uint8_t* r, const int32_t* o, const uint8_t* w)
{
    const __m128i lo = _mm_unpacklo_epi64(PixelPair(r + o[0]), PixelPair(r + o[1]));
    const __m128i hi = _mm_unpacklo_epi64(PixelPair(r + o[2]), PixelPair(r + o[3]));
    const __m256i pairs = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // Each channel's left byte beside its right byte.
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                           3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i lr = _mm256_shuffle_epi8(pairs, order);
    const __m256i sum = _mm256_maddubs_epi16(lr, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    const __m256i left = _mm256_and_si256(lr, _mm256_set1_epi16(0xFF));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, left), 7);
}

MORVIK_AVX2 void ScaleAcross(const ScalePlan& plan, const uint8_t* r, uint8_t* out)
{
    int32_t j = 0;
    for (; j < plan.grouped; j += 8) {
        const __m256i a = FourAcross(r, &plan.offset[size_t(j)], &plan.weights[size_t(j) * 8]);
        const __m256i b = FourAcross(r, &plan.offset[size_t(j) + 4], &plan.weights[size_t(j) * 8 + 32]);
        // Packing works within 128-bit halves: pixels 0-1, 4-5, 2-3, 6-7.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), packed);
    }
    for (; j < plan.dstWidth; ++j) {
        const uint8_t* left = r + plan.offset[size_t(j)];
        const uint8_t* right = r + plan.right[size_t(j)];
        const int32_t wx = plan.weight[size_t(j)];
        for (int32_t k = 0; k < 4; ++k)
            out[4 * j + k] = uint8_t((left[k] * (128 - wx) + right[k] * wx) >> 7);
    }
}

MORVIK_AVX2 inline __m256i BlendHalf(__m256i top, __m256i bottom, __m256i weight)
{
    return _mm256_add_epi16(top, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(bottom, top), weight), 7));
}

// top + ((wy (bottom - top)) >> 7), clamped, for a row of `bytes`.
MORVIK_AVX2 void BlendDown(const uint8_t* top, const uint8_t* bottom, uint8_t* d, size_t bytes, int16_t wy)
{
    const __m256i z = _mm256_setzero_si256();
    const __m256i weight = _mm256_set1_epi16(wy);
    size_t k = 0;
    for (; k + 32 <= bytes; k += 32) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + k));
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + k));
        const __m256i lo = BlendHalf(_mm256_unpacklo_epi8(t, z), _mm256_unpacklo_epi8(u, z), weight);
        const __m256i hi = BlendHalf(_mm256_unpackhi_epi8(t, z), _mm256_unpackhi_epi8(u, z), weight);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), _mm256_packus_epi16(lo, hi));
    }
    for (; k < bytes; ++k)
        d[k] = Clamp255(top[k] + ((wy * (bottom[k] - top[k])) >> 7));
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

MORVIK_AVX2 void ScaleRGB32Avx2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                                int32_t dstWidth, int32_t dstHeight)
{
    // Separable: each source row is scaled across once into a row of the
    // destination's width, then every destination row blends two such rows.
    thread_local ScalePlan plan;
    thread_local std::vector<uint8_t> rows; // two source rows scaled across
    Plan(plan, srcWidth, dstWidth);
    const int64_t sy = int64_t(srcHeight) * 65536 / dstHeight;
    const size_t bytes = size_t(dstWidth) * 4;
    rows.resize(2 * bytes);
    uint8_t* buffers[2] = {rows.data(), rows.data() + bytes};
    int32_t held[2] = {-1, -1};
    // The buffer holding source row r, scaled across now if needed; `keep`
    // is a row that must stay.
    auto rowOf = [&](int32_t r, int32_t keep) {
        for (int k = 0; k < 2; ++k)
            if (held[k] == r)
                return buffers[k];
        const int slot = held[0] == keep ? 1 : 0;
        ScaleAcross(plan, src + int64_t(r) * srcWidth * 4, buffers[slot]);
        held[slot] = r;
        return buffers[slot];
    };
    for (int32_t i = 0; i < dstHeight; ++i) {
        const int64_t p = i * sy;
        const int32_t a = int32_t(p >> 16), b = a + 1 < srcHeight ? a + 1 : a;
        const int16_t wy = int16_t((p >> 9) & 127);
        uint8_t* d = dst + int64_t(i) * dstWidth * 4;
        const uint8_t* top = rowOf(a, wy ? b : -1);
        if (wy == 0)
            std::memcpy(d, top, bytes);
        else
            BlendDown(top, rowOf(b, a), d, bytes, wy);
        // The last two pixels of a row repeat the third-last one.
        if (dstWidth >= 3) {
            std::memcpy(d + 4 * (dstWidth - 2), d + 4 * (dstWidth - 3), 4);
            std::memcpy(d + 4 * (dstWidth - 1), d + 4 * (dstWidth - 3), 4);
        }
    }
}

} // namespace morvik

#endif
