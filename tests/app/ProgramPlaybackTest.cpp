// Playback of a recorder's track in the real program on an X server, driven
// from the main panel as a user does: after stepping back behind a play, and
// after a fast play to the end of the track, split 0 still shows the track's
// picture and carries out every further command. The recorder streams the
// colour bars as open MPEG-2 GOPs (B pictures shown before their GOP's key
// picture).
#include "tests/app/ProgramFixture.h"
#include "app/frame/MainFrameLogic.h"
#include "ui/FrameCommand.h"
#include "tests/app/ProgramSearchSupport.h"
#include "support/qt/QtGermanTexts.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <tuple>

namespace program_playback_test {

using namespace ox;
using namespace oxprog;

namespace {

class ProgramPlayback : public Program {
protected:
    // `pictures`: the length of the track; `peerOptions` go to the recorder.
    void playTrack(int pictures = 24, const std::vector<std::string>& peerOptions = {},
                   const std::map<std::string, std::string>& moreEnv = {})
    {
        TrackRun run;
        openTrackOnAnXServer(run, "playback.txt", pictures, peerOptions, moreEnv);
        ASSERT_FALSE(HasFatalFailure());
        data = std::move(run.data);
        recorder = std::move(run.recorder);
        app = std::move(run.app);
        display = run.display;
        x = run.x;
        ASSERT_TRUE(waitForPlace(*app, "\nSplit 0", split0));
        ASSERT_TRUE(app->waitForOutput("Unit 0: Track open.", 20000)) << app->output();
        ASSERT_EQ(click("ID_BUTTON_TRACKBEGIN"), 0);
        ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app->output();
        ASSERT_TRUE(showsBars("begin.png")) << "no picture of the track";
    }
    int click(const char* button)
    {
        Rect r{};
        if (!lastControl(app->output(), button, r))
            return -1;
        return clickAt(x, r);
    }
    // The button's click reaches split 0's command processor, which carries
    // the command out (it traces each one it takes).
    ::testing::AssertionResult carriesOut(const char* button)
    {
        const std::string taken = "Unit : (0) CDO : ";
        const size_t mark = app->output().size();
        if (click(button) != 0)
            return ::testing::AssertionFailure() << "no " << button;
        if (!app->waitForOutput(taken, 30000, mark))
            return ::testing::AssertionFailure() << button << " is not carried out; the trace ends:\n"
                                                 << tail(app->output());
        return ::testing::AssertionSuccess();
    }
    static std::string tail(const std::string& text)
    {
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }
    bool showsBars(const char* shot)
    {
        auto bars = [&](const QImage& s) { return barsIn(s, split0); };
        return bars(screenUntil(display, home.file(shot), bars));
    }
    // Split 0 shows a status page: its white line of text in the top left
    // corner over the blue background, where the bars were.
    static bool pageIn(const QImage& shot, const Rect& r)
    {
        if (shot.isNull() || barsIn(shot, r))
            return false;
        int white = 0;
        for (int y = r.y + 8; y < r.y + 36; ++y)
            for (int x = r.x + 8; x < r.x + r.w / 2; ++x)
                white += near(shot.pixel(x, y) & 0xFFFFFF, 0xFFFFFF, 24) ? 1 : 0;
        int blue = 0;
        for (int k = 0; k < 7; ++k) {
            const QRgb c = shot.pixel(r.x + (2 * k + 1) * r.w / 14, r.y + r.h / 3);
            blue += qBlue(c) > qRed(c) + 20 ? 1 : 0;
        }
        return white >= 20 && blue == 7;
    }
    // The height in pixels of the first line of white text in the top left
    // quarter of the rectangle: the rows from its first white pixel down to
    // the first row without one.
    static int firstTextLineHeight(const QImage& shot, const Rect& r)
    {
        auto whiteRow = [&](int y) {
            for (int x = r.x + 4; x < r.x + r.w / 2; ++x)
                if (near(shot.pixel(x, y) & 0xFFFFFF, 0xFFFFFF, 40))
                    return true;
            return false;
        };
        int y = r.y + 2;
        while (y < r.y + r.h / 2 && !whiteRow(y))
            ++y;
        const int top = y;
        while (y < r.y + r.h / 2 && whiteRow(y))
            ++y;
        return y - top;
    }
    // Split 0 shows a line of text in its top left quarter at the program
    // font's height, its picture gone.
    std::function<bool(const QImage&)> wholeText()
    {
        return [this](const QImage& s) { return !barsIn(s, split0) && firstTextLineHeight(s, split0) >= 9; };
    }
    // The layout of `command` by its button; split 0 takes its new place.
    void switchLayout(int command, int layout)
    {
        Rect button{};
        const LayoutCommand* c = FindLayoutCommand(command);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(findPlace(app->output(), "Layout button " + std::to_string(command) + " \"" + c->name + "\"",
                              button))
            << tail(app->output());
        const size_t mark = app->output().size();
        ASSERT_EQ(clickAt(x, button), 0);
        size_t area = 0;
        ASSERT_TRUE(app->waitForOutput("Layout " + std::to_string(layout) + ": split area", 20000, mark, &area))
            << tail(app->output());
        ASSERT_TRUE(app->waitForOutput("Split 0 at", 20000, area)) << tail(app->output());
        ASSERT_TRUE(findPlace(app->output().substr(area), "\nSplit 0", split0));
    }
    // LIVE, then the recorder's first camera button: split 0 shows the
    // camera's open page (the recorder sends no live pictures).
    void showLiveCamera()
    {
        size_t mark = app->output().size();
        ASSERT_EQ(click("ID_BUTTON_QUALITYRELAY"), 0);
        ASSERT_TRUE(app->waitForOutput("Panel button ID_BUTTON_TRACKBEGIN enabled 0", 20000, mark))
            << tail(app->output());
        ASSERT_TRUE(pageIn(screenUntil(display, home.file("page.png"), wholePage()), split0)) << tail(app->output());
        Rect panel{};
        ASSERT_TRUE(findPlace(app->output().substr(app->output().rfind("Control panel at")), "Control panel", panel));
        mark = app->output().size();
        ASSERT_EQ(clickAt(x, Rect{panel.x + 256 + 40, panel.y + 35 + 8, 1, 1}), 0);
        // The camera is switched on (whether the decoder is attached before
        // the recorder's first answer depends on the machine's load).
        ASSERT_TRUE(app->waitForOutput("Live Kamera <Eingang> (ID=0) von Rekorder <Lager> aufgeschaltet", 20000, mark))
            << tail(app->output());
        auto openPage = [this](const QImage& s) { return !pageIn(s, split0) && wholeText()(s); };
        const QImage live = screenUntil(display, home.file("live-open-page.png"), openPage);
        ASSERT_TRUE(openPage(live)) << "no open page for the live camera";
    }
    bool showsTextOverBars(const char* shot)
    {
        auto shows = [&](const QImage& s) { return textOverBars(s, split0); };
        return shows(screenUntil(display, home.file(shot), shows));
    }
    // The status page of split 0 in the blue, its capitals at the program
    // font's height (at least 9 pixels; scaled with a 720x576 picture into a
    // quarter of the window they would shrink to about 5).
    std::function<bool(const QImage&)> wholePage()
    {
        return [this](const QImage& s) { return pageIn(s, split0) && firstTextLineHeight(s, split0) >= 9; };
    }
    // Recorder "Lager" playing a 720x576 track, and the program on an X
    // server showing `layout` with `moreEnv`: CON opens the recorder in
    // split 0 (its status page), TRK opens the track, whose picture split 0
    // shows at the end.
    void openLargeTrackFromThePanel(int layout, const std::map<std::string, std::string>& moreEnv = {},
                                    const std::string& tracksLine = "Tracks:")
    {
        barsSize = "720x576";
        data = std::make_unique<oxtest::ScopedDataHome>();
        int port = 0;
        recorder = startPlaybackRecorder(port, 750);
        ASSERT_NE(port, 0) << recorder->output();
        // The settings are written in the program's language too.
        const auto lang = moreEnv.find("LANG");
        const char* oldLang = std::getenv("LANG");
        const std::string keptLang = oldLang ? oldLang : "";
        if (lang != moreEnv.end())
            ::setenv("LANG", lang->second.c_str(), 1);
        saveSettings([layout](COxlenApp& a) { storeLivePreset(a, layout, {{"Lager", "127.0.0.1"}}, 0, false); });
        if (oldLang)
            ::setenv("LANG", keptLang.c_str(), 1);
        else
            ::unsetenv("LANG");
        ASSERT_FALSE(HasFatalFailure());
        TrackRun run;
        startOnAnXServer(run, data->path(), {"/wndtrace", "/useport:" + std::to_string(port)}, "status-page.txt",
                         "Start-up step 37", moreEnv);
        ASSERT_FALSE(HasFatalFailure());
        app = std::move(run.app);
        display = run.display;
        x = run.x;
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(oxtest::readFileString(log("status-page.txt")),
                              "Layout " + std::to_string(layout) + ": split area", area, &placed));
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
        ASSERT_LT(split0.w, 720) << "the split shows the picture smaller than the track's";

