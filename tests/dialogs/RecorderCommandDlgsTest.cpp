// The recorder clock, restart and file dialogs against a split folder that
// a test answers the way the split's communication thread does.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingPresenter.h"
#include "SplitOpsFixture.h"
#include "app/DialogHost.h"
#include "core/EventLogHook.h"
#include "core/TimeStamp.h"
#include "dialogs/RecorderCommandDlgs.h"
#include "platform/ui/QtWindowPoster.h"
#include "support/TestSupport.h"

namespace {

using namespace ox;
using Commands = std::vector<std::pair<int32_t, int32_t>>;

// Split 0 is connected to the recorder "Lager". Commands end up in the lists of ops, where the
// tests read them, and a recorder's reply is played by writing a value into the split folder with
// answerInt64 or answerBytes.
class RecorderCommandTest : public dialogtest::SplitTreeFixture {
protected:
    void SetUp() override
    {
        SplitTreeFixture::SetUp();
        makeSplits(2);
        entry = recorder("Lager");
        setSplitInt(0, "State", 1);
        setSplitText(0, "Connection/Name", "Lager");
        // Log entries are kept as kind, space and text, for example "INF ...", in the order
        // written.
        setEventLogWriter([this](const char* kind, const char* text) { log.push_back(std::string(kind) + " " + text); });
    }
    // The writer captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { setEventLogWriter({}); }
    // The answer of the communication thread: a value set and delivered.
    void answerInt64(const char* path, int64_t value)
    {
        // Set, notified and flushed under one lock, so the observers get the value as one change.
        oxp::ScopedLock<CDataTree> lock(tree);
        splitValue(0, path)->setInt64Notify(value);
        tree.flushChanges();
    }
    void answerBytes(const char* path, const std::string& bytes)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* n = splitValue(0, path);
        // The length is passed along, so zero bytes inside the answer survive. setRaw is followed
        // by its own notification, which setInt64Notify above already includes.
        n->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
        n->notifyChanged();
        tree.flushChanges();
    }

    CQtWindowPoster poster;
    CTreeNode* entry = nullptr;
    std::vector<std::string> log;
    dialogtest::RecordingPresenter presenter;
};

// Follows the clock dialog from opening through two polls to two answers. The label follows each
// answer, while the pickers are filled once so that later answers do not overwrite what the user
// is entering.
TEST_F(RecorderCommandTest, ClockPollsAndIsFilledByTheFirstAnswerOnly)
{
    CDialogSetRecorderTime dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_EQ(ops.currentCommands, (Commands{{28, 0}}));
    EXPECT_TRUE(dlg.pollTimer()->isActive());
    EXPECT_EQ(dlg.pollTimer()->interval(), 500);
    // Called directly instead of waiting for the timer: one command from opening plus two polls
    // gives the three expected below.
    dlg.OnTimer();
    dlg.OnTimer();
    EXPECT_EQ(ops.currentCommands.size(), 3u);
    EXPECT_FALSE(dlg.datePicker()->isEnabled());
    // Qt counts from the Unix epoch; adding kUnixEpochMs turns that into the time base of the
    // tree.
    const int64_t first = QDateTime(QDate(2026, 5, 4), QTime(13, 14, 15)).toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
    answerInt64("MoxialData/KestTime", first);
    // The dialog takes up the answer while events are processed, so the test retries instead of
    // checking at once.
    QTRY_VERIFY(dlg.datePicker()->isEnabled());
    EXPECT_EQ(dlg.datePicker()->date(), QDate(2026, 5, 4));
    EXPECT_EQ(dlg.timePicker()->time(), QTime(13, 14, 15));
    // Only the last eight characters, the time of day, are compared, which keeps the date format
    // out of the test.
    EXPECT_EQ(dlg.recorderTimeText()->text().right(8), QStringLiteral("13:14:15"));
    answerInt64("MoxialData/KestTime", first + 3600000);
    // Waiting for the label first proves that the second answer has arrived, so the picker check
    // after it means something.
    QTRY_COMPARE(dlg.recorderTimeText()->text().right(8), QStringLiteral("14:14:15"));
    EXPECT_EQ(dlg.timePicker()->time(), QTime(13, 14, 15)); // the pickers keep the first answer
    EXPECT_TRUE(ops.commands.empty()); // nothing to the other selected splits
}

