// The automatic backup's result list: newest first, sizes, result texts and
// records that change under the open list.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "ui/DialogHost.h"
#include "core/data/TimeStamp.h"
#include "dialogs/backup/BackupResultDlg.h"
#include "support/TestSupport.h"
#include "support/qt/DialogClicks.h"

namespace backup_result_dlg_test {

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = kKiB * 1024;
constexpr int64_t kTiB = kMiB * 1024 * 1024;

// Hands out a reference to the vector itself, so a change to records is visible to an open dialog
// at its next access, without any notice to it.
struct Records : ox::IBackupResultSource {
    std::vector<ox::BackupResultRecord> records;
    const std::vector<ox::BackupResultRecord>& resultRecords() const override { return records; }
};

// Leaves the start and end times at their defaults; a test that checks the time columns sets them
// itself.
ox::BackupResultRecord record(const char* file, int64_t size, int32_t code)
{
    ox::BackupResultRecord r;
    r.filename = file;
    r.recorder = "Halle";
    r.trackText = "Kamera 1";
    r.trackSize = size;
    r.resultCode = code;
    return r;
}

TEST(BackupResultSizes, ScaleToTheLargestUnitUpToTerabytes)
{
    // A size moves to the next unit when it exceeds 1024, so exactly 1024 KB stays and 1025 KB
    // becomes 1.001 MB. KB is the smallest unit, even for 0, and TB the largest, so 2000 TB is not
    // scaled further.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {1536, "    1.500  KB"},
        {1536 * kMiB, "    1.500  GB"},
        {0, "    0.000  KB"},
        {2000 * kTiB, "    2000.000  TB"},
        {1024 * kKiB, "    1024.000  KB"}, // exactly 1024 stays
        {1025 * kKiB, "    1.001  MB"},
    };
    for (const auto& c : cases) {
        const ox::BackupSizeText size = ox::ScaleBackupSize(c.bytes);
        // Uses the same layout as the size column of the list, whose cells are compared with such
        // texts further down.
        EXPECT_EQ(QString::asprintf("    %.3lf  %s", size.value, size.unit).toStdString(), c.text) << c.bytes;
    }
}

class BackupResultDlgTest : public ::testing::Test {
protected:
    // A POSIX zone string carries its own rules: one hour ahead of UTC, with summer time from the
    // last Sunday in March to the last in October. The time texts thus do not depend on the
    // machine's zone.
    oxtest::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
    // The dialogs refer to this source. They are local to the test bodies, so they are gone before
    // the fixture destroys it.
    Records source;
};

TEST_F(BackupResultDlgTest, NewestFirstWithEveryColumn)
{
    ox::BackupResultRecord first = record("alt.trk", 1536, 0);
    // The Unix time is 13:07:09 UTC and is moved to the epoch of CTimeStamp by adding the offset.
    // In March winter time still applies, so the list shows 14:07:09.
    first.startTimeMs = CTimeStamp::kUnixEpochMs + 1709644029000LL; // 2024-03-05 14:07:09 CET
    first.endTimeMs = first.startTimeMs + 3600000;
    // The source keeps the oldest record first. The list turns the order round by position, not by
    // time, as two of these records have no times set.
    source.records = {first, record("mitte.trk", 1536 * kMiB, 2), record("neu.trk", 0, 12)};
    ox::CBackupResultDlg dialog(source);
    dialog.OnInitDialog();
    QAbstractItemModel& model = *dialog.list()->model();
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 7);
    // A null entry is not compared; it stands for the times that record() leaves unset.
    const char* rows[3][7] = {
        {"neu.trk", "Halle", "Kamera 1", nullptr, nullptr, "    0.000  KB", "Unbekannter Status"},
        {"mitte.trk", "Halle", "Kamera 1", nullptr, nullptr, "    1.500  GB", "Schreibfehler"},
        {"alt.trk", "Halle", "Kamera 1", "14:07:09   05.03.2024", "15:07:09   05.03.2024", "    1.500  KB", "OK"},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 7; ++c) {
            if (rows[r][c]) {
                EXPECT_EQ(model.index(r, c).data().toString().toStdString(), rows[r][c]) << r << "/" << c;
            }
        }
    }
    const char* titles[] = {"Dateiname", "Rekorder", "Spur", "Startzeit", "Endzeit", "Dateigroesse", "Ergebnis"};
    const int widths[] = {100, 100, 80, 120, 120, 80, 100};
    for (int c = 0; c < 7; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString().toStdString(), titles[c]);
        EXPECT_EQ(dialog.list()->columnWidth(c), widths[c]);
    }
    EXPECT_TRUE(dialog.list()->showGrid());
}

TEST_F(BackupResultDlgTest, NoResultsGiveHeadersOnly)
{
    ox::CBackupResultDlg dialog(source);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.list()->model()->rowCount(), 0);
    EXPECT_EQ(dialog.list()->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Dateiname");
}

TEST_F(BackupResultDlgTest, RowsOfAnOlderCountAfterTheResultsShrankShowNothing)
{
    source.records = {record("a", 1, 0), record("b", 2, 0), record("c", 3, 0)};
    ox::CBackupResultDlg dialog(source);
    dialog.OnInitDialog();
    // The dialog is not told about this, so its model may still have three rows while one record
    // is left.
    source.records.resize(1);
    // The list still asks for the rows of three.
    for (int row : {1, 2})
        for (int c = 0; c < 7; ++c)
            EXPECT_TRUE(dialog.CellText(row, c).isEmpty()) << row << "/" << c;
    EXPECT_EQ(dialog.CellText(0, 0).toStdString(), "a");
    // The list takes the new count.
    EXPECT_TRUE(oxtest::eventually([&] { return dialog.list()->model()->rowCount() == 1; }));
    source.records.push_back(record("d", 4, 0));
    // Cell texts follow the records at once, even before the model has taken the new row count.
    EXPECT_EQ(dialog.CellText(0, 0).toStdString(), "d");
    EXPECT_TRUE(oxtest::eventually([&] { return dialog.list()->model()->rowCount() == 2; }));
}

TEST_F(BackupResultDlgTest, CloseEndsTheModalRun)
{
    source.records = {record("a", 1, 0)};
    ox::CBackupResultDlg dialog(source);
    // DoModal blocks, so the click is queued beforehand and arrives in its event loop.
    QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(dialog.closeButton(), Qt::LeftButton); });
    // Closing returns the cancel code, as the list has nothing to confirm.
    EXPECT_EQ(dialog.DoModal(), ox::kDialogCancel);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Protokoll");
}

} // namespace

}  // namespace backup_result_dlg_test
