// A new operator's whole first shift in one fresh data folder, with the real
// program on an X server and the real recorder peers, each step taken the
// user's way and kept as a named screenshot in OXLEN_SHIFT_SHOTS (default:
// the test's home). Its steps are the separate program tests' own; this one
// walks them in a row: three recorders added through the wizard (with a
// camera script and relays), a restart to the log-in box, the recorders
// listed, Cancel on the unchanged configuration, the recorder of single
// pictures opened first and live, connect, live with the recorder's three
// camera buttons, camera control, relay, shoot and mirror (greyed on MPEG,
// with their tooltip), a sweep over the splits that asks no password, a
// track of distinct numbered pictures with B pictures stepped at its end
// and played to it (each picture told by its content), index search, a
// backup of a range starting inside a GOP that ffmpeg decodes whole (every
// picture of the range), the track's start printed to PDF, the program's
// own recording of a live split of single pictures (shown all the while, its
// pictures decoded by ffmpeg) and that recording played back in the program
// started again, Help, and the event log.
#include "tests/app/ProgramPlaybackChecks.h"
#include "tests/app/ProgramSearchSupport.h"

#include <chrono>
#include <sstream>

#include "tests/app/ProgramTrackFiles.h"

namespace program_shift_test {

namespace {

// Lager's track "Dauer": 60 s of distinct numbered pictures from 21:20:00,
// counted by the recorder from 1000.
constexpr int kPictures = 1500;
constexpr int kFirstNumber = 1000;
constexpr int kLast = kPictures - 1;

// The GOPs of an MPEG track file the program wrote; -1 when it does not
// open as one.
int trackGops(const std::string& path)
{
    std::vector<std::vector<uint8_t>> gops;
    return oxprog::trackGopData(path, gops) ? static_cast<int>(gops.size()) : -1;
}

using namespace oxprog;

class ProgramShift : public ProgramLocalTrack {
protected:
    std::string display, x;
    std::filesystem::path shots;
    int taken = 0;

    // The screen as "<nn>-<name>.png" once `shows` holds (20 s at most).
    QImage step(const std::string& name, const std::function<bool(const QImage&)>& shows = {})
    {
        return screenUntil(display, shot(name), shows ? shows : [](const QImage&) { return true; });
    }
    // The next step's screenshot file "<nn>-<name>.png".
    std::string shot(const std::string& name)
    {
        char number[16];
        std::snprintf(number, sizeof number, "%02d-", ++taken);
        return (shots / (number + name + ".png")).string();
    }
    int click(const Rect& r) { return clickAt(x, r); }
    int key(const std::string& keys) { return oxtest::runCommand(x + "xdotool key --delay 60 " + keys); }
    int type(const std::string& text) { return oxtest::runCommand(x + "xdotool type --delay 30 '" + text + "'"); }
    // True once no window titled `title` shows (20 s at most).
    bool closed(const std::string& title)
    {
        return waitWindowsGone(x, "--onlyvisible --name '^" + title + "$'");
    }
    int clickPoint(int px, int py)
    {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
                                  " click 1");
    }
    // A menu of the menu bar, then its item reached with the arrow keys.
    void menuItem(Child& app, const char* menu, const std::string& keys)
    {
        Rect r{};
        ASSERT_TRUE(lastPlace(app, std::string("Menu \"") + menu + "\"", r)) << app.output();
        ASSERT_EQ(click(r), 0);
        ASSERT_EQ(key(keys), 0);
    }
    // The last place traced as "<prefix> at ...".
    static bool lastPlace(const Child& app, const std::string& prefix, Rect& r)
    {
        const std::string out = app.output();
        const size_t at = out.rfind(prefix + " at ");
        return at != std::string::npos && findPlace(out, prefix, r, nullptr, at);
    }
    // The log-in box: the README's user and password typed into it.
    void logIn()
    {
        const std::string login = xdotoolFirstLine(x, "xdotool search --sync --name '^Login$'");
        ASSERT_FALSE(login.empty());
        {
            std::string out;
            oxtest::runCommand(x + "xdotool getwindowgeometry --shell " + login, &out);
            auto value = [&out](const char* k) {
                const size_t at = out.find(std::string(k) + "=");
                return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(k) + 1);
            };
            const int lx = value("X"), ly = value("Y"), lw = value("WIDTH");
            ASSERT_EQ(clickPoint(lx + lw * 2 / 3, ly + 22), 0);
            ASSERT_EQ(key("ctrl+a"), 0);
            ASSERT_EQ(type("Administrator"), 0);
            ASSERT_EQ(key("Tab"), 0);
            ASSERT_EQ(type("tewur"), 0);
        }
    }
    // The new-recorder wizard from the configuration's "Recorder" page: name,
    // address, password, the relays' names, and the check of the recorder.
    void addRecorder(Child& app, const std::string& name, const std::string& address,
                     const std::vector<std::string>& relays)
    {
        Rect newButton{};
        ASSERT_TRUE(lastPlace(app, "Sheet button new", newButton));
        const size_t mark = app.output().size();
        ASSERT_EQ(click(newButton), 0);
        Rect next{};
        ASSERT_TRUE(placeAfter(app, "Sheet button next", mark, next)) << app.output().substr(mark);
        const int cx = next.x + next.w / 2, cy = next.y + next.h / 2;
        // Page by page; X hands the program the clicks and keys in order.
        ASSERT_EQ(clickPoint(cx - 10, cy - 384), 0); // name
        ASSERT_EQ(type(name), 0);
        ASSERT_EQ(click(next), 0);
        ASSERT_EQ(clickPoint(cx, cy - 384), 0); // address
        ASSERT_EQ(type(address), 0);
        ASSERT_EQ(click(next), 0);
        ASSERT_EQ(click(next), 0);              // LAN
        ASSERT_EQ(clickPoint(cx, cy - 279), 0); // password
        ASSERT_EQ(type("geheim"), 0);
        ASSERT_EQ(click(next), 0);
        ASSERT_EQ(click(next), 0); // the recorder's settings
        if (!relays.empty()) {
            ASSERT_EQ(clickPoint(cx - 250, cy - 386), 0); // "Query relays"
            for (size_t i = 0; i < relays.size(); ++i) {
                ASSERT_EQ(clickPoint(cx, cy - 359 + 28 * static_cast<int>(i)), 0);
                ASSERT_EQ(type(relays[i]), 0);
            }
        }
        const size_t beforeFinish = app.output().size();
        ASSERT_EQ(click(next), 0);
        Rect finish{};
        ASSERT_TRUE(placeAfter(app, "Sheet button finish", beforeFinish, finish)) << app.output().substr(beforeFinish);
        const size_t beforeCheck = app.output().size();
        ASSERT_EQ(click(finish), 0);
        // The check of the recorder asks it for its data and closes.
        ASSERT_TRUE(app.waitForOutput("(CDialogRequestRecorderData::OnInitDialog) removed.", 30000, beforeCheck))
            << app.output().substr(beforeCheck);
    }
};

