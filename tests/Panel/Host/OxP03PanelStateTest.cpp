// The main panel's state update: tree states and rights as a table through
// the gathered record and the view, without widgets; then applied to the
// panel offscreen, where a repeated update must touch no control.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/Host/OxP03PanelState.h"
#include "Panel/Skin/ImageServer.h"
#include "app/MessageBoxes.h"
#include "PanelTreeSupport.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "support/FakePanelHost.h"

namespace ox_p03_panel_state_test {

using ox::MainButton;
using oxtest::FakePanelHost;
using oxtest::SplitPath;

namespace {

using namespace paneltest;

// Builds a data tree and a fake host for a situation, then follows it through two steps:
// GatherPanelFacts reads them into a PanelFacts record, and DerivePanelView turns the record into
// enabled buttons, labels and marks. Setups such as this one write tree values by path, so the
// tree has to be loaded before they run. The later tests apply the same steps to a real panel
// through UpdatePanelState, where PanelFactsChanged has its part in keeping an unchanged state
// from touching the controls.
void ZentrixServer(int mode, int extraFlags)
{
    setI(SplitPath(0, "State"), 3);
    setI(SplitPath(0, "Mode"), mode);
    setI(SplitPath(0, "Zentrix/isConnected"), 1);
    setI(SplitPath(0, "Zentrix/isMpeg4"), 1);
    setI(SplitPath(0, "Zentrix/Version"), 6);
    setI(SplitPath(0, "Zentrix/isSlaveConnection"), extraFlags & ox::kZxSlave ? 1 : 0);
    setI(SplitPath(0, "Zentrix/isSplitFeasible"), extraFlags & ox::kZxSplitFeasible ? 1 : 0);
}

// An MPEG recorder of protocol 23 in playback, all search tabs flagged.
std::function<void(FakePanelHost&)> mpegRecorderWithSerial(const char* serial)
{
    // The lambda keeps the pointer and not a copy of the text, so serial has to be a literal or
    // live as long as the table.
    return [serial](FakePanelHost&) {
        AddRecorder(2);
        Connect(1, 1, 1);
        setI(SplitPath(0, "Connection/isMPEG"), 1);
        setI(kRec + "ProtocolVersion", 23);
        // With eight tabs flagged, the recorder's serial number decides what is left: one that
        // begins with TOV1 or TOV2 cuts the mask to 7, the lowest three bits, and another keeps
        // 0xff.
        setI(kRec + "iSearchFlags", 0xff);
        setText(kRec + "SerialNumber", serial);
    };
}

// The setup is a function because the table is built before main runs, when no tree is loaded; it
// is called inside the test. A button in neither set is not checked, and check may be null.
struct StateCase {
    const char* name;
    std::function<void(FakePanelHost&)> setup;
    std::set<MainButton> enabled;  // these must be enabled ...
    std::set<MainButton> disabled; // ... and these disabled
    std::function<void(const ox::PanelFacts&, const ox::PanelView&)> check;
};

const StateCase kCases[] = {
    {"SeveralSplitsSelected",
     [](FakePanelHost& h) {
         AddRecorder(4);
         Connect(1, 1, 1);
         setI(SplitPath(0, "Connection/isMPEG"), 1);
         // Two selected splits make the facts multi: the recorder label goes empty and the fourth
         // label tells of the multiple selection.
         h.selected = {0, 1};
     },
     {ox::kBtnCancel},
     {ox::kBtnAudioOn, ox::kBtnPicProcessing, ox::kBtnBackup},
     [](const ox::PanelFacts& f, const ox::PanelView& v) {
         EXPECT_TRUE(f.multi);
         EXPECT_EQ(v.labels[3], "Mehrfachauswahl");
         EXPECT_EQ(v.labels[0], "");
         EXPECT_EQ(f.audioMode, 2); // the sound mode stays, the button is off
     }},
    {"ZentrixSlave", [](FakePanelHost&) { ZentrixServer(1, ox::kZxSlave | ox::kZxSplitFeasible); },
     {ox::kBtnTrackBegin, ox::kBtnStop, ox::kBtnForward},
     {ox::kBtnFastReverse, ox::kBtnFastForward, ox::kBtnQualityRelay, ox::kBtnRecConfiguration},
     [](const ox::PanelFacts& f, const ox::PanelView&) {
         // kZxMpegServer is not among the flags passed in; it comes from the values ZentrixServer
         // writes on every call.
         EXPECT_EQ(f.zentrixFlags, ox::kZxMpegServer | ox::kZxSlave | ox::kZxSplitFeasible);
         EXPECT_EQ(f.audioMode, 0);
     }},
    {"ZentrixMaster", [](FakePanelHost&) { ZentrixServer(1, ox::kZxSplitFeasible); },
     {ox::kBtnFastReverse, ox::kBtnFastForward, ox::kBtnQualityRelay, ox::kBtnRecConfiguration},
     {},
     nullptr},
    {"LocalMpegTrackWithoutIndex",
     [](FakePanelHost&) {
         setI(SplitPath(0, "State"), 2);
         setI(SplitPath(0, "Mode"), 1);
         setI(SplitPath(0, "Connection/isMPEG"), 1);
         // The value 1 is a local track without an index: playing from the beginning and stepping
         // forward work, and what has to go backwards, to the end or fast is off.
         setI(SplitPath(0, "LocalTrackFlags"), 1);
         // The label shows the last part of the path alone, "Band 7".
         setText(SplitPath(0, "LocalMedium"), "C:\\Spuren\\Band 7");
     },
     {ox::kBtnTrackBegin, ox::kBtnStop, ox::kBtnPicForward, ox::kBtnForward},
     {ox::kBtnReverse, ox::kBtnPicBack, ox::kBtnTrackEnd, ox::kBtnFastReverse, ox::kBtnFastForward,
      ox::kBtnSearch},
     [](const ox::PanelFacts&, const ox::PanelView& v) {
         EXPECT_EQ(v.labels[0], "Lokaler Spurzugriff");
         EXPECT_EQ(v.labels[2], "Band 7");
         EXPECT_EQ(v.delayMaximum, 8);
     }},
    {"LocalMpegTrackWithIndex",
     [](FakePanelHost&) {
         setI(SplitPath(0, "State"), 2);
         setI(SplitPath(0, "Mode"), 1);
         setI(SplitPath(0, "Connection/isMPEG"), 1);
         // 3 adds the bit 2 for the index to the 1 of the case above, and this bit alone turns the
         // backward, fast and search buttons on.
         setI(SplitPath(0, "LocalTrackFlags"), 3);
     },
     {ox::kBtnReverse, ox::kBtnPicBack, ox::kBtnTrackEnd, ox::kBtnFastReverse, ox::kBtnSearch},
     {},
     nullptr},
    {"EightCamerasInAZentrixView",
     [](FakePanelHost&) {
         ZentrixServer(0, ox::kZxSplitFeasible);
         // Eight cameras enable the first three of the five layout buttons, and view mode 6 lights
         // the second.
         setI(SplitPath(0, "Zentrix/CntCams"), 8);
         setI(SplitPath(0, "Zentrix/SplitViewMode"), 6);
     },
     {},
     {},
     [](const ox::PanelFacts&, const ox::PanelView& v) {
         EXPECT_TRUE(v.showLayout);
         EXPECT_EQ(v.layoutEnabled, (std::array<bool, 5>{true, true, true, false, false}));
         EXPECT_EQ(v.layoutOn, (std::array<bool, 5>{false, true, false, false, false}));
     }},
    {"LayoutButtonsHiddenForASlave",
     [](FakePanelHost&) { ZentrixServer(0, ox::kZxSplitFeasible | ox::kZxSlave); },
     {},
     {},
     [](const ox::PanelFacts&, const ox::PanelView& v) { EXPECT_FALSE(v.showLayout); }},
    {"Tov1SerialKeepsMpegSearchToThreeTabs", mpegRecorderWithSerial("TOV1-0042"), {}, {},
     [](const ox::PanelFacts& f, const ox::PanelView&) { EXPECT_EQ(f.searchMask, 7); }},
    {"Tov2SerialKeepsMpegSearchToThreeTabs", mpegRecorderWithSerial("TOV2-7"), {}, {},
     [](const ox::PanelFacts& f, const ox::PanelView&) { EXPECT_EQ(f.searchMask, 7); }},
    {"OtherSerialKeepsAllMpegSearchTabs", mpegRecorderWithSerial("XTR-0042"), {}, {},
     [](const ox::PanelFacts& f, const ox::PanelView&) { EXPECT_EQ(f.searchMask, 0xff); }},
    {"H264LiveCameraWithSound",
     [](FakePanelHost&) {
         AddRecorder(4);
         Connect(1, 0, 2);
         setI(SplitPath(0, "Connection/isH264"), 1);
         // Cameras count from 0 here: bit 2 and the folder "02" belong to the camera that the
         // label calls "Cam 3".
         setI(kRec + "CamCodecFlags", 1 << 2);
         // The sound comes from this value; without it the audio mode is 0, as in
         // H264LiveCameraWithoutSoundBit.
         setI(kRec + "CameraList/02/Streaming/RecFlags", 2);
     },
     {ox::kBtnAudioOn, ox::kBtnQualityRelay},
     {ox::kBtnTrackBegin},
     [](const ox::PanelFacts& f, const ox::PanelView& v) {
         EXPECT_EQ(f.audioMode, 3);
         EXPECT_EQ(v.labels[0], "Rekorder: Rec");
         EXPECT_EQ(v.labels[1], "Kamera:");
         EXPECT_EQ(v.labels[2], "Cam 3");
         EXPECT_EQ(v.labels[3], "Live-Verbindung");
         EXPECT_TRUE(v.on[ox::kBtnQualityRelay]);
     }},
    {"MpegLiveGreysShootAndMirrorAndSaysWhy",
     [](FakePanelHost&) {
         AddRecorder(2);
         Connect(1, 0, 1);
         setI(SplitPath(0, "Connection/isMPEG"), 1);
     },
     {},
     {ox::kBtnShootTrack, ox::kBtnMirrorTrack},
     [](const ox::PanelFacts&, const ox::PanelView& v) {
         // Compares the text and not the address, so the view may hold its own copy.
         EXPECT_STREQ(v.whyDisabled[ox::kBtnShootTrack], ox::kNoShootOnStreamsTip);
         EXPECT_STREQ(v.whyDisabled[ox::kBtnMirrorTrack], ox::kNoShootOnStreamsTip);
         // A button without a stated reason has a null pointer, not an empty text.
         EXPECT_EQ(v.whyDisabled[ox::kBtnStop], nullptr);
     }},
    {"H264LiveCameraWithoutSoundBit",
     [](FakePanelHost&) {
         AddRecorder(4);
         Connect(1, 0, 2);
         setI(SplitPath(0, "Connection/isH264"), 1);
         // Differs from H264LiveCameraWithSound by the missing RecFlags value, which is why the
         // audio button must be off.
         setI(kRec + "CamCodecFlags", 1 << 2);
     },
     {},
     {ox::kBtnAudioOn},
     [](const ox::PanelFacts& f, const ox::PanelView&) { EXPECT_EQ(f.audioMode, 0); }},
    {"RecorderTrackPlayback",
     [](FakePanelHost&) {
         AddRecorder(2);
         Connect(1, 1, 1);
     },
     {ox::kBtnTrackBegin, ox::kBtnSearch, ox::kBtnPicProcessing, ox::kBtnBackup, ox::kBtnShootTrack},
     {},
     [](const ox::PanelFacts& f, const ox::PanelView& v) {
         EXPECT_EQ(v.whyDisabled[ox::kBtnShootTrack], nullptr);
         EXPECT_EQ(f.trackName, "Spur A");
         EXPECT_EQ(v.labels[1], "Spur:");
         EXPECT_EQ(v.labels[2], "Spur A");
         // The trailing space belongs to the text: a running backup adds "- Backup" after it, as
         // BackupRunningDisablesTrackSelectAndConnect expects.
         EXPECT_EQ(v.labels[3], "Spur-Modus Spur A ");
         EXPECT_TRUE(v.showDatabase);
     }},
    {"WithoutLiveRight",
     [](FakePanelHost& h) {
         AddRecorder(2);
         Connect(1, 0, 1);
         // Two rights are denied and two buttons go off. The mirror button stays on, so it does
         // not hang on the right to shoot.
         h.deniedRights = {"Recht - Livebild aufschalten", "Recht - Shoot ausfuehren"};
     },
     {ox::kBtnMirrorTrack},
     {ox::kBtnQualityRelay, ox::kBtnShootTrack},
     nullptr},
    {"BackupRunningDisablesTrackSelectAndConnect",
     [](FakePanelHost& h) {
         AddRecorder(2);
         Connect(1, 1, 1);
         // The backup button itself stays enabled and lit while the buttons that would change the
         // split or the connection go off.
         setI(SplitPath(0, "Backup/DoBackup"), 1);
         h.opMode = 1;
     },
     {ox::kBtnBackup},
     {ox::kBtnTrackSelect, ox::kBtnConnect, ox::kBtnTrackBegin, ox::kBtnPicProcessing},
     [](const ox::PanelFacts& f, const ox::PanelView& v) {
         EXPECT_TRUE(f.backupRunning);
         EXPECT_TRUE(v.on[ox::kBtnBackup]);
         EXPECT_EQ(v.labels[3], "Spur-Modus Spur A - Backup");
     }},
};

class PanelStateTest : public ::testing::TestWithParam<StateCase> {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so no setup writes to a tree that
    // was not loaded.
    void SetUp() override { ASSERT_TRUE(LoadTree()); }
    FakePanelHost fake;
};

TEST_P(PanelStateTest, GathersAndDerives)
{
    const StateCase& c = GetParam();
    c.setup(fake);
    const ox::PanelFacts f = ox::GatherPanelFacts(fake, ox::PanelFacts{});
    // Without a split the facts describe nothing, and the button checks below would fail one by
    // one for that single reason.
    ASSERT_TRUE(f.haveSplit);
    const ox::PanelView v = ox::DerivePanelView(f, ox::PanelMarks{}, fake, {});
    for (MainButton b : c.enabled)
        EXPECT_TRUE(v.enabled[b]) << ox::MainButtonSpecs()[b].name;
    for (MainButton b : c.disabled)
        EXPECT_FALSE(v.enabled[b]) << ox::MainButtonSpecs()[b].name;
    if (c.check)
        c.check(f, v);
}

INSTANTIATE_TEST_SUITE_P(States, PanelStateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

TEST(PanelStateRules, FirstUpdateSaysReadyAndTheChannelPrefix)
{
    ASSERT_TRUE(LoadTree());
    FakePanelHost fake;
    AddRecorder(2);
    Connect(1, 0, 1);
    // The channel number appears as "TK(3) " in front of the first label, on the first update as
    // well as later.
    setI("Runtime/General/isTransChan", 3);
    const ox::PanelFacts f = ox::GatherPanelFacts(fake, ox::PanelFacts{});
    ox::PanelMarks marks;
    marks.firstUpdate = true;
    // Old labels are passed in to show that the first update replaces them: the first becomes the
    // ready text and the other four are emptied.
    EXPECT_EQ(ox::DerivePanelView(f, marks, fake, {"a", "b", "c", "d", "e"}).labels,
              (std::array<std::string, 5>{"TK(3) Bereit", "", "", "", ""}));
    EXPECT_EQ(ox::DerivePanelView(f, ox::PanelMarks{}, fake, {}).labels[0], "TK(3) Rekorder: Rec");
}

// Beside the search tabs the first label names the recorder alone, so that
// a long name is shown whole in the narrowed label.
TEST(PanelStateRules, TheSearchTabsLeaveTheRecorderNameAlone)
{
    ASSERT_TRUE(LoadTree());
    FakePanelHost fake;
    AddRecorder(2);
    Connect(1, 0, 1);
    // One record serves both views, so the difference in the label can come from the marks alone.
    const ox::PanelFacts f = ox::GatherPanelFacts(fake, ox::PanelFacts{});
    ox::PanelMarks marks;
    marks.searchTabShown = true;
    EXPECT_EQ(ox::DerivePanelView(f, marks, fake, {}).labels[0], "Rec");
    EXPECT_EQ(ox::DerivePanelView(f, ox::PanelMarks{}, fake, {}).labels[0], "Rekorder: Rec");
}

TEST(PanelStateRules, ChangeTestSeesEachValue)
{
    const ox::PanelFacts base;
    struct Change {
        const char* name;
        std::function<void(ox::PanelFacts&)> change;
        bool changed;
    };
    // searchMask alone does not count as a change, so a field can differ and the records still
    // pass as unchanged. The medium counts with and without multi.
    const Change changes[] = {
        {"Nothing", [](ox::PanelFacts&) {}, false},
        {"Echo", [](ox::PanelFacts& f) { f.echo = 3; }, true},
        {"Cameras", [](ox::PanelFacts& f) { f.cameras = 4; }, true},
        {"OpMode", [](ox::PanelFacts& f) { f.opMode = 2; }, true},
        {"Medium", [](ox::PanelFacts& f) { f.localMedium = "x"; }, true},
        {"MediumWithMulti",
         [](ox::PanelFacts& f) {
             f.localMedium = "x";
             f.multi = true;
         },
         true},
        {"CameraDbToZero", [](ox::PanelFacts& f) { f.cameraDB = 0; }, false},
        {"Deinterlace", [](ox::PanelFacts& f) { f.deinterlace = 1; }, true},
        {"SearchMaskAlone", [](ox::PanelFacts& f) { f.searchMask = 7; }, false},
    };
    for (const Change& c : changes) {
        // A fresh copy for each case, so that changes do not add up.
        ox::PanelFacts now = base;
        c.change(now);
        EXPECT_EQ(ox::PanelFactsChanged(now, base), c.changed) << c.name;
    }
}

// Counts paint and update requests of every child control.
class PaintSpy : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest)
            ++count;
        // False lets the event go on to the control; the spy counts and does not alter what
        // happens.
        return false;
    }
    int count = 0;
};

