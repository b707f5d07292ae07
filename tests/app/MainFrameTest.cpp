/*
 * Drives a real main frame through commands, tree writes and simulated mouse input, then reads
 * back its geometry, window flags, split selection and recorded requests. Tests on the Frame
 * fixture first write the tree values that matter at creation and then call make(). A tree change
 * made under the tree lock is sent on by flushChanges(), and the frame acts on it once pump() has
 * run the event queue. The FrameLogic tests pass plain numbers to the placement functions and need
 * neither tree nor window. The message presenter, split requests and participant source are global
 * settings, so they are reset after each test.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameLogic.h"
#include "ui/MainPanel.h"
#include "app/frame/MainPanelHost.h"
#include "app/splits/SplitContainer.h"
#include "app/splits/SplitPlacement.h"
#include "app/frame/SideListView.h"
#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/services/MessagePresenter.h"
#include "core/tree/TreeNode.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "SplitTreeSupport.h"

namespace main_frame_test {

using namespace ox;

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// Takes no lock itself: the caller holds the tree lock for as long as it uses the returned
// pointer.
CTreeNode* node(const std::string& path)
{
    return findNodeByPath(CDataTree::instance().root(), path.c_str());
}

using oxtest::SplitPath;

// A failed ASSERT in a helper leaves just the helper, so the test goes on; the path in the message
// tells which write failed.
void setInt(const std::string& path, int32_t value)
{
    ASSERT_TRUE(oxtest::SetTreeValue(path, value)) << path;
}

int32_t getInt(const std::string& path)
{
    return static_cast<int32_t>(oxtest::TreeValue(path));
}

// Several rounds, because a handled event may post another one, such as a tree notification that
// leads to a layout change.
void pump()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Records message boxes; a hook runs inside the box as if it were open.
class BoxRecorder : public IMessagePresenter {
public:
    BoxRecorder() { setMessagePresenter(this); }
    ~BoxRecorder() override { setMessagePresenter(nullptr); }
    MsgAnswer show(const std::string& text, const std::string&, MsgButtons, MsgIcon) override
    {
        texts.push_back(text);
        if (whileOpen) {
            // The hook is taken out before it runs, so a second box opened from inside it doesn't
            // run it again. A moved-from function has no defined content, hence the explicit null.
            auto hook = std::move(whileOpen);
            whileOpen = nullptr;
            hook();
        }
        return MsgAnswer::eOk;
    }
    std::vector<std::string> texts;
    std::function<void()> whileOpen;
};

class Requests : public ISplitRequests {
public:
    void Disconnect(CSplitWnd& s) override { disconnected.push_back(s.splitNumber()); }
    // Notes the calling thread along with the split, so a test can tell on which thread the frame
    // passed the change on.
    void RunTourStep(CSplitWnd& s, int32_t) override
    {
        // The list is guarded because a test with a worker thread also reads and clears it.
        std::lock_guard<std::mutex> g(mutex);
        tours.emplace_back(s.splitNumber(), std::this_thread::get_id());
    }
    std::vector<int> disconnected;
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> tours;
};

class Participants : public IParticipantSource {
public:
    // Kind 1 is answered by kindOne and any other number by kindTwo.
    bool HasParticipant(int kind) override { return kind == 1 ? kindOne : kindTwo; }
    void NotifyParticipant(int kind) override { notified.push_back(kind); }
    bool kindOne = false, kindTwo = false;
    std::vector<int> notified;
};

// SetUp loads the tree but makes no frame, so a test can write settings before it calls make().
class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(oxtest::LoadTreeWithSplitFolders());
        setSplitRequests(&requests);
    }
    // The frame is destroyed first, while the request receiver it may call is still set. The
    // participant source is cleared here because its object is a local of one test.
    void TearDown() override
    {
        frame.reset();
        setSplitRequests(nullptr);
        setParticipantSource(nullptr);
    }
    void make(int width = 1280, int height = 1024)
    {
        // The size is stored in the tree, as if saved by an earlier session, and must be there
        // before the frame is created.
        setInt("Programm/Configuration/Windowing/CMainFrame/cx", width);
        setInt("Programm/Configuration/Windowing/CMainFrame/cy", height);
        frame = std::make_unique<CMainFrame>(splits);
        ASSERT_TRUE(frame->Create());
        frame->show();
        pump();
    }
    // Returns the selected splits in ascending order, whatever order they were selected in, so
    // tests can compare with a fixed list.
    std::vector<int> selected() const
    {
        std::vector<int> out;
        for (int i = 0; i < kSplitWindowCount; ++i)
            if (splits.GetSplit(i)->selected())
                out.push_back(i);
        return out;
    }

    CQtWindowPoster poster;
    BoxRecorder boxes;
    Requests requests;
    CSplitContainer splits;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace

TEST_F(Frame, SavedSizeIsRaisedAndTheMinimumHoldsOutsideSplitFullScreen)
{
    // The saved height of 100 is too small and must be raised when the frame is made, not just on
    // a later resize.
    make(800, 100);
    EXPECT_GE(frame->width(), kFrameMinWidth);
    EXPECT_GE(frame->height(), kFrameMinHeight);
    frame->resize(500, 100);
    EXPECT_EQ(frame->size(), QSize(kFrameMinWidth, kFrameMinHeight));
    // -1 means split full screen for the layout as a whole rather than for one split. While it
    // lasts, the minimum size is lifted and 500 x 100 is accepted.
    frame->ToggleFullScreenSplit(-1);
    frame->resize(500, 100);
    EXPECT_EQ(frame->size(), QSize(500, 100));
    frame->ToggleFullScreenSplit(-1);
    EXPECT_EQ(frame->minimumSize(), QSize(kFrameMinWidth, kFrameMinHeight));
}

TEST_F(Frame, GeometryIsSavedOnDestruction)
{
    make();
    frame->setGeometry(12, 34, 1100, 700);
    // Destroying the frame writes the geometry. The tree outlives it, so the values can be read
    // afterwards.
    frame.reset();
    EXPECT_EQ(getInt("Programm/Configuration/Windowing/CMainFrame/x"), 12);
    EXPECT_EQ(getInt("Programm/Configuration/Windowing/CMainFrame/y"), 34);
    EXPECT_EQ(getInt("Programm/Configuration/Windowing/CMainFrame/cx"), 1100);
    EXPECT_EQ(getInt("Programm/Configuration/Windowing/CMainFrame/cy"), 700);
}

TEST_F(Frame, PanelAndSplitArea)
{
    make(1280, 1024);
    const FrameRect client = frame->clientRect();
    ASSERT_EQ(client.width(), frame->host()->width());
    QWidget* panel = frame->host()->panel()->widget();
    // The panel takes the lowest 200 pixels. The split area ends 210 above the bottom, which
    // leaves a gap of 10 between them.
    EXPECT_EQ(panel->y(), client.bottom - 200);
    EXPECT_EQ(panel->x(), client.width() / 2 - panel->width() / 2);
    // Layout 0: split 0 fills the area 210 shorter than the client.
    SplitPlacementInput in;
    in.right = client.right;
    in.bottom = client.bottom - 210;
    in.inset = true;
    in.width = 1.0;
    // The expected rectangle comes from the same placement function the layout is built on, so
    // this test checks the input the frame gives it, not the arithmetic.
    const SplitPlacement p = PlaceSplit(in);
    EXPECT_EQ(splits.GetSplit(0)->geometry(), QRect(p.x, p.y, p.width, p.height));
    // In split full screen the whole client.
    frame->ToggleFullScreenSplit(-1);
    pump();
    // Read again because full screen hides the menu bar, which changes the client area.
    const FrameRect full = frame->clientRect();
    in.bottom = full.bottom;
    in.right = full.right;
    in.inset = false;
    const SplitPlacement q = PlaceSplit(in);
    EXPECT_EQ(splits.GetSplit(0)->geometry(), QRect(q.x, q.y, q.width, q.height));
}

TEST(FrameLogic, ControlPanelAndSplitArea)
{
    const struct {
        const char* what;
        FrameRect client;
        bool dual;
        // The panel is 1024 wide. On one monitor (1280 - 1024) / 2 = 128, and for 2027 it is 1003
        // / 2 = 501. From 2028 on, half the width counts: 1280 of 2560 gives 128, while 1014 would
        // give -5 and is held at 0.
        int32_t expect;
    } panels[] = {
        {"single monitor", {0, 0, 1280, 900}, false, 128},
        {"dual head below 2028 is centred", {0, 0, 2027, 900}, true, 501},
        {"dual head at 2028 uses the left half", {0, 0, 2028, 900}, true, 0},
        {"dual head, wide", {0, 0, 2560, 900}, true, 128},
    };
    for (const auto& c : panels)
        EXPECT_EQ(ControlPanelX(c.client, 1024, c.dual), c.expect) << c.what;
    const FrameRect client{0, 0, 1280, 900};
    const FrameRect screen{0, 0, 1920, 1080};
    // 900 - 210 = 690 leaves room for the panel. The first flag gives the splits the whole client,
    // the second the whole screen.
    EXPECT_EQ(SplitArea(client, false, false, screen), (FrameRect{0, 0, 1280, 690}));
    EXPECT_EQ(SplitArea(client, true, false, screen), client);
    EXPECT_EQ(SplitArea(client, false, true, screen), screen);
    // Both values lie one below the limit, so the test would notice a limit that is off by one.
    int32_t w = 1023, h = 199;
    ClampWindowSize(w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 200);
}

TEST(FrameLogic, HostBackgroundAndRubberBand)
{
    const HostBackground wide = PlaceHostBackground(2000, 900, false, false, true);
    EXPECT_TRUE(wide.picture);
    // The picture is 1280 wide and centred: (2000 - 1280) / 2 = 360. The strips fill what is left
    // on both sides, the right one from 360 + 1280 = 1640.
    EXPECT_EQ(wide.pictureX, 360);
    EXPECT_EQ(wide.leftStrip, (FrameRect{0, 0, 360, 900}));
    EXPECT_EQ(wide.rightStrip, (FrameRect{1640, 0, 2000, 900}));
    EXPECT_FALSE(PlaceHostBackground(2000, 1100, false, false, true).picture);
    EXPECT_FALSE(PlaceHostBackground(1280, 900, false, true, true).picture);
    EXPECT_FALSE(PlaceHostBackground(1280, 900, false, false, false).picture);
    // With the first flag set, the picture is centred in the left half. Half of 2400 is 1200,
    // narrower than the picture, so x is held at 0; half of 4000 gives (2000 - 1280) / 2 = 360.
    EXPECT_EQ(PlaceHostBackground(2400, 900, true, false, true).pictureX, 0);
    EXPECT_EQ(PlaceHostBackground(4000, 900, true, false, true).pictureX, 360);

    // Three boxes in a row, each 100 wide: number, rectangle, and whether the split is visible.
    // The third is hidden.
    const std::vector<SplitBox> boxes = {
        {0, {0, 0, 100, 100}, true}, {1, {100, 0, 200, 100}, true}, {2, {200, 0, 300, 100}, false}};
    const struct {
        const char* what;
        FrameRect band;
        std::vector<int> splits;
    } cases[] = {
        {"30 x 10 over two splits", {85, 50, 115, 60}, {0, 1}},
        {"dragged up and left", {115, 60, 85, 50}, {0, 1}},
        {"10 x 10 selects nothing", {95, 50, 105, 60}, {}},
        {"a hidden split is not taken", {150, 10, 250, 30}, {1}},
    };
    for (const auto& c : cases) {
        // The 10 x 10 band crosses the same border at x = 100 as the 30 x 10 one but is too small
        // to count as a drag. A band drawn backwards gives the same result as one drawn forwards.
        const std::vector<BandSelection> got = SelectByBand(c.band, boxes);
        ASSERT_EQ(got.size(), c.splits.size()) << c.what;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].split, c.splits[k]) << c.what;
            // The first split found starts a new selection and the later ones are added to it.
            EXPECT_EQ(got[k].add, k > 0) << c.what;
        }
    }
}

TEST_F(Frame, LayoutCommandsApplyTheirTypeAndCheckOnlyTheirButton)
{
    make();
    for (const LayoutCommand& c : kLayoutCommands) {
        ASSERT_TRUE(frame->OnCommand(c.id)) << c.id;
        EXPECT_EQ(splits.layoutType(), c.type) << c.id;
        // Goes through the buttons again after each command, so a button left checked from the
        // layout before would be found.
        for (const LayoutCommand& other : kLayoutCommands)
            EXPECT_EQ(frame->layoutAction(other.id)->isChecked(), other.id == c.id) << c.id << " " << other.id;
    }
    EXPECT_EQ(frame->layoutBar()->actions().size(), kLayoutCommandCount);
    // An id the frame doesn't know must be reported as not handled.
    EXPECT_FALSE(frame->OnCommand(4711));
}

TEST_F(Frame, SplitFullScreenRestoresTheLayoutAndShowsPictures)
{
    make();
    frame->OnCommand(32774); // layout 1
    // Modes 3 and 4 are switched to 1 for full screen, while 0 and 8 stay as they are.
    const int modes[] = {0, 3, 4, 8};
    for (int i = 0; i < 4; ++i)
        setInt(SplitPath(i, "View/PictureMode"), modes[i]);
    frame->ToggleFullScreenSplit(-1);
    EXPECT_TRUE(frame->splitFullScreen());
    EXPECT_FALSE(frame->menuBar()->isVisible());
    const int expect[] = {0, 1, 1, 8};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(getInt(SplitPath(i, "View/PictureMode")), expect[i]) << i;
    frame->OnCommand(32772); // layout 0 while in full screen
    frame->ToggleFullScreenSplit(-1);
    EXPECT_FALSE(frame->splitFullScreen());
    // The layout from before full screen comes back. The switch to layout 0 made in between is
    // dropped.
    EXPECT_EQ(splits.layoutType(), 1);
    EXPECT_TRUE(frame->menuBar()->isVisible());

    // One split alone: the others on its monitor are hidden.
    frame->ToggleFullScreenSplit(2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(splits.GetSplit(i)->isHidden(), i != 2) << i;
    // Naming the same split again ends its full screen and shows the others.
    frame->ToggleFullScreenSplit(2);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(splits.GetSplit(i)->isHidden()) << i;
}

TEST_F(Frame, WorkerThreadTreeWriteReachesTheFrameOnTheGuiThread)
{
    make();
    pump();
    {
        // Creating the frame may already have caused tour steps, so the list is emptied to leave
        // just those that follow the worker's write.
        std::lock_guard<std::mutex> g(requests.mutex);
        requests.tours.clear();
    }
    // The worker changes the tree and flushes it on its own thread. It never touches the frame,
    // since widgets belong to the GUI thread.
    std::thread worker([] {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        node(SplitPath(3, "State"))->setIntNotify(1);
        tree.flushChanges();
    });
    // Waiting for the worker first means that its notification is already queued when the pump
    // runs.
    worker.join();
    pump();
    std::lock_guard<std::mutex> g(requests.mutex);
    ASSERT_FALSE(requests.tours.empty());
    EXPECT_EQ(requests.tours.back().first, 3);
    // If the notification had been handled directly inside the flush, the worker's thread id would
    // stand here.
    EXPECT_EQ(requests.tours.back().second, std::this_thread::get_id());
}

TEST_F(Frame, ErrorTextOpensOneBox)
{
    make();
    auto writeError = [](const char* text) {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        node("Runtime/General/Error")->setTextNotify(text);
        tree.flushChanges();
    };
    // Set before the first write, so the second error arrives while the first box counts as open,
    // as with a modal box that keeps handling events.
    boxes.whileOpen = [&] {
        writeError("second");
        pump(); // the notification arrives while the first box is open
    };
    writeError("first");
    pump();
    // The second text must not open a box on top of the first. It stays in the tree, as the next
    // check shows.
    ASSERT_EQ(boxes.texts, std::vector<std::string>{"first"});
    {
        TreeLock lock(CDataTree::instance());
        EXPECT_STREQ(node("Runtime/General/Error")->getText(), "second");
    }
    // The waiting text is shown at the next split change and the key is emptied afterwards, so
    // that the same error doesn't appear twice.
    frame->OnSplitChanged(0); // the next notification
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"first", "second"}));
    {
        TreeLock lock(CDataTree::instance());
        EXPECT_STREQ(node("Runtime/General/Error")->getText(), "");
    }
}

// A split change reads the error key where it is now: removed, renamed or
// made again.
TEST_F(Frame, ErrorKeyFollowsTheTree)
{
    make();
    CDataTree& tree = CDataTree::instance();
    // Builds a new node with the key's name. It takes no lock, as the steps that call it run under
    // the one taken in the loop.
    auto makeError = [&](const char* text) {
        CTreeNode* n = tree.newNode(TreeKind::eString, "Error");
        n->setText(text);
        node("Runtime/General")->addChild(n);
    };
    const struct {
        const char* step;
        std::function<void()> change;
        std::vector<std::string> shown; // the boxes opened by the next split change
        // The renamed node must keep its text: a frame that still held the old node would show
        // "stale" and empty it.
        const char* left;                // the text the key renamed away keeps, or null
    } steps[] = {
        {"first", [] { node("Runtime/General/Error")->setText("one"); }, {"one"}, nullptr},
        {"removed and made again", [&] {
             node("Runtime/General")->removeChildByName("Error");
             makeError("two");
         }, {"two"}, nullptr},
        {"renamed, another of its name", [&] {
             CTreeNode* old = node("Runtime/General/Error");
             old->setText("stale");
             old->setName("FormerError");
             makeError("three");
         }, {"three"}, "stale"},
        {"removed", [&] { node("Runtime/General")->removeChildByName("Error"); }, {}, nullptr},
        {"made again", [&] { makeError("four"); }, {"four"}, nullptr},
    };
    // Lets the frame read the key once before anything moves, so that a remembered node would show
    // up as an error in the later steps.
    frame->OnSplitChanged(0);
    for (const auto& step : steps) {
        boxes.texts.clear();
        {
            TreeLock lock(tree);
            // The change is made under the lock, which is released before the frame is told, so
            // the frame finds the finished tree and can lock it itself.
            step.change();
        }
        frame->OnSplitChanged(0);
        EXPECT_EQ(boxes.texts, step.shown) << step.step;
        TreeLock lock(tree);
        if (step.left) {
            EXPECT_STREQ(node("Runtime/General/FormerError")->getText(), step.left) << step.step;
        }
    }
}

TEST_F(Frame, SetSplitModeSelectsTheValidSplitsAndDisconnectsTheRest)
{
    make();
    frame->OnCommand(32790); // 32 splits
    // Splits 9 and 20 lie outside the four valid ones, so the check below also shows that the old
    // selection is dropped.
    splits.SelectSplit(9);
    splits.ToggleSelectSplit(20);
    // The layout change may already have disconnected splits, so the list is cleared for the
    // comparison.
    requests.disconnected.clear();
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        // The two parameters are written without notification and the mode comes last with one, so
        // the frame finds the others complete when it reacts.
        node("Runtime/GUI/SetValidSplits")->setInt(4);
        node("Runtime/GUI/SetSyncState")->setInt(0);
        node("Runtime/GUI/SetSplitMode")->setIntNotify(8);
        tree.flushChanges();
    }
    pump();
    EXPECT_EQ(selected(), (std::vector<int>{0, 1, 2, 3}));
    std::vector<int> rest;
    // Disconnecting covers every split from 4 up to the last window, in ascending order, whether
    // or not the layout shows it.
    for (int i = 4; i < kSplitWindowCount; ++i)
        rest.push_back(i);
    EXPECT_EQ(requests.disconnected, rest);
    // The current split must be one of those selected; before the change it may have been one that
    // is now disconnected.
    EXPECT_TRUE(splits.GetSplit(splits.GetCurrentIndex())->selected());
}

TEST_F(Frame, RubberBandOnTheHostSelectsTheSplitsItTouches)
{
    make();
    frame->OnCommand(32774); // four splits
    pump();
    CMainPanelHost* host = frame->host();
    const QRect s0 = splits.GetSplit(0)->geometry();
    const QRect s1 = splits.GetSplit(1)->geometry();
    // The band starts from the gap between the two splits, so there has to be one.
    ASSERT_LT(s0.right(), s1.left());
    // From the gap between them, 30 wide and 10 high, over both.
    const int gapX = (s0.right() + s1.left()) / 2;
    // Starting 15 left of the gap's middle and moving 30 right ends 15 right of it, so the band
    // reaches into both splits.
    const QPoint start(gapX - 15, s0.center().y());
    const struct {
        QPoint end;
        std::vector<int> expect;
    } cases[] = {{start + QPoint(30, 10), {0, 1}}, {start + QPoint(10, 10), {3}}};
    for (const auto& c : cases) {
        // Split 3 is selected first. The short drag of 10 x 10 must leave it so, and the long one
        // must replace it.
        splits.SelectSplit(3);
        // The events go straight to the host, although the start point may lie above a split
        // window.
        QTest::mousePress(host, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(host, c.end);
        QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, c.end);
        pump();
        EXPECT_EQ(selected(), c.expect);
    }
}

TEST_F(Frame, ParticipantIconsComeFromTheSource)
{
    // Declared in the test and set before make(), so the host already finds its participant when
    // it is first drawn.
    Participants source;
    source.kindOne = true;
    setParticipantSource(&source);
    make();
    frame->OnCommand(32774);
    pump();
    CMainPanelHost* host = frame->host();
    const QImage shot = host->grab().toImage();
    const QImage icon(QStringLiteral(":/app/icon452.png"));
    // Makes sure that the picture was built into the program; without it the pixel comparison
    // would mean nothing.
    ASSERT_FALSE(icon.isNull());
    // Kind 1 alone is drawn at (0, 0) and takes the click there.
    EXPECT_EQ(shot.pixel(16, 16) & 0xFFFFFF, icon.pixel(16, 16) & 0xFFFFFF);
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(source.notified, std::vector<int>{1});
    // The source changes without any call to the frame, so the host has to ask it again at the
    // click. With both kinds present, a click 40 pixels down is for kind 1.
    source.kindTwo = true;
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 40));
    EXPECT_EQ(source.notified, (std::vector<int>{1, 1}));
}

TEST_F(Frame, StayOnTopTogglesWithItsCheckMark)
{
    make();
    QAction* top = frame->stayOnTopAction();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(frame->helpMenu()->actions().back(), top);
    EXPECT_FALSE(top->isChecked());
    frame->OnCommand(kCmdStayOnTop);
    EXPECT_TRUE(top->isChecked());
    // The check mark and the window flag are tested separately, since one could change without the
    // other.
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
    frame->OnCommand(kCmdStayOnTop);
    EXPECT_FALSE(top->isChecked());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowStaysOnTopHint);
}

// The user's recorder entries survive the window's creation; only a
// management server's mirror replaces those beyond the first.
TEST_F(Frame, SavedRecordersAreKeptAtStart)
{
    {
        CDataTree& tree = CDataTree::instance();
        TreeLock lock(tree);
        // The entries are made before the frame, as if they came from a saved configuration.
        for (const char* name : {"eins", "zwei", "drei"}) {
            CTreeNode* item = tree.createNumberedChildByPath("Programm/RecorderList", 0);
            ASSERT_NE(item, nullptr);
            item->findChild("Name")->setText(name);
        }
    }
    make();
    // Taken after make(), so the test doesn't hold the tree while the frame is created, and kept
    // to the end because the node pointers are read below.
    TreeLock lock(CDataTree::instance());
    CTreeNode* list = node("Programm/RecorderList");
    ASSERT_EQ(list->childCount(), 3);
    const char* names[] = {"eins", "zwei", "drei"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(list->childAt(i)->findChild("Name")->getText(), names[i]);
}

TEST_F(Frame, MenusAndPostedCommands)
{
    bool programBuilt = false;
    make();
    // Set after the frame exists: the menu is filled when it opens, not at creation, so the hook
    // still takes effect.
    frame->hooks.buildProgramMenu = [&](QMenu*) { programBuilt = true; };
    const QList<QAction*> top = frame->menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    emit frame->programMenu()->aboutToShow();
    EXPECT_TRUE(programBuilt);
    frame->PostFrameCommand(32779);
    // A posted command must not run inside the call. The layout is still 0 here and becomes 2 once
    // events are handled.
    EXPECT_EQ(splits.layoutType(), 0);
    pump();
    EXPECT_EQ(splits.layoutType(), 2);
}

// The menu titles are translated when the menus are built, as their items are.
TEST_F(Frame, EnglishFrameShowsTranslatedMenuTitles)
{
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    make();
    // The table is shared by the whole program, so it is set back at once. The frame keeps the
    // English texts it was built with.
    CTranslationTable::instance().load("Deutsch", nullptr);
    const QList<QAction*> top = frame->menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text().toStdString(), "Program");
    EXPECT_EQ(top[1]->text().toStdString(), "Action");
    const QList<QAction*> help = frame->helpMenu()->actions();
    ASSERT_FALSE(help.isEmpty());
    EXPECT_EQ(help.first()->text().toStdString(), "Documentation");
}

// The window mode of another process: -1 keeps, other sizes of 0 or less are
// refused, sizes are cut to the screens and the window stays inside them.
TEST(FrameLogic, ExternalWindowRectKeepsTheWindowOnTheScreens)
{
    const FrameRect screens{0, 0, 1920, 1080};
    const FrameRect current{100, 50, 1124, 818};
    // The largest 32-bit value. Position plus size would overflow in 32 bits, so these rows check
    // that the limits are applied without that.
    constexpr int32_t kMax = 2147483647;
    const struct {
        const char* name;
        int32_t x, y, cx, cy;
        bool framed;
        // The current window is 1024 x 768. A refused size keeps both of these but still moves: 10
        // + 1024 = 1034 and 20 + 768 = 788. A position too far out is pulled back: 1920 - 640 =
        // 1280 and 1080 - 480 = 600.
        FrameRect expected;
        bool refused;
    } cases[] = {
        {"keep all", -1, -1, -1, -1, false, current, false},
        {"plain", 10, 20, 640, 480, false, {10, 20, 650, 500}, false},
        {"zero size", 10, 20, 0, 0, false, {10, 20, 1034, 788}, true},
        {"negative height", 10, 20, 640, -2, false, {10, 20, 1034, 788}, true},
        {"huge size", 0, 0, kMax, kMax, false, screens, false},
        {"huge size framed", 0, 0, kMax, kMax, true, screens, false},
        {"huge position", kMax, kMax, 640, 480, false, {1280, 600, 1920, 1080}, false},
        {"far left", -5000, -5000, 640, 480, false, {0, 0, 640, 480}, false},
        {"framed minimum", 0, 0, 300, 100, true, {0, 0, kFrameMinWidth, kFrameMinHeight}, false},
        {"one pixel wider", 0, 0, 1921, 1080, false, screens, false},
        {"exactly the screens", 0, 0, 1920, 1080, false, screens, false},
    };
    for (const auto& c : cases) {
        // Starts as false, so rows without a refusal pass whether the function writes false or
        // leaves the value alone.
        bool refused = false;
        EXPECT_EQ(ExternalWindowRect(current, c.x, c.y, c.cx, c.cy, screens, c.framed, &refused), c.expected) << c.name;
        EXPECT_EQ(refused, c.refused) << c.name;
    }
}

TEST(FrameLogic, SideList)
{
    // A row takes the line height plus 4, here 20, and 270 pixels are set aside: 754 / 20 = 37
    // rows. For a height of 200 the result would be negative and is held at 0.
    EXPECT_EQ(SideListRowCount(1024, 16), (1024 - 270) / 20);
    EXPECT_EQ(SideListRowCount(200, 16), 0);
    // Right of splits ending at 1000 in a 1280 x 1024 client: 280 wide.
    const SideListLayout wide = PlaceSideList(1280, 1024, 1000, 16, {1, 2, 1});
    // The left edge is 10 past the splits. The width is 1280 - 1000 = 280, so the right edge ends
    // at 1290; the height is 1024 - 200 = 824, starting at 3.
    EXPECT_EQ(wide.area, (FrameRect{1010, 3, 1290, 827}));
    ASSERT_EQ(wide.boxes.size(), 3u);
    // An entry is 20 high per line plus 4, so one line gives 24 and two give 44. The next one
    // starts 4 lower: 28 + 4 = 32, then 76 + 4 = 80.
    EXPECT_EQ(wide.boxes[0].rect, (FrameRect{10, 4, 240, 28}));
    EXPECT_EQ(wide.boxes[1].rect, (FrameRect{10, 32, 240, 76}));
    EXPECT_EQ(wide.boxes[2].rect.top, 80);
    // At least 200 wide; entries stop before the bottom.
    const SideListLayout narrow = PlaceSideList(1280, 300, 1200, 16, {2, 2, 2});
    // Just 80 pixels are left beside the splits, so the minimum width applies.
    EXPECT_EQ(narrow.area.width(), kSideListMinWidth);
    // The area is 300 - 200 = 100 high. Two entries of 44 take 4 to 48 and 52 to 96; a third would
    // start at 100 and is left out.
    ASSERT_EQ(narrow.boxes.size(), 2u);
    EXPECT_LE(narrow.boxes.back().rect.bottom, 100);
}

TEST_F(Frame, DualHeadSideListShowsTheCurrentSplitsEvents)
{
    // Both settings are read when the frame is made, so they are written before make().
    setInt("Programm/Configuration/Misc/DualHead/Activ", 1);
    setInt("Programm/Configuration/Misc/DualHead/SplitTyp", 12);
    make(1280, 1024);
    ASSERT_TRUE(frame->sideListShown());
    CSideListView* list = frame->sideListView();
    ASSERT_NE(list, nullptr);
    // The list stands to the right of whichever split reaches furthest, so the largest right edge
    // is looked for.
    int32_t rightEdge = 0;
    for (int i = 0; i < kSplitWindowCount; ++i)
        rightEdge = std::max(rightEdge, splits.GetSplit(i)->rightEdge());
    EXPECT_EQ(list->x(), rightEdge + kSideListOffsetX);
    EXPECT_EQ(list->height(), frame->clientRect().height() - kSideListBottomGap);
    // The split keeps as many event lines as the list has room for, worked out from the real
    // client height and line height.
    EXPECT_EQ(splits.GetSplit(0)->maxEventLines,
              SideListRowCount(frame->clientRect().height(), list->lineHeight()));
    // A marked entry is a box in its own colour on the list's background.
    std::vector<SplitEventEntry> entries(2);
    entries[0].texts = {"Tor 1 offen"};
    entries[0].tags = {7};
    entries[0].marked = 1;
    entries[1].texts = {"Tor 2 offen", "Licht an"};
    entries[1].tags = {7, 8};
    // The callback turns a tag number into its name. Tag 8 has none and gives an empty text, which
    // the list has to cope with.
    list->setEntries(entries, [](int32_t tag) { return tag == 7 ? std::string("Tor") : std::string(); });
    const QImage shot = list->grab().toImage();
    // Works out the boxes again from the line counts of the two entries, so the pixels are looked
    // up where the list should have drawn them.
    const std::vector<SideListBox> boxes = PlaceSideListBoxes(list->width(), list->height(), list->lineHeight(),
                                                              {1, 2});
    ASSERT_EQ(boxes.size(), 2u);
    const FrameRect marked = boxes[0].rect;
    // Taken near the lower right corner, away from the text at the start of the line. The mask
    // drops the alpha part so that just the colour is compared.
    EXPECT_EQ(shot.pixel(marked.right - 3, marked.bottom - 2) & 0xFFFFFF, 0xD2D2DCu);
    EXPECT_EQ(shot.pixel(marked.left, marked.top) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(list->width() - 5, list->height() - 5) & 0xFFFFFF, 0xBEBEC8u);
}

TEST_F(Frame, BorderlessModeAndTheScreenFillingToggle)
{
    make();
    // Only in full-view mode.
    frame->OnToggleScreenMode();
    // Without a borderless window the toggle must do nothing.
    EXPECT_FALSE(frame->fullView());
    frame->SetWindowMode(true, 10, 20, 640, 480);
    EXPECT_TRUE(frame->fullView());
    EXPECT_TRUE(frame->splitFullScreen());
    EXPECT_TRUE(frame->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(frame->geometry(), QRect(10, 20, 640, 480));
    // Read from the frame's own screen, so the test holds for whatever screen size it runs on.
    const QRect screen = frame->screen()->geometry();
    frame->OnToggleScreenMode();
    EXPECT_EQ(frame->geometry().size(), screen.size());
    frame->OnToggleScreenMode();
    // The second toggle brings back the rectangle from before the first one, position included.
    EXPECT_EQ(frame->geometry(), QRect(10, 20, 640, 480));
    // Framed again: the minimum size holds, split full screen ends.
    frame->SetWindowMode(false, -1, -1, 500, 100);
    EXPECT_FALSE(frame->fullView());
    EXPECT_FALSE(frame->splitFullScreen());
    EXPECT_FALSE(frame->windowFlags() & Qt::FramelessWindowHint);
    // -1 keeps the position, and the requested 500 x 100 is raised because a framed window has a
    // minimum size again.
    EXPECT_EQ(frame->size(), QSize(kFrameMinWidth, kFrameMinHeight));
}

}  // namespace main_frame_test
