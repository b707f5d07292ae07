/*
 * Implements the spatial and temporal filters and the objects that run them on the Y, U and V
 * planes. The spatial kernels share one sliding 3 x 3 window, whose line buffer lets them work in
 * place. A plane object is set up, allocated and then fed pictures: the first is spatially
 * filtered and seeds the history, while later ones pass through the spatial step and then the
 * temporal one. The picture object holds three such planes, each with its own history, and adapts
 * size and strengths for chroma.
 */
#include "video/filters/PlaneFilter.h"

#include <algorithm>
#include <cstring>

#include "core/data/AlignedMemory.h"
#include "core/data/CopyMemory.h"
#include "video/SimdForms.h"

using oxvideo::rowAt;

#ifndef OX_AVX2_FORM
#if OX_SIMD_X86
#define OX_AVX2_FORM(fn) (&fn)
#else
// The AVX2 functions are declared for x86 alone, so elsewhere the macro drops its argument and
// needs no such symbol.
#define OX_AVX2_FORM(fn) nullptr
#endif
#endif

namespace {

// Planes larger than this on a side are refused by the set-up.
constexpr int kMaxPlaneSide = 16384;

inline int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// The unfiltered samples of one column of the 3 x 3 window.
struct Column {
    int above, centre, below;
};

// What stands in for samples outside the plane: for a row starting a, b, the sample left of a is a
// with Replicate and b with Mirror.
enum class EdgeRule { Replicate, Mirror };

// Runs a 3 x 3 kernel over the plane. The window slides along the row; a
// column is loaded before any sample left of it is written, and the line
// buffer takes the unfiltered sample of the current row as soon as the
// column is loaded, so it holds the unfiltered row above for the next row.
template <class Kernel>
void filter3x3(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* line, int width, int height,
               EdgeRule edge, Kernel kernel)
{
    if (width <= 0 || height <= 0 || !line)
        return;
    const bool mirror = edge == EdgeRule::Mirror;
    for (int r = 0; r < height; ++r) {
        const uint8_t* cur = rowAt(src, srcPitch, r);
        const uint8_t* above = line;
        // The line buffer holds no row yet. Mirror can read row 1 from src even in place, since
        // that row has not been written; a one-row plane falls back to itself.
        if (r == 0)
            above = mirror && height > 1 ? rowAt(src, srcPitch, 1) : cur;
        // On the last row Replicate keeps cur, while Mirror takes the line buffer, because in
        // place the row above in src is already filtered.
        const uint8_t* below = cur;
        if (r + 1 < height)
            below = rowAt(src, srcPitch, r + 1);
        else if (mirror && height > 1)
            below = line; // the unfiltered row above
        auto load = [&](int x) {
            // The column must be read before line[x] is overwritten, since above, and on a
            // mirrored last row below, point into the line buffer.
            const Column c{above[x], cur[x], below[x]};
            line[x] = cur[x];
            return c;
        };
        uint8_t* out = rowAt(dst, dstPitch, r);
        Column centre = load(0);
        // A plane one sample wide has no second column, so the centre serves on both sides.
        Column right = width > 1 ? load(1) : centre;
        Column left = mirror ? right : centre;
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                left = centre;
                centre = right;
                // Loading column x + 1 before out[x] is written keeps the window unfiltered in
                // place. Past the right edge, Mirror reuses the column just shifted into left.
                right = x + 1 < width ? load(x + 1) : (mirror ? left : centre);
            }
            out[x] = static_cast<uint8_t>(kernel(left, centre, right));
        }
    }
}

int median9(const Column& l, const Column& c, const Column& r)
{
    int v[9] = {l.above, c.above, r.above, l.centre, c.centre, r.centre, l.below, c.below, r.below};
    // A full sort is not needed: nth_element puts the fifth smallest of the nine samples at index
    // 4.
    std::nth_element(v, v + 4, v + 9);
    return v[4];
}

} // namespace

