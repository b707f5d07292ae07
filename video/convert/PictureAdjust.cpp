/*
 * Applies brightness, contrast and saturation to a 4:2:0 picture and offers the plain forms of the
 * edge-directed deinterlacer. The settings become one integer gain and offset for luma and one
 * pair for both chroma planes, all under a common shift, and each plane then runs through a byte
 * map chosen for the CPU. The deinterlacer entry points only pass a row step to the shared plane
 * walks. Nothing is kept between calls.
 */
#include "video/convert/PictureAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/data/CopyMemory.h"
#include "video/convert/PictureAdjustRows.h"
#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

// Adds or subtracts a half before the cast cuts the fraction off, so 2.5 gives 3 and -2.5 gives
// -3.
int32_t roundAway(double v)
{
    return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

void adjustPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height, int32_t gain,
                 int32_t offset, int shift, MapBytesFn map)
{
    // A gain of 1 << shift with offset 0 maps each byte to itself, so the plane is only copied, or
    // left alone when source and destination are the same plane with the same pitch.
    if (gain == (1 << shift) && offset == 0) {
        if (dst != src || dstPitch != srcPitch)
            CopyPlane(dst, dstPitch, src, srcPitch, width, height);
        return;
    }
    map(dst, dstPitch, src, srcPitch, width, height, gain, offset, shift);
}

void deinterlaceRow(uint8_t* t, const uint8_t* a, const uint8_t* m, const uint8_t* b, int width, int threshold)
{
    oxvideo::deinterlaceSamples(t, a, m, b, 0, width, width, threshold);
}

} // namespace

void MapBytes(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height, int32_t gain,
              int32_t offset, int shift)
{
    shift = std::clamp(shift, 0, 16);
    // Each output depends only on the source sample at the same place, so dst and src may be one
    // plane. The product is taken in 64 bits because a large gain times 255 can exceed 32.
    for (int row = 0; row < height; ++row) {
        uint8_t* d = rowAt(dst, dstPitch, row);
        const uint8_t* s = rowAt(src, srcPitch, row);
        for (int x = 0; x < width; ++x) {
            // (gain * (in << (16 - shift))) >> 16, which is (gain * in) >> shift.
            const int64_t v = offset + ((static_cast<int64_t>(gain) * s[x]) >> shift);
            d[x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
    }
}

double AdjustSetting(double value, double low, double high)
{
    // The finite test has to come first, since a NaN fails both comparisons in std::clamp and
    // would pass through it.
    return std::isfinite(value) ? std::clamp(value, low, high) : 0.0;
}

YuvAdjustMaps YuvAdjustMapsFor(double brightness, double contrast, double saturation)
{
    const double b = AdjustSetting(brightness, -1.0, 1.0);
    const double c = AdjustSetting(contrast, -1.0, 10.0);
    const double s = AdjustSetting(saturation, -1.0, 10.0);
    YuvAdjustMaps m;
    // Gains are in units of 1/8192, so neutral settings give 8192 and offset 0. Contrast -1 gives
    // luma gain 0 and offset 0.5 * 219 + 16 = 125.5, rounded to 126: a flat mid grey. Saturation
    // -1 gives chroma gain 0 and offset 128, which is no colour; saturation 1 at neutral contrast
    // gives gain 2 and offset -128, so 128 still maps to 128.
    m.lumaGain = roundAway((c + 1) * 8192);
    m.chromaGain = roundAway((c + 1) * (s + 1) * 8192);
    m.lumaOffset = std::clamp(roundAway(((b - 0.5) * (c + 1) + 0.5) * 219 - 16 * c), -2048, 2048);
    m.chromaOffset = std::clamp(roundAway((1 - (c + 1) * (s + 1)) * 128), -2048, 2048);
    m.shift = 13;
    int32_t largest = std::max(std::abs(m.lumaGain), std::abs(m.chromaGain));
    // Brings both gains into signed 16-bit range, which the SSE2 multiply needs. They share one
    // shift, so both are halved whenever the larger is too big. Contrast 10 with neutral
    // saturation starts at 90112 and passes 45056 to end at 22528 with shift 11, still a factor of
    // 11.
    while (largest >= 32767) {
        --m.shift;
        for (int32_t* k : {&m.lumaGain, &m.chromaGain})
            *k = *k > 0 ? (*k + 1) >> 1 : (*k - 1) >> 1;
        largest = (largest + 1) >> 1;
    }
    return m;
}

void AdjustYuvPicture(uint8_t* dstY, int dstYPitch, uint8_t* dstU, int dstUPitch, uint8_t* dstV, int dstVPitch,
                      const uint8_t* srcY, int srcYPitch, const uint8_t* srcU, int srcUPitch, const uint8_t* srcV,
                      int srcVPitch, int width, int height, double brightness, double contrast, double saturation)
{
    if (width <= 0 || height <= 0)
        return;
    const YuvAdjustMaps m = YuvAdjustMapsFor(brightness, contrast, saturation);
    const MapBytesFn map = SelectMapBytes(QueryCpuFeatures());
    // Rounded up so that an odd last column or row keeps its chroma: a 5 x 3 picture has 3 x 2
    // chroma samples.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    adjustPlane(dstY, dstYPitch, srcY, srcYPitch, width, height, m.lumaGain, m.lumaOffset, m.shift, map);
    adjustPlane(dstU, dstUPitch, srcU, srcUPitch, cw, ch, m.chromaGain, m.chromaOffset, m.shift, map);
    adjustPlane(dstV, dstVPitch, srcV, srcVPitch, cw, ch, m.chromaGain, m.chromaOffset, m.shift, map);
}

void DeinterlaceEdgeDirected(uint8_t* plane, int pitch, int width, int height, int strength)
{
    oxvideo::deinterlacePlane(plane, pitch, width, height, strength, deinterlaceRow);
}

int DeinterlaceEdgeDirectedCopy(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height,
                                int strength)
{
    return oxvideo::deinterlacePlaneCopy(dst, dstPitch, src, srcPitch, width, height, strength, deinterlaceRow);
}

MapBytesFn SelectMapBytes(uint32_t features)
{
    // The SSE2 functions are declared only under OX_SIMD_X86, so the selectors name them through
    // OX_SSE2_FORM instead of taking their address directly.
    return oxvideo::pickForm<MapBytesFn>(features, &MapBytes, OX_SSE2_FORM(MapBytesSse2));
}

DeinterlaceEdgeDirectedFn SelectDeinterlaceEdgeDirected(uint32_t features)
{
    return oxvideo::pickForm<DeinterlaceEdgeDirectedFn>(features, &DeinterlaceEdgeDirected,
                                                        OX_SSE2_FORM(DeinterlaceEdgeDirectedSse2));
}

DeinterlaceEdgeDirectedCopyFn SelectDeinterlaceEdgeDirectedCopy(uint32_t features)
{
    return oxvideo::pickForm<DeinterlaceEdgeDirectedCopyFn>(features, &DeinterlaceEdgeDirectedCopy,
                                                            OX_SSE2_FORM(DeinterlaceEdgeDirectedCopySse2));
}