        size_t mark = app->output().size();
        ASSERT_EQ(click("ID_BUTTON_CONNECT"), 0);
        ASSERT_TRUE(app->waitForOutput("Panel control open recorder at", 20000, mark)) << tail(app->output());
        Rect list{};
        ASSERT_TRUE(lastControl(app->output(), "recorder list", list));
        // The row is clicked once the list shows it.
        auto listed = [&](const Rect& r) { return [&r](const QImage& s) { return textLines(s, r) >= 1; }; };
        ASSERT_GE(textLines(screenUntil(display, home.file("recorder-list.png"), listed(list)), list), 1);
        ASSERT_EQ(clickAt(x, Rect{list.x + 40, list.y + 8, 1, 1}), 0);
        ASSERT_EQ(click("open recorder"), 0);
        // The page's last line, the recorder's track count, once its data came.
        ASSERT_TRUE(app->waitForOutput(tracksLine, 20000, mark)) << tail(app->output());
        const QImage connected = screenUntil(display, home.file("status-page.png"), wholePage());
        ASSERT_TRUE(pageIn(connected, split0)) << "no status page after CON";
        EXPECT_GE(firstTextLineHeight(connected, split0), 9);
        openTrackFromThePanel();
    }
    // TRK: the recorder's track opened in split 0, which shows its picture.
    void openTrackFromThePanel()
    {
        auto listed = [&](const Rect& r) { return [&r](const QImage& s) { return textLines(s, r) >= 1; }; };
        size_t mark = app->output().size();
        ASSERT_EQ(click("ID_BUTTON_TRACKSELECT"), 0);
        ASSERT_TRUE(app->waitForOutput("Panel control open recorder track at", 20000, mark)) << tail(app->output());
        Rect tracks{};
        ASSERT_TRUE(lastControl(app->output(), "recorder track list", tracks));
        ASSERT_GE(textLines(screenUntil(display, home.file("track-list.png"), listed(tracks)), tracks), 1);
        ASSERT_EQ(clickAt(x, Rect{tracks.x + 40, tracks.y + 8, 1, 1}), 0);
        mark = app->output().size();
        ASSERT_EQ(click("open recorder track"), 0);
        ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000, mark)) << tail(app->output());
        ASSERT_TRUE(showsBars("large-track.png")) << "no picture of the track";
    }
    // Keeps screenshot `shot` as `name` beside the kept screenshots.
    void keepShot(const char* shot, const std::string& name)
    {
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(shot), std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        if (!app || !recorder)
            return;
        endRun(*app, *recorder, home.file("end.png"));
        // Beside the kept screenshots: the program's trace and the
        // recorder's log of requests.
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS")) {
            std::ofstream(std::filesystem::path(keep) / "trace.txt") << app->output();
            std::ofstream(std::filesystem::path(keep) / "recorder.txt") << recorder->output();
        }
    }

    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::unique_ptr<Child> recorder, app;
    std::string display, x;
    Rect split0{};
};

