// The track slider sub-panels inside the main panel, offscreen, over a
// recording panel host and an echo that takes each split command as the
// split communication does.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubPanelTrackSlider.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "support/FakePanelHost.h"
#include "support/SplitEcho.h"

namespace ox_p03_sub_panel_track_slider_test {

using namespace paneltest;
using ox::COxP03SubPanelTrackSlider;
using oxtest::FakePanelHost;
using oxtest::SplitPath;
using oxtest::TreeValue;
using Snapshot = oxtest::SplitEcho::Snapshot;

namespace {

// Drives the slider's press, move and release handlers directly and checks the outcome in the
// commands the echo collected, in the data tree and on the slider itself. SetUp fills the tree
// before it builds the main panel: split 0 in playback, at position 10 of a range up to 499, with
// SliderDragShow off. The tests then change the tree or the fake host and call UpdatePanelState to
// let the panel catch up. TearDown destroys the main panel while the host window and the fake host
// still exist.
class TrackSliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(1);
        Connect(1, 1, 0);
        setI(SplitPath(0, "TrackInfo/TrackMaxPos"), 499);
        setI(SplitPath(0, "TrackInfo/TrackPos"), 10);
        setI("Programm/Configuration/Misc/SliderDragShow", 0);
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        main->UpdatePanelState(true);
    }
    void TearDown() override { main.reset(); }
    COxP03SubPanelTrackSlider& panel() { return main->TrackSlider(0); }
    ox::COxPSlider& slider() { return panel().Slider(); }
    // These three helpers hand the value straight to the panel's handler, so no mouse event takes
    // part. A test that needs the thumb at a certain place first sets it with SetPos.
    void pressed(int v) { panel().OnSliderPressed(2000, v, &slider()); }
    void moved(int v) { panel().OnSliderMoved(2000, v, &slider()); }
    void released(int v) { panel().OnSliderReleased(2000, v, &slider()); }

    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
};

TEST_F(TrackSliderTest, ShowsThePlayingTracksPosition)
{
    EXPECT_FALSE(panel().isHidden());
    EXPECT_TRUE(main->TrackSlider(1).isHidden()) << "the Zentrix slider is for Zentrix tracks";
    EXPECT_EQ(panel().objectName(), "Track Slider");
    EXPECT_EQ(panel().pos(), QPoint(15, 8));
    EXPECT_EQ(panel().size(), QSize(969, 20));
    EXPECT_EQ(slider().Logic().maximum(), 499);
    EXPECT_EQ(slider().GetPos(), 10);
    // Positions count from zero but the tooltip counts from one: position 10 reads 11, and the
    // maximum 499 reads 500.
    EXPECT_EQ(slider().ToolTip().text(), "11 / 500");
    // The track moves on: a later update, unforced and without change, follows.
    setI(SplitPath(0, "TrackInfo/TrackPos"), 700);
    main->UpdatePanelState(false);
    EXPECT_EQ(slider().GetPos(), 499) << "clamped to the range";
}

TEST_F(TrackSliderTest, ReleaseGoesToThePosition)
{
    oxtest::SplitEcho echo(1);
    pressed(60);
    moved(90);
    EXPECT_TRUE(echo.Commands().empty()) << "without SliderDragShow only the release counts";
    released(120);
    // The whole list is compared, so press, move and release together may give just one command.
    // The echo has to exist before the release to catch it.
    EXPECT_EQ(echo.Commands(), (std::vector<Snapshot>{{0, 14, 0}}));
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TrackPos")), 120);
    EXPECT_EQ(slider().ToolTip().text(), "121 / 500");
}

TEST_F(TrackSliderTest, DraggingFollowsTheThumbWithSliderDragShow)
{
    // SetUp built the panel with this setting at 0 and no update follows here, so the panel has to
    // notice the new value by itself.
    setI("Programm/Configuration/Misc/SliderDragShow", 1);
    oxtest::SplitEcho echo(1);
    pressed(60);
    moved(70);
    moved(80);
    released(80);
    // Four handler calls give three commands. The last field is 6 in the first two and 0 in the
    // closing one, which is also what a plain release sends. The release comes at 80, where the
    // last move already was, and the closing command is still sent.
    EXPECT_EQ(echo.Commands(), (std::vector<Snapshot>{{0, 14, 6}, {0, 14, 6}, {0, 14, 0}}));
}

TEST_F(TrackSliderTest, ForwardPlayOfAnMpegConnectionIgnoresTheSlider)
{
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    setI(SplitPath(0, "CommandEcho"), 6);
    oxtest::SplitEcho echo(1);
    released(120);
    EXPECT_TRUE(echo.Commands().empty());
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TrackPos")), 10);
    // A local MPEG track that cannot seek: the thumb goes back.
    setI(SplitPath(0, "CommandEcho"), 0);
    setI(SplitPath(0, "LocalTrackFlags"), 1);
    released(120);
    // The echo has been collecting since before the first release, so an empty list here covers
    // both releases.
    EXPECT_TRUE(echo.Commands().empty());
    EXPECT_EQ(slider().GetPos(), 10);
}

TEST_F(TrackSliderTest, AnUpdateLeavesAHeldThumb)
{
    pressed(200);
    // The press helper passes on a value only; this puts the thumb at 200, so that a jump to the
    // track position 30 would show.
    slider().SetPos(200, false);
    setI(SplitPath(0, "TrackInfo/TrackPos"), 30);
    main->UpdatePanelState(false);
    EXPECT_EQ(slider().GetPos(), 200);
    released(200);
    // The release ended the hold. A fresh position, 40, shows that updates move the thumb again.
    setI(SplitPath(0, "TrackInfo/TrackPos"), 40);
    main->UpdatePanelState(false);
    EXPECT_EQ(slider().GetPos(), 40);
}

TEST_F(TrackSliderTest, HiddenWithTwoSplitsSelectedOrOutsidePlayback)
{
    fake.selected = {0, 1};
    main->UpdatePanelState(false);
    EXPECT_TRUE(panel().isHidden());
    fake.selected = {0};
    main->UpdatePanelState(false);
    EXPECT_FALSE(panel().isHidden());
    fake.opMode = 3;
    main->UpdatePanelState(false);
    EXPECT_TRUE(panel().isHidden()) << "picture processing";
    // Leaves picture processing before Mode changes, so that live mode is the one reason left for
    // hiding the slider.
    fake.opMode = 0;
    setI(SplitPath(0, "Mode"), 0);
    main->UpdatePanelState(false);
    EXPECT_TRUE(panel().isHidden()) << "live";
}

} // namespace

}  // namespace ox_p03_sub_panel_track_slider_test
