/*
 * Works out what a point or a drag means for search rectangles, without any window or stored
 * state. HitSearchRect finds a rectangle and handle, DragSearchRect moves or resizes from the
 * rectangle at the start of the drag, and SearchRectTooSmall judges a size. CameraAtCell
 * separately turns a point in the split grid into a camera index.
 */
#include "app/splits/SearchRectLogic.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "lib_communication/recorder/KestCommunicator.h"

namespace ox {

namespace {

constexpr int32_t kMinSearchRectParts = 3;

bool near(int32_t a, int32_t b)
{
    return std::abs(a - b) < kSearchRectTolerance;
}

// Handles run clockwise from the top left corner: 1, 3, 5 and 7 are corners, 2, 4, 6 and 8 edges,
// 0 the inside and -1 a miss. Edges are tested before the inside, so a point within the tolerance
// of an edge grabs that edge.
int32_t handleOf(const EditRect& r, int32_t x, int32_t y)
{
    const bool insideX = r.left < x && x < r.right;
    const bool insideY = r.top < y && y < r.bottom;
    if (near(x, r.left)) {
        if (near(y, r.top))
            return 1;
        if (near(y, r.bottom))
            return 7;
        return insideY ? 8 : -1;
    }
    if (near(x, r.right)) {
        if (near(y, r.top))
            return 3;
        if (near(y, r.bottom))
            return 5;
        return insideY ? 4 : -1;
    }
    if (near(y, r.top))
        return insideX ? 2 : -1;
    if (near(y, r.bottom))
        return insideX ? 6 : -1;
    return insideX && insideY ? 0 : -1;
}

void normalise(EditRect& r)
{
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
}

} // namespace

SearchRectHit HitSearchRect(const std::vector<EditRect>& rects, int32_t x, int32_t y)
{
    for (size_t i = 0; i < rects.size(); ++i) {
        const int32_t handle = handleOf(rects[i], x, y);
        if (handle >= 0)
            return {static_cast<int32_t>(i), handle};
    }
    return {};
}

EditRect DragSearchRect(const EditRect& start, int32_t handle, int32_t dx, int32_t dy, const EditRect& area)
{
    EditRect r = start;
    if (handle == 0) {
        // The shift is limited rather than the edges, which keeps the size. With left 10, right 50
        // and an area of 0 to 100, dx stays within -10 to 50. The inner max keeps the bounds
        // ordered when the rectangle is wider than the area.
        dx = std::clamp(dx, area.left - r.left, std::max(area.left - r.left, area.right - r.right));
        dy = std::clamp(dy, area.top - r.top, std::max(area.top - r.top, area.bottom - r.bottom));
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
        return r;
    }
    if (handle >= 1 && handle <= 3) {
        r.top = std::clamp(r.top + dy, area.top, area.bottom);
        normalise(r);
    }
    if (handle >= 5 && handle <= 7) {
        r.bottom = std::clamp(r.bottom + dy, area.top, area.bottom);
        normalise(r);
    }
    if (handle == 1 || handle == 7 || handle == 8) {
        r.left = std::clamp(r.left + dx, area.left, area.right);
        normalise(r);
    }
    if (handle >= 3 && handle <= 5) {
        r.right = std::clamp(r.right + dx, area.left, area.right);
        normalise(r);
    }
    return r;
}

bool SearchRectTooSmall(const EditRect& rect, int32_t areaWidth, int32_t areaHeight)
{
    if (areaWidth <= 0 || areaHeight <= 0)
        return false;
    const double w = static_cast<double>(rect.right - rect.left) / areaWidth;
    const double h = static_cast<double>(rect.bottom - rect.top) / areaHeight;
    return w < static_cast<double>(kMinSearchRectParts) /
                   CKestCommunicator::KORVANETH_SEARCH_RECT_WIDTH_DIVISOR &&
           h < static_cast<double>(kMinSearchRectParts) /
                   CKestCommunicator::KORVANETH_SEARCH_RECT_HEIGHT_DIVISOR;
}

int32_t CameraAtCell(int32_t state, int32_t gridSize, const std::string& splitConfig, int32_t cameras,
                     int32_t clientWidth, int32_t clientHeight, int32_t x, int32_t y)
{
    if (state != 3 || gridSize <= 1)
        return -1;
    const int32_t cellWidth = clientWidth / gridSize;
    const int32_t cellHeight = clientHeight / gridSize;
    if (cellWidth == 0 || cellHeight == 0 || x < 0 || y < 0)
        return -1;
    const int32_t col = x / cellWidth;
    const int32_t row = y / cellHeight;
    if (col >= gridSize || row >= gridSize)
        return -1;
    // In a 3 by 3 grid on 300 by 300 pixels, x 250 and y 120 give column 2, row 1 and cell 5.
    const int32_t cell = gridSize * row + col;
    if (cell >= static_cast<int32_t>(splitConfig.size()))
        return -1;
    const int ch = static_cast<unsigned char>(splitConfig[static_cast<size_t>(cell)]);
    if (ch < '1' || ch > 'H')
        return -1;
    // Characters '1' to 'H' map to 0 to 23, so 'A' is 16; the camera counts only if its bit in the
    // mask is set.
    const int32_t camera = ch - '1';
    return (cameras & (1 << camera)) ? camera : -1;
}

} // namespace ox
