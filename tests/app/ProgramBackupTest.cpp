// The backup sub-panel in the real program on an X server: a user picks it
// with the main panel's BAK button while split 0 plays a recorder's track,
// and opens the splitting dialog from it (the program speaks English here);
// a user backs up a range and a whole track from it.
#include "tests/app/ProgramPlaybackChecks.h"

#include <algorithm>
#include <csignal>
#include <sstream>

#include "tests/app/ProgramTrackFiles.h"

namespace program_backup_test {

using namespace ox;
using namespace oxprog;

TEST_F(Program, BackupPanelFromItsButtonOnAPlayingSplit)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    TrackRun run;
    openTrackOnAnXServer(run);
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    std::unique_ptr<Child>& recorder = run.recorder;
    const std::string& x = run.x;
    Rect button{};
    ASSERT_TRUE(waitForPlace(app, "Panel control ID_BUTTON_BACKUP", button));
    // The slider shows at start-up, before the log-in: the click waits until
    // the recorder has opened the track and given its range, and the main
    // window is mapped on the X server, where the button was last placed.
    ASSERT_TRUE(app.waitForOutput("Panel control Slider Test at", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: Track open.", 20000)) << app.output();
    ASSERT_TRUE(app.waitForOutput("Unit 0: track range", 20000)) << app.output();
    const std::string mainWindow = waitForWindow(x, "--onlyvisible --name 'Trevalis Pro'");
    ASSERT_FALSE(mainWindow.empty()) << "the main window is not mapped";
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_BACKUP", button));
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Button SplitBackup at", 10000)) << app.output();
    Rect split{};
    ASSERT_TRUE(lastControl(app.output(), "Button SplitBackup", split));
    const std::string shot = home.file("backup.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);

    // Its splitting button opens the splitting dialog.
    ASSERT_EQ(clickAt(x, split), 0);
    std::string window = waitForWindow(x, "--name 'Backup file splitting'");
    const std::string dialogShot = home.file("backup-split.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + dialogShot), 0);
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS")) {
        std::filesystem::copy_file(dialogShot, std::filesystem::path(keep) / "backup-split.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(shot, std::filesystem::path(keep) / "backup.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_FALSE(window.empty());
    // Escape closes it: the search for it then ends empty.
    ASSERT_EQ(oxtest::runCommand(x + "xdotool key Escape"), 0);
    EXPECT_TRUE(waitWindowsGone(x, "--onlyvisible --name 'Backup file splitting'"));
    endRun(app, *recorder, shot);
}

// The backup panel opened while the recorder is still slow to give the
// track's range (its last GOP is held until the panel is seen): once the
// range comes, the panel shows the track's end ("Track end: -" before).
TEST_F(Program, BackupPanelOpenedBeforeTheTrackRangeShowsTheTrackEnd)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is missing: install ffmpeg to make the track's stream";
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    TrackRun run;
    // 250 pictures (10 s) in GOPs of 12: the last GOP is GOP 20.
    openTrackOnAnXServer(run, "run.txt", 250, {"--slow-gop", "20:60000"});
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    const std::string& x = run.x;
    ASSERT_TRUE(app.waitForOutput("Panel control Slider Test at", 20000)) << app.output();
    ASSERT_TRUE(run.recorder->waitForOutput("slow answer for GOP 20", 20000)) << run.recorder->output();
    ASSERT_FALSE(xdotoolFirstLine(x, "xdotool search --sync --onlyvisible --name 'Trevalis Pro'").empty())
        << "the main window is not mapped";
    Rect button{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_BACKUP", button));
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Button SplitBackup at", 10000)) << app.output();
    Rect split{};
    ASSERT_TRUE(lastControl(app.output(), "Button SplitBackup", split));
    // The label "Track end" at 342,9 of the panel, its splitting button at 45,41.
    const Rect end{split.x - 45 + 342, split.y - 41 + 9, 185, 16};
    const auto label = [&](const QImage& shot) { return shot.copy(end.x, end.y, end.w, end.h); };
    const QImage before = label(screenUntil(run.display, home.file("backup-early.png"), [&](const QImage& s) {
        return app.output().find("Panel control Button SplitBackup at") != std::string::npos && !s.isNull();
    }));
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(app.output().find("Unit 0: track range"), std::string::npos) << "the range came before the panel";
    run.recorder->signal(SIGUSR1);
    ASSERT_TRUE(app.waitForOutput("Unit 0: track range", 30000)) << app.output();
    const auto changed = [&](const QImage& s) { return !s.isNull() && label(s) != before; };
    EXPECT_TRUE(changed(screenUntil(run.display, home.file("backup-range.png"), changed)))
        << "the panel still shows the track end it showed before the range";
    endRun(app, *run.recorder, home.file("backup-range.png"));
}

namespace {

class ProgramBackup : public Program {
protected:
    // The recorder plays track 2 "Dauer" from `stream`: 751 test pictures
    // (a counter in each) from 17.01.2024 21:20:00.000 to 21:20:30.000, 25 a
    // second, closed GOPs of 12 with B pictures; `peerOptions` go to the peer.
    // `source` replaces the test pictures and `gops` the closed GOPs.
    void start(const std::vector<std::string>& peerOptions, const std::string& source = "testsrc=size=352x288",
               const std::string& gops = "-flags +cgop")
    {
        stream = home.file("counter.m2v");
        ASSERT_EQ(oxtest::runCommand("ffmpeg -v error -y -f lavfi -i " + source + ":rate=25 -frames:v 751 "
                                     "-c:v mpeg2video -g 12 -bf 2 " + gops + " -sc_threshold 1000000000 -q:v 4 -f mpeg2video '" +
                                     stream + "'"),
                  0);
        std::vector<std::string> options = {"--version", "MPG1.0.20", "--stream-file", stream};
        options.insert(options.end(), peerOptions.begin(), peerOptions.end());
        playOnAnXServer(run, 2, options, "backup.txt");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.app->waitForOutput("Unit 0: track range", 20000)) << run.app->output();
        ASSERT_TRUE(run.app->waitForOutput("Panel control ID_BUTTON_BACKUP at", 20000));
        // The track's first picture shows.
        ASSERT_EQ(click("ID_BUTTON_TRACKBEGIN"), 0);
        ASSERT_TRUE(run.app->waitForOutput("Unit 0: MPEG Com has started now.", 20000)) << run.app->output();
        ASSERT_EQ(click("ID_BUTTON_BACKUP"), 0);
        ASSERT_TRUE(run.app->waitForOutput("Panel control Button TargetFolder at", 10000)) << run.app->output();
    }
    int click(const char* control)
    {
        Rect r{};
        if (!lastControl(run.app->output(), control, r))
            return -1;
        return clickAt(run.x, r);
    }
    oxprog::BackupDialogs dialogs() const { return {*run.app, run.x}; }
    void chooseTarget(const std::string& path) { dialogs().chooseTarget(path); }
    void setTime(const char* button, const char* title, const std::string& time)
    {
        dialogs().setTime(button, title, time);
    }
    // Record: the backup runs until the split shows how it ended;
    // `started` is called once the program has started it.
    std::string record(const std::function<void()>& started = {})
    {
        const size_t mark = run.app->output().size();
        EXPECT_EQ(click("Button StartBackup"), 0);
        if (started) {
            EXPECT_TRUE(run.app->waitForOutput("Backup Start WLT", 20000, mark)) << run.app->output().substr(mark);
            started();
        }
        // The split shows how the backup ended; the end of the stream may
        // show after it.
        const auto end = Clock::now() + std::chrono::seconds(60) * oxtest::waitFactor();
        bool ended = false;
        while (!ended && Clock::now() < end) {
            const std::string out = run.app->output().substr(mark);
            ended = out.find("The backup has finished.") != std::string::npos ||
                    out.find("The backup was aborted because of an error!") != std::string::npos;
            if (!ended)
                run.app->waitForOutput("The backup ", 1000, run.app->output().size());
        }
        EXPECT_TRUE(ended) << run.app->output().substr(mark);
        return run.app->output().substr(mark);
    }
    // The written pictures are the track's own, one after the other, and
    // hold its pictures `from` to `to` (whole GOPs around them).
    // ffmpeg decodes the whole copy without an error.
    void expectPictures(const std::string& written, int from, int to, const char* name)
    {
        expectBackupPictures(stream, 751, written, home.file("copy.m2v"), from, to, name);
    }
    // DIR -> T1 21:20:00 -> T2 21:20:30: the whole track to whole.mpg in
    // `folder`.
    void chooseTheWholeTrack(const std::string& folder)
    {
        chooseTarget(folder + "/whole.mpg");
        ASSERT_FALSE(HasFatalFailure());
        setTime("Button StartTime", "Set start time", "21:20:00");
        ASSERT_FALSE(HasFatalFailure());
        setTime("Button StopTime", "Set end time", "21:20:30");
    }
    // The whole track, then record: the file holds the whole track, and the
    // split says the backup has finished. `set` runs after the times are
    // set, `started` as for record().
    void backUpTheWholeTrack(const std::string& folder, const std::function<void()>& set = {},
                             const std::function<void()>& started = {})
    {
        chooseTheWholeTrack(folder);
        ASSERT_FALSE(HasFatalFailure());
        if (set) {
            set();
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::string said = record(started);
        EXPECT_NE(said.find("The backup has finished."), std::string::npos) << said;
        screenUntil(run.display, home.file("backup-whole.png"), [](const QImage& s) { return !s.isNull(); });
        const std::string whole = folder + "/whole.mpg";
        ASSERT_TRUE(std::filesystem::exists(whole));
        expectPictures(whole, 0, 750, "the whole track");
    }
    void TearDown() override
    {
        if (run.app && run.recorder)
            endRun(*run.app, *run.recorder, home.file("backup-end.png"));
    }

    PlayingRun run;
    std::string stream;
};

bool missingTools(std::string& why)
{
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!oxtest::haveProgram(tool)) {
            why = std::string(tool) + " is missing: install ffmpeg to make and read the track's stream";
            return true;
        }
    why = xServerToolMissing();
    return !why.empty();
}

}  // namespace

// BAK -> DIR (folder and name) -> T1/T2 -> record, as a user backs up a
// stretch of a recorder's track, then the whole track: each file holds the
// GOPs of its range, picture for picture the track's own, and the split
// says the backup has finished. Longer than a unit test: the real program
// copies 63 GOPs over the network, and every dialog waits for its window.
TEST_F(ProgramBackup, ARangeAndTheWholeTrackFromThePanel)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({});
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);

    chooseTarget(folder + "/range.mpg");
    ASSERT_FALSE(HasFatalFailure());
    // 21:20:04 to 21:20:09: pictures 100 to 225, in the GOPs from 96 to 227.
    setTime("Button StartTime", "Set start time", "21:20:04");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StopTime", "Set end time", "21:20:09");
    ASSERT_FALSE(HasFatalFailure());
    screenUntil(run.display, home.file("backup-range.png"), [](const QImage& s) { return !s.isNull(); });
    const std::string said = record();
    EXPECT_NE(said.find("The backup has finished."), std::string::npos) << said;
    // Without a part size the file keeps its name.
    const std::string range = folder + "/range.mpg";
    ASSERT_TRUE(std::filesystem::exists(range));
    expectPictures(range, 100, 225, "the range");

    backUpTheWholeTrack(folder);
}

// The end time's go-to-time shows the track's last GOP; the recorder
// answers it only after the backup of the whole track has started: that GOP
// is the split's, and the file holds the track from its first picture, in
// order, as the recorder streamed it for the backup.
TEST_F(ProgramBackup, TheEndTimesGopAnsweredAfterTheStartStaysOutOfTheCopy)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    // The track's last GOP is GOP 74 (GOPs of 10 pictures); its third
    // answer, after the track's open and the panel's range, is the end
    // time's go-to-time, held until SIGUSR1.
    start({"--slow-gop", "74:60000:3"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    backUpTheWholeTrack(
        folder,
        [&] {
            ASSERT_TRUE(run.recorder->waitForOutput("slow answer for GOP 74", 20000)) << run.recorder->output();
        },
        [&] { run.recorder->signal(SIGUSR1); });
}

// The recorder's track in open GOPs (the leading B pictures of each refer
// to the GOP before it), 720x576 as a camera gives it: the range's first GOP
// is marked broken in the file, so ffmpeg decodes the whole file without an
// error, each picture one of the track's, in order.
TEST_F(ProgramBackup, ARangeOfOpenGopsDecodesWhole)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({}, "testsrc2=size=720x576", "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    chooseTarget(folder + "/open.mpg");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StartTime", "Set start time", "21:20:04");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StopTime", "Set end time", "21:20:09");
    ASSERT_FALSE(HasFatalFailure());
    const std::string said = record();
    EXPECT_NE(said.find("The backup has finished."), std::string::npos) << said;
    const std::string range = folder + "/open.mpg";
    ASSERT_TRUE(std::filesystem::exists(range));
    expectPictures(range, 100, 225, "the range of open GOPs");
    // The file's first GOP header: open (closed_gop clear, as the track's)
    // and marked broken, so that its leading B pictures, whose reference
    // lies before the file, are dropped by the decoder.
    const std::vector<uint8_t> gops = oxprog::trackStream(range);
    const std::vector<uint8_t> gopStart = {0, 0, 1, 0xB8};
    const auto header = std::search(gops.begin(), gops.end(), gopStart.begin(), gopStart.end());
    ASSERT_LE(header + 8, gops.end()) << "no GOP header in the file";
    const uint8_t flags = header[7];
    EXPECT_EQ(flags & 0x40, 0) << "closed_gop set";
    EXPECT_EQ(flags & 0x20, 0x20) << "the first GOP refers to the GOP before the file and is not marked broken";
    // The GOPs after it are the track's own, unmarked.
    const auto next = std::search(header + 4, gops.end(), gopStart.begin(), gopStart.end());
    ASSERT_LE(next + 8, gops.end());
    EXPECT_EQ(next[7] & 0x60, 0);
}

// A range that starts inside an open GOP, on its leading B pictures:
// 21:20:10 to 21:20:15, pictures 250 to 375, where picture 252 is the key
// picture of its GOP and 250 and 251 refer to the GOP before it. The file
// holds the GOP before too (marked broken as the file's first), so ffmpeg
// decodes every picture of the range, each the track's own, in order.
TEST_F(ProgramBackup, ARangeStartingInsideAGopHoldsEveryPictureOfTheRange)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({}, "testsrc2=size=720x576", "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    chooseTarget(folder + "/mid-gop.mpg");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StartTime", "Set start time", "21:20:10");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StopTime", "Set end time", "21:20:15");
    ASSERT_FALSE(HasFatalFailure());
    const std::string said = record();
    EXPECT_NE(said.find("The backup has finished."), std::string::npos) << said;
    const std::string range = folder + "/mid-gop.mpg";
    ASSERT_TRUE(std::filesystem::exists(range));
    expectPictures(range, 250, 375, "a range starting on leading B pictures");
}

// BAK -> splitting dialog (splitting on, 1 MB) -> DIR -> T1/T2 -> record, on
// the recorder's track in open GOPs, 720x576: the range (pictures 100 to
// 225, about 2.6 MB) goes into parts of at most 1 MB and one GOP; ffmpeg
// decodes each part's stream without an error, each picture one of the
// track's, and the parts together hold every picture of the range in order,
// a later part starting again with the earlier part's last picture only.
TEST_F(ProgramBackup, ARangeInPartsOfOneMegabyteHoldsEveryPicture)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({}, "testsrc2=size=720x576", "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string window = dialogs().open("Button SplitBackup", "Backup file splitting");
    ASSERT_FALSE(window.empty()) << run.app->output();
    ASSERT_EQ(focusWindow(run.x, window), 0);
    // The splitting box has the focus; the size follows it.
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool key --delay 80 space Tab ctrl+a type --delay 80 1"), 0);
    ASSERT_EQ(oxtest::runCommand(run.x + "xdotool key Return"), 0);
    ASSERT_TRUE(waitWindowsGone(run.x, "--onlyvisible --name 'Backup file splitting'"));
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    chooseTarget(folder + "/parts.mpg");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StartTime", "Set start time", "21:20:04");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StopTime", "Set end time", "21:20:09");
    ASSERT_FALSE(HasFatalFailure());
    screenUntil(run.display, home.file("backup-parts.png"), [](const QImage& s) { return !s.isNull(); });
    const std::string said = record();
    EXPECT_NE(said.find("The backup has finished."), std::string::npos) << said;
    EXPECT_NE(said.find("Backup: part 1 ends with the key and leading pictures"), std::string::npos) << said;

