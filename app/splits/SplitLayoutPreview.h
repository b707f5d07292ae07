// CSplitLayoutPreview: a small picture of the split container's current
// layout. Selected splits are blue, the picked one red, unselected ones grey
// and crossed; a click on a selected split other than the first picks it.
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

#include "app/splits/SplitLayouts.h"

namespace ox {

class CSplitContainer;

struct PreviewRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The cell's rectangle in a control of w × h pixels (not shrunk).
PreviewRect PreviewCellRect(const CSplitLayoutCell& cell, int32_t w, int32_t h);
// The split a click at (x, y) picks: a selected split of an active cell
// except the first selected one; -1 when none.
int32_t PickPreviewSplit(const SplitLayout& layout, const std::array<bool, kSplitWindowCount>& selected,
                         int32_t w, int32_t h, int32_t x, int32_t y);

class CSplitLayoutPreview : public QWidget {
public:
    explicit CSplitLayoutPreview(CSplitContainer& splits, QWidget* parent = nullptr);
    int32_t pickedSplit() const { return m_picked; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::array<bool, kSplitWindowCount> selection() const;

    CSplitContainer& m_splits;
    int32_t m_picked = -1;
};

} // namespace ox
