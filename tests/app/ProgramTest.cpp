// The real program, started as a child process: offscreen, and on an X
// server (Xvfb) where the test clicks a layout button and reads the screen.
#include "tests/app/ProgramFixture.h"

using namespace ox;
using namespace oxprog;

TEST_F(Program, StartsAndEndsInOrderOnSigterm)
{
    Child app({programPath(), "/wndtrace", "/TimePeriod:1"}, env(), log("run.txt"));
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0));
    const std::string trace = oxtest::readFileString(log("run.txt"));
    std::vector<std::string> steps;
    for (int i = 1; i <= 37; ++i)
        steps.push_back("Start-up step " + std::to_string(i) + ":");
    expectInOrder(trace, steps);
    expectInOrder(trace, {"Timer period: 1 ms", "Language: English, date style 2"});
    expectInOrder(trace, {"Exit initiated.", "Stop 1.", "Stop 2.", "Stop 3.", "--- EXIT ---",
                          "Settings saved before the communication threads stop", "EXIT - mark 1", "EXIT - mark 2",
                          "EXIT - mark 3", "EXIT - mark 4"});
    // The board thread runs; without a board or picture driver it stays inactive.
    expectInOrder(trace, {"Start-up step 34: board thread\n", "Shut-down step 10: board thread\n"});
    // The Zentrix keep-alive and session worker stop before the decompression thread.
    expectInOrder(trace, {"Shut-down step 9: Zentrix keep-alive and session worker\n", "Shut-down step 10:"});
    EXPECT_NE(trace.find("Wavelet board: no board and no picture driver"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(home.file("ProgramData.bin")));
}

TEST_F(Program, SecondInstanceEndsAtOnceAndTheFirstRunsOn)
{
    Child first({programPath(), "/wndtrace"}, env(), log("first.txt"));
    ASSERT_TRUE(first.waitForOutput("Start-up step 37", 20000));
    const auto begin = Clock::now();
    Child second({programPath(), "/wndtrace"}, env(), log("second.txt"));
    EXPECT_EQ(second.wait(5000), std::optional<int>(0));
    // At once: within 3 s, longer in sanitizer builds and on a loaded machine.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3) * oxtest::waitFactor());
    EXPECT_EQ(oxtest::readFileString(log("second.txt")).find("Start-up step"), std::string::npos);
    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(20000), std::optional<int>(0));
}

TEST_F(Program, TimePeriodAndLanguageFromTheEnvironment)
{
    const struct {
        const char* lang;
        const char* period; // option, or null
        const char* expect[2];
    } cases[] = {
        {"fr_FR.UTF-8", nullptr, {"Timer period: 5 ms", "Language: French, date style 1"}},
        {"xx_YY", "/TimePeriod:1", {"Timer period: 1 ms", "Language: English, date style 2"}},
    };
    for (const auto& c : cases) {
        oxtest::TempDir own;
        auto e = env({{"LANG", c.lang}, {"OXLEN_HOME", own.path().string()}});
        std::vector<std::string> args = {programPath(), "/wndtrace"};
        if (c.period)
            args.push_back(c.period);
        Child app(args, e, own.file("run.txt"));
        ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << c.lang;
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << c.lang;
        const std::string trace = oxtest::readFileString(own.file("run.txt"));
        for (const char* text : c.expect)
            EXPECT_NE(trace.find(text), std::string::npos) << c.lang << ": " << text;
    }
}

// The date style goes with the language in every session: a second start
// reads the language saved by the first and sets its style too.
TEST_F(Program, TheDateStyleOfTheLanguageHoldsInEverySession)
{
    oxtest::TempDir own;
    auto e = env({{"LANG", "en_US.UTF-8"}, {"OXLEN_HOME", own.path().string()}});
    for (const char* run : {"first.txt", "second.txt"}) {
        Child app({programPath(), "/wndtrace"}, e, own.file(run));
        ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << run;
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << run;
        EXPECT_NE(oxtest::readFileString(own.file(run)).find("Language: English, date style 2"), std::string::npos)
            << run;
    }
}

TEST_F(Program, ThirtyTwoSplitsOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string display = startXvfb(server, log("xvfb.txt"));
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";

    // Sanitizer builds: the X11 platform's own leak is not ours.
    const std::string suppressions = std::string(OXLEN_TEST_SOURCE_DIR) + "/tests/app/lsan-xcb.supp";
    Child app({programPath(), "/wndtrace"},
              env({{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}, {"LSAN_OPTIONS", "suppressions=" + suppressions}}),
              log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string window = waitForWindow(x, "--name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    // --sync: xdotool returns once the window has moved and has its size.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0 windowsize --sync " + window +
                                 " 1280 1024"),
              0);

    // The traced place of the "32 Split" button.
    const std::string trace = oxtest::readFileString(log("run.txt"));
    Rect button{};
    ASSERT_TRUE(findPlace(trace, "Layout button 32790 \"32 Split\"", button));
    const int bx = button.x + button.w / 2, by = button.y + button.h / 2;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(bx) + " " + std::to_string(by) +
                                 " click 1"),
              0);
    ASSERT_TRUE(app.waitForOutput("Split 31 at", 10000));

    // Where the 32 splits must be: the layout cells in the split area.
    const std::string after = oxtest::readFileString(log("run.txt"));
    Rect area{};
    std::string placed; // the splits traced after this layout
    ASSERT_TRUE(findPlace(after, "Layout 8: split area", area, &placed));
    const int ax = area.x, ay = area.y, aw = area.w, ah = area.h;
    EXPECT_EQ(aw, 1280);
    std::vector<Rect> splits;
    for (int i = 0; i < kSplitWindowCount; ++i) {
        const CSplitLayoutCell& cell = BuiltInSplitLayout(8)[static_cast<size_t>(i)];
        SplitPlacementInput in;
        in.right = aw;
        in.bottom = ah - 210;
        in.inset = true;
        in.centreX = cell.centreX;
        in.centreY = cell.centreY;
        in.width = cell.width;
        const SplitPlacement p = PlaceSplit(in);
        splits.push_back({ax + p.x, ay + p.y, p.width, p.height});
        Rect traced{};
        ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), traced)) << i;
        EXPECT_EQ(traced.x, splits.back().x) << i;
        EXPECT_EQ(traced.y, splits.back().y) << i;
        EXPECT_EQ(traced.w, splits.back().w) << i;
        EXPECT_EQ(traced.h, splits.back().h) << i;
    }

    auto column = [](const QImage& image, const Rect& r, int inset) {
        std::vector<QRgb> c;
        for (int y = r.y + inset + 1; y < r.y + r.h - inset - 1; ++y)
            c.push_back(image.pixel(r.x + r.w / 2, y) & 0xFFFFFF);
        return c;
    };
    // The screen is taken again until every split shows its own picture at
    // its new place (the old layout's picture may still be on the screen):
    // a wait for the paint, not for a time.
    auto painted = [&splits, &column](const QImage& image) {
        if (image.size() != QSize(1280, 1024))
            return false;
        const std::vector<QRgb> reference = column(image, splits[1], 0);
        for (int i = 1; i < kSplitWindowCount; ++i) {
            const Rect& r = splits[static_cast<size_t>(i)];
            if ((image.pixel(r.x + r.w / 2, r.y) & 0xFFFFFF) == 0x2BC716u)
                return false;
            if (r.w == splits[1].w && r.h == splits[1].h && column(image, r, 0) != reference)
                return false;
        }
        return true;
    };
    QImage shot;
    for (int attempt = 0; attempt < 200 && !painted(shot); ++attempt) {
        ASSERT_EQ(oxtest::runCommand(x + "import -window root " + home.file("shot.png")), 0);
        shot = QImage(QString::fromStdString(home.file("shot.png")));
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0));

    // Each shows the decompression thread's no-picture background: the same
    // vertical gradient with the logo in every split of one size, never one
    // flat colour; split 0 alone is framed.
    ASSERT_EQ(shot.size(), QSize(1280, 1024));
    const Rect first = splits[1];
    const std::vector<QRgb> reference = column(shot, first, 0);
    ASSERT_GT(reference.size(), 8u);
    EXPECT_NE(reference.front(), reference.back()) << "split 1 shows one flat colour";
    for (int i = 0; i < kSplitWindowCount; ++i) {
        const Rect r = splits[static_cast<size_t>(i)];
        const int cx = r.x + r.w / 2;
        if (i != 0 && r.w == first.w && r.h == first.h) {
            EXPECT_EQ(column(shot, r, 0), reference) << "split " << i;
        }
        const std::vector<QRgb> own = column(shot, r, i == 0 ? 2 : 0);
        EXPECT_NE(own.front(), own.back()) << "split " << i;
        const QRgb edge = shot.pixel(cx, r.y) & 0xFFFFFF;
        if (i == 0)
            EXPECT_EQ(edge, 0x2BC716u);
        else
            EXPECT_NE(edge, 0x2BC716u) << i;
    }
    // Between the splits: the host's background, no picture.
    EXPECT_NE(shot.pixel(splits[0].x + splits[0].w + 1, splits[0].y + 10) & 0xFFFFFF,
              shot.pixel(splits[0].x + splits[0].w - 10, splits[0].y + 10) & 0xFFFFFF);
}

