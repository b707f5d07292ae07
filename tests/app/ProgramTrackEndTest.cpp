// The ends of a recorder's track in the real program on an X server, driven
// from the main panel as a user does, on a track of distinct numbered
// pictures in open GOPs (60 s, 1500 pictures; its last GOP holds only a B
// picture and the I picture it leads to, and every GOP but the first begins
// with two B pictures that refer to the GOP before it). The picture on the
// screen is told by its content (ffmpeg's decode of the same stream), and
// the split's trace names the picture whose label it shows.
#include "tests/app/ProgramPlaybackChecks.h"

#include <fstream>
#include <utility>
#include <vector>

namespace program_track_end_test {

using namespace ox;
using namespace oxprog;

namespace {

constexpr int kPictures = 1500;
// The recorder's track "Dauer" counts its pictures from 1000.
constexpr int kFirstNumber = 1000;
constexpr int kLast = kPictures - 1;
const char* const kLastNotice = "Split 0 shows: The last picture of the track was reached.";

class ProgramTrackEnd : public Program {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
        if (const std::string why = xServerToolMissing(); !why.empty())
            OXTEST_MISSING() << why;
        const std::string trackStream = home.file("numbered.m2v");
        ASSERT_TRUE(makeNumberedTrack(trackStream, kPictures));
        // The pictures near both ends.
        begin = referencePictures(trackStream, 0, 6, home.path() / "begin");
        end = referencePictures(trackStream, kPictures - 8, 8, home.path() / "end");
        ASSERT_EQ(begin.size(), 6u);
        ASSERT_EQ(end.size(), 8u);
        // The recorder "Halle" plays it as track 2 "Dauer".
        PlayingRun run;
        std::vector<std::string> options = {"--version", "MPG1.0.20", "--stream-file", trackStream};
        options.insert(options.end(), morePeerOptions.begin(), morePeerOptions.end());
        playOnAnXServer(run, 2, options, "track-end.txt");
        ASSERT_FALSE(HasFatalFailure());
        data = std::move(run.data);
        recorder = std::move(run.recorder);
        app = std::move(run.app);
        display = run.display;
        x = run.x;
        ASSERT_TRUE(waitForPlace(*app, "\nSplit 0", split0));
        // The split has the track's range.
        ASSERT_TRUE(app->waitForOutput("Unit 0: track range", 20000)) << app->output();
    }
    void TearDown() override
    {
        if (!app || !recorder)
            return;
        endRun(*app, *recorder, home.file("end.png"));
        if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
            std::ofstream(std::filesystem::path(keep) / "track-end-trace.txt") << app->output();
    }
    SplitSteps steps() const { return {*app, x, display, split0, kFirstNumber}; }
    int click(const char* button) { return steps().click(button); }
    // The picture number the split's last "stands on" line after `mark`
    // names, counted from the track's first picture (-1: none).
    int labelled(size_t mark) const { return labelledPicture(app->output(), mark, kFirstNumber); }
    // The references the picture `expected` is among, and the first's number.
    std::pair<const std::vector<QImage>&, int> near(int expected) const
    {
        if (expected >= kPictures - 8)
            return {end, kPictures - 8};
        return {begin, 0};
    }
    // Which picture of the references split 0 shows on the screen, once it
    // is `expected` (20 s at the most); the screenshot goes to `shot`.
    int shown(int expected, const char* shot, std::string* why)
    {
        const auto [refs, first] = near(expected);
        return shownOnScreen(display, home.file(shot), split0, refs, first, expected, why);
    }
    // Clicks `button`, and checks that split 0's label and content are
    // picture `expected` then.
    void stepTo(const char* button, int expected, const char* shot)
    {
        const auto [refs, first] = near(expected);
        steps().stepTo(button, expected, home.file(shot), refs, first);
    }
    std::string tail() const { return steps().tail(); }
    std::vector<QImage> begin, end;
    // More options of the recorder, set before SetUp.
    std::vector<std::string> morePeerOptions;
    std::unique_ptr<oxtest::ScopedDataHome> data;
    std::unique_ptr<Child> recorder, app;
    std::string display, x;
    Rect split0{};
};

} // namespace