// ---- Block table -------------------------------------------------------------

int RecursiveFilterTableStride(int width)
{
    // The extra entry is the zero that ends a row; it is also the left neighbour of the next row's
    // first block. A width of 20 gives 2 blocks and a stride of 3.
    return std::max(width, 0) / 8 + 1;
}

int RecursiveFilterTableEntries(int width, int height)
{
    // Adds the zero rows above and below: 20 x 16 samples need 3 * (2 + 2) = 12 entries.
    return RecursiveFilterTableStride(width) * (std::max(height, 0) / 8 + 2);
}

void RecursiveFilterBlock(uint8_t* block, int pitch, uint8_t* history, int historyPitch, int32_t* entry, int stride,
                          int strength1, int strength2, int strength3)
{
    // The sum of squares is at most 64 * 255 * 255 = 4161600, so even the weighted sum of five
    // entries below fits in 32 bits.
    int32_t measure = 0;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* c = rowAt(block, pitch, r);
        const uint8_t* h = rowAt(history, historyPitch, r);
        for (int x = 0; x < 8; ++x) {
            const int d = h[x] - c[x];
            measure += d * d;
        }
    }
    *entry = measure;
    // Smooths the measure over the neighbouring blocks, half the weight on this one, so that
    // adjoining blocks tend to get similar strengths. A measure of 100 among zero neighbours gives
    // (400 + 4) >> 3 = 50. The entry itself keeps the unsmoothed measure for the blocks that read
    // it later.
    const int32_t o = (entry[-stride] + 4 * measure + entry[stride] + entry[-1] + entry[1] + 4) >> 3;
    for (int r = 0; r < 8; ++r) {
        uint8_t* c = rowAt(block, pitch, r);
        uint8_t* h = rowAt(history, historyPitch, r);
        for (int x = 0; x < 8; ++x) {
            // The smaller the change, the closer the result stays to the history. For h = 100 and
            // c = 120 the three levels give 102, 105 and 110. The 1 taken off in the first two is
            // regained by the last rounding on still samples: 50 and 50 give 50, and max keeps 0
            // from going negative.
            int result;
            if (o < strength1)
                result = avg(h[x], std::max(avg(avg(c[x], h[x]), h[x]) - 1, 0));
            else if (o < strength2)
                result = avg(h[x], std::max(avg(c[x], h[x]) - 1, 0));
            else if (o < strength3)
                result = avg(h[x], c[x]);
            else {
                // Too much change: the plane keeps its sample and the history starts again from
                // it.
                h[x] = c[x];
                continue;
            }
            c[x] = h[x] = static_cast<uint8_t>(result);
        }
    }
}

// ---- Plain filters -----------------------------------------------------------

void PlaneSpatialFilter1(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height)
{
    filter3x3(dst, dstPitch, src, srcPitch, lineBuffer, width, height, EdgeRule::Replicate,
              [](const Column& l, const Column& c, const Column& r) {
                  // The centre weighs 1/2 and each direct neighbour 1/8: a centre of 80 among
                  // zeros gives 40. Each avg rounds up on its own, so merging them into one
                  // division would change results.
                  return avg(avg(avg(c.above, c.below), c.centre), avg(avg(l.centre, r.centre), c.centre));
              });
}

void PlaneSpatialFilter2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height)
{
    filter3x3(dst, dstPitch, src, srcPitch, lineBuffer, width, height, EdgeRule::Replicate,
              [](const Column& l, const Column& c, const Column& r) {
                  // Each row is weighted 1-2-1, then the rows are weighted 1-2-1 as well, which
                  // gives the centre 4/16: 160 among zeros becomes 40. The order of the averages
                  // fixes the rounding and so belongs to the result.
                  const int above = avg(avg(l.above, r.above), c.above);
                  const int centre = avg(avg(l.centre, r.centre), c.centre);
                  const int below = avg(avg(l.below, r.below), c.below);
                  return avg(avg(above, below), centre);
              });
}

