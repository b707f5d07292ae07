// The index search page: the event list asked for with command 46 and filled
// when the split's folder announces it, the row that matches the track
// position, jumps with command 11, the previous and next buttons, Escape and
// the cancelled row, offscreen over the recording panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Tabs/OxP03TabCtrlSearch.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/text/EventTypeName.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_tab_panel_idx_search_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using oxtest::TreeValue;
using namespace paneltest;
using Page = ox::COxP03TabPanel_IdxSearch;

namespace {

// Handles events until the condition holds; false when it never does.
template <class F>
bool processUntil(F done)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Gives up after 20 seconds, so an announcement that never comes fails the assertion
        // around the call instead of blocking the run.
        if (t.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reads the date as local time, so the result depends on the zone in force; a ScopedTimeZone has
// to exist before the call. EXPECT is used because a function that returns a value cannot contain
// ASSERT.
int64_t localMs(int day, int month, int year, int hour, int minute, int second)
{
    CTimeStamp t;
    EXPECT_TRUE(t.setDate(day, month, year, hour, minute, second, 0, false));
    return t.toMs();
}

struct Ev {
    // The value compared with the track position to choose the row; each row also carries it as
    // its user role.
    int picture;
    // The time shown in the row, and the value a jump writes to the split's TimePosition.
    int64_t timeMs;
    const char* text;
    int type;
};

// Writes the split's event list as the split communication does and
// announces the list node.
void writeEvents(int split, const std::vector<Ev>& events, int trackPos)
{
    CDataTree& tree = CDataTree::instance();
    // Held for the whole rewrite, so a reader that takes the lock finds either the old list or the
    // complete new one.
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* list = findNodeByPath(tree.root(), SplitPath(split, "TrackInfo/EventList").c_str());
    ASSERT_NE(list, nullptr);
    list->removeAllChildren();
    for (size_t i = 0; i < events.size(); ++i) {
        CTreeNode* e = tree.createNumberedChild(list, 0);
        ASSERT_NE(e, nullptr);
        // The numbers follow from the index: the second event gets CamID 2 and Event 101, which is
        // why its row reads "2  101".
        e->findChild("CamID")->setInt(static_cast<int32_t>(i) + 1);
        e->findChild("Event")->setInt(100 + static_cast<int32_t>(i));
        e->findChild("EventText")->setText(events[i].text);
        e->findChild("EventTime")->setInt64(events[i].timeMs);
        e->findChild("EventType")->setInt(events[i].type);
        e->findChild("Picture")->setInt(events[i].picture);
    }
    // Written before the list is announced, because the page reads the track position when it
    // chooses the row for the arrived list.
    findNodeByPath(tree.root(), SplitPath(split, "TrackInfo/TrackPos").c_str())->setInt(trackPos);
    list->notifyChanged();
    // Delivers the change to the observers at once, but they post to the page, so its list changes
    // only when the test handles events.
    tree.flushChanges();
}

void pressKey(int32_t key)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* keyboard = findNodeByPath(tree.root(), "Runtime/Input/Keyboard");
    ASSERT_NE(keyboard, nullptr);
    keyboard->findChild("wParam")->setInt(key);
    keyboard->notifyChanged();
    // Flushing after each key delivers it before the next one overwrites wParam, so two keys in a
    // row arrive as two changes.
    tree.flushChanges();
}

// Connects a panel to a loaded tree and plays the recorder's part: the page writes its commands to
// the tree, and the tests answer by writing the event list there.
class IdxSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 1, 0);
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        fake.calls.clear();
    }
    Page& page() { return panel->SearchTab().IndexPage(); }
    // Requests the list on the current split and lets it arrive.
    void requestAndFill(const std::vector<Ev>& events, int trackPos)
    {
        page().Request_GetIdxList();
        // The page has to be pending before the list is written; otherwise the wait below would
        // end at once and prove nothing.
        ASSERT_TRUE(page().IsPending());
        writeEvents(fake.current, events, trackPos);
        ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    }
    // Three events one hour apart at pictures 10, 20 and 30. Each call computes the same values
    // again, so tests can call it for the expected times too.
    std::vector<Ev> three()
    {
        return {{10, localMs(5, 3, 2024, 10, 0, 0), "Tor", 2},
                {20, localMs(5, 3, 2024, 11, 0, 0), "Halle", 10},
                {30, localMs(5, 3, 2024, 12, 0, 0), "Kasse", 18}};
    }

    // Declared first, so the zone is in force before the tests compute local times and is put back
    // only after the panel is gone.
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    oxtest::Boxes boxes;
    ox::CQtWindowPoster poster; // the tree observers post through it
    FakePanelHost fake;
    QWidget host;
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST(IndexEventRows, TextAndTheRowOfTheTrackPosition)
{
    oxtest::ScopedTimeZone zone{"Europe/Berlin"};
    // The values sit at the edges: a negative camera number, and an event number above the signed
    // 32-bit range that must be printed unsigned.
    ox::IndexEvent e{-3, 4000000000u, "Tor 1", localMs(5, 3, 2024, 14, 7, 9), 18, 0};
    EXPECT_EQ(ox::IndexEventRow(e), "14:07:09 05.03.2024   <Tor 1>  -3  4000000000  " + ox::EventTypeName(18));
    // Any time from the recorder gives a row.
    e.timeMs = INT64_MIN;
    EXPECT_FALSE(ox::IndexEventRow(e).empty());
    e.timeMs = INT64_MAX;
    EXPECT_FALSE(ox::IndexEventRow(e).empty());

    const std::vector<ox::IndexEvent> events{{0, 0, "", 0, 0, 10}, {0, 0, "", 0, 0, 20}, {0, 0, "", 0, 0, 30}};
    const struct {
        int trackPos;
        // Picks the first event at or after the position: 11 skips the event at 10 and gives row
        // 1, 20 matches row 1 exactly, and 31 lies behind the last event and gives -1.
        int row;
    } cases[] = {{0, 0}, {10, 0}, {11, 1}, {20, 1}, {30, 2}, {31, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(ox::FirstEventAtOrAfter(events, c.trackPos), c.row) << c.trackPos;
    EXPECT_EQ(ox::FirstEventAtOrAfter({}, 0), -1);
}

TEST_F(IdxSearchTest, TheListButtonStopsTheSelectedSplitsBeforeItAsksForTheList)
{
    fake.selected = {0, 1};
    page().ListButton().OnButtonEvent(true);
    page().ListButton().OnButtonEvent(false);
    ASSERT_TRUE(page().ListButton().GetCheck());
    // Stopping goes through the host for the selected splits, while the list request is written to
    // the tree for split 0 alone, so split 1's command stays 0.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"send(0,5)"});
    // The stop reached the splits first: 46 is what split 0 holds now.
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 46);
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 0);
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), "Bitte warten ...");
    // Busy is kept per split: split 1 was selected for the stop but did not ask for a list.
    EXPECT_TRUE(page().IsBusy(0));
    EXPECT_FALSE(page().IsBusy(1));
    EXPECT_EQ(page().cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(panel->IsSearchBusy(0));
}

