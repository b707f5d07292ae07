// The virtual-tour dialogs offscreen, clicked and typed with QTest; message
// boxes answered by a recording presenter.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "core/services/MessagePresenter.h"
#include "dialogs/tours/VirtualWalkData.h"
#include "dialogs/tours/VirtualWalkDlg.h"
#include "platform/kernel/Mutex.h"
#include "support/RecorderTreeFixture.h"
#include "support/qt/DialogClicks.h"

namespace virtual_walk_dlg_test {

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Registers itself for as long as it lives, so message boxes are answered here at once instead of
// waiting for a user. The destructor clears the presenter altogether, so two of these must not
// overlap.
class Boxes : public ox::IMessagePresenter {
public:
    Boxes() { ox::setMessagePresenter(this); }
    ~Boxes() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon) override
    {
        // Title and text are joined into one string, which lets a test compare both at once;
        // buttons and icon are ignored.
        shown.push_back(title + ": " + text);
        return answer;
    }
    std::vector<std::string> shown;
    ox::MsgAnswer answer = ox::MsgAnswer::eYes;
};

// Clicks 5 pixels right of and below the corner of the cell: the height comes from the row's
// rectangle, the column adds its own offset. The tests switch to the tab with the steps first, so
// that the list is laid out when its geometry is asked for.
void clickStep(QTreeWidget* steps, int row, int column = 0)
{
    QTreeWidgetItem* item = steps->topLevelItem(row);
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(steps->viewport(), Qt::LeftButton, {}, steps->visualItemRect(item).topLeft() +
                                                                  QPoint(steps->columnViewportPosition(column) + 5, 5));
}

// Names and values of a subtree, one line per node, for comparing states.
void dump(const CTreeNode* node, const std::string& path, std::string& out)
{
    // Text and integer are both written, so a change in either shows. With an empty start path,
    // the wait time of a tour Halle set to 150 gives a line that begins with /Halle/WaitTime= and
    // ends with |150. Takes no lock; the caller holds it.
    out += path + "=" + node->getText() + "|" + std::to_string(node->getInt()) + "\n";
    for (int i = 0; i < node->childCount(); ++i)
        dump(node->childAt(i), path + "/" + node->childAt(i)->name().c_str(), out);
}

class VirtualWalkTest : public RecorderTreeFixture {
protected:
    // The pointer is used after the lock has been released, so it is good only while the node
    // stays in the tree.
    CTreeNode* tour(const char* name, int32_t waitSeconds = 0)
    {
        TreeLock lock(tree);
        CTreeNode* item = tree.createChild(ox::virtualWalkList(tree), name);
        item->child("WaitTime")->setInt(waitSeconds);
        return item;
    }

    void step(CTreeNode* t, const char* recorder, int32_t camera, int32_t time = 5)
    {
        TreeLock lock(tree);
        // The current number of steps serves as the new step's number, so steps are appended as 0,
        // 1, 2 and so on.
        CTreeNode* s = tree.createNumberedChild(t->child("CommandList"), t->child("CommandList")->childCount());
        s->child("RecorderName")->setText(recorder);
        s->child("CamID")->setInt(camera);
        s->child("Time")->setInt(time);
    }

    std::string tours()
    {
        TreeLock lock(tree);
        std::string out;
        dump(ox::virtualWalkList(tree), "", out);
        return out;
    }

    // Keeps the order in which tourEntries delivers the tours, so comparing the result checks the
    // order as well.
    std::vector<std::string> tourNames()
    {
        TreeLock lock(tree);
        std::vector<std::string> names;
        for (const ox::TourEntry& e : ox::tourEntries(tree))
            names.push_back(e.name);
        return names;
    }

    // A step editor that appends a step of recorder R1, camera 0.
    StepEditor appendingEditor()
    {
        // Records each call as ten times the step index plus the page, so step 1 gives 10 plus the
        // page number. Only a negative index adds a step; for an existing one the call is just
        // recorded. Returning true reports the edit as confirmed. The lambda holds the fixture's
        // this pointer, so the dialog using it must not outlive the fixture.
        return [this](QWidget*, CTreeNode* t, int stepIndex, StepEditorPage page, const std::string&) {
            edits.push_back(stepIndex * 10 + static_cast<int>(page));
            if (stepIndex < 0)
                step(t, "R1", 0);
            return true;
        };
    }

