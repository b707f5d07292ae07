// Events other processes queue for the program: the control peer, a
// separate process, appends records and posts the message to this process;
// an offscreen main frame carries them out on the settings tree.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/external/InstanceInfo.h"
#include "app/frame/MainFrame.h"
#include "ui/MainPanel.h"
#include "app/external/SharedPublishers.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/services/SharedBlocks.h"
#include "core/data/TimeStamp.h"
#include "core/tree/TreeNode.h"
#include "lib_communication/net/RasLink.h"
#include "platform/kernel/Mutex.h"
#include "windowing/X11Windows.h"
#include "render/picture/PictureOutput.h"
#include "tests/app/MessageBoxes.h"
#include "tests/app/SplitTreeSupport.h"
#include "tests/app/TreeDeliveryRecorder.h"
#include "tests/support/SharedBlockScope.h"

namespace external_events_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// Hands out the one tree of the process, so what a test writes here is what the frame reads when
// it carries out an event.
CDataTree& tree()
{
    return CDataTree::instance();
}

// The lines of the "sdk" logger while it lives.
class SdkLines {
public:
    // log4cxx keeps loggers by name, so this is the same logger the program writes to. The level
    // lets every line through, and without additivity the lines do not reach the appenders of
    // parent loggers as well.
    SdkLines() : m_logger(log4cxx::Logger::getLogger("sdk")), m_appender(std::make_shared<Appender>())
    {
        m_logger->setLevel(log4cxx::Level::getAll());
        m_logger->setAdditivity(false);
        m_logger->addAppender(m_appender);
    }
    // The logger outlives this object. Without the removal it would keep the appender alive and go
    // on collecting lines from later tests.
    ~SdkLines()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setAdditivity(true);
    }
    // Compares the whole message, whereas lines() and count() accept any message that starts with
    // the given text.
    bool has(const std::string& line) const
    {
        for (const std::string& l : m_appender->lines)
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // A search backwards from position 0 can match only at the start, so this is a starts-with
        // test that does not scan the rest of the line.
        for (const std::string& l : m_appender->lines)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    int count(const std::string& prefix) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const std::string& l : m_appender->lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        std::vector<std::string> lines;
        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
        {
            // Stores the bare message without level, time or logger name, so tests can compare
            // against the exact text. That is also why no layout is required.
            lines.push_back(event->getRenderedMessage());
        }
        void close() override {}
        bool requiresLayout() const override { return false; }
    };
    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<Appender> m_appender;
};

// Records what the sub-panels were asked.
class RecordingSubPanels : public ISubPanels {
public:
    // Each call becomes one string such as "backup 135", so a test can compare the whole sequence
    // at once, including its order. The flag is not recorded, and a test that depends on it would
    // need it added to the text.
    int BackupDoButtonCommand(int32_t code, bool) override
    {
        calls.push_back("backup " + std::to_string(code));
        return 0;
    }
    int CameraDoButtonCommand(int32_t code, bool) override
    {
        calls.push_back("camera " + std::to_string(code));
        return 0;
    }
    void LoadCameraCommandFile() override { calls.push_back("load"); }
    void ChosePreset(int32_t n) override { calls.push_back("recall " + std::to_string(n)); }
    void SetPreset(int32_t n) override { calls.push_back("store " + std::to_string(n)); }
    // Leaves no trace in calls, so a test cannot tell from this recorder whether a range was set.
    void SetBackupRange(int64_t, int64_t, int32_t) override {}
    std::vector<std::string> calls;
};

