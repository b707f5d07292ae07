// The plain kernel set: transform, interpolation, B predictions, deblocking.
#include <cstdlib>
#include <cstring>

#include "morvik/decoders/mpeg4/Mpeg4Kernels.h"
#include "morvik/decoders/mpeg4/Mpeg4QuarterSample.h"
#include "morvik/decoders/mpeg4/Mpeg4Tables.h"

namespace morvik::mpeg4 {

namespace {

// Rebuilds, predicts and smooths 8-bit picture samples with scalar code, one block per call.
// Reconstruction runs the inverse transform and adds its residual to a constant or to predicted
// samples, clipping once at the end. Half-sample prediction wraps a reference plane in Plane and
// lets HalfBlock choose the interpolation by code; the quarter-sample, chroma reconstruction and B
// entry points hand these kernels to shared routines. Deblocking works in place and also changes
// samples left of and above its block, so the order in which macroblocks are filtered affects the
// result. Nothing is kept between calls, but the transform clears the coefficients it is given.
inline uint8_t Clip255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The weights sum to 32, so 16 rounds and the shift by 5 restores the scale: a flat area of 100
// gives 3216 >> 5 = 100. The negative weights can overshoot, so the clip is needed: 0, 255, 0, 0,
// 255, 0 gives -2534 >> 5 = -80, stored as 0.
inline uint8_t SixTap(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    return Clip255((a - 5 * b + 20 * c + 20 * d - 5 * e + f + 16) >> 5);
}

// One plane of width w, height h, stride w.
struct Plane {
    const uint8_t* s;
    int32_t w, h;
    int32_t at(int32_t x, int32_t y) const { return s[y * w + x]; }
    // Between columns x and x + 1.
    int32_t hor(int32_t x, int32_t y) const
    {
        // The taps read columns x - 2 to x + 3, but the unfiltered margin is wider than that
        // reach: four columns on either side. Narrowing it would stay in bounds yet change the
        // predicted samples.
        if (x < 4 || x >= w - 4)
            return at(x, y);
        const uint8_t* p = s + y * w + x;
        return SixTap(p[-2], p[-1], p[0], p[1], p[2], p[3]);
    }
    // Between rows y and y + 1.
    int32_t ver(int32_t x, int32_t y) const
    {
        // Here the margin matches the reach exactly: rows y - 2 to y + 3 must exist, so y runs
        // from 2 to h - 4.
        if (y < 2 || y >= h - 3)
            return at(x, y);
        const uint8_t* p = s + y * w + x;
        return SixTap(p[-2 * w], p[-w], p[0], p[w], p[2 * w], p[3 * w]);
    }
    // Filters vertically over six horizontal results that are already rounded and clipped to 8
    // bits; keeping more precision between the two passes would change the output. In the edge
    // columns hor returns plain samples, so this becomes a purely vertical filter there.
    int32_t centre(int32_t x, int32_t y) const
    {
        if (y < 2 || y >= h - 3)
            return hor(x, y);
        return SixTap(hor(x, y - 2), hor(x, y - 1), hor(x, y), hor(x, y + 1), hor(x, y + 2), hor(x, y + 3));
    }
};

// Half-sample block of size n (16 or 8) of code g at the full-sample origin
// (x, y) already clamped; xm/ym are the left and upper neighbours.
void HalfBlock(uint8_t* dst, int32_t dstStride, int32_t n, const Plane& pl, int32_t x, int32_t y, int32_t xm,
               int32_t ym, int32_t g)
{
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            int32_t v;
            // Odd-looking pairs differ only in origin: 1, 5 and 7 start at the left neighbour xm,
            // and 3, 5 and 6 at the upper neighbour ym. Codes 5 to 8 cover the four combinations
            // for the centre position.
            switch (g) {
            case 0: v = pl.at(x + i, y + j); break;
            case 1: v = pl.hor(xm + i, y + j); break;
            case 2: v = pl.hor(x + i, y + j); break;
            case 3: v = pl.ver(x + i, ym + j); break;
            case 4: v = pl.ver(x + i, y + j); break;
            case 5: v = pl.centre(xm + i, ym + j); break;
            case 6: v = pl.centre(x + i, ym + j); break;
            case 7: v = pl.centre(xm + i, y + j); break;
            default: v = pl.centre(x + i, y + j); break;
            }
            dst[j * dstStride + i] = uint8_t(v);
        }
}

// Residual rounding: v * factor in 32-bit arithmetic, half away from zero at 2^20.
inline int32_t Scale(int32_t v, int32_t factor)
{
    // Unsigned multiplication makes the product wrap modulo 2^32 instead of overflowing a signed
    // type.
    const uint32_t m = uint32_t(v) * uint32_t(factor);
    if (v >= 0)
        return int32_t(m + (1u << 19)) >> 20;
    // For negative v, m is the wrapped negative product, so subtracting it adds the magnitude. A
    // product of -524288 becomes (524288 + 524288) >> 20 = 1 and returns -1, mirroring the
    // positive case; a direct arithmetic shift of the negative sum would give 0.
    return -(int32_t((1u << 19) - m) >> 20);
}

void CopyBlock(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t n)
{
    for (int32_t j = 0; j < n; ++j)
        std::memcpy(dst + j * dstStride, src + j * srcStride, size_t(n));
}

// Averages the blocks of two pictures at clamped origins into dst planes.
void AverageMacroblock(uint8_t* dy, int32_t dyStride, uint8_t* dcb, uint8_t* dcr, int32_t dcStride,
                       const Mpeg4Planes* f, int32_t fx, int32_t fy, const Mpeg4Planes* b, int32_t bx, int32_t by)
{
    // The size of f serves both pictures, so b must have the same dimensions and strides.
    const int32_t w = f->width, cw = w / 2;
    // The limit w - 16 is the last column where a 16-sample block still fits in the row.
    fx = ClampOrigin(fx, w - 16);
    fy = ClampOrigin(fy, f->height - 16);
    bx = ClampOrigin(bx, w - 16);
    by = ClampOrigin(by, f->height - 16);
    for (int32_t j = 0; j < 16; ++j)
        for (int32_t i = 0; i < 16; ++i)
            dy[j * dyStride + i] = uint8_t((f->y[(fy + j) * w + fx + i] + b->y[(by + j) * w + bx + i] + 1) >> 1);
    // Chroma origins come from the clamped luma ones, so the 8 x 8 blocks stay inside too: the
    // largest x, w - 16, becomes cw - 8. Odd positions round down, 5 to 2.
    const int32_t fo = fy / 2 * cw + fx / 2, bo = by / 2 * cw + bx / 2;
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i) {
            dcb[j * dcStride + i] = uint8_t((f->cb[fo + j * cw + i] + b->cb[bo + j * cw + i] + 1) >> 1);
            dcr[j * dcStride + i] = uint8_t((f->cr[fo + j * cw + i] + b->cr[bo + j * cw + i] + 1) >> 1);
        }
}

