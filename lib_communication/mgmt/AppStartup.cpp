/*
 * Brings the program up and takes it down again, telling the user in their own language about what
 * fails. start() runs in a fixed order: timer and trace, a provisional language from the
 * environment, the data folder, a pending settings import, the settings tree, and then the
 * language saved in that tree. It stops at the first fatal problem and leaves the clean-up to
 * shutdown(), which the destructor calls if nobody else has. shutdown() saves the settings, resets
 * the client, and ends trace and timer last. The process-wide data tree is shared, so direct
 * access to its nodes happens under its lock.
 */
#include "lib_communication/mgmt/AppStartup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/text/OptionParser.h"
#include "core/security/Security.h"
#include "core/tree/SettingsFileKey.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeValues.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Paths.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr const char* kLanguagePath = "Programm/Configuration/Misc/Language";
constexpr const char* kVersionPath = "Programm/iVersion";

} // namespace

CAppStartup::CAppStartup() : m_netClient(CDataTree::instance()) {}

// m_started is set at the very beginning of start(), so a start that failed half-way is cleaned up
// here as well.
CAppStartup::~CAppStartup()
{
    if (m_started)
        shutdown();
}

// Returns false so that start() can report and leave in one statement. Both texts are translated
// here, so callers pass them untranslated, unlike with tell().
bool CAppStartup::fail(const char* text, const char* caption)
{
    m_error = Translate(text);
    ox::showMessage(m_error, Translate(caption), ox::MsgButtons::eOk, ox::MsgIcon::eError);
    return false;
}

// Also writes to stderr, flushed before the message is shown, so the text is out even while the
// message waits. m_error is not touched.
void CAppStartup::tell(const std::string& text, const std::string& caption, int icon)
{
    std::fprintf(stderr, "OxlenME: %s\n", text.c_str());
    std::fflush(stderr);
    ox::showMessage(text, caption, ox::MsgButtons::eOk, static_cast<ox::MsgIcon>(icon));
}

namespace {

// `text` with %1, %2 … replaced by the values in order.
std::string fillIn(std::string text, std::initializer_list<std::string> values)
{
    // Numbers follow the order of the values, not of the marks, so a translation may put %2 before
    // %1. A mark missing from the text is skipped, and of a repeated mark the first is replaced.
    int n = 1;
    for (const std::string& value : values) {
        const std::string mark = "%" + std::to_string(n++);
        if (const size_t at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), value);
    }
    return text;
}

} // namespace

std::string CAppStartup::problemText(const CTreeSpace::FileProblem& problem)
{
    using Problem = CTreeSpace::FileProblem;
    std::string text =
        fillIn(Translate("Die Einstellungsdatei %1 kann nicht benutzt werden (%2)."), {problem.path, problem.why.shown()});
    text += ' ';
    // With a folder in the file's place there is no copy to name, so the text says that saving is
    // impossible; otherwise it names the file under which the old settings are kept.
    if (problem.kind == Problem::Kind::Folder)
        text += Translate("Die Einstellungen koennen nicht gespeichert werden, solange ein Ordner ihren "
                          "Namen traegt.");
    else
        text += fillIn(Translate("Sie bleibt unveraendert als %1 erhalten, bevor die Einstellungen gespeichert "
                                 "werden."),
                       {problem.keptAs});
    return text;
}

void CAppStartup::reportFileProblems()
{
    for (const CTreeSpace::FileProblem& problem : m_netClient.client().treeSpace().fileProblems())
        tell(problemText(problem), Translate("Fehler"), static_cast<int>(ox::MsgIcon::eWarning));
}

// error is an errno value, with 0 standing for a path that exists but is no folder.
std::string CAppStartup::dataFolderText(const std::string& folder, int error)
{
    std::string why;
    switch (error) {
    case 0: why = Translate("er ist kein Ordner"); break;
    case ENOENT: why = Translate("er existiert nicht"); break;
    case EACCES:
    case EPERM: why = Translate("der Zugriff ist nicht erlaubt"); break;
    default: why = std::strerror(error); break;
    }
    return fillIn(Translate("Der Datenordner %1 kann nicht benutzt werden: %2. Setzen Sie OXLEN_HOME auf einen "
                            "Ordner, in den das Programm schreiben darf."),
                  {folder, why});
}

