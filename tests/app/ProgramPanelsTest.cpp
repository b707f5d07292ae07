// The main panel's sub-panels in the real program on an X server, reached
// the way a user reaches them.
#include <cstdlib>

#include "tests/app/ProgramFixture.h"

namespace program_panels_test {

using namespace oxprog;

namespace {

// A screenshot of the display into `file`.
QImage screenshot(const std::string& display, const std::string& file)
{
    if (oxtest::runCommand("DISPLAY=" + display + " import -window root '" + file + "'") != 0)
        return {};
    return QImage(QString::fromStdString(file));
}

// Keeps the named screenshots of the folder `home` when asked to.
void keepShots(const oxtest::TempDir& home, const std::vector<const char*>& names)
{
    const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS");
    std::error_code ignored;
    for (const char* name : names)
        if (keep)
            std::filesystem::copy_file(home.file(name), std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing, ignored);
}

}  // namespace

// The program on an X server whose split 0 plays track 2 of a recorder that
// streams the colour bars: the user has gone to the track's first picture,
// which split 0 shows.
class ProgramPanels : public Program {
protected:
    void playTrack()
    {
        TrackRun run;
        openTrackOnAnXServer(run);
        ASSERT_FALSE(HasFatalFailure());
        data = std::move(run.data);
        recorder = std::move(run.recorder);
        app = std::move(run.app);
        display = run.display;
        x = run.x;
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{}, begin{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
        ASSERT_TRUE(lastControl(trace, "ID_BUTTON_TRACKBEGIN", begin)) << trace;
        // The opened track shows nothing until the user asks for a picture.
        ASSERT_TRUE(app->waitForOutput("Unit 0: Track open.", 20000)) << app->output();
        ASSERT_EQ(clickAt(x, begin), 0);
        ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app->output();
        auto bars = [&](const QImage& shot) { return barsIn(shot, split0); };
        ASSERT_TRUE(bars(screenUntil(display, home.file("playing.png"), bars))) << "no picture of the track";
    }

    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::unique_ptr<Child> recorder, app;
    std::string display, x;
    Rect split0{};
};

// Picture processing from the PIC button on the playing split; EXPORT
// writes the split's picture as a bitmap through the save dialog, and
// ffmpeg reads the bitmap as the bars.
TEST_F(ProgramPanels, PictureProcessingExportsThePictureOfAPlayingSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    playTrack();
    ASSERT_FALSE(HasFatalFailure());
    Rect pic{};
    ASSERT_TRUE(lastControl(app->output(), "ID_BUTTON_PICPROCESSING", pic));
    ASSERT_EQ(clickAt(x, pic), 0);
    ASSERT_TRUE(app->waitForOutput("Panel control BUTTON_EXPORT at", 10000)) << app->output();
    Rect exportButton{};
    ASSERT_TRUE(lastControl(app->output(), "BUTTON_EXPORT", exportButton));
    const QImage panel = screenshot(display, home.file("picprocessing.png"));
    EXPECT_TRUE(barsIn(panel, split0)) << "the split keeps its picture while the panel shows";

    ASSERT_EQ(clickAt(x, exportButton), 0);
    const std::string dialogName = "--onlyvisible --name '^Save As$'";
    const std::string dialog = waitForWindow(x, dialogName);
    ASSERT_FALSE(dialog.empty()) << app->output();
    screenshot(display, home.file("savedialog.png"));
    const std::string bitmap = home.file("exported.bmp");
    // The name field has the focus; its completion list can take a Return
    // for itself. So the name is typed anew over all the field holds, and
    // Return given again, until the dialog goes. The program writes the
    // file on its GUI thread as the dialog closes, before it takes the
    // signal that ends it.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
        if (focusWindow(x, dialog, " key ctrl+a type '" + bitmap + "'") != 0 ||
            oxtest::runCommand(x + "xdotool key Return") != 0)
            break; // the dialog went while the name was typed
        closed = waitWindowsGone(x, dialogName, 10);
    }
    EXPECT_TRUE(closed || waitWindowsGone(x, dialogName, 1)) << "the Save dialog stays open";
    endRun(*app, *recorder, home.file("picprocessing.png"));
    keepShots(home, {"playing.png", "savedialog.png"});

