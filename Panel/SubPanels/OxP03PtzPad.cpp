/*
 * Shows a small still of the current split with a red rectangle for the zoomed part, and turns
 * dragging that rectangle into pan and tilt. Position and zoom come from the tree through
 * readView(), and UpdateZoomRect() maps them to pad pixels; HandleMouse() maps the dropped
 * rectangle back and writes it. Stills are kept per split and taken while the view is unzoomed,
 * either at once or, for direct-draw outputs, after a timer has seen the request served. Mouse,
 * timer and paint code share m_splitIndex, m_digitalPtz and the rectangle, so these must be
 * refreshed when the split changes.
 */
#include "Panel/SubPanels/OxP03PtzPad.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"

namespace ox {

namespace {

constexpr int kCifW = 352;
constexpr int kCifH = 288;
constexpr int kTimerMs = 40;

double zoomFactor(int zoom)
{
    // Magnification for a zoom step, (3 * zoom + 8) / 11: step 1 gives 1.0, step 12 gives 4.0.
    return (3.0 * zoom + 12 - 4) / 11.0;
}

void writeInt(CTreeNode* split, const char* path, int value)
{
    if (CTreeNode* n = nodeAt(split, path))
        n->setInt(value);
}

} // namespace

COxP03PtzPad::COxP03PtzPad(IOxPPanelHost& host, QWidget* parent) : COxPPanel(parent), m_host(host) {}

COxP03PtzPad::~COxP03PtzPad()
{
    // Also stops a snapshot timer that is still running.
    for (int i = 0; i < kSplits; ++i)
        FreeSplitSnapshot(i);
}

bool COxP03PtzPad::readView(View& v)
{
    // The lock covers only the copying, so callers calculate with v after it is released.
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* split = m_host.GetCurrentSplitNode();
    if (!split)
        return false;
    v.digitalPtz = intAt(split, "Velkor/DigitalPTZ");
    v.pan = intAt(split, "Velkor/Pan");
    v.tilt = intAt(split, "Velkor/Tilt");
    // A missing zoom reads as 1, the whole picture; with 0 the factor would fall below 1 and the
    // rectangle would outgrow the pad.
    v.zoom = intAt(split, "Velkor/Zoom", 1);
    return true;
}

void COxP03PtzPad::UpdateZoomRect()
{
    View v;
    if (!readView(v))
        return;
    m_splitIndex = m_host.GetCurrentIndex();
    m_digitalPtz = v.digitalPtz;
    // One pixel on each side is left for the frame, so the rectangle moves between 1 and innerW or
    // innerH.
    const int innerW = width() - 2, innerH = height() - 2;
    const double f = zoomFactor(v.zoom);
    const double w = innerW / f, h = innerH / f;
    // Pan -100 to 100 spreads over the room beside the rectangle. With innerW 160 and factor 4, w
    // is 40: pan -100 gives left 1, pan 0 gives 61 and pan 100 gives 121.
    m_left = static_cast<int>(std::lround((f - 1) * (v.pan + 100) * w * 0.005 + 1));
    m_top = static_cast<int>(std::lround((f - 1) * (v.tilt + 100) * h * 0.005 + 1));
    m_right = static_cast<int>(m_left + w + 0.5);
    m_bottom = static_cast<int>(m_top + h + 0.5);
    m_left = std::max(m_left, 1);
    m_top = std::max(m_top, 1);
    // Rounding can push the far edge one pixel out: left 121 plus 40 is 161, cut to 160.
    m_right = std::min(m_right, innerW);
    m_bottom = std::min(m_bottom, innerH);
    update();
}

void COxP03PtzPad::releaseCapture()
{
    if (m_captured && mouseGrabber() == this)
        releaseMouse();
    // Cleared even when another widget holds the mouse; mouseReleaseEvent() then ignores the next
    // button release.
    m_captured = false;
}

// The order of the cases matters: a pad without digital PTZ drops any drag, then a release ends a
// drag, then a move shifts it, and only what remains is tested against the rectangle to set the
// cursor or start a new drag.
void COxP03PtzPad::HandleMouse(int x, int y, int event, bool moving)
{
    if (m_digitalPtz < 1) {
        m_dragging = false;
        releaseCapture();
        return;
    }
    if (m_dragging && event == kButtonUp) {
        View v;
        // A rectangle put back where it was changes nothing.
        const bool moved = m_left != m_startLeft || m_top != m_startTop;
        if (moved && readView(v)) {
            const double f = zoomFactor(v.zoom);
            const double w = (width() - 2) / f, h = (height() - 2) / f;
            int pan = v.pan, tilt = v.tilt;
            // At zoom 1 the rectangle fills the pad: pan and tilt stay.
            if (f - 1 > 0) {
                // The inverse of the mapping in UpdateZoomRect(): with w 40 and factor 4, left 61
                // gives 60 * 200 / 120 - 100 = 0 and left 91 gives 50. The clamp catches rounding
                // at the edges.
                pan = std::clamp(static_cast<int>(std::lround((m_left - 1) * 200 / (w * (f - 1)) - 100)), -100, 100);
                tilt = std::clamp(static_cast<int>(std::lround((m_top - 1) * 200 / (h * (f - 1)) - 100)), -100, 100);
            }
            if (pan != v.pan || tilt != v.tilt) {
                {
                    // This block ends before the calls below, because UpdateZoomRect() takes the
                    // same lock again.
                    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
                    CTreeNode* split = m_host.GetCurrentSplitNode();
                    writeInt(split, "Velkor/Pan", pan);
                    writeInt(split, "Velkor/Tilt", tilt);
                }
                m_host.OpenCameraMenu(false);
                // Reads the stored values back, so the rectangle settles on the position that
                // whole pan and tilt numbers stand for.
                UpdateZoomRect();
            }
        }
        m_dragging = false;
        releaseCapture();
        return;
    }
    const int innerW = width() - 2, innerH = height() - 2;
    if (m_dragging && moving) {
        int dx = x - m_anchor.x(), dy = y - m_anchor.y();
        // Limits the shift rather than the edges, which keeps the rectangle's size. With innerW
        // 160 and a start from 61 to 101, dx stays between -60 and 59.
        dx = std::max(dx, 1 - m_startLeft);
        dy = std::max(dy, 1 - m_startTop);
        dx = std::min(dx, innerW - m_startRight);
        dy = std::min(dy, innerH - m_startBottom);
        m_left = m_startLeft + dx;
        m_right = m_startRight + dx;
        m_top = m_startTop + dy;
        m_bottom = m_startBottom + dy;
        update();
        return;
    }
    const bool hit = m_left <= x && x <= m_right && m_top <= y && y <= m_bottom;
    setCursor(hit ? Qt::SizeAllCursor : Qt::ArrowCursor);
    if (moving) {
        releaseCapture();
    } else if (hit) {
        // Moves are measured from this point and the start edges, not from the previous move, so
        // limited steps do not add up to a drift.
        m_anchor = QPoint(x, y);
        m_startLeft = m_left;
        m_startTop = m_top;
        m_startRight = m_right;
        m_startBottom = m_bottom;
        m_dragging = true;
    }
}

void COxP03PtzPad::OnDomeStateChanged()
{
    View v;
    if (!readView(v))
        return;
    m_digitalPtz = v.digitalPtz;
    m_splitIndex = m_host.GetCurrentIndex();
    if (m_splitIndex < 0 || m_splitIndex >= kSplits)
        return;
    // A zoomed view keeps the still picture from before.
    if (v.digitalPtz < 1 || v.pan != 0 || v.tilt != 0 || v.zoom != 1)
        return;
    CPictureOutput* picture = m_host.SplitPictureOutput(m_splitIndex);
    // Such an output delivers its copy later: the requests are set under its lock and OnTimer()
    // collects the result. Other outputs are copied right away below.
    if (picture && picture->usesDirectDraw()) {
        picture->lock(true);
        picture->snapshotRequest = 1;
        picture->rgbCopyRequest = 1;
        picture->unlock(true);
        // A timer already running is left alone, so there is at most one.
        if (m_timerId == 0) {
            m_qtTimer = startTimer(kTimerMs);
            // The id carries the split it was started for, which lets OnTimer() tell a tick for
            // another split.
            m_timerId = m_splitIndex + kTimerBase;
        }
        return;
    }
    m_valid[static_cast<size_t>(m_splitIndex)] = TakeSnapshot();
    update();
}

void COxP03PtzPad::OnTimer(int id)
{
    if (!m_host.GetCurrentSplitNode() || m_splitIndex < 0 || m_splitIndex >= kSplits ||
        id != m_splitIndex + kTimerBase)
        return;
    CPictureOutput* picture = m_host.SplitPictureOutput(m_splitIndex);
    if (!picture)
        return;
    picture->lock(true);
    // The output answers a request by setting it to -1; until then the timer keeps ticking.
    const bool served = picture->snapshotRequest == -1;
    picture->unlock(true);
    if (!served)
        return;
    // Stopped before copying, so a failed snapshot is not retried by the timer.
    if (m_qtTimer)
        killTimer(m_qtTimer);
    m_qtTimer = 0;
    m_timerId = 0;
    m_valid[static_cast<size_t>(m_splitIndex)] = TakeSnapshot();
    update();
}

void COxP03PtzPad::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_qtTimer)
        OnTimer(m_timerId);
}

