// The fixture of the program tests: the real program started as a child
// process, offscreen or on an X server (Xvfb), with recorder peers.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frame/MainFrame.h"
#include "app/OxlenApp.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitLayouts.h"
#include "app/splits/SplitPlacement.h"
#include "core/tree/DataTree.h"
#include "core/text/OptionParser.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "lib_communication/mgmt/TreeSpace.h"
#include "peers/mgmt-server/MgmtServerPeer.h"
#include "peers/mgmt-server/TreeMirror.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "support/TestSupport.h"
#include "tests/app/MessageBoxes.h"

#include "ui/HotKeyTable.h"
#include "ui/ToolkitLanguage.h"
#include "tracks/BackupSetWriter.h"

using namespace ox;

// The id the program's tree gives the node at `path` (ProgramTest.cpp).
int32_t programNodeId(const char* path);

namespace oxprog {


using Clock = std::chrono::steady_clock;

inline std::string programPath()
{
    return OXLEN_TEST_BINARY_DIR "/app/OxlenME";
}

using Child = oxtest::ChildProcess;

std::string startXvfb(std::unique_ptr<Child>& server, const std::string& log);
struct FourRecorderRun;

// The GOPs of the cameras' moving picture (makeMovingPicture).
enum class MovingGops { k25Pictures, k12WithBPictures };

// Positions of the texts in the trace; every one must be there, in order.
inline void expectInOrder(const std::string& trace, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = trace.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t;
        at = found + t.size();
    }
}

// Why the program cannot be run on an X server here; empty when it can.
inline std::string xServerToolMissing()
{
    for (const char* tool : {"xdotool", "import", "xprop"})
        if (!oxtest::haveProgram(tool))
            return std::string(tool) +
                   " is missing: install xdotool, imagemagick and x11-utils to run the program on an X server";
    if (!std::filesystem::exists("/usr/bin/Xvfb"))
        return "Xvfb is missing: install xvfb to run the program on an X server";
    return {};
}

// The port the recorder peer said it listens on; 0 when it did not.
// A peer that streams a file reads it before it listens: on a busy machine
// that takes a while, so the wait is long (it ends when the line comes).
inline int listeningPort(const Child& recorder)
{
    const std::string listening = "listening on ";
    if (!recorder.waitForOutput(listening, 60000))
        return 0;
    const std::string said = recorder.output();
    const size_t colon = said.find(':', said.find(listening));
    return colon == std::string::npos ? 0 : std::atoi(said.c_str() + colon + 1);
}

