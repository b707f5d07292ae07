// The process-wide feature flags, the selection of forms by them, and the
// checked entries of the picture routines.
#include <atomic>
#include <climits>

#include "morvik/decoders/cpu/CpuProbe.h"
#include "morvik/output/PictureConvert.h"
#include "morvik/port/support/Trace.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace morvik {

namespace {

// Starts at zero, so the plain forms are used until SetCPUFeature adds flags. Atomic because
// conversions may read it while another thread sets it.
std::atomic<uint32_t> g_features{0};

constexpr char kConvertError[] = "Convert ACCESS ERROR";

// Returns false so that an entry can trace and refuse in one statement.
bool Fail(const char* text)
{
    trace("%s", text);
    return false;
}

// Bytes from width units of `unit` bytes, false when it does not fit 31 bits.
bool RowBytes(int32_t width, int32_t unit, int32_t* bytes)
{
    // Dividing the limit instead of multiplying the width avoids the overflow being tested for. On
    // failure *bytes is not written.
    if (width <= 0 || width > INT32_MAX / unit)
        return false;
    *bytes = width * unit;
    return true;
}

// A picture of `rows` rows at `pitch` whose rows need `rowBytes`.
bool FitsPitch(int32_t rows, int32_t pitch, int32_t rowBytes)
{
    // The 31-bit limit on pitch * rows lets the forms compute r * pitch in int32_t. As rowBytes is
    // above zero in the callers, a zero or negative pitch is refused too.
    return rows > 0 && pitch >= rowBytes && int64_t(pitch) * rows < (int64_t(1) << 31);
}

bool Yv12Fits(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* dst, int32_t width,
              int32_t height)
{
    // The vector forms write groups of eight pixels, hence the multiple of 8, and two rows share a
    // chroma row, hence the even height.
    return y && u && v && dst && width > 0 && height > 0 && width % 8 == 0 && height % 2 == 0 &&
           int64_t(width) * height < (int64_t(1) << 30);
}

} // namespace

// Starts from the plain forms and replaces them as flags allow, so the order matters: later,
// faster choices overwrite earlier ones. The RGB24 conversion has no replacement and stays plain
// under every flag.
PictureForms PictureFormsFor(uint32_t features)
{
    PictureForms f{ConvertYV12ToRGB32Table, ConvertYV12ToUYVYPlain, ConvertYV12ToUYVYHalfPlain,
                   ConvertRGB32ToRGB24Plain, ConvertRGB32ToRGB565Plain, ScaleRGB32Plain,
                   AdjustBrightContrastPlain, FilterSharpenPlain, DeinterlacePlain};
    // MMX or SSE: the 6-bit result of the SIMD forms.
    if (features & (kPictureMmx | kPictureSse))
        f.yv12ToRgb32 = ConvertYV12ToRGB32SixBit;
#if defined(__SSE2__)
    // One SSE2 form stands for each SIMD form; the processor must offer SSE2.
    if (features & kPictureSse2) {
        // With the SSE2 flag alone the table form stays, so the result of this conversion depends
        // on the MMX and SSE flags, not on SSE2.
        if (features & (kPictureMmx | kPictureSse))
            f.yv12ToRgb32 = ConvertYV12ToRGB32Sse2;
        f.yv12ToUyvy = ConvertYV12ToUYVYSse2;
        f.yv12ToUyvyHalf = ConvertYV12ToUYVYHalfSse2;
        f.rgb32ToRgb565 = ConvertRGB32ToRGB565Sse2;
        // These two also need the MMX flag, and sharpening the SSE flag; without them the plain
        // forms stay even when SSE2 is set.
        if (features & kPictureMmx) {
            f.brightContrast = AdjustBrightContrastSse2;
            f.scaleRgb32 = ScaleRGB32Sse2;
        }
        if (features & kPictureSse)
            f.sharpen = FilterSharpenSse2;
        f.deinterlace = DeinterlaceSse2;
    }
#endif
#if defined(__x86_64__)
    // Comparing pointers means AVX2 replaces a form only where the SSE2 one was chosen, so all the
    // flag conditions above hold for it as well.
    if ((features & kPictureAvx2) && f.yv12ToRgb32 == ConvertYV12ToRGB32Sse2)
        f.yv12ToRgb32 = ConvertYV12ToRGB32Avx2;
    if ((features & kPictureAvx2) && f.scaleRgb32 == ScaleRGB32Sse2)
        f.scaleRgb32 = ScaleRGB32Avx2;
#endif
    return f;
}

