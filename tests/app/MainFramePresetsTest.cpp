// Presets on an offscreen frame: saved from the splits and applied again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <string>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameLogic.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "tests/app/SplitTreeSupport.h"

namespace main_frame_presets_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// Saves the state of the splits as presets under Programm/PreSetsList and applies presets to the
// splits again, checking both sides in the settings tree. The fixture starts each test with a
// fresh tree, cleared program options, a recorder "Rec" and the right to load presets, then
// creates and shows the frame. Tests either let SavePreset write the preset, named by the dialog
// host's answer, or build one by hand with localPreset. ApplyPreset then copies it to the splits,
// and the tests compare the split nodes, layout and selection.
CDataTree& tree()
{
    return CDataTree::instance();
}

class PresetDialog : public IDialogHost {
public:
    // Confirms at once with the prepared name. The noted mode tells saving, 1, from loading, 0.
    int presets(int mode, std::string& name) override
    {
        modes.push_back(mode);
        name = answer;
        return 1;
    }
    std::vector<int> modes;
    std::string answer = "P";
};

class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        // The parser is one object for the whole program, so options left by another test could
        // add a pause to ApplyPreset.
        COptionParser::instance().clear();
        {
            Lock lock(tree());
            CTreeNode* entry = tree().createChild(findNodeByPath(tree().root(), "Programm/RecorderList"), "Rec");
            entry->findChild("Name")->setText("Rec");
            entry->findChild("Password")->setText("p");
            // The user may load presets.
            for (const char* list : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
                ASSERT_NE(tree().createChild(findNodeByPath(tree().root(), list), "Recht - Voreinstellung laden"),
                          nullptr);
        }
        InstallSplitWndRequests();
        setDialogHost(&dialogs);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        // A child widget counts as visible only when its window is shown, and the full screen test
        // asks for isVisible().
        frame->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The frame is released while the split requests and the dialog host are still installed;
        // only then are the pointers cleared.
        frame.reset();
        setSplitRequests(nullptr);
        setDialogHost(nullptr);
        COptionParser::instance().clear();
    }
    static void setI(const std::string& path, int64_t v)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, v)) << path;
    }
    static void setText(const std::string& path, const char* text)
    {
        ASSERT_TRUE(oxtest::SetTreeText(path, text)) << path;
    }
    static std::string text(const std::string& path) { return oxtest::TreeText(path); }
    // A preset of n SplitList items, each a local medium "m<i>".
    static void localPreset(const char* name, int items, int primary)
    {
        Lock lock(tree());
        CTreeNode* preset = tree().createChild(findNodeByPath(tree().root(), "Programm/PreSetsList"), name);
        ASSERT_NE(preset, nullptr);
        // Stored without a check, so a test can pass a number beyond the list, as "Big" does with
        // 99.
        preset->findChild("PrimarySplit")->setInt(primary);
        CTreeNode* list = preset->findChild("SplitList");
        for (int i = 0; i < items; ++i) {
            CTreeNode* item = tree().createNumberedChild(list, i);
            ASSERT_NE(item, nullptr);
            findNodeByPath(item, "State")->setInt(2);
            findNodeByPath(item, "Mode")->setInt(1);
            findNodeByPath(item, "TrackInfo/LocalMedium")->setText(("m" + std::to_string(i)).c_str());
            // At most one item is marked, and with a primary number outside the list none is.
            findNodeByPath(item, "SplitInfo/isSelected")->setInt(i == primary ? 1 : 0);
        }
    }

    CQtWindowPoster poster;
    PresetDialog dialogs;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
};

// The state is saved, then every part of it is changed, so each value found after ApplyPreset must
// have come from the preset.
TEST_F(Presets, SaveThenApplyRestoresTheView)
{
    splits.SetLayout(2, false);
    // Connecting by name needs the "Rec" entry that SetUp put into the recorder list.
    ASSERT_TRUE(splits.GetSplit(0)->Connect("Rec", false, 0));
    setI(SplitPath(0, "Cameras"), 6);
    splits.SelectSplit(3);
    setI("Runtime/General/Tracks/Mirror", 0x5);
    frame->SavePreset();
    EXPECT_EQ(dialogs.modes, std::vector<int>{1});
    EXPECT_EQ(TreeValue("Programm/PreSetsList/P/SplitMode"), 2);
    EXPECT_EQ(TreeValue("Programm/PreSetsList/P/PrimarySplit"), 3);
    EXPECT_EQ(TreeValue("Programm/PreSetsList/P/Mirror"), 0x5);
    EXPECT_EQ(TreeValue("Programm/PreSetsList/P/FullScreenMode"), 0);

    // Connection, layout, selection and mirror are all moved away from the saved values; otherwise
    // the checks below would pass even if nothing were applied.
    splits.GetSplit(0)->Disconnect();
    splits.SetLayout(0, false);
    splits.SelectSplit(0);
    setI("Runtime/General/Tracks/Mirror", 0);
    ASSERT_TRUE(frame->ApplyPreset("P"));
    EXPECT_EQ(splits.layoutType(), 2);
    EXPECT_EQ(splits.GetCurrentIndex(), 3);
    EXPECT_EQ(TreeValue("Runtime/General/Tracks/Mirror"), 0x5);
    EXPECT_EQ(TreeValue(SplitPath(0, "State")), 1);
    EXPECT_EQ(text(SplitPath(0, "Connection/Name")), "Rec");
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 6);
    // Loading goes through the dialog.
    dialogs.modes.clear();
    // ApplyPreset takes the name directly, while command 192 asks the dialog for it, with mode 0.
    ASSERT_TRUE(frame->OnCommand(192));
    EXPECT_EQ(dialogs.modes, std::vector<int>{0});
}

