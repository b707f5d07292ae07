// The mouse of split windows, driven by QTest on offscreen windows, with the
// settings tree as the record of what each action asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/splits/SearchRectLogic.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "core/services/WindowPoster.h"
#include "platform/kernel/Mutex.h"
#include "render/picture/PictureOutput.h"
#include "tests/app/SplitTreeSupport.h"

namespace split_mouse_test {

using namespace ox;
using oxtest::SplitPath;
using oxtest::TreeValue;

namespace {

using Lock = oxp::ScopedLock<CDataTree>;

// An arbitrary handle given to the splits as their frame, so that a recorded post can be matched
// to its addressee.
constexpr WindowHandle kFrame = 77;

CDataTree& tree()
{
    return CDataTree::instance();
}

struct Post {
    WindowHandle window;
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

// Stands in for the window system: posts are stored in order and not delivered. No handler runs as
// a result, and a test sees exactly what the splits sent.
class RecordingPoster : public IWindowPoster {
public:
    void post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) override
    {
        posts.push_back({window, message, wParam, lParam});
    }
    std::vector<Post> posts;
};

// Two splits side by side in a shown frame: split 0 at x 0-199, split 1 at
// x 300-499; the gap between them is the frame.
class SplitMouse : public ::testing::Test {
protected:
    // The tree, the poster and the services are in place before a split is created, because the
    // splits work through them. A failed assertion here makes GoogleTest skip the test body, while
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        setWindowPoster(&poster);
        // Starts from default services, so a hook set by an earlier test cannot leak in.
        splitWndServices() = SplitWndServices();
        // Counts the requests for a menu and returns null, so no real popup opens in the middle of
        // a test.
        splitWndServices().buildSplitMenu = [this]() -> QMenu* {
            ++menus;
            return nullptr;
        };
        splitWndServices().toggleFullScreenSplit = [this](int32_t s) { fullScreen.push_back(s); };
        frame.setGeometry(0, 0, 600, 300);
        for (int i = 0; i < 2; ++i) {
            splits[i].SetPicture(&pictures[i]);
            splits[i].Create(&frame, i);
            splits[i].frameHandle = kFrame;
            splits[i].setGeometry(i * 300, 0, 200, 200);
            splits[i].show();
        }
        frame.show();
        // The picture areas are updated only after the frame is exposed. The tests rely on areas
        // of 200 by 200 pixels, where pixel 50 is the fraction 0.25.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        for (int i = 0; i < 2; ++i)
            splits[i].UpdatePictureArea(0, 0);
    }
    // The service lambdas hold this and the poster is a member, so both are unhooked before the
    // fixture is destroyed.
    void TearDown() override
    {
        splitWndServices() = SplitWndServices();
        setWindowPoster(nullptr);
    }
    // The wide switch is passed on to SetTreeValue; the time fields in these tests are written and
    // read back with it set. A failed assertion leaves this helper but not the calling test.
    static void setI(const std::string& path, int64_t v, bool wide = false)
    {
        ASSERT_TRUE(oxtest::SetTreeValue(path, v, wide)) << path;
    }
    static void setText(const std::string& path, const char* text)
    {
        ASSERT_TRUE(oxtest::SetTreeText(path, text)) << path;
    }
    static double dbl(const std::string& path)
    {
        Lock lock(tree());
        CTreeNode* n = findNodeByPath(tree().root(), path.c_str());
        // A missing node gives -999, far outside the fractions from 0 to 1 that the tests expect,
        // so it cannot pass for a real value.
        return n ? n->getDouble() : -999.0;
    }
    // Returns the path of the new child, so that callers can append field names to it. The checks
    // are EXPECT because GoogleTest's ASSERT macros need a function returning void.
    static std::string addItem(const std::string& list, const char* name)
    {
        Lock lock(tree());
        CTreeNode* l = findNodeByPath(tree().root(), list.c_str());
        EXPECT_NE(l, nullptr) << list;
        EXPECT_NE(tree().createChild(l, name), nullptr);
        return list + "/" + name;
    }
    static int rectCount(int split)
    {
        Lock lock(tree());
        CTreeNode* n = findNodeByPath(tree().root(), SplitPath(split, "SearchFilterRect").c_str());
        // Keeps a missing list (-1) apart from an empty one (0).
        return n ? n->childCount() : -1;
    }
    // Takes fractions of the picture area, not pixels: 0.25 to 0.5 covers pixels 50 to 100. The
    // numbered child has to arrive with its four coordinate fields, as they are looked up here and
    // not created.
    static void addRect(int split, double l, double t, double r, double b)
    {
        Lock lock(tree());
        CTreeNode* list = findNodeByPath(tree().root(), SplitPath(split, "SearchFilterRect").c_str());
        ASSERT_NE(list, nullptr);
        CTreeNode* item = tree().createNumberedChild(list, 0);
        ASSERT_NE(item, nullptr);
        item->findChild("ltx")->setDouble(l);
        item->findChild("lty")->setDouble(t);
        item->findChild("rbx")->setDouble(r);
        item->findChild("rby")->setDouble(b);
    }
    static double rectValue(int split, int index, const char* name)
    {
        Lock lock(tree());
        CTreeNode* list = findNodeByPath(tree().root(), SplitPath(split, "SearchFilterRect").c_str());
        CTreeNode* item = list ? list->childAt(index) : nullptr;
        CTreeNode* n = item ? item->findChild(name) : nullptr;
        return n ? n->getDouble() : -999.0;
    }
    // A recorder entry and split 0 playing its track 7 at position 4242.
    void sourcePlaying()
    {
        // The entry's Name and the Connection/Name of split 0 below must stay the same text, since
        // the name is what ties the split to this recorder.
        const std::string r = addItem("Programm/RecorderList", "Rec");
        setText(r + "/Name", "Rec");
        setText(r + "/IP", "1.2.3.4");
        setText(r + "/Password", "p");
        setI(SplitPath(0, "State"), 1);
        setI(SplitPath(0, "Mode"), 1);
        setText(SplitPath(0, "Connection/Name"), "Rec");
        setI(SplitPath(0, "Connection/TrackID"), 7);
        setI(SplitPath(0, "TrackInfo/PosTime"), 4242, true);
        // Puts the target back to unconnected, because loops call this again after a drop has
        // already changed split 1.
        setI(SplitPath(1, "State"), 0);
        setI(SplitPath(1, "Mode"), 0);
    }
    // A press on split 0 and a release at a point of split 0's coordinates.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {})
    {
        QTest::mousePress(&splits[0], Qt::LeftButton, {}, from);
        // The release goes to split 0 even when the point lies over split 1, as Qt delivers it to
        // the widget that took the press. The point (350, 50) is (50, 50) inside split 1. The
        // modifiers are given on the release alone, so a drop is judged by the keys held at its
        // end.
        QTest::mouseRelease(&splits[0], Qt::LeftButton, mods, to);
    }
    // Filters by message, because one action may post several kinds, and a test should not depend
    // on the others.
    std::vector<Post> postsOf(uint32_t message) const
    {
        std::vector<Post> out;
        for (const Post& p : poster.posts)
            if (p.message == message)
                out.push_back(p);
        return out;
    }