// The real program on an X server.
struct XProgram {
    std::string display; // the X server's display
    std::string x;       // "DISPLAY=<display> ", put before each X command
    std::unique_ptr<Child> app;
};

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
        ApplyToolkitLanguage("");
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

    // A live recorder peer at 127.0.0.1 whose cameras show the colour bars
    // that ffmpeg makes into "bars.m2v"; its listening port in `port`, its
    // output to "recorder.txt" (`quiet`: without its per-GOP lines).
    void startBarsRecorder(std::unique_ptr<Child>& recorder, int& port, bool quiet = true);
    // The settings file, by the program's own save: the start-up preset
    // "Live" of layout 1 whose split 0 shows camera 0 of the recorder "Halle"
    // at 127.0.0.1 live.
    void saveHalleLive();
    // Starts the program on a new X server in the data folder `data`, with
    // `options` after its path, `moreEnv` in its environment and its output
    // to `traceName`; returns once `ready` is in its output. `run` is an
    // XProgram or any run with the same three members.
    template <typename XRun>
    void startOnAnXServer(XRun& run, const std::filesystem::path& data, const std::vector<std::string>& options,
                          const char* traceName, const char* ready,
                          const std::map<std::string, std::string>& moreEnv = {});
    // The program's main window on the X server of `x` (in `window`); moved
    // to 0,0 when `toOrigin`.
    static void findMainWindow(const std::string& x, std::string& window, bool toOrigin);

    // Four live recorders and the program on an X server showing the preset
    // "Live" of `layout`, its first `liveSplits` splits spread over them;
    // `prefix` goes before the program (a pinning command), `options` after.
    // `movingKbit` above 0: the cameras show a moving, noisy picture at that
    // rate instead of colour bars, in GOPs of `gop` (see makeMovingPicture).
    void startFourRecorders(FourRecorderRun& run, int layout, int liveSplits, const char* size,
                            const std::vector<std::string>& prefix, const std::vector<std::string>& options,
                            int movingKbit = 0, MovingGops gop = MovingGops::k25Pictures);

    // The size of the bars the recorders of startRecorder stream.
    std::string barsSize = "352x288";
    // The same bars as the track of a recorder that plays tracks.
    // `pictures`: the length of the track; `peerOptions` go to the peer.
    std::unique_ptr<Child> startPlaybackRecorder(int& port, int pictures = 24,
                                                 const std::vector<std::string>& peerOptions = {})
    {
        return startRecorder(OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--stream-file", port, pictures, peerOptions);
    }
    std::unique_ptr<Child> startRecorder(const char* program, const char* fileOption, int& port, int pictures = 24,
                                         const std::vector<std::string>& peerOptions = {})
    {
        const std::string stream = home.file("bars.m2v");
        EXPECT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=" + barsSize + ":rate=25 -frames:v " +
                                     std::to_string(pictures) + " "
                                     "-c:v mpeg2video -g 12 -bf 2 -q:v 2 -f mpeg2video '" +
                                     stream + "'"),
                  0);
        std::vector<std::string> args = {program,  "--port",   "0",    "--version", "MPG1.0.20", "--password",
                                         "geheim", fileOption, stream, "--quiet"};
        args.insert(args.end(), peerOptions.begin(), peerOptions.end());
        auto recorder = std::make_unique<Child>(args, std::map<std::string, std::string>{}, log("recorder.txt"));
        port = listeningPort(*recorder);
        EXPECT_NE(port, 0) << recorder->output();
        return recorder;
    }
    // The settings file, by the program's own save: the recorder entry and a
    // start-up preset of four splits whose split 0 shows the recorder's
    // first camera live; `splitEdit` changes that split's item, `entryEdit`
    // the recorder entry.
    void saveLivePreset(const std::function<void(CTreeNode*)>& splitEdit = {},
                        const std::function<void(CTreeNode*)>& entryEdit = {})
    {
        saveSettings([&splitEdit, &entryEdit](COxlenApp& app) {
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
                if (entryEdit)
                    entryEdit(entry);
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
            if (splitEdit)
                splitEdit(first);
            findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("Live");
        });
    }

    // The same settings, whose split 0 plays track `track` of the recorder.
    void saveTrackPreset(int track)
    {
        saveLivePreset([track](CTreeNode* split) {
            findNodeByPath(split, "Mode")->setInt(1);
            findNodeByPath(split, "TrackInfo/ID")->setInt(track);
        });
    }
    // The program on an X server whose split 0 has track 2 "Dauer" of a
    // recorder that plays the bars open; its output goes to `traceName`.
    struct TrackRun {
        std::unique_ptr<oxtest::ScopedDataHome> data;
        std::unique_ptr<Child> recorder, app;
        std::string display, x;
    };
    void openTrackOnAnXServer(TrackRun& run, const char* traceName = "run.txt", int pictures = 24,
                              const std::vector<std::string>& peerOptions = {},
                              const std::map<std::string, std::string>& moreEnv = {})
    {
        run.data = std::make_unique<oxtest::ScopedDataHome>();
        int port = 0;
        run.recorder = startPlaybackRecorder(port, pictures, peerOptions);
        ASSERT_NE(port, 0) << run.recorder->output();
        saveTrackPreset(2);
        ASSERT_FALSE(HasFatalFailure());
        startOnAnXServer(run, run.data->path(), {"/wndtrace", "/useport:" + std::to_string(port)}, traceName,
                         "Start-up step 37", moreEnv);
    }

    // The program on an X server whose split 0 plays track `track` of the
    // playback peer (with `peerOptions` more), logged in and playing, its
    // main window moved to 0,0; its output goes to `traceName`.
    struct PlayingRun {
        std::unique_ptr<Child> recorder;
        std::unique_ptr<oxtest::ScopedDataHome> data;
        std::string display, x;
        std::unique_ptr<Child> app;
    };
    void playOnAnXServer(PlayingRun& run, int track, const std::vector<std::string>& peerOptions,
                         const char* traceName)
    {
        std::vector<std::string> args = {OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--password", "geheim"};
        args.insert(args.end(), peerOptions.begin(), peerOptions.end());
        run.recorder = std::make_unique<Child>(args, std::map<std::string, std::string>{}, log("recorder.txt"));
        const int port = listeningPort(*run.recorder);
        ASSERT_NE(port, 0) << run.recorder->output();
        run.data = std::make_unique<oxtest::ScopedDataHome>();
        saveTrackPreset(track);
        ASSERT_FALSE(HasFatalFailure());
        startOnAnXServer(run, run.data->path(), {"/wndtrace", "/useport:" + std::to_string(port)}, traceName,
                         "Logged in:");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.recorder->waitForOutput("play", 20000)) << run.recorder->output();
        std::string window;
        findMainWindow(run.x, window, true);
    }

    oxtest::TempDir home;
    std::unique_ptr<Child> server;

    // The program shows the live stream of the recorder peer in split 0 of a
    // start-up preset: an elementary stream of the colour bars that ffmpeg
    // encodes with `encoder` (MPEG-2 when empty) into `fileName`.
    void showsTheLiveStreamOfARecorder(const std::string& fileName, const std::string& encoder);
    // The program on an X server with the data folder `folder`: `key` in its
    // main window opens the dialog titled `title` (screenshot `shot`), which
    // Escape closes.
    void hotKeyOpensDialog(const std::filesystem::path& folder, const char* key, const char* title, const char* shot);
    // A live split 0 whose camera has the command file `commandFile`; the
    // user clicks the main panel's CAM button.
    void cameraControlFromThePanel(const std::string& commandFile, std::unique_ptr<Child>& recorder,
                                   std::unique_ptr<Child>& app, std::string& display);
    std::unique_ptr<oxtest::ScopedDataHome> cameraData;
};



