// Where a split window goes inside the main frame's layout area: the layout
// cell (centre and width as fractions of the area's 4:3 picture), dual-head
// halves, the side list, wide sources and the size cap. Integer conversions
// truncate toward zero.
#pragma once

#include <cstdint>

namespace ox {

struct SplitPlacementInput {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // layout area
    bool inset = false;   // shrink by 2 pixels on every side (split full screen off)
    bool outside = false; // option "SplitOutside": fractions of the whole area
    double centreX = 0.5, centreY = 0.5, width = 0.0;
    double aspect = 4.0 / 3.0;
    bool secondHead = false;
    bool dualHead = false;   // DualHead/"Activ"
    int32_t splitTyp = 0;    // DualHead/"SplitTyp"; 12 leaves room for the side list
    bool wideSource = false; // State 3, or State 2 with LocalTrackFlags bit 0
    int32_t sizeSplits = 1;  // Misc/"SizeSplits"; 0 caps the width at 704
};

struct SplitPlacement {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t rightEdge = 0; // the split's centre plus half its width
};

constexpr int32_t kSplitTypSideList = 12;
constexpr int32_t kSideListWidth = 200;
constexpr int32_t kWideSourceMinWidth = 660;
constexpr double kWideSourceMaxFraction = 0.75;
constexpr int32_t kCappedSplitWidth = 704;

SplitPlacement PlaceSplit(const SplitPlacementInput& in);

} // namespace ox
