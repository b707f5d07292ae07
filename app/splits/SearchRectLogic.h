// Geometry of the search rectangles a split edits with the mouse, and the
// camera cell under a point of a Zentrix multi-camera view. No toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ox {

// Edges in window pixels; right and bottom are the last pixel's edge
// coordinates as the split converts them.
struct EditRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const EditRect&) const = default;
};

// Pixels within which an edge is hit (strictly).
constexpr int32_t kSearchRectTolerance = 3;

struct SearchRectHit {
    int32_t index = -1;  // rectangle in list order, -1 none
    int32_t handle = -1; // 0 move, 1-8 clockwise from the top-left corner
};
// The first rectangle whose edge, corner or inside is at (x, y).
SearchRectHit HitSearchRect(const std::vector<EditRect>& rects, int32_t x, int32_t y);

// The drag rectangle moved by (dx, dy) at the handle, kept inside the area
// and normalised after each edge.
EditRect DragSearchRect(const EditRect& start, int32_t handle, int32_t dx, int32_t dy, const EditRect& area);

// A rectangle released this small is deleted: narrower than minWidthParts
// parts of minWidthDivisor of the area's width and lower than the same for
// the height. False for an empty area.
bool SearchRectTooSmall(const EditRect& rect, int32_t areaWidth, int32_t areaHeight);

// The camera of the cell under (x, y), -1 when there is none: only for a
// Zentrix split ("State" 3) whose grid size is above 1, a cell character "1"
// to "H" within the configuration and the camera's bit in "Cameras".
int32_t CameraAtCell(int32_t state, int32_t gridSize, const std::string& splitConfig, int32_t cameras,
                     int32_t clientWidth, int32_t clientHeight, int32_t x, int32_t y);

} // namespace ox
