#include "video/filters/DeblockPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video/filters/DeblockPictureWalk.h"
#include "video/filters/PlaneFilter.h"
#include "video/SimdForms.h"

using oxvideo::DeblockBlockFilters;
using oxvideo::rowAt;

namespace {

// Fixed-point reciprocals of 9 and 6 for the sharpening mean.
constexpr int32_t kNinth = 7282;
constexpr int32_t kSixth = 10923;

int32_t roundAway(double v)
{
    return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

inline int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// Weights in sixteenths of the flat mode's nine taps 1 1 2 2 4 2 2 1 1 over
// p0 p0 p0 p0 s1 ... s8 p9 p9 p9 p9, for each of s1 ... s8, by p0, s1 ... s8, p9:
// the end samples enter by the number of taps that fall on them.
constexpr int kFlatWeights[8][10] = {
    {6, 4, 2, 2, 1, 1, 0, 0, 0, 0}, {4, 2, 4, 2, 2, 1, 1, 0, 0, 0}, {2, 2, 2, 4, 2, 2, 1, 1, 0, 0},
    {1, 1, 2, 2, 4, 2, 2, 1, 1, 0}, {0, 1, 1, 2, 2, 4, 2, 2, 1, 1}, {0, 0, 1, 1, 2, 2, 4, 2, 2, 2},
    {0, 0, 0, 1, 1, 2, 2, 4, 2, 4}, {0, 0, 0, 0, 1, 1, 2, 2, 4, 6},
};

// The ten samples s0 ... s9 of one line across an edge between s4 and s5.
void filterEdgeLine(uint8_t* s0, ptrdiff_t step, int qp, int thr1, int thr2)
{
    int s[10];
    for (int i = 0; i < 10; ++i)
        s[i] = s0[i * step];
    // The flat pairs and the range of s1 ... s8 in one pass.
    int eqCount = std::abs(s[0] - s[1]) <= thr1;
    int lo = s[1], hi = s[1];
    for (int i = 1; i < 9; ++i) {
        eqCount += std::abs(s[i] - s[i + 1]) <= thr1;
        lo = std::min(lo, s[i]);
        hi = std::max(hi, s[i]);
    }
    if (eqCount >= thr2 && hi - lo <= 2 * qp) {
        int v[10];
        std::copy(s, s + 10, v);
        v[0] = std::abs(s[1] - s[0]) <= qp ? s[0] : s[1];
        v[9] = std::abs(s[8] - s[9]) <= qp ? s[9] : s[8];
        for (int n = 1; n <= 8; ++n) {
            int sum = 8;
            for (int k = 0; k < 10; ++k)
                sum += kFlatWeights[n - 1][k] * v[k];
            s0[n * step] = static_cast<uint8_t>(sum >> 4);
        }
        return;
    }
    const int a0 = 5 * (s[5] - s[4]) + 2 * (s[3] - s[6]);
    if (std::abs(a0) >= 8 * qp)
        return;
    const int a1 = std::abs(2 * s[1] - 5 * s[2] + 5 * s[3] - 2 * s[4]);
    const int a2 = std::abs(2 * s[5] - 5 * s[6] + 5 * s[7] - 2 * s[8]);
    const int m = std::min(a1, a2);
    if (std::abs(a0) - m < 1)
        return;
    int d = (5 * (std::abs(a0) - m) + 32) >> 6;
    if (a0 > 0)
        d = -d;
    if (s[4] < s[5])
        d = std::clamp(d, -((s[5] - s[4]) >> 1), 0);
    else
        d = std::clamp(d, 0, (s[4] - s[5]) >> 1);
    s0[4 * step] = static_cast<uint8_t>(std::clamp(s[4] - d, 0, 255));
    s0[5 * step] = static_cast<uint8_t>(std::clamp(s[5] + d, 0, 255));
}

// What one pass over a plane works with.
struct DeblockJob {
    uint8_t* dst;
    int pitch;
    int width, height;   // the plane
    int cols, rows;      // whole 8 x 8 blocks
    const uint8_t* qp;
    int qpPitch, shift, qpCols, qpRows;
    int thr1, thr2, deringRange;
    int flags;
    // sharpening
    oxvideo::SharpenSettings sharpen;
    uint8_t* line;
    // temporal
    uint8_t* history;
    int historyPitch;
    int32_t* table;
    int tableStride;
    int t1, t2, t3;
    // the form's per-block filters
    const oxvideo::DeblockBlockFilters* filters;
    // deringing: each block's smallest and largest sample, taken again only
    // after a filter wrote into the block (null: taken at every use)
    struct BlockRange {
        uint8_t min, max;
        bool valid;
    };
    BlockRange* ranges;

    // A filter may have written into block (bx, by).
    void touched(int bx, int by) const
    {
        if (ranges && bx >= 0 && bx < cols && by >= 0 && by < rows)
            ranges[static_cast<size_t>(by) * cols + bx].valid = false;
    }
    void blockRange(int bx, int by, int* min, int* max) const
    {
        if (!ranges) {
            filters->minMax(at(8 * bx, 8 * by), pitch, min, max);
            return;
        }
        BlockRange& r = ranges[static_cast<size_t>(by) * cols + bx];
        if (!r.valid) {
            int lo, hi;
            filters->minMax(at(8 * bx, 8 * by), pitch, &lo, &hi);
            r = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), true};
        }
        *min = r.min;
        *max = r.max;
    }

