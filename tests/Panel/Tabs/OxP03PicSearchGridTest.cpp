// The picture search's grid: rectangles to cells at least one cell wide,
// coordinates out of 0..1 kept on the grid, and the filter bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Panel/Tabs/OxP03PicSearchGrid.h"

namespace ox_p03_pic_search_grid_test {

namespace {

using ox::GridCells;
using ox::SearchRect;

// Reads the 32-bit word with index word, counted in words and not in bytes. memcpy avoids an
// unaligned read. There is no bounds check, so a test has to confirm the size before calling this.
int32_t at(const std::vector<uint8_t>& bytes, size_t word)
{
    int32_t v;
    std::memcpy(&v, bytes.data() + 4 * word, 4);
    return v;
}

TEST(PicSearchGrid, RectanglesBecomeCellsAtLeastOneWide)
{
    // NaN compares false with everything, so limiting to 0..1 has to catch it explicitly; the
    // table expects it to end up as 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        // Edges are multiplied by 112 columns or by rows and the fraction is dropped: 0.25, 0.5,
        // 0.5, 0.75 on 59 rows give 28, 29.5, 56, 44.25 and so 28, 29, 56, 44.
        SearchRect rect;
        int32_t rows;
        GridCells cells;
    } cases[] = {
        {{0, 0, 0, 0}, 59, {0, 0, 1, 1}},          // empty at 0: grows right and down
        {{1, 1, 1, 1}, 59, {111, 58, 112, 59}},    // empty at the end: grows left and up
        {{0, 1, 0, 1}, 61, {0, 60, 1, 61}},
        {{0.25, 0.5, 0.5, 0.75}, 59, {28, 29, 56, 44}},
        {{0, 0, 1, 1}, 61, {0, 0, 112, 61}},
        // Out of 0..1 (or not a number) stays on the grid.
        {{-3, -0.5, 7, 1e300}, 59, {0, 0, 112, 59}},
        {{nan, nan, nan, nan}, 59, {0, 0, 1, 1}},
        {{2, 2, 2, 2}, 61, {111, 60, 112, 61}},
    };
    for (const auto& c : cases) {
        const GridCells got = ox::SearchRectCells(c.rect, c.rows);
        EXPECT_EQ(got.left, c.cells.left) << c.rect.ltx;
        EXPECT_EQ(got.top, c.cells.top) << c.rect.lty;
        EXPECT_EQ(got.right, c.cells.right) << c.rect.rbx;
        EXPECT_EQ(got.bottom, c.cells.bottom) << c.rect.rby;
        EXPECT_GE(got.left, 0);
        EXPECT_LE(got.right, ox::kSearchGridColumns);
        EXPECT_LE(got.bottom, c.rows);
    }
    // The way back divides by the same counts: right 1/112, top 58/59, bottom 59/59 = 1.
    const SearchRect back = ox::CellsToRect({0, 58, 1, 59}, 59);
    EXPECT_DOUBLE_EQ(back.rbx, 1.0 / 112);
    EXPECT_DOUBLE_EQ(back.lty, 58.0 / 59);
    EXPECT_DOUBLE_EQ(back.rby, 1.0);
}

TEST(PicSearchGrid, FilterDataHoldsTheRectanglesAndTheGrid)
{
    const struct {
        bool header;
        int32_t useCog;
        int32_t rows;
        // The flag is the inverse of useCog: 1 is written as 0, and 0 as 1.
        int32_t flag;
    } cases[] = {{false, 1, 59, 0}, {true, 1, 61, 0}, {false, 0, 59, 1}};
    for (const auto& c : cases) {
        const int32_t rows = ox::SearchGridRows(c.header);
        EXPECT_EQ(rows, c.rows);
        const std::vector<uint8_t> bytes = ox::SearchFilterData({{0, 0, 1, 1}, {28, 29, 56, 44}}, c.useCog, rows);
        // Two rectangles of four words and three closing words make 11 * 4 = 44 bytes. ASSERT ends
        // the test here on a wrong size, before at() could read past the end.
        ASSERT_EQ(bytes.size(), 44u);
        // The second rectangle fills words 4 to 7, so these two lines check its left and bottom
        // edges. The flag, the columns and the rows follow in words 8 to 10.
        EXPECT_EQ(at(bytes, 4), 28);
        EXPECT_EQ(at(bytes, 7), 44);
        EXPECT_EQ(at(bytes, 8), c.flag);
        EXPECT_EQ(at(bytes, 9), 112);
        EXPECT_EQ(at(bytes, 10), c.rows);
    }
    // Without rectangles the three closing words remain, 12 bytes.
    EXPECT_EQ(ox::SearchFilterData({}, 1, 59).size(), 12u);
    // Little-endian whatever the machine.
    const std::vector<uint8_t> one = ox::SearchFilterData({{0x01020304, 0, 0, 0}}, 1, 59);
    // Single bytes are compared because at() reads in the machine's own order and could not show
    // which byte comes first.
    EXPECT_EQ(one[0], 0x04);
    EXPECT_EQ(one[3], 0x01);
}

TEST(PicSearchRange, TheProposalIsTheTracksRangeWithinADayOfThePosition)
{
    constexpr int64_t kHour = 3600000, kDay = 24 * kHour;
    const int64_t first = 0, last = 19 * kDay; // 01.03. 00:00 to 20.03. 00:00
    const struct {
        // The start is limited only by first and the stop only by last. A position at INT64_MAX
        // therefore gives a start after the stop, and the day added or taken away must not
        // overflow.
        int64_t position, start, stop;
    } cases[] = {
        {11 * kDay + 10 * kHour, 10 * kDay + 10 * kHour, 12 * kDay + 10 * kHour}, // 12.03. 10:00
        {10 * kHour, first, kDay + 10 * kHour},                                    // near the start
        {last - kHour, last - kDay - kHour, last},                                 // near the end
        {INT64_MAX, INT64_MAX - kDay, last},
        {INT64_MIN, first, INT64_MIN + kDay},
    };
    for (const auto& c : cases) {
        const ox::SearchRange r = ox::DefaultSearchRange(c.position, first, last);
        EXPECT_EQ(r.start, c.start) << c.position;
        EXPECT_EQ(r.stop, c.stop) << c.position;
    }
}

TEST(PicSearchRange, StartBeforeStopAndTouchingTheTracks)
{
    using Check = ox::SearchRangeCheck;
    const struct {
        int64_t start, stop;
        Check result;
    } cases[] = {
        {10, 20, Check::kOk},        {20, 20, Check::kStartNotBeforeStop}, {30, 20, Check::kStartNotBeforeStop},
        {0, 10, Check::kOk},         {0, 9, Check::kOutsideTracks},        {100, 200, Check::kOk},
        {101, 200, Check::kOutsideTracks}, {-50, 500, Check::kOk},
    };
    // The tracks run from 10 to 100 and both ends count as touching: a stop of 10 or a start of
    // 100 passes, while 9 and 101 fall outside.
    for (const auto& c : cases)
        EXPECT_EQ(ox::CheckSearchRange(c.start, c.stop, 10, 100), c.result) << c.start << ".." << c.stop;
}

} // namespace

}  // namespace ox_p03_pic_search_grid_test
