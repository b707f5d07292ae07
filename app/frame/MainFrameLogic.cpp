/*
 * Computes the geometry of the frame, control panel, split area, host background and side list,
 * and decides which splits a rubber band selects. The functions work on plain integers and
 * rectangles and keep no state between calls, so they need no order. Right and bottom edges are
 * exclusive throughout: a width is right minus left. PlaceSideList builds on PlaceSideListBoxes,
 * handing it the size it has worked out, and the boxes come back relative to that area.
 */
#include "app/frame/MainFrameLogic.h"

#include "ui/FrameCommand.h"

#include <algorithm>

namespace ox {

void ClampWindowSize(int32_t& width, int32_t& height)
{
    width = std::max(width, kFrameMinWidth);
    height = std::max(height, kFrameMinHeight);
}

FrameRect ExternalWindowRect(const FrameRect& current, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             const FrameRect& screens, bool framed, bool* refused)
{
    const bool keepSize = cx == -1;
    // One bad side refuses both: a request for 800 x 0 keeps the current width and height. With cx
    // = -1, cy is not looked at.
    const bool badSize = !keepSize && (cx <= 0 || cy <= 0);
    if (refused)
        *refused = badSize;
    int64_t width = keepSize || badSize ? current.width() : cx;
    int64_t height = keepSize || badSize ? current.height() : cy;
    // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when its
    // bounds are reversed.
    width = std::clamp<int64_t>(width, 1, std::max(screens.width(), 1));
    height = std::clamp<int64_t>(height, 1, std::max(screens.height(), 1));
    if (framed) {
        // Raised after the cut, so a framed window can exceed a small screen: on 800 pixels a
        // width of 1200 is cut to 800, then raised to 1024.
        width = std::max<int64_t>(width, kFrameMinWidth);
        height = std::max<int64_t>(height, kFrameMinHeight);
    }
    // x = -1 keeps top as well as left, whatever y says.
    int64_t left = x == -1 ? current.left : x;
    int64_t top = x == -1 ? current.top : y;
    // Inside the area as far as the size lets it be; never left of or above it.
    left = std::max<int64_t>(std::min<int64_t>(left, screens.right - width), screens.left);
    // The max comes last so that the upper edge wins. On a screen from 0 to 1080, a top of 500
    // with height 800 moves to 280; with height 1200 the min gives -120 and the max returns 0.
    top = std::max<int64_t>(std::min<int64_t>(top, screens.bottom - height), screens.top);
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + width),
            static_cast<int32_t>(top + height)};
}

int32_t ControlPanelX(const FrameRect& client, int32_t panelWidth, bool dualHead)
{
    const int32_t sum = client.right + client.left;
    // A quarter of the sum is the middle of the left half for a client starting at 0. For 2560
    // that is 640: a panel of 1000 starts at 140, one of 1400 at 0.
    if (dualHead && client.width() >= kDualHeadMinClientWidth)
        return sum / 4 < panelWidth / 2 ? 0 : sum / 4 - panelWidth / 2;
    // Not limited to 0: a panel of 1280 in a client of 1024 starts at -128.
    return sum / 2 - panelWidth / 2;
}

FrameRect SplitArea(const FrameRect& client, bool splitFullScreen, bool splitOutside, const FrameRect& screen)
{
    // Takes precedence over full screen; the client is then ignored.
    if (splitOutside)
        return screen;
    FrameRect area = client;
    if (!splitFullScreen)
        area.bottom -= kSplitAreaBottomGap;
    return area;
}

// The update of kCmdLayoutUser checks the type it selects, 10.
const LayoutCommand kLayoutCommands[kLayoutCommandCount] = {
    {kCmdLayoutOne, 0, 0, "Einfacher Split"},  {kCmdLayoutFour, 1, 1, "Vierfacher Split"},
    {kCmdLayoutNine, 2, 2, "Neunfacher Split"}, {kCmdLayoutAsymA, 3, 3, "Asym. Split A"},
    {kCmdLayoutAsymB, 4, 4, "Asym. Split B"},  {kCmdLayoutAsymC, 5, 5, "Asym. Split C"},
    {kCmdLayoutAsymD, 6, 6, "Asym. Split D"},  {kCmdLayoutAsymE, 7, 7, "Asym. Split E"},
    {kCmdLayout32, 8, 8, "32 Split"},          {kCmdLayoutAsymF, 9, 9, "Asym. Split F"},
    {kCmdLayoutUser, 10, 10, "benutzerdef. Split"},
};