    uint8_t* at(int x, int y) const { return rowAt(dst, pitch, y) + x; }
    int quantiser(int x, int y) const
    {
        const int cx = std::min(x >> shift, qpCols - 1), cy = std::min(y >> shift, qpRows - 1);
        return qp[static_cast<ptrdiff_t>(cy) * qpPitch + cx];
    }
    bool outermost(int x, int y) const { return x == 0 || y == 0 || x == width - 1 || y == height - 1; }
    // The quantisers of the blocks of the block row at plane row y, one per block.
    void rowQuantisers(int y, uint8_t* out) const
    {
        const uint8_t* row = qp + static_cast<ptrdiff_t>(std::min(y >> shift, qpRows - 1)) * qpPitch;
        const int last = qpCols - 1;
        for (int bx = 0; bx < cols; ++bx)
            out[bx] = row[std::min((8 * bx) >> shift, last)];
    }
};

// Hands take() the index (0 to 3: upper left, upper right, lower left, lower
// right), smallest and largest sample of each whole block of the 16 x 16 area
// at block (ax, ay), in order.
template <class Take>
void areaRange(const DeblockJob& job, int ax, int ay, Take&& take)
{
    // Two blocks of a row whose ranges are both to be taken again are taken
    // in one pass.
    if (job.ranges && job.filters->minMaxPair && ax + 1 < job.cols)
        for (int cy = ay; cy <= ay + 1 && cy < job.rows; ++cy) {
            DeblockJob::BlockRange* r = &job.ranges[static_cast<size_t>(cy) * job.cols + ax];
            if (r[0].valid || r[1].valid)
                continue;
            int lo[2], hi[2];
            job.filters->minMaxPair(job.at(8 * ax, 8 * cy), job.pitch, lo, hi);
            for (int i = 0; i < 2; ++i)
                r[i] = {static_cast<uint8_t>(lo[i]), static_cast<uint8_t>(hi[i]), true};
        }
    for (int i = 0; i < 4; ++i) {
        const int cx = ax + (i & 1), cy = ay + (i >> 1);
        if (cx >= job.cols || cy >= job.rows)
            continue;
        int lo, hi;
        job.blockRange(cx, cy, &lo, &hi);
        take(i, lo, hi);
    }
}

// The deringing of block (bx, by). With `right` (smallest, largest sample) the
// range of block (bx + 1, by) is taken from there instead of the plane.
void deringBlock(const DeblockJob& job, int bx, int by, const uint8_t* right = nullptr)
{
    // Threshold from the block of largest range in the 16 x 16 area, cut to
    // the whole blocks of the plane.
    const int ax = bx & ~1, ay = by & ~1;
    const int rightIndex = right ? 2 * (by - ay) + 1 : -1;
    int bestRange = -1, bestMin = 0, bestMax = 0;
    auto take = [&](int i, int lo, int hi) {
        if (i == rightIndex) {
            lo = right[0];
            hi = right[1];
        }
        if (hi - lo > bestRange) {
            bestRange = hi - lo;
            bestMin = lo;
            bestMax = hi;
        }
    };
    if (job.filters->areaMinMax && ax + 1 < job.cols && ay + 1 < job.rows) {
        int lo[4], hi[4];
        job.filters->areaMinMax(job.at(8 * ax, 8 * ay), job.pitch, lo, hi);
        for (int i = 0; i < 4; ++i)
            take(i, lo[i], hi[i]);
    } else {
        areaRange(job, ax, ay, take);
    }
    if (bestRange < job.deringRange)
        return;
    const int thr = (bestMax + bestMin + 1) >> 1;
    job.filters->dering(job.dst, job.pitch, job.width, job.height, 8 * bx, 8 * by, thr, job.quantiser(8 * bx, 8 * by));
    job.touched(bx, by);
}

} // namespace

// The deringing of one block with its threshold and quantiser: samples whose
// 3 x 3 neighbourhood lies wholly above or wholly at or below the threshold
// take the binomial mean, held within qp of their value; the plane's
// outermost rows and columns stay.
void oxvideo::DeringBlockC(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int thr, int qp)
{
    // The unfiltered 10 x 10 window, cut to the plane.
    uint8_t win[10][10] = {};
    for (int i = 0; i < 10; ++i) {
        const int y = y0 - 1 + i;
        if (y < 0 || y >= height)
            continue;
        const uint8_t* row = rowAt(plane, pitch, y);
        for (int j = 0; j < 10; ++j) {
            const int x = x0 - 1 + j;
            if (x >= 0 && x < width)
                win[i][j] = row[x];
        }
    }
    // Per window row, for columns 1 to 8: the horizontal mean and how many
    // of the three samples around the column lie above the threshold.
    int mean[10][9], above[10][9];
    for (int i = 0; i < 10; ++i)
        for (int j = 1; j <= 8; ++j) {
            mean[i][j] = avg(avg(win[i][j - 1], win[i][j + 1]), win[i][j]);
            above[i][j] = (win[i][j - 1] > thr) + (win[i][j] > thr) + (win[i][j + 1] > thr);
        }
    for (int i = 1; i <= 8; ++i) {
        uint8_t* out = rowAt(plane, pitch, y0 + i - 1) + x0;
        for (int j = 1; j <= 8; ++j) {
            const int x = x0 + j - 1, y = y0 + i - 1;
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                continue;
            const int aboveCount = above[i - 1][j] + above[i][j] + above[i + 1][j];
            if (aboveCount != 0 && aboveCount != 9)
                continue;
            const int v = avg(avg(mean[i - 1][j], mean[i + 1][j]), mean[i][j]);
            const int c = win[i][j];
            out[j - 1] = static_cast<uint8_t>(std::clamp(v, c - qp, c + qp));
        }
    }
}


