/*
 * Turns planar YUV pictures into RGB by choosing a kernel and handing it fixed-point coefficients.
 * ConvertYuvToRgb checks the parameters, derives the coefficients, picks a family, expresses
 * field, flip and chroma swap purely through pointers and pitches, and then runs the kernel that
 * SelectYuvToRgbKernel returns. The plain kernels are instances of one template: it prepares the
 * planes in temporary buffers where the family needs that, then converts row by row through a
 * table of row functions. That constant table is the only static data, and coefficients travel as
 * arguments, so calls do not affect each other.
 */
#include "video/convert/YuvToRgb.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/data/AlignedMemory.h"
#include "core/data/CopyMemory.h"
#include "video/convert/ChromaResample.h"
#include "video/filters/LineInterpolation.h"
#include "video/convert/PictureAdjust.h"
#include "video/SimdForms.h"
#include "video/convert/YuvToRgbRows.h"

using oxvideo::rowAt;
using oxvideo::YuvRowFn;
using oxvideo::YuvRowSet;

namespace {

// Adds 0.5 away from zero, then truncates.
int32_t roundAway(double v)
{
    // The cast alone drops the fraction, so the half has to carry the sign of the value: 2.5 gives
    // 3 and -2.5 gives -3.
    return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

// The colour matrices a stream names (its matrix coefficients); any other
// is taken as BT.601.
enum ColourMatrix : int { kMatrixBt709 = 1, kMatrixFcc = 4, kMatrixSmpte240 = 7 };

// Chroma weights before range expansion and gain. The green weights are stored negative, so they
// are meant to be added. Luma has no entry because its gain is the same for every matrix.
struct MatrixRow {
    double red, blueU, greenU, greenV;
};

MatrixRow matrixRow(int matrix)
{
    switch (matrix) {
    case kMatrixBt709:
        return {1.575, 1.856, -0.187, -0.468};
    case kMatrixFcc:
        return {1.4, 1.778, -0.333, -0.712};
    case kMatrixSmpte240:
        return {1.576, 1.826, -0.226, -0.477};
    default:
        return {1.402, 1.772, -0.344, -0.714};
    }
}

// Wraps the row template in a function of type YuvRowFn so that it fits the table in yuvRowsPlain.
// Pairs = true is used with half-width chroma rows, Pairs = false with chroma already brought to
// full width.
template <RgbOutput O, bool Pairs>
void rowPlain(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
              const YuvToRgbCoefficients& k)
{
    oxvideo::convertRowPlain<O, Pairs>(dst, y, u, v, 0, width, k);
}

// The plain kernels' row converters and the feature word of their helpers
// (upsampling, line interpolation).
struct KernelForms {
    // Refers to the static table in yuvRowsPlain, so it stays valid when this struct is returned
    // by value.
    const YuvRowSet& rows;
    uint32_t features;
};

// Uses the feature word of the plain level rather than the processor's, so the helpers a plain
// kernel selects do not depend on the machine.
KernelForms plainForms()
{
    return {oxvideo::yuvRowsPlain(), FeaturesForLevel(SimdLevel::Plain)};
}

// Converts with half-width chroma. A chromaRowShift of 1 makes two luma rows share a chroma row, 0
// gives each its own. With shift 1 and height 5, row 4 reads chroma row 2, so the chroma planes
// need (height + 1) / 2 rows.
int convertPairs(YuvRowFn row, int chromaRowShift, uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch,
                 const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, int width, int height,
                 const YuvToRgbCoefficients& k)
{
    for (int r = 0; r < height; ++r)
        row(rowAt(dst, dstPitch, r), rowAt(y, yPitch, r), rowAt(u, uPitch, r >> chromaRowShift),
            rowAt(v, vPitch, r >> chromaRowShift), width, k);
    return YuvToRgbOk;
}

// Converts with full-size chroma. The u and v planes have no pitch parameter because they are the
// packed buffers of kernel, with exactly width bytes per row. The offset is computed in size_t so
// that it does not overflow int on large pictures.
int convertFull(YuvRowFn row, uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u,
                const uint8_t* v, int width, int height, const YuvToRgbCoefficients& k)
{
    for (int r = 0; r < height; ++r)
        row(rowAt(dst, dstPitch, r), rowAt(y, yPitch, r), u + static_cast<size_t>(r) * static_cast<size_t>(width),
            v + static_cast<size_t>(r) * static_cast<size_t>(width), width, k);
    return YuvToRgbOk;
}

// Widens before multiplying: 50000 x 50000 is 2500000000, which no longer fits in a 32-bit int.
// Negative sizes would become huge, so kernel returns before calling this for sizes of 0 or less.
size_t area(int width, int height)
{
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The plain kernel for every family. F is tested with if constexpr, so each instance contains just
// its own branch. Buffers are allocated and checked before the first destination row is written,
// which is why a failed allocation leaves dst untouched.
template <YuvFamily F, RgbOutput O>
int kernel(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch, const uint8_t* v,
           int vPitch, int width, int height, const YuvToRgbCoefficients& k)
{
    if (width <= 0 || height <= 0)
        return YuvToRgbOk;
    const KernelForms forms = plainForms();
    // Used as an index into the row tables, so the order of RgbOutput and the order of the entries
    // in yuvRowsPlain have to agree.
    const auto o = static_cast<int>(O);
    // Rounds up so that an odd last luma column still has a chroma sample: width 5 gives 3.
    const int cw = (width + 1) / 2;
    if constexpr (F == YuvFamily::Yuv420 || F == YuvFamily::Yuv422) {
        return convertPairs(forms.rows.pairs[o], F == YuvFamily::Yuv420 ? 1 : 0, dst, dstPitch, y, yPitch, u, uPitch,
                            v, vPitch, width, height, k);
    } else if constexpr (F == YuvFamily::Smooth420 || F == YuvFamily::Smooth422) {
        CAlignedBuffer bu(area(width, height), 16), bv(area(width, height), 16);
        if (!bu || !bv)
            return YuvToRgbNoMemory;
        const auto upsample =
            F == YuvFamily::Smooth420 ? SelectUpsampleChroma420(forms.features) : &UpsampleChroma422;
        // The buffers are packed: their pitch is width, which is what convertFull assumes.
        upsample(bu.data(), width, u, uPitch, width, height);
        upsample(bv.data(), width, v, vPitch, width, height);
        return convertFull(forms.rows.full[o], dst, dstPitch, y, yPitch, bu.data(), bv.data(), width, height, k);
    } else if constexpr (F == YuvFamily::Deint420 || F == YuvFamily::Deint422) {
        // One scratch buffer serves all three planes in turn. It has luma size, which also holds a
        // chroma plane, since cw and ch do not exceed width and height.
        CAlignedBuffer scratch(area(width, height), 16), bu(area(width, height), 16), bv(area(width, height), 16);
        if (!scratch || !bu || !bv)
            return YuvToRgbNoMemory;
        // Each plane is interpolated from its source rows into the scratch
        // (the last-row rule compares with the source row three from the
        // bottom); a plane the rules leave alone is copied as it is.
        const InterpolateLinesCopyFn interpolate = SelectInterpolateLinesCopy(forms.features);
        // Interpolation needs an even height of at least 4, tested per plane. For a 4:2:0 picture
        // 10 rows high, luma is interpolated while the 5-row chroma planes are only copied.
        auto deinterlace = [&](const uint8_t* plane, int pitch, int w, int h) {
            if (h >= 4 && h % 2 == 0)
                interpolate(scratch.data(), w, plane, pitch, w, h);
            else
                CopyPlane(scratch.data(), w, plane, pitch, w, h);
        };
        const int ch = F == YuvFamily::Deint420 ? (height + 1) / 2 : height;
        const auto upsample =
            F == YuvFamily::Deint420 ? SelectUpsampleChroma420(forms.features) : &UpsampleChroma422;
        // The order matters. Each chroma plane has to be upsampled out of scratch before the next
        // call overwrites it, and luma comes last because convertFull reads it straight from
        // scratch.
        deinterlace(u, uPitch, cw, ch);
        upsample(bu.data(), width, scratch.data(), cw, width, height);
        deinterlace(v, vPitch, cw, ch);
        upsample(bv.data(), width, scratch.data(), cw, width, height);
        deinterlace(y, yPitch, width, height);
        return convertFull(forms.rows.full[o], dst, dstPitch, scratch.data(), width, bu.data(), bv.data(), width,
                           height, k);
    } else {
        constexpr bool is420 = F == YuvFamily::Interlaced420;
        // These divisions have to come out even for both luma and chroma. Sizes of 0 have already
        // returned, so width is at least 4 here.
        if (width % 4 != 0 || height % (is420 ? 4 : 2) != 0)
            return YuvToRgbBadSize;
        // Halving every plane both ways keeps the chroma layout. An 8 x 8 picture in 4:2:0 has 4 x
        // 4 chroma; it becomes 4 x 4 luma with 2 x 2 chroma, which convertPairs then treats as an
        // ordinary 4:2:0 picture.
        const int lw = width / 2, lh = height / 2;
        const int cw2 = width / 4, ch2 = is420 ? height / 4 : height / 2;
        CAlignedBuffer by(area(lw, lh), 16), bu(area(cw2, ch2), 16), bv(area(cw2, ch2), 16);
        if (!by || !bu || !bv)
            return YuvToRgbNoMemory;
        HalvePlane(by.data(), lw, y, yPitch, width, height);
        HalvePlane(bu.data(), cw2, u, uPitch, width / 2, is420 ? height / 2 : height);
        HalvePlane(bv.data(), cw2, v, vPitch, width / 2, is420 ? height / 2 : height);
        return convertPairs(forms.rows.pairs[o], is420 ? 1 : 0, dst, dstPitch, by.data(), lw, bu.data(), cw2,
                            bv.data(), cw2, lw, lh, k);
    }
}

// The named one-pass form of a tier, by output.
YuvToRgbKernel byOutput(RgbOutput o, YuvToRgbKernel rgb32, YuvToRgbKernel rgb24, YuvToRgbKernel rgb565,
                        YuvToRgbKernel rgb555)
{
    switch (o) {
    case RgbOutput::Rgb32:
        return rgb32;
    case RgbOutput::Rgb24:
        return rgb24;
    case RgbOutput::Rgb565:
        return rgb565;
    case RgbOutput::Rgb555:
        break;
    }
    return rgb555;
}

// Pastes the function names together: family Yuv420 with tier Sse2 gives ConvYuv420ToRgb32Sse2 and
// its three siblings. An empty tier argument gives the plain names.
#define OX_TIER_KERNEL(family, tier, o)                                                                         \
    byOutput(o, &Conv##family##ToRgb32##tier, &Conv##family##ToRgb24##tier, &Conv##family##ToRgb565##tier,     \
             &Conv##family##ToRgb555##tier)

// The named form of a tier; the plain tier's where the build has no SIMD forms.
template <SimdLevel L>
YuvToRgbKernel levelKernel(YuvFamily family, RgbOutput o)
{
#if OX_SIMD_X86
    // For the Sse2 and Avx2 levels every path returns inside its branch. The switch further down
    // is reached for the plain level, and for all levels when OX_SIMD_X86 is off.
    if constexpr (L == SimdLevel::Sse2) {
        switch (family) {
        case YuvFamily::Yuv420:
            return OX_TIER_KERNEL(Yuv420, Sse2, o);
        case YuvFamily::Yuv422:
            return OX_TIER_KERNEL(Yuv422, Sse2, o);
        case YuvFamily::Smooth420:
            return OX_TIER_KERNEL(Smooth420, Sse2, o);
        case YuvFamily::Smooth422:
            return OX_TIER_KERNEL(Smooth422, Sse2, o);
        case YuvFamily::Deint420:
            return OX_TIER_KERNEL(Deint420, Sse2, o);
        case YuvFamily::Deint422:
            return OX_TIER_KERNEL(Deint422, Sse2, o);
        case YuvFamily::Interlaced420:
            return OX_TIER_KERNEL(Interlaced420, Sse2, o);
        case YuvFamily::Interlaced422:
            break;
        }
        return OX_TIER_KERNEL(Interlaced422, Sse2, o);
    } else if constexpr (L == SimdLevel::Avx2) {
        switch (family) {
        case YuvFamily::Yuv420:
            return OX_TIER_KERNEL(Yuv420, Avx2, o);
        case YuvFamily::Yuv422:
            return OX_TIER_KERNEL(Yuv422, Avx2, o);
        case YuvFamily::Smooth420:
            return OX_TIER_KERNEL(Smooth420, Avx2, o);
        case YuvFamily::Smooth422:
            return OX_TIER_KERNEL(Smooth422, Avx2, o);
        case YuvFamily::Deint420:
            return OX_TIER_KERNEL(Deint420, Avx2, o);
        case YuvFamily::Deint422:
            return OX_TIER_KERNEL(Deint422, Avx2, o);
        case YuvFamily::Interlaced420:
            return OX_TIER_KERNEL(Interlaced420, Avx2, o);
        case YuvFamily::Interlaced422:
            break;
        }
        return OX_TIER_KERNEL(Interlaced422, Avx2, o);
    }
#endif
    // The empty second macro argument is deliberate: it selects the names without a suffix, which
    // OX_DEFINE_YUV_FAMILY defines at the end.
    switch (family) {
    case YuvFamily::Yuv420:
        return OX_TIER_KERNEL(Yuv420, , o);
    case YuvFamily::Yuv422:
        return OX_TIER_KERNEL(Yuv422, , o);
    case YuvFamily::Smooth420:
        return OX_TIER_KERNEL(Smooth420, , o);
    case YuvFamily::Smooth422:
        return OX_TIER_KERNEL(Smooth422, , o);
    case YuvFamily::Deint420:
        return OX_TIER_KERNEL(Deint420, , o);
    case YuvFamily::Deint422:
        return OX_TIER_KERNEL(Deint422, , o);
    case YuvFamily::Interlaced420:
        return OX_TIER_KERNEL(Interlaced420, , o);
    case YuvFamily::Interlaced422:
        break;
    }
    return OX_TIER_KERNEL(Interlaced422, , o);
}

} // namespace

const YuvRowSet& oxvideo::yuvRowsPlain()
{
    // Initialised once, thread-safely, on first use. The first group becomes the pairs entries and
    // the second the full entries, each in RgbOutput order because kernel indexes them by that
    // value.
    static const YuvRowSet rows = {
        {&rowPlain<RgbOutput::Rgb32, true>, &rowPlain<RgbOutput::Rgb24, true>, &rowPlain<RgbOutput::Rgb565, true>,
         &rowPlain<RgbOutput::Rgb555, true>},
        {&rowPlain<RgbOutput::Rgb32, false>, &rowPlain<RgbOutput::Rgb24, false>,
         &rowPlain<RgbOutput::Rgb565, false>, &rowPlain<RgbOutput::Rgb555, false>},
    };
    return rows;
}

// Settings of 0 give gains of 1. With the default matrix that yields Kr = 13075, Kb = 16525, Ky =
// 9539, offset = 0 and shift = 13.
YuvToRgbCoefficients SetYuvToRgbCoefficients(double brightness, double contrast, double saturation, int matrix)
{
    const MatrixRow m = matrixRow(matrix);
    const double b = AdjustSetting(brightness, -1.0, 1.0);
    const double c = AdjustSetting(contrast, -1.0, 10.0);
    const double s = AdjustSetting(saturation, -1.0, 10.0);
    const double a = c + 1.0;
    // Contrast scales chroma as well as luma, so colours keep pace with brightness steps. The
    // constant stretches the 224-step chroma range to 255 in units of 1/8192.
    const double chromaGain = (s + 1.0) * a * 9325.714285714284; // 8192 * 255 / 224
    YuvToRgbCoefficients k;
    k.Kr = roundAway(chromaGain * m.red);
    k.Kgu = roundAway(chromaGain * m.greenU);
    k.Kgv = roundAway(chromaGain * m.greenV);
    k.Kb = roundAway(chromaGain * m.blueU);
    k.Ky = roundAway(a * 9538.630136986301); // 8192 * 255 / 219
    // Subtracting 0.5 before the gain and adding it back afterwards pivots contrast around mid
    // grey. With a = 2 and b = 0 the offset is -127.5, rounded to -128. Extreme settings go beyond
    // the limits: b = -1 with a = 11 gives -4080, which is clamped to -2048.
    k.offset = std::clamp(roundAway(((b - 0.5) * a + 0.5) * 255.0), -2048, 2048);
    k.shift = 13;
    // Keep every coefficient within a signed 16-bit multiply.
    int32_t largest = 0;
    for (int32_t v : {k.Kr, k.Kgu, k.Kgv, k.Kb, k.Ky})
        largest = std::max(largest, v < 0 ? -v : v);
    // Each pass gives up one bit of precision for all coefficients together, because they share
    // one shift. With contrast 1 and the default matrix Kb starts at 33050, so one pass leaves
    // 16525 and shift 12. With contrast and saturation both 10, Kb starts at 1999545 and needs six
    // passes, ending at 31243 and shift 7.
    while (largest >= 32767) {
        --k.shift;
        for (int32_t* v : {&k.Kr, &k.Kgu, &k.Kgv, &k.Kb, &k.Ky})
            *v = *v > 0 ? (*v + 1) >> 1 : (*v - 1) >> 1;
        largest = (largest + 1) >> 1;
    }
    return k;
}

// Reduces the feature word to a level and looks up the named kernel for it. It does no checking of
// its own; ConvertYuvToRgb validates the output number before casting it.
YuvToRgbKernel SelectYuvToRgbKernel(YuvFamily family, RgbOutput output, uint32_t features)
{
    switch (SimdLevelFor(features)) {
    case SimdLevel::Avx2:
        return levelKernel<SimdLevel::Avx2>(family, output);
    case SimdLevel::Sse2:
        return levelKernel<SimdLevel::Sse2>(family, output);
    case SimdLevel::Plain:
        break;
    }
    return levelKernel<SimdLevel::Plain>(family, output);
}

// Errors are reported in a fixed order: layout, structure, size, then output. The output check
// comes before the test for an empty picture, so a bad output number is reported even when there
// is nothing to convert.
int ConvertYuvToRgb(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u, int uPitch,
                    const uint8_t* v, int vPitch, int width, int height, const YuvToRgbParams& params)
{
    if (params.layout != 0 && params.layout != 1)
        return YuvToRgbBadLayout;
    if (params.structure < 0 || params.structure > 2)
        return YuvToRgbBadStructure;
    // Kept as a variable because the coefficients can override it: strong contrast and saturation
    // together can push the shift below 8.
    uint32_t features = QueryCpuFeatures();
    const YuvToRgbCoefficients k =
        SetYuvToRgbCoefficients(params.brightness, params.contrast, params.saturation, params.matrix);
    // Below 8 bits of precision this conversion runs the plain forms.
    if (k.shift < 8)
        features = FeaturesForLevel(SimdLevel::Plain);
    // Has to precede the divisibility tests, which a negative multiple of 4 would pass.
    if (width < 0 || height < 0)
        return YuvToRgbBadSize;

    const bool is420 = params.layout == 0;
    YuvFamily family;
    // The size of the written picture, used for the empty test and the flip. The kernel is given
    // width and height instead, which differ from these for structure 2.
    int outWidth = width, outHeight = height;
    switch (params.structure) {
    case 0:
        // Line interpolation takes precedence over smoothChroma; nothing is lost, since the Deint
        // families upsample chroma too.
        family = params.lineInterpolation ? (is420 ? YuvFamily::Deint420 : YuvFamily::Deint422)
                 : params.smoothChroma    ? (is420 ? YuvFamily::Smooth420 : YuvFamily::Smooth422)
                                          : (is420 ? YuvFamily::Yuv420 : YuvFamily::Yuv422);
        break;
    case 1:
        // A field has half the rows of every plane. With 4:2:0 and height 8 that leaves 4 luma
        // rows and 2 chroma rows, again a regular 4:2:0 picture.
        if (height % (is420 ? 4 : 2) != 0)
            return YuvToRgbBadSize;
        family = params.smoothChroma ? (is420 ? YuvFamily::Smooth420 : YuvFamily::Smooth422)
                                     : (is420 ? YuvFamily::Yuv420 : YuvFamily::Yuv422);
        outHeight = height / 2;
        break;
    // Only structure 2 gets here, because other values were rejected at the top.
    default:
        if (height % (is420 ? 4 : 2) != 0 || width % 4 != 0)
            return YuvToRgbBadSize;
        family = is420 ? YuvFamily::Interlaced420 : YuvFamily::Interlaced422;
        // Just the output size is halved. The Interlaced kernel takes the full source size and
        // does the halving itself.
        outWidth = width / 2;
        outHeight = height / 2;
        break;
    }
    // Guards the cast to RgbOutput at the end of the function.
    if (params.output < 0 || params.output > 3)
        return YuvToRgbBadOutput;
    // Has to come before the flip, which would otherwise step to row -1 of an empty picture.
    if (outWidth == 0 || outHeight == 0)
        return YuvToRgbOk;

    if (params.structure == 1) {
        // The first field: every other row of each plane.
        for (int pitch : {yPitch, uPitch, vPitch})
            if (pitch > INT_MAX / 2 || pitch < INT_MIN / 2)
                return YuvToRgbBadSize;
        // Doubling the pitch skips the odd rows without copying. The range test above keeps the
        // doubling from overflowing int, for negative pitches too.
        yPitch *= 2;
        uPitch *= 2;
        vPitch *= 2;
        height /= 2;
    }
    // Starts at the last output row and walks upwards. With 240 output rows and a pitch of 1280,
    // dst moves on by 239 * 1280 = 305920 bytes and the pitch becomes -1280. It needs outHeight,
    // since height is still the source height for structure 2.
    if (params.bottomUp) {
        dst = rowAt(dst, dstPitch, outHeight - 1);
        dstPitch = -dstPitch;
    }
    // The pitches have to move with their planes, as the two chroma planes may have different
    // ones.
    if (params.swapChroma) {
        std::swap(u, v);
        std::swap(uPitch, vPitch);
    }
    const YuvToRgbKernel run = SelectYuvToRgbKernel(family, static_cast<RgbOutput>(params.output), features);
    return run(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width, height, k);
}

// Defines one externally visible plain kernel as a thin call into the kernel template, which
// itself is local to this unit. The name is built exactly as OX_TIER_KERNEL builds it with an
// empty tier, so the two macros have to change together.
#define OX_DEFINE_YUV_KERNEL(family, out)                                                                       \
    int Conv##family##To##out(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* u,     \
                              int uPitch, const uint8_t* v, int vPitch, int width, int height,                \
                              const YuvToRgbCoefficients& k)                                                   \
    {                                                                                                           \
        return kernel<YuvFamily::family, RgbOutput::out>(dst, dstPitch, y, yPitch, u, uPitch, v, vPitch, width, \
                                                          height, k);                                         \
    }
#define OX_DEFINE_YUV_FAMILY(family)                                                                            \
    OX_DEFINE_YUV_KERNEL(family, Rgb32)                                                                         \
    OX_DEFINE_YUV_KERNEL(family, Rgb24)                                                                         \
    OX_DEFINE_YUV_KERNEL(family, Rgb565)                                                                        \
    OX_DEFINE_YUV_KERNEL(family, Rgb555)
// Eight families with four outputs each give the 32 plain kernels that levelKernel refers to. A
// new family needs a line here, a case in levelKernel and a branch in kernel.
OX_DEFINE_YUV_FAMILY(Yuv420)
OX_DEFINE_YUV_FAMILY(Yuv422)
OX_DEFINE_YUV_FAMILY(Smooth420)
OX_DEFINE_YUV_FAMILY(Smooth422)
OX_DEFINE_YUV_FAMILY(Deint420)
OX_DEFINE_YUV_FAMILY(Deint422)
OX_DEFINE_YUV_FAMILY(Interlaced420)
OX_DEFINE_YUV_FAMILY(Interlaced422)