TEST_F(IdxSearchTest, TheArrivedListSelectsTheFirstEventAtTheTrackPosition)
{
    // Position 5 lies before the first event and selects row 0; 31 lies behind the last one and
    // selects nothing.
    const struct {
        int trackPos;
        int row;
    } cases[] = {{20, 1}, {31, -1}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trackPos);
        // requestAndFill does not go through the button, so it is put down by hand; the check
        // below then shows that the arriving list releases it.
        page().ListButton().SetCheck(true, false);
        requestAndFill(three(), c.trackPos);
        ASSERT_EQ(page().List().count(), 3);
        EXPECT_EQ(page().List().item(1)->text().toStdString(),
                  "11:00:00 05.03.2024   <Halle>  2  101  " + ox::EventTypeName(10));
        EXPECT_EQ(page().List().item(2)->data(Qt::UserRole).toInt(), 30);
        const QList<QListWidgetItem*> chosen = page().List().selectedItems();
        if (c.row < 0) {
            EXPECT_TRUE(chosen.isEmpty());
        } else {
            ASSERT_EQ(chosen.size(), 1);
            EXPECT_EQ(page().List().row(chosen.front()), c.row);
        }
        EXPECT_EQ(page().EventTimes(), (std::vector<int64_t>{three()[0].timeMs, three()[1].timeMs, three()[2].timeMs}));
        EXPECT_FALSE(page().ListButton().GetCheck());
        EXPECT_NE(page().cursor().shape(), Qt::WaitCursor);
    }
    // An empty list leaves no row.
    requestAndFill({}, 0);
    EXPECT_EQ(page().List().count(), 0);
}

TEST_F(IdxSearchTest, ADoubleClickedEventSendsTheSplitToItsTime)
{
    requestAndFill(three(), 20);
    fake.current = 0;
    QListWidgetItem* item = page().List().item(2);
    page().List().setCurrentItem(item);
    emit page().List().itemDoubleClicked(item);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 11);
    // A jump has two parts, command 11 and the event's own time as its target.
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TimePosition"), true), three()[2].timeMs);
}

