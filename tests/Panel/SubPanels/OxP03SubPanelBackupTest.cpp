// The backup sub-panel inside the main panel, offscreen, over a recording
// panel host, a scripted dialog host and an echo that takes each split
// command as the split communication does and reports positions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03BackupTarget.h"
#include "Panel/SubPanels/OxP03SubPanelBackup.h"
#include "lib_communication/split/stream/BackupParts.h"
#include "PanelTreeSupport.h"
#include "ui/DialogHost.h"
#include "app/external/InstanceInfo.h"
#include "app/SplitTreeSupport.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "dialogs/RecordingPresenter.h"
#include "windowing/FileChooser.h"
#include "render/picture/PictureOutput.h"
#include "support/FakePanelHost.h"
#include "support/SharedBlockScope.h"
#include "support/SplitEcho.h"
#include "support/TestSupport.h"

namespace ox_p03_sub_panel_backup_test {

using namespace paneltest;
using ox::COxP03SubPanelBackup;
using oxtest::FakePanelHost;
using oxtest::SplitPath;
using oxtest::TreeValue;
using Snapshot = oxtest::SplitEcho::Snapshot;
namespace fs = std::filesystem;

namespace {

// 1024 * 1024 bytes, the unit of the sizes on the labels: 671088640 bytes are shown as 640 MB.
constexpr int64_t kMb = 1048576;

// The times share one day, 6 May 2024, so tests differ only in the clock time and the labels show
// 06.05.2024.
int64_t localMs(int hour, int minute, int second)
{
    CTimeStamp t;
    t.setDate(6, 5, 2024, hour, minute, second, 0, false);
    return t.toMs();
}

// The lock is held over both the lookup and the write, so the node cannot change hands in between.
// A wrong path fails the test here, but the ASSERT leaves only this helper and the calling test
// goes on.
void setI64(const std::string& path, int64_t value)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    ASSERT_NE(n, nullptr) << path;
    n->setInt64(value);
}

// Returns -1 for a path that does not exist, which no time or size expected in these tests equals.
int64_t i64(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getInt64() : -1;
}

// A node that does not exist and a node with empty text both read as an empty string.
std::string text(const std::string& path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path.c_str());
    return n ? n->getText() : "";
}

// The path is that of split 0, the one the fixture works on. Tests that use another split build
// theirs with SplitPath.
std::string backup(const char* key)
{
    return SplitPath(0, (std::string("Backup/") + key).c_str());
}

std::string track(const char* key)
{
    return SplitPath(0, (std::string("TrackInfo/") + key).c_str());
}

// Answers the date and time dialog and records what it was given.
class ScriptedDialogs : public ox::IDialogHost {
public:
    ScriptedDialogs() { ox::setDialogHost(this); }
    ~ScriptedDialogs() override { ox::setDialogHost(nullptr); }
    // The request is copied before anything is changed, so asked holds what the panel passed in.
    // The answer goes back through the same reference, and a cancel leaves the request as it was.
    int trackDateTime(ox::DateTimeRequest& request) override
    {
        asked.push_back(request);
        if (!answer)
            return ox::kDialogCancel;
        request.timeMs = answerTime;
        request.pictureNumber = answerPicture;
        return ox::kDialogOk;
    }
    // Opens nothing; it notes the split and the parent window, so that a test can check whom the
    // panel opens the dialog for.
    int backupSplit(CTreeNode* split, QWidget*, QWidget* parent) override
    {
        splitDialogs.push_back({split, parent});
        return ox::kDialogOk;
    }
    bool answer = true;
    int64_t answerTime = 0;
    int64_t answerPicture = 0;
    std::vector<ox::DateTimeRequest> asked;
    std::vector<std::pair<CTreeNode*, QWidget*>> splitDialogs;
};

// The fixture builds a real main panel over fakes. Clock and free space are read through members
// that a test can change, so time passes and disks fill only when the test says so.
class BackupPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        AddRecorder(1);
        Connect(1, 1, 0);
        // The track runs from 10:00 to 11:00 with pictures 0 to 3599, one per second, and stands
        // at 10:30 on picture 1800. Positions and times expected in the tests follow from these
        // numbers.
        setI64(track("TimeStart"), localMs(10, 0, 0));
        setI64(track("TimeEnd"), localMs(11, 0, 0));
        setI64(track("PosTime"), localMs(10, 30, 0));
        setI(track("TrackMaxPos"), 3599);
        setI(track("TrackPos"), 1800);
        setI(backup("MaxPictureSize"), 50);
        dir = tmp.path().string();
        // Operating mode 1 shows the backup panel and 0 hides it, as the first test checks.
        fake.opMode = 1;
        hostWindow.resize(1100, 200);
        hostWindow.show();
        main = std::make_unique<ox::COxP03MainPanel>(fake);
        ASSERT_TRUE(main->CreateOnHost(&hostWindow, nullptr));
        // The probes are set before the first UpdatePanelState, so the first refresh already sees
        // the test's clock. They capture the fixture and read its members at each call.
        panel().SetClock([this] { return clockMs; });
        panel().SetFreeSpaceProbe([this](const std::string&) { return freeBytes; });
        main->UpdatePanelState(true);
    }
    // The main panel goes first, while the clock, the free space and the temporary folder, which
    // are declared after it, still exist.
    void TearDown() override { main.reset(); }
    COxP03SubPanelBackup& panel() { return main->BackupPanel(); }
    QString label(COxP03SubPanelBackup::Label l) { return panel().LabelAt(l).text(); }
    // Any state other than disabled counts as enabled, including pressed or checked.
    bool enabled(COxP03SubPanelBackup::Button b)
    {
        return panel().ButtonAt(b).GetState() != ox::COxPButtonLogic::kDisabled;
    }
    // A press followed by a release, the two events that make one click. The hot key tests do the
    // same with two calls of BackupDoButtonCommand.
    void click(COxP03SubPanelBackup::Button b)
    {
        panel().ButtonAt(b).OnButtonEvent(true);
        panel().ButtonAt(b).OnButtonEvent(false);
    }
    // A target in the test's folder.
    std::string target(const char* name) { return (fs::path(dir) / name).string(); }

    // Presenter, dialogs and fake host are declared before the main panel, so they are ready when
    // it is built and still there when it is destroyed.
    dialogtest::RecordingPresenter boxes;
    ScriptedDialogs dialogs;
    FakePanelHost fake;
    QWidget hostWindow;
    std::unique_ptr<ox::COxP03MainPanel> main;
    oxtest::TempDir tmp;
    std::string dir;
    int64_t clockMs = localMs(12, 0, 0);
    // The target's free space as the start sees it: ample unless a test says.
    int64_t freeBytes = int64_t(1) << 50;
};

