/*
 * Builds the window one row at a time. ConvertHalfNearestRgb32 maps window columns to source
 * offsets, has a gather function collect each row's sample pairs into per-thread working rows, and
 * passes those to a row function that averages and converts them. Offsets and shuffle plans
 * outlive the call, so a thread drawing the same layout again skips that setup. The Select
 * functions choose the gather and row functions from the processor's features.
 */
#include "codecs/output/HalfNearest.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace {

inline int pairMean(int a, int b)
{
    // Halves round up: 1 and 2 give 2, as the SIMD averages do.
    return (a + b + 1) >> 1;
}

inline int clampByte(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The product is widened before multiplying, so a large picture cannot overflow int.
const uint8_t* rowAt(const uint8_t* p, int pitch, int row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

} // namespace

void ConvertHalfNearestRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                           const YuvToRgbCoefficients& k)
{
    const int s = k.shift;
    for (int x = 0; x < n; ++x) {
        const int my = pairMean(y[2 * x], y[2 * x + 1]);
        const int du = pairMean(u[2 * x], u[2 * x + 1]) - 128, dv = pairMean(v[2 * x], v[2 * x + 1]) - 128;
        // Luma below 16 counts as 16, matching the saturating subtraction of the SIMD forms.
        const int luma = my > 16 ? my - 16 : 0;
        const int yy = k.offset + ((luma * k.Ky) >> s);
        uint8_t* d = dst + 4 * x;
        d[0] = static_cast<uint8_t>(clampByte(yy + ((k.Kb * du) >> s)));
        // The two green products are shifted separately, as the SIMD forms do. Shifting their sum
        // could differ: products of -1 and -1 give -2 this way, but -1 when added first.
        d[1] = static_cast<uint8_t>(clampByte(yy + ((k.Kgv * dv) >> s) + ((k.Kgu * du) >> s)));
        d[2] = static_cast<uint8_t>(clampByte(yy + ((k.Kr * dv) >> s)));
        d[3] = 0;
    }
}

void GatherHalfNearestPairs(uint8_t* __restrict out, const uint8_t* __restrict row, const int* __restrict at, int n,
                            const uint8_t*, const uint8_t*)
{
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        std::memcpy(out + 2 * x, row + at[x], 2);
        std::memcpy(out + 2 * x + 2, row + at[x + 1], 2);
        std::memcpy(out + 2 * x + 4, row + at[x + 2], 2);
        std::memcpy(out + 2 * x + 6, row + at[x + 3], 2);
    }
    for (; x < n; ++x)
        std::memcpy(out + 2 * x, row + at[x], 2);
}

void HalfNearestShufflePlan(uint8_t* masks, uint8_t* blocks, const int* at, int n, int rowBytes)
{
    // Only whole blocks get a plan; the gather function picks the last n % 8 columns singly.
    for (int b = 0; b < n / 8; ++b) {
        const int* a = at + 8 * b;
        const int base = a[0];
        uint8_t* m = masks + 48 * b;
        // The second test is needed because the gather loads all 48 bytes even if the pairs span
        // fewer. With rowBytes 64, a block starting at 16 qualifies and one starting at 18 does
        // not.
        blocks[b] = a[7] + 2 - base <= 48 && base + 48 <= rowBytes ? 1 : 0;
        if (!blocks[b])
            continue;
        // A mask byte with its top bit set shuffles in a zero, so OR-ing the three results keeps
        // the one byte picked for each position.
        std::memset(m, 0x80, 48);
        for (int j = 0; j < 16; ++j) {
            // For example, a pair 20 bytes past base has its second byte at offset 21: the second
            // mask gets 5 at position j.
            const int offset = a[j / 2] - base + (j & 1);
            m[16 * (offset / 16) + j] = static_cast<uint8_t>(offset % 16);
        }
    }
}

HalfNearestRowFn SelectHalfNearestRow(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) == SimdLevel::Avx2)
        return &ConvertHalfNearestRowAvx2;
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &ConvertHalfNearestRowSse2;
#endif
    (void)features;
    return &ConvertHalfNearestRow;
}

HalfNearestForm SelectHalfNearestForm(uint32_t features)
{
    HalfNearestForm form{SelectHalfNearestRow(features), &GatherHalfNearestPairs};
#if OX_SIMD_X86
    if (SimdLevelFor(features) == SimdLevel::Avx2)
        form.gather = &GatherHalfNearestPairsAvx2;
#endif
    return form;
}

