// The main panel under a real pointer: the real program on an X server with
// a live recorder, driven through the X server (xdotool presses, moves and
// releases as a hand does); what counts is what reaches the recorder and
// what the splits show.
#include <cstdlib>

#include "tests/app/ProgramFixture.h"

namespace program_panel_mouse_test {

using namespace oxprog;

namespace {

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Waits until `what` occurs more than `before` times in the child's output:
// for the next one after the `before`-th.
bool waitForCount(const Child& child, const std::string& what, size_t before, int timeoutMs)
{
    const std::string out = child.output();
    size_t from = 0;
    for (size_t n = 0; n < before; ++n) {
        const size_t found = out.find(what, from);
        if (found == std::string::npos)
            break;
        from = found + what.size();
    }
    return child.waitForOutput(what, timeoutMs, from);
}

// Polls `child`'s output until `what` has not come for a second; false
// when it still comes after 20 s. An absence has no event to wait for: a
// slow machine only makes a sound program wait longer here (never fail),
// and a play that went on asks many times a second, so only a hold-up of
// the whole program for over a second right after the stop could hide it.
bool staysQuiet(const Child& child, const std::string& what)
{
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    size_t seen = countOf(child.output(), what);
    auto since = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (const size_t now = countOf(child.output(), what); now != seen) {
            seen = now;
            since = Clock::now();
        } else if (Clock::now() - since >= std::chrono::seconds(1)) {
            return true;
        }
    }
    return false;
}

// The main panel's grid of camera buttons, six columns of four, from
// (256, 35) of the panel.
Rect cameraGrid(const Rect& panel)
{
    return Rect{panel.x + 256, panel.y + 35, 736, 76};
}

std::string at(int x, int y)
{
    return std::to_string(x) + " " + std::to_string(y);
}

// The recorder connections that asked for live pictures ("conn N: T(2)
// Cmd(9)"), in the order they asked.
std::vector<std::string> liveStarts(const std::string& heard)
{
    std::vector<std::string> conns;
    std::istringstream lines(heard);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("conn ", 0) == 0 && line.find("T(2) Cmd(9)") != std::string::npos)
            conns.push_back(line.substr(0, line.find(':')));
    return conns;
}

} // namespace

// Split 0 of a four-split layout shows camera 0 of a live recorder; the
// window lies at 0,0 of the X server.
class ProgramPanelMouse : public Program {
protected:
    static constexpr const char* kLiveStop = "T(2) Cmd(3)";

    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
        data = std::make_unique<oxtest::ScopedDataHome>();
        const std::string stream = home.file("bars.m2v");
        ASSERT_TRUE(makeBars(stream));
        recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"), false);
        const int port = listeningPort(*recorder);
        ASSERT_NE(port, 0) << recorder->output();
        saveLivePreset();
        ASSERT_FALSE(HasFatalFailure());
        const auto more = programEnv(data->path(), true, display);
        ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
        x = "DISPLAY=" + display + " ";
        app = std::make_unique<Child>(
            std::vector<std::string>{programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more,
            log("run.txt"));
        ASSERT_TRUE(app->waitForOutput("Start-up step 37", 20000)) << app->output();
        ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app->output();
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), split[i]));
        ASSERT_TRUE(findPlace(trace, "Control panel", panel)) << trace;
        for (const char* name : {"ID_BUTTON_CANCEL", "ID_BUTTON_TRACKBEGIN", "ID_BUTTON_TRACKEND",
                                 "ID_BUTTON_QUALITYRELAY"})
            ASSERT_TRUE(lastControl(trace, name, controls[name])) << name;
        auto live = [&](const QImage& shot) { return barsIn(shot, split[0]); };
        ASSERT_TRUE(live(screenUntil(display, home.file("live.png"), live))) << "no live picture";
    }
    void TearDown() override
    {
        if (app && recorder)
            endRun(*app, *recorder, home.file("after.png"));
    }

    // Presses the left button at `from`, moves in steps to `to` with the
    // button held, and releases it there.
    void drag(int fromX, int fromY, int toX, int toY)
    {
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + at(fromX, fromY) + " mousedown 1"), 0);
        for (int step = 1; step <= 8; ++step)
            ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " +
                                         at(fromX + (toX - fromX) * step / 8, fromY + (toY - fromY) * step / 8)),
                      0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mouseup 1"), 0);
    }
    Rect& control(const char* name) { return controls[name]; }
    // The pointer rests on LIVE until its popup has shown: every input
    // before it has been handled by then.
    void restOnLive()
    {
        const size_t before = countOf(app->output(), "Panel control ");
        ASSERT_EQ(clickFree(control("ID_BUTTON_QUALITYRELAY")), 0);
        ASSERT_TRUE(waitForCount(*app, "Panel control ", before, 30000)) << app->output();
    }
    int clickFree(const Rect& r)
    {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + at(r.x + r.w / 2, r.y + r.h / 2));
    }
    // CANCEL clicked as a hand does: the live stop must reach the recorder.
    void cancelStopsTheLivePicture()
    {
        const size_t before = countOf(recorder->output(), kLiveStop);
        ASSERT_EQ(clickAt(x, control("ID_BUTTON_CANCEL")), 0);
        EXPECT_TRUE(waitForCount(*recorder, kLiveStop, before, 30000)) << "CANCEL stopped nothing\n"
                                                                         << recorder->output();
    }

    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::unique_ptr<Child> recorder, app;
    std::string display, x;
    Rect split[4]{};
    Rect panel{};
    std::map<std::string, Rect> controls;
};

