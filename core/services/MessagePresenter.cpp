/*
 * Routes messages to an installed presenter, or to a built-in one that only traces the text and
 * answers at once. FatalExit uses the same route before it ends the process.
 */
#include "core/services/MessagePresenter.h"

#include <atomic>
#include <cstdlib>

#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"

namespace ox {

namespace {

class TracePresenter : public IMessagePresenter {
public:
    MsgAnswer show(const std::string& text, const std::string& title, MsgButtons buttons, MsgIcon) override
    {
        Trace("%s: %s", title.c_str(), text.c_str());
        switch (buttons) {
        case MsgButtons::eOk:
        case MsgButtons::eOkCancel:
            return MsgAnswer::eOk;
        case MsgButtons::eYesNo:
        case MsgButtons::eYesNoCancel:
            return MsgAnswer::eYes;
        // Cancel rather than retry, so a caller that loops while the answer is eRetry comes to an
        // end when nobody is there to answer.
        case MsgButtons::eRetryCancel:
            return MsgAnswer::eCancel;
        }
        return MsgAnswer::eNone;
    }
};

TracePresenter g_default;
std::atomic<IMessagePresenter*> g_presenter{nullptr};

} // namespace

IMessagePresenter& messagePresenter()
{
    IMessagePresenter* p = g_presenter.load();
    return p ? *p : g_default;
}

void setMessagePresenter(IMessagePresenter* presenter)
{
    // Only the pointer swap is atomic. The presenter must outlive its installation and any show()
    // still running on it.
    g_presenter.store(presenter);
}

MsgAnswer showMessage(const std::string& text, const std::string& title, MsgButtons buttons, MsgIcon icon)
{
    return messagePresenter().show(text, title, buttons, icon);
}

} // namespace ox

void FatalExit(const char* text)
{
    const char* message = text ? text : "";
    // Traced before the presenter is called, since a window presenter may block until someone
    // answers.
    Trace("FatalExit: %s\n", message);
    ox::showMessage(message, Translate("Abnormaler Programmabbruch!"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
    // Static destructors are skipped: they could wait for the very thread
    // that calls this.
    FlushTraceLog();
    std::_Exit(-1);
}