    // ffmpeg reads the bitmap: the stream's size and its bars.
    ASSERT_TRUE(std::filesystem::exists(bitmap)) << app->output();
    const std::string png = home.file("exported.png");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -i '" + bitmap + "' '" + png + "'"), 0);
    keepShots(home, {"exported.png"});
    const QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull());
    // The picture as the split's output holds it: the 4:3 frame of the stream.
    EXPECT_EQ(picture.width() * 3, picture.height() * 4);
    EXPECT_GE(picture.width(), 352);
    std::string seen;
    EXPECT_TRUE(barsIn(picture, Rect{0, 0, picture.width(), picture.height()}, &seen)) << seen;
}

// The split's context menu, "Picture" > "Picture information", on
// the playing split: the information window shows over the split.
TEST_F(ProgramPanels, PictureInformationFromTheSplitMenuOfAPlayingSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    playTrack();
    ASSERT_FALSE(HasFatalFailure());
    const std::string centre = std::to_string(split0.x + split0.w / 2) + " " + std::to_string(split0.y + split0.h / 2);
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + centre + " click 3"), 0);
    // "Open", "Track", "Picture"; in it "Print", "Export", "Picture
    // processing", "Picture information".
    // The menu opens at the pointer, light over the green bar there.
    auto menu = [&](const QImage& shot) {
        const QRgb c = shot.pixel(split0.x + split0.w / 2 + 8, split0.y + split0.h / 2 + 4);
        return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
    };
    ASSERT_TRUE(menu(screenUntil(display, home.file("menu.png"), menu))) << "no split menu";
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key Down Down Down Right Down Down Down Return"), 0);
    const std::string window = waitForWindow(x, "--name '^SplitInfo -0- Halle'");
    ASSERT_FALSE(window.empty()) << app->output();
    std::string geometry;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool getwindowgeometry --shell " + window, &geometry), 0);
    screenshot(display, home.file("pictureinfo.png"));
    keepShots(home, {"menu.png"});
    endRun(*app, *recorder, home.file("pictureinfo.png"));
    // Centred over the split.
    std::map<std::string, int> g;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    EXPECT_NEAR(g["X"] + g["WIDTH"] / 2, split0.x + split0.w / 2, 30) << geometry;
    EXPECT_NEAR(g["Y"] + g["HEIGHT"] / 2, split0.y + split0.h / 2, 30) << geometry;
}

