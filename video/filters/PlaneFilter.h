// Noise filtering of decoded YUV pictures, in place, one plane at a time: an
// optional spatial filter (smoothing within the picture) and an optional
// temporal filter (smoothing against earlier pictures kept in a history).
//
// Planes are addressed by their first sample and a pitch in bytes that may be
// negative. avg(a, b) below is (a + b + 1) >> 1.
#pragma once

#include <cstdint>

#include "core/data/CpuFeatures.h"

// Results of the set-up calls of the picture filters and post-processors.
enum PictureFilterResult : int {
    PictureFilterOk = 0,
    PictureFilterNoMemory = -1,     // a working buffer could not be allocated
    PictureFilterTooLarge = -2,     // the plane is larger than the object was set up for
    PictureFilterBadParameter = -3, // a size, mode or count the filter cannot run with
};

// Temporal modes.
enum : int {
    TEMPORAL_NONE = 0,
    TEMPORAL_RECURSIVE = 1, // per 8 x 8 block, blend with the history by the block's change
    TEMPORAL_BLEND = 2,     // per sample, blend with the previous picture by the difference
    TEMPORAL_AVERAGE = 3,   // weighted average of the last N pictures
};

// Spatial modes.
enum : int {
    SPATIAL_NONE = 0,
    SPATIAL_CROSS = 1,    // centre with its four direct neighbours
    SPATIAL_BINOMIAL = 2, // 3 x 3 binomial
    SPATIAL_MEDIAN = 3,   // 3 x 3 median
};

// Limits of the history length of TEMPORAL_AVERAGE.
constexpr int kAverageMinPictures = 2;
constexpr int kAverageMaxPictures = 12;
// Entries of the reciprocal table of TEMPORAL_AVERAGE: entry i = (65536 + i / 2) / i.
constexpr int kAverageTableEntries = 200;

// ---- Block table of the recursive filter --------------------------------
// One i32 per whole 8 x 8 block, row after row, with a zero entry after the
// last block of each row and a zero row above the first and below the last
// block row, so that every block has four neighbours to read.

// Entries per block row (the blocks of a row and the zero entry after them).
int RecursiveFilterTableStride(int width);
// Entries of the whole table for a plane.
int RecursiveFilterTableEntries(int width, int height);

// The recursive filter on one 8 x 8 block. entry points at the block's table
// entry, stride is RecursiveFilterTableStride of the plane. The entries above
// and left hold this picture's measures, those below and right the previous
// picture's.
void RecursiveFilterBlock(uint8_t* block, int pitch, uint8_t* history, int historyPitch, int32_t* entry, int stride,
                          int strength1, int strength2, int strength3);

// ---- Plain filters (they define the results of every other form) -------
// Spatial filters read only unfiltered samples, so dst may equal src; the line
// buffer holds at least width bytes. Modes 1 and 2 replicate the edge samples,
// mode 3 mirrors the window at the edges (the row above the first row is the
// second row).
void PlaneSpatialFilter1(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height);
void PlaneSpatialFilter2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height);
void PlaneSpatialFilter3(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer, int width,
                         int height);

// Temporal mode 1 over the whole 8 x 8 blocks of the plane in raster order;
// samples of incomplete blocks at the right and bottom are left alone. The
// table is laid out as above for this width and height.
void PlaneRecursiveFilter(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int32_t* table, int width,
                          int height, int strength1, int strength2, int strength3);

// Temporal mode 2: with d = |c - p| and v = max(avg(c, p) - 1, 0), a sample c
// with history p becomes avg(p, v) for d <= strength1, avg(c, v) for
// d <= strength2, else stays; plane and history both take the result.
void PlaneBlendPrevious(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int width, int height,
                        int strength1, int strength2);

// Spatial mode 1 or 2 (any other value: none), then PlaneBlendPrevious.
void PlaneBlendPreviousSpatial(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, uint8_t* lineBuffer,
                               int width, int height, int strength1, int strength2, int spatialMode);

// Temporal mode 3 with a ring of count pictures (history picture i starts at
// history + i * historyPitch * height) and the ring position *state: the
// current picture replaces picture *state, then every sample becomes the
// average of the ring weighted by its closeness to the picture count / 2 back,
// rounded. Identical pictures pass unchanged. count must be 2 to 12.
void PlaneAverageN(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int count, const int32_t* table,
                   int* state, int width, int height, int shift);

// Fills the reciprocal table of PlaneAverageN (kAverageTableEntries entries).
void FillAverageTable(int32_t* table);

// ---- Forms chosen by the feature word ------------------------------------
using PlaneSpatialFilterFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                                      uint8_t* lineBuffer, int width, int height);
using PlaneRecursiveFilterFn = void (*)(uint8_t* plane, int pitch, uint8_t* history, int historyPitch,
                                        int32_t* table, int width, int height, int strength1, int strength2,
                                        int strength3);