// CANCEL pressed, dragged onto the splits and released there is no click:
// split 0 keeps its live picture; CANCEL clicked afterwards stops it.
TEST_F(ProgramPanelMouse, CancelReleasedOverTheSplitsDisconnectsNothing)
{
    const Rect& cancel = control("ID_BUTTON_CANCEL");
    drag(cancel.x + cancel.w / 2, cancel.y + cancel.h / 2, split[1].x + split[1].w / 2, split[1].y + split[1].h / 2);
    ASSERT_FALSE(HasFatalFailure());
    restOnLive();
    EXPECT_EQ(countOf(recorder->output(), kLiveStop), 0u) << recorder->output();
    auto live = [&](const QImage& shot) { return barsIn(shot, split[0]); };
    EXPECT_TRUE(live(screenUntil(display, home.file("cancel-dragged.png"), live))) << "split 0 lost its picture";
    cancelStopsTheLivePicture();
}

// A drag from a greyed panel button (TRACKBEGIN on a live split) over the
// lower splits selects none of them: split 0 stays the selected split, so
// CANCEL still stops its live picture.
TEST_F(ProgramPanelMouse, ADragFromAPanelButtonSelectsNoSplit)
{
    const Rect& begin = control("ID_BUTTON_TRACKBEGIN");
    drag(begin.x + begin.w / 2, begin.y + begin.h / 2, split[3].x + split[3].w / 2, split[3].y + split[3].h / 2);
    ASSERT_FALSE(HasFatalFailure());
    restOnLive();
    cancelStopsTheLivePicture();
}

// A double click on the panel's face hides nothing: the panel stays, and
// CANCEL on it still works.
TEST_F(ProgramPanelMouse, ADoubleClickOnThePanelBackgroundChangesNothing)
{
    // Between TRACKEND (x 662) and SHOOTTRACK (x 725) of the panel.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + at(panel.x + 712, panel.y + 135) +
                                 " click --repeat 2 --delay 80 1"),
              0);
    restOnLive();
    screenUntil(display, home.file("double-click.png"), [](const QImage&) { return true; });
    cancelStopsTheLivePicture();
}

