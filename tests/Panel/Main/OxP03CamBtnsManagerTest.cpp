// The camera buttons of the main panel: their modes, texts and states from
// the split's values, the clicks written back, the covered and hidden
// cases, a camera-list change from a worker thread and a drag onto a split.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "EntitiesSupport.h"
#include "Panel/Main/OxP03CamBtnsManager.h"
#include "Panel/Main/OxP03MainPanel.h"
#include "app/MessageBoxes.h"
#include "PanelTreeSupport.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"

namespace ox_p03_cam_btns_manager_test {

using ox::COxP03CamBtnsManager;
using oxtest::FakePanelHost;
using oxtest::SplitPath;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;
using namespace paneltest;

int value(const std::string& path)
{
    return static_cast<int>(oxtest::TreeValue(path));
}

class CamButtonsTest : public ::testing::Test {
protected:
    // No panel is made here: each case first fills the tree and then calls MakePanel. The host has
    // to be shown, because a Qt child widget counts as visible only when its ancestors are.
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        host.resize(1100, 300);
        host.show();
    }
    // The panel over the tree as the case set it up.
    void MakePanel()
    {
        // A second call builds the new panel before the old one is destroyed, so for a moment both
        // exist on the same host and tree.
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
    }
    COxP03CamBtnsManager& manager() { return panel->CamManager(); }
    ox::COxPButton& cam(int i) { return panel->CameraButton(i); }
    // The two events, true and then false, make up one click, so each call flips the button once
    // unless the manager takes the change back.
    void toggle(int i)
    {
        cam(i).OnButtonEvent(true);
        cam(i).OnButtonEvent(false);
    }

    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    // Declared last and so destroyed first, while the host widget and the fake it was created with
    // still exist.
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(CamButtonsTest, ThirtyCamerasShowTwentyFour)
{
    AddRecorder(30);
    Connect(1, 0, 0);
    MakePanel();
    EXPECT_EQ(manager().GetMode(), COxP03CamBtnsManager::kLive);
    EXPECT_EQ(manager().Count(), 24);
    EXPECT_EQ(cam(23).WindowText(), "Cam 24");
    EXPECT_EQ(cam(23).GetState(), ox::COxPButtonLogic::kNormal);
    // In live mode the split's Cameras value is a camera index, so 0 means the first camera. In
    // playback the same value is a bit mask, where 0 would mean no camera.
    EXPECT_TRUE(cam(0).GetCheck());
}

// A recorder that streams MPEG lists its cameras like any other: every one
// gets its button, live and on a track, before and after the stream kind
// arrives (it comes after the connect).
TEST_F(CamButtonsTest, AnMpegRecorderShowsEveryCameraLiveAndOnATrack)
{
    // The meaning of cameras follows mode: the live row holds index 1, the track row the mask 0x5
    // with bits 0 and 2. The field checked is the index of one button that must then be on.
    struct Case {
        int mode;
        int cameras;
        int checked;
    } cases[] = {
        {0, 1, 1},   // live, camera 1 ("Hof")
        {1, 0x5, 0}, // a track, cameras 0 and 2
    };
    AddRecorder(3, 0x7);
    for (const Case& c : cases) {
        Connect(1, c.mode, c.cameras);
        setI(SplitPath(0, "Connection/isMPEG"), 0);
        MakePanel();
        // The stream kind goes on and back off under the same panel, so a state left behind by the
        // MPEG pass would show in the last one. The refresh is called by hand after each change.
        for (int mpeg : {0, 1, 0}) {
            setI(SplitPath(0, "Connection/isMPEG"), mpeg);
            manager().SetControlState(false);
            EXPECT_EQ(manager().Count(), 3) << c.mode << " " << mpeg;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(cam(i).WindowText(), QStringLiteral("Cam %1").arg(i + 1)) << c.mode << " " << mpeg;
                EXPECT_NE(cam(i).GetState(), ox::COxPButtonLogic::kDisabled) << c.mode << " " << mpeg << " " << i;
            }
            EXPECT_TRUE(cam(c.checked).GetCheck()) << c.mode << " " << mpeg;
            // The recorder has three cameras, so index 3 is the first button without one: disabled
            // and with an empty text.
            EXPECT_EQ(cam(3).GetState(), ox::COxPButtonLogic::kDisabled);
            EXPECT_EQ(cam(3).WindowText(), "");
        }
    }
}