bool missingTools(std::string& why)
{
    if (!oxtest::haveProgram("ffmpeg")) {
        why = "ffmpeg is missing: install ffmpeg to make the track's stream";
        return true;
    }
    why = xServerToolMissing();
    return !why.empty();
}

}  // namespace

// |<<, > for three seconds, stop, >| twice, <|: the split goes on taking
// steps and play. The track lasts 30 s, so the play stops inside it and the
// steps mostly stay inside the GOP the split holds (no request to the
// recorder). Longer than a unit test: the real program plays for three
// seconds, and each click waits for the recorder's answer and the split's
// trace line, as a user waits for the picture.
TEST_F(ProgramPlayback, StepsBackAfterPlayKeepTheSplitAnswering)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    playTrack(750);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(carriesOut("ID_BUTTON_FORWARD"));
    // The user's gesture: the track plays for three seconds before the stop.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(carriesOut("ID_BUTTON_STOP"));
    ASSERT_TRUE(carriesOut("ID_BUTTON_PICFORWARD"));
    ASSERT_TRUE(carriesOut("ID_BUTTON_PICFORWARD"));
    ASSERT_TRUE(carriesOut("ID_BUTTON_PICBACK"));
    EXPECT_TRUE(showsBars("stepped-back.png"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_PICBACK"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_PICFORWARD"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_FORWARD"));
    EXPECT_TRUE(showsBars("played-again.png"));
}

// >> to the end of the track: the split shows its last picture, and |<<,
// > and stepping are carried out.
TEST_F(ProgramPlayback, TheEndOfTheTrackKeepsItsPictureAndTakesCommands)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    playTrack();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(carriesOut("ID_BUTTON_FASTFORWARD"));
    // The split asks for a picture after the track's last one (1023), which
    // the recorder refuses.
    const auto pastTheEnd = [&] {
        const std::string out = app->output();
        const std::string request = "GOP Request: ";
        for (size_t at = out.find(request); at != std::string::npos; at = out.find(request, at + 1))
            if (std::atoll(out.c_str() + at + request.size()) > 1023)
                return true;
        return false;
    };
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    while (!pastTheEnd() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(pastTheEnd()) << tail(app->output());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the end shows for a moment
    EXPECT_TRUE(showsBars("end-of-track.png"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_TRACKBEGIN"));
    EXPECT_TRUE(showsBars("begin-again.png"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_PICFORWARD"));
    EXPECT_TRUE(carriesOut("ID_BUTTON_FORWARD"));
    EXPECT_TRUE(showsBars("played-after-end.png"));
}

// >> to the end of a 30 s track, then a step: the split says the last
// picture was reached over the track's last picture, not over its blue
// background.
TEST_F(ProgramPlayback, TheTrackEndShowsItsMessageOverTheLastPicture)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    playTrack(750);
    ASSERT_FALSE(HasFatalFailure());
    const size_t played = app->output().size();
    ASSERT_TRUE(carriesOut("ID_BUTTON_FASTFORWARD"));
    // The split asks for a picture after the track's last (1749), which the
    // recorder refuses as past the end.
    ASSERT_TRUE(app->waitForOutput("Split 0 shows: The last picture of the track was reached.", 120000, played))
        << tail(app->output());
    // A step forward from there.
    const size_t mark = app->output().size();
    ASSERT_TRUE(carriesOut("ID_BUTTON_PICFORWARD"));
    ASSERT_TRUE(app->waitForOutput("Split 0 shows: The last picture of the track was reached.", 30000, mark))
        << tail(app->output());
    const auto shows = [&](const QImage& s) { return textOverBars(s, split0); };
    EXPECT_TRUE(shows(screenUntil(display, home.file("track-end.png"), shows)))
        << "the split shows no picture under the message";
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(home.file("track-end.png"), std::filesystem::path(keep) / "track-end.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

// Connecting to the recorder and opening its track writes no warning:
// routine events go to the trace only.
TEST_F(ProgramPlayback, AConnectWritesNoRoutineWarning)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    playTrack();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(app->output().find("WARN kestcommunicator"), std::string::npos) << tail(app->output());
}

// Action -> Track -> "Set time" with the track open: the dialog takes
// a time inside the track (17.01.2024 21:20:10; the track runs from 21:20:00
// for 750 pictures, 30 s) and the split asks the recorder for the picture at
// that time. The split learns the track's range from the recorder when the track
// opens; without it the dialog finds every time past a track end of 1601.
TEST_F(ProgramPlayback, SetTimeFromTheMenuGoesToATimeInsideTheTrack)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    playTrack(750);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(app->waitForOutput("Unit 0: track range", 20000)) << tail(app->output());
    Rect menu{};
    ASSERT_TRUE(findPlace(app->output(), "Menu \"Action\"", menu)) << app->output();
    // Action, then its second entry "Track", whose first entry is "Set time".
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove 600 600 mousemove --sync " +
                                 std::to_string(menu.x + menu.w / 2) + " " + std::to_string(menu.y + menu.h / 2) +
                                 " click 1 sleep 0.3 key --delay 80 Down Down Right Return"),
              0);
    const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Set time$'");
    ASSERT_FALSE(dialog.empty()) << "no date and time dialog; the trace ends:\n" << tail(app->output());
    // The date picker has the focus; Tab walks its three fields, then on to
    // the time picker.
    ASSERT_EQ(focusWindow(x, dialog), 0);
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key --delay 80 Tab Tab Tab ctrl+a type --delay 80 21:20:10"), 0);
    screenUntil(display, home.file("set-time.png"), [](const QImage& s) { return !s.isNull(); });
    const size_t mark = app->output().size();
    ASSERT_EQ(focusWindow(x, dialog, " key Return"), 0);
    // The split carries out the go-to-time command, and no box says the
    // time lies past the track's end.
    EXPECT_TRUE(app->waitForOutput("Unit : (0) CDO : ", 30000, mark)) << tail(app->output());
    EXPECT_TRUE(showsBars("time-set.png"));
    EXPECT_TRUE(xdotoolFirstLine(x, "xdotool search --name '^Error$'").empty()) << "the dialog refused the time";
    endRun(*app, *recorder, home.file("time-set.png"));
    const std::string asked = recorder->output();
    app.reset();
    // The GOP at the time, which the recorder gets in its local time.
    bool atTheTime = false;
    std::istringstream lines(asked);
    for (std::string line; std::getline(lines, line);)
        atTheTime = atTheTime || (line.find("code 2005 ") != std::string::npos &&
                                  line.find(" value 13350000010000 ") != std::string::npos);
    EXPECT_TRUE(atTheTime) << asked;
}

// >| on a recorder whose decoder is slow to deliver the track's last GOP
// (held until the split has said so): after 5 s without an answer the
// split says "Please wait ..." on the screen, over its last picture, and
// once the picture comes the wait ends and the split shows the picture.
TEST_F(ProgramPlayback, ThePleaseWaitTextGoesWhenTheSlowPictureComes)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    // 750 pictures in GOPs of 12: the last GOP is GOP 62, which the split
    // also gets once when it opens the track (its range).
    playTrack(750, {"--slow-gop", "62:60000:2"});
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_TRACKEND"), 0);
    ASSERT_TRUE(recorder->waitForOutput("slow answer for GOP 62", 20000)) << recorder->output();
    ASSERT_TRUE(app->waitForOutput("Unit (0) : start Waitstate", 20000, mark)) << tail(app->output());
    ASSERT_TRUE(app->waitForOutput("Split 0 shows: Please wait ...", 20000, mark)) << tail(app->output());
    // The peer holds the answer until it is released: the text stays up,
    // over the bars.
    EXPECT_TRUE(showsTextOverBars("please-wait.png")) << "the split shows no text over its picture";
    // The user moves the Contrast slider of CFG meanwhile: the split's
    // decoder takes the settings for its picture, and the text stays.
    ASSERT_EQ(click("ID_BUTTON_RECCONFIGURATION"), 0);
    ASSERT_TRUE(app->waitForOutput("Panel control Slider Contrast at", 20000, mark)) << tail(app->output());
    Rect contrast{};
    ASSERT_TRUE(lastControl(app->output(), "Slider Contrast", contrast));
    const size_t moved = app->output().size();
    ASSERT_EQ(clickAt(x, Rect{contrast.x + contrast.w * 3 / 5, contrast.y, 1, contrast.h}), 0);
    ASSERT_TRUE(app->waitForOutput("MPEG: split 0 takes the display settings", 20000, moved)) << tail(app->output());
    EXPECT_TRUE(showsTextOverBars("new-settings.png")) << "the picture covers the text";
    recorder->signal(SIGUSR1);
    ASSERT_TRUE(app->waitForOutput("Unit (0) : finish Waitstate", 20000, mark)) << tail(app->output());
    EXPECT_TRUE(showsBars("after-wait.png")) << "the text stays on the split";
}

// > plays into a GOP the recorder is slow to deliver (held until released):
// after 5 s without an answer the split says "Please wait ..." over the
// picture it played last, and the picture comes back without the text once
// the GOP comes.
TEST_F(ProgramPlayback, ThePleaseWaitTextShowsWhilePlayWaitsForASlowGop)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    playTrack(750, {"--slow-gop", "20:60000:1"});
    ASSERT_FALSE(HasFatalFailure());
    const size_t mark = app->output().size();
    ASSERT_TRUE(carriesOut("ID_BUTTON_FORWARD"));
    ASSERT_TRUE(recorder->waitForOutput("slow answer for GOP 20", 30000)) << recorder->output();
    ASSERT_TRUE(app->waitForOutput("Unit (0) : start Waitstate", 20000, mark)) << tail(app->output());
    ASSERT_TRUE(app->waitForOutput("Split 0 shows: Please wait ...", 20000, mark)) << tail(app->output());
    EXPECT_TRUE(showsTextOverBars("play-please-wait.png")) << "the split shows no text over its picture";
    keepShot("play-please-wait.png", "play-please-wait.png");
    recorder->signal(SIGUSR1);
    ASSERT_TRUE(app->waitForOutput("Unit (0) : finish Waitstate", 20000, mark)) << tail(app->output());
    EXPECT_TRUE(showsBars("play-after-wait.png")) << "the text stays on the split";
}

