// The connect tab control of the main panel: which recorders a user group
// sees, the Zentrix toggle, the presets and tours pages, and the tab opened
// by CONNECT, offscreen over the recording panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Tabs/OxP03TabCtrlConnect.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "support/FakePanelHost.h"

namespace ox_p03_tab_ctrl_connect_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;

namespace {

// Tests put these strings into fake.deniedRights, so they must match, character for character, the
// names under which the panel asks for the rights. With a differing name the denial would not take
// effect.
constexpr const char* kRightZentrix = "Recht - Zentrix Verbindung zulassen";
constexpr const char* kRightRecorder = "Recht - Zu Rekorder verbinden";

// In `groups`, group g owns bit g-1, so mask 4 (bit 2) belongs to group 3 and -1 to every group
// from 1 to 64. The four fields are written through findChild without a null check, so createChild
// must already supply them with the new entry. A failed ASSERT_NE ends only this helper; the
// calling test runs on.
void addRecorder(const char* name, int64_t groups, bool zentrix = false, bool hybrid = false)
{
    CDataTree& tree = CDataTree::instance();
    // The lock spans creation and all four writes, so no other user of the tree that takes the
    // lock sees a half-filled entry.
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), name);
    ASSERT_NE(entry, nullptr);
    entry->findChild("Name")->setText(name);
    entry->findChild("UserGroups")->setInt64(groups);
    entry->findChild("isZentrix")->setInt(zentrix ? 1 : 0);
    entry->findChild("isHybrid")->setInt(hybrid ? 1 : 0);
}

void addNamed(const char* folder, const char* name)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    ASSERT_NE(tree.createChildByPath(folder, name), nullptr) << folder << "/" << name;
}

// Returns -99 for a missing node, so that a wrong path fails a comparison with 0 or 1 instead of
// passing as an empty value.
int treeInt(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getInt() : -99;
}

std::string treeText(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getText() : "<none>";
}

std::vector<std::string> rows(const QListWidget& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i)
        out.push_back(list.item(i)->text().toStdString());
    return out;
}

// Calls the button's event handler directly with a press and then a release, without mouse
// coordinates. It does not check the state first, so a test can also click a disabled button and
// prove that nothing happens.
void click(ox::COxPButton& b)
{
    b.OnButtonEvent(true);
    b.OnButtonEvent(false);
}

bool enabled(const ox::COxPButton& b)
{
    return b.GetState() != ox::COxPButtonLogic::kDisabled;
}

// Builds a real main panel on a fake host that records requests as text in fake.calls. Members are
// destroyed in reverse order, so `panel` must stay last: it has to go before the widget and the
// fake it was created with.
class ConnectTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree must be loaded before the panel is created and before a test adds entries. A
        // fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(LoadTree());
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        // Tests compare the whole call list, so whatever was recorded while the panel was being
        // created has to be dropped.
        fake.calls.clear();
    }
    ox::COxP03TabPanel_RecConnect& page() { return panel->ConnectTab().RecConnectPage(); }
    // Stores the group's number, not its mask. The page is filled afterwards, because a list
    // filled earlier does not show the new group's recorders.
    void setGroup(int group) { setI("Runtime/CurrentUser/UserGroups", group); }

    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

// `seen` holds the expected rows in display order, which is alphabetical here although "All" is
// added last.
struct GroupCase {
    const char* name;
    int group;
    std::vector<std::string> seen;
};

class RecorderGroupTest : public ConnectTabTest, public ::testing::WithParamInterface<GroupCase> {};

// Bit 2, bit 31, bits 32 to 63, every bit.
TEST_P(RecorderGroupTest, SeesTheRecordersOfItsBit)
{
    addRecorder("Bit2", 4);
    // The shift needs a 64-bit one. An int shifted by 31 would normally become negative, and
    // widening it would also set bits 32 to 63, so groups 33 to 64 would see this recorder too.
    addRecorder("Bit31", int64_t{1} << 31);
    addRecorder("High", static_cast<int64_t>(0xFFFFFFFF00000000ULL));
    addRecorder("All", -1);
    setGroup(GetParam().group);
    page().FillRecorders();
    // None of the four names contains a backslash, so the plain list is used and not the tree.
    EXPECT_FALSE(page().UsesTree());
    EXPECT_EQ(rows(page().List()), GetParam().seen);
}

