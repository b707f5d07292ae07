// The backup job editor, offscreen: file names, interval and period fields,
// the continue flag, when OK is enabled and what OK writes back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "ui/RecorderTreeCtrl.h"
#include "dialogs/backup/BackupChoiceDlgs.h"
#include "dialogs/backup/BackupJobDlg.h"
#include "tests/dialogs/AutoBackupFixture.h"
#include "tests/support/qt/DialogClicks.h"

namespace backup_job_dlg_test {

using abtest::kDay;
using abtest::kHour;
using abtest::kMinute;
using ox::CBackupJobDlg;

namespace {

// Each test gets a fresh tree with the recorders "Lager", which holds the tracks "Tor" and "Halle"
// and has the standard password "std", and "Buero", which holds "Flur" and has no standard
// password. The dialog works on its settings member: tests fill it, call OnInitDialog to show it,
// and read it back after operating the fields.
class BackupJobDlgTest : public ::testing::Test {
protected:
    void SetUp() override { data.build(false); }

    // A repeating job of "Lager":"Tor" with a file, as the window fills it.
    void fill(CBackupJobDlg& dlg)
    {
        // Building the default settings reads the tree, so the lock is held for it; it is released
        // on return, before the caller runs OnInitDialog.
        oxp::ScopedLock<CDataTree> lock(data.tree);
        dlg.settings = ox::autobackup::NewBackupJobSettings(data.tree, start);
        dlg.settings.recorderName = "Lager";
        dlg.settings.trackId = 5;
        dlg.settings.password = "std";
        // Path and extension are kept apart in the settings and joined by JoinFileName, so the
        // path carries no ".trk".
        dlg.settings.path = "/srv/backup/tor";
        dlg.settings.extension = "trk";
        dlg.settings.fileChosen = true;
        dlg.settings.repeat = true;
    }
    // QLineEdit::setText emits textChanged but neither textEdited nor editingFinished, so the
    // tests call the dialog's handler themselves after typing.
    void type(QLineEdit* edit, const char* text)
    {
        edit->setText(QString::fromUtf8(text));
    }
    // Searches all levels for the exact text and returns null if there is none, so callers that
    // cannot be sure of the name must check.
    QTreeWidgetItem* item(CBackupJobDlg& dlg, const char* text)
    {
        const auto found = dlg.recorderTree()->findItems(QString::fromUtf8(text), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }

    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    abtest::BackupTree data;
    // 06:00 UTC is 08:00 local summer time in Berlin, which the execution texts show.
    const int64_t start = oxtest::UtcMs1601(2030, 5, 1, 6);
};

TEST(BackupJobFileName, SplitsAtTheLastPointOfTheLastPart)
{
    struct Case {
        const char* full;
        const char* path;
        const char* extension;
    };
    // The point is looked for after the last separator of either kind. "/srv/a.b.c" splits into
    // "/srv/a.b" and "c", a trailing point is dropped and gives the default "trk", and ".hidden"
    // keeps its whole name as path so that it does not become empty.
    const Case cases[] = {
        {"/srv/backup/tor.trk", "/srv/backup/tor", "trk"},
        {"/srv/backup/tor", "/srv/backup/tor", "trk"},          // no "." gives "trk"
        {"/srv/backup.dir/tor", "/srv/backup.dir/tor", "trk"},  // a dotted folder: the whole name
        {"D:\\backup.dir\\file", "D:\\backup.dir\\file", "trk"},
        {"/srv/a.b.c", "/srv/a.b", "c"},
        {"/srv/tor.", "/srv/tor", "trk"},
        {".hidden", ".hidden", "hidden"},
    };
    abtest::BackupTree data;
    data.build(false);
    CBackupJobDlg dlg(data.tree);
    for (const Case& c : cases) {
        // The same dialog serves all cases, so each call has to set both parts anew, or the
        // extension "c" would carry over to the next name.
        dlg.SplitFileName(c.full);
        EXPECT_EQ(dlg.settings.path, c.path) << c.full;
        EXPECT_EQ(dlg.settings.extension, c.extension) << c.full;
    }
    dlg.settings.path = "/srv/x";
    dlg.settings.extension = "bak";
    EXPECT_EQ(dlg.JoinFileName(), "/srv/x.bak");
}

TEST_F(BackupJobDlgTest, IntervalFieldsAreClampedAndWrittenBack)
{
    struct Case {
        const char* days;
        const char* hours;
        const char* minutes;
        int64_t interval;
        const char* shownHours;
        const char* shownMinutes;
    };
    // Each row holds the typed days, hours and minutes, the resulting interval and the hours and
    // minutes shown afterwards. Empty fields count as zero, and an empty hours field stays empty,
    // while the minutes are rewritten to 1 because the interval may not be zero.
    const Case cases[] = {
        {"0", "0", "0", kMinute, "0", "1"},                 // nothing becomes one minute
        {"0", "0", "75", 59 * kMinute, "0", "59"},          // minutes above 59
        {"0", "30", "0", 23 * kHour, "23", "0"},            // hours above 23
        {"1", "2", "3", kDay + 2 * kHour + 3 * kMinute, "2", "3"},
        {"", "", "", kMinute, "", "1"},
    };
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    dlg.OnInitDialog();
    for (const Case& c : cases) {
        type(dlg.intervalField(0), c.days);
        type(dlg.intervalField(1), c.hours);
        type(dlg.intervalField(2), c.minutes);
        // Clamping works on each field by itself, without carrying over: 75 minutes become 59 and
        // not 1 hour 15.
        dlg.OnIntervalChanged();
        EXPECT_EQ(dlg.settings.intervalMs, c.interval) << c.days << "/" << c.hours << "/" << c.minutes;
        EXPECT_EQ(dlg.intervalField(1)->text(), c.shownHours);
        EXPECT_EQ(dlg.intervalField(2)->text(), c.shownMinutes);
    }
}

TEST_F(BackupJobDlgTest, IntervalShowsAsDaysHoursMinutesAndFollowsTheRepeatFlag)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    // 90000000 ms less one day of 86400000 leaves 3600000, so the fields show 1 day, 1 hour and 0
    // minutes.
    dlg.settings.intervalMs = 90000000; // 25 h
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.intervalField(0)->text(), "1");
    EXPECT_EQ(dlg.intervalField(1)->text(), "1");
    EXPECT_EQ(dlg.intervalField(2)->text(), "0");
    EXPECT_TRUE(dlg.intervalField(0)->isEnabled());
    // The box was ticked by fill(), so this click turns repetition off. What makes sense just for
    // repeated runs is then disabled, and continuing from the last run is cleared as well.
    dlg.repeatBox()->click();
    EXPECT_FALSE(dlg.settings.repeat);
    EXPECT_FALSE(dlg.intervalField(0)->isEnabled());
    EXPECT_FALSE(dlg.continueBox()->isEnabled());
    EXPECT_FALSE(dlg.fileModeRadio(1)->isEnabled());
    EXPECT_FALSE(dlg.settings.continueFromLast);
}

TEST_F(BackupJobDlgTest, PeriodFieldsShowOffsetsAndAuto)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    dlg.settings.repeat = false;
    dlg.settings.continueFromLast = false;
    dlg.settings.wholeTrack = false;
    // A period value that is zero or negative is an offset from the execution time, here 1 day, 2
    // hours and 5 minutes before it.
    dlg.settings.periodStartMs = -(kDay + 2 * kHour + 5 * kMinute);
    // An absolute time cannot be shown as days, hours and minutes before the run, so its fields
    // read "Auto" and are locked.
    dlg.settings.periodEndMs = start + kHour; // absolute
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.periodField(0)->text(), "1");
    EXPECT_EQ(dlg.periodField(1)->text(), "2");
    EXPECT_EQ(dlg.periodField(2)->text(), "5");
    EXPECT_TRUE(dlg.periodField(0)->isEnabled());
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(dlg.periodField(i)->text(), "Auto");
        EXPECT_FALSE(dlg.periodField(i)->isEnabled());
    }
    // Typed values are clamped; an end before the start becomes the start.
    dlg.settings.periodEndMs = 0;
    // The setting was changed behind the dialog's back; this brings the end fields from "Auto" to
    // an offset that can be edited.
    dlg.ShowPeriod();
    type(dlg.periodField(0), "0");
    type(dlg.periodField(1), "40");
    type(dlg.periodField(2), "90");
    // The end is typed as two days before the run, earlier than the clamped start of 23 hours 59
    // minutes before it. The end therefore takes over the start, and its fields change to 0 days
    // and 23 hours.
    type(dlg.periodField(3), "2");
    dlg.OnPeriodChanged();
    EXPECT_EQ(dlg.periodField(1)->text(), "23");
    EXPECT_EQ(dlg.periodField(2)->text(), "59");
    EXPECT_EQ(dlg.settings.periodStartMs, -(23 * kHour + 59 * kMinute));
    EXPECT_EQ(dlg.settings.periodEndMs, dlg.settings.periodStartMs);
    EXPECT_EQ(dlg.periodField(3)->text(), "0");
    EXPECT_EQ(dlg.periodField(4)->text(), "23");
    // The first run: start and end relative to the execution.
    EXPECT_EQ(dlg.executionText(0)->text(), "08:01:00  30.04.2030");
    EXPECT_TRUE(dlg.executionText(2)->text().isEmpty()); // no repetition
    // The whole track empties and disables the texts and the fields.
    dlg.wholeTrackRadio()->click();
    EXPECT_TRUE(dlg.settings.wholeTrack);
    EXPECT_TRUE(dlg.executionText(0)->text().isEmpty());
    EXPECT_FALSE(dlg.executionText(0)->isEnabled());
    EXPECT_FALSE(dlg.periodField(0)->isEnabled());
}