    std::vector<int> edits;
    // As a member it is new for each test, which starts with the answer Yes and no recorded boxes.
    Boxes boxes;
};

TEST_F(VirtualWalkTest, ChoosingReturnsTheTourAndItsIndexInByteOrder)
{
    for (const char* name : {"b", "A", "a"})
        tour(name);
    // Created as b, A, a but expected in byte order: A is 65, a is 97 and b is 98, which gives the
    // indices 0, 1 and 2.
    const std::pair<const char*, int> expected[] = {{"A", 0}, {"a", 1}, {"b", 2}};
    for (const auto& [name, index] : expected) {
        // A new dialog for each name, because choosing ends it and OK has to be seen disabled at
        // the start.
        CDialogChooseVirtualWalk dlg(tree);
        dlg.show();
        EXPECT_FALSE(dlg.okButton()->isEnabled());
        oxtest::clickRowByText(dlg.list(), name);
        ASSERT_TRUE(dlg.okButton()->isEnabled());
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.ChosenName(), name);
        EXPECT_EQ(dlg.ChosenIndex(), index);
    }
    CDialogChooseVirtualWalk dlg(tree);
    dlg.show();
    const QListWidgetItem* b = dlg.list()->findItems("b", Qt::MatchExactly).front();
    const QPoint at = dlg.list()->visualItemRect(b).center();
    QTest::mouseClick(dlg.list()->viewport(), Qt::LeftButton, {}, at);
    // The double click has to accept the dialog by itself, with the same name and index that OK
    // would give.
    QTest::mouseDClick(dlg.list()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ChosenName(), "b");
    EXPECT_EQ(dlg.ChosenIndex(), 2);
}

TEST_F(VirtualWalkTest, ANewTourTakesTheFirstFreeNumberAndCancelRemovesIt)
{
    tour("Neuer Rundgang 1");
    tour("Neuer Rundgang 3");
    CDialogVirtualWalkList dlg(tree, appendingEditor());
    dlg.show();
    bool shown = false;
    // Set before New is clicked, because that click opens the sheet and returns only after it has
    // closed.
    dlg.onSheetShown = [&](CVirtualWalkSheet& sheet) {
        shown = true;
        EXPECT_EQ(sheet.windowTitle(), "Neuen Virtuellen Rundgang erstellen");
        // Numbers 1 and 3 are taken, so the gap at 2 is used and not 4. The tour is already in the
        // tree while its sheet is open, which is why Cancel has to remove it.
        EXPECT_EQ(sheet.nameEdit()->text(), "Neuer Rundgang 2");
        EXPECT_EQ(tourNames(), (std::vector<std::string>{"Neuer Rundgang 1", "Neuer Rundgang 2", "Neuer Rundgang 3"}));
        QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    };
    QTest::mouseClick(dlg.newButton(), Qt::LeftButton);
    ASSERT_TRUE(shown);
    EXPECT_EQ(tourNames(), (std::vector<std::string>{"Neuer Rundgang 1", "Neuer Rundgang 3"}));
    EXPECT_EQ(dlg.list()->count(), 2);
    EXPECT_FALSE(dlg.editButton()->isEnabled());
}