void PlaneSpatialFilter3(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height)
{
    filter3x3(dst, dstPitch, src, srcPitch, lineBuffer, width, height, EdgeRule::Mirror, median9);
}

void PlaneRecursiveFilter(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int32_t* table, int width,
                          int height, int strength1, int strength2, int strength3)
{
    // Block rows start one stride into the table, below the zero row. At width 17 the stride is 3,
    // and block (1, 1) uses entry 3 * 2 + 1 = 7, with neighbours 4, 6, 8 and 10.
    const int stride = RecursiveFilterTableStride(width);
    for (int by = 0; by < height / 8; ++by)
        for (int bx = 0; bx < width / 8; ++bx)
            RecursiveFilterBlock(rowAt(plane, pitch, 8 * by) + 8 * bx, pitch,
                                 rowAt(history, historyPitch, 8 * by) + 8 * bx, historyPitch,
                                 table + stride * (by + 1) + bx, stride, strength1, strength2, strength3);
}

void PlaneBlendPrevious(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int width, int height,
                        int strength1, int strength2)
{
    for (int r = 0; r < height; ++r) {
        uint8_t* c = rowAt(plane, pitch, r);
        uint8_t* p = rowAt(history, historyPitch, r);
        for (int x = 0; x < width; ++x) {
            // The limits are inclusive, unlike those of the block filter, so a strength of 0 still
            // matches equal samples. With c = 120 and p = 100, d is 20 and v is 109: the strong
            // blend gives 105 and the weak one 115.
            const int d = std::abs(c[x] - p[x]);
            const int v = std::max(avg(c[x], p[x]) - 1, 0);
            int result = c[x];
            if (d <= strength1)
                result = avg(p[x], v);
            else if (d <= strength2)
                result = avg(c[x], v);
            // The history takes the filtered sample, so the next picture is compared with this
            // output and not with its input.
            c[x] = p[x] = static_cast<uint8_t>(result);
        }
    }
}

void PlaneBlendPreviousSpatial(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, uint8_t* lineBuffer,
                               int width, int height, int strength1, int strength2, int spatialMode)
{
    // The median mode falls through unfiltered here; CPlaneFilter::process runs it beforehand.
    if (spatialMode == SPATIAL_CROSS)
        PlaneSpatialFilter1(plane, pitch, plane, pitch, lineBuffer, width, height);
    else if (spatialMode == SPATIAL_BINOMIAL)
        PlaneSpatialFilter2(plane, pitch, plane, pitch, lineBuffer, width, height);
    PlaneBlendPrevious(plane, pitch, history, historyPitch, width, height, strength1, strength2);
}

void FillAverageTable(int32_t* table)
{
    // Entry 0 has no reciprocal and is set apart to avoid dividing by zero.
    table[0] = 0;
    // Rounded 16-bit fixed-point reciprocals: entry 1 is 65536 and entry 3 is 65537 / 3 = 21845.
    // The largest weight looked up is 16 * 12 = 192, inside the 200 entries.
    for (int i = 1; i < kAverageTableEntries; ++i)
        table[i] = (65536 + i / 2) / i;
}

