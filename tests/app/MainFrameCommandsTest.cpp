// The main frame's commands on the splits, run through OnCommand on an
// offscreen frame with the split windows' own requests.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ui/DialogHost.h"
#include "app/frame/MainFrame.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/security/Security.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "tracks/records/GopIndex.h"
#include "tests/app/SplitTreeSupport.h"

namespace main_frame_commands_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// Sends numeric commands to an offscreen main frame and checks what they leave in the settings
// tree, in a split's operationMode and in the lists kept by a message presenter and a dialog host
// that answer at once. The fixture loads the tree, adds a recorder "Rec" and ten display channels,
// installs the split requests and the dialog host, creates the frame, and then selects split 2 and
// marks it as connected. Commands therefore act on split 2 unless a test says otherwise. Rights
// are not granted by the fixture; a test that needs them calls grantAll before the command.
class Answers : public IMessagePresenter {
public:
    // The object installs itself for the whole program and its destructor clears the pointer
    // again, so two of them must not overlap: the end of one would also remove the other.
    Answers() { setMessagePresenter(this); }
    ~Answers() override { setMessagePresenter(nullptr); }
    // Buttons and icon are ignored and the call returns at once with the answer set beforehand, so
    // a test has to choose the answer before it sends the command. Without a choice the answer is
    // No.
    MsgAnswer show(const std::string& text, const std::string& title, MsgButtons, MsgIcon) override
    {
        texts.push_back(text);
        titles.push_back(title);
        return answer;
    }
    std::vector<std::string> texts, titles;
    MsgAnswer answer = MsgAnswer::eNo;
};

// Dialog host that opens nothing: each override notes the call and returns straight away. The
// numbers put into opened tell the tests which dialog was asked for and in which order.
class TrackDialog : public IDialogHost {
public:
    // The chosen track and the result are separate, so a test can confirm the dialog and still
    // return no track by setting chosen to -1.
    int enableTempTrackRecording(int mode, const std::string& recorder, int& track) override
    {
        calls.push_back({mode, recorder});
        track = chosen;
        return result;
    }
    // Index 0 and the name "Walk" match the single tour that the tour test puts into the tree.
    int chooseVirtualWalk(int& index, std::string& name) override
    {
        opened.push_back(394);
        index = 0;
        name = "Walk";
        return 1;
    }
    int syncDelay(int&) override
    {
        opened.push_back(421);
        return 1;
    }
    int autoBackup() override
    {
        opened.push_back(429);
        return 1;
    }
    int setRecorderTime() override
    {
        opened.push_back(411);
        return 1;
    }
    // The time is left as it came and 0 is returned, so the recorded pair shows just what the
    // frame passed in.
    int dateTime(int64_t& timeMs, bool range, const std::string&) override
    {
        times.push_back({timeMs, range});
        return 0;
    }
    std::vector<std::pair<int, std::string>> calls;
    std::vector<int> opened;
    std::vector<std::pair<int64_t, bool>> times; // what the date dialog opened with: time, range check
    int chosen = 3;
    int result = 1;
};

