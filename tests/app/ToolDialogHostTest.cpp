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

#include "app/PrintPage.h"
#include "core/DataTree.h"
#include "core/TreeNode.h"
#include "dialogs/PresetsDlg.h"
#include "dialogs/VirtualWalkData.h"
#include "dialogs/VirtualWalkDlg.h"
#include "platform/kernel/Mutex.h"
#include "SplitTreeSupport.h"

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Runs answer on the modal dialog as soon as the event loop shows it.
template <class Dialog = CDialogPresets>
void whenShown(std::type_identity_t<std::function<void(Dialog&)>> answer)
{
    QTimer::singleShot(0, [answer] {
        auto* dlg = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        answer(*dlg);
        if (dlg->isVisible())
            dlg->reject();
    });
}

void clickRow(QListWidget* list, const char* text)
{
    const QListWidgetItem* row = list->findItems(text, Qt::MatchExactly).value(0);
    ASSERT_NE(row, nullptr) << text;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
}

class ToolDialogHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        TreeLock lock(CDataTree::instance());
        list()->removeAllChildren();
        for (const char* name : {"Tag", "Nacht"})
            ASSERT_NE(CDataTree::instance().createChild(list(), name), nullptr);
        setDialogHost(&host);
    }
    void TearDown() override { setDialogHost(nullptr); }

    static CTreeNode* list() { return CDataTree::instance().rootChild("Programm")->child("PreSetsList"); }

    CPrintDialogHost host;
};

TEST_F(ToolDialogHost, LoadHandsBackTheChosenPreset)
{
    whenShown([](CDialogPresets& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "Einstellungen laden");
        clickRow(dlg.list(), "Nacht");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    std::string name;
    EXPECT_EQ(dialogHost().presets(0, name), kDialogOk);
    EXPECT_EQ(name, "Nacht");
    EXPECT_TRUE(host.defaultCalls().empty());
}

TEST_F(ToolDialogHost, SaveHandsBackTheTypedNameAndCloseIsCancel)
{
    whenShown([](CDialogPresets& dlg) {
        QTest::keyClicks(dlg.nameEdit(), "Abend");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    std::string name;
    EXPECT_EQ(dialogHost().presets(1, name), kDialogOk);
    EXPECT_EQ(name, "Abend");

    whenShown([](CDialogPresets& dlg) {
        clickRow(dlg.list(), "Tag");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    });
    EXPECT_EQ(dialogHost().presets(2, name), kDialogCancel);
    TreeLock lock(CDataTree::instance());
    ASSERT_EQ(list()->childCount(), 1);
    EXPECT_EQ(list()->childAt(0)->name().str(), "Nacht");
}

TEST_F(ToolDialogHost, TheTourDialogsOpenAndTheChosenTourComesBack)
{
    {
        TreeLock lock(CDataTree::instance());
        for (const char* name : {"b", "a"})
            ASSERT_NE(CDataTree::instance().createChild(virtualWalkList(CDataTree::instance()), name), nullptr);
    }
    whenShown<CDialogChooseVirtualWalk>([](CDialogChooseVirtualWalk& dlg) {
        clickRow(dlg.list(), "b");
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    int index = -1;
    std::string name;
    EXPECT_EQ(dialogHost().chooseVirtualWalk(index, name), kDialogOk);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(index, 1);

    bool listShown = false;
    whenShown<CDialogVirtualWalkList>([&](CDialogVirtualWalkList& dlg) {
        listShown = true;
        EXPECT_EQ(dlg.list()->count(), 2);
        QTest::mouseClick(dlg.closeButton(), Qt::LeftButton);
    });
    dialogHost().virtualWalkList();
    EXPECT_TRUE(listShown);
    EXPECT_TRUE(host.defaultCalls().empty());
}

} // namespace