    RecordingPoster poster;
    QWidget frame;
    std::array<CPictureOutput, 2> pictures;
    // Declared after frame and pictures because members are destroyed in reverse order. The splits
    // are gone before their parent, which would otherwise try to delete children that are elements
    // of an array, and before the pictures they point to.
    std::array<CSplitWnd, 2> splits;
    int menus = 0;
    std::vector<int32_t> fullScreen;
};

TEST_F(SplitMouse, ClickPostsSelectWithTheCtrlBit)
{
    // Ctrl shows up as the value 8 in wParam; lParam carries the index of the clicked split, here
    // 1.
    struct Case {
        Qt::KeyboardModifiers mods;
        uint64_t wParam;
    } cases[] = {{Qt::NoModifier, 0}, {Qt::ControlModifier, 8}};
    for (const Case& c : cases) {
        // Dropped for each case, so that the count of one below belongs to a single click.
        poster.posts.clear();
        QTest::mouseClick(&splits[1], Qt::LeftButton, c.mods, QPoint(50, 50));
        const auto posts = postsOf(kWmUser + 3);
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].window, kFrame);
        EXPECT_EQ(posts[0].wParam, c.wParam);
        EXPECT_EQ(posts[0].lParam, 1);
    }
}

TEST_F(SplitMouse, EmbeddedSplitPostsNoSelect)
{
    QWidget host;
    host.resize(100, 100);
    CSplitWnd embedded;
    embedded.Create(&frame, 5, &host);
    // The embedded split gets a valid frame handle as well, so the missing post is due to the
    // embedding and not to a missing addressee.
    embedded.frameHandle = kFrame;
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QTest::mouseClick(&embedded, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(postsOf(kWmUser + 3).empty());
}

TEST_F(SplitMouse, DropOntoALiveSplitCopiesRecorderTrackAndPosition)
{
    // A plain drop sends command 11 along with the source position. With Shift it sends command 8
    // and leaves the position at 0.
    struct Case {
        Qt::KeyboardModifiers mods;
        int command;
        int64_t position;
    } cases[] = {{Qt::NoModifier, 11, 4242}, {Qt::ShiftModifier, 8, 0}};
    for (const Case& c : cases) {
        sourcePlaying();
        // Reset in each round; otherwise the 4242 from the first case would still be there when
        // the Shift case expects 0.
        setI(SplitPath(1, "TrackInfo/TimePosition"), 0, true);
        setI(SplitPath(1, "Command"), 0);
        drag(QPoint(50, 50), QPoint(350, 50), c.mods);
        EXPECT_EQ(TreeValue(SplitPath(1, "Command")), c.command);
        EXPECT_EQ(TreeValue(SplitPath(1, "TrackInfo/TimePosition"), true), c.position);
        EXPECT_EQ(TreeValue(SplitPath(1, "Mode")), 1);
        EXPECT_EQ(TreeValue(SplitPath(1, "Connection/TrackID")), 7);
        EXPECT_FALSE(splits[0].dragging());
    }
    EXPECT_TRUE(postsOf(kWmUser + 3).empty()); // a drop is no click
}

TEST_F(SplitMouse, DropWithCtrlOntoAPlayingSplitMovesOnlyTheTime)
{
    sourcePlaying();
    setI(SplitPath(1, "State"), 1);
    setI(SplitPath(1, "Mode"), 1);
    // Track 3 differs from the source's 7, so a drop that copied the connection would be noticed.
    setI(SplitPath(1, "Connection/TrackID"), 3);
    drag(QPoint(50, 50), QPoint(350, 50), Qt::ControlModifier);
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(1, "TrackInfo/TimePosition"), true), 4242);
    EXPECT_EQ(TreeValue(SplitPath(1, "Connection/TrackID")), 3);
}

