// The real program on an X server with split 0 live on the recorder peer:
// the hot keys of the recorder menu open the clock (195), restart (196),
// file (197) and track deletion (199) dialogs, and each dialog's request
// reaches the recorder, checked in the recorder's request log. Every wait
// is bounded.
#include <map>
#include <sstream>

#include "tests/app/ProgramFixture.h"

namespace oxprog {
namespace program_recorder_dialogs_test {
namespace {

TEST_F(Program, RecorderDialogsFromTheirHotKeysReachTheRecorderOnAnXServer)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    std::unique_ptr<Child> recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"), false);
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();

    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, false);
        // Group 2: the recorder menu's commands.
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(2, 195, 0x76 /* F7 */, 0));
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(2, 199, 0x78 /* F9 */, 0));
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(2, 196, 0x79 /* F10 */, 0));
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(2, 197, 0x7A /* F11 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("recorderdialogs.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());

    // The recorder's log line of the first request `what` after `from`
    // characters of its output; empty when none comes within 20 s.
    const auto requestLine = [&](const std::string& what, size_t from) {
        size_t at = 0, end = 0;
        if (!recorder->waitForOutput(what, 20000, from, &at) || !recorder->waitForOutput("\n", 20000, at, &end))
            return std::string();
        return recorder->output().substr(at, end - at);
    };
    const std::string fetched = home.file("fetched.cfg");
    struct Case {
        const char* key;   // the hot key in the main window
        const char* title; // of the dialog it opens
        const char* shot;
        std::vector<std::string> input; // xdotool commands in the focused dialog; none: Escape closes it
        const char* request; // what the recorder sees then
        const char* detail;  // in the request's log line
    };
    const Case cases[] = {
        // The clock asks for the recorder's time at once.
        {"F7", "Recorder time", "recordertime.png", {}, "T(3) Cmd(4)", "Par(1)"},
        // Restart, the first kind: mode 0.
        {"F10", "Restart recorder", "restart.png", {"key Return"}, "T(6) Cmd(1)", "00 00 00 20"},
        // The last track ("Dauer", 2), deleted after the question: the
        // recorder is asked to delete it, and its answer ends the dialog's
        // wait with the message that the tracks were deleted.
        {"F9", "Choose track to delete", "deletetrack.png", {"key End Tab space"}, "T(2) Cmd(7)", "Par(2)"},
        // A file fetched by its name on the recorder.
        {"F11", "Receive file from recorder", "fetchfile.png",
         {"type setup.cfg", "key Tab", "type '" + fetched + "'", "key Return"}, "T(4) Cmd(6)",
         "73 65 74 75 70 2E 63 66 67 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const size_t from = recorder->output().size();
        ASSERT_EQ(focusWindow(x, window, std::string(" key ") + c.key), 0);
        const std::string dialog = xdotoolFirstLine(x, std::string("xdotool search --sync --name '^") + c.title + "$'");
        ASSERT_FALSE(dialog.empty()) << app.output();
        screenUntil(display, home.file(c.shot), [](const QImage& shot) { return !shot.isNull(); });
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(c.shot), std::filesystem::path(keep) / c.shot,
                                       std::filesystem::copy_options::overwrite_existing);
        if (!c.input.empty()) {
            ASSERT_EQ(focusWindow(x, dialog), 0);
        }
        for (const std::string& command : c.input)
            ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool " + command), 0) << command;
        if (std::string(c.key) == "F9") {
            const std::string question = xdotoolFirstLine(x, "xdotool search --sync --name '^Delete$'");
            ASSERT_FALSE(question.empty()) << app.output();
            ASSERT_EQ(focusWindow(x, question, " key Return"), 0);
        }
        const std::string line = requestLine(c.request, from);
        EXPECT_NE(line.find(c.detail), std::string::npos) << line << "\n" << recorder->output();
        if (std::string(c.key) == "F9") {
            const std::string done = xdotoolFirstLine(x, "xdotool search --sync --name '^Information$'");
            ASSERT_FALSE(done.empty()) << app.output();
            ASSERT_EQ(focusWindow(x, done, " key Return"), 0);
        }
        const std::string after = std::string("after-") + c.shot;
        screenUntil(display, home.file(after), [](const QImage& shot) { return !shot.isNull(); });
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(after), std::filesystem::path(keep) / after,
                                       std::filesystem::copy_options::overwrite_existing);
        // The dialog may still wait for an answer the peer does not give.
        focusWindow(x, dialog, " key Escape");
    }
    endRun(app, *recorder, "");
    // The event log holds the run's lines in their order, each with the
    // user who was logged in: start, the restart, the fetched file, end.
    const std::string events = oxtest::readFileString((data.path() / "LogFile.txt").string());
    expectInOrder(events, {"\tAdministrator\tINF\tProgram start-", "\tAdministrator\tINF\tRecorder Halle was restarted",
                           "\tAdministrator\tINF\tFrom recorder Halle the file setup.cfg was fetched",
                           "\tAdministrator\tINF\tProgram end"});
    EXPECT_FALSE(HasFailure()) << events;
}

// The temporary-recording dialog (command 244, here on F12) asks the
// recorder to refresh its track list and lists the tracks of the answer:
// with a recorder that answers the refresh with "Nacht" (11) and
// "Wochenende" (12), the user chooses the last one and the recorder is asked
// to record track 12.
TEST_F(Program, TheTemporaryRecordingListShowsTheRecordersRefreshedTracks)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0", "--password",
                    "geheim", "--live-file", stream, "--refresh-tracks", "Nacht,Wochenende"},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();

    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, false);
        // A key the other recorder dialog tests of this process leave free.
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(2, 244, 0x7B /* F12 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("temprecording.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());

    const size_t from = recorder.output().size();
    ASSERT_EQ(focusWindow(x, window, " key F12"), 0);
    const std::string dialog =
        xdotoolFirstLine(x, "xdotool search --sync --name \"^Switch on a track's recording for a while$\"");
    ASSERT_FALSE(dialog.empty()) << app.output();
    // The refresh (Target 6 Com 1, LParam 0) reaches the recorder.
    EXPECT_TRUE(recorder.waitForOutput("T(6) Cmd(1)", 20000, from)) << recorder.output().substr(from);
    // The list is filled once the upper half of the dialog holds text rows
    // beyond its label's (about 13 rows of dark pixels; each track adds
    // about 10).
    std::string geometry;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool getwindowgeometry --shell " + dialog, &geometry), 0);
    std::map<std::string, int> g;
    std::istringstream lines(geometry);
    for (std::string text; std::getline(lines, text);)
        if (const size_t eq = text.find('='); eq != std::string::npos)
            g[text.substr(0, eq)] = std::atoi(text.c_str() + eq + 1);
    const auto textRows = [&](const QImage& image) {
        int rows = 0;
        for (int y = std::max(0, g["Y"]); y < std::min(image.height(), g["Y"] + g["HEIGHT"] / 2); ++y)
            for (int x0 = std::max(0, g["X"]); x0 < std::min(image.width(), g["X"] + g["WIDTH"]); ++x0)
                if (qGray(image.pixel(x0, y)) < 60) {
                    ++rows;
                    break;
                }
        return rows;
    };
    const std::string shot = home.file("temprecording.png");
    const QImage listed =
        screenUntil(display, shot, [&](const QImage& image) { return !image.isNull() && textRows(image) >= 25; });
    ASSERT_GE(textRows(listed), 25) << "the list stays empty";
    // The last track of the list, chosen by the keyboard and confirmed: the
    // list has no current row yet, so the first End takes the first row.
    ASSERT_EQ(focusWindow(x, dialog, " key End End Return"), 0);
    size_t at = 0, end = 0;
    ASSERT_TRUE(recorder.waitForOutput("T(2) Cmd(14)", 20000, from, &at)) << recorder.output().substr(from);
    ASSERT_TRUE(recorder.waitForOutput("\n", 20000, at, &end));
    const std::string line = recorder.output().substr(at, end - at);
    EXPECT_NE(line.find("Par(12)"), std::string::npos) << line;
    endRun(app, recorder, shot);
}

} // namespace
}  // namespace program_recorder_dialogs_test
} // namespace oxprog