TEST_F(BackupJobDlgTest, UntickingContinueWithAnAbsoluteStartAfterTheExecution)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    dlg.settings.continueFromLast = true;
    dlg.settings.wholeTrack = false;
    dlg.settings.intervalMs = kDay;
    dlg.OnInitDialog();
    // Both flags: the period starts where the previous regular run began.
    EXPECT_TRUE(dlg.settings.continueFromLast);
    // With an interval of one day, the previous regular run lies exactly one day before the start.
    // This is an absolute time, so the field reads "Auto".
    EXPECT_EQ(dlg.settings.periodStartMs, start - kDay);
    EXPECT_EQ(dlg.periodField(0)->text(), "Auto");

    struct Case {
        int64_t absoluteStart;
        int64_t expected;
    };
    const Case cases[] = {
        {start + kHour, -kMinute},    // after the execution: one minute before it
        {start - 3 * kHour, -3 * kHour}, // before it: the offset
    };
    for (const Case& c : cases) {
        // Ticks the box again for each case, since the click below has to untick it. The absolute
        // start is set after this and before the click, which converts it.
        dlg.continueBox()->setChecked(true);
        dlg.settings.periodStartMs = c.absoluteStart;
        dlg.continueBox()->click();
        EXPECT_FALSE(dlg.settings.continueFromLast);
        // The offset is the absolute start less the execution time. One hour after the run would
        // give a positive offset, so it is replaced by one minute before the run; three hours
        // before it gives minus three hours.
        EXPECT_EQ(dlg.settings.periodStartMs, c.expected);
        EXPECT_TRUE(dlg.periodField(0)->isEnabled());
    }
}

