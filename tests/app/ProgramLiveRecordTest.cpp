// The program's own recording of a live split, in the real program on an X
// server: a recorder that sends single JPEG pictures (no MPEG stream), its
// first camera live in split 0, the record button pressed, pictures
// arriving, the button pressed again. The split shows the live pictures all
// the while, and the recording holds them whole: ffmpeg decodes the last
// one to the recorder's colour bars.
#include "tests/app/ProgramSearchSupport.h"

#include "tests/app/ProgramTrackFiles.h"

namespace program_live_record_test {

using namespace oxprog;

TEST_F(Program, RecordingALiveSplitKeepsItsPicturesShownAndRecordsThemWhole)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorder's picture";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string jpeg = home.file("bars.jpg");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i smptebars=size=352x288 -frames:v 1 -q:v 2 '" +
                                 jpeg + "'"),
              0);
    Child recorder({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--password", "geheim", "--live-jpeg", jpeg},
                   {}, log("recorder.txt"));
    const int port = listeningPort(recorder);
    ASSERT_NE(port, 0) << recorder.output();
    oxtest::ScopedDataHome data;
    ASSERT_NO_FATAL_FAILURE(saveLivePreset());
    XProgram run;
    ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                             "live-record.txt", "Start-up step 37"));
    std::string window;
    ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
    Child& app = *run.app;
    const std::string out = app.output();
    Rect split0{}, record{};
    ASSERT_TRUE(findPlace(out, "\nSplit 0", split0, nullptr, out.rfind("\nSplit 0 at "))) << out;
    ASSERT_TRUE(findPlace(out, "Panel control ID_BUTTON_MIRRORTRACK", record, nullptr,
                          out.rfind("Panel control ID_BUTTON_MIRRORTRACK at ")))
        << out;
    auto live = [&](const QImage& shot) { return barsIn(shot, split0); };
    std::string seen;
    EXPECT_TRUE(barsIn(screenUntil(run.display, home.file("live-pictures.png"), live), split0, &seen))
        << "no live picture: " << seen;

    // Record: the recording grows by the pictures that arrive.
    const std::string track = (data.path() / "Tracks" / "Mirror.trk").string();
    // A click before the button takes clicks is lost.
    ASSERT_TRUE(app.waitForOutput("Panel button ID_BUTTON_MIRRORTRACK enabled 1", 20000)) << app.output();
    const size_t recording = app.output().size();
    ASSERT_EQ(clickAt(run.x, record), 0);
    std::vector<std::vector<uint8_t>> pictures;
    const std::string tracks = (data.path() / "Tracks").string();
    auto recorded = [&](size_t n) { return localTrackPictures(track, pictures) && pictures.size() >= n; };
    oxtest::waitForFolderWrites(tracks, [&] { return recorded(10); }, 20000);
    EXPECT_GE(pictures.size(), 10u) << "the recording does not grow";
    EXPECT_TRUE(live(screenUntil(run.display, home.file("live-while-recording.png"), live)))
        << "no live picture while recording";
    // Longer than the split waits before it says its recorder sends nothing.
    const size_t before = pictures.size();
    oxtest::waitForFolderWrites(tracks, [&] { return recorded(before + 150); }, 20000);
    const QImage shot = screenUntil(run.display, home.file("live-while-recording-later.png"), live);
    EXPECT_TRUE(live(shot)) << "no live picture while recording";
    EXPECT_EQ(app.output().find("no pictures from recorder", recording), std::string::npos)
        << app.output().substr(recording);

    // Stop: the recording stays whole, its pictures the recorder's.
    ASSERT_EQ(clickAt(run.x, record), 0);
    ASSERT_TRUE(localTrackPictures(track, pictures)) << track;
    ASSERT_FALSE(pictures.empty());
    const std::vector<uint8_t> sent = oxtest::readFile(jpeg);
    int whole = 0;
    for (const auto& p : pictures)
        whole += jpegOf(p) == sent ? 1 : 0;
    EXPECT_EQ(whole, static_cast<int>(pictures.size())) << "recorded pictures differ from the recorder's";
    const std::string last = home.file("recorded-last.jpg");
    oxtest::writeFile(last, jpegOf(pictures.back()));
    const std::string decoded = home.file("recorded-last.png");
    ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -i '" + last + "' '" + decoded + "'"), 0);
    const QImage picture(QString::fromStdString(decoded));
    EXPECT_TRUE(barsIn(picture, Rect{0, 0, picture.width(), picture.height()})) << "ffmpeg decodes no colour bars";
}

} // namespace program_live_record_test
