// The search filter dialog over a recorder and over a local track.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <string>

#include "SplitOpsFixture.h"
#include "dialogs/tools/DialogSearchFilter.h"

namespace search_filter_test {

namespace {

using ox::CDialogSearchFilter;

// Opens the search filter dialog on split 0 and checks what it reads from the tree and what OK
// writes back. State 1 together with a connection name makes it take cameras and criteria from the
// recorder entry, while State 2 makes it use the split's own TrackInfo. The current choice sits in
// the split's Cameras bit mask and its SearchFilter list, which accept() rewrites. The tree must
// therefore be filled before OnInitDialog, and results are read from it after accept().
class SearchFilterTest : public dialogtest::SplitTreeFixture {
protected:
    void SetUp() override
    {
        SplitTreeFixture::SetUp();
        makeSplits(1);
    }
    // A recorder with `cameras` cameras and `criteria` search items, shown
    // by split 0.
    void connectRecorder(int cameras, int criteria, int filterEntries)
    {
        CTreeNode* entry = recorder("Rek");
        {
            // The lock covers the direct writes to the recorder entry and is released before the
            // fixture's helpers write to the split.
            oxp::ScopedLock<CDataTree> lock(tree);
            for (int i = 0; i < cameras; ++i)
                tree.createNumberedChild(entry->child("CameraList"), 0)
                    ->child("Name")
                    ->setText(("Kam " + std::to_string(i + 1)).c_str());
            for (int k = 0; k < criteria; ++k)
                tree.createNumberedChild(entry->child("SearchItemList"), 0)
                    ->child("Name")
                    ->setText(("Krit " + std::to_string(k)).c_str());
        }
        // The number 0 is passed for each entry, yet they end up numbered in sequence: with six of
        // them, 00000004 holds "Wert 4". There may be fewer entries than criteria.
        for (int k = 0; k < filterEntries; ++k)
            addSplitItem(0, "SearchFilter", 0, "Item", ("Wert " + std::to_string(k)).c_str());
        setSplitInt(0, "State", 1);
        setSplitText(0, "Connection/Name", "Rek");
    }
};

TEST_F(SearchFilterTest, TenCamerasDisableTheRestAndOkWritesTheLowBits)
{
    // Cameras is left unset here, so the dialog starts from a mask with all bits on and must cut
    // it down to the ten cameras that exist.
    connectRecorder(10, 2, 2);
    CDialogSearchFilter dlg(tree, ops);
    dlg.OnInitDialog();
    for (int i = 0; i < ox::kFilterCameraCount; ++i) {
        EXPECT_EQ(dlg.cameraBox(i)->isEnabled(), i < 10) << i;
        EXPECT_EQ(dlg.cameraBox(i)->isChecked(), i < 10) << i; // mask -1
    }
    EXPECT_EQ(dlg.cameraBox(9)->text(), QStringLiteral("Kam 10"));
    QTest::mouseClick(dlg.cameraBox(3), Qt::LeftButton);
    dlg.accept();
    // Ten cameras give 0x3ff, and unticking box 3 clears bit 3, leaving 0x3f7. The high bits of
    // the initial mask must not come back.
    EXPECT_EQ(static_cast<uint32_t>(splitInt(0, "Cameras")), 0x3ffu & ~(1u << 3));
    EXPECT_EQ(ops.commands, (std::vector<std::pair<int32_t, int32_t>>{{13, 0}}));
}

TEST_F(SearchFilterTest, OkNeedsACamera)
{
    connectRecorder(4, 0, 0);
    // An empty mask leaves no box ticked, so OK starts out disabled.
    setSplitInt(0, "Cameras", 0);
    CDialogSearchFilter dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.allButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    // With four cameras box 5 is disabled, and the button for all cameras must pass over it.
    EXPECT_FALSE(dlg.cameraBox(5)->isChecked());
    QTest::mouseClick(dlg.noneButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.cameraBox(1), Qt::LeftButton);
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    // isHidden tells whether the label itself was hidden, so it works although the dialog is never
    // shown; isVisible would be false either way.
    EXPECT_FALSE(dlg.messageLabel()->isHidden());
    EXPECT_EQ(dlg.messageLabel()->text(), QStringLiteral("Es existieren keine erweiterten Suchkriterien!"));
}

TEST_F(SearchFilterTest, SixCriteriaShowFourAndOkWritesTheItems)
{
    connectRecorder(2, 6, 6);
    CDialogSearchFilter dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.criterionCount(), 6);
    EXPECT_TRUE(dlg.messageLabel()->isHidden());
    // The dialog counts six criteria but has room for four, so the loop stops at index 3.
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(dlg.criterionLabel(k)->isHidden());
        EXPECT_EQ(dlg.criterionLabel(k)->text().toStdString(), "Krit " + std::to_string(k));
        EXPECT_EQ(dlg.criterionValue(k)->text().toStdString(), "Wert " + std::to_string(k));
        dlg.criterionValue(k)->setText(QStringLiteral("neu %1").arg(k));
    }
    dlg.accept();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(splitText(0, ("SearchFilter/0000000" + std::to_string(k) + "/Item").c_str()), "neu " + std::to_string(k));
    // The fifth entry has no field on screen and must survive OK with its old text.
    EXPECT_EQ(splitText(0, "SearchFilter/00000004/Item"), "Wert 4");
}

