// The real program on an X server shows a camera that an H.264 recorder
// streams through a stream server: the recorder peer announces streaming
// cameras, the split's communication element starts the camera on its
// network stream session, Talnor fetches the stream from the stream-server
// peer at the recorder's address, and split 0 shows Morvik's pictures.
#include "ProgramFixture.h"

#include <unistd.h>

#include <set>

#include "tools/h264kind/H264KindStream.h"

namespace oxprog {
namespace program_net_live_test {
namespace {

// The stream server the program's Talnor client asks (its fixed port).
constexpr int kStreamServerPort = 5050;

// Grey samples only (the stream's grey pattern, not the coloured
// background), a twentieth of them or more mid-grey, in many shades (not the
// black "Open / Initialized" picture with its white text). The samples lie
// a few pixels apart: every picture of the stream, also the last one that
// stays when the stream has ended, has its shades in bands only some rows
// high, which a coarse grid misses.
bool greyPatternIn(const QImage& shot, const Rect& r, std::string* seen = nullptr)
{
    int grey = 0, mid = 0, samples = 0;
    std::set<int> shades;
    for (int y = r.y + r.h / 8; y < r.y + r.h * 7 / 8; y += std::max(1, r.h / 64))
        for (int x = r.x + r.w / 8; x < r.x + r.w * 7 / 8; x += std::max(1, r.w / 64)) {
            const QRgb p = shot.pixel(x, y);
            const int red = qRed(p), green = qGreen(p), blue = qBlue(p);
            ++samples;
            if (std::abs(red - green) < 12 && std::abs(green - blue) < 12) {
                ++grey;
                if (green > 24 && green < 232) {
                    ++mid;
                    shades.insert(green / 4);
                }
            }
        }
    if (seen)
        *seen = std::to_string(grey) + " of " + std::to_string(samples) + " samples grey, " +
                std::to_string(mid) + " mid-grey in " + std::to_string(shades.size()) + " shades";
    return samples > 0 && grey * 10 >= samples * 9 && mid * 20 >= samples && shades.size() >= 10;
}

// The program on an X server whose split 0 shows camera 1 of a recorder
// that streams its cameras through a stream server, both on a loopback
// address of this run (where the stream server's fixed port is free).
struct NetLiveRun {
    std::unique_ptr<Child> streamServer;
    std::unique_ptr<Child> recorder;
    std::unique_ptr<Child> app;
    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::string display;
    Rect split0{};
};

class ProgramNetLive : public Program {
protected:
    // Started (with `options` on the command line) and showing the stream in
    // split 0 (checked on `shotFile`).
    void startShowing(NetLiveRun& run, const std::string& shotFile, const std::vector<std::string>& options = {})
    {
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorder's own stream";
        const std::string tables = (oxtest::sourceDir() / ".." / "shared" / "standards" / "h264.txt").string();
        const auto pictures = h264kind::morvikPictureStream(150, 352, 288, tables);
        if (pictures.empty())
            OXTEST_MISSING() << "the standard tables in ../shared are missing";
        const std::string streamFile = home.file("camera.h264kind");
        {
            std::ofstream out(streamFile, std::ios::binary);
            out.write(reinterpret_cast<const char*>(pictures.data()), std::streamsize(pictures.size()));
        }
        const std::string bars = home.file("bars.m2v");
        ASSERT_TRUE(makeBars(bars));

        std::string address;
        for (int attempt = 0; attempt < 8 && address.empty(); ++attempt) {
            const int host = 2 + int((unsigned(getpid()) * 7u + unsigned(attempt) * 31u) % 250u);
            const std::string candidate = "127.0." + std::to_string(host % 5 + 1) + "." + std::to_string(host);
            run.streamServer = std::make_unique<Child>(
                std::vector<std::string>{OXLEN_STREAM_SERVER_PROGRAM, "--file", streamFile, "--address", candidate,
                                         "--port", std::to_string(kStreamServerPort)},
                std::map<std::string, std::string>{},
                log(("stream-server-" + std::to_string(attempt) + ".txt").c_str()));
            if (run.streamServer->waitForOutput("listening on " + candidate, 5000))
                address = candidate;
            else
                run.streamServer->wait(5000);
        }
        ASSERT_FALSE(address.empty()) << run.streamServer->output();
        // A recorder that records by streaming: its cameras are H.264 cameras.
        run.recorder = std::make_unique<Child>(
            std::vector<std::string>{OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", address, "--port", "0",
                                     "--version", "3.15.2", "--password", "geheim", "--live-file", bars, "--quiet"},
            std::map<std::string, std::string>{}, log("recorder.txt"));
        const int port = listeningPort(*run.recorder);
        ASSERT_NE(port, 0) << run.recorder->output();

        // Split 0 of the start-up preset shows the recorder's second camera, a
        // camera of the stream server.
        run.data = std::make_unique<oxtest::ScopedDataHome>();
        saveLivePreset([](CTreeNode* split) { findNodeByPath(split, "Cameras")->setInt(1); },
                       [&address](CTreeNode* entry) { entry->findChild("IP")->setText(address.c_str()); });
        ASSERT_FALSE(HasFatalFailure());
        const auto more = programEnv(run.data->path(), true, run.display);
        ASSERT_FALSE(run.display.empty()) << oxtest::readFileString(log("xvfb.txt"));
        std::vector<std::string> args{programPath(), "/wndtrace", "/useport:" + std::to_string(port)};
        args.insert(args.end(), options.begin(), options.end());
        run.app = std::make_unique<Child>(args, more, log("netlive.txt"));
        ASSERT_TRUE(run.app->waitForOutput("Start-up step 37", 20000)) << run.app->output();
        {
            ASSERT_TRUE(waitForPlace(*run.app, "\nSplit 0", run.split0));
        }
        // The stream server answered the client's start and sent the stream.
        ASSERT_TRUE(run.streamServer->waitForOutput("stream sent", 60000))
            << run.streamServer->output() << run.app->output();
        // Split 0 has its first picture.
        ASSERT_TRUE(run.app->waitForOutput("Net stream 0: first picture", 60000)) << run.app->output();
        const QImage shot =
            screenUntil(run.display, shotFile, [&](const QImage& s) { return greyPatternIn(s, run.split0); });
        ASSERT_FALSE(shot.isNull());
        std::string seen;
        EXPECT_TRUE(greyPatternIn(shot, run.split0, &seen)) << "split 0 shows " << seen;
    }
    void end(NetLiveRun& run, const std::string& shotFile)
    {
        if (run.streamServer) {
            run.streamServer->signal(SIGTERM);
            EXPECT_EQ(run.streamServer->wait(10000), std::optional<int>(0));
        }
        if (run.app && run.recorder)
            endRun(*run.app, *run.recorder, shotFile);
    }
};

TEST_F(ProgramNetLive, ShowsTheStreamOfAnH264CameraThroughItsStreamServer)
{
    NetLiveRun run;
    const std::string shotFile = home.file("netlive.png");
    startShowing(run, shotFile);
    end(run, shotFile);
}

// Red samples at the left edge of a split: the alarm icon.
bool alarmIconIn(const QImage& shot, const Rect& r, std::string* seen = nullptr)
{
    int red = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + std::max(8, r.w / 8); ++x) {
            const QRgb p = shot.pixel(x, y);
            red += qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90 ? 1 : 0;
        }
    if (seen)
        *seen = std::to_string(red) + " red samples at the left";
    return red >= 20;
}

// An outside program's live event with the alarm flag for split 0 shows the
// alarm icon at the left of the stream's pictures.
TEST_F(ProgramNetLive, AnAlarmShowsItsIconOverTheStream)
{
    NetLiveRun run;
    startShowing(run, home.file("netlive-before.png"));
    if (HasFatalFailure() || IsSkipped()) {
        end(run, home.file("netlive-before.png"));
        return;
    }
    const std::string control = "OXLEN_HOME='" + run.data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    ASSERT_EQ(oxtest::runCommand(control + " 2:1:Halle::0::1 > /dev/null"), 0);
    const std::string shotFile = home.file("netlive-alarm.png");
    const QImage shot = screenUntil(run.display, shotFile, [&](const QImage& s) {
        return alarmIconIn(s, run.split0) && greyPatternIn(s, run.split0);
    });
    ASSERT_FALSE(shot.isNull());
    std::string seen;
    EXPECT_TRUE(alarmIconIn(shot, run.split0, &seen)) << seen;
    EXPECT_TRUE(greyPatternIn(shot, run.split0, &seen)) << "split 0 shows " << seen;
    end(run, shotFile);
}

// With "CVBSInsertions" the single split of the one-split layout (the main
// split, which takes insertions) gets its information drawn into the 4:2:0
// copy of each picture before the conversion: the stream and the alarm icon
// show as before.
TEST_F(ProgramNetLive, WithInsertionsTheMainSplitShowsTheInformationInItsPicture)
{
    NetLiveRun run;
    const std::string before = home.file("netlive-before.png");
    startShowing(run, before, {"/CVBSInsertions"});
    if (HasFatalFailure() || IsSkipped()) {
        end(run, before);
        return;
    }
    // The user picks the one-split layout.
    Rect button{};
    ASSERT_TRUE(findPlace(oxtest::readFileString(log("netlive.txt")), "Layout button 32772 \"Einfacher Split\"", button));
    const std::string x = "DISPLAY=" + run.display + " ";
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + std::to_string(button.x + button.w / 2) + " " +
                                 std::to_string(button.y + button.h / 2) + " click 1"),
              0);
    ASSERT_TRUE(run.app->waitForOutput("Layout 0: split area", 10000)) << run.app->output();
    Rect split{};
    {
        const std::string trace = oxtest::readFileString(log("netlive.txt"));
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace.substr(trace.rfind("Layout 0: split area")), "Layout 0: split area", area,
                              &placed));
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split));
    }
    const std::string control = "OXLEN_HOME='" + run.data->path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    ASSERT_EQ(oxtest::runCommand(control + " 2:1:Halle::0::1 > /dev/null"), 0);
    EXPECT_TRUE(run.app->waitForOutput("Net stream 0: information drawn into the 4:2:0 copy", 20000))
        << run.app->output();
    const std::string shotFile = home.file("netlive-insertions.png");
    const QImage shot = screenUntil(run.display, shotFile, [&](const QImage& s) {
        return alarmIconIn(s, split) && greyPatternIn(s, split);
    });
    ASSERT_FALSE(shot.isNull());
    std::string seen;
    EXPECT_TRUE(alarmIconIn(shot, split, &seen)) << seen;
    EXPECT_TRUE(greyPatternIn(shot, split, &seen)) << "split 0 shows " << seen;
    end(run, shotFile);
}

} // namespace
}  // namespace program_net_live_test
} // namespace oxprog