// -1 asks the processor; other values are taken as the flags themselves. On processors other than
// x86, -1 adds nothing.
void SetCPUFeature(int32_t features)
{
    uint32_t bits = 0;
    if (features == -1) {
#if defined(__x86_64__) || defined(__i386__)
        unsigned a, b, c, d;
        // CPUID leaf 1 reports MMX, SSE and SSE2 in bits 23, 25 and 26 of EDX. If the leaf is not
        // available, bits stays 0 and the flags are unchanged.
        if (__get_cpuid(1, &a, &b, &c, &d))
            bits = ((d >> 23) & 1 ? kPictureMmx : 0u) | ((d >> 25) & 1 ? kPictureSse : 0u) |
                   ((d >> 26) & 1 ? kPictureSse2 : 0u);
        else
            trace("SetCPUFeature ACCESS ERROR");
#endif
    } else {
        // The mask drops unknown bits and the AVX2 flag, which PictureFeatures alone adds.
        bits = uint32_t(features) & (kPictureMmx | kPictureSse | kPictureSse2);
    }
    // Flags are only added: a call with 0 after one with SSE2 leaves SSE2 set.
    g_features.fetch_or(bits);
}

uint32_t PictureFeatures()
{
    // Probed once, on the first call, and kept for the life of the process.
    static const bool avx2 = ProbeCpu().avx2;
    const uint32_t flags = g_features.load();
    // AVX2 is reported only together with SSE2, so it too stays off until SetCPUFeature has been
    // called.
    return flags | (avx2 && (flags & kPictureSse2) ? kPictureAvx2 : 0u);
}

bool ConvertYV12ToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                        int32_t width, int32_t height)
{
    int32_t rowBytes;
    // The order counts: RowBytes must succeed before FitsPitch reads rowBytes, which is not set
    // until then.
    if (!Yv12Fits(y, u, v, dst, width, height) || !RowBytes(width, 4, &rowBytes) ||
        !FitsPitch(height, pitch, rowBytes))
        return Fail(kConvertError);
    // The forms are looked up on every call, so newly added flags take effect with the next
    // picture.
    PictureFormsFor(PictureFeatures()).yv12ToRgb32(y, u, v, dst, pitch, width, height);
    return true;
}

bool ConvertYV12ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                       int32_t width, int32_t height)
{
    int32_t rowBytes;
    // Two bytes for each pixel here, so the smallest pitch is twice the width.
    if (!Yv12Fits(y, u, v, dst, width, height) || !RowBytes(width, 2, &rowBytes) ||
        !FitsPitch(height, pitch, rowBytes))
        return Fail(kConvertError);
    PictureFormsFor(PictureFeatures()).yv12ToUyvy(y, u, v, dst, pitch, width, height);
    return true;
}

bool ConvertYV12ToUYVYHalf(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t outWidth,
                           int32_t outHeight)
{
    // Output rows are packed, so there is no pitch to check. The source has four times as many
    // pixels, and the limit of 2^28 keeps its luma below 2^30, as in Yv12Fits. The width must be
    // even because U and V alternate between pixels.
    if (!y || !u || !v || !dst || outWidth <= 0 || outHeight <= 0 || outWidth % 2 ||
        int64_t(outWidth) * outHeight >= (int64_t(1) << 28))
        return Fail(kConvertError);
    PictureFormsFor(PictureFeatures()).yv12ToUyvyHalf(y, u, v, dst, outWidth, outHeight);
    return true;
}

