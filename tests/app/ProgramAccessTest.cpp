// The real program against what another local process or a restricted user
// can do: shared mutex objects cut short by another process, and the export
// command reached by its hot key and by a control event.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <functional>

#include "platform/kernel/SharedMapping.h"
#include "tests/app/ProgramFixture.h"

namespace program_access_test {

using namespace oxprog;

namespace {

// Cuts the shared object `name` of the data folder in use to nothing, as
// another process of the same user can.
::testing::AssertionResult cutSharedObject(const std::string& name)
{
    const std::string object = oxp::sharedObjectName(name);
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0)
        return ::testing::AssertionFailure() << object << " does not exist";
    struct stat st {};
    const bool cut = fstat(fd, &st) == 0 && st.st_size > 0 && ftruncate(fd, 0) == 0;
    close(fd);
    if (!cut)
        return ::testing::AssertionFailure() << object << " was not cut";
    return ::testing::AssertionSuccess();
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

constexpr char kRefused[] = "its mutex object was made smaller";

} // namespace

// Another process cuts the mutex objects of the running program's shared
// blocks: each lock is refused with a trace instead of ending the program
// with SIGBUS, events still arrive, and SIGTERM ends it with status 0 and
// its settings saved.
TEST_F(Program, SharedMutexesCutByAnotherProcessLeaveTheProgramRunning)
{
    oxtest::ScopedDataHome data;
    Child app({programPath(), "/wndtrace"}, env({{"OXLEN_HOME", data.path().string()}}), log("cut.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string peer = "OXLEN_HOME='" + data.path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;

    // Each stage cuts objects, then sends events that make the program lock
    // them: a layout writes the information block, a participant of kind 2
    // makes it publish the recorder and preset lists, and any event takes
    // the queue's mutex.
    const struct {
        const char* name;
        std::vector<const char*> objects;
        const char* events;
        size_t refusals; // locks refused after this stage, at least
    } stages[] = {
        {"information block", {"OxlenInfoMutex"}, "12:0::::BUTTONSPLITONE", 1},
        {"lists", {"OxRLM", "OxSHM_PRESETLIST_MUTEX"}, "--kind 2 12:0::::BUTTONSPLITFOUR", 3},
        {"event queue", {"OxPGMutex"}, "12:0::::BUTTONSPLITNINE", 4},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.name);
        for (const char* object : s.objects)
            ASSERT_TRUE(cutSharedObject(object));
        ASSERT_EQ(oxtest::runCommand(peer + " " + s.events + " > /dev/null"), 0);
        const auto end = Clock::now() + std::chrono::seconds(10) * oxtest::waitFactor();
        while (count(app.output(), kRefused) < s.refusals && app.running() && Clock::now() < end)
            app.waitForOutput(kRefused, 200, app.output().rfind(kRefused) + 1);
        ASSERT_TRUE(app.running()) << app.output();
        EXPECT_GE(count(app.output(), kRefused), s.refusals) << app.output();
    }
    // The first two stages' events were carried out.
    EXPECT_NE(app.output().find("Layout 0: split area"), std::string::npos) << app.output();

    const std::filesystem::path settings = data.path() / "ProgramData.bin";
    std::error_code ignored;
    std::filesystem::remove(settings, ignored);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    EXPECT_TRUE(std::filesystem::exists(settings)) << "settings saved at the end";
    EXPECT_GT(std::filesystem::file_size(settings, ignored), 0u);
}

// Under the usual umask 022, in a data folder that does not exist yet, the
// program makes the folder, its parent and Tracks/ readable by the user only,
// and its settings file too.
TEST_F(Program, AFreshDataFolderIsPrivateUnderUmask022)
{
    const mode_t previous = ::umask(022);
    const std::filesystem::path data = home.path() / "site" / "OxlenME";
    Child app({programPath(), "/wndtrace"}, env({{"OXLEN_HOME", data.string()}}), log("modes.txt"));
    ::umask(previous);
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    app.signal(SIGTERM);
    ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    const struct {
        std::filesystem::path path;
        unsigned mode;
    } made[] = {{home.path() / "site", 0700}, {data, 0700}, {data / "Tracks", 0700}, {data / "ProgramData.bin", 0600}};
    for (const auto& m : made) {
        struct stat st {};
        ASSERT_EQ(::stat(m.path.c_str(), &st), 0) << m.path;
        EXPECT_EQ(st.st_mode & 0777, m.mode) << m.path;
    }
}

namespace {

// The program on an X server as the user "Wache", who may print but, unless
// `mayExport`, not export; split 0 plays track 2 of the playback peer and
// shows its first picture. F8 is bound to "Exportieren", F9 to the one-split
// layout.
class ProgramRestrictedUser : public Program {
protected:
    void start(bool mayExport, const char* traceName)
    {
        data = std::make_unique<oxtest::ScopedDataHome>();
        int port = 0;
        recorder = startPlaybackRecorder(port);
        ASSERT_NE(port, 0) << recorder->output();
        saveLivePreset(
            [](CTreeNode* split) {
                findNodeByPath(split, "Mode")->setInt(1);
                findNodeByPath(split, "TrackInfo/ID")->setInt(2);
            },
            [mayExport](CTreeNode*) {
                CDataTree& tree = CDataTree::instance();
                CTreeNode* group = tree.createChildByPath("Programm/Security/GroupList", "Wache");
                ASSERT_NE(group, nullptr);
                ASSERT_NE(tree.createChild(group->findChild("RightsList"), "Recht - Drucken"), nullptr);
                if (mayExport) {
                    ASSERT_NE(tree.createChild(group->findChild("RightsList"), "Recht - In Datei exportieren"), nullptr);
                }
                CTreeNode* user = tree.createChildByPath("Programm/Security/UserList", "Wache");
                ASSERT_NE(user, nullptr);
                user->findChild("Password")->setText("w");
                ASSERT_NE(tree.createChild(user->findChild("GroupList"), "Wache"), nullptr);
                CTreeNode* root = tree.root();
                findNodeByPath(root, "Programm/Configuration/AutoLogin/IsActive")->setInt(1);
                findNodeByPath(root, "Programm/Configuration/AutoLogin/Name")->setText("Wache");
                findNodeByPath(root, "Programm/Configuration/AutoLogin/Password")->setText("w");
                ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 205, 0x77 /* F8 */, 0));
                ASSERT_TRUE(CHotKeyTable::instance().SetKey(6, 32772, 0x78 /* F9 */, 0));
                ASSERT_TRUE(CHotKeyTable::instance().SetKey(3, 119, 0x76 /* F7: track selection */, 0));
                ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x75 /* F6: configuration */, 0));
                CHotKeyTable::instance().Save();
            });
        ASSERT_FALSE(HasFatalFailure());
        // The settings of this user, for a look at the program by hand.
        if (const char* keep = std::getenv("OXLEN_KEEP_DATA"))
            std::filesystem::copy_file(data->path() / "ProgramData.bin",
                                       std::filesystem::path(keep) / "ProgramData.bin",
                                       std::filesystem::copy_options::overwrite_existing);
        const auto more = programEnv(data->path(), true, display);
        ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
        x = "DISPLAY=" + display + " ";
        app = std::make_unique<Child>(
            std::vector<std::string>{programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more,
            log(traceName));
        ASSERT_TRUE(app->waitForOutput("Start-up step 37", 20000)) << app->output();
        ASSERT_TRUE(app->waitForOutput("Logged in: Wache", 20000)) << app->output();
        Rect begin{};
        ASSERT_TRUE(waitForPlace(*app, "\nSplit 0", split0));
        ASSERT_TRUE(waitForPlace(*app, "Panel control ID_BUTTON_TRACKBEGIN", begin));
        ASSERT_TRUE(app->waitForOutput("Unit 0: Track open.", 20000)) << app->output();
        ASSERT_EQ(clickAt(x, begin), 0);
        ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app->output();
        auto bars = [&](const QImage& shot) { return barsIn(shot, split0); };
        ASSERT_TRUE(bars(screenUntil(display, home.file("restricted-playing.png"), bars)))
            << "no picture of the track";
        window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
        ASSERT_FALSE(window.empty());
    }
    // The save dialog's window, or empty when none is open.
    std::string saveDialog() const
    {
        const std::vector<std::string> ids = findWindows(x, "--name '^Save As$'");
        return ids.empty() ? std::string() : ids.front();
    }
    // Waits for the save dialog and closes it; false when it does not open
    // or does not close.
    bool saveDialogOpensAndCloses()
    {
        const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Save As$'");
        if (dialog.empty())
            return false;
        focusWindow(x, dialog, " key Escape");
        for (int i = 0; i < 600 && !saveDialog().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return saveDialog().empty();
    }
    void end(const char* shot)
    {
        screenUntil(display, home.file(shot), [](const QImage& s) { return !s.isNull(); });
        endRun(*app, *recorder, home.file(shot));
    }

    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::unique_ptr<Child> recorder, app;
    std::string display, x, window;
    Rect split0{};
};

} // namespace

