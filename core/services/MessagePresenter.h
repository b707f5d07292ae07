// Message boxes and modal questions go through one presenter. The program
// installs its window presenter; tests install one that records and answers.
// The default presenter never blocks: it writes the text to the trace log and
// answers with the default button.
#pragma once

#include <string>

namespace ox {

enum class MsgButtons { eOk, eOkCancel, eYesNo, eYesNoCancel, eRetryCancel };
enum class MsgIcon { eNone, eInformation, eWarning, eError, eQuestion };
enum class MsgAnswer { eNone, eOk, eCancel, eYes, eNo, eRetry };

class IMessagePresenter {
public:
    virtual ~IMessagePresenter() = default;
    // text and title are UTF-8 and already translated.
    virtual MsgAnswer show(const std::string& text, const std::string& title, MsgButtons buttons, MsgIcon icon) = 0;
};

// The presenter in use (never null).
IMessagePresenter& messagePresenter();
// Installs a presenter; null restores the default. Not owned.
void setMessagePresenter(IMessagePresenter* presenter);

// Shorthand for show() on the installed presenter.
MsgAnswer showMessage(const std::string& text, const std::string& title,
                      MsgButtons buttons = MsgButtons::eOk, MsgIcon icon = MsgIcon::eInformation);

} // namespace ox

// Shows the text in a message box titled "Abnormaler Programmabbruch!"
// (translated), writes the pending trace lines and ends the process with exit
// code -1.
[[noreturn]] void FatalExit(const char* text);