class FrameCommands : public ::testing::Test {
protected:
    // The order matters: the tree must be loaded before nodes are added, and the requests and the
    // dialog host are in place before the frame is created.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        {
            // The lock covers only the tree edits and is released at the end of the block, before
            // the frame is created.
            Lock lock(CDataTree::instance());
            CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
            CTreeNode* entry = CDataTree::instance().createChild(list, "Rec");
            entry->findChild("Name")->setText("Rec");
            CTreeNode* channels =
                findNodeByPath(CDataTree::instance().root(), "Runtime/General/DecoderBoards/DisplayChannels");
            // Ten channels are needed because the toggle test addresses both the first, 00000000,
            // and the last, 00000009.
            for (int i = 0; i < 10; ++i)
                CDataTree::instance().createNumberedChild(channels, 0);
        }
        InstallSplitWndRequests();
        setDialogHost(&dialogs);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        // The frame's commands work on the selected split, so this makes split 2 the target of the
        // tests.
        splits.SelectSplit(2);
        connect(2);
    }
    void TearDown() override
    {
        // The frame goes first, while the split requests and the dialog host it may use are still
        // installed. Clearing the pointers afterwards keeps the next test from reaching this
        // fixture's destroyed members.
        frame.reset();
        setSplitRequests(nullptr);
        setDialogHost(nullptr);
    }
    // The assertion returns only from this helper: the failure is recorded, but the calling test
    // goes on. Wide is set for the track times, whose values do not fit into 32 bits.
    static void setI(const std::string& path, int64_t v, bool wide = false)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, v, wide)) << path;
    }
    // Makes the split look connected by writing its state, mode and recorder name into the tree;
    // no recorder is contacted. The name has to match the "Rec" entry added in SetUp.
    static void connect(int split)
    {
        setI(SplitPath(split, "State"), 1);
        setI(SplitPath(split, "Mode"), 1);
        Lock lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), SplitPath(split, "Connection/Name").c_str())->setText("Rec");
    }
    // The logged-in user holds these rights, and the program knows them.
    static void grantAll()
    {
        // A node that cannot be created ends the function at once, and the rights after it are
        // then not granted.
        Lock lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        for (const char* list : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
            for (const char* right : {"Recht - Rekorder Spuraufzeichnung starten",
                                      "Recht - Rekorder Spuraufzeichnung stoppen", "Recht - Kamerasteuerung",
                                      "Recht - Relais abfragen", "Recht - Backup erstellen",
                                      "Recht - Virtuellen Rundgang starten", "Recht - Rekorder Zeit setzen",
                                      "Recht - Zu Rekorder verbinden", "Recht - Autobackup konfigurieren"})
                ASSERT_NE(tree.createChild(findNodeByPath(tree.root(), list), right), nullptr) << list;
    }

    CQtWindowPoster poster;
    Answers answers;
    TrackDialog dialogs;
    // Declared before the frame, which is built on a reference to it, so the container is also
    // destroyed after the frame.
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
};

// Each command is sent twice: the first puts the selected split, 2, on the output and sets the
// mode, the second takes the split off again and leaves -1.
TEST_F(FrameCommands, WaveletBoardAndDecoderChannelOutputsToggle)
{
    // The channel rows fit two commands for each channel, one for each mode: channel 9 in mode 1
    // is 268 + 2 * 9 + 1 = 287.
    struct Case {
        int command;
        const char* split;
        const char* mode;
        int modeValue;
    } cases[] = {
        {210, "Runtime/General/WaveletBoard/Split", "Runtime/General/WaveletBoard/Mode", 0},
        {211, "Runtime/General/WaveletBoard/Split", "Runtime/General/WaveletBoard/Mode", 1},
        {268, "Runtime/General/DecoderBoards/DisplayChannels/00000000/Split",
         "Runtime/General/DecoderBoards/DisplayChannels/00000000/Mode", 0},
        {287, "Runtime/General/DecoderBoards/DisplayChannels/00000009/Split",
         "Runtime/General/DecoderBoards/DisplayChannels/00000009/Mode", 1},
    };
    for (const Case& c : cases) {
        // Starting from -1, no split, makes the first command switch the output on whatever the
        // loaded tree holds.
        setI(c.split, -1);
        ASSERT_TRUE(frame->OnCommand(c.command));
        EXPECT_EQ(TreeValue(c.split), 2) << c.command;
        EXPECT_EQ(TreeValue(c.mode), c.modeValue) << c.command;
        ASSERT_TRUE(frame->OnCommand(c.command));
        EXPECT_EQ(TreeValue(c.split), -1) << c.command;
    }
    // Switching the channel off keeps the split it showed last in PrevSplit.
    EXPECT_EQ(TreeValue("Runtime/General/DecoderBoards/DisplayChannels/00000009/PrevSplit"), 2);
}