// Builds a tree with one recorder, the shared blocks and an offscreen main frame for each test.
// Events come in two ways: peer() starts the separate control program, queue() appends a record
// from this process. Both need the GUI loop, which drain() runs, before their effects can be
// checked. Members are destroyed in reverse order, so scope, declared first, outlives everything
// that may use the shared blocks.
class ExternalEvents : public ::testing::Test {
protected:
    // The tree is filled before the frame exists, so the frame starts with the recorder Gate
    // already present. The frame is created before it gets the shared blocks and opens its message
    // socket.
    void SetUp() override
    {
        ASSERT_TRUE(scope.ok());
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        {
            Lock lock(tree());
            CTreeNode* list = findNodeByPath(tree().root(), "Programm/RecorderList");
            // The new entry already has its children, such as Name, IP and TrackList, so they are
            // looked up below and not created.
            CTreeNode* gate = tree().createChild(list, "Gate");
            ASSERT_NE(gate, nullptr);
            gate->findChild("Name")->setText("Gate");
            gate->findChild("IP")->setText("10.0.0.5");
            gate->findChild("Password")->setText("p");
            CTreeNode* tracks = gate->findChild("TrackList");
            ASSERT_NE(tracks, nullptr);
            // The names are chosen for the lookup by name: one with a leading blank, one whose
            // first letter is a dash, and Gamma both plain and with a blank, to show which of the
            // two wins.
            const struct {
                const char* name;
                int32_t id;
            } items[] = {{" Alpha", 11}, {"-eta", 12}, {"Gamma", 13}, {" Gamma", 14}};
            for (const auto& t : items) {
                CTreeNode* item = tree().createChild(tracks, std::to_string(t.id).c_str());
                ASSERT_NE(item, nullptr);
                item->findChild("Name")->setText(t.name);
                item->findChild("TrackID")->setInt(t.id);
            }
            CTreeNode* cameras = gate->findChild("CameraList");
            ASSERT_NE(cameras, nullptr);
            // Camera 0 gets an empty command file and camera 1 a named one. The camera direction
            // test relies on this difference.
            for (int i = 0; i < 2; ++i) {
                CTreeNode* camera = tree().createNumberedChildByPath("Programm/RecorderList/Gate/CameraList", i);
                ASSERT_NE(camera, nullptr);
                camera->findChild("SerialCommandFile")->setText(i == 1 ? "ptz.cmd" : "");
            }
            // Every right is entered in both lists, the configured one and that of the current
            // user. "Recht - Mitschnittspur oeffnen" is left out on purpose for the mirror test,
            // which adds it itself.
            for (const char* rights : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
                for (const char* right :
                     {"Recht - Zu Rekorder verbinden", "Recht - Rekorderspur oeffnen", "Recht - Kamerapresets speichern",
                      "Recht - Voreinstellung laden",
                      "Recht - Relais abfragen", "Recht - Virtuellen Rundgang starten",
                      "Recht - Spur von Festplatte oeffnen"})
                    ASSERT_NE(tree().createChild(findNodeByPath(tree().root(), rights), right), nullptr);
        }
        InstallSplitWndRequests();
        setSubPanels(&panels);
        blocks = std::make_unique<CFrameSharedBlocks>();
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        // The frame receives plain pointers to the blocks and to info, so both must outlive it.
        frame->SetSharedBlocks(blocks.get(), &info);
        ASSERT_TRUE(frame->OpenMessageSocket());
        frame->show();
        QCoreApplication::processEvents();
    }
    // The frame goes first because it still points to the shared blocks. The two global hooks are
    // cleared last, so no later test reaches panels after this fixture is gone.
    void TearDown() override
    {
        frame.reset();
        blocks.reset();
        setSubPanels(nullptr);
        setSplitRequests(nullptr);
    }
    // Runs the control peer with these events and lets the frame take them.
    void peer(const std::string& events)
    {
        // The command goes through a shell, so events with special characters need their own
        // single quotes: unquoted, the $$ in '2:1:Gate$$' would become the shell's process id. The
        // call returns only when the peer has ended, and the GUI thread handles nothing until
        // then. An event reads code:camera:recorder:track:split, and fields at the end may be left
        // out.
        const std::string command = std::string(OXLEN_CONTROL_PEER_PROGRAM) + " " + events + " > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        drain();
    }
    // Handles posted messages until the queue is empty.
    void drain()
    {
        QElapsedTimer timer;
        timer.start();
        // Three seconds bound the wait, so an event that is never taken fails the test instead of
        // hanging it.
        while (timer.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (blocks->notification().GetCount() == 0) {
                // One more round after the queue is empty, for wake-ups that are still posted and
                // for work the last event left in the event loop.
                QCoreApplication::processEvents();
                return;
            }
        }
        ADD_FAILURE() << "events left in the queue";
    }
    // Queues a record from this process, as a second participant would.
    void queue(CNotificationRecord record) { ASSERT_TRUE(blocks->notification().Append(record)); }
    // Builds a record with only a code and, if given, a split. With the default of -1 hasSplit is
    // not set, which is different from naming split 0.
    static CNotificationRecord event(int code, int split = -1)
    {
        CNotificationRecord r;
        r.code = code;
        if (split >= 0) {
            r.hasSplit = 1;
            // The field holds 8 bits, so the out-of-range value 100 used below still arrives
            // unchanged.
            r.split = static_cast<int8_t>(split);
        }
        return r;
    }
    static std::string text(const std::string& path) { return oxtest::TreeText(path); }
    // A failed assertion here ends only this helper; the test that called it runs on.
    static void setI(const std::string& path, int64_t v) { ASSERT_TRUE(oxtest::SetTreeValue(path, v)) << path; }

    oxtest::SharedBlockScope scope;
    RecordingSubPanels panels;
    CInstanceInfo info;
    CSplitContainer splits;
    std::unique_ptr<CFrameSharedBlocks> blocks;
    std::unique_ptr<CMainFrame> frame;
    SdkLines sdk;
};

TEST_F(ExternalEvents, LiveEventConnectsTheNamedRecorderWithoutTheHybridMarker)
{
    // Split 2 is not touched by the event. Its value 7 is there to be found again in the published
    // connection list at the end.
    setI(SplitPath(2, "Cameras"), 7);
    peer("'2:1:Gate$$'");
    // The record says "Gate$$", and the trailing marker is cut off before the recorder is looked
    // up and stored. No split is given, so the connection goes to split 0.
    EXPECT_EQ(text(SplitPath(0, "Connection/Name")), "Gate");
    // For live pictures (Mode 0) this value is the camera number itself, while for tracks (Mode 1)
    // it is a bit mask with one bit per camera.
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Mode")), 0);
    EXPECT_EQ(splits.GetCurrentIndex(), 0);
    EXPECT_TRUE(sdk.has("##### ConnectToRecorder: Gate (pr=0)"));
    // The connection list mirrors the splits for other processes.
    peer("6");
    EXPECT_EQ(text("Instance/Runtime/ConnectionList/00000000/Recorder/Name"), "Gate");
    EXPECT_EQ(TreeValue("Instance/Runtime/ConnectionList/00000002/Cameras"), 7);
}

TEST_F(ExternalEvents, TrackByNameFallsBackToBlankAndDashForms)
{
    // "Gamma" matches exactly and gets 13, not the 14 of " Gamma". "Alpha" is found as " Alpha"
    // with a blank put in front, and "Beta" as "-eta" with its first letter replaced by a dash.
    // "Delta" matches no form and gives -1, yet the split is still set up for a track.
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {{"Gamma", 13}, {"Alpha", 11}, {"Beta", 12}, {"Delta", -1}};
    for (const auto& c : cases) {
        peer(std::string("'1:-1:Gate:") + c.name + ":3'");
        EXPECT_EQ(TreeValue(SplitPath(3, "Connection/TrackID")), c.id) << c.name;
        EXPECT_EQ(TreeValue(SplitPath(3, "Mode")), 1) << c.name;
        // Camera -1 in the event asks for all cameras, which sets the lower 24 bits of the mask.
        EXPECT_EQ(TreeValue(SplitPath(3, "Cameras")), 0xFFFFFF) << c.name;
        EXPECT_EQ(TreeValue(SplitPath(3, "Command")), 8) << c.name;
    }
    EXPECT_EQ(splits.GetCurrentIndex(), 3);
}

// Calls the handler directly instead of draining, to see what a single call takes from the queue.
// Of the two notifies the first is dropped and the second carried out, and the live event behind
// them must stay for the next call.
TEST_F(ExternalEvents, ARunOfForeignNotifiesEndsAsOneEvent)
{
    // All three records must be in the queue before the event loop runs, otherwise the notifies
    // could be handled one by one and there would be no run to shorten.
    CNotificationRecord first = event(6);
    queue(first);
    queue(first);
    CNotificationRecord live = event(2);
    live.recorderName = "Gate";
    queue(live);
    frame->OnExternalControlEvent();
    // Three records went in and one is left. Its code 2 shows that the call stopped at the live
    // event instead of swallowing it with the notifies.
    EXPECT_EQ(blocks->notification().GetCount(), 1);
    EXPECT_EQ(blocks->notification().PeekEventCode(0), 2);
    EXPECT_EQ(sdk.count("removed Foreign Notify"), 1);
    EXPECT_EQ(sdk.count("eOxCE_ForeignNotify"), 1);
    frame->OnExternalControlEvent();
    EXPECT_EQ(blocks->notification().GetCount(), 0);
    EXPECT_EQ(text(SplitPath(0, "Connection/Name")), "Gate");
    drain(); // the posted messages find an empty queue
}

TEST_F(ExternalEvents, HotKeysByKeyword)
{
    // The keyword alone does not decide: FILTER presses button 135 in normal and backup mode but
    // does nothing in search mode. An unknown keyword is ignored.
    const struct {
        const char* keyword;
        int32_t mode;
        std::vector<std::string> calls;
    } cases[] = {
        {"NOSUCHKEY", kModeBackup, {}},
        {"FILTER", kModeNormal, {"backup 135"}},
        {"FILTER", kModeBackup, {"backup 135"}},
        {"FILTER", kModeSearch, {}},
    };
    for (const auto& c : cases) {
        panels.calls.clear();
        // The hot key acts by the mode of the current split, so the mode is set before the event
        // is queued.
        splits.GetCurrentSplit()->operationMode = c.mode;
        CNotificationRecord r = event(12);
        r.SetArgText(c.keyword);
        queue(r);
        drain();
        EXPECT_EQ(panels.calls, c.calls) << c.keyword << " " << c.mode;
    }
}

TEST_F(ExternalEvents, CameraDirectionsNeedCameraControlAndMapToButtons)
{
    // Split 1 shows camera 1 of Gate, whose command file is set.
    {
        Lock lock(tree());
        findNodeByPath(tree().root(), SplitPath(1, "Connection/Name").c_str())->setText("Gate");
    }
    setI(SplitPath(1, "State"), 1);
    setI(SplitPath(1, "Mode"), 0);
    // The command file is loaded before the button is pressed. Direction 10 has no button, so only
    // the load remains, and camera 0 fails the camera control check before anything is loaded.
    const struct {
        int camera;
        int32_t direction;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 2, {"load", "camera 142"}},
        {1, 9, {"load", "camera 147"}},
        {1, 10, {"load"}},
        {0, 2, {}}, // camera 0 has no command file
    };
    for (const auto& c : cases) {
        panels.calls.clear();
        // Mode is 0, so the value is the plain camera number and decides which camera's command
        // file counts.
        setI(SplitPath(1, "Cameras"), c.camera);
        splits.SelectSplit(1);
        CNotificationRecord r = event(14, 1);
        // Arguments are written by byte offset. The direction lies at 212.
        r.SetArgInt(212, c.direction);
        r.SetArgInt(216, 1);
        queue(r);
        drain();
        EXPECT_EQ(panels.calls, c.calls) << c.direction;
    }
}

