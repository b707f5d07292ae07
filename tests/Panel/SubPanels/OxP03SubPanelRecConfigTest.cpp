// The recorder picture configuration sub-panel: the sharpness mapping, what
// the controls show for Zentrix servers, plain and H.264 splits, what slider
// moves, the reset and the toggles write, without widgets; then the panel
// inside the main panel offscreen.
#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>
#include <memory>
#include <string>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03RecConfigRules.h"
#include "Panel/SubPanels/OxP03SubPanelRecConfig.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/text/TranslationTable.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "support/FakePanelHost.h"

namespace ox_p03_sub_panel_rec_config_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;
using ox::RecSlider;

namespace {

// Path of the streaming settings that the recorder entry keeps for camera 0; the split has its own
// copy below Live/Streaming.
const std::string kCam = kRec + "CameraList/00/Streaming/";
// Key inside a split. The recorder entry keeps the same values below DisplaySettings, without
// View, so tests check the two places separately.
const std::string kD = "View/DisplaySettings/";

std::string sp(const std::string& key)
{
    return SplitPath(0, key.c_str());
}

// The caller must hold the tree lock, for the search and for as long as it uses the node. The
// result is null when the path does not exist.
CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

int treeInt(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = node(path);
    // A missing node reads as -99, which no test expects, so a wrong path shows up as a failed
    // comparison and not as a crash.
    return n ? n->getInt() : -99;
}

double treeDouble(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = node(path);
    return n ? n->getDouble() : -99.0;
}

void setD(const std::string& path, double value)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = node(path);
    // The assertion leaves this helper and not the test that called it; the message names the path
    // that was not found.
    ASSERT_TRUE(n) << path;
    n->setDouble(value);
}

struct SharpCase {
    double strength;
    int slider;
};

TEST(RecConfigSharpness, StrengthToSliderAndBack)
{
    // The slider is (strength + 1) * 100, kept within 0 to 400: -0.3 gives 70, 1.004 gives 200.4
    // and so 200, and 12.0 would give 1300 but stops at 400. A value that is not a number has no
    // place on the scale and gives 0.
    const SharpCase cases[] = {{-0.3, 70}, {0.0, 100}, {1.004, 200}, {-1.0, 0}, {-7.5, 0}, {3.0, 400}, {12.0, 400},
                               {std::nan(""), 0}};
    for (const SharpCase& c : cases)
        EXPECT_EQ(ox::SharpnessSliderOf(c.strength), c.slider) << c.strength;
    // The way back is slider / 100 - 1, so 70 gives -0.3. It is compared with a tolerance, as -0.3
    // has no exact binary form.
    EXPECT_NEAR(ox::StrengthOfSharpness(70), -0.3, 1e-9);
    EXPECT_DOUBLE_EQ(ox::StrengthOfSharpness(100), 0.0);
    EXPECT_STREQ(ox::ResolutionName(0), "QCIF");
    EXPECT_STREQ(ox::ResolutionName(3), "2CIF");
    // A number as high as 9 still gets a name, so a caller need not check it first.
    EXPECT_STREQ(ox::ResolutionName(9), "4CIF");
}

