#include "app/StopRequest.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

#include "core/log/Trace.h"

namespace ox {

namespace {

bool g_stopRequested = false;

// A modal window shown after the request is closed as soon as its loop runs.
class ModalCloser : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (g_stopRequested && event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal())
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

ModalCloser* g_closer = nullptr;

} // namespace

void RequestProgramStop()
{
    const bool first = !g_stopRequested;
    g_stopRequested = true;
    if (first)
        Trace("Stop requested: modal windows are closed, the program ends\n");
    if (!g_closer && qApp) {
        g_closer = new ModalCloser;
        g_closer->setParent(qApp);
        qApp->installEventFilter(g_closer);
    }
    // Innermost first: a box over a dialog closes before the dialog.
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            break;
        dialog->reject();
        if (dialog->isVisible())
            dialog->hide();
    }
}

bool ProgramStopRequested()
{
    return g_stopRequested;
}

void ResetProgramStop()
{
    g_stopRequested = false;
}

} // namespace ox
