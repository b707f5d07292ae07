// The split context menu: flags folded over the selected splits, and which
// items the menu enables, greys and ticks.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitMenuModel.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/security/Security.h"
#include "tests/app/SplitTreeSupport.h"

namespace split_menu_test {

using namespace ox;

namespace {

// The search runs depth first and tests an entry before its submenu, so the first match in menu
// order wins and null means the text is nowhere. The result points into the vector passed in.
// Callers that keep it therefore hold the menu in a named variable first.
const SplitMenuEntry* find(const std::vector<SplitMenuEntry>& entries, const std::string& text)
{
    for (const SplitMenuEntry& e : entries) {
        if (e.text == text)
            return &e;
        if (const SplitMenuEntry* inner = find(e.items, text))
            return inner;
    }
    return nullptr;
}

// Baseline split for the tests, which then change the one or two fields they are about. Both
// search flag bits are set here, so a split with fewer bits shows up in a fold.
SplitMenuSplit playing(bool mpeg = false)
{
    SplitMenuSplit s;
    s.state = 1;
    s.mode = 1;
    s.isMpeg = mpeg;
    s.hasRecorder = true;
    s.searchFlags = 3;
    s.protocolVersion = 10;
    return s;
}

// Grants the four rights together, so that a grey item in a test comes from the field under test
// and not from a missing right.
SplitMenuContext allRights()
{
    SplitMenuContext c;
    c.rightLocalTrack = c.rightPrint = c.rightExport = c.rightBackup = true;
    return c;
}

TEST(SplitMenuModel, FullViewGreysEveryPopupAndDisconnect)
{
    SplitMenuContext c = allRights();
    c.borderless = true;
    c.currentState = 1;
    const auto menu = BuildSplitMenuModel(FoldSplitMenuFlags({playing()}), c);
    // The size is asserted before the loop, because an empty menu would pass the loop without a
    // single check.
    ASSERT_EQ(menu.size(), 5u);
    for (const SplitMenuEntry& e : menu)
        EXPECT_FALSE(e.enabled) << e.text;
    EXPECT_EQ(menu.back().text, "Trennen");
    EXPECT_FALSE(find(menu, "Bildinformation")->enabled);
    // Without full view the same split enables them.
    c.borderless = false;
    for (const SplitMenuEntry& e : BuildSplitMenuModel(FoldSplitMenuFlags({playing()}), c))
        EXPECT_TRUE(e.enabled) << e.text;
}

TEST(SplitMenuModel, MpegAndPictureTracksTogetherGiveAnEmptyGreySynchronisation)
{
    SplitMenuContext c = allRights();
    c.several = true;
    // One MPEG split and one without MPEG raise both stream flags at once, and that pairing is
    // what empties the synchronisation popup.
    const SplitMenuFlags f = FoldSplitMenuFlags({playing(true), playing(false)});
    EXPECT_TRUE(f.codedStream);
    EXPECT_TRUE(f.pictureStream);
    const auto menu = BuildSplitMenuModel(f, c);
    const SplitMenuEntry* sync = find(menu, "Synchronisation");
    ASSERT_NE(sync, nullptr);
    EXPECT_FALSE(sync->enabled);
    // The popup entry itself stays in the menu, so it can still be found by its text; it has
    // merely lost its items.
    EXPECT_TRUE(sync->items.empty());
    // An H.264 split after the picture track clears the picture-stream flag.
    SplitMenuSplit h264 = playing(false);
    h264.isH264 = true;
    // The order of the list matters: the second split raises the picture flag and the H.264 split
    // behind it takes the flag back. With pictureStream false the popup has its four items again.
    const SplitMenuFlags g = FoldSplitMenuFlags({playing(true), playing(false), h264});
    EXPECT_FALSE(g.pictureStream);
    const auto menuAgain = BuildSplitMenuModel(g, c);
    const SplitMenuEntry* again = find(menuAgain, "Synchronisation");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->items.size(), 4u);
}

TEST(SplitMenuModel, SynchronisationTicksBySyncState)
{
    // The first two fields are inputs, the rest expectations: to and keep are the ticks of items 0
    // and 1, edit and use the enabling of items 2 and 3. For {true, 2} item 1 is ticked, item 2
    // enabled, item 3 grey, and the popup is enabled and ticked. With one split the popup is never
    // ticked, and it is grey for sync state 0.
    struct Case {
        bool several;
        int syncState;
        bool to, keep, edit, use, popup, ticked;
    } cases[] = {
        {true, 1, true, false, true, false, true, true},
        {true, 2, false, true, true, false, true, true},
        {true, 0, false, false, false, false, true, false},
        {false, 0, false, false, false, true, false, false},
        {false, 1, false, false, false, true, true, false},
    };
    for (const Case& k : cases) {
        SplitMenuContext c = allRights();
        c.several = k.several;
        c.syncState = k.syncState;
        const auto menu = BuildSplitMenuModel(FoldSplitMenuFlags({playing()}), c);
        const SplitMenuEntry* sync = find(menu, "Synchronisation");
        ASSERT_NE(sync, nullptr);
        // Must hold before the lines below index items 0 to 3.
        ASSERT_EQ(sync->items.size(), 4u);
        EXPECT_EQ(sync->items[0].checked, k.to) << k.several << k.syncState;
        EXPECT_EQ(sync->items[1].checked, k.keep) << k.several << k.syncState;
        EXPECT_EQ(sync->items[2].enabled, k.edit) << k.several << k.syncState;
        EXPECT_EQ(sync->items[3].enabled, k.use) << k.several << k.syncState;
        EXPECT_EQ(sync->enabled, k.popup) << k.several << k.syncState;
        EXPECT_EQ(sync->checked, k.ticked) << k.several << k.syncState;
    }
}

TEST(SplitMenuModel, LinkedTrackQualityItems)
{
    // The quality in use is ticked and grey, while the other one can be chosen. The main split
    // item is enabled just for low quality in layout 9 at index 1, and ticked just for high
    // quality in layout 9 at index 0.
    struct Case {
        bool low;
        int layout;
        int current;
        bool mainEnabled, mainTicked, highEnabled, highTicked, lowEnabled, lowTicked;
    } cases[] = {
        {false, 9, 0, false, true, false, true, true, false},
        {false, 3, 0, false, false, false, true, true, false},
        {true, 9, 1, true, false, true, false, false, true},
        {true, 9, 0, false, false, true, false, false, true},
    };
    for (const Case& k : cases) {
        SplitMenuContext c = allRights();
        c.linkedTrack = true;
        c.currentIsLow = k.low;
        c.layoutType = k.layout;
        c.currentIndex = k.current;
        const auto menu = BuildSplitMenuModel(FoldSplitMenuFlags({playing()}), c);
        const SplitMenuEntry* main = find(menu, "Auf Hauptsplit");
        const SplitMenuEntry* high = find(menu, "Hohe Qualitaet");
        const SplitMenuEntry* low = find(menu, "Niedrige Qualitaet");
        ASSERT_TRUE(main && high && low);
        EXPECT_EQ(main->enabled, k.mainEnabled) << k.low << k.layout << k.current;
        EXPECT_EQ(main->checked, k.mainTicked) << k.low << k.layout << k.current;
        EXPECT_EQ(high->enabled, k.highEnabled);
        EXPECT_EQ(high->checked, k.highTicked);
        EXPECT_EQ(low->enabled, k.lowEnabled);
        EXPECT_EQ(low->checked, k.lowTicked);
    }
    // A Zentrix split makes no look-up: all grey.
    SplitMenuSplit z = playing();
    z.state = 3;
    SplitMenuContext c = allRights();
    c.linkedTrack = true;
    EXPECT_FALSE(SplitMenuNeedsLinkedTrack(FoldSplitMenuFlags({z}), c));
    // The menu here is a temporary. The pointer from find stays valid because the temporary lives
    // until the end of the full expression.
    EXPECT_FALSE(find(BuildSplitMenuModel(FoldSplitMenuFlags({z}), c), "Niedrige Qualitaet")->enabled);
}

TEST(SplitMenuModel, CentreSearchNeedsEverySelectedSplitInSearchMode)
{
    SplitMenuSplit a = playing();
    // Mode 6 together with useCog gives an enabled and ticked item. Split b keeps its default
    // mode, so adding it must turn off both, although a still has the setting.
    a.operationMode = 6;
    a.useCog = true;
    SplitMenuSplit b = playing();
    const SplitMenuContext c = allRights();
    const auto single = BuildSplitMenuModel(FoldSplitMenuFlags({a}), c);
    const SplitMenuEntry* alone = find(single, "Schwerpunktsuche");
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(alone->enabled);
    EXPECT_TRUE(alone->checked);
    const auto both = BuildSplitMenuModel(FoldSplitMenuFlags({a, b}), c);
    const SplitMenuEntry* mixed = find(both, "Schwerpunktsuche");
    EXPECT_FALSE(mixed->enabled);
    EXPECT_FALSE(mixed->checked);
}

TEST(SplitMenuModel, RightsGatePrintExportAndBackup)
{
    // A row grants one right at most, so an item tied to the wrong right fails in some row.
    // rightLocalTrack keeps its default throughout, and the local track item is expected grey in
    // each case.
    struct Case {
        bool print, exportRight, backup;
    } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}, {false, false, false}};
    for (const Case& k : cases) {
        SplitMenuContext c;
        c.rightPrint = k.print;
        c.rightExport = k.exportRight;
        c.rightBackup = k.backup;
        const auto menu = BuildSplitMenuModel(FoldSplitMenuFlags({playing()}), c);
        EXPECT_EQ(find(menu, "Drucken")->enabled, k.print);
        EXPECT_EQ(find(menu, "Exportieren")->enabled, k.exportRight);
        EXPECT_EQ(find(menu, "Backup")->enabled, k.backup);
        EXPECT_FALSE(find(menu, "Lokale Spur")->enabled);
    }
}

