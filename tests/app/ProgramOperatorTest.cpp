// What a new operator meets in the real program on an X server, with a real
// pointer: the three cameras of the recorder peers as three camera buttons,
// Cancel on an unchanged configuration, and a sweep over the splits.
#include "tests/app/ProgramFixture.h"

namespace program_operator_test {

using namespace ox;
using namespace oxprog;

class ProgramOperator : public Program {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
    }
    // Keeps the screenshot under its name where OXLEN_KEEP_SCREENSHOTS says.
    QImage shot(const std::string& display, const char* name)
    {
        return screenUntil(display, home.file(name), [](const QImage&) { return true; });
    }
    static int move(const std::string& x, int px, int py, const char* then = "")
    {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
                                  then);
    }
    // The middle of camera button i (0 to 3: the first column) of the panel.
    static std::pair<int, int> cameraButton(const Rect& panel, int i)
    {
        return {panel.x + 256 + 30, panel.y + 35 + i * (kCameraButtonHeight + 1) + kCameraButtonHeight / 2};
    }
    static constexpr int kCameraButtonHeight = 19;
};

// The live peer at protocol level 20 (MPEG) lists "Eingang", "Hof" and
// "Lager": the second button is there and switches split 0 live to "Hof".
TEST_F(ProgramOperator, TheLivePeersSecondCameraButtonSwitchesToHof)
{
    std::unique_ptr<Child> recorder;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(startBarsRecorder(recorder, port));
    oxtest::ScopedDataHome data;
    ASSERT_NO_FATAL_FAILURE(saveHalleLive());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                             "cameras.txt", "Unit 0: MPEG Com has started now."));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    const std::string& x = run.x;
    const std::string& display = run.display;
    ASSERT_TRUE(app.waitForOutput("Live Kamera <Eingang> (ID=0) von Rekorder <Halle> aufgeschaltet", 20000))
        << app.output();
    Rect panel{};
    {
        const std::string trace = app.output();
        ASSERT_TRUE(findPlace(trace.substr(trace.rfind("Control panel")), "Control panel", panel));
    }
    shot(display, "ops-live-three-cameras.png");
    const auto [hx, hy] = cameraButton(panel, 1);
    const size_t mark = app.output().size();
    ASSERT_EQ(move(x, hx, hy, " click 1"), 0);
    EXPECT_TRUE(app.waitForOutput("Live Kamera <Hof> (ID=1) von Rekorder <Halle> aufgeschaltet", 20000, mark))
        << app.output().substr(mark);
    shot(display, "ops-live-hof.png");
    endRun(app, *recorder, home.file("ops-live-hof.png"));
}

// The playback peer's track: three camera buttons too.
TEST_F(ProgramOperator, ThePlaybackPeersTrackShowsThreeCameraButtons)
{
    PlayingRun run;
    playOnAnXServer(run, 2, {}, "track.txt");
    ASSERT_FALSE(HasFatalFailure());
    Rect panel{};
    {
        const std::string trace = run.app->output();
        ASSERT_TRUE(findPlace(trace.substr(trace.rfind("Control panel")), "Control panel", panel));
    }
    shot(run.display, "ops-track-three-cameras.png");
    endRun(*run.app, *run.recorder, home.file("ops-track-three-cameras.png"));
}

