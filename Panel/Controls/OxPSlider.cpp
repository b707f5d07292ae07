/*
 * Draws a thumb over a copy of the panel's face and turns mouse and wheel input into reports to a
 * listener. The thumb's pixel position is the only record of the value: setAxis writes it and
 * GetPos converts it back through m_logic. SetPos needs both the range and the travel, so it comes
 * after Create, which measures the thumb, and SetRange. A drag lasts while m_captured is set and
 * reports pressed, moved and released in turn, whereas a wheel turn makes a single report.
 */
#include "Panel/Controls/OxPSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "Panel/Controls/OxPPanel.h"

namespace ox {

COxPSlider::COxPSlider(QWidget* parent) : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is down, and hover, tip and m_active
    // depend on the others too.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    QWidget::hide();
}

COxPSlider::~COxPSlider() = default;

bool COxPSlider::Create(bool horizontal, QWidget* parent, const QRect& rect, const QString& name, int ctrlId,
                        COxPSliderListener* listener, COxPPanel* background, const std::vector<PNGImage*>& thumbs,
                        int, bool visible)
{
    Clear();
    m_listener = listener;
    m_background = background;
    m_horizontal = horizontal;
    m_logic.setVertical(!horizontal);
    // The pictures must be in place before updateLength, which subtracts their size.
    if (!m_thumbs.ShareImages(thumbs)) {
        CopyFrom(m_thumbs);
        return false;
    }
    m_ctrlId = ctrlId;
    setObjectName(name);
    if (parent != parentWidget())
        setParent(parent);
    setGeometry(rect);
    m_tip.Create(parent);
    // Qt holds back the resize event of a hidden widget until it is shown, so the travel is set
    // here for a SetPos made before that.
    updateLength();
    // This stays after setParent, which hides the widget.
    setVisible(visible);
    return true;
}

QSize COxPSlider::thumbSize() const
{
    return m_thumbs.GetSize();
}

void COxPSlider::updateLength()
{
    const QSize t = thumbSize();
    m_logic.setLength(m_horizontal ? width() - t.width() : height() - t.height());
}

void COxPSlider::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateLength();
}

// Every move of the thumb passes through here, so it cannot leave its travel; the other coordinate
// is left alone.
void COxPSlider::setAxis(int value)
{
    const int clamped = m_logic.clampPosition(value);
    if (m_horizontal)
        m_thumb.setX(clamped);
    else
        m_thumb.setY(clamped);
}

// The thumb keeps its pixel: at 50 of 100 it reads 50 on a range of 0 to 100 and 100 on 0 to 200.
// Call SetPos afterwards to hold a value.
void COxPSlider::SetRange(int minimum, int maximum, bool logarithmic)
{
    m_logic.setRange(minimum, maximum, logarithmic);
}

void COxPSlider::SetPos(int value, bool redraw)
{
    setAxis(m_logic.positionOf(value));
    if (redraw)
        update();
}

// The result can differ from what SetPos was given when values outnumber pixels: on 0 to 1000 over
// 100 pixels, 503 lands on pixel 50 and reads back as 500.
int COxPSlider::GetPos() const
{
    return m_logic.valueAt(axis());
}

void COxPSlider::SetToolTip(const QString& text)
{
    m_tip.setText(text);
    update();
}

void COxPSlider::SetWheelEnabled(bool enabled)
{
    m_wheelEnabled = enabled;
    if (!enabled)
        m_active = false;
}

// Falls back on other pictures when the set is short: with only 0 and 3 present, hover and
// disabled both give 3; with only 0, each state gives 0.
int COxPSlider::ThumbPicture() const
{
    const auto has = [&](int i) { return m_thumbs.IsValidIndex(i); };
    switch (m_visual) {
    case kDisabled:
        if (has(1))
            return 1;
        [[fallthrough]];
    case kHover: return has(2) ? 2 : has(3) ? 3 : 0;
    case kDragged: return has(3) ? 3 : 0;
    default: return 0;
    }
}

void COxPSlider::setVisual(int state)
{
    if (m_visual != state) {
        m_visual = state;
        update();
    }
}

QPoint COxPSlider::tipAtThumb() const
{
    return pos() + m_thumb - QPoint(0, 20);
}