// Starts Xvfb on a free display (or on OXLEN_XVFB_DISPLAY); empty when it
// does not start. Its screen is 1280x1024, or WxH from OXLEN_XVFB_SIZE (to
// look at a window at other screen sizes).
// One Xvfb on a display it picks itself. Two servers starting at once can
// race for a display's lock, and the loser ends at once: it is started again.
inline std::string startXvfbOnce(std::unique_ptr<Child>& server, const std::string& log)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    const char* size = std::getenv("OXLEN_XVFB_SIZE");
    const std::string screen = std::string(size && *size ? size : "1280x1024") + "x24";
    std::vector<std::string> command{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
    // OXLEN_XVFB_DISPLAY (":54"): that display instead of a free one, for a
    // machine whose displays are shared out.
    if (const char* given = std::getenv("OXLEN_XVFB_DISPLAY"); given && *given)
        command.insert(command.begin() + 1, given);
    server = std::make_unique<Child>(command, std::map<std::string, std::string>{}, log, pipeFds[1]);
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

inline std::string startXvfb(std::unique_ptr<Child>& server, const std::string& log)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string display = startXvfbOnce(server, log);
        if (!display.empty())
            return display;
        server.reset();
    }
    return {};
}

struct Rect {
    int x, y, w, h;
};

// "<prefix> at x,y wxh" after position `from` of the trace; the rest of the
// trace after it goes to `rest` when given.
inline bool findPlace(const std::string& trace, const std::string& prefix, Rect& r, std::string* rest = nullptr,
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

// Waits until the program has traced the split area of layout 1 and, after
// it, the whole line of `place` (e.g. "\nSplit 0"), then reads that place;
// `placed` gets the trace from the split area on. The lines are written one by
// one while the window lays out, so reading the trace at once can miss them.
inline ::testing::AssertionResult waitForPlace(const Child& app, const std::string& place, Rect& r,
                                               std::string* placed = nullptr, int timeoutMs = 20000)
{
    size_t area = 0, line = 0;
    if (!app.waitForOutput("Layout 1: split area", timeoutMs, 0, &area))
        return ::testing::AssertionFailure() << "no split area traced:\n" << app.output();
    if (!app.waitForOutput(place + " at ", timeoutMs, area, &line) || !app.waitForOutput("\n", timeoutMs, line + 1))
        return ::testing::AssertionFailure() << "no \"" << place << "\" after the split area:\n" << app.output();
    const std::string rest = app.output().substr(area);
    if (!findPlace(rest, place, r))
        return ::testing::AssertionFailure() << "\"" << place << "\" has no place:\n" << rest;
    if (placed)
        *placed = rest;
    return ::testing::AssertionSuccess();
}



// One line of a peer's output, without its line break; empty at the end.
inline std::string peerLine(FILE* f)
{
    char buffer[512] = {};
    if (!f || !std::fgets(buffer, sizeof buffer, f))
        return {};
    std::string s = buffer;
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}



// The SMPTE bars' seven top bars, left to right, at 75%: grey, yellow, cyan,
// green, magenta, red, blue.
inline constexpr QRgb kBars[7] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF};

