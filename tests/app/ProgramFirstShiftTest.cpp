// An operator's first shift with the real program: what was set up in one
// run is there in the next.
#include "tests/app/ProgramFixture.h"

#include "dialogs/config/PageConfigCamera.h"

namespace program_first_shift_test {

namespace {

using namespace oxprog;

std::vector<std::string> recorderNames()
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    std::vector<std::string> names;
    CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
    for (int i = 0; list != nullptr && i < list->childCount(); ++i)
        names.push_back(list->item(i)->findChild("Name")->getText());
    return names;
}

struct RestartCase {
    const char* what;
    bool server;                       // a management server that mirrors the rights
    std::vector<std::string> mirrored; // recorder entries it mirrors
    std::vector<std::string> kept;     // the list after two runs
};

void PrintTo(const RestartCase& c, std::ostream* os)
{
    *os << c.what;
}

class ProgramRestart : public Program, public ::testing::WithParamInterface<RestartCase> {};

// Two recorders entered, the program started and ended twice: both entries
// are still there, with or without a management server that keeps no
// recorder list; a server that mirrors one replaces the second.
TEST_P(ProgramRestart, BothRecordersSurviveTwoRestarts)
{
    const RestartCase& c = GetParam();
    oxpeer::MgmtServerPeer peer;
    oxpeer::TreeMirror mirror(peer);
    if (c.server) {
        const int32_t rightsId = programNodeId("Programm/Security/RightsList");
        ASSERT_GE(rightsId, 0);
        mirror.setMirroredList(static_cast<uint32_t>(rightsId), {"Recht - Drucken"});
        const int32_t listId = programNodeId("Programm/RecorderList");
        ASSERT_GE(listId, 0);
        for (const std::string& name : c.mirrored) {
            mirror.addMirroredValue(static_cast<uint32_t>(listId), name + "/Name", oxpeer::treemsg::textValue(name));
            mirror.addMirroredValue(static_cast<uint32_t>(listId), name + "/IP",
                                    oxpeer::treemsg::textValue("127.0.0.2"));
        }
        ASSERT_TRUE(peer.start()) << peer.lastError();
    }
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        for (const char* name : {"Halle", "Lager"}) {
            CTreeNode* entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
            ASSERT_NE(entry, nullptr);
            entry->findChild("Name")->setText(name);
            entry->findChild("IP")->setText("127.0.0.1");
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), false, display);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::string> args = {programPath(), "/wndtrace"};
        if (c.server)
            args.push_back("/server:127.0.0.1." + std::to_string(peer.port()));
        Child app(args, more, log(("restart" + std::to_string(run) + ".txt").c_str()));
        ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
        if (c.server) {
            // The server's registration result has been taken.
            ASSERT_TRUE(peer.waitForCommand(22, 20000)) << app.output();
            ASSERT_TRUE(app.waitForOutput("registered as", 20000)) << app.output();
        }
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
        if (c.mirrored.empty()) {
            EXPECT_EQ(app.output().find("Recorder list:"), std::string::npos) << app.output();
        }
    }
    saveSettings([&](COxlenApp&) { EXPECT_EQ(recorderNames(), c.kept); });
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramRestart,
                         ::testing::Values(RestartCase{"no management server", false, {}, {"Halle", "Lager"}},
                                           RestartCase{"server without a recorder list", true, {}, {"Halle", "Lager"}},
                                           RestartCase{"server with a recorder list", true, {"Tor"}, {"Halle", "Tor"}}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) {
                             return std::to_string(info.index);
                         });

// The live recorder peer started as the README's first command, without a
// version: a live split of the real program gets its GOPs.
TEST_F(Program, TheLivePeerStreamsWithoutAVersionOption)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--port", "0", "--password", "geheim", "--live-file", stream},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();
    oxtest::ScopedDataHome data;
    ASSERT_NO_FATAL_FAILURE(saveHalleLive());
    std::string display;
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, programEnv(data.path(), false, display),
              log("live.txt"));
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    recorder.signal(SIGTERM);
    EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
    const std::string said = recorder.output();
    const size_t sent = said.find("live GOPs sent: ");
    ASSERT_NE(sent, std::string::npos) << said;
    EXPECT_GE(std::stoi(said.substr(sent + 16)), 1) << said;
}

