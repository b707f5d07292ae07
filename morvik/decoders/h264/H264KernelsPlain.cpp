// Plain forms of the prediction, averaging and reconstruction kernels.
#include <algorithm>
#include <cstring>

#include "morvik/decoders/h264/H264Kernels.h"

namespace morvik::h264 {

namespace {

inline uint8_t Clip255(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// Six-tap sums (unscaled) across a sample pair, horizontally or vertically.
inline int32_t Tap6(const uint8_t* p, int32_t step)
{
    // The weights 1, -5, 20, 20, -5, 1 add up to 32, so a flat area of value 100 gives 3200 and
    // the callers scale that back. Reads from p[-2 * step] to p[3 * step]; the result belongs
    // halfway between p[0] and p[step].
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// The shift by 5 undoes the gain of 32, with 16 added so that halves round up. Clipping is needed
// because the negative weights can push a result below 0 or above 255.
inline int32_t HalfH(const uint8_t* p) { return Clip255((Tap6(p, 1) + 16) >> 5); }
inline int32_t HalfV(const uint8_t* p, int32_t stride) { return Clip255((Tap6(p, stride) + 16) >> 5); }
inline int32_t Centre(const uint8_t* p, int32_t stride)
{
    // Six rows, from two above p to three below, are filtered horizontally and left unrounded; the
    // same taps then run down those sums. The gain is 32 * 32 = 1024, removed by one shift of 10.
    // Rounding the rows first would change the result. Flat 100 gives rows of 3200, a sum of
    // 102400 and finally 100.
    int32_t rows[6];
    for (int k = 0; k < 6; ++k)
        rows[k] = Tap6(p + (k - 2) * stride, 1);
    const int32_t sum = rows[0] - 5 * rows[1] + 20 * rows[2] + 20 * rows[3] - 5 * rows[4] + rows[5];
    return Clip255((sum + 512) >> 10);
}
inline int32_t Avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// One quarter-sample luma value at integer position p with fractions fx, fy.
int32_t SixTapSample(const uint8_t* p, int32_t stride, int32_t fx, int32_t fy)
{
    const int32_t G = p[0];
    // Both fractions must be 0 to 3 for the index to be unique. With fx = 3 and fy = 2 it is 11,
    // which averages the centre sample with the vertical half sample one column to the right.
    switch (fy * 4 + fx) {
    case 0: return G;
    case 1: return Avg(G, HalfH(p));                                // a
    case 2: return HalfH(p);                                        // b
    case 3: return Avg(p[1], HalfH(p));                             // c
    case 4: return Avg(G, HalfV(p, stride));                        // d
    case 5: return Avg(HalfH(p), HalfV(p, stride));                 // e
    case 6: return Avg(HalfH(p), Centre(p, stride));                // f
    case 7: return Avg(HalfH(p), HalfV(p + 1, stride));             // g
    case 8: return HalfV(p, stride);                                // h
    case 9: return Avg(HalfV(p, stride), Centre(p, stride));        // i
    case 10: return Centre(p, stride);                              // j
    case 11: return Avg(Centre(p, stride), HalfV(p + 1, stride));   // k
    case 12: return Avg(p[stride], HalfV(p, stride));               // n
    case 13: return Avg(HalfV(p, stride), HalfH(p + stride));       // p
    case 14: return Avg(Centre(p, stride), HalfH(p + stride));      // q
    default: return Avg(HalfV(p + 1, stride), HalfH(p + stride));   // r
    }
}

// Indexed by fraction. Rows 1 and 3 mirror each other and add up to 64, row 2 adds up to 16, which
// is why FourTapShift gives 6 or 4.
constexpr int32_t kFourTaps[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
inline int32_t FourTapShift(int32_t f) { return f == 2 ? 4 : 6; }

inline int32_t Tap4(const uint8_t* p, int32_t step, int32_t f)
{
    const int32_t* t = kFourTaps[f];
    return t[0] * p[-step] + t[1] * p[0] + t[2] * p[step] + t[3] * p[2 * step];
}

inline int32_t ScaleAt(const int32_t* scale, int32_t row, int32_t col)
{
    const bool rowOdd = row & 1, colOdd = col & 1;
    return (!rowOdd && !colOdd) ? scale[0] : (rowOdd && colOdd) ? scale[1] : scale[2];
}

// 4x4 inverse transform of coefficients d (32-bit), rows first, into residuals r.
void InverseTransform4x4(const int32_t* d, int32_t* r)
{
    int32_t t[16];
    for (int i = 0; i < 4; ++i) {
        const int32_t* s = d + 4 * i;
        const int32_t e0 = s[0] + s[2], e1 = s[0] - s[2];
        const int32_t e2 = (s[1] >> 1) - s[3], e3 = s[1] + (s[3] >> 1);
        t[4 * i + 0] = e0 + e3;
        t[4 * i + 1] = e1 + e2;
        t[4 * i + 2] = e1 - e2;
        t[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        const int32_t e0 = t[j] + t[8 + j], e1 = t[j] - t[8 + j];
        const int32_t e2 = (t[4 + j] >> 1) - t[12 + j], e3 = t[4 + j] + (t[12 + j] >> 1);
        // Rounding happens once, here in the column pass. A lone d[0] of 640 fills the first row
        // of t with 640, then each result becomes (640 + 32) >> 6 = 10.
        r[j] = (e0 + e3 + 32) >> 6;
        r[4 + j] = (e1 + e2 + 32) >> 6;
        r[8 + j] = (e1 - e2 + 32) >> 6;
        r[12 + j] = (e0 - e3 + 32) >> 6;
    }
}

void AddResidual4x4(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride, const int32_t* r)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * outStride + j] = Clip255(pred[i * predStride + j] + r[4 * i + j]);
}

// 16-bit wrap of the 8x8 transform's arithmetic.
inline int16_t W16(int32_t v) { return int16_t(v); }

void Transform8x8Line(int16_t* v, int32_t step)
{
    // All eight inputs are copied before anything is written back, so the line is transformed in
    // place. Wrapping an intermediate matters where a right shift follows, as with a7 >> 2:
    // shifting a wider value could give other bits than 16-bit lanes do.
    const int16_t d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    const int16_t d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
    const int16_t a0 = W16(d0 + d4), a4 = W16(d0 - d4);
    const int16_t a2 = W16((d2 >> 1) - d6), a6 = W16(d2 + (d6 >> 1));
    const int16_t b0 = W16(a0 + a6), b2 = W16(a4 + a2), b4 = W16(a4 - a2), b6 = W16(a0 - a6);
    const int16_t a1 = W16(W16(W16(d5 - d3) - d7) - (d7 >> 1));
    const int16_t a3 = W16(W16(W16(d1 + d7) - d3) - (d3 >> 1));
    const int16_t a5 = W16(W16(W16(d7 - d1) + d5) + (d5 >> 1));
    const int16_t a7 = W16(W16(W16(d3 + d5) + d1) + (d1 >> 1));
    const int16_t b1 = W16(a1 + (a7 >> 2)), b7 = W16(a7 - (a1 >> 2));
    const int16_t b3 = W16(a3 + (a5 >> 2)), b5 = W16((a3 >> 2) - a5);
    v[0] = W16(b0 + b7);
    v[step] = W16(b2 + b5);
    v[2 * step] = W16(b4 + b3);
    v[3 * step] = W16(b6 + b1);
    v[4 * step] = W16(b6 - b1);
    v[5 * step] = W16(b4 - b3);
    v[6 * step] = W16(b2 - b5);
    v[7 * step] = W16(b0 - b7);
}

// Position class of an 8x8 scale.
int32_t Class8x8(int32_t i, int32_t j)
{
    // By position, (0, 4) gives 0, (1, 3) gives 1, (2, 6) gives 2, (0, 3) gives 3 and (2, 4) gives
    // 4. What remains for 5 has one odd coordinate and the other two above a multiple of four,
    // such as (1, 2).
    if (i % 4 == 0 && j % 4 == 0)
        return 0;
    if (i % 2 == 1 && j % 2 == 1)
        return 1;
    if (i % 4 == 2 && j % 4 == 2)
        return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return 4;
    return 5;
}

} // namespace

void H264PredictLumaBilinearPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    // Quarter fractions fall to the half position below them.
    const bool h = (fx & 2) != 0, v = (fy & 2) != 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* p = src + y * stride;
        uint8_t* d = dst + y * kLumaBlockStride;
        for (int x = 0; x < 16; ++x) {
            // The diagonal case rounds twice, once within each row and once between the rows.
            // Samples 0 and 1 above 0 and 0 give Avg(1, 0) = 1, while a single four-way average
            // would give 0, so the steps can't be merged.
            if (h && v)
                d[x] = uint8_t(Avg(Avg(p[x], p[x + 1]), Avg(p[x + stride], p[x + stride + 1])));
            else if (h)
                d[x] = uint8_t(Avg(p[x], p[x + 1]));
            else if (v)
                d[x] = uint8_t(Avg(p[x], p[x + stride]));
            else
                d[x] = p[x];
        }
    }
}

// Fractional positions read up to two rows or columns before the block and three after it, so src
// needs that margin.
void H264PredictLumaSixTapPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            dst[y * kLumaBlockStride + x] = uint8_t(SixTapSample(src + y * stride + x, stride, fx, fy));
}

