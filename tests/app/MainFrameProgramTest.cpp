// The main frame's log-in, "Programm" menu, language change and
// documentation on an offscreen frame.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitMenuModel.h"
#include "core/tree/DataTree.h"
#include "core/services/EventLogHook.h"
#include "core/services/MessagePresenter.h"
#include "core/eventlog/ProtocolFile.h"
#include "core/security/Security.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/TestSupport.h"
#include "support/qt/QtGermanTexts.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/app/TreeDeliveryRecorder.h"

namespace main_frame_program_test {

using namespace ox;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// Makes itself the message presenter for as long as it lives. The destructor sets the presenter to
// null and doesn't put back an earlier one, so after an inner Boxes ends, the fixture's own one no
// longer receives messages.
class Boxes : public IMessagePresenter {
public:
    Boxes() { setMessagePresenter(this); }
    ~Boxes() override { setMessagePresenter(nullptr); }
    // Answers OK at once whatever buttons were asked for, so code that waits for an answer runs
    // straight on and the test can read the text afterwards.
    MsgAnswer show(const std::string& text, const std::string& caption, MsgButtons, MsgIcon) override
    {
        texts.push_back(text);
        captions.push_back(caption);
        return MsgAnswer::eOk;
    }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

// Stands in for the configuration dialog. Each opening leaves one title, so the number of titles
// tells how often the sheet was opened.
class Sheets : public IDialogHost {
public:
    int runConfigurationSheet(const std::string& title) override
    {
        titles.push_back(title);
        return 1;
    }
    std::vector<std::string> titles;
};

class FrameProgram : public ::testing::Test {
protected:
    // The tree comes first because the frame is built on it, and the dialog host is in place
    // before the frame can ask for a dialog.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        setDialogHost(&sheets);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        // Set before the pump, so that a command caused by the posted log-in request is recorded
        // too. Returning true reports the command as handled.
        frame->hooks.applicationCommand = [this](int32_t id) {
            commands.push_back(id);
            return true;
        };
        pump(); // the log-in request the frame posts when it is made
    }
    // The frame goes while its dialog host is still set. The refresher is cleared because
    // LogInAtStart installs one that refers to a local list of that test.
    void TearDown() override
    {
        frame.reset();
        setDialogHost(nullptr);
        setEventLogUserRefresher(nullptr);
    }
    // Runs three rounds because handling one event can post another: what the first round posts is
    // picked up by a later one.
    static void pump()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Turns a menu into a comparable list in which a separator appears as "-", so one comparison
    // checks texts, order and grouping.
    static std::vector<std::string> texts(QMenu* menu)
    {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        return out;
    }

    // Members are destroyed in reverse order: the frame is declared after the poster, the
    // recorders and the splits it was built with, so they outlive it.
    CQtWindowPoster poster;
    Boxes boxes;
    Sheets sheets;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
    std::vector<int32_t> commands;
};

TEST_F(FrameProgram, ProgramMenuByRightsAndBusySplits)
{
    QMenu menu;
    frame->BuildProgramMenu(&menu);
    EXPECT_EQ(texts(&menu), (std::vector<std::string>{"Konfiguration...", "-", "Beenden"}));
    EXPECT_TRUE(menu.actions()[0]->isEnabled());
    // A State of 1 in one split is enough to make the configuration unavailable; the other splits
    // stay as loaded.
    ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(4, "State"), 1));
    frame->BuildProgramMenu(&menu);
    // Asking for entry 0 also shows that the second build replaces the entries. If it appended
    // them, entry 0 would still be the enabled one from the first build.
    EXPECT_FALSE(menu.actions()[0]->isEnabled());
    // A greyed entry says why.
    EXPECT_TRUE(menu.toolTipsVisible());
    EXPECT_EQ(menu.actions()[0]->toolTip().toStdString(), kBusySplitTip);
    // Nor does the command, by a hot key or a control event, open the
    // configuration while the split is busy; it does once it is idle.
    ASSERT_TRUE(frame->OnCommand(32711));
    // OnCommand returned true although nothing opened: a blocked command still counts as handled,
    // so the empty title list is the real check.
    EXPECT_TRUE(sheets.titles.empty());
    ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(4, "State"), 0));
    ASSERT_TRUE(frame->OnCommand(32711));
    EXPECT_EQ(sheets.titles.size(), 1u);
}

