// The real program, started as a child process: offscreen, and on an X
// server (Xvfb) where the test clicks a layout button and reads the screen.
#include <gtest/gtest.h>

#include <QImage>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/MainFrame.h"
#include "app/OxlenApp.h"
#include "app/SplitContainer.h"
#include "app/SplitLayouts.h"
#include "app/SplitPlacement.h"
#include "core/DataTree.h"
#include "core/OptionParser.h"
#include "core/TranslationTable.h"
#include "core/TreeNode.h"
#include "core/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "platform/ui/QtWindowPoster.h"
#include "support/TestSupport.h"
#include "tests/app/MessageBoxes.h"

using namespace ox;

namespace {

using Clock = std::chrono::steady_clock;

std::string programPath()
{
    return std::string(OXLEN_TEST_BINARY_DIR) + "/app/OxlenME";
}

using Child = oxtest::ChildProcess;

std::string startXvfb(std::unique_ptr<Child>& server, const std::string& log);

// Positions of the texts in the trace; every one must be there, in order.
void expectInOrder(const std::string& trace, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = trace.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t;
        at = found + t.size();
    }
}

// Why the program cannot be run on an X server here; empty when it can.
std::string xServerToolMissing()
{
    for (const char* tool : {"xdotool", "import"})
        if (!oxtest::haveProgram(tool))
            return std::string(tool) + " is missing: install xdotool and imagemagick to run the program on an X server";
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        return "Xvfb is missing: install xvfb to run the program on an X server";
    return {};
}

class Program : public ::testing::Test {
protected:
    std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const
    {
        std::map<std::string, std::string> e = {{"OXLEN_HOME", home.path().string()},
                                                {"OXLEN_SOUND_DEVICE", "memory"},
                                                {"QT_QPA_PLATFORM", "offscreen"},
                                                {"LC_ALL", ""},
                                                {"LC_MESSAGES", ""},
                                                {"LANG", "C"},
                                                {"TSAN_OPTIONS", "suppressions=" + std::string(OXLEN_TEST_SOURCE_DIR) +
                                                                     "/tests/app/tsan-qt.supp"}};
        for (const auto& [k, v] : more)
            e[k] = v;
        return e;
    }
    std::string log(const char* name) const { return home.file(name); }
    // Runs the program in-process in the data folder it was given; `edit`
    // changes it, and its exit saves the settings file. Later tests find the
    // German texts and a fresh settings tree again.
    void saveSettings(const std::function<void(COxlenApp&)>& edit)
    {
        {
            ::setenv("OXLEN_SOUND_DEVICE", "memory", 1);
            COptionParser::instance().clear();
            CQtWindowPoster poster;
            oxtest::Boxes boxes;
            COxlenApp app;
            const char* args[] = {"OxlenME"};
            ASSERT_TRUE(app.InitInstance(1, args));
            edit(app);
            ASSERT_EQ(app.ExitInstance(), 0);
        }
        COptionParser::instance().clear();
        CTranslationTable::instance().load("Deutsch", nullptr);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        loadBuiltInTreeScript(CDataTree::instance());
    }
    // The environment of the real program in the data folder `data`: on an
    // X server when `onX` (its display in `display`, empty when Xvfb did not
    // start), else offscreen.
    std::map<std::string, std::string> programEnv(const std::filesystem::path& data, bool onX, std::string& display)
    {
        std::map<std::string, std::string> more = {{"OXLEN_HOME", data.string()}};
        if (onX) {
            display = startXvfb(server, log("xvfb.txt"));
            more["QT_QPA_PLATFORM"] = "xcb";
            more["DISPLAY"] = display;
            more["LSAN_OPTIONS"] = "suppressions=" + std::string(OXLEN_TEST_SOURCE_DIR) + "/tests/app/lsan-xcb.supp";
        }
        return env(more);
    }

    oxtest::TempDir home;
    std::unique_ptr<Child> server;

protected:
    void showsTheLiveStreamOfARecorder(const std::string& fileName, const std::string& encoder);
};

} // namespace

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
    expectInOrder(trace, {"Exit initiated.", "Settings saved before the threads stop", "Stop 1.", "Stop 2.",
                          "Stop 3.", "--- EXIT ---", "EXIT - mark 1", "EXIT - mark 2", "EXIT - mark 3",
                          "EXIT - mark 4"});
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
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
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

namespace {

// Starts Xvfb on a free display; empty when it does not start.
std::string startXvfb(std::unique_ptr<Child>& server, const std::string& log)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    server = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"},
        std::map<std::string, std::string>{}, log, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    char buffer[32];
    while (::poll(&p, 1, 10000) > 0) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos)
            break;
    }
    ::close(pipeFds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    return number.empty() ? std::string() : ":" + number;
}

struct Rect {
    int x, y, w, h;
};

