// The search tabs in the real program on an X server: split 0 plays track 1
// "Alarm" of the playback recorder peer; the panel's search button opens the
// tabs, the index tab lists the track's events with their type names, and
// the picture search tab proposes the day around the position and asks
// about the camera filter when its list button starts a search.
#include "tests/app/ProgramFixture.h"

using namespace oxprog;

namespace {

// The place traced as "<prefix> at ..." after position `from`.
bool placeAfter(const Child& child, const std::string& prefix, size_t from, Rect& r)
{
    size_t at = 0;
    return child.waitForOutput(prefix + " at ", 10000, from, &at) && findPlace(child.output(), prefix, r, nullptr, at);
}

// Lines of dark text inside the rectangle's border, left of its scroll bar.
int textLines(const QImage& shot, const Rect& r)
{
    int lines = 0;
    bool inLine = false;
    for (int y = r.y + 2; y < r.y + r.h - 2 && y < shot.height(); ++y) {
        bool dark = false;
        for (int x = r.x + 2; x < r.x + r.w - 20 && x < shot.width() && !dark; ++x)
            dark = qGray(shot.pixel(x, y)) < 80;
        if (dark && !inLine)
            ++lines;
        inLine = dark;
    }
    return lines;
}

class ProgramSearch : public Program {};

TEST_F(ProgramSearch, IndexAndPictureSearchTabsOnAnXServer)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    PlayingRun run;
    playOnAnXServer(run, 1, {"--all-searches"}, "search.txt");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    Child& recorder = *run.recorder;
    const std::string& display = run.display;
    const std::string& x = run.x;

    // STOP, then SEARCH until the search tabs show their headers.
    Rect stop{}, search{};
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_STOP", stop)) << app.output();
    ASSERT_TRUE(lastControl(app.output(), "ID_BUTTON_SEARCH", search)) << app.output();
    size_t mark = 0;
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
        mark = app.output().size();
        ASSERT_EQ(clickAt(x, stop), 0);
        ASSERT_EQ(clickAt(x, search), 0);
        shown = app.waitForOutput("Tab COxP03TabCtrlSearch 2 at ", 4000, mark);
    }
    ASSERT_TRUE(shown) << app.output();

    // The index tab: the list button asks split 0 for its event list.
    Rect header{};
    ASSERT_TRUE(placeAfter(app, "Tab COxP03TabCtrlSearch 2", mark, header));
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, header), 0);
    Rect listButton{}, list{};
    ASSERT_TRUE(placeAfter(app, "Panel control ID_BUTTON_LIST", mark, listButton)) << app.output();
    ASSERT_TRUE(placeAfter(app, "Panel control index list", mark, list)) << app.output();
    ASSERT_EQ(clickAt(x, listButton), 0);
    const std::string indexShot = home.file("index-tab.png");
    const QImage index = screenUntil(display, indexShot, [&](const QImage& shot) { return textLines(shot, list) >= 3; });
    // Four events; the row at the track position is selected (light on dark).
    EXPECT_GE(textLines(index, list), 3) << "the event list did not arrive";

    // The picture search tab.
    Rect pictureHeader{};
    ASSERT_TRUE(placeAfter(app, "Tab COxP03TabCtrlSearch 4", 0, pictureHeader));
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, pictureHeader), 0);
    Rect searchButton{};
    ASSERT_TRUE(placeAfter(app, "Panel control Goto List Index", mark, searchButton)) << app.output().substr(mark);
    Rect results{};
    ASSERT_TRUE(placeAfter(app, "Panel control result list", mark, results)) << app.output();
    const std::string pageShot = home.file("picture-search-tab.png");
    screenUntil(display, pageShot, [&](const QImage& shot) {
        // The disabled, empty result list is drawn.
        return !shot.isNull() && textLines(shot, results) == 0;
    });
    ASSERT_EQ(clickAt(x, searchButton), 0);
    // The split's camera filter (0) lacks the shown camera: the search asks.
    std::string box;
    ASSERT_EQ(oxtest::runCommand(x + "timeout 20 xdotool search --sync --name '^Information$' | head -1", &box), 0);
    box.erase(box.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(box.empty());
    const std::string questionShot = home.file("picture-search-question.png");
    screenUntil(display, questionShot, [](const QImage& shot) { return !shot.isNull(); });
    endRun(app, recorder, indexShot);
    std::error_code ignored;
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        for (const std::string& shot : {pageShot, questionShot})
            std::filesystem::copy_file(shot, std::filesystem::path(keep) / std::filesystem::path(shot).filename(),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
}

} // namespace
