// The plain forms of the picture routines; they define the results.
#include <cmath>
#include <cstring>

#include "morvik/output/PictureRows.h"
#include "morvik/output/PictureConvert.h"

namespace morvik {

namespace {

inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The table form's sample tables and its clamp. The clamp covers every sum
// the tables can make (-277..534): a 768-entry table from -256 would be read
// past its end for bright blue (Y 255 with U 255 sums to 534).
constexpr int32_t kClampLow = 384;
// Every product is rounded to a whole number when the table is built, so the conversion only adds
// integers and looks up the clamp.
struct Yv12Tables {
    int16_t yt[256], bu[256], gu[256], rv[256], gv[256];
    uint8_t clamp[1024];
    Yv12Tables()
    {
        // Adding a half and flooring rounds negatives the same way as positives: luma 0 gives
        // -18.624, stored as -19, where a plain cast would give -18.
        auto round = [](double x) { return int16_t(std::floor(x + 0.5)); };
        for (int32_t i = 0; i < 256; ++i) {
            yt[i] = round(1.164 * (i - 16));
            bu[i] = round(2.018 * (i - 128));
            gu[i] = round(-0.391 * (i - 128));
            rv[i] = round(1.596 * (i - 128));
            gv[i] = round(-0.813 * (i - 128));
        }
        // Entry i holds the clamped value of i - 384, so a sum must have kClampLow added before it
        // is used as an index. The extreme sums -277 and 534 land on entries 107 and 918, inside
        // the 1024.
        for (int32_t i = 0; i < 1024; ++i)
            clamp[i] = Clamp255(i - kClampLow);
    }
};

// The tables are built on the first call, and the language makes that initialisation happen once
// even when several threads arrive together.
const Yv12Tables& Tables()
{
    static const Yv12Tables t;
    return t;
}

} // namespace

void ConvertYV12ToRGB32Table(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                             int32_t width, int32_t height)
{
    const Yv12Tables& t = Tables();
    for (int32_t r = 0; r < height; ++r) {
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        const uint8_t *yr = row.y, *ur = row.u, *vr = row.v;
        uint8_t* d = row.dst;
        for (int32_t c = 0; c < width; ++c) {
            // uu and vv stay raw samples because they index the tables, which already subtract
            // 128. Two neighbouring pixels share one chroma sample through c / 2.
            const int32_t yy = t.yt[yr[c]], uu = ur[c / 2], vv = vr[c / 2];
            d[4 * c] = t.clamp[kClampLow + yy + t.bu[uu]];
            d[4 * c + 1] = t.clamp[kClampLow + yy + t.gu[uu] + t.gv[vv]];
            d[4 * c + 2] = t.clamp[kClampLow + yy + t.rv[vv]];
            d[4 * c + 3] = 0;
        }
    }
}

// Works in sixty-fourths, so 74 stands for about 1.156. Results can differ slightly from the table
// form: luma 235 with neutral chroma gives 219 * 74 >> 6 = 253 here and 255 there.
void ConvertYV12ToRGB32SixBit(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                              int32_t width, int32_t height)
{
    for (int32_t r = 0; r < height; ++r) {
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        const uint8_t *yr = row.y, *ur = row.u, *vr = row.v;
        uint8_t* d = row.dst;
        for (int32_t c = 0; c < width; ++c) {
            const int32_t yy = (yr[c] - 16) * 74, cb = ur[c / 2] - 128, cr = vr[c / 2] - 128;
            // The sum must be clamped after the shift, since it can leave the byte range on both
            // sides: Y 255 with U 255 gives 34069 >> 6 = 532, stored as 255.
            d[4 * c] = Clamp255((yy + 129 * cb) >> 6);
            d[4 * c + 1] = Clamp255((yy - 25 * cb - 52 * cr) >> 6);
            d[4 * c + 2] = Clamp255((yy + 102 * cr) >> 6);
            d[4 * c + 3] = 0;
        }
    }
}

void ConvertYV12ToUYVYPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                            int32_t width, int32_t height)
{
    for (int32_t r = 0; r < height; ++r) {
        const Yv12Row row = RowOf(y, u, v, dst, pitch, width, r);
        const uint8_t *yr = row.y, *ur = row.u, *vr = row.v;
        uint8_t* d = row.dst;
        // Each step writes two pixels in four bytes, sharing one U and one V sample. With an odd
        // width the last column is not written.
        for (int32_t k = 0; k < width / 2; ++k) {
            d[4 * k] = ur[k];
            d[4 * k + 1] = yr[2 * k];
            d[4 * k + 2] = vr[k];
            d[4 * k + 3] = yr[2 * k + 1];
        }
    }
}

void ConvertYV12ToUYVYHalfPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                int32_t outWidth, int32_t outHeight)
{
    // The source has twice the output's width and height, so its chroma planes are exactly
    // outWidth wide and outHeight high. Rows are taken as packed, without padding.
    const int32_t inWidth = 2 * outWidth, chromaWidth = outWidth;
    auto avg = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
    for (int32_t k = 0; k < outHeight; ++k) {
        const uint8_t* y0 = y + 2 * k * inWidth;
        const uint8_t* y1 = y0 + inWidth;
        const uint8_t* ur = u + k * chromaWidth;
        const uint8_t* vr = v + k * chromaWidth;
        uint8_t* d = dst + k * outWidth * 2;
        for (int32_t j = 0; j < outWidth; ++j) {
            // The column pairs are averaged first, then the two results, each time rounding up.
            // One sample of 1 among three zeros therefore yields 1, where a single rounded mean of
            // four would yield 0, so the steps cannot be merged.
            const int32_t l = avg(avg(y0[2 * j], y1[2 * j]), avg(y0[2 * j + 1], y1[2 * j + 1]));
            const int32_t m = j / 2;
            // Output pixels come in pairs that share chroma, so only every second chroma sample is
            // used: pixels 4 and 5 take U and V from sample 4.
            d[2 * j] = (j & 1) ? vr[2 * m] : ur[2 * m];
            d[2 * j + 1] = uint8_t(l);
        }
    }
}