// Commands 201 and 209 work on track -1 without a track dialog, and 209 goes ahead only after a
// Yes. Commands 244 and 245 take the track from the dialog, here 3, to start and stop it.
TEST_F(FrameCommands, TrackRecordingWritesTrackAndStateThenCommand37)
{
    grantAll();
    struct Case {
        int command;
        MsgAnswer answer;
        int track, enable;
        bool sent;
    } cases[] = {
        {201, MsgAnswer::eNo, -1, 1, true},  {209, MsgAnswer::eNo, 0, 0, false},
        {209, MsgAnswer::eYes, -1, 0, true}, {244, MsgAnswer::eNo, 3, 1, true},
        {245, MsgAnswer::eNo, 3, 0, true},
    };
    for (const Case& c : cases) {
        // The fields are reset for each case so that nothing is left from the one before. In the
        // refused case of 209 they must still be 0 afterwards.
        setI(SplitPath(2, "MoxialData/TrackID"), 0);
        setI(SplitPath(2, "MoxialData/EnableRecording"), 0);
        setI(SplitPath(2, "Command"), 0);
        answers.answer = c.answer;
        ASSERT_TRUE(frame->OnCommand(c.command));
        EXPECT_EQ(TreeValue(SplitPath(2, "MoxialData/TrackID")), c.track) << c.command;
        EXPECT_EQ(TreeValue(SplitPath(2, "MoxialData/EnableRecording")), c.enable) << c.command;
        // Stopping writes 0 for EnableRecording, the same as the reset value, so the 37 in Command
        // is what shows that the request went out.
        EXPECT_EQ(TreeValue(SplitPath(2, "Command")), c.sent ? 37 : 0) << c.command;
    }
    ASSERT_FALSE(answers.texts.empty());
    // The question put to the user names the recorder of the split.
    EXPECT_NE(answers.texts[0].find("Rec"), std::string::npos);
    // Only 244 and 245 opened the dialog. The first argument tells them apart: 1 for starting, 0
    // for stopping.
    ASSERT_EQ(dialogs.calls.size(), 2u);
    EXPECT_EQ(dialogs.calls[0], (std::pair<int, std::string>{1, "Rec"}));
    EXPECT_EQ(dialogs.calls[1].first, 0);
    // A cancelled dialog or no track chosen: nothing.
    dialogs.chosen = -1;
    setI(SplitPath(2, "Command"), 0);
    // The dialog's result is still 1 here, so the track of -1 alone is what stops the command.
    frame->OnCommand(244);
    EXPECT_EQ(TreeValue(SplitPath(2, "Command")), 0);
}

// OnCommand still returns true, because a command refused for a missing right counts as handled.
// The refusal is silent: no message, no track dialog and no change of mode.
TEST_F(FrameCommands, WithoutTheRightNothingHappensAndNothingShows)
{
    // No user logged in: no rights.
    for (int command : {201, 209, 244, 185, 180, 226}) {
        setI(SplitPath(2, "Command"), 0);
        ASSERT_TRUE(frame->OnCommand(command));
        EXPECT_EQ(TreeValue(SplitPath(2, "Command")), 0) << command;
    }
    EXPECT_TRUE(answers.texts.empty());
    EXPECT_TRUE(dialogs.calls.empty());
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 0);
}