TEST_F(BackupPanelTest, ShowsInBackupModeAndFollowsTheSplitWhileShown)
{
    EXPECT_FALSE(panel().isHidden());
    EXPECT_EQ(panel().objectName(), "RecConfig");
    EXPECT_EQ(panel().GetDlgCtrlID(), 3009);
    EXPECT_EQ(panel().pos(), QPoint(253, 35));
    EXPECT_EQ(panel().size(), QSize(745, 80));
    EXPECT_TRUE(panel().Observing());
    // A reported position reaches the panel as a message.
    const int before = panel().TextRefreshes();
    {
        // The block ends the lock before the event loop runs below. The change is written and
        // flushed under the lock, and the panel handles it later as a message.
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        findNodeByPath(tree.root(), track("PositionFlag").c_str())->setIntNotify(1);
        tree.flushChanges();
    }
    // The refresh comes through the event loop, so the test has to wait for it instead of
    // comparing at once.
    QTRY_COMPARE(panel().TextRefreshes(), before + 1);
    EXPECT_EQ(TreeValue(backup("StartPicture")), 1800) << "position 1 becomes the start";
    // The panel takes the position, picture 1800, and sets the flag back to 0, which marks the
    // report as used.
    EXPECT_EQ(TreeValue(track("PositionFlag")), 0);

    // Hiding also ends the observation, so a hidden panel is no longer told of changes in the
    // tree.
    fake.opMode = 0;
    main->UpdatePanelState(true);
    EXPECT_TRUE(panel().isHidden());
    EXPECT_FALSE(panel().Observing());
}

TEST_F(BackupPanelTest, FirstRefreshTakesTheWholeTrack)
{
    // No refresh is called here: the one in SetUp found no range and entered the ends of the
    // track.
    EXPECT_EQ(i64(backup("BackupStartTime")), localMs(10, 0, 0));
    EXPECT_EQ(i64(backup("BackupEndTime")), localMs(11, 0, 0));
    EXPECT_EQ(TreeValue(backup("StopPicture")), 0) << "time mode: the range is the times";
    EXPECT_EQ(label(COxP03SubPanelBackup::kTrackBegin), "Spuranfang: 06.05.2024 10:00:00");
    EXPECT_EQ(label(COxP03SubPanelBackup::kTrackEnd), "Spurende: 06.05.2024 11:00:00");
    // Labels count pictures from 1 while the tree counts from 0, so StartPicture 0 appears as (1).
    EXPECT_EQ(label(COxP03SubPanelBackup::kStart), "Start : (1) 06.05.2024 10:00:00");
    EXPECT_EQ(label(COxP03SubPanelBackup::kStop), "Ende : (1) 06.05.2024 11:00:00");
    EXPECT_EQ(label(COxP03SubPanelBackup::kBackupFile), "Backup Datei: -");
    EXPECT_EQ(label(COxP03SubPanelBackup::kFreeSpace), "Freier Speicher: -");
    EXPECT_FALSE(enabled(COxP03SubPanelBackup::kStartBackup)) << "no target yet";

    // Time mode: a start or end outside the track goes back to its ends.
    setI64(backup("BackupStartTime"), localMs(9, 0, 0));
    setI(backup("StartPicture"), 40);
    // One second past the end of the track is enough to be set back. The picture numbers are reset
    // together with the times: the start to 0 and the end to TrackMaxPos, 3599.
    setI64(backup("BackupEndTime"), localMs(11, 0, 1));
    setI(backup("StopPicture"), 40);
    panel().Refresh();
    EXPECT_EQ(i64(backup("BackupStartTime")), localMs(10, 0, 0));
    EXPECT_EQ(TreeValue(backup("StartPicture")), 0);
    EXPECT_EQ(i64(backup("BackupEndTime")), localMs(11, 0, 0));
    EXPECT_EQ(TreeValue(backup("StopPicture")), 3599);

    // Picture mode keeps a start outside the times.
    setI(track("TrackFlags"), 1);
    // The same early start as before is now left alone, because in picture mode the picture
    // numbers are the range and the time does not decide.
    setI64(backup("BackupStartTime"), localMs(9, 0, 0));
    setI(backup("StartPicture"), 40);
    panel().Refresh();
    EXPECT_EQ(i64(backup("BackupStartTime")), localMs(9, 0, 0));
    EXPECT_EQ(TreeValue(backup("StartPicture")), 40);
}

