// The real program on an X server opens local tracks of one camera from the
// track tab: the panel offers the button of that camera alone, not 24
// buttons "Camera: 1" ... "Camera: 24". The tracks are written here: a
// recording of numbered JPEG pictures (ffmpeg's testsrc2) and an MPEG-2
// track of numbered pictures, each picture header or GOP naming its camera.
#include "tests/app/ProgramFixture.h"

#include "tests/lib_communication/LocalTrackTestSupport.h"
#include "tests/tracks/MpegTrackStreams.h"

namespace program_local_cameras_test {

using namespace oxprog;

namespace {

// A picture-mode recording: `count` numbered JPEG pictures of camera index
// `camera`, one second apart.
bool writeRecording(const std::filesystem::path& home, const std::string& path, uint8_t camera, int count)
{
    const std::filesystem::path numbered = home / "numbered";
    std::filesystem::create_directories(numbered);
    if (oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v " +
                           std::to_string(count) + " -q:v 3 '" + (numbered / "%05d.jpg").string() + "'") != 0)
        return false;
    std::vector<localtest::Bytes> records;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.jpg", i + 1);
        const localtest::Bytes jpeg = oxtest::readFile((numbered / name).string());
        if (jpeg.empty())
            return false;
        recwrite::OldHeader h;
        h.hour = 10;
        h.minute = static_cast<uint8_t>(i / 60);
        h.second = static_cast<uint8_t>(i % 60);
        h.day = 5;
        h.month = 3;
        h.yearSince1900 = 124;
        h.camera = camera;
        h.pictureNumber = static_cast<uint32_t>(i + 1);
        h.firstNumber = 1;
        h.lastNumber = static_cast<uint32_t>(count);
        h.deviceName = "WERK";
        records.push_back(recwrite::withData(recwrite::writeOldHeader(h), jpeg));
    }
    return localtest::writeTrack(path, "WLET", records);
}

// An MPEG track of `count` numbered pictures in GOPs of 12 with B pictures;
// its GOPs name camera index 3.
bool writeMpegTrack(const std::filesystem::path& home, const std::string& path, int count)
{
    const std::string stream = (home / "numbered.m2v").string();
    if (oxtest::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                           std::to_string(count) + " -c:v mpeg2video -g 12 -bf 2 -b:v 4M -f mpeg2video '" + stream +
                           "'") != 0)
        return false;
    std::vector<mpegstream::Gop> gops;
    std::string error;
    if (!mpegstream::split(oxtest::readFile(stream), mpegstream::Codec::Mpeg2, gops, error))
        return false;
    std::vector<localtest::Bytes> messages;
    int64_t first = 0;
    for (size_t g = 0; g < gops.size(); ++g) {
        messages.push_back(mpegstream::buildMessage(gops[g], static_cast<uint32_t>(g), first, mpegstream::Codec::Mpeg2));
        first += static_cast<int64_t>(gops[g].pictures.size());
    }
    return localtest::writeTrack(path, "MPEG", messages);
}

} // namespace

// Each track opened in a fresh program: the trace names the camera buttons
// a user can press once the track is open, and the screenshot shows them.
TEST_F(ProgramLocalTrack, ALocalTrackOffersTheButtonsOfTheCamerasItHolds)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the tracks' pictures";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const struct {
        const char* name;
        const char* file;
        bool mpeg;
        const char* buttons; // the trace's list of the buttons a user can press
        const char* shot;
    } cases[] = {
        {"a recording of camera 3", "werk.trk", false, "Camera buttons: \"Camera: 3\"\n", "cameras-recording.png"},
        {"an MPEG track of camera 4", "lager.mpg", true, "Camera buttons: \"Camera: 4\"\n", "cameras-mpeg.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string track = home.file(c.file);
        ASSERT_TRUE(c.mpeg ? writeMpegTrack(home.path(), track, 60) : writeRecording(home.path(), track, 2, 40));
        oxtest::ScopedDataHome data;
        saveSettings([](COxlenApp&) {});
        ASSERT_FALSE(HasFatalFailure());
        LocalTrackRun run;
        openLocalTrackOnAnXServer(run, data.path(), track, 0, (std::string(c.file) + ".txt").c_str(),
                                  (std::string(c.file) + "-open.png").c_str());
        ASSERT_FALSE(HasFatalFailure());
        Child& app = *run.app;
        const size_t opened = app.output().rfind("Lokaler Zugriff auf Spur <");
        EXPECT_TRUE(app.waitForOutput(c.buttons, 20000, opened)) << app.output().substr(opened);
        // The screenshot once the split shows one of the track's pictures:
        // testsrc2's colours over most of it, not the dark wait page.
        Rect split0{};
        const std::string placed = app.output();
        ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0, nullptr, placed.rfind("\nSplit 0 at "))) << placed;
        const auto picture = [&](const QImage& shot) {
            int bright = 0;
            for (int gy = 1; gy < 8 && !shot.isNull(); ++gy)
                for (int gx = 1; gx < 8; ++gx)
                    bright += qGray(shot.pixel(split0.x + gx * split0.w / 8, split0.y + gy * split0.h / 8)) > 60;
            return bright > 30;
        };
        EXPECT_TRUE(picture(screenUntil(run.display, home.file(c.shot), picture))) << "no picture on split 0";
        // And they stay so once the screenshot is taken.
        const std::string out = app.output();
        const size_t last = out.rfind("Camera buttons: ");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(out.substr(last, out.find('\n', last) + 1 - last), c.buttons);
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::filesystem::copy_file(home.file(c.shot), std::filesystem::path(keep) / c.shot,
                                       std::filesystem::copy_options::overwrite_existing);
        app.signal(SIGTERM);
        EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    }
}

} // namespace program_local_cameras_test
