// The window layer's side of the memory graphics outputs: a present becomes
// a posted message to the output's window, and the window copies the front
// image into a QImage on the GUI thread.
#pragma once

#include <QImage>

#include <cstdint>

class CMemoryGraphicOutput;

namespace ox {

// Installs the program's present hook: each present posts `message` (wParam
// and lParam 0) to the output's window. Any thread; the hook never waits.
void InstallDisplayPresentHook(uint32_t message);
void RemoveDisplayPresentHook();

// A copy of the output's front image (RGB32), null before the first present.
QImage FrontImage(const CMemoryGraphicOutput& output);

} // namespace ox