inline bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// True when the seven bars' centres show a third down the rectangle.
inline bool barsIn(const QImage& shot, const Rect& r, std::string* seen = nullptr)
{
    bool all = !shot.isNull();
    for (int k = 0; k < 7 && !shot.isNull(); ++k) {
        const QRgb c = shot.pixel(r.x + (2 * k + 1) * r.w / 14, r.y + r.h / 3) & 0xFFFFFF;
        all = all && near(c, kBars[k], 40);
        if (seen)
            *seen += QString::number(c, 16).toStdString() + " ";
    }
    return all;
}

// Split `r` shows the colour bars with white text in its middle band over
// them, as a notice or message over the picture is drawn (the bars hold no
// white there).
inline bool textOverBars(const QImage& shot, const Rect& r)
{
    if (!barsIn(shot, r))
        return false;
    int white = 0;
    for (int y = r.y + r.h * 2 / 5; y < r.y + r.h * 3 / 5; ++y)
        for (int x = r.x + r.w / 4; x < r.x + r.w * 3 / 4; ++x)
            white += near(shot.pixel(x, y) & 0xFFFFFF, 0xFFFFFF, 24) ? 1 : 0;
    return white >= 20;
}

// A screenshot of the display into `file` once `shows` holds for it, taken
// again and again for up to 20 s (times oxtest::waitFactor()); the last one
// taken.
inline QImage screenUntil(const std::string& display, const std::string& file, const std::function<bool(const QImage&)>& shows)
{
    QImage shot;
    const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
    do {
        if (oxtest::runCommand("DISPLAY=" + display + " import -window root '" + file + "'") != 0)
            return {};
        shot = QImage(QString::fromStdString(file));
        if (!shot.isNull() && shows(shot))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (Clock::now() < end);
    std::error_code ignored;
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(file, std::filesystem::path(keep) / std::filesystem::path(file).filename(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    return shot;
}

// A screenshot of the display into `file` once the rectangle `r` shows the
// same in two shots in a row: the program has done drawing there.
inline QImage screenSteady(const std::string& display, const std::string& file, const Rect& r)
{
    QImage last;
    const QRect place(r.x, r.y, r.w, r.h);
    return screenUntil(display, file, [&](const QImage& shot) {
        const bool same = !last.isNull() && shot.copy(place) == last.copy(place);
        last = shot;
        return same;
    });
}

// A live recorder peer streaming `stream` on `address`, port `port` (0: any).
inline std::unique_ptr<Child> startLiveRecorder(const std::string& stream, const std::string& address, int port,
                                         const std::string& logFile, bool quiet = true)
{
    std::vector<std::string> args{OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", address, "--port",
                                  std::to_string(port), "--version", "MPG1.0.20", "--password", "geheim",
                                  "--live-file", stream};
    if (quiet)
        args.push_back("--quiet");
    return std::make_unique<Child>(args, std::map<std::string, std::string>{}, logFile);
}

// Through the program's own save: the recorder entries (name, address) and
// the start-up preset "Live" of `layout`, whose first `liveSplits` splits
// show camera 0 of the entries in turn live.
inline void storeLivePreset(COxlenApp& app, int layout, const std::vector<std::pair<std::string, std::string>>& recorders,
                     int liveSplits, bool reconnectOnDrop)
{
    app.splitContainer().SetLayout(layout, false);
    CTreeNode* preset = nullptr;
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CDataTree& tree = CDataTree::instance();
        for (const auto& [name, ip] : recorders) {
            CTreeNode* entry = tree.createNumberedChild(findNodeByPath(tree.root(), "Programm/RecorderList"), 0);
            ASSERT_NE(entry, nullptr);
            entry->findChild("Name")->setText(name.c_str());
            entry->findChild("IP")->setText(ip.c_str());
            entry->findChild("Password")->setText("geheim");
        }
        if (reconnectOnDrop)
            findNodeByPath(tree.root(), "Programm/Configuration/Misc/ReconnectOnDrop")->setInt(1);
        preset = tree.createChildByPath("Programm/PreSetsList", "Live");
    }
    ASSERT_NE(preset, nullptr);
    app.mainFrame()->StorePreset(preset);
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    for (int i = 0; i < liveSplits; ++i) {
        CTreeNode* split = findNodeByPath(preset, "SplitList")->item(i);
        ASSERT_NE(split, nullptr) << i;
        findNodeByPath(split, "State")->setInt(1);
        findNodeByPath(split, "Mode")->setInt(0);
        findNodeByPath(split, "Cameras")->setInt(0);
        findNodeByPath(split, "RecorderName")->setText(recorders[static_cast<size_t>(i) % recorders.size()].first.c_str());
    }
    findNodeByPath(CDataTree::instance().root(), "Programm/Configuration/Misc/AutoPreset")->setText("Live");
}

// A camera's moving, noisy picture (ffmpeg's testsrc2 with changing noise) as
// an MPEG-2 elementary stream at `kbit` kbit/s, as a camera sends it: no
// extra GOPs of one intra picture where the encoder sees a scene change (the
// noisy first pictures would give three). k25Pictures: four seconds, four
// GOPs of 25 pictures without B pictures; k12WithBPictures: 4.24 seconds,
// GOPs of 12 pictures with two B pictures between anchors (I B B P ...),
// open, so each GOP's first B pictures refer to the GOP before (the first
// GOP has none and 10 pictures; the last is whole).
inline ::testing::AssertionResult makeMovingPicture(const std::string& file, const char* size, int kbit,
                                                   MovingGops gop = MovingGops::k25Pictures)
{
    const std::string rate = std::to_string(kbit) + "k";
    const bool b = gop == MovingGops::k12WithBPictures;
    const int status = oxtest::runCommand(
        std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
        ":rate=25 -vf noise=alls=12:allf=t " + (b ? "-frames:v 106 -c:v mpeg2video -g 12 -bf 2" : "-frames:v 100 -c:v mpeg2video -g 25 -bf 0") +
        " -sc_threshold 1000000000 -b:v " + rate + " -minrate " + rate + " -maxrate " + rate + " -bufsize " +
        std::to_string(kbit / 2) + "k -f mpeg2video '" + file + "'");
    if (status != 0)
        return ::testing::AssertionFailure() << "ffmpeg ended with " << status;
    return ::testing::AssertionSuccess();
}

// Colour bars as an MPEG-2 elementary stream of one second.
inline ::testing::AssertionResult makeBars(const std::string& file, const char* size = "352x288")
{
    const int status = oxtest::runCommand(std::string("ffmpeg -v error -y -f lavfi -i smptebars=size=") + size +
                                          ":rate=25 -frames:v 24 -c:v mpeg2video -g 12 -bf 2 -q:v 2 -f mpeg2video '" +
                                          file + "'");
    if (status != 0)
        return ::testing::AssertionFailure() << "ffmpeg ended with " << status;
    return ::testing::AssertionSuccess();
}



// Clicks the middle of a traced control on the display `x` ("DISPLAY=:n ").
inline int clickAt(const std::string& x, const Rect& r)
{
    return oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(r.x + r.w / 2) + " " +
                              std::to_string(r.y + r.h / 2) + " click 1");
}

// The place of the last trace line "Panel control <name> at ..." in `out`.
inline bool lastControl(const std::string& out, const std::string& name, Rect& r)
{
    const std::string line = "Panel control " + name + " at";
    const size_t at = out.rfind(line);
    return at != std::string::npos && findPlace(out.substr(at), "Panel control " + name, r);
}



// Ends the program and the recorder; keeps screenshot `shot` when asked to.
inline void endRun(Child& app, Child& recorder, const std::string& shot)
{
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    recorder.signal(SIGTERM);
    EXPECT_EQ(recorder.wait(10000), std::optional<int>(0));
    std::error_code ignored;
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / std::filesystem::path(shot).filename(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
}

// Window searches through the X server. xdotool walks the window tree and
// reads each window's properties; a window that vanishes meanwhile makes it
// die of an X error (BadWindow) having found nothing, which its exit status
// does not tell from "no such window". A run that printed an X error is
// therefore made again, until the time given is up; so is a run its time
// limit cut off (a server too busy to answer in time).
struct WindowSearch {
    bool answered = false;            // a run ended by itself without an X error
    std::vector<std::string> ids;     // the windows found, in xdotool's order
};

// `xdotool search ARGS` (ARGS as on its command line), with --sync waiting
// for a first window, rerun after an X error, until `deadline`.
inline WindowSearch searchWindowsUntil(const std::string& x, const std::string& args, bool sync,
                                       Clock::time_point deadline)
{
    WindowSearch result;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return result;
        // The time left in seconds with three decimals, whatever the locale.
        char limit[32];
        std::snprintf(limit, sizeof limit, "%lld.%03lld", static_cast<long long>(left / 1000),
                      static_cast<long long>(left % 1000));
        std::string out;
        const int status = oxtest::runCommand(x + "timeout " + limit + " xdotool search " +
                                                  (sync ? "--sync " : "") + args + " 2>&1",
                                              &out);
        std::istringstream lines(out);
        std::vector<std::string> ids;
        bool xError = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(line);
            else if (line.find("X Error") != std::string::npos || line.find("BadWindow") != std::string::npos)
                xError = true;
        }
        // xdotool answers with 0 (found) or 1 (none found); a search cut off
        // by its time limit (124) or by a signal answered nothing.
        const bool ended = status == 0 || status == 1;
        if ((ended && !xError) || !ids.empty()) {
            result.answered = true;
            result.ids = std::move(ids);
            if (!sync || !result.ids.empty())
                return result;
        }
        // The window tree changed under the search: a moment for it to settle.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The same within `seconds` (times oxtest::waitFactor()).
inline WindowSearch searchWindows(const std::string& x, const std::string& args, bool sync, int seconds = 20)
{
    return searchWindowsUntil(x, args, sync, Clock::now() + std::chrono::seconds(seconds) * oxtest::waitFactor());
}

// The first window a search finds, waiting up to `seconds` for one to show
// ("" if none did). ARGS as on xdotool search's command line.
inline std::string waitForWindow(const std::string& x, const std::string& args, int seconds = 20)
{
    const WindowSearch found = searchWindows(x, args, true, seconds);
    return found.ids.empty() ? std::string() : found.ids.front();
}

// The windows a search finds now (none while an X error keeps it from
// answering within `seconds`).
inline std::vector<std::string> findWindows(const std::string& x, const std::string& args, int seconds = 20)
{
    return searchWindows(x, args, false, seconds).ids;
}

// True once a search finds no window (within `seconds`): each search that
// ran to its end without an X error and found none counts, one that died
// of an error mid-walk does not.
inline bool waitWindowsGone(const std::string& x, const std::string& args, int seconds = 20)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds) * oxtest::waitFactor();
    while (Clock::now() < deadline) {
        const WindowSearch found = searchWindowsUntil(x, args, false, deadline);
        if (found.answered && found.ids.empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Focuses `window`, then runs the xdotool commands of `then` on it (may be
// empty). A window found but not viewable yet refuses the focus with an X
// error (BadMatch) and kills xdotool: that is tried again, up to `seconds`
// (times oxtest::waitFactor()). xdotool's status.
inline int focusWindow(const std::string& x, const std::string& window, const std::string& then = "",
                       int seconds = 20)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds) * oxtest::waitFactor();
    for (;;) {
        std::string out;
        const int status =
            oxtest::runCommand(x + "timeout 20 xdotool windowfocus --sync " + window + then + " 2>&1", &out);
        if (status == 0 || out.find("X Error") == std::string::npos || Clock::now() >= deadline)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The first window of `command`, a whole "xdotool search [--sync] ARGS"
// (`x`: the "DISPLAY=... " prefix): with --sync, waitForWindow; without, the
// first window findWindows finds now. Empty when none comes within 20 s.
inline std::string xdotoolFirstLine(const std::string& x, const std::string& command)
{
    std::string args = command;
    const std::string search = "xdotool search ", sync = "--sync ";
    if (args.rfind(search, 0) == 0)
        args.erase(0, search.size());
    if (args.rfind(sync, 0) == 0)
        return waitForWindow(x, args.substr(sync.size()));
    const std::vector<std::string> ids = findWindows(x, args);
    return ids.empty() ? std::string() : ids.front();
}

// The program on an X server that opens a stored track as a user does.
inline void Program::startBarsRecorder(std::unique_ptr<Child>& recorder, int& port, bool quiet)
{
    const std::string stream = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(stream));
    recorder = startLiveRecorder(stream, "127.0.0.1", 0, log("recorder.txt"), quiet);
    port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();
}

inline void Program::saveHalleLive()
{
    saveSettings([](COxlenApp& app) { storeLivePreset(app, 1, {{"Halle", "127.0.0.1"}}, 1, false); });
}

template <typename XRun>
void Program::startOnAnXServer(XRun& run, const std::filesystem::path& data, const std::vector<std::string>& options,
                               const char* traceName, const char* ready,
                               const std::map<std::string, std::string>& moreEnv)
{
    auto more = programEnv(data, true, run.display);
    ASSERT_FALSE(run.display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    for (const auto& [k, v] : moreEnv)
        more[k] = v;
    run.x = "DISPLAY=" + run.display + " ";
    std::vector<std::string> args = {programPath()};
    args.insert(args.end(), options.begin(), options.end());
    run.app = std::make_unique<Child>(args, more, log(traceName));
    ASSERT_TRUE(run.app->waitForOutput(ready, 20000)) << run.app->output();
}

inline void Program::findMainWindow(const std::string& x, std::string& window, bool toOrigin)
{
    window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    if (toOrigin) {
        ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
    }
}

class ProgramLocalTrack : public Program {
protected:
    struct LocalTrackRun {
        std::string display, x;
        std::unique_ptr<Child> app;
    };
    // Starts the program in the data folder `data` (its output to
    // `traceName`), moves its window to 0,0, and opens the file `path`: a
    // click on TRACKSELECT, on the first row of the local tracks, Down
    // `row` times, a click on the page's open button, then the path typed
    // into the file dialog "Open" (screenshot `shot`). Returns once the
    // split opened the file.
    void openLocalTrackOnAnXServer(LocalTrackRun& run, const std::filesystem::path& data, const std::string& path,
                                   int row, const char* traceName, const char* shot)
    {
        const auto more = programEnv(data, true, run.display);
        ASSERT_FALSE(run.display.empty()) << oxtest::readFileString(log("xvfb.txt"));
        run.x = "DISPLAY=" + run.display + " ";
        const std::string& x = run.x;
        run.app = std::make_unique<Child>(std::vector<std::string>{programPath(), "/wndtrace"}, more, log(traceName));
        Child& app = *run.app;
        ASSERT_TRUE(app.waitForOutput("Logged in:", 20000)) << app.output();
        const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
        ASSERT_FALSE(window.empty());
        ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
        openLocalTrack(run, path, row, shot);
    }
    // In the program of `run`, logged in: opens the file `path` as above.
    void openLocalTrack(LocalTrackRun& run, const std::string& path, int row, const char* shot)
    {
        const std::string& x = run.x;
        Child& app = *run.app;
        // TRACKSELECT shows the track tab on its local page: its list and
        // open button trace their places.
        Rect select{}, list{}, open{};
        ASSERT_TRUE(app.waitForOutput("Panel control ID_BUTTON_TRACKSELECT at", 20000)) << app.output();
        ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKSELECT", select));
        ASSERT_EQ(clickAt(x, select), 0);
        ASSERT_TRUE(app.waitForOutput("Panel control open local track at", 20000)) << app.output();
        ASSERT_TRUE(lastControl(app.output(), "local track list", list));
        ASSERT_TRUE(lastControl(app.output(), "open local track", open));
        ASSERT_EQ(clickAt(x, Rect{list.x, list.y + 2, list.w / 2, 12}), 0);
        for (int i = 0; i < row; ++i)
            ASSERT_EQ(oxtest::runCommand(x + "xdotool key Down"), 0);
        ASSERT_EQ(clickAt(x, open), 0);
        const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Open$'");
        ASSERT_FALSE(dialog.empty()) << app.output();
        // The name is typed again when the dialog did not take it; a Return
        // that the name's completion list took is given again.
        const std::string opened = "Lokaler Zugriff auf Spur <" + path + ">";
        for (int attempt = 0; attempt < 6 && app.output().find(opened) == std::string::npos; ++attempt) {
            if (oxtest::runCommand(x + "xdotool getwindowname " + dialog + " >/dev/null 2>&1") != 0)
                break;
            const std::string typing = attempt % 2 == 0 ? " key ctrl+a type '" + path + "'" : std::string();
            focusWindow(x, dialog, typing);
            if (attempt == 0)
                screenUntil(run.display, log(shot), [](const QImage&) { return true; });
            focusWindow(x, dialog, " key Return");
            app.waitForOutput(opened, 3000);
        }
        app.waitForOutput(opened, 5000);
        ASSERT_NE(app.output().find(opened), std::string::npos) << app.output();
    }
};

} // namespace oxprog