class PanelStateWidgetTest : public ::testing::Test {
protected:
    // Tree and connection are filled before CreateOnHost, because creating the panel already runs
    // a first update that reads them.
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(4);
        Connect(1, 1, 1);
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
    }
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    // Declared last and so destroyed first, while the host widget and the fake it refers to still
    // exist.
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(PanelStateWidgetTest, NoSplitFolderDisablesAllButConnect)
{
    // Both buttons are pressed in first, so the loop can show that the update clears them.
    panel->Button(ox::kBtnSearch).SetCheck(true, false);
    panel->Button(ox::kBtnTrackSelect).SetCheck(true, false);
    // -1 means that no split is current.
    fake.current = -1;
    panel->UpdatePanelState(false);
    for (int b = 0; b < ox::kMainButtonCount; ++b) {
        ox::COxPButton& w = panel->Button(static_cast<MainButton>(b));
        // State 0 is enabled and 1 is disabled.
        EXPECT_EQ(w.GetState(), b == ox::kBtnConnect ? 0 : 1) << ox::MainButtonSpecs()[b].name;
        EXPECT_FALSE(w.GetCheck()) << ox::MainButtonSpecs()[b].name;
    }
    EXPECT_TRUE(panel->Button(ox::kBtnDatabase).isHidden());
    EXPECT_EQ(panel->AudioMode(), 0);
}

