/*
 * Halves and doubles planes of 8-bit samples with rounded integer averages. Width and height are
 * those of the full-size plane in every function, and the upsamplers read (width + 1) / 2 samples
 * per row. Both build on doubleRow, the 4:2:0 one for its first and last rows only.
 */
#include "video/ChromaResample.h"

#include "video/SimdForms.h"

using oxvideo::rowAt;

namespace {

// Halves round up: 3 and 4 give 4.
inline uint8_t avg(int a, int b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

void doubleRow(uint8_t* d, const uint8_t* s, int width)
{
    const int cw = (width + 1) / 2;
    for (int i = 0; i < cw; ++i) {
        d[2 * i] = s[i];
        // An even width ends on a column with no right neighbour, which repeats the last sample.
        if (2 * i + 1 < width)
            d[2 * i + 1] = i + 1 < cw ? avg(s[i], s[i + 1]) : s[i];
    }
}

} // namespace

void HalvePlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    // Every second row is skipped, not averaged. A 5 by 5 plane gives 3 rows of 2 samples, the odd
    // last column being dropped.
    for (int row = 0; 2 * row < height; ++row) {
        const uint8_t* s = rowAt(src, srcPitch, 2 * row);
        uint8_t* d = rowAt(dst, dstPitch, row);
        for (int x = 0; x < width / 2; ++x)
            d[x] = avg(s[2 * x], s[2 * x + 1]);
    }
}

void UpsampleChroma422(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    for (int row = 0; row < height; ++row)
        doubleRow(rowAt(dst, dstPitch, row), rowAt(src, srcPitch, row), width);
}

void UpsampleChroma420(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    doubleRow(dst, src, width);
    // Each pair of source rows fills the two output rows between them: for height 6, rows 1 and 2,
    // then 3 and 4, with 0 and 5 done separately.
    for (int j = 0; j + 1 < ch; ++j) {
        const uint8_t* s0 = rowAt(src, srcPitch, j);
        const uint8_t* s1 = rowAt(src, srcPitch, j + 1);
        uint8_t* top = rowAt(dst, dstPitch, 2 * j + 1);
        uint8_t* bottom = rowAt(dst, dstPitch, 2 * j + 2);
        for (int i = 0; i < cw; ++i) {
            const int f = s0[i], g = s1[i];
            const int m = avg(f, g);
            // Averaging twice weights the nearer row 3 to 1: 100 and 200 give m 150, top 125 and
            // bottom 175. Each step rounds up, so a single weighted sum could differ by one.
            top[2 * i] = avg(f, m);
            bottom[2 * i] = avg(g, m);
            if (2 * i + 1 >= width)
                break;
            if (i + 1 < cw) {
                const int c = s0[i + 1], e = s1[i + 1];
                const int m2 = avg(c, e);
                // top[2 * i] already holds this column's blend, so it must be written first.
                top[2 * i + 1] = avg(top[2 * i], avg(c, m2));
                bottom[2 * i + 1] = avg(bottom[2 * i], avg(e, m2));
            } else {
                top[2 * i + 1] = top[2 * i];
                bottom[2 * i + 1] = bottom[2 * i];
            }
        }
    }
    // For an odd height this overwrites the second row of the last pair.
    doubleRow(rowAt(dst, dstPitch, height - 1), rowAt(src, srcPitch, ch - 1), width);
}

UpsampleChromaFn SelectUpsampleChroma420(uint32_t features)
{
    return oxvideo::pickForm<UpsampleChromaFn>(features, &UpsampleChroma420, OX_SSE2_FORM(UpsampleChroma420Sse2));
}