TEST(SplitMenuModel, FlagsFoldOverTheSelectedSplits)
{
    // Left at its defaults, this split supplies the unconnected flag, while the others supply the
    // connected one: a single fold can report both.
    SplitMenuSplit idle;
    SplitMenuSplit zen = playing();
    zen.state = 3;
    zen.zentrixVersion = 6;
    zen.zentrixTankLogin = true;
    zen.zentrixViewMode = 2;
    zen.hasRecorder = true;
    zen.searchFlags = 2;
    SplitMenuSplit local = playing(true);
    local.state = 2;
    local.hasRecorder = false;
    SplitMenuSplit flagged = playing();
    flagged.localTrackFlags = 1;
    // flagged stands behind local on purpose, since its track flags count from the first local
    // MPEG split onwards. The last check swaps the two, and localFlagsOk stays true.
    const SplitMenuFlags f = FoldSplitMenuFlags({idle, zen, local, flagged});
    EXPECT_TRUE(f.connected);
    EXPECT_TRUE(f.unconnected);
    EXPECT_TRUE(f.notPlayback);
    EXPECT_TRUE(f.zentrix);
    EXPECT_TRUE(f.loginRestricted);
    EXPECT_TRUE(f.multiView);
    EXPECT_TRUE(f.localMpeg);
    EXPECT_FALSE(f.localFlagsOk); // bit 0 without bit 1 after a local MPEG split
    // The search flags are intersected: zen brings 2 and flagged brings 3, which leaves 2.
    EXPECT_EQ(f.searchFlags, 2u & 3u);
    // Flags before the first local MPEG split do not count.
    EXPECT_TRUE(FoldSplitMenuFlags({flagged, local}).localFlagsOk);
}

