// The picture-region dialog, the picture information window (also opened by
// a split window through the program's dialog host), the import file dialog
// and the camera-position grid, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "app/splits/SplitWnd.h"
#include "ui/RegionSelector.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "dialogs/tools/CameraPositionGrid.h"
#include "dialogs/tools/PictureDialogs.h"
#include "dialogs/ProgramDialogHost.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "support/RecorderTreeFixture.h"

namespace picture_dialogs_test {

namespace {

using ox::CDialogPictureRegion;

// Handles waiting events after the click, so that anything the widget posted instead of calling
// directly has arrived before the test checks the result.
void clickAt(QWidget* w, int x, int y)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(x, y));
    QCoreApplication::processEvents();
}

TEST(PictureRegion, DeleteButtonsFollowTheSelection)
{
    CDialogPictureRegion dlg;
    dlg.show();
    ox::CRegionSelector& selector = *dlg.selector();
    // The fixed size keeps the click points valid: (200, 200) lies in the second rectangle, which
    // runs from 150 to 250, and (40, 40) in the first, from 10 to 80.
    selector.resize(352, 288);
    selector.setRectangles({{10, 10, 80, 80, 0}, {150, 150, 250, 250, 0}});
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
    clickAt(&selector, 200, 200);
    ASSERT_EQ(selector.selectedIndex(), 1);
    EXPECT_TRUE(dlg.deleteButton()->isEnabled());
    EXPECT_TRUE(dlg.deleteAllButton()->isEnabled());
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_EQ(selector.rectangles().size(), 1u);
    // Deleting also ends the selection, so the single delete goes off while one rectangle is left.
    // Delete-all stays on until the last rectangle has gone.
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
    EXPECT_TRUE(dlg.deleteAllButton()->isEnabled());
    clickAt(&selector, 40, 40);
    ASSERT_EQ(selector.selectedIndex(), 0);
    QTest::mouseClick(dlg.deleteButton(), Qt::LeftButton);
    EXPECT_TRUE(selector.rectangles().empty());
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
    EXPECT_FALSE(dlg.deleteAllButton()->isEnabled());
}

TEST(PictureRegion, AClickWithoutASelectionDisablesBoth)
{
    CDialogPictureRegion dlg;
    dlg.show();
    ox::CRegionSelector& selector = *dlg.selector();
    selector.resize(352, 288);
    selector.setRectangles({{10, 10, 80, 80, 0}, {150, 150, 250, 250, 0}});
    clickAt(&selector, 40, 40);
    ASSERT_TRUE(dlg.deleteAllButton()->isEnabled());
    // The point is right of the first rectangle, which ends at x = 80, and above the second, which
    // starts at y = 150. Missing both clears the selection and turns off delete-all too, although
    // two rectangles are still there.
    clickAt(&selector, 120, 20);
    EXPECT_EQ(selector.selectedIndex(), -1);
    EXPECT_FALSE(dlg.deleteButton()->isEnabled());
    EXPECT_FALSE(dlg.deleteAllButton()->isEnabled());
    // Called directly because the button is disabled at this point; the handler itself does not
    // depend on a selection.
    dlg.OnDeleteAll();
    EXPECT_TRUE(selector.rectangles().empty());
    EXPECT_FALSE(dlg.deleteAllButton()->isEnabled());
    QTest::mouseClick(dlg.modeButton(2), Qt::LeftButton);
    EXPECT_EQ(dlg.mode, 2);
}

