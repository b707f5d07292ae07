// The program's UI font: the windows were laid out for a 96-dpi dialog font
// of about 12 pixels; DejaVu Sans Condensed at that pixel size holds their
// texts in the same rectangles, where the normal width cuts them.
#pragma once

#include <QFont>
#include <QString>

namespace ox {

// Pixel size of the program font (9 points at 96 dpi).
inline constexpr int kProgramFontPixels = 12;

// The family every window text is drawn in.
QString ProgramFontFamily();
// The program font at a pixel size, bold or not.
QFont ProgramFont(int pixels = kProgramFontPixels, bool bold = false);
// Makes the program font the application's default (dialogs, lists, menus,
// tool tips). Call once after the QApplication exists.
void InstallProgramFont();

} // namespace ox
