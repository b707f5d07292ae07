// The rules of the picture processing sub-panel, without widgets: what it
// reads from the current split's View/GfxOperation folder and the requests
// it writes there, the filter strengths it remembers per filter, and the
// wait of a print or export for a new picture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "render/picture/GfxCommand.h"

class CDataTree;
class CTreeNode;

namespace ox {

constexpr int kFilterCount = 4;
// RepaintFlags of the print and export request.
constexpr int32_t kRepaintExport = kRepaintResetSize;
constexpr int32_t kRepaintPrint = kRepaintResetSize | kRepaintNoRates;

struct GfxFacts {
    bool haveSplit = false;
    int32_t state = 0;
    double filterValue = 0, bright = 0, contrast = 0, gamma = 0;
    int32_t filterMatrix = -1;
    int32_t undoSteps = 0;
    // Pictures the decoder shows itself: only print and export apply.
    bool mpegLike = false;
};

// The caller holds the tree lock.
GfxFacts ReadGfxFacts(const CTreeNode* split);

// A tree value × 100, truncated, for a slider.
int SliderOfGfx(double value);
// Brightness shown and written at most 100.
int CappedBrightness(int value);

// Writes "Command" and the values with it, each announced, then delivers.
// The caller holds the tree lock; null split writes nothing.
void WriteGfxCommand(CDataTree& tree, CTreeNode* split, int32_t command);
void WriteGfxLevels(CDataTree& tree, CTreeNode* split, int bright, int contrast, int gamma);
// type -1: the strength only.
void WriteGfxFilter(CDataTree& tree, CTreeNode* split, int type, double strength);
void WriteGfxRepaint(CDataTree& tree, CTreeNode* split, int32_t flags);

// The strengths of the four filters.
class CFilterMemory {
public:
    double Strength(int type) const { return m_strength[static_cast<size_t>(type)]; }
    // Remembered for the first filter that is on; none on, nothing.
    void Remember(const std::array<bool, kFilterCount>& on, double strength);
    void Clear() { m_strength = {}; }

private:
    std::array<double, kFilterCount> m_strength{};
};

// The wait of a print or export for the split's next picture.
class CPictureWait {
public:
    static constexpr int64_t kLimitMs = 5000;
    using Clock = std::function<int64_t()>;

    explicit CPictureWait(Clock clock) : m_clock(std::move(clock)) {}
    void Start(int32_t count);
    enum Result { kWaiting, kArrived, kGaveUp };
    Result Poll(int32_t count) const;

private:
    Clock m_clock;
    int32_t m_count = 0;
    int64_t m_startMs = 0;
};

} // namespace ox
