/*
 * Turns a layout cell given in fractions into a window rectangle in pixels. The steps build on
 * each other: the dual-head choice narrows the area, the cell is scaled to it, then the
 * wide-source rule and last the 704 cap correct the size around an unchanged centre. No state is
 * kept between calls.
 */
#include "app/splits/SplitPlacement.h"

#include <algorithm>

namespace ox {

namespace {

int32_t trunc32(double v)
{
    return static_cast<int32_t>(v);
}

} // namespace

SplitPlacement PlaceSplit(const SplitPlacementInput& in)
{
    int32_t l = in.left;
    int32_t r = in.right;
    if (in.dualHead) {
        if (in.secondHead)
            l = r / 2;
        else if (in.splitTyp == kSplitTypSideList)
            r -= kSideListWidth;
        else
            r = r / 2;
    }
    const double w = in.wideSource ? std::min(in.width, kWideSourceMaxFraction) : in.width;
    const int32_t W = r - l;
    const int32_t H = in.bottom - in.top;
    int32_t cx, cy, sw, sh;
    double unlimited;
    if (in.outside) {
        cx = trunc32(W * in.centreX);
        sw = trunc32(W * w);
        sh = trunc32(W * w / in.aspect);
        cy = trunc32(H * in.centreY);
        unlimited = W * in.width;
    } else if (trunc32(W * 0.25) > H / 3) {
        // Wider than 4:3: the picture area is H high and centred.
        const double A = H * in.aspect;
        // 1.33 * H is the width of the centred 4:3 picture, so centreX = 0.5 lands on W / 2.
        cx = trunc32(W / 2 - 0.665 * H + 1.33 * in.centreX * H);
        sw = trunc32(w * A);
        sh = trunc32(H * w);
        cy = trunc32(H * in.centreY);
        unlimited = A * in.width;
    } else {
        cx = trunc32(W * in.centreX);
        sw = trunc32(W * w);
        sh = trunc32(W * w / in.aspect);
        cy = trunc32(H / 2 - 0.375 * W + 0.75 * in.centreY * W);
        unlimited = W * in.width;
    }
    // In an 800 x 600 area, width 1.0 is first limited to 600 and then raised to 660; width 0.8
    // takes its unlimited 640.
    if (in.wideSource) {
        if (unlimited >= kWideSourceMinWidth) {
            if (sw < kWideSourceMinWidth)
                sw = kWideSourceMinWidth;
        } else {
            sw = trunc32(unlimited);
        }
        sh = trunc32(sw / in.aspect);
    }
    if (in.sizeSplits == 0 && sw > kCappedSplitWidth) {
        sw = kCappedSplitWidth;
        sh = trunc32(kCappedSplitWidth / in.aspect);
    }
    SplitPlacement out;
    out.x = l + cx - sw / 2;
    out.y = in.top + cy - sh / 2;
    out.width = sw;
    out.height = sh;
    if (in.inset) {
        out.x += 2;
        out.y += 2;
        out.width -= 4;
        out.height -= 4;
    }
    // Uses sw from before the inset, so the 2 pixels do not move this edge.
    out.rightEdge = l + cx + sw / 2;
    return out;
}

} // namespace ox