TEST_F(BackupJobDlgTest, OkOnlyWithEveryRequiredValue)
{
    struct Case {
        const char* name;
        const char* path;
        const char* extension;
        bool chosen;
        const char* select; // tree item to select, null: none
        bool other;
        const char* password;
        bool ok;
    };
    // The first row is valid and most others change one thing in it, so a wrong result points to
    // the rule concerned. In the last row the recorder has no standard password, and the empty
    // other password keeps OK disabled.
    const Case cases[] = {
        {"complete", "/srv/b/tor", "trk", true, "Tor", false, "", true},
        {"no path", "", "trk", true, "Tor", false, "", false},
        {"path ends in a separator", "/srv/b/", "trk", true, "Tor", false, "", false},
        {"path ends in a colon", "D:", "trk", true, "Tor", false, "", false},
        {"no extension", "/srv/b/tor", "", true, "Tor", false, "", false},
        {"file not chosen", "/srv/b/tor", "trk", false, "Tor", false, "", false},
        {"a recorder, not a track", "/srv/b/tor", "trk", true, "Lager", false, "", false},
        {"other password empty", "/srv/b/tor", "trk", true, "Tor", true, "", false},
        {"other password given", "/srv/b/tor", "trk", true, "Tor", true, "x", true},
        {"recorder without a standard password", "/srv/b/flur", "trk", true, "Flur", true, "", false},
    };
    for (const Case& c : cases) {
        CBackupJobDlg dlg(data.tree);
        fill(dlg);
        // Without a recorder name no track is preselected, so each case starts from "Keine
        // Auswahl" and makes its own selection.
        dlg.settings.recorderName.clear();
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.connectionText()->text(), "Keine Auswahl");
        EXPECT_FALSE(dlg.camerasButton()->isEnabled());
        QTreeWidgetItem* it = item(dlg, c.select);
        ASSERT_NE(it, nullptr) << c.name;
        dlg.recorderTree()->setCurrentItem(it);
        type(dlg.pathEdit(), c.path);
        type(dlg.extensionEdit(), c.extension);
        dlg.OnFileEdited();
        // Set after OnFileEdited, so that the value of the case is the one in force when Validate
        // runs.
        dlg.settings.fileChosen = c.chosen;
        if (c.other)
            dlg.otherPassword()->click();
        type(dlg.passwordEdit(), c.password);
        // Neither the typed password nor the directly set flag needs to have updated the OK
        // button, so the check is run explicitly.
        dlg.Validate();
        EXPECT_EQ(dlg.okButton()->isEnabled(), c.ok) << c.name;
    }
}