// Camera button 1 pressed, dragged onto split 1 and released there hands
// the camera over: split 1 asks the recorder for its live picture on a
// connection of its own.
TEST_F(ProgramPanelMouse, ACameraButtonDroppedOnAnotherSplitHandsItTheCamera)
{
    const std::vector<std::string> before = liveStarts(recorder->output());
    ASSERT_EQ(before.size(), 1u) << recorder->output();
    // The camera buttons' grid starts at (256, 35) of the panel.
    const int camX = panel.x + 256 + 12, camY = panel.y + 35 + 8;
    drag(camX, camY, split[1].x + split[1].w / 2, split[1].y + split[1].h / 2);
    ASSERT_FALSE(HasFatalFailure());
    auto otherConnection = [&] {
        for (const std::string& conn : liveStarts(recorder->output()))
            if (conn != before[0])
                return true;
        return false;
    };
    // Polls the peer's log for the new connection, with the wide limit of
    // the other waits of these tests (a loaded two-core machine).
    const auto end = Clock::now() + std::chrono::seconds(30) * oxtest::waitFactor();
    while (!otherConnection() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(otherConnection()) << "split 1 asked for nothing\n" << recorder->output();
    auto live = [&](const QImage& shot) { return barsIn(shot, split[1]); };
    EXPECT_TRUE(live(screenUntil(display, home.file("camera-dropped.png"), live))) << "split 1 shows no picture";
}

// AUDIOON opens its volume popup as soon as the pointer enters and is still
// clicked under it: the first click mutes the sound device, the second turns
// the sound on again.
TEST_F(ProgramPanelMouse, AudioOnUnderItsOpenVolumePopupMutesAndUnmutes)
{
    Rect audio{}, slider{};
    ASSERT_TRUE(lastControl(app->output(), "ID_BUTTON_AUDIOON", audio));
    const std::string popup = "Panel control panel managed by popupmanager at";
    const size_t before = countOf(app->output(), popup);
    ASSERT_EQ(clickFree(audio), 0);
    ASSERT_TRUE(waitForCount(*app, popup, before, 30000)) << "the volume popup did not open";
    ASSERT_TRUE(lastControl(app->output(), "panel managed by popupmanager", slider));
    EXPECT_LE(slider.y + slider.h, audio.y) << "the volume popup's slider lies over AUDIOON";
    screenUntil(display, home.file("audio-popup.png"), [](const QImage&) { return true; });
    for (const char* said : {"Sound device: muted", "Sound device: sound on"}) {
        const size_t n = countOf(app->output(), said);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool click 1"), 0);
        EXPECT_TRUE(waitForCount(*app, said, n, 30000)) << said << " did not come";
    }
    screenUntil(display, home.file("audio-on.png"), [](const QImage&) { return true; });
}

// The volume popup, its slider dragged as a hand does (press, move,
// release) and the pointer then taken away, closes and leaves the camera
// buttons under it as they were drawn before it opened.
TEST_F(ProgramPanelMouse, AClosedVolumePopupLeavesTheCameraButtonsUnderItDrawn)
{
    Rect audio{}, slider{};
    ASSERT_TRUE(lastControl(app->output(), "ID_BUTTON_AUDIOON", audio));
    // Away: over the status labels, which the pointer leaves alone.
    const Rect away{panel.x + 20, panel.y + 90, 40, 10};
    ASSERT_EQ(clickFree(away), 0);
    const QImage before = screenSteady(display, home.file("volume-before.png"), cameraGrid(panel));
    ASSERT_FALSE(before.isNull());
    const std::string popup = "Panel control panel managed by popupmanager at";
    // The thumb released on the slider, and dragged past the popup's top
    // and released over the split.
    for (const int stepPixels : {10, 30}) {
        const std::string name = "volume-" + std::to_string(stepPixels);
        const size_t opened = countOf(app->output(), popup);
        ASSERT_EQ(clickFree(audio), 0);
        ASSERT_TRUE(waitForCount(*app, popup, opened, 30000)) << "the volume popup did not open";
        ASSERT_TRUE(lastControl(app->output(), "panel managed by popupmanager", slider));
        // The place the popup takes above AUDIOON: its slider lies 10 pixels
        // in and 6 down.
        const QRect place(slider.x - 10, slider.y - 6, 43, audio.y - (slider.y - 6));
        ASSERT_GT(place.height(), 40);
        const auto covered = [&](const QImage& shot) { return shot.copy(place) != before.copy(place); };
        EXPECT_TRUE(covered(screenUntil(display, home.file(name + "-open.png"), covered))) << "the popup is not drawn";
        const int thumbX = slider.x + slider.w / 2;
        const int fromY = slider.y + slider.h - 15;
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + at(thumbX, fromY) + " mousedown 1"), 0);
        for (int step = 1; step <= 6; ++step)
            ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + at(thumbX, fromY - stepPixels * step)), 0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mouseup 1"), 0);
        ASSERT_EQ(clickFree(away), 0);
        // Closed, the place shows what it showed before the popup opened.
        const auto uncovered = [&](const QImage& shot) { return shot.copy(place) == before.copy(place); };
        const std::string closedShot = home.file(name + "-closed.png");
        EXPECT_TRUE(uncovered(screenUntil(display, closedShot, uncovered)))
            << "the closed popup is still drawn over the camera buttons (" << name << "-closed.png)";
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS")) {
            std::error_code ignored;
            std::filesystem::copy_file(closedShot, std::filesystem::path(keep) / (name + "-closed.png"),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
    }
}