TEST(ProgramMenuModel, RightsAddItemsAndSeparators)
{
    // The rows fill the context by position, so a change in the order of its fields would change
    // what they mean without a compile error. In the expected ids, -1 is a separator.
    struct Case {
        ProgramMenuContext c;
        // 32711 and 57665 are there without any right. The fifth and sixth flags add 193 and 194
        // to one shared group: either flag alone brings one extra separator, and both together
        // still bring just one.
        std::vector<int> ids;
    } cases[] = {
        {{}, {32711, -1, 57665}},
        {{true, true, true, true, false, false}, {32711, 32713, 172, 171, -1, 57665}},
        {{false, false, false, false, true, false}, {32711, -1, 193, -1, 57665}},
        {{false, false, false, false, true, true}, {32711, -1, 193, 194, -1, 57665}},
        {{false, false, false, false, false, true}, {32711, -1, 194, -1, 57665}},
    };
    for (const Case& k : cases) {
        std::vector<int> ids;
        for (const SplitMenuEntry& e : BuildProgramMenuModel(k.c))
            ids.push_back(e.id);
        EXPECT_EQ(ids, k.ids);
    }
    // Being busy greys entries but removes none, so the indexes below stay valid. With the three
    // rights set, entries 0 to 2 are greyed and entry 3 is the protocol.
    ProgramMenuContext busy;
    busy.busy = true;
    busy.rightUsers = busy.rightTours = busy.rightProtocol = true;
    const auto menu = BuildProgramMenuModel(busy);
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_FALSE(menu[1].enabled);
    EXPECT_FALSE(menu[2].enabled);
    EXPECT_TRUE(menu[3].enabled); // the protocol stays
    // The tip goes with the greying: entries 0 to 2 carry the busy text and entry 3 has an empty
    // tip.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(menu[static_cast<size_t>(i)].tip, i < 3 ? kBusySplitTip : "") << i;
}

