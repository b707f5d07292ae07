// The automatic backup window, offscreen over a settings tree: counts, result
// records, day marks across a clock change, the context commands with their
// questions, the result-file deletion rule and the documentation paths.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QLineEdit>
#include <QRadioButton>
#include <QWhatsThis>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <set>

#include "ui/DialogHost.h"
#include "ui/RecorderTreeCtrl.h"
#include "core/tree/TreeObserver.h"
#include "dialogs/backup/AutoBackupDlg.h"
#include "dialogs/ProgramDialogHost.h"
#include "dialogs/backup/BackupChoiceDlgs.h"
#include "dialogs/backup/BackupJobDlg.h"
#include "dialogs/backup/TimelineChart.h"
#include "windowing/QtWindowPoster.h"
#include "windowing/UrlOpener.h"
#include "tests/dialogs/AutoBackupFixture.h"
#include "tests/dialogs/RecordingPresenter.h"
#include "tests/support/qt/DialogClicks.h"

namespace auto_backup_dlg_test {

using abtest::kDay;
using abtest::kHour;
using ox::CAutoBackupDlg;

namespace fs = std::filesystem;

namespace {

// Drives a real CAutoBackupDlg while its surroundings are replaced: message boxes are answered
// from a queue, the editor and the chooser run as lambdas, the clock is a fixture member, and this
// opener records URLs and succeeds just for those listed as existing. A test typically changes the
// tree under its lock, flushes the changes, refreshes the dialog and then calls OnContextClick
// followed by OnCommand. The click fixes the time and the hit items that later commands work on,
// so it must come first. Outcomes are read from the tree, the widgets and the recorded messages.
class StubOpener : public ox::IUrlOpener {
public:
    StubOpener() { ox::setUrlOpener(this); }
    ~StubOpener() override { ox::setUrlOpener(nullptr); }
    bool open(const std::string& url) override
    {
        // Recorded before the answer is known, so failed attempts and their order can be checked
        // too.
        opened.push_back(url);
        return existing.count(url) != 0;
    }
    std::set<std::string> existing;
    std::vector<std::string> opened;
};

class AutoBackupDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.build();
        dlg = std::make_unique<CAutoBackupDlg>(data.tree);
        // The lambda reads the member at each call, so a test moves the dialog's clock by
        // assigning to now. It is set before OnInitDialog because the first chart position already
        // depends on it.
        dlg->now = [this] { return now; };
        dlg->OnInitDialog();
    }
    void TearDown() override { dlg.reset(); }

    // The index is the position in the tree's list, while the returned id is what OnContextClick
    // expects as a hit.
    int64_t jobItem(int index)
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        return data.jobs->childAt(index)->id();
    }
    int32_t resultItem(int index)
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        return data.results->childAt(index)->id();
    }
    void setText(const char* path, const std::string& text)
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        abtest::at(data.tree.root(), path)->setText(text.c_str());
    }

    // Declared first so that the time zone is in force before the tree and the dialog are built,
    // and is restored after both are gone. The expected local times and day marks rely on it.
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    ox::CQtWindowPoster poster;
    // Registers itself as the presenter on construction, so it has to exist before the dialog can
    // ask anything.
    dialogtest::RecordingPresenter answers;
    abtest::BackupTree data;
    // Noon UTC on 21 October, which is 14:00 local time because summer time still applies.
    int64_t now = oxtest::UtcMs1601(2024, 10, 21, 12);
    std::unique_ptr<CAutoBackupDlg> dlg;
};