TEST_F(SplitMouse, DropOfAPickedZentrixTimeUsesThatTime)
{
    sourcePlaying();
    setI(SplitPath(0, "State"), 3);
    setI(SplitPath(0, "Zentrix/Version"), 6);
    setI(SplitPath(0, "Zentrix/SplitViewMode"), 2);
    setText(SplitPath(0, "Zentrix/SplitConfig"), "12");
    // The view mode of 2 splits 200 pixels into cells of 100, so (150, 50) is the second cell. Its
    // configuration character 2 means camera 1, counted from zero, and the mask 0x3 has the bits
    // of cameras 0 and 1.
    setI(SplitPath(0, "Cameras"), 0x3);
    const std::string item = addItem(SplitPath(0, "Zentrix/TimePositions"), "ID=1");
    // 999 differs from the split's own position of 4242, which shows which of the two times the
    // drop used.
    setI(item + "/TimePosition", 999, true);
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(150, 50)); // camera 1's cell
    EXPECT_EQ(splits[0].pickedTime(), 999);
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(350, 50));
    EXPECT_EQ(TreeValue(SplitPath(1, "State")), 1); // a Zentrix source connects the target as a recorder
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(1, "TrackInfo/TimePosition"), true), 999);
    // The picked time lasts for one drag; -1 means that none is held.
    EXPECT_EQ(splits[0].pickedTime(), -1);
}