// "Wache" holds neither "Rekorderspur oeffnen" nor "Zu Rekorder verbinden",
// and split 0 plays a recorder track. A table of routes, each through the X
// server or the control peer: the TRK button, its hot key (F7) and the
// keyword "TRACKSELECT" show no track to open (a double click where the
// recorder's track list would be opens nothing); control event 1 opens no
// track in split 1; the configuration's hot key (F6) and the keyword
// "CONFIG" open no configuration while the split is connected, as the
// greyed menu item. Each route is followed by a layout event whose trace
// shows that the route was handled; what reached the splits is read from
// the trace ("Track open.") and the windows on the X server.
TEST_F(ProgramRestrictedUser, NoRouteOpensATrackOrTheConfigurationWhereTheMenuRefuses)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    start(false, "routes.txt");
    ASSERT_FALSE(HasFatalFailure());
    // TRACKSELECT stands at (48, 120) of the panel, the track tab at
    // (256, 0) with its pages below the 20-pixel headers; the recorder
    // track list at (8, 3) of its page.
    Rect trk{};
    Rect firstRow{};
    const std::string peer = "OXLEN_HOME='" + data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM + " ";
    auto event = [&](const char* e) { return oxtest::runCommand(peer + e + " > /dev/null"); };
    auto key = [&](const char* k) { return focusWindow(x, window, std::string(" key ") + k); };
    struct Route {
        const char* name;
        std::function<int()> take;
        bool trackTab; // toggles the track tab: taken again to close it
    };
    const Route routes[] = {
        {"TRK button", [&] { return clickAt(x, trk); }, true},
        {"track selection hot key", [&] { return key("F7"); }, true},
        {"control event TRACKSELECT", [&] { return event("12:0::::TRACKSELECT"); }, true},
        {"control event 1", [&] { return event("1:-1:Halle:Dauer:1"); }, false},
        {"configuration hot key", [&] { return key("F6"); }, false},
        {"control event CONFIG", [&] { return event("12:0::::CONFIG"); }, false},
    };
    bool four = true; // the preset's layout
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        ASSERT_TRUE(lastControl(app->output(), "ID_BUTTON_TRACKSELECT", trk));
        firstRow = {trk.x - 48 + 256 + 8 + 10, trk.y - 120 + 20 + 3 + 2, 100, 12};
        const size_t mark = app->output().size();
        ASSERT_EQ(route.take(), 0);
        if (route.trackTab) {
            ASSERT_TRUE(app->waitForOutput("Tab COxP03TabCtrlTrack 0 at", 20000, mark)) << app->output();
            ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(firstRow.x + firstRow.w / 2) +
                                         " " + std::to_string(firstRow.y + firstRow.h / 2) + " click --repeat 2 1"),
                      0);
            screenUntil(display, home.file("routes-track-tab.png"), [](const QImage& s) { return !s.isNull(); });
            ASSERT_EQ(route.take(), 0);
        }
        four = !four;
        ASSERT_EQ(event(four ? "12:0::::BUTTONSPLITFOUR" : "12:0::::BUTTONSPLITONE"), 0);
        ASSERT_TRUE(app->waitForOutput(four ? "Layout 1: split area" : "Layout 0: split area", 20000, mark))
            << app->output();
        EXPECT_EQ(app->output().find("Track open.", mark), std::string::npos) << "a track was opened";
        EXPECT_TRUE(findWindows(x, "--name '^(Configuration|Konfiguration)$'", 1).empty())
            << "the configuration opened";
    }
    end("routes-end.png");
}