// Split 0 plays track 2 of the playback recorder; the popups of the
// playback toggles, of LIVE and of AUDIOON open over their buttons.
class ProgramPanelPopups : public Program {
protected:
    void SetUp() override
    {
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
        playOnAnXServer(run, 2, {}, "popups.txt");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(findPlace(oxtest::readFileString(log("popups.txt")), "Control panel", panel));
    }
    void TearDown() override
    {
        if (run.app && run.recorder)
            endRun(*run.app, *run.recorder, home.file("popups.png"));
    }
    // The pointer moves onto the button at (bx, 120) of the panel and rests
    // there `restMs`, as a hand does before it clicks; then the click.
    void restAndClick(int bx, int restMs)
    {
        ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mousemove --sync " + at(panel.x + bx + 20, panel.y + 132)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
        ASSERT_EQ(oxtest::runCommand(run.x + "xdotool click 1"), 0);
    }

    PlayingRun run;
    Rect panel{};
};

// Each playback toggle, clicked after the pointer rested on it for 2 s (its
// popup is open by then), plays the split's track in its own way: the split
// takes the toggle's command and turns it into steps back (4) or forward (5),
// and the recorder (protocol 3.7.11) is asked again and again for the
// toggle's own request: a picture back (1103) or forward (1102), or a fast
// step back (1104, Ident 11) or forward (1104, Ident 10). The reverse toggles
// start from the track's end, reached with TRACKEND. Clicked once more, the
// toggle stops the play: the stop (0) reaches the split and the requests end.
struct PlaybackToggle {
    const char* name;
    int x;
    bool fromTheEnd;
    const char* step;    // the split's trace of the step it takes
    const char* request; // the recorder's log of the request it is asked
};

void PrintTo(const PlaybackToggle& t, std::ostream* os)
{
    *os << t.name;
}

// One program per toggle, so that the toggles run side by side.
class ProgramPanelToggles : public ProgramPanelPopups, public ::testing::WithParamInterface<PlaybackToggle> {};

TEST_P(ProgramPanelToggles, PlaybackTogglesWorkUnderTheirOpenPopups)
{
    Child& app = *run.app;
    Child& recorder = *run.recorder;
    const PlaybackToggle t = GetParam();
    if (t.fromTheEnd) {
        Rect end{};
        ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKEND", end));
        const size_t mark = app.output().size();
        ASSERT_EQ(clickAt(run.x, end), 0);
        ASSERT_TRUE(app.waitForOutput("Receive : T( 2) Cmd(1101)", 30000, mark)) << "TRACKEND was not answered";
    }
    const size_t traced = app.output().size();
    const size_t before = countOf(recorder.output(), t.request);
    restAndClick(t.x, 2000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app.waitForOutput(std::string("Unit : (0) CDO : ") + t.step + " (0)", 30000, traced))
        << "the split took no step\n"
        << app.output().substr(traced);
    // Asked twice: the toggle plays on.
    EXPECT_TRUE(waitForCount(recorder, t.request, before + 1, 30000)) << t.request << " was not asked twice\n"
                                                                    << recorder.output();
    screenUntil(run.display, home.file(std::string("popup-") + t.name + ".png"), [](const QImage&) { return true; });
    const size_t playing = app.output().size();
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool click 1"), 0);
    EXPECT_TRUE(app.waitForOutput("Unit : (0) CDO : 0 (0)", 30000, playing)) << "switching off stopped nothing\n"
                                                                            << app.output().substr(playing);
    // One picture request may have been on its way when the stop came; then
    // the requests end: none comes for a second (a play asks many times a
    // second).
    const std::string picture = "T(2) Cmd(110";
    const size_t stopped = countOf(recorder.output(), picture);
    EXPECT_TRUE(staysQuiet(recorder, picture)) << "the play went on after the stop";
    EXPECT_LE(countOf(recorder.output(), picture), stopped + 1) << "the play went on after the stop";
    screenUntil(run.display, home.file(std::string("stopped-") + t.name + ".png"), [](const QImage&) { return true; });
}

