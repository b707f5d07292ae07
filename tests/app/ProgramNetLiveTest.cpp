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
namespace {

// The stream server the program's Talnor client asks (its fixed port).
constexpr int kStreamServerPort = 5050;

// Grey samples only (the stream's grey pattern, not the coloured
// background) in many shades (not the black "Open / Initialized" picture
// with its white text).
bool greyPatternIn(const QImage& shot, const Rect& r, std::string* seen = nullptr)
{
    int grey = 0, samples = 0;
    std::set<int> shades;
    for (int y = r.y + r.h / 8; y < r.y + r.h * 7 / 8; y += std::max(1, r.h / 16))
        for (int x = r.x + r.w / 8; x < r.x + r.w * 7 / 8; x += std::max(1, r.w / 16)) {
            const QRgb p = shot.pixel(x, y);
            const int red = qRed(p), green = qGreen(p), blue = qBlue(p);
            ++samples;
            if (std::abs(red - green) < 12 && std::abs(green - blue) < 12) {
                ++grey;
                if (green > 24 && green < 232)
                    shades.insert(green / 4);
            }
        }
    if (seen)
        *seen = std::to_string(grey) + " of " + std::to_string(samples) + " samples grey, " +
                std::to_string(shades.size()) + " shades";
    return samples > 0 && grey * 10 >= samples * 9 && shades.size() >= 10;
}

TEST_F(Program, ShowsTheStreamOfAnH264CameraThroughItsStreamServer)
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

    // Recorder and stream server on a loopback address of this run, so the
    // stream server's fixed port is free there.
    std::unique_ptr<Child> streamServer;
    std::string address;
    for (int attempt = 0; attempt < 8 && address.empty(); ++attempt) {
        const int host = 2 + int((unsigned(getpid()) * 7u + unsigned(attempt) * 31u) % 250u);
        const std::string candidate = "127.0." + std::to_string(host % 5 + 1) + "." + std::to_string(host);
        streamServer = std::make_unique<Child>(
            std::vector<std::string>{OXLEN_STREAM_SERVER_PROGRAM, "--file", streamFile, "--address", candidate,
                                     "--port", std::to_string(kStreamServerPort)},
            std::map<std::string, std::string>{}, log(("stream-server-" + std::to_string(attempt) + ".txt").c_str()));
        if (streamServer->waitForOutput("listening on " + candidate, 5000))
            address = candidate;
        else
            streamServer->wait(5000);
    }
    ASSERT_FALSE(address.empty()) << streamServer->output();
    // A recorder that records by streaming: its cameras are H.264 cameras.
    std::unique_ptr<Child> recorder = std::make_unique<Child>(
        std::vector<std::string>{OXLEN_RECORDER_LIVE_PEER_PROGRAM, "--address", address, "--port", "0", "--version",
                                 "3.15.2", "--password", "geheim", "--live-file", bars, "--quiet"},
        std::map<std::string, std::string>{}, log("recorder.txt"));
    const int port = listeningPort(*recorder);
    ASSERT_NE(port, 0) << recorder->output();

    // Split 0 of the start-up preset shows the recorder's second camera, a
    // camera of the stream server.
    oxtest::ScopedDataHome data;
    saveLivePreset([](CTreeNode* split) { findNodeByPath(split, "Cameras")->setInt(1); },
                   [&address](CTreeNode* entry) { entry->findChild("IP")->setText(address.c_str()); });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    Child app({programPath(), "/wndtrace", "/useport:" + std::to_string(port)}, more, log("netlive.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();

    Rect split0{};
    {
        const std::string trace = oxtest::readFileString(log("netlive.txt"));
        Rect area{};
        std::string placed;
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));
    }
    // The stream server answered the client's start and sent the stream.
    ASSERT_TRUE(streamServer->waitForOutput("stream sent", 60000)) << streamServer->output() << app.output();
    const std::string shotFile = home.file("netlive.png");
    const QImage shot = screenUntil(display, shotFile, [&](const QImage& s) { return greyPatternIn(s, split0); });
    ASSERT_FALSE(shot.isNull());
    std::string seen;
    EXPECT_TRUE(greyPatternIn(shot, split0, &seen)) << "split 0 shows " << seen;
    streamServer->signal(SIGTERM);
    EXPECT_EQ(streamServer->wait(10000), std::optional<int>(0));
    endRun(app, *recorder, shotFile);
}

} // namespace
} // namespace oxprog