// Group -1 sees all recorders. Otherwise group g is tested against bit g-1: 32 reaches bit 31,
// while 33 and 64 reach the two ends of the high half. Groups 0 and 65 have no bit in the mask, so
// they do not even see the recorder with mask -1.
INSTANTIATE_TEST_SUITE_P(Groups, RecorderGroupTest,
                         ::testing::Values(GroupCase{"Everyone", -1, {"All", "Bit2", "Bit31", "High"}},
                                           GroupCase{"Group3", 3, {"All", "Bit2"}},
                                           GroupCase{"Group32", 32, {"All", "Bit31"}},
                                           GroupCase{"Group33", 33, {"All", "High"}},
                                           GroupCase{"Group64", 64, {"All", "High"}},
                                           GroupCase{"Group0", 0, {}}, GroupCase{"Group65", 65, {}}),
                         [](const ::testing::TestParamInfo<GroupCase>& i) { return std::string(i.param.name); });

// A single visible name with a backslash switches the whole page from list to tree, and names
// without one become top-level items there.
TEST_F(ConnectTabTest, OneVisibleBackslashNameShowsAllInTheTree)
{
    addRecorder("Plain", -1);
    addRecorder("Halle\\Tor", -1);
    // Mask 2 is bit 1, which belongs to group 2, so the user of group 1 set below must not see
    // this entry or its folder.
    addRecorder("Hidden\\X", 2);
    setGroup(1);
    page().FillRecorders();
    EXPECT_TRUE(page().UsesTree());
    EXPECT_TRUE(page().List().isHidden());
    EXPECT_FALSE(page().Tree().isHidden());
    // "Plain" and the folder "Halle"; not the recorder of another group.
    EXPECT_EQ(page().Tree().topLevelItemCount(), 2);
    // Choosing the recorder in the folder connects it by its full name.
    QTreeWidgetItem* folder = page().Tree().findItems("Halle", Qt::MatchExactly).value(0);
    ASSERT_NE(folder, nullptr);
    // A folder is no recorder, so selecting it must leave the open button disabled. It is
    // deselected again before its child is chosen, which leaves the child as the sole selection.
    folder->setSelected(true);
    EXPECT_FALSE(enabled(page().OpenButton()));
    folder->setSelected(false);
    folder->child(0)->setSelected(true);
    EXPECT_TRUE(enabled(page().OpenButton()));
    EXPECT_EQ(page().ChosenName(), "Halle\\Tor");
    click(page().OpenButton());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"connect(Halle\\Tor,1)"});
}

// The first four flags are the input of ChooseZentrixToggle, the other six its expected result. If
// `change` is false, the five after it are mere filler.
struct ToggleCase {
    const char* name;
    bool zentrix, hybrid, mayZentrix, mayRecorder;
    bool change, shown, toggleEnabled, on, asZentrix, open;
};

