// The program's message presenter: on the GUI thread it shows the dialog
// host's message dialog modally and returns the answer; from any other thread it queues the
// dialog for the GUI thread and answers the default button at once, so a
// worker never waits for the user. After a stop signal it shows nothing:
// the text goes to standard error and the trace.
#pragma once

#include <cstdint>

#include "core/services/MessagePresenter.h"

class QObject;

namespace ox {

class IDialogHost;

class CQtMessagePresenter : public IMessagePresenter {
public:
    // Made on the GUI thread; installs itself. dialogs: the host that shows
    // the messages (it outlives the presenter); null: the program's own
    // windows.
    explicit CQtMessagePresenter(IDialogHost* dialogs = nullptr);
    ~CQtMessagePresenter() override;
    MsgAnswer show(const std::string& text, const std::string& title, MsgButtons buttons, MsgIcon icon) override;

    // The dialog style for buttons and icon.
    static uint32_t styleOf(MsgButtons buttons, MsgIcon icon);
    // The answer for a dialog result (1, 2, 6 or 7).
    static MsgAnswer answerOf(int result, MsgButtons buttons);
    // The answer a worker gets at once.
    static MsgAnswer defaultAnswer(MsgButtons buttons);

private:
    IDialogHost& m_dialogs;
    QObject* m_guiContext; // lives on the GUI thread; queued boxes run in its context
};

} // namespace ox
