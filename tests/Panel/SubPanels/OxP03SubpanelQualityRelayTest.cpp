// The quality preset sub-panel: which preset a split shows and the tooltips,
// as a table over tree states without widgets; the values each kind of
// connection gets written; then the popup of the main panel offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03QualityPresets.h"
#include "Panel/SubPanels/OxP03SubpanelQualityRelay.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "support/FakePanelHost.h"

namespace ox_p03_subpanel_quality_relay_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;

namespace {

// Checks the preset rules in two layers that share the global data tree, which each fixture
// reloads in SetUp. The first layer prepares split 0 through Zentrix() or H264(), reads the facts
// and applies a preset by button number, then compares the tree and the returned outcome. The
// second builds the main panel over such a tree and works its five buttons. The helpers write into
// the loaded tree, so they run after SetUp, and in the second layer before makePanel().
const std::string kCam = kRec + "CameraList/00/Streaming/";

// Gives -99 for a missing node, which differs from the values the tests expect, so a wrong path
// cannot pass as a 0.
int treeInt(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getInt() : -99;
}

// A split on a Zentrix link of the recorder.
void Zentrix(int connectionMode, int mpeg4)
{
    AddRecorder(2);
    Connect(3, 0, 0);
    // Connection modes run against the button order: button = 4 - mode. Mode 3 lights button 1
    // (LAN) and mode 4 lights button 0 (user-defined).
    setI(kRec + "Zentrix/ConnectionMode", connectionMode);
    setI(SplitPath(0, "Zentrix/isMpeg4"), mpeg4);
}

// A live split of an H.264 recorder showing camera 0.
void H264(int liveQuality, int isControl, int recMaxRes, int recMaxFps, int pal)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    setI(SplitPath(0, "Connection/isH264"), 1);
    // For H.264 the stored quality is a profile number that also runs against the buttons: quality
    // 1 shows button 3, quality 0 shows button 4, and quality 4 is user-defined, button 0. A plain
    // live split uses the number directly.
    setI(SplitPath(0, "Live/Quality"), liveQuality);
    setI(SplitPath(0, "Live/Streaming/IsControl"), isControl);
    setI(kRec + "isPAL", pal);
    setI(kCam + "RecMaxRes", recMaxRes);
    setI(kCam + "RecMaxFPS", recMaxFps);
}

class QualityRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTree()); }
    // The nodes are used only while the tree is locked. The facts are returned by value, so
    // callers can go on using them after the lock is gone.
    ox::QualityFacts facts()
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        return ox::ReadQualityFacts(host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry());
    }
    ox::PresetOutcome apply(int button)
    {
        // facts() takes the lock and gives it back by itself, so it is called before the lock
        // below and the two are not nested. Reading again on each call means that a second preset
        // sees what the first one wrote.
        const ox::QualityFacts shown = facts();
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        return ox::ApplyQualityPreset(tree, host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry(), shown, button);
    }
    FakePanelHost host;
};

// One row of the table: the tree to set up, the expected button and the five tooltips. A preset of
// -1 means that no button is shown as chosen. If the first tooltip is null, the row makes no
// statement about tooltips.
struct ShownCase {
    const char* name;
    std::function<void()> setup;
    int preset;
    std::array<const char*, 5> tips;
};

const std::array<const char*, 5> kZentrixTips = {"Benutzerdefinierte Verbindung", "LAN-Verbindung", "Zweikanal ISDN",
                                                 "ISDN", "PSTN"};
const std::array<const char*, 5> kLevelTips = {"Kompressionsstufe 0", "Kompressionsstufe 1", "Kompressionsstufe 2",
                                               "Kompressionsstufe 3", "Kompressionsstufe 4"};