namespace {

} // namespace

void oxvideo::SharpenBlockC(uint8_t* plane, int pitch, int width, int height, int x0, int y0, int saveEnd,
                            uint8_t* line, const SharpenSettings& s)
{
    // Unfiltered window: the row above from the line buffer (saved before the
    // block row above was sharpened), the rest from the plane.
    int win[10][10] = {};
    for (int j = 0; j < 10; ++j) {
        const int x = x0 - 1 + j;
        if (y0 > 0 && x >= 0 && x < width)
            win[0][j] = line[x + 1];
    }
    for (int i = 1; i < 10; ++i) {
        const int y = y0 - 1 + i;
        if (y >= height)
            break;
        const uint8_t* row = rowAt(plane, pitch, y);
        for (int j = 0; j < 10; ++j) {
            const int x = x0 - 1 + j;
            if (x >= 0 && x < width)
                win[i][j] = row[x];
        }
    }
    // The block's last row is the row above of the block row below.
    const uint8_t* last = rowAt(plane, pitch, y0 + 7) + x0;
    for (int x = x0; x < saveEnd; ++x)
        line[x + 1] = last[x - x0];

    // Per window row, for columns 1 to 8: the sum of the samples around the
    // column. The column left of a block's first column is sharpened already
    // and takes no part.
    int rowSum[10][9];
    for (int i = 0; i < 10; ++i)
        for (int j = 1; j <= 8; ++j)
            rowSum[i][j] = (j == 1 ? 0 : win[i][j - 1]) + win[i][j] + win[i][j + 1];
    for (int i = 1; i <= 8; ++i) {
        uint8_t* out = rowAt(plane, pitch, y0 + i - 1) + x0;
        for (int j = 1; j <= 8; ++j) {
            const int x = x0 + j - 1, y = y0 + i - 1;
            if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
                continue;
            const int v = win[i][j];
            const bool firstColumn = j == 1;
            const int jFrom = firstColumn ? j : j - 1;
            const int sum = rowSum[i - 1][j] + rowSum[i][j] + rowSum[i + 1][j];
            int spread = 0;
            for (int di = -1; di <= 1; ++di)
                for (int jj = jFrom; jj <= j + 1; ++jj) {
                    const int n = win[i + di][jj];
                    const bool inside = i + di >= 1 && i + di <= 8 && jj >= 1 && jj <= 8;
                    if (!s.variant || inside)
                        spread = std::max(spread, std::abs(n - v));
                }
            const int mean = firstColumn ? (kSixth * sum) >> 16 : (kNinth * sum) >> 16;
            int result;
            // The fixed gain only without an activity setting: G is 0 also
            // for Q from 4096 to 4223, where the adaptive form must stay.
            if (s.Q == 0) {
                result = v + ((s.P * (v - mean)) >> 9);
            } else {
                const int a = std::min((s.P + 8) >> 4, (spread * s.weights[(i - 1) * 8 + j - 1]) >> 9);
                const int f = std::max((s.G + a) * 16, -32);
                result = v + ((f * (v - mean) * 128) >> 16);
            }
            out[j - 1] = static_cast<uint8_t>(std::clamp(result, 0, 255));
        }
    }
}