// LIVE on split 0 of the 2x2 layout while it holds a 720x576 track: the
// split shows its page from before the track's pictures again (the track's
// "Open / Initialized", whichever of it and the recorder's answer to the
// opening came first; the answer, "No matching picture could be found.",
// over it unless the track's first GOP took the split's picture mode before
// the answer was drawn over that page), drawn for the window, its letters as
// high as the program font draws them, not scaled down with the track's
// picture size.
TEST_F(ProgramPlayback, TheTextAfterLiveOnALargeTrackKeepsItsLettersWhole)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    barsSize = "720x576";
    playTrack(750);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LT(split0.w, 720) << "the split shows the picture smaller than the track's";
    const size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_QUALITYRELAY"), 0);
    ASSERT_TRUE(app->waitForOutput("Panel button ID_BUTTON_TRACKBEGIN enabled 0", 20000, mark))
        << tail(app->output());
    // The program font's capitals stand at least 9 pixels high; scaled with
    // a 720x576 picture into this split they would shrink to about 5.
    auto text = [&](const QImage& s) { return !barsIn(s, split0) && firstTextLineHeight(s, split0) >= 9; };
    const QImage shot = screenUntil(display, home.file("live-text.png"), text);
    EXPECT_FALSE(barsIn(shot, split0)) << "the track's picture stays after LIVE; the trace ends:\n" << tail(app->output());
    EXPECT_GE(firstTextLineHeight(shot, split0), 9) << "the split's text is drawn scaled down";
}

