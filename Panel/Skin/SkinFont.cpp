/*
 * Sizes fonts in pixels and unpacks colour values; SkinFont takes its pixel height from
 * SkinPointsToPixels, never less than one.
 */
#include "Panel/Skin/SkinFont.h"

#include "windowing/ProgramFont.h"

namespace ox {

int SkinPointsToPixels(int points)
{
    // Adding 36, half of 72, rounds to nearest: 10 points give 996 / 72 = 13.
    return (points * 96 + 36) / 72;
}

QFont SkinFont(const QString& face, int points, bool bold, bool italic)
{
    const bool sansSerif = face.isEmpty() || face.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0;
    QFont font = sansSerif ? ProgramFont(SkinPointsToPixels(points)) : QFont(face);
    font.setPixelSize(std::max(1, SkinPointsToPixels(points)));
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QColor ColorFromRef(uint32_t ref)
{
    return QColor(int(ref & 0xFF), int((ref >> 8) & 0xFF), int((ref >> 16) & 0xFF));
}

} // namespace ox