TEST_F(ExternalEvents, SplitHandleThatIsNoWindowIsLogged)
{
    CNotificationRecord r = event(28, 4);
    // The number carries the window handle. No window has this one, so the split must stay inside
    // the program.
    r.number = 0x7fffff;
    queue(r);
    drain();
    EXPECT_TRUE(sdk.has("eOxCE_SetSplitHandle invalid handle"));
    EXPECT_FALSE(splits.IsShownOutside(4));
}

TEST_F(ExternalEvents, MalformedSplitsAndUnknownCodesDoNoHarm)
{
    const int before = splits.GetCurrentIndex();
    // None of these codes is known, and the split of 100 is invalid too, so neither part may
    // change the current split.
    for (int code : {0, 31, 999, -5}) {
        CNotificationRecord r = event(code, 100);
        queue(r);
    }
    // Code 15 is valid here, so that only the range check on the split can stop the event.
    CNotificationRecord wild = event(15);
    wild.hasSplit = 1;
    wild.split = 100; // outside 0-31: no split
    queue(wild);
    drain();
    EXPECT_EQ(splits.GetCurrentIndex(), before);
    // A good event straight after the bad ones shows that they did not leave the queue stuck.
    CNotificationRecord single = event(15, 5);
    queue(single);
    drain();
    EXPECT_EQ(splits.GetCurrentIndex(), 5);
}