// The user's way to the same: in the 2x2 layout CON opens the recorder in
// split 0 (its status page "System : Lager"), TRK opens its 720x576 track,
// then LIVE: the status page comes back drawn for the window, its
// letters as high as when the split first showed it.
TEST_F(ProgramPlayback, TheStatusPageAfterLiveOnALargeTrackKeepsItsLettersWhole)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    openLargeTrackFromThePanel(1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(click("ID_BUTTON_QUALITYRELAY"), 0);
    const QImage live = screenUntil(display, home.file("status-page-after-live.png"), wholePage());
    EXPECT_TRUE(pageIn(live, split0)) << "no status page after LIVE";
    EXPECT_GE(firstTextLineHeight(live, split0), 9) << "the status page is drawn scaled down";
}

// The languages the status page is drawn in: the program's own English and
// German.
struct PageLanguage {
    const char* name;
    const char* lang;    // LANG of the program
    const char* traced;  // the language the program says it took
    const char* tracks;  // the status page's line of the track count
};

class ProgramPlaybackPage : public ProgramPlayback, public ::testing::WithParamInterface<PageLanguage> {};

// In the 1x1 layout CON and TRK open the 720x576 track and > plays it; the
// user switches to the 2x2 layout while it plays, then presses LIVE: split
// 0's status page comes back at the program font's height for the split's
// new size, and stays so.
TEST_P(ProgramPlaybackPage, TheStatusPageAfterLiveInANewLayoutKeepsItsLettersWhole)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    openLargeTrackFromThePanel(0, {{"LANG", GetParam().lang}}, GetParam().tracks);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->waitForOutput(std::string("Language: ") + GetParam().traced, 1000)) << tail(app->output());
    // |<< and >: the track (30 s) plays from its start.
    ASSERT_TRUE(carriesOut("ID_BUTTON_TRACKBEGIN"));
    ASSERT_TRUE(carriesOut("ID_BUTTON_FORWARD"));

    // The 2x2 layout while the track plays: split 0 takes its quarter.
    const Rect whole = split0;
    switchLayout(kCmdLayoutFour, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LT(split0.w, whole.w);
    ASSERT_TRUE(showsBars("2x2-playing.png")) << "the track does not play on in the new layout";

    const size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_QUALITYRELAY"), 0);
    const QImage live = screenUntil(display, home.file("status-page-after-live.png"), wholePage());
    EXPECT_TRUE(pageIn(live, split0)) << "no status page after LIVE";
    EXPECT_GE(firstTextLineHeight(live, split0), 9) << "the status page is drawn scaled down";
    // The split's next pass, once the recorder answered the live request:
    // the page is still there and still whole.
    ASSERT_TRUE(app->waitForOutput("Panel button ID_BUTTON_TRACKBEGIN enabled 0", 20000, mark))
        << tail(app->output());
    const QImage later = screenUntil(display, home.file("status-page-stays.png"), wholePage());
    EXPECT_TRUE(pageIn(later, split0)) << "the status page goes";
    EXPECT_GE(firstTextLineHeight(later, split0), 9) << "the status page is drawn scaled down later";
    keepShot("status-page-after-live.png", std::string("status-page-2x2-") + GetParam().name + ".png");
}