TEST_F(BackupJobDlgTest, ChoosingATrackResetsThePasswordChoice)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    dlg.OnInitDialog();
    // The job's track is preselected and its standard password recognised.
    EXPECT_EQ(dlg.settings.trackName, "Tor");
    // The filled password "std" equals the one stored for "Lager", so the dialog picks the
    // standard choice and locks the password field.
    EXPECT_TRUE(dlg.standardPassword()->isChecked());
    EXPECT_FALSE(dlg.passwordEdit()->isEnabled());
    EXPECT_EQ(dlg.connectionText()->text(), "Keine Information"); // no dial-up link here
    EXPECT_TRUE(dlg.okButton()->isEnabled());

    dlg.recorderTree()->setCurrentItem(item(dlg, "Flur"));
    EXPECT_EQ(dlg.settings.recorderName, "Buero");
    // "Buero" has no standard password, so the choice moves to the other password, and OK stays
    // disabled until one is typed.
    EXPECT_FALSE(dlg.standardPassword()->isEnabled());
    EXPECT_TRUE(dlg.otherPassword()->isChecked());
    EXPECT_TRUE(dlg.passwordEdit()->isEnabled());
    EXPECT_FALSE(dlg.okButton()->isEnabled());
}

TEST_F(BackupJobDlgTest, OkWritesTheResolvedTrackPasswordAndSizes)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    // Differs from the recorder's "std", so the dialog has to treat it as a password typed by the
    // user.
    dlg.settings.password = "old";
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.otherPassword()->isChecked()); // not the standard one
    EXPECT_EQ(dlg.passwordEdit()->text(), "old");
    dlg.standardPassword()->click();
    // "Halle" belongs to "Lager" too, so the standard password remains available and OK must write
    // "std" in place of "old".
    dlg.recorderTree()->setCurrentItem(item(dlg, "Halle"));
    // Zero files make no sense for a job; leaving the field raises the number to 1.
    type(dlg.fileCountEdit(), "0");
    dlg.OnFileCountDone();
    EXPECT_EQ(dlg.fileCountEdit()->text(), "1");
    dlg.splitBox()->setChecked(true);
    ASSERT_TRUE(dlg.okButton()->isEnabled());
    dlg.okButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.settings.trackId, 3);
    EXPECT_EQ(dlg.settings.recorderItemId, data.lager->id());
    EXPECT_EQ(dlg.settings.password, "std");
    // With splitting ticked the size is written in bytes: 640 times 1048576 is 671088640. The LL
    // suffix makes the product 64 bits wide.
    EXPECT_EQ(dlg.settings.splitSizeBytes, 640LL * 1048576);
    EXPECT_EQ(dlg.settings.fileCount, 1);
    EXPECT_EQ(dlg.settings.startMs, start);
    // The next execution is written along with the start; for this job both are the same time.
    EXPECT_EQ(dlg.settings.nextExecutionMs, start);
}

} // namespace

namespace {

TEST_F(BackupJobDlgTest, CamerasButtonLabelsTheRecordersFirst24AndCancelKeepsTheMask)
{
    CBackupJobDlg dlg(data.tree);
    fill(dlg);
    // 0x5 has the bits 0 and 2 set, so the boxes 0 and 2 open ticked and box 1 does not.
    dlg.settings.cameraMask = 0x5;
    dlg.OnInitDialog();
    std::vector<std::string> labels;
    // Must be set up before the click, because the button opens the filter modally and does not
    // return until it is closed.
    oxtest::whenShown<QDialog>([&](QDialog& shown) {
        // The cast to a reference throws if another dialog appears, so the test cannot go on with
        // the wrong window.
        auto& filter = dynamic_cast<ox::CCameraFilterDlg&>(shown);
        for (int i = 0; i < ox::CCameraFilterDlg::kCameras; ++i)
            labels.push_back(filter.box(i)->text().toStdString());
        EXPECT_TRUE(filter.box(0)->isChecked());
        EXPECT_FALSE(filter.box(1)->isChecked());
        EXPECT_TRUE(filter.box(2)->isChecked());
        filter.box(1)->click();
        filter.cancelButton()->click();
    });
    dlg.camerasButton()->click();
    // Stops the test if the filter was not shown; front() and back() on an empty vector would be
    // undefined.
    ASSERT_EQ(labels.size(), 24u);
    EXPECT_EQ(labels.front(), "Kamera 1");
    EXPECT_EQ(labels.back(), "Kamera 24");
    EXPECT_EQ(dlg.settings.cameraMask, 0x5);
    // OK takes the ticked boxes.
    oxtest::whenShown<QDialog>([](QDialog& shown) {
        auto& filter = dynamic_cast<ox::CCameraFilterDlg&>(shown);
        filter.box(1)->click();
        filter.okButton()->click();
    });
    dlg.camerasButton()->click();
    // The cancelled round left 0x5, so the filter opens with that mask again; ticking box 1 adds
    // 0x2 and gives 0x7.
    EXPECT_EQ(dlg.settings.cameraMask, 0x7);
}

} // namespace

}  // namespace backup_job_dlg_test
