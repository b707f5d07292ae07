// The backup-media list over a two-disk set written as drive images.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include "SplitOpsFixture.h"
#include "ui/DialogHost.h"
#include "dialogs/ProgramDialogHost.h"
#include "dialogs/recorder/ScsiDevicesDlg.h"
#include "support/TestSupport.h"
#include "tracks/drives/BackupDiskAccess.h"
#include "tracks/BackupSetWriter.h"
#include "tracks/DeviceFileDrives.h"

namespace scsi_devices_dlg_test {

namespace {

namespace bw = backupwrite;

// Each test builds its dialog by hand over ops and calls OnInitDialog itself, so drive images have
// to be added first for their tracks to show. The test of the empty list simply leaves out
// writeSet.
class ScsiDevicesTest : public dialogtest::SplitTreeFixture {
protected:
    // Pins the local time so the start times can be compared as fixed text on any machine. The
    // rule puts CET one hour ahead of UTC, with summer time from the last Sunday in March to the
    // last Sunday in October, so the March row falls in winter time and the June row in summer
    // time.
    oxtest::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    drivetest::DriveFolder drives;
    dialogtest::RecordingSplitOperations ops{tree};

    // The found tracks are held statically, outside any one dialog, so they are dropped before and
    // after each test. Otherwise a set found by one test could fill the list that another expects
    // to be empty.
    void SetUp() override { CBackupDiskAccess::ForgetFoundTracks(); }
    void TearDown() override { CBackupDiskAccess::ForgetFoundTracks(); }

    void writeSet()
    {
        // The set spans two disks, and each goes into a drive of its own, numbered 1 and 2.
        const bw::BackupSet set = bw::writeTwoDiskSet();
        drives.addDrive(1, set.disks[0]);
        drives.addDrive(2, set.disks[1]);
    }
    // The viewport point in the middle of a row's cell.
    static QPoint cellCentre(QTableView& list, int row, int column)
    {
        // visualRect answers in viewport coordinates, so the point must be used with clicks sent
        // to list.viewport(), not to the list itself.
        return list.visualRect(list.model()->index(row, column)).center();
    }
};

TEST_F(ScsiDevicesTest, ShowsTheTracksOfATwoDiskSet)
{
    writeSet();
    ox::CDialogScsiDevices dialog(ops);
    dialog.OnInitDialog();
    QTableView& list = *dialog.list();
    ASSERT_EQ(list.model()->rowCount(), 2);
    ASSERT_EQ(list.model()->columnCount(), 4);
    // The name in the second row is UTF-8 written as two adjacent literals. In one literal the hex
    // escape would run on into the "e" of "en", which is a hex digit too.
    const struct {
        int row;
        const char* cells[4];
    } rows[] = {
        {0, {"1/2", "14:07:09 05.03.2024", "55", "Kamera 1"}},
        {1, {"1/2", "22:45:00 30.06.2024", "20", "Au\xC3\x9F" "en"}},
    };
    for (const auto& r : rows)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(list.model()->index(r.row, c).data().toString().toStdString(), r.cells[c])
                << r.row << "/" << c;
    const char* titles[] = {"Geraet", "Startzeit", "Bilder", "Name"};
    const int widths[] = {80, 160, 80, 280};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(list.model()->headerData(c, Qt::Horizontal).toString().toStdString(), titles[c]);
        EXPECT_EQ(list.columnWidth(c), widths[c]);
    }
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // Rows past the list have no text.
    EXPECT_TRUE(dialog.CellText(2, 0).isEmpty());
    EXPECT_TRUE(dialog.CellText(-1, 3).isEmpty());
}

TEST_F(ScsiDevicesTest, ClickBelowTheRowsChangesNothingAndARowClickEnablesOk)
{
    writeSet();
    ox::CDialogScsiDevices dialog(ops);
    dialog.OnInitDialog();
    dialog.show();
    QTableView& list = *dialog.list();
    const QRect last = list.visualRect(list.model()->index(1, 0));
    // Makes sure that the point ten pixels below the last row is still inside the viewport, so the
    // clicks there really test empty space.
    ASSERT_LT(last.bottom() + 10, list.viewport()->height());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 10));
    EXPECT_EQ(dialog.clickedRow(), -1);
    EXPECT_FALSE(dialog.okButton()->isEnabled());

    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cellCentre(list, 1, 3));
    EXPECT_EQ(dialog.clickedRow(), 1);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    // A click below the rows keeps the remembered row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 10));
    EXPECT_EQ(dialog.clickedRow(), 1);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenRow, 1);
}

TEST_F(ScsiDevicesTest, DoubleClickOnARowChoosesIt)
{
    writeSet();
    ox::CDialogScsiDevices dialog(ops);
    dialog.OnInitDialog();
    dialog.show();
    // The double click alone must close the dialog as accepted; OK is never pressed here. It lands
    // in column 1, so the row is chosen from a cell other than the first.
    QTest::mouseDClick(dialog.list()->viewport(), Qt::LeftButton, {}, cellCentre(*dialog.list(), 0, 1));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenRow, 0);
}

TEST_F(ScsiDevicesTest, NoBackupTrackGivesAnEmptyListWithOkDisabled)
{
    ox::CDialogScsiDevices dialog(ops);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.list()->model()->rowCount(), 0);
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // No busy cursor may stay set on the application once the search has ended without a result.
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(ScsiDevicesTest, ProgramHostProvidesTheListAndCancelChoosesNothing)
{
    writeSet();
    ox::CProgramDialogHost host;
    host.operations = &ops;
    EXPECT_TRUE(host.Provides(ox::HostDialog::ChooseScsiDevice));
    // chooseScsiDevice blocks in the modal dialog's event loop, so the cancel has to be queued
    // beforehand. The zero timer fires inside that loop, where the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    // An arbitrary start value that no row of this two-row list could give, so the last check
    // shows that cancelling leaves the caller's variable untouched.
    int device = 7;
    EXPECT_EQ(host.chooseScsiDevice(device), ox::kDialogCancel);
    EXPECT_EQ(device, 7);
}

} // namespace

}  // namespace scsi_devices_dlg_test
