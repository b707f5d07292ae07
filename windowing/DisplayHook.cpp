/*
 * Links presents to windows: the hook posts a message to the output's window, whose handler can
 * then copy or draw the front image, touching the pixels only inside the readFront callback.
 */
#include "windowing/DisplayHook.h"

#include <QPainter>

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
        // The QImage built on f.pixels only borrows them; copy gives the result memory of its own.
        image = QImage(f.pixels, f.width, f.height, f.pitch, QImage::Format_RGB32).copy();
    });
    return image;
}

uint64_t DrawFrontImage(QPainter& painter, const QRect& target, const CMemoryGraphicOutput& output)
{
    uint64_t presents = 0;
    output.readFront([&](const GraphicFrontImage& f) {
        // Taken before the pixel test, so the count is returned even when nothing is drawn.
        presents = f.presents;
        if (!f.pixels || f.width <= 0 || f.height <= 0)
            return;
        // The image only borrows the front buffer for the draw.
        const QImage front(f.pixels, f.width, f.height, f.pitch, QImage::Format_RGB32);
        painter.drawImage(target, front);
    });
    return presents;
}

} // namespace ox