TEST_F(FrameProgram, EmptyLanguageKeepsTheMenuAndStillNotifies)
{
    // The recorder is a local object that the tree keeps as an observer, so it must be taken out
    // again before the test ends.
    oxtest::Recorder rec;
    {
        Lock lock(CDataTree::instance());
        CDataTree::instance().attachObserver(CDataTree::instance().root(), &rec, true, nullptr, "language test");
    }
    // Split 3 gets the value 6 while split 2 keeps what the tree was loaded with. Of these two,
    // just split 3 may be announced.
    ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(3, "View/PictureMode"), 6));
    // Counted before the first call, so a menu added by any of the later language changes would
    // show up in the comparisons.
    const int menus = static_cast<int>(frame->menuBar()->actions().size());
    // The Language key has not been touched so far, so this call works with the value from the
    // loaded tree. The announcements must come even so.
    frame->ApplyLanguage();
    EXPECT_TRUE(rec.announced("Runtime/General/Retranslate"));
    EXPECT_TRUE(rec.announced("Programm/Configuration/Misc/Language"));
    EXPECT_TRUE(rec.announced("3:View/PictureMode"));
    EXPECT_FALSE(rec.announced("2:View/PictureMode"));
    // A language renames the menus and the "?" menu's texts, and adds no menu.
    {
        // The lock covers the write alone and ends with the block, so ApplyLanguage runs without
        // the test holding the tree.
        Lock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Language")->setText("English");
    }
    frame->ApplyLanguage();
    EXPECT_EQ(frame->menuBar()->actions().size(), menus);
    std::vector<std::string> help;
    for (QAction* action : frame->helpMenu()->actions())
        if (!action->isSeparator())
            help.push_back(action->text().toStdString());
    // The "&" belongs to the text: Qt uses it to mark the shortcut letter, and text() returns it
    // unchanged.
    EXPECT_EQ(help, (std::vector<std::string>{"Documentation", "&About Trevalis Pro...", "Always on top"}));
    // The layout buttons' names (their tool tips) follow too.
    EXPECT_EQ(frame->layoutAction(32772)->text().toStdString(), "Single split");
    EXPECT_EQ(frame->layoutAction(32792)->text().toStdString(), "User-defined split");
    // Read before German was ever chosen here. The second check for "Cancel" further down is the
    // one that shows German being taken out again.
    EXPECT_EQ(oxtest::qtCancelText(), "Cancel");
    // German, chosen after English, brings back the program's own texts:
    // English does not fill them in.
    {
        Lock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Language")->setText("German");
    }
    frame->ApplyLanguage();
    EXPECT_EQ(frame->menuBar()->actions().size(), menus);
    help.clear();
    for (QAction* action : frame->helpMenu()->actions())
        if (!action->isSeparator())
            help.push_back(action->text().toStdString());
    EXPECT_EQ(help, (std::vector<std::string>{"Dokumentation", "Inf&o ueber Trevalis Pro...", "Immer im Vordergrund"}));
    EXPECT_EQ(frame->programMenu()->title().toStdString(), "Programm");
    EXPECT_EQ(frame->splitMenu()->title().toStdString(), "Aktion");
    EXPECT_EQ(frame->layoutAction(32772)->text().toStdString(), "Einfacher Split");
    // The German text is itself the key, so in German the lookup must hand back exactly what it
    // was given.
    EXPECT_STREQ(Translate("Die Verbindungsanfrage wurde abgelehnt."), "Die Verbindungsanfrage wurde abgelehnt.");
    // Qt's own dialogs follow: German with German, English without.
    if (oxtest::haveQtGerman())
        EXPECT_EQ(oxtest::qtCancelText(), "Abbrechen");
    else
        GTEST_MESSAGE_AT_(__FILE__, __LINE__, oxtest::missingText(), oxtest::missingResult())
            << "Qt's German texts are not installed (Debian package qt6-translations-l10n)";
    {
        Lock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Language")->setText("English");
    }
    frame->ApplyLanguage();
    // Where Qt's German texts are installed, the button read "Abbrechen" a moment ago, so this
    // shows that leaving German removes them again.
    EXPECT_EQ(oxtest::qtCancelText(), "Cancel");
    CTranslationTable::instance().load("", ""); // later tests read the German texts
    EXPECT_STREQ(Translate("Rekorder"), "Rekorder");
    // Declared after the recorder, so the lock is released first and the recorder destroyed after
    // it. By then the tree no longer has it as an observer.
    Lock lock(CDataTree::instance());
    CDataTree::instance().removeInterface(&rec);
}

TEST_F(FrameProgram, MissingDocumentationShowsItsMessageOnce)
{
    {
        Lock lock(CDataTree::instance());
        // The guide's path is made of the program path, "/Documentation/", the language and
        // ".pdf". Here that gives /opt/ox/Documentation/German.pdf.
        findNodeByPath(CDataTree::instance().root(), "Runtime/General/ProgramPath")->setText("/opt/ox");
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Language")->setText("German");
    }
    std::vector<std::string> opened;
    // Returning false tells the frame that the document could not be opened, which is what leads
    // to the message box.
    frame->hooks.openDocument = [&](const std::string& path) {
        opened.push_back(path);
        return false;
    };
    ASSERT_TRUE(frame->OnCommand(32717));
    // An ASSERT, because the next line reads element 0, which must exist.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("\"/opt/ox/Documentation/German.pdf\""), std::string::npos) << boxes.texts[0];
    // No second guide is installed: none is opened (a viewer would fail on it).
    EXPECT_EQ(opened, (std::vector<std::string>{"/opt/ox/Documentation/German.pdf"}));
}