// The real program applies the start-up preset of its settings file: a
// preset of layout 8, written by the program's own save, shows the 32 splits
// without a click.
TEST_F(Program, AppliesTheStartupPresetOfItsSettingsFile)
{
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        CSplitContainer& splits = app.splitContainer();
        splits.SetLayout(8, false);
        splits.SelectSplit(5);
        CTreeNode* preset = nullptr;
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            preset = CDataTree::instance().createChildByPath("Programm/PreSetsList", "Wache");
        }
        ASSERT_NE(preset, nullptr);
        app.mainFrame()->StorePreset(preset);
        splits.SetLayout(0, false);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("Wache");
    });
    ASSERT_FALSE(HasFatalFailure());

    // On an X server when there is one, else offscreen.
    const bool onX = std::filesystem::exists("/usr/bin/Xvfb");
    std::string display;
    const auto more = programEnv(data.path(), onX, display);
    ASSERT_TRUE(!onX || !display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace"}, more, log("preset.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    const std::string trace = oxtest::readFileString(log("preset.txt"));
    expectInOrder(trace, {"Layout 0: split area", "Start-up preset \"Wache\"", "Start-up step 36: start-up preset"});
    const size_t preset = trace.find("Start-up preset \"Wache\"");
    const size_t layout = trace.find("Layout 8: split area");
    EXPECT_NE(layout, std::string::npos) << trace;
    EXPECT_LT(layout, preset);
    EXPECT_EQ(trace.find("Layout 0: split area", layout), std::string::npos);
}


// The control peer, registered by an event of its own, hears the real
// program: the new layout of a hot key (0), the refresh when another split
// became current (2) and the end (3), each with the block as it then is.
TEST_F(Program, ControlPeerHearsLayoutRefreshAndEnd)
{
    Child app({programPath(), "/wndtrace"}, env(), log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string peer = "OXLEN_HOME='" + home.path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    FILE* listener = popen((peer + " --listen 3").c_str(), "r");
    ASSERT_NE(listener, nullptr);
    const std::string ready = peerLine(listener);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const std::string pid = ready.substr(6);
    // Register, then the "32 Split" hot key by its keyword, then split 5 alone.
    ASSERT_EQ(oxtest::runCommand(peer + " 19:" + pid + " > /dev/null"), 0);
    ASSERT_EQ(oxtest::runCommand(peer + " 12:0::::BUTTONSPLIT32 > /dev/null"), 0);
    EXPECT_EQ(peerLine(listener), "info 0 layout 8 split 0 state 0 headersize 132 magic badcbadc ip  body 2052 bodystate 0");
    ASSERT_EQ(oxtest::runCommand(peer + " 15:0:::5 > /dev/null"), 0);
    EXPECT_EQ(peerLine(listener), "info 2 layout 8 split 5 state 0 headersize 132 magic badcbadc ip  body 2052 bodystate 0");
    app.signal(SIGTERM);
    EXPECT_EQ(peerLine(listener), "info 3 layout 8 split 5 state 0 headersize 132 magic badcbadc ip  body 2052 bodystate 0");
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    EXPECT_EQ(pclose(listener), 0);
}


// A split of the real program connected, through the start-up preset of its
// settings file, to a recorder that streams a live camera as MPEG-2 GOPs
// (protocol level 20): split 0 shows the stream's colour bars, the other
// splits their background.
void oxprog::Program::showsTheLiveStreamOfARecorder(const std::string& fileName, const std::string& encoder)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    const bool onX = std::filesystem::exists("/usr/bin/Xvfb") && oxtest::haveProgram("import");
    const std::string stream = home.file(fileName);
    if (encoder.empty()) {
        ASSERT_TRUE(makeBars(stream));
    } else {
        ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -frames:v 24 " +
                                     encoder + " '" + stream + "'"),
                  0);
    }
    std::unique_ptr<Child> recorderChild = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"));
    Child& recorder = *recorderChild;
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();

    // The settings file, by the program's own save: the recorder entry and a
    // start-up preset of four splits whose split 0 shows the recorder's
    // first camera live.
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) { storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, false); });
    ASSERT_FALSE(HasFatalFailure());

    // On an X server when there is one, else offscreen.
    std::string display;
    const auto more = programEnv(data.path(), onX, display);
    ASSERT_TRUE(!onX || !display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("live.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();

    // Where the four splits are.
    std::vector<Rect> splits;
    {
        const std::string trace = oxtest::readFileString(log("live.txt"));
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        for (int i = 0; i < 4; ++i) {
            Rect r{};
            ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), r)) << i;
            splits.push_back(r);
        }
    }
    // The bars' centres, a third down split 0.
    auto barsShown = [&](const QImage& shot, std::string* seen) { return barsIn(shot, splits[0], seen); };
    QImage shot;
    if (onX) {
        const std::string x = "DISPLAY=" + display + " ";
        const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
        bool shown = false;
        while (!shown && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(oxtest::runCommand(x + "import -window root " + home.file("live.png")), 0);
            shot = QImage(QString::fromStdString(home.file("live.png")));
            shown = !shot.isNull() && barsShown(shot, nullptr);
        }
    }
    // The first GOP can show before the second is due: the program ends once
    // the peer sent it.
    EXPECT_TRUE(recorder.waitForOutput("past its first GOP", 20000)) << "the peer sent no second GOP";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    recorder.signal(SIGTERM);
    EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
    const std::string peer = recorder.output();
    const size_t sent = peer.find("live GOPs sent: ");
    ASSERT_NE(sent, std::string::npos) << peer;
    EXPECT_GE(std::stoi(peer.substr(sent + 16)), 2) << "the live stream went on after its first GOP";
    // The local writers find their track folder in the data folder.
    EXPECT_EQ(oxtest::readFileString(log("live.txt")).find("Track Error"), std::string::npos);
    if (!onX)
        return;

    // Split 0 shows the bars; splits 1 and 2 the same background gradient,
    // top to bottom, and split 3 its top.
    ASSERT_FALSE(shot.isNull());
    std::string seen;
    EXPECT_TRUE(barsShown(shot, &seen)) << "split 0 shows " << seen;
    auto column = [&shot](const Rect& r) {
        std::vector<QRgb> c;
        for (int y = r.y + 2; y < r.y + r.h - 2; ++y)
            c.push_back(shot.pixel(r.x + r.w / 4, y) & 0xFFFFFF);
        return c;
    };
    const std::vector<QRgb> background = column(splits[1]);
    EXPECT_NE(background.front(), background.back()) << "split 1 shows one flat colour";
    EXPECT_EQ(column(splits[2]), background);
    EXPECT_EQ(shot.pixel(splits[3].x + splits[3].w / 4, splits[3].y + 2) & 0xFFFFFF, background.front());
    for (const Rect& r : {splits[1], splits[2]})
        for (QRgb bar : kBars)
            EXPECT_FALSE(near(shot.pixel(r.x + r.w / 2, r.y + r.h / 3), bar, 40));
}