// Without a sound output the warning is shown at the first start in a data
// folder, closed with Return as a user does, and at the next start it is
// only in the trace.
TEST_F(Program, TheSoundWarningShowsOncePerDataFolder)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    std::string display;
    auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    more["OXLEN_SOUND_DEVICE"] = "oxlen-no-such-device";
    const std::string x = "DISPLAY=" + display + " ";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Child app({programPath(), "/wndtrace"}, more, log(("sound" + std::to_string(run) + ".txt").c_str()));
        if (run == 0) {
            ASSERT_TRUE(app.waitForOutput("Warning shown: ", 20000)) << app.output();
            const auto end = Clock::now() + std::chrono::seconds(10) * oxtest::waitFactor();
            while (app.output().find("Start-up step 30") == std::string::npos && Clock::now() < end) {
                for (const std::string& id : findWindows(x, "--onlyvisible --name '^Oxlen$'", 1))
                    if (!id.empty())
                        focusWindow(x, id, " key Return");
                app.waitForOutput("Start-up step 30", 300);
            }
        }
        ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
        EXPECT_NE(app.output().find("sound missing"), std::string::npos) << app.output();
        EXPECT_EQ(app.output().find("Warning shown") != std::string::npos, run == 0) << app.output();
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    }
}

// True when the middle line of the rectangle holds the yellow of the
// split's state text.
bool yellowTextIn(const QImage& shot, const Rect& r)
{
    for (int x = r.x; x < r.x + r.w && !shot.isNull(); ++x)
        for (int y = r.y + r.h / 2 - 6; y <= r.y + r.h / 2 + 6; ++y)
            if (near(shot.pixel(x, y) & 0xFFFFFF, 0xFFFF00, 40))
                return true;
    return false;
}

// A live split whose recorder sends no pictures (the live peer at a protocol
// level that never streams) says so in the split after a few seconds; one
// whose recorder streams never does. Two program runs on Xvfb, one through
// the 5 s the split waits and one through seven seconds of pictures: about
// 25 s.
TEST_F(Program, ALiveSplitWithoutPicturesSaysSo)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    for (const char* version : {"3.7.11", "MPG1.0.20"}) {
        SCOPED_TRACE(version);
        const bool streams = std::string(version) == "MPG1.0.20";
        const std::string name = streams ? "streaming" : "silent";
        Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0", "--version", version,
                        "--password", "geheim", "--live-file", stream, "--quiet"},
                       {}, log((name + "-recorder.txt").c_str()));
        const int port = listeningPort(recorder);
        ASSERT_NE(port, 0) << recorder.output();
        oxtest::ScopedDataHome data;
        ASSERT_NO_FATAL_FAILURE(saveHalleLive());
        XProgram run;
        ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(),
                                                 {"/wndtrace", "/ShowFPS", "/useport:" + std::to_string(port)},
                                                 (name + ".txt").c_str(), "Start-up step 37"));
        Child& app = *run.app;
        const std::string& display = run.display;
        Rect split0{};
        ASSERT_TRUE(waitForPlace(app, "\nSplit 0", split0));
        const std::string shot = home.file((name + "-split.png").c_str());
        if (streams) {
            // Seven seconds of pictures shown, counted by the split itself.
            size_t at = 0;
            for (int second = 0; second < 7; ++second) {
                ASSERT_TRUE(app.waitForOutput("Split 0: ", 20000, at)) << app.output();
                at = app.output().find("Split 0: ", at) + 1;
            }
            screenUntil(display, shot, [](const QImage&) { return true; });
            EXPECT_EQ(app.output().find("no pictures from recorder"), std::string::npos) << app.output();
        } else {
            EXPECT_TRUE(app.waitForOutput("Split 0: no pictures from recorder Halle", 20000)) << app.output();
            const QImage seen = screenUntil(display, shot, [&](const QImage& s) { return yellowTextIn(s, split0); });
            EXPECT_TRUE(yellowTextIn(seen, split0)) << "no text in the split";
        }
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
        recorder.signal(SIGTERM);
        EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
        server.reset();
    }
}