TEST_F(ExternalEvents, WindowModeRelayAndInfoWindowRegistration)
{
    CNotificationRecord mode = event(8);
    mode.arg[1] = 1;
    // The offsets come to 216, 220, 224 and 228, the places of x, y, width and height. All are -1
    // here, so the event gives no position or size.
    for (int offset : {4, 8, 12, 16})
        mode.SetArgInt(offset + 212, -1);
    queue(mode);
    drain();
    EXPECT_TRUE(frame->fullView());
    EXPECT_TRUE(sdk.has("eOxCE_SetOxlenMode fullView (1)"));
    // In full view the next event leaves the window above the others.
    queue(event(7));
    drain();
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);

    CNotificationRecord reg = event(19);
    // The number of the record is what gets registered. The test's own process id serves as the
    // value, and the list must hold exactly this one entry.
    reg.number = static_cast<int32_t>(getpid());
    queue(reg);
    drain();
    EXPECT_EQ(info.windows(), std::vector<int32_t>{static_cast<int32_t>(getpid())});
}

TEST_F(ExternalEvents, CameraNameGoesToTheSplitTitle)
{
    CPictureOutput picture;
    splits.GetSplit(6)->SetPicture(&picture);
    CNotificationRecord r = event(30);
    r.hasSplit = 1;
    // For this event the split is read from offset 236, where 6 is written, and not from the split
    // field that the other events use.
    r.SetArgInt(236, 6);
    r.recorderName = "Door";
    r.flag = 1;
    queue(r);
    drain();
    EXPECT_TRUE(sdk.has("eOxCE_SetCameraNameExternal Split 6 Flag 1 Name Door"));
    EXPECT_EQ(picture.titleSet, 1);
    EXPECT_EQ(std::string(picture.titleText.c_str()), "Door");
    EXPECT_EQ(picture.titleChanged, 1);
    CNotificationRecord bad = r;
    // 77 is no split, so the log shows -1 instead of the raw number.
    bad.SetArgInt(236, 77);
    queue(bad);
    drain();
    EXPECT_TRUE(sdk.has("eOxCE_SetCameraNameExternal Split -1 Flag 1 Name Door"));
    // The split holds a pointer to the local picture. It must let go before the test returns,
    // because the frame and the splits are torn down after the picture is gone.
    splits.GetSplit(6)->SetPicture(nullptr);
}

} // namespace

// A split is shown only in a window that exists on the X11 display.
TEST(X11Windows, OnlyExistingWindowsCount)
{
    EXPECT_FALSE(oxp::x11WindowExists(0));
    // Without X11 every handle counts as missing, even one that looks plausible. The rest needs a
    // real display, and the skip leaves the test at this point.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        EXPECT_FALSE(oxp::x11WindowExists(0x400001));
        GTEST_SKIP() << "no X11 display";
    }
    QWidget window;
    window.show();
    // Asking for the id makes Qt create the native window if there is none yet, so the handle
    // exists on the display when it is checked.
    const auto id = static_cast<uint32_t>(window.winId());
    EXPECT_TRUE(oxp::x11WindowExists(id));
    EXPECT_FALSE(oxp::x11WindowExists(0x7ffffff0u));
}

namespace {

// Returns what the peer prints, or an empty string if it cannot be started. Unlike peer(), it
// neither checks the exit code nor runs the event loop.
std::string peerOutput(const std::string& args)
{
    const std::string command = std::string(OXLEN_CONTROL_PEER_PROGRAM) + " " + args;
    FILE* f = popen(command.c_str(), "r");
    if (!f)
        return {};
    std::string out;
    char buffer[512];
    // A line longer than the buffer arrives in several pieces, which the appending puts together
    // again.
    while (std::fgets(buffer, sizeof buffer, f))
        out += buffer;
    pclose(f);
    return out;
}

} // namespace

// Yard is added to the tree behind the back of the published lists, so its absence or presence in
// the dump shows whether they were written again.
TEST_F(ExternalEvents, ParticipantChangesOfKindTwoRepublishTheLists)
{
    {
        Lock lock(tree());
        CTreeNode* yard = tree().createChild(findNodeByPath(tree().root(), "Programm/RecorderList"), "Yard");
        ASSERT_NE(yard, nullptr);
        yard->findChild("Name")->setText("Yard");
    }
    // A kind 1 participant only repaints: the list stays as published.
    peer("--kind 1");
    const std::string before = peerOutput("--dump");
    EXPECT_NE(before.find("[Gate]"), std::string::npos) << before;
    EXPECT_EQ(before.find("[Yard]"), std::string::npos) << before;
    peer("--kind 2");
    // After the kind 2 participant the same dump must contain Yard, although the tree has not
    // changed since the first dump.
    EXPECT_NE(peerOutput("--dump").find("[Yard]"), std::string::npos);
}

TEST_F(ExternalEvents, LiveEventWithoutAFreeSplitDoesNothing)
{
    // With this mode and every split busy, the live event finds no place. Even split 4, which it
    // names itself, must not be taken over.
    setI("Programm/Configuration/ForeignProgramms/Mode", 2);
    for (int i = 0; i < kSplitWindowCount; ++i)
        setI(SplitPath(i, "State"), 1);
    splits.SelectSplit(9);
    peer("'2:0:Gate::4'");
    EXPECT_EQ(text(SplitPath(4, "Connection/Name")), "");
    EXPECT_EQ(splits.GetCurrentIndex(), 9);
    EXPECT_FALSE(sdk.has("##### ConnectToRecorder: Gate (pr=0)"));
}

