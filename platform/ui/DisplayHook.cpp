/*
 * Links presents of the memory graphics outputs to window messages, and copies a front image out
 * on request.
 */
#include "platform/ui/DisplayHook.h"

#include "core/services/WindowPoster.h"
#include "platform/display/MemoryGraphics.h"

namespace ox {

void InstallDisplayPresentHook(uint32_t message)
{
    MemoryGraphicManager().setPresentHook([message](GraphicWindow window) { postToWindow(window, message, 0, 0); });
}

void RemoveDisplayPresentHook()
{
    MemoryGraphicManager().setPresentHook(nullptr);
}

QImage FrontImage(const CMemoryGraphicOutput& output)
{
    QImage image;
    output.readFront([&](const GraphicFrontImage& f) {
        if (!f.pixels || f.width <= 0 || f.height <= 0)
            return;
        // The QImage constructor only wraps f.pixels, so copy() detaches the result before the
        // callback returns.
        image = QImage(f.pixels, f.width, f.height, f.pitch, QImage::Format_RGB32).copy();
    });
    return image;
}

} // namespace ox