bool COxP03PtzPad::TakeSnapshot()
{
    if (m_splitIndex < 0 || m_splitIndex >= kSplits)
        return false;
    CPictureOutput* picture = m_host.SplitPictureOutput(m_splitIndex);
    if (!picture)
        return false;
    const int innerW = width() - 2, innerH = height() - 2;
    if (innerW <= 0 || innerH <= 0)
        return false;
    picture->lock(true);
    const uint8_t* cif = picture->getRgbBuffer();
    // The RGB copy is used only if it holds at least 352 * 288 = 101376 pixels; otherwise the
    // output's own pixels are tried.
    const bool cifSource = cif && picture->rgbBufferPixels() >= static_cast<size_t>(kCifW) * kCifH;
    QImage source;
    if (cifSource) {
        // QImage only wraps this memory, so `source` may be used only while the output stays
        // locked.
        source = QImage(cif, kCifW, kCifH, kCifW * 4, QImage::Format_RGB32);
    } else if (picture->pixels()) {
        const int32_t sw = picture->sourceWidth(), sh = picture->sourceHeight();
        const int32_t bpp = picture->bitsPerPixel();
        // Rows are padded to a multiple of 4 bytes: 353 pixels at 24 bits are 1059 bytes, stored
        // as 1060.
        const int32_t stride = (sw * (bpp / 8) + 3) / 4 * 4;
        // Other depths, and sizes the buffer cannot hold, leave `source` null and the snapshot
        // fails instead of reading past the end.
        if (sw > 0 && sh > 0 && (bpp == 32 || bpp == 24) &&
            static_cast<int64_t>(stride) * sh <= picture->bufferLength())
            source = QImage(picture->pixels(), sw, sh, stride, bpp == 32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
        if (!source.isNull() && picture->bottomUp)
            source = source.mirrored(false, true);
    }
    bool ok = !source.isNull();
    if (ok) {
        QImage& still = m_snapshots[static_cast<size_t>(m_splitIndex)];
        // A deep copy, scaled, made while the output is locked.
        still = source.scaled(innerW, innerH, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .convertToFormat(QImage::Format_RGB32);
        ok = !still.isNull();
    }
    picture->unlock(true);
    return ok;
}

int COxP03PtzPad::FreeSplitSnapshot(int index)
{
    if (index < 0 || index >= kSplits)
        return 0;
    m_snapshots[static_cast<size_t>(index)] = QImage();
    m_valid[static_cast<size_t>(index)] = false;
    // The single timer is stopped whichever split was freed; the result is 1 only when one was
    // running.
    if (m_timerId == 0)
        return 0;
    if (m_qtTimer)
        killTimer(m_qtTimer);
    m_qtTimer = 0;
    m_timerId = 0;
    return 1;
}

void COxP03PtzPad::paintEvent(QPaintEvent* event)
{
    const bool still = m_splitIndex >= 0 && m_splitIndex < kSplits && m_valid[static_cast<size_t>(m_splitIndex)] &&
                       m_digitalPtz >= 1;
    // The base class paints only when there is no valid still to cover the pad.
    if (!still)
        COxPPanel::paintEvent(event);
    QPainter painter(this);
    if (still) {
        painter.drawImage(1, 1, m_snapshots[static_cast<size_t>(m_splitIndex)]);
        painter.setPen(Qt::black);
        // An outline reaches one pixel beyond the given width and height, hence the - 1.
        painter.drawRect(0, 0, width() - 1, height() - 1);
    }
    if (m_digitalPtz >= 1) {
        painter.setPen(QColor(255, 0, 0));
        painter.drawRect(m_left, m_top, m_right - m_left, m_bottom - m_top);
    }
}

void COxP03PtzPad::mouseMoveEvent(QMouseEvent* event)
{
    COxPPanel::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    HandleMouse(p.x(), p.y(), kMove, true);
}

void COxP03PtzPad::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    m_captured = true;
    HandleMouse(p.x(), p.y(), kButtonDown, false);
}

void COxP03PtzPad::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_captured)
        return;
    const QPoint p = event->position().toPoint();
    HandleMouse(p.x(), p.y(), kButtonUp, false);
}

void COxP03PtzPad::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click here, not to mousePressEvent(), so it starts no
    // drag. Left asks for a new still, which succeeds only in an unzoomed, centred view; right
    // discards the current one.
    if (event->button() == Qt::LeftButton)
        OnDomeStateChanged();
    else if (event->button() == Qt::RightButton)
        FreeSplitSnapshot(m_splitIndex);
}

} // namespace ox