void PlaneAverageN(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int count, const int32_t* table,
                   int* state, int width, int height, int shift)
{
    if (count < kAverageMinPictures || count > kAverageMaxPictures || !state)
        return;
    // A position outside the ring, such as the -1 of a restart, begins at picture 0.
    const int k = *state >= 0 && *state < count ? *state : 0;
    // Steps back count / 2 pictures around the ring: with count 5 and k = 1, (1 + 5 - 2) % 5 = 4.
    // As count is at least 2, the reference is never the current picture.
    const int reference = (k + count - count / 2) % count;
    // Keeps the shift within a defined range. At 16 each squared difference shifts to 0, which
    // makes a plain average.
    shift = std::clamp(shift, 0, 16);
    const ptrdiff_t pictureStride = static_cast<ptrdiff_t>(historyPitch) * height;
    uint8_t* current = history + k * pictureStride;
    const uint8_t* ref = history + reference * pictureStride;
    for (int r = 0; r < height; ++r) {
        uint8_t* c = rowAt(plane, pitch, r);
        const ptrdiff_t rowOffset = static_cast<ptrdiff_t>(r) * historyPitch;
        // The row must be saved before its samples are averaged: the ring holds the pictures as
        // they came in, not earlier results.
        std::memcpy(current + rowOffset, c, static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            const int d = ref[rowOffset + x];
            int sum = 0, weight = 0;
            for (int i = 0; i < count; ++i) {
                const int f = history[i * pictureStride + rowOffset + x];
                // The weight falls from 16 to 0 as the squared difference grows. With a shift of
                // 2, a difference of 4 weighs 16 - 4 = 12 and one of 8 weighs 0.
                const int w = 16 - std::min(((f - d) * (f - d)) >> shift, 16);
                // The sum is at most 255 * weight, so its product with the reciprocal stays near
                // 255 * 65536 and fits an int. For three pictures of value 100, sum is 4800,
                // weight 48 and the entry 1365, which rounds back to 100.
                sum += w * f;
                weight += w;
            }
            // The reference picture always weighs 16, so weight is 16 to 16 * count;
            // rounding makes a still picture come out unchanged.
            c[x] = static_cast<uint8_t>((sum * table[weight] + 32768) >> 16);
        }
    }
    *state = (k + 1) % count;
}

// ---- Forms -------------------------------------------------------------------
PlaneSpatialFilterFn SelectPlaneSpatialFilter1(uint32_t features)
{
    return oxvideo::pickForm<PlaneSpatialFilterFn>(features, &PlaneSpatialFilter1, OX_SSE2_FORM(PlaneSpatialFilter1Sse2),
                                                   OX_AVX2_FORM(PlaneSpatialFilter1Avx2));
}

PlaneSpatialFilterFn SelectPlaneSpatialFilter2(uint32_t features)
{
    return oxvideo::pickForm<PlaneSpatialFilterFn>(features, &PlaneSpatialFilter2, OX_SSE2_FORM(PlaneSpatialFilter2Sse2),
                                                   OX_AVX2_FORM(PlaneSpatialFilter2Avx2));
}

PlaneRecursiveFilterFn SelectPlaneRecursiveFilter(uint32_t features)
{
    // No AVX2 form is passed, as the header declares none for this filter.
    return oxvideo::pickForm<PlaneRecursiveFilterFn>(features, &PlaneRecursiveFilter,
                                                   OX_SSE2_FORM(PlaneRecursiveFilterSse2));
}

PlaneBlendPreviousSpatialFn SelectPlaneBlendPreviousSpatial(uint32_t features)
{
    return oxvideo::pickForm<PlaneBlendPreviousSpatialFn>(features, &PlaneBlendPreviousSpatial,
                                                        OX_SSE2_FORM(PlaneBlendPreviousSpatialSse2),
                                                        OX_AVX2_FORM(PlaneBlendPreviousSpatialAvx2));
}

// ---- CPlaneFilter ------------------------------------------------------------

void CPlaneFilter::init(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width,
                        int height)
{
    // The old buffers were sized for the former modes and dimensions, so process does nothing
    // until allocate has run again.
    release();
    m_temporalMode = temporalMode;
    m_spatialMode = spatialMode;
    m_strength1 = strength1;
    m_strength2 = strength2;
    m_strength3 = strength3;
    m_width = width;
    m_height = height;
    switch (temporalMode) {
    case TEMPORAL_RECURSIVE:
        m_historyCount = 1;
        m_tableEntries = RecursiveFilterTableEntries(width, height);
        break;
    case TEMPORAL_BLEND:
        m_historyCount = 1;
        m_tableEntries = 0;
        break;
    case TEMPORAL_AVERAGE:
        // In this mode the second strength is the number of pictures. It is stored unchecked here;
        // allocate refuses values outside 2 to 12.
        m_historyCount = strength2;
        m_tableEntries = kAverageTableEntries;
        break;
    default:
        m_historyCount = 0;
        m_tableEntries = 0;
        break;
    }
    m_state = -1;
}