TEST_F(SplitMouse, DropOnAWindowThatIsNoSplitDoesNothing)
{
    sourcePlaying();
    // Set beforehand, so that the 0 after the drop proves the command was left alone.
    setI(SplitPath(1, "Command"), 0);
    drag(QPoint(50, 50), QPoint(250, 50)); // the frame between the splits
    EXPECT_EQ(TreeValue(SplitPath(1, "Command")), 0);
    EXPECT_EQ(TreeValue(SplitPath(1, "State")), 0);
}

// A key in any window of the program refreshes the cursors of all splits;
// only the split holding the mouse asks where the pointer is (a round trip
// to the X server each), and its drag cursor follows the place.
TEST_F(SplitMouse, ACursorRefreshAsksThePointerOnlyOfTheSplitInADrag)
{
    // Bitmap cursors share one shape value, so the shape alone cannot tell them apart. Copies of
    // the same pixmap have the same cache key, which decides in that case.
    const auto same = [](const QCursor& a, const QCursor& b) {
        return a.shape() == b.shape() &&
               (a.shape() != Qt::BitmapCursor || a.pixmap().cacheKey() == b.pixmap().cacheKey());
    };
    sourcePlaying();
    int asked = 0;
    QPoint pointer = splits[1].mapToGlobal(QPoint(50, 50));
    // Both locals are captured by reference: the counter can be read after each round, and
    // assigning pointer moves the mouse for the next refresh.
    splitWndServices().pointerPos = [&asked, &pointer] {
        ++asked;
        return pointer;
    };
    for (CSplitWnd& s : splits)
        s.RefreshCursor();
    EXPECT_EQ(asked, 0);
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(splits[0].dragging());
    for (CSplitWnd& s : splits)
        s.RefreshCursor();
    EXPECT_EQ(asked, 1);
    // The call is qualified because CSplitWnd has its own cursor function with a parameter, which
    // hides the one from QWidget.
    EXPECT_TRUE(same(splits[0].QWidget::cursor(), splits[0].cursor(SplitCursor::eDrop)));
    pointer = frame.mapToGlobal(QPoint(250, 50)); // the frame between the splits
    splits[0].RefreshCursor();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(same(splits[0].QWidget::cursor(), splits[0].cursor(SplitCursor::eNotAllowed)));
    // Ends the drag on the split where it began, while the locals behind the pointer hook still
    // exist.
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(50, 50));
}

