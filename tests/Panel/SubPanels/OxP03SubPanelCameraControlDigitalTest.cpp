// The digital camera control sub-panel and its picture pad inside the main
// panel, offscreen, over a recording panel host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubPanelCameraControlDigital.h"
#include "PanelTreeSupport.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/RecorderEntry.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_sub_panel_camera_control_digital_test {

using namespace paneltest;
using ox::COxP03PtzPad;
using oxtest::FakePanelHost;
using oxtest::SplitPath;
using Panel = ox::COxP03SubPanelCameraControlDigital;

namespace {

// Ends in a slash so that tests can append the rest of a node path directly.
const std::string kCam0 = kRec + "CameraList/00/";
constexpr char kRightSetup[] = "Recht - Setup Kamerasteuerung";

// Holds the tree lock for both the lookup and the read, so the node cannot vanish in between. A
// missing node gives -9999, outside the values the tests expect, so a wrong path fails the
// comparison instead of passing as 0.
int getI(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    return n ? n->getInt() : -9999;
}

// Fixture with one main panel on a shown host window. Tests change the data tree through setI or
// setView, trigger a refresh themselves, then compare tree values, button states and the exact
// list of calls the fake host recorded.
class DigitalCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 0, 0);
        // The view is written before the panel is created and updated, because a DigitalPTZ of 2
        // is what makes UpdatePanelState choose the digital camera panel.
        setView(2, 0, 0, 1);
        setI(SplitPath(0, "Velkor/IsMenueOpen"), 0);
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        fake.opMode = 2;
        main->UpdatePanelState(true);
        // Drops the calls recorded during creation and the first update, since the tests compare
        // whole call lists and not just their tail.
        fake.calls.clear();
    }
    // Destroys the panel while its host window, the fake and the data folder still exist.
    void TearDown() override { main.reset(); }
    // Writes the four view values of split 0 to the tree only. Nothing on screen follows until the
    // test calls UpdateControls or UpdateZoomRect, or hides and shows the panel.
    void setView(int ptz, int pan, int tilt, int zoom)
    {
        setI(SplitPath(0, "Velkor/DigitalPTZ"), ptz);
        setI(SplitPath(0, "Velkor/Pan"), pan);
        setI(SplitPath(0, "Velkor/Tilt"), tilt);
        setI(SplitPath(0, "Velkor/Zoom"), zoom);
    }
    Panel& panel() { return main->CameraDigitalPanel(); }
    COxP03PtzPad& pad() { return panel().Pad(); }
    // Calls the handler directly with id 0 for each button, so only the button's address tells the
    // panel which one was meant. No Qt mouse event is involved, so a disabled state does not keep
    // the handler from running.
    void click(Panel::Button b) { panel().OnClicked(0, &panel().PanelButton(b), {}); }
    // Presets are passed with their own ids, counted up from kFirstPresetId, along with the
    // button.
    void clickPreset(int k) { panel().OnClicked(Panel::kFirstPresetId + k, &panel().PresetButton(k), {}); }
    int state(Panel::Button b) { return panel().PanelButton(b).GetState(); }

    oxtest::ScopedDataHome data;
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
};

TEST_F(DigitalCameraTest, ShowsInCameraControlModeOfADigitalCamera)
{
    EXPECT_FALSE(panel().isHidden());
    EXPECT_TRUE(main->CameraPanel().isHidden());
    EXPECT_EQ(panel().pos(), QPoint(256, 33)) << "kept inside the main panel";
    EXPECT_EQ(panel().GetDlgCtrlID(), 3015);
    EXPECT_EQ(pad().pos(), QPoint(122, 2));
    EXPECT_EQ(pad().size(), QSize(108, 79));
    EXPECT_EQ(panel().PresetButton(0).pos(), QPoint(232, 2));
    EXPECT_EQ(panel().PresetButton(7).pos(), QPoint(356, 62));
    EXPECT_EQ(panel().PanelButton(Panel::kMenuBack).pos(), QPoint(600, 10));
    for (Panel::Button b : {Panel::kFocusOut, Panel::kIrisClose, Panel::kFunction1, Panel::kFunction4, Panel::kAlt})
        EXPECT_EQ(state(b), ox::COxPButtonLogic::kDisabled) << b;
    // Optional: the variable's value is the folder that receives the picture; when it is unset
    // nothing is saved.
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        panel().grab().save(QString::fromUtf8(keep) + "/digital-camera-panel.png");
    // With DigitalPTZ at 0 the same operating mode must show the ordinary camera panel instead, so
    // exactly one of the two is visible.
    setView(0, 0, 0, 1);
    main->UpdatePanelState(true);
    EXPECT_TRUE(panel().isHidden());
    EXPECT_FALSE(main->CameraPanel().isHidden());
}

