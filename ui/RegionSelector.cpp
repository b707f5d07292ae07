/*
 * Lets a user edit rectangles over a picture with the left mouse button. A press picks the topmost
 * rectangle under the point or, where there is none, starts a rubber band; moves feed the band or
 * the tracker, and the release commits the result. m_drag tells which of the two gestures is
 * running. m_tracker holds a copy of the selected rectangle, so code that changes that rectangle
 * or the selection has to bring the tracker up to date as well.
 */
#include "ui/RegionSelector.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QRubberBand>

#include <algorithm>

namespace ox {

namespace {

// QRect's two-point constructor takes inclusive corners, hence the -1: edges 10 and 20 give pixels
// 10 to 19, a width of 10.
QRect toQRect(const RegionRect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

bool contains(const RegionRect& r, const QPoint& p)
{
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

} // namespace

CRegionSelector::CRegionSelector(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends moves only while a button is down, and the cursor could not
    // follow the handles on hover.
    setMouseTracking(true);
    m_band = new QRubberBand(QRubberBand::Rectangle, this);
    m_band->hide();
}

CRegionSelector::~CRegionSelector() = default;

void CRegionSelector::setPicture(const QImage& picture, const QRect& source, const QRect& destination)
{
    m_picture = picture;
    m_source = source;
    m_destination = destination;
    repaintControl();
}

void CRegionSelector::setRectangles(const std::vector<RegionRect>& rects)
{
    // Rectangles beyond the first kMaxRectangles are dropped. The selection goes too, because its
    // index belonged to the old list.
    m_rects.assign(rects.begin(), rects.begin() + std::min<size_t>(rects.size(), kMaxRectangles));
    m_selected = -1;
    m_tracker.clear();
    repaintControl();
}

RegionRect CRegionSelector::bounds() const
{
    // QRect::right() is the last pixel inside, so +1 makes the edge exclusive: left 0 and width
    // 100 give right() 99 and an edge of 100.
    return RegionRect{m_destination.left(), m_destination.top(), m_destination.right() + 1,
                      m_destination.bottom() + 1, 0};
}

QPoint CRegionSelector::confined(const QPoint& p) const
{
    const RegionRect b = bounds();
    // The upper limit is the exclusive edge itself, so that a band can take in the picture's last
    // column and row. std::clamp needs ordered limits, so the destination must not have a negative
    // size.
    return QPoint(std::clamp(p.x(), b.left, b.right), std::clamp(p.y(), b.top, b.bottom));
}

void CRegionSelector::repaintControl()
{
    // Counts requests, not paints: Qt may merge several update() calls into one paintEvent.
    ++m_repaints;
    update();
}

void CRegionSelector::deleteSelected()
{
    if (m_selected < 0 || m_selected >= static_cast<int>(m_rects.size()))
        return;
    m_rects.erase(m_rects.begin() + m_selected);
    m_selected = -1;
    m_tracker.clear();
    repaintControl();
}

void CRegionSelector::deleteAll()
{
    m_selected = -1;
    m_tracker.clear();
    m_rects.clear();
    repaintControl();
}

void CRegionSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_picture.isNull())
        painter.drawImage(m_destination, m_picture, m_source);
    painter.setPen(QPen(QColor(196, 0, 0), 2, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    for (const RegionRect& r : m_rects) {
        const QPoint corners[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom},
                                   {r.left, r.top}};
        // drawPolyline does not close the shape, so the fifth point repeats the first.
        painter.drawPolyline(corners, 5);
    }
    if (!m_tracker.empty()) {
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(toQRect(m_tracker.rect()));
        // Relies on the eight handle codes being consecutive, from kHitTopLeft to kHitLeft.
        for (int hit = kHitTopLeft; hit <= kHitLeft; ++hit)
            painter.fillRect(toQRect(m_tracker.handle(hit)), Qt::black);
    }
}

void CRegionSelector::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    // Set even if no gesture starts below; the release then clears it through buttonUp.
    m_tracking = 1;
    m_selected = -1;
    // Searched backwards because later rectangles are painted over earlier ones: where two
    // overlap, the one on top is picked.
    for (int i = static_cast<int>(m_rects.size()) - 1; i >= 0; --i)
        if (contains(m_rects[i], p)) {
            m_selected = i;
            break;
        }
    if (m_selected < 0) {
        // With the list full, m_drag stays None and the press draws no band.
        if (static_cast<int>(m_rects.size()) >= kMaxRectangles)
            return;
        m_pressAt = confined(p);
        m_drag = Drag::Band;
        m_band->setGeometry(QRect(m_pressAt, QSize()));
        m_band->show();
        return;
    }
    // The callback runs in the middle of the press, and m_rects[m_selected] is read right after
    // it, so it must not remove rectangles or change the selection.
    if (onSelection)
        onSelection(m_selected);
    m_tracker.setRect(m_rects[m_selected]);
    const int hit = m_tracker.hitTest(p.x(), p.y());
    if (hit == kHitNothing) {
        m_selected = -1;
        m_tracker.clear();
        if (onSelection)
            onSelection(m_selected);
    } else {
        m_drag = Drag::Tracker;
        m_dragHit = hit;
        // Later moves are computed from this copy and the press point instead of being added up. A
        // pointer that overshoots the border and comes back therefore finds the rectangle where it
        // expects it.
        m_dragStart = m_rects[m_selected];
        m_pressAt = p;
    }
    repaintControl();
}

void CRegionSelector::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (m_drag == Drag::Band) {
        // normalized() keeps the band visible when the pointer goes left of or above the press
        // point.
        m_band->setGeometry(QRect(m_pressAt, confined(p)).normalized());
        return;
    }
    if (m_drag == Drag::Tracker) {
        trackTo(p);
        return;
    }
    m_lastHit = m_tracker.hitTest(p.x(), p.y());
    updateCursor(m_lastHit);
}