// >| and steps at the end, |<< and steps at the start: every step shows the
// picture its label names, the one beside the picture before, also after a
// step past either end.
TEST_F(ProgramTrackEnd, StepsAtBothEndsShowThePictureTheirLabelNames)
{
    ASSERT_FALSE(HasFatalFailure());
    stepTo("ID_BUTTON_TRACKBEGIN", 0, "begin.png");
    stepTo("ID_BUTTON_TRACKEND", kLast, "track-end.png");
    const struct {
        const char* button;
        int picture;
    } steps[] = {{"ID_BUTTON_PICBACK", kLast - 1},    {"ID_BUTTON_PICBACK", kLast - 2},
                 {"ID_BUTTON_PICBACK", kLast - 3},    {"ID_BUTTON_PICFORWARD", kLast - 2},
                 {"ID_BUTTON_PICFORWARD", kLast - 1}, {"ID_BUTTON_PICFORWARD", kLast}};
    int n = 0;
    for (const auto& step : steps) {
        const std::string shot = "end-step-" + std::to_string(++n) + ".png";
        stepTo(step.button, step.picture, shot.c_str());
    }
    // A step past the end: the notice, over the last picture.
    size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_PICFORWARD"), 0);
    EXPECT_TRUE(app->waitForOutput(kLastNotice, 20000, mark)) << tail();
    std::string why;
    EXPECT_EQ(shown(kLast, "past-the-end.png", &why), kLast) << why;
    // Steps from there show the pictures beside the last, not the last again.
    stepTo("ID_BUTTON_PICBACK", kLast - 1, "end-step-back-after-past.png");
    stepTo("ID_BUTTON_PICFORWARD", kLast, "end-step-forward-after-past.png");
    // The start: steps forward and back.
    stepTo("ID_BUTTON_TRACKBEGIN", 0, "begin-again.png");
    stepTo("ID_BUTTON_PICFORWARD", 1, "begin-step-1.png");
    stepTo("ID_BUTTON_PICFORWARD", 2, "begin-step-2.png");
    stepTo("ID_BUTTON_PICBACK", 1, "begin-step-3.png");
    stepTo("ID_BUTTON_PICBACK", 0, "begin-step-4.png");
    // A step before the start: the recorder has no picture there, and the
    // split keeps its first.
    mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_PICBACK"), 0);
    EXPECT_TRUE(app->waitForOutput("Split 0 shows: ", 20000, mark)) << tail();
    EXPECT_EQ(shown(0, "before-the-start.png", &why), 0) << why;
    // A step forward from there shows the picture after the first.
    stepTo("ID_BUTTON_PICFORWARD", 1, "begin-step-after-before.png");
}

// Play from shortly before the end, and fast play from the track's start:
// the split stops on the track's last picture, labelled as such, and says
// that the last picture was reached; play and fast play pressed there say it
// again over that picture; steps from there show the pictures beside it, a
// step past it says so again, and a step back from there shows the picture
// before the last.
TEST_F(ProgramTrackEnd, PlayAndFastPlayToTheEndStopOnTheLastPictureWithTheNotice)
{
    ASSERT_FALSE(HasFatalFailure());
    using Moves = std::vector<std::pair<const char*, int>>;  // button, picture it shows
    const struct {
        const char* name;
        Moves approach;
        std::vector<const char*> presses;
        Moves after;
    } runs[] = {
        {"play from three pictures before the end",
         {{"ID_BUTTON_TRACKEND", kLast}, {"ID_BUTTON_PICBACK", kLast - 1}, {"ID_BUTTON_PICBACK", kLast - 2},
          {"ID_BUTTON_PICBACK", kLast - 3}},
         {"ID_BUTTON_FORWARD"},
         {{"ID_BUTTON_PICBACK", kLast - 1}, {"ID_BUTTON_PICFORWARD", kLast}}},
        {"fast play from the start",
         {{"ID_BUTTON_TRACKBEGIN", 0}},
         {"ID_BUTTON_FASTFORWARD", "ID_BUTTON_FORWARD", "ID_BUTTON_FASTFORWARD"},
         {{"ID_BUTTON_PICBACK", kLast - 1}, {"ID_BUTTON_PICFORWARD", kLast}}},
        {"fast play from the start, then a step past the end at once",
         {{"ID_BUTTON_TRACKBEGIN", 0}},
         {"ID_BUTTON_FASTFORWARD"},
         {}},
    };
    int shot = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        for (const auto& [button, picture] : run.approach)
            stepTo(button, picture, "approach.png");
        for (const char* press : run.presses) {
            SCOPED_TRACE(press);
            const size_t mark = app->output().size();
            ASSERT_EQ(click(press), 0);
            ASSERT_TRUE(app->waitForOutput(kLastNotice, 60000, mark)) << tail();
            std::string why;
            const std::string name = "played-to-the-end-" + std::to_string(++shot) + ".png";
            EXPECT_EQ(shown(kLast, name.c_str(), &why), kLast) << why;
            // The split stands on the last picture and names it.
            EXPECT_EQ(labelled(0), kLast) << tail();
        }
        for (const auto& [button, picture] : run.after)
            stepTo(button, picture, "after-the-end.png");
        // A step past the end says so, over the last picture.
        const size_t mark = app->output().size();
        ASSERT_EQ(click("ID_BUTTON_PICFORWARD"), 0);
        EXPECT_TRUE(app->waitForOutput(kLastNotice, 20000, mark)) << tail();
        std::string why;
        EXPECT_EQ(shown(kLast, "past-the-end-after-play.png", &why), kLast) << why;
        stepTo("ID_BUTTON_PICBACK", kLast - 1, "back-after-past-the-end.png");
    }
}

