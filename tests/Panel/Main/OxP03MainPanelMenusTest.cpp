// The main panel's context menus, offscreen over a recording panel host:
// the Zentrix split presets of a split-layout button and the camera menu.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Main/OxP03MainPanelMenus.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "support/FakePanelHost.h"

namespace ox_p03_main_panel_menus_test {

using namespace paneltest;
using ox::PanelMenu;
using ox::PanelMenuItem;
using oxtest::FakePanelHost;
using oxtest::SplitPath;
using oxtest::TreeText;
using oxtest::TreeValue;

namespace {

using Calls = std::vector<std::string>;

// Only the given level is searched, not the submenus, and the text must match exactly. The result
// points into the vector, so it is valid only until that menu is assigned anew; nullptr means no
// such item.
const PanelMenuItem* find(const std::vector<PanelMenuItem>& items, const std::string& text)
{
    for (const PanelMenuItem& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

class PanelMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(3);
        Connect(1, 0, 0);
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        // The renamer takes the place of a question to the user. It records the name it was
        // offered, puts in a fixed one and returns true, so a saved preset is stored as "Eingang
        // Ost".
        main->SetRenamer([this](std::string& name) {
            asked.push_back(name);
            name = "Eingang Ost";
            return true;
        });
        main->UpdatePanelState(true);
        // Creating and updating the panel may record calls on the fake; clearing them lets the
        // cases compare the whole list.
        fake.calls.clear();
    }
    // The panel holds a renamer that writes to asked, which is declared after main and would be
    // destroyed before it. The panel therefore goes first.
    void TearDown() override { main.reset(); }
    // The layout button "Split 2x2" (id 2202) on.
    PanelMenu presetMenu(int layoutIndex = 1, bool on = true)
    {
        ox::COxPButton& b = main->LayoutButton(layoutIndex);
        b.SetState(ox::COxPButtonLogic::kNormal, false);
        b.SetCheck(on, false);
        return main->BuildContextMenu(&b);
    }
    PanelMenu cameraMenu(int camera) { return main->BuildContextMenu(&main->CameraButton(camera)); }

    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
    std::vector<std::string> asked;
};

TEST_F(PanelMenusTest, SingleSplitLayoutGreysEverything)
{
    const PanelMenu menu = presetMenu(0);
    ASSERT_EQ(menu.kind, PanelMenu::kPresets);
    ASSERT_EQ(menu.items.size(), 8u);
    for (const PanelMenuItem& i : menu.items) {
        // Separators are among the eight items but cannot be chosen, so their enabled flag is not
        // looked at.
        if (!i.separator) {
            EXPECT_FALSE(i.enabled) << i.text;
        }
    }
}

TEST_F(PanelMenusTest, PresetsAreKeptPerLayoutPresetAndTrack)
{
    setI(SplitPath(0, "SplitCams"), 0x13);
    setText(SplitPath(0, "Zentrix/SplitConfig"), "abc");
    PanelMenu menu = presetMenu();
    EXPECT_EQ(menu.layout, 2);
    EXPECT_EQ(menu.track, 0);
    EXPECT_FALSE(find(menu.items, "Preset 1")->enabled) << "not stored yet";
    // The number added to the command id is the preset number: + 1 saves preset 1, found again as
    // P=1 in the key. S is the layout and T the track, with T=0 for live.
    main->ApplyContextMenu(menu, ox::kMenuSavePreset + 1);
    EXPECT_EQ(asked, std::vector<std::string>{"Preset 1"});
    const std::string live = kRec + "Zentrix/SplitPresetList/S=2 P=1 T=0/";
    EXPECT_EQ(TreeValue(live + "SplitCams"), 0x13);
    EXPECT_EQ(TreeText(live + "Name"), "Eingang Ost");
    EXPECT_EQ(TreeText(live + "SplitConfig"), "abc");
    // A menu is a snapshot of the tree at the time it was built, so it has to be built again
    // before the new name can appear.
    menu = presetMenu();
    ASSERT_NE(find(menu.items, "Eingang Ost"), nullptr);
    EXPECT_TRUE(find(menu.items, "Eingang Ost")->enabled);

    // Playback of track 17: the keys carry T=17 and the cameras are stored.
    setI(SplitPath(0, "Mode"), 1);
    setI(SplitPath(0, "Connection/TrackID"), 17);
    setI(SplitPath(0, "Cameras"), 0x5);
    main->UpdatePanelState(true);
    menu = presetMenu();
    EXPECT_EQ(menu.track, 17);
    EXPECT_EQ(find(menu.items, "Eingang Ost"), nullptr) << "the live preset is not offered";
    main->ApplyContextMenu(menu, ox::kMenuSavePreset + 1);
    // In playback the stored value comes from the split's Cameras, 0x5, although SplitCams still
    // holds 0x13. The key's entry is called SplitCams in both modes.
    EXPECT_EQ(TreeValue(kRec + "Zentrix/SplitPresetList/S=2 P=1 T=17/SplitCams"), 0x5);

    // Recalling it writes the cameras, announced.
    setI(SplitPath(0, "Cameras"), 0);
    menu = presetMenu();
    main->ApplyContextMenu(menu, ox::kMenuPreset + 1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 0x5);
}

TEST_F(PanelMenusTest, DefaultWritesTheConfigurationAndSwitchesAnOffLayout)
{
    setI(SplitPath(0, "SplitCams"), 7);
    main->ApplyContextMenu(presetMenu(1, false), ox::kMenuDefaultPreset);
    // Choosing the default replaces the mask 7 with -1. As the layout button was off, the host is
    // also asked to change to the view mode that belongs to layout id 2202.
    EXPECT_EQ(TreeValue(SplitPath(0, "SplitCams")), -1);
    EXPECT_EQ(TreeText(SplitPath(0, "Zentrix/SetSplitConfig")), "");
    EXPECT_EQ(fake.calls, Calls{"viewMode(" + std::to_string(ox::LayoutToViewMode(2202)) + ",0)"});
    setI(SplitPath(0, "Mode"), 1);
    setI(SplitPath(0, "Connection/TrackID"), 5);
    main->UpdatePanelState(true);
    main->ApplyContextMenu(presetMenu(), ox::kMenuDefaultPreset);
    // In playback a text of 28 letters x is written in place of the one used live.
    EXPECT_EQ(TreeText(SplitPath(0, "Zentrix/SetSplitConfig")), std::string(28, 'x'));
}

TEST_F(PanelMenusTest, MonitorsTenPerSubmenuWithTheRight)
{
    setI(kRec + "Monitors", 12);
    PanelMenu menu = cameraMenu(2);
    ASSERT_EQ(menu.kind, PanelMenu::kCameras);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].text, "Monitor aufschalten");
    // The recorder has 12 monitors, but the first submenu stops at ten entries, A to J. Its second
    // entry sends monitor index 1 with camera 2; the second submenu's first entry sends monitor 0
    // with -1 in place of a camera.
    ASSERT_EQ(menu.items[0].items.size(), 10u);
    EXPECT_EQ(menu.items[0].items[9].text, "Monitor J");
    main->ApplyContextMenu(menu, menu.items[0].items[1].id);
    main->ApplyContextMenu(menu, menu.items[1].items[0].id);
    EXPECT_EQ(fake.calls, (Calls{"monitor(1,2)", "monitor(0,-1)"}));
    fake.deniedRights.insert("Recht - Kamera auf FBAS Monitor");
    EXPECT_EQ(cameraMenu(2).kind, PanelMenu::kNone);
}