int CPlaneFilter::allocate()
{
    // Makes a repeated call start afresh instead of losing the earlier buffers.
    release();
    if (m_width <= 0 || m_height <= 0 || m_width > kMaxPlaneSide || m_height > kMaxPlaneSide)
        return PictureFilterBadParameter;
    if (m_temporalMode < TEMPORAL_NONE || m_temporalMode > TEMPORAL_AVERAGE || m_spatialMode < SPATIAL_NONE ||
        m_spatialMode > SPATIAL_MEDIAN)
        return PictureFilterBadParameter;
    if (m_temporalMode == TEMPORAL_AVERAGE &&
        (m_historyCount < kAverageMinPictures || m_historyCount > kAverageMaxPictures))
        return PictureFilterBadParameter;

    // Computed in size_t because twelve planes of 16384 x 16384 take 3221225472 bytes, more than a
    // 32-bit int holds.
    const size_t pictureBytes = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    bool ok = true;
    if (m_historyCount > 0) {
        m_history = static_cast<uint8_t*>(AllocAligned(pictureBytes * static_cast<size_t>(m_historyCount), 8));
        ok = ok && m_history;
    }
    // Without a spatial mode there is no line buffer, and setModes relies on that to tell whether
    // it must allocate.
    if (m_spatialMode != SPATIAL_NONE) {
        m_lineBuffer = static_cast<uint8_t*>(AllocAligned(static_cast<size_t>(m_width) + 2, 8));
        ok = ok && m_lineBuffer;
    }
    if (m_tableEntries > 0) {
        m_table = static_cast<int32_t*>(AllocAligned(static_cast<size_t>(m_tableEntries) * sizeof(int32_t), 8));
        ok = ok && m_table;
    }
    // One failed buffer gives up those already obtained, so the object is either fully allocated
    // or empty.
    if (!ok) {
        release();
        return PictureFilterNoMemory;
    }
    // Filled once per allocation; restart leaves this table alone and clears just the block table.
    if (m_temporalMode == TEMPORAL_AVERAGE)
        FillAverageTable(m_table);
    m_allocated = true;
    // Needed for the recursive mode: it zeroes the block table, including the border entries that
    // no block ever writes.
    restart();
    return PictureFilterOk;
}

void CPlaneFilter::release()
{
    FreeAligned(m_history);
    FreeAligned(m_lineBuffer);
    FreeAligned(m_table);
    m_history = nullptr;
    m_lineBuffer = nullptr;
    m_table = nullptr;
    m_allocated = false;
}

void CPlaneFilter::restart()
{
    m_state = -1;
    // Blocks read the right and lower entries before this picture has written them, so measures
    // from before the restart would otherwise influence the next sequence.
    if (m_temporalMode == TEMPORAL_RECURSIVE && m_table)
        std::memset(m_table, 0, static_cast<size_t>(m_tableEntries) * sizeof(int32_t));
}

int CPlaneFilter::setModes(int temporalMode, int spatialMode)
{
    // The buffers can stay when the temporal mode is unchanged and the spatial mode has, or does
    // not need, a line buffer. Switching spatial filtering off keeps that buffer, so switching it
    // on again allocates nothing.
    if (temporalMode == m_temporalMode && (m_lineBuffer || spatialMode == SPATIAL_NONE)) {
        m_spatialMode = spatialMode;
        restart();
        return PictureFilterOk;
    }
    // For the averaging mode the current second strength becomes the history length here.
    init(temporalMode, spatialMode, m_strength1, m_strength2, m_strength3, m_width, m_height);
    return allocate();
}

