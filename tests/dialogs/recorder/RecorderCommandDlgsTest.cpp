// The recorder clock, restart and file dialogs against a split folder that
// a test answers the way the split's communication thread does.
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingPresenter.h"
#include "SplitOpsFixture.h"
#include "support/qt/DialogClicks.h"
#include "ui/DialogHost.h"
#include "core/services/EventLogHook.h"
#include "core/data/TimeStamp.h"
#include "dialogs/recorder/RecorderCommandDlgs.h"
#include "windowing/QtWindowPoster.h"
#include "support/TestSupport.h"
#include <QProgressBar>
#include <QSpinBox>
#include "dialogs/recorder/RecorderDataRequestDlg.h"

namespace recorder_command_dlgs_test {

namespace {

using namespace ox;
using Commands = std::vector<std::pair<int32_t, int32_t>>;

// Plays the other side of the dialogs: a test lets a dialog send its command, checks what ops
// recorded, then writes the answer into split 0. Commands appear in ops.currentCommands as pairs
// of number and argument, message boxes in presenter, and event log lines in log.
class RecorderCommandTest : public dialogtest::SplitTreeFixture {
protected:
    void SetUp() override
    {
        SplitTreeFixture::SetUp();
        // Two splits exist so that a command going to more than the current one would show up in
        // ops.commands.
        makeSplits(2);
        entry = recorder("Lager");
        setSplitInt(0, "State", 1);
        setSplitText(0, "Connection/Name", "Lager");
        // Log lines are kept as kind, blank, text. The writer captures this fixture.
        setEventLogWriter([this](const char* kind, const char* text) { log.push_back(std::string(kind) + " " + text); });
    }
    // The writer is global and refers to this fixture's log, so it must be taken out before the
    // fixture goes away.
    void TearDown() override { setEventLogWriter({}); }
    // The answer of the communication thread: a value set and delivered.
    void answerInt64(const char* path, int64_t value)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        // Sets and marks the value in one call; the flush then delivers it to the observers.
        splitValue(0, path)->setInt64Notify(value);
        tree.flushChanges();
    }
    void answerBytes(const char* path, const std::string& bytes)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* n = splitValue(0, path);
        // The length is passed along, so zero bytes inside the content survive. Setting raw bytes
        // is followed by a separate notification, unlike the integer case above.
        n->setRaw(bytes.data(), static_cast<int32_t>(bytes.size()));
        n->notifyChanged();
        tree.flushChanges();
    }

    CQtWindowPoster poster;
    CTreeNode* entry = nullptr;
    std::vector<std::string> log;
    // Gives the prepared answers to questions and records the boxes shown, so no test has to wait
    // for a user.
    dialogtest::RecordingPresenter presenter;
};

TEST_F(RecorderCommandTest, ClockPollsAndIsFilledByTheFirstAnswerOnly)
{
    CDialogSetRecorderTime dlg(tree, ops);
    dlg.OnInitDialog();
    // Opening the dialog already asks once, before the first tick.
    EXPECT_EQ(ops.currentCommands, (Commands{{28, 0}}));
    EXPECT_TRUE(dlg.pollTimer()->isActive());
    EXPECT_EQ(dlg.pollTimer()->interval(), 500);
    dlg.OnTimer();
    dlg.OnTimer();
    // One request from opening plus one for each of the two ticks.
    EXPECT_EQ(ops.currentCommands.size(), 3u);
    EXPECT_FALSE(dlg.datePicker()->isEnabled());
    // The tree counts milliseconds from an earlier epoch than Unix, so the offset is added to the
    // Unix value.
    const int64_t first = QDateTime(QDate(2026, 5, 4), QTime(13, 14, 15)).toMSecsSinceEpoch() + CTimeStamp::kUnixEpochMs;
    answerInt64("MoxialData/KestTime", first);
    // The pickers stay locked until an answer arrives. It reaches the dialog through the window
    // poster, so the test waits for it.
    ASSERT_TRUE(oxtest::eventually([&] { return dlg.datePicker()->isEnabled(); }));
    EXPECT_EQ(dlg.datePicker()->date(), QDate(2026, 5, 4));
    EXPECT_EQ(dlg.timePicker()->time(), QTime(13, 14, 15));
    EXPECT_EQ(dlg.recorderTimeText()->text().right(8), QStringLiteral("13:14:15"));
    // One hour later in milliseconds: the text moves from 13:14:15 to 14:14:15 while the pickers
    // stay.
    answerInt64("MoxialData/KestTime", first + 3600000);
    ASSERT_TRUE(oxtest::eventually([&] { return dlg.recorderTimeText()->text().right(8) == QStringLiteral("14:14:15"); })) << ::testing::PrintToString(dlg.recorderTimeText()->text().right(8));
    EXPECT_EQ(dlg.timePicker()->time(), QTime(13, 14, 15)); // the pickers keep the first answer
    EXPECT_TRUE(ops.commands.empty()); // nothing to the other selected splits
}