TEST_F(ExternalEvents, UnknownRecorderShowsTheFailureAndChangesNothing)
{
    oxtest::Boxes boxes;
    // The name contains printf directives. They must appear unchanged in the message, which fails
    // if the name is ever used as a format string.
    peer("'2:0:Nowhere%n%s'");
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Aufschaltung fehlgeschlagen!\nRecorder Nowhere%n%s wurde nicht gefunden.");
    EXPECT_EQ(text(SplitPath(0, "Connection/Name")), "");
}

TEST_F(ExternalEvents, PresetEventAppliesTheNamedPreset)
{
    // Layout 2 and split 3 are the state to be stored. Both are changed after storing, so only
    // applying the preset can bring them back.
    splits.SetLayout(2, false);
    splits.SelectSplit(3);
    {
        Lock lock(tree());
        ASSERT_NE(tree().createChild(findNodeByPath(tree().root(), "Programm/PreSetsList"), "Night"), nullptr);
    }
    frame->StorePreset(findNodeByPath(tree().root(), "Programm/PreSetsList/Night"));
    splits.SetLayout(0, false);
    splits.SelectSplit(0);
    // Only Night is created here. The event for Day is logged by name as well, and Night is
    // carried out after it.
    for (const char* name : {"Day", "Night"}) {
        CNotificationRecord r = event(3);
        r.SetArgText(name);
        queue(r);
        drain();
    }
    EXPECT_TRUE(sdk.has("eOxCE_Preset (Day)"));
    EXPECT_EQ(splits.layoutType(), 2);
    EXPECT_EQ(splits.GetCurrentIndex(), 3);
}

TEST_F(ExternalEvents, RelayEventSwitchesTheRelayOfTheGivenSplit)
{
    {
        Lock lock(tree());
        findNodeByPath(tree().root(), SplitPath(1, "Connection/Name").c_str())->setText("Gate");
        // The relays get the IDs 40 and 41, which differ from their positions 0 and 1, so a mix-up
        // of the two would show.
        for (int i = 0; i < 2; ++i) {
            CTreeNode* relay = tree().createNumberedChildByPath("Programm/RecorderList/Gate/RelaisList", i);
            ASSERT_NE(relay, nullptr);
            relay->findChild("ID")->setInt(40 + i);
        }
    }
    setI(SplitPath(1, "State"), 1);
    CNotificationRecord r = event(18, 1);
    r.SetArgInt(212, 1);
    r.SetArgInt(216, 1);
    queue(r);
    drain();
    EXPECT_EQ(splits.GetCurrentIndex(), 1);
    // The event gives position 1 in the relay list, and the split receives the ID found there, 41.
    // The event also makes split 1 the current one.
    EXPECT_EQ(TreeValue(SplitPath(1, "MoxialData/RelaisID")), 41);
    EXPECT_EQ(TreeValue(SplitPath(1, "MoxialData/RelaisSet")), 1);
}

TEST_F(ExternalEvents, SelectionEventsAddSplitsAndDisconnectThem)
{
    splits.SetLayout(2, false);
    splits.SelectSplit(0);
    CNotificationRecord add = event(26);
    // The number is a bit mask of splits: 0x6 sets bits 1 and 2. Together with split 0, selected
    // before, that makes three.
    add.number = 0x6; // splits 1 and 2
    queue(add);
    drain();
    EXPECT_EQ(splits.selectedCount(), 3);
    // The close event names split 7, which was not selected. It becomes the current split and the
    // only selected one, so the earlier selection of three is dropped.
    CNotificationRecord close = event(16, 7);
    queue(close);
    drain();
    EXPECT_EQ(splits.GetCurrentIndex(), 7);
    EXPECT_EQ(splits.selectedCount(), 1);
    EXPECT_TRUE(sdk.has("eOxCE_CloseConnection"));
}

// An alarm from a recorder behind the dial-up line keeps the line for that
// recorder, and its live connection may time out early; a line kept for
// another recorder, a recorder without dial-up, an event without the alarm
// flag or a Zentrix connection leave the line and the time-out alone.
TEST_F(ExternalEvents, AlarmFromADialUpRecorderReservesTheLine)
{
    // Going by the rows, Zentrix differs only in the time-out: the line is still reserved for
    // Gate, but mightBeShortTimeOut stays 0.
    const struct {
        const char* what;
        bool alarm;
        int32_t dialUp;
        const char* heldFor;
        int32_t preferZentrix;
        bool reserved;
        int32_t shortTimeOut;
    } cases[] = {
        {"alarm over dial-up", true, 1, "", 0, true, 1},
        {"no alarm", false, 1, "", 0, false, 0},
        {"no dial-up", true, 0, "", 0, false, 0},
        {"line held for another", true, 1, "Yard", 0, false, 0},
        {"line held for it", true, 1, "Gate", 0, true, 1},
        {"Zentrix", true, 1, "", 1, true, 0},
    };
    for (const auto& c : cases) {
        // The frame never receives this object, so the two meet only through state shared beyond
        // it. A reservation must not last from one case to the next: the second row expects none
        // for Gate although the first row made one.
        CRasLink link{tree()};
        if (*c.heldFor) {
            ASSERT_TRUE(link.reserve(c.heldFor));
        }
        setI("Programm/RecorderList/Gate/RemoteConnection/isActive", c.dialUp);
        setI("Programm/RecorderList/Gate/Zentrix/PreferZentrix", c.preferZentrix);
        // Reset for each case, because a 1 left by an earlier row would hide a missing or wrong
        // write.
        setI(SplitPath(2, "Connection/mightBeShortTimeOut"), 0);
        CNotificationRecord r = event(2, 2);
        r.recorderName = "Gate$$";
        r.number = 0;
        r.flag = c.alarm ? 1 : 0;
        queue(r);
        drain();
        EXPECT_EQ(text(SplitPath(2, "Connection/Name")), "Gate") << c.what;
        EXPECT_EQ(link.isReserved() && link.recorderName() == "Gate", c.reserved) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(2, "Connection/mightBeShortTimeOut")), c.shortTimeOut) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(2, "View/IconFlags")), c.alarm ? 5 : 0) << c.what;
        // Cleared again because the next row may have no alarm and then expects 0 instead of 5.
        setI(SplitPath(2, "View/IconFlags"), 0);
    }
}