TEST_F(Program, ShowsTheLiveMpegStreamOfARecorder) { showsTheLiveStreamOfARecorder("bars.m2v", ""); }

// MPEG-4 through the Zentrix stream decoder that the program registers.
TEST_F(Program, ShowsTheLiveMpeg4StreamOfARecorder)
{
    showsTheLiveStreamOfARecorder("bars.m4v", "-c:v mpeg4 -g 12 -bf 0 -q:v 2 -f m4v");
}

// The recorder of a live split is killed mid-stream and started again on its
// port: the split reports the drop and goes idle (the trace), its picture is
// no longer the live one, and with ReconnectOnDrop a new log-in reaches the
// returned recorder, whose pictures are shown again.
TEST_F(Program, ADroppedRecorderIsReportedAndLoggedInAgainWhenItReturns)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    const bool onX = xServerToolMissing().empty();
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    std::unique_ptr<Child> recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"), false);
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();

    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) { storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, true); });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), onX, display);
    ASSERT_TRUE(!onX || !display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("drop.txt"));
    ASSERT_TRUE(app.waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app.output();
    ASSERT_TRUE(recorder->waitForOutput("T(4) Cmd(1)", 5000)) << recorder->output();
    // The layout's trace ends with the splits' places.
    ASSERT_TRUE(app.waitForOutput("\nSplit 0 at ", 20000)) << app.output();
    Rect area{}, split0{};
    std::string placed;
    ASSERT_TRUE(findPlace(oxtest::readFileString(log("drop.txt")), "Layout 1: split area", area, &placed));
    ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
    auto live = [&](const QImage& shot) { return barsIn(shot, split0); };
    if (onX) {
        ASSERT_TRUE(live(screenUntil(display, home.file("drop-live.png"), live))) << "no live picture";
    }

    // Killed mid-stream: the drop is reported and the split goes idle.
    recorder->signal(SIGKILL);
    EXPECT_FALSE(recorder->wait(10000).has_value());
    ASSERT_FALSE(recorder->running());
    ASSERT_TRUE(app.waitForOutput("Verbindung wurde getrennt <Halle>", 20000)) << app.output();
    if (onX) {
        // The status text: white letters in the split's blue upper quarter.
        auto statusShown = [&](const QImage& shot) {
            int white = 0;
            for (int y = split0.y + 2; y < split0.y + split0.h / 4; ++y)
                for (int x = split0.x + 2; x < split0.x + split0.w - 2; ++x)
                    white += (shot.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
            return white > 20;
        };
        const QImage shot = screenUntil(display, home.file("drop-gone.png"),
                                        [&](const QImage& s) { return !live(s) && statusShown(s); });
        EXPECT_FALSE(live(shot)) << "the split still shows the live picture of the dropped recorder";
        EXPECT_TRUE(statusShown(shot)) << "the split shows no status text";
    }

    // Back on the same port: logged in again, live again.
    std::unique_ptr<Child> returned = startLiveRecorder(stream, "127.0.0.1", port, log("returned.txt"), false);
    ASSERT_EQ(listeningPort(*returned), port) << returned->output();
    EXPECT_TRUE(returned->waitForOutput("T(4) Cmd(1)", 20000)) << "no new log-in\n" << app.output();
    if (onX) {
        EXPECT_TRUE(live(screenUntil(display, home.file("drop-back.png"), live))) << "the returned stream is not shown";
    }

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    returned->signal(SIGTERM);
    EXPECT_EQ(returned->wait(10000), std::optional<int>(0));
}

// The id the program's tree gives the node at `path`: the tree is built from
// the same script in the same order.
int32_t programNodeId(const char* path)
{
    CDataTree fresh;
    CTreeSpace space(fresh);
    space.addRootFolder("Local", true);
    space.addRootFolder("Programm", true);
    const std::string script(builtInTreeScript());
    if (!space.init(true, script.c_str(), nullptr))
        return -1;
    oxp::ScopedLock<CDataTree> lock(fresh);
    const CTreeNode* node = findNodeByPath(fresh.root(), path);
    return node != nullptr ? node->id() : -1;
}

// The management server's security service mirrors the list of known rights
// over the program's own. With the full list mirrored and an Administrator
// group that holds the rights, the program menu offers user management, the tours,
// the event log and the preset commands, and each opens its dialog.
TEST_F(Program, RightsFromTheServerOpenTheMenuDialogsOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const int32_t rightsId = programNodeId("Programm/Security/RightsList");
    ASSERT_GE(rightsId, 0);
    oxpeer::MgmtServerPeer peer;
    oxpeer::TreeMirror mirror(peer);
    mirror.setMirroredList(static_cast<uint32_t>(rightsId), oxpeer::treemsg::allRights());
    ASSERT_TRUE(peer.start()) << peer.lastError();

    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        CTreeNode* granted = findNodeByPath(tree.root(), "Programm/Security/GroupList/Administrator/RightsList");
        ASSERT_NE(granted, nullptr);
        for (const std::string& right : oxpeer::treemsg::allRights())
            if (right != "Recht - Nicht im Protokoll beruecksichtigt")
                tree.createChild(granted, right.c_str());
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/server:127.0.0.1." + std::to_string(peer.port())}, more,
              log("rights.txt"));
    ASSERT_TRUE(app.waitForOutput("Management server: node " + std::to_string(rightsId) + " registered", 20000))
        << app.output();
    // The scripts asked for after the list come back once the list is taken.
    auto count = [&](int32_t command, bool outgoing) {
        size_t n = 0;
        for (const oxpeer::Message& m : outgoing ? peer.sent() : peer.received())
            n += m.command == command ? 1 : 0;
        return n;
    };
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    while (count(11, true) < oxpeer::treemsg::allRights().size() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer.sendFrame(16, oxpeer::treemsg::warning(2));
    while (count(19, false) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(count(19, false), 1u) << app.output();

    const std::string window = waitForWindow(x, "--name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0 windowsize --sync " + window +
                                 " 1280 1024"),
              0);
    // The program's visible windows; a dialog adds one.
    std::string pid;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool getwindowpid " + window, &pid), 0);
    pid.erase(pid.find_last_not_of(" \n") + 1);
    auto windows = [&] { return findWindows(x, "--onlyvisible --pid " + pid); };
    auto waitWindows = [&](size_t n) {
        const auto until = Clock::now() + std::chrono::seconds(10) * oxtest::waitFactor();
        while (windows().size() != n && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return windows();
    };
    const std::vector<std::string> main = waitWindows(1);
    ASSERT_EQ(main.size(), 1u);
    // The open menu: its items in order (disabled ones are passed over by
    // the arrow keys).
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync 30 10 click 1"), 0);
    screenUntil(display, home.file("menu-program.png"), [](const QImage& shot) { return !shot.isNull(); });
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key Escape"), 0);
    struct Case {
        const char* keys;  // in the program menu
        const char* title; // of the dialog it opens
        const char* shot;
    };
    // The first item, "Configuration...", is passed over.
    const Case cases[] = {
        {"Down Down Return", "User management", "menu-users.png"},
        {"Down Down Down Return", "Virtual tour", "menu-tours.png"},
        {"Down Down Down Down Return", "Log", "menu-protocol.png"},
        {"Down Down Down Down Down Return", "Save settings", "menu-preset-save.png"},
        {"Down Down Down Down Down Down Return", "Delete settings", "menu-preset-delete.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        // From elsewhere: a --sync move to where the pointer already is waits for nothing.
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove 600 600 mousemove --sync 30 10 click 1 sleep 0.3 key --delay 80 " +
                                     c.keys),
                  0);
        const std::vector<std::string> open = waitWindows(2);
        ASSERT_EQ(open.size(), 2u) << c.title << " did not open";
        const std::string dialog = open[0] == main[0] ? open[1] : open[0];
        std::string name;
        oxtest::runCommand(x + "xdotool getwindowname " + dialog, &name);
        EXPECT_NE(name.find(c.title), std::string::npos) << name;
        screenUntil(display, home.file(c.shot), [](const QImage& shot) { return !shot.isNull(); });
        ASSERT_EQ(focusWindow(x, dialog, " key Escape"), 0);
        ASSERT_EQ(waitWindows(1).size(), 1u) << c.title << " did not close";
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

namespace oxprog {

struct FourRecorderRun {
    std::vector<std::unique_ptr<Child>> recorders;
    std::vector<std::pair<std::string, std::string>> entries;
    oxpeer::MgmtServerPeer peer;
    std::unique_ptr<oxpeer::TreeMirror> mirror;
    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::string display;
    std::string trace; // the program's output file
    std::unique_ptr<Child> app;
};

} // namespace oxprog

void oxprog::Program::startFourRecorders(FourRecorderRun& run, int layout, int liveSplits, const char* size,
                                 const std::vector<std::string>& prefix, const std::vector<std::string>& options,
                                 int movingKbit, MovingGops gop)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    const std::string stream = home.file(movingKbit > 0 ? "moving.m2v" : "bars.m2v");
    ASSERT_TRUE(movingKbit > 0 ? makeMovingPicture(stream, size, movingKbit, gop) : makeBars(stream, size));
    int port = 0;
    for (int r = 0; r < 4; ++r) {
        const std::string address = "127.0.0." + std::to_string(r + 1);
        run.recorders.push_back(
            startLiveRecorder(stream, address, port, log(("recorder" + std::to_string(r) + ".txt").c_str()), false));
        const int listening = listeningPort(*run.recorders.back());
        ASSERT_NE(listening, 0) << run.recorders.back()->output();
        port = listening;
        run.entries.push_back({"Halle " + std::to_string(r + 1), address});
    }
    const int32_t listId = programNodeId("Programm/RecorderList");
    ASSERT_GE(listId, 0);
    run.mirror = std::make_unique<oxpeer::TreeMirror>(run.peer);
    for (size_t r = 1; r < run.entries.size(); ++r) {
        const auto& [name, ip] = run.entries[r];
        run.mirror->addMirroredValue(static_cast<uint32_t>(listId), name + "/Name", oxpeer::treemsg::textValue(name));
        run.mirror->addMirroredValue(static_cast<uint32_t>(listId), name + "/IP", oxpeer::treemsg::textValue(ip));
        run.mirror->addMirroredValue(static_cast<uint32_t>(listId), name + "/Password",
                                     oxpeer::treemsg::textValue("geheim"));
    }
    ASSERT_TRUE(run.peer.start()) << run.peer.lastError();

    run.data = std::make_unique<oxtest::ScopedDataHome>();
    saveSettings([&](COxlenApp& app) {
        storeLivePreset(app, layout, run.entries, liveSplits, false);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("");
    });
    ASSERT_FALSE(HasFatalFailure());
    const auto more = programEnv(run.data->path(), true, run.display);
    ASSERT_FALSE(run.display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    std::vector<std::string> args = prefix;
    for (const std::string& a : {programPath(), std::string("/wndtrace"), "/useport:" + std::to_string(port),
                                 "/server:127.0.0.1." + std::to_string(run.peer.port())})
        args.push_back(a);
    args.insert(args.end(), options.begin(), options.end());
    run.trace = log("four.txt");
    run.app = std::make_unique<Child>(args, more, run.trace);
    Child& app = *run.app;
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    // The scripts asked for after the entries come back once they are taken.
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    auto count = [&](int32_t command, bool outgoing) {
        size_t n = 0;
        for (const oxpeer::Message& m : outgoing ? run.peer.sent() : run.peer.received())
            n += m.command == command ? 1 : 0;
        return n;
    };
    while (count(8, true) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.peer.sendFrame(16, oxpeer::treemsg::warning(2));
    while (count(19, false) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(count(19, false), 1u) << app.output();

    const std::string control = "OXLEN_HOME='" + run.data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    ASSERT_EQ(oxtest::runCommand(control + " 19:" + std::to_string(::getpid()) + " 3:0::::Live > /dev/null"), 0);
    for (int unit = 0; unit < liveSplits; ++unit)
        ASSERT_TRUE(app.waitForOutput("Unit " + std::to_string(unit) + ": MPEG Com has started now.", 30000))
            << "split " << unit << " of " << run.entries[static_cast<size_t>(unit) % 4].first << " did not start\n"
            << app.output();
}

// All 32 splits live from four recorders, eight splits each. The entries
// beyond the first come from the management server's mirror, which takes
// the place of the saved ones, and the preset is applied afterwards through
// an external event: every split starts its stream and shows the bars.
TEST_F(Program, ThirtyTwoLiveSplitsFromFourRecorders)
{
    FourRecorderRun run;
    startFourRecorders(run, 8, 32, "352x288", {}, {});
    if (HasFatalFailure() || IsSkipped())
        return;
    Child& app = *run.app;
    const auto& recorders = run.recorders;
    const std::string& display = run.display;
    for (const auto& recorder : recorders)
        EXPECT_TRUE(recorder->waitForOutput("T(4) Cmd(1)", 5000)) << recorder->output();

    Rect area{};
    std::string placed;
    const std::string trace = oxtest::readFileString(log("four.txt"));
    ASSERT_TRUE(findPlace(trace, "Layout 8: split area", area, &placed));
    std::vector<Rect> splits(32);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(findPlace(placed, "\nSplit " + std::to_string(i), splits[static_cast<size_t>(i)])) << i;
    auto allLive = [&](const QImage& shot) {
        for (const Rect& r : splits)
            if (!barsIn(shot, r))
                return false;
        return true;
    };
    const QImage shot = screenUntil(display, home.file("four-recorders.png"), allLive);
    for (int i = 0; i < 32; ++i) {
        std::string seen;
        EXPECT_TRUE(barsIn(shot, splits[static_cast<size_t>(i)], &seen)) << "split " << i << " shows " << seen;
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    for (const auto& recorder : recorders) {
        recorder->signal(SIGTERM);
        EXPECT_EQ(recorder->wait(10000), std::optional<int>(0));
    }
}

namespace {

// CPU ticks of every thread of process `pid`: by thread id, the ticks so far,
// the core it last ran on and its name.
struct ThreadTicks {
    long ticks = 0;
    int core = -1;
    std::string name;
};

std::map<int, ThreadTicks> threadTicks(int pid)
{
    std::map<int, ThreadTicks> threads;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = oxtest::readFileString((task.path() / "stat").string());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (f.size() < 37)
            continue;
        ThreadTicks t;
        t.ticks = std::atol(f[11].c_str()) + std::atol(f[12].c_str()); // utime, stime
        t.core = std::atoi(f[36].c_str());                                 // processor
        t.name = stat.substr(open + 1, close - open - 1);
        threads[std::atoi(task.path().filename().c_str())] = t;
    }
    return threads;
}

// The process id of this process's child running `comm`; 0 when none.
int childRunning(const std::string& comm)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = oxtest::readFileString((entry.path() / "stat").string());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(stat.find('(') + 1, close - stat.find('(') - 1) != comm)
            continue;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) == 1 && parent == ::getpid())
            return std::atoi(entry.path().filename().c_str());
    }
    return 0;
}

int envNumber(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

} // namespace

// Not a test but the measurement bench/live_splits.sh runs (it is disabled):
// OXLEN_LIVE_SPLITS (4, 8, 16 or 32) live splits (OXLEN_LIVE_SIZE, 720x576) from four recorders,
// the program pinned to cores OXLEN_LIVE_CORES ("0,1"). After a warm-up of
// OXLEN_LIVE_WARMUP seconds (15) it reads
// for OXLEN_LIVE_SECONDS (10) the new pictures each split window painted
// (/ShowFPS traces them once a second) and the program's CPU time by core, sampled from
// its threads, and appends the results to OXLEN_LIVE_REPORT (else stdout).
// OXLEN_LIVE_KBIT above 0: the cameras show a moving, noisy picture at that
// rate; else (or with OXLEN_LIVE_BARS set) colour bars. With OXLEN_LIVE_BPICTURES
// set the moving picture comes in GOPs of 12 with B pictures.
// With OXLEN_KEEP_SCREENSHOTS the screen at the end goes there (live-N.png).
TEST_F(Program, DISABLED_MeasureLiveSplitsOnTwoCores)
{
    const int n = envNumber("OXLEN_LIVE_SPLITS", 32);
    const int seconds = envNumber("OXLEN_LIVE_SECONDS", 10);
    const char* cores = std::getenv("OXLEN_LIVE_CORES");
    const std::string pin = cores && *cores ? cores : "0,1";
    // OXLEN_LIVE_SIZE: the cameras' picture size, WIDTHxHEIGHT (720x576).
    const char* sizeSetting = std::getenv("OXLEN_LIVE_SIZE");
    int width = 0, height = 0;
    char after = 0;
    const std::string size = sizeSetting && std::sscanf(sizeSetting, "%dx%d%c", &width, &height, &after) == 2 &&
                                     width >= 16 && height >= 16 && width <= 4096 && height <= 4096
                                 ? sizeSetting
                                 : "720x576";
    const char* bars = std::getenv("OXLEN_LIVE_BARS");
    const int kbit = bars && *bars ? 0 : envNumber("OXLEN_LIVE_KBIT", 0);
    const char* bPictures = std::getenv("OXLEN_LIVE_BPICTURES");
    const MovingGops gop = bPictures && *bPictures ? MovingGops::k12WithBPictures : MovingGops::k25Pictures;
    const std::string content = kbit > 0 ? "moving " + std::to_string(kbit) + " kbit/s" +
                                               (gop == MovingGops::k12WithBPictures ? " with B" : "")
                                         : "bars";
    const int layout = n <= 4 ? 1 : n <= 16 ? 10 : 8;
    FourRecorderRun run;
    startFourRecorders(run, layout, n, size.c_str(), {"/usr/bin/taskset", "-c", pin}, {"/ShowFPS"}, kbit, gop);
    if (HasFatalFailure() || IsSkipped())
        return;
    const int pid = childRunning("OxlenME");
    ASSERT_NE(pid, 0);
    const std::string loadBefore = oxtest::readFileString("/proc/loadavg");
    // The warm-up covers the start: all splits open at once and catch up
    // with their first pictures, and the program's live clock slows until it
    // holds a GOP in hand (with GOPs of one second up to about ten seconds
    // from a split's start); a shorter one may count that settling in the
    // measured rate.
    std::this_thread::sleep_for(std::chrono::seconds(envNumber("OXLEN_LIVE_WARMUP", 15)));

    const size_t from = oxtest::readFileString(run.trace).size();
    std::map<int, ThreadTicks> last = threadTicks(pid);
    std::map<int, double> byCore;
    std::map<std::string, double> byThread;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::map<int, ThreadTicks> now = threadTicks(pid);
        for (const auto& [tid, t] : now) {
            const auto before = last.find(tid);
            const long delta = t.ticks - (before == last.end() ? 0 : before->second.ticks);
            byCore[t.core] += static_cast<double>(delta);
            byThread[t.name] += static_cast<double>(delta);
        }
        last = std::move(now);
    }
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string trace = oxtest::readFileString(run.trace).substr(from);
    if (std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        screenUntil(run.display, home.file(("live-" + std::to_string(n) + ".png").c_str()),
                    [](const QImage& shot) { return !shot.isNull(); });
    const std::string loadAfter = oxtest::readFileString("/proc/loadavg");
    run.app->signal(SIGTERM);
    EXPECT_EQ(run.app->wait(20000), std::optional<int>(0));
    for (const auto& recorder : run.recorders)
        recorder->signal(SIGTERM);

    // Per split: pictures, milliseconds, and the squared gap spread weighted
    // by the pictures of each second.
    struct Split {
        long shown = 0;
        long ms = 0;
        double spreadSquares = 0.0;
    };
    std::map<int, Split> splits;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("Split ");
        int split = 0, shown = 0, ms = 0;
        double gap = 0.0, spread = 0.0;
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "Split %d: %d pictures shown in %d ms, gap %lf ms, spread %lf ms", &split,
                        &shown, &ms, &gap, &spread) == 5) {
            Split& s = splits[split];
            s.shown += shown;
            s.ms += ms;
            s.spreadSquares += spread * spread * shown;
        }
    }
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    // The cameras send 25 pictures a second: a split showing more (beyond
    // two pictures over the measured span: a late picture followed by one on
    // time) shows a backlog fast or counts a picture twice.
    constexpr double kCameraRate = 25.0;
    double lowest = 1e9, sum = 0.0;
    std::vector<int> aboveCamera;
    for (int i = 0; i < n; ++i) {
        const Split& s = splits[i];
        const double rate = s.ms > 0 ? s.shown * 1000.0 / static_cast<double>(s.ms) : 0.0;
        const double jitter = s.shown > 0 ? std::sqrt(s.spreadSquares / static_cast<double>(s.shown)) : 0.0;
        lowest = std::min(lowest, rate);
        sum += rate;
        out << "N=" << n << " " << size << " " << content << " split " << i << ": " << rate << " pictures/s, jitter " << jitter << " ms\n";
        if (s.ms > 0 && static_cast<double>(s.shown - 2) * 1000.0 / static_cast<double>(s.ms) > kCameraRate) {
            out << "N=" << n << " " << size << " " << content << " ABOVE CAMERA RATE: split " << i << " showed " << rate
                << " pictures/s from a " << kCameraRate << " pictures/s camera\n";
            aboveCamera.push_back(i);
        }
    }
    out << "N=" << n << " " << size << " " << content << " summary: lowest " << lowest << ", mean " << sum / n << " pictures/s; program CPU";
    for (const auto& [core, ticks] : byCore)
        out << " core" << core << " " << ticks / tick / span * 100.0 << "%";
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [name, ticks] : byThread)
        busiest.push_back({ticks / tick / span * 100.0, name});
    std::sort(busiest.rbegin(), busiest.rend());
    out << "; busiest threads";
    for (size_t k = 0; k < busiest.size() && k < 3; ++k)
        out << " " << busiest[k].second << " " << busiest[k].first << "%";
    out << "; load " << loadBefore.substr(0, loadBefore.find(' ')) << " -> "
        << loadAfter.substr(0, loadAfter.find(' ')) << " on " << std::thread::hardware_concurrency() << " cores\n";
    if (const char* report = std::getenv("OXLEN_LIVE_REPORT"); report && *report) {
        std::FILE* f = std::fopen(report, "a");
        ASSERT_NE(f, nullptr) << report;
        std::fputs(out.str().c_str(), f);
        std::fclose(f);
    } else {
        std::fputs(out.str().c_str(), stdout);
    }
    EXPECT_EQ(static_cast<int>(splits.size()), n) << "not every split traced its presents";
    EXPECT_TRUE(aboveCamera.empty()) << aboveCamera.size() << " splits showed more pictures than their cameras send";
}

