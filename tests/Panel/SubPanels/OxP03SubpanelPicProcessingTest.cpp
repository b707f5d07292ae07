// The picture processing sub-panel offscreen over a recording panel host:
// which controls each connection allows, the requests it writes into the
// split's GfxOperation folder, the remembered filter strengths, undo, the
// hide request, the print and export wait on an injected clock, and the
// UndoSteps observer.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubpanelPicProcessing.h"
#include "Panel/Skin/ImageServer.h"
#include "PanelTreeSupport.h"
#include "app/MessageBoxes.h"
#include "app/SplitTreeSupport.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/FakePanelHost.h"

namespace ox_p03_subpanel_pic_processing_test {

using oxtest::FakePanelHost;
using oxtest::SplitPath;
using namespace paneltest;
using Panel = ox::COxP03SubpanelPicProcessing;

namespace {

// Sends clicks and slider moves to the panel and reads back what it left in split 0's GfxOperation
// folder, mainly the Command node and its parameters. Command holds one value, so a test sees the
// last request written and sets the node to 0 first where it must prove that nothing was written.
// Requests that go to the host are read from the fake's call list instead. Most of the tests use a
// panel built alone on a bare window; the last one goes through the main panel and its operating
// mode.
std::string gfx(const char* key)
{
    return SplitPath(0, (std::string("View/GfxOperation/") + key).c_str());
}

// Looks up and reads the node under one hold of the tree lock. A missing node gives -99, so an
// expected 0.0 cannot pass just because the path does not exist.
double treeDouble(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    return n ? n->getDouble() : -99.0;
}

int treeInt(const std::string& path)
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), path.c_str());
    return n ? n->getInt() : -99;
}

// Builds the panel over a connected playback split. The order in SetUp matters: the tree is loaded
// before the recorder and connection go into it, and the images are there before the panel is
// created. TearDown drops the panel while the host window, the fake and the clock value it uses
// are still alive.
class PicProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(2);
        Connect(1, 1, 0);
        host.resize(1100, 200);
        host.show();
        // The main panel fills the shared image server; here the panel is alone.
        ASSERT_TRUE(ox::ImageServer().GetCount() == ox::kImageServerCount || ox::InitImgSrvCommon());
        panel = std::make_unique<Panel>(fake);
        ASSERT_TRUE(panel->Create(&host, QPoint(253, 35), 3008, true));
        ASSERT_TRUE(panel->Init());
        // The lambda reads nowMs at each call, so a test lets time pass by adding to that field
        // and never has to sleep.
        panel->SetClock([this] { return nowMs; });
        panel->SetPanelState(false);
    }
    void TearDown() override { panel.reset(); }
    // A click is a pair of button events, true and then false; the tests look at the result after
    // both.
    void click(Panel::Button b)
    {
        panel->PanelButton(b).OnButtonEvent(true);
        panel->PanelButton(b).OnButtonEvent(false);
    }
    // Calls the panel's move handler with the slider's own control id, as the handler gets both
    // the id and the slider.
    void slide(Panel::Slider s, int value)
    {
        ox::COxPSlider& slider = panel->PanelSlider(s);
        panel->OnSliderMoved(slider.GetDlgCtrlID(), value, &slider);
    }
    bool usable(Panel::Button b) { return panel->PanelButton(b).GetState() != ox::COxPButtonLogic::kDisabled; }

    ox::CQtWindowPoster poster;
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    int64_t nowMs = 1000;
    std::unique_ptr<Panel> panel;
};

struct ConnectionCase {
    const char* name;
    std::function<void()> setup;
};

class PicProcessingMpegTest : public PicProcessingTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(PicProcessingMpegTest, OnlyExportAndPrintGoToTheMainFrame)
{
    GetParam().setup();
    // SetUp already set the panel state for a plain connection, so it has to be set again after
    // the case has changed the tree.
    panel->SetPanelState(false);
    for (int b = 0; b < Panel::kButtonCount; ++b)
        EXPECT_EQ(usable(static_cast<Panel::Button>(b)), b == Panel::kExport || b == Panel::kPrint) << b;
    EXPECT_FALSE(panel->PanelSlider(Panel::kContrastSlider).isEnabled());
    fake.calls.clear();
    // With Command at 0, a request written by either click would show up in the check below.
    setI(gfx("Command"), 0);
    click(Panel::kExport);
    click(Panel::kPrint);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"frame(205)", "frame(204)"}));
    EXPECT_EQ(treeInt(gfx("Command")), 0);
    EXPECT_FALSE(panel->PrintExportPending());
}