// "<prefix> at x,y wxh" after position `from` of the trace; the rest of the
// trace after it goes to `rest` when given.
bool findPlace(const std::string& trace, const std::string& prefix, Rect& r, std::string* rest = nullptr,
               size_t from = 0)
{
    const size_t at = trace.find(prefix + " at ", from);
    if (at == std::string::npos)
        return false;
    const char* text = trace.c_str() + at + prefix.size() + 4;
    if (std::sscanf(text, "%d,%d %dx%d", &r.x, &r.y, &r.w, &r.h) != 4)
        return false;
    if (rest)
        *rest = trace.substr(at + prefix.size());
    return true;
}

} // namespace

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
    std::string window;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool search --sync --name 'Trevalis Pro' | head -1", &window), 0);
    window.erase(window.find_last_not_of(" \n") + 1);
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

namespace {

// One line of a peer's output, without its line break; empty at the end.
std::string peerLine(FILE* f)
{
    char buffer[512] = {};
    if (!f || !std::fgets(buffer, sizeof buffer, f))
        return {};
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

} // namespace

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

namespace {

// The SMPTE bars' seven top bars, left to right, at 75%: grey, yellow, cyan,
// green, magenta, red, blue.
constexpr QRgb kBars[7] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF};

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

// A split of the real program connected, through the start-up preset of its
// settings file, to a recorder that streams a live camera as MPEG-2 GOPs
// (protocol level 20): split 0 shows the stream's colour bars, the other
// splits their background.
// The program shows the live stream of the recorder peer, an elementary
// stream that ffmpeg encodes with `encoder` into `fileName`, in split 0 of a
// start-up preset.
void Program::showsTheLiveStreamOfARecorder(const std::string& fileName, const std::string& encoder)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the live stream";
    const bool onX = std::filesystem::exists("/usr/bin/Xvfb") && oxtest::haveProgram("import");
    const std::string stream = home.file(fileName);
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -frames:v 24 " +
                                 encoder + " '" + stream + "'"),
              0);
    Child recorder({OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--port", "0", "--version", "MPG1.0.20", "--password", "geheim",
                    "--live-file", stream, "--quiet"},
                   {}, log("recorder.txt"));
    const std::string listening = "listening on 127.0.0.1:";
    ASSERT_TRUE(recorder.waitForOutput(listening, 5000)) << recorder.output();
    const std::string said = recorder.output();
    const int port = std::stoi(said.substr(said.find(listening) + listening.size()));

    // The settings file, by the program's own save: the recorder entry and a
    // start-up preset of four splits whose split 0 shows the recorder's
    // first camera live.
    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp& app) {
        app.splitContainer().SetLayout(1, false);
        CTreeNode* preset = nullptr;
        {
            oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
            CDataTree& tree = CDataTree::instance();
            CTreeNode* entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
            ASSERT_NE(entry, nullptr);
            entry->findChild("Name")->setText("Halle");
            entry->findChild("IP")->setText("127.0.0.1");
            entry->findChild("Password")->setText("geheim");
            preset = tree.createChildByPath("Programm/PreSetsList", "Live");
        }
        ASSERT_NE(preset, nullptr);
        app.mainFrame()->StorePreset(preset);
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* first = findNodeByPath(preset, "SplitList")->item(0);
        ASSERT_NE(first, nullptr);
        findNodeByPath(first, "State")->setInt(1);
        findNodeByPath(first, "Mode")->setInt(0);
        findNodeByPath(first, "Cameras")->setInt(0);
        findNodeByPath(first, "RecorderName")->setText("Halle");
        findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("Live");
    });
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
    auto barsShown = [&](const QImage& shot, std::string* seen) {
        const Rect r = splits[0];
        bool all = true;
        for (int k = 0; k < 7; ++k) {
            const QRgb c = shot.pixel(r.x + (2 * k + 1) * r.w / 14, r.y + r.h / 3) & 0xFFFFFF;
            all = all && near(c, kBars[k], 40);
            if (seen)
                *seen += QString::number(c, 16).toStdString() + " ";
        }
        return all;
    };
    QImage shot;
    if (onX) {
        const std::string x = "DISPLAY=" + display + " ";
        const auto end = Clock::now() + std::chrono::seconds(20);
        bool shown = false;
        while (!shown && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(oxtest::runCommand(x + "import -window root " + home.file("live.png")), 0);
            shot = QImage(QString::fromStdString(home.file("live.png")));
            shown = !shot.isNull() && barsShown(shot, nullptr);
        }
    }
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

TEST_F(Program, ShowsTheLiveMpegStreamOfARecorder)
{
    showsTheLiveStreamOfARecorder("bars.m2v", "-c:v mpeg2video -g 12 -bf 2 -q:v 2 -f mpeg2video");
}

// MPEG-4 through the Zentrix stream decoder that the program registers.
TEST_F(Program, ShowsTheLiveMpeg4StreamOfARecorder)
{
    showsTheLiveStreamOfARecorder("bars.m4v", "-c:v mpeg4 -g 12 -bf 0 -q:v 2 -f m4v");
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
        std::string window;
        EXPECT_EQ(oxtest::runCommand(x + "xdotool search --sync --name '^Login$' | head -1", &window), 0);
        window.erase(window.find_last_not_of(" \n") + 1);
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