TEST_F(PanelStateWidgetTest, LabelsAndButtonsFollowTheSplit)
{
    EXPECT_EQ(panel->Label(0).text(), "Bereit"); // the first update
    // Nothing in the tree has changed since creation. True makes the update act all the same,
    // where false passes over unchanged facts, as ASecondUpdateWithoutAChangeTouchesNoControl
    // shows.
    panel->UpdatePanelState(true);
    EXPECT_EQ(panel->Label(0).text(), "Rekorder: Rec");
    EXPECT_EQ(panel->Label(2).text(), "Spur A");
    EXPECT_EQ(panel->Button(ox::kBtnTrackBegin).GetState(), 0);
    EXPECT_TRUE(panel->Button(ox::kBtnDatabase).isVisible());
    EXPECT_FALSE(panel->Button(ox::kBtnCameraControl).isVisible());
    setI(SplitPath(0, "CommandEcho"), 6);
    // False is enough here, because the command echo is one of the values compared.
    panel->UpdatePanelState(false);
    EXPECT_TRUE(panel->Button(ox::kBtnForward).GetCheck());
    EXPECT_EQ(panel->Button(ox::kBtnSearch).GetState(), 1); // playing: no search
}

TEST_F(PanelStateWidgetTest, ASecondUpdateWithoutAChangeTouchesNoControl)
{
    panel->UpdatePanelState(true);
    // Paints still waiting from this update have to be delivered before the spy is installed, or
    // they would be counted against the second one.
    QApplication::processEvents();
    PaintSpy spy;
    for (QWidget* w : panel->findChildren<QWidget*>())
        w->installEventFilter(&spy);
    const int acted = panel->ActedUpdates();
    panel->UpdatePanelState(false);
    // Qt paints from the event loop, so without this the count would be 0 even if a control had
    // asked for a repaint.
    QApplication::processEvents();
    // The two checks differ: this one shows that the update was passed over, the next that no
    // child control was repainted.
    EXPECT_EQ(panel->ActedUpdates(), acted);
    EXPECT_EQ(spy.count, 0);
    // A change acts again.
    setI(SplitPath(0, "CommandEcho"), 6);
    panel->UpdatePanelState(false);
    QApplication::processEvents();
    // Exactly one more, so a single change does not make the panel act twice.
    EXPECT_EQ(panel->ActedUpdates(), acted + 1);
    EXPECT_GT(spy.count, 0);
}