// The setups are stored as functions and run inside the test body, because the tree they write to
// is loaded only in SetUp.
const ConnectionCase kMpegCases[] = {
    {"Mpeg", [] { setI(SplitPath(0, "Connection/isMPEG"), 1); }},
    {"H264", [] { setI(SplitPath(0, "Connection/isH264"), 1); }},
    {"ZentrixMpeg4",
     [] {
         // This case leaves isMPEG and isH264 alone: State 3 together with the Zentrix flag has to
         // be enough to restrict the buttons.
         setI(SplitPath(0, "State"), 3);
         setI(SplitPath(0, "Zentrix/isMpeg4"), 1);
     }},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Connections, PicProcessingMpegTest, ::testing::ValuesIn(kMpegCases),
                         [](const ::testing::TestParamInfo<ConnectionCase>& i) { return std::string(i.param.name); });

TEST_F(PicProcessingTest, PlainConnectionAllowsEverything)
{
    for (int b = 0; b < Panel::kButtonCount; ++b)
        EXPECT_TRUE(usable(static_cast<Panel::Button>(b))) << b;
    EXPECT_TRUE(panel->PanelSlider(Panel::kGammaSlider).isEnabled());
    EXPECT_EQ(panel->PanelButton(Panel::kUndo).objectName(), "BUTTON_UNDO");
    EXPECT_EQ(panel->PanelButton(Panel::kHp2).pos(), QPoint(505, 42));
    EXPECT_TRUE(panel->PanelButton(Panel::kZoom).GetCheck());
    EXPECT_FALSE(panel->PanelButton(Panel::kAlien).GetCheck());
    click(Panel::kGrey);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxGrey);
    // Zoom and Alien exclude each other: choosing Alien sets the zoom mode to 0 and takes the
    // check mark off Zoom.
    click(Panel::kAlien);
    EXPECT_EQ(panel->ZoomMode(), 0);
    EXPECT_FALSE(panel->PanelButton(Panel::kZoom).GetCheck());
    click(Panel::kAlien); // radio: stays on
    EXPECT_TRUE(panel->PanelButton(Panel::kAlien).GetCheck());
    EXPECT_EQ(panel->ZoomMode(), 0);
}

TEST_F(PicProcessingTest, BrightnessIsCappedAtOneHundred)
{
    // The slider value is divided by 100 for the tree. Brightness stops at 100, so 101 is written
    // as 1.0 and the tooltip shows 100 as well; contrast has no such cap at 100, and 250 becomes
    // 2.5.
    slide(Panel::kBrightSlider, 101);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxLevels);
    EXPECT_DOUBLE_EQ(treeDouble(gfx("Bright")), 1.0);
    EXPECT_EQ(panel->PanelSlider(Panel::kBrightSlider).ToolTip().text(), "Helligkeit: 100");
    slide(Panel::kContrastSlider, 250);
    EXPECT_DOUBLE_EQ(treeDouble(gfx("Contrast")), 2.5);
    // Moving the contrast leaves the brightness set before as it was.
    EXPECT_DOUBLE_EQ(treeDouble(gfx("Bright")), 1.0);
    EXPECT_EQ(panel->PanelSlider(Panel::kContrastSlider).ToolTip().text(), "Kontrast: 250");
}

TEST_F(PicProcessingTest, EachFilterKeepsItsStrength)
{
    click(Panel::kHp1);
    EXPECT_EQ(treeInt(gfx("FilterMatrix")), 2);
    slide(Panel::kFilterSlider, 30);
    EXPECT_NEAR(treeDouble(gfx("FilterValue")), 0.30, 1e-9);
    click(Panel::kBlur);
    // Blur has not been given a strength yet, so the shared slider drops to 0 instead of keeping
    // the 30 that belongs to Hp1.
    EXPECT_EQ(panel->SliderValue(Panel::kFilterSlider), 0);
    EXPECT_FALSE(panel->PanelButton(Panel::kHp1).GetCheck());
    slide(Panel::kFilterSlider, 70);
    // Going back to Hp1 must restore 30 on the slider and also write a new matrix request with
    // 0.30, since the picture has to follow the button without another slider move.
    click(Panel::kHp1);
    EXPECT_EQ(panel->SliderValue(Panel::kFilterSlider), 30);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxMatrix);
    EXPECT_EQ(treeInt(gfx("FilterMatrix")), 2);
    EXPECT_NEAR(treeDouble(gfx("FilterValue")), 0.30, 1e-9);
    click(Panel::kBlur);
    EXPECT_EQ(panel->SliderValue(Panel::kFilterSlider), 70);
}

TEST_F(PicProcessingTest, UndoResetsMovedSlidersElseUndoesAStep)
{
    slide(Panel::kGammaSlider, 40);
    // Gamma stands at 40, so this undo is spent on the sliders: a levels request with gamma 0. The
    // next click finds no moved slider and asks for a real undo step.
    click(Panel::kUndo);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxLevels);
    EXPECT_DOUBLE_EQ(treeDouble(gfx("Gamma")), 0.0);
    EXPECT_EQ(panel->SliderValue(Panel::kGammaSlider), 0);
    click(Panel::kUndo);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxUndo);
    slide(Panel::kContrastSlider, 40);
    click(Panel::kUndoAll);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxLevels); // after 8, the zeros
    EXPECT_DOUBLE_EQ(treeDouble(gfx("Contrast")), 0.0);
}

