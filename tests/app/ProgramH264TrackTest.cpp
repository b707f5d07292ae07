// The real program plays a stored track of H.264-kind GOPs, opened as a
// local track from the track tab, through the stream-track player on a real
// Morvik port: at normal, fast and slow speed, and closed while it plays.
#include "tests/app/ProgramFixture.h"

#include <fstream>
#include "tests/tracks/H264KindTrackFile.h"

namespace program_h264_track_test {

using namespace oxprog;
using namespace h264file;

namespace {

// The left edge of the white square in the split `r` of a screenshot, in
// picture pixels; -1 when no square shows.
int squareLeftIn(const QImage& shot, const Rect& r)
{
    const int row = r.y + (kSquareTop + kSquare / 2) * r.h / kHeight;
    int first = -1, last = -1;
    for (int px = r.x + 2; px < r.x + r.w - 2 && !shot.isNull(); ++px)
        if (qGray(shot.pixel(px, row)) > 180) {
            if (first < 0)
                first = px;
            last = px;
        }
    if (first < 0 || (last - first + 1) * kWidth > (kSquare + 8) * r.w)
        return -1;
    return (first - r.x) * kWidth / r.w;
}

// True when the seven grey bars' centres show a third down the split `r`.
bool greyBarsIn(const QImage& shot, const Rect& r, std::string* seen = nullptr)
{
    bool all = !shot.isNull();
    for (int k = 0; k < 7 && !shot.isNull(); ++k) {
        const QRgb c = shot.pixel(r.x + (2 * k + 1) * r.w / 14, r.y + r.h / 3);
        // Limited-range luma shown in full range.
        const int expected = (kBarLuma[k] - 16) * 255 / 219;
        all = all && std::abs(qRed(c) - expected) <= 24 && std::abs(qGreen(c) - expected) <= 24 &&
              std::abs(qBlue(c) - expected) <= 24;
        if (seen)
            *seen += QString::number(c & 0xFFFFFF, 16).toStdString() + " ";
    }
    return all;
}

// The numbers after each "<prefix>" in `trace`.
std::vector<int> tracedNumbers(const std::string& trace, const std::string& prefix)
{
    std::vector<int> numbers;
    for (size_t at = trace.find(prefix); at != std::string::npos; at = trace.find(prefix, at + 1))
        numbers.push_back(std::atoi(trace.c_str() + at + prefix.size()));
    return numbers;
}

} // namespace

// The track tab's local row "Zentrix-Spur" (command 32718) opens a stored
// track of H.264-kind GOPs from the file dialog; FORWARD plays it through the
// stream-track player, the external playback control makes Morvik play fast,
// slow and normal again, and the pictures on screen are the track's and
// move. CANCEL then closes the track while Morvik still plays it: the
// player ends, every wait of Morvik's display thread for the next GOP ended
// after at most 22 tries (counted by the trace), and the program ends cleanly.
TEST_F(ProgramLocalTrack, StoredH264TrackPlaysAtEachSpeedAndCloses)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    if (!oxtest::haveStandard("h264.txt"))
        OXTEST_MISSING() << "the H.264 tables";
    oxtest::ScopedDataHome data;
    const std::string clip = home.file("clip.h264");
    ASSERT_TRUE(writeH264KindTrack(clip, 60));
    saveSettings([](COxlenApp& app) { app.splitContainer().SetLayout(0, false); });
    ASSERT_FALSE(HasFatalFailure());

    LocalTrackRun run;
    openLocalTrackOnAnXServer(run, data.path(), clip, 3, "h264track.txt", "h264track-open.png");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    const std::string& x = run.x;
    Rect area{}, split0{};
    std::string placed;
    ASSERT_TRUE(findPlace(app.output(), "Layout 0: split area", area, &placed)) << app.output();
    ASSERT_TRUE(findPlace(placed, "\nSplit 0", split0));