TEST_F(BackupPanelTest, TextsOfTheTargetTheSplittingAndTheSpace)
{
    setI64(backup("BackupPartSize"), 671088640);
    setI(backup("StartPicture"), 0);
    // Both ends belong to the range, so 0 to 2048 are 2049 pictures. At 50 + 1 KB each they take
    // 104499 KB or about 102.0 MB; records and the track's own bytes bring the label to 103.1 MB.
    setI(backup("StopPicture"), 2048);
    setText(backup("Path"), target("b.trk").c_str());
    panel().Refresh();
    EXPECT_EQ(label(COxP03SubPanelBackup::kSplitting), "Aufteilung: 640 MB");
    // 2049 pictures of 50 KB, each rounded up by a kilobyte and with its
    // records in the track, and the track's own bytes.
    EXPECT_EQ(label(COxP03SubPanelBackup::kSpaceNeeded), "Max. Speicherbedarf: 103.1 MB");
    // A name inside a folder is shortened to ../ and the file name. The full path stays visible in
    // the tooltip checked below.
    EXPECT_EQ(label(COxP03SubPanelBackup::kBackupFile), "Backup Datei: ../b.trk");
    EXPECT_TRUE(label(COxP03SubPanelBackup::kFreeSpace).endsWith(" MB")) << label(COxP03SubPanelBackup::kFreeSpace).toStdString();
    EXPECT_EQ(panel().ButtonAt(COxP03SubPanelBackup::kTargetFolder).toolTip().toStdString(),
              "Zielordner festlegen \n(" + target("b.trk") + ")");
    EXPECT_TRUE(enabled(COxP03SubPanelBackup::kStartBackup));
    // Equal pictures count as one.
    setI(backup("StopPicture"), 0);
    // One picture of 1024 + 1 KB is just over a megabyte and shows as 1.0 MB.
    setI(backup("MaxPictureSize"), 1024);
    setI64(backup("BackupPartSize"), 0);
    panel().Refresh();
    EXPECT_EQ(label(COxP03SubPanelBackup::kSpaceNeeded), "Max. Speicherbedarf: 1.0 MB");
    // A GOP stream's range takes the whole GOPs around it.
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    // The same range of one picture rises from 1.0 to 101.2 MB, because a stream of GOPs can be
    // cut only at whole groups.
    panel().Refresh();
    EXPECT_EQ(label(COxP03SubPanelBackup::kSpaceNeeded), "Max. Speicherbedarf: 101.2 MB");
    setI(SplitPath(0, "Connection/isMPEG"), 0);
    // This text comes from the refreshes above, which already ran with a part size of 0.
    EXPECT_EQ(label(COxP03SubPanelBackup::kSplitting), "Keine Aufteilung");

    const struct {
        const char* path;
        const char* file;
        // Tells whether a figure is expected instead of the dash. None of these four paths gives
        // one, neither a file directly under the root nor a bare name nor a folder that does not
        // exist.
        bool space;
    } cases[] = {
        {"", "-", false},
        {"/b.trk", "/b.trk", false},
        {"b.trk", "b.trk", false},
        {"/nonexistent-folder/b.trk", "../b.trk", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ox::BackupFileText(c.path), c.file) << c.path;
        EXPECT_EQ(ox::BackupFreeSpaceText(c.path) != "-", c.space) << c.path;
    }
}

TEST_F(BackupPanelTest, WithoutASplitOnlyTheFilterIsLeft)
{
    // The value -1 stands for no current split. The buttons that act on a split must then be
    // disabled and the labels emptied, so that no values of an earlier split remain.
    fake.current = -1;
    panel().Refresh();
    for (auto b : {COxP03SubPanelBackup::kStartTime, COxP03SubPanelBackup::kStopTime,
                   COxP03SubPanelBackup::kTargetFolder, COxP03SubPanelBackup::kSplitBackup,
                   COxP03SubPanelBackup::kStartBackup})
        EXPECT_FALSE(enabled(b)) << b;
    EXPECT_TRUE(enabled(COxP03SubPanelBackup::kFilter));
    for (int l = 0; l < COxP03SubPanelBackup::kLabelCount; ++l)
        EXPECT_TRUE(label(static_cast<COxP03SubPanelBackup::Label>(l)).isEmpty()) << l;
}

TEST_F(BackupPanelTest, HotKeysStartOnlyWhenOffAndStopOnlyWhenOn)
{
    setText(backup("Path"), target("b.trk").c_str());
    panel().Refresh();
    // The hot key is ignored while no backup runs. A direct call of StopBackup in that state does
    // act: it posts 167 to the frame, as a later test shows.
    main->BackupDoButtonCommand(122, true);
    main->BackupDoButtonCommand(122, false);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(fake.calls.empty()) << "122 with the toggle off does nothing";

    main->BackupDoButtonCommand(137, true);
    main->BackupDoButtonCommand(137, false);
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"publishInfo(4)"});
    // More than a second passes, so the limit of one text refresh per second during a backup
    // cannot hold this refresh back.
    clockMs += 2000;
    panel().Refresh();
    EXPECT_TRUE(panel().ButtonAt(COxP03SubPanelBackup::kStartBackup).GetCheck());
    EXPECT_FALSE(enabled(COxP03SubPanelBackup::kStartTime));
    EXPECT_FALSE(enabled(COxP03SubPanelBackup::kFilter));

    // The start key does not work as a toggle: pressed during a backup, it neither stops it nor
    // publishes a second time.
    main->BackupDoButtonCommand(137, true);
    main->BackupDoButtonCommand(137, false);
    EXPECT_EQ(fake.calls.size(), 1u) << "137 with the toggle on does nothing";

    // Stopping asks first. The answer has to be queued before the key, because the box is answered
    // within the call.
    boxes.answers = {ox::MsgAnswer::eYes};
    main->BackupDoButtonCommand(122, true);
    main->BackupDoButtonCommand(122, false);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Soll das Backup wirklich abgebrochen werden?");
    EXPECT_EQ(boxes.boxes[0].title, "Backup");
    EXPECT_EQ(TreeValue(backup("DoBackup")), 0);
    // One header was published for the start and one for the stop. Byte offset 88 holds 1 in the
    // first and 0 in the second, so a listener can tell them apart.
    ASSERT_EQ(fake.publishedInfo.size(), 2u);
    uint32_t field = 9;
    // The header is a plain byte block, so its fields are copied out at their offsets instead of
    // being read through a cast pointer.
    std::memcpy(&field, fake.publishedInfo[1].second.data() + 88, 4);
    EXPECT_EQ(field, 0u);
    std::memcpy(&field, fake.publishedInfo[0].second.data() + 88, 4);
    EXPECT_EQ(field, 1u);
    std::memcpy(&field, fake.publishedInfo[0].second.data() + 96, 4);
    EXPECT_EQ(field, 132u);
    std::memcpy(&field, fake.publishedInfo[0].second.data() + 108, 4);
    EXPECT_EQ(field, 0xBADCBADCu);
}

