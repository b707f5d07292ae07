// The rules of the region selector's tracker, free of the toolkit: the nine
// hit codes of a rectangle with its handles, and what dragging a handle or the
// middle does to the rectangle.
#pragma once

#include <cstdint>

#include "render/picture/RegionRaster.h"

namespace ox {

enum TrackerHit : int {
    kHitNothing = -1,
    kHitTopLeft = 0,
    kHitTopRight = 1,
    kHitBottomRight = 2,
    kHitBottomLeft = 3,
    kHitTop = 4,
    kHitRight = 5,
    kHitBottom = 6,
    kHitLeft = 7,
    kHitMiddle = 8,
};

// Rectangles here have exclusive right and bottom edges.
class CRegionTracker {
public:
    static constexpr int32_t kHandleSize = 7;

    void setRect(const RegionRect& rect) { m_rect = rect; }
    void clear() { m_rect = RegionRect{}; }
    bool empty() const { return m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top; }
    const RegionRect& rect() const { return m_rect; }

    // The handle or part under the point; kHitNothing outside (and always for
    // an empty tracker).
    int hitTest(int32_t x, int32_t y) const;
    // The square of one handle (0-7).
    RegionRect handle(int hit) const;

    // start dragged by (dx, dy) at the hit part: the middle moves it, a handle
    // moves its edges. The result is normalised and inside bounds.
    static RegionRect drag(const RegionRect& start, int hit, int32_t dx, int32_t dy, const RegionRect& bounds);
    // Swaps edges so that left <= right and top <= bottom.
    static RegionRect normalised(const RegionRect& rect);

private:
    RegionRect m_rect;
};

} // namespace ox
