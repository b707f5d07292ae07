// The layout preview: which split a click picks and how the picked one is
// painted.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "app/splits/SplitContainer.h"
#include "app/splits/SplitWnd.h"
#include "app/splits/SplitLayoutPreview.h"
#include "tests/app/SplitTreeSupport.h"

namespace split_layout_preview_test {

using namespace ox;

namespace {

// Selects splits 2, 5 and 7, clicks on several cells and checks both the picked split and the
// colours painted for it.
TEST(SplitLayoutPreview, ClickPicksASelectedSplitOtherThanTheFirst)
{
    ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
    CSplitContainer splits;
    // Looks for the first type with at least nine active cells, so that split 7 has a cell to
    // click on.
    int type = -1;
    for (int t = 0; t < kLayoutTypeCount && type < 0; ++t) {
        int active = 0;
        for (const CSplitLayoutCell& c : splits.layout(t))
            active += c.active;
        if (active >= 9)
            type = t;
    }
    ASSERT_GE(type, 0);
    splits.SetLayout(type, false);
    ASSERT_EQ(splits.layoutType(), type);
    // Split 2 is selected first and serves as the one that a click must not pick.
    splits.SelectSplit(2);
    splits.ToggleSelectSplit(5);
    splits.ToggleSelectSplit(7);
    ASSERT_TRUE(splits.GetSplit(7)->selected());

    CSplitLayoutPreview preview(splits);
    preview.resize(300, 300);
    preview.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview));
    auto centre = [&](int split) {
        const PreviewRect r = PreviewCellRect(splits.layout(type)[static_cast<size_t>(split)], 300, 300);
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    // Samples a point near the upper right corner, just inside the cell, to read its fill colour
    // away from the middle.
    auto corner = [&](int split) {
        const PreviewRect r = PreviewCellRect(splits.layout(type)[static_cast<size_t>(split)], 300, 300);
        return QPoint(r.right - 8, r.top + 5);
    };
    QTest::mouseClick(&preview, Qt::LeftButton, {}, centre(2));
    // -1 means that nothing is picked; split 2 is selected but is the first of the selection.
    EXPECT_EQ(preview.pickedSplit(), -1);
    QTest::mouseClick(&preview, Qt::LeftButton, {}, centre(3)); // not selected
    EXPECT_EQ(preview.pickedSplit(), -1);
    QTest::mouseClick(&preview, Qt::LeftButton, {}, centre(7));
    EXPECT_EQ(preview.pickedSplit(), 7);

    // Converted to a fixed 32-bit format; the mask below removes the top byte, so red, green and
    // blue alone are compared.
    const QImage shot = preview.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(corner(7)) & 0xFFFFFF, 0xC80000u);  // picked: red
    EXPECT_EQ(shot.pixel(corner(5)) & 0xFFFFFF, 0x0000C8u);  // selected: blue
    EXPECT_EQ(shot.pixel(corner(3)) & 0xFFFFFF, 0x808080u);  // unselected: grey
}

// The width is a fraction of both sides: 0.5 in 200 x 100 gives a cell of 100 x 50. Around the
// centre (50, 75) it spans 0 to 100 across and 50 to 100 down.
TEST(SplitLayoutPreview, CellRectanglesFollowTheLayout)
{
    CSplitLayoutCell cell;
    cell.active = true;
    cell.centreX = 0.25;
    cell.centreY = 0.75;
    cell.width = 0.5;
    const PreviewRect r = PreviewCellRect(cell, 200, 100);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 100);
}

} // namespace

}  // namespace split_layout_preview_test
