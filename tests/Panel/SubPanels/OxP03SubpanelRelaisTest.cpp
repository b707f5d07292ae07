// The relay sub-panel inside the main panel, offscreen, over a recording
// panel host: buttons from the recorder's relay list, the right to switch,
// and the list observer while the panel shows.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubpanelRelais.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"

namespace ox_p03_subpanel_relais_test {

using namespace paneltest;
using ox::COxP03SubpanelRelais;
using ox::COxPButtonLogic;
using oxtest::FakePanelHost;

namespace {

using Calls = std::vector<std::string>;

// Written as the communication thread writes it: announced and delivered.
void announce(const std::string& path, int value)
{
    // One lock spans the lookup, the write and the flush, so the node found by path cannot change
    // under another lock holder before the value is delivered. Callers then run processEvents
    // before they look at a button.
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    // A fatal assertion leaves only this helper; the calling test runs on.
    ASSERT_NE(n, nullptr) << path;
    n->setIntNotify(value);
    tree.flushChanges();
}

// One row for relays(). Function 12 gives a button that can be switched, 3 a disabled one. A row
// shows on with onOff 1 and inverse 0, or with onOff 0 and inverse 1; with both 0 it shows off.
struct Relay {
    const char* name;
    int function;
    int onOff;
    int inverse;
};

class RelaisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(1);
        Connect(1, 0, 0);
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        // Tests compare the whole call list, so anything recorded while the panel was created must
        // go first.
        fake.calls.clear();
    }
    // The panel goes while the host window and the fake it was built on still exist.
    void TearDown() override { main.reset(); }
    // Replaces the whole list and sets the recorder's relay flag. Nothing is flushed here, so a
    // test must afterwards refresh or show the panel to see the new rows.
    void relays(const std::vector<Relay>& list)
    {
        setI(kRec + "isRelais", 1);
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* folder = findNodeByPath(tree.root(), (kRec + "RelaisList").c_str());
        ASSERT_NE(folder, nullptr);
        // Removing index 0 until the folder is empty avoids skipping entries as the rest move up.
        while (folder->childCount() > 0)
            folder->removeChildAt(0);
        for (const Relay& r : list) {
            CTreeNode* item = tree.createNumberedChild(folder, 0);
            item->findChild("Name")->setText(r.name);
            item->findChild("Function")->setInt(r.function);
            item->findChild("OnOff")->setInt(r.onOff);
            item->findChild("IsInverse")->setInt(r.inverse);
        }
    }
    COxP03SubpanelRelais& panel() { return main->RelayPanel(); }
    ox::COxPButton& button(int i) { return panel().RelayButton(i); }

    ox::CQtWindowPoster poster;
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
};

TEST_F(RelaisTest, ButtonsFollowTheRelayList)
{
    relays({{"Tor", 12, 1, 0}, {"", 12, 0, 1}, {"", 3, 0, 0}});
    panel().SetPanelState(false);
    EXPECT_EQ(button(0).GetState(), COxPButtonLogic::kNormal);
    EXPECT_EQ(button(1).GetState(), COxPButtonLogic::kNormal);
    EXPECT_EQ(button(2).GetState(), COxPButtonLogic::kDisabled) << "Function 3 is not switched by hand";
    // The list has three rows, so the last two of the five buttons have no relay behind them.
    for (int i : {3, 4})
        EXPECT_EQ(button(i).GetState(), COxPButtonLogic::kDisabled) << i;
    EXPECT_TRUE(button(0).GetCheck());
    EXPECT_TRUE(button(1).GetCheck()) << "IsInverse 1 with OnOff 0 shows on";
    EXPECT_FALSE(button(2).GetCheck());
    EXPECT_EQ(button(0).toolTip(), "Tor");
    // A relay without a name falls back to its number counted from one: index 2 gives 3.
    EXPECT_EQ(button(2).toolTip(), "Relais 3");
    EXPECT_EQ(button(0).pos(), QPoint(9, 10));
    // Four steps lead from y 10 to y 94, which is 21 pixels a button when evenly spaced.
    EXPECT_EQ(button(4).pos(), QPoint(9, 94));
    EXPECT_EQ(button(2).objectName(), "Relais 3");

    // No relays at all: every button disabled.
    setI(kRec + "isRelais", 0);
    // The three rows are still in the list; clearing the flag alone must disable the buttons.
    panel().SetPanelState(false);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(button(i).GetState(), COxPButtonLogic::kDisabled) << i;
}

TEST_F(RelaisTest, PressingTogglesTheRelayOnlyWithTheRight)
{
    relays({{"Tor", 12, 0, 0}, {"Licht", 12, 1, 0}});
    panel().SetPanelState(false);
    // A press and a release make one click, which must yield exactly one call, with the index
    // counted from zero.
    button(1).OnButtonEvent(true);
    button(1).OnButtonEvent(false);
    EXPECT_EQ(fake.calls, Calls{"toggleRelay(1)"});

    fake.calls.clear();
    // The panel is not refreshed after the right is withdrawn, so the click itself has to respect
    // the denial.
    fake.deniedRights.insert("Recht - Relais abfragen");
    button(0).OnButtonEvent(true);
    button(0).OnButtonEvent(false);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(button(0).GetCheck()) << "the button shows the relay, which stayed off";
}

TEST_F(RelaisTest, ObservesTheListOnlyWhileShown)
{
    relays({{"Tor", 12, 0, 0}});
    main->Button(ox::kBtnRelay).SetState(COxPButtonLogic::kNormal, false);
    panel().show();
    ASSERT_TRUE(panel().Observing());
    // The first row created is the child numbered 00000000.
    announce(kRec + "RelaisList/00000000/OnOff", 1);
    QApplication::processEvents();
    EXPECT_TRUE(button(0).GetCheck());
    panel().hide();
    EXPECT_FALSE(panel().Observing());
    announce(kRec + "RelaisList/00000000/OnOff", 0);
    QApplication::processEvents();
    // The tree now holds 0, so a button still checked proves that the hidden panel kept its old
    // picture.
    EXPECT_TRUE(button(0).GetCheck()) << "hidden, the change is not heard";
}

// The main panel's state update refreshes the shown panel.
TEST_F(RelaisTest, StateUpdateRefreshesTheShownPanel)
{
    relays({{"Tor", 12, 1, 0}});
    main->UpdatePanelState(true);
    // Set after the update, so that the update cannot change the state again before the click.
    main->Button(ox::kBtnRelay).SetState(COxPButtonLogic::kNormal, false);
    main->Button(ox::kBtnRelay).OnButtonEvent(true);
    main->Button(ox::kBtnRelay).OnButtonEvent(false);
    // The test never calls SetPanelState itself; what the relay button shows has to arrive through
    // the main panel.
    main->UpdatePanelState(true);
    EXPECT_TRUE(button(0).GetCheck());
    EXPECT_EQ(button(0).GetState(), COxPButtonLogic::kNormal);
}

} // namespace

}  // namespace ox_p03_subpanel_relais_test