void CRegionSelector::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Drag drag = m_drag;
    // Reset before the branches, so that every way out of the release leaves no gesture running.
    m_drag = Drag::None;
    if (drag == Drag::Band) {
        m_band->hide();
        const QPoint end = confined(event->position().toPoint());
        // A press at (80, 60) with a release at (20, 10) becomes left 20, top 10, right 80, bottom
        // 60.
        const RegionRect r = CRegionTracker::normalised(
            RegionRect{m_pressAt.x(), m_pressAt.y(), end.x(), end.y(), 0});
        // Both sides need at least kMinBandSide, so a plain click or a band 10 wide adds nothing.
        if (r.right - r.left >= kMinBandSide && r.bottom - r.top >= kMinBandSide &&
            static_cast<int>(m_rects.size()) < kMaxRectangles)
            m_rects.push_back(r);
        buttonUp();
        return;
    }
    if (drag == Drag::Tracker) {
        trackTo(event->position().toPoint());
        // The moved or resized rectangle stays selected.
        m_tracking = 0;
        repaintControl();
        return;
    }
    buttonUp();
}

void CRegionSelector::trackTo(const QPoint& p)
{
    // The list may have been replaced or shortened during the drag; the selection is then -1 and
    // the move is ignored.
    if (m_selected < 0 || m_selected >= static_cast<int>(m_rects.size()))
        return;
    const RegionRect r =
        CRegionTracker::drag(m_dragStart, m_dragHit, p.x() - m_pressAt.x(), p.y() - m_pressAt.y(), bounds());
    // The kind is taken from the list entry, so a drag changes the edges only.
    m_rects[m_selected] = RegionRect{r.left, r.top, r.right, r.bottom, m_rects[m_selected].kind};
    m_tracker.setRect(m_rects[m_selected]);
    repaintControl();
}

void CRegionSelector::buttonUp()
{
    m_selected = -1;
    m_tracker.clear();
    m_tracking = 0;
    repaintControl();
}

void CRegionSelector::updateCursor(int hit)
{
    // Without a tracker there is nothing to grab, and the widget falls back to its parent's
    // cursor.
    if (m_tracker.empty()) {
        unsetCursor();
        return;
    }
    switch (hit) {
    case kHitTopLeft:
    case kHitBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case kHitTopRight:
    case kHitBottomLeft: setCursor(Qt::SizeBDiagCursor); break;
    case kHitTop:
    case kHitBottom: setCursor(Qt::SizeVerCursor); break;
    case kHitRight:
    case kHitLeft: setCursor(Qt::SizeHorCursor); break;
    case kHitMiddle: setCursor(Qt::SizeAllCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

} // namespace ox
