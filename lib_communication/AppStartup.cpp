/*
 * Brings the program up in a fixed order and takes it down again. Start-up reads the command line,
 * starts the timer period and the trace log, puts a pending settings file in place, builds the
 * settings tree from the built-in script and the file, and then picks the language from that tree.
 * Flags record what has begun, so shutdown can also follow a start that failed halfway. Direct
 * reads and writes of tree nodes here happen under the tree lock.
 */
#include "lib_communication/AppStartup.h"

#include <cstdlib>
#include <cstring>

#include "core/DataTree.h"
#include "core/MessagePresenter.h"
#include "core/OptionParser.h"
#include "core/Security.h"
#include "core/SettingsFileKey.h"
#include "core/TimeStamp.h"
#include "core/Trace.h"
#include "core/TranslationTable.h"
#include "core/TreeNode.h"
#include "core/TreeScriptBuiltIn.h"
#include "lib_communication/TreeSpace.h"
#include "platform/kernel/Mutex.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

constexpr const char* kLanguagePath = "Programm/Configuration/Misc/Language";
constexpr const char* kVersionPath = "Programm/iVersion";

} // namespace

CAppStartup::CAppStartup() : m_netClient(CDataTree::instance()) {}

// Covers an owner that never calls shutdown, and a start that failed, since the flag is set before
// the first step.
CAppStartup::~CAppStartup()
{
    if (m_started)
        shutdown();
}

// Returns false so that start can report and leave in one statement. The translated text stays in
// m_error after the message is closed.
bool CAppStartup::fail(const char* text, const char* caption)
{
    m_error = Translate(text);
    ox::showMessage(m_error, Translate(caption), ox::MsgButtons::eOk, ox::MsgIcon::eError);
    return false;
}

// The first variable that is not empty decides alone, even when its language is not in the table:
// LC_ALL=C gives English although LANG is de_DE. Only the first two letters count, so de_DE.UTF-8
// gives German.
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
        *dateStyle = language == "English" ? 2 : 1;
    return language;
}

// Needs the loaded tree, because a stored language wins over the environment. A language taken
// from the environment is written back to the tree, so the save at shutdown includes it.
void CAppStartup::loadLanguage()
{
    CDataTree& tree = CDataTree::instance();
    std::string language;
    {
        TreeLock lock(tree);
        if (const CTreeNode* n = findNodeByPath(tree.root(), kLanguagePath))
            language = n->getText();
    }
    if (language.empty()) {
        int dateStyle = 0;
        language = environmentLanguage(&dateStyle);
        // Formatting with a style makes it the process-wide date style.
        CTimeStamp().formatDate(dateStyle);
        TreeLock lock(tree);
        if (CTreeNode* n = findNodeByPath(tree.root(), kLanguagePath))
            n->setText(language.c_str());
    }
    CTranslationTable& table = CTranslationTable::instance();
    // A failed load is shown to the user but does not stop the start.
    if (!table.load(language.c_str(), "English"))
        ox::showMessage(table.errorText().str(), Translate("Fehler"), ox::MsgButtons::eOk, ox::MsgIcon::eError);
    Trace("Language: %s\n", language.c_str());
}

bool CAppStartup::start(int argc, const char* const* argv)
{
    // Set before anything can fail, so that shutdown does its work after an early return too.
    m_started = true;
    COptionParser::instance().parse(COptionParser::joinArguments(argc, argv).c_str());

    BeginTimerPeriod(StartupTimerPeriodMs());
    m_timerStarted = true;
    StartTraceLog();
    m_traceStarted = true;

    // Settings imported while the program last ran take effect now.
    const std::string settingsFile = ox::settingsFilePath();
    std::string why;
    // Must come before loadTree, which would otherwise read the old settings.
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
        // Wiped before the result is checked, so the failure path leaves no key on the stack
        // either. The compiler may drop a plain memset of a buffer that is not used again, but not
        // this call.
        explicit_bzero(key, sizeof key);
        if (!built)
            return fail("Application init failed!", "Fatal error!");
    }
    if (!m_netClient.loadTree(settingsFile.c_str()))
        return fail("Application init (2) failed!", "Fatal error!");
    {
        uint8_t key[ox::kSettingsFileKeyBytes];
        BuildSettingsFileKey(key, ox::SettingsKeyMode::Save);
        // The Save key is handed over only after the file has been read.
        m_netClient.setFileKey(key);
        explicit_bzero(key, sizeof key);
    }

    CSecurity::instance().initDefaults();
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        // Written after loading, so a value from the settings file cannot replace it.
        if (CTreeNode* n = findNodeByPath(tree.root(), kVersionPath))
            n->setInt(1);
    }
    loadLanguage();
    Trace("Start-up complete.\n");
    return true;
}

// A second call returns at once. The log and the timer stop last, in the reverse of their starting
// order, so the exit steps can still be traced.
void CAppStartup::shutdown()
{
    if (!m_started)
        return;
    m_started = false;
    Trace("Exit initiated.\n");
    CDataTree& tree = CDataTree::instance();
    bool haveTree = false;
    {
        TreeLock lock(tree);
        haveTree = tree.root() != nullptr;
    }
    // Without a root there is nothing to save, but the log and the timer are still ended below.
    if (!haveTree) {
        Trace("EXIT - No Tree no futher process necessary\n");
    } else {
        // Saving has to precede the reset of the client. A failure is only reported, and the exit
        // goes on.
        if (!m_netClient.client().saveTree())
            fail("Einstellungen konnten nicht gespeichert werden!\nEventuell ist die Datei ProgramData.bin oder der "
                 "gesmte Oxlen Ordner schreibgeschuetzt!",
                 "Fehler");
        Trace("EXIT - mark 2\n");
        m_netClient.reset();
        Trace("EXIT - mark 3\n");
    }
    if (m_traceStarted) {
        Trace("--- EXIT ---\n");
        StopTraceLog();
        m_traceStarted = false;
    }
    if (m_timerStarted) {
        EndTimerPeriod();
        m_timerStarted = false;
    }
}
