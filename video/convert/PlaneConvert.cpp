/*
 * Converts planes between bytes and signed 16-bit samples centred on zero, averages neighbouring
 * rows in place, and packs planar 4:2:0 into interleaved 4:2:2. Templates hold the arithmetic for
 * the conversions and the blend, and thin named functions fix the shift or sample type. Each
 * operation has a selector that offers its plain and SSE2 forms to pickForm, so a caller can hold
 * the result as a function pointer.
 */
#include "video/convert/PlaneConvert.h"

#include <algorithm>

#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

template <int Shift>
void s16ToU8(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    // Moves the centre from 0 to 128 before shifting. With Shift 5 the bias is 4096, so -4096
    // gives 0, 0 gives 128 and 4095 gives 255; samples beyond those limits are clamped. The shift
    // rounds down: 31 still gives 128.
    constexpr int bias = 128 << Shift;
    for (int row = 0; row < height; ++row) {
        uint8_t* d = rowAt(dst, dstPitch, row);
        const int16_t* s = rowAt(src, srcPitch, row);
        for (int x = 0; x < width; ++x)
            d[x] = static_cast<uint8_t>(std::clamp((s[x] + bias) >> Shift, 0, 255));
    }
}

// The inverse of s16ToU8 for the same Shift: any byte converted here and back is unchanged. It
// multiplies by 1 << Shift because s[x] - 128 can be negative. With Shift 6 the results span
// -8192..8128, so the cast to int16_t loses nothing.
template <int Shift>
void u8ToS16(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    for (int row = 0; row < height; ++row) {
        int16_t* d = rowAt(dst, dstPitch, row);
        const uint8_t* s = rowAt(src, srcPitch, row);
        for (int x = 0; x < width; ++x)
            d[x] = static_cast<int16_t>((s[x] - 128) * (1 << Shift));
    }
}

// Rows must be taken from top to bottom: each one is averaged with the row below while that row
// still holds its original samples. A column of 10, 20, 40 becomes 15, 30, 40. The last row has no
// partner and stays as it is, so a plane of one row is untouched.
template <class T>
void blendRows(T* plane, int pitch, int width, int height)
{
    for (int row = 0; row + 1 < height; ++row) {
        T* a = rowAt(plane, pitch, row);
        const T* b = rowAt(plane, pitch, row + 1);
        for (int x = 0; x < width; ++x)
            a[x] = static_cast<T>((a[x] + b[x] + 1) >> 1);
    }
}

} // namespace

// The shift is a template argument, so each supported shift needs its own named function and its
// own selector.
void ConvertS16ToU8Shift5(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    s16ToU8<5>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertS16ToU8Shift6(uint8_t* dst, int dstPitch, const int16_t* src, int srcPitch, int width, int height)
{
    s16ToU8<6>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertU8ToS16Shift5(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    u8ToS16<5>(dst, dstPitch, src, srcPitch, width, height);
}

void ConvertU8ToS16Shift6(int16_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    u8ToS16<6>(dst, dstPitch, src, srcPitch, width, height);
}

void BlendRowsS16(int16_t* plane, int pitch, int width, int height)
{
    blendRows(plane, pitch, width, height);
}

void BlendRowsU8(uint8_t* plane, int pitch, int width, int height)
{
    blendRows(plane, pitch, width, height);
}

void InterleaveYuv420To422(uint8_t* dst, int dstPitch, const uint8_t* y, int yPitch, const uint8_t* c1, int c1Pitch,
                           const uint8_t* c2, int c2Pitch, int width, int height)
{
    // Only whole 2 x 2 blocks are packed. For a 5 x 5 picture, four rows of 8 bytes are written
    // and the odd last column and row are left out.
    const int pairs = width / 2;
    for (int pair = 0; pair < height / 2; ++pair) {
        const uint8_t* u = rowAt(c1, c1Pitch, pair);
        const uint8_t* v = rowAt(c2, c2Pitch, pair);
        // Both luma rows of a pair reuse the same chroma row, which doubles the chroma vertically
        // without any filtering.
        for (int half = 0; half < 2; ++half) {
            const uint8_t* luma = rowAt(y, yPitch, 2 * pair + half);
            uint8_t* d = rowAt(dst, dstPitch, 2 * pair + half);
            for (int i = 0; i < pairs; ++i) {
                // Two pixels take four bytes: luma, c1, luma, c2. Swapping the c1 and c2 arguments
                // therefore swaps the chroma order in the output.
                d[4 * i] = luma[2 * i];
                d[4 * i + 1] = u[i];
                d[4 * i + 2] = luma[2 * i + 1];
                d[4 * i + 3] = v[i];
            }
        }
    }
}

SampleToByteFn SelectConvertS16ToU8Shift5(uint32_t features)
{
    return oxvideo::pickForm<SampleToByteFn>(features, &ConvertS16ToU8Shift5, OX_SSE2_FORM(ConvertS16ToU8Shift5Sse2));
}

SampleToByteFn SelectConvertS16ToU8Shift6(uint32_t features)
{
    return oxvideo::pickForm<SampleToByteFn>(features, &ConvertS16ToU8Shift6, OX_SSE2_FORM(ConvertS16ToU8Shift6Sse2));
}

ByteToSampleFn SelectConvertU8ToS16Shift5(uint32_t features)
{
    return oxvideo::pickForm<ByteToSampleFn>(features, &ConvertU8ToS16Shift5, OX_SSE2_FORM(ConvertU8ToS16Shift5Sse2));
}

ByteToSampleFn SelectConvertU8ToS16Shift6(uint32_t features)
{
    return oxvideo::pickForm<ByteToSampleFn>(features, &ConvertU8ToS16Shift6, OX_SSE2_FORM(ConvertU8ToS16Shift6Sse2));
}

BlendRowsS16Fn SelectBlendRowsS16(uint32_t features)
{
    return oxvideo::pickForm<BlendRowsS16Fn>(features, &BlendRowsS16, OX_SSE2_FORM(BlendRowsS16Sse2));
}

BlendRowsU8Fn SelectBlendRowsU8(uint32_t features)
{
    return oxvideo::pickForm<BlendRowsU8Fn>(features, &BlendRowsU8, OX_SSE2_FORM(BlendRowsU8Sse2));
}

// Both forms are handed out as InterleaveFn, so a change to the parameters of
// InterleaveYuv420To422 has to be made in the SSE2 form and the pointer type as well.
InterleaveFn SelectInterleaveYuv420To422(uint32_t features)
{
    return oxvideo::pickForm<InterleaveFn>(features, &InterleaveYuv420To422, OX_SSE2_FORM(InterleaveYuv420To422Sse2));
}