// The rows hold functions because the tree does not exist yet when this table is built;
// PresetAndTooltips runs them after SetUp.
const ShownCase kShownCases[] = {
    {"ZentrixLanLink", [] { Zentrix(3, 0); }, 1, kZentrixTips},
    {"ZentrixUserDefined", [] { Zentrix(4, 0); }, 0, kZentrixTips},
    {"ZentrixWithoutEntry",
     [] {
         Zentrix(3, 0);
         // The split stays on its Zentrix link, but the changed name no longer leads to a recorder
         // entry, so there is no connection mode to turn into a button.
         setText(SplitPath(0, "Connection/Name"), "Other");
     },
     -1, kZentrixTips},
    {"PlainLiveLevel",
     [] {
         AddRecorder(2);
         Connect(1, 0, 0);
         setI(SplitPath(0, "Live/Quality"), 2);
     },
     2, kLevelTips},
    {"PlainPlaybackNone", [] { AddRecorder(2), Connect(1, 1, 0); }, -1, kLevelTips},
    {"MpegDisablesAll",
     [] {
         AddRecorder(2);
         Connect(1, 0, 0);
         setI(SplitPath(0, "Live/Quality"), 2);
         // Quality 2 alone would light button 2, as in the row for the plain live level; the MPEG
         // flag has to win over it.
         setI(SplitPath(0, "Connection/isMPEG"), 1);
     },
     -1, kLevelTips},
    {"ZentrixMpegDisablesAll",
     [] {
         Zentrix(3, 0);
         setI(SplitPath(0, "Connection/isMPEG"), 1);
     },
     -1, kZentrixTips},
    // Profile 0 limited by the camera: QCIF at 12 fps on a PAL recorder;
    // CIF profiles at half rate for a RecMaxFPS above 3.
    {"H264LimitedRates", [] { H264(1, 1, 2, 5, 1); }, 3,
     {"Benutzerdefinierte Einstellungen", "CIF, 1024 kbit/s, 12 fps", "CIF, 512 kbit/s, 12 fps",
      "QCIF, 256 kbit/s, 25 fps", "QCIF, 128 kbit/s, 12 fps"}},
    {"H264NtscRates", [] { H264(0, 1, 1, 30, 0); }, 4,
     {"Benutzerdefinierte Einstellungen", "CIF, 1024 kbit/s, 30 fps", "CIF, 512 kbit/s, 30 fps",
      "QCIF, 256 kbit/s, 30 fps", "QCIF, 128 kbit/s, 15 fps"}},
    {"H264QcifOnlyCamera", [] { H264(4, 1, 5, 25, 1); }, 0,
     {"Benutzerdefinierte Einstellungen", "QCIF, 1024 kbit/s, 25 fps", "QCIF, 512 kbit/s, 25 fps",
      "QCIF, 256 kbit/s, 25 fps", "QCIF, 128 kbit/s, 12 fps"}},
    {"H264WithoutCameraEntryTableRates",
     [] {
         H264(1, 1, 2, 5, 1);
         // Camera 7 has no entry, so its limits cannot apply: the CIF profiles show 25 fps here,
         // against 12 with the same limits in the H264LimitedRates row. The preset still comes out
         // as 4 - 1 = 3.
         setI(SplitPath(0, "Cameras"), 7);
     },
     3,
     {"Benutzerdefinierte Einstellungen", "CIF, 1024 kbit/s, 25 fps", "CIF, 512 kbit/s, 25 fps",
      "QCIF, 256 kbit/s, 25 fps", "QCIF, 128 kbit/s, 12 fps"}},
    {"H264WithoutStreamControlDisablesAll", [] { H264(1, 0, 2, 5, 1); }, -1, {}},
    // Not the non-existent button 5 (4 - (-1)).
    {"H264PlaybackDisablesAll",
     [] {
         H264(1, 1, 2, 5, 1);
         setI(SplitPath(0, "Mode"), 1);
     },
     -1, {}},
};

class QualityShownTest : public QualityRulesTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(QualityShownTest, PresetAndTooltips)
{
    GetParam().setup();
    const ox::QualityFacts f = facts();
    EXPECT_EQ(f.preset, GetParam().preset);
    // An empty tips list leaves null pointers, and there is nothing to compare for such a row.
    if (!GetParam().tips[0])
        return;
    const auto tips = ox::QualityTooltips(f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tips[static_cast<size_t>(i)].text, GetParam().tips[static_cast<size_t>(i)]) << "button " << i;
        // Only the profile texts are not translated.
        EXPECT_EQ(tips[static_cast<size_t>(i)].translate, !(f.h264 && i > 0)) << "button " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QualityShownTest, ::testing::ValuesIn(kShownCases),
                         [](const ::testing::TestParamInfo<ShownCase>& i) { return std::string(i.param.name); });

TEST_F(QualityRulesTest, ZentrixPresetWritesLinkTypeAndQuality)
{
    Zentrix(3, 0);
    // 77 is none of the preset qualities, so finding it afterwards proves that button 0 wrote no
    // quality.
    setI(kRec + "Zentrix/Quality", 77);
    EXPECT_EQ(apply(0), ox::PresetOutcome::kWritten);
    EXPECT_EQ(treeInt(kRec + "Zentrix/ConnectionMode"), 4);
    EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), 77); // user-defined keeps the quality
    const int qualities[] = {28, 20, 15, 5}; // buttons 1..4: LAN .. PSTN
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(apply(i), ox::PresetOutcome::kWritten);
        // Button 1 writes mode 3 and button 4 writes mode 0, the reverse of how the shown button
        // is derived from the mode.
        EXPECT_EQ(treeInt(kRec + "Zentrix/ConnectionMode"), 4 - i);
        EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), qualities[i - 1]) << "button " << i;
    }
    EXPECT_GT(treeInt(kRec + "Zentrix/Bps"), 0); // the link profile was applied
    // The same button 4 gave quality 5 a moment ago; with MPEG-4 on the split it must write 30.
    setI(SplitPath(0, "Zentrix/isMpeg4"), 1);
    EXPECT_EQ(apply(4), ox::PresetOutcome::kWritten);
    EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), 30);
}