namespace {

void sharpenBlock(const DeblockJob& job, int bx, int by)
{
    if (job.sharpen.P == 0)
        return;
    const int x0 = 8 * bx;
    const int saveEnd = bx == job.cols - 1 ? std::min(job.width, x0 + 9) : x0 + 8;
    job.filters->sharpen(job.dst, job.pitch, job.width, job.height, x0, 8 * by, saveEnd, job.line, job.sharpen);
}

void temporalBlock(const DeblockJob& job, int bx, int by)
{
    if (!job.history || !job.table)
        return;
    RecursiveFilterBlock(job.at(8 * bx, 8 * by), job.pitch, rowAt(job.history, job.historyPitch, 8 * by) + 8 * bx,
                         job.historyPitch, job.table + job.tableStride * (by + 1) + bx, job.tableStride, job.t1,
                         job.t2, job.t3);
}

void finishBlocks(const DeblockJob& job, int firstBx, int lastBx, int by)
{
    if (job.flags & PP_DERING)
        for (int bx = firstBx; bx <= lastBx; ++bx)
            deringBlock(job, bx, by);
    if (job.flags & PP_TEMPORAL)
        for (int bx = firstBx; bx <= lastBx; ++bx) {
            temporalBlock(job, bx, by);
            job.touched(bx, by);
        }
    if (job.flags & PP_SHARPEN)
        for (int bx = firstBx; bx <= lastBx; ++bx) {
            sharpenBlock(job, bx, by);
            job.touched(bx, by);
        }
}

// Copies source rows into the destination a little ahead of the filtering,
// through the cache: the filters read the rows back at once.
struct RowCopier {
    static constexpr int kPrefetchRows = 16;
    uint8_t* dst;
    int dstPitch;
    const uint8_t* src;
    int srcPitch;
    int width, height;
    int copied = 0;
    void upTo(int rows)
    {
        rows = std::min(rows, height);
        if (rows <= copied)
            return;
        if (dst != src || dstPitch != srcPitch)
            for (int y = copied; y < rows; ++y)
                std::memcpy(rowAt(dst, dstPitch, y), rowAt(src, srcPitch, y), static_cast<size_t>(width));
        copied = rows;
        prefetchAhead();
    }
    // Rows up to `rows` were written in their first `filled` columns by a
    // filter that read them from the source; the rest of each is copied.
    void filledUpTo(int rows, int filled)
    {
        rows = std::min(rows, height);
        if (rows <= copied)
            return;
        if (filled < width && (dst != src || dstPitch != srcPitch))
            for (int y = copied; y < rows; ++y)
                std::memcpy(rowAt(dst, dstPitch, y) + filled, rowAt(src, srcPitch, y) + filled,
                            static_cast<size_t>(width - filled));
        copied = rows;
        prefetchAhead();
    }
    // The source rows a little below the copied ones are asked for early:
    // the filters work on the rows between first, and the source is seldom
    // in the cache.
    int prefetched = 0;
    void prefetchAhead()
    {
        if (dst == src && dstPitch == srcPitch)
            return;
        const int last = std::min(copied + kPrefetchRows, height);
        for (int y = std::max(prefetched, copied + kPrefetchRows / 2); y < last; ++y) {
            const uint8_t* line = rowAt(src, srcPitch, y);
            for (int x = 0; x < width; x += 64)
                __builtin_prefetch(line + x);
            __builtin_prefetch(line + width - 1);
        }
        prefetched = std::max(prefetched, last);
    }
    // The horizontal edges below block row by straight from the source (rows
    // 8 by + 4 to 8 by + 12), once the rows above them are in the destination.
    void horizontalRowFrom(const DeblockJob& job, int by, const uint8_t* qpBelow)
    {
        upTo(8 * by + 4);
        job.filters->horizontalRowFrom(job.at(0, 8 * by), job.pitch, rowAt(src, srcPitch, 8 * by), srcPitch, job.cols,
                                       qpBelow, job.thr1, job.thr2);
        filledUpTo(8 * by + 13, 8 * job.cols);
    }
};

// The edge filters alone by pairs of block rows. The horizontal edges below a
// block row share no sample with the vertical edges of the row above, and
// each precedes the vertical edges of its own row it shares samples with, as
// in the block walk; so the horizontal edges below both rows, then the
// vertical edges of both, give the walk's picture.
void deblockEdgesByRowPairs(DeblockJob& job, RowCopier& copier, const oxvideo::DeblockBlockFilters& filters)
{
    const bool horizontal = (job.flags & PP_DEBLOCK_HORIZONTAL) != 0;
    const bool vertical = (job.flags & PP_DEBLOCK_VERTICAL) != 0 && job.cols >= 2;
    // The quantisers of every block, block row after block row.
    thread_local std::vector<uint8_t> quantisers;
    quantisers.resize(static_cast<size_t>(job.cols) * static_cast<size_t>(job.rows));
    for (int by = 0; by < job.rows; ++by)
        job.rowQuantisers(8 * by, quantisers.data() + static_cast<size_t>(by) * job.cols);
    auto rowQp = [&](int by) { return quantisers.data() + static_cast<size_t>(by) * job.cols; };
    const bool fromSource = horizontal && filters.horizontalRowFrom;
    auto horizontalRow = [&](int by) {
        if (fromSource) {
            copier.horizontalRowFrom(job, by, rowQp(by + 1));
            return;
        }
        for (int bx = 0; bx < job.cols; bx += 2) {
            if (bx + 1 < job.cols)
                filters.horizontalPair(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                       job.quantiser(8 * bx + 8, 8 * by + 8), job.thr1, job.thr2);
            else
                filters.horizontal(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8), job.thr1,
                                   job.thr2);
        }
    };
    for (int by = 0; by < job.rows; by += 2) {
        // The horizontal edge below the lower row reaches 21 rows down.
        if (!fromSource)
            copier.upTo(8 * by + 24);
        const bool pair = by + 1 < job.rows;
        if (horizontal) {
            if (by < job.rows - 1)
                horizontalRow(by);
            if (pair && by + 1 < job.rows - 1)
                horizontalRow(by + 1);
        }
        // Rows the edges did not bring (the last block rows).
        copier.upTo(8 * by + 16);
        if (!vertical)
            continue;
        if (pair) {
            filters.verticalRows(job.at(0, 8 * by), job.pitch, job.cols, rowQp(by), rowQp(by + 1), job.thr1,
                                 job.thr2);
        } else {
            for (int bx = 1; bx < job.cols; ++bx)
                filters.vertical(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by), job.thr1,
                                 job.thr2);
        }
    }
    copier.upTo(job.height);
}

// The ranges of the blocks of block row by as they are now.
void blockRowRanges(const DeblockJob& job, int by, uint8_t* ranges)
{
    const uint8_t* row = job.at(0, 8 * by);
    if (job.filters->rowRanges) {
        job.filters->rowRanges(row, job.pitch, job.cols, ranges);
        return;
    }
    for (int bx = 0; bx < job.cols; ++bx) {
        int lo, hi;
        job.filters->minMax(row + 8 * bx, job.pitch, &lo, &hi);
        ranges[2 * bx] = static_cast<uint8_t>(lo);
        ranges[2 * bx + 1] = static_cast<uint8_t>(hi);
    }
}