// In the 2x2 layout split 0 showed the recorder's status page, then its
// camera live (no pictures come: only the open page "Open / Initialized");
// in the 1x1 layout TRK opened the 720x576 track and > plays it, the user
// switches to the 2x2 layout, then LIVE: the split shows a page of text
// again (its status page, or the open page without one), drawn for its
// quarter of the window, not the buffer of the 1x1 layout scaled down
// (empty, or with the page of that size).
TEST_F(ProgramPlayback, TheOpenPageAfterLiveInANewLayoutKeepsItsLettersWhole)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    openLargeTrackFromThePanel(1);
    ASSERT_FALSE(HasFatalFailure());
    showLiveCamera();
    ASSERT_FALSE(HasFatalFailure());
    switchLayout(kCmdLayoutOne, 0);
    ASSERT_FALSE(HasFatalFailure());

    // TRK, |<< and >, the 2x2 layout while the track plays.
    openTrackFromThePanel();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(carriesOut("ID_BUTTON_TRACKBEGIN"));
    size_t mark = app->output().size();
    ASSERT_TRUE(carriesOut("ID_BUTTON_FORWARD"));
    // The track plays on for a while: the split asks for three more GOPs.
    for (int k = 0; k < 3; ++k) {
        size_t at = 0;
        ASSERT_TRUE(app->waitForOutput("GOP Request:", 20000, mark, &at)) << tail(app->output());
        mark = at + 1;
    }
    const Rect whole = split0;
    switchLayout(kCmdLayoutFour, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_LT(split0.w, whole.w);
    ASSERT_TRUE(showsBars("2x2-playing.png")) << "the track does not play on in the new layout";

    mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_QUALITYRELAY"), 0);
    ASSERT_TRUE(app->waitForOutput("Panel button ID_BUTTON_TRACKBEGIN enabled 0", 20000, mark))
        << tail(app->output());
    const QImage after = screenUntil(display, home.file("open-page-after-live.png"), wholeText());
    EXPECT_FALSE(barsIn(after, split0)) << "the track's picture stays after LIVE";
    EXPECT_GE(firstTextLineHeight(after, split0), 9) << "the page is drawn scaled down, or not at all";
    keepShot("open-page-after-live.png", "open-page-after-live-2x2.png");
}