// The zoom rectangle on the 106 x 77 inner area of the pad.
TEST_F(DigitalCameraTest, ZoomRectangleFollowsPanTiltAndZoom)
{
    // The pad is 108 x 79 with a border of one pixel on each side, so inner coordinates run from 1
    // to 106 and from 1 to 77.
    const int W = 106, H = 77;
    setView(2, 0, 0, 1);
    pad().UpdateZoomRect();
    // QRect built from two points includes both corners, so at zoom 1 the rectangle covers the
    // whole inner area.
    EXPECT_EQ(pad().ZoomRect(), QRect(QPoint(1, 1), QPoint(W, H)));
    setView(2, 0, 0, 4);
    pad().UpdateZoomRect();
    QRect r = pad().ZoomRect();
    // At zoom 4 each side shrinks to 11/20: 106 gives 58.3 and 77 gives 42.35. The tolerance of
    // one pixel covers rounding and the fact that right minus left is one less than the width.
    EXPECT_NEAR(r.right() - r.left(), W * 11.0 / 20, 1.0);
    EXPECT_NEAR(r.bottom() - r.top(), H * 11.0 / 20, 1.0);
    // With pan and tilt at 0 the rectangle stays centred, around 53.5 across and 39 down.
    EXPECT_NEAR((r.left() + r.right()) / 2.0, (1 + W) / 2.0, 1.0);
    EXPECT_NEAR((r.top() + r.bottom()) / 2.0, (1 + H) / 2.0, 1.0);
    // The extremes must touch the inner edge exactly. Negative pan is left and negative tilt is
    // up, so -100/-100 lands in the top left corner and 100/100 in the bottom right.
    setView(2, -100, -100, 4);
    pad().UpdateZoomRect();
    EXPECT_EQ(pad().ZoomRect().topLeft(), QPoint(1, 1));
    setView(2, 100, 100, 4);
    pad().UpdateZoomRect();
    EXPECT_EQ(pad().ZoomRect().bottomRight(), QPoint(W, H));
}

TEST_F(DigitalCameraTest, DragStaysInsideAndWritesPanAndTiltOnceOnRelease)
{
    const int W = 106, H = 77;
    setView(2, 0, 0, 4);
    pad().UpdateZoomRect();
    // Kept to check later that pushing the rectangle against the edges moves it without shrinking
    // it.
    const QRect start = pad().ZoomRect();
    const QPoint in = start.center();
    // A drag ending where it began writes nothing and calls nothing.
    pad().HandleMouse(in.x(), in.y(), COxP03PtzPad::kButtonDown, false);
    ASSERT_TRUE(pad().Dragging());
    pad().HandleMouse(in.x(), in.y(), COxP03PtzPad::kButtonUp, false);
    EXPECT_FALSE(pad().Dragging());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Pan")), 0);

    pad().HandleMouse(in.x(), in.y(), COxP03PtzPad::kButtonDown, false);
    // 500 pixels is far beyond the pad, so the rectangle has to stop at the inner edge instead of
    // following the pointer.
    pad().HandleMouse(in.x() - 500, in.y() - 500, COxP03PtzPad::kMove, true);
    EXPECT_EQ(pad().ZoomRect().topLeft(), QPoint(1, 1));
    pad().HandleMouse(in.x() + 500, in.y() + 500, COxP03PtzPad::kMove, true);
    EXPECT_EQ(pad().ZoomRect().bottomRight(), QPoint(W, H));
    EXPECT_EQ(pad().ZoomRect().size(), start.size());
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Pan")), 0) << "nothing is written while dragging";
    pad().HandleMouse(in.x() + 500, in.y() + 500, COxP03PtzPad::kButtonUp, false);
    // The rectangle rests in the bottom right corner, which stands for 100 on both axes. Accepting
    // 95 and up leaves room for converting pixels back to whole steps.
    EXPECT_GE(getI(SplitPath(0, "Velkor/Pan")), 95);
    EXPECT_GE(getI(SplitPath(0, "Velkor/Tilt")), 95);
    // One release gives a single host call, although both pan and tilt changed.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"openCameraMenu(0)"}));

    // A press outside the rectangle starts no drag.
    pad().HandleMouse(2, 2, COxP03PtzPad::kButtonDown, false);
    // The rectangle is still at the bottom right, its left edge near 48, so a press at 2,2 misses
    // it.
    EXPECT_FALSE(pad().Dragging());
}