// The deringing of block row by once its edge filters are done, with the
// ranges each deringing of the block walk reads: the other block row of the
// area and the blocks of this row as they are before its deringing, except
// that an odd block sees the block left of it deringed, and (with handedOn)
// an even block sees the block right of it as the vertical edge left of that
// block left it. current and other take 2 * cols bytes each.
// With otherTaken the caller has put the other block row's ranges in other.
// With keepCurrent current ends with the ranges of the row as its deringing
// left it.
void deringRow(const DeblockJob& job, int by, const uint8_t* qpRow, const uint8_t* handedOn, uint8_t* current,
               uint8_t* other, bool otherTaken = false, bool keepCurrent = false)
{
    blockRowRanges(job, by, current);
    const int otherRow = by % 2 ? by - 1 : by + 1;
    const bool haveOther = otherRow < job.rows;
    if (haveOther && !otherTaken)
        blockRowRanges(job, otherRow, other);
    const bool rowIsUpper = by % 2 == 0;
    struct RangeSum {
        int range, sum;
    };
    // A missing block has a range of -1, which never counts.
    static constexpr RangeSum kNoBlock{-1, 0};
    auto of = [](const uint8_t* r) { return RangeSum{r[1] - r[0], r[1] + r[0]}; };
    // The first widest of two, as in the order of the area's blocks (upper
    // left, upper right, lower left, lower right).
    auto widest = [](RangeSum first, RangeSum second) { return second.range > first.range ? second : first; };
    for (int ax = 0; ax < job.cols; ax += 2) {
        const bool pair = ax + 1 < job.cols;
        const RangeSum beside =
            haveOther ? widest(of(&other[2 * ax]), pair ? of(&other[2 * (ax + 1)]) : kNoBlock) : kNoBlock;
        const int end = pair ? ax + 2 : ax + 1;
        // An area none of whose ranges reaches deringRange keeps both blocks.
        int widestRange = std::max(beside.range, of(&current[2 * ax]).range);
        if (pair) {
            widestRange = std::max(widestRange, of(&current[2 * (ax + 1)]).range);
            if (handedOn && ax + 2 < job.cols)
                widestRange = std::max(widestRange, of(&handedOn[2 * (ax + 1)]).range);
        }
        if (widestRange < job.deringRange)
            continue;
        for (int bx = ax; bx < end; ++bx) {
            RangeSum right = kNoBlock;
            if (pair)
                right = of(handedOn && bx == ax && ax + 2 < job.cols ? &handedOn[2 * (ax + 1)] : &current[2 * (ax + 1)]);
            const RangeSum own = widest(of(&current[2 * ax]), right);
            const RangeSum best = rowIsUpper ? widest(own, beside) : widest(beside, own);
            if (best.range < job.deringRange)
                continue;
            job.filters->dering(job.dst, job.pitch, job.width, job.height, 8 * bx, 8 * by, (best.sum + 1) >> 1,
                                qpRow[bx]);
            // The odd block after it reads this one deringed.
            if ((bx == ax && pair) || keepCurrent) {
                int lo, hi;
                job.filters->minMax(job.at(8 * bx, 8 * by), job.pitch, &lo, &hi);
                current[2 * bx] = static_cast<uint8_t>(lo);
                current[2 * bx + 1] = static_cast<uint8_t>(hi);
            }
        }
    }
}