// One edge from the copy: p2..q2 at offsets -3..2 by step `step`; writes p1..q1
// of the picture at the same offsets. chroma: only p0 and q0 change.
inline void FilterEdge(const uint8_t* c, int32_t step, uint8_t* out, int32_t outStep, int32_t a, int32_t b, int32_t t,
                       bool chroma)
{
    const int32_t p1 = c[-2 * step], p0 = c[-step];
    const int32_t q0 = c[0], q1 = c[step];
    // The comparisons are strict, so a limit of 0 disables the edge. A large step across the edge
    // is left alone as picture content.
    if (!(std::abs(p0 - q0) < a && std::abs(p1 - p0) < b && std::abs(q1 - q0) < b))
        return;
    if (chroma) {
        // The range is lopsided, -t - 1 to t. With p1 = p0 = 100, q0 = q1 = 108 and t = 2, the raw
        // value is 28 >> 3 = 3, limited to 2, giving 102 and 106.
        const int32_t d = Clamp(((q0 - p0) * 4 + p1 - q1 + 4) >> 3, -t - 1, t);
        out[-outStep] = Clip255(p0 + d);
        out[0] = Clip255(q0 - d);
        return;
    }
    // Luma only: the outer samples (chroma blocks have no room for them at their last edge).
    const int32_t p2 = c[-3 * step], q2 = c[2 * step];
    // Each side whose outer sample is close to the edge sample widens the limit by one. In the
    // same 100 to 108 example both sides qualify, so tc is 4, the correction of 3 survives and the
    // edge becomes 103 and 105.
    const bool ap = std::abs(p2 - p0) < b, aq = std::abs(q2 - q0) < b;
    const int32_t tc = t + ap + aq;
    const int32_t d = Clamp(((q0 - p0) * 4 + p1 - q1 + 4) >> 3, -tc - 1, tc);
    out[-outStep] = Clip255(p0 + d);
    out[0] = Clip255(q0 - d);
    // Uses p0 as read from the copy, not the value just written, and is limited by t rather than
    // the widened tc.
    if (ap)
        out[-2 * outStep] = Clip255(p1 + Clamp((p2 + p0 - 2 * p1) >> 1, -t - 1, t));
    if (aq)
        out[outStep] = Clip255(q1 + Clamp((q2 + q0 - 2 * q1) >> 1, -t - 1, t));
}

