// The backup sub-panel in the real program on an X server: a user picks it
// with the main panel's BAK button while split 0 plays a recorder's track,
// and opens the splitting dialog from it (the program speaks English here).
#include "tests/app/ProgramFixture.h"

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
    {
        const std::string trace = oxtest::readFileString(log("run.txt"));
        std::string placed;
        Rect area{};
        ASSERT_TRUE(findPlace(trace, "Layout 1: split area", area, &placed)) << trace;
        ASSERT_TRUE(findPlace(placed, "Panel control ID_BUTTON_BACKUP", button)) << placed;
    }
    // The track is open once its slider shows.
    ASSERT_TRUE(app.waitForOutput("Panel control Slider Test at", 20000)) << app.output();
    ASSERT_EQ(clickAt(x, button), 0);
    ASSERT_TRUE(app.waitForOutput("Panel control Button SplitBackup at", 10000)) << app.output();
    Rect split{};
    ASSERT_TRUE(lastControl(app.output(), "Button SplitBackup", split));
    const std::string shot = home.file("backup.png");
    ASSERT_EQ(oxtest::runCommand(x + "import -window root " + shot), 0);

    // Its splitting button opens the splitting dialog.
    ASSERT_EQ(clickAt(x, split), 0);
    std::string window;
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool search --sync --name 'Backup file splitting' | head -1",
                                 &window),
              0);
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
    EXPECT_EQ(oxtest::runCommand(x + "timeout 20 sh -c 'while xdotool search --onlyvisible --name "
                                     "\"Backup file splitting\" >/dev/null; do :; done'"),
              0);
    endRun(app, *recorder, shot);
}
