/*
 * Turns message requests into the dialog host's message dialog. A request first passes the stop
 * check, then its buttons and icon become a style word, and the calling thread decides the rest:
 * the GUI thread waits for the dialog and has its result translated back, while another thread
 * only queues it and gets the default answer.
 */
#include "app/QtMessagePresenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstdio>

#include "app/StopRequest.h"
#include "core/log/Trace.h"
#include "dialogs/PrintPage.h"
#include "ui/DialogHost.h"

namespace ox {

namespace {

IDialogHost& ownDialogs()
{
    // Built on the first use and kept until the program ends, so the reference held in m_dialogs
    // stays valid.
    static CPrintDialogHost host;
    return host;
}

} // namespace

CQtMessagePresenter::CQtMessagePresenter(IDialogHost* dialogs)
    : m_dialogs(dialogs ? *dialogs : ownDialogs()), m_guiContext(new QObject())
{
    setMessagePresenter(this);
}

CQtMessagePresenter::~CQtMessagePresenter()
{
    // Uninstalled first; deleting the context then drops the dialogs still queued for it.
    setMessagePresenter(nullptr);
    delete m_guiContext;
}

uint32_t CQtMessagePresenter::styleOf(MsgButtons buttons, MsgIcon icon)
{
    uint32_t style = 0;
    if (buttons == MsgButtons::eYesNo || buttons == MsgButtons::eYesNoCancel)
        style |= kMbYesNo;
    switch (icon) {
    case MsgIcon::eError: style |= kMbIconHand; break;
    case MsgIcon::eQuestion: style |= kMbIconQuestion; break;
    case MsgIcon::eWarning: style |= kMbIconExclamation; break;
    case MsgIcon::eInformation:
    case MsgIcon::eNone: style |= kMbIconAsterisk; break;
    }
    return style;
}

MsgAnswer CQtMessagePresenter::answerOf(int result, MsgButtons buttons)
{
    switch (result) {
    // styleOf sets no button bit for eRetryCancel, so OK stands for Retry there, and a cancelled
    // dialog falls to the default as eCancel.
    case kIdOk: return buttons == MsgButtons::eRetryCancel ? MsgAnswer::eRetry : MsgAnswer::eOk;
    case kIdYes: return MsgAnswer::eYes;
    case kIdNo: return MsgAnswer::eNo;
    default: return buttons == MsgButtons::eOk ? MsgAnswer::eOk : MsgAnswer::eCancel;
    }
}

MsgAnswer CQtMessagePresenter::defaultAnswer(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::eOk:
    case MsgButtons::eOkCancel: return MsgAnswer::eOk;
    case MsgButtons::eYesNo:
    case MsgButtons::eYesNoCancel: return MsgAnswer::eYes;
    // Cancel, not Retry: a worker that repeats while told to retry would otherwise loop without a
    // user's decision.
    case MsgButtons::eRetryCancel: return MsgAnswer::eCancel;
    }
    return MsgAnswer::eNone;
}

MsgAnswer CQtMessagePresenter::show(const std::string& text, const std::string& title, MsgButtons buttons,
                                    MsgIcon icon)
{
    // After a stop signal nobody is asked: the text goes to standard error
    // and the trace, and the default button answers.
    if (ProgramStopRequested()) {
        std::fprintf(stderr, "OxlenME: %s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
        Trace("Message not shown after the stop request: %s: %s\n", title.c_str(), text.c_str());
        return defaultAnswer(buttons);
    }
    const uint32_t style = styleOf(buttons, icon);
    if (QThread::currentThread() == m_guiContext->thread())
        return answerOf(m_dialogs.message(text, title, style), buttons);
    IDialogHost* dialogs = &m_dialogs;
    // The lambda copies the strings, since show returns without waiting for it, and holds the host
    // instead of this; the dialog's result is dropped.
    QMetaObject::invokeMethod(
        m_guiContext, [dialogs, text, title, style] { dialogs->message(text, title, style); }, Qt::QueuedConnection);
    return defaultAnswer(buttons);
}

} // namespace ox