// A fresh data folder gets the camera command files the program ships, and
// the camera script list offers them. A live camera given the "Visca" script
// is moved from the main panel's CAM button: its first preset reaches the
// recorder as the VISCA recall of preset 1.
TEST_F(Program, TheShippedCameraFilesMoveALiveCamera)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    std::unique_ptr<Child> recorder;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(startBarsRecorder(recorder, port, false));
    saveLivePreset({}, [](CTreeNode* entry) {
        CTreeNode* camera = CDataTree::instance().createChild(entry->findChild("CameraList"), "00");
        ASSERT_NE(camera, nullptr);
        camera->findChild("SerialCommandFile")->setText("Visca");
        camera->findChild("RecorderComPort")->setInt(1);
    });
    ASSERT_FALSE(HasFatalFailure());
    std::error_code gone;
    std::filesystem::remove_all(data.path() / "Cameras", gone);
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                             "run.txt", "Start-up step 37"));
    Child& app = *run.app;
    const std::string& x = run.x;
    const std::string& display = run.display;
    EXPECT_EQ(CameraScriptNames((data.path() / "Cameras").string()),
              (std::vector<std::string>{"Pelco-D", "Tamrin", "Visca"}));
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    Rect split0{}, button{};
    ASSERT_TRUE(waitForPlace(app, "\nSplit 0", split0));
    ASSERT_TRUE(waitForPlace(app, "Panel control ID_BUTTON_CAMERACONTROL", button));
    auto live = [&](const QImage& shot) { return barsIn(shot, split0); };
    ASSERT_TRUE(live(screenUntil(display, home.file("live.png"), live))) << "no live picture";
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Button Iris Open at", 10000)) << app.output();
    Rect zoomOut{};
    ASSERT_TRUE(lastControl(app.output(), "Button Zoom Out Camera", zoomOut));
    const std::string shot = home.file("camera-visca.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
    // The panel's origin is 57, 42 above the zoom out button; preset 1 at 122, 2.
    const Rect preset{zoomOut.x - 57 + 122, zoomOut.y - 42 + 2, 122, 19};
    ASSERT_EQ(clickAt(x, preset), 0);
    EXPECT_TRUE(recorder->waitForOutput("81 01 04 3F 02 00 FF", 10000)) << recorder->output();
    endRun(app, *recorder, shot);
}

} // namespace

namespace {

using namespace oxprog;

// The geometry of an X window: x, y, width, height.
Rect windowRect(const std::string& x, const std::string& window)
{
    std::string out;
    oxtest::runCommand(x + "xdotool getwindowgeometry --shell " + window, &out);
    Rect r{};
    auto value = [&out](const char* key) {
        const size_t at = out.find(std::string(key) + "=");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
    };
    r.x = value("X");
    r.y = value("Y");
    r.w = value("WIDTH");
    r.h = value("HEIGHT");
    return r;
}

// A click at a point of the display, pressed and released as a hand does.
int clickPoint(const std::string& x, int px, int py, const char* clicks = "click 1")
{
    return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) + " " +
                              clicks);
}

