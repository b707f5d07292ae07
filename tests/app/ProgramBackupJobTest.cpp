// The real program on an X server against the management-server peer, which
// announces one automatic backup application with two jobs and three
// results: the hot key of "Autobackup konfigurieren" opens the backup window
// over them, and a right click into its timeline leads to the job editor.
#include "tests/app/ProgramFixture.h"

#include "core/data/TimeStamp.h"
#include "peers/mgmt-server/BackupInstance.h"

namespace oxprog {
namespace program_backup_job_test {
namespace {

// The management-server peer, its tree mirror and the backup application's
// data it mirrors.
struct BackupRun {
    oxpeer::MgmtServerPeer peer;
    oxpeer::TreeMirror mirror{peer};
    oxpeer::BackupInstance instance;
};

TEST_F(Program, AutomaticBackupWindowFromItsHotKeyOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    BackupRun run;
    const int64_t day = 86400000;
    const int64_t now = NowMs();
    run.instance.jobs = {{1001, "Lager", 5, now - 2 * day, day, now + day / 2, "/srv/backup/tor.trk"},
                         {1002, "Buero", 1, now + 3 * day / 24, 0, now + 3 * day / 24, "/srv/backup/flur.trk"}};
    run.instance.results = {{1001, now - 2 * day, now - 2 * day + day / 24, 0, "/srv/backup/tor.trk"},
                            {1001, now - day, now - day + day / 24, 2, "/srv/backup/tor.trk"},
                            {999, now - day / 4, now - day / 6, 0, "/srv/backup/alt.trk"}};
    run.mirror.setClassContents("OxlenAutoBackup", run.instance.mappings());
    ASSERT_TRUE(run.peer.start()) << run.peer.lastError();

    oxtest::ScopedDataHome data;
    saveSettings([](COxlenApp&) {
        // Group 0: the program menu's commands.
        ASSERT_TRUE(CHotKeyTable::instance().SetKey(0, 226, 0x77 /* F8 */, 0));
        CHotKeyTable::instance().Save();
    });
    ASSERT_FALSE(HasFatalFailure());
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace", "/server:127.0.0.1." + std::to_string(run.peer.port())}, more,
              log("autobackup.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    ASSERT_TRUE(run.peer.waitForCommand(22, 20000)) << app.output();
    run.peer.sendFrame(23, oxpeer::treemsg::applications("OxlenAutoBackup", {"backup-1"}));
    // The last key of the last result is mapped last.
    char last[32];
    std::snprintf(last, sizeof last, "%016llx",
                  static_cast<unsigned long long>(run.instance.keyId(true, 2, "Filename")));
    ASSERT_TRUE(app.waitForOutput(std::string("registered as ") + last, 20000)) << app.output();

    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(focusWindow(x, window, " key F8"), 0);
    const std::string dialog = xdotoolFirstLine(x, "xdotool search --sync --name '^Auto Backup$'");
    ASSERT_FALSE(dialog.empty()) << app.output();
    screenUntil(display, home.file("autobackup.png"), [](const QImage& shot) { return !shot.isNull(); });
    // A right click into the timeline offers the commands; the first makes
    // a new job in the job editor.
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool mousemove --window " + dialog +
                                 " 300 110 click 3 sleep 0.3 key Down Return"),
              0);
    const std::string editor = xdotoolFirstLine(x, "xdotool search --sync --name '^Create new job$'");
    ASSERT_FALSE(editor.empty()) << app.output();
    screenUntil(display, home.file("backupjob.png"), [](const QImage& shot) { return !shot.isNull(); });
    ASSERT_EQ(focusWindow(x, editor, " key Escape"), 0);
    ASSERT_EQ(focusWindow(x, dialog, " key Escape"), 0);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        for (const char* shot : {"autobackup.png", "backupjob.png"})
            std::filesystem::copy_file(home.file(shot), std::filesystem::path(keep) / shot,
                                       std::filesystem::copy_options::overwrite_existing);
}

} // namespace
}  // namespace program_backup_job_test
} // namespace oxprog