TEST_F(PicProcessingTest, HidingUndoesAllSteps)
{
    setI(gfx("Command"), 0);
    panel->hide();
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxUndoAll);
    // The panel has to be visible again, because hiding a hidden widget raises no hide event in
    // Qt.
    panel->show();
    // With State 0 the split has no connection to work on, and hiding must leave Command
    // untouched.
    setI(SplitPath(0, "State"), 0);
    setI(gfx("Command"), 0);
    panel->hide();
    EXPECT_EQ(treeInt(gfx("Command")), 0);
}

TEST_F(PicProcessingTest, ExportWaitsForANewPicture)
{
    fake.pictureCount = 7;
    click(Panel::kExport);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxRepaint);
    EXPECT_EQ(treeInt(gfx("RepaintFlags")), ox::kRepaintExport);
    // The click was at 1000 ms with picture count 7. At 5999 ms the count is unchanged and the
    // limit is not reached, so the poll returns true: keep waiting.
    nowMs += 4999;
    EXPECT_TRUE(panel->PollPrintExport());
    fake.pictureCount = 8;
    fake.calls.clear();
    // Count 8 differs from the 7 noted at the click, so the wait ends: the poll returns false,
    // hands the export to the host and clears the repaint flags.
    EXPECT_FALSE(panel->PollPrintExport());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"printOrExport(1,0)"});
    EXPECT_EQ(treeInt(gfx("RepaintFlags")), 0);
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(PicProcessingTest, PrintGivesUpWhenNoPictureComes)
{
    click(Panel::kPrint);
    EXPECT_EQ(treeInt(gfx("RepaintFlags")), ox::kRepaintPrint);
    // 5000 ms is the first value that counts as too late; 4999 ms still waits in the export test.
    // Giving up shows one message box, makes no host call and clears the flags, while Command
    // keeps the repaint request.
    nowMs += 5000;
    fake.calls.clear();
    EXPECT_FALSE(panel->PollPrintExport());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxRepaint);
    EXPECT_EQ(treeInt(gfx("RepaintFlags")), 0);
}

TEST_F(PicProcessingTest, UndoStepsOfAnySplitRefreshThePanel)
{
    for (auto [split, steps] : {std::pair{0, 4}, {9, 6}}) {
        // The changed split is made the current one, so the tooltip must show that split's number
        // of steps.
        fake.current = split;
        {
            CDataTree& tree = CDataTree::instance();
            oxp::ScopedLock<CDataTree> lock(tree);
            findNodeByPath(tree.root(), SplitPath(split, "View/GfxOperation/UndoSteps").c_str())->setIntNotify(steps);
            // The block ends here to release the tree lock before the posted events are delivered,
            // so the refresh does not run inside this lock.
            tree.flushChanges();
        }
        QCoreApplication::sendPostedEvents();
        // The bracket and the trailing space enclose the number, so a count of 4 cannot be matched
        // by 40 or 14.
        EXPECT_TRUE(panel->PanelButton(Panel::kUndo).toolTip().contains(QStringLiteral("(%1 ").arg(steps)))
            << panel->PanelButton(Panel::kUndo).toolTip().toStdString();
    }
}

TEST(PicProcessingInMainPanel, ShownInPictureProcessingMode)
{
    ASSERT_TRUE(LoadTree());
    AddRecorder(2);
    Connect(1, 1, 0);
    oxtest::Boxes boxes;
    FakePanelHost fake;
    QWidget host;
    host.resize(1100, 200);
    host.show();
    // Declared after the fake and the host window, so it is destroyed before them.
    ox::COxP03MainPanel main(fake);
    ASSERT_TRUE(main.CreateOnHost(&host, nullptr));
    EXPECT_TRUE(main.PicProcessingPanel().isHidden());
    EXPECT_EQ(main.PicProcessingPanel().GetDlgCtrlID(), 3008);
    fake.opMode = 3;
    main.UpdatePanelState(true);
    EXPECT_FALSE(main.PicProcessingPanel().isHidden());
    EXPECT_TRUE(main.ZoomSwitch());
    fake.opMode = 0;
    main.UpdatePanelState(true);
    EXPECT_TRUE(main.PicProcessingPanel().isHidden());
    // Nothing was clicked in this test: the undo-all request comes from the panel being hidden
    // when the mode is left.
    EXPECT_EQ(treeInt(gfx("Command")), ox::kGfxUndoAll);
}

} // namespace

}  // namespace ox_p03_subpanel_pic_processing_test
