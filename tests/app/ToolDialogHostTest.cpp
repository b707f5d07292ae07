// The program's dialog host opens the presets dialog; the tests answer the
// modal dialog with QTest clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <type_traits>

#include "app/frame/MainFrame.h"
#include "dialogs/PrintPage.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "dialogs/tours/PresetsDlg.h"
#include "dialogs/tours/VirtualWalkData.h"
#include "dialogs/tours/VirtualWalkDlg.h"
#include "platform/kernel/Mutex.h"
#include "SplitTreeSupport.h"
#include "support/qt/DialogClicks.h"

namespace tool_dialog_host_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Gives each test the same start: a loaded tree whose preset list holds exactly "Tag" and "Nacht",
// and a CPrintDialogHost set as the dialog host. The child counts at the end of the tests rest on
// these two names.
class ToolDialogHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a tree that
        // did not load.
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        // Held until SetUp returns, so the test body starts without it and takes its own lock
        // where it reads or changes the tree.
        TreeLock lock(CDataTree::instance());
        list()->removeAllChildren();
        for (const char* name : {"Tag", "Nacht"})
            ASSERT_NE(CDataTree::instance().createChild(list(), name), nullptr);
        // The host is a member of the fixture and is set by address, so TearDown has to take it
        // back before the fixture is destroyed.
        setDialogHost(&host);
    }
    void TearDown() override
    {
        setDialogHost(nullptr);
        setSplitRequests(nullptr);
    }

    // Looked up afresh on each call; needs the tree that SetUp loaded, since the result of
    // rootChild is used unchecked.
    static CTreeNode* list() { return CDataTree::instance().rootChild("Programm")->child("PreSetsList"); }

    CPrintDialogHost host;
};

TEST_F(ToolDialogHost, LoadHandsBackTheChosenPreset)
{
    // Set up before the call below, because presets() returns only once the modal dialog has been
    // answered.
    oxtest::whenShown<CDialogPresets>([](CDialogPresets& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Einstellungen laden");
        oxtest::clickRowByText(dlg.list(), "Nacht");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    std::string name;
    EXPECT_EQ(dialogHost().presets(0, name), kDialogOk);
    EXPECT_EQ(name, "Nacht");
    EXPECT_TRUE(host.defaultCalls().empty());
}

TEST_F(ToolDialogHost, SaveHandsBackTheTypedNameAndCloseIsCancel)
{
    // Mode 1 takes a name that is not in the list yet. The dialog only hands it back: no "Abend"
    // node is in the tree when the children are counted at the end.
    oxtest::whenShown<CDialogPresets>([](CDialogPresets& dlg) {
        QTest::keyClicks(dlg.nameEdit(), "Abend");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    std::string name;
    EXPECT_EQ(dialogHost().presets(1, name), kDialogOk);
    EXPECT_EQ(name, "Abend");

    // In mode 2 OK removes the chosen preset and leaves the dialog open, so it takes the close
    // button to end it.
    oxtest::whenShown<CDialogPresets>([](CDialogPresets& dlg) {
        oxtest::clickRowByText(dlg.list(), "Tag");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    });
    // The result is cancel although "Tag" is already gone: the removal happened at the OK click
    // and closing does not undo it.
    EXPECT_EQ(dialogHost().presets(2, name), kDialogCancel);
    TreeLock lock(CDataTree::instance());
    ASSERT_EQ(list()->childCount(), 1);
    EXPECT_EQ(list()->childAt(0)->name().str(), "Nacht");
}

TEST_F(ToolDialogHost, TheTourDialogsOpenAndTheChosenTourComesBack)
{
    {
        // The block ends the lock before the modal dialog opens.
        TreeLock lock(CDataTree::instance());
        // Created as b, a but listed by name: a is row 0 and b is row 1, hence the index 1 below.
        // In order of creation b would be 0.
        for (const char* name : {"b", "a"})
            ASSERT_NE(CDataTree::instance().createChild(virtualWalkList(CDataTree::instance()), name), nullptr);
    }
    oxtest::whenShown<CDialogChooseVirtualWalk>([](CDialogChooseVirtualWalk& dlg) {
        oxtest::clickRowByText(dlg.list(), "b");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    int index = -1;
    std::string name;
    EXPECT_EQ(dialogHost().chooseVirtualWalk(index, name), kDialogOk);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(index, 1);

    // The checks in a handler count for nothing if the dialog never opens, so the flag proves that
    // the handler ran.
    bool listShown = false;
    oxtest::whenShown<CDialogVirtualWalkList>([&](CDialogVirtualWalkList& dlg) {
        listShown = true;
        EXPECT_EQ(dlg.list()->count(), 2);
        QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    });
    dialogHost().virtualWalkList();
    EXPECT_TRUE(listShown);
    EXPECT_TRUE(host.defaultCalls().empty());
}

// The main frame's preset and tour commands reach these dialogs.
TEST_F(ToolDialogHost, FrameCommandsOpenThePresetAndTourDialogs)
{
    {
        TreeLock lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        // Each right goes into both lists, eight nodes in all. Inside this loop `list` is the path
        // and hides the fixture's list().
        for (const char* list : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
            for (const char* right : {"Recht - Voreinstellung speichern", "Recht - Voreinstellung loeschen",
                                      "Recht - Voreinstellung laden", "Recht - Virtueller Rundgang bearbeiten"})
                ASSERT_NE(tree.createChild(tree.resolvePath(nullptr, list), right), nullptr) << list;
    }
    InstallSplitWndRequests();
    CSplitContainer splits;
    CMainFrame frame(splits);
    ASSERT_TRUE(frame.Create());

    oxtest::whenShown<CDialogPresets>([](CDialogPresets& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Einstellungen speichern");
        QTest::keyClicks(dlg.nameEdit(), "Abend");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(frame.OnCommand(193));
    {
        // Through the frame command the typed name does become a node, with one SplitList child
        // for each split window. The lock ends with the block, before the next command opens a
        // dialog.
        TreeLock lock(CDataTree::instance());
        CTreeNode* saved = list()->child("Abend");
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->child("SplitList")->childCount(), kSplitWindowCount);
    }
    bool loadShown = false;
    oxtest::whenShown<CDialogPresets>([&](CDialogPresets& dlg) {
        loadShown = true;
        EXPECT_EQ(dlg.windowTitle(), "Einstellungen laden");
        oxtest::clickRowByText(dlg.list(), "Abend");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(frame.OnCommand(192));
    EXPECT_TRUE(loadShown);
    // Removes two presets in one showing of the dialog: Tag, Nacht and Abend lose Abend, then Tag,
    // and the rows must follow at once.
    oxtest::whenShown<CDialogPresets>([](CDialogPresets& dlg) {
        oxtest::clickRowByText(dlg.list(), "Abend");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        oxtest::clickRowByText(dlg.list(), "Tag");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        EXPECT_EQ(oxtest::rows(dlg.list()), QStringList{"Nacht"});
    });
    ASSERT_TRUE(frame.OnCommand(194));
    bool toursShown = false;
    oxtest::whenShown<CDialogVirtualWalkList>([&](CDialogVirtualWalkList& dlg) {
        toursShown = true;
        EXPECT_EQ(dlg.windowTitle(), "Virtueller Rundgang");
    });
    ASSERT_TRUE(frame.OnCommand(172));
    EXPECT_TRUE(toursShown);
    TreeLock lock(CDataTree::instance());
    // Two presets from SetUp plus the saved one, less the two removed, leave one.
    ASSERT_EQ(list()->childCount(), 1);
    EXPECT_TRUE(host.defaultCalls().empty());
}

} // namespace

}  // namespace tool_dialog_host_test