// Another split becomes current while split 0's list is on its way: the
// list shown is split 0's, and its events send split 0, not the current
// split, to their times.
TEST_F(IdxSearchTest, TheListAndItsJumpsBelongToTheSplitThatAskedForIt)
{
    // Gives split 1 a different list, so a page that read the current split instead of the asking
    // one would show "Fremd".
    writeEvents(1, {{5, localMs(5, 3, 2024, 8, 0, 0), "Fremd", 2}}, 0);
    page().Request_GetIdxList();
    ASSERT_TRUE(page().IsPending());
    fake.current = 1;
    writeEvents(0, three(), 20);
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    ASSERT_EQ(page().List().count(), 3);
    EXPECT_NE(page().List().item(0)->text().indexOf("Tor"), -1) << page().List().item(0)->text().toStdString();
    EXPECT_EQ(page().List().currentRow(), 1) << "the row of split 0's track position";
    // Clears split 1's command first, so the 0 expected at the end proves that the jump wrote
    // nothing there.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(1, "Command"), 0));
    QListWidgetItem* item = page().List().item(2);
    page().List().setCurrentItem(item);
    emit page().List().itemDoubleClicked(item);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TimePosition"), true), three()[2].timeMs);
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 0);
}

// Split 1 asks for its list and split 0 becomes current with its own index
// page before the recorder answers: split 1's request is neither cancelled
// nor shown on split 0, and its list, arrived meanwhile, is on split 1's
// page when split 1 is current again.
TEST_F(IdxSearchTest, ALateListWaitsOnTheSplitThatAskedForIt)
{
    // Gives split 1 an open track on the recorder as well, so that the search tab can be opened on
    // either split.
    setI(SplitPath(1, "State"), 1);
    setI(SplitPath(1, "Mode"), 1);
    setI(SplitPath(1, "Cameras"), 0);
    setI(SplitPath(1, "Connection/TrackID"), 5);
    setText(SplitPath(1, "Connection/Name"), "Rec");
    setI(kRec + "iSearchFlags", 0xf);
    using Tab = ox::COxP03TabCtrlSearch::Tab;
    const auto openIndexPageOn = [&](int split) {
        fake.current = split;
        fake.selected = {split};
        panel->UpdatePanelState(true);
        // A negative tab means the search is closed. The button toggles, so pressing it while the
        // search is open would close it.
        if (panel->CurrentSearchTab() < 0) {
            panel->Button(ox::kBtnSearch).OnButtonEvent(true);
            panel->Button(ox::kBtnSearch).OnButtonEvent(false);
        }
        panel->SelectSearchTabPage(Tab::kTabIndex);
        // The request may be refused, so the result says whether the index page is really the
        // current one.
        return panel->CurrentSearchTab() == Tab::kTabIndex;
    };
    ASSERT_TRUE(openIndexPageOn(1));
    page().ListButton().OnButtonEvent(true);
    page().ListButton().OnButtonEvent(false);
    ASSERT_TRUE(page().IsBusy(1));
    // From here on the recorded calls come from the change of splits, which must not contain a
    // cancel.
    fake.calls.clear();

    ASSERT_TRUE(openIndexPageOn(0));
    EXPECT_TRUE(page().IsBusy(1));
    EXPECT_TRUE(panel->IsSearchBusy(1));
    EXPECT_FALSE(panel->IsSearchBusy(0));
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 46);
    // A cancel would be recorded as "sendTo(1,61,11)", so no call may contain 61.
    for (const std::string& call : fake.calls)
        EXPECT_EQ(call.find("61"), std::string::npos) << call;
    EXPECT_EQ(page().List().count(), 0) << "split 0 never asked";
    EXPECT_FALSE(page().ListButton().GetCheck());

    writeEvents(1, three(), 20);
    // Split 1's request ends when its list arrives, although its page is not the one being shown.
    ASSERT_TRUE(processUntil([&] { return !page().IsBusy(1); }));
    EXPECT_EQ(page().List().count(), 0) << "split 1's rows stay off split 0's page";

    ASSERT_TRUE(openIndexPageOn(1));
    ASSERT_EQ(page().List().count(), 3);
    EXPECT_NE(page().List().item(0)->text().indexOf("Tor"), -1) << page().List().item(0)->text().toStdString();
    EXPECT_EQ(page().List().currentRow(), 1) << "the row of split 1's track position";
    EXPECT_EQ(page().EventTimes().size(), 3u);
    QListWidgetItem* item = page().List().item(2);
    page().List().setCurrentItem(item);
    emit page().List().itemDoubleClicked(item);
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(1, "TrackInfo/TimePosition"), true), three()[2].timeMs);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 0);

    // Leaving the page on split 1 cancels only split 1's new request.
    fake.current = 0;
    // Each request belongs to the split that is current at the time of the call, so two are now
    // open together, one per split.
    page().Request_GetIdxList();
    fake.current = 1;
    page().Request_GetIdxList();
    fake.calls.clear();
    panel->SelectSearchTabPage(Tab::kTabSimple);
    // The call names the split, the cancel command 61 and the flag 11; split 0's request stays
    // open.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"sendTo(1,61,11)"});
    EXPECT_TRUE(page().IsBusy(0));
    EXPECT_FALSE(page().IsBusy(1));
}