// The operator's guide is built beside the program in every language the
// program ships, and the help command opens it without a message.
TEST_F(FrameProgram, HelpOpensTheBuiltGuideInEachLanguage)
{
    // The build passes in the binary folder as a macro, so the test reads the guides that were
    // built along with it.
    const std::string folder = std::string(OXLEN_TEST_BINARY_DIR) + "/app";
    for (const char* language : {"German", "English", "Spanish", "French", "Italian", "Dutch", "Polish"}) {
        SCOPED_TRACE(language);
        {
            Lock lock(CDataTree::instance());
            findNodeByPath(CDataTree::instance().root(), "Runtime/General/ProgramPath")->setText(folder.c_str());
            findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/Language")->setText(language);
        }
        std::vector<std::string> opened;
        frame->hooks.openDocument = [&](const std::string& path) {
            opened.push_back(path);
            // The hook starts no viewer but answers by whether the file exists, so a guide that
            // was not built makes the frame show its message and the test fail.
            return std::filesystem::exists(path);
        };
        // The recorder belongs to the fixture and lives through the whole loop, so a message from
        // one language would otherwise count against the next.
        boxes.texts.clear();
        ASSERT_TRUE(frame->OnCommand(32717));
        // Reading texts[0] here is sound although the list should be empty: the streamed part is
        // evaluated on failure, and then there is at least one text.
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
        ASSERT_FALSE(opened.empty());
        const std::string pdf = folder + "/Documentation/" + language + ".pdf";
        EXPECT_EQ(opened[0], pdf);
        // A PDF file begins with these five bytes, so an empty or wrongly typed file of the right
        // name is caught even without pdftotext.
        EXPECT_EQ(oxtest::readFileString(pdf).substr(0, 5), "%PDF-");
        // The contents are checked where the tool is installed. Elsewhere the path and file type
        // checks above have to do.
        if (oxtest::haveProgram("pdftotext")) {
            std::string text;
            // The quotes keep a path with spaces in one piece, and the final "-" makes pdftotext
            // write to standard output, which is collected in text.
            ASSERT_EQ(oxtest::runCommand("pdftotext '" + pdf + "' -", &text), 0);
            EXPECT_NE(text.find("Oxlen - "), std::string::npos) << text;
            EXPECT_NE(text.find("tewur"), std::string::npos) << text;
        }
    }
}

// A dialog host whose log-in dialog answers from a script and records the
// name and password it was opened with; a null password keeps the field's.
struct ScriptedLogin : IDialogHost {
    // One scripted reply: the result code and what the user is supposed to have typed. The strings
    // are held as pointers, so they must outlive the dialog; the tests pass literals and
    // constants.
    struct Answer {
        int result;
        const char* user;
        const char* password;
    };
    // Takes the place of the fixture's sheets. The destructor leaves no host set, which the last
    // part of AutomaticLogInAndTheDialogLoop relies on to reach the default host.
    ScriptedLogin(std::vector<Answer> a) : answers(std::move(a)) { setDialogHost(this); }
    ~ScriptedLogin() override { setDialogHost(nullptr); }
    std::vector<Answer> answers;
    std::vector<std::string> shownNames;
    std::vector<std::string> shownPasswords;
    int login(std::string& user, std::string& password) override
    {
        // Records the fields as they were on opening, before the answer overwrites them. The
        // length of this list also counts the dialogs and picks the answer.
        shownNames.push_back(user);
        shownPasswords.push_back(password);
        // A dialog beyond the script cancels, so a loop that asks too often ends. With one answer,
        // the second call finds 2 > 1 and returns here.
        if (shownNames.size() > answers.size())
            return kDialogCancel;
        const Answer& a = answers[shownNames.size() - 1];
        // The name is written back even when the answer is a cancel, as a user may type a name and
        // then give up.
        user = a.user;
        if (a.password)
            password = a.password;
        return a.result;
    }
};

// Puts the log-in keys into a known state under one lock. The current user is emptied as well, so
// a log-in from an earlier case can't pass for a new one.
void setAutoLogin(int active, const char* name, const char* password, const char* lastUser)
{
    CDataTree& tree = CDataTree::instance();
    Lock lock(tree);
    findNodeByPath(tree.root(), "Programm/Configuration/AutoLogin/IsActive")->setInt(active);
    findNodeByPath(tree.root(), "Programm/Configuration/AutoLogin/Name")->setText(name);
    findNodeByPath(tree.root(), "Programm/Configuration/AutoLogin/Password")->setText(password);
    findNodeByPath(tree.root(), "Programm/Configuration/Misc/LastUser")->setText(lastUser);
    findNodeByPath(tree.root(), "Runtime/CurrentUser/Name")->setText("");
}