void CPlaneFilter::setStrengths(int strength1, int strength2, int strength3)
{
    // Without temporal filtering the strengths are unused, and new ones are ignored instead of
    // stored.
    if (m_temporalMode < TEMPORAL_RECURSIVE || m_temporalMode > TEMPORAL_AVERAGE)
        return;
    m_strength1 = strength1;
    m_strength2 = strength2;
    m_strength3 = strength3;
}

const uint8_t* CPlaneFilter::history(int i) const
{
    if (!m_history || i < 0 || i >= m_historyCount)
        return nullptr;
    // Pictures lie back to back without row padding, so one picture spans width * height bytes.
    return m_history + static_cast<size_t>(i) * static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
}

void CPlaneFilter::spatial(uint8_t* plane, int pitch, int mode)
{
    if (!m_lineBuffer)
        return;
    const uint32_t features = QueryCpuFeatures();
    switch (mode) {
    case SPATIAL_CROSS:
        SelectPlaneSpatialFilter1(features)(plane, pitch, plane, pitch, m_lineBuffer, m_width, m_height);
        break;
    case SPATIAL_BINOMIAL:
        SelectPlaneSpatialFilter2(features)(plane, pitch, plane, pitch, m_lineBuffer, m_width, m_height);
        break;
    case SPATIAL_MEDIAN:
        // The median has just the plain form, so no selection by features takes place.
        PlaneSpatialFilter3(plane, pitch, plane, pitch, m_lineBuffer, m_width, m_height);
        break;
    default:
        break;
    }
}

void CPlaneFilter::process(uint8_t* plane, int pitch)
{
    if (!m_allocated || !plane)
        return;
    if (m_temporalMode == TEMPORAL_NONE && m_spatialMode == SPATIAL_NONE)
        return;
    const uint32_t features = QueryCpuFeatures();
    // First picture after a restart: there is nothing earlier to blend with, so its spatially
    // filtered samples fill each history picture. The averaging mode thus starts with a full ring
    // and needs no special case for the pictures that follow.
    if (m_state < 0) {
        spatial(plane, pitch, m_spatialMode);
        for (int i = 0; i < m_historyCount; ++i)
            CopyPlane(m_history + static_cast<size_t>(i) * static_cast<size_t>(m_width) *
                                      static_cast<size_t>(m_height),
                      m_width, plane, pitch, m_width, m_height);
        // Any value from 0 up marks the history as filled. As a ring position, 1 makes the next
        // picture replace history picture 1 and leaves this one in picture 0.
        m_state = 1;
        return;
    }
    switch (m_temporalMode) {
    case TEMPORAL_NONE:
        spatial(plane, pitch, m_spatialMode);
        break;
    case TEMPORAL_RECURSIVE:
        // The spatial step comes first so that the block measure compares filtered samples with a
        // history that was filtered too.
        spatial(plane, pitch, m_spatialMode);
        SelectPlaneRecursiveFilter(features)(plane, pitch, m_history, m_width, m_table, m_width, m_height,
                                             m_strength1, m_strength2, m_strength3);
        break;
    case TEMPORAL_BLEND: {
        // The combined function knows just the cross and binomial modes, so the median has to run
        // on its own first.
        if (m_spatialMode == SPATIAL_MEDIAN)
            spatial(plane, pitch, SPATIAL_MEDIAN);
        // Passing SPATIAL_NONE after a median, or without a spatial mode, keeps the combined
        // function from filtering again or using a line buffer that may be null.
        const int combined =
            m_spatialMode == SPATIAL_CROSS || m_spatialMode == SPATIAL_BINOMIAL ? m_spatialMode : SPATIAL_NONE;
        SelectPlaneBlendPreviousSpatial(features)(plane, pitch, m_history, m_width, m_lineBuffer, m_width, m_height,
                                                  m_strength1, m_strength2, combined);
        break;
    }
    case TEMPORAL_AVERAGE:
        spatial(plane, pitch, m_spatialMode);
        // Passes m_historyCount and not m_strength2: setStrengths may have changed the latter
        // while the ring keeps its allocated length. The call also advances m_state to the next
        // ring position.
        PlaneAverageN(plane, pitch, m_history, m_width, m_historyCount, m_table, &m_state, m_width, m_height,
                      m_strength1);
        break;
    default:
        break;
    }
}