// The preset has items for splits 0 to 3 only, so split 4 stays empty and split 5 keeps the State
// of 1 set beforehand.
TEST_F(Presets, OnlyTheSplitsOfTheListChange)
{
    localPreset("Four", 4, 1);
    setI(SplitPath(5, "State"), 1);
    ASSERT_TRUE(frame->ApplyPreset("Four"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TreeValue(SplitPath(i, "State")), 2) << i;
        // The medium is stored in the item under TrackInfo/LocalMedium but arrives in the split's
        // own LocalMedium.
        EXPECT_EQ(text(SplitPath(i, "LocalMedium")), "m" + std::to_string(i));
    }
    EXPECT_EQ(TreeValue(SplitPath(4, "State")), 0);
    EXPECT_EQ(TreeValue(SplitPath(5, "State")), 1);
    EXPECT_EQ(splits.GetCurrentIndex(), 1);
}

TEST_F(Presets, TooManyItemsAndAPrimarySplitOutsideDoNoHarm)
{
    splits.SelectSplit(2);
    // There are 40 items for 32 splits, so the items from 32 on have no split to go to.
    localPreset("Big", 40, 99);
    {
        Lock lock(tree());
        CTreeNode* item = findNodeByPath(tree().root(), "Programm/PreSetsList/Big/SplitList");
        // With a primary split of 99 localPreset has marked no item, so item 2 is marked by hand.
        findNodeByPath(item->childAt(2), "SplitInfo/isSelected")->setInt(1);
        findNodeByPath(tree().root(), "Programm/PreSetsList/Big/SplitMode")->setInt(8); // all 32 shown
    }
    ASSERT_TRUE(frame->ApplyPreset("Big"));
    // The last split still gets its item, so the surplus does not make the whole list fail.
    EXPECT_EQ(TreeValue(SplitPath(31, "State")), 2);
    EXPECT_EQ(splits.GetCurrentIndex(), 2);
}

TEST_F(Presets, FullScreenSplitIsStoredAndShownAgain)
{
    splits.SelectSplit(5);
    frame->ToggleFullScreenSplit(5);
    ASSERT_TRUE(frame->splitFullScreen());
    frame->SavePreset();
    EXPECT_EQ(TreeValue("Programm/PreSetsList/P/FullScreenMode"), 1);
    // The argument -1 leaves full screen, so the preset has to bring it back.
    frame->ToggleFullScreenSplit(-1);
    ASSERT_FALSE(frame->splitFullScreen());
    ASSERT_TRUE(frame->ApplyPreset("P"));
    EXPECT_TRUE(frame->splitFullScreen());
    EXPECT_TRUE(splits.GetSplit(5)->isVisible());
}

TEST_F(Presets, OlderPresetsGetFullScreenMode)
{
    {
        Lock lock(tree());
        CTreeNode* preset = tree().createChild(findNodeByPath(tree().root(), "Programm/PreSetsList"), "Old");
        preset->removeChildByName("FullScreenMode");
    }
    // TreeValue reads -999 for a node that is not there, which confirms that the removal worked.
    EXPECT_EQ(TreeValue("Programm/PreSetsList/Old/FullScreenMode"), -999);
    ASSERT_TRUE(frame->ApplyPreset("Old"));
    // Applying the preset adds the missing node with 0, so an old preset opens without full
    // screen.
    EXPECT_EQ(TreeValue("Programm/PreSetsList/Old/FullScreenMode"), 0);
}

// The option alone, or with a value of 0 or less, gives the default of 250 ms; a positive value
// such as 100 is used as it is, and without the option there is no pause.
TEST_F(Presets, PauseOnlyWithTheOption)
{
    localPreset("One", 1, 0);
    struct Case {
        const char* option;
        int pauseMs;
    } cases[] = {{nullptr, 0}, {"/PresetDelay:0", 250}, {"/PresetDelay:-3", 250}, {"/PresetDelay:100", 100},
                 {"/PresetDelay", 250}};
    for (const Case& c : cases) {
        COptionParser::instance().clear();
        if (c.option)
            COptionParser::instance().parse(c.option);
        EXPECT_EQ(PresetPauseMs(COptionParser::instance()), c.pauseMs) << (c.option ? c.option : "none");
    }
    COptionParser::instance().clear();
    // A pause of 1 ms runs the waiting path in ApplyPreset without slowing the test.
    COptionParser::instance().parse("/PresetDelay:1");
    ASSERT_TRUE(frame->ApplyPreset("One"));
    COptionParser::instance().clear();
}

TEST_F(Presets, MissingNameAndFailingAutoPreset)
{
    setI("Runtime/General/Tracks/Mirror", 3);
    // An unknown name fails before anything is changed, so the mirror value set above is still 3.
    EXPECT_FALSE(frame->ApplyPreset("Nothing"));
    EXPECT_EQ(TreeValue("Runtime/General/Tracks/Mirror"), 3);
    setText("Programm/Configuration/Misc/AutoPreset", "Nothing");
    // The login applies the preset named in AutoPreset. A name that cannot be applied is emptied,
    // so the next login does not try it again.
    frame->OnLoginRequest(0);
    EXPECT_EQ(text("Programm/Configuration/Misc/AutoPreset"), "");
    localPreset("Start", 1, 0);
    setText("Programm/Configuration/Misc/AutoPreset", "Start");
    frame->OnLoginRequest(0);
    // A preset that was applied keeps its name, and State 2 in split 0 shows that it really ran.
    EXPECT_EQ(text("Programm/Configuration/Misc/AutoPreset"), "Start");
    EXPECT_EQ(TreeValue(SplitPath(0, "State")), 2);
}

} // namespace

}  // namespace main_frame_presets_test