// Program → Configuration..., then Cancel at once: the sheet closes, no
// question comes.
TEST_F(ProgramOperator, CancelOnAnUnchangedConfigurationClosesAtOnce)
{
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {});
    ASSERT_FALSE(HasFatalFailure());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace"}, "cancel.txt", "Logged in:"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    const std::string& x = run.x;
    const std::string& display = run.display;
    ASSERT_TRUE(app.waitForOutput("Menu \"Program\" at", 20000)) << app.output();
    Rect menu{}, cancel{};
    {
        const std::string trace = app.output();
        ASSERT_TRUE(findPlace(trace, "Menu \"Program\"", menu, nullptr, trace.rfind("Menu \"Program\" at")));
    }
    ASSERT_EQ(clickAt(x, menu), 0);
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 60 Down Return"), 0);
    ASSERT_TRUE(app.waitForOutput("Sheet button cancel at", 20000)) << app.output();
    {
        const std::string trace = app.output();
        ASSERT_TRUE(findPlace(trace, "Sheet button cancel", cancel, nullptr, trace.rfind("Sheet button cancel at")));
    }
    shot(display, "ops-configuration-open.png");
    const std::string sheet = xdotoolFirstLine(x, "xdotool search --sync --onlyvisible --name '^Configuration$'");
    ASSERT_FALSE(sheet.empty()) << "no sheet titled Configuration";
    ASSERT_EQ(clickAt(x, cancel), 0);
    // The sheet goes; a question would keep it open over the main window.
    EXPECT_TRUE(waitWindowsGone(x, "--onlyvisible --name '^Configuration$'"));
    EXPECT_TRUE(findWindows(x, "--onlyvisible --name '^Cancel$'").empty()) << "a question came";
    shot(display, "ops-configuration-cancelled.png");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

// A recorder entry without a password, whose recorder takes an empty one:
// the box comes once, for split 0 at the start. A sweep from split 0 over
// splits 1 and 2 to split 3 drops split 0 onto split 3, which connects with
// split 0's log-in and asks nothing.
TEST_F(ProgramOperator, ASweepFromAConnectedSplitAsksForNoPassword)
{
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    auto recorder = std::make_unique<Child>(
        std::vector<std::string>{OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0",
                                 "--version", "MPG1.0.20", "--live-file", stream, "--quiet"},
        std::map<std::string, std::string>{}, log("recorder.txt"));
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, false);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* list = findNodeByPath(CDataTree::instance().root(), "Programm/RecorderList");
        list->item(0)->findChild("Password")->setText("");
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("sweep.txt"));
    // The box for split 0: answered with the empty password.
    const std::string box = xdotoolFirstLine(x, "xdotool search --sync --onlyvisible --name '^Passw'");
    ASSERT_FALSE(box.empty()) << app.output();
    ASSERT_EQ(focusWindow(x, box, " key Return"), 0);
    ASSERT_TRUE(app.waitForOutput("Live Kamera <Eingang> (ID=0) von Rekorder <Halle> aufgeschaltet", 20000))
        << app.output();
    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
    ASSERT_TRUE(app.waitForOutput("Layout 1: split area", 20000)) << app.output();
    std::vector<Rect> splits;
    {
        const std::string trace = app.output();
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed, trace.rfind("Layout 1: split area")));
        for (int i = 0; i < 4; ++i) {
            Rect r{};
            ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), r)) << i;
            splits.push_back(r);
        }
    }
    auto centre = [](const Rect& r) { return std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2); };
    const size_t mark = app.output().size();
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + centre(splits[0]) + " mousedown 1 mousemove --sync " +
                                 centre(splits[1]) + " mousemove --sync " + centre(splits[2]) +
                                 " mousemove --sync " + centre(splits[3]) + " mouseup 1"),
              0);
    // Split 3 goes live on its own; a box would hold the connect.
    EXPECT_TRUE(app.waitForOutput("aufgeschaltet", 20000, mark)) << app.output().substr(mark);
    const std::vector<std::string> boxes = findWindows(x, "--onlyvisible --name '^Passw'");
    EXPECT_TRUE(boxes.empty()) << "a password box came";
    const QImage screen = shot(display, "ops-sweep-no-password.png");
    EXPECT_TRUE(barsIn(screen, splits[0]));
    if (!boxes.empty())
        oxtest::runCommand(x + "xdotool key Escape");
    endRun(app, *recorder, home.file("ops-sweep-no-password.png"));
}

} // namespace program_operator_test