TEST(ListViewDialog, TwoColumnsOnTheGreyBackground)
{
    ox::CListViewDialog dlg;
    EXPECT_EQ(dlg.list()->columnWidth(0), 100);
    EXPECT_EQ(dlg.list()->columnWidth(1), 240);
    EXPECT_EQ(dlg.list()->palette().color(QPalette::Base), QColor(212, 208, 200));
    EXPECT_TRUE(dlg.list()->isHeaderHidden());
    dlg.insertRow(0, "Kamera:", "Tor");
    dlg.insertRow(1, "Zeit:", "");
    // setRow rewrites a row that exists, so the count stays at two, whereas insertRow adds one.
    dlg.setRow(1, "Zeit:", "12:00");
    EXPECT_EQ(dlg.rowCount(), 2);
    EXPECT_EQ(dlg.list()->topLevelItem(1)->text(1), QStringLiteral("12:00"));
    // Removes the given row and those after it, so row 0 survives.
    dlg.deleteRowsFrom(1);
    EXPECT_EQ(dlg.rowCount(), 1);
    EXPECT_FALSE(dlg.isVisible());
    // Filling the list does not show the window; placing it does, and without making it modal.
    dlg.centreOver(100, 100, 400, 300);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isModal());
    // The area starts at 100 and is 400 wide, so its centre is at 100 + 400 / 2 = 300. Dividing by
    // ten allows for rounding and accepts centres from 300 to 309.
    EXPECT_EQ(dlg.geometry().center().x() / 10, 300 / 10);
}

TEST(ListViewDialog, ASplitWindowOpensItThroughTheProgramHost)
{
    CDataTree& tree = CDataTree::instance();
    {
        // The tree is a shared singleton, so it is changed under its lock. The inner block
        // releases the lock before any window is created. Numbered entry 0 of the split list
        // belongs to the window created with number 0 below.
        oxp::ScopedLock<CDataTree> lock(tree);
        ASSERT_GT(ox::loadBuiltInTreeScript(tree), 0);
        ASSERT_NE(tree.createNumberedChildByPath("Runtime/SplitList", 0), nullptr);
    }
    ox::CQtWindowPoster poster;
    QWidget frame;
    ox::CPictureOutput picture;
    ox::CSplitWnd window;
    picture.setSize(40, 30, 32);
    picture.setSourceSize(40, 30, 32);
    window.SetPicture(&picture);
    ASSERT_TRUE(window.Create(&frame, 0));
    frame.resize(800, 600);
    frame.show();
    window.setGeometry(0, 0, 320, 240);
    window.show();
    ox::CProgramDialogHost host;
    // The host is registered through a global pointer to a local object, so it is set just for the
    // call that opens the window and cleared straight after. The info window stays usable once the
    // host is unregistered.
    ox::setDialogHost(&host);
    picture.pictureInfo.timeMs = 1000;
    picture.pictureInfo.cameraName = "Tor";
    window.ShowInfoWindow();
    ox::setDialogHost(nullptr);
    // The cast proves that the program's host supplied its own list dialog and not some other kind
    // of window.
    auto* view = dynamic_cast<ox::CListViewDialog*>(window.infoWindow());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("SplitInfo -0- "));
    ASSERT_EQ(view->rowCount(), 3);
    EXPECT_EQ(view->list()->topLevelItem(0)->text(0), QStringLiteral("Kamera:"));
    EXPECT_EQ(view->list()->topLevelItem(0)->text(1), QStringLiteral("Tor"));
    EXPECT_EQ(view->list()->topLevelItem(2)->text(0), QStringLiteral("Info:"));
    window.CloseInfoWindow();
}

TEST(ImportFileDialog, AcceptButtonReadsImportierenFromTheStart)
{
    for (const char* language : {"Deutsch", "English"}) {
        // The table is a singleton and load replaces the language for the whole process, so German
        // is loaded again at the end for the tests that follow.
        CTranslationTable::instance().load(language, nullptr);
        ox::CImportFileDialog dlg(true, "bin", "", "Programmdatei(.bin)|*.bin|*.*|*.*||");
        const auto* box = dlg.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        QAbstractButton* accept = box->button(QDialogButtonBox::Open);
        ASSERT_NE(accept, nullptr);
        EXPECT_EQ(accept->text().toStdString(), Translate("Importieren")) << language;
        // The filter text holds pairs of label and pattern divided by "|" and closed by "||". Each
        // pair becomes one Qt filter with the pattern in brackets, so "*.*|*.*" turns into "*.*
        // (*.*)".
        EXPECT_EQ(dlg.nameFilters(), (QStringList{QStringLiteral("Programmdatei(.bin) (*.bin)"), QStringLiteral("*.* (*.*)")}));
        EXPECT_EQ(dlg.defaultSuffix(), QStringLiteral("bin"));
    }
    // English was loaded last in the loop and is still active. The fixed word shows that the
    // comparison above was not just the untranslated key matching itself.
    EXPECT_EQ(std::string(Translate("Importieren")), "Import");
    CTranslationTable::instance().load("Deutsch", nullptr);
}