// Runs the rules directly on the tree, with no widget; the fake host supplies the current split
// and recorder entry that a panel would pass.
class RecConfigRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(LoadTree()); }
    ox::RecConfigView read(bool postProcessing = false)
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // Reading is not free of effects: for some connections it also writes the quality into the
        // recorder entry, which is why it runs under the lock and why tests call it for that
        // alone.
        return ox::ReadRecConfig(host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry(), postProcessing);
    }
    std::array<ox::SliderView, ox::kRecSliderCount> move(RecSlider s, int value, ox::RecSliderState now = {})
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        // Writes the value a slider was moved to and returns what the sliders should show
        // afterwards; entries that have not changed may hold no value.
        return ox::ApplyRecSlider(tree, host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry(), s, value, now);
    }
    void reset()
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        ox::ResetRecConfig(tree, host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry());
    }
    // A live H.264 split whose stream the panel controls, on camera 0.
    void h264(int res, int bitRate, int liveQuality = 4)
    {
        AddRecorder(2);
        Connect(1, 0, 0);
        setI(SplitPath(0, "Connection/isH264"), 1);
        setI(SplitPath(0, "Live/Quality"), liveQuality);
        setI(SplitPath(0, "Live/Streaming/IsControl"), 1);
        setI(SplitPath(0, "Live/Streaming/Res"), res);
        setI(SplitPath(0, "Live/Streaming/BitRate"), bitRate);
        setI(SplitPath(0, "Live/Streaming/FPS"), 25);
        setI(kRec + "isPAL", 1);
        setI(kCam + "RecMaxRes", 2);
        setI(kCam + "RecRes", 2);
        setI(kCam + "RecMaxFPS", 2);
        setI(kCam + "LiveRes", res);
        setI(kCam + "LiveBitRate", bitRate);
        setI(kCam + "LiveFPS", 25);
    }
    // A live connection to a server of the other kind, whose settings lie below Zentrix in the
    // entry; what the server can do is set in the split.
    void zentrix(int connectionMode, int mpeg4, int kest)
    {
        AddRecorder(2);
        Connect(3, 1, 0);
        setI(kRec + "Zentrix/ConnectionMode", connectionMode);
        setI(SplitPath(0, "Zentrix/isMpeg4"), mpeg4);
        setI(SplitPath(0, "Zentrix/isKestMk2"), kest);
    }
    FakePanelHost host;
};

TEST_F(RecConfigRulesTest, SharpnessSliderStaysInRangeWhateverTheSplitHolds)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    // The last two values lie outside the scale, and the split may hold them all the same; the
    // slider stops at 400 and 0.
    for (auto [strength, pos] : {std::pair{-0.3, 70}, {0.0, 100}, {25.0, 400}, {-3.0, 0}}) {
        setD(sp(kD + "StrengthAdjust"), strength);
        EXPECT_EQ(read().sliders[ox::kRecSharpness].pos, pos) << strength;
    }
    move(ox::kRecSharpness, 70);
    // A move writes the strength to the split and to the recorder entry, so both must hold 70 /
    // 100 - 1 = -0.3.
    EXPECT_NEAR(treeDouble(sp(kD + "StrengthAdjust")), -0.3, 1e-9);
    EXPECT_NEAR(treeDouble(kRec + "DisplaySettings/StrengthAdjust"), -0.3, 1e-9);
}

TEST_F(RecConfigRulesTest, ZentrixQualityFollowsTheLinkTypeOnEveryUpdate)
{
    zentrix(2, 0, 0);
    for (int pass = 0; pass < 2; ++pass) {
        // A foreign value is put back before each pass, so the second pass shows that reading sets
        // the quality again and not just the first time.
        setI(kRec + "Zentrix/Quality", 3);
        const ox::RecConfigView v = read();
        EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), 20);
        EXPECT_EQ(v.sliders[ox::kRecQuality].pos, 20);
        EXPECT_EQ(v.sliders[ox::kRecQuality].enabled, false); // not user-defined
    }
    setI(SplitPath(0, "Zentrix/isMpeg4"), 1);
    read();
    // Link type 2 gives quality 20 without MPEG-4 and 30 with it.
    EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), 30);
    setI(SplitPath(0, "Zentrix/isKestMk2"), 1);
    setI(kRec + "Zentrix/Quality", 3);
    read();
    // With isKestMk2 set the stored 3 stays, so reading must not overwrite the quality there.
    EXPECT_EQ(treeInt(kRec + "Zentrix/Quality"), 3);
}