TEST_F(AutoBackupDlgTest, ShowsTheInstanceWithCountsAndResultRecords)
{
    ASSERT_EQ(dlg->instanceBox()->count(), 1);
    EXPECT_EQ(dlg->instanceBox()->currentText(), "backup-1");
    EXPECT_EQ(dlg->instanceId(), data.instance->id());
    EXPECT_EQ(dlg->countsText()->text(), "2 Jobs - 3 Ergebnisse");
    EXPECT_TRUE(dlg->chart()->isEnabled());
    // The present in the middle of 24 hours.
    EXPECT_EQ(dlg->chart()->start(), now - 12 * kHour);
    // With now at 12:00 UTC the chart runs from 00:00 UTC on 21 October to 00:00 UTC on 22
    // October.
    EXPECT_EQ(dlg->chart()->span(), kDay);

    const auto& r = dlg->resultRecords();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].recorder, "Lager");
    EXPECT_EQ(r[0].trackText, "Tor");
    EXPECT_EQ(r[0].filename, "/srv/a.trk");
    EXPECT_EQ(r[1].recorder, "Buero");
    EXPECT_EQ(r[1].trackText, "Flur");
    EXPECT_EQ(r[1].resultCode, 2);
    // The job of the last result is gone.
    EXPECT_EQ(r[2].recorder, "N/A");
    EXPECT_EQ(r[2].trackText, "N/A");
    // The record keeps the job number although no job has it any more; just the names fall back to
    // N/A.
    EXPECT_EQ(r[2].jobId, 999);
    // This hour on 23 October lies after the visible 24 hours, so the chart must also hold results
    // that it is not showing at the moment.
    EXPECT_TRUE(dlg->chart()->HasResultIn(oxtest::UtcMs1601(2024, 10, 23, 8), oxtest::UtcMs1601(2024, 10, 23, 9)));
}

TEST_F(AutoBackupDlgTest, DayMarksFollowCalendarDaysAcrossTheClockChange)
{
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        // Removed from the end, because taking out a child moves the later ones down and a forward
        // loop would skip some.
        for (int i = data.jobs->childCount() - 1; i >= 0; --i)
            data.jobs->removeChildAt(i);
        for (int i = data.results->childCount() - 1; i >= 0; --i)
            data.results->removeChildAt(i);
        // 00:30 CET on the day after the autumn change, and 00:30 CEST in
        // March after the spring change.
        data.addResult(7, oxtest::UtcMs1601(2024, 10, 27, 23, 30), oxtest::UtcMs1601(2024, 10, 27, 23, 45), 0, "/x");
        data.addResult(7, oxtest::UtcMs1601(2024, 3, 31, 22, 30), oxtest::UtcMs1601(2024, 3, 31, 22, 45), 0, "/y");
        // A single job at 12:00 CET on 2 November.
        data.addJob(7, "Lager", 5, oxtest::UtcMs1601(2024, 11, 2, 11), 0, "/z");
        data.tree.flushChanges();
    }
    dlg->Refresh();
    dlg->calendar()->setCurrentPage(2024, 10);
    // 23:30 UTC on 27 October is 00:30 on the 28th at the winter offset of one hour, so a mark by
    // UTC date would land a day early. 2 November is expected too, because the October page also
    // shows the first days of the next month.
    EXPECT_EQ(dlg->markedDays(), (std::vector<QDate>{QDate(2024, 10, 28), QDate(2024, 11, 2)}));
    dlg->calendar()->setCurrentPage(2024, 4);
    // 22:30 UTC on 31 March is 00:30 on 1 April with the summer offset of two hours. The winter
    // offset would give 23:30 and leave the mark on 31 March.
    EXPECT_EQ(dlg->markedDays(), (std::vector<QDate>{QDate(2024, 4, 1)}));
    dlg->calendar()->setCurrentPage(2024, 7);
    EXPECT_TRUE(dlg->markedDays().empty());
}

TEST_F(AutoBackupDlgTest, ContextClickOffersTheCommandsOfItsHits)
{
    struct Case {
        std::vector<int> jobs;
        std::vector<int> results;
        std::vector<int> offered;
    };
    // 33000 is offered even without a hit, 33001 and 33002 need a job, and 33003 needs a result.
    // Two jobs add no further entries, since the choice between them is made after the command.
    const Case cases[] = {
        {{}, {}, {33000}},
        {{7}, {}, {33000, 33001, 33002}},
        {{}, {8}, {33000, 33003}},
        {{7, 9}, {8}, {33000, 33001, 33002, 33003}},
    };
    for (const Case& c : cases) {
        dlg->OnContextClick(now + 5, c.jobs, c.results, 10, 10);
        EXPECT_EQ(dlg->offeredCommands(), c.offered);
        EXPECT_EQ(dlg->contextMenu()->actions().size(), static_cast<qsizetype>(c.offered.size()));
        // OnContextClick returns with the menu still up, so it is closed before the next case
        // opens its own.
        dlg->contextMenu()->hide();
    }
    // The clicked time outlives the closed menu, which is how a later command can still use it.
    EXPECT_EQ(dlg->referenceTime(), now + 5);
}