void COxPSlider::paintEvent(QPaintEvent*)
{
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    if (m_background) {
        // mapTo requires m_background to be an ancestor of this widget.
        const QPoint at = mapTo(m_background, QPoint(0, 0));
        m_background->DrawPart(0, canvas, at.x(), at.y(), width(), height(), 0, 0);
    }
    m_thumbs.DrawAlpha(ThumbPicture(), canvas, m_thumb.x(), m_thumb.y());
    QPainter(this).drawImage(0, 0, canvas);
}

void COxPSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    const QSize t = thumbSize();
    if (!QRect(m_thumb, t).contains(p)) {
        // The thumb's centre jumps to the click.
        setAxis(m_horizontal ? p.x() - t.width() / 2 : p.y() - t.height() / 2);
        update();
    }
    // Taken after the jump, so the drag keeps the pointer at the same spot of the thumb: a click
    // at 100 with a 20-pixel thumb puts it at 90 and the grab at 10.
    m_grab = p - m_thumb;
    setVisual(kDragged);
    update();
    grabMouse();
    m_captured = true;
    FirePressed();
}

void COxPSlider::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    QWidget* owner = parentWidget();
    // A fixed tip stays where it was first shown, while a value tip follows the thumb; during a
    // drag the branch below places it.
    if (m_tip.isShown()) {
        if (valueTip && !m_captured)
            m_tip.showAt(tipAtThumb());
    } else if (!m_tip.text().isEmpty() && owner) {
        if (!valueTip)
            m_tip.showAt(pos() - QPoint(0, 20));
        else if (!m_captured)
            m_tip.showAt(tipAtThumb());
    }
    if (m_captured) {
        const QPoint moved = p - m_grab;
        setAxis(m_horizontal ? moved.x() : moved.y());
        // Snap to the value's own position.
        setAxis(m_logic.positionOf(GetPos()));
        update();
        FireMoved();
        if (valueTip) {
            m_tip.hide();
            // Counts from one: value 4 with a maximum of 9 shows "5 / 10".
            m_tip.setText(QStringLiteral("%1 / %2").arg(GetPos() + 1).arg(m_logic.maximum() + 1));
            m_tip.showAt(tipAtThumb());
        }
    } else {
        setVisual(QRect(m_thumb, thumbSize()).contains(p) ? kHover : kNormal);
    }
    setFocus();
    m_active = true;
}

void COxPSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_captured)
        return;
    setVisual(kNormal);
    releaseMouse();
    m_captured = false;
    FireReleased();
}

void COxPSlider::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_tip.hide();
    m_visual = kNormal;
    update();
    m_active = false;
}

void COxPSlider::wheelEvent(QWheelEvent* event)
{
    if (!m_wheelEnabled) {
        // The base class ignores the event, which lets the parent scroll instead.
        QWidget::wheelEvent(event);
        return;
    }
    event->accept();
    const Qt::MouseButtons all = Qt::LeftButton | Qt::MiddleButton | Qt::RightButton;
    if (!m_active && (event->buttons() & all) != all)
        return;
    // One notch is 120 units; smaller turns divide to 0 and are dropped.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    const int before = GetPos();
    const int start = axis();
    // Forward raises the value: right on a horizontal slider, up on a
    // vertical one; go on while the value has not changed and the thumb moves.
    const int delta = m_horizontal ? steps : -steps;
    // With 0 to 10 over 100 pixels, one notch from 50 walks to 55, where the value becomes 6, and
    // the snap below moves the thumb to 60. An unchanged axis means the end of the travel, and
    // without that test the loop would not finish there.
    for (;;) {
        const int was = axis();
        setAxis(was + delta);
        if (GetPos() != before || axis() == was)
            break;
    }
    if (axis() == start)
        return;
    setAxis(m_logic.positionOf(GetPos()));
    update();
    if (wheelReportKind == 1)
        FirePressed();
    else
        FireReleased();
}

void COxPSlider::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        m_visual = isEnabled() ? kNormal : kDisabled;
        update();
    }
}

// The value is read from the thumb at the time of the report, so place the thumb first. A null
// listener is allowed.
void COxPSlider::FirePressed()
{
    if (m_listener)
        m_listener->OnSliderPressed(m_ctrlId, GetPos(), this);
}

void COxPSlider::FireReleased()
{
    if (m_listener)
        m_listener->OnSliderReleased(m_ctrlId, GetPos(), this);
}

void COxPSlider::FireMoved()
{
    if (m_listener)
        m_listener->OnSliderMoved(m_ctrlId, GetPos(), this);
}

} // namespace ox
