// The dialogs of the "Program" menu in the real program on an X server, each
// opened from the menu as a user does: the configuration, the user
// management and the event log open whole on the screen. With
// OXLEN_KEEP_SCREENSHOTS their pictures are kept; OXLEN_XVFB_SIZE gives
// the screen size to look at them in.
#include "tests/app/ProgramFixture.h"

#include <set>

namespace program_windows_test {

using namespace ox;
using namespace oxprog;

TEST_F(Program, ProgramMenuDialogsOpenWholeOnTheScreen)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    oxtest::ScopedDataHome data;
    std::string display;
    const auto more = programEnv(data.path(), true, display);
    ASSERT_FALSE(display.empty()) << oxtest::readFileString(log("xvfb.txt"));
    const std::string x = "DISPLAY=" + display + " ";
    Child app({programPath(), "/wndtrace"}, more, log("menu-dialogs.txt"));
    ASSERT_TRUE(app.waitForOutput("Start-up step 37", 20000)) << app.output();
    const std::string window = xdotoolFirstLine(x, "xdotool search --sync --name 'Trevalis Pro'");
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(oxtest::runCommand(x + "xdotool windowmove --sync " + window + " 0 0"), 0);
    std::string screen;
    ASSERT_EQ(oxtest::runCommand(x + "xdotool getdisplaygeometry", &screen), 0);
    int screenW = 0, screenH = 0;
    ASSERT_EQ(std::sscanf(screen.c_str(), "%d %d", &screenW, &screenH), 2) << screen;

    // Polls `done` every 50 ms for at most 30 s.
    const auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 600; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // Only the program shows windows on this display; its menus and dialogs
    // are windows of the screen's own.
    const auto shownWindows = [&] {
        std::set<std::string> ids;
        for (const std::string& id : findWindows(x, "--maxdepth 1 --onlyvisible --name '.*'"))
            ids.insert(id);
        return ids;
    };
    // The menu's entries in order: Configuration, User management, Virtual
    // tour, Event log.
    const struct {
        int downs;
        const char* title;
        const char* shot;
    } dialogs[] = {
        {1, "Configuration", "menu-configuration.png"},
        {2, "User management", "menu-users.png"},
        {4, "Log", "menu-eventlog.png"},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.title);
        // "Program" is the first title of the menu bar at the window's top
        // left; its menu is a window of its own once it shows.
        const auto before = shownWindows();
        ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove 25 10 click 1"), 0);
        ASSERT_TRUE(until([&] {
            const auto now = shownWindows();
            return std::any_of(now.begin(), now.end(), [&](const std::string& id) { return before.count(id) == 0; });
        })) << "the Program menu did not open";
        std::string keys;
        for (int i = 0; i < d.downs; ++i)
            keys += " Down";
        ASSERT_EQ(oxtest::runCommand(x + "xdotool key" + keys + " Return"), 0);
        const std::string dialog = xdotoolFirstLine(x, std::string("xdotool search --sync --name '^") + d.title + "$'");
        ASSERT_FALSE(dialog.empty()) << app.output();
        std::string geometry;
        ASSERT_EQ(oxtest::runCommand(x + "xdotool getwindowgeometry --shell " + dialog, &geometry), 0);
        std::map<std::string, int> g;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        EXPECT_TRUE(g["X"] >= 0 && g["Y"] >= 0 && g["WIDTH"] > 0 && g["X"] + g["WIDTH"] <= screenW &&
                    g["Y"] + g["HEIGHT"] <= screenH)
            << "the dialog lies at " << g["X"] << "," << g["Y"] << " " << g["WIDTH"] << "x" << g["HEIGHT"] << " on "
            << screenW << "x" << screenH;
        screenUntil(display, home.file(d.shot), [](const QImage& shot) { return !shot.isNull(); });
        // Escape ends each; an unchanged configuration closes without asking.
        ASSERT_EQ(focusWindow(x, dialog, " key Escape"), 0);
        ASSERT_TRUE(waitWindowsGone(x, "--maxdepth 1 --onlyvisible --name '^" + std::string(d.title) + "$'"))
            << "the dialog did not close";
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(20000), std::optional<int>(0)) << app.output();
}

}  // namespace program_windows_test
