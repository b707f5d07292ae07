// Program → Configuration in the real program on an X server, the user's
// way with the pointer: a change of language on the General page, after
// which the split's status page, the menus and the window title follow at
// once, in both directions; and the new-recorder wizard on the Recorder
// page, which takes the first click on "Next" after the name is typed.
#include "tests/app/ProgramFixture.h"

namespace program_configuration_test {

namespace {

using namespace oxprog;

// What the program shows in one language.
struct Shown {
    const char* language;      // as the language list names it
    const char* programMenu;   // the first menu's title
    const char* configuration; // its first item
    const char* sheet;         // the configuration's title
    const char* ready;         // the status page of an idle split
    const char* about;         // the "?" menu's items
    const char* onTop;
};

constexpr Shown kEnglish{"English", "Program", "Configuration...", "Configuration", "Ready", "&About Trevalis Pro...",
                         "Always on top"};
constexpr Shown kGerman{"Deutsch", "Programm", "Konfiguration...", "Konfiguration", "Bereit", "Inf&o ueber Trevalis Pro...",
                        "Immer im Vordergrund"};

class ProgramConfiguration : public Program {
protected:
    XProgram run;

    // The last place traced as "<prefix> at ..." after `from`.
    bool placeFrom(const std::string& prefix, size_t from, Rect& r) const
    {
        const std::string out = run.app->output();
        const size_t at = out.rfind(prefix + " at ");
        return at != std::string::npos && at >= from && findPlace(out, prefix, r, nullptr, at);
    }
    // Waits until "<prefix> at ..." is traced after `from`, then reads it.
    ::testing::AssertionResult waitPlace(const std::string& prefix, size_t from, Rect& r) const
    {
        if (!run.app->waitForOutput(prefix + " at ", 20000, from) || !run.app->waitForOutput("\n", 20000, from) ||
            !placeFrom(prefix, from, r))
            return ::testing::AssertionFailure() << "\"" << prefix << "\" not traced:\n"
                                                 << run.app->output().substr(from);
        return ::testing::AssertionSuccess();
    }
    // The pointer moved to the middle of `r`, pressed and released there.
    int click(const Rect& r) const
    {
        return oxtest::runCommand(run.x + "xdotool mousemove --sync " + std::to_string(r.x + r.w / 2) + " " +
                                  std::to_string(r.y + r.h / 2) + " mousedown 1 mouseup 1");
    }
    // Waits until the X server has window `id` under the pointer.
    bool waitPointerOver(const std::string& id) const
    {
        const auto end = Clock::now() + std::chrono::seconds(20) * oxtest::waitFactor();
        std::string out;
        do {
            out.clear();
            if (oxtest::runCommand(run.x + "xdotool getmouselocation --shell", &out) == 0 &&
                out.find("WINDOW=" + id + "\n") != std::string::npos)
                return true;
        } while (Clock::now() < end);
        return false;
    }
    // Opens menu `menu` of the menu bar and clicks its item `item`.
    void menuItem(const char* menu, const char* item)
    {
        Rect title{}, entry{};
        ASSERT_TRUE(placeFrom(std::string("Menu \"") + menu + "\"", 0, title)) << run.app->output();
        const size_t mark = run.app->output().size();
        ASSERT_EQ(click(title), 0);
        ASSERT_TRUE(waitPlace(std::string("Menu item \"") + item + "\"", mark, entry));
        ASSERT_EQ(click(entry), 0);
    }
    // The "?" menu opened and closed again: the trace of its items, once
    // its item `last` is traced (or 20 s passed).
    std::string helpMenuItems(const char* last)
    {
        Rect help{}, item{};
        EXPECT_TRUE(placeFrom("Menu \"?\"", 0, help));
        const size_t mark = run.app->output().size();
        EXPECT_EQ(click(help), 0);
        EXPECT_TRUE(waitPlace(std::string("Menu item \"") + last + "\"", mark, item));
        EXPECT_EQ(oxtest::runCommand(run.x + "xdotool key Escape"), 0);
        return run.app->output().substr(mark);
    }
    // Starts the program in English with its window at 0,0.
    void start()
    {
        if (const std::string missing = xServerToolMissing(); !missing.empty())
            OXTEST_MISSING() << missing;
        data = std::make_unique<oxtest::ScopedDataHome>();
        startOnAnXServer(run, data->path(), {"/wndtrace"}, "run.txt", "Logged in:", {{"LANG", "en_GB.UTF-8"}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.app->waitForOutput("Split 0 shows: Ready\n", 20000)) << run.app->output();
        std::string window;
        findMainWindow(run.x, window, true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run.app->waitForOutput("Menu \"Program\" at", 20000)) << run.app->output();
    }
    void end()
    {
        run.app->signal(SIGTERM);
        EXPECT_EQ(run.app->wait(20000), std::optional<int>(0)) << run.app->output();
    }
    std::unique_ptr<oxtest::ScopedDataHome> data;

    // From the language `from` shows to `to`, as a user changes it.
    void changeLanguage(const Shown& from, const Shown& to)
    {
        size_t mark = run.app->output().size();
        menuItem(from.programMenu, from.configuration);
        ASSERT_FALSE(HasFatalFailure());
        Rect combo{}, item{}, ok{};
        ASSERT_TRUE(waitPlace("Sheet combo language", mark, combo));
        ASSERT_TRUE(waitPlace("Sheet button ok", mark, ok));
        // On the screen before it is clicked.
        const std::string sheet =
            xdotoolFirstLine(run.x, std::string("xdotool search --sync --onlyvisible --name '^") + from.sheet + "$'");
        ASSERT_FALSE(sheet.empty());
        mark = run.app->output().size();
        ASSERT_EQ(click(combo), 0);
        ASSERT_TRUE(waitPlace(std::string("Sheet combo language item \"") + to.language + "\"", mark, item));
        ASSERT_EQ(click(item), 0);
        // The list took the click and closed, its grab of the pointer
        // released: the sheet is under the pointer again. A click on OK
        // before that goes to the list and only closes it.
        ASSERT_TRUE(waitPointerOver(sheet)) << "the list stays open";
        mark = run.app->output().size();
        ASSERT_EQ(click(ok), 0);
        // Every split's idle page says it again in the new language.
        ASSERT_TRUE(run.app->waitForOutput(std::string("Split 0 shows: ") + to.ready + "\n", 20000, mark))
            << run.app->output().substr(mark);
        ASSERT_TRUE(run.app->waitForOutput(std::string("Split 32 shows: ") + to.ready + "\n", 20000, mark))
            << run.app->output().substr(mark);
        Rect title{};
        ASSERT_TRUE(waitPlace(std::string("Menu \"") + to.programMenu + "\"", mark, title));
    }
};

TEST_F(ProgramConfiguration, AChangeOfLanguageAtRunTimeReachesTheSplitsAndMenusBothWays)
{
    start();
    if (IsSkipped() || HasFatalFailure())
        return;

    for (const auto& [from, to, shot] : {std::tuple{kEnglish, kGerman, "language2-german.png"},
                                         std::tuple{kGerman, kEnglish, "language2-english-again.png"}}) {
        SCOPED_TRACE(std::string(from.language) + " to " + to.language);
        changeLanguage(from, to);
        ASSERT_FALSE(HasFatalFailure());
        // Kept in OXLEN_KEEP_SCREENSHOTS when set.
        const QImage screen = screenUntil(run.display, log(shot), [](const QImage&) { return true; });
        ASSERT_FALSE(screen.isNull());
        const std::string help = helpMenuItems(to.onTop);
        EXPECT_NE(help.find(std::string("Menu item \"") + to.about + "\""), std::string::npos) << help;
        EXPECT_NE(help.find(std::string("Menu item \"") + to.onTop + "\""), std::string::npos) << help;
        EXPECT_EQ(help.find(std::string("Menu item \"") + from.onTop + "\""), std::string::npos) << help;
        // No menu comes or goes, and the program keeps its name.
        const std::string out = run.app->output();
        const size_t layout = out.rfind("Menu \"" + std::string(to.programMenu) + "\"");
        const std::string menus = out.substr(layout, out.find("Layout ", layout) - layout);
        EXPECT_EQ(menus.find("Menu \"Rekorder\""), std::string::npos) << menus;
        EXPECT_EQ(menus.find("Menu \"Recorder\""), std::string::npos) << menus;
        EXPECT_FALSE(xdotoolFirstLine(run.x, "xdotool search --name '^Trevalis Pro$'").empty());
    }
    end();
}

// Three wizards in a row, each: a click into the name, the name typed, one
// click on "Next" (pressed and released there), which shows the address
// page; the address typed there, "Cancel".
TEST_F(ProgramConfiguration, TheNewRecorderWizardTakesTheFirstClickOnNext)
{
    start();
    if (IsSkipped() || HasFatalFailure())
        return;
    menuItem(kEnglish.programMenu, kEnglish.configuration);
    ASSERT_FALSE(HasFatalFailure());
    Rect recorderTab{}, newButton{};
    ASSERT_TRUE(waitPlace("Sheet tab 2", 0, recorderTab));
    ASSERT_FALSE(
        xdotoolFirstLine(run.x, std::string("xdotool search --sync --onlyvisible --name '^") + kEnglish.sheet + "$'")
            .empty());
    size_t mark = run.app->output().size();
    ASSERT_EQ(click(recorderTab), 0);
    ASSERT_TRUE(waitPlace("Sheet button new", mark, newButton));
    for (const char* name : {"Halle", "Lager", "Tot"}) {
        SCOPED_TRACE(name);
        mark = run.app->output().size();
        ASSERT_EQ(click(newButton), 0);
        Rect next{}, cancel{};
        ASSERT_TRUE(waitPlace("Sheet button next", mark, next));
        ASSERT_TRUE(waitPlace("Sheet button cancel", mark, cancel));
        ASSERT_FALSE(
            xdotoolFirstLine(run.x, "xdotool search --sync --onlyvisible --name '^New recorder$'").empty());
        // The page's one field lies at its top, 384 pixels above "Next".
        const Rect field{next.x - 60, next.y - 384, 40, 22};
        ASSERT_EQ(click(field), 0);
        ASSERT_EQ(oxtest::runCommand(run.x + "xdotool type --delay 30 '" + name + "'"), 0);
        mark = run.app->output().size();
        ASSERT_EQ(click(next), 0);
        // The address page traces its buttons as it shows.
        Rect again{};
        ASSERT_TRUE(waitPlace("Sheet button next", mark, again)) << "the first click on Next was not taken";
        ASSERT_EQ(click(field), 0);
        ASSERT_EQ(oxtest::runCommand(run.x + "xdotool type --delay 30 127.0.0.9"), 0);
        ASSERT_EQ(click(cancel), 0);
        ASSERT_TRUE(waitWindowsGone(run.x, "--onlyvisible --name '^New recorder$'")) << "the wizard stays";
    }
    end();
}

} // namespace

} // namespace program_configuration_test