TEST_F(QualityRulesTest, ZentrixWithoutEntryWritesNothing)
{
    Zentrix(3, 0);
    setText(SplitPath(0, "Connection/Name"), "Other");
    // Button 4 would have written mode 0. Without a recorder entry the caller is only told to
    // refresh, and mode 3 stays.
    EXPECT_EQ(apply(4), ox::PresetOutcome::kRefresh);
    EXPECT_EQ(treeInt(kRec + "Zentrix/ConnectionMode"), 3);
}

TEST_F(QualityRulesTest, H264ProfileWritesCameraAndStream)
{
    H264(1, 1, 2, 5, 1);
    setI(kRec + "ReleaseFlags", 1);
    EXPECT_EQ(apply(2), ox::PresetOutcome::kWritten); // profile 2: CIF, 512 kbit/s
    // The same four values go to two places. The first base is a name prefix, giving LiveRes
    // inside the camera's folder; the second is a folder, giving Live/Streaming/Res for the split.
    for (const std::string& base : {kCam + "Live", SplitPath(0, "Live/Streaming/")}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(treeInt(base + "Res"), 2);
        // 512 kbit/s is stored in bits: 512 * 1024 = 524288.
        EXPECT_EQ(treeInt(base + "BitRate"), 524288);
        // The camera's RecMaxFPS of 5 is above 3, so the CIF profile runs at half the PAL rate: 25
        // / 2, rounded down to 12.
        EXPECT_EQ(treeInt(base + "FPS"), 12);
        EXPECT_EQ(treeInt(base + "Flags"), 2);
    }
    EXPECT_EQ(treeInt(SplitPath(0, "Live/Quality")), 2);
    EXPECT_EQ(treeInt(kCam + "LiveQuality"), 2);
}

TEST_F(QualityRulesTest, H264QcifOnlyCameraGetsQcifForEveryProfile)
{
    H264(4, 1, 5, 25, 1);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(apply(i), ox::PresetOutcome::kWritten);
        // Buttons 1 and 2 stand for CIF on other cameras, where Res becomes 2. With RecMaxRes 5
        // they must fall back to 1, QCIF, in the camera entry and in the stream.
        EXPECT_EQ(treeInt(kCam + "LiveRes"), 1) << "button " << i;
        EXPECT_EQ(treeInt(SplitPath(0, "Live/Streaming/Res")), 1) << "button " << i;
        EXPECT_EQ(treeInt(kCam + "LiveFlags"), 0);
    }
}

TEST_F(QualityRulesTest, H264UserDefinedWritesOnlyTheQuality)
{
    H264(1, 1, 2, 5, 1);
    // These odd values serve as markers: the user's own settings must survive the choice of button
    // 0, which changes the quality from 1 to 4 - 0 = 4 and nothing else checked here.
    setI(kCam + "LiveRes", 3);
    setI(kCam + "LiveBitRate", 999);
    setI(SplitPath(0, "Live/Streaming/BitRate"), 888);
    EXPECT_EQ(apply(0), ox::PresetOutcome::kWritten);
    EXPECT_EQ(treeInt(SplitPath(0, "Live/Quality")), 4);
    EXPECT_EQ(treeInt(kCam + "LiveQuality"), 4);
    EXPECT_EQ(treeInt(kCam + "LiveRes"), 3);
    EXPECT_EQ(treeInt(kCam + "LiveBitRate"), 999);
    EXPECT_EQ(treeInt(SplitPath(0, "Live/Streaming/BitRate")), 888);
}

TEST_F(QualityRulesTest, H264WithoutCameraEntryAsksForARefresh)
{
    H264(1, 1, 2, 5, 1);
    setI(SplitPath(0, "Cameras"), 7);
    setI(SplitPath(0, "Live/Streaming/BitRate"), 888);
    // The profile cannot be matched to a camera, so the stream is left alone too and the marker
    // 888 survives.
    EXPECT_EQ(apply(2), ox::PresetOutcome::kRefresh);
    EXPECT_EQ(treeInt(SplitPath(0, "Live/Streaming/BitRate")), 888);
}

