/*
 * Resizes chroma planes row by row, either halving a plane's width and height or doubling
 * subsampled chroma back to picture size. The shared row steps hold the sample arithmetic, while
 * the functions here decide which source rows feed which output rows. The 4:2:0 doubling also has
 * an SSE2 form, and the selector offers both to pickForm.
 */
#include "video/convert/ChromaResample.h"

#include "video/convert/ChromaResampleRows.h"
#include "video/SimdForms.h"

using oxvideo::doubleRowFrom;
using oxvideo::roundedMean;
using oxvideo::rowAt;

void HalvePlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    for (int row = 0; 2 * row < height; ++row) {
        const uint8_t* s = rowAt(src, srcPitch, 2 * row);
        uint8_t* d = rowAt(dst, dstPitch, row);
        for (int x = 0; x < width / 2; ++x)
            d[x] = roundedMean(s[2 * x], s[2 * x + 1]);
    }
}

void UpsampleChroma422(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    for (int row = 0; row < height; ++row)
        doubleRowFrom(rowAt(dst, dstPitch, row), rowAt(src, srcPitch, row), 0, width);
}

void UpsampleChroma420(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const int ch = (height + 1) / 2;
    doubleRowFrom(dst, src, 0, width);
    for (int j = 0; j + 1 < ch; ++j)
        oxvideo::rowPairFrom(rowAt(dst, dstPitch, 2 * j + 1), rowAt(dst, dstPitch, 2 * j + 2), rowAt(src, srcPitch, j),
                             rowAt(src, srcPitch, j + 1), 0, width);
    // With an even height of 4 this fills row 3, which no pair reaches; with an odd height of 5
    // the last pair has already written row 4, and this replaces it.
    doubleRowFrom(rowAt(dst, dstPitch, height - 1), rowAt(src, srcPitch, ch - 1), 0, width);
}

UpsampleChromaFn SelectUpsampleChroma420(uint32_t features)
{
    return oxvideo::pickForm<UpsampleChromaFn>(features, &UpsampleChroma420, OX_SSE2_FORM(UpsampleChroma420Sse2));
}