// The first variable that is set and not empty decides, even if its language is unknown here. Two
// letters are compared: "de_DE.UTF-8" gives German, while "C" and "pt_BR" stay with English.
std::string CAppStartup::environmentLanguage(int* dateStyle)
{
    struct Language {
        const char* code;
        const char* name;
    };
    static constexpr Language kLanguages[] = {
        {"de", "German"}, {"en", "English"}, {"es", "Spanish"}, {"fr", "French"},
        {"it", "Italian"}, {"nl", "Dutch"},  {"pl", "Polish"},
    };
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != 0) {
            locale = value;
            break;
        }
    }
    std::string language = "English";
    for (const Language& l : kLanguages)
        if (locale.size() >= 2 && locale.compare(0, 2, l.code) == 0)
            language = l.name;
    if (dateStyle != nullptr)
        *dateStyle = dateStyleOf(language);
    return language;
}

// English in any letter case gives style 2, every other name style 1.
int CAppStartup::dateStyleOf(const std::string& language)
{
    return strcasecmp(language.c_str(), "English") == 0 ? 2 : 1;
}

void CAppStartup::applyDateStyle(const std::string& language)
{
    // Formatting with a style makes it the process-wide date style.
    CTimeStamp().formatDate(dateStyleOf(language));
}

// The saved language wins; if there is none, the environment's is used and written back to the
// tree, provided the node exists. It must run after the settings file is loaded, or the saved
// choice would not be found.
void CAppStartup::loadLanguage()
{
    CDataTree& tree = CDataTree::instance();
    std::string language;
    {
        // The text is copied out under the lock, so no node pointer is used after its release.
        TreeLock lock(tree);
        if (const CTreeNode* n = findNodeByPath(tree.root(), kLanguagePath))
            language = ox::textOf(n);
    }
    if (language.empty()) {
        language = environmentLanguage();
        TreeLock lock(tree);
        if (CTreeNode* n = findNodeByPath(tree.root(), kLanguagePath))
            n->setText(language.c_str());
    }
    // A saved language sets the date style as a chosen one does.
    applyDateStyle(language);
    CTranslationTable& table = CTranslationTable::instance();
    // German is the program's own language: no table, and no English
    // filling in; any other language has its gaps filled from English.
    if (!table.loadChosen(language.c_str()))
        ox::showMessage(table.errorText().str(), Translate("Fehler"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
    Trace("Language: %s\n", language.c_str());
}

bool CAppStartup::start(int argc, const char* const* argv)
{
    // Set before anything can fail, because shutdown() does nothing without it.
    m_started = true;
    COptionParser::instance().parse(COptionParser::joinArguments(argc, argv).c_str());

    BeginTimerPeriod(StartupTimerPeriodMs());
    m_timerStarted = true;
    StartTraceLog();
    m_traceStarted = true;

    // Until the settings name the language, the environment's speaks: a
    // message before them reads in the user's language.
    CTranslationTable::instance().loadChosen(environmentLanguage().c_str());

    // Without a data folder nothing can be read or kept: name it, not the
    // rights of the files in it.
    const std::string folder = oxp::dataFolder();
    struct stat folderInfo{};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
        // The condition above fails for two reasons, so stat() is asked again: success now means
        // the path is no folder, and failure leaves the matching errno.
        m_error = dataFolderText(folder, ::stat(folder.c_str(), &folderInfo) == 0 ? 0 : errno);
        Trace("%s\n", m_error.c_str());
        ox::showMessage(m_error, Translate("Fehler"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
        return false;
    }

    // Settings imported while the program last ran take effect now.
    const std::string settingsFile = ox::settingsFilePath();
    std::string why;
    // Has to come before loadTree(), which reads this same file; adopted later, the imported
    // settings would not take effect in this run.
    if (!CTreeSpace::adoptPendingFile(settingsFile, ox::pendingSettingsFilePath(), &why)) {
        Trace("Settings import failed: %s\n", why.c_str());
        return fail("Fail to import Configuration!\nPlease make sure that you have the necessary rights for both "
                    "files\nProgramData.bin and ProgramData.new and restart Oxlen!",
                    "Fehler");
    }

    // The settings tree: the built-in script, then the settings file.
    {
        const std::string script(ox::builtInTreeScript());
        uint8_t key[ox::kSettingsFileKeyBytes];
        BuildSettingsFileKey(key, ox::SettingsKeyMode::Load);
        const bool built = m_netClient.init(script.c_str(), key);
        // Wiped before the result is looked at, so the key leaves the stack on failure too.
        // explicit_bzero() is used since a plain memset() of a buffer about to go out of scope may
        // be optimised away.
        explicit_bzero(key, sizeof key);
        if (!built)
            return fail("Application init failed!", "Fatal error!");
    }
    if (!m_netClient.loadTree(settingsFile.c_str()))
        return fail("Application init (2) failed!", "Fatal error!");
    {
        // The client gets the key for saving after the file has been read with the one for
        // loading; swapping these steps would replace the load key too early.
        uint8_t key[ox::kSettingsFileKeyBytes];
        BuildSettingsFileKey(key, ox::SettingsKeyMode::Save);
        m_netClient.setFileKey(key);
        explicit_bzero(key, sizeof key);
    }

    CSecurity::instance().initDefaults();
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        if (CTreeNode* n = findNodeByPath(tree.root(), kVersionPath))
            n->setInt(1);
    }
    loadLanguage();
    // Told in the language just loaded (that of the environment when the
    // settings file could not be read).
    reportFileProblems();
    Trace("Start-up complete.\n");
    return true;
}

bool CAppStartup::saveSettings()
{
    // A second call repeats the first result instead of saving again, so the user is told of a
    // failure once.
    if (m_saveDone)
        return m_saveOk;
    m_saveDone = true;
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        if (tree.root() == nullptr)
            return m_saveOk;
    }
    // Tried once: the client's reset does not try again after a failure.
    if (!m_netClient.client().saveTree()) {
        m_saveOk = false;
        tellNotSaved(notSavedText(m_netClient.client().treeSpace()));
    }
    return m_saveOk;
}

std::string CAppStartup::notSavedText(const CTreeSpace& space)
{
    std::string text = Translate("Einstellungen konnten nicht gespeichert werden!\nEventuell ist die Datei "
                                 "ProgramData.bin oder der gesmte Oxlen Ordner schreibgeschuetzt!");
    TreeLock lock(CDataTree::instance());
    // File name and error are read under the tree lock, after the translation has been fetched
    // without it.
    return text + "\n" + space.fileName() + ": " + space.lastSaveError();
}

void CAppStartup::tellNotSaved(const std::string& text)
{
    tell(text, Translate("Fehler"), static_cast<int>(ox::MsgIcon::eError));
}

// Returns whether the settings were saved; a call without a running start, such as a second one,
// returns true.
bool CAppStartup::shutdown()
{
    if (!m_started)
        return true;
    bool saved = true;
    m_started = false;
    Trace("Exit initiated.\n");
    CDataTree& tree = CDataTree::instance();
    bool haveTree = false;
    {
        // The lock covers just this test, since saveSettings() takes it for itself.
        TreeLock lock(tree);
        haveTree = tree.root() != nullptr;
    }
    if (!haveTree) {
        Trace("EXIT - No Tree no futher process necessary\n");
    } else {
        // Must come before the reset: the failure message takes file name and error from the
        // client's tree space.
        saved = saveSettings();
        Trace("EXIT - mark 2\n");
        m_netClient.reset();
        Trace("EXIT - mark 3\n");
    }
    Trace("--- EXIT ---\n");
    endTraceAndTimer();
    return saved;
}

// The two flags let this run after a start that stopped at any point, and more than once, ending
// what was really begun. Trace goes first, in reverse order of start(), so the caller's last trace
// line must be written before.
void CAppStartup::endTraceAndTimer()
{
    m_started = false;
    if (m_traceStarted) {
        StopTraceLog();
        m_traceStarted = false;
    }
    if (m_timerStarted) {
        EndTimerPeriod();
        m_timerStarted = false;
    }
}