// The edge filters and deringing block row by block row, in two passes over
// a row: its vertical edges with the horizontal edges below it, then its
// deringing. Each horizontal edge precedes in the block walk every vertical
// edge and deringing it shares samples with, and a deringing reads what the
// vertical edges up to the one right of its block left, except that the
// deringing of an even block reads the block right of it before the vertical
// edge after; the vertical pass hands on that block's range as it was then.
void deblockDeringByRows(DeblockJob& job, RowCopier& copier, const oxvideo::DeblockBlockFilters& filters)
{
    const bool horizontal = (job.flags & PP_DEBLOCK_HORIZONTAL) != 0;
    const bool vertical = (job.flags & PP_DEBLOCK_VERTICAL) != 0 && job.cols >= 2;
    // A plane one block wide is not deringed.
    const bool dering = (job.flags & PP_DERING) != 0 && job.cols >= 2;
    // qpRow, qpBelow, ranges, current, other, then (by pairs) the quantisers
    // below the lower row and the lower row's ranges.
    thread_local std::vector<uint8_t> rowData;
    rowData.resize(11 * static_cast<size_t>(job.cols));
    uint8_t* qpRow = rowData.data();
    uint8_t* qpBelow = qpRow + job.cols;
    uint8_t* ranges = qpBelow + job.cols; // (smallest, largest) of block b at 2b
    uint8_t* current = ranges + 2 * job.cols;
    uint8_t* other = current + 2 * job.cols;
    const bool byPairs = vertical && dering && filters.verticalRowsRanges && filters.horizontalPair && filters.rowRanges;
    thread_local std::vector<uint8_t> lines;
    if (byPairs)
        lines.resize(2 * static_cast<size_t>(job.width));
    const bool fromSource = byPairs && horizontal && filters.horizontalRowFrom;
    auto horizontalRow = [&](int by, const uint8_t* qpNext) {
        if (fromSource) {
            copier.horizontalRowFrom(job, by, qpNext);
            return;
        }
        int bx = 0;
        for (; bx + 1 < job.cols; bx += 2)
            filters.horizontalPair(job.at(8 * bx, 8 * by), job.pitch, qpNext[bx], qpNext[bx + 1], job.thr1, job.thr2);
        if (bx < job.cols)
            filters.horizontal(job.at(8 * bx, 8 * by), job.pitch, qpNext[bx], job.thr1, job.thr2);
    };
    for (int by = 0; by < job.rows; ++by) {
        // Two block rows: the horizontal edges below the upper one, the lower
        // one's ranges as the upper one's deringing reads them, the edges
        // below the lower one, then the vertical edges of both in one pass.
        // The upper row's deringing reads the lower row's first plane row as
        // it was before that pass, which is put back for it.
        if (byPairs && by + 1 < job.rows) {
            if (!fromSource)
                copier.upTo(8 * by + 24);
            uint8_t* const qpLower = other + 2 * job.cols;
            job.rowQuantisers(8 * by, qpRow);
            job.rowQuantisers(8 * by + 8, qpBelow);
            if (horizontal)
                horizontalRow(by, qpBelow);
            copier.upTo(8 * by + 16);
            blockRowRanges(job, by + 1, other);
            if (horizontal && by + 1 < job.rows - 1) {
                job.rowQuantisers(8 * by + 16, qpLower);
                horizontalRow(by + 1, qpLower);
            }
            // The lower row's deringing reads the row below it.
            copier.upTo(8 * by + 17);
            uint8_t* const firstLower = job.at(0, 8 * by + 8);
            uint8_t* const before = lines.data();
            uint8_t* const after = before + job.width;
            std::memcpy(before, firstLower, static_cast<size_t>(job.width));
            uint8_t* const rangesLower = qpLower + job.cols;
            filters.verticalRowsRanges(job.at(0, 8 * by), job.pitch, job.cols, qpRow, qpBelow, job.thr1, job.thr2,
                                       ranges, rangesLower);
            std::memcpy(after, firstLower, static_cast<size_t>(job.width));
            std::memcpy(firstLower, before, static_cast<size_t>(job.width));
            deringRow(job, by, qpRow, ranges, current, other, true, true);
            std::memcpy(firstLower, after, static_cast<size_t>(job.width));
            // The upper row's ranges as its deringing left them are the
            // lower row's other ones.
            std::memcpy(other, current, 2 * static_cast<size_t>(job.cols));
            deringRow(job, by + 1, qpBelow, rangesLower, current, other, true);
            ++by;
            continue;
        }
        copier.upTo(8 * by + 16);
        const bool below = horizontal && by < job.rows - 1;
        if (vertical || dering)
            job.rowQuantisers(8 * by, qpRow);
        if (vertical) {
            job.rowQuantisers(8 * by + 8, qpBelow);
            filters.verticalRowRanges(job.at(0, 8 * by), job.pitch, job.cols, qpRow, below ? qpBelow : nullptr,
                                      job.thr1, job.thr2, ranges);
        } else if (below) {
            for (int bx = 0; bx < job.cols; bx += 2) {
                if (bx + 1 < job.cols && !filters.horizontalPair) {
                    filters.horizontal(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                       job.thr1, job.thr2);
                    filters.horizontal(job.at(8 * bx + 8, 8 * by), job.pitch, job.quantiser(8 * bx + 8, 8 * by + 8),
                                       job.thr1, job.thr2);
                } else if (bx + 1 < job.cols)
                    filters.horizontalPair(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                           job.quantiser(8 * bx + 8, 8 * by + 8), job.thr1, job.thr2);
                else
                    filters.horizontal(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                       job.thr1, job.thr2);
            }
        }
        if (dering)
            deringRow(job, by, qpRow, vertical ? ranges : nullptr, current, other);
    }
    copier.upTo(job.height);
}

void deblockPlane(DeblockJob& job, const uint8_t* src, int srcPitch, const oxvideo::DeblockBlockFilters& filters)
{
    job.filters = &filters;
    RowCopier copier{job.dst, job.pitch, src, srcPitch, job.width, job.height};
    const bool haveQp = job.qp != nullptr;
    if (!haveQp)
        job.flags &= ~(PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING);
    if (filters.verticalRows && filters.horizontalPair && (job.flags & (PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL)) &&
        !(job.flags & (PP_DERING | PP_SHARPEN | PP_TEMPORAL))) {
        deblockEdgesByRowPairs(job, copier, filters);
        return;
    }
    // Without pairs of block rows the edge filters alone run by block rows too.
    if (filters.verticalRowRanges && filters.areaMinMax &&
        (job.flags & (PP_DEBLOCK_HORIZONTAL | PP_DEBLOCK_VERTICAL | PP_DERING)) &&
        !(job.flags & (PP_SHARPEN | PP_TEMPORAL))) {
        deblockDeringByRows(job, copier, filters);
        return;
    }
    // Every block's range is read by the four derings of its 16 x 16 area.
    // The cache keeps its memory between pictures of the thread.
    thread_local std::vector<DeblockJob::BlockRange> ranges;
    job.ranges = nullptr;
    // A form that takes a whole area's ranges at once needs no cache.
    if ((job.flags & PP_DERING) && !filters.areaMinMax) {
        ranges.assign(static_cast<size_t>(job.cols) * static_cast<size_t>(job.rows), DeblockJob::BlockRange{0, 0, false});
        job.ranges = ranges.data();
    }
    // The horizontal edge below block bx may be filtered ahead of the
    // vertical edges and the finishing of the blocks left of bx - 1: it shares
    // no sample with them, and no deringing before it reads its block's range.
    for (int by = 0; by < job.rows; ++by) {
        // The filters of this block row reach 16 rows down at most.
        copier.upTo(8 * by + 16);
        const bool horizontal = (job.flags & PP_DEBLOCK_HORIZONTAL) && by < job.rows - 1;
        const bool vertical = (job.flags & PP_DEBLOCK_VERTICAL) != 0;
        int nextHorizontal = horizontal ? 0 : job.cols; // the first block whose edge below is not filtered
        auto horizontalDone = [&](int bx) {
            job.touched(bx, by);
            job.touched(bx, by + 1);
        };
        for (int bx = 0; bx < job.cols; ++bx) {
            if (nextHorizontal <= bx) {
                if (filters.horizontalPair && bx + 1 < job.cols) {
                    filters.horizontalPair(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                           job.quantiser(8 * bx + 8, 8 * by + 8), job.thr1, job.thr2);
                    horizontalDone(bx + 1);
                    nextHorizontal = bx + 2;
                } else {
                    filters.horizontal(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by + 8),
                                       job.thr1, job.thr2);
                    nextHorizontal = bx + 1;
                }
                horizontalDone(bx);
            }
            if (vertical && bx > 0) {
                if (filters.verticalAndHorizontal && nextHorizontal < job.cols) {
                    const int hx = nextHorizontal++;
                    filters.verticalAndHorizontal(job.at(8 * bx, 8 * by), job.quantiser(8 * bx, 8 * by),
                                                  job.at(8 * hx, 8 * by), job.quantiser(8 * hx, 8 * by + 8),
                                                  job.pitch, job.thr1, job.thr2);
                    horizontalDone(hx);
                } else {
                    filters.vertical(job.at(8 * bx, 8 * by), job.pitch, job.quantiser(8 * bx, 8 * by), job.thr1,
                                     job.thr2);
                }
                job.touched(bx - 1, by);
                job.touched(bx, by);
            }
            if (bx >= 1 && bx <= job.cols - 2)
                finishBlocks(job, bx - 1, bx - 1, by);
        }
        if (job.cols >= 2)
            finishBlocks(job, job.cols - 2, job.cols - 1, by);
    }
    copier.upTo(job.height);
}