// ---- the camera-position grid

class RenameHost : public ox::IDialogHost {
public:
    // The name is passed in and out: the offered text is recorded first and then overwritten with
    // the answer. Returning OK lets the rename go ahead without a dialog.
    int rename(std::string& name, const std::string&) override
    {
        asked.push_back(name);
        name = answer;
        return ox::kDialogOk;
    }
    std::vector<std::string> asked;
    std::string answer = "Einfahrt";
};

// Provides a recorder with two cameras, of which the one at index 1 gets twelve positions, "Pos 0"
// to "Pos 11", and registers the host that answers rename requests.
class CameraGridTest : public RecorderTreeFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because recorder() and the tree used below belong to
        // it.
        RecorderTreeFixture::SetUp();
        rec = recorder("Rek", {{"Kam A", 1}, {"Kam B", 1}});
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* positions = rec->child("CameraList")->childAt(1)->child("CamPosNameList");
        for (int i = 0; i < 12; ++i)
            tree.createNumberedChild(positions, 0)->child("Name")->setText(("Pos " + std::to_string(i)).c_str());
        ox::setDialogHost(&host);
    }
    // The host is a member of the fixture and dies with it, so the global pointer must be cleared
    // before that.
    void TearDown() override { ox::setDialogHost(nullptr); }
    // Reads the name from the tree and not from the grid, so a test can tell a stored rename from
    // one that changed just the display. The lock is held for the whole walk down the nodes.
    std::string storedName(int position)
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        return rec->child("CameraList")->childAt(1)->child("CamPosNameList")->childAt(position)->child("Name")->getText();
    }
    // Sends the context-menu event straight to the grid with matching local and global points.
    // sendEvent returns after the event is handled, so the results can be checked at once.
    void rightClick(ox::CCameraPositionGrid& grid, QPoint p)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, grid.mapToGlobal(p));
        QCoreApplication::sendEvent(&grid, &event);
    }

    CTreeNode* rec = nullptr;
    RenameHost host;
};

