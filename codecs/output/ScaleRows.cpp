/*
 * Defines the plain row routines that carry 4:2:0 pictures to surface pixels, and the selectors
 * that put SIMD forms in their place. Chroma is doubled vertically, then horizontally; the
 * full-width rows go into the BGRX conversion, and two converted rows with an optional comb mask
 * go into the scaler. The plain routines keep no state between rows, so the caller steps through
 * the picture. StretchRgb32Picture is such a caller, starting from finished 32-bit pixels and
 * using only the scaler.
 */
#include "codecs/output/ScaleRows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

uint8_t clampByte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Mask width in bits (at most 8) and lowest set bit.
void maskShape(uint32_t mask, int* bits, int* lowest)
{
    *bits = std::min(std::popcount(mask), 8);
    *lowest = mask ? std::countr_zero(mask) : 0;
}

// Mean of the two rows where the mask is set, else weighted by w / 16.
inline int blendVertical(int top, int bottom, bool masked, int w)
{
    return masked ? (top + bottom) >> 1 : (top * (16 - w) + bottom * w) >> 4;
}

} // namespace

ScaleCoefficients ScaleCoefficientsFor(int matrixCode)
{
    switch (matrixCode) {
    case 0:
    case 1:
        return {14688, 17306, -4362, -1744};
    case 4:
        return {13056, 16599, -6638, -3094};
    case 7:
        return {14697, 17028, -4444, -2113};
    default: // 2, 3, 5, 6 and codes outside the table: BT.601
        // Factors are in 1/8192 units: 13074 adds about 1.596 times the centred V to red.
        return {13074, 16525, -6659, -3209};
    }
}

PixelPacking PixelPackingFor(const OutputSurface& surface)
{
    PixelPacking p;
    const uint32_t masks[3] = {surface.redMask, surface.greenMask, surface.blueMask};
    int top = 16;
    for (int c = 0; c < 3; ++c) {
        int bits = 0, lowest = 0;
        maskShape(masks[c], &bits, &lowest);
        p.drop[c] = 8 - bits;
        // Only the mask widths count here: 5, 6, 5 take top from 16 to 11, 5 and 0, with drops of
        // 3, 2, 3. An empty mask drops all 8 bits, so its channel adds nothing.
        if (surface.format == kSurfaceRgb16) {
            top = std::max(top - bits, 0);
            p.shift[c] = top;
        } else {
            p.shift[c] = std::min(lowest, 15);
        }
    }
    return p;
}

void WeightRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, int n, int wa, int wb, int shift)
{
    // The shift must be at least 1 for this term. Samples 10 and 20 with weights 3, 1 and shift 2
    // give (30 + 20 + 2) >> 2 = 13.
    const int round = 1 << (shift - 1);
    for (int i = 0; i < n; ++i)
        dst[i] = clampByte((a[i] * wa + b[i] * wb + round) >> shift);
}

void UpsampleChromaVertical(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int rows,
                            bool progressive, uint32_t features)
{
    if (width <= 0 || rows <= 0)
        return;
    const WeightRowsFn weigh = SelectWeightRows(features);
    auto in = [&](int r) { return src + static_cast<ptrdiff_t>(r) * srcPitch; };
    auto out = [&](int r) { return dst + static_cast<ptrdiff_t>(r) * dstPitch; };
    const int outRows = 2 * rows;
    // Each chroma row j yields rows 2j and 2j + 1, three parts itself and one part the nearer
    // neighbour; the outermost rows are copies. A single row cannot form two fields, so it comes
    // here too and is copied twice.
    if (progressive || rows < 2) {
        std::memcpy(out(0), in(0), static_cast<size_t>(width));
        std::memcpy(out(outRows - 1), in(rows - 1), static_cast<size_t>(width));
        for (int j = 0; j < rows; ++j) {
            if (j > 0)
                weigh(out(2 * j), in(j), in(j - 1), width, 3, 1, 2);
            if (j + 1 < rows)
                weigh(out(2 * j + 1), in(j), in(j + 1), width, 3, 1, 2);
        }
        return;
    }
    // Each field's chroma rows are interpolated within the field; a row index
    // past the end takes the field's last row.
    auto field = [&](int r) {
        // Stepping by two keeps the row's parity and so its field: with 3 rows, row 3 becomes row
        // 1, not row 2.
        while (r > rows - 1)
            r -= 2;
        return in(r);
    };
    std::memcpy(out(0), in(0), static_cast<size_t>(width));
    std::memcpy(out(1), in(1), static_cast<size_t>(width));
    for (int o = 2; o < outRows - 2; ++o) {
        // Even output rows draw on even chroma rows and odd ones on odd rows. Row 2 is 5:3 of
        // chroma rows 0 and 2, row 3 is 7:1 of 1 and 3, row 4 is 7:1 of 2 and 0, row 5 is 5:3 of 3
        // and 1; then the pattern repeats two chroma rows further on.
        switch (o & 3) {
        case 2: {
            const int k = (o - 2) / 4;
            weigh(out(o), field(2 * k), field(2 * k + 2), width, 5, 3, 3);
            break;
        }
        case 0: {
            const int k = (o - 4) / 4;
            weigh(out(o), field(2 * k + 2), field(2 * k), width, 7, 1, 3);
            break;
        }
        case 3: {
            const int k = (o - 3) / 4;
            weigh(out(o), field(2 * k + 1), field(2 * k + 3), width, 7, 1, 3);
            break;
        }
        default: {
            const int k = (o - 5) / 4;
            weigh(out(o), field(2 * k + 3), field(2 * k + 1), width, 5, 3, 3);
            break;
        }
        }
    }
    std::memcpy(out(outRows - 2), in(rows - 2), static_cast<size_t>(width));
    std::memcpy(out(outRows - 1), in(rows - 1), static_cast<size_t>(width));
}