TEST_F(BackupPanelTest, ARunningBackupRefreshesItsTextsOncePerSecond)
{
    setI(backup("DoBackup"), 1);
    panel().Refresh();
    const int first = panel().TextRefreshes();
    // The limit is strict: exactly 1000 ms after the last write nothing is written, and at 1001 ms
    // the texts are renewed.
    clockMs += 1000;
    panel().Refresh();
    EXPECT_EQ(panel().TextRefreshes(), first) << "not later than a second";
    clockMs += 1;
    panel().Refresh();
    EXPECT_EQ(panel().TextRefreshes(), first + 1);
    // Another split has its own time.
    fake.current = 1;
    // The last write is remembered for each split. Split 1 is written at once, although split 0
    // was written at this same clock time.
    setI(SplitPath(1, "Backup/DoBackup"), 1);
    panel().Refresh();
    EXPECT_EQ(panel().TextRefreshes(), first + 2);
    // Not running: every refresh writes.
    fake.current = 0;
    setI(backup("DoBackup"), 0);
    // The clock stands still here and both refreshes still write, so the count rises by 2 to first
    // + 4. The limit applies only while a backup runs.
    panel().Refresh();
    panel().Refresh();
    EXPECT_EQ(panel().TextRefreshes(), first + 4);
}

TEST_F(BackupPanelTest, StartAndStopTimesRoundTripThroughThePositionReport)
{
    oxtest::SplitEcho echo(1);
    // Time mode: the chosen time is sent with command 11; the position
    // reported with flag 3 (start) or 4 (end) is taken over.
    echo.Answer(11, "TrackInfo/PositionFlag", 3);
    // The echo writes these values into the tree when it sees command 11, in place of a split that
    // has moved to the wanted time.
    echo.Answer(11, "TrackInfo/TrackPos", 600);
    echo.Answer64(11, "TrackInfo/PosTime", localMs(10, 10, 0));
    dialogs.answerTime = localMs(10, 10, 0);
    // This click runs the whole round: dialog, command, report and takeover. The checks below find
    // the new start without another refresh.
    click(COxP03SubPanelBackup::kStartTime);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].caption, "Startzeit festlegen");
    EXPECT_TRUE(dialogs.asked[0].dateMode);
    // The dialog opens on the present start of the range, while the current position of the track,
    // 10:30, is passed separately.
    EXPECT_EQ(dialogs.asked[0].timeMs, localMs(10, 0, 0));
    EXPECT_EQ(dialogs.asked[0].trackStartMs, localMs(10, 0, 0));
    EXPECT_EQ(dialogs.asked[0].currentTimeMs, localMs(10, 30, 0));
    // Split 0 gets command 11 with the number 3, the same flag that comes back with the position.
    // The flag tells the panel which end of the range the report belongs to.
    EXPECT_EQ(echo.Commands(), (std::vector<Snapshot>{{0, 11, 3}}));
    EXPECT_EQ(i64(track("TimePosition")), localMs(10, 10, 0));
    EXPECT_EQ(TreeValue(backup("StartPicture")), 600);
    EXPECT_EQ(i64(backup("BackupStartTime")), localMs(10, 10, 0));

    // Picture mode: the number goes to TrackPos with command 14.
    setI(track("TrackFlags"), 1);
    setI(backup("StopPicture"), 3599);
    // No TrackPos is scripted for command 14, so the number the panel wrote there itself is what
    // the report confirms.
    echo.Answer(14, "TrackInfo/PositionFlag", 4);
    echo.Answer64(14, "TrackInfo/PosTime", localMs(10, 50, 0));
    // The dialog counts pictures from 1 and the tree from 0. The stored end 3599 is offered as
    // 3600, the position 600 as 601, and the answer 3001 is stored as 3000.
    dialogs.answerPicture = 3001;
    click(COxP03SubPanelBackup::kStopTime);
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_FALSE(dialogs.asked[1].dateMode);
    EXPECT_EQ(dialogs.asked[1].caption, "Endzeit festlegen");
    EXPECT_EQ(dialogs.asked[1].pictureNumber, 3600);
    EXPECT_EQ(dialogs.asked[1].highestPicture, 3600);
    EXPECT_EQ(dialogs.asked[1].currentPicture, 601);
    EXPECT_EQ(echo.Commands().back(), (Snapshot{0, 14, 4}));
    EXPECT_EQ(TreeValue(backup("StopPicture")), 3000);
    EXPECT_EQ(i64(backup("BackupEndTime")), localMs(10, 50, 0));

    // Cancelled: nothing is sent.
    dialogs.answer = false;
    // A cancelled dialog must leave the split alone, so the number of commands stays at the two
    // sent before.
    click(COxP03SubPanelBackup::kStopTime);
    EXPECT_EQ(echo.Commands().size(), 2u);
}