TEST_F(RecConfigRulesTest, ZentrixUserDefinedLinkOpensTheStreamSliders)
{
    zentrix(4, 0, 0);
    setI(SplitPath(0, "Zentrix/UpperBoundBPS"), 768);
    setI(kRec + "Zentrix/Bps", 300);
    const ox::RecConfigView v = read();
    // The checks below dereference range, so the test stops here when nothing was read.
    ASSERT_TRUE(v.set);
    // The upper end of the slider comes from the split, 768 here, and the scale is logarithmic.
    EXPECT_EQ(v.sliders[ox::kRecBps].range->max, 768);
    EXPECT_TRUE(v.sliders[ox::kRecBps].range->log);
    EXPECT_EQ(v.sliders[ox::kRecBps].pos, 300);
    EXPECT_EQ(v.sliders[ox::kRecBps].enabled, true);
    EXPECT_EQ(v.sliders[ox::kRecQuality].enabled, true);
    EXPECT_TRUE(v.panelEnabled); // Mode 1
    move(ox::kRecBps, 500);
    // The number is stored as it stands, without the factor of 1024 that an H.264 camera needs.
    EXPECT_EQ(treeInt(kRec + "Zentrix/Bps"), 500);
    move(ox::kRecSharpness, 150);
    // For this connection the strength goes below Zentrix in the entry and not into
    // DisplaySettings; 150 gives 150 / 100 - 1 = 0.5.
    EXPECT_NEAR(treeDouble(kRec + "Zentrix/StrengthAdjust"), 0.5, 1e-9);
}

TEST_F(RecConfigRulesTest, ZentrixWithoutEntryLeavesTheControls)
{
    zentrix(2, 0, 0);
    // No recorder entry has this name, so there is nothing to read from; set stays false, which
    // tells the panel to leave its controls as they are.
    setText(SplitPath(0, "Connection/Name"), "Other");
    EXPECT_FALSE(read().set);
}

TEST_F(RecConfigRulesTest, BpsOnAnH264CameraSetsTheLiveStream)
{
    h264(2, 1048576);
    const ox::RecConfigView v = read();
    // 1048576 / 1024 = 1024 on the slider.
    EXPECT_EQ(v.sliders[ox::kRecBps].pos, 1024);
    EXPECT_EQ(v.sliders[ox::kRecBps].enabled, true);
    // Stored resolutions and slider positions are one apart here: resolution 2 is position 1, CIF.
    EXPECT_EQ(v.sliders[ox::kRecQuality].pos, 1);
    EXPECT_EQ(v.sliders[ox::kRecQuality].tip, "CIF");
    EXPECT_EQ(v.sliders[ox::kRecFilter].enabled, false);
    move(ox::kRecBps, 300);
    // 300 * 1024 = 307200, written to the camera's settings and to the running stream of the
    // split.
    EXPECT_EQ(treeInt(kCam + "LiveBitRate"), 307200);
    EXPECT_EQ(treeInt(SplitPath(0, "Live/Streaming/BitRate")), 307200);
}

TEST_F(RecConfigRulesTest, QcifCutsTheBitRate)
{
    h264(2, 1048576);
    setI(kRec + "ReleaseFlags", 1);
    const auto changes = move(ox::kRecQuality, 0, {false, 25, 3});
    // The lowest resolution does not keep the full rate: 1048576 comes down to 524288, which the
    // slider shows as 512. The move therefore changes a second slider, and its new position is
    // part of the result.
    EXPECT_EQ(treeInt(kCam + "LiveBitRate"), 524288);
    EXPECT_EQ(changes[ox::kRecBps].pos, 512);
    EXPECT_EQ(changes[ox::kRecQuality].tip, "QCIF");
    EXPECT_EQ(treeInt(kCam + "LiveRes"), 1);
    EXPECT_EQ(treeInt(kCam + "LiveFlags"), 2);
    // The split must end with the same resolution, bit rate and flags as the recorder entry.
    for (const char* key : {"Res", "BitRate", "Flags"})
        EXPECT_EQ(treeInt(sp(std::string("Live/Streaming/") + key)),
                  treeInt(kCam + "Live" + key)) << key;
}

