// The picture search's grid filter: search rectangles (fractions of the
// picture) turned into cells of the recorder's 112-column grid and the
// filter bytes that carry them with the centre-of-gravity choice and the
// grid size.
#pragma once

#include <cstdint>
#include <vector>

namespace ox {

struct SearchRect {
    double ltx = 0, lty = 0, rbx = 0, rby = 0;
};

struct GridCells {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr int32_t kSearchGridColumns = 112;
// Rows of the grid: 61 when the shown picture carries the header flag.
int32_t SearchGridRows(bool headerFlag);
// The cells of a rectangle, at least one column and one row wide;
// coordinates are limited to 0..1 first.
GridCells SearchRectCells(const SearchRect& rect, int32_t rows);
// The rectangle of the cells as fractions, as written back to the tree.
SearchRect CellsToRect(const GridCells& cells, int32_t rows);
// 16 bytes per rectangle (left, top, right, bottom), then 1 when useCOG
// is 0 else 0, the columns and the rows; little-endian 32-bit integers.
std::vector<uint8_t> SearchFilterData(const std::vector<GridCells>& cells, int32_t useCog, int32_t rows);

// The proposed search range: the tracks' range, but at most one day before
// and after the position (ms).
struct SearchRange {
    int64_t start = 0, stop = 0;
};
SearchRange DefaultSearchRange(int64_t positionMs, int64_t rangeStart, int64_t rangeEnd);

enum class SearchRangeCheck { kOk, kStartNotBeforeStop, kOutsideTracks };
// Whether a search from start to stop may run on tracks from rangeStart to
// rangeEnd.
SearchRangeCheck CheckSearchRange(int64_t start, int64_t stop, int64_t rangeStart, int64_t rangeEnd);

} // namespace ox