TEST_F(FrameCommands, ABackupStopsADisconnect)
{
    // The mode is set directly instead of through command 167, which needs a right that this test
    // does not grant.
    splits.GetSplit(2)->operationMode = 1;
    setI(SplitPath(2, "Backup/DoBackup"), 1);
    // The split is connected, so the command would disconnect it; the running backup keeps State
    // at 1 and shows a message instead.
    ASSERT_TRUE(frame->OnCommand(32714));
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0], "Es wird gerade ein Backup durchgefuehrt!\nBeenden Sie zuerst das Backup.");
    EXPECT_EQ(TreeValue(SplitPath(2, "State")), 1);
    setI(SplitPath(2, "Backup/DoBackup"), 0);
    ASSERT_TRUE(frame->OnCommand(32714));
    EXPECT_EQ(TreeValue(SplitPath(2, "State")), 0);
    // The count is still 1, so the disconnect that went through showed no second message.
    EXPECT_EQ(answers.texts.size(), 1u);
}

TEST_F(FrameCommands, ExternalPlaybackControl)
{
    // Indexed by the kind of the external request, with the split command as the value: kind 2
    // gives 8, kind 3 gives 2.
    const int expected[] = {0, 1, 8, 2, 7, 3, 6, 4, 5};
    for (int kind = 0; kind <= 8; ++kind) {
        // The list does not contain -5, so for kind 0 the expected 0 must really have been
        // written.
        setI(SplitPath(2, "Command"), -5);
        frame->ExternalPlaybackControl(kind, 0, 0);
        EXPECT_EQ(TreeValue(SplitPath(2, "Command")), expected[kind]) << kind;
    }
    // With isMPEG set only the whole hundreds count: 100 gives 1, 411 gives 4 and 45 gives 0,
    // while the small value 4 comes back as -4. Without it, 100 passes unchanged.
    struct Delay {
        bool stream;
        int value, delay;
    } delays[] = {{true, 100, 1}, {false, 100, 100}, {true, 4, -4}, {true, 411, 4}, {true, 45, 0}};
    for (const Delay& d : delays) {
        setI(SplitPath(2, "Connection/isMPEG"), d.stream ? 1 : 0);
        frame->ExternalPlaybackControl(12, d.value, 0);
        EXPECT_EQ(TreeValue(SplitPath(2, "Delay")), d.delay) << d.value << d.stream;
    }
    frame->ExternalPlaybackControl(14, 150, 0);
    // The lock is taken after the last call into the frame and held while the node is read. The
    // factor, about 7.39, is no whole number and is read as a double.
    Lock lock(CDataTree::instance());
    CTreeNode* n = findNodeByPath(CDataTree::instance().root(), SplitPath(2, "FastPlayFact").c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_DOUBLE_EQ(n->getDouble(), std::exp(2.0));
}

// The first command enters camera control, mode 2, and prepares the dome; the second leaves it.
// What makes this camera a dome is the name of its serial command file.
TEST_F(FrameCommands, CameraControlWithATamrinFileResetsTheDome)
{
    grantAll();
    setI(SplitPath(2, "Mode"), 0);
    setI(SplitPath(2, "Cameras"), 0);
    {
        Lock lock(CDataTree::instance());
        // The camera is found through the split's recorder name and camera number: recorder "Rec"
        // and camera 0, stored as the two-digit node "00".
        CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList/Rec/CameraList");
        CTreeNode* camera = CDataTree::instance().createChild(list, "00");
        camera->findChild("SerialCommandFile")->setText("TamrinDome");
        camera->findChild("RecorderComPort")->setInt(4);
    }
    ASSERT_TRUE(frame->OnCommand(180));
    EXPECT_EQ(TreeValue(SplitPath(2, "Velkor/DigitalPTZ")), 1);
    EXPECT_EQ(TreeValue(SplitPath(2, "Velkor/Zoom")), 1); // reset by the dome reset after -1
    EXPECT_EQ(TreeValue(SplitPath(2, "Command")), 66);
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 2);
    // Again: camera control ends.
    ASSERT_TRUE(frame->OnCommand(180));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 0);
}

// The same command enters mode 3 and leaves it again. No rights are granted in this test, so the
// command works without any.
TEST_F(FrameCommands, PictureProcessingToggles)
{
    setI(SplitPath(2, "Command"), 5);
    ASSERT_TRUE(frame->OnCommand(259));
    EXPECT_EQ(TreeValue(SplitPath(2, "Command")), 0); // playback: stopped
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 3);
    ASSERT_TRUE(frame->OnCommand(259));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 0);
}

