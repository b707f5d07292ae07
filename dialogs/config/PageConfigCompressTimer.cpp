/*
 * Paints a weekly grid by hand: paintEvent steps across the page from kFirstX by kStep and draws a
 * day label and a vertical line for each column.
 */
#include "dialogs/config/PageConfigCompressTimer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace ox {

CPageConfigCompressTimer::CPageConfigCompressTimer(QWidget* parent) : CPropertyPage("Kompression", parent)
{
    setObjectName(QStringLiteral("CPageConfigCompressTimer"));
    setMinimumSize(340, 319);
}

void CPageConfigCompressTimer::paintEvent(QPaintEvent*)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    QPainter painter(this);
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    int day = 0;
    // Ends at kEndX or after seven days, whichever comes first, so kDays is not read past its end.
    for (int x = kFirstX; x < kEndX && day < 7; x += kStep, ++day) {
        const QString label = QString::fromLatin1(kDays[day]);
        // Centres the label in 40 pixels: one 20 pixels wide starts at x + 10.
        const int left = x + (40 - metrics.horizontalAdvance(label)) / 2;
        painter.drawText(QRect(QPoint(left, 20), QPoint(x + 41, 30)), Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine,
                         label);
        painter.drawLine(x, 10, x, 298);
    }
}

} // namespace ox