TEST_F(RecorderCommandTest, SettingTheClockSendsTheTimeAndLogsAfterTheWaits)
{
    CDialogSetRecorderTime dlg(tree, ops);
    dlg.OnInitDialog();
    // A poll running during the waits would add its own command to the list, which must hold only
    // the one for setting the clock.
    dlg.pollTimer()->stop();
    ops.currentCommands.clear();
    // Together with the later NowMs() this brackets the moment of sending, so the test needs no
    // exact time.
    const int64_t before = NowMs();
    dlg.OnSetSystemTime();
    EXPECT_TRUE(ops.currentCommands.empty()); // after the first wait
    // The log entry is the last step, so once it is there the command and the value can be checked
    // without another wait.
    QTRY_COMPARE(log.size(), 1u);
    EXPECT_EQ(ops.currentCommands, (Commands{{29, 0}}));
    oxp::ScopedLock<CDataTree> lock(tree);
    const int64_t sent = splitValue(0, "MoxialData/KestTime")->getInt64();
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, NowMs());
    EXPECT_EQ(log[0], "INF Die Zeit von Rekorder Lager wurde gesetzt");
}

TEST_F(RecorderCommandTest, RestartKindsFollowTheRight)
{
    struct Case {
        bool right;
        int kind;
        MsgAnswer answer;
        // The mode is not the number of the button: kinds 0, 1 and 2 send 0, 1 and 4.
        int32_t mode;   // -1: nothing sent
        bool accepted;
    };
    // The first row shows that kind 0 works without the right; the eNo row shows that a refused
    // question sends nothing and leaves the dialog open.
    const Case cases[] = {
        {false, 0, MsgAnswer::eYes, 0, true},   {true, 0, MsgAnswer::eYes, 0, true},
        {true, 1, MsgAnswer::eNo, -1, false},   {true, 1, MsgAnswer::eYes, 1, true},
        {true, 2, MsgAnswer::eYes, 4, true},
    };
    for (const Case& c : cases) {
        ops.currentCommands.clear();
        // A value no kind sends, so an untouched mode can be told from a written 0.
        setSplitInt(0, "MoxialData/RestartMode", -7);
        CDialogRecorderRestart dlg(tree, ops);
        // Has to be set before OnInitDialog, which decides from it whether buttons 1 and 2 are
        // hidden.
        dlg.hasRight = [&](const char*) { return c.right; };
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.kindButton(1)->isHidden(), !c.right);
        EXPECT_EQ(dlg.kindButton(2)->isHidden(), !c.right);
        dlg.kindButton(c.kind)->setChecked(true);
        // The presenter gives this answer to the question raised by accept(), so no real box waits
        // for a user.
        presenter.answers = {c.answer};
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        if (c.mode < 0) {
            EXPECT_TRUE(ops.currentCommands.empty());
            EXPECT_EQ(splitInt(0, "MoxialData/RestartMode"), -7);
            continue;
        }
        EXPECT_EQ(ops.currentCommands, (Commands{{32, 0}}));
        EXPECT_EQ(splitInt(0, "MoxialData/RestartMode"), c.mode);
    }
    EXPECT_EQ(log.back(), "INF Der Rekorder Lager wurde neu gestartet");
}

// The names change between protocol versions 19 and 20, so both sides of that step are checked for
// kinds 3 and 4.
TEST_F(RecorderCommandTest, FixedFileNamesByProtocolVersion)
{
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(3, 19), "tank.par");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(3, 20), "recorder.cfg");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(4, 19), "protocol.txt");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(4, 20), "MPGProtocol.log");
    for (int32_t version : {19, 20}) {
        // Written before the dialog is opened, because OnInitDialog picks the file name from the
        // recorder's version.
        setInt(entry, "ProtocolVersion", version);
        CDialogRecorderFiles dlg(tree, ops);
        ASSERT_TRUE(dlg.OnInitDialog(3));
        EXPECT_EQ(dlg.recorderPath()->text().toStdString(), version == 19 ? "tank.par" : "recorder.cfg");
        // A fixed name is shown but cannot be edited.
        EXPECT_FALSE(dlg.recorderPath()->isEnabled());
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Konfiguration vom Rekorder empfangen"));
    }
}