// A "Tamrin" camera's control shows the digital panel; its pad shows the
// split's live picture with the red zoom rectangle filling it. Zoom in (the
// user's way to digital PTZ 2) shrinks the rectangle to the centre of the
// picture the pad keeps.
TEST_F(Program, DigitalPadShowsTheSplitPictureWithItsZoomRectangle)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    std::unique_ptr<Child> recorder, app;
    std::string display;
    cameraControlFromThePanel("Tamrin", recorder, app, display);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->waitForOutput("Panel control Config 1 at", 10000)) << app->output();
    Rect pad{}, zoomIn{};
    ASSERT_TRUE(lastControl(app->output(), "Clip", pad)) << app->output();
    ASSERT_TRUE(lastControl(app->output(), "Button Zoom In Camera", zoomIn));
    auto red = [](const QImage& shot, int x, int y) { return near(shot.pixel(x, y) & 0xFFFFFF, 0xFF0000, 30); };
    auto black = [](const QImage& shot, int x, int y) { return near(shot.pixel(x, y) & 0xFFFFFF, 0, 30); };
    // The pad draws the picture inside a black one-pixel frame, found near
    // the traced place; `moved` counts how far the frame lay from the trace.
    int moved = 0;
    auto framed = [&](const QImage& shot) {
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                if (black(shot, pad.x + dx + pad.w / 2, pad.y + dy) && black(shot, pad.x + dx, pad.y + dy + pad.h / 2) &&
                    black(shot, pad.x + dx + pad.w - 1, pad.y + dy + pad.h / 2)) {
                    pad.x += dx;
                    pad.y += dy;
                    moved += std::abs(dx) + std::abs(dy);
                    return true;
                }
        return false;
    };
    // Zoom 1: the rectangle is the pad's inner edge.
    auto whole = [&](const QImage& shot) {
        return framed(shot) && barsIn(shot, Rect{pad.x + 1, pad.y + 1, pad.w - 2, pad.h - 2}) &&
               red(shot, pad.x + pad.w / 2, pad.y + 1) && red(shot, pad.x + 1, pad.y + pad.h / 2);
    };
    const QImage first = screenUntil(display, home.file("pad.png"), whole);
    ASSERT_TRUE(whole(first)) << "no split picture in the pad";
    EXPECT_EQ(moved, 0) << "the trace does not give the place the pad is drawn at";
    const Rect inner{pad.x + 1, pad.y + 1, pad.w - 2, pad.h - 2};

    // Zoom 2: factor 14/11; the rectangle of the inner size over the factor,
    // centred: 12..95 across and 9..70 down the 108 x 79 pad.
    ASSERT_EQ(pad.w, 108);
    ASSERT_EQ(pad.h, 79);
    ASSERT_EQ(clickAt("DISPLAY=" + display + " ", zoomIn), 0);
    auto zoomed = [&](const QImage& shot) {
        return barsIn(shot, inner) && red(shot, pad.x + 50, pad.y + 9) && red(shot, pad.x + 50, pad.y + 70) &&
               red(shot, pad.x + 12, pad.y + 40) && red(shot, pad.x + 95, pad.y + 40) &&
               !red(shot, pad.x + pad.w / 2, pad.y + 1);
    };
    const QImage second = screenUntil(display, home.file("padzoomed.png"), zoomed);
    EXPECT_TRUE(zoomed(second)) << "the zoom rectangle did not shrink over the kept picture";
    endRun(*app, *recorder, home.file("padzoomed.png"));
    keepShots(home, {"pad.png"});
}

// The camera control's bottom row (focus, iris, functions, ALT) shows whole
// inside the main panel: the ALT button's lower edge is drawn, not the
// window's background below the panel.
TEST_F(Program, CameraControlShowsItsBottomRowWhole)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    std::unique_ptr<Child> recorder, app;
    std::string display;
    cameraControlFromThePanel("Dome", recorder, app, display);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->waitForOutput("Panel control Button Alt at", 10000)) << app->output();
    Rect alt{};
    ASSERT_TRUE(lastControl(app->output(), "Button Alt", alt));
    const std::string shot = home.file("camera-row.png");
    ASSERT_EQ(oxtest::runCommand("DISPLAY=" + display + " import -window root " + shot), 0);
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    const int x = alt.x + alt.w / 2;
    const QRgb background = image.pixel(x, alt.y + alt.h + 30) & 0xFFFFFF;
    for (int y = alt.y + alt.h - 8; y < alt.y + alt.h - 2; ++y)
        EXPECT_FALSE(near(image.pixel(x, y) & 0xFFFFFF, background, 8)) << "row " << y - alt.y << " of ALT is cut off";
    endRun(*app, *recorder, shot);
}

