// Morvik's picture routines on YV12 and RGB32 pictures: conversions, packing,
// scaling, adjustments, sharpening and deinterlacing, each as a plain form and,
// where the processor offers it, an SSE2 form with the same results. The
// checked entries at the bottom choose the form by the process-wide feature
// flags and refuse sizes and pitches that do not fit before touching memory.
#pragma once

#include <cstdint>

namespace morvik {

// Feature bits of SetCPUFeature.
inline constexpr uint32_t kPictureMmx = 1;
inline constexpr uint32_t kPictureSse = 2;
inline constexpr uint32_t kPictureSse2 = 4;
// Not a bit of SetCPUFeature: PictureFeatures adds it when the SSE2 flag is set
// and the processor offers AVX2, whose forms of the RGB32 conversion and the
// scaling then stand for the SSE2 ones.
inline constexpr uint32_t kPictureAvx2 = 0x100;

// ---- forms (no checks; callers pass sizes the routine supports) ----------
// YV12 to RGB32 (blue, green, red, fourth byte); width a multiple of 8, height even.
void ConvertYV12ToRGB32Table(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                             int32_t width, int32_t height);
void ConvertYV12ToRGB32SixBit(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                              int32_t width, int32_t height);
void ConvertYV12ToUYVYPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                            int32_t width, int32_t height);
// Output size outWidth x outHeight from a 2 x outWidth by 2 x outHeight picture.
void ConvertYV12ToUYVYHalfPlain(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                                int32_t outWidth, int32_t outHeight);
void ConvertRGB32ToRGB24Plain(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height);
void ConvertRGB32ToRGB565Plain(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                               int32_t height);
void ScaleRGB32Plain(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                     int32_t dstHeight);
void AdjustBrightContrastPlain(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                               int32_t contrast);
void FilterSharpenPlain(uint8_t* luma, int32_t width, int32_t height, int32_t level);
void DeinterlacePlain(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                      int32_t fieldPitch, int32_t dstPitch, int32_t mode);

#if defined(__SSE2__)
void ConvertYV12ToRGB32Sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                            int32_t width, int32_t height);
void ConvertYV12ToUYVYSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                           int32_t width, int32_t height);
void ConvertYV12ToUYVYHalfSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                               int32_t outWidth, int32_t outHeight);
void ConvertRGB32ToRGB565Sse2(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                              int32_t height);
void ScaleRGB32Sse2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                    int32_t dstHeight);
void AdjustBrightContrastSse2(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                              int32_t contrast);
void FilterSharpenSse2(uint8_t* luma, int32_t width, int32_t height, int32_t level);
void DeinterlaceSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                     int32_t fieldPitch, int32_t dstPitch, int32_t mode);
#endif
#if defined(__x86_64__)
void ConvertYV12ToRGB32Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                            int32_t width, int32_t height);
void ScaleRGB32Avx2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                    int32_t dstHeight);
#endif

using Yv12ToRgb32Fn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t);
using Yv12ToUyvyHalfFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t);
using Rgb32ToFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
using ScaleFn = void (*)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, int32_t);
using BrightContrastFn = void (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
using SharpenFn = void (*)(uint8_t*, int32_t, int32_t, int32_t);
using DeinterlaceFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

// The forms the selection table gives for a set of feature bits.
struct PictureForms {
    Yv12ToRgb32Fn yv12ToRgb32;
    Yv12ToRgb32Fn yv12ToUyvy;
    Yv12ToUyvyHalfFn yv12ToUyvyHalf;
    Rgb32ToFn rgb32ToRgb24;
    Rgb32ToFn rgb32ToRgb565;
    ScaleFn scaleRgb32;
    BrightContrastFn brightContrast;
    SharpenFn sharpen;
    DeinterlaceFn deinterlace;
};
PictureForms PictureFormsFor(uint32_t features);

// ---- feature flags ---------------------------------------------------------
// -1 reads the processor's own features; otherwise bits 1, 2 and 4 set the
// MMX, SSE and SSE2 flags. Flags are only ever set.
void SetCPUFeature(int32_t features);
// The flags, plus kPictureAvx2 when SSE2 is flagged and the processor has AVX2.
uint32_t PictureFeatures();

// ---- checked entries (false, with a diagnostic line, for unfit arguments) --
bool ConvertYV12ToRGB32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                        int32_t width, int32_t height);
bool ConvertYV12ToUYVY(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t pitch,
                       int32_t width, int32_t height);
bool ConvertYV12ToUYVYHalf(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int32_t outWidth,
                           int32_t outHeight);
bool ConvertRGB32ToRGB24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                         int32_t height);
bool ConvertRGB32ToRGB565(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                          int32_t height);
bool ScaleRGB32(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst, int32_t dstWidth,
                int32_t dstHeight);
bool AdjustBrightContrast(uint8_t* picture, int32_t width, int32_t height, int32_t pitch, int32_t brightness,
                          int32_t contrast);
bool FilterSharpen(uint8_t* luma, int32_t width, int32_t height, int32_t level);
bool Deinterlace(const uint8_t* first, const uint8_t* second, uint8_t* dst, int32_t width, int32_t height,
                 int32_t fieldPitch, int32_t dstPitch, int32_t mode);

} // namespace morvik