// With the automatic log-in off the program asks for a log-in at start: the
// right password lets the user in, Cancel ends the program.
TEST_F(Program, LogInDialogAtStartOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/AutoLogin/IsActive")->setInt(0);
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto environment = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    auto loginWindow = [&] {
        const std::string window = waitForWindow(x, "--name '^Login$'");
        return window;
    };
    {
        Child app({programPath(), "/wndtrace"}, environment, log("right.txt"));
        const std::string window = loginWindow();
        ASSERT_FALSE(window.empty());
        oxtest::runCommand(x + "import -window root " + log("login.png"));
        // The name field holds the last user; Tab leads to the password.
        ASSERT_EQ(oxtest::runCommand(x + "xdotool windowfocus --sync " + window +
                                     " key Tab type tewur"),
                  0);
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key Return"), 0);
        ASSERT_TRUE(app.waitForOutput("Logged in: Administrator", 20000)) << app.output();
        oxtest::runCommand(x + "import -window root " + log("main.png"));
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0));
    }
    {
        Child app({programPath(), "/wndtrace"}, environment, log("cancel.txt"));
        const std::string window = loginWindow();
        ASSERT_FALSE(window.empty());
        ASSERT_EQ(oxtest::runCommand(x + "xdotool windowfocus --sync " + window +
                                     " key Escape"),
                  0);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0));
        EXPECT_EQ(oxtest::readFileString(log("cancel.txt")).find("Logged in:"), std::string::npos);
    }
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        for (const char* name : {"login.png", "main.png"})
            std::filesystem::copy_file(log(name), std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
}

