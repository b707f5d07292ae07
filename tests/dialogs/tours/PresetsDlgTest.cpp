// The presets dialog offscreen, clicked and typed with QTest.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <string>

#include "dialogs/tours/PresetsDlg.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"
#include "support/qt/DialogClicks.h"

namespace presets_dlg_test {

namespace {

using oxtest::rows;

// The three presets include two names that differ only in letter case, so a lookup or deletion
// that ignored case would hit the wrong one and show up in the lists compared below.
class PresetsDlgTest : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        RecorderTreeFixture::SetUp();
        for (const char* name : {"Tag", "Nacht", "nacht"})
            preset(name);
    }

    void preset(const char* name)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        // ASSERT_NE returns from this helper only, so a failed creation is reported here while
        // SetUp carries on.
        ASSERT_NE(tree.createChild(list(), name), nullptr);
    }

    // Looks the node up afresh on each call and takes no lock itself; the caller has to hold the
    // tree lock.
    CTreeNode* list() { return tree.rootChild("Programm")->child("PreSetsList"); }

    QStringList stored()
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        QStringList out;
        for (int i = 0; i < list()->childCount(); ++i)
            out << QString::fromUtf8(list()->childAt(i)->name().c_str());
        // Sorted so that the comparison does not depend on the order of the children. The default
        // sort minds the case, so capitals come first: Nacht, Tag, nacht.
        out.sort();
        return out;
    }
};

struct ModeCase {
    int mode;
    const char* title;
    const char* okText;
    bool nameShown;
};

// Mode 3 lies beyond load, save and delete: no title, a plain OK and the name field shown.
const ModeCase kModes[] = {
    {0, "Einstellungen laden", "Laden", false},
    {1, "Einstellungen speichern", "Speichern", true},
    {2, "Einstellungen loeschen", "Loeschen", false},
    {3, "", "OK", true},
};

TEST_F(PresetsDlgTest, EachModeHasItsTitleButtonAndNameFieldAndStartsWithOkOff)
{
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE(c.mode);
        CDialogPresets dlg(tree, c.mode);
        dlg.show();
        EXPECT_EQ(dlg.windowTitle().toStdString(), c.title);
        EXPECT_EQ(dlg.okButton()->text().toStdString(), c.okText);
        // isVisible is true only once the parent window is shown too, hence the show call before
        // it.
        EXPECT_EQ(dlg.nameEdit()->isVisible(), c.nameShown);
        EXPECT_EQ(dlg.closeButton()->text(), "Schliessen");
        EXPECT_FALSE(dlg.okButton()->isEnabled());
        EXPECT_EQ(rows(dlg.list()), (QStringList{"Nacht", "Tag", "nacht"}));
    }
}

TEST_F(PresetsDlgTest, LoadPicksTheClickedPresetAndADoubleClickChoosesToo)
{
    {
        CDialogPresets dlg(tree, 0);
        dlg.show();
        oxtest::clickRowByText(dlg.list(), "nacht");
        ASSERT_TRUE(dlg.okButton()->isEnabled());
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.ResultName(), "nacht");
    }
    CDialogPresets dlg(tree, 0);
    dlg.show();
    const QListWidgetItem* tag = dlg.list()->findItems("Tag", Qt::MatchExactly).front();
    const QPoint at = dlg.list()->visualItemRect(tag).center();
    // After this click the double click has to end the dialog on its own; OK is not pressed here.
    QTest::mouseClick(dlg.list()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(dlg.list()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ResultName(), "Tag");
}

TEST_F(PresetsDlgTest, SavingOverASelectedPresetNamesThatPreset)
{
    CDialogPresets dlg(tree, 1);
    dlg.show();
    oxtest::clickRowByText(dlg.list(), "Tag");
    EXPECT_EQ(dlg.nameEdit()->text(), "Tag");
    ASSERT_TRUE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ResultName(), "Tag");
    // Choosing a name to save under only reports it: the tree still holds the same three presets,
    // with no second Tag.
    EXPECT_EQ(stored(), (QStringList{"Nacht", "Tag", "nacht"}));
}

TEST_F(PresetsDlgTest, SaveNameGatesOkAndBlanksAreKept)
{
    CDialogPresets dlg(tree, 1);
    dlg.show();
    QTest::keyClicks(dlg.nameEdit(), "Ab");
    EXPECT_TRUE(dlg.okButton()->isEnabled());
    dlg.nameEdit()->clear();
    EXPECT_FALSE(dlg.okButton()->isEnabled());
    // Two blanks count as a name here and come back untrimmed, while the emptied field just before
    // switched OK off.
    QTest::keyClicks(dlg.nameEdit(), "  ");
    ASSERT_TRUE(dlg.okButton()->isEnabled());
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.ResultName(), "  ");
}

TEST_F(PresetsDlgTest, TwoDeletionsInARowKeepTheDialogOpen)
{
    CDialogPresets dlg(tree, 2);
    dlg.show();
    for (const char* name : {"Nacht", "Tag"}) {
        oxtest::clickRowByText(dlg.list(), name);
        ASSERT_TRUE(dlg.okButton()->isEnabled());
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        // Deleting does not end the dialog. The selection goes with the deleted row, so each round
        // has to click a row before OK can be used again.
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_FALSE(dlg.okButton()->isEnabled());
        EXPECT_FALSE(rows(dlg.list()).contains(name));
    }
    EXPECT_EQ(rows(dlg.list()), QStringList{"nacht"});
    EXPECT_EQ(stored(), QStringList{"nacht"});
    QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    // Closing reports Rejected even though both deletions have already been carried out.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(PresetsDlgTest, DeletingAPresetThatMovedMeanwhileOnlyRefreshesTheList)
{
    CDialogPresets dlg(tree, 2);
    dlg.show();
    oxtest::clickRowByText(dlg.list(), "Tag");
    {
        // Removing Nacht moves Tag from the first place after it to the front, behind the dialog's
        // back. OK must then delete neither Tag nor its neighbour. The braces release the lock
        // before OK is clicked.
        oxp::ScopedLock<CDataTree> lock(tree);
        list()->removeChildByName("Nacht");
    }
    QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    EXPECT_EQ(stored(), (QStringList{"Tag", "nacht"}));
    EXPECT_EQ(rows(dlg.list()), (QStringList{"Tag", "nacht"}));
}

} // namespace

}  // namespace presets_dlg_test
