// Fonts and colours of the skinned controls.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

namespace ox {

// Pixels of a point size on the panels' 96-dpi scale (9 pt = 12 px).
int SkinPointsToPixels(int points);
// The font of a face and point size: "MS Sans Serif" is the program font; every
// face is sized in pixels, so the panels look the same on any screen.
QFont SkinFont(const QString& face, int points, bool bold = false, bool italic = false);
// A colour given as a 0x00BBGGRR value, as the panels' tables give them.
QColor ColorFromRef(uint32_t ref);

} // namespace ox
