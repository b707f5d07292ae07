// The SSE2 forms of the picture routines: the same results as the plain forms.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>
#include <vector>

#include "morvik/output/PictureRows.h"
#include "morvik/output/PictureConvert.h"

namespace morvik {

namespace {

// Gives the scalar tails the same 0..255 limit that _mm_packus_epi16 gives the vector loops, so a
// sample gets the same value whichever loop reaches it.
inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// Unaligned access, because rows start at pitches and offsets that need not be multiples of 16.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Reads exactly 8 bytes and zeroes the upper half of the register, so it can be used near the end
// of a row where Load16 would read past it.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load4(const uint8_t* p)
{
    // Copied through an integer so that p needs no alignment and no more than 4 bytes are read.
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

// With a = b = 100, c = 120 and above = below = 100 a sample becomes (1600 + 200) >> 4 = 112.
// Where c equals the mean of above and below, the second part is zero and the result is the mean
// of a and b, rounded down.
void RebuildRowSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* above,
                    const uint8_t* below, int32_t width)
{
    const __m128i z = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 16 <= width; i += 16) {
        __m128i out[2];
        for (int32_t h = 0; h < 2; ++h) {
            // Both passes load the same 16 bytes; h picks which eight are widened to 16 bits. The
            // pack after the loop joins the halves again in that order.
            auto part = [&](const uint8_t* p) {
                const __m128i v = Load16(p + i);
                return h ? _mm_unpackhi_epi8(v, z) : _mm_unpacklo_epi8(v, z);
            };
            const __m128i kept = _mm_slli_epi16(_mm_add_epi16(part(a), part(b)), 3);
            const __m128i cc = part(c);
            // Ten times c and five times nb are made from shifts and adds. The sums stay in signed
            // 16 bits: kept + ten is at most 4080 + 2550 = 6630, and five is at most 2550.
            const __m128i ten = _mm_add_epi16(_mm_slli_epi16(cc, 3), _mm_slli_epi16(cc, 1));
            const __m128i nb = _mm_add_epi16(part(above), part(below));
            const __m128i five = _mm_add_epi16(_mm_slli_epi16(nb, 2), nb);
            // The difference can be as low as -2550, so the shift must keep the sign; the unsigned
            // pack then turns negative values into 0.
            out[h] = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(kept, ten), five), 4);
        }
        Store16(dst + i, _mm_packus_epi16(out[0], out[1]));
    }
    for (; i < width; ++i)
        dst[i] = Clamp255((8 * (a[i] + b[i]) + 5 * (2 * c[i] - above[i] - below[i])) >> 4);
}

} // namespace

