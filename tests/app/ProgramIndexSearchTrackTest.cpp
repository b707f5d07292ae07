// Index search on the search track "Suche S" that the playback recorder
// peer streams through the stream extension (levels 17 and 20), in the real
// program on an X server: split 0 plays track 5, the panel's search button
// opens the tabs, the index tab's list button lists the two events the peer
// holds for that track, and a double click on one plays it. Runs longer
// than a unit test: it starts the program, Xvfb and the peer.
#include "tests/app/ProgramFixture.h"

#include <regex>

using namespace oxprog;

namespace {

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

// Bands of the selection colour at the left edge inside the rectangle.
int selectedRows(const QImage& shot, const Rect& r)
{
    int bands = 0;
    bool inBand = false;
    for (int y = r.y + 2; y < r.y + r.h - 2 && y < shot.height(); ++y) {
        const QRgb p = shot.pixel(r.x + 4, y);
        const bool selected = qBlue(p) > 150 && qRed(p) < 100;
        if (selected && !inBand)
            ++bands;
        inBand = selected;
    }
    return bands;
}

// Rows shown: dark text on the list's face and the selected row.
int rows(const QImage& shot, const Rect& r)
{
    return textLines(shot, r) + selectedRows(shot, r);
}

// Height of a row of the index list.
constexpr int kRowHeight = 17;

// The peer's protocol version: the stream extension's list form (17) and
// its binary form (20).
class ProgramIndexSearchTrack : public Program, public testing::WithParamInterface<const char*> {};

TEST_P(ProgramIndexSearchTrack, ListsAndPlaysTheEventsOfTheStreamedSearchTrack)
{
    if (const std::string missing = xServerToolMissing(); !missing.empty())
        OXTEST_MISSING() << missing;
    const std::string bars = home.file("bars.m2v");
    ASSERT_TRUE(makeBars(bars));
    PlayingRun run;
    playOnAnXServer(run, 5, {"--stream-extension", "--all-searches", "--version", GetParam(), "--stream-file", bars},
                    "index-track.txt");
    ASSERT_FALSE(HasFatalFailure());
    Child& app = *run.app;
    Child& recorder = *run.recorder;
    const std::string& display = run.display;
    const std::string& x = run.x;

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

    Rect header{};
    ASSERT_TRUE(placeAfter(app, "Tab COxP03TabCtrlSearch 2", mark, header));
    mark = app.output().size();
    ASSERT_EQ(clickAt(x, header), 0);
    Rect listButton{}, list{};
    ASSERT_TRUE(placeAfter(app, "Panel control ID_BUTTON_LIST", mark, listButton)) << app.output();
    ASSERT_TRUE(placeAfter(app, "Panel control index list", mark, list)) << app.output();
    ASSERT_EQ(clickAt(x, listButton), 0);
    ASSERT_TRUE(app.waitForOutput("Request_GetIdxList/Eventlist) removed", 20000, mark)) << app.output().substr(mark);
    const std::string listShot = home.file("index-track-list.png");
    const QImage listed = screenUntil(display, listShot, [&](const QImage& s) { return rows(s, list) >= 2; });
    // The peer's two events: the first row, at the track position, selected.
    EXPECT_EQ(rows(listed, list), 2) << "the event list did not arrive";
    EXPECT_EQ(selectedRows(listed, list), 1);


    // A double click on the second row plays its event: a filter from the
    // event's time and the first GOP after it, which the peer answers with
    // GOP 1, the one that holds the event's picture.
    mark = app.output().size();
    const std::string row = std::to_string(list.x + 60) + " " + std::to_string(list.y + 2 + kRowHeight * 3 / 2);
    ASSERT_EQ(oxtest::runCommand(x + "xdotool mousemove --sync " + row + " click --repeat 2 --delay 80 1"), 0);
    EXPECT_TRUE(app.waitForOutput("Send : T( 2) Cmd(1100)", 20000, mark)) << app.output().substr(mark);
    const std::string playShot = home.file("index-track-played.png");
    screenUntil(display, playShot, [](const QImage& s) { return !s.isNull(); });
    endRun(app, recorder, listShot);
    const std::string said = recorder.output();
    EXPECT_TRUE(std::regex_search(said, std::regex("stream com 1100 ident [0-9]+ code 1100 .* gop 1 ack 1")))
        << said;
    std::error_code ignored;
    if (const char* keep = std::getenv("OXLEN_KEEP_SCREENSHOTS"))
        std::filesystem::copy_file(playShot, std::filesystem::path(keep) / std::filesystem::path(playShot).filename(),
                                   std::filesystem::copy_options::overwrite_existing, ignored);
}

INSTANTIATE_TEST_SUITE_P(Levels, ProgramIndexSearchTrack, testing::Values("3.7.17", "3.7.20"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string("Level") + (info.param + 4);
                         });

} // namespace