namespace {

// The track's last GOP (pictures 1498 and 1499) of the recorder's answer
// to the split's |>| request is held until the test lets it go.
constexpr int kLastGop = 125;

class ProgramTrackEndSlow : public ProgramTrackEnd {
protected:
    ProgramTrackEndSlow() { morePeerOptions = {"--slow-gop", std::to_string(kLastGop) + ":60000:" + kSlowAnswer}; }
    static constexpr const char* kSlowAnswer = "2";
};

} // namespace

// >| on a recorder slow to answer: after 5 s without an answer the split
// writes "Please wait ..." over the picture it stands on (picture 0, told
// by its content), not over a blank page; once the answer comes, the text
// goes and the split shows the track's last picture.
TEST_F(ProgramTrackEndSlow, PleaseWaitGoesOverThePictureShownBefore)
{
    ASSERT_FALSE(HasFatalFailure());
    stepTo("ID_BUTTON_TRACKBEGIN", 0, "begin.png");
    const size_t mark = app->output().size();
    ASSERT_EQ(click("ID_BUTTON_TRACKEND"), 0);
    ASSERT_TRUE(recorder->waitForOutput("slow answer for GOP " + std::to_string(kLastGop), 20000))
        << recorder->output();
    ASSERT_TRUE(app->waitForOutput("Unit (0) : start Waitstate", 20000, mark)) << tail();
    ASSERT_TRUE(app->waitForOutput("Split 0 shows: Please wait ...", 20000, mark)) << tail();
    // The recorder holds its answer until it is let go: the text stays.
    std::string why;
    int seen = -1;
    const QImage waiting = screenUntil(display, home.file("please-wait.png"), [&](const QImage& s) {
        seen = shownPicture(s, split0.x, split0.y, split0.w, split0.h, begin, 0, &why);
        return seen == 0 && whiteInTheMiddle(s, split0) >= 20;
    });
    EXPECT_EQ(seen, 0) << "the wait text is not over the picture shown before: " << why;
    EXPECT_GE(whiteInTheMiddle(waiting, split0), 20) << "no text over the picture";
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(home.file("please-wait.png"), std::filesystem::path(keep) / "please-wait-over-0.png",
                                   std::filesystem::copy_options::overwrite_existing);

    recorder->signal(SIGUSR1);
    ASSERT_TRUE(app->waitForOutput("Unit (0) : finish Waitstate", 20000, mark)) << tail();
    const QImage after = screenUntil(display, home.file("after-wait.png"), [&](const QImage& s) {
        seen = shownPicture(s, split0.x, split0.y, split0.w, split0.h, end, kPictures - 8, &why);
        return seen == kLast && whiteInTheMiddle(s, split0) == 0;
    });
    EXPECT_EQ(seen, kLast) << why;
    EXPECT_EQ(whiteInTheMiddle(after, split0), 0) << "the wait text stays";
}

} // namespace program_track_end_test
