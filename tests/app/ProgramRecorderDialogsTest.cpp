// The real program on an X server with split 0 live on the recorder peer:
// the hot keys of the recorder menu's "Zeit setzen" (195) and "Spur
// loeschen" (199) open the clock and the track deletion dialogs, and the
// clock's first request reaches the recorder. Every wait is bounded.
#include "tests/app/ProgramFixture.h"

namespace oxprog {
namespace {

// The first line an xdotool command line prints, or empty after 20 s.
std::string firstLine(const std::string& x, const std::string& command)
{
    std::string out;
    oxtest::runCommand(x + "timeout 20 " + command + " | head -1", &out);
    out.erase(out.find_last_not_of(" \n") + 1);
    return out;
}

TEST_F(Program, RecorderClockAndTrackDeletionFromTheirHotKeysOnAnXServer)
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
    const std::string window = firstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());

    struct Case {
        const char* key;
        const char* title;
        const char* shot;
        const char* request; // what the recorder must see, or null
    };
    const Case cases[] = {
        {"F7", "Recorder time", "recordertime.png", "T(2) Cmd(18)"},
        {"F9", "Choose track to delete", "deletetrack.png", nullptr},
    };
    std::string deletion;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool windowfocus --sync " + window + " key " + c.key), 0);
        const std::string dialog = firstLine(x, std::string("xdotool search --sync --name '^") + c.title + "$'");
        ASSERT_FALSE(dialog.empty()) << app.output();
        if (c.request) {
            EXPECT_TRUE(recorder->waitForOutput(c.request, 20000)) << recorder->output();
        }
        screenUntil(display, home.file(c.shot), [](const QImage& shot) { return !shot.isNull(); });
        if (!c.request) {
            deletion = dialog;
            break;
        }
        ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool windowfocus --sync " + dialog + " key Escape"), 0);
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(c.shot), std::filesystem::path(keep) / c.shot,
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // The last track ("Dauer", 2) is chosen and deleted after the question:
    // the recorder is asked for the track's state change.
    ASSERT_FALSE(deletion.empty());
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool windowfocus --sync " + deletion + " key End Tab space"), 0);
    const std::string question = firstLine(x, "xdotool search --sync --name '^Delete$'");
    ASSERT_FALSE(question.empty()) << app.output();
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool windowfocus --sync " + question + " key Return"), 0);
    EXPECT_TRUE(recorder->waitForOutput("T(2) Cmd(11) Id(", 20000)) << recorder->output();
    const std::string said = recorder->output();
    const size_t at = said.find("T(2) Cmd(11) Id(");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(said.substr(at, said.find('\n', at) - at).find("Par(2)"), std::string::npos) << said.substr(at, 80);
    endRun(app, *recorder, "");
}

} // namespace
} // namespace oxprog