TEST_F(VirtualWalkTest, CancelUndoesAddedAndDeletedStepsAndKeepsOtherChanges)
{
    recorder("R1", {{"Eingang", 1}});
    CTreeNode* hall = tour("Halle", 150);
    // The time 7 and the wait time 150 differ from the helpers' defaults, so a step or tour
    // brought back with default values would not match the snapshot.
    step(hall, "R1", 0, 7);
    CTreeNode* yard = tour("Hof");
    // Taken before the dialog opens; the state after Cancel is compared with it.
    const std::string before = tours();

    CDialogVirtualWalkList dlg(tree, appendingEditor());
    dlg.show();
    dlg.onSheetShown = [&](CVirtualWalkSheet& sheet) {
        sheet.tabs()->setCurrentIndex(1);
        QTest::mouseClick(sheet.newStepButton(), Qt::LeftButton);
        // Each click appends one step through the editor above: 1 + 2 = 3.
        QTest::mouseClick(sheet.newStepButton(), Qt::LeftButton);
        ASSERT_EQ(sheet.stepList()->topLevelItemCount(), 3);
        // Row 0 is the step that was there before, so Cancel has to bring back a deleted step as
        // well as drop the two added ones.
        clickStep(sheet.stepList(), 0);
        ASSERT_TRUE(sheet.deleteStepButton()->isEnabled());
        QTest::mouseClick(sheet.deleteStepButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.stepList()->topLevelItemCount(), 2);
        EXPECT_FALSE(sheet.deleteStepButton()->isEnabled());
        {
            // Another window changes a different tour meanwhile.
            TreeLock lock(tree);
            // Cancel may undo only the edited tour's steps; putting the whole list back would lose
            // this change.
            yard->child("AutoMirror")->setInt(1);
        }
        QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    };
    oxtest::clickRowByText(dlg.list(), "Halle");
    QTest::mouseClick(dlg.editButton(), Qt::LeftButton);

    TreeLock lock(tree);
    // Looked up again by name, so the check does not rely on the old pointer still being good
    // after the cancel.
    yard = ox::findTour(tree, "Hof");
    ASSERT_NE(yard, nullptr);
    EXPECT_EQ(yard->child("AutoMirror")->getInt(), 1);
    // Once the outside change is confirmed, it is taken back so that the rest can be compared with
    // the snapshot as a whole.
    yard->child("AutoMirror")->setInt(0);
    std::string after;
    dump(ox::virtualWalkList(tree), "", after);
    EXPECT_EQ(after, before);
}

TEST_F(VirtualWalkTest, StepListShowsCellsAndAMissingRecorder)
{
    recorder("Lager", {{"Tor", 1}, {"Rampe", 1}});
    CTreeNode* t = tour("T");
    // The recorder is called Lager: it is found in spite of the capitals, the cell keeps the
    // step's own spelling, and camera 1 is shown by its name, Rampe.
    step(t, "LAGER", 1, 12);
    step(t, "Weg", 0, 3);
    CVirtualWalkSheet sheet(tree, "x", appendingEditor());
    sheet.onShown = [&](CVirtualWalkSheet& s) {
        const QTreeWidget* steps = s.stepList();
        ASSERT_EQ(steps->topLevelItemCount(), 2);
        EXPECT_EQ(steps->headerItem()->text(4), "Kamerastellung");
        const QStringList first{"LAGER", "Rampe", "12", "0", "0"};
        const QStringList second{"Weg", "Rekorder nicht gefunden", "3", "0", "0"};
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(steps->topLevelItem(0)->text(c), first[c]);
            EXPECT_EQ(steps->topLevelItem(1)->text(c), second[c]);
        }
        s.tabs()->setCurrentIndex(1);
        // The first click only selects the row. The second one, in the time column of the selected
        // row, opens the editor, so exactly one edit is recorded at the end.
        clickStep(s.stepList(), 1, 2);
        EXPECT_TRUE(s.editStepButton()->isEnabled());
        clickStep(s.stepList(), 1, 2); // the same row again: the editor on its settings page
        s.reject();
    };
    sheet.Run(t);
    EXPECT_EQ(edits, std::vector<int>{1 * 10 + static_cast<int>(StepEditorPage::eSettings)});
}

// The tree holds seconds but the field shows whole minutes, rounded down: 150 seconds appear as 2.
struct WaitCase {
    int32_t stored;
    int shownMinutes;
    int typedMinutes; // -1: untouched
    int32_t expected;
};