// Vertical then horizontal edges of an n x n block at (x, y) of a plane with
// the given stride, every `spacing` samples, each pass from a copy.
void DeblockBlock(uint8_t* plane, int32_t stride, int32_t x, int32_t y, int32_t n, int32_t spacing, int32_t a,
                  int32_t b, int32_t t, bool chroma)
{
    // Copy of columns x - 4 .. x + n - 1 (rows y .. y + n - 1), pitch 4 + n.
    uint8_t copy[20 * 20];
    // The four extra samples hold the left or upper neighbour's side of the first edge, so x and y
    // must be at least 4. With n = 16 either pass fills 320 of the 400 bytes.
    const int32_t pitch = n + 4;
    for (int32_t j = 0; j < n; ++j)
        std::memcpy(copy + j * pitch, plane + (y + j) * stride + x - 4, size_t(pitch));
    // Neighbouring edges overlap: with luma spacing 4, the edge at 0 may write column 1, which the
    // edge at 4 reads as its p2. Reading from the copy keeps the edges of one pass independent of
    // each other.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t e = 0; e < n; e += spacing)
            FilterEdge(copy + j * pitch + 4 + e, 1, plane + (y + j) * stride + x + e, 1, a, b, t, chroma);
    // Copy of rows y - 4 .. y + n - 1 (columns x .. x + n - 1), pitch n.
    for (int32_t j = 0; j < pitch; ++j)
        std::memcpy(copy + j * n, plane + (y - 4 + j) * stride + x, size_t(n));
    // This second copy was taken after the first pass wrote the plane, so horizontal edges see the
    // vertically filtered samples. Swapping the passes would change the result.
    for (int32_t e = 0; e < n; e += spacing)
        for (int32_t i = 0; i < n; ++i)
            FilterEdge(copy + (4 + e) * n + i, n, plane + (y + e) * stride + x + i, stride, a, b, t, chroma);
}

} // namespace

