/*
 * Converts search rectangles between picture fractions and grid cells, packs the cells into the
 * filter's bytes, and proposes and checks the time range of a search. The functions keep no state;
 * the caller passes the same row count to each step so that cells, filter data and the rectangle
 * written back agree.
 */
#include "Panel/Tabs/OxP03PicSearchGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ox {

namespace {

double unit(double v)
{
    // NaN is caught first because clamp would let it through, and converting it to an integer is
    // undefined.
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

// Widens an empty span to one cell: down, or up when it starts at 0.
void widen(int32_t& low, int32_t& high)
{
    if (low != high)
        return;
    if (low > 0)
        --low;
    else
        ++high;
}

void put32(std::vector<uint8_t>& out, int32_t v)
{
    // Shifting the unsigned value is well defined for negative numbers too. The lowest byte goes
    // out first, so 112 becomes 70 00 00 00 in hex.
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(u >> shift));
}

} // namespace

int32_t SearchGridRows(bool headerFlag)
{
    return headerFlag ? 61 : 59;
}

GridCells SearchRectCells(const SearchRect& rect, int32_t rows)
{
    constexpr double kHalfCell = 0.5 / kSearchGridColumns;
    GridCells c;
    c.left = static_cast<int32_t>(unit(rect.ltx) * kSearchGridColumns);
    c.top = static_cast<int32_t>(unit(rect.lty) * rows);
    // Left is cut down to its cell, while right is rounded to the nearest edge: 0.505 gives 56.56
    // + 0.5, so 57, and 1.0 gives 112.
    c.right = static_cast<int32_t>((unit(rect.rbx) + kHalfCell) * kSearchGridColumns);
    c.bottom = static_cast<int32_t>((unit(rect.rby) + kHalfCell) * rows);
    // A rectangle with both x values at 0.5 yields 56 and 56, which becomes 55 to 56; one at 0
    // becomes 0 to 1.
    widen(c.left, c.right);
    widen(c.top, c.bottom);
    return c;
}

SearchRect CellsToRect(const GridCells& cells, int32_t rows)
{
    return {static_cast<double>(cells.left) / kSearchGridColumns, static_cast<double>(cells.top) / rows,
            static_cast<double>(cells.right) / kSearchGridColumns, static_cast<double>(cells.bottom) / rows};
}

std::vector<uint8_t> SearchFilterData(const std::vector<GridCells>& cells, int32_t useCog, int32_t rows)
{
    std::vector<uint8_t> out;
    out.reserve(16 * cells.size() + 12);
    for (const GridCells& c : cells) {
        put32(out, c.left);
        put32(out, c.top);
        put32(out, c.right);
        put32(out, c.bottom);
    }
    put32(out, useCog == 0 ? 1 : 0);
    put32(out, kSearchGridColumns);
    put32(out, rows);
    return out;
}

SearchRange DefaultSearchRange(int64_t positionMs, int64_t rangeStart, int64_t rangeEnd)
{
    constexpr int64_t kDayMs = 86400000;
    // Positions near the 64-bit ends keep their day without overflow.
    const int64_t dayBefore = positionMs < INT64_MIN + kDayMs ? INT64_MIN : positionMs - kDayMs;
    const int64_t dayAfter = positionMs > INT64_MAX - kDayMs ? INT64_MAX : positionMs + kDayMs;
    // For tracks starting at 0 and a position of 43200000 (half a day), the start stays 0 and the
    // stop is at most 129600000. A position more than a day outside the tracks gives a start after
    // the stop, which CheckSearchRange reports.
    return {std::max(rangeStart, dayBefore), std::min(rangeEnd, dayAfter)};
}

SearchRangeCheck CheckSearchRange(int64_t start, int64_t stop, int64_t rangeStart, int64_t rangeEnd)
{
    if (start >= stop)
        return SearchRangeCheck::kStartNotBeforeStop;
    // Partial overlap is enough, and a range that merely touches an end of the tracks still
    // passes.
    if (start > rangeEnd || stop < rangeStart)
        return SearchRangeCheck::kOutsideTracks;
    return SearchRangeCheck::kOk;
}

} // namespace ox