// The layout changes while split 0 shows the live camera's open page (no
// pictures come): the page is drawn again for split 0's quarter of the
// window, then for the whole window again.
TEST_F(ProgramPlayback, TheOpenPageFollowsTheLayout)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    openLargeTrackFromThePanel(0);
    ASSERT_FALSE(HasFatalFailure());
    showLiveCamera();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& [command, layout, shot] :
         {std::tuple<int, int, const char*>{kCmdLayoutFour, 1, "live-open-page-2x2.png"},
          {kCmdLayoutOne, 0, "live-open-page-1x1.png"}}) {
        switchLayout(command, layout);
        ASSERT_FALSE(HasFatalFailure());
        const QImage page = screenUntil(display, home.file(shot), wholeText());
        EXPECT_GE(firstTextLineHeight(page, split0), 9) << "the open page goes in layout " << layout;
        keepShot(shot, shot);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ProgramPlaybackPage,
                         ::testing::Values(PageLanguage{"English", "C", "English", "Tracks:"},
                                           PageLanguage{"German", "de_DE.UTF-8", "German", "Spuren:"}),
                         [](const ::testing::TestParamInfo<PageLanguage>& info) { return info.param.name; });

// The German program, started with a German locale: PIC and its export and
// print buttons open Qt's own file and print dialogs, which speak German
// ("Speichern unter", "Drucken", "Abbrechen") through Qt's catalogue.
TEST_F(ProgramPlayback, TheGermanProgramsFileAndPrintDialogsAreGerman)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    if (!oxtest::haveQtGerman())
        OXTEST_MISSING() << "Qt's German texts are not installed (Debian package qt6-translations-l10n)";
    // The settings are written with the German locale too: the language
    // stays the one the user's locale names.
    const char* oldLang = std::getenv("LANG");
    const std::string keptLang = oldLang ? oldLang : "";
    ::setenv("LANG", "de_DE.UTF-8", 1);
    playTrack(24, {}, {{"LANG", "de_DE.UTF-8"}});
    if (oldLang)
        ::setenv("LANG", keptLang.c_str(), 1);
    else
        ::unsetenv("LANG");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->waitForOutput("Language: German", 1000)) << tail(app->output());
    size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_PICPROCESSING"), 0);
    ASSERT_TRUE(app->waitForOutput("Panel control BUTTON_EXPORT at", 20000, mark)) << tail(app->output());
    const struct {
        const char* button;
        const char* title;
        const char* shot;
    } dialogs[] = {{"BUTTON_EXPORT", "Speichern unter", "export-dialog-de.png"},
                   {"BUTTON_PRINT", "Drucken", "print-dialog-de.png"}};
    for (const auto& d : dialogs) {
        ASSERT_EQ(click(d.button), 0) << d.button;
        const std::string window =
            xdotoolFirstLine(x, std::string("xdotool search --sync --onlyvisible --name '^") + d.title + "$'");
        EXPECT_FALSE(window.empty()) << d.button << " opened no dialog titled " << d.title;
        screenUntil(display, home.file(d.shot), [](const QImage&) { return true; });
        if (window.empty())
            continue;
        // A watcher of the dialog's window, ready once it printed the title,
        // ends with the window.
        Child watch({"/usr/bin/stdbuf", "-oL", "xprop", "-display", display, "-id", window, "-spy", "WM_NAME"}, {},
                    home.file(std::string("watch-") + d.shot + ".txt"));
        ASSERT_TRUE(watch.waitForOutput(d.title, 20000)) << watch.output();
        ASSERT_EQ(focusWindow(x, window, " key Escape"), 0);
        EXPECT_TRUE(watch.wait(20000).has_value()) << d.title << " stays open";
    }
}

}  // namespace program_playback_test