int ConvertHalfNearestRgb32(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* y, int yPitch,
                            const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, int width, int height,
                            bool is420, const YuvToRgbCoefficients& k, const HalfNearestForm& form)
{
    if (width < 0 || height < 0 || dstWidth < 0 || dstHeight < 0)
        return YuvToRgbBadSize;
    // A width divisible by 4 makes halfWidth even, so the last chroma pair ends inside its row.
    if (width % 4 != 0 || height % (is420 ? 4 : 2) != 0)
        return YuvToRgbBadSize;
    const int halfWidth = width / 2, halfHeight = height / 2;
    if (halfWidth == 0 || halfHeight == 0 || dstWidth == 0 || dstHeight == 0)
        return YuvToRgbOk;
    HalfNearestRowFn row = form.row;
    const HalfNearestGatherFn gather = form.gather;
    // Below 8 bits of precision the SIMD arithmetic is not the plain one.
    if (k.shift < 8)
        row = &ConvertHalfNearestRow;
    // Working rows kept by each thread: the source offsets of every window
    // column (luma pair, chroma pair), their shuffle plans and the sample
    // pairs of a row. The offsets and plans stay while the window width,
    // the picture width and the gather form stay.
    struct Layout {
        int dstWidth = -1, width = -1;
        HalfNearestGatherFn gather = nullptr;
        std::vector<int> offsets;
        std::vector<uint8_t> plans;
    };
    thread_local Layout layout;
    thread_local std::vector<uint8_t> samples;
    const size_t blockCount = static_cast<size_t>(dstWidth) / 8;
    const bool fresh = layout.dstWidth != dstWidth || layout.width != width || layout.gather != gather;
    try {
        if (fresh) {
            // The key is voided first, so if an allocation fails the next call builds the layout
            // again.
            layout.dstWidth = -1;
            if (layout.offsets.size() < 2 * static_cast<size_t>(dstWidth))
                layout.offsets.resize(2 * static_cast<size_t>(dstWidth));
            // Each block takes 48 mask bytes and one flag, once for luma and once for chroma.
            if (layout.plans.size() < 2 * 49 * blockCount)
                layout.plans.resize(2 * 49 * blockCount);
        }
        if (samples.size() < 3 * (2 * static_cast<size_t>(dstWidth) + 32))
            samples.resize(3 * (2 * static_cast<size_t>(dstWidth) + 32));
    } catch (const std::bad_alloc&) {
        return YuvToRgbNoMemory;
    }
    int* lumaAt = layout.offsets.data();
    int* chromaAt = lumaAt + dstWidth;
    uint8_t* lumaMasks = layout.plans.data();
    uint8_t* chromaMasks = lumaMasks + 48 * blockCount;
    uint8_t* lumaBlocks = chromaMasks + 48 * blockCount;
    uint8_t* chromaBlocks = lumaBlocks + blockCount;
    if (fresh) {
        for (int x = 0; x < dstWidth; ++x) {
            // With halfWidth 360 and dstWidth 240, x = 101 gives column 151: luma pair at 302,
            // chroma pair at 150, shared with column 150.
            const int column = static_cast<int>(static_cast<int64_t>(x) * halfWidth / dstWidth);
            lumaAt[x] = 2 * column;
            chromaAt[x] = 2 * (column / 2);
        }
        // The plain gather ignores plans, so none are made for it; the gather is part of the key,
        // so changing it rebuilds them.
        if (gather != &GatherHalfNearestPairs) {
            HalfNearestShufflePlan(lumaMasks, lumaBlocks, lumaAt, dstWidth, width);
            HalfNearestShufflePlan(chromaMasks, chromaBlocks, chromaAt, dstWidth, width / 2);
        }
        // The key is set only once the tables are filled.
        layout.dstWidth = dstWidth;
        layout.width = width;
        layout.gather = gather;
    }
    uint8_t* ys = samples.data();
    uint8_t* us = ys + 2 * dstWidth + 32;
    uint8_t* vs = us + 2 * dstWidth + 32;
    int lastSource = -1, lastChroma = -1;
    const uint8_t* lastRow = nullptr;
    for (int r = 0; r < dstHeight; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(dstPitch) * r;
        const int sr = static_cast<int>(static_cast<int64_t>(r) * halfHeight / dstHeight);
        // An enlarged window repeats source rows: with halfHeight 240 and dstHeight 480, rows 0
        // and 1 both show row 0, and the second is copied from the first.
        if (sr == lastSource) {
            std::memcpy(d, lastRow, static_cast<size_t>(dstWidth) * 4);
            continue;
        }
        // Half-size row sr: luma of source row 2 sr; chroma of the first
        // field's chroma row serving it.
        const uint8_t* yRow = rowAt(y, yPitch, 2 * sr);
        // In 4:2:0, half-size rows 4 and 5 both use chroma row 4; in 4:2:2 they use rows 8 and 10.
        const int chromaRow = is420 ? 2 * (sr / 2) : 2 * sr;
        // The next row's source lines are fetched while this row is picked.
        if (r + 1 < dstHeight) {
            const int next = static_cast<int>(static_cast<int64_t>(r + 1) * halfHeight / dstHeight);
            if (next != sr) {
                const uint8_t* nextRow = rowAt(y, yPitch, 2 * next);
                for (int i = 0; i < width; i += 64)
                    __builtin_prefetch(nextRow + i);
                const int nextChroma = is420 ? 2 * (next / 2) : 2 * next;
                if (nextChroma != chromaRow) {
                    const uint8_t* nextU = rowAt(u, uPitch, nextChroma);
                    const uint8_t* nextV = rowAt(v, vPitch, nextChroma);
                    for (int i = 0; i < width / 2; i += 64) {
                        __builtin_prefetch(nextU + i);
                        __builtin_prefetch(nextV + i);
                    }
                }
            }
        }
        gather(ys, yRow, lumaAt, dstWidth, lumaMasks, lumaBlocks);
        // us and vs still hold the pairs of lastChroma, so 4:2:0 rows sharing a chroma row gather
        // it once.
        if (chromaRow != lastChroma) {
            gather(us, rowAt(u, uPitch, chromaRow), chromaAt, dstWidth, chromaMasks, chromaBlocks);
            gather(vs, rowAt(v, vPitch, chromaRow), chromaAt, dstWidth, chromaMasks, chromaBlocks);
            lastChroma = chromaRow;
        }
        row(d, ys, us, vs, dstWidth, k);
        lastSource = sr;
        lastRow = d;
    }
    return YuvToRgbOk;
}
