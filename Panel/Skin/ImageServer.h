// The image server: one set of the 88 common skin pictures (button states,
// slider thumbs, small arrows, popup backgrounds) that controls borrow by
// position instead of decoding them again; the standard panel label; and the
// light panel background of the skinned standard controls.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>

#include "Panel/Skin/PNGImage.h"

class QWidget;

namespace ox {

class COxPStatic;

inline constexpr int kImageServerCount = 88;
// The SKINS ids of the server, by position.
const std::array<int, kImageServerCount>& ImageServerIds();
// The server's set: empty until InitImgSrvCommon, full until the program ends.
BackBufferedPNGImage& ImageServer();
// Loads the server list (sizes differ, so without the size check). A failure
// is shown in a message box that names the position and id of the picture.
bool InitImgSrvCommon();

// The panels' label colour (0x202020), size and face.
inline constexpr uint32_t kStaticLabelColor = 2105376;
inline constexpr int kStaticLabelPoints = 9;
inline constexpr const char* kStaticLabelFace = "MS Sans Serif";

// Creates `label` as a visible, notifying child of `parent` with control id
// -1, then sets face (not bold), size, colour, text, normal weight and
// transparent drawing.
bool CreateStaticLabel(COxPStatic& label, const QString& text, const QRect& rect, QWidget* parent,
                       uint32_t colorRef = kStaticLabelColor, int points = kStaticLabelPoints,
                       const QString& face = QString::fromLatin1(kStaticLabelFace));

// The light panel background (225, 225, 235) of the standard controls.
inline constexpr uint32_t kPanelBackgroundRef = 15458785;
QColor PanelBackgroundColor();
// Gives the widget the panel background as its window and base colour.
void SetPanelBackground(QWidget* widget);

} // namespace ox