// On the configuration's "Recorder" page, a click on a row selects it and a
// second click on the selected row opens nothing; a double click opens the
// recorder editor. The program on Xvfb; the search for an editor after the
// single clicks gives up after 3 s: about 10 s.
TEST_F(Program, OnlyADoubleClickOnARecorderRowOpensTheEditor)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            CDataTree& tree = CDataTree::instance();
            CTreeNode* entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
            ASSERT_NE(entry, nullptr);
            entry->findChild("Name")->setText("Halle");
            entry->findChild("IP")->setText("127.0.0.1");
        }
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 32711, 0x74 /* F5 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace"}, "run.txt", "Start-up step 37"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, false));
    Child& app = *run.app;
    const std::string& x = run.x;
    const std::string& display = run.display;
    ASSERT_EQ(focusWindow(x, window, " key F5"), 0);
    const std::string sheet = xdotoolFirstLine(x, "xdotool search --sync --name '^Configuration$'");
    ASSERT_FALSE(sheet.empty()) << app.output();
    const Rect r = windowRect(x, sheet);
    // The "Recorder" tab, the third.
    ASSERT_EQ(clickPoint(x, r.x + 203, r.y + 24), 0);
    // The row "Halle", its name cell: clicked, and after a pause clicked
    // again as a user does who only selects it.
    const int rowX = r.x + 70, rowY = r.y + 84;
    ASSERT_EQ(clickPoint(x, rowX, rowY, "click 1 sleep 1 click 1"), 0);
    // The editor, were it opened by the click, would be there at once: a
    // search for it gives up after 3 s.
    const std::string early = waitForWindow(x, "--name '^Edit recorder$'", 3);
    screenUntil(display, home.file("recorder-selected.png"), [](const QImage&) { return true; });
    EXPECT_TRUE(early.empty()) << "a single click opened the editor";
    if (!early.empty())
        focusWindow(x, early, " key Escape");
    // The pointer rests on the row: the double click needs no move.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool click --repeat 2 --delay 80 1"), 0);
    const std::string editor = xdotoolFirstLine(x, "xdotool search --sync --name '^Edit recorder$'");
    screenUntil(display, home.file("recorder-editor.png"), [](const QImage&) { return true; });
    ASSERT_FALSE(editor.empty()) << "a double click opened no editor";
    ASSERT_EQ(focusWindow(x, editor, " key Escape"), 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

} // namespace

namespace {

using namespace oxprog;

// The PDF viewers the program looks for on the path.
const char* const kViewers[] = {"mupdf", "evince", "okular", "zathura", "qpdfview", "atril", "xpdf"};

struct HelpCase {
    const char* what;
    bool mimeDefault; // the desktop's MIME defaults name a PDF application
    bool viewer;      // a PDF viewer is on the path
};

void PrintTo(const HelpCase& c, std::ostream* os)
{
    *os << c.what;
}

class ProgramHelp : public Program, public ::testing::WithParamInterface<HelpCase> {};

// Help > Documentation, clicked in the menu bar as a user does, opens the
// operator's guide in a viewer window on the X server: through the desktop's
// MIME default, or without one through a viewer on the path. With neither
// the error box says so and the trace names the file. One program run on
// Xvfb per case, the viewer drawing the guide: up to 15 s each.
TEST_P(ProgramHelp, DocumentationOpensTheGuideOrSaysWhy)
{
    const HelpCase& c = GetParam();
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    for (const char* tool : {"xdg-open", "xdg-mime", "mupdf"})
        if (!oxtest::haveProgram(tool))
            OXTEST_MISSING() << tool << " is missing: scripts/setup installs xdg-utils and mupdf to open the guide";
    oxtest::ScopedDataHome data;
    std::map<std::string, std::string> more;
    if (!c.mimeDefault) {
        // No desktop files and no MIME lists anywhere the MIME tools look.
        const std::string none = home.file("no-desktop");
        std::filesystem::create_directories(none);
        for (const char* key : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
            more[key] = none;
    }
    if (!c.viewer) {
        // The system's commands, the xdg tools among them, but no viewer.
        const std::filesystem::path bin = home.file("bin-without-viewers");
        std::filesystem::create_directories(bin);
        for (const auto& entry : std::filesystem::directory_iterator("/usr/bin")) {
            const std::string name = entry.path().filename().string();
            if (std::find(std::begin(kViewers), std::end(kViewers), name) == std::end(kViewers))
                std::filesystem::create_symlink(entry.path(), bin / name);
        }
        more["PATH"] = bin.string();
    }
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace"}, "help.txt", "Logged in:", more));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    const std::string& x = run.x;
    const std::string& display = run.display;
    Rect help{};
    ASSERT_TRUE(findPlace(app.output(), "Menu \"?\"", help)) << app.output();
    ASSERT_EQ(clickAt(x, help), 0);
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 100 Down Return"), 0);
    const std::string guide = (std::filesystem::path(programPath()).parent_path() / "Documentation/English.pdf").string();
    if (c.mimeDefault || c.viewer) {
        const std::string viewer = xdotoolFirstLine(x, "xdotool search --sync --name 'English.pdf'");
        const QImage shot = screenUntil(display, home.file("help-viewer.png"), [](const QImage&) { return true; });
        ASSERT_FALSE(viewer.empty()) << "no viewer window for the guide\n" << app.output();
        EXPECT_NE(app.output().find("Opened " + guide + " with "), std::string::npos) << app.output();
        // The viewer ends with the X server.
    } else {
        EXPECT_TRUE(app.waitForOutput("No application opens " + guide, 20000)) << app.output();
        const std::string box = xdotoolFirstLine(x, "xdotool search --sync --name '^Error$'");
        screenUntil(display, home.file("help-no-viewer.png"), [](const QImage&) { return true; });
        ASSERT_FALSE(box.empty()) << "no error box\n" << app.output();
        ASSERT_EQ(focusWindow(x, box, " key Return"), 0);
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

INSTANTIATE_TEST_SUITE_P(Viewers, ProgramHelp,
                         ::testing::Values(HelpCase{"the desktop's MIME default", true, true},
                                           HelpCase{"a viewer on the path only", false, true},
                                           HelpCase{"nothing that opens a PDF", false, false}),
                         [](const ::testing::TestParamInfo<HelpCase>& info) {
                             return std::to_string(info.index);
                         });

} // namespace

}  // namespace program_first_shift_test