TEST_F(DigitalCameraTest, WithoutDigitalPtzThePadIgnoresTheMouse)
{
    setView(0, 0, 0, 1);
    pad().UpdateZoomRect();
    // Sends real Qt mouse events instead of calling HandleMouse, so the widget's own event
    // handling and mouse capture are covered too.
    QTest::mousePress(&pad(), Qt::LeftButton, {}, QPoint(50, 40));
    EXPECT_FALSE(pad().Dragging());
    EXPECT_FALSE(pad().Captured());
    QTest::mouseRelease(&pad(), Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_TRUE(fake.calls.empty());
    // Only the background: no red anywhere.
    const QImage shot = pad().grab().toImage();
    // Pure red is the colour the zoom rectangle is drawn in, so a single such pixel would mean it
    // was painted without digital PTZ.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            ASSERT_NE(shot.pixelColor(x, y), QColor(255, 0, 0)) << x << "," << y;
}

TEST_F(DigitalCameraTest, StillPictureOfTheSplitWithFrameAndRectangle)
{
    ox::CPictureOutput picture;
    picture.allocRgbBuffer(352, 288);
    // Top half blue, bottom half green, top-down rows.
    uint32_t* px = reinterpret_cast<uint32_t*>(picture.getRgbBuffer());
    // Each pixel is one 32-bit value with alpha in the top byte, then red, green and blue. Row y
    // starts at y * 352, so rows 0 to 143 are blue and 144 to 287 green.
    for (int y = 0; y < 288; ++y)
        std::fill(px + y * 352, px + (y + 1) * 352, y < 144 ? 0xff0000ffu : 0xff00ff00u);
    fake.pictureOutput = &picture;
    setView(2, 0, 0, 1);
    // The still picture is taken when the panel is shown at zoom 1. The panel is already visible
    // here, so it must be hidden first for show to have an effect.
    panel().hide();
    panel().show();
    EXPECT_TRUE(pad().SnapshotValid(0));
    setView(2, 0, 0, 4);
    pad().UpdateZoomRect();
    const QRect r = pad().ZoomRect();
    const QImage shot = pad().grab().toImage();
    // Pixels 0,0 and 107,78 are the outermost corners of the 108 x 79 pad and belong to the black
    // frame.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 0, 0));
    EXPECT_EQ(shot.pixelColor(107, 78), QColor(0, 0, 0));
    // Blue in the first inner row and green in the last, row 77, prove that the picture fills the
    // inner area and is not upside down.
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(1, 77), QColor(0, 255, 0));
    EXPECT_EQ(shot.pixelColor(r.left(), r.top()), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(r.right(), r.bottom()), QColor(255, 0, 0));
    // Three pixels inside the corner the picture shows through, so the rectangle is an outline.
    // Its top is near row 18, so this point is still in the blue half.
    EXPECT_EQ(shot.pixelColor(r.left() + 3, r.top() + 3), QColor(0, 0, 255));

    // Zoomed: showing again keeps the old still picture.
    std::fill(px, px + 352 * 288, 0xffffffffu);
    panel().hide();
    EXPECT_FALSE(pad().SnapshotValid(0)) << "hiding frees the split's picture";
    panel().show();
    // At zoom 4 showing the panel takes no new picture, and hiding has freed the former one, so
    // the split has none until it is shown again at zoom 1.
    EXPECT_FALSE(pad().SnapshotValid(0));
    setView(2, 0, 0, 1);
    panel().hide();
    panel().show();
    ASSERT_TRUE(pad().SnapshotValid(0));
    EXPECT_EQ(pad().grab().toImage().pixelColor(5, 5), QColor(255, 255, 255));
    // Out of range does nothing.
    EXPECT_EQ(pad().FreeSplitSnapshot(32), 0);
    EXPECT_EQ(pad().FreeSplitSnapshot(-1), 0);
    EXPECT_TRUE(pad().SnapshotValid(0));
    // The fake holds a plain pointer to a local object, and TearDown destroys the panel only after
    // that object is gone, so the pointer is cleared first.
    fake.pictureOutput = nullptr;
}