// Fixed point with 6 fraction bits: luma less 16 times 74, plus chroma less 128 times its factors,
// shifted right by 6. Luma 235 with neutral chroma gives 219 * 74 = 16206, and 16206 >> 6 = 253 in
// all three colours. The width must be a multiple of 8, which the checked entry ensures, because
// the smallest step writes eight whole pixels.
void ConvertYV12ToRGB32Sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                            int32_t width, int32_t height)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i k74 = _mm_set1_epi16(74), k129 = _mm_set1_epi16(129), k102 = _mm_set1_epi16(102);
    const __m128i km25 = _mm_set1_epi16(-25), km52 = _mm_set1_epi16(-52);
    // Eight pixels from their luma and the chroma terms of each pixel. The
    // sums saturate: anything past the 16-bit range is past 255 after the
    // shift too. The green chroma terms never pass 16 bits on their own, and
    // luma plus either of them does not either, so one saturating sum gives
    // what two in turn give.
    auto eight = [&](const uint8_t* yp, __m128i bc, __m128i gc, __m128i rc, uint8_t* d) {
        const __m128i yy = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(Load8(yp), z), k16), k74);
        const __m128i b = _mm_srai_epi16(_mm_adds_epi16(yy, bc), 6);
        const __m128i g = _mm_srai_epi16(_mm_adds_epi16(yy, gc), 6);
        const __m128i rr = _mm_srai_epi16(_mm_adds_epi16(yy, rc), 6);
        // Blue and green bytes are interleaved, then red with zero; joining these as 16-bit units
        // gives the byte order B, G, R, 0. Four pixels fill one register, so eight pixels take two
        // stores.
        const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, z), _mm_packus_epi16(g, z));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(rr, z), z);
        Store16(d, _mm_unpacklo_epi16(bg, r0));
        Store16(d + 16, _mm_unpackhi_epi16(bg, r0));
    };
    // Chroma terms of eight chroma samples (sixteen pixels).
    struct Terms {
        __m128i b, g, r;
    };
    auto terms = [&](__m128i u8, __m128i v8) {
        // Only the low eight bytes are widened. After a Load4 the upper four samples are zero and
        // their terms mean nothing, so such a caller may use only the low half of each term.
        const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(u8, z), k128);
        const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(v8, z), k128);
        return Terms{_mm_mullo_epi16(cb, k129), _mm_add_epi16(_mm_mullo_epi16(cb, km25), _mm_mullo_epi16(cr, km52)),
                     _mm_mullo_epi16(cr, k102)};
    };
    // The two rows of a chroma row share its terms.
    for (int32_t r = 0; r < height; r += 2) {
        // An odd last row would be converted alone, with no access to a row beyond the picture.
        const int32_t pair = r + 1 < height ? 2 : 1;
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        const uint8_t *ur = row.u, *vr = row.v;
        int32_t c = 0;
        for (; c + 16 <= width; c += 16) {
            const Terms t = terms(Load8(ur + c / 2), Load8(vr + c / 2));
            // Unpacking a register with itself doubles each term, t0 t0 t1 t1 and so on, since one
            // chroma sample covers two neighbouring pixels. The low half serves pixels 0 to 7 and
            // the high half pixels 8 to 15.
            const __m128i bLo = _mm_unpacklo_epi16(t.b, t.b), bHi = _mm_unpackhi_epi16(t.b, t.b);
            const __m128i gLo = _mm_unpacklo_epi16(t.g, t.g), gHi = _mm_unpackhi_epi16(t.g, t.g);
            const __m128i rLo = _mm_unpacklo_epi16(t.r, t.r), rHi = _mm_unpackhi_epi16(t.r, t.r);
            for (int32_t k = 0; k < pair; ++k) {
                const uint8_t* yr = row.y + k * width;
                uint8_t* d = row.dst + k * pitch;
                eight(yr + c, bLo, gLo, rLo, d + 4 * c);
                eight(yr + c + 8, bHi, gHi, rHi, d + 4 * c + 32);
            }
        }
        // Runs at most once for a width that is a multiple of 8: a width of 24 takes 16 pixels
        // above and 8 here. Load4 keeps the chroma read inside the row.
        for (; c < width; c += 8) {
            const Terms t = terms(Load4(ur + c / 2), Load4(vr + c / 2));
            const __m128i bLo = _mm_unpacklo_epi16(t.b, t.b), gLo = _mm_unpacklo_epi16(t.g, t.g);
            const __m128i rLo = _mm_unpacklo_epi16(t.r, t.r);
            for (int32_t k = 0; k < pair; ++k)
                eight(row.y + k * width + c, bLo, gLo, rLo, row.dst + k * pitch + 4 * c);
        }
    }
}

// No arithmetic is done, only interleaving: two pixels become the four bytes U, Y0, V, Y1. A
// chroma row is used for two picture rows through RowOf.
void ConvertYV12ToUYVYSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                           int32_t width, int32_t height)
{
    for (int32_t r = 0; r < height; ++r) {
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        const uint8_t *yr = row.y, *ur = row.u, *vr = row.v;
        uint8_t* d = row.dst;
        int32_t c = 0;
        for (; c + 16 <= width; c += 16) {
            const __m128i yy = Load16(yr + c);
            // Gives U0 V0 U1 V1 and so on; interleaving that with luma puts the chroma in the even
            // bytes and the luma in the odd ones, 32 bytes for 16 pixels.
            const __m128i uv = _mm_unpacklo_epi8(Load8(ur + c / 2), Load8(vr + c / 2));
            Store16(d + 2 * c, _mm_unpacklo_epi8(uv, yy));
            Store16(d + 2 * c + 16, _mm_unpackhi_epi8(uv, yy));
        }
        // Takes pixels in pairs and reads yr[c + 1], so the width must be even.
        for (; c < width; c += 2) {
            d[2 * c] = ur[c / 2];
            d[2 * c + 1] = yr[c];
            d[2 * c + 2] = vr[c / 2];
            d[2 * c + 3] = yr[c + 1];
        }
    }
}