// OnCommand returns true with and without the right, so only the list of opened dialogs shows the
// difference: empty at first, then 411 for command 195 and 429 for command 226.
TEST_F(FrameCommands, DialogCommandsNeedTheirRight)
{
    for (int command : {195, 226})
        ASSERT_TRUE(frame->OnCommand(command));
    EXPECT_TRUE(dialogs.opened.empty());
    grantAll();
    for (int command : {195, 226})
        ASSERT_TRUE(frame->OnCommand(command));
    EXPECT_EQ(dialogs.opened, (std::vector<int>{411, 429}));
}

TEST_F(FrameCommands, BackupModeAndItsGuard)
{
    grantAll();
    // Any value but 0 would do: it shows that entering backup mode resets the part size.
    setI(SplitPath(2, "Backup/BackupPartSize"), 7);
    ASSERT_TRUE(frame->OnCommand(167));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 1);
    EXPECT_EQ(TreeValue(SplitPath(2, "Backup/BackupPartSize")), 0);
    // While it runs, connecting refuses with the message.
    setI(SplitPath(2, "Backup/DoBackup"), 1);
    // The refused connect adds the first message, and checking the size first keeps texts[0]
    // valid.
    ASSERT_TRUE(frame->OnCommand(103));
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_NE(answers.texts[0].find("Backup"), std::string::npos);
    // Leaving backup mode is refused too; once it ends the mode goes back to 0.
    ASSERT_TRUE(frame->OnCommand(167));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 1);
    setI(SplitPath(2, "Backup/DoBackup"), 0);
    ASSERT_TRUE(frame->OnCommand(167));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 0);
}

// The tour resumes from the stored LastCommand. With the value 1 it runs step 00000001, which
// selects camera 5, and CommandLine then moves on to 2.
TEST_F(FrameCommands, StartingATourDisconnectsAndRunsItsFirstStep)
{
    grantAll();
    {
        Lock lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        CTreeNode* tour = tree.createChild(findNodeByPath(tree.root(), "Programm/VirtualWalkList"), "Walk");
        tour->findChild("LastCommand")->setInt(1);
        CTreeNode* steps = tour->findChild("CommandList");
        for (const char* step : {"00000000", "00000001"}) {
            CTreeNode* s = tree.createChild(steps, step);
            s->findChild("RecorderName")->setText("Rec");
            // The eighth character of the step name is its last digit, so step 0 gets camera 4 and
            // step 1 gets camera 5. The camera number later tells which step ran.
            s->findChild("CamID")->setInt(step[7] == '1' ? 5 : 4);
        }
    }
    ASSERT_TRUE(frame->OnCommand(179));
    EXPECT_EQ(dialogs.opened, std::vector<int>{394});
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 4);
    EXPECT_EQ(TreeValue(SplitPath(2, "Command")), 53);
    EXPECT_EQ(TreeValue(SplitPath(2, "Cameras")), 5); // the step after the last one run
    EXPECT_EQ(TreeValue(SplitPath(2, "VirtualWalk/CommandLine")), 2);
    // Again: the tour stops.
    ASSERT_TRUE(frame->OnCommand(179));
    EXPECT_EQ(splits.GetSplit(2)->operationMode, 0);
    EXPECT_EQ(TreeValue(SplitPath(2, "MoxialData/InvalidateMode")), 4);
}