// Ctrl held on the X server while the program starts skips the automatic
// log-in: the log-in window shows; cancelled, the program ends and its end
// line in the event log names no user. Runs the program on Xvfb (a few
// seconds).
TEST_F(Program, CtrlHeldAtStartAsksForTheLogInOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    std::string display;
    const auto environment = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    {
        // The server lets go of the keys of an XTEST client when it leaves:
        // xdotool holds Ctrl and stays until the program it starts has ended.
        Child app({"/usr/bin/xdotool", "keydown", "Control_L", "exec", "--sync", programPath(), "/wndtrace"}, environment,
                  log("ctrl.txt"));
        const std::string window = waitForWindow(x, "--name '^Login$'");
        oxtest::runCommand(x + "import -window root " + log("ctrl-login.png"));
        ASSERT_FALSE(window.empty()) << app.output();
        ASSERT_EQ(focusWindow(x, window, " keyup Control_L key Escape"), 0);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0));
        EXPECT_EQ(oxtest::readFileString(log("ctrl.txt")).find("Logged in:"), std::string::npos);
    }
    const std::string events = oxtest::readFileString((data.path() / "LogFile.txt").string());
    // Only the end line, without a user.
    EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << events;
    EXPECT_NE(events.find("\t\tINF\t"), std::string::npos) << events;
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(log("ctrl-login.png"), std::filesystem::path(keep) / "ctrl-login.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

// Writes a two-disk backup set as the drives of OxlenDevices.ini in `folder`.
static void writeBackupDrives(const std::filesystem::path& folder)
{
    const backupwrite::BackupSet set = backupwrite::writeTwoDiskSet();
    std::string ini = "[Drives]\n";
    for (int i = 0; i < 2; ++i) {
        const std::string image = (folder / ("disk" + std::to_string(i + 1) + ".img")).string();
        oxtest::writeFile(image, set.disks[i]);
        ini += std::to_string(i + 1) + "=" + image + "\n";
    }
    oxtest::writeFile((folder / "OxlenDevices.ini").string(), ini);
}

// TRACKSELECT opens the track tab on the local tracks (the base rights
// allow local tracks and backup media, not a recorder's tracks); its media
// page lists a two-disk backup set of OxlenDevices.ini.
TEST_F(Program, TrackTabListsBackupMediaOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) { app.splitContainer().SetLayout(1, false); });
    ASSERT_FALSE(HasFatalFailure());
    writeBackupDrives(data.path());

    std::string display;
    auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    more["TZ"] = "Europe/Berlin";
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace"}, more, log("tracks.txt"));
    ASSERT_TRUE(app.waitForOutput("Logged in:", 20000)) << app.output();
    const std::string window = waitForWindow(x, "--name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
    Rect panel{};
    ASSERT_TRUE(findPlace(oxtest::readFileString(log("tracks.txt")), "Control panel", panel));
    auto clickAt = [&](int px, int py) {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(panel.x + px) + " " +
                                  std::to_string(panel.y + py) + " click 1");
    };
    auto shoot = [&](const char* name) {
        const std::string file = home.file(name);
        EXPECT_EQ(oxtest::runCommand(x + "import -window root " + file), 0);
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(file, std::filesystem::path(keep) / name,
                                       std::filesystem::copy_options::overwrite_existing);
        return QImage(QString::fromStdString(file));
    };
    // TRACKSELECT at (48, 120); the tab control at (256, 0), right of the
    // status labels, its headers 200 pixels wide; the pages below the
    // 20-pixel header strip.
    constexpr int tabX = 256;
    ASSERT_EQ(clickAt(48 + 10, 120 + 10), 0);
    const QImage local = shoot("track-tab-local.png");
    ASSERT_FALSE(local.isNull());
    // The local rows: "Lokale Spur" in the list's ink, the rows without
    // their right grey; the list sits at (8, 3) of the page.
    ASSERT_EQ(clickAt(tabX + 400 + 60, 10), 0);
    // The scan runs on a worker thread: the rows come when it ends.
    const auto end = Clock::now() + std::chrono::seconds(10) * oxtest::waitFactor();
    QImage media;
    bool listed = false;
    const int rowY = panel.y + 20 + 3 + 30; // the first row below the list's header
    while (!listed && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        media = shoot("track-tab-media.png");
        for (int xx = panel.x + tabX + 10; !listed && !media.isNull() && xx < panel.x + tabX + 340; ++xx)
            listed = qGray(media.pixel(xx, rowY)) < 100;
    }
    EXPECT_TRUE(listed) << "no row in the media list";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