// Halves the picture both ways: each output luma comes from a 2 x 2 block, and each output row
// takes one source chroma row. Source chroma rows are outWidth samples long, already right for the
// output's height but twice too dense across, so only the even samples are used.
void ConvertYV12ToUYVYHalfSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                               int32_t outWidth, int32_t outHeight)
{
    const int32_t inWidth = 2 * outWidth;
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (int32_t k = 0; k < outHeight; ++k) {
        const uint8_t* y0 = y + 2 * k * inWidth;
        const uint8_t* y1 = y0 + inWidth;
        const uint8_t* ur = u + k * outWidth;
        const uint8_t* vr = v + k * outWidth;
        uint8_t* d = dst + k * outWidth * 2;
        int32_t j = 0;
        for (; j + 8 <= outWidth; j += 8) {
            const __m128i rows = _mm_avg_epu8(Load16(y0 + 2 * j), Load16(y1 + 2 * j));
            // Splits the row averages into even and odd columns and averages those. Both steps
            // round up, so 10, 11 over 11, 12 gives 11 and 12, then 12, though the true mean is
            // 11; the scalar tail nests its averages the same way to agree.
            const __m128i l = _mm_avg_epu16(_mm_and_si128(rows, low), _mm_srli_epi16(rows, 8));
            // The mask drops the odd chroma samples and leaves the even ones in the low byte of
            // each 16-bit lane. The high bytes are free for the luma shifted into them below.
            const __m128i uv = _mm_unpacklo_epi16(_mm_and_si128(Load8(ur + j), low), _mm_and_si128(Load8(vr + j), low));
            Store16(d + 2 * j, _mm_or_si128(uv, _mm_slli_epi16(l, 8)));
        }
        auto avg = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
        for (; j < outWidth; ++j) {
            // An odd pixel takes V from the even column before it, so both pixels of a pair use
            // chroma from the same place.
            d[2 * j] = (j & 1) ? vr[j - 1] : ur[j];
            d[2 * j + 1] = uint8_t(avg(avg(y0[2 * j], y1[2 * j]), avg(y0[2 * j + 1], y1[2 * j + 1])));
        }
    }
}

// Drops the low 3, 2 and 3 bits of red, green and blue and stores 16-bit pixels low byte first;
// the fourth source byte is ignored.
void ConvertRGB32ToRGB565Sse2(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height)
{
    const __m128i mr = _mm_set1_epi32(0xF800), mg = _mm_set1_epi32(0x07E0), mb = _mm_set1_epi32(0x001F);
    // SSE2 packs 32-bit lanes only with signed saturation, which would cut pure red, 0xF800, to
    // 0x7FFF. Subtracting 0x8000 first gives 0x7800, which passes unchanged, and the XOR after the
    // pack restores 0xF800.
    const __m128i bias32 = _mm_set1_epi32(0x8000), bias16 = _mm_set1_epi16(int16_t(0x8000));
    auto pack = [&](__m128i p) {
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 8), mr),
                                                    _mm_and_si128(_mm_srli_epi32(p, 5), mg)),
                                       _mm_and_si128(_mm_srli_epi32(p, 3), mb));
        return _mm_sub_epi32(w, bias32); // into the signed range of the saturating pack
    };
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = src + r * srcPitch;
        uint8_t* d = dst + r * dstPitch;
        int32_t c = 0;
        for (; c + 8 <= width; c += 8)
            Store16(d + 2 * c, _mm_xor_si128(_mm_packs_epi32(pack(Load16(s + 4 * c)), pack(Load16(s + 4 * c + 16))),
                                             bias16));
        for (; c < width; ++c) {
            const uint8_t* p = s + 4 * c;
            // Bytes B = 255, G = 128, R = 8 give 31 + (32 << 5) + (1 << 11) = 3103, stored as
            // 0x1F, 0x0C.
            const uint16_t w = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
            d[2 * c] = uint8_t(w);
            d[2 * c + 1] = uint8_t(w >> 8);
        }
    }
}

// Works in place on each byte, the fourth of a pixel included, as (value * contrast >> 4) +
// brightness. Contrast 16 with brightness 0 changes nothing; contrast 20 with brightness 10 turns
// 100 into 125 + 10 = 135. Bytes between the row's end and the pitch are left alone.
void AdjustBrightContrastSse2(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                              int32_t contrast)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i f = _mm_set1_epi16(int16_t(contrast)), b = _mm_set1_epi16(int16_t(brightness));
    const int32_t bytes = 4 * width;
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* p = picture + r * pitch;
        int32_t i = 0;
        for (; i + 16 <= bytes; i += 16) {
            const __m128i v = Load16(p + i);
            // Needs the ranges set by the checked entry: with contrast at most 32 the product is
            // at most 255 * 32 = 8160, so the low 16 bits are the whole product.
            const __m128i lo = _mm_adds_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, z), f), 4), b);
            const __m128i hi = _mm_adds_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, z), f), 4), b);
            Store16(p + i, _mm_packus_epi16(lo, hi));
        }
        for (; i < bytes; ++i)
            p[i] = Clamp255(int32_t((p[i] * uint32_t(contrast)) >> 4) + brightness);
    }
}