// Transforms columns first, then rows, and scales in the second pass. A block with only coef[0] =
// 8 gives 104 in the first column of t, then 1352 in all sixteen places before scaling. qp indexes
// the factor table directly, so it must already be in range.
void InverseTransform4x4Plain(int16_t* coef, int32_t qp, int32_t* residual)
{
    int32_t t[16];
    for (int32_t j = 0; j < 4; ++j) {
        const int32_t c0 = coef[j], c1 = coef[4 + j], c2 = coef[8 + j], c3 = coef[12 + j];
        // Plain signed arithmetic suffices here: 16-bit inputs keep these sums within 1638400 in
        // magnitude.
        const int32_t e0 = 13 * (c0 + c2), e1 = 13 * (c0 - c2), e2 = 7 * c1 - 17 * c3, e3 = 17 * c1 + 7 * c3;
        t[j] = e0 + e3;
        t[4 + j] = e1 + e2;
        t[8 + j] = e1 - e2;
        t[12 + j] = e0 - e3;
    }
    const int32_t factor = kDequantFactor[qp];
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t* r = t + 4 * i;
        // Wrapping arithmetic: corrupt blocks may leave the 32-bit range.
        const uint32_t c0 = uint32_t(r[0]), c1 = uint32_t(r[1]), c2 = uint32_t(r[2]), c3 = uint32_t(r[3]);
        const uint32_t e0 = 13 * (c0 + c2), e1 = 13 * (c0 - c2), e2 = 7 * c1 - 17 * c3, e3 = 17 * c1 + 7 * c3;
        residual[4 * i] = Scale(int32_t(e0 + e3), factor);
        residual[4 * i + 1] = Scale(int32_t(e1 + e2), factor);
        residual[4 * i + 2] = Scale(int32_t(e1 - e2), factor);
        residual[4 * i + 3] = Scale(int32_t(e0 - e3), factor);
    }
    // The coefficients are consumed, so a second call on the same buffer yields a zero residual.
    std::memset(coef, 0, 16 * sizeof(int16_t));
}

void ReconstructIntraLuma4x4Plain(uint8_t* dst, int32_t stride, int32_t dc, int16_t* coef, int32_t qp)
{
    int32_t r[16];
    InverseTransform4x4Plain(coef, qp, r);
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
            dst[j * stride + i] = Clip255(dc + r[4 * j + i]);
}

// Each output sample depends only on the prediction at its own position, so dst may equal pred
// when the strides match.
void ReconstructInterLuma4x4Plain(uint8_t* dst, int32_t stride, const uint8_t* pred, int32_t predStride,
                                  int16_t* coef, int32_t qp)
{
    int32_t r[16];
    InverseTransform4x4Plain(coef, qp, r);
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
            dst[j * stride + i] = Clip255(pred[j * predStride + i] + r[4 * j + i]);
}

void ReconstructIntraChroma8x8Plain(uint8_t* dst, int32_t stride, const int32_t* dc, int16_t* coef, int32_t qp)
{
    IntraChromaOf4x4<ReconstructIntraLuma4x4Plain>(dst, stride, dc, coef, qp);
}

void ReconstructInterChroma8x8Plain(uint8_t* dst, int32_t stride, const uint8_t* pred, int16_t* coef, int32_t qp)
{
    InterChromaOf4x4<ReconstructInterLuma4x4Plain>(dst, stride, pred, coef, qp);
}

void ReconstructInterQuadrantPlain(uint8_t* dst, int32_t stride, int16_t* coef, uint32_t coded, int32_t qp)
{
    InterQuadrantOf4x4<ReconstructInterLuma4x4Plain>(dst, stride, coef, coded, qp);
}

void PredictLumaHalfSamplePlain(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                int32_t g)
{
    if (g < 0 || g > 8)
        return;
    const Plane pl{ref->y, ref->width, ref->height};
    // At column or row 0 there is no neighbour to step back to, so the origin stays at 0 and code
    // 1 gives the same block as code 2.
    HalfBlock(dst, dstStride, 16, pl, x, y, x > 0 ? x - 1 : 0, y > 0 ? y - 1 : 0, g);
}

void PredictChromaHalfSamplePlain(uint8_t* dstCb, uint8_t* dstCr, int32_t dstStride, const Mpeg4Planes* ref,
                                  int32_t x, int32_t y, int32_t g)
{
    if (g < 0 || g > 8)
        return;
    int32_t cx, cy;
    ChromaHalfOrigin(x, y, g, &cx, &cy);
    const int32_t cw = ref->width / 2, ch = ref->height / 2;
    // HalfBlock takes the origin of the code's kind from x/xm; pass the halved one for both.
    HalfBlock(dstCb, dstStride, 8, Plane{ref->cb, cw, ch}, cx, cy, cx, cy, g);
    HalfBlock(dstCr, dstStride, 8, Plane{ref->cr, cw, ch}, cx, cy, cx, cy, g);
}