using PlaneBlendPreviousSpatialFn = void (*)(uint8_t* plane, int pitch, uint8_t* history, int historyPitch,
                                             uint8_t* lineBuffer, int width, int height, int strength1,
                                             int strength2, int spatialMode);

#if OX_SIMD_X86
void PlaneSpatialFilter1Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height);
void PlaneSpatialFilter2Sse2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height);
void PlaneRecursiveFilterSse2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, int32_t* table,
                              int width, int height, int strength1, int strength2, int strength3);
void PlaneBlendPreviousSpatialSse2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, uint8_t* lineBuffer,
                                   int width, int height, int strength1, int strength2, int spatialMode);
void PlaneSpatialFilter1Avx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height);
void PlaneSpatialFilter2Avx2(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, uint8_t* lineBuffer,
                             int width, int height);
void PlaneBlendPreviousSpatialAvx2(uint8_t* plane, int pitch, uint8_t* history, int historyPitch, uint8_t* lineBuffer,
                                   int width, int height, int strength1, int strength2, int spatialMode);
#endif

PlaneSpatialFilterFn SelectPlaneSpatialFilter1(uint32_t features);
PlaneSpatialFilterFn SelectPlaneSpatialFilter2(uint32_t features);
PlaneRecursiveFilterFn SelectPlaneRecursiveFilter(uint32_t features);
PlaneBlendPreviousSpatialFn SelectPlaneBlendPreviousSpatial(uint32_t features);

// ---- The filter objects ------------------------------------------------------

// One plane's filter. The first picture after set-up or restart is only
// spatially filtered and fills the history.
class CPlaneFilter {
public:
    CPlaneFilter() = default;
    ~CPlaneFilter() { release(); }
    CPlaneFilter(const CPlaneFilter&) = delete;
    CPlaneFilter& operator=(const CPlaneFilter&) = delete;

    // Stores the modes, strengths and size; allocates nothing. Strengths by
    // temporal mode: 1, three ascending thresholds on the block measure; 2, two
    // ascending thresholds on the sample difference; 3, the shift applied to
    // squared differences and the number of pictures N (2 to 12).
    void init(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width, int height);
    // Allocates the buffers and restarts; a PictureFilterResult. On failure
    // nothing stays allocated and process does nothing.
    int allocate();
    void release();
    // The next picture only fills the history (mode 1 block table cleared).
    void restart();
    // New modes: a plane that needs other buffers is set up again with its
    // current strengths and size; the result of that allocation, else 0.
    int setModes(int temporalMode, int spatialMode);
    // New strengths for temporal modes 1 to 3; the history length of mode 3
    // stays until the next set-up.
    void setStrengths(int strength1, int strength2, int strength3);
    void process(uint8_t* plane, int pitch);

    int temporalMode() const { return m_temporalMode; }
    int spatialMode() const { return m_spatialMode; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int strength1() const { return m_strength1; }
    int strength2() const { return m_strength2; }
    int strength3() const { return m_strength3; }
    int historyCount() const { return m_historyCount; }
    bool allocated() const { return m_allocated; }
    bool hasLineBuffer() const { return m_lineBuffer != nullptr; }
    // History picture i (pitch = width); null when not allocated.
    const uint8_t* history(int i) const;

private:
    void spatial(uint8_t* plane, int pitch, int mode);

    int m_temporalMode = TEMPORAL_NONE;
    int m_spatialMode = SPATIAL_NONE;
    uint8_t* m_history = nullptr;
    int m_historyCount = 0;
    uint8_t* m_lineBuffer = nullptr;
    int m_width = 0, m_height = 0;
    int32_t* m_table = nullptr;
    int m_tableEntries = 0;
    int m_strength1 = 0, m_strength2 = 0, m_strength3 = 0;
    int m_state = -1; // -1 until the first picture; then 1, in mode 3 the ring position
    bool m_allocated = false;
};

// The filters of the three planes of a picture, Y, U and V.
class CPictureFilter {
public:
    // Y takes the values as given; U and V half the width and height (rounded
    // down) and, for temporal modes 1 and 2, (s + 1) / 2 of each strength.
    void init420(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width,
                 int height);
    // As init420 with chroma planes of the full height.
    void init422(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width,
                 int height);
    // Allocates Y, U, V in turn; on failure releases them all and returns the
    // failing plane's result.
    int allocate();
    void destroy();
    void reset();
    // Applies the modes to Y, U, V in turn; stops at the first error.
    int setModes(int temporalMode, int spatialMode);
    void setStrengths(int strength1, int strength2, int strength3);
    void process(uint8_t* y, int yPitch, uint8_t* u, int uPitch, uint8_t* v, int vPitch);

    CPlaneFilter& plane(int i) { return m_planes[i]; }
    const CPlaneFilter& plane(int i) const { return m_planes[i]; }

private:
    void init(int temporalMode, int spatialMode, int strength1, int strength2, int strength3, int width, int height,
              int chromaHeight);

    CPlaneFilter m_planes[3];
};