TEST_F(SearchFilterTest, MissingFilterEntriesCountAsEmpty)
{
    // Three criteria meet a single filter entry, so criteria 1 and 2 have no stored text. Their
    // fields stay usable and empty.
    connectRecorder(2, 3, 1);
    CDialogSearchFilter dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.criterionValue(0)->text(), QStringLiteral("Wert 0"));
    EXPECT_TRUE(dlg.criterionValue(2)->text().isEmpty());
    EXPECT_FALSE(dlg.criterionValue(2)->isHidden());
    dlg.accept();
    EXPECT_EQ(splitText(0, "SearchFilter/00000000/Item"), "Wert 0");
}

TEST_F(SearchFilterTest, LocalTrackTextsGoBackToTheirNamedEntries)
{
    // No recorder is connected, so the boxes fall back to numbered labels, counted from 1: box 0
    // reads <1> and box 23 reads <24>.
    setSplitInt(0, "State", 2);
    // 0x5 has bits 0 and 2 set, so boxes 0 and 2 are ticked and box 1 is not.
    setSplitInt(0, "Cameras", 0x5);
    // Criteria 00000000 and 00000001; the filter list lacks the first and
    // holds an unrelated entry after the second.
    addSplitItem(0, "TrackInfo/SearchItemList", 0, "Name", "Kennzeichen");
    addSplitItem(0, "TrackInfo/SearchItemList", 1, "Name", "Farbe");
    // The entries are matched to the criteria by number, not by position. Matching by position
    // would show "rot" at criterion 0 instead of criterion 1.
    addSplitItem(0, "SearchFilter", 1, "Item", "rot");
    addSplitItem(0, "SearchFilter", 2, "Item", "y");
    CDialogSearchFilter dlg(tree, ops);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.cameraBox(0)->text(), QStringLiteral("<1>"));
    EXPECT_EQ(dlg.cameraBox(23)->text(), QStringLiteral("<24>"));
    EXPECT_TRUE(dlg.cameraBox(2)->isChecked());
    EXPECT_FALSE(dlg.cameraBox(1)->isChecked());
    EXPECT_EQ(dlg.criterionLabel(1)->text(), QStringLiteral("Farbe"));
    EXPECT_TRUE(dlg.criterionValue(0)->text().isEmpty());
    EXPECT_EQ(dlg.criterionValue(1)->text(), QStringLiteral("rot"));
    // Criterion 0 has no entry of its own. Typing here must not shift the texts, so "blau" still
    // has to land in 00000001 and "y" has to stay in 00000002.
    dlg.criterionValue(0)->setText(QStringLiteral("B-XY"));
    dlg.criterionValue(1)->setText(QStringLiteral("blau"));
    dlg.accept();
    EXPECT_EQ(splitText(0, "SearchFilter/00000001/Item"), "blau");
    EXPECT_EQ(splitText(0, "SearchFilter/00000002/Item"), "y");
    EXPECT_EQ(static_cast<uint32_t>(splitInt(0, "Cameras")), 0x5u);
}

} // namespace

}  // namespace search_filter_test
