// The real program on an X server with a split connected to the Zentrix
// server peer: the start-up preset puts split 0 on the server, the split
// shows the server's MPEG-4 stream, and disconnecting it from its context
// menu closes the session.
#include "tests/app/ProgramFixture.h"

namespace program_zentrix_test {

using namespace oxprog;

namespace {

TEST_F(Program, ShowsTheStreamOfAZentrixServerInASplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string stream = home.file("bars.m4v");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -frames:v 50 "
                                 "-c:v mpeg4 -g 12 -bf 0 -q:v 2 -f m4v '" +
                                 stream + "'"),
              0);
    Child server({OXLEN_ZENTRIX_SERVER_PROGRAM, "--stream", stream, "--port", "0", "--control-port", "0", "--version",
                  "5", "--interval", "40"},
                 {}, log("zentrix-server.txt"));
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(server.waitForOutput(listening, 5000)) << server.output();
    int streamPort = 0, controlPort = 0;
    {
        const std::string said = server.output();
        ASSERT_EQ(std::sscanf(said.c_str() + said.find(listening) + listening.size(), "%d, control on %d", &streamPort,
                              &controlPort),
                  2)
            << said;
    }

    // The settings file, by the program's own save: a server entry and the
    // start-up preset whose split 0 is connected to it.
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        storeLivePreset(app, 1, {{"Zentrale", "127.0.0.1"}}, 1, false);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* root = CDataTree::instance().root();
        findNodeByPath(root, "Programm/RecorderList")->item(0)->findChild("isZentrix")->setInt(1);
        findNodeByPath(findNodeByPath(root, "Programm/PreSetsList/Live/SplitList")->item(0), "State")->setInt(3);
    });
    ASSERT_FALSE(HasFatalFailure());

    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace",
               "/zentrixports:" + std::to_string(controlPort) + "," + std::to_string(streamPort)},
              more, log("zentrix-app.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    Rect split0{};
    {
        const std::string trace = oxtest::readFileString(log("zentrix-app.txt"));
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
    }
    // A server of version 5 (from version 6 on a server fronts a recorder
    // that the split reaches through the recorder path): the session logs
    // in for MPEG-4 and the server's pictures reach split 0.
    ASSERT_TRUE(server.waitForOutput("LOGIN geheim MPEG4_V2", 20000)) << server.output();
    const std::string file = home.file("zentrix-split.png");
    std::string seen;
    const QImage shot = screenUntil(display, file, [&](const QImage& s) { return barsIn(s, split0, &seen); });
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(barsIn(shot, split0, &seen)) << "split 0 shows " << seen << "\n" << server.output();

    // The user disconnects the split from its context menu (the last item,
    // "Disconnect"): the session closes and the split shows no stream.
    const std::string x = "DISPLAY=" + display + " ";
    const int cx = split0.x + split0.w / 2, cy = split0.y + split0.h / 2;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) +
                                 " click 3"),
              0);
    const std::string menuFile = home.file("zentrix-menu.png");
    const QImage menu = screenUntil(display, menuFile, [&](const QImage& s) {
        const QRgb p = s.pixel(cx + 40, cy + 6) & 0xFFFFFF;
        return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; // the menu's light panel
    });
    ASSERT_FALSE(menu.isNull());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key Up Return"), 0);
    EXPECT_TRUE(server.waitForOutput("\nexit\n", 10000)) << server.output();
    const std::string afterFile = home.file("zentrix-disconnected.png");
    const QImage after = screenUntil(display, afterFile, [&](const QImage& s) { return !barsIn(s, split0); });
    EXPECT_FALSE(barsIn(after, split0)) << "split 0 still shows the stream";

    // The exit stops keep-alive and worker at step 9.
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    expectInOrder(oxtest::readFileString(log("zentrix-app.txt")),
                  {"Shut-down step 9: Zentrix keep-alive and session worker\n", "Shut-down step 10:"});
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(10000), std::optional<int>(0));
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS")) {
        std::error_code ignored;
        std::filesystem::copy_file(file, std::filesystem::path(keep) / "zentrix-split.png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
}

} // namespace

}  // namespace program_zentrix_test