DeblockJob makeJob(uint8_t* dst, int dstPitch, const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, int width, int height,
                   int thr1, int thr2, int deringRange, int flags)
{
    DeblockJob job{};
    job.dst = dst;
    job.pitch = dstPitch;
    job.width = width;
    job.height = height;
    job.cols = width / 8;
    job.rows = height / 8;
    job.qp = qp;
    job.qpPitch = qpPitch;
    job.shift = std::clamp(shift, 0, 15);
    // Lookups past the table's last row or column take the last one.
    job.qpCols = std::max(1, qpCols);
    job.qpRows = std::max(1, qpRows);
    job.thr1 = thr1;
    job.thr2 = thr2;
    job.deringRange = deringRange;
    job.flags = flags;
    return job;
}

void setSharpening(DeblockJob& job, int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant,
                   uint8_t* lineBuffer, std::vector<uint8_t>& spareLine)
{
    job.sharpen.P = P;
    job.sharpen.Q = Q;
    job.sharpen.G = SharpenOffset(Q);
    BuildSharpenWeights(job.sharpen.weights, Q, R, S);
    job.sharpen.variant = sharpenVariant;
    job.line = lineBuffer;
    if ((job.flags & PP_SHARPEN) && P != 0 && !job.line) {
        spareLine.assign(static_cast<size_t>(job.width) + 2, 0);
        job.line = spareLine.data();
    }
}

} // namespace

void InitPostProcessorParams(PostProcessorParams* params)
{
    if (params)
        *params = PostProcessorParams{};
}

void ComputeDeblockStrengths(int32_t* P, int32_t* Q, int32_t* R, int32_t* S, double sharpenAmount,
                             double sharpenActivity, double borderAttenuation)
{
    // NaN settings count as zero.
    if (std::isnan(sharpenAmount))
        sharpenAmount = 0;
    if (std::isnan(sharpenActivity))
        sharpenActivity = 0;
    if (std::isnan(borderAttenuation))
        borderAttenuation = 0;
    const double amount = std::clamp(sharpenAmount, -1.0, 32.0);
    *P = std::clamp(roundAway(512 * amount), kMinSharpenP, kMaxSharpenP);
    const double activity = std::clamp(sharpenActivity, 0.0, 16.0);
    *Q = std::clamp(static_cast<int32_t>(512 * activity), 0, kMaxSharpenQ);
    const double a = std::clamp(borderAttenuation, -1.0, 4.0);
    *R = std::clamp(256 - roundAway(64 * a), 0, kMaxBorderWeight);
    *S = std::clamp(256 - roundAway(48 * a), 0, kMaxBorderWeight);
}

void BuildSharpenWeights(int32_t* table, int32_t Q, int32_t R, int32_t S)
{
    auto factor = [R, S](int i) { return i == 0 || i == 7 ? R : i == 1 || i == 6 ? S : 0; };
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            int32_t w = Q;
            if (factor(col))
                w = (w * factor(col)) >> 8;
            if (factor(row))
                w = (w * factor(row)) >> 8;
            table[row * 8 + col] = w;
        }
}

int32_t SharpenOffset(int32_t Q)
{
    return Q == 0 ? 0 : (Q >> 7) - 32;
}

void DeblockHorizontalEdge(uint8_t* above, int pitch, int qp, int thr1, int thr2)
{
    for (int x = 0; x < 8; ++x)
        filterEdgeLine(rowAt(above, pitch, 3) + x, pitch, qp, thr1, thr2);
}

void DeblockVerticalEdge(uint8_t* right, int pitch, int qp, int thr1, int thr2)
{
    for (int r = 0; r < 8; ++r)
        filterEdgeLine(rowAt(right, pitch, r) - 5, 1, qp, thr1, thr2);
}