// Events 4 and 5 select the split and open the mirror or the shoot track from
// its configured path, as commands 169 and 170 do: with the track's right,
// and not while the split makes a backup.
TEST_F(ExternalEvents, MirrorAndShootEventsOpenTheStoredTrackInTheirSplit)
{
    oxtest::Boxes boxes;
    {
        Lock lock(tree());
        findNodeByPath(tree().root(), "Programm/Configuration/Mirror/Path")->setText("/media/mirror");
        findNodeByPath(tree().root(), "Programm/Configuration/Shoot/Path")->setText("/media/shoot");
        for (const char* rights : {"Programm/Security/RightsList", "Runtime/CurrentUser/RightsList"})
            ASSERT_NE(tree().createChild(findNodeByPath(tree().root(), rights), "Recht - Mitschnittspur oeffnen"),
                      nullptr);
    }
    // The split is selected in every row, even if nothing opens. The missing right for the shoot
    // track leaves the medium empty without a message box, while the running backup brings up one
    // box.
    const struct {
        int code;
        int split;
        bool backup;
        const char* line;
        int selected;
        const char* medium;
        size_t boxes;
    } cases[] = {
        {4, 3, false, "eOxCE_TrackMirror (3)", 3, "/media/mirror", 0},
        {5, 4, false, "eOxCE_TrackShoot (4)", 4, "", 0}, // no right for the shoot track
        {4, 6, true, "eOxCE_TrackMirror (6)", 6, "", 1},
        {4, 9, false, "eOxCE_TrackMirror (9)", 9, "/media/mirror", 0},
    };
    splits.GetSplit(9)->operationMode = kModeZentrixTrack; // opening sets the normal mode
    for (const auto& c : cases) {
        boxes.texts.clear();
        if (c.backup) {
            // A split that makes a backup needs both the mode and the DoBackup value in the tree,
            // and the refused event must leave the mode as it is.
            splits.GetSplit(c.split)->operationMode = kModeBackup;
            setI(SplitPath(c.split, "Backup/DoBackup"), 1);
        }
        queue(event(c.code, c.split));
        drain();
        EXPECT_TRUE(sdk.has(c.line)) << c.line;
        EXPECT_EQ(splits.GetCurrentIndex(), c.selected) << c.line;
        EXPECT_EQ(text(SplitPath(c.split, "LocalMedium")), c.medium) << c.line;
        // An opened medium puts the split into state 2; a refused one leaves it at 0.
        EXPECT_EQ(TreeValue(SplitPath(c.split, "State")), *c.medium ? 2 : 0) << c.line;
        EXPECT_EQ(boxes.texts.size(), c.boxes) << c.line;
    }
    EXPECT_EQ(splits.GetSplit(9)->operationMode, kModeNormal);
    EXPECT_EQ(splits.GetSplit(6)->operationMode, kModeBackup);

    // Without a split in the record and without a foreign split nothing opens.
    setI("Programm/Configuration/ForeignProgramms/Mode", 2);
    for (int i = 0; i < kSplitWindowCount; ++i)
        setI(SplitPath(i, "State"), 1);
    // The record names no split and all are busy, so the log shows -1 and split 9 from the last
    // case stays current.
    queue(event(4));
    drain();
    EXPECT_TRUE(sdk.has("eOxCE_TrackMirror (-1)"));
    EXPECT_EQ(splits.GetCurrentIndex(), 9);
}