const LayoutCommand* FindLayoutCommand(int32_t id)
{
    // The result points into the constant table, so it stays valid and is not to be freed.
    for (const LayoutCommand& c : kLayoutCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

HostBackground PlaceHostBackground(int32_t clientWidth, int32_t clientHeight, bool dualHead, bool splitFullScreen,
                                   bool havePicture)
{
    HostBackground out;
    // The default result means colour alone. A client higher than the picture gets no picture, as
    // the strips only cover the sides.
    if (splitFullScreen || !havePicture || clientHeight > kBackgroundHeight)
        return out;
    int32_t x = 0;
    // With dual head the picture is centred in the left half but never starts below 0. Otherwise x
    // may be negative: a client of 1024 gives -128, cropping both sides, and needs no strips.
    if (dualHead)
        x = std::max((clientWidth / 2 - kBackgroundWidth) / 2, 0);
    else
        x = (clientWidth - kBackgroundWidth) / 2;
    out.picture = true;
    out.pictureX = x;
    if (x > 0)
        out.leftStrip = {0, 0, x, clientHeight};
    if (x + kBackgroundWidth < clientWidth)
        out.rightStrip = {x + kBackgroundWidth, 0, clientWidth, clientHeight};
    return out;
}

std::vector<BandSelection> SelectByBand(const FrameRect& band, const std::vector<SplitBox>& splits)
{
    // A band drawn up or to the left has its edges reversed; the copy is put in order first.
    FrameRect b = band;
    if (b.left > b.right)
        std::swap(b.left, b.right);
    if (b.top > b.bottom)
        std::swap(b.top, b.bottom);
    std::vector<BandSelection> out;
    // Both sides must be short for the band to be dropped, so one of 5 x 100 still selects.
    if (b.width() < kMinBandSize && b.height() < kMinBandSize)
        return out;
    for (const SplitBox& s : splits) {
        const bool touches = s.visible && s.rect.left < b.right && b.left < s.rect.right && s.rect.top < b.bottom
                             && b.top < s.rect.bottom;
        // The add flag is read before the push, so it is false for the first hit alone. The order
        // of `splits` decides which one that is.
        if (touches)
            out.push_back({!out.empty(), s.split});
    }
    return out;
}

} // namespace ox

namespace ox {

int32_t SideListRowCount(int32_t clientHeight, int32_t lineHeight)
{
    // Height 1024 with lines of 16 gives 754 / 20 = 37 rows; a client lower than the reserve gives
    // 0.
    return std::max((clientHeight - kSideListReservedHeight) / (lineHeight + kSideListRowGap), 0);
}

std::vector<SideListBox> PlaceSideListBoxes(int32_t width, int32_t height, int32_t lineHeight,
                                            const std::vector<int32_t>& textCounts)
{
    std::vector<SideListBox> boxes;
    int32_t y = kSideListRowGap;
    for (size_t i = 0; i < textCounts.size(); ++i) {
        // Three lines of 16 make a box of 3 * 20 + 4 = 64. The first then spans 4 to 68 and the
        // next starts at 72.
        const int32_t boxHeight = textCounts[i] * (lineHeight + kSideListRowGap) + kSideListRowGap;
        // Stops at the first box that does not fit, even if a later one is shorter, so the boxes
        // shown are an unbroken start of the list.
        if (y + boxHeight > height)
            break;
        boxes.push_back({i, {kSideListBoxLeft, y, width - kSideListBoxRightGap + kSideListBoxLeft, y + boxHeight}});
        y += boxHeight + kSideListRowGap;
    }
    return boxes;
}

SideListLayout PlaceSideList(int32_t clientWidth, int32_t clientHeight, int32_t rightEdge, int32_t lineHeight,
                             const std::vector<int32_t>& textCounts)
{
    SideListLayout out;
    // The minimum holds even without room in the client: with 1300 and a right edge of 1280 the
    // area runs from 1290 to 1490.
    const int32_t width = std::max(clientWidth - rightEdge, kSideListMinWidth);
    const int32_t height = std::max(clientHeight - kSideListBottomGap, 0);
    out.area = {rightEdge + kSideListOffsetX, kSideListOffsetY, rightEdge + kSideListOffsetX + width,
                kSideListOffsetY + height};
    out.boxes = PlaceSideListBoxes(width, height, lineHeight, textCounts);
    return out;
}

} // namespace ox