TEST_F(AutoBackupDlgTest, NewJobFromTheEditorIsStoredAtTheReferenceTime)
{
    setText("Programm/Paths/AutoBackupPath", "/srv/backup/neu.trk");
    int runs = 0;
    // Takes the place of the modal run: the lambda gets the prepared editor, initialises it, fills
    // it in and returns the dialog result.
    dlg->runEditor = [&](ox::CBackupJobDlg& editor) {
        ++runs;
        editor.OnInitDialog();
        // The stored path ends in .trk but the editor shows it without; the extension is back when
        // the job is saved, as the last check of this test shows.
        EXPECT_EQ(editor.settings.path, "/srv/backup/neu");
        // The start is the time of the context click, one hour after now, and not the current
        // time.
        EXPECT_EQ(editor.settings.startMs, now + kHour);
        const auto found = editor.recorderTree()->findItems("Tor", Qt::MatchExactly | Qt::MatchRecursive);
        EXPECT_EQ(found.size(), 1);
        // EXPECT does not stop the lambda, and ASSERT cannot be used where a value is returned, so
        // an empty search leaves here before first() is called on it.
        if (found.isEmpty())
            return ox::kDialogCancel;
        editor.recorderTree()->setCurrentItem(found.first());
        editor.OnFileEdited();
        EXPECT_TRUE(editor.okButton()->isEnabled());
        editor.okButton()->click();
        // If the click did not accept the editor, this reports a cancel and no job is stored.
        return editor.result() == QDialog::Accepted ? ox::kDialogOk : ox::kDialogCancel;
    };
    dlg->OnContextClick(now + kHour, {}, {}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->OnCommand(CAutoBackupDlg::kNewJob);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dlg->countsText()->text(), "3 Jobs - 3 Ergebnisse");
    oxp::ScopedLock<CDataTree> lock(data.tree);
    ASSERT_EQ(data.jobs->childCount(), 3);
    CTreeNode* job = data.jobs->childAt(2);
    EXPECT_STREQ(abtest::at(job, "Device/Name")->getText(), "Lager");
    // Selecting the track "Tor" by its text is enough to store both its recorder's name and its
    // track number.
    EXPECT_EQ(abtest::at(job, "Device/TrackID")->getInt(), 5);
    EXPECT_EQ(abtest::at(job, "Time/StartTime")->getInt64(), now + kHour);
    EXPECT_STREQ(abtest::at(job, "Name/BaseName")->getText(), "/srv/backup/neu.trk");
}

TEST_F(AutoBackupDlgTest, EditingRewritesTheJobAndCancelKeepsIt)
{
    const int32_t id = static_cast<int32_t>(jobItem(0));
    dlg->OnContextClick(now, {id}, {}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->runEditor = [](ox::CBackupJobDlg&) { return ox::kDialogCancel; };
    dlg->OnCommand(CAutoBackupDlg::kEditJob);
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        EXPECT_STREQ(abtest::at(data.jobs->childAt(0), "Name/BaseName")->getText(), "/srv/backup/tor.trk");
    }
    dlg->runEditor = [](ox::CBackupJobDlg& editor) {
        editor.OnInitDialog();
        EXPECT_EQ(editor.settings.trackName, "Tor");
        editor.standardPassword()->click();
        editor.pathEdit()->setText("/srv/backup/anders");
        editor.OnFileEdited();
        editor.okButton()->click();
        return editor.result() == QDialog::Accepted ? ox::kDialogOk : ox::kDialogCancel;
    };
    // No new context click is needed: the hit from the first one still applies after the cancelled
    // edit.
    dlg->OnCommand(CAutoBackupDlg::kEditJob);
    oxp::ScopedLock<CDataTree> lock(data.tree);
    ASSERT_EQ(data.jobs->childCount(), 2);
    EXPECT_STREQ(abtest::at(data.jobs->childAt(0), "Name/BaseName")->getText(), "/srv/backup/anders.trk");
    // The job number survives the edit, so results that refer to job 1001 still find their job.
    EXPECT_EQ(abtest::at(data.jobs->childAt(0), "JobID")->getInt64(), 1001);
}