// The camera control leaves CAM free: CAM shows beside it and, clicked once
// more, closes it; the camera buttons show again where its zoom buttons lay.
TEST_F(Program, CameraControlLeavesCamFreeToCloseIt)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    std::unique_ptr<Child> recorder, app;
    std::string display;
    cameraControlFromThePanel("Dome", recorder, app, display);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->waitForOutput("Panel control Button Zoom Out Camera at", 10000)) << app->output();
    Rect zoomOut{}, cam{};
    ASSERT_TRUE(lastControl(app->output(), "Button Zoom Out Camera", zoomOut));
    ASSERT_TRUE(lastControl(app->output(), "ID_BUTTON_CAMERACONTROL", cam));
    const QRect zoom(zoomOut.x, zoomOut.y, zoomOut.w, zoomOut.h);
    const QImage before = QImage(QString::fromStdString(home.file("live.png"))).copy(zoom);
    ASSERT_FALSE(before.isNull());
    const auto open = [&](const QImage& shot) { return shot.copy(zoom) != before; };
    EXPECT_TRUE(open(screenUntil(display, home.file("camera-open.png"), open))) << "the camera control did not show";
    // The pointer still rests on CAM from the first click: a click there
    // without a move, as a hand clicks twice.
    ASSERT_EQ(oxtest::runCommand("DISPLAY=" + display + " xdotool click 1"), 0);
    const auto closed = [&](const QImage& shot) { return shot.copy(zoom) == before; };
    EXPECT_TRUE(closed(screenUntil(display, home.file("camera-closed.png"), closed)))
        << "CAM under the camera control closed nothing";
    endRun(*app, *recorder, home.file("camera-closed.png"));
    keepShots(home, {"camera-open.png"});
}

}  // namespace program_panels_test

namespace program_panels_test {

namespace {

// The quoted texts the trace `out` gives after each `prefix`: panel labels,
// tab headers.
std::vector<std::string> tracedTexts(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> texts;
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
        const size_t begin = at + prefix.size();
        const size_t end = out.find('"', begin);
        if (end != std::string::npos)
            texts.push_back(out.substr(begin, end - begin));
    }
    return texts;
}

// The names the trace `out` gives the tabs of the tab control `control`.
std::vector<std::string> tabNames(const std::string& out, const std::string& control)
{
    std::vector<std::string> names;
    for (int i = 0;; ++i) {
        const std::vector<std::string> t = tracedTexts(out, "Tab " + control + " " + std::to_string(i) + " text \"");
        if (t.empty())
            return names;
        names.push_back(t.back());
    }
}

// The English program with split 0 on a recorder's track: CON shows its
// three tabs in English, and TRK's recorder page its track filter's labels;
// each reached the way a user does, each kept as a screenshot. About ten
// seconds: the real program opens the recorder's track before the tabs show.
TEST_F(Program, ConnectTabsAndTrackFilterShowEnglishTexts)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    TrackRun run;
    openTrackOnAnXServer(run, "run.txt");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    const std::string& x = run.x;
    ASSERT_TRUE(app.waitForOutput("Panel control ID_BUTTON_TRACKSELECT at", 20000)) << app.output();
    ASSERT_NE(app.output().find("Language: English"), std::string::npos) << app.output();
    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
    Rect connect{}, track{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_CONNECT", connect));
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKSELECT", track));

    size_t mark = app.output().size();
    ASSERT_EQ(clickAt(x, connect), 0);
    ASSERT_TRUE(app.waitForOutput("Tab COxP03TabCtrlConnect 2 text", 10000, mark)) << app.output().substr(mark);
    EXPECT_EQ(tabNames(app.output().substr(mark), "COxP03TabCtrlConnect"),
              (std::vector<std::string>{"Recorder", "Preset", "Virtual tour"}))
        << app.output().substr(mark);
    screenUntil(run.display, home.file("connect-tabs.png"), [](const QImage&) { return true; });

    // TRK shows the recorder page with the filter; when it shows another
    // page, the recorder page's header.
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, track), 0);
    ASSERT_TRUE(app.waitForOutput("Tab COxP03TabCtrlTrack 0 at", 10000, mark)) << app.output().substr(mark);
    if (!app.waitForOutput("Panel control open recorder track at", 3000, mark)) {
        Rect recorderPage{};
        ASSERT_TRUE(findPlace(app.output(), "Tab COxP03TabCtrlTrack 0", recorderPage, nullptr, mark));
        ASSERT_EQ(clickAt(x, recorderPage), 0);
    }
    ASSERT_TRUE(app.waitForOutput("Panel control open recorder track at", 10000, mark)) << app.output().substr(mark);
    const std::vector<std::string> labels = tracedTexts(app.output().substr(mark), "Panel label \"");
    for (const char* english : {"Longplay", "Backup", "Secured"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), english), labels.end())
            << english << " is not among the labels\n" << app.output().substr(mark);
    for (const char* german : {"Sicherung", "Gesichert", "Voreinstellung"})
        EXPECT_EQ(app.output().find(std::string("\"") + german + "\""), std::string::npos) << german << " shows";
    const std::string shot = home.file("track-filter.png");
    screenUntil(run.display, shot, [](const QImage&) { return true; });
    endRun(app, *run.recorder, shot);
    keepShots(home, {"connect-tabs.png"});
}