// Event 1 writes the track request into the split's folder and announces
// what the communication thread acts on; a recording observer sees it.
TEST_F(ExternalEvents, TrackEventWritesAndAnnouncesTheTrackRequest)
{
    const int64_t when = 13'300'000'000'000; // ms since 1601
    // Cameras become mask bits: camera 2 gives 1 << 2 = 4, camera 0 gives 1, camera -1 gives all
    // 24 bits, and camera 30 lies beyond them and gives 0. The command is 11 when a time is given
    // and 8 when it is not. A track ID of -1 makes the name decide, so "Beta" finds "-eta" with ID
    // 12.
    const struct {
        const char* what;
        int32_t trackId;
        const char* trackName;
        int32_t camera;
        int64_t time;
        bool sameRecorder;
        int32_t preferZentrix;
        int32_t wantTrack;
        int32_t wantCameras;
        int32_t wantCommand;
        const char* line;
    } cases[] = {
        {"by id at a time", 12, "", 2, when, false, 0, 12, 4, 11, "eOxCE_Track Track TrackID (12)"},
        {"by name, all cameras", -1, "Gamma", -1, 0, false, 0, 13, 0xFFFFFF, 8, "eOxCE_Track Track by name (Gamma)"},
        {"camera out of range", 12, "", 30, 0, false, 0, 12, 0, 8, "eOxCE_Track Track TrackID (12)"},
        {"same recorder", 13, "", 0, 0, true, 0, 13, 1, 8, "eOxCE_Track Track TrackID (13)"},
        {"Zentrix", -1, "Beta", 1, when, false, 1, 12, 2, 11, "eOxCE_Track Track by name (Beta)"},
    };
    for (const auto& c : cases) {
        setI("Programm/RecorderList/Gate/Zentrix/PreferZentrix", c.preferZentrix);
        // For the same recorder the split must look connected to Gate before the event arrives. In
        // the other rows it is free and has no name.
        setI(SplitPath(7, "State"), c.sameRecorder ? 1 : 0);
        {
            Lock lock(tree());
            findNodeByPath(tree().root(), SplitPath(7, "Connection/Name").c_str())->setText(c.sameRecorder ? "Gate" : "");
            findNodeByPath(tree().root(), SplitPath(7, "Zentrix/TrackToOpen").c_str())->setText("");
        }
        oxtest::Recorder rec;
        {
            // Attached after the preparations above, so the recorder holds what the event
            // announces and not what the test wrote.
            Lock lock(tree());
            tree().attachObserver(tree().root(), &rec, true, nullptr, "track event test");
        }
        CNotificationRecord r = event(1, 7);
        r.recorderName = "Gate";
        r.trackName = c.trackName;
        r.trackId = c.trackId;
        r.number = c.camera;
        r.time = c.time;
        queue(r);
        drain();
        {
            Lock lock(tree());
            // The observer is local to this pass and has to be removed before it is destroyed, or
            // the tree would keep a dangling pointer.
            tree().removeInterface(&rec);
        }
        const bool zentrix = c.preferZentrix != 0;
        EXPECT_TRUE(sdk.has(c.line)) << c.what;
        // The detail words of the connect: wanted and chosen split, Zentrix,
        // camera and time.
        EXPECT_TRUE(sdk.has("eOxCE_Live or eOxCE_Track Recorder (Gate) wanted Split (7)")) << c.what;
        EXPECT_TRUE(sdk.has("eOxCE_Track in Split (7) Recorder (Gate) Zentrix (" + std::to_string(zentrix ? 1 : 0) +
                            ")"))
            << c.what;
        EXPECT_TRUE(sdk.has("eOxCE_Track Track camera (" + std::to_string(c.camera) + ")")) << c.what;
        // A time of 0 is no date but asks for the last position, and the log says so.
        if (c.time == 0) {
            EXPECT_TRUE(sdk.has("eOxCE_Track Track time (last)")) << c.what;
        } else {
            const CTimeStamp at(c.time);
            EXPECT_TRUE(sdk.has("eOxCE_Track Track time (" + at.formatDate(0).str() + " " + at.formatTime(true).str() +
                                ")"))
                << c.what;
        }
        EXPECT_EQ(TreeValue(SplitPath(7, "Connection/TrackID")), c.wantTrack) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "Cameras")), c.wantCameras) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "Mode")), 1) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "useDB")), 0) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "TrackPlayerAccess")), zentrix ? 1 : 0) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "TrackInfo/TimePosition"), true), c.time) << c.what;
        EXPECT_EQ(TreeValue(SplitPath(7, "TrackMaxTime"), true), 0) << c.what;
        EXPECT_EQ(splits.GetSplit(7)->operationMode, zentrix ? kModeZentrix : kModeNormal) << c.what;
        // The command is checked on the announcement, because that is what the receiving thread
        // acts on.
        const oxtest::Seen* command = rec.last("7:Command");
        ASSERT_NE(command, nullptr) << c.what;
        EXPECT_EQ(command->i, c.wantCommand) << c.what;
        for (const char* path : {"7:Cameras", "7:Mode", "7:TrackMinTime", "7:TrackMaxTime", "7:Connection/TrackID",
                                 "7:TrackInfo/TimePosition", "7:View/DenoiseOperation/Command",
                                 "7:View/DenoiseOperation/StrengthAdjust"})
            EXPECT_TRUE(rec.announced(path)) << c.what << " " << path;
        // The search filter is announced only when the split was already connected to this
        // recorder.
        EXPECT_EQ(rec.announced("7:SearchFilter"), c.sameRecorder) << c.what;
        const oxtest::Seen* strength = rec.last("7:View/DenoiseOperation/StrengthAdjust");
        ASSERT_NE(strength, nullptr) << c.what;
        EXPECT_EQ(strength->d, -1.0) << c.what;
        // Zentrix gets the name as the event gave it, "Beta", and not the stored form "-eta".
        // Without Zentrix the field stays empty.
        EXPECT_EQ(text(SplitPath(7, "Zentrix/TrackToOpen")), zentrix ? c.trackName : "") << c.what;
        if (zentrix) {
            EXPECT_EQ(TreeValue(SplitPath(7, "Zentrix/SetCameras")), c.wantCameras) << c.what;
            EXPECT_EQ(TreeValue(SplitPath(7, "Zentrix/SetTrackTimePos"), true), c.time) << c.what;
        }
    }
}

// Event 2 by the configured record mode: the first picture into the shoot
// track of this split alone, and the compression level of live connections.
TEST_F(ExternalEvents, LiveEventShootsTheFirstPictureByTheRecordMode)
{
    setI("Programm/Configuration/ForeignProgramms/Quality", 3);
    // Shoot is a mask of splits: for split 11 it must be exactly 1 << 11 = 2048, so no other split
    // takes part.
    const struct {
        int32_t recordMode;
        int32_t shoot;
    } cases[] = {{0, 0}, {1, 1 << 11}};
    for (const auto& c : cases) {
        setI("Programm/Configuration/ForeignProgramms/RecordMode", c.recordMode);
        // Both values are reset before each event, so that the checks see what this event wrote.
        setI("Runtime/General/Tracks/Shoot", 0);
        setI("Runtime/General/Tracks/bShootNextPicture", 0);
        peer("'2:1:Gate::11'");
        EXPECT_EQ(TreeValue(SplitPath(11, "Live/Quality")), 3) << c.recordMode;
        EXPECT_EQ(TreeValue("Runtime/General/Tracks/Shoot"), c.shoot) << c.recordMode;
        EXPECT_EQ(TreeValue("Runtime/General/Tracks/bShootNextPicture"), c.shoot ? 1 : 0) << c.recordMode;
    }
}

