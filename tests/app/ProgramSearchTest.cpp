// The search tabs in the real program on an X server: split 0 plays track 1
// "Alarm" of the playback recorder peer; the panel's search button opens the
// tabs, the index tab lists the track's events with their type names, and
// the picture search tab proposes the day around the position and asks
// about the camera filter when its list button starts a search.
#include "tests/app/ProgramSearchSupport.h"

namespace program_search_test {

using namespace oxprog;

namespace {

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

    // STOP, SEARCH, the index tab: the list button asks split 0 for its event list.
    size_t mark = 0;
    Rect list{};
    openIndexList(app, x, mark, list);
    ASSERT_FALSE(HasFatalFailure());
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
    const std::string box = waitForWindow(x, "--name '^Information$'");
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

}  // namespace program_search_test