void BlockMinMax(const uint8_t* block, int pitch, int* min, int* max)
{
    int lo = 255, hi = 0;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = rowAt(block, pitch, r);
        for (int x = 0; x < 8; ++x) {
            lo = std::min<int>(lo, row[x]);
            hi = std::max<int>(hi, row[x]);
        }
    }
    *min = lo;
    *max = hi;
}

void oxvideo::RunDeblockKernel(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                               int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange,
                               int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                               int flags, const DeblockBlockFilters& filters)
{
    if (!dst || !src || width <= 0 || height <= 0)
        return;
    DeblockJob job = makeJob(dst, dstPitch, qp, qpPitch, qpCols, qpRows, shift, width, height, thr1, thr2, deringRange,
                             flags & ~PP_TEMPORAL);
    // Strengths in the ranges ComputeDeblockStrengths gives, so that every
    // form computes in the same number range.
    P = std::clamp(P, kMinSharpenP, kMaxSharpenP);
    Q = std::clamp(Q, 0, kMaxSharpenQ);
    R = std::clamp(R, 0, kMaxBorderWeight);
    S = std::clamp(S, 0, kMaxBorderWeight);
    std::vector<uint8_t> spareLine;
    setSharpening(job, P, Q, R, S, sharpenVariant, lineBuffer, spareLine);
    deblockPlane(job, src, srcPitch, filters);
}

void DeblockPictureKernelC(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, const uint8_t* qp,
                           int qpPitch, int qpCols, int qpRows, int shift, int width, int height, int thr1, int thr2, int deringRange,
                           int32_t P, int32_t Q, int32_t R, int32_t S, int sharpenVariant, uint8_t* lineBuffer,
                           int flags)
{
    oxvideo::RunDeblockKernel(dst, dstPitch, src, srcPitch, qp, qpPitch, qpCols, qpRows, shift, width, height, thr1, thr2,
                              deringRange, P, Q, R, S, sharpenVariant, lineBuffer, flags, oxvideo::kPlainDeblockFilters);
}

void DeblockPictureC(uint8_t* dst, int dstPitch, uint8_t* history, int historyPitch, int32_t* table,
                     const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, uint8_t* lineBuffer,
                     int width, int height, const PostProcessorParams& params)
{
    if (!dst || !src || width <= 0 || height <= 0)
        return;
    DeblockJob job = makeJob(dst, dstPitch, qp, qpPitch, qpCols, qpRows, shift, width, height, params.thr1, params.thr2,
                             params.deringRange, params.flags);
    int32_t P = 0, Q = 0, R = 0, S = 0;
    if (params.flags & PP_SHARPEN)
        ComputeDeblockStrengths(&P, &Q, &R, &S, params.sharpening.sharpenAmount, params.sharpening.sharpenActivity,
                                params.sharpening.borderAttenuation);
    std::vector<uint8_t> spareLine;
    setSharpening(job, P, Q, R, S, params.sharpening.sharpenVariant, lineBuffer, spareLine);
    job.history = history;
    job.historyPitch = historyPitch;
    job.table = table;
    job.tableStride = RecursiveFilterTableStride(width);
    job.t1 = params.t1;
    job.t2 = params.t2;
    job.t3 = params.t3;
    deblockPlane(job, src, srcPitch, oxvideo::kPlainDeblockFilters);
}

const DeblockBlockFilters oxvideo::kPlainDeblockFilters = {&DeblockHorizontalEdge, &DeblockVerticalEdge,
                                                            &oxvideo::DeringBlockC, &BlockMinMax,
                                                            &oxvideo::SharpenBlockC};

DeblockPictureKernelFn SelectDeblockPictureKernel(uint32_t features)
{
    return oxvideo::pickForm<DeblockPictureKernelFn>(features, &DeblockPictureKernelC,
                                                     OX_SSE2_FORM(DeblockPictureKernelSse2),
                                                     OX_SSE2_FORM(DeblockPictureKernelAvx2));
}

void DeblockPicture(uint8_t* dst, int dstPitch, uint8_t* history, int historyPitch, int32_t* table,
                    const uint8_t* src, int srcPitch, const uint8_t* qp, int qpPitch, int qpCols, int qpRows, int shift, uint8_t* lineBuffer,
                    int width, int height, const PostProcessorParams& params)
{
    const uint32_t features = QueryCpuFeatures();
    // Small planes and the temporal option (which needs the history) run the
    // plain form, so every processor gets the same picture.
    if (SimdLevelFor(features) == SimdLevel::Plain || width <= 24 || height <= 24 || (params.flags & PP_TEMPORAL)) {
        DeblockPictureC(dst, dstPitch, history, historyPitch, table, src, srcPitch, qp, qpPitch, qpCols, qpRows, shift, lineBuffer,
                        width, height, params);
        return;
    }
    int32_t P = 0, Q = 0, R = 0, S = 0;
    if (params.flags & PP_SHARPEN)
        ComputeDeblockStrengths(&P, &Q, &R, &S, params.sharpening.sharpenAmount, params.sharpening.sharpenActivity,
                                params.sharpening.borderAttenuation);
    SelectDeblockPictureKernel(features)(dst, dstPitch, src, srcPitch, qp, qpPitch, qpCols, qpRows, shift, width, height,
                                         params.thr1, params.thr2, params.deringRange, P, Q, R, S,
                                         params.sharpening.sharpenVariant, lineBuffer, params.flags);
}
