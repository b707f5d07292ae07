// The split layout types: for each of the 32 splits whether a layout shows
// it, whether it is a main split, and its centre and width as fractions of
// the layout area. Types 0-11 are fixed; type 12 is the user's. The plan of
// applying a type (which cell each split takes, the second monitor, the
// hidden-connection flag) is worked out here, free of windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ox {

constexpr int kSplitWindowCount = 32;
constexpr int kLayoutTypeCount = 13;
constexpr int kUserLayoutType = 12;

struct CSplitLayoutCell {
    bool active = false;
    bool main = false;
    double centreX = 0.5;
    double centreY = 0.5;
    double width = 0.0;
};

using SplitLayout = std::array<CSplitLayoutCell, kSplitWindowCount>;

// Built-in layout type 0-12 (type 12 as before the user's layout is loaded);
// any other type gives type 0.
const SplitLayout& BuiltInSplitLayout(int type);

// What applying a layout type does to one split.
struct SplitLayoutSlot {
    bool outside = false;    // shown in an outside window: left alone
    CSplitLayoutCell cell;   // the cell it takes
    bool secondHead = false;
    bool main = false;       // main split of the layout (the first main cell only)
};

struct SplitLayoutPlan {
    std::array<SplitLayoutSlot, kSplitWindowCount> placements{};
    bool hiddenConnections = false; // a connected split is hidden
};

struct SplitLayoutInput {
    int type = 0;
    bool dualHead = false;
    int secondType = 0; // the second monitor's type (DualHead/"SplitTyp")
    std::array<bool, kSplitWindowCount> outside{};
    std::array<int32_t, kSplitWindowCount> state{}; // split "State"; 0 is unconnected
};

// tables: the 13 layout types in use (type 12 the user's).
SplitLayoutPlan PlanSplitLayout(const SplitLayoutInput& in, const std::array<SplitLayout, kLayoutTypeCount>& tables);

} // namespace ox