// "Wache" lacks "Recht - In Datei exportieren": neither the export hot key
// nor the control event "EXPORT" opens the save dialog. Each is followed by
// a layout command from the same path, whose trace shows that the export
// was handled before it. A program test on an X server: the keys go through
// the X server to the program's window, about 20 s with the track's start.
TEST_F(ProgramRestrictedUser, ExportHotKeyAndEventOpenNothingWithoutTheRight)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    start(false, "restricted.txt");
    ASSERT_FALSE(HasFatalFailure());

    size_t mark = app->output().size();
    ASSERT_EQ(focusWindow(x, window, " key F8 key F9"), 0);
    ASSERT_TRUE(app->waitForOutput("Layout 0: split area", 20000, mark)) << app->output();
    EXPECT_EQ(saveDialog(), "") << "the hot key opened the save dialog";

    mark = app->output().size();
    const std::string peer = "OXLEN_HOME='" + data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    ASSERT_EQ(oxtest::runCommand(peer + " 12:0::::EXPORT 12:0::::BUTTONSPLITFOUR > /dev/null"), 0);
    ASSERT_TRUE(app->waitForOutput("Layout 1: split area", 20000, mark)) << app->output();
    EXPECT_EQ(saveDialog(), "") << "the control event opened the save dialog";
    end("restricted-end.png");
}

// The same user with the right: the hot key and the event open the save
// dialog, so the test above sees the right's effect and not a dead path.
TEST_F(ProgramRestrictedUser, ExportHotKeyAndEventOpenTheSaveDialogWithTheRight)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    start(true, "granted.txt");
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(focusWindow(x, window, " key F8"), 0);
    EXPECT_TRUE(saveDialogOpensAndCloses()) << app->output();
    const std::string peer = "OXLEN_HOME='" + data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    ASSERT_EQ(oxtest::runCommand(peer + " 12:0::::EXPORT > /dev/null"), 0);
    EXPECT_TRUE(saveDialogOpensAndCloses()) << app->output();
    end("granted-end.png");
}

}  // namespace program_access_test