// The grid has six columns of three cells, numbered down each column. At 600 by 300 a cell is 100
// by 100, so (250, 150) is column 2, row 1 and gives 2 * 3 + 1 = 7. Sizes are divided as whole
// numbers: at 605 by 301 the cells still end at 600 and 300, and the remainder gives -1. A width
// of 5 or a height of 2 leaves cells of size zero, which must give -1 too.
TEST(CameraGridCells, HitsRunDownEachColumn)
{
    struct Case {
        int x, y, w, h, cell;
    };
    const Case cases[] = {
        {250, 150, 600, 300, 7}, {0, 0, 600, 300, 0},     {0, 299, 600, 300, 2},   {599, 299, 600, 300, 17},
        {100, 0, 600, 300, 3},   {602, 50, 605, 301, -1}, {50, 300, 605, 301, -1}, {2, 1, 5, 300, -1},
        {1, 1, 600, 2, -1},      {-1, 5, 600, 300, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ox::CameraGridCellAt(c.x, c.y, c.w, c.h), c.cell) << c.x << "," << c.y << " in " << c.w << "x" << c.h;
}

TEST_F(CameraGridTest, NamesPressAndRename)
{
    ox::CCameraPositionGrid grid(tree);
    grid.resize(600, 300);
    grid.setRecorderFolder(rec);
    grid.setCamera(1);
    // Shifts the view by two, so cell n shows position n + 2. Cell 7 is then position 9, and cell
    // 10 would be position 12, one past the last, and stays empty.
    grid.setFirstPosition(2);
    grid.loadNames();
    EXPECT_EQ(grid.name(0), QStringLiteral("Pos 2"));
    EXPECT_EQ(grid.name(1), QStringLiteral("Pos 3")); // down the first column
    EXPECT_EQ(grid.name(3), QStringLiteral("Pos 5"));
    EXPECT_EQ(grid.name(10), QString());
    grid.show();
    // Showing a window may change its size, so the size is set again and then asserted, because
    // the click points below count on cells of 100 by 100.
    grid.resize(600, 300);
    ASSERT_EQ(grid.size(), QSize(600, 300));
    QTest::mousePress(&grid, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(grid.pressedCell(), 7);
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_EQ(grid.pressedCell(), -1);

    int menus = 0;
    std::vector<int> pressedAtMenu;
    // Stands in for the popup menu and returns the chosen command at once. It also notes the
    // pressed cell, since the cell must look pressed while the menu is open and be released
    // afterwards.
    grid.setMenuRunner([&](const QPoint&) {
        ++menus;
        pressedAtMenu.push_back(grid.pressedCell());
        return ox::kGridCmdRename;
    });
    rightClick(grid, QPoint(250, 150));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(pressedAtMenu, std::vector<int>{7});
    EXPECT_EQ(host.asked, std::vector<std::string>{"Pos 9"});
    EXPECT_EQ(storedName(9), "Einfahrt");
    EXPECT_EQ(grid.name(7), QStringLiteral("Einfahrt"));
    EXPECT_EQ(grid.pressedCell(), -1);

    // A cell past the camera's positions renames nothing.
    rightClick(grid, QPoint(550, 250));
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(grid.name(17), QString());

    // The rest beside the cells hits nothing.
    grid.resize(605, 301);
    rightClick(grid, QPoint(602, 50));
    EXPECT_EQ(menus, 2);
}

TEST_F(CameraGridTest, NoMenuWithoutFolderAndCamera)
{
    ox::CCameraPositionGrid grid(tree);
    grid.resize(600, 300);
    int menus = 0;
    // The comma expression counts the call and then returns the rename command. The count stays at
    // zero until both folder and camera are set; the folder alone is not enough.
    grid.setMenuRunner([&](const QPoint&) { return ++menus, ox::kGridCmdRename; });
    rightClick(grid, QPoint(50, 50));
    grid.setRecorderFolder(rec);
    rightClick(grid, QPoint(50, 50));
    EXPECT_EQ(menus, 0);
    grid.setCamera(1);
    rightClick(grid, QPoint(50, 50));
    EXPECT_EQ(menus, 1);
}

// Collects the command events that reach the parent, each as the control's id with the child's
// last action at the moment of delivery. The type is checked before the static_cast, and other
// events go on to QWidget. Without a child the action is noted as -1.
class ClickParent : public QWidget {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == ox::CControlCommandEvent::eventType()) {
            auto* command = static_cast<ox::CControlCommandEvent*>(e);
            reports.emplace_back(command->controlId(), child ? child->lastAction() : -1);
            return true;
        }
        return QWidget::event(e);
    }
    ox::CClickReportWindow* child = nullptr;
    std::vector<std::pair<int, int>> reports;
};

TEST(ClickReportWindow, PressReleaseAndDoubleClickPostTheirId)
{
    ClickParent parent;
    parent.resize(200, 100);
    parent.child = new ox::CClickReportWindow(1234, &parent);
    parent.child->setGeometry(10, 10, 50, 50);
    parent.show();
    // Events are processed after each step because the report reads lastAction when it is
    // delivered. If two steps were sent together, both reports would show the later action.
    QTest::mousePress(parent.child, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    QTest::mouseRelease(parent.child, Qt::LeftButton, {}, QPoint(5, 5));
    QCoreApplication::processEvents();
    // The double-click event is built by hand, since QTest::mouseDClick would send presses and
    // releases as well and add reports of their own. The expected actions are 0 for the press, 2
    // for the release and 3 for the double click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), parent.child->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(parent.child, &twice);
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.reports, (std::vector<std::pair<int, int>>{{1234, 0}, {1234, 2}, {1234, 3}}));
}

} // namespace

}  // namespace picture_dialogs_test