TEST_F(SplitMouse, DoubleClickTogglesSplitFullScreen)
{
    QTest::mouseDClick(&splits[1], Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(fullScreen, std::vector<int32_t>{1});
    EXPECT_FALSE(postsOf(kWmUser + 9).empty());
    // In full view the split stays in the layout.
    fullScreen.clear();
    splitWndServices().frameFullView = [] { return true; };
    QTest::mouseDClick(&splits[1], Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_TRUE(fullScreen.empty());
}

TEST_F(SplitMouse, DoubleClickOnAZentrixViewPicksTheCamera)
{
    // Sets up the two-camera view from scratch; it is called again before the later steps because
    // a double click changes the cameras and the view mode.
    auto zentrixView = [&](int mode) {
        setI(SplitPath(0, "State"), 3);
        setI(SplitPath(0, "Mode"), mode);
        setI(SplitPath(0, "Zentrix/Version"), 6);
        setI(SplitPath(0, "Zentrix/SplitViewMode"), 2);
        setText(SplitPath(0, "Zentrix/SplitConfig"), "12");
        setI(SplitPath(0, "Cameras"), 0x3);
    };
    // Live: camera 1 alone.
    zentrixView(0);
    QTest::mouseDClick(&splits[0], Qt::LeftButton, {}, QPoint(150, 50));
    // In the single view this field holds the camera number itself. As a mask like the 0x3 before,
    // camera 1 would read 2.
    EXPECT_EQ(TreeValue(SplitPath(0, "Cameras")), 1);
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/SplitViewMode")), 0);
    EXPECT_EQ(splits[0].rememberedViewMode, 2);
    EXPECT_TRUE(fullScreen.empty());
    // An empty cell brings the remembered view back.
    setI(SplitPath(0, "State"), 3);
    // The view mode has gone from 2 to 0 and must come back as 2, the value kept in
    // rememberedViewMode.
    QTest::mouseDClick(&splits[0], Qt::LeftButton, {}, QPoint(50, 150));
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/SplitViewMode")), 2);
    EXPECT_TRUE(fullScreen.empty());
    // Playback: a jump to the camera's time.
    zentrixView(1);
    const std::string item = addItem(SplitPath(0, "Zentrix/TimePositions"), "ID=1");
    // The jump uses the same pair as a drop: the time goes into TimePosition and command 11 asks
    // for it.
    setI(item + "/TimePosition", 5555, true);
    QTest::mouseDClick(&splits[0], Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(TreeValue(SplitPath(0, "Command")), 11);
    EXPECT_EQ(TreeValue(SplitPath(0, "TrackInfo/TimePosition"), true), 5555);
    EXPECT_TRUE(fullScreen.empty());
    // Playback without the camera's time: the split is shown alone.
    zentrixView(1);
    pictures[0].pictureInfo.cameraNumber = 5;
    {
        // The inner block releases the tree before the double click, so the lock is not held while
        // the split handles the event.
        Lock lock(tree());
        findNodeByPath(tree().root(), SplitPath(0, "Zentrix/TimePositions").c_str())->removeAllChildren();
    }
    QTest::mouseDClick(&splits[0], Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(fullScreen, std::vector<int32_t>{0});
}

// ---- Search rectangles

class SearchMode : public SplitMouse {
protected:
    // The base setup has to come first because it creates the splits. The split is also selected,
    // since an unselected one leaves the rectangles alone.
    void SetUp() override
    {
        SplitMouse::SetUp();
        setI(SplitPath(0, "State"), 1);
        splits[0].operationMode = kModeSearch;
        splits[0].Select(true);
    }
};

TEST_F(SearchMode, ClickWithoutMovingCreatesAndDeletesARectangle)
{
    // The press alone creates the rectangle, with both corners at 50/200 = 0.25 and 60/200 = 0.3.
    // It also grabs handle 5, the bottom right corner, so moving on draws it larger. A release
    // without movement finds it too small and removes it.
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(50, 60));
    ASSERT_EQ(rectCount(0), 1);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "ltx"), 0.25);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rby"), 0.3);
    EXPECT_EQ(splits[0].dragHandle(), 5);
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(50, 60));
    EXPECT_EQ(rectCount(0), 0);
    // Drawn larger it stays.
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(50, 60));
    // The grabbed corner follows to (100, 100), which is 0.5 in both directions, while the top
    // left corner stays.
    QTest::mouseMove(&splits[0], QPoint(100, 100));
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_EQ(rectCount(0), 1);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rbx"), 0.5);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rby"), 0.5);
    EXPECT_TRUE(postsOf(kWmUser + 3).empty());
}

TEST_F(SearchMode, AFifthRectangleCannotBeCreated)
{
    // Four small rectangles, 4 pixels wide and 10 apart, in the top left corner. The press at
    // (150, 150) is well clear of them and would count as a new rectangle.
    for (int i = 0; i < 4; ++i)
        addRect(0, 0.05 * i, 0.0, 0.05 * i + 0.02, 0.02);
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(rectCount(0), 4);
    EXPECT_FALSE(splits[0].dragging());
}