TEST_F(AutoBackupDlgTest, SeveralHitsAskWhichOne)
{
    const int32_t a = static_cast<int32_t>(jobItem(0));
    const int32_t b = static_cast<int32_t>(jobItem(1));
    std::vector<std::string> lines;
    // Runs when more than one job was hit, and collects the lines offered before choosing the
    // second one.
    dlg->runChooser = [&](ox::CChooseEventDlg& chooser) {
        chooser.OnInitDialog();
        for (int i = 0; i < chooser.list()->count(); ++i)
            lines.push_back(chooser.list()->item(i)->text().toStdString());
        chooser.list()->setCurrentRow(1);
        chooser.okButton()->click();
        return ox::kDialogOk;
    };
    // Without this the empty queue would answer Yes and delete the job, and its id could not be
    // used again below.
    answers.answers.push_back(ox::MsgAnswer::eNo);
    dlg->OnContextClick(now, {a, b}, {}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
    EXPECT_EQ(lines, (std::vector<std::string>{"Lager:Tor    (/srv/backup/tor.trk)",
                                               "Buero:Flur    (/srv/backup/flur.trk)"}));
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_NE(answers.texts[0].find("Geraet: Buero:Flur\n"), std::string::npos);
    // Cancelling the choice does nothing.
    dlg->runChooser = [](ox::CChooseEventDlg&) { return ox::kDialogCancel; };
    dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
    // Still one text: after a cancelled choice the delete question is not asked.
    EXPECT_EQ(answers.texts.size(), 1u);
}

TEST_F(AutoBackupDlgTest, DeleteJobQuestionShowsTheNextExecutionAndRepetition)
{
    struct Case {
        int64_t interval;
        const char* line;
    };
    // The repetition is given in whole days and the whole hours left over. 90000000 ms is 25
    // hours, so 1 day and 1 hour; 5400000 ms is 90 minutes, so 0 days and 1 hour, with the half
    // hour dropped.
    const Case cases[] = {
        {0, "Wiederholung: Keine\n"},
        {90000000, "Wiederholung: 1 Tage, 1 Std.\n"},
        {5400000, "Wiederholung: 0 Tage, 1 Std.\n"},
    };
    for (const Case& c : cases) {
        int32_t id = 0;
        {
            oxp::ScopedLock<CDataTree> lock(data.tree);
            // The start in January and the next execution differ on purpose. The question must
            // show the latter: 06:00 UTC on 22 October, which is 08:00 in local summer time.
            CTreeNode* job = data.addJob(2000, "Lager", 3, oxtest::UtcMs1601(2024, 1, 5, 6), c.interval,
                                         "/srv/backup/halle.trk", oxtest::UtcMs1601(2024, 10, 22, 6));
            id = job->id();
            data.tree.flushChanges();
        }
        dlg->Refresh();
        answers.texts.clear();
        // Assigning replaces whatever is left in the queue, so this case gets exactly one No.
        answers.answers = {ox::MsgAnswer::eNo};
        dlg->OnContextClick(now, {id}, {}, 0, 0);
        dlg->contextMenu()->hide();
        dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
        ASSERT_EQ(answers.texts.size(), 1u);
        EXPECT_EQ(answers.texts[0], std::string("Wollen Sie diesen Auftrag loeschen?\n\n") +
                                        "Geraet: Lager:Halle\n" +
                                        "Naechste Ausfuehrung: 08:00:00 22.10.2024\n" + c.line +
                                        "Datei: /srv/backup/halle.trk\n");
        EXPECT_EQ(answers.boxes[0].title, "Loeschen");
        EXPECT_EQ(data.count(data.jobs), 3); // "No" keeps it
        answers.answers = {ox::MsgAnswer::eYes};
        // Uses the same hit again, since the refused deletion left both the job and the click in
        // place.
        dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
        // Back to the two original jobs, so the next case starts from the same state and can reuse
        // number 2000.
        EXPECT_EQ(data.count(data.jobs), 2);
        EXPECT_EQ(dlg->countsText()->text(), "2 Jobs - 3 Ergebnisse");
    }
    // A job that is gone meanwhile gives the error.
    answers.texts.clear();
    // No item has this id. Both commands must stop at the error, so neither an editor nor a delete
    // question is expected.
    dlg->OnContextClick(now, {99999}, {}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->OnCommand(CAutoBackupDlg::kEditJob);
    dlg->OnCommand(CAutoBackupDlg::kDeleteJob);
    EXPECT_EQ(answers.texts, (std::vector<std::string>{"Der angegebene Auftrag existiert nicht!",
                                                       "Der angegebene Auftrag existiert nicht!"}));
}

TEST_F(AutoBackupDlgTest, DeletingAResultRemovesOnlyAFileOfTheBackupFolder)
{
    oxtest::TempDir dir;
    oxtest::TempDir elsewhere;
    const fs::path folder = dir.path() / "backup";
    fs::create_directories(folder / "sub");
    // The setting names a file, and its parent is the backup folder in which deletion is allowed.
    setText("Programm/Paths/AutoBackupPath", (folder / "last.trk").string());
    const auto make = [](const fs::path& p) {
        std::ofstream(p) << "data";
        return p.string();
    };
    const std::string outside = make(elsewhere.path() / "foreign.trk");
    // The link lies inside the folder while its target does not, so comparing the path text alone
    // would accept it.
    fs::create_symlink(outside, folder / "link.trk");
    struct Case {
        const char* name;
        std::string file;
        bool removed;
    };
    // The files are all created here, before the loop starts. "climbing out" begins with the
    // folder's own path but leaves it through two ".." steps, and reaches the other temporary
    // directory because both have the same parent. It names the same file as "outside", so that
    // file has to survive several cases.
    const Case cases[] = {
        {"in the folder", make(folder / "a.trk"), true},
        {"in a sub-folder", make(folder / "sub" / "b.trk"), true},
        {"outside", outside, false},
        {"climbing out", (folder / ".." / ".." / elsewhere.path().filename() / "foreign.trk").string(), false},
        {"a link to outside", (folder / "link.trk").string(), false},
        {"the folder itself", folder.string(), false},
    };
    for (const Case& c : cases) {
        int32_t id = 0;
        {
            oxp::ScopedLock<CDataTree> lock(data.tree);
            id = data.addResult(1001, now, now + kHour, 0, c.file)->id();
            data.tree.flushChanges();
        }
        dlg->Refresh();
        // The answer queue stays empty in this test, so each delete question is answered with Yes.
        answers.texts.clear();
        dlg->OnContextClick(now, {}, {id}, 0, 0);
        dlg->contextMenu()->hide();
        dlg->OnCommand(CAutoBackupDlg::kDeleteResult);
        ASSERT_EQ(answers.texts.size(), 1u) << c.name;
        EXPECT_EQ(answers.texts[0], "Wollen Sie wirklich diese Datei loeschen?\nDatei: " + c.file +
                                        "\nStatus: OK\nAuftrag: Lager:Tor\n")
            << c.name;
        // symlink_status looks at the link itself. Plain exists would follow it and report on the
        // target instead.
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.file)), c.removed) << c.name;
        EXPECT_EQ(data.count(data.results), 3) << c.name; // the item goes in every case
    }
    EXPECT_TRUE(fs::exists(outside));
    // A result naming the folder must not remove it, even after the question was answered with
    // Yes.
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(AutoBackupDlgTest, ResultOfAGoneJobAndAGoneResult)
{
    // The third result refers to job 999, which is not in the tree, so the question says that the
    // job is unavailable instead of naming it.
    const int32_t id = resultItem(2);
    answers.answers = {ox::MsgAnswer::eNo};
    dlg->OnContextClick(now, {}, {id}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->OnCommand(CAutoBackupDlg::kDeleteResult);
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0],
              "Wollen Sie wirklich diese Datei loeschen?\nDatei: /srv/c.trk\nStatus: Unbekannter Status\n"
              "Auftrag nicht verfuegbar.");
    EXPECT_EQ(data.count(data.results), 3);
    // An unknown result id gives the error at once, without a question, so the empty queue plays
    // no part in a deletion.
    dlg->OnContextClick(now, {}, {123456}, 0, 0);
    dlg->contextMenu()->hide();
    dlg->OnCommand(CAutoBackupDlg::kDeleteResult);
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_EQ(answers.texts[1], "Das angegebene Ergebnis existiert nicht!");
}