TEST_F(VirtualWalkTest, WaitTimeShowsWholeMinutesAndAnUntouchedFieldKeepsTheSeconds)
{
    // An untouched field must not write its rounded value back: 150 stays 150 and does not become
    // 120, and 59 stays 59 though 0 is shown. A changed field is stored as minutes times 60, so 3
    // gives 180.
    const WaitCase cases[] = {{150, 2, -1, 150}, {150, 2, 3, 180}, {150, 2, 0, 0}, {59, 0, -1, 59}, {120, 2, 1, 60}};
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.stored);
        CTreeNode* t = tour("W", c.stored);
        CVirtualWalkSheet sheet(tree, "x", {});
        sheet.onShown = [&](CVirtualWalkSheet& s) {
            EXPECT_EQ(s.intervalBox()->value(), c.shownMinutes);
            if (c.typedMinutes >= 0)
                s.intervalBox()->setValue(c.typedMinutes);
            QTest::mouseClick(s.okButton(), Qt::LeftButton);
        };
        sheet.Run(t);
        TreeLock lock(tree);
        EXPECT_EQ(t->child("WaitTime")->getInt(), c.expected);
    }
}

TEST_F(VirtualWalkTest, ATakenOrEmptyNameKeepsTheSheetOpenOnItsSettingsPage)
{
    tour("Hof");
    CTreeNode* t = tour("Halle", 150);
    CVirtualWalkSheet sheet(tree, "x", {});
    sheet.onShown = [&](CVirtualWalkSheet& s) {
        // Set before the refused attempts; the tick has to survive them and be stored by the OK
        // that succeeds.
        s.mirrorCheck()->setChecked(true);
        s.nameEdit()->setText("Hof");
        // Leaves the settings page on purpose, so that the jump back to page 0 can be seen.
        s.tabs()->setCurrentIndex(1);
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
        EXPECT_TRUE(s.isVisible());
        EXPECT_EQ(s.tabs()->currentIndex(), 0);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{"Fehler: Der Name ist bereits vorhanden."});
        s.nameEdit()->setText("   ");
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
        EXPECT_TRUE(s.isVisible());
        // A name of blanks only is refused without a message, so the count stays at the one box
        // from before.
        EXPECT_EQ(boxes.shown.size(), 1u);
        // Trimmed to hof, which differs from the existing Hof in case only and is therefore
        // accepted.
        s.nameEdit()->setText("  hof  ");
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
        EXPECT_FALSE(s.isVisible());
    };
    sheet.Run(t);
    TreeLock lock(tree);
    EXPECT_EQ(t->name().str(), "hof");
    EXPECT_EQ(t->child("AutoMirror")->getInt(), 1);
    EXPECT_EQ(t->child("WaitTime")->getInt(), 150);
}

TEST_F(VirtualWalkTest, AnEmptyIntervalShowsTheIntegerMessageAndResetsTheField)
{
    CTreeNode* t = tour("T", 600);
    CVirtualWalkSheet sheet(tree, "x", {});
    sheet.onShown = [&](CVirtualWalkSheet& s) {
        // Empties the text, so OK finds no number to read. The sheet stays open and shows 0, but
        // the stored 600 is untouched because the sheet is then rejected.
        s.intervalBox()->clear();
        QTest::mouseClick(s.okButton(), Qt::LeftButton);
        EXPECT_TRUE(s.isVisible());
        EXPECT_EQ(boxes.shown, std::vector<std::string>{"Fehler!: Geben Sie bitte eine ganze Zahl ein."});
        EXPECT_EQ(s.intervalBox()->value(), 0);
        s.reject();
    };
    sheet.Run(t);
    TreeLock lock(tree);
    EXPECT_EQ(t->child("WaitTime")->getInt(), 600);
}

TEST_F(VirtualWalkTest, DeletingTheOnlyTourAndAnsweringNo)
{
    tour("Einzig");
    CDialogVirtualWalkList dlg(tree, {});
    dlg.show();
    // After No the tour stays but the selection is dropped, so the row has to be clicked again
    // before Delete works a second time.
    boxes.answer = ox::MsgAnswer::eNo;
    oxtest::clickRowByText(dlg.list(), "Einzig");
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(tourNames(), std::vector<std::string>{"Einzig"});
    EXPECT_FALSE(dlg.editButton()->isEnabled());
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
    boxes.answer = ox::MsgAnswer::eYes;
    oxtest::clickRowByText(dlg.list(), "Einzig");
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(tourNames().empty());
    EXPECT_EQ(dlg.list()->count(), 0);
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
}

} // namespace

}  // namespace virtual_walk_dlg_test