TEST_F(RecorderCommandTest, FetchedFileIsWrittenWholeAndAnEmptyAnswerWritesNothing)
{
    oxtest::TempDir dir;
    struct Case {
        std::string answer;
        bool accepted;
        const char* message;
    };
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 4 + 1 + 2 + 1 + 1 = 9 bytes.
    const std::string bytes("conf\0ig\xff\n", 9);
    for (const Case& c : {Case{bytes, true, nullptr}, Case{"", false, "Die Datei konnte nicht vom Rekorder uebertragen werden."}}) {
        const std::string local = dir.file(c.accepted ? "geholt.cfg" : "leer.cfg");
        // Both rounds share the fixture, so what the first one sent and showed must be cleared.
        ops.currentCommands.clear();
        presenter.boxes.clear();
        CDialogRecorderFiles dlg(tree, ops);
        ASSERT_TRUE(dlg.OnInitDialog(1));
        dlg.recorderPath()->setText(QStringLiteral("/etc/x.cfg"));
        dlg.localPath()->setText(QString::fromStdString(local));
        dlg.accept();
        // accept() only sends the request here; the dialog stays open until the file arrives.
        EXPECT_TRUE(dlg.waiting());
        EXPECT_EQ(ops.currentCommands, (Commands{{30, 0}}));
        EXPECT_EQ(splitText(0, "MoxialData/PathSource"), "/etc/x.cfg");
        answerBytes("MoxialData/ReceivedFile", c.answer);
        QTRY_VERIFY(!dlg.waiting());
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(oxtest::readFileString(local), bytes);
            EXPECT_TRUE(presenter.boxes.empty());
        } else {
            // An empty answer counts as a failure and must not leave an empty file behind.
            EXPECT_FALSE(std::filesystem::exists(local));
            ASSERT_EQ(presenter.boxes.size(), 1u);
            EXPECT_EQ(presenter.boxes[0].text, c.message);
        }
    }
    // Read after the failed round as well, so an entry for the failure logged last would show
    // here.
    EXPECT_EQ(log.back(), "INF Vom Rekorder Lager wurde die Datei /etc/x.cfg geholt");
}

// The paths are checked in order, recorder first and then local, and nothing is sent until both
// are given.
TEST_F(RecorderCommandTest, SendingAndMissingPathsAndNoRecorder)
{
    CDialogRecorderFiles dlg(tree, ops);
    ASSERT_TRUE(dlg.OnInitDialog(0));
    dlg.accept();
    ASSERT_EQ(presenter.boxes.size(), 1u);
    EXPECT_EQ(presenter.boxes[0].text, "Sie muessen eine Datei am Rekorder angeben.");
    dlg.recorderPath()->setText(QStringLiteral("/r/ziel"));
    dlg.accept();
    EXPECT_EQ(presenter.boxes.back().text, "Sie muessen eine Datei am System angeben.");
    EXPECT_TRUE(ops.currentCommands.empty());
    dlg.localPath()->setText(QStringLiteral("/l/quelle"));
    dlg.accept();
    // Sending does not wait for an answer, unlike fetching: the dialog closes as soon as the
    // command is out.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ops.currentCommands, (Commands{{31, 0}}));
    // When sending, the source is the local file and the target the one on the recorder.
    EXPECT_EQ(splitText(0, "MoxialData/PathSource"), "/l/quelle");
    EXPECT_EQ(splitText(0, "MoxialData/PathTarget"), "/r/ziel");
    EXPECT_EQ(log.back(), "INF Zum Rekorder Lager wurde die Datei /l/quelle (dort als /r/ziel )uebertragen");

    // With state 0 the split no longer counts as connected, so DoModalFor gives up with cancel
    // instead of opening the dialog.
    setSplitInt(0, "State", 0);
    CDialogRecorderFiles none(tree, ops);
    EXPECT_EQ(none.DoModalFor(3), kDialogCancel);
}

} // namespace