TEST_F(BackupPanelTest, SeekingARangeEndStepsAndTakesThePosition)
{
    oxtest::SplitEcho echo(1);
    // Command 4 answers for the start and command 5 for the end with different pictures, so a
    // mix-up of the two ends would show in the stored range.
    echo.Answer(4, "TrackInfo/PositionFlag", 1);
    echo.Answer(4, "TrackInfo/TrackPos", 7);
    echo.Answer(5, "TrackInfo/PositionFlag", 2);
    echo.Answer(5, "TrackInfo/TrackPos", 3500);
    main->BackupDoButtonCommand(131, false);
    // A seek sends two commands: 12 goes to the stored time of the range end, then 4 or 5 steps
    // from there. The position that comes back replaces the old picture number.
    EXPECT_EQ(echo.Commands(), (std::vector<Snapshot>{{0, 12, 1}, {0, 4, 1}}));
    EXPECT_EQ(i64(track("TimePosition")), localMs(10, 0, 0));
    EXPECT_EQ(TreeValue(backup("StartPicture")), 7);
    main->BackupDoButtonCommand(133, true);
    EXPECT_EQ(echo.Commands().back(), (Snapshot{0, 5, 2}));
    EXPECT_EQ(TreeValue(backup("StopPicture")), 3500);
    EXPECT_EQ(echo.Commands().size(), 4u);
    // These two keys pair the ends and steps the other way: 139 steps the end with command 4, and
    // 140 steps the start with command 5. Each sends two commands, so the steps stand at positions
    // 5 and 7.
    main->BackupDoButtonCommand(139, true);
    main->BackupDoButtonCommand(140, true);
    EXPECT_EQ(echo.Commands().size(), 8u);
    EXPECT_EQ(echo.Commands()[5], (Snapshot{0, 4, 2}));
    EXPECT_EQ(echo.Commands()[7], (Snapshot{0, 5, 1}));
}

TEST_F(BackupPanelTest, TargetSplitDialogAndFilter)
{
    ox::CRecordingFileChooser chooser;
    // The chooser is a local object installed globally, so it is taken out again further down,
    // before the test returns.
    ox::setFileChooser(&chooser);
    chooser.pathAnswers.push_back(target("chosen.trk"));
    main->BackupDoButtonCommand(136, true);
    main->BackupDoButtonCommand(136, false);
    EXPECT_EQ(text(backup("Path")), target("chosen.trk"));
    EXPECT_EQ(label(COxP03SubPanelBackup::kBackupFile), "Backup Datei: ../chosen.trk");
    // Automatic names: no choice.
    setI("Programm/Configuration/Backup/BackupAuto", 1);
    panel().Refresh();
    EXPECT_FALSE(enabled(COxP03SubPanelBackup::kTargetFolder));
    // Calling the method directly goes past the disabled button. It must refuse by itself while
    // automatic names are on, so the chooser is not asked a second time.
    panel().ChooseTarget();
    EXPECT_EQ(chooser.calls.size(), 1u);
    ox::setFileChooser(nullptr);

    // The split dialog gets the node of the current split and the backup panel as its parent.
    main->BackupDoButtonCommand(487, true);
    main->BackupDoButtonCommand(487, false);
    ASSERT_EQ(dialogs.splitDialogs.size(), 1u);
    EXPECT_EQ(dialogs.splitDialogs[0].first, FakePanelHost::SplitNode(0));
    EXPECT_EQ(dialogs.splitDialogs[0].second, &panel());
    // The filter is left to the frame: the panel only posts 135. It is the single entry in the
    // list, so choosing the target and opening the split dialog sent nothing to the host.
    main->BackupDoButtonCommand(135, true);
    main->BackupDoButtonCommand(135, false);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"postFrame(135)"});
}

// Each button has a window name of its own: a tool (the window trace, an
// automation) that looks T2 up by name gets T2, not the filter.
TEST_F(BackupPanelTest, EveryButtonHasItsOwnWindowName)
{
    const struct {
        COxP03SubPanelBackup::Button button;
        const char* name;
    } kNames[] = {
        {COxP03SubPanelBackup::kStartTime, "Button StartTime"},
        {COxP03SubPanelBackup::kStopTime, "Button StopTime"},
        {COxP03SubPanelBackup::kTargetFolder, "Button TargetFolder"},
        {COxP03SubPanelBackup::kSplitBackup, "Button SplitBackup"},
        {COxP03SubPanelBackup::kStartBackup, "Button StartBackup"},
        {COxP03SubPanelBackup::kFilter, "Button Filter"},
    };
    for (const auto& n : kNames) {
        EXPECT_EQ(panel().ButtonAt(n.button).objectName().toStdString(), n.name);
        // The search goes through all levels below the panel, so a nested widget with the same
        // name would also be counted.
        EXPECT_EQ(panel().findChildren<QWidget*>(QString::fromLatin1(n.name)).size(), 1) << n.name;
    }
}