TEST(ZentrixToggle, FollowsRecorderKindAndRights)
{
    // With neither right nothing changes, whatever the recorder kind, and a Zentrix recorder that
    // is also hybrid changes nothing either. The toggle can be operated in one case, a non-hybrid
    // Zentrix recorder with both rights. With the Zentrix right alone it is hidden but switched
    // on, and the connection goes as Zentrix. Hybrid without Zentrix counts as a plain recorder.
    const ToggleCase cases[] = {
        {"ZentrixHybrid", true, true, true, true, false, true, false, false, false, false},
        {"ZentrixOnlyRight", true, false, true, false, true, false, false, true, true, true},
        {"ZentrixBoth", true, false, true, true, true, true, true, false, false, true},
        {"ZentrixRecorderRight", true, false, false, true, true, true, false, false, false, true},
        {"ZentrixNoRight", true, false, false, false, false, true, false, false, false, false},
        {"PlainZentrixRight", false, false, true, false, true, true, false, false, false, false},
        {"PlainRecorderRight", false, false, false, true, true, true, false, false, false, true},
        {"PlainBoth", false, false, true, true, true, true, false, false, false, true},
        {"PlainNoRight", false, false, false, false, false, true, false, false, false, false},
        {"HybridIsPlain", false, true, true, false, true, true, false, false, false, false},
    };
    for (const ToggleCase& c : cases) {
        const ox::ZentrixChoice z = ox::ChooseZentrixToggle(c.zentrix, c.hybrid, c.mayZentrix, c.mayRecorder);
        EXPECT_EQ(z.change, c.change) << c.name;
        // Without a change the caller keeps its present state, so the remaining fields carry no
        // meaning to compare.
        if (!z.change)
            continue;
        EXPECT_EQ(z.toggleShown, c.shown) << c.name;
        EXPECT_EQ(z.toggleEnabled, c.toggleEnabled) << c.name;
        EXPECT_EQ(z.toggleOn, c.on) << c.name;
        EXPECT_EQ(z.connectAsZentrix, c.asZentrix) << c.name;
        EXPECT_EQ(z.openEnabled, c.open) << c.name;
    }
}

// Covers the "ZentrixOnlyRight" row through the real page: the user has no choice to make, so the
// toggle is hidden yet checked, and the open button follows it.
TEST_F(ConnectTabTest, ZentrixOnlyUserConnectsAZentrixRecorderAsZentrix)
{
    addRecorder("Server", -1, true);
    fake.deniedRights = {kRightRecorder};
    page().FillRecorders();
    page().List().setCurrentRow(0);
    EXPECT_TRUE(page().ZentrixToggle().isHidden());
    EXPECT_TRUE(page().ZentrixToggle().GetCheck());
    EXPECT_TRUE(enabled(page().OpenButton()));
    click(page().OpenButton());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"connectZentrix(Server,1)"});
}

TEST_F(ConnectTabTest, PlainRecorderWithOnlyTheZentrixRightCannotBeOpened)
{
    addRecorder("Rec", -1);
    fake.deniedRights = {kRightRecorder};
    page().FillRecorders();
    page().List().setCurrentRow(0);
    EXPECT_FALSE(enabled(page().OpenButton()));
    EXPECT_FALSE(enabled(page().ZentrixToggle()));
}

// With one split this recorder and both rights would give an enabled toggle. The second selected
// split overrides that, so the connection stays a recorder connection.
TEST_F(ConnectTabTest, TwoSelectedSplitsKeepTheToggleOffAndDisabled)
{
    addRecorder("Server", -1, true);
    fake.selected = {0, 1};
    page().FillRecorders();
    page().List().setCurrentRow(0);
    EXPECT_FALSE(page().ZentrixToggle().isHidden());
    EXPECT_FALSE(page().ZentrixToggle().GetCheck());
    EXPECT_FALSE(enabled(page().ZentrixToggle()));
    EXPECT_FALSE(page().ConnectsAsZentrix());
    // A double click connects as a recorder.
    emit page().List().itemDoubleClicked(page().List().item(0));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"connect(Server,1)"});
}

// The toggle keeps its state after a connect. The second click therefore switches it off again,
// and the two connects differ although the selected row is the same.
TEST_F(ConnectTabTest, ZentrixToggleChoosesTheConnection)
{
    addRecorder("Server", -1, true);
    page().FillRecorders();
    EXPECT_FALSE(enabled(page().OpenButton()));
    page().List().setCurrentRow(0);
    ASSERT_TRUE(enabled(page().ZentrixToggle()));
    click(page().ZentrixToggle());
    EXPECT_TRUE(page().ConnectsAsZentrix());
    click(page().OpenButton());
    click(page().ZentrixToggle());
    click(page().OpenButton());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"connectZentrix(Server,1)", "connect(Server,1)"}));
}