TEST_F(SearchMode, RightClickOnABorderDeletesElsewhereOpensTheMenu)
{
    addRect(0, 0.25, 0.25, 0.5, 0.5); // pixels 50..100
    QTest::mouseClick(&splits[0], Qt::RightButton, {}, QPoint(150, 150));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(rectCount(0), 1);
    // This click meets the left edge at 50 within the reach of 2 pixels. The rectangle goes and
    // the menu count stays at 1, so one right click does one of the two things.
    QTest::mouseClick(&splits[0], Qt::RightButton, {}, QPoint(52, 75)); // 2 pixels from the left edge
    EXPECT_EQ(rectCount(0), 0);
    EXPECT_EQ(menus, 1);
}

TEST_F(SearchMode, DraggingStaysInsideThePictureArea)
{
    addRect(0, 0.25, 0.25, 0.5, 0.5);
    // Handle 4, the right edge, past the right border.
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(100, 75));
    EXPECT_EQ(splits[0].dragHandle(), 4);
    QTest::mouseMove(&splits[0], QPoint(190, 75));
    // The right edge would land at 100 + 300 = 400 and is held at the area's border of 200, which
    // is 1.0. The left edge must not move along.
    QTest::mouseMove(&splits[0], QPoint(400, 75));
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rbx"), 1.0);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "ltx"), 0.25);
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(400, 75));
    // The move handle keeps the whole rectangle inside.
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(120, 75));
    EXPECT_EQ(splits[0].dragHandle(), 0);
    // The rectangle now spans 50 to 200 by 50 to 100 and is moved by -100 and +225. The left edge
    // stops at 0 and the width of 150 puts the right one at 0.75. The bottom stops at 200 and the
    // height of 50 puts the top at 0.75.
    QTest::mouseMove(&splits[0], QPoint(20, 300));
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "ltx"), 0.0);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rbx"), 0.75);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "rby"), 1.0);
    EXPECT_DOUBLE_EQ(rectValue(0, 0, "lty"), 0.75);
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(20, 300));
    EXPECT_EQ(rectCount(0), 1);
}

TEST_F(SearchMode, ShiftAndUnselectedSplitsLeaveTheRectanglesAlone)
{
    QTest::mousePress(&splits[0], Qt::LeftButton, Qt::ShiftModifier, QPoint(50, 60));
    QTest::mouseRelease(&splits[0], Qt::LeftButton, Qt::ShiftModifier, QPoint(50, 60));
    EXPECT_EQ(rectCount(0), 0);
    // Shift is no longer held, so the selection is what decides here.
    splits[0].Select(false);
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(50, 60));
    EXPECT_EQ(rectCount(0), 0);
}

TEST(SearchRectGeometry, HandlesByPoint)
{
    const std::vector<EditRect> rects = {{50, 50, 100, 100}, {10, 10, 20, 20}};
    // Handles 1 to 8 run clockwise from the top left corner, 0 is the inside and -1 a miss. An
    // edge reaches 2 pixels to either side: x 48 still hits the left edge at 50, 47 misses, and 53
    // already counts as inside. Corners win over edges, as (51, 52) shows.
    struct Case {
        int x, y, index, handle;
    } cases[] = {
        {51, 52, 0, 1}, {75, 51, 0, 2}, {99, 49, 0, 3}, {101, 75, 0, 4}, {98, 102, 0, 5},
        {75, 98, 0, 6}, {52, 99, 0, 7}, {48, 75, 0, 8}, {75, 75, 0, 0}, {47, 75, -1, -1},
        {15, 15, 1, 0}, {10, 10, 1, 1}, {200, 200, -1, -1}, {53, 75, 0, 0},
    };
    for (const Case& c : cases) {
        const SearchRectHit hit = HitSearchRect(rects, c.x, c.y);
        EXPECT_EQ(hit.index, c.index) << c.x << "," << c.y;
        EXPECT_EQ(hit.handle, c.handle) << c.x << "," << c.y;
    }
}