INSTANTIATE_TEST_SUITE_P(Toggles, ProgramPanelToggles,
                         ::testing::Values(PlaybackToggle{"FASTREVERSE", 375, true, "4", "T(2) Cmd(1104) Id(11)"},
                                           PlaybackToggle{"REVERSE", 416, true, "4", "T(2) Cmd(1103) Id(0)"},
                                           PlaybackToggle{"FORWARD", 580, false, "5", "T(2) Cmd(1102) Id(0)"},
                                           PlaybackToggle{"FASTFORWARD", 621, false, "5", "T(2) Cmd(1104) Id(10)"}),
                         [](const ::testing::TestParamInfo<PlaybackToggle>& info) {
                             return std::string(info.param.name);
                         });

// LIVE on a playing split opens its popup at once and is still clicked: the
// split closes its track and, when the recorder has exactly one active
// camera, goes live on it and asks for its pictures ("T(2) Cmd(9)" with the
// camera in the low byte). With several active cameras the split is live
// without a camera and asks for none.
struct LiveCase {
    const char* name;
    const char* activeCameras;
    int camera; // -1: none
    const char* cameraName;
};

namespace {

// The cameras of the live picture requests ("T(2) Cmd(9)") after `from`.
std::vector<int> liveCameras(const std::string& heard, size_t from)
{
    std::vector<int> cameras;
    std::istringstream lines(heard.substr(from));
    for (std::string line; std::getline(lines, line);)
        if (const size_t par = line.find("Par("); line.find("T(2) Cmd(9)") != std::string::npos && par != std::string::npos)
            cameras.push_back(static_cast<int>(std::stoul(line.substr(par + 4)) & 0xFF));
    return cameras;
}

} // namespace

class ProgramPanelLive : public ProgramPanelPopups, public ::testing::WithParamInterface<LiveCase> {
protected:
    void SetUp() override
    {
        if (const std::string missing = xServerToolMissing(); !missing.empty()) {
            OXTEST_MISSING() << missing;
        }
        playOnAnXServer(run, 2, {"--active-cameras", GetParam().activeCameras}, "popups.txt");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(findPlace(oxtest::readFileString(log("popups.txt")), "Control panel", panel));
    }
};

