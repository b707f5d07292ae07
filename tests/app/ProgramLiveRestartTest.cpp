// A live split restarted from its camera button while the user sweeps the
// mouse with its button held over the splits of a 2x2 layout, in the real
// program on an X server: the restart's close and the stream decoder's
// attach meet in either order, and split 0 goes on showing the recorder's
// live pictures.
#include "tests/app/ProgramFixture.h"

namespace program_live_restart_test {

using namespace ox;
using namespace oxprog;

// "Eingang" (the live restart), then at once a press on split 0, a sweep
// over split 1 to split 3 and a release, three times over: split 0 still
// shows new pictures afterwards.
TEST_F(Program, ALiveRestartDuringASelectionSweepKeepsTheSplitLive)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    std::unique_ptr<Child> recorder;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(startBarsRecorder(recorder, port));
    oxtest::ScopedDataHome data;
    ASSERT_NO_FATAL_FAILURE(saveHalleLive());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(),
                                             {"/wndtrace", "/ShowFPS", "/useport:" + std::to_string(port)},
                                             "live.txt", "Unit 0: MPEG Com has started now."));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    const std::string& x = run.x;
    ASSERT_TRUE(app.waitForOutput("Split 0: ", 20000)) << app.output();

    std::vector<Rect> splits;
    Rect panel{};
    {
        const std::string trace = app.output();
        const size_t last = trace.rfind("Layout 1: split area");
        ASSERT_NE(last, std::string::npos) << trace;
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed, last));
        for (int i = 0; i < 4; ++i) {
            Rect r{};
            ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), r)) << i;
            splits.push_back(r);
        }
        ASSERT_TRUE(findPlace(trace.substr(trace.rfind("Control panel")), "Control panel", panel));
    }
    auto centre = [](const Rect& r) { return std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2); };
    const std::string camera = std::to_string(panel.x + 256 + 20) + " " + std::to_string(panel.y + 35 + 8);
    for (int round = 0; round < 3; ++round) {
        const size_t mark = app.output().size();
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + camera + " click 1 mousemove --sync " +
                                     centre(splits[0]) + " mousedown 1 mousemove --sync " + centre(splits[1]) +
                                     " mousemove --sync " + centre(splits[3]) + " mouseup 1"),
                  0);
        ASSERT_TRUE(app.waitForOutput("aufgeschaltet", 30000, mark)) << "round " << round << ": no live restart";
    }
    // Two more once-a-second reports of split 0 that count new pictures.
    const size_t mark = app.output().size();
    const auto showsNewPictures = [&] {
        const std::string out = app.output().substr(mark);
        int reports = 0;
        const std::string line = "Split 0: ";
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            if (std::atoi(out.c_str() + at + line.size()) > 0)
                ++reports;
        return reports >= 2;
    };
    const auto end = Clock::now() + std::chrono::seconds(15) * oxtest::waitFactor();
    while (!showsNewPictures() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string shot = home.file("live-restart-selection.png");
    oxtest::runCommand(x + "import -window root " + shot);
    EXPECT_TRUE(showsNewPictures()) << "split 0 shows no new pictures after the restart:\n"
                                    << app.output().substr(mark);
    EXPECT_TRUE(barsIn(QImage(QString::fromStdString(shot)), splits[0]));
    endRun(app, *recorder, shot);
}

}  // namespace program_live_restart_test