namespace {

// The inputs are 16 x 16 blocks packed without gaps, so index 35 is row 2, column 3, whatever the
// destination stride.
void Mean2Plain(uint8_t* dst, int32_t dstStride, const uint8_t (*b)[256])
{
    for (int32_t i = 0; i < 256; ++i)
        dst[i / 16 * dstStride + i % 16] = uint8_t((b[0][i] + b[1][i] + 1) >> 1);
}

void Mean4Plain(uint8_t* dst, int32_t dstStride, const uint8_t (*b)[256])
{
    // Rounds once over the full sum. Averaging two rounded pair means would drift upwards: 1, 1,
    // 1, 2 gives 1 here but 2 that way.
    for (int32_t i = 0; i < 256; ++i)
        dst[i / 16 * dstStride + i % 16] = uint8_t((b[0][i] + b[1][i] + b[2][i] + b[3][i] + 2) >> 2);
}

} // namespace

void PredictLumaQuarterSamplePlain(uint8_t* dst, int32_t dstStride, const Mpeg4Planes* ref, int32_t x, int32_t y,
                                   int32_t g, int32_t f)
{
    PredictQuarter<PredictLumaHalfSamplePlain, Mean2Plain, Mean4Plain>(dst, dstStride, ref, x, y, g, f);
}

void PredictBidirectionalPlain(uint8_t* dstY, int32_t yStride, uint8_t* dstCb, uint8_t* dstCr, int32_t chromaStride,
                               const Mpeg4Planes* fwd, int32_t fx, int32_t fy, const Mpeg4Planes* bwd, int32_t bx,
                               int32_t by)
{
    AverageMacroblock(dstY, yStride, dstCb, dstCr, chromaStride, fwd, fx, fy, bwd, bx, by);
}

void PredictBWithoutResidualPlain(const Mpeg4Planes* cur, int32_t x, int32_t y, const Mpeg4Planes* fwd,
                                  const Mpeg4Planes* bwd, int32_t bType, int32_t fx, int32_t fy, int32_t bx,
                                  int32_t by)
{
    // Source and destination share the position, with no motion offset, and the width of c is the
    // stride for both pictures.
    auto copy = [](const Mpeg4Planes* c, const Mpeg4Planes* s, int32_t mx, int32_t my) {
        const int32_t w = c->width, cw = w / 2, co = my / 2 * cw + mx / 2;
        CopyBlock(c->y + my * w + mx, w, s->y + my * w + mx, w, 16);
        CopyBlock(c->cb + co, cw, s->cb + co, cw, 8);
        CopyBlock(c->cr + co, cw, s->cr + co, cw, 8);
    };
    WriteBWithoutResidual(cur, x, y, fwd, bwd, bType, fx, fy, bx, by, AverageMacroblock, copy);
}

void DeblockChromaPlain(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k)
{
    // Blocks in the first column or row are skipped entirely, inner edges included, since the
    // copies need samples to the left and above.
    if (x == 0 || y == 0)
        return;
    k = ClampQp(k);
    const int32_t a = kDeblockAlpha[k], b = kDeblockBeta[k], t = kDeblockC0[k];
    DeblockBlock(pic->cb, pic->width / 2, x / 2, y / 2, 8, 2, a, b, t, true);
    DeblockBlock(pic->cr, pic->width / 2, x / 2, y / 2, 8, 2, a, b, t, true);
}

void DeblockMacroblockPlain(const Mpeg4Planes* pic, int32_t x, int32_t y, int32_t k)
{
    if (x == 0 || y == 0)
        return;
    const int32_t q = ClampQp(k);
    DeblockBlock(pic->y, pic->width, x, y, 16, 4, kDeblockAlpha[q], kDeblockBeta[q], kDeblockC0[q], false);
    // Passes the unclamped k because the chroma function clamps it itself. Luma and chroma use
    // separate planes, so their order does not matter.
    DeblockChromaPlain(pic, x, y, k);
}

} // namespace morvik::mpeg4