TEST_F(RecConfigRulesTest, RecordingSettingsAtTheTopOfTheQualityRange)
{
    h264(2, 262144);
    setI(kCam + "RecMaxRes", 3); // live up to 2CIF ...
    setI(kCam + "RecRes", 5);    // ... records 4CIF
    setI(kCam + "RecBitRate", 2048000);
    setI(kCam + "RecFPS", 6);
    const ox::RecConfigView v = read();
    EXPECT_TRUE(v.useRecordingSettings);
    // Positions run from 0 to 2, and the top one stands for the camera's recording settings.
    EXPECT_EQ(v.sliders[ox::kRecQuality].range->max, 2);
    const auto changes = move(ox::kRecQuality, 2, {true, 25, 2});
    // At the top position resolution, bit rate and frame rate are taken over together from the Rec
    // keys: 5, 2048000 and 6. The bit rate can then no longer be moved, and the frame rate slider
    // goes from 25 to 6.
    EXPECT_EQ(treeInt(kCam + "LiveRes"), 5);
    EXPECT_EQ(treeInt(kCam + "LiveBitRate"), 2048000);
    EXPECT_EQ(treeInt(kCam + "LiveFPS"), 6);
    EXPECT_EQ(changes[ox::kRecBps].enabled, false);
    EXPECT_EQ(changes[ox::kRecFps].pos, 6);
}

TEST_F(RecConfigRulesTest, SliderOnAnUnconnectedSplitWritesNothing)
{
    AddRecorder(2);
    // State 0 means no connection. The old contrast must survive, and no tool tip comes back for
    // the slider.
    Connect(0, 0, 0);
    setI(sp(kD + "Contrast"), 128);
    const auto changes = move(ox::kRecContrast, 40);
    EXPECT_EQ(treeInt(sp(kD + "Contrast")), 128);
    EXPECT_FALSE(changes[ox::kRecContrast].tip.has_value());
}

TEST_F(RecConfigRulesTest, ContrastGoesToTheSplitAndTheRecorder)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    move(ox::kRecContrast, 40);
    EXPECT_EQ(treeInt(sp(kD + "Contrast")), 40);
    EXPECT_EQ(treeInt(kRec + "DisplaySettings/Contrast"), 40);
    move(ox::kRecFilter, 3);
    // The filter level has its own place, DenoiseOperation in the split and DenoiseSettings in the
    // entry.
    EXPECT_EQ(treeInt(SplitPath(0, "View/DenoiseOperation/Level")), 3);
    EXPECT_EQ(treeInt(kRec + "DenoiseSettings/Level"), 3);
}

TEST_F(RecConfigRulesTest, ResetWithoutRecorderResetsTheSplitOnly)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    // The name no longer leads to the recorder entry, though the entry itself still exists with
    // contrast 40, so the test can see that it is left alone.
    setText(SplitPath(0, "Connection/Name"), "Other");
    setI(sp(kD + "Contrast"), 40);
    setD(sp(kD + "StrengthAdjust"), 0.7);
    setI(kRec + "DisplaySettings/Contrast", 40);
    reset();
    EXPECT_EQ(treeInt(sp(kD + "Contrast")), 128);
    EXPECT_NEAR(treeDouble(sp(kD + "StrengthAdjust")), -0.3, 1e-9);
    // The default filter level is 1 here, where the split is not marked as MPEG.
    EXPECT_EQ(treeInt(SplitPath(0, "View/DenoiseOperation/Level")), 1);
    EXPECT_EQ(treeInt(kRec + "DisplaySettings/Contrast"), 40);
}