TEST_F(AutoBackupDlgTest, DeletingAllResultsLeavesTheFiles)
{
    oxtest::TempDir dir;
    const std::string file = dir.file("kept.trk");
    std::ofstream(file) << "x";
    // Makes the file's directory the backup folder. Deleting this single result would therefore
    // remove the file, which makes its survival below meaningful.
    setText("Programm/Paths/AutoBackupPath", dir.file("last.trk"));
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        data.addResult(1001, now, now + kHour, 0, file);
        data.tree.flushChanges();
    }
    // One answer for each of the two clicks: the first leaves the three original results and the
    // added one, the second clears the list.
    answers.answers = {ox::MsgAnswer::eNo, ox::MsgAnswer::eYes};
    dlg->deleteResultsButton()->click();
    EXPECT_EQ(data.count(data.results), 4);
    dlg->deleteResultsButton()->click();
    EXPECT_EQ(answers.texts[1], "Wollen Sie wirklich alle Ergebnisse loeschen?");
    EXPECT_EQ(data.count(data.results), 0);
    EXPECT_EQ(dlg->countsText()->text(), "2 Jobs - 0 Ergebnisse");
    EXPECT_TRUE(dlg->resultRecords().empty());
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(AutoBackupDlgTest, TreeChangesRefreshOnceThroughTheTimer)
{
    // Taken before the change, so the wait below ends only at a refresh that came after it.
    const int before = dlg->refreshCount();
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        data.tree.createNumberedChild(data.results, data.results->childCount());
        // A job changes together with the list of results under one lock, so both changes are
        // reported by the same flush.
        abtest::at(data.jobs->childAt(0), "Name/BaseName")->setTextNotify("/srv/x.trk");
        data.tree.flushChanges();
    }
    // The refresh comes later through the event loop, not inside flushChanges, so the test has to
    // wait for it.
    ASSERT_TRUE(oxtest::eventually([&] { return dlg->refreshCount() > before; }));
    EXPECT_EQ(dlg->countsText()->text(), "2 Jobs - 4 Ergebnisse");
    // Once closed, changes no longer reach it.
    dlg->reject();
    const int after = dlg->refreshCount();
    {
        oxp::ScopedLock<CDataTree> lock(data.tree);
        data.tree.createNumberedChild(data.results, data.results->childCount());
        data.tree.flushChanges();
    }
    // Gives a wrongly scheduled refresh the chance to run before the counter is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(dlg->refreshCount(), after);
}