// The button's state is taken over when the page is filled, so the changed flag needs a second
// FillRecorders. After the click the button disables itself without another fill.
TEST_F(ConnectTabTest, DisconnectButtonFollowsTheHiddenConnections)
{
    page().FillRecorders();
    EXPECT_FALSE(enabled(page().DisconnectButton()));
    fake.hiddenConnections = true;
    page().FillRecorders();
    ASSERT_TRUE(enabled(page().DisconnectButton()));
    click(page().DisconnectButton());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"disconnectInvisible"});
    EXPECT_FALSE(enabled(page().DisconnectButton()));
}

TEST_F(ConnectTabTest, PresetsOpenThroughTheMainFrame)
{
    ox::COxP03TabPanel_Presets& presets = panel->ConnectTab().PresetsPage();
    presets.FillList();
    EXPECT_EQ(presets.List().count(), 0);
    EXPECT_FALSE(enabled(presets.OpenButton()));
    // The click reaches the handler although the button is disabled; with no row chosen it must
    // not request a preset.
    click(presets.OpenButton());
    EXPECT_TRUE(fake.calls.empty());
    addNamed("Programm/PreSetsList", "Morgens");
    addNamed("Programm/PreSetsList", "Abends");
    presets.FillList();
    // In the tree's order.
    EXPECT_EQ(rows(presets.List()), (std::vector<std::string>{"Abends", "Morgens"}));
    // Filling selects no row, so entries alone do not enable the button.
    EXPECT_FALSE(enabled(presets.OpenButton()));
    presets.List().setCurrentRow(0);
    EXPECT_TRUE(enabled(presets.OpenButton()));
    click(presets.OpenButton());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"preset(Abends)"});
}

class TourTest : public ConnectTabTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, since it loads the tree that receives the tours and
        // builds the panel that tours() reaches into.
        ConnectTabTest::SetUp();
        addNamed("Programm/VirtualWalkList", "Runde");
        addNamed("Programm/VirtualWalkList", "Halle");
        setText("Programm/VirtualWalkList/Halle/LastCommand", "cam 3; wait 5");
        tours().FillList();
    }
    ox::COxP03TabPanel_VirtualWalk& tours() { return panel->ConnectTab().TourPage(); }
};

// Starting takes two steps: the click disconnects and starts a 200 ms timer, and FinishTourStart
// then writes the tour into split 0. The command line comes from the LastCommand of the chosen
// tour.
TEST_F(TourTest, StartDisconnectsThenWritesTheTourWhenTheWaitEnds)
{
    EXPECT_FALSE(enabled(tours().OpenButton()));
    ASSERT_EQ(rows(tours().List()), (std::vector<std::string>{"Halle", "Runde"}));
    tours().List().setCurrentRow(0);
    click(tours().OpenButton());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"disconnect"});
    EXPECT_TRUE(tours().WaitTimer().isActive());
    EXPECT_EQ(tours().WaitTimer().interval(), 200);
    EXPECT_NE(treeText(SplitPath(0, "VirtualWalk/Name")), "Halle");
    // The list may be refilled during the wait; the choice stays.
    tours().FillList();
    // The timer is stopped and its step called by hand, so the test need not wait and the step
    // cannot run a second time.
    tours().WaitTimer().stop();
    tours().FinishTourStart();
    EXPECT_EQ(treeText(SplitPath(0, "VirtualWalk/Name")), "Halle");
    EXPECT_EQ(treeText(SplitPath(0, "VirtualWalk/CommandLine")), "cam 3; wait 5");
    EXPECT_EQ(treeInt(SplitPath(0, "InvalidateMe")), 1);
    EXPECT_EQ(fake.opMode, 4);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"disconnect", "splitOpMode(4)", "tourStep(0,0)"}));
}

