/*
 * Drives a CSplitContainer with its 32 split windows in a real Qt frame and checks selection,
 * synchronisation, layouts and the user layout. Tests write inputs as nodes of the shared
 * CDataTree, call the container, then read the outcome from the container, from the tree or from
 * the requests it sent out. The fixture loads the tree before it creates the windows and registers
 * a recorder that stands in for the split operations. Two further suites check PlanSplitLayout and
 * the built-in cell tables without any window. Because the tree is one shared instance, the
 * fixture reloads it for each of its tests.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <vector>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitLayouts.h"
#include "app/splits/SplitPlacement.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "SplitTreeSupport.h"

namespace split_container_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Records the split-window operations the container forwards.
class RecordingRequests : public ISplitRequests {
public:
    // One recorded seek; timeMs and offsetMs are kept apart so that a test can tell the common
    // time from a split's shift.
    struct Seek {
        int split;
        int64_t timeMs, offsetMs;
    };
    void Disconnect(CSplitWnd& s) override { disconnected.push_back(s.splitNumber()); }
    // The last argument is dropped, so no test here says anything about the value passed in it.
    void SetTimePosition(CSplitWnd& s, int64_t timeMs, int64_t offsetMs, int32_t) override
    {
        seeks.push_back({s.splitNumber(), timeMs, offsetMs});
    }
    // Split numbers in the order of the calls, so comparing the vector also checks the order in
    // which splits are disconnected.
    std::vector<int> disconnected;
    std::vector<Seek> seeks;
};

// The built-in tree with 33 split folders and the 32 split windows created
// in a shown frame.
class Container : public ::testing::Test {
protected:
    // A fatal failure in here makes gtest skip the test body, while TearDown still runs and
    // unregisters the recorder.
    void SetUp() override
    {
        // The split folders have to exist first, since the container and the helpers below work on
        // nodes inside them.
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        setSplitRequests(&requests);
        frame.resize(1024, 768);
        for (int i = 0; i < kSplitWindowCount; ++i)
            ASSERT_TRUE(box.GetSplit(i)->Create(&frame, i));
        frame.show();
        // Layout 8 has 32 active cells. Tests rely on this start, because toggling ignores a split
        // that the layout does not show.
        box.SetLayout(8, true); // every split shown
    }
    // The global pointer is cleared while the recorder still exists; left set, it would dangle
    // once the fixture is destroyed.
    void TearDown() override { setSplitRequests(nullptr); }

    // Writes one value below the folder of the given split. The ASSERT leaves this helper alone,
    // so a test continues after a failed write, though it is marked as failed. Times are written
    // with wide set, since a value such as 13'000'000'010'000 does not fit into 32 bits.
    static void set(int split, const char* path, int64_t value, bool wide = false)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(split, path), value, wide)) << path;
    }
    static int64_t get(int split, const char* path, bool wide = false)
    {
        return oxtest::TreeValue(oxtest::SplitPath(split, path), wide);
    }
    // Takes a path from the root of the tree, unlike set(), which puts the folder of a split in
    // front.
    static void setConfig(const char* path, int32_t value)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, value)) << path;
    }
    // Lists the selected splits in ascending order whatever the order of selection, so expected
    // lists must be sorted too.
    std::vector<int> selected() const
    {
        std::vector<int> out;
        for (int i = 0; i < kSplitWindowCount; ++i)
            if (box.GetSplit(i)->selected())
                out.push_back(i);
        return out;
    }
    // Selects exactly the splits given (the first alone, the others added).
    void selectOnly(const std::vector<int>& splits)
    {
        // The first split replaces the old selection and the rest are toggled in, which leaves the
        // last one current. This works for splits that are shown, carry no sync group and appear
        // once: a repeated index would be toggled off again. An empty list leaves the selection as
        // it was.
        bool first = true;
        for (int i : splits) {
            if (first)
                box.SelectSplit(i);
            else
                box.ToggleSelectSplit(i);
            first = false;
        }
    }

    RecordingRequests requests;
    QWidget frame;
    // Declared after the frame and therefore destroyed before it, so the container goes while the
    // frame its windows were created in still exists.
    CSplitContainer box;
};

} // namespace

TEST_F(Container, StartsWithSplitZeroSelectedAndCurrent)
{
    // A container whose windows were never created still has its 32 split objects and a valid
    // selection. Indices just outside 0 to 31 give a null pointer.
    CSplitContainer fresh;
    EXPECT_EQ(fresh.GetCurrentIndex(), 0);
    EXPECT_EQ(fresh.selectedCount(), 1);
    EXPECT_TRUE(fresh.GetSplit(0)->selected());
    EXPECT_EQ(fresh.layoutType(), 0);
    EXPECT_EQ(fresh.GetSplit(32), nullptr);
    EXPECT_EQ(fresh.GetSplitNode(-1), nullptr);
}

TEST_F(Container, Selection)
{
    // One row is a starting selection, one operation and the state expected after it.
    struct Case {
        const char* what;
        std::vector<int> group1; // splits with DecomSyncID 1
        std::vector<int> before; // selected first (the first alone)
        // Layout in force when the operation runs; the starting selection is made earlier, under
        // layout 8.
        int layout;
        enum { eSelect, eToggle, eAdd } op;
        // A split index for eSelect and eToggle, but a bit mask for eAdd, where bit i stands for
        // split i.
        uint32_t arg;
        std::vector<int> after;
        int current;
    };
    // Layout 1 shows splits 0 to 3. That is why toggling 7 there does nothing, and why adding the
    // mask for 2 and 9 to {1} gives {1, 2}. Groups replace instead of adding: with {0} selected,
    // adding split 8 of the group {4, 8} ends in {4, 8} and drops 0.
    const Case cases[] = {
        {"select a group member selects its group", {2, 5, 7}, {0}, 8, Case::eSelect, 5, {2, 5, 7}, 5},
        {"select a plain split selects it alone", {2, 5}, {2, 5}, 8, Case::eSelect, 3, {3}, 3},
        {"toggling the only selected split keeps it", {}, {4}, 8, Case::eToggle, 4, {4}, 4},
        {"toggling adds a split", {}, {4}, 8, Case::eToggle, 6, {4, 6}, 6},
        {"toggling removes one of two", {}, {4, 6}, 8, Case::eToggle, 6, {4}, 4},
        {"toggling a group member selects the group", {1, 9}, {3}, 8, Case::eToggle, 9, {1, 9}, 9},
        {"a split outside the layout is not toggled", {}, {0}, 1, Case::eToggle, 7, {0}, 0},
        {"adding keeps a selected split current", {}, {6}, 8, Case::eAdd, (1u << 2) | (1u << 9), {2, 6, 9}, 6},
        {"adding takes no split outside the layout", {}, {1}, 1, Case::eAdd, (1u << 2) | (1u << 9), {1, 2}, 1},
        {"adding a group selects the group", {4, 8}, {0}, 8, Case::eAdd, 1u << 8, {4, 8}, 8},
        {"an empty mask changes nothing", {}, {3}, 8, Case::eAdd, 0, {3}, 3},
        {"an index outside 0-31 selects nothing", {}, {3}, 8, Case::eSelect, 40, {3}, 3},
    };
    // All rows share one container and one tree, so each row first removes the groups and the
    // layout left by the row before.
    for (const Case& c : cases) {
        for (int i = 0; i < kSplitWindowCount; ++i)
            set(i, "View/DecomSyncID", 0);
        box.SetLayout(8, true);
        selectOnly(c.before);
        // The group is written after the starting selection; otherwise selecting one member would
        // already bring in the others.
        for (int i : c.group1)
            set(i, "View/DecomSyncID", 1);
        // Comes after the selection, because under a smaller layout selectOnly could not toggle in
        // the hidden splits.
        box.SetLayout(c.layout, true);
        switch (c.op) {
        case Case::eSelect: box.SelectSplit(static_cast<int>(c.arg)); break;
        case Case::eToggle: box.ToggleSelectSplit(static_cast<int>(c.arg)); break;
        case Case::eAdd: box.AddToSelection(c.arg); break;
        }
        EXPECT_EQ(selected(), c.after) << c.what;
        EXPECT_EQ(box.GetCurrentIndex(), c.current) << c.what;
        EXPECT_EQ(box.selectedCount(), static_cast<int>(c.after.size())) << c.what;
        // The current split must itself be selected, whatever the operation did; an unselected
        // current split would break this rule.
        EXPECT_TRUE(box.GetSplit(box.GetCurrentIndex())->selected()) << c.what;
    }
}

// Synchronises three splits at different positions and checks that each delay is the split's
// position minus that of the first selected one. With split 1 at base + 10'000, split 3 at base +
// 12'000 gets 2000 and split 4 at base + 9'000 gets -1000.
TEST_F(Container, SyncTypeTwoKeepsTheOffsetsToTheFirstSelected)
{
    const int64_t base = 13'000'000'000'000LL;
    set(1, "TrackInfo/PosTime", base + 10'000, true);
    set(3, "TrackInfo/PosTime", base + 12'000, true);
    set(4, "TrackInfo/PosTime", base + 9'000, true);
    set(6, "View/DecomSyncID", 1);
    // Split 6 is left out although it already carries group 1, so it shows what happens to an old
    // member that is not selected.
    selectOnly({1, 3, 4});
    box.SyncSplits(2, true);
    // The last entry expects split 6 to have lost its group: a new synchronisation replaces the
    // old group and does not extend it.
    const struct {
        int split, group, delay;
    } expect[] = {{1, 1, 0}, {3, 1, 2000}, {4, 1, -1000}, {6, 0, 0}};
    for (const auto& e : expect) {
        EXPECT_EQ(get(e.split, "View/DecomSyncID"), e.group) << e.split;
        EXPECT_EQ(get(e.split, "View/DecomSyncDelay"), e.delay) << e.split;
    }
    // Split 3 receives the position of split 1, not its own; its distance of 2000 is held in
    // DecomSyncDelay alone.
    EXPECT_EQ(get(3, "TrackInfo/TimePosition", true), base + 10'000);
    EXPECT_EQ(get(3, "Command"), 11);
    EXPECT_EQ(get(6, "Command"), 0);
    // Three splits are selected and the result is 2, so the return value is not the number of
    // selected splits. It falls to 0 once the groups are gone.
    EXPECT_EQ(box.UpdateSelectionCount(), 2);
    box.SyncSplits(0, false);
    for (const auto& e : expect)
        EXPECT_EQ(get(e.split, "View/DecomSyncID"), 0) << e.split;
    EXPECT_EQ(box.UpdateSelectionCount(), 0);
}

TEST_F(Container, SeekSendsTheGroupTimeToSynchronisedSplits)
{
    // Selected before the groups are written, so split 9 stays in the selection without belonging
    // to group 1.
    selectOnly({2, 5, 9});
    set(2, "View/DecomSyncID", 1);
    set(5, "View/DecomSyncID", 1);
    set(5, "View/DecomSyncDelay", 2000);
    // The current split decides the offset, so the one with the delay of 2000 has to be current
    // before the seek.
    box.SetCurrentSplit(5);
    ASSERT_EQ(box.GetCurrentIndex(), 5);
    const int64_t t = 13'000'000'000'000LL;
    box.SeekSelected(CTimeStamp(t), 0);
    // Fatal on purpose, since the loop below indexes three entries.
    ASSERT_EQ(requests.seeks.size(), 3u);
    // Both group members get the 2000 of the current split 5, although the test sets no delay for
    // split 2. Split 9 is outside the group and gets 0.
    const struct {
        int split;
        int64_t offset;
    } expect[] = {{2, 2000}, {5, 2000}, {9, 0}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(requests.seeks[k].split, expect[k].split);
        // The time goes out unchanged; the offset travels as a separate value and is not added in.
        EXPECT_EQ(requests.seeks[k].timeMs, t);
        EXPECT_EQ(requests.seeks[k].offsetMs, expect[k].offset) << expect[k].split;
    }
}

// Checks which split GetForeignSplit picks for each configured mode, including the fallbacks when
// the wanted split is hidden, taken or out of range.
TEST_F(Container, ForeignSplit)
{
    struct Case {
        const char* what;
        int32_t mode, number;
        int layout;
        bool allConnected;
        int expect;
    };
    // Mode 0 takes the configured split, or 0 when the layout hides it, as layout 1 does with
    // split 5. Mode 1 prefers the first free split and falls back to the configured one, while
    // mode 2 answers -1 when none is free. Mode 3 gives 0 because split 0 is still current in this
    // test.
    const Case cases[] = {
        {"mode 1, all visible splits connected", 1, 5, 8, true, 5},
        {"mode 1 takes the first free split", 1, 5, 8, false, 0},
        {"mode 2 with no free split", 2, 5, 8, true, -1},
        {"mode 0", 0, 5, 8, false, 5},
        {"mode 0 with split 5 hidden", 0, 5, 1, false, 0},
        {"mode 3 is the current split", 3, 5, 8, false, 0},
        {"SplitNumber 40 counts as 0", 0, 40, 8, false, 0},
        {"SplitNumber -3 counts as 0", 0, -3, 8, false, 0},
    };
    for (const Case& c : cases) {
        box.SetLayout(c.layout, true);
        // State 1 marks a split as connected and 0 as free. Every split is written in every row,
        // so nothing carries over from the previous one.
        for (int i = 0; i < kSplitWindowCount; ++i)
            set(i, "State", c.allConnected ? 1 : 0);
        setConfig("Programm/Configuration/ForeignProgramms/Mode", c.mode);
        setConfig("Programm/Configuration/ForeignProgramms/SplitNumber", c.number);
        EXPECT_EQ(box.GetForeignSplit(), c.expect) << c.what;
    }
}

TEST_F(Container, SensorGridTogglesInEverySelectedSplit)
{
    // The current split's value decides the new one for the whole selection, so both splits end up
    // equal instead of each flipping its own value.
    selectOnly({1, 2}); // split 2 current
    set(2, "View/SensorGrid", 1);
    box.ToggleSensorGridSelected();
    // Switching off writes 3 to DecoderCommand and switching on writes 2; the unselected split 3
    // keeps 0.
    for (int i : {1, 2}) {
        EXPECT_EQ(get(i, "View/SensorGrid"), 0) << i;
        EXPECT_EQ(get(i, "View/DecoderCommand"), 3) << i;
    }
    EXPECT_EQ(get(3, "View/DecoderCommand"), 0);
    box.ToggleSensorGridSelected();
    EXPECT_EQ(get(2, "View/SensorGrid"), 1);
    EXPECT_EQ(get(2, "View/DecoderCommand"), 2);
}

TEST_F(Container, ShootAndTimeRangeOfTheSelectedSplits)
{
    // The selection serves both halves of the test: it gives the Shoot mask and the splits whose
    // times are compared.
    selectOnly({0, 3, 4});
    box.ShootSelected();
    {
        // Held for as long as the node found in the tree is in use.
        TreeLock lock(CDataTree::instance());
        // One bit per selected split: bits 0, 3 and 4 give 0b11001.
        EXPECT_EQ(findNodeByPath(CDataTree::instance().root(), "Runtime/General/Tracks/Shoot")->getInt(), 0b11001);
    }
    int64_t start = 0, end = 0;
    // With Mode 0 in all selected splits there is no time range, and the call reports false.
    for (int i : {0, 3, 4})
        set(i, "Mode", 0);
    EXPECT_FALSE(box.GetSelectedTimeRange(start, end));
    set(3, "Mode", 1);
    set(4, "Mode", 1);
    set(3, "TrackInfo/TimeStart", 500, true);
    set(3, "TrackInfo/TimeEnd", 900, true);
    set(4, "TrackInfo/TimeStart", 300, true);
    set(4, "TrackInfo/TimeEnd", 700, true);
    // The range runs from the earliest start to the latest end: splits 3 (500 to 900) and 4 (300
    // to 700) give 300 to 900. Split 0 is selected as well but still has Mode 0, so it does not
    // count.
    ASSERT_TRUE(box.GetSelectedTimeRange(start, end));
    EXPECT_EQ(start, 300);
    EXPECT_EQ(end, 900);
}

TEST_F(Container, TypeZeroShowsSplitZeroAloneAndRepairsTheSelection)
{
    // Splits selected before the change to layout 0 and those expected after it.
    struct Case {
        std::vector<int> before, after;
    };
    // A selected split that the new layout hides stays selected when
    // another one is selected too: toggling skips a split the layout hides.
    const Case cases[] = {{{5}, {0}}, {{0, 5}, {0, 5}}, {{3, 5}, {3, 5}}};
    for (const Case& c : cases) {
        // Brings all splits back first; under the layout 0 of the previous row, split 5 could not
        // be toggled in.
        box.SetLayout(8, true);
        selectOnly(c.before);
        box.SetLayout(0, false);
        EXPECT_EQ(selected(), c.after) << c.before.size();
        EXPECT_FALSE(box.GetSplit(0)->isHidden());
        EXPECT_TRUE(box.GetSplit(0)->primary());
        // The window's own hidden state and the layoutHidden flag must agree, and the primary mark
        // may stay on split 0 alone.
        for (int i = 1; i < kSplitWindowCount; ++i) {
            EXPECT_TRUE(box.GetSplit(i)->isHidden()) << i;
            EXPECT_TRUE(box.GetSplit(i)->layoutHidden()) << i;
            EXPECT_FALSE(box.GetSplit(i)->primary()) << i;
        }
    }
}

TEST_F(Container, WindowsShownPerLayoutWithTheirPlacement)
{
    // The loop stops before the last layout type.
    for (int type = 0; type < kLayoutTypeCount - 1; ++type) {
        box.SetLayout(type, true);
        for (int i = 0; i < kSplitWindowCount; ++i) {
            CSplitWnd& split = *box.GetSplit(i);
            const CSplitLayoutCell& cell = BuiltInSplitLayout(type)[static_cast<size_t>(i)];
            // With one head, split i takes cell i, so an inactive cell means a hidden window.
            EXPECT_EQ(split.isHidden(), !cell.active) << type << "/" << i;
            if (!cell.active)
                continue;
            // 558 is less than three quarters of 1024, so the 4:3 picture area is 744 x 558 and
            // starts at x = 140.
            split.PlaceInFrame(0, 0, 1024, 558, true, false);
            // The expected rectangle comes from PlaceSplit itself. This checks that the window
            // hands over the right cell and flags; the arithmetic is checked with fixed numbers in
            // the SplitPlacement tests.
            SplitPlacementInput in;
            in.right = 1024;
            in.bottom = 558;
            in.inset = true;
            in.centreX = cell.centreX;
            in.centreY = cell.centreY;
            in.width = cell.width;
            const SplitPlacement p = PlaceSplit(in);
            EXPECT_EQ(split.geometry(), QRect(p.x, p.y, p.width, p.height)) << type << "/" << i;
        }
    }
}

// Type 9 has two active cells and type 1 has four, so splits 0 and 1 stay on the first monitor, 2
// to 5 go to the second, and the rest are hidden.
TEST_F(Container, DualHeadContinuesOnTheSecondMonitor)
{
    // Both settings are written before SetLayout, so that the layout is planned with the second
    // head.
    setConfig("Programm/Configuration/Misc/DualHead/Activ", 1);
    setConfig("Programm/Configuration/Misc/DualHead/SplitTyp", 1);
    box.SetLayout(9, true);
    for (int i = 0; i < kSplitWindowCount; ++i) {
        CSplitWnd& split = *box.GetSplit(i);
        // Hidden splits from 6 on count as second head too, so secondHead() alone does not say
        // that a window can be seen.
        EXPECT_EQ(split.secondHead(), i >= 2) << i;
        EXPECT_EQ(split.isHidden(), i >= 6) << i;
        EXPECT_EQ(split.primary(), i == 0) << i;
    }
    EXPECT_TRUE(box.ShownByLayout(5));
    EXPECT_TRUE(box.ShownByLayout(20)); // on the second monitor, though hidden
}

TEST(SplitLayoutPlan, PlacesEverySplit)
{
    // The plan gets its cell tables as an argument, so it can be checked without a container or a
    // tree.
    std::array<SplitLayout, kLayoutTypeCount> tables;
    for (int t = 0; t < kLayoutTypeCount; ++t)
        tables[static_cast<size_t>(t)] = BuiltInSplitLayout(t);
    // Expected cell of one split, and the hiddenConnections flag of the whole plan.
    struct Case {
        const char* what;
        SplitLayoutInput in;
        std::vector<int> outside;
        int split;
        double x, y, width;
        bool active, secondHead, hiddenConnections;
    };
    // Each index in connected gets state 1; all other fields stay at their defaults.
    auto input = [](int type, bool dual, int second, std::vector<int> connected) {
        SplitLayoutInput in;
        in.type = type;
        in.dualHead = dual;
        in.secondType = second;
        for (int i : connected)
            in.state[static_cast<size_t>(i)] = 1;
        return in;
    };
    // With dual head, the second table starts where the active cells of the first end: type 9 has
    // two, so split 5 takes cell 5 - 2 = 3 of type 1, and split 6 finds no cell left. An outside
    // split is skipped in the count, so with 0 outside, split 1 gets cell 0. A hidden split has
    // centre 0.5, 0.5 and width 0.
    const Case cases[] = {
        {"type 1, split 3", input(1, false, 0, {}), {}, 3, 0.75, 0.75, 0.5, true, false, false},
        {"type 1 hides a connected split 7", input(1, false, 0, {7}), {}, 7, 0.5, 0.5, 0.0, false, false, true},
        {"type 1 with split 2 connected", input(1, false, 0, {2}), {}, 2, 0.25, 0.75, 0.5, true, false, false},
        {"dual head: split 1 keeps cell 1 of type 9", input(9, true, 1, {}), {}, 1, 0.8333, 0.5, 0.333, true, false,
         false},
        {"dual head: split 2 takes cell 0 of type 1", input(9, true, 1, {}), {}, 2, 0.25, 0.25, 0.5, true, true,
         false},
        {"dual head: split 5 takes cell 3 of type 1", input(9, true, 1, {}), {}, 5, 0.75, 0.75, 0.5, true, true,
         false},
        {"dual head: split 6 is hidden", input(9, true, 1, {}), {}, 6, 0.5, 0.5, 0.0, false, true, false},
        {"an outside split uses no cell", input(1, false, 0, {}), {0}, 1, 0.25, 0.25, 0.5, true, false, false},
        {"dual head with a second type out of range", input(0, true, 99, {}), {}, 1, 0.5, 0.5, 1.0, true, true,
         false},
        {"the 32 split layout, cell 31", input(8, false, 0, {}), {}, 31, 0.5833, 0.91657, 0.16666, true, false,
         false},
        {"type 6, cell 13", input(6, false, 0, {}), {}, 13, 0.8333, 0.91657, 0.16666, true, false, false},
        {"type 7, cell 19", input(7, false, 0, {}), {}, 19, 0.9165, 0.91657, 0.16666, true, false, false},
        {"type 7, cell 20", input(7, false, 0, {}), {}, 20, 0.5, 0.5, 0.0, false, false, false},
        {"type 5, cell 12", input(5, false, 0, {}), {}, 12, 0.875, 0.875, 0.25, true, false, false},
        {"type 2, cell 5", input(2, false, 0, {}), {}, 5, 0.8333, 0.5, 0.333, true, false, false},
        {"type 10, cell 6", input(10, false, 0, {}), {}, 6, 0.625, 0.375, 0.25, true, false, false},
        {"type 4, cell 3", input(4, false, 0, {}), {}, 3, 0.1666, 0.8333, 0.333, true, false, false},
    };
    // Taken by value because the outside flags are still to be filled into the input.
    for (Case c : cases) {
        for (int i : c.outside)
            c.in.outside[static_cast<size_t>(i)] = true;
        const SplitLayoutPlan plan = PlanSplitLayout(c.in, tables);
        const SplitLayoutSlot& s = plan.placements[static_cast<size_t>(c.split)];
        // The comparison allows a few units in the last place, so the tables must hold the same
        // rounded literals: 0.8333 and 5/6 would not match.
        EXPECT_DOUBLE_EQ(s.cell.centreX, c.x) << c.what;
        EXPECT_DOUBLE_EQ(s.cell.centreY, c.y) << c.what;
        EXPECT_DOUBLE_EQ(s.cell.width, c.width) << c.what;
        EXPECT_EQ(s.cell.active, c.active) << c.what;
        EXPECT_EQ(s.secondHead, c.secondHead) << c.what;
        EXPECT_EQ(plan.hiddenConnections, c.hiddenConnections) << c.what;
        for (int i : c.outside)
            EXPECT_TRUE(plan.placements[static_cast<size_t>(i)].outside) << c.what;
    }
}

TEST(SplitLayoutTable, ActiveCellsAndMainSplitPerType)
{
    // Indexed by layout type. Other tests rely on these counts, for example on types 8 and 11
    // showing all 32 splits.
    const int active[kLayoutTypeCount] = {1, 4, 9, 4, 6, 13, 14, 20, 32, 2, 16, 32, 0};
    const bool main[kLayoutTypeCount] = {true, false, false, true, true, true, false, false, false, true, false,
                                         false, false};
    for (int t = 0; t < kLayoutTypeCount; ++t) {
        int n = 0;
        for (const CSplitLayoutCell& c : BuiltInSplitLayout(t))
            n += c.active ? 1 : 0;
        EXPECT_EQ(n, active[t]) << t;
        EXPECT_EQ(BuiltInSplitLayout(t)[0].main, main[t]) << t;
    }
    // Type 12 has no active cell, yet its cell 0 carries the full width. The user layout starts
    // from these values when its items are made anew.
    EXPECT_DOUBLE_EQ(BuiltInSplitLayout(12)[0].width, 1.0);
    EXPECT_DOUBLE_EQ(BuiltInSplitLayout(12)[1].width, 0.0);
}

// Connects all 32 splits, hides 28 of them with layout 1 and expects a disconnect request for
// exactly the hidden ones.
TEST_F(Container, DisconnectInvisible)
{
    for (int i = 0; i < kSplitWindowCount; ++i)
        set(i, "State", 1);
    box.SetLayout(1, true);
    EXPECT_TRUE(box.HasHiddenConnections());
    box.DisconnectInvisible();
    std::vector<int> four;
    for (int i = 4; i < kSplitWindowCount; ++i)
        four.push_back(i);
    // Splits 4 to 31 in ascending order; the visible 0 to 3 must not be touched.
    EXPECT_EQ(requests.disconnected, four);
    // The recorder disconnects nothing itself, so the flag has to be cleared by
    // DisconnectInvisible.
    EXPECT_FALSE(box.HasHiddenConnections());
    // Both types have 32 active cells, so no connection can be hidden and no request may go out.
    for (int type : {8, 11}) {
        requests.disconnected.clear();
        box.SetLayout(type, true);
        EXPECT_FALSE(box.HasHiddenConnections()) << type;
        box.DisconnectInvisible();
        EXPECT_TRUE(requests.disconnected.empty()) << type;
    }
}

TEST_F(Container, UserLayout)
{
    CDataTree& tree = CDataTree::instance();
    // Looks the list up on each call instead of keeping a pointer to it. The callers here hold the
    // TreeLock while they use the result.
    auto list = [&] {
        return findNodeByPath(tree.root(), "Programm/Configuration/Windowing/UserDefinedSplitMode");
    };
    // Built-in tree: no items, so the 32 are made.
    box.LoadUserLayout();
    {
        TreeLock lock(tree);
        ASSERT_EQ(list()->childCount(), kSplitWindowCount);
    }
    // Counts above 32 are limited to 32, but the count is first cut to 16 bits: 65536 + 3 becomes
    // 3. That row comes last, so splits 0 to 2 are the active ones for the rest of the test.
    const struct {
        int count, active;
    } counts[] = {{40, 32}, {0, 0}, {31, 31}, {32, 32}, {33, 32}, {65536 + 3, 3}};
    // The count is taken twice, from the container's cells and from the bActive items, since both
    // copies have to stay in step.
    for (const auto& c : counts) {
        box.SetUserLayoutCount(c.count);
        int n = 0, items = 0;
        for (const CSplitLayoutCell& cell : box.layout(kUserLayoutType))
            n += cell.active ? 1 : 0;
        TreeLock lock(tree);
        for (CTreeNode* item : list()->children())
            items += item->findChild("bActive")->getInt();
        EXPECT_EQ(n, c.active) << c.count;
        EXPECT_EQ(items, c.active) << c.count;
    }
    // A split 320 wide at the origin of a 640 x 480 area is 240 high at 4:3. Its centre is 160/640
    // = 0.25 and 120/480 = 0.25, its width 320/640 = 0.5.
    ASSERT_TRUE(box.SetUserSplitAbsolute(3, 0, 0, 320, 0, 0, 640, 480));
    const CSplitLayoutCell& cell = box.layout(kUserLayoutType)[3];
    EXPECT_DOUBLE_EQ(cell.centreX, 0.25);
    EXPECT_DOUBLE_EQ(cell.centreY, 0.25);
    EXPECT_DOUBLE_EQ(cell.width, 0.5);
    EXPECT_FALSE(box.SetUserSplitAbsolute(32, 0, 0, 320, 0, 0, 640, 480));
    EXPECT_FALSE(box.SetUserSplitAbsolute(-1, 0, 0, 320, 0, 0, 640, 480));
    // The area is empty here, from 10 to 10 across, and in the next call from 480 to 480 down;
    // both are refused, as there is no size to divide by.
    EXPECT_FALSE(box.SetUserSplitAbsolute(2, 0, 0, 320, 10, 0, 10, 480));
    EXPECT_FALSE(box.SetUserSplitAbsolute(2, 0, 0, 320, 0, 480, 640, 480));
    EXPECT_FALSE(box.SetUserSplitRelative(32, 0.5, 0.5, 0.5));
    ASSERT_TRUE(box.SetUserSplitRelative(7, 0.1, 0.2, 0.3));

    // A second container reads the same cells back from the tree.
    CSplitContainer again;
    // The item count is right at this point, so the stored cells are read and not replaced. Split
    // 3 has its new position but is still inactive: placing a split does not switch it on.
    again.LoadUserLayout();
    EXPECT_DOUBLE_EQ(again.layout(kUserLayoutType)[3].centreY, 0.25);
    EXPECT_DOUBLE_EQ(again.layout(kUserLayoutType)[7].width, 0.3);
    EXPECT_TRUE(again.layout(kUserLayoutType)[2].active);
    EXPECT_FALSE(again.layout(kUserLayoutType)[3].active);

    // A wrong item count is rebuilt from the built-in cells.
    {
        // The lock is confined to this block and released before the container loads the layout
        // again.
        TreeLock lock(tree);
        list()->removeChildAt(5);
    }
    again.LoadUserLayout();
    TreeLock lock(tree);
    ASSERT_EQ(list()->childCount(), kSplitWindowCount);
    // Item 2 was active before and is 0 now, which shows that the whole list was replaced and not
    // just the missing item added.
    EXPECT_DOUBLE_EQ(list()->childAt(0)->findChild("dWidth")->getDouble(), 1.0);
    EXPECT_EQ(list()->childAt(2)->findChild("bActive")->getInt(), 0);
}

TEST_F(Container, OutsideWindowsChangeNothingWhereTheyCannotBeShown)
{
    // Offscreen has no other program's windows: nothing is set aside.
    box.AttachOutsideWindow(&frame, 3, 0x1234);
    // The attach must fail as a whole: split 3 is neither marked as outside nor hidden.
    EXPECT_FALSE(box.IsShownOutside(3));
    EXPECT_FALSE(box.GetSplit(3)->isHidden());
    // Taking back a split that is not outside changes nothing.
    CSplitWnd* before = box.GetSplit(3);
    box.AttachOutsideWindow(&frame, 3, 0);
    // The same object is expected, so no new window was put in its place.
    EXPECT_EQ(box.GetSplit(3), before);
    for (int i : {-1, 32, 40})
        EXPECT_FALSE(box.IsShownOutside(i)) << i;
    // Passes when the call returns: an index beyond the splits has to be ignored.
    box.AttachOutsideWindow(&frame, 40, 0x1234);
}

}  // namespace split_container_test