bool ConvertRGB32ToRGB24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                         int32_t height)
{
    int32_t inBytes, outBytes;
    // Source and destination have their own pitches and pixel sizes, so each is checked on its
    // own.
    if (!src || !dst || !RowBytes(width, 4, &inBytes) || !RowBytes(width, 3, &outBytes) ||
        !FitsPitch(height, srcPitch, inBytes) || !FitsPitch(height, dstPitch, outBytes))
        return Fail(kConvertError);
    PictureFormsFor(PictureFeatures()).rgb32ToRgb24(src, srcPitch, dst, dstPitch, width, height);
    return true;
}

bool ConvertRGB32ToRGB565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                          int32_t height)
{
    int32_t inBytes, outBytes;
    if (!src || !dst || !RowBytes(width, 4, &inBytes) || !RowBytes(width, 2, &outBytes) ||
        !FitsPitch(height, srcPitch, inBytes) || !FitsPitch(height, dstPitch, outBytes))
        return Fail(kConvertError);
    PictureFormsFor(PictureFeatures()).rgb32ToRgb565(src, srcPitch, dst, dstPitch, width, height);
    return true;
}

bool ScaleRGB32(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                int32_t dstHeight)
{
    int32_t inBytes, outBytes;
    // Rows are packed on both sides, so passing the row size as the pitch leaves only the total
    // size to test. Sizes of zero are refused, which also keeps the scaler from dividing by zero.
    if (!src || !dst || !RowBytes(srcWidth, 4, &inBytes) || !RowBytes(dstWidth, 4, &outBytes) ||
        !FitsPitch(srcHeight, inBytes, inBytes) || !FitsPitch(dstHeight, outBytes, outBytes))
        return Fail(kConvertError);
    PictureFormsFor(PictureFeatures()).scaleRgb32(src, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return true;
}

bool AdjustBrightContrast(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                          int32_t contrast)
{
    int32_t rowBytes;
    if (!picture || !RowBytes(width, 4, &rowBytes) || !FitsPitch(height, pitch, rowBytes))
        return Fail("AdjustBrightContrast ACCESS ERROR");
    // The display objects pass -256..256 and 0..32.
    brightness = brightness < -256 ? -256 : brightness > 256 ? 256 : brightness;
    // Values out of range are limited, not refused. This keeps the SSE2 form exact in 16 bits: at
    // most 255 * 32 = 8160 before the shift, and 510 + 256 = 766 after brightness.
    contrast = contrast < 0 ? 0 : contrast > 32 ? 32 : contrast;
    PictureFormsFor(PictureFeatures()).brightContrast(picture, width, height, pitch, brightness, contrast);
    return true;
}

bool FilterSharpen(uint8_t* luma, int32_t width, int32_t height, int32_t level)
{
    // The level is not checked here; the SSE2 form returns without a change for a level of 0 or
    // less, and the call still reports true.
    if (!luma || width <= 0 || height <= 0 || int64_t(width) * height >= (int64_t(1) << 30))
        return Fail("FilterSharpen ACCESS ERROR");
    PictureFormsFor(PictureFeatures()).sharpen(luma, width, height, level);
    return true;
}

bool Deinterlace(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                 int32_t fieldPitch, int32_t dstPitch, int32_t mode)
{
    // The row plan copies two rows at the top and two at the bottom, so it needs at least 4; with
    // exactly 4 nothing is rebuilt. An odd height would make it write one row too many: 5 gives n
    // = 1 and a last row of 2 * 1 + 3 = 5.
    if (!first || !second || !dst || width <= 0 || height < 4 || height % 2 || (mode != 0 && mode != 1) ||
        !FitsPitch(height / 2, fieldPitch, width) || !FitsPitch(height, dstPitch, width))
        return Fail("Deinterlace ACCESS ERROR");
    PictureFormsFor(PictureFeatures()).deinterlace(first, second, dst, width, height, fieldPitch, dstPitch, mode);
    return true;
}

} // namespace morvik
