/*
 * Shows one line of text in a small top-level window. Create supplies the owner and the font that
 * tipSize measures with and paintEvent draws with, so it comes before the first show. m_shown
 * makes show a no-op until hide clears it; a text or anchor set meanwhile is laid out at the next
 * show.
 */
#include "ui/ToolTip2.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include "windowing/ProgramFont.h"

namespace ox {

CToolTip2::CToolTip2()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("CToolTip2"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // mouseMoveEvent has to arrive without a pressed button for the tip to hide on hover.
    setMouseTracking(true);
}

bool CToolTip2::Create(QWidget* owner)
{
    m_owner = owner;
    // 15 pixels high, normal weight, in the program's face.
    m_font = ProgramFont(15);
    setFont(m_font);
    QWidget::hide();
    return true;
}

QSize CToolTip2::tipSize() const
{
    const QFontMetrics metrics(m_font);
    // The text starts at x 3, which leaves 4 pixels on the right: an advance of 40 gives a width
    // of 47.
    return QSize(metrics.horizontalAdvance(m_text) + 7, metrics.height() + 2);
}

bool CToolTip2::showAt(const QPoint& point)
{
    m_anchor = point;
    return show();
}

bool CToolTip2::show()
{
    if (m_text.isEmpty() || m_shown)
        return false;
    m_shown = true;
    draw();
    return true;
}

void CToolTip2::hide()
{
    QWidget::hide();
    m_shown = false;
}

void CToolTip2::draw()
{
    ++m_drawCount;
    // The tip has no parent widget, so it is placed in screen coordinates; without an owner the
    // anchor is taken as such.
    const QPoint origin = (m_owner ? m_owner->mapToGlobal(m_anchor) : m_anchor) + QPoint(1, 1);
    setGeometry(QRect(origin, tipSize()));
    QWidget::show();
    raise();
    update();
}

void CToolTip2::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette pal = palette();
    const QRect box(0, 0, width(), height());
    painter.fillRect(box, pal.color(QPalette::ToolTipBase));
    painter.setPen(Qt::black);
    // drawRect paints one pixel beyond the given width and height, hence the -1.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(m_font);
    painter.setPen(pal.color(QPalette::ToolTipText));
    const QFontMetrics metrics(m_font);
    painter.drawText(3, 1 + metrics.ascent(), m_text);
}

void CToolTip2::mouseMoveEvent(QMouseEvent*)
{
    hide();
}

} // namespace ox