// A start-up preset plays a track of the playback recorder in split 0;
// after STOP, SEARCH opens the search tabs on the date and time page.
TEST_F(Program, SearchShowsTheSearchTabsOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    PlayingRun run;
    playOnAnXServer(run, 2, {}, "search.txt");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    Child& recorder = *run.recorder;
    const std::string& x = run.x;
    Rect panel{};
    ASSERT_TRUE(findPlace(oxtest::readFileString(log("search.txt")), "Control panel", panel));
    auto clickAt = [&](int px, int py) {
        return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(panel.x + px) + " " +
                                  std::to_string(panel.y + py) + " click 1");
    };
    const std::string shot = home.file("search-tab.png");
    // STOP (498, 120), then SEARCH (832, 120) until the tabs cover the
    // label row at (202 + 10, 10).
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    bool shown = false;
    const QRgb before = [&] {
        EXPECT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
        return QImage(QString::fromStdString(shot)).pixel(panel.x + 202 + 300, panel.y + 70);
    }();
    while (!shown && Clock::now() < end) {
        ASSERT_EQ(clickAt(498 + 10, 120 + 10), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(clickAt(832 + 10, 120 + 10), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
        const QImage image(QString::fromStdString(shot));
        shown = !image.isNull() && image.pixel(panel.x + 202 + 300, panel.y + 70) != before;
        if (!shown) {
            ASSERT_EQ(clickAt(832 + 10, 120 + 10), 0); // off again when it was switched on
        }
    }
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / "search-tab.png",
                                   std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(shown) << "the search tabs did not appear";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    recorder.signal(SIGTERM);
    EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
}

void oxprog::Program::hotKeyOpensDialog(const std::filesystem::path& folder, const char* key, const char* title,
                                const char* shot)
{
    std::string display;
    const auto environment = programEnv(folder, true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace"}, environment, log("hotkey.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string window = waitForWindow(x, "--name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(focusWindow(x, window, std::string(" key ") + key), 0);
    const std::string dialog = waitForWindow(x, std::string("--name '^") + title + "$'");
    ASSERT_FALSE(dialog.empty());
    oxtest::runCommand(x + "import -window root " + log(shot));
    ASSERT_EQ(focusWindow(x, dialog, " key Escape"), 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(log(shot), std::filesystem::path(keep) / shot,
                                   std::filesystem::copy_options::overwrite_existing);
}

// The quick search opens from its hot key in the real program on an X
// server, over the main window.
TEST_F(Program, QuickSearchFromItsHotKeyOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(1, 1759, 0x74 /* F5 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    hotKeyOpensDialog(data.path(), "F5", "Fast Search", "quicksearch.png");
}

// The backup-media list opened from its hot key lists the tracks of a
// two-disk backup set in the drives of OxlenDevices.ini.
TEST_F(Program, BackupMediaListFromItsHotKeyOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(1, 183, 0x75 /* F6 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    writeBackupDrives(data.path());
    hotKeyOpensDialog(data.path(), "F6", "SCSI devices", "medialist.png");
}

// While split 0 has a recorder's track open, the main panel shows its track
// slider over the panel's top row.
TEST_F(Program, TrackSliderShowsWhileATrackIsOpen)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    int port = 0;
    std::unique_ptr<Child> recorder = startPlaybackRecorder(port);
    ASSERT_NE(port, 0) << recorder->output();
    // Track 2 "Dauer".
    saveLivePreset([](CTreeNode* split) {
        findNodeByPath(split, "Mode")->setInt(1);
        findNodeByPath(split, "TrackInfo/ID")->setInt(2);
    });
    ASSERT_FALSE(HasFatalFailure());

    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("run.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    // The slider panel traces its slider as it shows.
    ASSERT_TRUE(app.waitForOutput("Panel control Slider Test at", 20000)) << app.output();
    Rect slider{};
    {
        const std::string out = app.output();
        ASSERT_TRUE(findPlace(out.substr(out.rfind("Panel control Slider Test at")), "Panel control Slider Test",
                              slider));
    }
    EXPECT_EQ(slider.w, 969);
    EXPECT_EQ(slider.h, 20);
    const std::string x = "DISPLAY=" + display + " ";
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + home.file("slider.png")), 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    recorder->signal(SIGTERM);
    EXPECT_EQ(recorder->wait(10000), std::optional<int>(0));
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(log("slider.png"), std::filesystem::path(keep) / "slider.png",
                                   std::filesystem::copy_options::overwrite_existing);
}


// Camera control of split 0, picked from the main panel's CAM button while
// split 0 shows a live camera with a command file: the camera control panel
// with the camera's preset names, or, for a "Tamrin" file (digital PTZ), the
// digital panel with its pad over the split's picture.
void oxprog::Program::cameraControlFromThePanel(const std::string& commandFile, std::unique_ptr<Child>& recorder,
                                        std::unique_ptr<Child>& app, std::string& display)
{
    // The data folder lives as long as the test: the program reads the
    // command file installed there when a preset is clicked.
    cameraData = std::make_unique<oxtest::ScopedDataHome>();
    oxtest::ScopedDataHome& data = *cameraData;
    // Command files are read beside the program: a link to it in a folder
    // of its own, with the program's controls and the command file.
    const std::filesystem::path folder = home.path() / "program";
    std::filesystem::create_directories(folder / "Cameras");
    std::error_code linked;
    std::filesystem::create_hard_link(programPath(), folder / "OxlenME", linked);
    if (linked)
        std::filesystem::copy_file(programPath(), folder / "OxlenME");
    std::filesystem::create_directory_symlink(std::filesystem::path(programPath()).parent_path() / "controls",
                                              folder / "controls");
    std::ofstream(folder / "Cameras" / (commandFile + ".ini"))
        << "[CommandInfo]\nCommandInit=8101\n[StaticCommandSet]\nChosePreset0=5A A5 ; go to preset 1\n";
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"), false);
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();
    saveLivePreset({}, [&commandFile](CTreeNode* entry) {
            CDataTree& tree = CDataTree::instance();
            CTreeNode* camera = tree.createChild(entry->findChild("CameraList"), "00");
            ASSERT_NE(camera, nullptr);
            camera->findChild("SerialCommandFile")->setText(commandFile.c_str());
            camera->findChild("RecorderComPort")->setInt(2);
            CTreeNode* names = camera->findChild("CamPosNameList");
            for (const char* name : {"Einfahrt", "Tor Nord", "Parkplatz"})
                tree.createNumberedChild(names, 0)->findChild("Name")->setText(name);
        });
    ASSERT_FALSE(HasFatalFailure());

    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    app = std::make_unique<Child>(
        std::vector<std::string>{(folder / "OxlenME").string(), "/wndtrace", "/useport:" + std::to_string(port)},
        more, log("run.txt"));
    ASSERT_TRUE(app->waitForOutput("Start-up step 37", 20000)) << app->output();
    ASSERT_TRUE(app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << app->output();
    Rect area{}, split0{}, button{};
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
        ASSERT_TRUE(lastControl(trace, "ID_BUTTON_CAMERACONTROL", button)) << trace;
    }
    auto live = [&](const QImage& shot) { return barsIn(shot, split0); };
    ASSERT_TRUE(live(screenUntil(display, home.file("live.png"), live))) << "no live picture";
    ASSERT_EQ(clickAt(x, button), 0);
}


// The camera control panel shows with the camera's preset names; its first
// preset sends the command file's bytes to the recorder as serial data.
TEST_F(Program, CameraControlPanelSendsAPresetToTheRecorder)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    std::unique_ptr<Child> recorder, app;
    std::string display;
    cameraControlFromThePanel("Dome", recorder, app, display);
    ASSERT_FALSE(HasFatalFailure());
    const std::string x = "DISPLAY=" + display + " ";
    ASSERT_TRUE(app->waitForOutput("Panel control Button Iris Open at", 10000)) << app->output();
    Rect zoomOut{};
    ASSERT_TRUE(lastControl(app->output(), "Button Zoom Out Camera", zoomOut));
    const std::string shot = home.file("camera.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
    // The panel's origin is 57, 42 above the zoom out button; preset 1 at 122, 2.
    const Rect preset{zoomOut.x - 57 + 122, zoomOut.y - 42 + 2, 122, 19};
    ASSERT_EQ(clickAt(x, preset), 0);
    ASSERT_TRUE(recorder->waitForOutput("81 01 5A A5", 10000)) << recorder->output();
    endRun(*app, *recorder, shot);
    // Command 42 of the split reaches the recorder as its serial data
    // request 7 with the bytes.
    const std::string heard = recorder->output();
    const size_t at = heard.find("81 01 5A A5");
    const size_t line = heard.rfind("Cmd(", at);
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(std::atoi(heard.c_str() + heard.find_first_not_of(' ', line + 4)), 7) << heard.substr(line, 200);
}

// A "Tamrin" command file makes the camera digital PTZ: the digital camera
// control panel shows, and its pad the split's picture.
TEST_F(Program, DigitalCameraControlShowsThePadOverTheSplitPicture)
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
    const std::string shot = home.file("digital.png");
    ASSERT_EQ(oxtest::runCommand("DISPLAY=" + display + " import -window root " + shot), 0);
    endRun(*app, *recorder, shot);
}

// A user picks picture processing from the main panel's PIC button while
// split 0 has a recorder's track open (the button offers it only during
// playback): the picture processing panel shows.
TEST_F(Program, PictureProcessingPanelFromItsButtonOnAPlayingSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    TrackRun run;
    openTrackOnAnXServer(run);
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    std::unique_ptr<Child>& recorder = run.recorder;
    const std::string& x = run.x;

    Rect button{};
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_PICPROCESSING", button)) << placed;
    }

    // The slider shows when the track is chosen; the button acts once the
    // recorder has opened it.
    ASSERT_TRUE(app.waitForOutput("Panel control Slider Test at", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: Track open.", 20000)) << app.output();
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control BUTTON_EXPORT at", 10000)) << app.output();
    const std::string shot = home.file("picprocessing.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);
    endRun(app, *recorder, shot);
}