TEST_F(RecConfigRulesTest, ResetStoresTheDefaultSharpnessInBoth)
{
    AddRecorder(2);
    Connect(1, 0, 0);
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    // Both sides start away from their defaults, so the values below must come from the reset. The
    // deinterlace mode goes back to 2, and the entry keeps it under another key, iDeinterlaceMode.
    setI(SplitPath(0, "View/DeinterlaceMode"), 0);
    setD(sp(kD + "StrengthAdjust"), 0.7);
    setD(kRec + "DisplaySettings/StrengthAdjust", 0.7);
    reset();
    EXPECT_NEAR(treeDouble(sp(kD + "StrengthAdjust")), -0.3, 1e-9);
    EXPECT_NEAR(treeDouble(kRec + "DisplaySettings/StrengthAdjust"), -0.3, 1e-9);
    EXPECT_EQ(treeInt(kRec + "DisplaySettings/Contrast"), 128);
    EXPECT_EQ(treeInt(SplitPath(0, "View/DeinterlaceMode")), 2);
    EXPECT_EQ(treeInt(kRec + "DisplaySettings/iDeinterlaceMode"), 2);
    EXPECT_EQ(treeInt(SplitPath(0, "View/DenoiseOperation/Level")), 0); // MPEG
}

TEST_F(RecConfigRulesTest, ZentrixResetAndFilterBits)
{
    zentrix(2, 1, 0);
    setI(SplitPath(0, "Zentrix/PanelMode"), 2);
    reset();
    // These servers have their own default contrast, 108 instead of 128.
    EXPECT_EQ(treeInt(kRec + "Zentrix/Contrast"), 108);
    EXPECT_EQ(treeInt(kRec + "Zentrix/PostProcessingFlags"), 7);
    EXPECT_EQ(treeInt(SplitPath(0, "Zentrix/PanelMode")), 0);
    CDataTree& tree = CDataTree::instance();
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        ox::SetPostFlags(tree, host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry(), ox::kPostDeblock, false);
        ox::SetPostFlags(tree, host.GetCurrentSplitNode(), host.GetCurrentRecorderEntry(), ox::kPostSharpen, true);
    }
    // The reset left 7. Switching deblocking off clears the bits 1 and 2, which leaves 4, and
    // sharpening adds 8, so 12 remains.
    EXPECT_EQ(treeInt(kRec + "Zentrix/PostProcessingFlags"), 4 | 8);
    const ox::RecConfigView v = read();
    EXPECT_EQ(v.deblock.on, false);
    // The remaining 4 is deringing, which neither call touched.
    EXPECT_EQ(v.dering.on, true);
    EXPECT_EQ(v.sharpen.on, true);
    EXPECT_EQ(v.sliders[ox::kRecSharpness].enabled, true);
}

TEST_F(RecConfigRulesTest, PanelModeWrapsByServerVersion)
{
    zentrix(2, 1, 1);
    // Version 5 has modes 0 to 3 and version 6 has 0 to 2, so the loop takes four or three steps
    // to come back to 0.
    for (auto [version, wrapAfter] : {std::pair{5, 3}, {6, 2}}) {
        setI(SplitPath(0, "Zentrix/Version"), version);
        setI(SplitPath(0, "Zentrix/PanelMode"), 0);
        for (int step = 1; step <= wrapAfter + 1; ++step) {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            ox::AdvancePanelMode(host.GetCurrentSplitNode());
        }
        EXPECT_EQ(treeInt(SplitPath(0, "Zentrix/PanelMode")), 0) << version;
    }
    const ox::RecConfigView v = read();
    // Read with version 6 and mode 0, where the last pass left the split.
    EXPECT_TRUE(v.panelIsToggle);
    EXPECT_TRUE(v.panelOn);
}

// The panel inside the main panel.
class RecConfigPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 0, 0);
        // Set before the panel is created, so its first state already belongs to an MPEG split.
        setI(SplitPath(0, "Connection/isMPEG"), 1);
        host.resize(1100, 200);
        host.show();
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
    }
    ox::COxP03SubPanelRecConfig& rec() { return panel->RecConfigPanel(); }
    void click(ox::COxP03SubPanelRecConfig::Button b)
    {
        rec().PanelButton(b).OnButtonEvent(true);
        rec().PanelButton(b).OnButtonEvent(false);
    }
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    // Declared last and so destroyed first, while the fake and the host window that it uses still
    // exist.
    std::unique_ptr<ox::COxP03MainPanel> panel;
};