void DoubleChromaRowAverage(uint8_t* dst, const uint8_t* row, int n)
{
    for (int i = 0; i < n; ++i) {
        const int next = i + 1 < n ? row[i + 1] : row[i];
        dst[2 * i] = row[i];
        dst[2 * i + 1] = static_cast<uint8_t>((row[i] + next + 1) >> 1);
    }
}

void DoubleChromaRowFilter(uint8_t* dst, const uint8_t* row, int n)
{
    if (n <= 0)
        return;
    for (int i = 0; i + 1 < n; ++i) {
        const int prev = i > 0 ? row[i - 1] : row[0];
        // The weights add up to 256, so flat chroma is unchanged, but the negative one can
        // overshoot: 255, 255, 0 gives 286 before the clamp.
        dst[2 * i] = clampByte((224 * row[i] + 64 * prev - 32 * row[i + 1]) >> 8);
        dst[2 * i + 1] = clampByte((224 * row[i] + 64 * row[i + 1] - 32 * prev) >> 8);
    }
    // With the missing right neighbour taken as the last sample itself, 224 - 32 becomes 192 and
    // 224 + 64 becomes 288.
    const int last = row[n - 1];
    const int before = n > 1 ? row[n - 2] : row[0];
    dst[2 * n - 2] = clampByte((64 * before + 192 * last) >> 8);
    dst[2 * n - 1] = clampByte((288 * last - 32 * before) >> 8);
}

void ConvertYuvRowToBgrx(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                         const ScaleCoefficients& k, const uint8_t* above, const uint8_t* below, uint8_t* mask)
{
    for (int i = 0; i < width; ++i) {
        // 9539 / 8192 stretches luma 16 to 235 onto 0 to 255, and 4096 is half a unit for
        // rounding: 235 gives 2093137 >> 13 = 255.
        const int luma = (y[i] - 16) * 9539 + 4096;
        const int cu = u[i] - 128, cv = v[i] - 128;
        dst[4 * i] = clampByte((luma + cu * k.kb) >> 13);
        dst[4 * i + 1] = clampByte((luma + cv * k.kgv + cu * k.kgu) >> 13);
        dst[4 * i + 2] = clampByte((luma + cv * k.kr) >> 13);
        dst[4 * i + 3] = 0;
        // The neighbour rows are read only with a mask and may be null without one. Luma 100, 120,
        // 102 from above to below passes 20 > 4 and 2 < 10, a comb; the ramp 100, 110, 120 fails
        // 20 < 5.
        if (mask) {
            const int a = above[i], c = y[i], b = below[i];
            const int ac = std::abs(a - c);
            mask[i] = ac > 4 && std::abs(b - a) < (ac >> 1) ? 1 : 0;
        }
    }
}