// State decides how a tour ends. With 1 the split gets command 53 and leaves operating mode 4;
// with 2 the connection is closed and no command is written.
TEST_F(TourTest, StopOnARecorderSendsTheTourStopElseDisconnects)
{
    setI(SplitPath(0, "State"), 1);
    fake.opMode = 4;
    tours().FillList();
    // During a tour the stop button stays hidden but enabled.
    EXPECT_TRUE(tours().StopButton().isHidden());
    EXPECT_TRUE(enabled(tours().StopButton()));
    // Called directly because the button is hidden, and for the second stop also disabled.
    tours().StopTour();
    EXPECT_EQ(treeInt(SplitPath(0, "Command")), 53);
    EXPECT_EQ(treeInt(SplitPath(0, "MoxialData/InvalidateMode")), 4);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"splitOpMode(0)"});
    EXPECT_FALSE(enabled(tours().StopButton()));
    fake.calls.clear();
    // Command still holds 53 from the first stop. Only after this reset does the final check for 0
    // prove that the second stop wrote none.
    setI(SplitPath(0, "Command"), 0);
    setI(SplitPath(0, "State"), 2);
    tours().StopTour();
    EXPECT_EQ(fake.calls, std::vector<std::string>{"disconnect"});
    EXPECT_EQ(treeInt(SplitPath(0, "Command")), 0);
}

TEST_F(TourTest, RefreshWithoutATourDisablesTheStopButton)
{
    fake.opMode = 0;
    tours().FillList();
    EXPECT_FALSE(enabled(tours().StopButton()));
    EXPECT_EQ(rows(tours().List()), (std::vector<std::string>{"Halle", "Runde"}));
}

// Opening fills the recorder list and works out the allowed pages, one bit per page: 7 is 1+2+4
// for recorders, presets and tours. The changed rights and selection are picked up on the next
// opening, where mask 2 leaves presets, page index 1.
TEST_F(ConnectTabTest, ConnectButtonOpensTheTabWithTheAllowedPages)
{
    addRecorder("Rec", -1);
    Connect(1, 0, 0);
    ox::COxP03TabCtrlConnect& tab = panel->ConnectTab();
    EXPECT_TRUE(tab.isHidden());
    click(panel->Button(ox::kBtnConnect));
    EXPECT_TRUE(panel->Button(ox::kBtnConnect).GetCheck());
    EXPECT_FALSE(tab.isHidden());
    EXPECT_EQ(tab.EnabledMask(), 7);
    EXPECT_EQ(tab.GetCurrentTab(), 0);
    EXPECT_EQ(rows(tab.RecConnectPage().List()), std::vector<std::string>{"Rec"});
    click(panel->Button(ox::kBtnConnect));
    EXPECT_TRUE(tab.isHidden());
    // Without the connect rights the presets page comes first; a second
    // split selected takes the tours away.
    fake.deniedRights = {kRightRecorder, kRightZentrix};
    fake.selected = {0, 1};
    click(panel->Button(ox::kBtnConnect));
    EXPECT_EQ(tab.EnabledMask(), 2);
    EXPECT_EQ(tab.GetCurrentTab(), 1);
}

// Here the preset is applied by double click with the tab open. The calls are cleared after
// opening, and only the first one is compared, so requests made while closing do not matter.
TEST_F(ConnectTabTest, ApplyingAPresetClosesTheTab)
{
    addNamed("Programm/PreSetsList", "Morgens");
    click(panel->Button(ox::kBtnConnect));
    ox::COxP03TabPanel_Presets& presets = panel->ConnectTab().PresetsPage();
    presets.List().setCurrentRow(0);
    fake.calls.clear();
    emit presets.List().itemDoubleClicked(presets.List().item(0));
    EXPECT_EQ(fake.calls.front(), "preset(Morgens)");
    EXPECT_TRUE(panel->ConnectTab().isHidden());
    EXPECT_FALSE(panel->Button(ox::kBtnConnect).GetCheck());
}

// One Retranslate call reaches the names of both the connect and the track tab control.
TEST_F(ConnectTabTest, RetranslateSetsTheTabNames)
{
    panel->Retranslate();
    EXPECT_EQ(panel->ConnectTab().Entries()[0].name, "Rekorder");
    EXPECT_EQ(panel->ConnectTab().Entries()[2].name, "Virtueller Rundgang");
    EXPECT_EQ(panel->TrackTab().Entries()[2].name, "SCSI-Geraete");
}

} // namespace

}  // namespace ox_p03_tab_ctrl_connect_test
