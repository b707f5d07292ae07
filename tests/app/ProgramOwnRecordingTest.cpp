// The program plays back its own recording of a live split in the real
// program on an X server: a recorder that sends single JPEG pictures, each
// one another numbered picture (ffmpeg's testsrc2), recorded with the record
// button, the program ended, and the recording opened in a fresh program
// through the track tab's local row "Lokale Spur". The picture on the screen
// is told by its content: the recording's own pictures, decoded by ffmpeg.
#include "tests/app/NumberedPictures.h"
#include "tests/app/ProgramSearchSupport.h"
#include "tests/app/ProgramTrackFiles.h"

#include <fstream>

namespace program_own_recording_test {

using namespace oxprog;

namespace {

class ProgramOwnRecording : public ProgramLocalTrack {
protected:
    // Records at least `count` live pictures of the recorder into the data
    // folder's recording and ends the program; the recording's pictures in
    // `pictures`, decoded at the compare size into `references`. A killed
    // program never stops the recording: the file ends as the kill left it.
    void record(const oxtest::ScopedDataHome& data, size_t count, bool killed = false)
    {
        const std::filesystem::path numbered = home.path() / "numbered";
        std::filesystem::create_directories(numbered);
        ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 400 "
                                     "-q:v 3 '" + (numbered / "%05d.jpg").string() + "'"),
                  0);
        Child recorder({OXLEN_RECORDER_PLAYBACK_PEER_PROGRAM, "--port", "0", "--password", "geheim", "--live-jpeg",
                        (numbered / "%05d.jpg").string()},
                       {}, log("recorder.txt"));
        const int port = listeningPort(recorder);
        ASSERT_NE(port, 0) << recorder.output();
        ASSERT_NO_FATAL_FAILURE(saveLivePreset());
        XProgram run;
        ASSERT_NO_FATAL_FAILURE(startOnAnXServer(run, data.path(), {"/wndtrace", "/useport:" + std::to_string(port)},
                                                 "recording.txt", "Start-up step 37"));
        std::string window;
        ASSERT_NO_FATAL_FAILURE(findMainWindow(run.x, window, true));
        Child& app = *run.app;
        Rect button{};
        ASSERT_TRUE(findPlace(app.output(), "Panel control ID_BUTTON_MIRRORTRACK", button, nullptr,
                              app.output().rfind("Panel control ID_BUTTON_MIRRORTRACK at ")))
            << app.output();
        // The record button takes clicks once the split is connected; one
        // that comes before is lost (and the stop click would start it).
        ASSERT_TRUE(app.waitForOutput("Panel button ID_BUTTON_MIRRORTRACK enabled 1", 20000)) << app.output();
        track = (data.path() / "Tracks" / "Mirror.trk").string();
        ASSERT_EQ(clickAt(run.x, button), 0);
        const std::string tracks = (data.path() / "Tracks").string();
        EXPECT_TRUE(oxtest::waitForFolderWrites(
            tracks, [&] { return localTrackPictures(track, pictures) && pictures.size() >= count; }, 30000))
            << "the recording holds " << pictures.size() << " pictures";
        if (killed) {
            app.signal(SIGKILL);
            app.wait(20000);
        } else {
            ASSERT_EQ(clickAt(run.x, button), 0);
            app.signal(SIGTERM);
            EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
        }
        recorder.signal(SIGTERM);
        recorder.wait(10000);
        ASSERT_TRUE(localTrackPictures(track, pictures)) << track;
        ASSERT_GE(pictures.size(), count);
        // The recording's pictures, decoded.
        const std::filesystem::path decoded = home.path() / "decoded";
        std::filesystem::create_directories(decoded);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const std::string jpeg = (decoded / ("p" + std::to_string(i) + ".jpg")).string();
            oxtest::writeFile(jpeg, jpegOf(pictures[i]));
            const std::string png = (decoded / ("p" + std::to_string(i) + ".png")).string();
            ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -i '" + jpeg + "' -vf scale=" +
                                         std::to_string(kCompareWidth) + ":" + std::to_string(kCompareHeight) +
                                         " '" + png + "'"),
                      0);
            references.push_back(QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32));
        }
    }
    void playsFromTheFirstPictureToTheLast(const oxtest::ScopedDataHome& data, const std::string& path,
                                           const std::string& shot);
    std::string track;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<QImage> references;
};

} // namespace