TEST(SearchRectGeometry, DragByHandleWithinTheArea)
{
    const EditRect area{0, 0, 200, 200};
    const EditRect start{50, 50, 100, 100};
    // Moving with handle 0 keeps the size: 500 to the right and 500 up ends at 150 to 200 by 0 to
    // 50. The other handles clip just the dragged edges. With handle 2 the top goes to 50 + 70 =
    // 120, past the bottom at 100, and the two are swapped.
    struct Case {
        int handle, dx, dy;
        EditRect out;
    } cases[] = {
        {0, 10, 20, {60, 70, 110, 120}},   {0, 500, -500, {150, 0, 200, 50}},
        {4, 300, 0, {50, 50, 200, 100}},   {8, -300, 0, {0, 50, 100, 100}},
        {2, 0, 70, {50, 100, 100, 120}},   // the top past the bottom: normalised
        {5, 20, 30, {50, 50, 120, 130}},   {1, -10, -10, {40, 40, 100, 100}},
        {7, -10, 10, {40, 50, 100, 110}},  {3, 10, -10, {50, 40, 110, 100}},
        {6, 0, 500, {50, 50, 100, 200}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DragSearchRect(start, c.handle, c.dx, c.dy, area), c.out) << c.handle << " " << c.dx;
}

TEST(SearchRectGeometry, SmallestRectangleAndEmptyArea)
{
    // Too small means that neither side exceeds 2 pixels in this area: 2 by 2 is, 3 by 2 and 2 by
    // 3 are not. An area with a side of 0 gives false even for an empty rectangle.
    struct Case {
        EditRect r;
        int w, h;
        bool small;
    } cases[] = {
        {{0, 0, 0, 0}, 112, 59, true},     {{0, 0, 2, 2}, 112, 59, true},
        {{0, 0, 3, 2}, 112, 59, false},    {{0, 0, 2, 3}, 112, 59, false},
        {{0, 0, 0, 0}, 0, 59, false},      {{0, 0, 0, 0}, 112, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchRectTooSmall(c.r, c.w, c.h), c.small) << c.r.right << "x" << c.r.bottom << " " << c.w;
}

TEST(SearchRectGeometry, CameraAtCell)
{
    // Cells are 100 pixels here, numbered by row. The point (150, 150) is cell 3, whose character
    // 4 means camera 3; mask 0xF has that bit and 0x7 lacks it, hence -1. With "12" the cell at
    // (10, 150) lies past the end of the text. A state other than 3, a grid of 1 and a point
    // outside the window give -1 too.
    struct Case {
        int state, grid;
        const char* config;
        int cameras, x, y, camera;
    } cases[] = {
        {3, 2, "1234", 0xF, 10, 10, 0},  {3, 2, "1234", 0xF, 150, 150, 3}, {3, 2, "1234", 0x7, 150, 150, -1},
        {3, 2, "12", 0xF, 10, 150, -1},  {1, 2, "1234", 0xF, 10, 10, -1},  {3, 1, "1", 0xF, 10, 10, -1},
        {3, 2, "H0", -1, 10, 10, 23},    {3, 2, "H0", -1, 150, 10, -1},    {3, 2, "1234", 0xF, 250, 10, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraAtCell(c.state, c.grid, c.config, c.cameras, 200, 200, c.x, c.y), c.camera)
            << c.config << " " << c.x << "," << c.y;
    // One pixel shared by two columns gives an integer width of 0, which must lead to -1 and not
    // to a division by zero.
    EXPECT_EQ(CameraAtCell(3, 2, "1234", 0xF, 1, 200, 0, 0), -1); // cells of width 0
}

// ---- Picture processing and the Zentrix mouse

TEST_F(SplitMouse, PictureProcessingZoomsOrCutsOut)
{
    splits[0].operationMode = kModePictureProcessing;
    splits[0].Select(true);
    bool zoom = true;
    // Reads the local by reference, so setting zoom to false further down switches the split from
    // zooming to cutting out.
    splitWndServices().zoomSwitch = [&] { return zoom; };
    // The click point is stored as a fraction of the picture: 50/200 = 0.25 and 100/200 = 0.5. The
    // left button sends command 9, the right one 10.
    QTest::mouseClick(&splits[0], Qt::LeftButton, {}, QPoint(50, 100));
    EXPECT_EQ(TreeValue(SplitPath(0, "View/GfxOperation/Command")), 9);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/ZoomX")), 0.25);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/ZoomY")), 0.5);
    QTest::mouseClick(&splits[0], Qt::RightButton, {}, QPoint(100, 50));
    EXPECT_EQ(TreeValue(SplitPath(0, "View/GfxOperation/Command")), 10);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/ZoomX")), 0.5);
    // In this mode the right button belongs to the zoom, so no menu may open.
    EXPECT_EQ(menus, 0);
    zoom = false;
    QTest::mousePress(&splits[0], Qt::LeftButton, {}, QPoint(20, 40));
    // The last pixel counts as part of the cut: (119 + 1) / 200 = 0.6 and (139 + 1) / 200 = 0.7,
    // while the start is plainly 20/200 = 0.1 and 40/200 = 0.2.
    QTest::mouseMove(&splits[0], QPoint(119, 139));
    QTest::mouseRelease(&splits[0], Qt::LeftButton, {}, QPoint(119, 139));
    EXPECT_EQ(TreeValue(SplitPath(0, "View/GfxOperation/Command")), 6);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/StartX")), 0.1);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/StartY")), 0.2);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/EndX")), 0.6);
    EXPECT_DOUBLE_EQ(dbl(SplitPath(0, "View/GfxOperation/EndY")), 0.7);
    EXPECT_TRUE(postsOf(kWmUser + 3).empty());
}