void ConvertRGB32ToRGB24Plain(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height)
{
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            std::memcpy(dst + r * dstPitch + 3 * c, src + r * srcPitch + 4 * c, 3);
}

void ConvertRGB32ToRGB565Plain(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                               int32_t height)
{
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) {
            const uint8_t* p = src + r * srcPitch + 4 * c;
            // The low bits are cut off, not rounded. Blue 255, green 128, red 8 become 31, 32 and
            // 1, packed as 0x0C1F and stored as bytes 1F, 0C whatever the host's byte order.
            const uint16_t w = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
            dst[r * dstPitch + 2 * c] = uint8_t(w);
            dst[r * dstPitch + 2 * c + 1] = uint8_t(w >> 8);
        }
}

void ScaleRGB32Plain(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                     int32_t dstHeight)
{
    // Source steps per destination pixel in 16.16 fixed point, rounded down, which keeps the last
    // position inside the source. Both destination sizes must be nonzero.
    const int64_t sx = int64_t(srcWidth) * 65536 / dstWidth, sy = int64_t(srcHeight) * 65536 / dstHeight;
    for (int32_t i = 0; i < dstHeight; ++i) {
        const int64_t p = i * sy;
        const int32_t a = int32_t(p >> 16), b = a + 1 < srcHeight ? a + 1 : a;
        const int32_t wy = int32_t((p >> 9) & 127);
        const uint8_t* ra = src + int64_t(a) * srcWidth * 4;
        const uint8_t* rb = src + int64_t(b) * srcWidth * 4;
        uint8_t* d = dst + int64_t(i) * dstWidth * 4;
        for (int32_t j = 0; j < dstWidth; ++j) {
            const int64_t q = j * sx;
            const int32_t x = int32_t(q >> 16), x1 = x + 1 < srcWidth ? x + 1 : x;
            // The top seven fraction bits form the weight, 0 to 127. Scaling 3 columns to 4 gives
            // a step of 49152, so pixel 1 lies at column 0 with wx 96 and mixes 32 parts left with
            // 96 parts right.
            const int32_t wx = int32_t((q & 0xFFFF) >> 9);
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t top = (ra[4 * x + k] * (128 - wx) + ra[4 * x1 + k] * wx) >> 7;
                const int32_t bottom = (rb[4 * x + k] * (128 - wx) + rb[4 * x1 + k] * wx) >> 7;
                // Both rows are already cut to whole bytes before this blend, so a single combined
                // four-point sum could give different results.
                d[4 * j + k] = wy ? Clamp255(top + ((wy * (bottom - top)) >> 7)) : uint8_t(top);
            }
        }
        // The last two pixels of a row repeat the third-last one.
        if (dstWidth >= 3) {
            std::memcpy(d + 4 * (dstWidth - 2), d + 4 * (dstWidth - 3), 4);
            std::memcpy(d + 4 * (dstWidth - 1), d + 4 * (dstWidth - 3), 4);
        }
    }
}

void AdjustBrightContrastPlain(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                               int32_t contrast)
{
    // Contrast counts in sixteenths, so 16 leaves the values unchanged. With contrast 24 and
    // brightness -10, a byte of 100 becomes 150, then 140. The fourth byte of each pixel is
    // changed too.
    const uint32_t factor = uint32_t(contrast);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* p = picture + r * pitch;
        for (int32_t i = 0; i < 4 * width; ++i)
            p[i] = Clamp255(int32_t((p[i] * factor) >> 4) + brightness);
    }
}

void FilterSharpenPlain(uint8_t* luma, int32_t width, int32_t height, int32_t level)
{
    if (level <= 0 || width <= 0)
        return;
    // Higher levels shift less and sharpen more: level 1 shifts by 5, level 6 and above by 0.
    const int32_t shift = 6 - (level > 6 ? 6 : level);
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = luma + r * width;
        // The row is changed in place, so left carries the unsharpened value of the previous
        // pixel; reading row[j - 1] would feed the sharpened result back in. At both ends the
        // pixel stands in for its missing neighbour.
        int32_t left = row[0];
        for (int32_t j = 0; j < width; ++j) {
            const int32_t c = row[j], rt = j + 1 < width ? row[j + 1] : c;
            // Subtracts a share of the second difference. For 100, 110, 100 at level 4 this is -20
            // >> 2 = -5, so the middle becomes 115.
            row[j] = Clamp255(c - ((left + rt - 2 * c) >> shift));
            left = c;
        }
    }
}

namespace {

// Takes the mean of a and b and adds 5/16 of how far c departs from above and below. With a and b
// 100, c 120 and both others 110, the result is (1600 + 100) >> 4 = 106; where c, above and below
// agree, the plain mean remains.
void RebuildRow(uint8_t* dst, const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* above,
                const uint8_t* below, int32_t width)
{
    for (int32_t i = 0; i < width; ++i)
        dst[i] = Clamp255((8 * (a[i] + b[i]) + 5 * (2 * c[i] - above[i] - below[i])) >> 4);
}

} // namespace

void DeinterlacePlain(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                      int32_t fieldPitch, int32_t dstPitch, int32_t mode)
{
    // Only the per-row arithmetic is supplied here; RebuildRow is handed over as the function that
    // computes a rebuilt row.
    DeinterlaceRows(first, second, dst, width, height, fieldPitch, dstPitch, mode, RebuildRow);
}

} // namespace morvik
