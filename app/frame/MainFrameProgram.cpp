// The main frame's log-in, its "Programm" menu, the change of language and
// the documentation.
#include <QAction>
#include <QGuiApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>
#include <string>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitMenuModel.h"
#include "app/splits/SplitWnd.h"
#include "ui/ToolkitLanguage.h"
#include "ui/Translate.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/text/FileVersion.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "lib_communication/mgmt/AppStartup.h"
#include "platform/kernel/Mutex.h"
#include "protocol/RecorderCodes.h"

namespace ox {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

CDataTree& tree()
{
    return CDataTree::instance();
}

// True when the desktop's MIME defaults name an application for the type.
// xdg-open, which the desktop services call, is started whether or not one
// exists, and then fails where nobody sees it.
bool desktopHandlerResolves(const QString& mimeType)
{
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    QProcess process;
    process.start(query, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    return !process.readAllStandardOutput().trimmed().isEmpty();
}

// Opens the file with the desktop's application for its type, else with a
// PDF viewer found on the path; false when nothing can open it.
bool openWithDesktop(const std::string& path)
{
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return false;
    const QString file = QString::fromStdString(path);
    if (desktopHandlerResolves(QMimeDatabase().mimeTypeForFile(file).name()) &&
        QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        Trace("Opened %s with the desktop's application\n", path.c_str());
        return true;
    }
    for (const char* viewer : {"mupdf", "evince", "okular", "zathura", "qpdfview", "atril", "xpdf"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(viewer));
        if (!found.isEmpty() && QProcess::startDetached(found, {file})) {
            Trace("Opened %s with %s\n", path.c_str(), viewer);
            return true;
        }
    }
    Trace("No application opens %s\n", path.c_str());
    return false;
}

} // namespace

bool CMainFrame::LoginLoop(bool ctrlHeld)
{
    CSecurity& security = CSecurity::instance();
    {
        TreeLock lock(tree());
        CTreeNode* active = findNodeByPath(tree().root(), "Programm/Configuration/AutoLogin/IsActive");
        // Only missing keys stand for the built-in log-in: a key whose value
        // was cleared (a management server may send it empty) turns the
        // automatic log-in off or names nobody, never the Administrator.
        if ((active ? intOf(active) : 1) != 0 && !ctrlHeld) {
            CTreeNode* name = findNodeByPath(tree().root(), "Programm/Configuration/AutoLogin/Name");
            CTreeNode* password = findNodeByPath(tree().root(), "Programm/Configuration/AutoLogin/Password");
            const std::string user = name ? textOf(name) : std::string(CSecurity::kAdministrator);
            const std::string secret = password ? textOf(password) : std::string(CSecurity::kDefaultPassword);
            if (security.login(user.c_str(), secret.c_str()))
                return true;
        }
    }
    // The password field keeps what was entered in the pass before.
    std::string password;
    for (;;) {
        std::string user;
        {
            TreeLock lock(tree());
            user = textAt(tree().root(), "Programm/Configuration/Misc/LastUser");
        }
        const bool ok = dialogHost().login(user, password) == kDialogOk;
        const bool loggedIn = security.login(user.c_str(), password.c_str());
        if (ok && !loggedIn) {
            showMessage(Translate("Falscher Benutzername oder Passwort!"), Translate("Login"), MsgButtons::eOk, MsgIcon::eError);
            continue;
        }
        {
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(tree().root(), "Programm/Configuration/Misc/LastUser")) {
                n->setText(user.c_str());
                tree().flushChanges();
            }
        }
        return ok && loggedIn;
    }
}

void CMainFrame::OnLoginRequest(uint64_t wParam)
{
    if (wParam == 1) {
        // Ctrl held at start skips the automatic log-in. Asked of the window
        // system: before the first input event Qt knows no modifiers.
        if (!LoginLoop((QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0)) {
            // Nobody logged in: the end line names no user.
            refreshEventLogUser("");
            PostFrameCommand(kCmdQuit);
            return;
        }
        std::string user;
        {
            TreeLock lock(tree());
            user = textAt(tree().root(), "Runtime/CurrentUser/Name");
        }
        Trace("Logged in: %s\n", user.c_str());
        refreshEventLogUser(user.c_str());
        // The start line names the user who logged in.
        // The version text lives in its CFileVersion: keep it while it is used.
        CFileVersion fileVersion;
        const char* version = fileVersion.productVersion();
        writeEventLog("INF", (std::string(Translate("Programmstart-")) + (version ? version : "")).c_str());
    }
    if (m_host && m_host->panel())
        m_host->panel()->UpdateConnectButton();
    if (wParam != 1) {
        std::string preset;
        {
            TreeLock lock(tree());
            preset = textAt(tree().root(), "Programm/Configuration/Misc/AutoPreset");
        }
        if (!preset.empty() && !(hooks.applyPreset ? hooks.applyPreset(preset) : ApplyPreset(preset, PresetOrigin::eStartup))) {
            TreeLock lock(tree());
            if (CTreeNode* n = findNodeByPath(tree().root(), "Programm/Configuration/Misc/AutoPreset"))
                n->setText("");
        }
    }
    m_loginDone = true;
}

bool CMainFrame::SplitsBusy()
{
    TreeLock lock(tree());
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd* split = m_splits.GetSplit(i);
        CTreeNode* state = findNodeByPath(m_splits.GetSplitNode(i), "State");
        if (intOf(state) != 0 ||
            (split && split->operationMode != kModeNormal && split->operationMode != kModeZentrixTrack))
            return true;
    }
    return false;
}