TEST_F(SplitMouse, ZentrixEchoesAQuickRightClickAndOpensTheMenuForASlowOne)
{
    // With this setting the right button is passed on to the remote side, and the local menu needs
    // a longer press.
    setI("Programm/Configuration/Misc/Zentrix/RightMouseButton", 1);
    splits[0].operationMode = kModeZentrix;
    QTest::mouseClick(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/MouseButtons")), 4);
    // The position is sent in thousandths of the picture: 50 of 200 pixels gives 250, and 150 of
    // 200 gives 750.
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/MouseX")), 250);
    EXPECT_EQ(TreeValue(SplitPath(0, "Zentrix/MouseY")), 750);
    EXPECT_EQ(menus, 0);
    // The hold time comes from a clock of the test: 201 ms is a slow click.
    int64_t nowMs = 1000;
    // The split reads the time through this hook, so advancing nowMs between press and release
    // sets the hold time exactly, without waiting.
    splitWndServices().clockMs = [&nowMs] { return nowMs; };
    QTest::mousePress(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    nowMs += 200;
    QTest::mouseRelease(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    EXPECT_EQ(menus, 0) << "200 ms is still a quick click";
    QTest::mousePress(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    // One millisecond past the limit: the menu opens on the release, and the count goes from 0 to
    // 1.
    nowMs += 201;
    QTest::mouseRelease(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    // Taken out as soon as the timed clicks are done, since the lambda refers to a local of this
    // test.
    splitWndServices().clockMs = nullptr;
    EXPECT_EQ(menus, 1);
    // Without the remote right button the menu opens at once.
    setI("Programm/Configuration/Misc/Zentrix/RightMouseButton", 0);
    QTest::mouseClick(&splits[0], Qt::RightButton, {}, QPoint(50, 150));
    EXPECT_EQ(menus, 2);
}

} // namespace

}  // namespace split_mouse_test