void H264PredictLumaFourTapPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    const int32_t sx = FourTapShift(fx), sy = FourTapShift(fy);
    if (fx && fy) {
        // t is chosen so that t + 7 bits remove the product of both filter gains. For fx = fy = 1
        // the gain is 64 * 64, or 12 bits, and t = 5: flat 100 gives mid 200, a sum of 12800 and
        // again 100. For fx = fy = 2 it is 8 bits and t = 1.
        const int32_t t = fy == 2 ? sx - 3 : sx - 1;
        for (int y = 0; y < 16; ++y) {
            int32_t mid[19]; // columns x - 1 to x + 17
            for (int c = 0; c < 19; ++c)
                mid[c] = (Tap4(src + y * stride + c - 1, stride, fy) + (1 << (t - 1))) >> t;
            for (int x = 0; x < 16; ++x) {
                const int32_t* k = kFourTaps[fx];
                const int32_t sum = k[0] * mid[x] + k[1] * mid[x + 1] + k[2] * mid[x + 2] + k[3] * mid[x + 3];
                dst[y * kLumaBlockStride + x] = Clip255((sum + 63) >> 7);
            }
        }
        return;
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = src + y * stride + x;
            int32_t v = p[0];
            // The horizontal filter adds one less than half, the vertical one exactly half, so
            // ties go down in one and up in the other: at fraction 2 a sum of 8 gives 0
            // horizontally and 1 vertically.
            if (fx)
                v = (Tap4(p, 1, fx) + (1 << (sx - 1)) - 1) >> sx;
            else if (fy)
                v = (Tap4(p, stride, fy) + (1 << (sy - 1))) >> sy;
            dst[y * kLumaBlockStride + x] = Clip255(v);
        }
}