    const std::vector<std::string> track = pictureSums(stream);
    ASSERT_EQ(track.size(), 751u);
    // The largest GOP of the stream: from one GOP header to the next.
    int64_t largestGop = 0;
    {
        const std::vector<uint8_t> es = oxtest::readFile(stream);
        int64_t last = 0;
        for (size_t i = 0; i + 4 <= es.size(); ++i)
            if (i + 4 == es.size() || (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8)) {
                largestGop = std::max<int64_t>(largestGop, static_cast<int64_t>(i) - last);
                last = static_cast<int64_t>(i);
            }
    }
    std::vector<int> shown;
    int parts = 0;
    for (int n = 1; n < 20; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/parts_%04d.mpg", n);
        const std::string part = folder + name;
        if (!std::filesystem::exists(part))
            break;
        SCOPED_TRACE(part);
        ++parts;
        EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(part)), 1048576 + largestGop);
        const std::string copy = part + ".m2v";
        oxtest::writeFile(copy, trackStream(part));
        std::string errors;
        const std::vector<std::string> sums = pictureSums(copy, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_FALSE(sums.empty());
        for (size_t i = 0; i < sums.size(); ++i) {
            const auto at = std::find(track.begin(), track.end(), sums[i]);
            ASSERT_NE(at, track.end()) << "picture " << i << " is not the track's";
            const int index = static_cast<int>(at - track.begin());
            if (!shown.empty()) {
                EXPECT_TRUE(index == shown.back() + 1 || (i == 0 && index == shown.back()))
                    << index << " after " << shown.back();
            }
            shown.push_back(index);
        }
    }
    EXPECT_GE(parts, 3);
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.front(), 100);
    EXPECT_GE(shown.back(), 225);
    EXPECT_FALSE(std::filesystem::exists(folder + "/parts.mpg"));
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(home.file("backup-parts.png"), std::filesystem::path(keep) / "backup-parts.png",
                                   std::filesystem::copy_options::overwrite_existing);
}

