// The relay sub-panel in the real program on an X server: a user opens it
// with the main panel's REL button while split 0 shows a recorder whose
// relays are configured (named here); the recorder reports their kinds
// itself on connecting.
#include "tests/app/ProgramFixture.h"

namespace program_relay_test {

using namespace ox;
using namespace oxprog;

// The program's trace once the main panel's REL button can be clicked.
constexpr const char* kRelayEnabled = "Panel button ID_BUTTON_RELAY enabled 1";

TEST_F(Program, RelayPanelFromItsButtonOnALiveSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    // A recorder of an older protocol level.
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0", "--version",
                    "3.7.11", "--password", "geheim", "--live-file", stream, "--quiet"},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();
    saveLivePreset({}, [](CTreeNode* entry) {
        CDataTree& tree = CDataTree::instance();
        entry->findChild("isRelais")->setInt(1);
        for (const char* name : {"Tor", "Licht"}) {
            CTreeNode* relay = tree.createNumberedChild(entry->findChild("RelaisList"), 0);
            ASSERT_NE(relay, nullptr);
            relay->findChild("Name")->setText(name);
            relay->findChild("Function")->setInt(12);
        }
    });
    ASSERT_FALSE(HasFatalFailure());

    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Kest Protocol Version: 3.7.11", 20000)) << app.output();
    // REL is greyed until the split shows the recorder live.
    ASSERT_TRUE(app.waitForOutput(kRelayEnabled, 20000)) << app.output();
    Rect button{};
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_RELAY", button)) << placed;
    }
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Relais 2 at", 10000)) << app.output();
    const std::string shot = home.file("relay.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
    endRun(app, recorder, shot);
}

namespace {

// The recorder entry's relays: two, "Tor" and "Licht", switched by hand.
void addTwoRelays(CTreeNode* entry)
{
    CDataTree& tree = CDataTree::instance();
    entry->findChild("isRelais")->setInt(1);
    for (const char* name : {"Tor", "Licht"}) {
        CTreeNode* relay = tree.createNumberedChild(entry->findChild("RelaisList"), 0);
        ASSERT_NE(relay, nullptr);
        relay->findChild("Name")->setText(name);
    }
}

} // namespace

// With a recorder that reports its relays as switched by hand (kind 12),
// the relay sub-panel's first button switches relay 1: the recorder
// receives the request.
TEST_F(Program, AHandSwitchedRelayIsSwitchedFromTheRelayPanel)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0", "--version",
                    "3.7.11", "--password", "geheim", "--live-file", stream, "--relay-kind", "12"},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();
    saveLivePreset({}, addTwoRelays);
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Kest Protocol Version: 3.7.11", 20000)) << app.output();
    // REL is greyed until the split shows the recorder live.
    ASSERT_TRUE(app.waitForOutput(kRelayEnabled, 20000)) << app.output();
    Rect button{};
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_RELAY", button)) << placed;
    }
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Relais 1 at", 10000)) << app.output();
    Rect relay{};
    ASSERT_TRUE(lastControl(app.output(), "Relais 1", relay));
    const size_t before = recorder.output().size();
    ASSERT_EQ(clickAt(x, relay), 0);
    // The relay request (type 4, command 13) names relay 1 in its parameter.
    const bool switched = recorder.waitForOutput("T(4) Cmd(13)", 30000, before);
    const std::string shot = home.file("relay-switched.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
    EXPECT_TRUE(switched) << recorder.output().substr(before);
    endRun(app, recorder, shot);
}

// Relays configured for a recorder, switched by hand (kind 12): REL opens
// the relay sub-panel in the first session and again in the next one, after
// a restart, for a recorder of an older protocol level and for one that
// streams MPEG; in each session relay 1 is switched and the recorder
// receives the request.
struct RelayRecorder {
    const char* version;
    const char* ready; // the program's trace once the split knows the recorder's stream
};

class ProgramRelaySessions : public Program, public ::testing::WithParamInterface<RelayRecorder> {};

TEST_P(ProgramRelaySessions, TheRelayPanelSwitchesARelayInEverySession)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string version = GetParam().version;
    oxtest::ScopedDataHome data;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", "127.0.0.1", "--port", "0", "--version", version,
                    "--password", "geheim", "--live-file", stream, "--relay-kind", "12"},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();
    saveLivePreset({}, addTwoRelays);
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string trace = log(("session" + std::to_string(run) + ".txt").c_str());
        Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, trace);
        ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
        ASSERT_TRUE(app.waitForOutput("Kest Protocol Version: " + version, 20000)) << app.output();
        ASSERT_TRUE(app.waitForOutput(GetParam().ready, 20000)) << app.output();
        ASSERT_TRUE(app.waitForOutput(kRelayEnabled, 20000)) << app.output();
        Rect button{};
        {
            const std::string placedTrace = oxtest::readFileString(trace);
            std::string placed;
            Rect area{};
            ASSERT_TRUE(findPlace(placedTrace, "Layout 1: split area", area, &placed)) << placedTrace;
            ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_RELAY", button)) << placed;
        }
        ASSERT_EQ(clickAt(x, button), 0);
        const bool shown = app.waitForOutput("Panel control Relais 1 at", 10000);
        const std::string shot = home.file(("relay-session" + std::to_string(run) + ".png").c_str());
        ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
        EXPECT_TRUE(shown) << app.output();
        if (shown) {
            Rect relay{};
            ASSERT_TRUE(lastControl(app.output(), "Relais 1", relay));
            const size_t before = recorder.output().size();
            ASSERT_EQ(clickAt(x, relay), 0);
            EXPECT_TRUE(recorder.waitForOutput("T(4) Cmd(13)", 30000, before)) << recorder.output().substr(before);
        }
        app.signal(SIGTERM);
        ASSERT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(shot, std::filesystem::path(keep) / std::filesystem::path(shot).filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    recorder.signal(SIGTERM);
    EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
}

INSTANTIATE_TEST_SUITE_P(Versions, ProgramRelaySessions,
                         ::testing::Values(RelayRecorder{"3.7.11", "Kest Protocol Version: 3.7.11"},
                                           RelayRecorder{"MPG1.0.20", "Unit 0: MPEG Com has started now."}),
                         [](const ::testing::TestParamInfo<RelayRecorder>& info) {
                             return info.index == 0 ? std::string("OlderLevel") : std::string("Mpeg");
                         });

}  // namespace program_relay_test