// ---- CPictureFilter ----------------------------------------------------------

void CPictureFilter::init(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width,
                          int height, int chromaHeight)
{
    QueryCpuFeatures();
    m_planes[0].init(temporalMode, spatialMode, strength1, strength2, strength3, width, height);
    // The averaging mode is left out because its strengths are a shift and a picture count, not
    // thresholds.
    const bool halve = temporalMode == TEMPORAL_RECURSIVE || temporalMode == TEMPORAL_BLEND;
    // Rounding up keeps a strength of 1 at 1 instead of switching it off; 5 becomes 3.
    auto chroma = [halve](int s) { return halve ? (s + 1) / 2 : s; };
    for (int i = 1; i < 3; ++i)
        m_planes[i].init(temporalMode, spatialMode, chroma(strength1), chroma(strength2), chroma(strength3),
                         width / 2, chromaHeight);
}

void CPictureFilter::init420(int temporalMode, int spatialMode, int strength1, int strength2, int strength3,
                             int width, int height)
{
    init(temporalMode, spatialMode, strength1, strength2, strength3, width, height, height / 2);
}

void CPictureFilter::init422(int temporalMode, int spatialMode, int strength1, int strength2, int strength3,
                             int width, int height)
{
    init(temporalMode, spatialMode, strength1, strength2, strength3, width, height, height);
}

int CPictureFilter::allocate()
{
    for (int i = 0; i < 3; ++i) {
        const int result = m_planes[i].allocate();
        if (result != PictureFilterOk) {
            // The failing plane has already released its own buffers, so just the planes before it
            // need releasing.
            for (int j = 0; j < i; ++j)
                m_planes[j].release();
            return result;
        }
    }
    return PictureFilterOk;
}

// Frees the buffers but keeps modes, strengths and sizes, so allocate can bring the filters back
// without a new init.
void CPictureFilter::destroy()
{
    for (auto& p : m_planes)
        p.release();
}

// Keeps the buffers and makes the next picture seed the histories again, as is needed when it does
// not continue the previous one.
void CPictureFilter::reset()
{
    for (auto& p : m_planes)
        p.restart();
}

int CPictureFilter::setModes(int temporalMode, int spatialMode)
{
    for (auto& p : m_planes) {
        const int result = p.setModes(temporalMode, spatialMode);
        if (result != PictureFilterOk)
            return result;
    }
    return PictureFilterOk;
}

void CPictureFilter::setStrengths(int strength1, int strength2, int strength3)
{
    // The luma plane's mode stands for all three, as init and setModes hand each plane the same
    // one. The halving must match the one in init, or chroma would change strength relative to
    // luma after an update.
    const int lumaMode = m_planes[0].temporalMode();
    const bool halve = lumaMode == TEMPORAL_RECURSIVE || lumaMode == TEMPORAL_BLEND;
    m_planes[0].setStrengths(strength1, strength2, strength3);
    for (int i = 1; i < 3; ++i) {
        if (halve)
            m_planes[i].setStrengths((strength1 + 1) / 2, (strength2 + 1) / 2, (strength3 + 1) / 2);
        else
            m_planes[i].setStrengths(strength1, strength2, strength3);
    }
}

void CPictureFilter::process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch)
{
    // Each plane advances its own history, so a plane passed as null is skipped and its history
    // waits while the others move on.
    m_planes[0].process(y, yPitch);
    m_planes[1].process(u, uPitch);
    m_planes[2].process(v, vPitch);
}