TEST_F(AutoBackupDlgTest, WithoutAnInstanceTheChartIsGrey)
{
    const QString counts = dlg->countsText()->text();
    // Index -1 clears the selection in the combo box. The counts and records already loaded stay
    // as they are; the chart is disabled.
    dlg->instanceBox()->setCurrentIndex(-1);
    EXPECT_FALSE(dlg->chart()->isEnabled());
    EXPECT_EQ(dlg->countsText()->text(), counts);
    EXPECT_EQ(dlg->resultRecords().size(), 3u);
    dlg->OnContextClick(now, {}, {}, 0, 0);
    // Even 33000, which otherwise needs no hit, is not offered without an instance.
    EXPECT_TRUE(dlg->offeredCommands().empty());
}

TEST_F(AutoBackupDlgTest, SetNowAndCalendarMoveTheChart)
{
    // The dialog's clock reads this member, so assigning it moves the present to the day of the
    // clock change.
    now = oxtest::UtcMs1601(2024, 10, 27, 12);
    dlg->OnSetNow();
    EXPECT_EQ(dlg->chart()->start(), now - 12 * kHour);
    EXPECT_EQ(dlg->chart()->span(), kDay);
    EXPECT_EQ(dlg->calendar()->selectedDate(), QDate(2024, 10, 27));
    dlg->zoomInButton()->click();
    const int64_t span = dlg->chart()->span();
    // One zoom step takes the span from 24 to 18 hours.
    EXPECT_EQ(span, kDay * 3 / 4);
    dlg->calendar()->setSelectedDate(QDate(2024, 10, 28));
    dlg->OnCalendarSelect();
    EXPECT_EQ(dlg->chart()->start(), oxtest::UtcMs1601(2024, 10, 27, 23)); // local midnight, CET
    // Choosing a day moves the start but keeps the zoom, so the chart now covers 18 hours from
    // local midnight.
    EXPECT_EQ(dlg->chart()->span(), span);
}

