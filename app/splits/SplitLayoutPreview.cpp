/*
 * Draws the current split layout in miniature and lets the user pick one of the selected splits by
 * mouse. Painting and hit testing both go through PreviewCellRect() with the widget's size and
 * read layout and selection afresh from the container, so they agree on where a cell lies. The
 * only state kept here is the picked index, which a successful click changes before asking for a
 * repaint.
 */
#include "app/splits/SplitLayoutPreview.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"

namespace ox {

namespace {

const QColor kText(220, 220, 220);
const QColor kPen(196, 0, 0);
const QColor kPicked(200, 0, 0);
const QColor kSelected(0, 0, 200);
const QColor kUnselected(128, 128, 128);
constexpr int kPenWidth = 3;
constexpr int kShrink = 2;
constexpr int kFontHeight = 10;

} // namespace

PreviewRect PreviewCellRect(const CSplitLayoutCell& cell, int32_t w, int32_t h)
{
    // The width fraction serves both axes, so a cell keeps the proportions of the whole area.
    // Centre (0.75, 0.25) and width 0.5 in 200 × 100 pixels give left 100, top 0, right 200,
    // bottom 50.
    const double half = cell.width * 0.5;
    return {static_cast<int32_t>((cell.centreX - half) * w), static_cast<int32_t>(h * (cell.centreY - half)),
            static_cast<int32_t>(w * (cell.centreX + half)), static_cast<int32_t>(h * (cell.centreY + half))};
}

int32_t PickPreviewSplit(const SplitLayout& layout, const std::array<bool, kSplitWindowCount>& selected,
                         int32_t w, int32_t h, int32_t x, int32_t y)
{
    bool first = true;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        if (!layout[static_cast<size_t>(i)].active || !selected[static_cast<size_t>(i)])
            continue;
        const PreviewRect r = PreviewCellRect(layout[static_cast<size_t>(i)], w, h);
        // Right and bottom are exclusive, so a click on a shared edge belongs to one cell only.
        const bool hit = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (hit && !first)
            return i;
        // Only active, selected cells get here, so a selected split without a visible cell does
        // not use up the exception for the first one.
        first = false;
    }
    return -1;
}

CSplitLayoutPreview::CSplitLayoutPreview(CSplitContainer& splits, QWidget* parent) : QWidget(parent), m_splits(splits)
{
}

std::array<bool, kSplitWindowCount> CSplitLayoutPreview::selection() const
{
    std::array<bool, kSplitWindowCount> out{};
    for (int i = 0; i < kSplitWindowCount; ++i)
        if (CSplitWnd* split = m_splits.GetSplit(i))
            out[static_cast<size_t>(i)] = split->selected();
    return out;
}

void CSplitLayoutPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const SplitLayout& layout = m_splits.layout(m_splits.layoutType());
    const std::array<bool, kSplitWindowCount> selected = selection();
    const int w = width();
    const int h = height();
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontHeight);
    painter.setPen(QPen(kPen, kPenWidth));
    bool firstSeen = false;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        const CSplitLayoutCell& cell = layout[static_cast<size_t>(i)];
        if (!cell.active)
            continue;
        const PreviewRect p = PreviewCellRect(cell, w, h);
        // QRect's corner points are inclusive, hence the extra 1: left 100 and right 200 fill
        // columns 102 to 197.
        const QRect r(QPoint(p.left + kShrink, p.top + kShrink), QPoint(p.right - kShrink - 1, p.bottom - kShrink - 1));
        bool cross = false;
        if (selected[static_cast<size_t>(i)]) {
            painter.fillRect(r, i == m_picked ? kPicked : kSelected);
            // The first selected split is crossed as well, matching the one PickPreviewSplit()
            // refuses.
            cross = !firstSeen;
            firstSeen = true;
        } else {
            painter.fillRect(r, kUnselected);
            cross = true;
        }
        if (cross) {
            // The text of the previous cell left its own pen in the painter, so the line's pen is
            // set again.
            painter.setPen(QPen(kPen, kPenWidth));
            painter.drawLine(r.bottomRight(), r.topLeft());
        }
        QFont cellFont = font;
        // Qt needs a pixel size above zero, and in a very small widget the shrunken cell can have
        // no height.
        cellFont.setPixelSize(std::max(1, r.height() / 2));
        painter.setFont(cellFont);
        painter.setPen(kText);
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::number(i + 1));
    }
}

void CSplitLayoutPreview::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        const int32_t picked =
            PickPreviewSplit(m_splits.layout(m_splits.layoutType()), selection(), width(), height(), p.x(), p.y());
        // A click that hits nothing pickable keeps the earlier pick.
        if (picked >= 0) {
            m_picked = picked;
            update();
        }
    }
    QWidget::mousePressEvent(event);
}

} // namespace ox