TEST_F(PanelMenusTest, LiveItemsWithoutMonitors)
{
    // With no monitors the monitor submenus drop out, so the single item expected below is the
    // live one.
    setI(kRec + "Monitors", 0);
    // A Zentrix split view: "Live (ohne Split)".
    setI(SplitPath(0, "State"), 3);
    setI(SplitPath(0, "Zentrix/SplitViewMode"), 2);
    main->UpdatePanelState(true);
    fake.calls.clear();
    PanelMenu menu = cameraMenu(1);
    ASSERT_EQ(menu.kind, PanelMenu::kCameras);
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].text, "Live (ohne Split)");
    main->ApplyContextMenu(menu, ox::kMenuLiveWithoutSplit);
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/SplitViewMode")), 0);
    // Leaving the split view makes the clicked camera, index 1, the live one and sets the view
    // mode to 0. The second half of this test builds on that: with State 1 it is an ordinary live
    // view.
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 1);
    EXPECT_EQ(fake.calls, Calls{"resetViewMarker"});

    // An H.264 camera with an alternative channel.
    setI(SplitPath(0, "State"), 1);
    setI(SplitPath(0, "Connection/isH264"), 1);
    setI(kRec + "CameraList/01/Flags", 1);
    main->UpdatePanelState(true);
    menu = cameraMenu(1);
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].text, "Alternativer Kanal");
    EXPECT_FALSE(menu.items[0].checked);
    main->ApplyContextMenu(menu, ox::kMenuAlternativeChannel);
    EXPECT_EQ(TreeValue(SplitPath(0, "CamerasFlags")), 1);
    // The choice is kept in the split's CamerasFlags, so the check mark shows only in a menu built
    // after it was applied.
    EXPECT_TRUE(cameraMenu(1).items[0].checked);
}

TEST_F(PanelMenusTest, TrackCamerasOnlyThisOrAll)
{
    setI(SplitPath(0, "Mode"), 1);
    main->UpdatePanelState(true);
    const PanelMenu menu = cameraMenu(0);
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].text, "Alle ausser dieser Kamera deaktivieren.");
    // An MPEG split has no camera menu.
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    // The mode is still playback, and only the stream kind has changed since the menu with two
    // items.
    main->UpdatePanelState(true);
    EXPECT_EQ(cameraMenu(0).kind, PanelMenu::kNone);
}

} // namespace

}  // namespace ox_p03_main_panel_menus_test
