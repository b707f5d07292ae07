/*
 * Moves picture settings between a split's tree nodes and plain values. Reading fills a GfxFacts
 * in one go; each write function sets "Command" first, then the values belonging to it, and
 * flushes once at the end so they are delivered together. The filter memory and the picture wait
 * do not touch the tree.
 */
#include "Panel/SubPanels/OxP03PicProcessingRules.h"

#include <algorithm>

#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"

namespace ox {

namespace {

void announceInt(CTreeNode* gfx, const char* key, int32_t value)
{
    if (CTreeNode* n = nodeAt(gfx, key))
        n->setIntNotify(value);
}

void announceDouble(CTreeNode* gfx, const char* key, double value)
{
    // A key missing from the tree is skipped silently, and the remaining values are still written.
    if (CTreeNode* n = nodeAt(gfx, key)) {
        n->setDouble(value);
        n->notifyChanged();
    }
}

CTreeNode* gfxOf(CTreeNode* split)
{
    return nodeAt(split, "View/GfxOperation");
}

} // namespace

GfxFacts ReadGfxFacts(const CTreeNode* split)
{
    GfxFacts f;
    // Without a split the defaults stand, and haveSplit = false tells them from real zeros.
    if (!split)
        return f;
    f.haveSplit = true;
    const CTreeNode* gfx = nodeAt(split, "View/GfxOperation");
    f.filterValue = doubleAt(gfx, "FilterValue");
    f.filterMatrix = intAt(gfx, "FilterMatrix", -1);
    f.bright = doubleAt(gfx, "Bright");
    f.contrast = doubleAt(gfx, "Contrast");
    f.gamma = doubleAt(gfx, "Gamma");
    f.undoSteps = intAt(gfx, "UndoSteps");
    f.state = intAt(split, "State");
    const bool h264 = intAt(split, "Connection/isH264") != 0;
    // The Zentrix flag counts only in state 3; the two Connection flags count in any state.
    f.mpegLike = intAt(split, "Connection/isMPEG") != 0 || h264 ||
                 (f.state == 3 && intAt(split, "Zentrix/isMpeg4") != 0);
    return f;
}

int SliderOfGfx(double value)
{
    // The cast cuts toward zero: 0.559 gives 55 and -0.559 gives -55.
    return static_cast<int>(value * 100.0);
}

int CappedBrightness(int value)
{
    // Only the top is limited: 130 becomes 100, -20 stays -20.
    return std::min(value, 100);
}

void WriteGfxCommand(CDataTree& tree, CTreeNode* split, int32_t command)
{
    CTreeNode* gfx = gfxOf(split);
    if (!gfx)
        return;
    announceInt(gfx, "Command", command);
    tree.flushChanges();
}

void WriteGfxLevels(CDataTree& tree, CTreeNode* split, int bright, int contrast, int gamma)
{
    CTreeNode* gfx = gfxOf(split);
    if (!gfx)
        return;
    announceInt(gfx, "Command", kGfxLevels);
    // Slider units back to tree values, the reverse of SliderOfGfx(): 130 is capped and written as
    // 1.0, 50 as 0.5.
    announceDouble(gfx, "Bright", CappedBrightness(bright) * 0.01);
    announceDouble(gfx, "Contrast", contrast * 0.01);
    announceDouble(gfx, "Gamma", gamma * 0.01);
    tree.flushChanges();
}

void WriteGfxFilter(CDataTree& tree, CTreeNode* split, int type, double strength)
{
    CTreeNode* gfx = gfxOf(split);
    if (!gfx)
        return;
    announceInt(gfx, "Command", kGfxMatrix);
    if (type >= 0)
        announceInt(gfx, "FilterMatrix", type);
    announceDouble(gfx, "FilterValue", strength);
    tree.flushChanges();
}

void WriteGfxRepaint(CDataTree& tree, CTreeNode* split, int32_t flags)
{
    CTreeNode* gfx = gfxOf(split);
    if (!gfx)
        return;
    announceInt(gfx, "Command", kGfxRepaint);
    announceInt(gfx, "RepaintFlags", flags);
    tree.flushChanges();
}

void CFilterMemory::Remember(const std::array<bool, kFilterCount>& on, double strength)
{
    // With filters 1 and 2 both on, only slot 1 takes the strength; the other slots keep theirs.
    for (int i = 0; i < kFilterCount; ++i)
        if (on[static_cast<size_t>(i)]) {
            m_strength[static_cast<size_t>(i)] = strength;
            return;
        }
}

void CPictureWait::Start(int32_t count)
{
    m_count = count;
    m_startMs = m_clock();
}

CPictureWait::Result CPictureWait::Poll(int32_t count) const
{
    // Any difference counts, so a counter that restarts lower also means a new picture. This is
    // tested before the time, so a picture seen after the limit still counts as arrived.
    if (count != m_count)
        return kArrived;
    // 4999 ms after Start() is still waiting, 5000 ms gives up.
    return m_clock() - m_startMs >= kLimitMs ? kGaveUp : kWaiting;
}

} // namespace ox