TEST_F(CamButtonsTest, InactiveCameraOrMissingLiveRightDisablesInLiveView)
{
    AddRecorder(4);
    // Entries in the camera list count from zero, so "02" belongs to button 2, the third camera.
    setI("Programm/RecorderList/Rec/CameraList/02/Active", 0);
    Connect(1, 0, 0);
    MakePanel();
    EXPECT_EQ(cam(1).GetState(), ox::COxPButtonLogic::kNormal);
    EXPECT_EQ(cam(2).GetState(), ox::COxPButtonLogic::kDisabled);
    fake.deniedRights = {"Recht - Livebild aufschalten"};
    manager().SetControlState(true);
    EXPECT_EQ(cam(1).GetState(), ox::COxPButtonLogic::kDisabled);
    // In playback the entries' enabled flags do not count.
    Connect(1, 1, 0b10);
    manager().SetControlState(true);
    EXPECT_EQ(manager().GetMode(), COxP03CamBtnsManager::kPlayback);
    EXPECT_EQ(cam(2).GetState(), ox::COxPButtonLogic::kNormal);
}

// A click may not empty the playback mask. From 0b100 camera 2 cannot be switched off; once camera
// 0 has joined, making 0b101, it can, leaving 0b001.
TEST_F(CamButtonsTest, TheOnlyCameraOfAPlaybackMaskStaysOn)
{
    AddRecorder(4, 0b1111);
    Connect(1, 1, 0b100);
    MakePanel();
    ASSERT_EQ(manager().GetMode(), COxP03CamBtnsManager::kPlayback);
    ASSERT_TRUE(cam(2).GetCheck());
    toggle(2);
    EXPECT_TRUE(cam(2).GetCheck());
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0b100);
    // A second camera joins, and then may leave again.
    toggle(0);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0b101);
    toggle(2);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0b001);
    EXPECT_FALSE(cam(2).GetCheck());
}

// Live view on a recorder has exactly one camera. Clicking the current one changes nothing, and
// clicking another replaces the index: 1 becomes 3 and not a mask of both.
TEST_F(CamButtonsTest, CurrentLiveCameraStaysOnForARecorder)
{
    AddRecorder(4);
    Connect(1, 0, 1);
    MakePanel();
    toggle(1);
    EXPECT_TRUE(cam(1).GetCheck());
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 1);
    toggle(3);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 3);
}

// The same click as in the recorder case, but the split's State is 3 instead of 1. Here the
// current camera may be given up, and -1 is stored for no camera, since 0 is a valid index.
TEST_F(CamButtonsTest, CurrentLiveCameraIsDeselectedOnAZentrixServer)
{
    AddRecorder(4);
    Connect(3, 0, 1);
    MakePanel();
    ASSERT_EQ(manager().GetMode(), COxP03CamBtnsManager::kLive);
    toggle(1);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), -1);
}

TEST_F(CamButtonsTest, AFifthCameraInATwoByTwoZentrixViewFlipsBackOff)
{
    AddRecorder(8);
    Connect(3, 0, 0);
    setI(SplitPath(0, "Zentrix/SplitViewMode"), 6);
    setI(SplitPath(0, "SplitCams"), 0b1111);
    MakePanel();
    ASSERT_EQ(manager().GetMode(), COxP03CamBtnsManager::kZentrixView);
    // The mask 0b1111 already fills the four places, so the refused click must leave both the
    // button and the tree unchanged. With camera 3 gone from the mask there is room, and camera 4
    // gives 0b10111.
    toggle(4);
    EXPECT_FALSE(cam(4).GetCheck());
    EXPECT_EQ(value(SplitPath(0, "SplitCams")), 0b1111);
    toggle(3); // off: three left
    EXPECT_EQ(value(SplitPath(0, "SplitCams")), 0b0111);
    toggle(4);
    EXPECT_EQ(value(SplitPath(0, "SplitCams")), 0b10111);
}