TEST_F(IdxSearchTest, PreviousAndNextStepThroughTheRowsAndAskAgainPastTheEnds)
{
    // Position 20 selects row 1, so there is one row to step to in each direction.
    requestAndFill(three(), 20);
    page().NextButton().OnButtonEvent(true);
    page().NextButton().OnButtonEvent(false);
    EXPECT_EQ(page().List().currentRow(), 2);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TimePosition"), true), three()[2].timeMs);
    // "Naechster Index" on the last row asks for the list again, without
    // a stop.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Command"), 0));
    fake.calls.clear();
    page().NextButton().OnButtonEvent(true);
    page().NextButton().OnButtonEvent(false);
    EXPECT_TRUE(page().IsPending());
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 46);
    // The list button would have recorded "send(0,5)" here; asking again through the next button
    // leaves the splits running.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(page().ListButton().GetCheck());
    // Nothing steps while it is pending.
    page().StepEvent(-1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 46);
    writeEvents(0, three(), 10);
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    // The answer came with position 10, so row 0 is selected and the previous button is already at
    // the start; pressing it asks again.
    EXPECT_EQ(page().List().currentRow(), 0);
    page().PrevButton().OnButtonEvent(true);
    page().PrevButton().OnButtonEvent(false);
    EXPECT_TRUE(page().IsPending());
}

TEST_F(IdxSearchTest, EscapeCancelsTheRequestOfTheSplitThatAskedForIt)
{
    page().ListButton().SetCheck(true, false);
    page().Request_GetIdxList();
    // Another split is current when the key arrives, yet the cancel must go to split 0, which
    // asked.
    fake.current = 1;
    fake.calls.clear();
    pressKey(27);
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"sendTo(0,61,11)"});
    // The recording host also writes a cancel to the tree, so both its command and its flag can be
    // read back from split 0.
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 61);
    EXPECT_EQ(TreeValue(SplitPath(0, "CommandFlag")), 11);
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), "Abgebrochen ...");
    EXPECT_FALSE(page().ListButton().GetCheck());
}

TEST_F(IdxSearchTest, AListAnnouncedBeforeACancelDoesNotReplaceTheCancelledRow)
{
    page().Request_GetIdxList();
    writeEvents(0, three(), 0); // posted, not yet handled
    // Cancels while the announcement is still waiting in the event queue; when it is handled, it
    // finds no open request and must leave the list alone.
    page().CancelRequest();
    QCoreApplication::processEvents();
    // The second pass handles events that were posted during the first.
    QCoreApplication::processEvents();
    ASSERT_EQ(page().List().count(), 1);
    EXPECT_EQ(page().List().item(0)->text(), "Abgebrochen ...");
}

TEST_F(IdxSearchTest, OtherKeysKeepTheRequest)
{
    page().Request_GetIdxList();
    // Key 13 must leave the request open and 27 ends it. The single recorded cancel shows that the
    // first key sent nothing.
    pressKey(13);
    pressKey(27);
    // Both keys were delivered in order: the request ends at the second.
    ASSERT_TRUE(processUntil([&] { return !page().IsPending(); }));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"sendTo(0,61,11)"});
}

TEST_F(IdxSearchTest, TheWaitAndCancelledRowsAreNoJumpTargets)
{
    page().Request_GetIdxList();
    page().List().setCurrentRow(0);
    // The request left 46 in the tree; setting 0 makes a command written by the next call visible.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Command"), 0));
    page().GotoSelectedEvent();
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 0);
    page().CancelRequest();
    page().List().setCurrentRow(0);
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Command"), 0));
    page().GotoSelectedEvent();
    // The single "Abgebrochen ..." row counts as the last row, so a step forward starts a new
    // request, although the row itself is no jump target.
    page().StepEvent(1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 46); // next past the one row asks again
    page().CancelRequest();
    page().List().setCurrentRow(0);
    // The cancel has just written 61, so the command is cleared once more before the last attempt
    // to jump from the cancelled row.
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(0, "Command"), 0));
    page().GotoSelectedEvent();
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 0);
}

TEST_F(IdxSearchTest, ResetSplitMarkCancelsOnlyForTheRequestSplit)
{
    page().Request_GetIdxList();
    // Split 1 has no request of its own, and resetting its mark must not touch the one of split 0.
    page().ResetSplitMark(1);
    EXPECT_TRUE(page().IsPending());
    page().ResetSplitMark(0);
    EXPECT_FALSE(page().IsPending());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"sendTo(0,61,11)"});
    // A second cancel sends nothing.
    page().CancelRequest();
    EXPECT_EQ(fake.calls.size(), 1u);
}

} // namespace

}  // namespace ox_p03_tab_panel_idx_search_test