TEST_F(BackupPanelTest, StartChecksTheRangeAndTheTarget)
{
    // Reversed range, in both modes.
    for (int flags : {0, 1}) {
        setI(track("TrackFlags"), flags);
        setI(backup("StartPicture"), 20);
        // Only the range of the active mode is reversed. In time mode the pictures 20 to 30 are in
        // order and the times run from 10:20 back to 10:10; in picture mode the times are in order
        // and the pictures run from 20 back to 10.
        setI(backup("StopPicture"), flags ? 10 : 30);
        setI64(backup("BackupStartTime"), localMs(10, 20, 0));
        setI64(backup("BackupEndTime"), flags ? localMs(10, 30, 0) : localMs(10, 10, 0));
        panel().StartBackup();
        ASSERT_EQ(boxes.boxes.size(), 1u) << flags;
        EXPECT_EQ(boxes.boxes[0].text, "Backupende liegt vor dem Beginn! Bitte korrigieren.");
        EXPECT_EQ(boxes.boxes[0].title, "Fehler");
        EXPECT_EQ(boxes.boxes[0].icon, ox::MsgIcon::eError);
        // Cleared so that each round can expect exactly one box.
        boxes.boxes.clear();
    }
    // Time mode with 10:20 to 10:30 is a valid range, so the refusals that follow can only come
    // from the target.
    setI(track("TrackFlags"), 0);
    setI64(backup("BackupEndTime"), localMs(10, 30, 0));
    // An empty path and a missing folder are not writable.
    for (std::string path : {std::string(), target("missing/b.trk")}) {
        setText(backup("Path"), path.c_str());
        panel().StartBackup();
        ASSERT_EQ(boxes.boxes.size(), 1u) << path;
        EXPECT_EQ(boxes.boxes[0].text, "Der Pfad fuer das Backup ist ungueltig");
        boxes.boxes.clear();
    }
    // None of the refused starts may leave a trace: the toggle stays off and no header has gone
    // out.
    EXPECT_EQ(TreeValue(backup("DoBackup")), 0);
    EXPECT_TRUE(fake.publishedInfo.empty());
    // The probe of a good target leaves a user's file "<target>~" alone.
    setText(backup("Path"), target("keep.trk").c_str());
    std::ofstream(target("keep.trk~")) << "mine";
    panel().StartBackup();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
    std::ifstream kept(target("keep.trk~"));
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "mine");
}

// A target with less free space than the backup may need: the start warns
// with both figures, and only Yes starts the backup. Enough space, or a
// space that cannot be asked, starts it without a word.
TEST_F(BackupPanelTest, TheStartWarnsWhenTheTargetHasLessFreeSpaceThanNeeded)
{
    setI(backup("StartPicture"), 0);
    setI(backup("StopPicture"), 99);
    setI64(backup("BackupPartSize"), 0);
    setText(backup("Path"), target("w.trk").c_str());
    // The need is taken from the function itself, for 100 pictures of 50 KB in one file, so that
    // the cases can sit exactly on the limit.
    const int64_t needed = ox::BackupSpaceNeeded(0, 99, 50, 0, false);
    const struct {
        const char* name;
        int64_t free;
        // Doubles as the number of boxes expected, one for each answer.
        std::vector<ox::MsgAnswer> answers;  // empty: no question
        int started;
    } cases[] = {
        {"less, No", needed - 1, {ox::MsgAnswer::eNo}, 0},
        {"less, Yes", needed / 2, {ox::MsgAnswer::eYes}, 1},
        {"enough", needed, {}, 1},
        {"unknown", -1, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have started the backup, so the toggle is reset before each round.
        setI(backup("DoBackup"), 0);
        boxes.boxes.clear();
        boxes.answers.assign(c.answers.begin(), c.answers.end());
        freeBytes = c.free;
        panel().StartBackup();
        // One byte too few asks, exactly enough does not, and neither does -1 for an unknown
        // space. The earlier starts also leave no file at the target, or an overwrite question
        // would add a box here.
        ASSERT_EQ(boxes.boxes.size(), c.answers.size());
        if (!c.answers.empty()) {
            char figures[128];
            std::snprintf(figures, sizeof figures, "nur %0.1lf MB frei, das Backup braucht bis zu %0.1lf MB.",
                          static_cast<double>(c.free) / kMb, static_cast<double>(needed) / kMb);
            EXPECT_NE(boxes.boxes[0].text.find(figures), std::string::npos) << boxes.boxes[0].text;
            EXPECT_EQ(boxes.boxes[0].icon, ox::MsgIcon::eWarning);
        }
        EXPECT_EQ(TreeValue(backup("DoBackup")), c.started);
    }
    // The real filesystem's free space, as the panel shows it.
    EXPECT_GT(ox::BackupFreeBytes(target("w.trk")), 0);
    // A bare name has no folder to ask about, so the result is -1, the value for which the start
    // raises no question.
    EXPECT_EQ(ox::BackupFreeBytes("w.trk"), -1);
}

TEST_F(BackupPanelTest, ExistingPartsAreListedBeforeTheyAreOverwritten)
{
    // 100 MB parts of 250 MB: up to three names are checked; the parts are
    // written in order, so the list ends at the first missing one.
    setI(backup("StartPicture"), 0);
    // 251 pictures of 1024 + 1 KB need about 251.2 MB, which makes three parts of 100 MB. Part 4
    // exists below, but the gap at part 3 ends the list before it.
    setI(backup("StopPicture"), 250);
    setI(backup("MaxPictureSize"), 1024);
    setI64(backup("BackupPartSize"), 100 * kMb);
    setText(backup("Path"), target("b.trk").c_str());
    for (const char* name : {"b_0001.trk", "b_0002.trk", "b_0004.trk"})
        std::ofstream(target(name)) << "x";
    boxes.answers = {ox::MsgAnswer::eNo};
    panel().StartBackup();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Die angegebenen Zieldateien existieren bereits:\n" + target("b_0001.trk") + "\n" +
                                       target("b_0002.trk") + "\nSollen die Dateien ueberschrieben werden?");
    EXPECT_EQ(boxes.boxes[0].title, "Information");
    EXPECT_EQ(TreeValue(backup("DoBackup")), 0) << "No leaves it";
    // Twelve existing parts: nine names and the count.
    setI(backup("StopPicture"), 1150);
    for (int i = 1; i <= 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b_%04d.trk", i);
        std::ofstream(target(name)) << "x";
    }
    boxes.answers = {ox::MsgAnswer::eYes};
    panel().StartBackup();
    // The first question is still in the list, so the second one is at position 1.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[1].text.find(target("b_0009.trk") + " ...\n(12 Dateien)\n"), std::string::npos)
        << boxes.boxes[1].text;
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
    // The user's file beside the target is left alone.
    EXPECT_FALSE(fs::exists(target("b.trk~")));
}

