// A recorder below the streaming levels that sends single JPEG pictures, one
// for each live request, opened the user's way as the first recorder of a
// fresh data folder: CON, the recorder opened in split 0, its first camera
// button. The split asks for live pictures from that first connect on and
// shows them; no MPEG recorder has to be live before it.
#include "tests/app/ProgramSearchSupport.h"

namespace program_picture_mode_live_test {

using namespace oxprog;

namespace {

// The program on an X server, driven through it as a user does.
class ProgramPictureMode : public Program {
protected:
    std::string x;
    int click(const Rect& r) { return clickAt(x, r); }
    int clickPoint(int px, int py)
    {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
                                  " click 1");
    }
    int type(const std::string& text) { return oxtest::runCommand(x + "xdotool type --delay 30 '" + text + "'"); }
    // The last place traced as "<prefix> at ...".
    static bool lastPlace(const Child& app, const std::string& prefix, Rect& r)
    {
        const std::string out = app.output();
        const size_t at = out.rfind(prefix + " at ");
        return at != std::string::npos && findPlace(out, prefix, r, nullptr, at);
    }
    // Program > Configuration..., page "Recorder", "New": the wizard's
    // pages with the name, the address and the password, then the check of
    // the recorder; OK closes the configuration.
    void addRecorderWithTheWizard(Child& app, const std::string& name, const std::string& address)
    {
        Rect menu{};
        ASSERT_TRUE(lastPlace(app, "Menu \"Program\"", menu)) << app.output();
        ASSERT_EQ(click(menu), 0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 60 Down Return"), 0);
        Rect recorderTab{};
        ASSERT_TRUE(placeAfter(app, "Sheet tab 2", 0, recorderTab)) << app.output();
        size_t mark = app.output().size();
        ASSERT_EQ(click(recorderTab), 0);
        ASSERT_TRUE(app.waitForOutput("Sheet button new at", 10000, mark)) << app.output();
        Rect newButton{};
        ASSERT_TRUE(lastPlace(app, "Sheet button new", newButton));
        mark = app.output().size();
        ASSERT_EQ(click(newButton), 0);
        Rect next{};
        ASSERT_TRUE(placeAfter(app, "Sheet button next", mark, next)) << app.output().substr(mark);
        const int cx = next.x + next.w / 2, cy = next.y + next.h / 2;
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
        const size_t beforeFinish = app.output().size();
        ASSERT_EQ(click(next), 0);
        Rect finish{};
        ASSERT_TRUE(placeAfter(app, "Sheet button finish", beforeFinish, finish)) << app.output().substr(beforeFinish);
        const size_t beforeCheck = app.output().size();
        ASSERT_EQ(click(finish), 0);
        // The check of the recorder asks it for its data and closes.
        ASSERT_TRUE(app.waitForOutput("(CDialogRequestRecorderData::OnInitDialog) removed.", 30000, beforeCheck))
            << app.output().substr(beforeCheck);
        Rect ok{};
        ASSERT_TRUE(lastPlace(app, "Sheet button ok", ok));
        ASSERT_EQ(click(ok), 0);
        ASSERT_TRUE(waitWindowsGone(x, "--onlyvisible --name '^Configuration$'"));
    }
};

// Live requests (command 9) the recorder peer logged.
int liveRequests(const std::string& log)
{
    int count = 0;
    for (size_t at = log.find(" Cmd(9) "); at != std::string::npos; at = log.find(" Cmd(9) ", at + 1))
        ++count;
    return count;
}

} // namespace

TEST_F(ProgramPictureMode, ShowsLivePicturesFromTheFirstConnect)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorder's picture";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string jpeg = home.file("bars.jpg");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288 -frames:v 1 -q:v 2 '" +
                                 jpeg + "'"),
              0);
    Child recorder({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--password", "geheim", "--live-jpeg", jpeg},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();

    // A fresh data folder: the recorder "Werk" added through the wizard.
    oxtest::ScopedDataHome data;
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                             "picture-mode.txt", "Start-up step 37"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    x = run.x;
    Child& app = *run.app;
    ASSERT_TRUE(app.waitForOutput("Logged in:", 20000)) << app.output();
    ASSERT_NO_FATAL_FAILURE(addRecorderWithTheWizard(app, "Werk", "127.0.0.1"));

    // CON, Werk selected in the list and opened in split 0.
    Rect connect{}, list{}, open{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_CONNECT", connect)) << app.output();
    size_t mark = app.output().size();
    ASSERT_EQ(clickAt(run.x, connect), 0);
    ASSERT_TRUE(placeAfter(app, "Panel control open recorder", mark, open)) << app.output().substr(mark);
    ASSERT_TRUE(placeAfter(app, "Panel control recorder list", mark, list));
    ASSERT_EQ(clickAt(run.x, Rect{list.x + 20, list.y + 2, 40, 12}), 0);
    ASSERT_EQ(clickAt(run.x, open), 0);
    ASSERT_TRUE(app.waitForOutput("Cameras:", 20000, mark)) << app.output().substr(mark);

    // Its first camera button, "Eingang": live pictures are asked for and shown.
    Rect panel{};
    const std::string out = app.output();
    ASSERT_TRUE(findPlace(out, "Control panel", panel, nullptr, out.rfind("Control panel at "))) << out;
    mark = app.output().size();
    ASSERT_EQ(clickAt(run.x, Rect{panel.x + 256 + 20, panel.y + 35 + 2, 40, 12}), 0);
    ASSERT_TRUE(app.waitForOutput("Live Kamera <Eingang> (ID=0) von Rekorder <Werk> aufgeschaltet", 20000, mark))
        << app.output().substr(mark);
    EXPECT_TRUE(recorder.waitForOutput(" Cmd(9) ", 10000)) << "no live request reached the recorder\n"
                                                           << recorder.output();
    Rect split0{};
    const std::string placed = app.output();
    ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0, nullptr, placed.rfind("\nSplit 0 at "))) << placed;
    std::string seen;
    const QImage shot = screenUntil(run.display, home.file("picture-mode-live.png"),
                                    [&](const QImage& s) { return barsIn(s, split0); });
    EXPECT_TRUE(barsIn(shot, split0, &seen)) << "no live picture: " << seen;
    // Pictures go on coming, one request after another.
    const int first = liveRequests(recorder.output());
    EXPECT_TRUE(recorder.waitForOutput(" Cmd(9) ", 10000, recorder.output().rfind(" Cmd(9) ") + 1));
    EXPECT_GT(liveRequests(recorder.output()), first);
    EXPECT_EQ(app.output().find("no pictures from recorder", mark), std::string::npos) << app.output().substr(mark);
    endRun(app, recorder, home.file("picture-mode-live.png"));
}