TEST_F(PanelStateWidgetTest, HiddenConnectionSwapsTheConnectPictures)
{
    fake.hiddenConnections = true;
    panel->UpdatePanelState(false);
    // Compares the pictures by content and not by address. Picture 73 stands for the hidden
    // connection and 69 for the usual one, and the flag has to work in both directions.
    EXPECT_EQ(*panel->Button(ox::kBtnConnect).Images().GetBitmap(0), ox::ImageServer().GetImage(73)->picture());
    fake.hiddenConnections = false;
    panel->UpdatePanelState(false);
    EXPECT_EQ(*panel->Button(ox::kBtnConnect).Images().GetBitmap(0), ox::ImageServer().GetImage(69)->picture());
}

TEST_F(PanelStateWidgetTest, ResetSplitMarksClearsOneSplitOrAll)
{
    fake.current = 0;
    panel->ClickButton("ID_BUTTON_SEARCH", 0);
    EXPECT_EQ(panel->SearchShown(0), 1);
    // Naming split 1 must leave the mark of split 0 alone; -1 clears the marks of every split.
    panel->ResetSplitMarks(1);
    EXPECT_EQ(panel->SearchShown(0), 1);
    panel->ResetSplitMarks(-1);
    EXPECT_EQ(panel->SearchShown(0), 0);
}