// The recording at `path` opened in a fresh program: it offers the button
// of the recorded camera, shows a picture of the recording, |<< its first
// (labelled "01", the camera), >| its last, and stepping moves by one
// picture. Screenshots are named after `shot`.
void ProgramOwnRecording::playsFromTheFirstPictureToTheLast(const oxtest::ScopedDataHome& data,
                                                            const std::string& path, const std::string& shot)
{
    LocalTrackRun run;
    openLocalTrackOnAnXServer(run, data.path(), path, 0, "playing.txt", (shot + "-open.png").c_str());
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    // The recorder's first camera was recorded: its picture headers name
    // camera index 0, so the panel offers "Camera: 1" alone.
    const size_t opened = app.output().rfind("Lokaler Zugriff auf Spur <");
    ASSERT_NE(opened, std::string::npos) << app.output();
    EXPECT_TRUE(app.waitForOutput("Camera buttons: \"Camera: 1\"\n", 20000, opened)) << app.output().substr(opened);
    Rect split0{};
    const std::string out = app.output();
    ASSERT_TRUE(findPlace(out, "\nSplit 0", split0, nullptr, out.rfind("\nSplit 0 at "))) << out;
    const int last = static_cast<int>(references.size()) - 1;
    auto shows = [&](int expected, const std::string& file) {
        std::string why;
        int seen = -1;
        screenUntil(run.display, home.file(file), [&](const QImage& s) {
            seen = shownPicture(s, split0.x, split0.y, split0.w, split0.h, references, 0, &why);
            return seen == expected;
        });
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(file), std::filesystem::path(keep) / file,
                                       std::filesystem::copy_options::overwrite_existing);
        return ::testing::AssertionResult(seen == expected) << file << ": " << why;
    };
    const struct {
        const char* button;
        int picture;
        const char* suffix;
    } steps[] = {{"ID_BUTTON_TRACKBEGIN", 0, "-first.png"},
                 {"ID_BUTTON_PICFORWARD", 1, "-second.png"},
                 {"ID_BUTTON_TRACKEND", last, "-last.png"},
                 {"ID_BUTTON_PICBACK", last - 1, "-last-but-one.png"}};
    auto press = [&](const char* button) {
        Rect r{};
        return lastControl(app.output(), button, r) && clickAt(run.x, r) == 0;
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.button);
        ASSERT_TRUE(press(step.button));
        EXPECT_TRUE(shows(step.picture, shot + step.suffix));
    }
    // Play from the first picture to the end: the split stops on the last
    // picture with the notice, never waits for a picture past it, and takes
    // the next commands.
    ASSERT_TRUE(press("ID_BUTTON_TRACKBEGIN"));
    EXPECT_TRUE(shows(0, shot + "-first-again.png"));
    const size_t played = app.output().size();
    ASSERT_TRUE(press("ID_BUTTON_FORWARD"));
    EXPECT_TRUE(app.waitForOutput("Split 0 shows: The last picture of the track was reached.", 120000, played))
        << app.output().substr(played);
    EXPECT_TRUE(shows(last, shot + "-played-to-the-end.png"));
    ASSERT_TRUE(press("ID_BUTTON_TRACKBEGIN"));
    EXPECT_TRUE(shows(0, shot + "-first-after-the-end.png"));
    ASSERT_TRUE(press("ID_BUTTON_PICFORWARD"));
    EXPECT_TRUE(shows(1, shot + "-second-after-the-end.png"));
    EXPECT_EQ(app.output().find("Unit (0) : start Waitstate", played), std::string::npos)
        << "the split waited for a picture past the end";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::ofstream(std::filesystem::path(keep) / (shot + "-trace.txt")) << app.output();
}

TEST_F(ProgramOwnRecording, AFreshProgramPlaysItsRecordingFromTheFirstPictureToTheLast)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorder's pictures";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    record(data, 40);
    ASSERT_FALSE(HasFatalFailure());
    const std::string copy = home.file("copy.trk");
    std::filesystem::copy_file(track, copy);
    playsFromTheFirstPictureToTheLast(data, copy, "own");
}

// A program killed while it recorded leaves pictures its file's header does
// not count yet: a fresh program plays every whole one, the last included.
TEST_F(ProgramOwnRecording, ARecordingOfAKilledProgramPlaysToItsLastWholePicture)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the recorder's pictures";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    record(data, 40, true);
    ASSERT_FALSE(HasFatalFailure());
    playsFromTheFirstPictureToTheLast(data, track, "killed");
}

} // namespace program_own_recording_test