// Command 213 takes the position from the first split of the group, 212 takes it from the selected
// split.
TEST_F(FrameCommands, SynchronisedSplitsTakeOnePosition)
{
    for (int n : {1, 4, 6}) {
        // Splits 1, 4 and 6 share the id 9 and stand at 1000, 4000 and 6000. The selected split 2
        // is not given the id here, so it can serve as an outside source for command 212.
        setI(SplitPath(n, "View/DecomSyncID"), 9);
        ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(n, "TrackInfo/PosTime"), 1000 * n, true));
        ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(n, "TrackInfo/TimePosition"), 0, true));
    }
    ASSERT_TRUE(frame->OnCommand(213));
    EXPECT_EQ(TreeValue(SplitPath(1, "TrackInfo/TimePosition"), true), 0); // the first gives its position
    // Split 1 is the first of the group, so its 1000 goes to 4 and 6, and its own TimePosition
    // stays 0.
    EXPECT_EQ(TreeValue(SplitPath(4, "TrackInfo/TimePosition"), true), 1000);
    EXPECT_EQ(TreeValue(SplitPath(6, "TrackInfo/TimePosition"), true), 1000);
    EXPECT_EQ(TreeValue(SplitPath(6, "Command")), 11);
    ASSERT_TRUE(oxtest::SetTreeValue(SplitPath(2, "TrackInfo/PosTime"), 777, true));
    ASSERT_TRUE(frame->OnCommand(212));
    for (int n : {1, 4, 6})
        EXPECT_EQ(TreeValue(SplitPath(n, "TrackInfo/TimePosition"), true), 777) << n;
}

TEST_F(FrameCommands, StreamDumpSwitchToggles)
{
    // The switch is static and so shared by the whole program: the test compares with the value
    // found and toggles twice, which leaves it as it was for later tests.
    const bool before = CGopIndex::rawDumpEnabled();
    ASSERT_TRUE(frame->OnCommand(266));
    EXPECT_NE(CGopIndex::rawDumpEnabled(), before);
    ASSERT_TRUE(frame->OnCommand(266));
    EXPECT_EQ(CGopIndex::rawDumpEnabled(), before);
}

// "Zeitpunkt setzen" opens the date dialog at the track's position, checked
// against the track's range. A range not reported yet reads 0-0: it checks
// nothing, and without a position the dialog opens without a time (an empty
// date), not at 1970; a position outside a known range opens at its start.
TEST_F(FrameCommands, SetTimePointOpensAtThePositionAndTakesAnEmptyRangeAsNone)
{
    // The value needs more than 32 bits, which is why the times below are written with wide set.
    // The range is 60'000 milliseconds long, one minute.
    const int64_t start = 13'300'000'000'000;
    const int64_t end = start + 60'000;
    // A position one past the end falls back to the start of the range. A range whose end lies
    // before its start is treated like a missing one: no check, and with no position the dialog
    // opens at 0.
    const struct {
        const char* name;
        int64_t rangeStart, rangeEnd, position;
        int64_t opensAt;
        bool rangeCheck;
    } cases[] = {
        {"no range, no position", 0, 0, 0, 0, false},
        {"no range, a position", 0, 0, start + 5'000, start + 5'000, false},
        {"range, no position", start, end, 0, start, true},
        {"range, position inside", start, end, start + 5'000, start + 5'000, true},
        {"range, position after it", start, end, end + 1, start, true},
        {"range ending before its start", end, start, 0, 0, false},
    };
    for (const auto& c : cases) {
        setI(SplitPath(2, "TrackInfo/TimeStart"), c.rangeStart, true);
        setI(SplitPath(2, "TrackInfo/TimeEnd"), c.rangeEnd, true);
        setI(SplitPath(2, "TrackInfo/PosTime"), c.position, true);
        // The list is emptied for each case, so exactly one entry proves that the dialog opened
        // once.
        dialogs.times.clear();
        ASSERT_TRUE(frame->OnCommand(184));
        ASSERT_EQ(dialogs.times.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.times[0].first, c.opensAt) << c.name;
        EXPECT_EQ(dialogs.times[0].second, c.rangeCheck) << c.name;
    }
}

} // namespace

}  // namespace main_frame_commands_test