TEST_P(ProgramPanelLive, LiveOnAPlayingSplitReturnsItToLive)
{
    Child& recorder = *run.recorder;
    const LiveCase c = GetParam();
    const std::string closed = "T(2) Cmd(23)", liveStart = "T(2) Cmd(9)";
    const size_t closedBefore = countOf(recorder.output(), closed);
    const size_t liveBefore = countOf(recorder.output(), liveStart);
    const size_t from = recorder.output().size();
    restAndClick(7, 1000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForCount(recorder, closed, closedBefore, 30000)) << "the track was not closed\n"
                                                                     << recorder.output();
    if (c.camera >= 0) {
        // Pictures are asked for again and again while the split is live.
        EXPECT_TRUE(waitForCount(recorder, liveStart, liveBefore + 1, 30000)) << "no live pictures were asked for\n"
                                                                              << recorder.output();
        const std::vector<int> asked = liveCameras(recorder.output(), from);
        EXPECT_FALSE(asked.empty());
        for (int camera : asked)
            EXPECT_EQ(camera, c.camera);
        const std::string shown = std::string("Live Kamera <") + c.cameraName + "> (ID=" + std::to_string(c.camera) +
                                  ") von Rekorder <Halle> aufgeschaltet";
        EXPECT_TRUE(run.app->waitForOutput(shown, 30000)) << run.app->output();
    }
    screenUntil(run.display, home.file(std::string("live-") + c.name + ".png"), [](const QImage&) { return true; });
    if (c.camera < 0) {
        EXPECT_EQ(countOf(recorder.output(), liveStart), liveBefore) << recorder.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProgramPanelLive,
                         ::testing::Values(LiveCase{"OnlyCamera0Active", "1", 0, "Eingang"},
                                           LiveCase{"OnlyCamera2Active", "4", 2, "Lager"},
                                           LiveCase{"ThreeActiveCameras", "7", -1, ""}),
                         [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

// PIC clicked twice on the playing split opens and closes the picture
// processing panel, and the button shows on exactly while it is open.
TEST_F(ProgramPanelPopups, PicTwiceOpensAndClosesThePanelAndTheButtonShowsIt)
{
    Child& app = *run.app;
    const QRect pic(panel.x + 171 + 4, panel.y + 120 + 4, 30, 30);
    auto away = [&] {
        return oxtest::runCommand(run.x + "xdotool mousemove --sync " + at(panel.x + 712, panel.y + 135));
    };
    ASSERT_EQ(away(), 0);
    // The button as it is off, once the panel has painted it (not one colour).
    const auto painted = [&](const QImage& shot) {
        const QImage button = shot.copy(pic);
        for (int y = 0; y < button.height(); ++y)
            for (int x = 0; x < button.width(); ++x)
                if (button.pixel(x, y) != button.pixel(0, 0))
                    return true;
        return false;
    };
    const QImage off = screenUntil(run.display, home.file("pic-off.png"), painted).copy(pic);
    ASSERT_FALSE(off.isNull());
    const std::string opened = "Panel control BUTTON_EXPORT at";
    size_t before = countOf(app.output(), opened);
    ASSERT_EQ(clickAt(run.x, Rect{pic.x(), pic.y(), pic.width(), pic.height()}), 0);
    ASSERT_TRUE(waitForCount(app, opened, before, 30000)) << "the panel did not open";
    ASSERT_EQ(away(), 0);
    const auto on = [&](const QImage& shot) { return shot.copy(pic) != off; };
    EXPECT_TRUE(on(screenUntil(run.display, home.file("pic-on.png"), on))) << "PIC does not show on";
    // The pointer is still away: xdotool's --sync move to where the pointer
    // already is waits for a motion that never comes.
    EXPECT_TRUE(on(screenUntil(run.display, home.file("pic-on-again.png"), [](const QImage&) { return true; })))
        << "PIC went off while the panel is open";
    ASSERT_EQ(clickAt(run.x, Rect{pic.x(), pic.y(), pic.width(), pic.height()}), 0);
    ASSERT_EQ(away(), 0);
    const auto offAgain = [&](const QImage& shot) { return shot.copy(pic) == off; };
    EXPECT_TRUE(offAgain(screenUntil(run.display, home.file("pic-closed.png"), offAgain))) << "PIC stays on";
    // Opened once more by the next click: the second click closed it.
    before = countOf(app.output(), opened);
    ASSERT_EQ(clickAt(run.x, Rect{pic.x(), pic.y(), pic.width(), pic.height()}), 0);
    EXPECT_TRUE(waitForCount(app, opened, before, 30000)) << "the panel did not open again";
}

// Split 0 is stopped; the pointer rests on FORWARD until its speed popup
// shows, which opens above the button and on the screen. FORWARD clicked
// under the open popup plays again: the recorder is asked for pictures.
TEST_F(ProgramPanelPopups, ForwardUnderItsOpenSpeedPopupPlaysAgain)
{
    Child& app = *run.app;
    Child& recorder = *run.recorder;
    Rect stop{}, forward{}, slider{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_STOP", stop));
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_FORWARD", forward));
    const std::string stopped = "CDO : 0 (0)";
    size_t before = countOf(app.output(), stopped);
    ASSERT_EQ(clickAt(run.x, stop), 0);
    ASSERT_TRUE(waitForCount(app, stopped, before, 30000)) << "STOP stopped nothing";
    const std::string popup = "Panel control panel managed by popupmanager at";
    before = countOf(app.output(), popup);
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mousemove --sync " +
                                 at(forward.x + forward.w / 2, forward.y + forward.h / 2)),
              0);
    ASSERT_TRUE(waitForCount(app, popup, before, 30000)) << "the speed popup did not open";
    ASSERT_TRUE(lastControl(app.output(), "panel managed by popupmanager", slider));
    EXPECT_GE(slider.x, forward.x);
    EXPECT_LE(slider.x + slider.w, forward.x + forward.w);
    EXPECT_GE(slider.y, 0);
    EXPECT_LE(slider.y + slider.h, forward.y) << "the speed popup's slider lies over FORWARD";
    screenUntil(run.display, home.file("forward-popup.png"), [](const QImage&) { return true; });
    const std::string asked = "Cmd(1102)";
    before = countOf(recorder.output(), asked);
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool click 1"), 0);
    EXPECT_TRUE(waitForCount(recorder, asked, before, 30000)) << "FORWARD under its popup did not play";
}

// The speed popup of FORWARD on a playing split, its slider dragged as a
// hand does and the pointer taken away, closes and leaves the camera
// buttons under it as they were drawn before it opened.
TEST_F(ProgramPanelPopups, AClosedSpeedPopupLeavesTheCameraButtonsUnderItDrawn)
{
    Child& app = *run.app;
    Rect forward{}, slider{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_FORWARD", forward));
    const std::string away = run.x + "xdotool mousemove --sync " + at(panel.x + 100, panel.y + 90);
    ASSERT_EQ(oxtest::runCommand(away), 0);
    const QImage before = screenSteady(run.display, home.file("speed-before.png"), cameraGrid(panel));
    ASSERT_FALSE(before.isNull());
    const std::string popup = "Panel control panel managed by popupmanager at";
    const size_t opened = countOf(app.output(), popup);
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mousemove --sync " +
                                 at(forward.x + forward.w / 2, forward.y + forward.h / 2)),
              0);
    ASSERT_TRUE(waitForCount(app, popup, opened, 30000)) << "the speed popup did not open";
    ASSERT_TRUE(lastControl(app.output(), "panel managed by popupmanager", slider));
    const QRect place(slider.x - 10, slider.y - 6, 43, forward.y - (slider.y - 6));
    ASSERT_GT(place.height(), 40);
    const auto covered = [&](const QImage& shot) { return shot.copy(place) != before.copy(place); };
    EXPECT_TRUE(covered(screenUntil(run.display, home.file("speed-open.png"), covered))) << "the popup is not drawn";
    const int thumbX = slider.x + slider.w / 2;
    const int fromY = slider.y + slider.h - 15;
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mousemove --sync " + at(thumbX, fromY) + " mousedown 1"), 0);
    for (int step = 1; step <= 6; ++step)
        ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mousemove --sync " + at(thumbX, fromY - 12 * step)), 0);
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool mouseup 1"), 0);
    ASSERT_EQ(oxtest::runCommand(away), 0);
    const auto uncovered = [&](const QImage& shot) { return shot.copy(place) == before.copy(place); };
    const std::string closedShot = home.file("speed-closed.png");
    EXPECT_TRUE(uncovered(screenUntil(run.display, closedShot, uncovered)))
        << "the closed popup is still drawn over the camera buttons (speed-closed.png)";
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS")) {
        std::error_code ignored;
        std::filesystem::copy_file(closedShot, std::filesystem::path(keep) / "speed-closed.png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

}  // namespace program_panel_mouse_test
