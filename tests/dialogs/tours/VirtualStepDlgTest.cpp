// The tour step editor offscreen: the wizard for a new step and the sheet for
// an existing one.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItemIterator>

#include <string>

#include "ui/RecorderTreeCtrl.h"
#include "dialogs/tours/VirtualStepDlg.h"
#include "dialogs/tours/VirtualWalkData.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"

namespace virtual_step_dlg_test {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Walks the items in tree order and returns the first whose path matches, or null. Path parts are
// joined by a backslash, as in R1\Dome.
QTreeWidgetItem* itemAt(QTreeWidget* tree, const char* path)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (CRecorderTreeCtrl::ItemPath(*it) == path)
            return *it;
    return nullptr;
}

// Sets the current item directly instead of clicking, so the row need not be expanded or scrolled
// into view. A failed assertion leaves only this helper, and the caller goes on.
void choose(CVirtualWizardSheet& s, const char* path)
{
    QTreeWidgetItem* item = itemAt(s.cameraTree(), path);
    ASSERT_NE(item, nullptr) << path;
    s.cameraTree()->setCurrentItem(item);
}

void type(QSpinBox* box, const char* text)
{
    // The selection makes the first key replace the old content; without it the digits would be
    // added to what is there.
    box->selectAll();
    QTest::keyClicks(box, text);
}

// Each test starts with recorder R1 and an empty tour T. The cameras have the indices 0 (Tor), 1
// (Dome) and 2 (Tor again), and the tests recognise the stored camera by these numbers.
class VirtualStepTest : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        RecorderTreeFixture::SetUp();
        recorder("R1", {{"Tor", 1}, {"Dome", 1}, {"Tor", 1}});
        // Only camera 1, Dome, gets a command file, which is what switches the position field on
        // in the tests below.
        TreeLock lock(tree);
        tree.findItemByText(ox::recorderList(tree), "Name", "R1")
            ->child("CameraList")
            ->childAt(1)
            ->child("SerialCommandFile")
            ->setText("dome.txt");
        tour = tree.createChild(ox::virtualWalkList(tree), "T");
    }

    int stepCount()
    {
        TreeLock lock(tree);
        return tour->child("CommandList")->childCount();
    }

    // Nothing is checked for null on the way down, so the step has to exist before this is called.
    int32_t stepInt(int step, const char* key)
    {
        TreeLock lock(tree);
        return tour->child("CommandList")->childAt(step)->child(key)->getInt();
    }

    std::string stepText(int step, const char* key)
    {
        TreeLock lock(tree);
        return tour->child("CommandList")->childAt(step)->child(key)->getText();
    }

    CTreeNode* tour = nullptr;
};

TEST_F(VirtualStepTest, WizardGatesNextAndFinishAndStoresTheChosenCamera)
{
    CVirtualWizardSheet sheet(tree, "Auszuwaehlende Kamera");
    bool shown = false;
    // Run comes back only when the sheet is finished, so all the input happens in this callback,
    // and the callback has to end the sheet itself.
    sheet.onShown = [&](CVirtualWizardSheet& s) {
        // Checked after Run; if the callback were not called, the expectations inside it would be
        // skipped without notice.
        shown = true;
        ASSERT_TRUE(s.isWizard());
        EXPECT_FALSE(s.okButton()->isVisible());
        EXPECT_FALSE(s.nextButton()->isEnabled());
        EXPECT_FALSE(s.finishButton()->isEnabled());
        // A recorder alone is no valid choice; Next waits for a camera below it.
        choose(s, "R1");
        EXPECT_FALSE(s.nextButton()->isEnabled());
        choose(s, "R1\\Dome");
        EXPECT_TRUE(s.nextButton()->isEnabled());
        EXPECT_FALSE(s.finishButton()->isEnabled());
        EXPECT_FALSE(s.backButton()->isEnabled());
        QTest::mouseClick(s.nextButton(), Qt::LeftButton);
        EXPECT_EQ(s.pages()->currentIndex(), 1);
        EXPECT_TRUE(s.finishButton()->isEnabled());
        EXPECT_TRUE(s.backButton()->isEnabled());
        EXPECT_TRUE(s.positionBox()->isEnabled());
        type(s.durationBox(), "12");
        // Input above the range is pulled down to the maximum: 7 becomes 4 here and 50 becomes 36
        // below, and those corrected values are the ones stored.
        type(s.qualityBox(), "7");
        EXPECT_EQ(s.qualityBox()->text(), "4");
        type(s.positionBox(), "50");
        EXPECT_EQ(s.positionBox()->text(), "36");
        QTest::mouseClick(s.finishButton(), Qt::LeftButton);
    };
    // Index -1 asks for a new step; 0 and up name an existing one.
    EXPECT_TRUE(sheet.Run(tour, -1, StepEditorPage::eCamera));
    ASSERT_TRUE(shown);
    ASSERT_EQ(stepCount(), 1);
    EXPECT_EQ(stepText(0, "RecorderName"), "R1");
    EXPECT_EQ(stepInt(0, "CamID"), 1);
    EXPECT_EQ(stepInt(0, "Time"), 12);
    EXPECT_EQ(stepInt(0, "Quality"), 4);
    EXPECT_EQ(stepInt(0, "CameraPresets"), 36);
}