TEST_F(CamButtonsTest, ASecondSelectedSplitOrACoveringOperationHidesAll)
{
    AddRecorder(4);
    Connect(1, 0, 0);
    MakePanel();
    // Without this check the hidden states below would prove nothing, since the buttons might
    // never have been shown.
    ASSERT_TRUE(cam(0).isVisible());
    struct Case {
        const char* name;
        std::vector<int> selected;
        int opMode;
    };
    for (const Case& c : {Case{"TwoSplits", {0, 1}, 0}, Case{"Backup", {0}, 1}, Case{"CameraControl", {0}, 2},
                          Case{"Search", {0}, 6}}) {
        fake.selected = c.selected;
        fake.opMode = c.opMode;
        panel->UpdatePanelState(true);
        for (int i = 0; i < 24; ++i)
            EXPECT_FALSE(cam(i).isVisible()) << c.name << " " << i;
        // Each case goes back to one selected split and no operation. This shows that hiding can
        // be undone, and lets the next case start from visible buttons.
        fake.selected = {0};
        fake.opMode = 0;
        panel->UpdatePanelState(true);
        EXPECT_TRUE(cam(0).isVisible()) << c.name;
    }
}

TEST_F(CamButtonsTest, ATourStepThatKeepsTheButtonsLeavesThem)
{
    AddRecorder(4);
    Connect(1, 0, 0);
    MakePanel();
    // The camera changes to 2 in the tree, but with command 53 and invalidate mode 5 the refresh
    // leaves the old button checked. With mode 4 and the same command the buttons follow the tree.
    setI(SplitPath(0, "Command"), 53);
    setI(SplitPath(0, "MoxialData/InvalidateMode"), 5);
    setI(SplitPath(0, "Cameras"), 2);
    manager().SetControlState(true);
    EXPECT_TRUE(cam(0).GetCheck());
    EXPECT_FALSE(cam(2).GetCheck());
    setI(SplitPath(0, "MoxialData/InvalidateMode"), 4);
    manager().SetControlState(true);
    EXPECT_TRUE(cam(2).GetCheck());
}

TEST_F(CamButtonsTest, ACameraListChangeOnAWorkerRefreshesOnTheGuiThread)
{
    ox::CQtWindowPoster poster;
    AddRecorder(4);
    Connect(1, 0, 0);
    MakePanel();
    ASSERT_EQ(cam(1).WindowText(), "Cam 2");
    std::thread worker([] {
        CDataTree& tree = CDataTree::instance();
        Lock lock(tree);
        findNodeByPath(tree.root(), "Programm/RecorderList/Rec/CameraList/01/Name")->setTextNotify("Hof");
        tree.flushChanges();
    });
    // Joining first makes the old text below a firm result: the change and its notification are
    // done, and only the delivery to this thread is outstanding. The refresh runs when
    // sendPostedEvents hands out the posted events.
    worker.join();
    EXPECT_EQ(cam(1).WindowText(), "Cam 2"); // nothing touched off the GUI thread
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(cam(1).WindowText(), "Hof");
}

TEST_F(CamButtonsTest, ADragOntoAnotherSplitHandsItTheCamera)
{
    AddRecorder(4);
    Connect(1, 0, 0);
    MakePanel();
    QWidget split(&host);
    split.setObjectName("split 3");
    split.setGeometry(0, 220, 200, 60);
    split.show();
    // Creating the panel may already have recorded calls; they are dropped so that the final
    // comparison can demand the drop as the only call.
    fake.calls.clear();
    ox::COxPButton& b = cam(2);
    const QPoint inside(5, 5);
    entitiestest::press(&b, inside);
    // Dragged out while held: the moves go on to the button, the leave
    // comes only after the release.
    const QPoint over = b.mapFromGlobal(split.mapToGlobal(QPoint(20, 20)));
    entitiestest::move(&b, over, Qt::LeftButton);
    ASSERT_TRUE(b.IsDragCaptured());
    entitiestest::release(&b, over);
    entitiestest::leave(&b);
    // The drop is reported with the split number first and the camera index second: index 2 is the
    // third button.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"dragDrop(3,2)"});
}