// Dark (text) pixels of `shot` inside `r`, leaving out the rows from `skipTop`
// to `skipBottom`.
int darkPixels(const QImage& shot, const Rect& r, int skipTop, int skipBottom)
{
    int dark = 0;
    for (int y = r.y; y < r.y + r.h && y < shot.height(); ++y) {
        if (y >= skipTop && y <= skipBottom)
            continue;
        for (int x = r.x; x < r.x + r.w && x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            dark += qRed(c) < 80 && qGreen(c) < 80 && qBlue(c) < 80 ? 1 : 0;
        }
    }
    return dark;
}

// While a track plays, every panel update raises its slider; the track tab
// opened by TRK stays above it, the header of its first page readable. About
// ten seconds: the program opens and plays the recorder's track first.
TEST_F(Program, TrackTabHeadersStayAboveTheSliderOfAPlayingTrack)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    TrackRun run;
    openTrackOnAnXServer(run, "run.txt", 250);
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    const std::string& x = run.x;
    ASSERT_TRUE(app.waitForOutput("Unit 0: track range", 20000)) << app.output();
    ASSERT_FALSE(xdotoolFirstLine(x, "xdotool search --sync --onlyvisible --name 'Trevalis Pro'").empty());
    Rect forward{}, track{}, slider{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_FORWARD", forward));
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKSELECT", track));
    ASSERT_TRUE(lastControl(app.output(), "Slider Test", slider));

    size_t mark = app.output().size();
    ASSERT_EQ(clickAt(x, forward), 0);
    ASSERT_TRUE(app.waitForOutput("Receive : T( 2) Cmd(2002)", 10000, mark)) << app.output().substr(mark);
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, track), 0);
    ASSERT_TRUE(app.waitForOutput("Tab COxP03TabCtrlTrack 0 at", 10000, mark)) << app.output().substr(mark);
    Rect header{};
    ASSERT_TRUE(findPlace(app.output(), "Tab COxP03TabCtrlTrack 0", header, nullptr, mark));
    // Two more GOPs came after the tab showed: the panel moved the slider.
    mark = app.output().size();
    size_t at = 0;
    ASSERT_TRUE(app.waitForOutput("Receive : T( 2) Cmd(2002)", 10000, mark, &at)) << app.output().substr(mark);
    ASSERT_TRUE(app.waitForOutput("Receive : T( 2) Cmd(2002)", 10000, at + 1)) << app.output().substr(mark);
    const std::string shot = home.file("track-tab-playing.png");
    const QImage image = screenUntil(run.display, shot, [](const QImage&) { return true; });
    ASSERT_FALSE(image.isNull());
    // The slider's groove runs along its middle; elsewhere in the header the
    // page name's letters are the dark pixels, the slider's thumb only a few.
    const int middle = slider.y + slider.h / 2;
    EXPECT_GE(darkPixels(image, header, middle - 2, middle + 2), 150)
        << "the header at " << header.x << "," << header.y << " " << header.w << "x" << header.h;
    endRun(app, *run.recorder, shot);
}

} // namespace

} // namespace program_panels_test
