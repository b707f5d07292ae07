/*
 * Drives the start-up window, the warning about missing picture or sound output, the leave, about
 * and message dialogs, the dialog host and the stop request, and checks return codes, texts and
 * stored state. DoModal blocks until its dialog ends, so a test that has to answer one queues a
 * zero timer first; the timer fires inside the dialog's own event loop and clicks or types there.
 * The tests share process-wide state: the data tree, the translation table, the installed dialog
 * host, the start-up progress pointer and the stop flag. A test that changes the language, the
 * host or the stop flag puts it back before it ends, because later tests rely on the German texts,
 * the default host and modal dialogs that stay open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <QImage>
#include <QSet>

#include <functional>
#include <memory>

#include "dialogs/AboutDlg.h"
#include "ui/DialogHost.h"
#include "dialogs/DirectXWarningDialog.h"
#include "dialogs/LeaveMenuDialog.h"
#include "app/QtMessagePresenter.h"
#include "app/StopRequest.h"
#include "dialogs/StartupProgressDialog.h"
#include "dialogs/MessageDialog.h"
#include "dialogs/PrintPage.h"
#include "dialogs/recorder/RecorderPasswordDlg.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"

namespace app_dialogs_test {

using namespace ox;

namespace {

// Queues the answer to a modal dialog and must be called before DoModal, which does not return
// until the dialog ends. The zero timer waits for the next event loop, which is the one DoModal
// runs, and by then the dialog is the active modal widget. The action is copied into the timer,
// but what it captures by reference has to live until DoModal returns. If another window is
// active, the assertion leaves the lambda and the action does not run.
template <typename T>
void onModal(std::function<void(T*)> action)
{
    QTimer::singleShot(0, [action] {
        auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        action(dialog);
    });
}

// The program's settings tree, built from the built-in script, with the
// warning's state node at a chosen value.
class SettingsTree : public ::testing::Test {
protected:
    // The lock on the tree is held for the whole load and released on return, so the helpers below
    // can take it again. Loading before each test gives the path in state() its nodes.
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        ASSERT_GT(loadBuiltInTreeScript(tree), 0);
    }
    // Walks from the root to the node without locking, so the caller must hold the tree's lock, as
    // setState and getState do. The path has no null checks and relies on the built-in script
    // having created each node on it.
    static CTreeNode* state()
    {
        return CDataTree::instance().root()->child("Programm")->child("Configuration")->child("Misc")->child(
            "DirectXState");
    }
    static void setState(int32_t v)
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        state()->setInt(v);
    }
    // Reads under its own lock, so a test can call it straight after DoModal to see what the
    // dialog stored.
    static int32_t getState()
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        return state()->getInt();
    }
};

} // namespace

TEST(StartupWindow, ProgressAndClosing)
{
    CStartupProgressDialog dialog(QStringLiteral("4, 2, 17, 3"));
    // Registers the window as the program's progress target; the steps below go through
    // startupProgress() and not through the dialog, which tests that route as well.
    setStartupProgress(&dialog);
    ASSERT_TRUE(dialog.Create());
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.progressBar()->minimum(), 0);
    EXPECT_EQ(dialog.progressBar()->maximum(), 1080);
    EXPECT_EQ(dialog.versionLabel()->text(), QStringLiteral("4, 2, 17, 3"));
    EXPECT_TRUE(dialog.versionLabel()->font().bold());
    EXPECT_EQ(dialog.versionLabel()->fontDescription().points, 10);
    EXPECT_FALSE(dialog.picture()->pixmap().isNull());
    startupProgress()->Step();
    startupProgress()->Step();
    EXPECT_EQ(dialog.progressBar()->value(), 2);
    // Refresh leaves the count alone: the bar stays at the 2 reached by the two steps.
    startupProgress()->Refresh();
    EXPECT_EQ(dialog.progressBar()->value(), 2);
    // A click before SetPosition does nothing.
    QTest::mouseClick(dialog.picture(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // This tick comes before SetPosition, so it closes nothing, but it still counts as elapsed and
    // decides how the position is taken below.
    dialog.OnTimer(CStartupProgressDialog::kTimerId);
    EXPECT_TRUE(dialog.isVisible());
    // Armed after the first tick: closes on the next tick.
    dialog.SetPosition(2);
    EXPECT_TRUE(dialog.isVisible());
    // One tick had passed when position 2 was set, so the countdown stands at 2 - 500 = -498 and
    // this tick ends it.
    dialog.OnTimer(CStartupProgressDialog::kTimerId);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.isClosedForGood());
    EXPECT_EQ(startupProgress(), nullptr) << "the closed window no longer takes steps";
}

// No tick has run when position 2 is set, so the countdown alone would need two more ticks. The
// click closes the window without waiting for them.
TEST(StartupWindow, ClickAfterTheEndOfStartUpClosesAtOnce)
{
    CStartupProgressDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.SetPosition(2);
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.picture(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

// Tests the closing rule without a window. A position that is not negative arms the rule, less 500
// for each tick already passed; after that each tick takes off one, and the rule closes at zero or
// below. With 3 ticks before and position 1502, 1502 - 1500 leaves 2, so the second tick closes;
// with 1600, 100 are left and ten ticks are not enough.
TEST(StartupWindow, CloseRule)
{
    struct Case {
        int ticksBefore;
        int position;
        int ticksToClose; // 0: never within 10 ticks
    } cases[] = {
        {0, 2, 2},      // 2 before the first tick: 1, then 0
        {1, 2, 1},      // after the first tick: 2 - 500 at once
        {1, 499, 1},    // works out at -1 and is still armed
        {0, 0, 1},
        {0, -5, 0},     // negative positions are ignored
        {3, 1502, 2},   // the countdown drops by one a tick, not by 500
        {3, 1600, 0},
    };
    for (const Case& c : cases) {
        CStartupCloseRule rule;
        for (int i = 0; i < c.ticksBefore; ++i)
            EXPECT_FALSE(rule.tick());
        // Before a position is set a click is refused, however many ticks have passed.
        EXPECT_FALSE(rule.click());
        rule.setPosition(c.position);
        // The click only reports whether the rule is armed. It does not use up the countdown, so
        // the ticks counted below still give the table's numbers.
        EXPECT_EQ(rule.click(), c.position >= 0);
        // Stays 0 when ten ticks pass without closing, which matches the 0 in the table; otherwise
        // the loop stops at the first tick that closes.
        int closedAt = 0;
        for (int i = 1; i <= 10 && !closedAt; ++i)
            if (rule.tick())
                closedAt = i;
        EXPECT_EQ(closedAt, c.ticksToClose) << c.ticksBefore << " " << c.position;
    }
}

TEST(DirectXWarning, Texts)
{
    EXPECT_TRUE(BuildDirectXWarningText(true, true).isEmpty());
    EXPECT_EQ(BuildDirectXWarningText(true, false),
              QStringLiteral("Die Tonausgabe (ALSA) konnte nicht initialisiert werden!\n"
                             "Es kann kein Ton wiedergegeben werden.\n"
                             "Bitte ueberpruefen Sie Ihre Soundkarte und die ALSA-Einstellungen."));
    EXPECT_EQ(BuildDirectXWarningText(false, true),
              QStringLiteral("Die Bildausgabe konnte nicht initialisiert werden!\n"
                             "Die beschleunigte Bildausgabe fuer MPEG ist nicht aktiv.\n"));
    EXPECT_EQ(BuildDirectXWarningText(false, false),
              QStringLiteral("Weder die Bildausgabe noch die Tonausgabe (ALSA) konnten initialisiert werden!\n"
                             "Die beschleunigte Bildausgabe fuer MPEG ist nicht aktiv.\n"
                             "Es kann kein Ton wiedergegeben werden.\n"
                             "Bitte ueberpruefen Sie die Bildausgabe und die Tonausgabe (ALSA)."));
}

// No translation table names DirectX: every text of the warning is in every
// table and speaks of what Linux has.
TEST(DirectXWarning, EveryTableNamesTheSoundOutput)
{
    // The table is loaded into the shared instance, and the warning text is built from whichever
    // language is loaded at that moment.
    for (const std::string& language : CTranslationTable::builtInLanguages()) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(CTranslationTable::instance().load(language.c_str(), nullptr));
        // The three combinations with something missing; with both present the text is empty. The
        // sound output must be named exactly when sound is missing, hence the comparison with
        // !sound.
        for (const auto& [picture, sound] : {std::pair{true, false}, {false, true}, {false, false}}) {
            const QString text = BuildDirectXWarningText(picture, sound);
            EXPECT_FALSE(text.contains(QStringLiteral("DirectX"))) << text.toStdString();
            EXPECT_EQ(text.contains(QStringLiteral("ALSA")), !sound) << text.toStdString();
        }
    }
    // Puts German back, since other tests compare literal German texts.
    CTranslationTable::instance().load("Deutsch", nullptr);
}

TEST_F(SettingsTree, WarningShowsOnlyWhatIsMissing)
{
    // Bit 0 of the state suppresses the warning, so it has to be clear or the second dialog would
    // not appear either.
    setState(0);
    {
        CDirectXWarningDialog nothingMissing;
        // 1 is the result when no window was opened. A warning that was shown ends with 2, even
        // when its OK button closed it.
        EXPECT_EQ(nothingMissing.DoModal(), 1);
        EXPECT_FALSE(nothingMissing.wasShown());
    }
    CDirectXWarningDialog dialog;
    dialog.soundAvailable = false;
    QString shown;
    onModal<CDirectXWarningDialog>([&](CDirectXWarningDialog* d) {
        shown = d->messageLabel()->text();
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(dialog.wasShown());
    // Two line breaks make three lines, the text for missing sound alone; the wording for both
    // outputs missing would have four.
    EXPECT_EQ(shown.split(QLatin1Char('\n')).size(), 3);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Die Tonausgabe (ALSA)")));
    EXPECT_EQ(getState(), 0) << "without the check box nothing is stored";
}

TEST_F(SettingsTree, CheckBoxStoresTheStateAndSuppressesTheNextWarning)
{
    setState(0);
    CDirectXWarningDialog dialog;
    dialog.directDrawAvailable = false;
    dialog.soundAvailable = false;
    onModal<CDirectXWarningDialog>([](CDirectXWarningDialog* d) {
        d->checkBox()->setChecked(true);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_EQ(getState(), 1);
    // Both outputs are still missing, so only the stored state can keep this second warning away.
    CDirectXWarningDialog next;
    next.directDrawAvailable = false;
    next.soundAvailable = false;
    EXPECT_EQ(next.DoModal(), 1);
    EXPECT_FALSE(next.wasShown()) << "bit 0 of the state suppresses it";
    // Escape takes the same path as the button.
    setState(2);
    // State 2 has bit 0 clear, so this warning still appears.
    CDirectXWarningDialog escaped;
    escaped.soundAvailable = false;
    onModal<CDirectXWarningDialog>([](CDirectXWarningDialog* d) {
        d->checkBox()->setChecked(true);
        QTest::keyClick(d, Qt::Key_Escape);
    });
    EXPECT_EQ(escaped.DoModal(), 2);
    // The ticked box writes 1 over the old 2; the values are not combined to 3.
    EXPECT_EQ(getState(), 1);
}

// The choice is -1 until the dialog is opened, 0 once it is up, and then the index of the checked
// radio button. OK returns 1 and Cancel returns 2.
TEST(LeaveMenu, ChoiceStartsAtZeroAndFollowsTheRadios)
{
    CLeaveMenuDialog dialog;
    EXPECT_EQ(dialog.choice(), -1);
    // Starts at a value the dialog does not report here, so a timer that never ran cannot pass for
    // a choice of -1 or 0.
    int seenChoice = -2;
    onModal<CLeaveMenuDialog>([&](CLeaveMenuDialog* d) {
        seenChoice = d->choice();
        d->radio(1)->setChecked(true);
        QTest::mouseClick(d->okButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_EQ(seenChoice, 0);
    EXPECT_EQ(dialog.choice(), 1);
    CLeaveMenuDialog cancelled;
    onModal<CLeaveMenuDialog>([](CLeaveMenuDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); });
    EXPECT_EQ(cancelled.DoModal(), 2);
}

namespace {

// Stands in for the program's plug-in list: a test fills the public vector, and the about box gets
// a copy through the interface. The tests create it before the dialog and so keep it alive longer.
class Listing : public IPluginListing {
public:
    std::vector<PluginDescription> plugins;
    std::vector<PluginDescription> activePlugins() const override { return plugins; }
};

} // namespace

TEST(AboutBox, PluginSection)
{
    Listing none;
    CAboutDlg empty(&none, QStringLiteral("4.2.17.3"));
    EXPECT_EQ(empty.versionText(), QStringLiteral("Trevalis Pro Version 4.2.17.3"));
    EXPECT_EQ(empty.versionLabel()->text(), empty.versionText());
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Info ueber Trevalis Pro"));
    EXPECT_FALSE(empty.infoField()->toPlainText().contains(QStringLiteral("Plugins")));
    // A null listing is allowed and gives an empty text, with neither the separator line nor a
    // plug-in heading.
    CAboutDlg noListing(nullptr);
    EXPECT_TRUE(noListing.infoText().isEmpty());

    Listing two;
    two.plugins = {{"Kassenanbindung", "1.0.2"}, {"Zutritt", "3.1"}};
    CAboutDlg dialog(&two, QStringLiteral("4.2.17.3"));
    // The section is a line break, 74 dashes, the heading with the number of plug-ins, then one
    // line for each in listing order.
    const QString expect = QStringLiteral("\n") + QString(74, QLatin1Char('-'))
                           + QStringLiteral("\nAktive Plugins (2):\nKassenanbindung  ( 1.0.2 )\nZutritt  ( 3.1 )\n");
    EXPECT_EQ(dialog.infoText(), expect);
    EXPECT_EQ(dialog.infoField()->toPlainText(), expect);

    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    CAboutDlg english(&two, QStringLiteral("4"));
    // German is back before the checks, yet the English texts are still expected: the dialog takes
    // its texts when it is constructed and does not follow later table changes.
    CTranslationTable::instance().load("Deutsch", nullptr);
    EXPECT_EQ(english.windowTitle(), QStringLiteral("About Trevalis Pro"));
    EXPECT_TRUE(english.infoText().contains(QStringLiteral("Active plug-ins (2):")));
}

// The default host opens nothing: it answers cancel or null, notes the name of the call and leaves
// the caller's variables as they were.
TEST(DialogHost, DefaultsRecordAndCancel)
{
    IDialogHost& host = dialogHost();
    // The host is shared by the whole process, so calls noted by earlier tests are dropped before
    // the list is compared.
    host.clearDefaultCalls();
    int device = 5;
    EXPECT_EQ(host.chooseScsiDevice(device), kDialogCancel);
    EXPECT_EQ(device, 5);
    RecorderChoice choice;
    EXPECT_EQ(host.chooseRecorder(true, choice), kDialogCancel);
    std::string preset;
    EXPECT_EQ(host.presets(1, preset), kDialogCancel);
    EXPECT_EQ(host.createListView(), nullptr);
    int menuChoice = -1;
    EXPECT_EQ(host.leaveMenu(nullptr, menuChoice), kDialogCancel);
    EXPECT_EQ(menuChoice, -1);
    EXPECT_EQ(host.startupWindow("Version 4"), nullptr);
    EXPECT_EQ(host.defaultCalls(), (std::vector<std::string>{"chooseScsiDevice", "chooseRecorder", "presets",
                                                             "createListView", "leaveMenu", "startupWindow"}));

    // An installed host answers its own dialogs and leaves the rest to the defaults.
    class Host : public IDialogHost {
    public:
        int login(std::string& user, std::string& password) override
        {
            user = "admin";
            password = "x";
            return kDialogOk;
        }
    } mine;
    // The host is installed by pointer and lives on this test's stack, so it has to be taken out
    // again before the test returns.
    setDialogHost(&mine);
    std::string user, password;
    EXPECT_EQ(dialogHost().login(user, password), kDialogOk);
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(dialogHost().protocol(), kDialogCancel);
    // Only the call that fell through is noted, and in the installed object's own list; login was
    // answered by the override and leaves no entry.
    EXPECT_EQ(mine.defaultCalls(), std::vector<std::string>{"protocol"});
    setDialogHost(nullptr);
}

// The program's host opens its own windows: each call reaches the real
// dialog and none falls to the defaults, which answer "cancel" unseen.
TEST_F(SettingsTree, TheProgramsHostOpensItsOwnWindows)
{
    // Keeps bit 0 clear, since a suppressed start-up warning would open no window to answer.
    setState(0);
    CPrintDialogHost host;
    int choice = -1;
    RecorderCredentials credentials;
    StartupWarning warning;
    warning.soundAvailable = false;
    struct Case {
        const char* name;
        // Blocks until the dialog is closed, so the answer has to be queued before this is called.
        std::function<int()> open;
        // Answers the dialog; false when it is not the expected one.
        std::function<bool(QWidget*)> answer;
        // What open must return. The start-up warning gives kIdCancel although its OK button is
        // clicked, as that dialog ends with the same code either way.
        int result;
    } cases[] = {
        {"about", [&] { return host.about(nullptr); },
         [](QWidget* w) {
             auto* d = dynamic_cast<CAboutDlg*>(w);
             if (d)
                 QTest::mouseClick(d->okButton(), Qt::LeftButton);
             return d != nullptr;
         },
         kDialogOk},
        {"message", [&] { return host.message("Weiter?", "Frage", kMbYesNo | kMbIconQuestion); },
         [](QWidget* w) {
             auto* d = dynamic_cast<CMessageDialog*>(w);
             if (d)
                 QTest::mouseClick(d->noButton(), Qt::LeftButton);
             return d != nullptr;
         },
         kIdNo},
        {"leave menu", [&] { return host.leaveMenu(nullptr, choice); },
         [](QWidget* w) {
             auto* d = dynamic_cast<CLeaveMenuDialog*>(w);
             if (d) {
                 d->radio(1)->setChecked(true);
                 QTest::mouseClick(d->okButton(), Qt::LeftButton);
             }
             return d != nullptr;
         },
         kDialogOk},
        {"recorder password", [&] { return host.recorderPassword(nullptr, 0, credentials, "Rec"); },
         [](QWidget* w) {
             auto* d = dynamic_cast<CRecorderPasswordDlg*>(w);
             if (d) {
                 d->passwordEdit()->setText(QStringLiteral("pw"));
                 d->accept();
             }
             return d != nullptr;
         },
         kDialogOk},
        {"start-up warning", [&] { return host.startupWarning(warning); },
         [](QWidget* w) {
             auto* d = dynamic_cast<CDirectXWarningDialog*>(w);
             if (d)
                 QTest::mouseClick(d->okButton(), Qt::LeftButton);
             return d != nullptr;
         },
         CDirectXWarningDialog::kIdCancel},
    };
    for (const Case& c : cases) {
        bool answered = false;
        // Queued before open() so that it runs in the dialog's loop. A window of the wrong type is
        // closed here, so the case fails instead of blocking the run; with no modal window the
        // cast in answer yields null and the case counts as unanswered.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            answered = c.answer(modal);
            if (!answered && modal)
                modal->close();
        });
        EXPECT_EQ(c.open(), c.result) << c.name;
        EXPECT_TRUE(answered) << c.name;
    }
    // The host hands results back through the caller's variables: the second radio button, the
    // typed password and the note that the warning was on screen.
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(credentials.password, "pw");
    EXPECT_TRUE(warning.shown);

    // The start-up window is not modal, so it needs no timer; the caller owns it and it goes away
    // with the pointer.
    std::unique_ptr<IStartupWindow> window = host.startupWindow("Version 4");
    auto* startup = dynamic_cast<CStartupProgressDialog*>(window.get());
    ASSERT_NE(startup, nullptr);
    ASSERT_TRUE(window->Create());
    EXPECT_EQ(startup->versionLabel()->text(), QStringLiteral("Version 4"));
    // An empty list proves that no call above was answered by a default.
    EXPECT_TRUE(host.defaultCalls().empty());
}

// The warning's left picture is a drawing of its own, not a placeholder of
// a few flat colours.
TEST(DirectXWarning, PictureIsARealPicture)
{
    CDirectXWarningDialog dialog;
    // The picture label has no accessor here and is found by its object name.
    auto* picture = dialog.findChild<QLabel*>(QStringLiteral("509"));
    ASSERT_NE(picture, nullptr);
    const QImage image = picture->pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(48, 96));
    // A set keeps each colour once, so its size is the number of different colours among the 48 x
    // 96 pixels.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16);
}

// A stop signal while the warning waits for the user closes it; a warning
// asked for after the signal is not shown at all.
TEST_F(SettingsTree, StopRequestClosesTheWarningAndKeepsNewOnesAway)
{
    setState(0);
    CDirectXWarningDialog dialog;
    dialog.soundAvailable = false;
    bool wasUp = false;
    onModal<CDirectXWarningDialog>([&](CDirectXWarningDialog* d) {
        wasUp = d->isVisible();
        // The request is made from inside the dialog's own event loop, and nothing is clicked:
        // only the stop can end DoModal here.
        RequestProgramStop();
    });
    EXPECT_EQ(dialog.DoModal(), 2);
    EXPECT_TRUE(wasUp);
    EXPECT_FALSE(dialog.isVisible());
    // The program tells a warning shown after the signal that it stops.
    CDirectXWarningDialog later;
    later.soundAvailable = false;
    // The flag is still set from the first part and is handed to the dialog through this field;
    // DoModal then returns 1 without showing it, as for a suppressed warning.
    later.programStopping = ProgramStopRequested();
    EXPECT_EQ(later.DoModal(), 1);
    EXPECT_FALSE(later.wasShown());
    // The stop flag outlives the test. Left set, it would close the modal dialogs of later tests
    // before they could be answered.
    ResetProgramStop();
}

// A modal dialog that another part opens after the signal closes at once
// instead of waiting for a click.
TEST(StopRequest, AModalWindowOpenedAfterTheSignalClosesItself)
{
    RequestProgramStop();
    CLeaveMenuDialog question;
    // No timer answers this dialog, so a stop that failed to close it would leave the test
    // waiting. The result is the one the Cancel button gives.
    EXPECT_EQ(question.DoModal(), 2);
    EXPECT_FALSE(question.isVisible());
    ResetProgramStop();
}

// After the signal, a failed save at exit is told on standard error only:
// no box waits for a click.
TEST(StopRequest, MessagesAfterTheSignalShowNoBox)
{
    CQtMessagePresenter presenter;
    RequestProgramStop();
    bool boxShown = false;
    // Runs only if something processes events. Should a box open after all, its loop fires this,
    // which notes the box and closes it so that the test fails instead of hanging.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            boxShown = true;
            modal->close();
        }
    });
    // Captures standard error only around the call, so the text checked below comes from
    // showMessage.
    testing::internal::CaptureStderr();
    const MsgAnswer answer = showMessage("Einstellungen konnten nicht gespeichert werden!", "Fehler",
                                         MsgButtons::eOk, MsgIcon::eError);
    const std::string told = testing::internal::GetCapturedStderr();
    ResetProgramStop();
    // Without a box no event loop has run yet and the timer is still waiting. It is let run here,
    // while boxShown, which it holds by reference, still exists.
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, MsgAnswer::eOk);
    EXPECT_FALSE(boxShown);
    EXPECT_NE(told.find("Einstellungen konnten nicht gespeichert werden!"), std::string::npos) << told;
}

}  // namespace app_dialogs_test
