/*
 * Holds the built-in layout tables and works out which cell each split takes when a layout is
 * applied. cells() and grid() fill the tables, which BuiltInSplitLayout() builds once and hands
 * out by reference. PlanSplitLayout() walks the splits in order against whatever tables the caller
 * passes, moving on to a second monitor's layout when the first runs out of cells. It changes
 * nothing but the plan it returns.
 */
#include "app/splits/SplitLayouts.h"

#include <cstddef>
#include <initializer_list>

namespace ox {

namespace {

struct Spot {
    double x, y, width;
};

// Cells from 0 on: active, at the given spots; the first main when asked.
SplitLayout cells(std::initializer_list<Spot> spots, bool firstMain)
{
    // Cells beyond the given spots keep their defaults and so stay inactive.
    SplitLayout layout{};
    int n = 0;
    for (const Spot& s : spots) {
        CSplitLayoutCell& c = layout[static_cast<std::size_t>(n)];
        c.active = true;
        c.main = firstMain && n == 0;
        c.centreX = s.x;
        c.centreY = s.y;
        c.width = s.width;
        ++n;
    }
    return layout;
}

// Active cells at every x for each y (x varying fastest), appended from
// cell `first` on.
void grid(SplitLayout& layout, int first, std::initializer_list<double> xs, std::initializer_list<double> ys,
          double width)
{
    // Counting from `first` lets a grid follow cells placed earlier: 2 columns by 6 rows from cell
    // 2 fill cells 2 to 13.
    int n = first;
    for (double y : ys)
        for (double x : xs) {
            CSplitLayoutCell& c = layout[static_cast<std::size_t>(n++)];
            c.active = true;
            c.centreX = x;
            c.centreY = y;
            c.width = width;
        }
}

constexpr std::initializer_list<double> kSixRows = {0.08333, 0.24999, 0.41659, 0.58325, 0.74991, 0.91657};

SplitLayout thirtyTwo()
{
    SplitLayout l{};
    grid(l, 0, {0.0833, 0.2499, 0.4165, 0.5833, 0.7499, 0.9165}, {0.08333, 0.24999, 0.41659, 0.58325, 0.74991},
         0.16666);
    // The 6 by 5 grid above fills cells 0 to 29; these two, centred in a sixth row, bring the
    // total to 32.
    grid(l, 30, {0.4165, 0.5833}, {0.91657}, 0.16666);
    return l;
}

std::array<SplitLayout, kLayoutTypeCount> makeTables()
{
    std::array<SplitLayout, kLayoutTypeCount> t{};
    t[0] = cells({{0.5, 0.5, 1.0}}, true);
    t[1] = cells({{0.25, 0.25, 0.5}, {0.75, 0.25, 0.5}, {0.25, 0.75, 0.5}, {0.75, 0.75, 0.5}}, false);
    grid(t[2], 0, {0.1666, 0.5, 0.8333}, {0.1666, 0.5, 0.8333}, 0.333);
    t[3] = cells({{0.3333, 0.5, 0.6666}, {0.8333, 0.1666, 0.333}, {0.8333, 0.5, 0.333}, {0.8333, 0.8333, 0.333}},
                 true);
    t[4] = cells({{0.3333, 0.3333, 0.6666}, {0.8333, 0.1666, 0.333}, {0.8333, 0.5, 0.333}, {0.1666, 0.8333, 0.333},
                  {0.5, 0.8333, 0.333}, {0.8333, 0.8333, 0.333}},
                 true);
    t[5] = cells({{0.5, 0.5, 0.5}, {0.125, 0.125, 0.25}, {0.375, 0.125, 0.25}, {0.625, 0.125, 0.25},
                  {0.875, 0.125, 0.25}, {0.125, 0.375, 0.25}, {0.875, 0.375, 0.25}, {0.125, 0.625, 0.25},
                  {0.875, 0.625, 0.25}, {0.125, 0.875, 0.25}, {0.375, 0.875, 0.25}, {0.625, 0.875, 0.25},
                  {0.875, 0.875, 0.25}},
                 true);
    // The large cells span 0.0833 to 0.5833 across and the small columns continue to about 0.9166,
    // which centres the whole block.
    t[6] = cells({{0.3333, 0.25, 0.5}, {0.3333, 0.75, 0.5}}, false);
    grid(t[6], 2, {0.6666, 0.8333}, kSixRows, 0.16666);
    t[7] = cells({{0.25, 0.25, 0.5}, {0.25, 0.75, 0.5}}, false);
    grid(t[7], 2, {0.5833, 0.7499, 0.9165}, kSixRows, 0.16666);
    t[8] = thirtyTwo();
    t[9] = cells({{0.3333, 0.5, 0.6666}, {0.8333, 0.5, 0.333}}, true);
    grid(t[10], 0, {0.125, 0.375, 0.625, 0.875}, {0.125, 0.375, 0.625, 0.875}, 0.25);
    t[11] = thirtyTwo();
    // No cell of the user type is active here; only this width differs from the defaults.
    t[kUserLayoutType][0].width = 1.0;
    return t;
}

} // namespace

const SplitLayout& BuiltInSplitLayout(int type)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::array<SplitLayout, kLayoutTypeCount> tables = makeTables();
    return tables[static_cast<std::size_t>(type >= 0 && type < kLayoutTypeCount ? type : 0)];
}

SplitLayoutPlan PlanSplitLayout(const SplitLayoutInput& in, const std::array<SplitLayout, kLayoutTypeCount>& tables)
{
    SplitLayoutPlan plan;
    int type = in.type >= 0 && in.type < kLayoutTypeCount ? in.type : 0;
    bool secondHead = false;
    bool mainGiven = false;
    std::size_t w = 0;
    for (std::size_t i = 0; i < kSplitWindowCount; ++i) {
        SplitLayoutSlot& slot = plan.placements[i];
        // An outside split uses up no cell: w stays put and the next split takes the cell instead.
        if (in.outside[i]) {
            slot.outside = true;
            continue;
        }
        // The rest of the splits continue on the second monitor from the
        // first cell this type leaves empty.
        if (in.dualHead && !secondHead && !tables[static_cast<std::size_t>(type)][w].active) {
            // With type 1 first and type 3 second, splits 0 to 3 fill the four cells of type 1,
            // split 4 finds cell 4 empty and starts at cell 0 of type 3. The secondHead flag lets
            // this happen only once.
            type = in.secondType >= 0 && in.secondType < kLayoutTypeCount ? in.secondType : 0;
            secondHead = true;
            w = 0;
        }
        const CSplitLayoutCell& cell = tables[static_cast<std::size_t>(type)][w];
        // Tested after a possible switch of monitor, so a connection counts as hidden only if its
        // final cell is inactive.
        if (!cell.active && in.state[i] != 0)
            plan.hiddenConnections = true;
        slot.cell = cell;
        slot.secondHead = secondHead;
        // Only one split in the whole plan becomes main, even when the layouts of both monitors
        // have a main cell.
        slot.main = !mainGiven && cell.main;
        if (cell.main)
            mainGiven = true;
        ++w;
    }
    return plan;
}

} // namespace ox