TEST_F(DigitalCameraTest, ZoomedViewKeepsTheOldStillPicture)
{
    ox::CPictureOutput picture;
    picture.allocRgbBuffer(352, 288);
    uint32_t* px = reinterpret_cast<uint32_t*>(picture.getRgbBuffer());
    std::fill(px, px + 352 * 288, 0xffff0000u);
    fake.pictureOutput = &picture;
    // The view is still at zoom 1 from SetUp, so this takes a picture without the panel being
    // hidden and shown.
    pad().OnDomeStateChanged();
    ASSERT_TRUE(pad().SnapshotValid(0));
    // The source turns green, so a picture taken anew at zoom 3 would show up as green instead of
    // red.
    std::fill(px, px + 352 * 288, 0xff00ff00u);
    setView(2, 10, 0, 3);
    pad().OnDomeStateChanged();
    EXPECT_EQ(pad().grab().toImage().pixelColor(3, 3), QColor(255, 0, 0));
    fake.pictureOutput = nullptr;
}

TEST_F(DigitalCameraTest, MovementLimitsAndCentre)
{
    setView(0, 0, 0, 1);
    panel().UpdateControls();
    for (Panel::Button b : {Panel::kMoveLeft, Panel::kMoveUp, Panel::kMoveRight, Panel::kMoveDown, Panel::kZoomIn,
                            Panel::kZoomOut})
        EXPECT_EQ(state(b), ox::COxPButtonLogic::kDisabled) << b;
    // The centre button stays enabled without digital PTZ, but clicking it must not reach the
    // host.
    EXPECT_EQ(state(Panel::kCenter), ox::COxPButtonLogic::kNormal);
    click(Panel::kCenter);
    EXPECT_TRUE(fake.calls.empty());

    // Each row gives a button, the view before the click, the view expected after it and whether
    // the host is called. A move shifts by 10 and is held within -100 to 100: left from -95 would
    // reach -105 and stops at -100, which still counts as a change. Down at 100, zoom in at 12 and
    // zoom out at 1 change nothing, so no call follows. Centre also sets the zoom back to 1.
    const struct {
        Panel::Button button;
        int pan, tilt, zoom;
        int wantPan, wantTilt, wantZoom;
        bool call;
    } cases[] = {
        {Panel::kZoomIn, 0, 0, 12, 0, 0, 12, false},     {Panel::kMoveLeft, -95, 0, 2, -100, 0, 2, true},
        {Panel::kMoveUp, 0, 5, 2, 0, -5, 2, true},       {Panel::kMoveDown, 0, 100, 2, 0, 100, 2, false},
        {Panel::kZoomOut, 0, 0, 1, 0, 0, 1, false},      {Panel::kMoveRight, 30, 0, 2, 40, 0, 2, true},
        {Panel::kCenter, 20, -20, 3, 0, 0, 1, true},
    };
    for (const auto& c : cases) {
        setView(2, c.pan, c.tilt, c.zoom);
        fake.calls.clear();
        click(c.button);
        EXPECT_EQ(getI(SplitPath(0, "Velkor/Pan")), c.wantPan) << c.button;
        EXPECT_EQ(getI(SplitPath(0, "Velkor/Tilt")), c.wantTilt) << c.button;
        EXPECT_EQ(getI(SplitPath(0, "Velkor/Zoom")), c.wantZoom) << c.button;
        EXPECT_EQ(fake.calls, c.call ? std::vector<std::string>{"openCameraMenu(0)"} : std::vector<std::string>{})
            << c.button;
    }
}

