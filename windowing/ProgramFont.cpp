#include "windowing/ProgramFont.h"

#include <QApplication>
#include <QToolTip>

#include <algorithm>

namespace ox {

QString ProgramFontFamily()
{
    return QStringLiteral("DejaVu Sans Condensed");
}

QFont ProgramFont(int pixels, bool bold)
{
    QFont font(ProgramFontFamily());
    // Where fontconfig lists the condensed face only as a style of
    // "DejaVu Sans", the stretch picks it.
    font.setStretch(QFont::SemiCondensed);
    font.setPixelSize(std::max(1, pixels));
    font.setBold(bold);
    return font;
}

void InstallProgramFont()
{
    const QFont font = ProgramFont();
    QApplication::setFont(font);
    QToolTip::setFont(font);
}

} // namespace ox
