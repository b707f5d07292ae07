// The window layer's side of the memory graphics outputs: a present becomes
// a posted message to the output's window, and the window copies the front
// image into a QImage on the GUI thread.
#pragma once

#include <QImage>

#include <cstdint>

class CMemoryGraphicOutput;
class QPainter;
class QRect;

namespace ox {

// Installs the program's present hook: each present posts `message` (wParam
// and lParam 0) to the output's window. Any thread; the hook never waits.
void InstallDisplayPresentHook(uint32_t message);
void RemoveDisplayPresentHook();

// A copy of the output's front image (RGB32), null before the first present.
QImage FrontImage(const CMemoryGraphicOutput& output);
// Draws the output's front image into `target`, straight from the image under
// its lock (no copy); false, drawing nothing, before the first present.
// `presents` (when given) gets the frames presented so far.
bool DrawFrontImage(QPainter& painter, const QRect& target, const CMemoryGraphicOutput& output,
                    uint64_t* presents = nullptr);

} // namespace ox