void H264PredictChromaPlain(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t fx, int32_t fy)
{
    // The weights add up to 64 for fractions 0 to 7; fx = 2 and fy = 4 give 24, 8, 24 and 8. The
    // ninth row and column are read even when their weight is zero.
    const int32_t w00 = (8 - fx) * (8 - fy), w01 = fx * (8 - fy), w10 = (8 - fx) * fy, w11 = fx * fy;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = src + y * stride + x;
            dst[y * kChromaBlockStride + x] =
                uint8_t((w00 * p[0] + w01 * p[1] + w10 * p[stride] + w11 * p[stride + 1] + 32) >> 6);
        }
}

void H264AverageLumaPlain(uint8_t* dst, const uint8_t* other)
{
    for (int i = 0; i < 256; ++i)
        dst[i] = uint8_t(Avg(dst[i], other[i]));
}

void H264AverageChromaPlain(uint8_t* dst, const uint8_t* other)
{
    for (int i = 0; i < 64; ++i)
        dst[i] = uint8_t(Avg(dst[i], other[i]));
}

void H264ReconstructLuma4x4Plain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                 const int16_t* levels, const int32_t* scale)
{
    int32_t d[16], r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            d[4 * i + j] = int32_t(levels[4 * i + j]) * ScaleAt(scale, i, j);
    InverseTransform4x4(d, r);
    AddResidual4x4(out, outStride, pred, predStride, r);
}

void H264ReconstructLumaQuadrantPlain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                      const int16_t* levels, const int32_t* scale)
{
    H264ReconstructQuadrant(out, outStride, pred, predStride, levels, scale, H264ReconstructLuma4x4Plain);
}

void H264ReconstructLuma8x8Plain(uint8_t* out, int32_t outStride, const uint8_t* pred, int32_t predStride,
                                 const int16_t* levels, const int32_t* scale)
{
    int16_t v[64];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            v[8 * i + j] = W16(int32_t(levels[8 * i + j]) * scale[Class8x8(i, j)]);
    for (int i = 0; i < 8; ++i)
        Transform8x8Line(v + 8 * i, 1);
    for (int j = 0; j < 8; ++j)
        Transform8x8Line(v + j, 8);
    // Adding 32 wraps to 16 bits as well, before the shift: 32767 becomes -32737 and so a residual
    // of -512.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            out[i * outStride + j] = Clip255(pred[i * predStride + j] + (W16(v[8 * i + j] + 32) >> 6));
}

void H264ScaleChromaLevels(const int16_t* levels, const int32_t* scale, int16_t* c)
{
    for (int b = 0; b < 4; ++b)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                c[16 * b + 4 * i + j] = W16(int32_t(levels[16 * b + 4 * i + j]) * ScaleAt(scale, i, j));
    // The four first coefficients are copied out because each output needs all of them. The
    // division truncates toward zero, so a sum of -3 gives -1 where a shift would give -2.
    const int32_t c0 = c[0], c1 = c[16], c2 = c[32], c3 = c[48];
    c[0] = W16((c0 + c1 + c2 + c3) / 2);
    c[16] = W16((c0 - c1 + c2 - c3) / 2);
    c[32] = W16((c0 + c1 - c2 - c3) / 2);
    c[48] = W16((c0 - c1 - c2 + c3) / 2);
}

void H264ReconstructChromaPlain(uint8_t* out, int32_t outStride, const uint8_t* pred, const int16_t* levels,
                                const int32_t* scale)
{
    int16_t c[64];
    H264ScaleChromaLevels(levels, scale, c);
    for (int b = 0; b < 4; ++b) {
        int32_t d[16], r[16];
        for (int k = 0; k < 16; ++k)
            d[k] = c[16 * b + k];
        InverseTransform4x4(d, r);
        const int32_t dy = 4 * (b >> 1), dx = 4 * (b & 1);
        AddResidual4x4(out + dy * outStride + dx, outStride, pred + dy * kChromaBlockStride + dx,
                       kChromaBlockStride, r);
    }
}

} // namespace morvik::h264