void ScaleRowToSurface(uint8_t* dst, const uint8_t* top, const uint8_t* bottom, const uint8_t* mask, int fraction,
                       int srcWidth, int dstWidth, int format, const PixelPacking& packing)
{
    if (srcWidth <= 0 || dstWidth <= 0)
        return;
    // Source position in 16.16 fixed point, rounded down so that x0 stays inside the row. From 360
    // to 720 pixels the step is 32768; surface pixel 3 lies at 98304, so x0 = 1 and h = 8, halfway
    // to pixel 2.
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth));
    const int w = (fraction >> 12) & 15;
    uint32_t acc = 0;
    for (int i = 0; i < dstWidth; ++i, acc += step) {
        const int x0 = static_cast<int>(acc >> 16);
        const int x1 = std::min(x0 + 1, srcWidth - 1);
        const int h = static_cast<int>(acc >> 12) & 15;
        const bool m0 = mask && mask[x0], m1 = mask && mask[x1];
        int c[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int p0 = blendVertical(top[4 * x0 + ch], bottom[4 * x0 + ch], m0, w);
            const int p1 = blendVertical(top[4 * x1 + ch], bottom[4 * x1 + ch], m1, w);
            c[ch] = std::min((p1 * h + p0 * (16 - h)) >> 4, 255);
        }
        // c[0] blue, c[1] green, c[2] red.
        switch (format) {
        case kSurfaceRgb32:
            dst[4 * i] = static_cast<uint8_t>(c[0]);
            dst[4 * i + 1] = static_cast<uint8_t>(c[1]);
            dst[4 * i + 2] = static_cast<uint8_t>(c[2]);
            dst[4 * i + 3] = 0;
            break;
        case kSurfaceRgb24:
            dst[3 * i] = static_cast<uint8_t>(c[0]);
            dst[3 * i + 1] = static_cast<uint8_t>(c[1]);
            dst[3 * i + 2] = static_cast<uint8_t>(c[2]);
            break;
        // With 5-6-5 packing, red 0, green 128 and blue 255 give (32 << 5) | 31 = 0x041F.
        default: {
            const uint16_t word = static_cast<uint16_t>(((c[2] >> packing.drop[0]) << packing.shift[0]) |
                                                        ((c[1] >> packing.drop[1]) << packing.shift[1]) |
                                                        ((c[0] >> packing.drop[2]) << packing.shift[2]));
            std::memcpy(dst + 2 * i, &word, 2);
            break;
        }
        }
    }
}

WeightRowsFn SelectWeightRows(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &WeightRowsSse2;
#endif
    (void)features;
    return &WeightRows;
}

DoubleChromaRowFn SelectDoubleChromaRowAverage(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &DoubleChromaRowAverageSse2;
#endif
    (void)features;
    return &DoubleChromaRowAverage;
}

ConvertYuvRowFn SelectConvertYuvRowToBgrx(uint32_t features)
{
#if OX_SIMD_X86
    // Tested first because the next test also accepts this level.
    if (SimdLevelFor(features) == SimdLevel::Avx2)
        return &ConvertYuvRowToBgrxAvx2;
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &ConvertYuvRowToBgrxSse2;
#endif
    (void)features;
    return &ConvertYuvRowToBgrx;
}

ScaleRowFn SelectScaleRowToSurface(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &ScaleRowToSurfaceSse2;
#endif
    (void)features;
    return &ScaleRowToSurface;
}

bool StretchRgb32Picture(const OutputSurface& surface, const uint8_t* pixels, int width, int height, int pitch)
{
    constexpr int kMaxWidth = 720;
    if (!surface.memory || surface.width <= 0 || surface.height <= 0 || surface.format != kSurfaceRgb32 ||
        !pixels || width <= 0 || height <= 0 || width > kMaxWidth)
        return false;
    // A mask of ones makes the scaler take the mean for each pixel, so the fraction passed below
    // has no effect. The scaler reads one mask byte per source pixel, hence the width limit.
    static const auto ones = [] {
        std::array<uint8_t, kMaxWidth> m;
        m.fill(1);
        return m;
    }();
    const ScaleRowFn scale = SelectScaleRowToSurface(QueryCpuFeatures());
    const PixelPacking packing;
    const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(height) << 16) /
                                                static_cast<uint32_t>(surface.height));
    uint32_t acc = 0;
    for (int i = 0; i < surface.height; ++i, acc += step) {
        const int y0 = static_cast<int>(acc >> 16);
        const int y1 = std::min(y0 + 1, height - 1);
        // On a bottom-up surface the first picture row goes to the last row in memory.
        const int row = surface.bottomUp ? surface.height - 1 - i : i;
        scale(surface.memory + static_cast<ptrdiff_t>(row) * surface.pitch,
              pixels + static_cast<ptrdiff_t>(y0) * pitch, pixels + static_cast<ptrdiff_t>(y1) * pitch, ones.data(),
              static_cast<int>(acc & 0xFFFF), width, surface.width, kSurfaceRgb32, packing);
    }
    return true;
}