TEST_F(RecorderCommandTest, SettingTheClockSendsTheTimeAndLogsAfterTheWaits)
{
    CDialogSetRecorderTime dlg(tree, ops);
    dlg.OnInitDialog();
    // The event loop runs during the waits below, and a poll firing then would add its own command
    // to the list that is compared.
    dlg.pollTimer()->stop();
    ops.currentCommands.clear();
    // The real clock is used, so the time sent can be checked only against readings taken before
    // and after.
    const int64_t before = NowMs();
    dlg.OnSetSystemTime();
    EXPECT_TRUE(ops.currentCommands.empty()); // after the first wait
    // Waiting for the log line is enough, because the command has been sent by the time it is
    // written.
    ASSERT_TRUE(oxtest::eventually([&] { return log.size() == 1u; })) << ::testing::PrintToString(log.size());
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
        int32_t mode;   // -1: nothing sent
        bool accepted;
    };
    // The three kinds map to the modes 0, 1 and 4. Kind 1 runs twice, to show that answering no
    // sends nothing and leaves the dialog open.
    const Case cases[] = {
        {false, 0, MsgAnswer::eYes, 0, true},   {true, 0, MsgAnswer::eYes, 0, true},
        {true, 1, MsgAnswer::eNo, -1, false},   {true, 1, MsgAnswer::eYes, 1, true},
        {true, 2, MsgAnswer::eYes, 4, true},
    };
    for (const Case& c : cases) {
        ops.currentCommands.clear();
        // A value that no case sends, so an untouched mode can be told from a mode of 0.
        setSplitInt(0, "MoxialData/RestartMode", -7);
        CDialogRecorderRestart dlg(tree, ops);
        // Replaced before OnInitDialog, where the two further kinds are hidden from a user without
        // the right.
        dlg.hasRight = [&](const char*) { return c.right; };
        dlg.OnInitDialog();
        // The dialog is never shown, so isVisible would be false in any case; isHidden reports the
        // explicit hiding.
        EXPECT_EQ(dlg.kindButton(1)->isHidden(), !c.right);
        EXPECT_EQ(dlg.kindButton(2)->isHidden(), !c.right);
        dlg.kindButton(c.kind)->setChecked(true);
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

TEST_F(RecorderCommandTest, FixedFileNamesByProtocolVersion)
{
    // The names change at protocol version 20: 19 still gives the old one.
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(3, 19), "tank.par");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(3, 20), "recorder.cfg");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(4, 19), "protocol.txt");
    EXPECT_EQ(CDialogRecorderFiles::FixedRecorderFile(4, 20), "MPGProtocol.log");
    for (int32_t version : {19, 20}) {
        setInt(entry, "ProtocolVersion", version);
        CDialogRecorderFiles dlg(tree, ops);
        // Kind 3 has a fixed file on the recorder, so its path is filled in from the entry's
        // ProtocolVersion and can't be edited.
        ASSERT_TRUE(dlg.OnInitDialog(3));
        EXPECT_EQ(dlg.recorderPath()->text().toStdString(), version == 19 ? "tank.par" : "recorder.cfg");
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
    // The explicit length of 9 keeps the zero byte in the middle and what follows it; without it
    // the string would end after "conf".
    const std::string bytes("conf\0ig\xff\n", 9);
    for (const Case& c : {Case{bytes, true, nullptr}, Case{"", false, "Die Datei konnte nicht vom Rekorder uebertragen werden."}}) {
        const std::string local = dir.file(c.accepted ? "geholt.cfg" : "leer.cfg");
        ops.currentCommands.clear();
        presenter.boxes.clear();
        CDialogRecorderFiles dlg(tree, ops);
        ASSERT_TRUE(dlg.OnInitDialog(1));
        dlg.recorderPath()->setText(QStringLiteral("/etc/x.cfg"));
        dlg.localPath()->setText(QString::fromStdString(local));
        // Fetching doesn't close the dialog yet: it sends the command and waits for the file's
        // content.
        dlg.accept();
        EXPECT_TRUE(dlg.waiting());
        EXPECT_EQ(ops.currentCommands, (Commands{{30, 0}}));
        EXPECT_EQ(splitText(0, "MoxialData/PathSource"), "/etc/x.cfg");
        answerBytes("MoxialData/ReceivedFile", c.answer);
        ASSERT_TRUE(oxtest::eventually([&] { return !dlg.waiting(); }));
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(oxtest::readFileString(local), bytes);
            EXPECT_TRUE(presenter.boxes.empty());
        } else {
            // An empty answer means failure, and no empty file is left behind.
            EXPECT_FALSE(std::filesystem::exists(local));
            ASSERT_EQ(presenter.boxes.size(), 1u);
            EXPECT_EQ(presenter.boxes[0].text, c.message);
        }
    }
    // The log isn't cleared between the cases, so finding the success of the first as the last
    // line shows that the failed fetch wrote none.
    EXPECT_EQ(log.back(), "INF Vom Rekorder Lager wurde die Datei /etc/x.cfg geholt");
}

