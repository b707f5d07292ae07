// The automatic backup's camera filter and event choice dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/DialogHost.h"
#include "dialogs/backup/BackupChoiceDlgs.h"

namespace backup_choice_dlgs_test {

namespace {

// The names of a recorder with 30 cameras, of which the box labels take 24.
std::array<std::string, ox::CCameraFilterDlg::kCameras> firstNames(int cameras)
{
    // Entries beyond the given number stay empty strings. The second loop limit keeps the index
    // inside the array when more cameras are asked for than there are boxes.
    std::array<std::string, ox::CCameraFilterDlg::kCameras> names;
    for (int i = 0; i < cameras && i < ox::CCameraFilterDlg::kCameras; ++i)
        names[static_cast<size_t>(i)] = "Kamera " + std::to_string(i + 1);
    return names;
}

TEST(CameraFilterDlg, LabelsAndTicksFromTheMask)
{
    ox::CCameraFilterDlg dialog;
    dialog.names = firstNames(30);
    // Bit i stands for box i, so this mask ticks the boxes 0, 5 and 23, the last being the highest
    // one.
    dialog.mask = (1 << 0) | (1 << 5) | (1 << 23);
    dialog.OnInitDialog();
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(dialog.box(i)->text().toStdString(), "Kamera " + std::to_string(i + 1));
        EXPECT_EQ(dialog.box(i)->isChecked(), i == 0 || i == 5 || i == 23) << i;
    }
    EXPECT_TRUE(dialog.okButton()->isEnabled());

    ox::CCameraFilterDlg few;
    few.names = firstNames(2);
    // An empty mask is accepted as input, but OK stays disabled until a box is ticked.
    few.mask = 0;
    few.OnInitDialog();
    EXPECT_EQ(few.box(1)->text().toStdString(), "Kamera 2");
    EXPECT_TRUE(few.box(2)->text().isEmpty());
    EXPECT_FALSE(few.okButton()->isEnabled());
}

TEST(CameraFilterDlg, AllNoneAndClicksFollowTheBoxes)
{
    ox::CCameraFilterDlg dialog;
    dialog.mask = 1;
    dialog.OnInitDialog();
    dialog.show();
    // QCheckBox reacts to clicks on its indicator and label. These boxes have no names, so the
    // click aims six pixels from the left edge instead of at the default centre, which may miss.
    QTest::mouseClick(dialog.box(0), Qt::LeftButton, {}, QPoint(6, dialog.box(0)->height() / 2));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // Box 0 was the single tick and is now off; ticking any other box must enable OK again.
    QTest::mouseClick(dialog.box(3), Qt::LeftButton, {}, QPoint(6, dialog.box(3)->height() / 2));
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    dialog.OnNone();
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    dialog.OnAll();
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // All 24 boxes give the bits 0 to 23, which is 0xFFFFFF.
    EXPECT_EQ(dialog.mask, 0xFFFFFF);
}

TEST(CameraFilterDlg, CancelReturnsCancelSoTheJobKeepsItsMask)
{
    int32_t jobMask = 0x0F;
    ox::CCameraFilterDlg dialog;
    dialog.mask = jobMask;
    // DoModal blocks, so the clicks are queued first and run inside its event loop.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.OnAll();
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    });
    if (dialog.DoModal() == ox::kDialogOk)
        jobMask = dialog.mask;
    EXPECT_EQ(jobMask, 0x0F);
    // After Cancel the dialog's mask is 0, neither the 0x0F it was given nor the ticked boxes. A
    // caller must therefore check the return code before taking the mask.
    EXPECT_EQ(dialog.mask, 0);
}

TEST(ChooseEventDlg, ChoosesTheSelectedLineOrNone)
{
    const std::vector<ox::CChooseEventDlg::Entry> entries = {{"Auftrag A", 11}, {"Ergebnis B", 12}, {"Ergebnis C", 13}};
    const struct {
        int select; // -1: no line
        int32_t result;
    } cases[] = {{-1, -1}, {0, 11}, {2, 13}};
    for (const auto& c : cases) {
        ox::CChooseEventDlg dialog;
        // The entries have to be set before OnInitDialog, which fills the list from them.
        dialog.SetEntries(entries);
        dialog.OnInitDialog();
        ASSERT_EQ(dialog.list()->count(), 3);
        // Makes the case without a line independent of any selection made while the list was
        // filled.
        dialog.list()->clearSelection();
        if (c.select >= 0)
            dialog.list()->item(c.select)->setSelected(true);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        // The result is the number stored with the entry and not the row: row 2 gives 13.
        EXPECT_EQ(dialog.resultId, c.result) << c.select;
    }
}

TEST(ChooseEventDlg, DoubleClickActsAsOkAndAnEmptyListChoosesNothing)
{
    const std::vector<ox::CChooseEventDlg::Entry> entries = {{"Auftrag A", 11}, {"Ergebnis B", 12}};
    ox::CChooseEventDlg dialog;
    dialog.SetEntries(entries);
    dialog.OnInitDialog();
    dialog.show();
    QListWidget& list = *dialog.list();
    // The row's rectangle is in viewport coordinates, and the viewport is also the widget that
    // receives an item view's mouse events.
    const QPoint second = list.visualItemRect(list.item(1)).center();
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.resultId, 12);

    const std::vector<ox::CChooseEventDlg::Entry> none;
    ox::CChooseEventDlg empty;
    empty.SetEntries(none);
    empty.OnInitDialog();
    // OK also works with an empty list and reports -1, the same as with no line selected.
    QTest::mouseClick(empty.okButton(), Qt::LeftButton);
    EXPECT_EQ(empty.resultId, -1);
}

} // namespace

}  // namespace backup_choice_dlgs_test