// A part size below 1 MB, from the tree or from the external event, starts
// no backup: neither by the button nor as an automatic sequence.
TEST_F(BackupPanelTest, PartSizesBelowOneMegabyteAreRefused)
{
    setI(backup("StartPicture"), 0);
    setI(backup("StopPicture"), 100000);
    setI(backup("MaxPictureSize"), 1024);
    setText(backup("Path"), target("tiny.trk").c_str());
    // An existing first part would normally raise the overwrite question. No box appears in the
    // loop below, so the part size is refused before the target is looked at.
    std::ofstream(target("tiny_0001.trk")) << "x";
    for (int64_t size : {int64_t(1), kMb - 1, int64_t(-1)}) {
        SCOPED_TRACE(size);
        setI64(backup("BackupPartSize"), size);
        panel().StartBackup();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(TreeValue(backup("DoBackup")), 0);
    }
    // Set to 0 so that the next loop can show that a refused request does not store its own part
    // size.
    setI64(backup("BackupPartSize"), 0);
    for (int64_t size : {int64_t(1), kMb - 1}) {
        SCOPED_TRACE(size);
        main->SetBackupRange(localMs(10, 15, 0), localMs(10, 45, 0), static_cast<int32_t>(size));
        // Step 0 means that no sequence runs. The request is dropped as a whole, before any
        // positioning starts.
        EXPECT_EQ(panel().AutoStep(), 0);
        EXPECT_EQ(i64(backup("BackupPartSize")), 0);
    }
    // One megabyte is the smallest part taken.
    setI64(backup("BackupPartSize"), kMb);
    // With an allowed size the start gets as far as the existing tiny_0001.trk, so the overwrite
    // question now comes and needs a Yes.
    boxes.answers = {ox::MsgAnswer::eYes};
    panel().StartBackup();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
}

TEST_F(BackupPanelTest, AutomaticNamesAndTheFreezeMarker)
{
    setI("Programm/Configuration/Backup/BackupAuto", 1);
    setText("Programm/Configuration/Backup/BackupAutoPath", dir.c_str());
    // In state 2 the name comes from the local medium. Its file name is kept with the extension,
    // so cam3.trk is followed by the time and then by .trk again.
    setI(SplitPath(0, "State"), 2);
    setText(SplitPath(0, "LocalMedium"), "/media/Tracks/cam3.trk");
    CTimeStamp now;
    ASSERT_TRUE(now.setDate(6, 5, 2024, 7, 8, 9, 10, false));
    // The name is made from the panel's clock, so the fixed time gives a fixed name, down to the
    // 010 of the milliseconds.
    clockMs = now.toMs();
    panel().StartBackup();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(text(backup("Path")), dir + "/cam3.trk2024_05_06_07_08_09_010.trk");
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);

    // A Zentrix split: the freeze marker is cleared under the output's lock.
    setI(backup("DoBackup"), 0);
    setI(SplitPath(0, "State"), 3);
    ox::CPictureOutput picture;
    picture.freeze = 1;
    // The host lends the local picture output for this one start and gets a null pointer again
    // afterwards.
    fake.pictureOutput = &picture;
    panel().StartBackup();
    EXPECT_EQ(picture.freeze, 0);
    fake.pictureOutput = nullptr;
    // From the recorder's name, after its last '\'.
    setI(backup("DoBackup"), 0);
    setI(SplitPath(0, "State"), 1);
    // The MPEG flag turns the extension into .avi, while the recorder's name supplies the front
    // part: Haus\Rec leaves Rec.
    setI(SplitPath(0, "Connection/isMPEG"), 1);
    setText(kRec + "Name", "Haus\\Rec");
    panel().StartBackup();
    EXPECT_EQ(text(backup("Path")), dir + "/Rec2024_05_06_07_08_09_010.avi");
}

TEST_F(BackupPanelTest, StoppingWithNothingRunningEndsTheBackupMode)
{
    // With nothing running there is nothing to confirm, so no box appears and the frame is told
    // with 167.
    panel().StopBackup();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"postFrame(167)"});
    // Answering No keeps the backup.
    setI(backup("DoBackup"), 1);
    boxes.answers = {ox::MsgAnswer::eNo};
    panel().StopBackup();
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
    // After a No the header must not go out either, or a listener would take the backup as ended.
    EXPECT_TRUE(fake.publishedInfo.empty());
}

