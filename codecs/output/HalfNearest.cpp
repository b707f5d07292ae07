#include "codecs/output/HalfNearest.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace {

inline int pairMean(int a, int b)
{
    return (a + b + 1) >> 1;
}

inline int clampByte(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

const uint8_t* rowAt(const uint8_t* p, int pitch, int row)
{
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

// out[x]: the mean of the pair of row samples at at[x] (the three arrays
// apart, so no store reloads an offset).
void gatherPairs(uint8_t* __restrict out, const uint8_t* __restrict row, const int* __restrict at, int n)
{
    for (int x = 0; x < n; ++x)
        out[x] = static_cast<uint8_t>(pairMean(row[at[x]], row[at[x] + 1]));
}

} // namespace

void ConvertHalfNearestRow(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int n,
                           const YuvToRgbCoefficients& k)
{
    const int s = k.shift;
    for (int x = 0; x < n; ++x) {
        const int du = u[x] - 128, dv = v[x] - 128;
        const int luma = y[x] > 16 ? y[x] - 16 : 0;
        const int yy = k.offset + ((luma * k.Ky) >> s);
        uint8_t* d = dst + 4 * x;
        d[0] = static_cast<uint8_t>(clampByte(yy + ((k.Kb * du) >> s)));
        d[1] = static_cast<uint8_t>(clampByte(yy + ((k.Kgv * dv) >> s) + ((k.Kgu * du) >> s)));
        d[2] = static_cast<uint8_t>(clampByte(yy + ((k.Kr * dv) >> s)));
        d[3] = 0;
    }
}

HalfNearestRowFn SelectHalfNearestRow(uint32_t features)
{
#if OX_SIMD_X86
    if (SimdLevelFor(features) != SimdLevel::Plain)
        return &ConvertHalfNearestRowSse2;
#endif
    (void)features;
    return &ConvertHalfNearestRow;
}

int ConvertHalfNearestRgb32(uint8_t* dst, int dstPitch, int dstWidth, int dstHeight, const uint8_t* y, int yPitch,
                            const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, int width, int height,
                            bool is420, const YuvToRgbCoefficients& k, HalfNearestRowFn row)
{
    if (width < 0 || height < 0 || dstWidth < 0 || dstHeight < 0)
        return YuvToRgbBadSize;
    if (width % 4 != 0 || height % (is420 ? 4 : 2) != 0)
        return YuvToRgbBadSize;
    const int halfWidth = width / 2, halfHeight = height / 2;
    if (halfWidth == 0 || halfHeight == 0 || dstWidth == 0 || dstHeight == 0)
        return YuvToRgbOk;
    // Below 8 bits of precision the SIMD arithmetic is not the plain one.
    if (k.shift < 8)
        row = &ConvertHalfNearestRow;
    // Working rows kept by each thread: the source offsets of every window
    // column (luma pair, chroma pair) and the sample means of a row.
    thread_local std::vector<int> offsets;
    thread_local std::vector<uint8_t> samples;
    try {
        if (offsets.size() < 2 * static_cast<size_t>(dstWidth))
            offsets.resize(2 * static_cast<size_t>(dstWidth));
        if (samples.size() < 3 * (static_cast<size_t>(dstWidth) + 16))
            samples.resize(3 * (static_cast<size_t>(dstWidth) + 16));
    } catch (const std::bad_alloc&) {
        return YuvToRgbNoMemory;
    }
    int* lumaAt = offsets.data();
    int* chromaAt = lumaAt + dstWidth;
    for (int x = 0; x < dstWidth; ++x) {
        const int column = static_cast<int>(static_cast<int64_t>(x) * halfWidth / dstWidth);
        lumaAt[x] = 2 * column;
        chromaAt[x] = 2 * (column / 2);
    }
    uint8_t* ys = samples.data();
    uint8_t* us = ys + dstWidth + 16;
    uint8_t* vs = us + dstWidth + 16;
    int lastSource = -1, lastChroma = -1;
    const uint8_t* lastRow = nullptr;
    for (int r = 0; r < dstHeight; ++r) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(dstPitch) * r;
        const int sr = static_cast<int>(static_cast<int64_t>(r) * halfHeight / dstHeight);
        if (sr == lastSource) {
            std::memcpy(d, lastRow, static_cast<size_t>(dstWidth) * 4);
            continue;
        }
        // Half-size row sr: luma of source row 2 sr; chroma of the first
        // field's chroma row serving it.
        const uint8_t* yRow = rowAt(y, yPitch, 2 * sr);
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
        gatherPairs(ys, yRow, lumaAt, dstWidth);
        if (chromaRow != lastChroma) {
            gatherPairs(us, rowAt(u, uPitch, chromaRow), chromaAt, dstWidth);
            gatherPairs(vs, rowAt(v, vPitch, chromaRow), chromaAt, dstWidth);
            lastChroma = chromaRow;
        }
        row(d, ys, us, vs, dstWidth, k);
        lastSource = sr;
        lastRow = d;
    }
    return YuvToRgbOk;
}