TEST(SplitContainerMenu, ItemsPostTheirCommandsToTheFrame)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    ASSERT_TRUE(oxtest::SetTreeValue(oxtest::SplitPath(0, "State"), 1));
    // Static storage lets the hook's lambda use the vector without a capture. It is cleared
    // because its contents would survive a repeated run of the test in the same process.
    static std::vector<int32_t> posted;
    posted.clear();
    splitContainerHooks().postFrameCommand = [](int32_t id) { posted.push_back(id); };
    CSplitContainer splits;
    QMenu* menu = splits.BuildSplitMenu();
    ASSERT_NE(menu, nullptr);
    QAction* disconnect = nullptr;
    // Walks the top level only; actions inside submenus belong to their own menus. An action
    // without data yields 0 from toInt.
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdDisconnect)
            disconnect = a;
    ASSERT_NE(disconnect, nullptr);
    // Checked before the trigger, because QAction does not emit triggered while it is disabled.
    EXPECT_TRUE(disconnect->isEnabled());
    disconnect->trigger();
    EXPECT_EQ(posted, std::vector<int32_t>{kCmdDisconnect});
    // The frame's own menu gets the same items.
    QMenu action;
    splits.FillSplitMenu(&action);
    EXPECT_EQ(action.actions().size(), menu->actions().size());
    // The hook is shared state outside this test, so it is taken out again for the tests that
    // follow.
    splitContainerHooks().postFrameCommand = nullptr;
}

} // namespace

}  // namespace split_menu_test
