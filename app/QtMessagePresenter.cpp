#include "app/QtMessagePresenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "app/MessageDialog.h"

namespace ox {

CQtMessagePresenter::CQtMessagePresenter() : m_guiContext(new QObject())
{
    setMessagePresenter(this);
}

CQtMessagePresenter::~CQtMessagePresenter()
{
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
    case MsgButtons::eRetryCancel: return MsgAnswer::eCancel;
    }
    return MsgAnswer::eNone;
}

MsgAnswer CQtMessagePresenter::show(const std::string& text, const std::string& title, MsgButtons buttons,
                                    MsgIcon icon)
{
    const QString qText = QString::fromStdString(text);
    const QString qTitle = QString::fromStdString(title);
    const uint32_t style = styleOf(buttons, icon);
    if (QThread::currentThread() == m_guiContext->thread())
        return answerOf(ShowMessageDialog(qText, qTitle, style), buttons);
    QMetaObject::invokeMethod(
        m_guiContext, [qText, qTitle, style] { ShowMessageDialog(qText, qTitle, style); }, Qt::QueuedConnection);
    return defaultAnswer(buttons);
}

} // namespace ox