// Two splits play two tracks of one recorder: a switch between them is no
// track change, and the search tabs opened on split 1 are still open there
// when the user comes back to it.
TEST_F(PanelStateWidgetTest, ASwitchToASplitOnAnotherTrackKeepsItsSearchTabs)
{
    // Split 1 is written by hand, with a track and the recorder name that split 0 also shows, so a
    // mere change of split brings another TrackID.
    setI(SplitPath(1, "State"), 1);
    setI(SplitPath(1, "Mode"), 1);
    setI(SplitPath(1, "Cameras"), 1);
    setI(SplitPath(1, "Connection/TrackID"), 7);
    setText(SplitPath(1, "Connection/Name"), "Rec");
    fake.current = 1;
    panel->UpdatePanelState(true);
    panel->ClickButton("ID_BUTTON_SEARCH", 0);
    // The search tabs have to be open at this point, or the check after the return would say
    // nothing about keeping them.
    ASSERT_EQ(panel->SearchShown(1), 1);
    fake.current = 0;
    // This update sees a different track than the one before, but on another split. The track has
    // to be compared per split, or the marks of split 1 would be lost here or on the way back.
    panel->UpdatePanelState(true);
    fake.current = 1;
    panel->UpdatePanelState(true);
    EXPECT_EQ(panel->SearchShown(1), 1);
    // A new track on the same split closes them.
    setI(SplitPath(1, "Connection/TrackID"), 8);
    // Split 1 stays current, so this time the different TrackID is a real change of track.
    panel->UpdatePanelState(true);
    EXPECT_EQ(panel->SearchShown(1), 0);
}

} // namespace

}  // namespace ox_p03_panel_state_test
