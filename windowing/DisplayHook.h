// The window layer's side of the memory graphics outputs: a present becomes
// a posted message to the output's window, and the window draws the front
// image (or copies it into a QImage) on the GUI thread.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>

class CMemoryGraphicOutput;
class QPainter;

namespace ox {

// Installs the program's present hook: each present posts `message` (wParam
// and lParam 0) to the output's window. Any thread; the hook never waits.
void InstallDisplayPresentHook(uint32_t message);
void RemoveDisplayPresentHook();

// A copy of the output's front image (RGB32), null before the first present.
QImage FrontImage(const CMemoryGraphicOutput& output);

// Draws the output's front image into `target` of `painter` straight from
// the output's buffer, under its lock, without a copy; nothing before the
// first present. Returns the frames presented so far.
uint64_t DrawFrontImage(QPainter& painter, const QRect& target, const CMemoryGraphicOutput& output);

} // namespace ox
