/*
 * Checks the parts of the split code that need neither a window nor the tree: placing a picture,
 * keeping the event text list, reading texts from a parameter area and choosing the area of a
 * tracked camera. Inputs are plain structures or byte buffers filled by the tests. Placement and
 * picture area are tables of cases that go through one function each, while the event list is
 * stepped through successive updates whose state carries over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/splits/SplitEventList.h"
#include "app/splits/SplitPictureArea.h"
#include "app/splits/SplitPlacement.h"
#include "protocol/ParamList.h"

namespace split_logic_test {

using namespace ox;

TEST(SplitPlacement, TableOfCases)
{
    struct Case {
        const char* what;
        SplitPlacementInput in;
        SplitPlacement expect;
    };
    // Describes an area of r by b from the origin and a cell by its centre and width as fractions;
    // everything else keeps its default.
    auto cell = [](int r, int b, double cx, double cy, double w) {
        SplitPlacementInput in;
        in.right = r;
        in.bottom = b;
        in.centreX = cx;
        in.centreY = cy;
        in.width = w;
        return in;
    };
    // Each row copies the input when it is added, so one input can be changed step by step, and
    // changes carry over to the later rows of its block.
    std::vector<Case> cases;
    {
        // The 4:3 part of 1000 x 600 is 800 x 600 and starts at x = 100, so the cell is 400 x 300
        // at (100, 0). The inset takes 2 from each side, while rightEdge stays at the full cell:
        // 100 + 400 = 500.
        SplitPlacementInput in = cell(1000, 600, 0.25, 0.25, 0.5);
        in.inset = true;
        cases.push_back({"wider than 4:3 with inset", in, {102, 2, 396, 296, 500}});
    }
    {
        // The capped size of 704 x 528 is still 4:3 and is centred: (800 - 704) / 2 = 48 and (600
        // - 528) / 2 = 36.
        SplitPlacementInput in = cell(800, 600, 0.5, 0.5, 1.0);
        in.sizeSplits = 0;
        cases.push_back({"SizeSplits 0 caps 800", in, {48, 36, 704, 528, 752}});
        in.sizeSplits = 1;
        cases.push_back({"SizeSplits 1 keeps 800", in, {0, 0, 800, 600, 800}});
    }
    {
        // A wide source is limited to 0.75 of the area but not below 660. At 800 the limit of 600
        // is raised to 660; at 700 the cell's own 630 is already smaller and stays; at 1000 the
        // limit of 750 applies instead of 900.
        SplitPlacementInput in = cell(800, 600, 0.5, 0.5, 0.9);
        in.wideSource = true;
        cases.push_back({"wide source raised to 660", in, {70, 53, 660, 495, 730}});
        in.right = 700;
        in.bottom = 525;
        cases.push_back({"wide source below 660 keeps its width", in, {35, 26, 630, 472, 665}});
        in.right = 1000;
        in.bottom = 750;
        cases.push_back({"wide source limited to 0.75", in, {125, 94, 750, 562, 875}});
    }
    {
        // Each head gets half of the 1600, and the second starts at x = 800. With type 12 the area
        // is not halved: half of 1000 would allow 500, but the result is 800 wide and starts at
        // the left edge.
        SplitPlacementInput in = cell(1600, 600, 0.5, 0.5, 1.0);
        in.dualHead = true;
        cases.push_back({"dual head, first half", in, {0, 0, 800, 600, 800}});
        in.secondHead = true;
        cases.push_back({"dual head, second half", in, {800, 0, 800, 600, 1600}});
        in.secondHead = false;
        in.splitTyp = 12;
        in.right = 1000;
        cases.push_back({"dual head with the side list", in, {0, 0, 800, 600, 800}});
    }
    {
        // At 400 wide the 4:3 height is 300, centred at y = 150. For an outside split the centre
        // refers to the full height: 0.25 * 600 = 150, minus half of 300, gives 0.
        SplitPlacementInput in = cell(400, 600, 0.5, 0.5, 1.0);
        cases.push_back({"narrower than 4:3 centres vertically", in, {0, 150, 400, 300, 400}});
        in.outside = true;
        in.centreY = 0.25;
        cases.push_back({"outside uses the whole area", in, {0, 0, 400, 300, 400}});
    }
    for (const Case& c : cases) {
        const SplitPlacement p = PlaceSplit(c.in);
        EXPECT_EQ(p.x, c.expect.x) << c.what;
        EXPECT_EQ(p.y, c.expect.y) << c.what;
        EXPECT_EQ(p.width, c.expect.width) << c.what;
        EXPECT_EQ(p.height, c.expect.height) << c.what;
        EXPECT_EQ(p.rightEdge, c.expect.rightEdge) << c.what;
    }
}

namespace {

// Builds a picture entry whose parameters hold the texts in a nested list, with tags counted up
// from 100. Without texts the nested list is left out altogether.
PictureListEntry record(int64_t time, const std::vector<std::string>& texts)
{
    CParamListWriter inner;
    for (size_t i = 0; i < texts.size(); ++i)
        inner.addText(static_cast<uint16_t>(100 + i), texts[i].c_str());
    inner.addText(10001, "not a text"); // tags from 10000 on are not texts
    CParamListWriter outer;
    // An unrelated item in front, so the reader has to search for the text list instead of finding
    // it first.
    outer.addU32(7, 1);
    if (!texts.empty())
        outer.addList(kEventTextTag, inner);
    PictureListEntry e;
    e.timeMs = time;
    // A list that is too long is reported here, and the copy below is still limited to the size of
    // the array.
    EXPECT_LE(outer.getLength(), sizeof(e.parameters));
    std::memcpy(e.parameters, outer.getData(), std::min(outer.getLength(), sizeof(e.parameters)));
    return e;
}

// Returns the times from the top of the list down, so the comparisons also check the order.
std::vector<int64_t> times(const CSplitEventList& list)
{
    std::vector<int64_t> out;
    for (const auto& e : list.entries())
        out.push_back(e.time);
    return out;
}

} // namespace

TEST(SplitEventList, ForwardBackwardAndLineLimit)
{
    CSplitEventList list;
    std::vector<PictureListEntry> pictures = {record(1, {"E1"}), record(2, {"E2"}), record(3, {"E3"})};
    // Forward at time 2 takes over the records up to 2, newest on top, and leaves the record of 3
    // waiting in the input.
    list.update(pictures, 2, 0, false, 10);
    EXPECT_EQ(times(list), (std::vector<int64_t>{2, 1})) << "2 on top";
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].timeMs, 3);
    EXPECT_EQ(list.entries()[0].texts, std::vector<std::string>{"E2"});
    EXPECT_EQ(list.entries()[0].tags, std::vector<int32_t>{100});
    // The entry whose time is the current one is marked, the older one is not.
    EXPECT_EQ(list.entries()[0].marked, 1);
    EXPECT_EQ(list.entries()[1].marked, 0);
    // Backward at 2 drops the record of 3.
    list.update(pictures, 2, 1, false, 10);
    // Going backward consumes the waiting later record without showing it; the entries already
    // listed stay.
    EXPECT_TRUE(pictures.empty());
    EXPECT_EQ(times(list), (std::vector<int64_t>{2, 1}));

    // Maximum 4 lines: E1 (1 line) on top, E2 (2 lines) below; E3 (2 lines) forward.
    CSplitEventList limited;
    std::vector<PictureListEntry> first = {record(5, {"E2a", "E2b"})};
    limited.update(first, 5, 0, false, 4);
    std::vector<PictureListEntry> second = {record(6, {"E1"})};
    limited.update(second, 6, 0, false, 4);
    EXPECT_EQ(times(limited), (std::vector<int64_t>{6, 5}));
    std::vector<PictureListEntry> third = {record(7, {"E3a", "E3b"})};
    limited.update(third, 7, 0, false, 4);
    // E3 and E1 use 2 + 1 = 3 lines. The two lines of E2 would make 5, more than the 4 allowed, so
    // the oldest entry is dropped whole.
    EXPECT_EQ(times(limited), (std::vector<int64_t>{7, 6}));
    EXPECT_EQ(limited.countTexts(), 3);

    // The same time twice adds nothing; records without texts add nothing.
    std::vector<PictureListEntry> again = {record(7, {"again"}), record(8, {})};
    limited.update(again, 9, 0, false, 4);
    EXPECT_EQ(times(limited), (std::vector<int64_t>{7, 6}));
    EXPECT_TRUE(again.empty()) << "consumed anyway";
    // The reset mark empties both lists.
    std::vector<PictureListEntry> more = {record(20, {"x"})};
    // The reset wins over the time: the record of 20 lies after 1 and would otherwise have stayed
    // in the input.
    limited.update(more, 1, 0, true, 4);
    EXPECT_TRUE(limited.entries().empty());
    EXPECT_TRUE(more.empty());
}

TEST(SplitEventList, TextsStayInsideTheirItems)
{
    // An item of tag 2130 whose nested text has no NUL and whose length
    // runs past the area: the text ends at the item's end, and an item that
    // runs past the list is its end.
    uint8_t area[180] = {};
    // Each item starts with a 16-bit length and a 16-bit tag, low byte first, so 0x52, 0x08 is
    // 0x0852 = 2130. The length does not include these four bytes.
    const uint8_t list[] = {
        16, 0, 0x52, 0x08,            // item 2130, 16 bytes
        3, 0, 5, 0, 'a', 'b', 'c',    // nested item tag 5, "abc" without NUL
        200, 0, 6, 0, 'x',            // nested item running past its list
        0, 0, 0xFF, 0xFF,             // end
    };
    // Keeps the bytes in step with the outer length: 4 for the header plus 16 for the nested
    // items.
    static_assert(sizeof(list) == 20);
    std::memcpy(area, list, sizeof(list));
    std::vector<std::string> texts;
    std::vector<int32_t> tags;
    ReadEventTexts(area, sizeof(area), texts, tags);
    EXPECT_EQ(texts, std::vector<std::string>{"abc"});
    EXPECT_EQ(tags, std::vector<int32_t>{5});
    texts.clear();
    // Three bytes cannot hold an item header, so nothing may be read.
    ReadEventTexts(area, 3, texts, tags);
    EXPECT_TRUE(texts.empty());
}

TEST(SplitPictureArea, TableOfCases)
{
    // A 2 x 2 Zentrix view in playback, 200 x 100: cells of 100 x 50 showing
    // cameras 2, 0, none, 23; cameras 0, 2 and 23 are in "Cameras", 0 and
    // 23 are tracked.
    PictureAreaInput zentrix;
    zentrix.clientWidth = 200;
    zentrix.clientHeight = 100;
    zentrix.zentrixPlayback = true;
    zentrix.gridSize = 2;
    // Each character gives the camera of one cell, row by row, as its distance from '1': '3' is
    // camera 2, '1' is camera 0 and 'H' is 72 - 49 = 23. A '-' leaves the cell empty.
    zentrix.splitConfig = "31-H";
    zentrix.cameras = (1 << 0) | (1 << 2) | (1 << 23);
    zentrix.hasTrackEntry = true;
    zentrix.cameraTracking = (1 << 0) | (1 << 23);
    zentrix.trackedCamera = 23;
    zentrix.shownCamera = 4;
    const PictureAreaRect client{0, 0, 200, 100};
    // The point x, y picks a cell; -1, -1 asks for a new evaluation of the camera tracked so far.
    struct Case {
        const char* what;
        PictureAreaInput in;
        int32_t x, y;
        PictureAreaRect area;
        int32_t tracked;
        bool result, clear;
    };
    std::vector<Case> cases;
    {
        // Without playback or with a single camera there is no grid to search, so the shown camera
        // 4 is reported with the whole client.
        PictureAreaInput in = zentrix;
        in.zentrixPlayback = false;
        cases.push_back({"not in playback: the client, shown camera", in, 150, 20, client, 4, true, false});
        in = zentrix;
        in.gridSize = 1;
        cases.push_back({"one camera: the client", in, -1, -1, client, 4, true, false});
    }
    // Camera 23 is in the last cell, column 1 and row 1, which starts at (100, 50).
    cases.push_back({"re-evaluate finds the tracked camera's cell", zentrix, -1, -1, {100, 50, 200, 100}, 23, false, false});
    // 150 / 100 is column 1 and 20 / 50 is row 0, so cell 1 with camera 0 is hit and replaces 23
    // as the tracked camera.
    cases.push_back({"a tracked camera's cell under the point", zentrix, 150, 20, {100, 0, 200, 50}, 0, true, false});
    // Here and in the next rows the click finds no usable camera: the area falls back to the
    // client, and 23 stays tracked.
    cases.push_back({"camera 2 is not tracked", zentrix, 20, 20, client, 23, false, false});
    cases.push_back({"a cell without camera", zentrix, 20, 70, client, 23, false, false});
    // The right edge does not belong to the client: x = 200 is already outside a width of 200.
    cases.push_back({"a point outside the client", zentrix, 200, 20, client, 23, false, false});
    {
        PictureAreaInput in = zentrix;
        in.cameras = 1 << 2;
        cases.push_back({"a camera outside \"Cameras\"", in, 150, 20, client, 23, false, false});
        in = zentrix;
        // Camera 2 is on view but its tracking bit is not set, so tracking ends with -1 and the
        // search rectangles are to be cleared.
        in.trackedCamera = 2;
        cases.push_back({"tracked camera no longer tracked: rectangles go", in, -1, -1, client, -1, true, true});
        in = zentrix;
        in.hasTrackEntry = false;
        cases.push_back({"no track entry: nothing counts", in, -1, -1, client, -1, true, true});
        in = zentrix;
        in.splitConfig = "31";
        // The point falls into cell 3, but the text describes just cells 0 and 1.
        cases.push_back({"a configuration shorter than the grid", in, 150, 70, client, 23, false, false});
        // 1 / 2 gives a cell width of 0, so no cell can be worked out from a point.
        in.clientWidth = 1;
        cases.push_back({"a window too small for cells", in, 0, 0, {0, 0, 1, 100}, 23, false, false});
    }
    {
        PictureAreaInput in = zentrix;
        // 200 / 3 and 100 / 3 are cut to 66 and 33, so the middle cell runs from (66, 33) to (132,
        // 66).
        in.gridSize = 3; // 66 x 33 cells; cell 4 shows camera 0
        in.splitConfig = "22221222H";
        in.trackedCamera = 0;
        cases.push_back({"3 x 3: the middle cell", in, -1, -1, {66, 33, 132, 66}, 0, false, false});
    }
    for (const Case& c : cases) {
        const PictureAreaResult r = ChoosePictureArea(c.in, c.x, c.y);
        EXPECT_EQ(r.area, c.area) << c.what;
        EXPECT_EQ(r.trackedCamera, c.tracked) << c.what;
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.clearSearchRects, c.clear) << c.what;
    }
}

}  // namespace split_logic_test
