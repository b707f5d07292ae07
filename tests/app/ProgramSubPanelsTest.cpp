// The sub-panels of the main panel that a live split offers, in the real
// program on an X server, each reached from its button as a user does: the
// quality popup over LIVE, the recorder configuration from CFG and the
// connect tabs from CON.
#include "tests/app/ProgramFixture.h"

namespace program_sub_panels_test {

using namespace ox;
using namespace oxprog;

// Drives one run of the program through three panel buttons, using the program's own trace for
// both positions and results. A recorder child streams generated bars, and a saved preset makes
// the program connect to it at start. Button rectangles parsed from the trace become xdotool
// pointer moves on the virtual display; each step then waits for a control of the opened panel to
// be traced before it takes a screenshot.
TEST_F(Program, LiveSubPanelsFromTheirButtons)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    // Port 0 leaves the choice of a free port to the system; the number read back is handed to the
    // program through /useport.
    std::unique_ptr<Child> recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"));
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();
    saveLivePreset();
    // A fatal assertion inside a helper returns only from that helper, so the test has to check
    // for it and stop here itself.
    ASSERT_FALSE(HasFatalFailure());

    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    Rect quality{}, config{}, connect{};
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        // The buttons are looked up in placed, the trace that follows this layout, so places from
        // an earlier layout are not picked up.
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_QUALITYRELAY", quality)) << placed;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_RECCONFIGURATION", config)) << placed;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_CONNECT", connect)) << placed;
    }
    // Each step: the user's action, the control that shows, the screenshot.
    const struct {
        // Each action aims at the button's centre: x 100 with width 40 gives 120. The quality step
        // only hovers, while the other two also click.
        std::string action;
        const char* shows;
        const char* shot;
    } steps[] = {
        {"xdotool mousemove --sync " + std::to_string(quality.x + quality.w / 2) + " " +
             std::to_string(quality.y + quality.h / 2),
         "Panel control Quality setting 1 at", "quality.png"},
        {"xdotool mousemove --sync " + std::to_string(config.x + config.w / 2) + " " +
             std::to_string(config.y + config.h / 2) + " click 1",
         "Panel control Slider Contrast at", "configuration.png"},
        {"xdotool mousemove --sync " + std::to_string(connect.x + connect.w / 2) + " " +
             std::to_string(connect.y + connect.h / 2) + " click 1",
         "Panel control recorder list at", "connect.png"},
    };
    // Declared outside the loop because endRun takes the last screenshot, connect.png.
    std::string shot;
    for (const auto& step : steps) {
        ASSERT_EQ(oxtest::runCommand(x + step.action), 0) << step.shot;
        ASSERT_TRUE(app.waitForOutput(step.shows, 10000)) << step.shot << "\n" << app.output();
        shot = home.file(step.shot);
        ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
        // Without overwrite_existing, copy_file would throw when an earlier run left a file of
        // that name.
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(shot, std::filesystem::path(keep) / step.shot,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    endRun(app, *recorder, shot);
}

}  // namespace program_sub_panels_test