TEST_F(RecorderCommandTest, SendingAndMissingPathsAndNoRecorder)
{
    CDialogRecorderFiles dlg(tree, ops);
    // Kind 0 sends a file to the recorder. The paths are checked one after the other, the
    // recorder's first, and no command goes out until both are filled.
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
    // Sending accepts at once, whereas fetching waits for an answer.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ops.currentCommands, (Commands{{31, 0}}));
    // The source is now the local file and the target the recorder's path; when fetching, the
    // recorder's path was the source.
    EXPECT_EQ(splitText(0, "MoxialData/PathSource"), "/l/quelle");
    EXPECT_EQ(splitText(0, "MoxialData/PathTarget"), "/r/ziel");
    EXPECT_EQ(log.back(), "INF Zum Rekorder Lager wurde die Datei /l/quelle (dort als /r/ziel )uebertragen");

    setSplitInt(0, "State", 0);
    CDialogRecorderFiles none(tree, ops);
    // Without a connected recorder the call must come back with cancel by itself, as nothing here
    // would close a modal dialog.
    EXPECT_EQ(none.DoModalFor(3), kDialogCancel);
}

} // namespace

namespace {

// Gives the recorder four tracks with the ids 11 to 14 and adds the helpers for answering
// deletions.
class TrackDialogTest : public RecorderCommandTest {
protected:
    void SetUp() override
    {
        RecorderCommandTest::SetUp();
        track(entry, "Anna", 11);
        track(entry, "Berta", 12);
        track(entry, "Carla", 13);
        track(entry, "Dora", 14);
    }
    // Replaces the selection. The names must exist in the list, since the first match is used
    // unchecked.
    void selectRows(QListWidget* list, std::initializer_list<const char*> names)
    {
        list->clearSelection();
        for (const char* name : names)
            list->findItems(QString::fromLatin1(name), Qt::MatchExactly).front()->setSelected(true);
    }
    // The id the dialog wrote for its latest deletion.
    int32_t sentTrack()
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return splitValue(0, "MoxialData/TrackID")->getInt();
    }
    // Answers one deletion: 1 for deleted, 0 for refused.
    void answerDelete(int32_t result)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        splitValue(0, "MoxialData/TrackDeleteResult")->setIntNotify(result);
        tree.flushChanges();
    }
    // Counts the delete commands sent so far, which shows how far the chain has come.
    int deletes() const
    {
        return static_cast<int>(std::count(ops.currentCommands.begin(), ops.currentCommands.end(),
                                           std::pair<int32_t, int32_t>{35, 0}));
    }
};