// Another process appends far more events than the program's message socket
// holds wake-ups for, as fast as the queue takes them: none waits for the
// other (the wake-up is sent after the queue's mutex is released, and never
// blocks), the GUI thread keeps running, and every event is carried out in
// order because each wake-up takes the queue until it is empty.
TEST_F(ExternalEvents, AFloodOfEventsIsTakenInOrderWhileTheWindowKeepsRunning)
{
    constexpr int kEvents = 200;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        // The thread attaches its own object to the shared queue, as another process would,
        // instead of using the fixture's.
        COxlenNotification other;
        // If attaching fails, sent stays false. The loop below then runs into its time limit and
        // the assertion on sent reports it.
        if (!other.Attach(3, 0))
            return;
        for (int i = 0; i < kEvents; ++i) {
            // The split number wraps around at kSplitWindowCount, so neighbouring events differ
            // and a swapped pair shows in the log.
            CNotificationRecord r = event(15, i % kSplitWindowCount);
            // Append refuses a record while the queue is full. Trying again until the GUI thread
            // has made room ensures that no event is lost on the sending side.
            while (!other.Append(r))
                std::this_thread::yield();
        }
        sent = true;
    });
    const std::string prefix = "eOxCE_SetSingleSelection (";
    QElapsedTimer guard;
    guard.start();
    // A guard against a hang, not a speed bound. The timer must fire too: a
    // frame blocked by the flood would never let it.
    while (!(sent && sdk.count(prefix) == kEvents && ticks > 0) && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The join comes before the assertions: one that fails leaves the test at once, and destroying
    // a thread that is still joinable ends the whole program.
    sender.join();
    ASSERT_TRUE(sent);
    ASSERT_EQ(sdk.count(prefix), kEvents);
    std::vector<std::string> expected;
    for (int i = 0; i < kEvents; ++i)
        expected.push_back(prefix + std::to_string(i % kSplitWindowCount) + ")");
    // Comparing the full list catches lost, doubled and reordered events, where the count alone
    // could miss a loss made up for by a duplicate.
    EXPECT_EQ(sdk.lines(prefix), expected);
    EXPECT_EQ(blocks->notification().GetCount(), 0);
    EXPECT_GT(ticks, 0);
}

// The control peer queues 40 events in one call while nobody takes them:
// its wake-ups beyond what the socket holds are dropped instead of
// blocking the peer, and the frame then takes all 40.
TEST_F(ExternalEvents, ControlPeerQueuesMoreEventsThanTheSocketHoldsWakeUps)
{
    std::string events;
    // Recorder and track stay empty, so each event is code 15 and a split number. All go into one
    // command line, and the GUI thread waits for that process to end, which is why nobody takes
    // events meanwhile.
    for (int i = 0; i < 40; ++i)
        events += " 15:0:::" + std::to_string(i % kSplitWindowCount);
    peer(events);
    EXPECT_EQ(sdk.count("eOxCE_SetSingleSelection ("), 40);
    // The events ran in order, so the split of the last one, number 39, is the current one.
    EXPECT_EQ(splits.GetCurrentIndex(), 39 % kSplitWindowCount);
}

// Event 8 with absurd sizes: the frame stays on the screens and the
// process does not grow with the asked size.
TEST_F(ExternalEvents, WindowModeWithAbsurdSizesStaysOnTheScreens)
{
    // The united rectangle of all screens is the area the frame may cover.
    QRect screens;
    for (QScreen* s : QGuiApplication::screens())
        screens |= s->geometry();
    const int64_t before = oxtest::residentBytes();
    // The values reach the limits of 32 bits, where adding a position and a size could overflow,
    // and include sizes of zero and below. After each of them the frame must still have a positive
    // width and height.
    const struct {
        bool borderless;
        int32_t x, y, cx, cy;
    } cases[] = {
        {true, 0, 0, 2147483647, 2147483647},
        {true, 0, 0, 2147483000, 2147483000},
        {false, 0, 0, 2147483647, 2147483647},
        {true, 2147483647, -2147483647, 0, 0},
        {true, 5, 5, -7, 300},
    };
    for (const auto& c : cases) {
        CNotificationRecord mode = event(8);
        mode.arg[1] = c.borderless ? 1 : 0;
        // Position and size lie one after another in 4-byte steps from offset 216.
        mode.SetArgInt(216, c.x);
        mode.SetArgInt(220, c.y);
        mode.SetArgInt(224, c.cx);
        mode.SetArgInt(228, c.cy);
        queue(mode);
        drain();
        // Paints at once, so any memory that depends on the frame size is really used before the
        // process size is compared.
        frame->repaint();
        QCoreApplication::processEvents();
        const QRect g = frame->geometry();
        // A borderless frame must lie completely on the screens. One with a border may reach
        // beyond them, but its width is limited to that of the screens or to kFrameMinWidth if
        // that is larger.
        EXPECT_TRUE(screens.contains(g) || (!c.borderless && g.width() <= std::max(screens.width(), kFrameMinWidth)))
            << c.cx << " x " << c.cy << ": " << g.x() << "," << g.y() << " " << g.width() << " x " << g.height();
        EXPECT_GT(g.width(), 0);
        EXPECT_GT(g.height(), 0);
    }
    // A picture of the asked size alone would be gigabytes.
    EXPECT_LT(oxtest::residentBytes() - before, int64_t{256} << 20);
}

}  // namespace external_events_test