TEST_F(DigitalCameraTest, SetupRightAndMenuKeys)
{
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 1);
    panel().UpdateControls();
    EXPECT_EQ(state(Panel::kMenuUp), ox::COxPButtonLogic::kNormal);
    EXPECT_TRUE(panel().PanelButton(Panel::kMenuToggle).GetCheck());
    const struct {
        Panel::Button key;
        const char* call;
    } keys[] = {{Panel::kMenuBack, "setUtcValue(1)"}, {Panel::kMenuUp, "setUtcValue(2)"},
                {Panel::kMenuDown, "setUtcValue(3)"}, {Panel::kMenuLeft, "setUtcValue(4)"},
                {Panel::kMenuRight, "setUtcValue(5)"}};
    for (const auto& k : keys) {
        fake.calls.clear();
        click(k.key);
        EXPECT_EQ(fake.calls, std::vector<std::string>{k.call});
    }
    // Several menu keys share control id 1102, so the id cannot tell them apart and the panel has
    // to go by the button itself.
    EXPECT_EQ(panel().PanelButton(Panel::kMenuBack).GetDlgCtrlID(), 1102);
    EXPECT_EQ(panel().PanelButton(Panel::kMenuUp).GetDlgCtrlID(), 1102);
    fake.calls.clear();
    click(Panel::kMenuEnter);
    // Enter differs from the other keys: besides sending its value it moves the menu state in the
    // tree from 1 to 2.
    EXPECT_EQ(getI(SplitPath(0, "Velkor/IsMenueOpen")), 2);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"setUtcValue(0)"});

    // The menu closed: keys disabled, the rest usable.
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 0);
    panel().UpdateControls();
    EXPECT_EQ(state(Panel::kMenuEnter), ox::COxPButtonLogic::kDisabled);
    EXPECT_EQ(state(Panel::kReset), ox::COxPButtonLogic::kNormal);
    EXPECT_FALSE(panel().PanelButton(Panel::kMenuToggle).GetCheck());

    fake.deniedRights.insert(kRightSetup);
    // The menu is opened again so that the denied right is the only possible reason for the keys
    // being disabled.
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 1);
    panel().UpdateControls();
    for (Panel::Button b : {Panel::kConfig1, Panel::kConfig2, Panel::kConfig3, Panel::kMenuToggle, Panel::kReset,
                            Panel::kMenuLeft, Panel::kMenuUp, Panel::kMenuRight, Panel::kMenuDown, Panel::kMenuEnter,
                            Panel::kMenuBack})
        EXPECT_EQ(state(b), ox::COxPButtonLogic::kDisabled) << b;
}

TEST_F(DigitalCameraTest, ConfigurationsResetAndTheMenuToggle)
{
    // With DigitalPTZ at 1 a configuration click sends only its zero-based index and the recall.
    // At 2 the same click also makes the host switch digital PTZ to 1 and open the camera menu,
    // while the zoom stays as it was.
    setView(1, 10, 20, 3);
    click(Panel::kConfig2);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"sendUtcValue(1)", "utc74"}));
    fake.calls.clear();
    setView(2, 10, 20, 3);
    click(Panel::kConfig3);
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"sendUtcValue(2)", "utc74", "setDigitalPtz(1)", "openCameraMenu(0)"}));
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Zoom")), 3);

    fake.calls.clear();
    click(Panel::kReset);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"postCameraControl(0)"});
    EXPECT_EQ(getI(SplitPath(0, "Velkor/DigitalPTZ")), 1);
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Pan")), 0);
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Zoom")), 1);

    // Switched off, the toggle comes back on when the split keeps the menu.
    ox::COxPButton& toggle = panel().PanelButton(Panel::kMenuToggle);
    toggle.SetCheck(true, false);
    setI(SplitPath(0, "Velkor/IsMenueOpen"), 2);
    // The host refuses to close the menu, so the panel must check the toggle again to match the
    // menu that is still open.
    fake.closeMenuAnswer = false;
    fake.calls.clear();
    panel().OnSwitchedOff(1105, &toggle, {});
    EXPECT_EQ(fake.calls, std::vector<std::string>{"closeMenu(1,0)"});
    EXPECT_TRUE(toggle.GetCheck());
    fake.calls.clear();
    panel().OnSwitchedOn(1105, &toggle, {});
    EXPECT_EQ(fake.calls, std::vector<std::string>{"showDomeMenu"});
}