TEST_F(FrameProgram, AutomaticLogInAndTheDialogLoop)
{
    // Gives the security data its default state, in which Administrator logs in with
    // kDefaultPassword. The cases depend on this pair.
    ASSERT_TRUE(CSecurity::instance().initDefaults());
    const char* pw = CSecurity::kDefaultPassword;
    struct Case {
        const char* what;
        int autoActive;
        const char* autoPassword;
        bool ctrlHeld;
        std::vector<ScriptedLogin::Answer> answers;
        bool loggedIn;
        size_t dialogs;
        // One box is expected for each refused OK. In "wrong, then right" a bad password and an
        // unknown name give two boxes, and the third dialog succeeds. A cancel adds none.
        size_t wrongBoxes;
        // The name left in the last dialog is stored, even after a cancel. An automatic log-in
        // shows no dialog and leaves "paul" as it was.
        const char* lastUser;
        // Kept apart from loggedIn because the two can differ: in the last row the dialog is
        // cancelled with a correct password, and the user is named although the loop returns
        // false.
        const char* currentUser;
        // Empty means that the passwords are not compared, which lets most rows leave the field
        // out.
        std::vector<std::string> shownPasswords = {};
    } cases[] = {
        {"automatic", 1, pw, false, {}, true, 0, 0, "paul", "Administrator"},
        // The user is named as stored, whatever the case typed.
        {"Ctrl held", 1, pw, true, {{kDialogOk, "administrator", pw}}, true, 1, 0, "administrator", "Administrator"},
        {"automatic off", 0, pw, false, {{kDialogCancel, "nobody", ""}}, false, 1, 0, "nobody", ""},
        {"automatic refused", 1, "wrong", false, {{kDialogCancel, "paul", ""}}, false, 1, 0, "paul", ""},
        {"wrong, then right", 0, pw, false,
         {{kDialogOk, "Administrator", "bad"}, {kDialogOk, "nobody", pw}, {kDialogOk, "Administrator", pw}},
         true, 3, 2, "Administrator", "Administrator"},
        {"wrong, then cancel", 0, pw, false, {{kDialogOk, "Administrator", "bad"}, {kDialogCancel, "typed", ""}},
         false, 2, 1, "typed", ""},
        {"wrong name, the password kept for the next pass", 0, pw, false,
         {{kDialogOk, "nobody", pw}, {kDialogOk, "Administrator", nullptr}}, true, 2, 1, "Administrator",
         "Administrator", {"", pw}},
        {"right password, then cancel", 0, pw, false, {{kDialogCancel, "Administrator", pw}}, false, 1, 0,
         "Administrator", "Administrator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setAutoLogin(c.autoActive, "Administrator", c.autoPassword, "paul");
        ScriptedLogin dialog{c.answers};
        // Hides the fixture's member of the same name and takes over as presenter, so each case
        // starts its box count at zero.
        Boxes boxes;
        EXPECT_EQ(frame->LoginLoop(c.ctrlHeld), c.loggedIn);
        ASSERT_EQ(dialog.shownNames.size(), c.dialogs);
        if (!c.shownPasswords.empty()) {
            EXPECT_EQ(dialog.shownPasswords, c.shownPasswords);
        }
        if (c.dialogs > 0) {
            EXPECT_EQ(dialog.shownNames[0], "paul"); // the name field starts with the last user
        }
        // Builds a list of wrongBoxes equal texts; for 0 it is empty, so the same line also checks
        // that no box appeared.
        EXPECT_EQ(boxes.texts, std::vector<std::string>(c.wrongBoxes, "Falscher Benutzername oder Passwort!"));
        EXPECT_EQ(boxes.captions, std::vector<std::string>(c.wrongBoxes, "Login"));
        CDataTree& tree = CDataTree::instance();
        Lock lock(tree);
        EXPECT_STREQ(findNodeByPath(tree.root(), "Programm/Configuration/Misc/LastUser")->getText(), c.lastUser);
        EXPECT_STREQ(findNodeByPath(tree.root(), "Runtime/CurrentUser/Name")->getText(), c.currentUser);
    }
    // Automatic log-in keys whose values were cleared log nobody in: the
    // dialog comes, however the Administrator's password stands.
    for (const char* key : {"IsActive", "Name", "Password"}) {
        // Each pass starts from working settings and clears a single key, so that key alone is the
        // reason for the dialog.
        SCOPED_TRACE(key);
        setAutoLogin(1, "Administrator", pw, "paul");
        {
            CDataTree& tree = CDataTree::instance();
            Lock lock(tree);
            findNodeByPath(tree.root(), (std::string("Programm/Configuration/AutoLogin/") + key).c_str())
                ->setRaw(nullptr, 0);
        }
        ScriptedLogin dialog{{{kDialogCancel, "paul", ""}}};
        Boxes boxes;
        EXPECT_FALSE(frame->LoginLoop(false));
        EXPECT_EQ(dialog.shownNames.size(), 1u);
    }
    // A host without a log-in dialog cancels: nobody is logged in.
    setAutoLogin(0, "Administrator", pw, "paul");
    // The scripted dialogs are gone and left no host set, so this is the default host. Its record
    // is emptied first so that exactly one "login" can be expected.
    dialogHost().clearDefaultCalls();
    EXPECT_FALSE(frame->LoginLoop(false));
    EXPECT_EQ(dialogHost().defaultCalls(), std::vector<std::string>{"login"});
}

TEST_F(FrameProgram, LogInAtStart)
{
    ASSERT_TRUE(CSecurity::instance().initDefaults());
    struct Case {
        ScriptedLogin::Answer answer;
        bool quits;
    } cases[] = {{{kDialogOk, "Administrator", CSecurity::kDefaultPassword}, false}, {{kDialogCancel, "anna", ""}, true}};
    for (const Case& c : cases) {
        std::vector<std::string> users;
        // The callback refers to this pass's list. The next pass replaces it, and TearDown removes
        // the last one.
        setEventLogUserRefresher([&](const char* user) { users.push_back(user); });
        setAutoLogin(0, "Administrator", CSecurity::kDefaultPassword, "");
        ScriptedLogin dialog{{c.answer}};
        // The request posted at creation was already handled in SetUp, so the flag and the
        // recorded commands are reset to make the frame log in again.
        frame->setLoginDone(false);
        commands.clear();
        frame->OnLoginRequest(1);
        // A cancelled log-in asks for the program's end by a command, and the pump gives it time
        // to arrive. 57665 is the id of "Beenden" in the menu.
        pump();
        EXPECT_EQ(frame->loginDone(), !c.quits);
        EXPECT_EQ(commands, c.quits ? std::vector<int32_t>{57665} : std::vector<int32_t>{});
        // A cancelled log-in leaves the event log without a user.
        EXPECT_EQ(users, c.quits ? std::vector<std::string>{""} : std::vector<std::string>{"Administrator"});
    }
    // A later request applies the automatic preset and forgets one that fails.
    {
        Lock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("Gone");
    }
    // Returning false says that the preset could not be applied. The frame must then empty the
    // stored name.
    frame->hooks.applyPreset = [](const std::string&) { return false; };
    frame->OnLoginRequest(0);
    Lock lock(CDataTree::instance());
    EXPECT_STREQ(findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->getText(), "");
}

// The start line is written after the log-in and names who logged in; a
// cancelled log-in leaves the end line without a user.
TEST_F(FrameProgram, TheStartLineNamesTheUserWhoLoggedIn)
{
    ASSERT_TRUE(CSecurity::instance().initDefaults());
    struct Case {
        const char* what;
        int autoActive;
        std::vector<ScriptedLogin::Answer> answers;
        std::vector<std::string> lines; // user and message of each line
    } cases[] = {
        {"automatic", 1, {}, {"Administrator|Programmstart-", "Administrator|Programmende"}},
        {"typed", 0, {{kDialogOk, "Administrator", CSecurity::kDefaultPassword}},
         {"Administrator|Programmstart-", "Administrator|Programmende"}},
        {"cancelled", 0, {{kDialogCancel, "anna", ""}}, {"|Programmende"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so the protocol read back holds just the lines of this run.
        oxtest::TempDir dir;
        {
            Lock lock(CDataTree::instance());
            findNodeByPath(CDataTree::instance().root(), "Programm/Paths/Logfiles")->setText(dir.path().c_str());
        }
        setAutoLogin(c.autoActive, "Administrator", CSecurity::kDefaultPassword, "");
        {
            Lock lock(CDataTree::instance());
            // Plants an old name after setAutoLogin has emptied the key. If a cancelled log-in
            // failed to clear it, "Vorher" would show up in the end line.
            findNodeByPath(CDataTree::instance().root(), "Runtime/CurrentUser/Name")->setText("Vorher");
        }
        CProtocolFile log(CDataTree::instance());
        // The log runs before the log-in is requested, so the start line that the log-in causes
        // has somewhere to go.
        ASSERT_TRUE(log.start());
        ScriptedLogin dialog{c.answers};
        frame->setLoginDone(false);
        frame->OnLoginRequest(1);
        pump();
        writeEventLog("INF", "Programmende");
        // The log is stopped after the end line has been written and before the snapshot is
        // opened, so the snapshot covers both lines.
        log.stop();
        ASSERT_TRUE(log.openSnapshot());
        std::vector<std::string> lines;
        // Row 0 is the newest line, so counting down gives the order in which the lines were
        // written: start, then end.
        for (int32_t r = log.lineCount() - 1; r >= 0; --r) {
            ASSERT_TRUE(log.readLine(r));
            // Keeps the text up to the first "-" and drops what varies after it. Without a "-",
            // find gives npos, npos + 1 wraps to 0 and the result is empty, so the next line takes
            // the whole message.
            const std::string message = log.message().substr(0, log.message().find('-') + 1);
            lines.push_back(log.user() + "|" + (message.empty() ? log.message() : message));
        }
        log.closeSnapshot();
        EXPECT_EQ(lines, c.lines);
    }
}

} // namespace

// A host without a dialog: its commands are greyed in the menu and do
// nothing when a hot key asks for them; a host with the dialog enables them.
TEST_F(FrameProgram, CommandsWhoseDialogIsMissingAreGreyed)
{
    // Claims to have the configuration sheet alone but still implements protocol(), so a call that
    // ignores Provides() would be counted.
    class OnlyConfiguration : public Sheets {
    public:
        bool Provides(HostDialog dialog) const override { return dialog == HostDialog::ConfigurationSheet; }
        int protocol() override
        {
            ++protocols;
            return 1;
        }
        int protocols = 0;
    } host;
    setDialogHost(&host);
    {
        Lock lock(CDataTree::instance());
        // The right is added to the list of known rights and to the current user's own list, so
        // that the protocol entry appears and is greyed for the missing dialog, not left out.
        for (const char* path : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"}) {
            CTreeNode* rights = findNodeByPath(CDataTree::instance().root(), path);
            ASSERT_NE(CDataTree::instance().createChild(rights, "Recht - Protokoll oeffnen"), nullptr);
        }
    }
    // Sends the signal Qt gives before a menu opens, so the menu is filled just as it would be for
    // a user.
    emit frame->programMenu()->aboutToShow();
    QAction* configuration = nullptr;
    QAction* protocol = nullptr;
    QAction* quit = nullptr;
    for (QAction* a : frame->programMenu()->actions()) {
        // Entries are found by the command id in their data, which depends neither on language nor
        // on position.
        if (a->data().toInt() == 32711)
            configuration = a;
        if (a->data().toInt() == 171)
            protocol = a;
        if (a->data().toInt() == 57665)
            quit = a;
    }
    ASSERT_NE(configuration, nullptr);
    ASSERT_NE(protocol, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(configuration->isEnabled());
    EXPECT_FALSE(protocol->isEnabled());
    // Quitting needs no dialog, so it stays available whatever the host provides.
    EXPECT_TRUE(quit->isEnabled());
    EXPECT_TRUE(frame->OnCommand(171));
    EXPECT_EQ(host.protocols, 0) << "the missing dialog is not asked for";
    // The plain host of defaults shows no dialog at all.
    setDialogHost(nullptr);
    // The menu takes its state from the host when it is opened, so it is filled again after the
    // host changed, and its actions are looked up anew.
    emit frame->programMenu()->aboutToShow();
    for (QAction* a : frame->programMenu()->actions()) {
        if (a->data().toInt() == 32711) {
            EXPECT_FALSE(a->isEnabled());
        }
    }
    // The local host ends with this test while the frame lives on until TearDown, so the fixture's
    // host is put back.
    setDialogHost(&sheets);
}

}  // namespace main_frame_program_test
