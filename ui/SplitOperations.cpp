/*
 * Holds the process-wide split operations pointer, which is never deleted here, and centres
 * dialogs over a rectangle.
 */
#include "ui/SplitOperations.h"

#include <QWidget>

namespace ox {

namespace {
ISplitOperations* g_programOperations = nullptr;
} // namespace

ISplitOperations* ProgramSplitOperations()
{
    return g_programOperations;
}

void SetProgramSplitOperations(ISplitOperations* operations)
{
    g_programOperations = operations;
}

void CentreOver(QWidget& dialog, const QRect& rect)
{
    if (rect.isEmpty())
        return;
    // Sized first, because the centre depends on the size.
    dialog.adjustSize();
    dialog.move(rect.center() - dialog.rect().center());
}

} // namespace ox