TEST_F(DigitalCameraTest, PresetsAndConfigurationNames)
{
    // Showing the panel extends the preset list to 8.
    {
        // The inner block releases the tree lock before the writes below.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* list = findNodeByPath(CDataTree::instance().root(), (kCam0 + "CamPosNameList").c_str());
        ASSERT_NE(list, nullptr);
        EXPECT_GE(list->childCount(), 8);
    }
    // Presets are stored under eight-digit, zero-based names, so 00000007 belongs to the eighth
    // button.
    setI(kCam0 + "CamPosNameList/00000007/DigitalPan", 40);
    setI(kCam0 + "CamPosNameList/00000007/DigitalTilt", -30);
    setI(kCam0 + "CamPosNameList/00000007/DigitalZoom", 5);
    clickPreset(7);
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Pan")), 40);
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Tilt")), -30);
    EXPECT_EQ(getI(SplitPath(0, "Velkor/Zoom")), 5);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"openCameraMenu(0)"});

    setText(kCam0 + "ConfigNames/CameraConfig2", "Nachtsicht");
    panel().UpdateControls();
    EXPECT_EQ(panel().PanelButton(Panel::kConfig2).toolTip(), "Nachtsicht");
    // Setting the texts again must not replace a stored name with the default one; a configuration
    // without a name keeps the numbered default.
    panel().Retranslate();
    EXPECT_EQ(panel().PanelButton(Panel::kConfig2).toolTip(), "Nachtsicht");
    EXPECT_EQ(panel().PanelButton(Panel::kConfig1).toolTip(), "Kamerakonfiguration 1");

    // Context menus: rename a configuration, store it, store a preset.
    panel().SetRenamer([](std::string& n) {
        n += " 2";
        return true;
    });
    Panel::ContextMenu menu = panel().BuildContextMenu(&panel().PanelButton(Panel::kConfig2));
    ASSERT_TRUE(menu.shown);
    panel().ApplyContextMenu(menu, Panel::kMenuRename);
    EXPECT_EQ(panel().PanelButton(Panel::kConfig2).toolTip(), "Nachtsicht 2");
    fake.calls.clear();
    panel().ApplyContextMenu(menu, Panel::kMenuSecond);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"sendUtcValue(1)", "utc80"}));
    menu = panel().BuildContextMenu(&panel().PresetButton(2));
    ASSERT_TRUE(menu.shown);
    panel().ApplyContextMenu(menu, Panel::kMenuSecond);
    // Storing takes the current view of the split, which still holds pan 40 and zoom 5 from the
    // click on preset 7.
    EXPECT_EQ(getI(kCam0 + "CamPosNameList/00000002/DigitalPan"), 40);
    EXPECT_EQ(getI(kCam0 + "CamPosNameList/00000002/DigitalZoom"), 5);
}

// While the rename dialog is open the configuration replaces the recorder
// entry: the new name goes nowhere, and the entry that took the old one's
// place keeps its configuration name.
TEST_F(DigitalCameraTest, ARenameAfterTheEntryWasReplacedWritesNothing)
{
    // The menu is built while the old entry still exists, so whatever it remembers about its
    // target is outdated by the time the rename is applied.
    const Panel::ContextMenu menu = panel().BuildContextMenu(&panel().PanelButton(Panel::kConfig2));
    ASSERT_TRUE(menu.shown);
    const std::string neu = "Programm/RecorderList/Neu/CameraList/00/ConfigNames/CameraConfig2";
    // Runs in the middle of ApplyContextMenu, between the choice of the menu item and the writing
    // of the name, and swaps the entry there.
    panel().SetRenamer([&](std::string& name) {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        EXPECT_TRUE(ox::removeRecorderEntry(tree, ox::findRecorderEntry(tree, "Rec")));
        CTreeNode* entry = tree.createChild(findNodeByPath(tree.root(), "Programm/RecorderList"), "Neu");
        entry->findChild("Name")->setText("Neu");
        CTreeNode* camera = tree.createChild(entry->findChild("CameraList"), "00");
        CTreeNode* config = findNodeByPath(camera, "ConfigNames/CameraConfig2");
        // An ASSERT would return without a value, which does not compile in a lambda returning
        // bool. Hence EXPECT followed by an explicit null check.
        EXPECT_NE(config, nullptr);
        if (config)
            config->setText("Alt");
        // The dialog is accepted with a changed name, so only the replaced entry can be the reason
        // that nothing is written.
        name = "Tag";
        return true;
    });
    panel().ApplyContextMenu(menu, Panel::kMenuRename);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    const CTreeNode* kept = findNodeByPath(CDataTree::instance().root(), neu.c_str());
    ASSERT_NE(kept, nullptr);
    // Had the rename been applied to whatever entry is now in that place, this would read "Tag".
    EXPECT_STREQ(kept->getText(), "Alt");
}

} // namespace

}  // namespace ox_p03_sub_panel_camera_control_digital_test
