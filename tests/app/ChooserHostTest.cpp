// The program's dialog host opens the recorder and track choosers for the
// split container; the tests answer the modal dialog with QTest clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/PrintPage.h"
#include "app/frame/ContainerSplitOperations.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitLayouts.h"
#include "app/splits/SplitWnd.h"
#include "ui/RecorderTreeCtrl.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "dialogs/recorder/ChooseRecorderDlg.h"
#include "protocol/SplitCommands.h"
#include "platform/kernel/Mutex.h"
#include "SplitTreeSupport.h"
#include "support/qt/DialogClicks.h"

namespace chooser_host_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Stands in for the real split requests: it connects nothing and keeps each call as one
// colon-joined string, so a single comparison checks split, target and flags together. Connecting
// split 0 to Beta with flags 0 is kept as "0:Beta:0". Both methods return true, so callers see the
// request as accepted.
class ConnectRequests : public ISplitRequests {
public:
    bool Connect(CSplitWnd& s, const std::string& name, bool, int32_t flags) override
    {
        connects.push_back(std::to_string(s.splitNumber()) + ":" + name + ":" + std::to_string(flags));
        return true;
    }
    bool OpenTrackById(CSplitWnd& s, int32_t track, int32_t flags) override
    {
        opened.push_back(std::to_string(s.splitNumber()) + ":" + std::to_string(track) + ":" + std::to_string(flags));
        return true;
    }
    std::vector<std::string> connects;
    std::vector<std::string> opened;
};

class ChooserHost : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early, so a test body never runs with a half-built tree or
    // missing splits.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        setSplitRequests(&requests);
        frame.resize(800, 600);
        for (int i = 0; i < kSplitWindowCount; ++i)
            ASSERT_TRUE(box.GetSplit(i)->Create(&frame, i));
        frame.show();
        box.SetLayout(8, true);
        host.operations = &operations;
        setDialogHost(&host);
    }
    void TearDown() override
    {
        // Both registrations point at members of this fixture, so they are cleared before those
        // members are destroyed.
        setDialogHost(nullptr);
        setSplitRequests(nullptr);
    }
    // The lock is released on return, so a caller that goes on to change the returned node must
    // take it again.
    static CTreeNode* recorder(const char* name)
    {
        TreeLock lock(CDataTree::instance());
        CTreeNode* entry = createRecorderEntry(CDataTree::instance());
        entry->child("Name")->setText(name);
        return entry;
    }

    ConnectRequests requests;
    CPrintDialogHost host;
    QWidget frame;
    CSplitContainer box;
    // Holds a reference to box and so must be declared after it; members are destroyed in reverse
    // order, which removes this one first.
    CContainerSplitOperations operations{box};
};

TEST_F(ChooserHost, RecorderListConnectsTheSelectedSplit)
{
    recorder("Beta");
    recorder("Alpha");
    // The answer is set up before ConnectCurrent because the modal dialog holds that call until it
    // is closed.
    oxtest::whenShown<CChooseRecorderDlg>([](CChooseRecorderDlg& dlg) {
        QListWidget* list = dlg.list();
        ASSERT_EQ(list->count(), 2);
        // Beta was created first but is expected in row 1, so the list does not follow creation
        // order. The item rectangle is in viewport coordinates, hence the click on the viewport.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(box.ConnectCurrent(false, 0));
    EXPECT_EQ(requests.connects, std::vector<std::string>{"0:Beta:0"});
}

TEST_F(ChooserHost, BackslashNameOpensTheTreeChooser)
{
    // The literal holds one backslash, which splits the name into a parent item Site and its child
    // Rec.
    recorder("Site\\Rec");
    recorder("Plain");
    oxtest::whenShown<CChooseRecorderTreeDlg>([](CChooseRecorderTreeDlg& dlg) {
        CRecorderTreeCtrl* ctrl = dlg.tree();
        // A child of a collapsed item has no visible rectangle to click.
        ctrl->expandAll();
        QTreeWidgetItem* rec = ctrl->topLevelItem(0)->child(0);
        ASSERT_EQ(CRecorderTreeCtrl::ItemPath(rec), "Site\\Rec");
        const QPoint at = ctrl->visualItemRect(rec).center();
        QTest::mouseClick(ctrl->viewport(), Qt::LeftButton, {}, at);
        ASSERT_EQ(ctrl->currentItem(), rec);
        // The double click alone accepts the dialog; no OK button is pressed here.
        QTest::mouseDClick(ctrl->viewport(), Qt::LeftButton, {}, at);
    });
    EXPECT_TRUE(box.ConnectCurrent(false, 0));
    EXPECT_EQ(requests.connects, std::vector<std::string>{"0:Site\\Rec:0"});
}

TEST_F(ChooserHost, CancelConnectsNothing)
{
    recorder("Alpha");
    oxtest::whenShown<CChooseRecorderDlg>([](CChooseRecorderDlg& dlg) { dlg.reject(); });
    EXPECT_FALSE(box.ConnectCurrent(false, 0));
    EXPECT_TRUE(requests.connects.empty());
}

TEST_F(ChooserHost, TrackChooserOpensTheChosenTrack)
{
    CTreeNode* rec = recorder("Rec");
    {
        TreeLock lock(CDataTree::instance());
        // Track 10 is created first, and plain text order would also put it first, so finding
        // Track 2 in row 0 shows that the numbers decide the order.
        for (const auto& [name, id] : std::vector<std::pair<const char*, int>>{{"Track 10", 10}, {"Track 2", 2}}) {
            CTreeNode* item = CDataTree::instance().createNumberedChild(rec->child("TrackList"), 0);
            item->child("Name")->setText(name);
            item->child("TrackID")->setInt(id);
        }
    }
    // State 1 and the connection name below tie split 0 to Rec, whose two tracks the chooser then
    // lists.
    ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(0, "State"), 1));
    {
        TreeLock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), oxtest::SplitPath(0, "Connection/Name").c_str())->setText("Rec");
    }
    oxtest::whenShown<CChooseTrackDlg>([](CChooseTrackDlg& dlg) {
        QListWidget* list = dlg.list();
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "Track 2");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(box.ChooseTrack());
    // Row 1 is Track 10, so its TrackID 10 is requested for split 0.
    EXPECT_EQ(requests.opened, std::vector<std::string>{"0:10:0"});
    EXPECT_EQ(oxtest::TreeValue(oxtest::SplitPath(0, "Command")), moxial::eCmdTrackList);
}

} // namespace

}  // namespace chooser_host_test
