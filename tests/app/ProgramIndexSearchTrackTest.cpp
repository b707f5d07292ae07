// Index search on the search track "Suche S" that the playback recorder
// peer streams through the stream extension (levels 17 and 20), in the real
// program on an X server: split 0 plays track 5, the panel's search button
// opens the tabs, the index tab's list button lists the two events the peer
// holds for that track, and a double click on one plays it. Runs longer
// than a unit test: it starts the program, Xvfb and the peer.
#include "tests/app/ProgramSearchSupport.h"

#include <cctype>
#include <sstream>

namespace program_index_search_track_test {

using namespace oxprog;

namespace {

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

    size_t mark = 0;
    Rect list{};
    openIndexList(app, x, mark, list);
    ASSERT_FALSE(HasFatalFailure());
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
    // One line of the peer's trace: "stream com 1100 ident <n> code 1100 … gop 1 ack 1".
    bool gopOneAcked = false;
    std::istringstream lines(said);
    for (std::string line; !gopOneAcked && std::getline(lines, line);) {
        const std::string head = "stream com 1100 ident ";
        const size_t at = line.find(head);
        if (at == std::string::npos)
            continue;
        size_t digits = at + head.size();
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        const size_t code = line.find(" code 1100 ", digits);
        gopOneAcked = digits > at + head.size() && code == digits &&
                      line.find(" gop 1 ack 1", code + 11) != std::string::npos;
    }
    EXPECT_TRUE(gopOneAcked) << said;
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

}  // namespace program_index_search_track_test