TEST_F(BackupPanelTest, AutomaticSequencePositionsThenStarts)
{
    setText(backup("Path"), target("auto.trk").c_str());
    oxtest::SplitEcho echo(1);
    // The split reports each positioning with its flag.
    echo.Answer(11, "TrackInfo/TrackPos", 900);
    echo.Answer64(11, "TrackInfo/PosTime", localMs(10, 15, 0));
    main->SetBackupRange(localMs(10, 15, 0), localMs(10, 45, 0), 100 * kMb);
    // Step 2 waits for the start position, step 3 for the end position, and in step 4 the backup
    // runs.
    EXPECT_EQ(panel().AutoStep(), 2);
    EXPECT_EQ(echo.Commands(), (std::vector<Snapshot>{{0, 11, 3}}));
    EXPECT_EQ(i64(track("TimePosition")), localMs(10, 15, 0));
    EXPECT_EQ(i64(backup("BackupPartSize")), 100 * kMb);
    // A second request while one runs is ignored.
    main->SetBackupRange(localMs(10, 0, 0), localMs(10, 5, 0), 0);
    // Neither a new command nor the part size 0 of the second request gets through, so the running
    // sequence keeps its own values.
    EXPECT_EQ(echo.Commands().size(), 1u);
    EXPECT_EQ(i64(backup("BackupPartSize")), 100 * kMb);

    // Flag 3 reports the start. The refresh stores picture 900 as the start and at once sends the
    // next positioning, for 10:45 with flag 4.
    setI(track("PositionFlag"), 3);
    panel().Refresh();
    EXPECT_EQ(panel().AutoStep(), 3);
    EXPECT_EQ(TreeValue(backup("StartPicture")), 900);
    EXPECT_EQ(echo.Commands().back(), (Snapshot{0, 11, 4}));
    EXPECT_EQ(i64(track("TimePosition")), localMs(10, 45, 0));

    echo.Answer(11, "TrackInfo/TrackPos", 2700);
    // The command for the end went out in the refresh before, so its position is now written to
    // the tree by hand, followed by the flag that makes the panel take it.
    setI(track("TrackPos"), 2700);
    setI64(track("PosTime"), localMs(10, 45, 0));
    setI(track("PositionFlag"), 4);
    panel().Refresh();
    EXPECT_EQ(panel().AutoStep(), 4);
    EXPECT_EQ(TreeValue(backup("StopPicture")), 2700);
    EXPECT_EQ(i64(backup("BackupEndTime")), localMs(10, 45, 0));
    EXPECT_EQ(TreeValue(backup("DoBackup")), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    panel().Refresh();
    EXPECT_EQ(panel().AutoStep(), 4) << "the backup runs";
    // The split ends the backup: a new request is taken.
    setI(backup("DoBackup"), 0);
    panel().Refresh();
    EXPECT_EQ(panel().AutoStep(), 0);
    main->SetBackupRange(localMs(10, 0, 0), localMs(10, 5, 0), 0);
    EXPECT_EQ(panel().AutoStep(), 2);
}

// A language switch: tooltips and the labels' first texts again, the next
// refresh puts the values back in the new language.
TEST_F(BackupPanelTest, RetranslateAndRefresh)
{
    // The table is shared by the whole test program, so German is loaded again at the end for the
    // tests that follow.
    CTranslationTable::instance().load("English", nullptr);
    main->Retranslate();
    EXPECT_EQ(panel().ButtonAt(COxP03SubPanelBackup::kSplitBackup).toolTip(), "Split backup");
    EXPECT_EQ(panel().ButtonAt(COxP03SubPanelBackup::kFilter).toolTip(), "Filter");
    EXPECT_EQ(label(COxP03SubPanelBackup::kSplitting), "No splitting");
    // Retranslating sets the bare first text without a figure; the value returns with the next
    // refresh.
    EXPECT_EQ(label(COxP03SubPanelBackup::kSpaceNeeded), "Max. space needed");
    setI64(backup("BackupPartSize"), 671088640);
    panel().Refresh();
    EXPECT_EQ(label(COxP03SubPanelBackup::kSplitting), "Splitting: 640 MB");
    EXPECT_EQ(label(COxP03SubPanelBackup::kBackupFile), "Backup file: -");
    CTranslationTable::instance().load("Deutsch", nullptr);
}

// The information block as a separate process sees it.
class InfoPanelHost : public FakePanelHost {
public:
    // Reading and publishing go to a real CInstanceInfo instead of a list of calls, so another
    // process can receive what the panel publishes.
    bool ReadInfoHeader(uint8_t* header) override
    {
        info.ReadHeader(header);
        return true;
    }
    void PublishInfoHeader(uint32_t wParam, const uint8_t* header) override { info.publish(wParam, header); }
    ox::CInstanceInfo info;
};

// Waits until a line or the end of the output arrives. At the end it returns an empty string, and
// otherwise the line without its newline.
std::string Line(FILE* f)
{
    char buffer[512] = {};
    if (!std::fgets(buffer, sizeof buffer, f))
        return {};
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

TEST(BackupPanelPeer, AControlPeerHearsTheBackupStartAndStop)
{
    oxtest::SharedBlockScope scope;
    ASSERT_TRUE(scope.ok());
    ASSERT_TRUE(LoadTree());
    AddRecorder(1);
    Connect(1, 1, 0);
    dialogtest::RecordingPresenter boxes;
    InfoPanelHost host;
    // The panel stands alone here, without the main panel or a host window, since only its start
    // and stop are used.
    ox::COxP03SubPanelBackup panel(host);
    oxtest::TempDir tmp;
    const std::string dir = tmp.path().string();
    setText(backup("Path"), (dir + "/b.trk").c_str());
    FILE* peer = popen(OXLEN_CONTROL_PEER_PROGRAM " --listen 2 --backup", "r");
    ASSERT_NE(peer, nullptr);
    // The peer prints this line once it is ready. Its number is registered before the backup
    // starts, so that the start message has somewhere to go.
    const std::string ready = Line(peer);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    // The prefix "ready " is 6 characters long, so the number begins right after it.
    host.info.registerWindow(std::atoi(ready.c_str() + 6));
    panel.StartBackup();
    // The peer reads the block when the message arrives.
    const std::string started = Line(peer);
    EXPECT_EQ(started.rfind("info 4 ", 0), 0u) << started;
    EXPECT_NE(started.find(" headersize 132 magic badcbadc "), std::string::npos) << started;
    // The expected ending " backup 1" is 9 characters long, hence the 9 taken from the end of the
    // line.
    EXPECT_EQ(started.substr(started.size() - 9), " backup 1") << started;
    boxes.answers = {ox::MsgAnswer::eYes};
    panel.StopBackup();
    const std::string stopped = Line(peer);
    EXPECT_EQ(stopped.rfind("info 4 ", 0), 0u) << stopped;
    EXPECT_EQ(stopped.substr(stopped.size() - 9), " backup 0") << stopped;
    // pclose waits for the peer to exit and gives 0 only if it ended normally with exit code 0.
    EXPECT_EQ(pclose(peer), 0);
}

} // namespace

}  // namespace ox_p03_sub_panel_backup_test