TEST_F(CamButtonsTest, ActivateAllCoversTheCountedCamerasOnly)
{
    AddRecorder(30);
    Connect(1, 1, 1);
    FakePanelHost other;
    COxP03CamBtnsManager fresh(fake);
    // Before any refresh there is no count: no camera.
    fresh.ActivateAll(true);
    // The split started with mask 1, so the 0 was written by the call: a count of zero gives an
    // empty mask.
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0);
    MakePanel();
    manager().ActivateAll(true);
    // The recorder has 30 cameras, but only the 24 with buttons are covered, giving 24 set bits.
    // ActivateOnly(5) below replaces the mask with 1 << 5, which is 32.
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0xffffff);
    manager().ActivateAll(false);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 0);
    manager().ActivateOnly(5);
    EXPECT_EQ(value(SplitPath(0, "Cameras")), 32);
}

TEST_F(CamButtonsTest, RecorderlessPlaybackNamesTheCamerasByNumber)
{
    // No recorder is added, so there is no camera list to take names from and the texts are made
    // from the index plus one.
    setI(SplitPath(0, "State"), 2);
    setI(SplitPath(0, "Mode"), 1);
    setI(SplitPath(0, "Cameras"), 1);
    MakePanel();
    EXPECT_EQ(manager().GetMode(), COxP03CamBtnsManager::kPlayback);
    EXPECT_EQ(cam(0).WindowText(), "Kamera: 1");
    EXPECT_TRUE(cam(0).GetCheck());
}

// A local track names the cameras it holds (TrackInfo/Cameras, written by
// the communication thread once the track is open): only their buttons are
// offered, on a picture track and on an MPEG track alike; a track that
// names none offers all 24. The name arriving from a worker refreshes the
// buttons on the GUI thread.
TEST_F(CamButtonsTest, ALocalTrackOffersOnlyTheCamerasItHolds)
{
    ox::CQtWindowPoster poster;
    const struct {
        const char* name;
        int mpeg;
        int held;
        std::vector<int> offered; // camera indexes
    } cases[] = {
        {"picture track of camera 3", 0, 1 << 2, {2}},
        {"picture track of cameras 1 and 6", 0, 1 << 0 | 1 << 5, {0, 5}},
        {"MPEG track of camera 24", 1, 1 << 23, {23}},
        {"a track that names none", 0, 0, {}},
    };
    // All 24 bits are selected, so whatever is not offered later is held back by TrackInfo/Cameras
    // alone and not by the selection.
    setI(SplitPath(0, "State"), 2);
    setI(SplitPath(0, "Mode"), 1);
    setI(SplitPath(0, "Cameras"), 0xFFFFFF);
    MakePanel();
    // One panel serves all rows, so each row must also bring back buttons the previous one
    // disabled. The last row goes from a single camera to all 24.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setI(SplitPath(0, "Connection/isMPEG"), c.mpeg);
        std::thread worker([&] {
            CDataTree& tree = CDataTree::instance();
            Lock lock(tree);
            findNodeByPath(tree.root(), SplitPath(0, "TrackInfo/Cameras").c_str())->setIntNotify(c.held);
            tree.flushChanges();
        });
        // The worker must have finished before the posted events are sent; otherwise its refresh
        // could still be missing when the buttons are checked.
        worker.join();
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 24; ++i) {
            // An empty list stands for every camera, matching a held mask of 0. Otherwise only the
            // listed indexes count, for example 0 and 5 for the mask 1 << 0 | 1 << 5.
            const bool offered = c.offered.empty() ||
                                 std::find(c.offered.begin(), c.offered.end(), i) != c.offered.end();
            EXPECT_EQ(cam(i).GetState() != ox::COxPButtonLogic::kDisabled, offered) << "camera " << i + 1;
            EXPECT_EQ(cam(i).WindowText().toStdString(), offered ? "Kamera: " + std::to_string(i + 1) : "")
                << "camera " << i + 1;
        }
    }
}

} // namespace

}  // namespace ox_p03_cam_btns_manager_test