TEST_F(RecConfigPanelTest, ShownByTheConfigurationButtonWithItsControls)
{
    // The panel is created together with the main panel but stays hidden until its button is used.
    EXPECT_TRUE(rec().isHidden());
    EXPECT_EQ(rec().objectName(), "RecConfig");
    EXPECT_EQ(rec().GetDlgCtrlID(), 3007);
    EXPECT_EQ(rec().pos(), QPoint(253, 35));
    panel->Button(ox::kBtnRecConfiguration).OnButtonEvent(true);
    panel->Button(ox::kBtnRecConfiguration).OnButtonEvent(false);
    // The click changes the mode, and this update brings the sub-panel in line with it before the
    // check.
    panel->UpdatePanelState(true);
    EXPECT_FALSE(rec().isHidden());
    EXPECT_EQ(rec().Slider(ox::kRecSharpness).objectName(), "Slider SHRP");
    EXPECT_EQ(rec().Slider(ox::kRecSharpness).pos(), QPoint(43, 52));
    EXPECT_EQ(rec().Slider(ox::kRecContrast).Logic().maximum(), 255);
    EXPECT_TRUE(rec().PanelButton(ox::COxP03SubPanelRecConfig::kDeinterlace).GetState() !=
                ox::COxPButtonLogic::kDisabled);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(RecConfigPanelTest, DeinterlaceCyclesThreeOrFourModesBySurface)
{
    // Without such a surface the modes run 1, 2, 0; with it they run 1, 2, 3, 0. The remainder
    // step % modes gives the 0 at the end.
    for (auto [surface, modes] : {std::pair{false, 3}, {true, 4}}) {
        fake.surfaceConvertsOrOverlays = surface;
        setI(SplitPath(0, "View/DeinterlaceMode"), 0);
        for (int step = 1; step <= modes; ++step) {
            click(ox::COxP03SubPanelRecConfig::kDeinterlace);
            EXPECT_EQ(treeInt(SplitPath(0, "View/DeinterlaceMode")), step % modes) << modes;
        }
        // The recorder entry follows each click too, so after a full round it also holds 0.
        EXPECT_EQ(treeInt(kRec + "DisplaySettings/iDeinterlaceMode"), 0);
    }
}

// The buttons' tool tips: the German texts as the panel has always named
// them, their English texts in the English program.
TEST_F(RecConfigPanelTest, ButtonTipsInBothLanguages)
{
    using Rec = ox::COxP03SubPanelRecConfig;
    const struct {
        Rec::Button button;
        const char* german;
        const char* english;
    } cases[] = {
        {Rec::kPanelButton, "Anzeige Zentrix Panel", "Show Zentrix panel"},
        {Rec::kSharpen, "Schaerfe Filter", "Sharpen filter"},
        {Rec::kDeinterlace, "Anzeige MPEG2", "MPEG2 display"},
        {Rec::kDeblock, "Deblocking-Filter", "Deblocking filter"},
    };
    for (const bool english : {false, true}) {
        CTranslationTable::instance().loadChosen(english ? "English" : CTranslationTable::kSourceLanguage);
        // A new panel is made for each language, so the tool tips come from its creation and not
        // from a later retranslation. The new object is built before the old one is destroyed, but
        // it goes onto the host window after that.
        panel = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(panel->CreateOnHost(&host, nullptr));
        for (const auto& c : cases)
            EXPECT_EQ(rec().PanelButton(c.button).toolTip().toStdString(), english ? c.english : c.german);
    }
    // The language is shared by the process, so it goes back to the source language for the tests
    // that follow.
    CTranslationTable::instance().loadChosen(CTranslationTable::kSourceLanguage);
}

} // namespace

}  // namespace ox_p03_sub_panel_rec_config_test