// The whole shift: two and a half minutes of the real program on Xvfb, two
// program runs and every step's windows, far longer than the suite's tests;
// scripts/first-shift runs it.
TEST_F(ProgramShift, DISABLED_TheWholeFirstShiftInOneDataFolder)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorders' streams";
    if (!oxtest::haveProgram("pdfimages"))
        OXTEST_MISSING() << "pdfimages is missing: install poppler-utils to read the printed page";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const char* where = std::getenv("OXLEN_SHIFT_SHOTS");
    shots = where && *where ? std::filesystem::path(where) : home.path();
    std::filesystem::create_directories(shots);
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    // Lager's track: distinct numbered pictures in open GOPs with B
    // pictures; the pictures near both ends as ffmpeg decodes them.
    oxtest::ScopedTimeZone utc("UTC");
    const std::string numbered = home.file("numbered.m2v");
    ASSERT_TRUE(makeNumberedTrack(numbered, kPictures));
    const std::vector<QImage> begin = referencePictures(numbered, 0, 6, home.path() / "begin");
    const std::vector<QImage> end = referencePictures(numbered, kPictures - 8, 8, home.path() / "end");
    ASSERT_EQ(begin.size(), 6u);
    ASSERT_EQ(end.size(), 8u);
    // "Halle" streams live MPEG-2 with two relays switched by hand; "Lager"
    // plays tracks with every search kind. Both on one port, as /useport sets it.
    Child halle({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.2", "--port", "0", "--password", "geheim",
                "--live-file", stream, "--relay-kind", "12"},
               {}, log("halle.txt"));
    const int port = listeningPort(halle);
    ASSERT_NE(port, 0) << halle.output();
    Child playback({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--address", "127.0.0.3", "--port", std::to_string(port),
                    "--version", "MPG1.0.20", "--password", "geheim", "--stream-file", numbered, "--all-searches"},
                   {}, log("lager.txt"));
    ASSERT_TRUE(playback.waitForOutput("listening on 127.0.0.3:", 5000)) << playback.output();
    // "Werk" sends its live pictures one by one as JPEG pictures, which the
    // program records on its own.
    const std::string jpeg = home.file("bars.jpg");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288 -frames:v 1 -q:v 2 '" +
                                 jpeg + "'"),
              0);
    Child werk({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--address", "127.0.0.4", "--port", std::to_string(port),
                "--password", "geheim", "--live-jpeg", jpeg, "--quiet"},
               {}, log("werk.txt"));
    ASSERT_TRUE(werk.waitForOutput("listening on 127.0.0.4:", 5000)) << werk.output();

    oxtest::ScopedDataHome data;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    x = "DISPLAY=" + display + " ";
    const std::vector<std::string> args = {programPath(), "/wndtrace", "/useport:" + std::to_string(port)};

    // First run: two recorders through the wizard.
    {
        Child app(args, more, log("first-run.txt"));
        ASSERT_TRUE(app.waitForOutput("Logged in:", 20000)) << app.output();
        menuItem(app, "Program", "Down Return");
        ASSERT_FALSE(HasFatalFailure());
        Rect recorderTab{}, loginTab{}, cameraTab{};
        ASSERT_TRUE(placeAfter(app, "Sheet tab 2", 0, recorderTab)) << app.output();
        ASSERT_TRUE(placeAfter(app, "Sheet tab 3", 0, cameraTab)) << app.output();
        ASSERT_TRUE(placeAfter(app, "Sheet tab 6", 0, loginTab)) << app.output();
        size_t mark = app.output().size();
        ASSERT_EQ(click(recorderTab), 0);
        ASSERT_TRUE(app.waitForOutput("Sheet button new at", 10000, mark)) << app.output();
        addRecorder(app, "Halle", "127.0.0.2", {"Tor", "Licht"});
        ASSERT_FALSE(HasFatalFailure());
        addRecorder(app, "Lager", "127.0.0.3", {});
        ASSERT_FALSE(HasFatalFailure());
        addRecorder(app, "Werk", "127.0.0.4", {});
        ASSERT_FALSE(HasFatalFailure());
        step("three-recorders-added");
        // Halle's first camera gets the VISCA command file we ship.
        ASSERT_EQ(click(cameraTab), 0);
        ASSERT_EQ(clickPoint(cameraTab.x + 40, cameraTab.y + 68), 0); // "Halle"
        ASSERT_EQ(key("Right Down"), 0);
        ASSERT_EQ(clickPoint(cameraTab.x + 426, cameraTab.y + 51), 0); // its camera script
        ASSERT_EQ(key("End Return"), 0);
        step("camera-script-visca");
        // The log-in box at every start.
        ASSERT_EQ(click(loginTab), 0);
        ASSERT_EQ(clickPoint(loginTab.x - 479, loginTab.y + 50), 0); // "Automatic log-in"
        step("automatic-login-off");
        Rect ok{};
        ASSERT_TRUE(placeAfter(app, "Sheet button ok", 0, ok));
        ASSERT_EQ(click(ok), 0);
        menuItem(app, "Program", "Up Return"); // Exit
        ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    }
    // Second run: the log-in box with the README's user and password.
    Child app(args, more, log("second-run.txt"));
    logIn();
    ASSERT_FALSE(HasFatalFailure()) << app.output();
    step("login-readme-user");
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(app.waitForOutput("Logged in: Administrator", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();

    // Program > Configuration, nothing changed, Cancel: the sheet closes at
    // once, no question whether to discard changes.
    {
        const size_t opened = app.output().size();
        menuItem(app, "Program", "Down Return");
        ASSERT_FALSE(HasFatalFailure());
        Rect cancelSheet{};
        ASSERT_TRUE(placeAfter(app, "Sheet button cancel", opened, cancelSheet)) << app.output().substr(opened);
        step("configuration-open-unchanged");
        ASSERT_EQ(click(cancelSheet), 0);
        EXPECT_TRUE(closed("Configuration")) << "the sheet stays open";
        EXPECT_TRUE(findWindows(x, "--onlyvisible --name '^Cancel$'").empty()) << "a question came";
        step("configuration-cancelled-at-once");
    }

    // CON: the recorder list holds both recorders after the restart.
    Rect connect{}, list{}, open{};
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_CONNECT", connect)) << app.output();
    size_t mark = app.output().size();
    ASSERT_EQ(click(connect), 0);
    ASSERT_TRUE(placeAfter(app, "Panel control open recorder", mark, open)) << app.output().substr(mark);
    ASSERT_TRUE(placeAfter(app, "Panel control recorder list", mark, list));
    step("recorders-after-restart", [&](const QImage& shot) { return textLines(shot, list) >= 3; });
    // Werk, the recorder of single pictures, selected and opened first of
    // all in the fresh data folder: its first camera button, "Eingang",
    // shows its live picture in split 0.
    ASSERT_EQ(clickPoint(list.x + 40, list.y + 8 + 17 * 2), 0);
    mark = app.output().size();
    ASSERT_EQ(click(open), 0);
    ASSERT_TRUE(app.waitForOutput("Cameras:", 20000, mark)) << app.output().substr(mark);
    Rect panel{};
    ASSERT_TRUE(lastPlace(app, "Control panel", panel)) << app.output();
    mark = app.output().size();
    ASSERT_EQ(clickPoint(panel.x + 256 + 40, panel.y + 35 + 8), 0);
    EXPECT_TRUE(app.waitForOutput("Live Kamera <Eingang> (ID=0) von Rekorder <Werk> aufgeschaltet", 20000, mark))
        << app.output().substr(mark);
    Rect split0{};
    ASSERT_TRUE(lastPlace(app, "\nSplit 0", split0)) << app.output();
    auto live = [&](const QImage& shot) { return barsIn(shot, split0); };
    EXPECT_TRUE(live(step("picture-mode-recorder-first-live", live))) << "no live picture of Werk";
    // CON, the recorder in row `row` of the list opened in the split, until
    // the split reports `reported` of it.
    auto openFromList = [&](int row, const std::string& name, const char* reported) {
        mark = app.output().size();
        ASSERT_EQ(click(connect), 0);
        ASSERT_TRUE(placeAfter(app, "Panel control open recorder", mark, open)) << app.output().substr(mark);
        ASSERT_TRUE(placeAfter(app, "Panel control recorder list", mark, list));
        ASSERT_EQ(clickPoint(list.x + 40, list.y + 8 + 17 * row), 0);
        ASSERT_EQ(click(open), 0);
        ASSERT_TRUE(app.waitForOutput("Verbindung auf Rekorder <" + name + ">", 20000, mark))
            << app.output().substr(mark);
        ASSERT_TRUE(app.waitForOutput(reported, 20000, mark)) << app.output().substr(mark);
    };
    // Halle opened: split 0 shows its first camera live.
    openFromList(0, "Halle", "Cameras:");
    if (HasFatalFailure())
        return;
    step("connect-halle");
    // Its first camera button, "Eingang".
    ASSERT_TRUE(lastPlace(app, "Control panel", panel)) << app.output();
    mark = app.output().size();
    ASSERT_EQ(clickPoint(panel.x + 256 + 40, panel.y + 35 + 8), 0);
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000, mark)) << app.output().substr(mark);
    ASSERT_TRUE(lastPlace(app, "\nSplit 0", split0)) << app.output();
    EXPECT_TRUE(live(step("live-camera-eingang", live))) << "no live picture";
    // The recorder's three cameras, a button each ("Eingang", "Hof",
    // "Lager"): the third switches split 0 to "Lager", the first back.
    step("three-camera-buttons");
    for (const auto& [row, camera] : {std::pair<int, const char*>{2, "<Lager> (ID=2)"}, {0, "<Eingang> (ID=0)"}}) {
        mark = app.output().size();
        ASSERT_EQ(clickPoint(panel.x + 256 + 40, panel.y + 35 + row * 20 + 9), 0);
        EXPECT_TRUE(app.waitForOutput(std::string("Live Kamera ") + camera + " von Rekorder <Halle> aufgeschaltet",
                                      20000, mark))
            << app.output().substr(mark);
        if (row == 2)
            step("third-camera-lager", live);
    }

    // CAM: preset 1 of the VISCA camera reaches the recorder.
    Rect cam{}, rel{};
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_CAMERACONTROL", cam));
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_RELAY", rel));
    mark = app.output().size();
    ASSERT_EQ(click(cam), 0);
    Rect zoomOut{};
    ASSERT_TRUE(placeAfter(app, "Panel control Button Zoom Out Camera", mark, zoomOut)) << app.output().substr(mark);
    // The panel's origin is 57, 42 above the zoom out button; preset 1 at 122, 2.
    ASSERT_EQ(click(Rect{zoomOut.x - 57 + 122, zoomOut.y - 42 + 2, 122, 19}), 0);
    EXPECT_TRUE(halle.waitForOutput("81 01 04 3F 02 00 FF", 10000)) << halle.output();
    step("camera-control-preset-1");

    // CAM again closes camera control; REL: relay 1 "Tor" switched, the
    // recorder receives the request.
    ASSERT_EQ(click(cam), 0);
    mark = app.output().size();
    ASSERT_EQ(click(rel), 0);
    Rect relay1{};
    ASSERT_TRUE(placeAfter(app, "Panel control Relais 1", mark, relay1)) << app.output().substr(mark);
    size_t before = halle.output().size();
    ASSERT_EQ(click(relay1), 0);
    EXPECT_TRUE(halle.waitForOutput("T(4) Cmd(13)", 30000, before)) << halle.output().substr(before);
    step("relay-1-switched");

    // Shoot and mirror on an MPEG stream: greyed, their tooltips say why.
    for (const char* button : {"ID_BUTTON_SHOOTTRACK", "ID_BUTTON_MIRRORTRACK"}) {
        Rect r{};
        ASSERT_TRUE(lastPlace(app, std::string("Panel control ") + button, r));
        const QImage still = screenUntil(display, home.file("still.png"), [](const QImage&) { return true; });
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(r.x + r.w / 2) + " " +
                                     std::to_string(r.y + r.h / 2) + " mousemove_relative --sync 1 1"),
                  0);
        // The tooltip: a change in the band below the button.
        const Rect below{std::max(r.x - 300, 0), r.y + r.h, 600, 80};
        auto tip = [&](const QImage& shot) {
            for (int py = below.y; py < below.y + below.h && py < shot.height(); ++py)
                for (int px = below.x; px < below.x + below.w && px < shot.width(); ++px)
                    if (shot.pixel(px, py) != still.pixel(px, py))
                        return true;
            return false;
        };
        EXPECT_TRUE(tip(step(std::string(button == std::string("ID_BUTTON_SHOOTTRACK") ? "shoot" : "mirror") +
                                 "-tooltip-mpeg",
                             tip)))
            << button << ": no tooltip";
    }

    // Four splits; a quick sweep with the pointer pressed from split 0 over
    // splits 1 and 2 to split 3: split 3 takes split 0's recorder with its
    // log-in, and no password box comes. Then one split again, split 0
    // selected.
    {
        Rect four{}, one{};
        ASSERT_TRUE(lastPlace(app, "Layout button 32774 \"Vierfacher Split\"", four)) << app.output();
        ASSERT_TRUE(lastPlace(app, "Layout button 32772 \"Einfacher Split\"", one));
        mark = app.output().size();
        ASSERT_EQ(click(four), 0);
        ASSERT_TRUE(app.waitForOutput("Split 3 at", 20000, mark)) << app.output().substr(mark);
        std::vector<Rect> splits;
        for (int i = 0; i < 4; ++i) {
            Rect r{};
            ASSERT_TRUE(lastPlace(app, "\nSplit " + std::to_string(i), r)) << i;
            splits.push_back(r);
        }
        auto centre = [](const Rect& r) {
            return std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2);
        };
        mark = app.output().size();
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + centre(splits[0]) +
                                     " mousedown 1 mousemove --sync " + centre(splits[1]) + " mousemove --sync " +
                                     centre(splits[2]) + " mousemove --sync " + centre(splits[3]) + " mouseup 1"),
                  0);
        EXPECT_TRUE(app.waitForOutput("aufgeschaltet", 20000, mark)) << app.output().substr(mark);
        const std::vector<std::string> boxes = findWindows(x, "--onlyvisible --name '^Passw'");
        EXPECT_TRUE(boxes.empty()) << "a password box came";
        auto both = [&](const QImage& shot) { return barsIn(shot, splits[0]) && barsIn(shot, splits[3]); };
        EXPECT_TRUE(both(step("sweep-no-password", both))) << "splits 0 and 3 are not both live";
        if (!boxes.empty())
            key("Escape");
        ASSERT_EQ(clickPoint(splits[0].x + splits[0].w / 2, splits[0].y + splits[0].h / 2), 0);
        mark = app.output().size();
        ASSERT_EQ(click(one), 0);
        ASSERT_TRUE(app.waitForOutput("Layout 0: split area", 20000, mark)) << app.output().substr(mark);
        ASSERT_TRUE(lastPlace(app, "\nSplit 0", split0));
        EXPECT_TRUE(live(step("one-split-again", live))) << "split 0 lost its picture";
    }

    // CON, Lager opened in split 0; TRK, its track "Alarm" played.
    Rect trk{};
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_TRACKSELECT", trk));
    openFromList(1, "Lager", "Tracks:");
    if (HasFatalFailure())
        return;
    mark = app.output().size();
    ASSERT_EQ(click(trk), 0);
    Rect tracks{}, openTrack{};
    ASSERT_TRUE(placeAfter(app, "Panel control open recorder track", mark, openTrack)) << app.output().substr(mark);
    ASSERT_TRUE(placeAfter(app, "Panel control recorder track list", mark, tracks));
    step("track-list-lager", [&](const QImage& shot) { return textLines(shot, tracks) >= 1; });
    ASSERT_EQ(clickPoint(tracks.x + 40, tracks.y + 8), 0);
    mark = app.output().size();
    ASSERT_EQ(click(openTrack), 0);
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000, mark)) << app.output().substr(mark);
    // |<<: the track's first picture, told by its content; the number its
    // label names is the recorder's first.
    mark = app.output().size();
    {
        Rect begin0{};
        ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_TRACKBEGIN", begin0));
        ASSERT_EQ(click(begin0), 0);
    }
    ASSERT_TRUE(app.waitForOutput("MPEG: split 0 stands on picture ", 20000, mark)) << app.output().substr(mark);
    {
        std::string why;
        EXPECT_EQ(shownOnScreen(display, shot("play-lager-dauer"), split0, begin, 0, 0, &why), 0)
            << "not the track's first picture: " << why;
    }
    const int firstNumber = labelledPicture(app.output(), mark, 0);
    ASSERT_GE(firstNumber, 0) << app.output().substr(mark);
    const SplitSteps steps{app, x, display, split0, firstNumber};

    // >|, three steps back and one forward: each shows the picture its
    // label names; play from there: the split stops on the track's last
    // picture with the notice over it, and a step back shows the picture
    // before it. Each picture told by its content.
    {
        const int near = kPictures - 8;
        steps.stepTo("ID_BUTTON_TRACKEND", kLast, home.file("end.png"), end, near);
        steps.stepTo("ID_BUTTON_PICBACK", kLast - 1, shot("track-end-step-back"), end, near);
        steps.stepTo("ID_BUTTON_PICBACK", kLast - 2, home.file("back.png"), end, near);
        steps.stepTo("ID_BUTTON_PICBACK", kLast - 3, home.file("back.png"), end, near);
        steps.stepTo("ID_BUTTON_PICFORWARD", kLast - 2, shot("track-end-step-forward"), end, near);
        mark = app.output().size();
        ASSERT_EQ(steps.click("ID_BUTTON_FORWARD"), 0);
        EXPECT_TRUE(app.waitForOutput("Split 0 shows: The last picture of the track was reached.", 60000, mark))
            << steps.tail();
        std::string why;
        int seen = -1;
        const QImage over = step("played-to-the-track-end", [&](const QImage& s) {
            seen = shownPicture(s, split0.x, split0.y, split0.w, split0.h, end, near, &why);
            return seen == kLast && whiteInTheMiddle(s, split0) >= 20;
        });
        EXPECT_EQ(seen, kLast) << why;
        EXPECT_GE(whiteInTheMiddle(over, split0), 20) << "no notice over the last picture";
        EXPECT_EQ(labelledPicture(app.output(), 0, firstNumber), kLast) << steps.tail();
        // A step back from there: the picture before the last.
        steps.stepTo("ID_BUTTON_PICBACK", kLast - 1, shot("track-end-step-back-after-play"), end, near);
    }

    // STOP, SEARCH, the index tab: the track's events listed; a double click
    // on the first asks the recorder for its pictures.
    Rect events{};
    openIndexList(app, x, mark, events);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(textLines(step("index-search-list", [&](const QImage& shot) { return textLines(shot, events) >= 1; }),
                        events),
              1)
        << "no events listed";
    before = playback.output().size();
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(events.x + 60) + " " +
                                 std::to_string(events.y + 8) + " click --repeat 2 --delay 80 1"),
              0);
    EXPECT_TRUE(playback.waitForOutput("T(2) Cmd(", 20000, before)) << playback.output().substr(before);
    step("index-search-event-played");

    // BAK on the track's split, DIR a file, T1 and T2 a range that starts
    // inside an open GOP, on its leading B pictures (21:20:10 to 21:20:15,
    // pictures 250 to 375, 252 the GOP's key picture), record: ffmpeg
    // decodes every picture of the range from the file, each the track's
    // own, in order, without an error.
    Rect bak{};
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_BACKUP", bak));
    mark = app.output().size();
    ASSERT_EQ(click(bak), 0);
    Rect target{}, record{};
    ASSERT_TRUE(placeAfter(app, "Panel control Button TargetFolder", mark, target)) << app.output().substr(mark);
    ASSERT_TRUE(placeAfter(app, "Panel control Button StartBackup", mark, record));
    step("backup-panel");
    const std::string backup = home.file("shift-backup.mpg");
    const BackupDialogs dialogs{app, x};
    dialogs.chooseTarget(backup);
    ASSERT_FALSE(HasFatalFailure());
    dialogs.setTime("Button StartTime", "Set start time", "21:20:10");
    ASSERT_FALSE(HasFatalFailure());
    const size_t endSet = app.output().size();
    dialogs.setTime("Button StopTime", "Set end time", "21:20:15");
    ASSERT_FALSE(HasFatalFailure());
    // The backup starts once the split stands on the end time's picture: a
    // late picture would cover the backup's message.
    ASSERT_TRUE(app.waitForOutput("MPEG: split 0 stands on picture 1375,", 20000, endSet))
        << app.output().substr(endSet);
    step("backup-range-mid-gop");
    mark = app.output().size();
    ASSERT_EQ(click(record), 0);
    // The split shows how the backup ended.
    EXPECT_TRUE(app.waitForOutput("The backup has finished.", 60000, mark)) << app.output().substr(mark);
    EXPECT_TRUE(app.waitForOutput("Split 0 shows: The backup has finished.", 20000, mark))
        << app.output().substr(mark);
    const std::string said = app.output().substr(mark);
    // The message in the picture's middle.
    auto message = [&](const QImage& shot) { return whiteInTheMiddle(shot, split0) >= 20; };
    EXPECT_TRUE(message(step("backup-finished", message))) << "no message over the picture";
    ASSERT_TRUE(std::filesystem::exists(backup)) << said;
    EXPECT_GT(trackGops(backup), 1) << backup;
    // The range's first picture as ffmpeg decodes it from the file is kept
    // as a screenshot.
    {
        const std::string copy = home.file("shift-backup.m2v");
        expectBackupPictures(numbered, kPictures, backup, copy, 250, 375, "the backup starting inside a GOP");
        const std::vector<std::string> sums = pictureSums(copy);
        const std::vector<std::string> track = pictureSums(numbered);
        const auto first = track.size() > 250 ? std::find(sums.begin(), sums.end(), track[250]) : sums.end();
        EXPECT_NE(first, sums.end()) << "picture 250 is not in the backup";
        std::printf("first-shift: ffmpeg decoded %zu pictures of the backup without an error, picture 250 the %tdth\n",
                    sums.size(), first - sums.begin());
        const std::string decoded = shot("backup-mid-gop-decoded-by-ffmpeg");
        EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -y -i '" + copy + "' -vf 'select=eq(n\\," +
                                     std::to_string(first - sums.begin()) + ")' -vsync 0 -frames:v 1 '" + decoded +
                                     "'"),
                  0);
        const QImage picture(QString::fromStdString(decoded));
        EXPECT_EQ(shownPicture(picture, 0, 0, picture.width(), picture.height(),
                               referencePictures(numbered, 248, 6, home.path() / "range-start"), 248),
                  250)
            << "the kept picture is not the range's first";
    }

    // |<< after the backup: the track's first picture again. PIC, PRN: the
    // print dialog, accepted with its PDF file in the data folder; the page
    // holds the split's picture, the track's first.
    Rect pic{}, prn{};
    steps.stepTo("ID_BUTTON_TRACKBEGIN", 0, shot("track-start-after-backup"), begin, 0);
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_PICPROCESSING", pic));
    mark = app.output().size();
    ASSERT_EQ(click(pic), 0);
    ASSERT_TRUE(placeAfter(app, "Panel control BUTTON_PRINT", mark, prn)) << app.output().substr(mark);
    step("picture-processing");
    const std::filesystem::path pdf = data.path() / "Oxlen.pdf";
    ASSERT_EQ(click(prn), 0);
    const std::string printDialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Print'");
    ASSERT_FALSE(printDialog.empty()) << "PRN opened no print dialog\n" << app.output().substr(mark);
    step("print-dialog");
    ASSERT_EQ(focusWindow(x, printDialog, " key Return"), 0);
    ASSERT_TRUE(closed("Print"));
    // The program traces the page once it is written; the file is then whole to its end marker.
    ASSERT_TRUE(app.waitForOutput("Printed a page to \"" + pdf.string() + "\"", 30000, mark))
        << app.output().substr(mark);
    ASSERT_NE(oxtest::readFileString(pdf.string()).find("%%EOF"), std::string::npos) << "no whole PDF " << pdf;
    {
        const std::string images = home.file("printed");
        ASSERT_EQ(oxtest::runCommand("pdfimages -png '" + pdf.string() + "' '" + images + "'"), 0);
        const QImage printed(QString::fromStdString(images + "-000.png"));
        ASSERT_FALSE(printed.isNull()) << "the PDF holds no picture";
        std::string seen;
        EXPECT_EQ(shownPicture(printed, 0, 0, printed.width(), printed.height(), begin, 0, &seen), 0)
            << "the printed picture is not the track's first: " << seen;
        printed.save(QString::fromStdString((shots / "printed-picture.png").string()));
    }

    const std::string ownRecording = (data.path() / "Tracks" / "Mirror.trk").string();
    // CON, Werk opened in split 0, its camera "Eingang" live; the record
    // button records the live pictures in the program's own track while
    // the split goes on showing them; pressed again, the recording ends and
    // holds the recorder's pictures whole.
    {
        openFromList(2, "Werk", "Cameras:");
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(lastPlace(app, "Control panel", panel));
        ASSERT_EQ(clickPoint(panel.x + 256 + 40, panel.y + 35 + 8), 0);
        ASSERT_TRUE(lastPlace(app, "\nSplit 0", split0));
        // The single pictures (352 x 288) fill the split, as MPEG pictures do.
        const Rect picture = split0;
        auto pictureShown = [&](const QImage& shot) { return barsIn(shot, picture); };
        EXPECT_TRUE(pictureShown(step("live-werk-single-pictures", pictureShown))) << "no live picture of Werk";
        Rect recordButton{};
        ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_MIRRORTRACK", recordButton));
        const size_t recording = app.output().size();
        ASSERT_EQ(click(recordButton), 0);
        std::vector<std::vector<uint8_t>> pictures;
        auto recorded = [&](size_t n) {
            return oxtest::waitForFolderWrites(
                (data.path() / "Tracks").string(),
                [&] { return localTrackPictures(ownRecording, pictures) && pictures.size() >= n; }, 30000);
        };
        EXPECT_TRUE(recorded(10)) << "the recording does not grow";
        EXPECT_TRUE(pictureShown(step("record-while-live-started", pictureShown))) << "no live picture while recording";
        // Longer than a split waits before it says its recorder sends nothing.
        const size_t first = pictures.size();
        recorded(first + 150);
        EXPECT_TRUE(pictureShown(step("record-while-live-pictures-arrive", pictureShown))) << "no live picture while recording";
        EXPECT_EQ(app.output().find("no pictures from recorder", recording), std::string::npos)
            << "the live split says its recorder sends nothing";
        ASSERT_EQ(click(recordButton), 0);
        step("record-while-live-stopped");
        ASSERT_TRUE(localTrackPictures(ownRecording, pictures)) << ownRecording;
        ASSERT_FALSE(pictures.empty()) << ownRecording;
        const std::vector<uint8_t> sent = oxtest::readFile(jpeg);
        int whole = 0;
        for (const auto& p : pictures)
            whole += p.size() == 516 + sent.size() && std::equal(sent.begin(), sent.end(), p.begin() + 516) ? 1 : 0;
        EXPECT_EQ(whole, static_cast<int>(pictures.size())) << "recorded pictures differ from the recorder's";
        std::printf("first-shift: %zu pictures recorded while live, %d of them the recorder's whole\n",
                    pictures.size(), whole);
        const std::string last = home.file("recorded-last.jpg");
        oxtest::writeFile(last, std::vector<uint8_t>(pictures.back().begin() + std::min<size_t>(516, pictures.back().size()),
                                                     pictures.back().end()));
        const std::string decoded = (shots / "recorded-while-live-decoded-by-ffmpeg.png").string();
        EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -y -i '" + last + "' '" + decoded + "'"), 0);
        const QImage lastRecorded(QString::fromStdString(decoded));
        EXPECT_TRUE(barsIn(lastRecorded, Rect{0, 0, lastRecorded.width(), lastRecorded.height()}))
            << "ffmpeg decodes no colour bars from the recording";
    }

    // Help: the operator's guide in a viewer; closed again through its window.
    menuItem(app, "?", "Down Return");
    ASSERT_FALSE(HasFatalFailure());
    const std::string viewer = xdotoolFirstLine(x, "xdotool search --sync --name 'English.pdf'");
    step("help-guide");
    EXPECT_FALSE(viewer.empty()) << "no viewer window for the guide";
    if (!viewer.empty())
        oxtest::runCommand(x + "xdotool windowkill " + viewer);

    // CANCEL ends the playback; Program > Event log shows the log.
    Rect cancel{}, programMenu{};
    ASSERT_TRUE(lastPlace(app, "Panel control ID_BUTTON_CANCEL", cancel));
    ASSERT_EQ(click(cancel), 0);
    ASSERT_TRUE(lastPlace(app, "Menu \"Program\"", programMenu));
    ASSERT_EQ(click(programMenu), 0);
    ASSERT_EQ(clickPoint(programMenu.x + 50, 95), 0); // "Event log..."
    const std::string eventLog = xdotoolFirstLine(x, "xdotool search --sync --name '^Log$'");
    step("event-log");
    ASSERT_FALSE(eventLog.empty()) << app.output();
    ASSERT_EQ(focusWindow(x, eventLog, " key Escape"), 0);
    menuItem(app, "Program", "Up Return"); // Exit
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();

    // The program's own recording played back in the program, started again
    // in the same data folder: TRK, the local tracks' first row, the
    // recording opened; |<< and >| show its picture.
    LocalTrackRun own{display, x, std::make_unique<Child>(args, more, log("own-recording.txt"))};
    logIn();
    ASSERT_FALSE(HasFatalFailure()) << own.app->output();
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(own.app->waitForOutput("Logged in: Administrator", 20000)) << own.app->output();
    ASSERT_TRUE(own.app->waitForOutput("Start-up step 37", 20000)) << own.app->output();
    openLocalTrack(own, ownRecording, 0, "own-open.png");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(lastPlace(*own.app, "\nSplit 0", split0)) << own.app->output();
    for (const auto& [button, name] : {std::pair<const char*, const char*>{"ID_BUTTON_TRACKBEGIN", "own-recording-first"},
                                       {"ID_BUTTON_TRACKEND", "own-recording-played-back"}}) {
        Rect r{};
        ASSERT_TRUE(lastControl(own.app->output(), button, r));
        ASSERT_EQ(clickAt(x, r), 0);
        EXPECT_TRUE(live(step(name, live))) << button << ": no picture of the recording";
    }
    own.app->signal(SIGTERM);
    EXPECT_EQ(own.app->wait(20000), std::optional<int>(0)) << own.app->output();
}

} // namespace

}  // namespace program_shift_test
