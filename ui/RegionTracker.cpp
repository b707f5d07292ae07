/*
 * Works out where the eight handles of a rectangle lie, which part a point hits and how a drag
 * changes the rectangle. hitTest asks handle() for each square before it tries the interior, and
 * the code it returns tells drag which edges to move. drag keeps no state: it expects the
 * rectangle as it was at the press and the whole offset since then.
 */
#include "ui/RegionTracker.h"

#include <algorithm>
#include <utility>

namespace ox {

namespace {

bool inside(const RegionRect& r, int32_t x, int32_t y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

} // namespace

RegionRect CRegionTracker::handle(int hit) const
{
    const int32_t midX = (m_rect.left + m_rect.right) / 2;
    const int32_t midY = (m_rect.top + m_rect.bottom) / 2;
    int32_t x = 0, y = 0;
    switch (hit) {
    case kHitTopLeft: x = m_rect.left, y = m_rect.top; break;
    case kHitTopRight: x = m_rect.right, y = m_rect.top; break;
    case kHitBottomRight: x = m_rect.right, y = m_rect.bottom; break;
    case kHitBottomLeft: x = m_rect.left, y = m_rect.bottom; break;
    case kHitTop: x = midX, y = m_rect.top; break;
    case kHitRight: x = m_rect.right, y = midY; break;
    case kHitBottom: x = midX, y = m_rect.bottom; break;
    case kHitLeft: x = m_rect.left, y = midY; break;
    default: return RegionRect{};
    }
    // Integer division gives 3, which centres the square: a handle at x 50 spans 47 to 53, with an
    // exclusive right edge of 54.
    const int32_t half = kHandleSize / 2;
    return RegionRect{x - half, y - half, x - half + kHandleSize, y - half + kHandleSize, 0};
}

int CRegionTracker::hitTest(int32_t x, int32_t y) const
{
    if (empty())
        return kHitNothing;
    // Handles go first because they reach into the interior. Where squares overlap on a small
    // rectangle, the lower code wins, so corners come before sides.
    for (int hit = kHitTopLeft; hit <= kHitLeft; ++hit)
        if (inside(handle(hit), x, y))
            return hit;
    return inside(m_rect, x, y) ? kHitMiddle : kHitNothing;
}

RegionRect CRegionTracker::normalised(const RegionRect& rect)
{
    RegionRect r = rect;
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}

RegionRect CRegionTracker::drag(const RegionRect& start, int hit, int32_t dx, int32_t dy, const RegionRect& bounds)
{
    RegionRect r = start;
    if (hit == kHitMiddle) {
        // A rectangle larger than the bounds is cut to their size; otherwise the upper limit of
        // the clamp below would fall under the lower one.
        const int32_t w = std::min(r.right - r.left, bounds.right - bounds.left);
        const int32_t h = std::min(r.bottom - r.top, bounds.bottom - bounds.top);
        // Only the position is clamped, so the size survives: width 30 in bounds 0 to 100, moved
        // from 60 by 50, stops at left 70 and right 100.
        r.left = std::clamp(r.left + dx, bounds.left, bounds.right - w);
        r.top = std::clamp(r.top + dy, bounds.top, bounds.bottom - h);
        r.right = r.left + w;
        r.bottom = r.top + h;
        return r;
    }
    // A corner sets one horizontal and one vertical flag, a side handle just one.
    const bool left = hit == kHitTopLeft || hit == kHitBottomLeft || hit == kHitLeft;
    const bool right = hit == kHitTopRight || hit == kHitBottomRight || hit == kHitRight;
    const bool top = hit == kHitTopLeft || hit == kHitTopRight || hit == kHitTop;
    const bool bottom = hit == kHitBottomLeft || hit == kHitBottomRight || hit == kHitBottom;
    if (left)
        r.left += dx;
    if (right)
        r.right += dx;
    if (top)
        r.top += dy;
    if (bottom)
        r.bottom += dy;
    // An edge pulled past its opposite swaps with it: left 20, right 50 and dx 40 give 60 and 50,
    // then 50 and 60. Clamping afterwards keeps that order.
    r = normalised(r);
    r.left = std::clamp(r.left, bounds.left, bounds.right);
    r.right = std::clamp(r.right, bounds.left, bounds.right);
    r.top = std::clamp(r.top, bounds.top, bounds.bottom);
    r.bottom = std::clamp(r.bottom, bounds.top, bounds.bottom);
    return r;
}

} // namespace ox