// Subtracts the scaled second difference across the row, which pushes a sample away from its
// neighbours; rows do not affect each other. With neighbours of 100, a centre of 110 and level 3,
// the difference is -20, -20 >> 3 = -3, and the result is 113.
void FilterSharpenSse2(uint8_t* luma, int32_t width, int32_t height, int32_t level)
{
    constexpr int32_t kMaxRow = 4096;
    if (level <= 0 || width <= 0)
        return;
    // The row copy below is a fixed stack array, so wider pictures go to the plain form.
    if (width > kMaxRow) {
        FilterSharpenPlain(luma, width, height, level);
        return;
    }
    // A higher level means a smaller shift and a stronger effect: level 1 shifts by 5, level 6 and
    // above by 0.
    const int32_t shift = 6 - (level > 6 ? 6 : level);
    const __m128i count = _mm_cvtsi32_si128(shift), z = _mm_setzero_si128();
    alignas(16) uint8_t row[kMaxRow + 16];
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* out = luma + r * width;
        // The row's values before filtering, with the edge pixels repeated.
        row[0] = out[0];
        // The copy is needed because out is overwritten as the loop goes: without it the left
        // neighbour would already be filtered. It is shifted by one, so row[j], row[j + 1] and
        // row[j + 2] are left, centre and right of pixel j.
        std::memcpy(row + 1, out, size_t(width));
        row[width + 1] = out[width - 1];
        int32_t j = 0;
        for (; j + 8 <= width; j += 8) {
            const __m128i l = _mm_unpacklo_epi8(Load8(row + j), z);
            const __m128i c = _mm_unpacklo_epi8(Load8(row + j + 1), z);
            const __m128i rt = _mm_unpacklo_epi8(Load8(row + j + 2), z);
            const __m128i d = _mm_sra_epi16(_mm_sub_epi16(_mm_add_epi16(l, rt), _mm_add_epi16(c, c)), count);
            Store8(out + j, _mm_packus_epi16(_mm_sub_epi16(c, d), z));
        }
        for (; j < width; ++j) {
            const int32_t c = row[j + 1];
            out[j] = Clamp255(c - ((row[j] + row[j + 2] - 2 * c) >> shift));
        }
    }
}