TEST_F(AutoBackupDlgTest, DocumentationPaths)
{
    struct Case {
        const char* name;
        const char* executable;
        const char* programPath;
        std::set<std::string> existing;
        std::vector<std::string> opened;
        bool message;
    };
    // An empty executable path leads to a folder beside the program; otherwise the documentation
    // lies next to the instance's executable. Each of the two documents is tried in the set
    // language and then in English. In the third case English2 fails as well, yet no message is
    // expected because the first document did open.
    const Case cases[] = {
        {"beside the program", "", "/opt/Prog/Viewer",
         {"/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch.pdf", "/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch2.pdf"},
         {"/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch.pdf", "/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch2.pdf"},
         false},
        {"the instance's folder", "/srv/ab/bin/AutoBackup", "/opt/Prog/Viewer",
         {"/srv/ab/bin/Documentation/Deutsch.pdf", "/srv/ab/bin/Documentation/Deutsch2.pdf"},
         {"/srv/ab/bin/Documentation/Deutsch.pdf", "/srv/ab/bin/Documentation/Deutsch2.pdf"},
         false},
        {"English on failure", "", "/opt/Prog/Viewer",
         {"/opt/Prog/Oxlen-AutoBackup/Documentation/English.pdf"},
         {"/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch.pdf", "/opt/Prog/Oxlen-AutoBackup/Documentation/English.pdf",
          "/opt/Prog/Oxlen-AutoBackup/Documentation/Deutsch2.pdf",
          "/opt/Prog/Oxlen-AutoBackup/Documentation/English2.pdf"},
         false},
        {"nothing there", "", "Viewer",
         {},
         {"Viewer/Documentation/Deutsch.pdf", "Viewer/Documentation/English.pdf", "Viewer/Documentation/Deutsch2.pdf",
          "Viewer/Documentation/English2.pdf"},
         true},
    };
    setText("Programm/Configuration/Misc/Language", "Deutsch");
    for (const Case& c : cases) {
        // Created anew for each case, so the recorded URLs start empty and the opener is
        // unregistered at the end of the pass.
        StubOpener opener;
        opener.existing = c.existing;
        answers.texts.clear();
        {
            oxp::ScopedLock<CDataTree> lock(data.tree);
            data.instance->child("Config")->child("ExecutablePath")->setText(c.executable);
            abtest::at(data.tree.root(), "Runtime/General/ProgramPath")->setText(c.programPath);
        }
        QWhatsThis::enterWhatsThisMode(); // as the caption's help button does
        // Waits for the expected number of attempts, because the help request may be handled later
        // in the event loop. The exact order is compared afterwards.
        EXPECT_TRUE(oxtest::eventually([&] { return opener.opened.size() >= c.opened.size(); })) << c.name;
        EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
        EXPECT_EQ(opener.opened, c.opened) << c.name;
        if (c.message) {
            ASSERT_EQ(answers.texts.size(), 1u) << c.name;
            // A single message appears although four files were tried, and it names the first of
            // them.
            EXPECT_EQ(answers.texts[0],
                      "Dokumentation konnte nicht geoeffnet werden.\nDatei: Viewer/Documentation/Deutsch.pdf");
        } else {
            EXPECT_TRUE(answers.texts.empty()) << c.name;
        }
    }
}

} // namespace

namespace {

TEST(AutoBackupHost, TheProgramsHostProvidesAndOpensTheWindow)
{
    ox::CQtWindowPoster poster;
    ox::CProgramDialogHost host;
    EXPECT_TRUE(host.Provides(ox::HostDialog::AutoBackup));
    std::string title;
    // Registered before the window is opened, because autoBackup does not return until it is
    // closed. Rejecting it from here ends the call and gives the cancel result checked below.
    oxtest::whenShown<QDialog>([&](QDialog& shown) {
        title = shown.windowTitle().toStdString();
        shown.reject();
    });
    EXPECT_EQ(host.autoBackup(), ox::kDialogCancel);
    EXPECT_EQ(title, "Auto Backup");
}

} // namespace

}  // namespace auto_backup_dlg_test
