// The relay sub-panel in the real program on an X server: a user opens it
// with the main panel's REL button while split 0 shows a recorder whose
// relays are configured (named here); the recorder reports their kinds
// itself on connecting.
#include "tests/app/ProgramFixture.h"

using namespace ox;
using namespace oxprog;

TEST_F(Program, RelayPanelFromItsButtonOnALiveSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    // Relays are offered for recorders that do not stream MPEG.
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
    saveLivePreset({}, [](CTreeNode* entry) {
        CDataTree& tree = CDataTree::instance();
        entry->findChild("isRelais")->setInt(1);
        for (const char* name : {"Tor", "Licht"}) {
            CTreeNode* relay = tree.createNumberedChild(entry->findChild("RelaisList"), 0);
            ASSERT_NE(relay, nullptr);
            relay->findChild("Name")->setText(name);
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
