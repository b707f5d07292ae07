// The rules of the main frame and its host window, free of widgets: window
// size limits, where the control panel and the split area go, the layout
// commands and their check marks, the host's background picture and the
// rubber-band selection.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class COptionParser;

namespace ox {

struct FrameRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const FrameRect&) const = default;
};

constexpr int32_t kFrameMinWidth = 1024;
constexpr int32_t kFrameMinHeight = 200;
constexpr int32_t kPanelHeightAboveBottom = 200;
constexpr int32_t kSplitAreaBottomGap = 210;
constexpr int32_t kDualHeadMinClientWidth = 2 * 1024 - 20;

// The pause of a preset's application in ms: 0 without the option
// "PresetDelay", its value, or 250 for a value of 0 or less.
int PresetPauseMs(COptionParser& options);

// Raises a window size to the frame's minimum.
void ClampWindowSize(int32_t& width, int32_t& height);

// The frame's rectangle for a window mode another process asks for:
// x = -1 keeps the position, cx = -1 keeps the size; any other size of 0 or
// less is refused (the size is kept). The size is cut to the screens' area
// and then, framed, raised to the minimum; the position keeps the window
// inside that area. `refused` tells a refused size.
FrameRect ExternalWindowRect(const FrameRect& current, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             const FrameRect& screens, bool framed, bool* refused = nullptr);

// Left edge of the control panel (its top is client bottom - 200): centred
// in the client, or in its left half with dual head on a client at least
// 2028 wide.
int32_t ControlPanelX(const FrameRect& client, int32_t panelWidth, bool dualHead);

// The rectangle the splits are placed in: the client, 210 shorter unless
// split full screen; with "SplitOutside" the screen's rectangle.
FrameRect SplitArea(const FrameRect& client, bool splitFullScreen, bool splitOutside, const FrameRect& screen);

// Layout commands of the tool bar, the menu and the hot keys.
struct LayoutCommand {
    int32_t id;
    int type;           // the layout type the command applies
    int checkedType;    // the layout type whose command shows the check mark
    const char* name;   // the hot-key name, German
};
constexpr int kLayoutCommandCount = 11;
extern const LayoutCommand kLayoutCommands[kLayoutCommandCount];
// The layout command of an id, or null.
const LayoutCommand* FindLayoutCommand(int32_t id);

// The host window's background: the 1280 x 1024 picture at pictureX, with
// the strips left and right of it in the background colour; or the colour
// alone.
struct HostBackground {
    bool picture = false;
    int32_t pictureX = 0;
    FrameRect leftStrip, rightStrip; // empty when not needed
};
constexpr int32_t kBackgroundWidth = 1280;
constexpr int32_t kBackgroundHeight = 1024;
HostBackground PlaceHostBackground(int32_t clientWidth, int32_t clientHeight, bool dualHead, bool splitFullScreen,
                                   bool havePicture);

// A rubber band selects the shown splits it touches: the first alone, the
// others added. A band below 20 x 20 selects nothing.
struct BandSelection {
    bool add;      // wParam of the selection message
    int32_t split; // lParam
};
struct SplitBox {
    int32_t split;
    FrameRect rect; // in host coordinates
    bool visible;
};
constexpr int32_t kMinBandSize = 20;
std::vector<BandSelection> SelectByBand(const FrameRect& band, const std::vector<SplitBox>& splits);

} // namespace ox

namespace ox {

// The dual-head side list right of the splits: its area in the host window
// and one box per event-list entry, from the top, as many as fit.
constexpr int32_t kSideListMinWidth = 200;
constexpr int32_t kSideListBottomGap = 200;
constexpr int32_t kSideListRowGap = 4;
constexpr int32_t kSideListBoxLeft = 10;
constexpr int32_t kSideListBoxRightGap = 50;
constexpr int32_t kSideListOffsetX = 10;
constexpr int32_t kSideListOffsetY = 3;
constexpr int32_t kSideListReservedHeight = 270;

struct SideListBox {
    size_t entry = 0;
    FrameRect rect; // in the list's area
};
struct SideListLayout {
    FrameRect area; // in the host window
    std::vector<SideListBox> boxes;
};
// The rows a split keeps for the list: (client height - 270) / (line height + 4).
int32_t SideListRowCount(int32_t clientHeight, int32_t lineHeight);
// The boxes in a list of that size; textCounts: the number of text lines of
// each entry, in list order.
std::vector<SideListBox> PlaceSideListBoxes(int32_t width, int32_t height, int32_t lineHeight,
                                            const std::vector<int32_t>& textCounts);
SideListLayout PlaceSideList(int32_t clientWidth, int32_t clientHeight, int32_t rightEdge, int32_t lineHeight,
                             const std::vector<int32_t>& textCounts);

} // namespace ox