TEST_F(QualityRulesTest, PlainLiveIsLeftToTheSplitContainer)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    // For a plain live split the rules only report this outcome. The popup then passes the level
    // on to the host, as the liveQuality(3) call in the panel test shows.
    EXPECT_EQ(apply(3), ox::PresetOutcome::kPlainLive);
}

// The popup of the main panel.
class QualityPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        host.resize(1100, 200);
        host.show();
    }
    // Kept out of SetUp so that a test can prepare the tree first: the buttons are expected to be
    // right straight after creation, without a further update.
    void makePanel()
    {
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
    }
    ox::COxP03SubpanelQualityRelay& quality() { return panel->QualityPanel(); }
    ox::COxPButton& button(int i) { return quality().PresetButton(i); }
    // Returns the index of the one checked button, -1 if none is checked and -2 if there are
    // several. With 1 and 3 checked, the value goes from -1 to 1 to -2, and further checked
    // buttons leave it at -2.
    int onButton()
    {
        int on = -1;
        for (int i = 0; i < 5; ++i)
            if (button(i).GetCheck())
                on = on == -1 ? i : -2;
        return on;
    }
    void toggle(int i)
    {
        button(i).OnButtonEvent(true);
        button(i).OnButtonEvent(false);
    }

    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    // Declared last, so without a TearDown it is still destroyed before the host window and the
    // fake.
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(QualityPanelTest, MainPanelMakesThePopupWithFiveToggles)
{
    makePanel();
    EXPECT_EQ(quality().objectName(), "subpanel quality relay");
    EXPECT_EQ(quality().GetDlgCtrlID(), 3001);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(button(i).objectName(), QStringLiteral("Quality setting %1").arg(i));
        // The control id equals the preset number, so an id tells directly which preset a button
        // stands for.
        EXPECT_EQ(button(i).GetDlgCtrlID(), i);
        EXPECT_EQ(button(i).pos(), QPoint(9, 10 + 21 * i));
        EXPECT_TRUE(button(i).IsToggle());
    }
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(QualityPanelTest, ZentrixLanLinkShowsButtonOneAndItStaysOn)
{
    Zentrix(3, 0);
    makePanel();
    EXPECT_EQ(onButton(), 1);
    EXPECT_EQ(button(1).toolTip(), "LAN-Verbindung");
    EXPECT_EQ(button(3).GetState(), ox::COxPButtonLogic::kNormal);
    // The buttons are toggles, so a click on the checked one would clear it. The popup has to
    // check it again, or the split would seem to have no preset.
    toggle(1); // switched off by the mouse
    EXPECT_EQ(onButton(), 1);
    EXPECT_EQ(treeInt(kRec + "Zentrix/ConnectionMode"), 3);
}

TEST_F(QualityPanelTest, ChoosingALevelSetsTheSelectedSplitsAndRefreshesThroughTheMainPanel)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    setI(SplitPath(0, "Live/Quality"), 1);
    makePanel();
    ASSERT_EQ(onButton(), 1);
    fake.calls.clear();
    toggle(3);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"liveQuality(3)"});
    // The refresh arrives as an event posted to the main panel, so the new button is looked at
    // only after those events have been delivered.
    QCoreApplication::sendPostedEvents(panel.get());
    EXPECT_EQ(onButton(), 3);
}

TEST_F(QualityPanelTest, MpegSplitDisablesAllFive)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    makePanel();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(button(i).GetState(), ox::COxPButtonLogic::kDisabled) << i;
    EXPECT_EQ(onButton(), -1);
}

} // namespace

namespace {

// The quality popup follows the split on every update, also one that finds
// nothing changed for the rest of the panel.
TEST_F(QualityPanelTest, AnUpdateWithoutAChangeStillRefreshesThePopup)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    setI(SplitPath(0, "Live/Quality"), 1);
    makePanel();
    // A forced update first settles the panel, so the count taken below can be compared with the
    // one after the unforced update.
    panel->UpdatePanelState(true);
    ASSERT_EQ(onButton(), 1);
    const int acted = panel->ActedUpdates();
    setI(SplitPath(0, "Live/Quality"), 4);
    panel->UpdatePanelState(false);
    // An equal count proves that the main panel found nothing to do, while the popup moved from
    // button 1 to button 4 all the same.
    EXPECT_EQ(panel->ActedUpdates(), acted);
    EXPECT_EQ(onButton(), 4);
}

} // namespace

}  // namespace ox_p03_subpanel_quality_relay_test