void CMainFrame::BuildProgramMenu(QMenu* menu)
{
    menu->clear();
    menu->setToolTipsVisible(true);
    ProgramMenuContext c;
    CSecurity& security = CSecurity::instance();
    c.rightUsers = security.hasRight("Recht - Benutzerverwaltung");
    c.rightTours = security.hasRight("Recht - Virtueller Rundgang bearbeiten");
    c.rightProtocol = security.hasRight("Recht - Protokoll oeffnen");
    c.rightSavePreset = security.hasRight("Recht - Voreinstellung speichern");
    c.rightDeletePreset = security.hasRight("Recht - Voreinstellung loeschen");
    c.busy = SplitsBusy();
    for (const SplitMenuEntry& e : BuildProgramMenuModel(c)) {
        if (e.id < 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(TrText(e.text.c_str()));
        action->setData(e.id);
        action->setEnabled(e.enabled);
        if (!e.tip.empty())
            action->setToolTip(TrText(e.tip.c_str()));
        const int32_t id = e.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
    if (m_host && m_host->panel())
        m_host->panel()->RefreshIfPending(true);
}

void CMainFrame::ApplyLanguage()
{
    std::string language;
    {
        TreeLock lock(tree());
        language = textAt(tree().root(), "Programm/Configuration/Misc/Language");
    }
    if (!language.empty()) {
        CTranslationTable& table = CTranslationTable::instance();
        if (!table.loadChosen(language.c_str()))
            showMessage(table.errorText().str(), Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
        CAppStartup::applyDateStyle(language);
        ApplyToolkitLanguage(language);
        RetranslateMenus();
    }
    {
        TreeLock lock(tree());
        if (CTreeNode* n = findNodeByPath(tree().root(), "Runtime/General/Retranslate"))
            n->notifyChanged();
        for (int i = 0; i < kSplitWindowCount; ++i)
            if (CTreeNode* mode = findNodeByPath(m_splits.GetSplitNode(i), "View/PictureMode"))
                if (intOf(mode) >= moxial::ePictureModeErrorInformation &&
                    intOf(mode) <= moxial::ePictureModeGraphicsAnnounce)
                    mode->notifyChanged();
        if (CTreeNode* n = findNodeByPath(tree().root(), "Programm/Configuration/Misc/Language"))
            n->notifyChanged();
        tree().flushChanges();
    }
    update();
    if (m_host && m_host->panel()) {
        m_host->panel()->Retranslate();
        m_host->panel()->UpdatePanelState(true);
    }
    // The menu titles changed their widths.
    TraceLayout();
}

void CMainFrame::OpenDocumentation()
{
    std::string folder;
    std::string language;
    {
        TreeLock lock(tree());
        folder = textAt(tree().root(), "Runtime/General/ProgramPath") + "/Documentation/";
        language = textAt(tree().root(), "Programm/Configuration/Misc/Language");
    }
    auto open = [this](const std::string& path) {
        return hooks.openDocument ? hooks.openDocument(path) : openWithDesktop(path);
    };
    const std::string first = folder + language + ".pdf";
    if (!open(first))
        showMessage(std::string(Translate("Konnte Hilfedatei: ")) + "\n\n\"" + first + "\"\n\n" +
                        Translate("nicht starten!"),
                    Translate("Fehler"), MsgButtons::eOk, MsgIcon::eError);
    // A second guide, where one is installed beside the first: the
    // language's own, else the English one; none is shipped today.
    std::error_code error;
    for (const std::string& second : {folder + language + "2.pdf", folder + "English2.pdf"})
        if (std::filesystem::is_regular_file(second, error)) {
            open(second);
            break;
        }
}

} // namespace ox
