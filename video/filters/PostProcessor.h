// Post-processing of decoded 4:2:0 pictures of the block-based video
// decoders: deblocking, deringing, sharpening and the temporal option on the
// luma and (optionally) chroma planes, with the sharpening weakened as the
// average quantiser of recent pictures rises.
#pragma once

#include <cstdint>

#include "video/filters/DeblockPicture.h"
#include "video/filters/PlaneFilter.h"

// The three planes of a picture; pitches in bytes, may be negative.
struct PostProcessorPlanes {
    uint8_t* y = nullptr;
    int yPitch = 0;
    uint8_t* u = nullptr;
    int uPitch = 0;
    uint8_t* v = nullptr;
    int vPitch = 0;
};

// Used by one thread at a time.
class CPostProcessor {
public:
    CPostProcessor() = default;
    ~CPostProcessor() { release(); }
    CPostProcessor(const CPostProcessor&) = delete;
    CPostProcessor& operator=(const CPostProcessor&) = delete;

    // Takes the parameters and size; allocates nothing. With adaptation on, a
    // picture's weight in the quantiser average falls to decayBase after
    // decayCount pictures. buffer, when given, is the owner's output picture
    // (luma with the input's luma pitch, then U and V with the input's chroma
    // pitches); otherwise the output picture is owned, width x height x 3 / 2.
    void init(const PostProcessorParams& params, bool adaptive, int width, int height, int decayCount,
              double decayBase, uint8_t* buffer);
    // Allocates the output picture (unless given), the line buffer and, with
    // PP_TEMPORAL, the history; restarts. A PictureFilterResult; on failure
    // nothing stays allocated and process passes pictures through.
    int allocate();
    void release();
    // New parameters; a change of PP_TEMPORAL rebuilds the buffers (the
    // allocation's result), otherwise 0.
    int setParams(const PostProcessorParams& params);
    // New size, buffer (null keeps the current one), adaptation or decay; the
    // buffers are rebuilt when the size, the buffer or PP_TEMPORAL changes.
    int reconfigure(const PostProcessorParams& params, bool adaptive, int width, int height, int decayCount,
                    uint8_t* buffer);
    // Scales the sharpening by (factor + 1); factors below -1 count as -1.
    void setSharpness(double factor);
    // A new quantiser average and, with PP_TEMPORAL, a new history.
    void restart();

    // Filters a picture of the set-up size. qp holds one quantiser per 16 x 16
    // macroblock, qpCols x qpRows of them (0: max(1, width / 16) x
    // max(1, height / 16)), pitch qpPitch; the filters look up the macroblock
    // of each block (past the table, its last row or column); the mean counts
    // whole macroblocks only; a qpExtra above 0 is averaged into their mean.
    // Returns the planes to display: the filtered ones, or the input planes
    // that were not filtered.
    PostProcessorPlanes process(const PostProcessorPlanes& input, const uint8_t* qp, int qpPitch, int qpExtra,
                                int qpCols = 0, int qpRows = 0);

    // The parameters the last picture was filtered with.
    const PostProcessorParams& workingParams() const { return m_working; }
    const PostProcessorParams& params() const { return m_configured; }
    double sharpness() const { return m_sharpness; }
    bool allocated() const { return m_allocated; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    void adapt(const uint8_t* qp, int qpPitch, int qpExtra);

    PostProcessorParams m_configured;
    PostProcessorParams m_working;
    uint8_t* m_picture = nullptr;       // owned output picture
    uint8_t* m_ownerBuffer = nullptr;   // output picture given by the owner
    uint8_t* m_history = nullptr;       // PP_TEMPORAL: history picture, own layout
    int32_t* m_tables[3] = {};          // PP_TEMPORAL: block tables of Y, U, V
    uint8_t* m_lineBuffer = nullptr;
    int m_width = 0, m_height = 0;
    bool m_adaptive = false;
    int m_decayCount = 1;
    double m_decayBase = 0.5;
    double m_decay = 0.5;               // per-picture factor decayBase^(1 / decayCount)
    double m_sum = 0, m_weight = 0;     // running quantiser average
    double m_sharpness = 0;
    bool m_firstPicture = true;
    bool m_allocated = false;
};