TEST_F(TrackDialogTest, DeletionIsAChainInListOrder)
{
    // The results are given in the order of the commands; one 0 among them changes the closing
    // message.
    struct Case {
        std::vector<int32_t> results;
        const char* message;
    };
    const Case cases[] = {
        {{1, 1, 1}, "Die gewaehlten Spuren wurden erfolgreich geloescht."},
        {{1, 0, 1}, "Nicht alle gewaelten Spuren konnten geloescht werden!"},
    };
    for (const Case& c : cases) {
        ops.currentCommands.clear();
        presenter.boxes.clear();
        CDialogRecorderDeleteTrack dlg(tree, ops);
        dlg.OnInitDialog();
        EXPECT_EQ(ops.currentCommands, (Commands{{41, 0}}));
        ASSERT_EQ(dlg.list()->count(), 4);
        EXPECT_FALSE(dlg.deleteButton()->isEnabled());
        // Selected in mixed order on purpose: the ids below must come as 11, 13, 14, the order of
        // the list.
        selectRows(dlg.list(), {"Dora", "Anna", "Carla"});
        EXPECT_TRUE(dlg.deleteButton()->isEnabled());
        presenter.answers = {MsgAnswer::eYes};
        dlg.OnDelete();
        EXPECT_TRUE(dlg.busy());
        std::vector<int32_t> sent;
        // Each round finds exactly one more command than answers, takes its track id and answers
        // it. The next command may follow only after that answer.
        for (size_t i = 0; i < c.results.size(); ++i) {
            ASSERT_EQ(deletes(), static_cast<int>(i + 1)) << "one command at a time";
            sent.push_back(sentTrack());
            answerDelete(c.results[i]);
            // The last answer starts no further command, so there is nothing to wait for but the
            // end of busy below.
            if (i + 1 < c.results.size()) {
                ASSERT_TRUE(oxtest::eventually([&] { return deletes() == static_cast<int>(i + 2); })) << deletes();
            }
        }
        ASSERT_TRUE(oxtest::eventually([&] { return !dlg.busy(); }));
        EXPECT_EQ(sent, (std::vector<int32_t>{11, 13, 14}));
        ASSERT_EQ(presenter.boxes.size(), 2u); // the question and the summary
        EXPECT_EQ(presenter.boxes[1].text, c.message);
        // After the refused deletion the button stays enabled, after a full success it is
        // disabled.
        EXPECT_EQ(dlg.deleteButton()->isEnabled(), c.results[1] == 0);
        EXPECT_TRUE(ops.commands.empty());
    }
}

TEST_F(TrackDialogTest, EndWhileDeletingStopsTheQueue)
{
    CDialogRecorderDeleteTrack dlg(tree, ops);
    dlg.OnInitDialog();
    dlg.show();
    selectRows(dlg.list(), {"Anna", "Berta", "Carla"});
    presenter.answers = {MsgAnswer::eYes};
    dlg.OnDelete();
    ASSERT_EQ(deletes(), 1);
    // Ending during a deletion keeps the dialog open until the running command is answered, but
    // drops the two tracks still queued.
    dlg.OnEnd();
    EXPECT_TRUE(dlg.isVisible());
    answerDelete(1);
    ASSERT_TRUE(oxtest::eventually([&] { return !dlg.busy(); }));
    EXPECT_EQ(deletes(), 1) << "queued tracks are not deleted after Beenden";
    ASSERT_EQ(presenter.boxes.size(), 2u);
    // The summary judges the deletions actually sent: one sent and one succeeded counts as
    // success.
    EXPECT_EQ(presenter.boxes[1].text, "Die gewaehlten Spuren wurden erfolgreich geloescht.");
    // With nothing running any more, the same call closes the dialog.
    dlg.OnEnd();
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(TrackDialogTest, TemporaryRecordingSkipsFlaggedTracks)
{
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* tracks = entry->child("TrackList");
        // Berta gets 17 and Dora 8. Berta alone is missing from the list below, so a flag value of
        // 8 doesn't exclude a track.
        tracks->childAt(1)->child("Flags")->setInt(16 | 1);
        tracks->childAt(3)->child("Flags")->setInt(8);
    }
    for (bool on : {true, false}) {
        CEnableTempTrackRecordingDlg dlg(tree, ops);
        dlg.switchOn = on;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.windowTitle(), on ? QStringLiteral("Aufzeichnung einer Spur temporaer aktivieren")
                                        : QStringLiteral("Aufzeichnung einer Spur temporaer deaktivieren"));
        EXPECT_FALSE(dlg.okButton()->isEnabled());
        {
            oxp::ScopedLock<CDataTree> lock(tree);
            // The name is the same as before. It is the notification from the track list that
            // makes the dialog ready, not a changed text.
            entry->child("TrackList")->childAt(0)->child("Name")->setTextNotify("Anna");
            tree.flushChanges();
        }
        ASSERT_TRUE(oxtest::eventually([&] { return dlg.okButton()->isEnabled(); }));
        QStringList names;
        for (int i = 0; i < dlg.list()->count(); ++i)
            names << dlg.list()->item(i)->text();
        EXPECT_EQ(names, (QStringList{QStringLiteral("Anna"), QStringLiteral("Carla"), QStringLiteral("Dora")}));
        // Row 1 is Carla, as Berta was skipped. The result must be her id 13 and not that of the
        // second track in the tree.
        dlg.list()->setCurrentRow(1);
        dlg.accept();
        EXPECT_EQ(dlg.chosenTrack, 13);
    }
}

} // namespace