    // The track opens at its end: TRACKBEGIN goes to its first picture, then
    // FORWARD plays it: the stream-track player opens on a Morvik port.
    Rect begin{}, forward{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKBEGIN", begin));
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_FORWARD", forward));
    ASSERT_EQ(clickAt(x, begin), 0);
    const size_t beforePlay = app.output().size();
    ASSERT_EQ(clickAt(x, forward), 0);
    ASSERT_TRUE(app.waitForOutput("Track player on port ", 20000, beforePlay)) << app.output();
    ASSERT_TRUE(app.waitForOutput(": open playing", 20000, beforePlay)) << app.output();

    // The bars stand and the square moves: two pictures that differ.
    auto moves = [&](const char* name) {
        int first = -1;
        const QImage shot = screenUntil(run.display, home.file(name), [&](const QImage& s) {
            if (!greyBarsIn(s, split0))
                return false;
            const int left = squareLeftIn(s, split0);
            if (first < 0)
                first = left;
            return left >= 0 && first >= 0 && left != first;
        });
        std::string seen;
        EXPECT_TRUE(greyBarsIn(shot, split0, &seen)) << name << ": " << seen;
        EXPECT_GE(squareLeftIn(shot, split0), 0) << name;
        EXPECT_NE(squareLeftIn(shot, split0), first) << name << ": the square stands still";
    };
    moves("h264track-normal.png");

    // The playback control's speed (kind 12) on split 0: 4 is fastest, 500 slowest, 60 normal.
    const std::string control = "OXLEN_HOME='" + data.path().string() + "' " + OXLEN_CONTROL_PEER_PROGRAM;
    struct Step {
        int value, level;
        const char* shot;
    };
    for (const Step& s : {Step{4, -4, "h264track-fast.png"}, Step{500, 4, "h264track-slow.png"},
                          Step{60, 0, "h264track-again.png"}}) {
        const size_t before = app.output().size();
        ASSERT_EQ(oxtest::runCommand(control + " 9:0:::0:=12," + std::to_string(s.value) + " > /dev/null"), 0);
        ASSERT_TRUE(app.waitForOutput(": speed " + std::to_string(s.level) + "\n", 20000, before))
            << s.value << "\n" << app.output();
        moves(s.shot);
    }

    // CANCEL closes the track while it plays: the player ends.
    Rect cancel{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_CANCEL", cancel));
    const size_t beforeClose = app.output().size();
    ASSERT_EQ(clickAt(x, cancel), 0);
    ASSERT_TRUE(app.waitForOutput(": closed\n", 20000, beforeClose)) << app.output().substr(beforeClose);
    const std::string trace = app.output();
    for (int tries : tracedNumbers(trace, ": GOP wait ended after "))
        EXPECT_LE(tries, 22);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

namespace {

// The place of split 0 in the last layout the trace names.
bool lastSplit0(const std::string& trace, Rect& r)
{
    const size_t at = trace.rfind("Layout ");
    const size_t area = trace.rfind(": split area at ");
    if (at == std::string::npos || area == std::string::npos)
        return false;
    return findPlace(trace, "\nSplit 0", r, nullptr, trace.rfind("\n", area));
}

} // namespace

// The track plays to its end through the stream-track player; the split
// then shows the track's last picture (its square at the right), and keeps
// showing it after each repaint: the layout changed (split 0 smaller) and
// back, the window unmapped and mapped again. Longer than a unit test: the
// real program plays the track for three seconds and redraws after each
// change.
TEST_F(ProgramLocalTrack, RepaintsAfterTheTracksEndShowItsLastPicture)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    if (!oxtest::haveStandard("h264.txt"))
        OXTEST_MISSING() << "the H.264 tables";
    oxtest::ScopedDataHome data;
    const std::string clip = home.file("clip.h264");
    ASSERT_TRUE(writeH264KindTrack(clip, 2));
    saveSettings([](COxlenApp& app) { app.splitContainer().SetLayout(0, false); });
    ASSERT_FALSE(HasFatalFailure());

    LocalTrackRun run;
    openLocalTrackOnAnXServer(run, data.path(), clip, 3, "h264end.txt", "h264end-open.png");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    const std::string& x = run.x;
    // Beside the kept screenshots: the program's trace.
    struct KeepTrace {
        Child& app;
        ~KeepTrace()
        {
            if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
                std::ofstream(std::filesystem::path(keep) / "h264end.txt") << app.output();
        }
    } keepTrace{app};
    Rect begin{}, forward{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_TRACKBEGIN", begin));
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_FORWARD", forward));
    ASSERT_EQ(clickAt(x, begin), 0);
    const size_t beforePlay = app.output().size();
    ASSERT_EQ(clickAt(x, forward), 0);
    ASSERT_TRUE(app.waitForOutput(": open playing", 20000, beforePlay)) << app.output();

    // The last picture: its square stands at the right.
    const int lastLeft = (kGopPictures - 1) * kSquareStep;
    auto showsTheLast = [&](const char* name) {
        Rect split0{};
        const bool placed = lastSplit0(app.output(), split0);
        EXPECT_TRUE(placed) << name;
        const QImage shot = screenUntil(run.display, home.file(name), [&](const QImage& s) {
            return placed && greyBarsIn(s, split0) && std::abs(squareLeftIn(s, split0) - lastLeft) <= kSquareStep / 2;
        });
        std::string seen;
        EXPECT_TRUE(greyBarsIn(shot, split0, &seen)) << name << ": " << seen;
        EXPECT_NEAR(squareLeftIn(shot, split0), lastLeft, kSquareStep / 2) << name;
    };
    showsTheLast("h264end-end.png");

    const std::string window = xdotoolFirstLine(x, "xdotool search --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    size_t mark = 0;
    // Another layout (split 0 smaller) and back.
    for (int layout : {1, 0}) {
        const std::string name = layout == 1 ? "\"Vierfacher Split\"" : "\"Einfacher Split\"";
        const std::string out = app.output();
        const size_t at = out.rfind(name + " at ");
        ASSERT_NE(at, std::string::npos) << out;
        Rect button{};
        ASSERT_TRUE(findPlace(out.substr(at), name, button));
        mark = app.output().size();
        ASSERT_EQ(clickAt(x, button), 0);
        ASSERT_TRUE(app.waitForOutput("Layout " + std::to_string(layout) + ": split area", 20000, mark))
            << app.output().substr(mark);
        ASSERT_TRUE(app.waitForOutput("\nSplit 0 at ", 20000, mark)) << app.output().substr(mark);
        showsTheLast(layout == 1 ? "h264end-layout1.png" : "h264end-layout0.png");
    }
    // Unmapped and mapped again: the whole window is exposed.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowunmap --sync " + window + " windowmap --sync " + window), 0);
    showsTheLast("h264end-exposed.png");

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

}  // namespace program_h264_track_test