TEST_F(VirtualStepTest, PositionOnlyForCamerasWithCommandFilesAndTheLaterOfTwoNamesWins)
{
    CVirtualWizardSheet sheet(tree, "x");
    sheet.onShown = [&](CVirtualWizardSheet& s) {
        // Tor has no command file, so the position field stays off on the second page.
        choose(s, "R1\\Tor");
        QTest::mouseClick(s.nextButton(), Qt::LeftButton);
        EXPECT_FALSE(s.positionBox()->isEnabled());
        QTest::mouseClick(s.backButton(), Qt::LeftButton);
        EXPECT_FALSE(s.finishButton()->isEnabled());
        // Going back and picking the recorder drops the earlier camera choice, so Next is off
        // until a camera is picked again.
        choose(s, "R1");
        EXPECT_FALSE(s.nextButton()->isEnabled());
        choose(s, "R1\\Tor");
        QTest::mouseClick(s.nextButton(), Qt::LeftButton);
        QTest::mouseClick(s.finishButton(), Qt::LeftButton);
    };
    EXPECT_TRUE(sheet.Run(tour, -1, StepEditorPage::eCamera));
    // Cameras 0 and 2 are both called Tor and share one path; the step gets 2, the later one.
    EXPECT_EQ(stepInt(0, "CamID"), 2);
}

TEST_F(VirtualStepTest, CancellingTheWizardLeavesTheStepsAsTheyWere)
{
    CVirtualWizardSheet first(tree, "x");
    first.onShown = [](CVirtualWizardSheet& s) {
        choose(s, "R1\\Dome");
        QTest::mouseClick(s.nextButton(), Qt::LeftButton);
        QTest::mouseClick(s.finishButton(), Qt::LeftButton);
    };
    ASSERT_TRUE(first.Run(tour, -1, StepEditorPage::eCamera));
    CVirtualWizardSheet sheet(tree, "x");
    sheet.onShown = [&](CVirtualWizardSheet& s) {
        // The new step is in the tree while the wizard is still open: one from the first run plus
        // this one makes 2. Cancel has to take it out again, which leaves 1.
        EXPECT_EQ(stepCount(), 2);
        choose(s, "R1\\Tor");
        QTest::mouseClick(s.cancelButton(), Qt::LeftButton);
    };
    EXPECT_FALSE(sheet.Run(tour, -1, StepEditorPage::eCamera));
    EXPECT_EQ(stepCount(), 1);
    // Camera 1 shows that the step left over is the earlier one for Dome and not the cancelled one
    // for Tor.
    EXPECT_EQ(stepInt(0, "CamID"), 1);
}

TEST_F(VirtualStepTest, AnExistingStepFromItsSettingsKeepsRecorderAndCamera)
{
    {
        TreeLock lock(tree);
        CTreeNode* step = tree.createNumberedChild(tour->child("CommandList"), 0);
        // Written in lower case although the recorder is called R1: it must still be found, and
        // the spelling in the step must stay as it was.
        step->child("RecorderName")->setText("r1");
        step->child("CamID")->setInt(1);
        step->child("CameraPresets")->setInt(5);
        step->child("Quality")->setInt(2);
    }
    CVirtualWizardSheet sheet(tree, "x");
    sheet.onShown = [&](CVirtualWizardSheet& s) {
        EXPECT_FALSE(s.isWizard());
        EXPECT_FALSE(s.nextButton()->isVisible());
        EXPECT_EQ(s.pages()->currentIndex(), 1);
        EXPECT_TRUE(s.positionBox()->isEnabled());
        EXPECT_EQ(s.positionBox()->value(), 5);
        EXPECT_EQ(s.qualityBox()->value(), 2);
        // Emptying the inner line edit makes the field read 0. Typing then replaces that 0, so 30
        // is stored.
        s.durationBox()->findChild<QLineEdit*>()->clear();
        EXPECT_EQ(s.durationBox()->text(), "0");
        type(s.durationBox(), "30");
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
    };
    EXPECT_TRUE(sheet.Run(tour, 0, StepEditorPage::eSettings));
    EXPECT_EQ(stepText(0, "RecorderName"), "r1");
    EXPECT_EQ(stepInt(0, "CamID"), 1);
    EXPECT_EQ(stepInt(0, "Time"), 30);
    EXPECT_EQ(stepInt(0, "CameraPresets"), 5);
}

TEST_F(VirtualStepTest, AStepWhoseRecorderIsGoneIsNotShown)
{
    {
        TreeLock lock(tree);
        // No recorder is called Weg, so Run returns false without showing the sheet, and the step
        // stays in the tour.
        tree.createNumberedChild(tour->child("CommandList"), 0)->child("RecorderName")->setText("Weg");
    }
    CVirtualWizardSheet sheet(tree, "x");
    bool shown = false;
    sheet.onShown = [&](CVirtualWizardSheet&) { shown = true; };
    EXPECT_FALSE(sheet.Run(tour, 0, StepEditorPage::eCamera));
    EXPECT_FALSE(shown);
    EXPECT_EQ(stepCount(), 1);
}

} // namespace

}  // namespace virtual_step_dlg_test