// A backup of the colour bars' track: when it has finished, the split says
// so over the track's picture it showed before, not over its background.
TEST_F(ProgramBackup, TheEndOfABackupShowsOverTheLastPicture)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({}, "smptebars=size=352x288");
    ASSERT_FALSE(HasFatalFailure());
    Rect split0{};
    ASSERT_TRUE(waitForPlace(*run.app, "\nSplit 0", split0));
    const auto bars = [&](const QImage& s) { return barsIn(s, split0); };
    ASSERT_TRUE(bars(screenUntil(run.display, home.file("before-backup.png"), bars))) << "no picture of the track";
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    chooseTarget(folder + "/bars.mpg");
    ASSERT_FALSE(HasFatalFailure());
    setTime("Button StartTime", "Set start time", "21:20:04");
    ASSERT_FALSE(HasFatalFailure());
    const size_t endSet = run.app->output().size();
    setTime("Button StopTime", "Set end time", "21:20:06");
    ASSERT_FALSE(HasFatalFailure());
    // The split goes to the end time's picture (picture 1150 of the peer's
    // count): the backup starts once that picture stands, or a decoder
    // running late could show it after the backup's message, which a new
    // picture covers.
    ASSERT_TRUE(run.app->waitForOutput("MPEG: split 0 stands on picture 1150,", 20000, endSet))
        << run.app->output().substr(endSet);
    const size_t mark = run.app->output().size();
    const std::string said = record();
    ASSERT_NE(said.find("The backup has finished."), std::string::npos) << said;
    ASSERT_TRUE(run.app->waitForOutput("Split 0 shows: The backup has finished.", 20000, mark));
    const auto shows = [&](const QImage& s) { return textOverBars(s, split0); };
    const QImage shot = screenUntil(run.display, home.file("backup-finished.png"), shows);
    // Whether the bars or the text are missing, and what the program did.
    std::string seen;
    barsIn(shot, split0, &seen);
    const std::string since = run.app->output().substr(mark);
    EXPECT_TRUE(shows(shot)) << "the split shows no picture under the message (the bars' places show " << seen
                             << "); the trace since the backup's start ends:\n"
                             << since.substr(since.size() > 4000 ? since.size() - 4000 : 0);
}

// A recorder that refuses the GOPs from the 20th on as past the track's end,
// while its GOPs name the whole track: the backup of the whole track is
// short, and the split says it was aborted, never that it has finished.
TEST_F(ProgramBackup, ABackupTheRecorderCutsShortIsReportedAsAborted)
{
    if (std::string why; missingTools(why))
        OXTEST_MISSING() << why;
    oxtest::ScopedTimeZone utc("UTC");
    start({"--cut-from-gop", "20"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = home.file("evidence");
    std::filesystem::create_directories(folder);
    chooseTheWholeTrack(folder);
    ASSERT_FALSE(HasFatalFailure());
    const std::string said = record();
    EXPECT_NE(said.find("The backup was aborted because of an error!"), std::string::npos) << said;
    EXPECT_EQ(said.find("The backup has finished."), std::string::npos) << said;
    screenUntil(run.display, home.file("backup-cut.png"), [](const QImage& s) { return !s.isNull(); });
}

}  // namespace program_backup_test
