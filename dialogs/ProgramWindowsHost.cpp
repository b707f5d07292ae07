// The program's own windows in the dialog host: the start-up window and
// warning, the about box, the message box, the camera menu's leave question
// and the recorder password.
#include "dialogs/PrintPage.h"

#include <QString>

#include "dialogs/AboutDlg.h"
#include "dialogs/DirectXWarningDialog.h"
#include "dialogs/LeaveMenuDialog.h"
#include "dialogs/MessageDialog.h"
#include "dialogs/StartupProgressDialog.h"
#include "dialogs/recorder/RecorderPasswordDlg.h"

namespace ox {

// Only constructs the window; it appears when the caller calls Create. The text is read as UTF-8,
// and an empty one makes the window fall back to the program's own version text.
std::unique_ptr<IStartupWindow> CPrintDialogHost::startupWindow(const std::string& versionText)
{
    return std::make_unique<CStartupProgressDialog>(QString::fromUtf8(versionText.c_str()));
}

int CPrintDialogHost::startupWarning(StartupWarning& warning)
{
    CDirectXWarningDialog dialog;
    dialog.directDrawAvailable = warning.directDrawAvailable;
    dialog.soundAvailable = warning.soundAvailable;
    dialog.programStopping = warning.programStopping;
    const int result = dialog.DoModal();
    // Tells the caller whether the warning really appeared, which the result code alone does not
    // say.
    warning.shown = dialog.wasShown();
    return result;
}

int CPrintDialogHost::about(QWidget* parent)
{
    CAboutDlg dialog(pluginListing(), QString(), parent);
    return dialog.exec() == QDialog::Accepted ? kDialogOk : kDialogCancel;
}

int CPrintDialogHost::message(const std::string& text, const std::string& caption, uint32_t style)
{
    return ShowMessageDialog(QString::fromStdString(text), QString::fromStdString(caption), style);
}

// choice is filled in whatever the result is, so a caller has to check the result before acting on
// it.
int CPrintDialogHost::leaveMenu(QWidget* parent, int& choice)
{
    CLeaveMenuDialog dialog(parent);
    const int result = dialog.DoModal();
    choice = dialog.choice();
    return result;
}

// Ask works on the caller's credentials directly through the reference; its bool is turned into
// the host's result codes here.
int CPrintDialogHost::recorderPassword(QWidget* parent, int32_t passwordMode, RecorderCredentials& credentials,
                                       const std::string& recorder)
{
    return CRecorderPasswordDlg::Ask(parent, passwordMode, credentials, recorder) ? kDialogOk : kDialogCancel;
}

} // namespace ox