// Rows of white from the top and from the bottom of the rectangle's middle
// column, each counted from its first white row.
std::pair<int, int> whiteBands(const QImage& shot, const Rect& r)
{
    const int x = r.x + r.w / 2;
    auto white = [&](int y) { return near(shot.pixel(x, y) & 0xFFFFFF, 0xFFFFFF, 40); };
    int top = 0, bottom = 0;
    int y = r.y;
    while (y < r.y + r.h && !white(y))
        ++y;
    for (; y < r.y + r.h && white(y); ++y)
        ++top;
    y = r.y + r.h - 1;
    while (y >= r.y && !white(y))
        --y;
    for (; y >= r.y && white(y); --y)
        ++bottom;
    return {top, bottom};
}

// A 1920 x 1080 MPEG-2 camera (coded 1088 rows) live in the one-split
// layout: its picture fills the split with its own 1080 rows, so its white
// bands of 8 rows at the top and the bottom show equally high.
TEST_F(Program, AFullHdCameraFillsItsSplitWithItsRows)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string stream = home.file("banded.m2v");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i 'color=black:size=1920x1080:rate=25,"
                                 "drawbox=x=0:y=0:w=iw:h=8:color=white:t=fill,"
                                 "drawbox=x=0:y=1072:w=iw:h=8:color=white:t=fill' -frames:v 50 -c:v mpeg2video "
                                 "-q:v 2 -g 12 -bf 2 -f mpeg2video '" +
                                 stream + "'"),
              0);
    std::unique_ptr<Child> recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"));
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) { storeLivePreset(app, 0, {{"Halle", "127.0.0.1"}}, 1, false); });
    ASSERT_FALSE(HasFatalFailure());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                             "full-hd.txt", "Start-up step 37"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    size_t area = 0;
    ASSERT_TRUE(app.waitForOutput("Layout 0: split area", 20000, 0, &area)) << app.output();
    ASSERT_TRUE(app.waitForOutput("\nSplit 0 at ", 20000, area)) << app.output();
    const std::string out = app.output();
    Rect split0{};
    ASSERT_TRUE(findPlace(out, "\nSplit 0", split0, nullptr, out.rfind("\nSplit 0 at "))) << out;
    // The bottom texts: "01: Eingang" (the camera the recorder names) at the
    // left, the date and time at the right, in the same font. The camera's
    // text is about half as wide as the time's ("04:" alone, a tenth).
    const auto textColumns = [&](const QImage& shot, int from, int to) {
        int columns = 0;
        for (int x = from; x < to; ++x) {
            bool text = false;
            for (int y = split0.y + split0.h - 30; y < split0.y + split0.h && !text; ++y) {
                const QRgb p = shot.pixel(x, y);
                text = qRed(p) > 180 && qGreen(p) > 150 && qBlue(p) < 110;
            }
            columns += text;
        }
        return columns;
    };
    // The screen is taken again until the picture and its texts show: the
    // split's page before the first picture has bands of its own.
    const double rowsBand = 8.0 * split0.h / 1080;
    auto shown = [&](const QImage& shot) {
        const auto [top, bottom] = whiteBands(shot, split0);
        return top > 0 && std::abs(top - bottom) <= 1 && std::abs(top - rowsBand) <= 1.5 &&
               textColumns(shot, split0.x + split0.w / 2, split0.x + split0.w) > 0;
    };
    const std::string file = home.file("full-hd-split.png");
    const QImage shot = screenUntil(run.display, file, shown);
    const auto [top, bottom] = whiteBands(shot, split0);
    EXPECT_GT(top, 0) << "no band at the top";
    EXPECT_NEAR(top, bottom, 1) << "the bands differ: the picture's rows are not the stream's 1080";
    EXPECT_NEAR(top, rowsBand, 1.5) << "split " << split0.h << " rows high";
    const int camera = textColumns(shot, split0.x, split0.x + split0.w / 2);
    const int time = textColumns(shot, split0.x + split0.w / 2, split0.x + split0.w);
    EXPECT_GT(time, 0);
    EXPECT_GT(camera * 10, time * 3) << "camera text " << camera << " columns, time " << time;
    endRun(app, *recorder, file);
}

} // namespace program_picture_mode_live_test
