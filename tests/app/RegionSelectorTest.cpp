/*
 * Drives a region selector with synthetic mouse events and checks the rectangles it keeps, the one
 * selected, the tracker around it and what it paints. A fixture shows one selector with a plain
 * picture; its helpers turn two points into a press, moves and a release, so a test states only
 * where the mouse goes. A drag begun on empty picture adds a rectangle, while one begun on an
 * existing rectangle selects it and moves or resizes it. Tests that need several rectangles
 * therefore start each band clear of the earlier ones. The tracker's hit test is also checked
 * alone, without a widget.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "ui/RegionSelector.h"

namespace region_selector_test {

using ox::CRegionSelector;
using ox::CRegionTracker;
using ox::RegionRect;

namespace {

// A 320 x 240 selector showing a picture in (10, 10)-(309, 229).
class Selector : public ::testing::Test {
protected:
    // The 160 x 120 picture is drawn into a 300 x 220 area at (10, 10), so a margin of 10 pixels
    // is left in which a mouse point lies on the widget but outside the picture. The picture has
    // one colour, which scaling leaves as it is.
    void SetUp() override
    {
        selector.resize(320, 240);
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(QColor(20, 80, 140));
        selector.setPicture(picture, QRect(0, 0, 160, 120), QRect(10, 10, 300, 220));
        selector.onSelection = [this](int s) { told.push_back(s); };
        selector.show();
    }
    // Draws a new rectangle when `from` lies on no existing one. The stop halfway gives the
    // selector an intermediate position to follow before the final one.
    void band(QPoint from, QPoint to)
    {
        QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&selector, (from + to) / 2);
        QTest::mouseMove(&selector, to);
        QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, to);
    }
    // Grabs whatever lies at `from` and goes to `to` in a single move, so the selector has to cope
    // with the whole distance at once.
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&selector, to);
        QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, to);
    }
    CRegionSelector selector;
    // The indices passed to onSelection, oldest first.
    std::vector<int> told;
};

// The right and bottom limits are the picture's origin plus its size, 10 + 300 = 310 and 10 + 220
// = 230. A rectangle without width or height passes too; only swapped edges fail.
bool insidePicture(const RegionRect& r)
{
    return r.left >= 10 && r.top >= 10 && r.right <= 310 && r.bottom <= 230 && r.left <= r.right &&
           r.top <= r.bottom;
}

} // namespace

// A band needs 11 pixels on both axes: 50 to 60 adds nothing, 50 to 61 does, and a band 50 wide
// but 10 high is still refused. Drawn backwards from (61, 61), it is stored with its edges in
// order.
TEST_F(Selector, BandsOfElevenPixelsAddARectangle)
{
    struct Case {
        QPoint from, to;
        bool added;
    };
    const Case cases[] = {
        {{50, 50}, {60, 60}, false}, {{50, 50}, {61, 61}, true}, {{61, 61}, {50, 50}, true},
        {{50, 50}, {100, 60}, false}, {{50, 50}, {60, 100}, false},
    };
    for (const Case& c : cases) {
        selector.deleteAll();
        band(c.from, c.to);
        ASSERT_EQ(selector.rectangles().size(), c.added ? 1u : 0u) << c.from.x() << "->" << c.to.x();
        if (c.added) {
            EXPECT_EQ(selector.rectangles()[0], (RegionRect{50, 50, 61, 61, 0}));
        }
        // Drawing a rectangle does not select it; that takes a press on it afterwards.
        EXPECT_EQ(selector.selectedIndex(), -1);
        EXPECT_TRUE(selector.tracker().empty());
        EXPECT_FALSE(selector.tracking());
    }
}

// The release at (400, 300) is beyond even the widget, and the band ends at the picture's limits,
// 310 and 230.
TEST_F(Selector, BandsStayInsideThePicture)
{
    band({100, 100}, {400, 300});
    ASSERT_EQ(selector.rectangles().size(), 1u);
    EXPECT_EQ(selector.rectangles()[0], (RegionRect{100, 100, 310, 230, 0}));
}

TEST_F(Selector, AFifthRectangleCannotBeDrawn)
{
    // The bands are 40 wide and 55 apart. The fifth runs from 240 to 280, inside the picture and
    // clear of the others, so only the limit of four can refuse it.
    for (int i = 0; i < 5; ++i)
        band({20 + 55 * i, 20}, {60 + 55 * i, 60});
    EXPECT_EQ(selector.rectangles().size(), 4u);
}

TEST_F(Selector, TheRectangleAddedLastIsSelected)
{
    band({50, 50}, {150, 150});
    band({200, 200}, {100, 100}); // started outside the first one
    // The rectangles 50 to 150 and 100 to 200 overlap, and (120, 120) lies in both: the press must
    // pick index 1, the one added later. The point (70, 70) further down lies in the first alone.
    QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    EXPECT_EQ(selector.selectedIndex(), 1);
    EXPECT_EQ(selector.tracker().rect(), selector.rectangles()[1]);
    QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    EXPECT_EQ(selector.selectedIndex(), 1);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), 1);
    QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(70, 70));
    EXPECT_EQ(selector.selectedIndex(), 0);
    QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(70, 70));
}

TEST_F(Selector, MovingAndResizingKeepTheRectangleNormalisedInsideThePicture)
{
    band({100, 100}, {160, 140});
    struct Case {
        const char* name;
        QPoint from, to;
        RegionRect expected;
    };
    // A move keeps the size and stops at the picture: 130 to the left would put the left edge at
    // -30, so it stays at 10 and the right edge at 70. A resize carries the grabbed edge by the
    // mouse's distance: from 159 to 79 takes the right edge from 160 to 80, past the left edge at
    // 100, and the two swap to give 80 to 100.
    const Case cases[] = {
        {"move", {130, 120}, {140, 130}, {110, 110, 170, 150, 0}},
        {"move past the left edge", {130, 120}, {0, 120}, {10, 100, 70, 140, 0}},
        {"move past the bottom right", {130, 120}, {400, 400}, {250, 190, 310, 230, 0}},
        {"right edge past the left edge", {159, 120}, {79, 120}, {80, 100, 100, 140, 0}},
        {"top-left corner out of the picture", {100, 100}, {-50, -50}, {10, 10, 160, 140, 0}},
        {"bottom edge up past the top", {130, 139}, {130, 89}, {100, 90, 160, 100, 0}},
    };
    for (const Case& c : cases) {
        selector.deleteAll();
        band({100, 100}, {160, 140});
        ASSERT_EQ(selector.rectangles().size(), 1u);
        // Nothing is selected after band(), so this one drag has to select the rectangle and also
        // move or resize it.
        drag(c.from, c.to);
        const RegionRect r = selector.rectangles()[0];
        EXPECT_EQ(r, c.expected) << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        EXPECT_TRUE(insidePicture(r)) << c.name;
        EXPECT_EQ(selector.selectedIndex(), 0) << c.name;
    }
}

TEST_F(Selector, DeletingClearsSelectionAndTrackerAndRepaints)
{
    band({20, 20}, {60, 60});
    band({100, 20}, {140, 60});
    band({200, 20}, {240, 60});
    // Selects the middle one of three, so that the deletion leaves a rectangle behind it whose
    // index must drop from 2 to 1.
    QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(120, 40));
    QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(120, 40));
    ASSERT_EQ(selector.selectedIndex(), 1);
    int repaints = selector.repaints();
    selector.deleteSelected();
    EXPECT_GT(selector.repaints(), repaints);
    ASSERT_EQ(selector.rectangles().size(), 2u);
    EXPECT_EQ(selector.rectangles()[1].left, 200); // the later one moved up
    EXPECT_EQ(selector.selectedIndex(), -1);
    EXPECT_TRUE(selector.tracker().empty());
    // Counted anew, because the next call must leave the number exactly as it is.
    repaints = selector.repaints();
    selector.deleteSelected(); // nothing selected: nothing happens
    EXPECT_EQ(selector.rectangles().size(), 2u);
    EXPECT_EQ(selector.repaints(), repaints);
    QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    selector.deleteAll();
    EXPECT_TRUE(selector.rectangles().empty());
    EXPECT_EQ(selector.selectedIndex(), -1);
    EXPECT_TRUE(selector.tracker().empty());
    EXPECT_GT(selector.repaints(), repaints);
}

// The probes on the top and left edges are red, while the one in the middle still has the
// picture's colour: rectangles are outlined and not filled.
TEST_F(Selector, PaintsThePictureAndRedOutlines)
{
    band({100, 100}, {160, 140});
    QImage shot = selector.grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 50), QColor(20, 80, 140));
    EXPECT_EQ(shot.pixelColor(130, 100), QColor(196, 0, 0));
    EXPECT_EQ(shot.pixelColor(100, 120), QColor(196, 0, 0));
    EXPECT_EQ(shot.pixelColor(130, 120), QColor(20, 80, 140));
}

// An empty tracker hits nothing, not even at its origin. On a set one the right and bottom
// coordinates themselves, 200 and 180, count as hits, and at a corner the corner's code wins over
// those of the two edges that meet there.
TEST(RegionTracker, NineHitCodes)
{
    CRegionTracker t;
    EXPECT_EQ(t.hitTest(0, 0), ox::kHitNothing);
    t.setRect(RegionRect{100, 100, 200, 180, 0});
    struct Case {
        int x, y, hit;
    };
    const Case cases[] = {
        {100, 100, ox::kHitTopLeft}, {200, 100, ox::kHitTopRight}, {200, 180, ox::kHitBottomRight},
        {100, 180, ox::kHitBottomLeft}, {150, 100, ox::kHitTop}, {200, 140, ox::kHitRight},
        {150, 180, ox::kHitBottom}, {100, 140, ox::kHitLeft}, {150, 140, ox::kHitMiddle},
        {50, 50, ox::kHitNothing}, {250, 140, ox::kHitNothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(Selector, CursorsFollowTheHitCode)
{
    band({100, 100}, {160, 140});
    // A click selects the rectangle first, since drawing it leaves the tracker empty and there
    // would be nothing to hit.
    QTest::mousePress(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(130, 120));
    QTest::mouseRelease(&selector, Qt::LeftButton, Qt::NoModifier, QPoint(130, 120));
    ASSERT_EQ(selector.selectedIndex(), 0);
    struct Case {
        QPoint at;
        int hit;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {{100, 100}, ox::kHitTopLeft, Qt::SizeFDiagCursor},  {{160, 140}, ox::kHitBottomRight, Qt::SizeFDiagCursor},
        {{160, 100}, ox::kHitTopRight, Qt::SizeBDiagCursor}, {{100, 140}, ox::kHitBottomLeft, Qt::SizeBDiagCursor},
        {{130, 100}, ox::kHitTop, Qt::SizeVerCursor},        {{130, 140}, ox::kHitBottom, Qt::SizeVerCursor},
        {{160, 120}, ox::kHitRight, Qt::SizeHorCursor},      {{100, 120}, ox::kHitLeft, Qt::SizeHorCursor},
        {{125, 115}, ox::kHitMiddle, Qt::SizeAllCursor},     {{20, 200}, ox::kHitNothing, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        // A move with no button held, as in hovering. sendEvent delivers it before it returns, so
        // the hit code and the cursor can be read straight away.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.at), selector.mapToGlobal(QPointF(c.at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&selector, &move);
        EXPECT_EQ(selector.lastHit(), c.hit) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(selector.cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
}

}  // namespace region_selector_test