namespace {

// Adds the answer the data request waits for.
class DataRequestTest : public RecorderCommandTest {
protected:
    void answer(int32_t initialized)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        // Written without a notification and before the one below, so that a dialog woken by
        // InvalidateMe already finds the new state.
        splitValue(0, "Connection/isInitialized")->setInt(initialized);
        splitValue(0, "InvalidateMe")->setIntNotify(1);
        tree.flushChanges();
    }
};

TEST_F(DataRequestTest, EndCodes)
{
    {
        ops.connectResult = false;
        CDialogRequestRecorderData dlg(tree, ops, "Lager");
        dlg.OnInitDialog();
        // The connection is tried on the first tick, not at opening, so a refusal shows up here.
        dlg.OnTimer();
        EXPECT_EQ(dlg.endCode(), CDialogRequestRecorderData::kConnectFailed);
        // ops is shared by the blocks of this test, and the following ones need a connection that
        // succeeds.
        ops.connectResult = true;
    }
    {
        CDialogRequestRecorderData dlg(tree, ops, "Lager");
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.tickTimer()->interval(), 300);
        // The ticks are called directly, so no real time passes. After 100 of them the request is
        // still running; the next one gives up, which at 300 ms each is about 30 seconds.
        for (int tick = 0; tick < 100; ++tick)
            dlg.OnTimer();
        EXPECT_EQ(dlg.endCode(), 0);
        EXPECT_EQ(dlg.progress()->value(), 98);
        dlg.OnTimer();
        EXPECT_EQ(dlg.endCode(), CDialogRequestRecorderData::kNoAnswer);
        EXPECT_EQ(dlg.progress()->value(), 99);
    }
    // The end code depends on isInitialized when the answer arrives: 1 ends with 1, and 0 ends
    // with 8.
    for (const auto& [initialized, code] : {std::pair{1, 1}, std::pair{0, 8}}) {
        CDialogRequestRecorderData dlg(tree, ops, "Lager");
        dlg.OnInitDialog();
        dlg.OnTimer();
        // A single tick connects and writes the request into split 0, both the command and its
        // mode.
        EXPECT_EQ(splitInt(0, "Command"), 53);
        EXPECT_EQ(splitInt(0, "MoxialData/InvalidateMode"), 5);
        answer(initialized);
        ASSERT_TRUE(oxtest::eventually([&] { return dlg.endCode() != 0; }));
        EXPECT_EQ(dlg.endCode(), code);
        // Puts the answer back, so the second round starts from the same state as the first.
        setSplitInt(0, "InvalidateMe", 0);
    }
    EXPECT_EQ(ops.connects.front(), (std::pair<int, std::string>{0, "Lager"}));
}

TEST_F(DataRequestTest, CancelResetsAndDisconnectsOnlySplitZero)
{
    CDialogRequestRecorderData dlg(tree, ops, "Lager");
    dlg.OnInitDialog();
    // Opening the dialog selects split 0 alone, so the request and the later disconnect concern
    // that split.
    EXPECT_EQ(ops.selected, std::vector<int>{0});
    dlg.OnTimer();
    // Cancelling after the request went out takes back the command and the mode, then disconnects
    // split 0.
    dlg.reject();
    EXPECT_EQ(dlg.endCode(), CDialogRequestRecorderData::kCancelled);
    EXPECT_EQ(splitInt(0, "Command"), 0);
    EXPECT_EQ(splitInt(0, "MoxialData/InvalidateMode"), 0);
    EXPECT_EQ(ops.disconnects, std::vector<int>{0});
    EXPECT_TRUE(ops.commands.empty());
}

TEST(RecorderPassword, EditRules)
{
    CDialogRecorderPassword dlg;
    dlg.show();
    // The group box stops at its maximum, so 7 becomes 3 both in the box and in the stored group.
    dlg.groupBox()->setValue(7);
    EXPECT_EQ(dlg.group, 3);
    EXPECT_EQ(dlg.groupBox()->value(), 3);
    // Blanks don't count as input for the confirmation.
    QTest::keyClicks(dlg.confirmationEdit(), QStringLiteral("   "));
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    QTest::keyClicks(dlg.passwordEdit(), QStringLiteral(" ab "));
    // The stored password is trimmed, while the edit itself holds " ab ".
    EXPECT_EQ(dlg.password, "ab");
    QTest::keyClicks(dlg.confirmationEdit(), QStringLiteral("x"));
    // The fields now hold " ab " and "   x". The button reacts to there being text in them, not to
    // the two being equal.
    EXPECT_TRUE(dlg.okButton()->isEnabled());
}

} // namespace

}  // namespace recorder_command_dlgs_test