void ScaleRGB32Sse2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                    int32_t dstHeight)
{
    // Separable: each source row is scaled across once into a row of the
    // destination's width (the same sums as the plain form's per-pixel
    // ones), then every destination row blends two such rows.
    const int64_t sx = int64_t(srcWidth) * 65536 / dstWidth, sy = int64_t(srcHeight) * 65536 / dstHeight;
    // Pixels are made two at a time, so an odd width is rounded up: a width of 5 gives 3 pairs and
    // 24-byte rows, of which 20 bytes are copied out.
    const int32_t pairs = (dstWidth + 1) / 2;
    const size_t rowBytes = size_t(pairs) * 8;
    // Kept between calls so that their storage can be reused, one set for each thread; the
    // contents are filled anew in every call.
    thread_local std::vector<int32_t> offsets; // left and right pixel of each destination pixel
    thread_local std::vector<int16_t> weights; // per pair: 128 - wx of both pixels, then wx of both, 4 lanes each
    thread_local std::vector<uint8_t> rows;    // two source rows scaled across
    offsets.resize(size_t(pairs) * 4);
    weights.resize(size_t(pairs) * 16);
    rows.resize(2 * rowBytes);
    for (int32_t j = 0; j < 2 * pairs; ++j) {
        // A spare last pixel repeats the one before; it is not stored.
        const int64_t q = int64_t(j < dstWidth ? j : dstWidth - 1) * sx;
        // Scaling 2 pixels to 4 gives sx = 32768: pixel 1 lies at x = 0 with weight 64 of 128,
        // halfway to pixel 1 of the source. At the right edge x1 stays on x, so nothing past the
        // row is read.
        const int32_t x = int32_t(q >> 16), x1 = x + 1 < srcWidth ? x + 1 : x;
        const int16_t wx = int16_t((q & 0xFFFF) >> 9);
        const size_t pair = size_t(j / 2), half = size_t(j % 2);
        offsets[pair * 4 + half] = 4 * x;
        offsets[pair * 4 + 2 + half] = 4 * x1;
        for (size_t k = 0; k < 4; ++k) {
            weights[pair * 16 + half * 4 + k] = int16_t(128 - wx);
            weights[pair * 16 + 8 + half * 4 + k] = wx;
        }
    }
    const __m128i z = _mm_setzero_si128();
    auto across = [&](const uint8_t* r, uint8_t* out) {
        for (int32_t p = 0; p < pairs; ++p) {
            const int32_t* o = &offsets[size_t(p) * 4];
            const __m128i* w = reinterpret_cast<const __m128i*>(&weights[size_t(p) * 16]);
            const __m128i left = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(r + o[0]), Load4(r + o[1])), z);
            const __m128i right = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load4(r + o[2]), Load4(r + o[3])), z);
            // (left * (128 - wx) + right * wx) >> 7 fits 16 bits: at most 255 * 128.
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(left, _mm_loadu_si128(w)),
                                              _mm_mullo_epi16(right, _mm_loadu_si128(w + 1)));
            const __m128i v = _mm_srli_epi16(sum, 7);
            Store8(out + 8 * p, _mm_packus_epi16(v, v));
        }
    };
    uint8_t* buffers[2] = {rows.data(), rows.data() + rowBytes};
    // Source row held by each buffer, -1 for none. It starts empty in every call, so rows left
    // from an earlier picture are not taken for this one.
    int32_t held[2] = {-1, -1};
    // The buffer holding source row r, scaled across now if needed; `keep`
    // is a row that must stay.
    auto rowOf = [&](int32_t r, int32_t keep) {
        for (int k = 0; k < 2; ++k)
            if (held[k] == r)
                return buffers[k];
        // Overwrites the buffer that does not hold `keep`. As destination rows go down, source
        // rows repeat or move on, so enlarging reuses most of them.
        const int slot = held[0] == keep ? 1 : 0;
        across(src + int64_t(r) * srcWidth * 4, buffers[slot]);
        held[slot] = r;
        return buffers[slot];
    };
    const size_t bytes = size_t(dstWidth) * 4;
    for (int32_t i = 0; i < dstHeight; ++i) {
        const int64_t p = i * sy;
        const int32_t a = int32_t(p >> 16), b = a + 1 < srcHeight ? a + 1 : a;
        const int16_t wy = int16_t((p >> 9) & 127);
        uint8_t* d = dst + int64_t(i) * dstWidth * 4;
        // Asks for the upper row while protecting the lower one, then for the lower while
        // protecting the upper, so both pointers stay valid for the blend. On the last source row
        // a equals b and both are the same buffer.
        const uint8_t* top = rowOf(a, wy ? b : -1);
        if (wy == 0) {
            std::memcpy(d, top, bytes);
        } else {
            const uint8_t* bottom = rowOf(b, a);
            const __m128i weight = _mm_set1_epi16(wy);
            size_t k = 0;
            for (; k + 16 <= bytes; k += 16) {
                const __m128i t = Load16(top + k), u = Load16(bottom + k);
                __m128i half[2];
                for (int h = 0; h < 2; ++h) {
                    const __m128i th = h ? _mm_unpackhi_epi8(t, z) : _mm_unpacklo_epi8(t, z);
                    const __m128i uh = h ? _mm_unpackhi_epi8(u, z) : _mm_unpacklo_epi8(u, z);
                    // Weights of 7 bits keep the product within signed 16 bits: 255 * 127 = 32385.
                    // For 200 above, 100 below and weight 64, -6400 >> 7 = -50, giving 150.
                    half[h] = _mm_add_epi16(th, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(uh, th), weight), 7));
                }
                Store16(d + k, _mm_packus_epi16(half[0], half[1]));
            }
            for (; k < bytes; ++k)
                d[k] = Clamp255(top[k] + ((wy * (bottom[k] - top[k])) >> 7));
        }
        // The last two pixels of a row are replaced by the third from the end, so a row of 8 ends
        // with column 5 three times. Narrower rows keep their blended pixels.
        if (dstWidth >= 3) {
            std::memcpy(d + 4 * (dstWidth - 2), d + 4 * (dstWidth - 3), 4);
            std::memcpy(d + 4 * (dstWidth - 1), d + 4 * (dstWidth - 3), 4);
        }
    }
}

// Only the row arithmetic differs between forms. DeinterlaceRows decides which rows are copied and
// which are rebuilt, and calls RebuildRowSse2 once for each rebuilt row.
void DeinterlaceSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                     int32_t fieldPitch, int32_t dstPitch, int32_t mode)
{
    DeinterlaceRows(first, second, dst, width, height, fieldPitch, dstPitch, mode, RebuildRowSse2);
}

} // namespace morvik

#endif
