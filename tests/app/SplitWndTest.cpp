/*
 * Runs a split window on real Qt widgets and compares its pixels, geometry and info window rows
 * with worked-out values. The fixture reloads the settings tree and makes split folder 0; a test
 * then usually calls make() to join frame, picture and window, changes tree nodes or public
 * fields, and grabs the window to see the effect. The tree, the dialog host and the memory graphic
 * manager are shared by the whole process, so tree access goes through the tree lock, and tests
 * that install a host or start the manager undo that themselves. One test works without the
 * fixture and drives 32 windows from a second thread.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstring>

#include "app/splits/SplitWnd.h"
#include "core/tree/DataTree.h"
#include "core/tree/SplitFolders.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "platform/display/MemoryGraphics.h"
#include "platform/kernel/Mutex.h"
#include "windowing/QtWindowPoster.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/GfxCommand.h"
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace split_wnd_test {

using namespace ox;

namespace {

// The settings tree with split folder 0, a frame and one split window over
// a picture output.
class SplitWindow : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so tests may rely on folder 0 being
    // present. The lock is held until the function returns, so the script load and the folder
    // creation appear as one step to other users of the lock.
    void SetUp() override
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        ASSERT_GT(loadBuiltInTreeScript(tree), 0);
        ASSERT_NE(tree.createNumberedChildByPath("Runtime/SplitList", 0), nullptr);
        ASSERT_NE(splitFolders().GetSplitNode(0), nullptr);
    }
    // Walks down from split folder 0, one child name per part: {"View", "DecomSyncID"} gives the
    // DecomSyncID node below View. Once a part is missing the result stays null through the
    // remaining parts. It takes no lock, so the caller must hold the tree lock for as long as it
    // uses the node.
    static CTreeNode* node(std::initializer_list<const char*> parts)
    {
        CTreeNode* n = splitFolders().GetSplitNode(0);
        for (const char* p : parts)
            n = n ? n->findChild(p) : nullptr;
        return n;
    }
    // Takes the tree lock for the one write, so it suits test code that holds no lock yet.
    // ASSERT_NE returns from this helper and not from the calling test: the test is marked as
    // failed but goes on.
    static void setInt(std::initializer_list<const char*> parts, int32_t v)
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* n = node(parts);
        ASSERT_NE(n, nullptr);
        n->setInt(v);
    }
    // grab() paints the widget within the call, so no event loop has to run before pixels are
    // read. The conversion gives a fixed pixel layout whatever the screen format is.
    QImage shot()
    {
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Format_RGB32 reports an alpha byte of 0xFF; the mask drops it, so 0xFF2BC716 compares equal
    // to 0x2BC716.
    static uint32_t rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

    // Gives picture and window the same size, so nothing is stretched at first. Tests that need
    // another picture size set it after this call, because sizing the window can size the picture
    // as well.
    void make(int w, int h)
    {
        picture.setSize(w, h, 32);
        picture.setSourceSize(w, h, 32);
        window.SetPicture(&picture);
        ASSERT_TRUE(window.Create(&frame, 0));
        frame.resize(1200, 800);
        frame.show();
        window.setGeometry(0, 0, w, h);
        window.show();
    }

    // Members are destroyed in reverse order, so the window goes first, while the picture it
    // points to, the frame it was created on and the poster still exist. Moving the window up
    // would leave the frame to delete a child that is not on the heap.
    CQtWindowPoster poster;
    QWidget frame;
    CPictureOutput picture;
    CSplitWnd window;
};

} // namespace

TEST_F(SplitWindow, FramesByStateAndSelection)
{
    SetSplitColour(0x2BC716);
    make(60, 40);
    struct Case {
        const char* what;
        bool selected;
        int32_t mode;
        int32_t sync;
        // The frame is checked as two halves: top and right edges share one colour, bottom and
        // left edges the other. This is how a split that is both selected and synchronised shows
        // both states, 0x2BC716 above and blue below.
        uint32_t top, bottom;
    } cases[] = {
        {"selected", true, 0, 0, 0x2BC716, 0x2BC716},
        {"selected Zentrix mode", true, 5, 0, 0xDCC800, 0xDCC800},
        {"unselected synchronised", false, 0, 1, 0x0000FF, 0x0000FF},
        {"selected synchronised", true, 0, 1, 0x2BC716, 0x0000FF},
    };
    // Every case sets all three inputs, so none depends on what the case before it left behind. In
    // the 60 x 40 window the samples are the middles of the edges: x = 59 is the last column and y
    // = 39 the last row.
    for (const Case& c : cases) {
        window.Select(c.selected);
        window.operationMode = c.mode;
        setInt({"View", "DecomSyncID"}, c.sync);
        const QImage image = shot();
        EXPECT_EQ(rgb(image, 30, 0), c.top) << c.what;
        EXPECT_EQ(rgb(image, 59, 20), c.top) << c.what << " right";
        EXPECT_EQ(rgb(image, 30, 39), c.bottom) << c.what;
        EXPECT_EQ(rgb(image, 0, 20), c.bottom) << c.what << " left";
    }
}

TEST_F(SplitWindow, StartPictureStretchedAndZentrixStateText)
{
    make(80, 60);
    // Set after make(), so the picture is half the window's size in both directions and painting
    // has to stretch it.
    picture.setSize(40, 30, 32);
    picture.setSourceSize(40, 30, 32);
    ASSERT_TRUE(picture.paintStartPicture());
    // Rows 0 and 59 are sampled below, which is where a selection frame would be drawn over the
    // picture.
    window.Select(false);
    QImage image = shot();
    // Row i of the picture: ((30 - i) x first + i x last) / 30; window row y shows i = y x 30 / 60.
    for (int y : {0, 17, 59}) {
        // Integer division picks the source row as the stretch does. For y = 17, i = 8 and red is
        // (22 x 60 + 8 x 20) / 30 = 49; y = 0 gives 60, and y = 59 gives i = 29 and red 21.
        const int i = y * 30 / 60;
        const uint32_t r = static_cast<uint32_t>(((30 - i) * 60 + i * 20) / 30);
        EXPECT_EQ(rgb(image, 33, y) >> 16, r) << y;
    }
    // A Zentrix split without MPEG-4 shows its state text in yellow on black.
    setInt({"State"}, 3);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        node({"Zentrix", "StateString"})->setText("Verbindung");
    }
    image = shot();
    EXPECT_EQ(rgb(image, 1, 1), 0u);
    // Text edges can be blended with the background, so pixels count as yellow by range (red and
    // green above 200, blue below 80), and the test asks for more than ten of them instead of an
    // exact shape.
    int yellow = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            yellow += (rgb(image, x, y) >> 16) > 200 && ((rgb(image, x, y) >> 8) & 0xFF) > 200
                      && (rgb(image, x, y) & 0xFF) < 80;
    EXPECT_GT(yellow, 10);
    setInt({"State"}, 0);
}

TEST_F(SplitWindow, SearchRectanglesAndSplitData)
{
    make(100, 80);
    picture.setSize(10, 10, 32);
    picture.allocBuffer(4);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        CTreeNode* list = node({"SearchFilterRect"});
        ASSERT_NE(list, nullptr);
        CTreeNode* item = CDataTree::instance().createNumberedChild(list, 0);
        ASSERT_NE(item, nullptr);
        // The corners are fractions of the picture area, not pixels, so the same node values fit
        // any window size.
        for (auto [name, v] : {std::pair{"ltx", 0.1}, {"lty", 0.2}, {"rbx", 0.5}, {"rby", 0.6}}) {
            CTreeNode* n = item->findChild(name);
            ASSERT_NE(n, nullptr) << name;
            n->setDouble(v);
        }
    }
    window.operationMode = kModeSearch;
    const auto rects = window.searchRects();
    ASSERT_EQ(rects.size(), 1u);
    // 0.1 and 0.5 of width 100 give x = 10 and 50; 0.2 and 0.6 of height 80 give y = 16 and 48.
    // QRect built from two points includes both corners, so the width is 41 and not 40.
    EXPECT_EQ(rects[0], QRect(QPoint(10, 16), QPoint(50, 48)));
    QImage image = shot();
    // The samples lie on the outline away from its corners: (10, 30) on the left edge and (30, 48)
    // on the bottom edge.
    EXPECT_EQ(rgb(image, 10, 30), 0x00FF00u);
    EXPECT_EQ(rgb(image, 30, 48), 0x00FF00u);
    // Leaving search mode takes the green outline away, so the next grab is judged on the split
    // data text alone. That text is looked for in the top 20 rows by its exact colour.
    window.operationMode = kModeNormal;
    window.showSplitData = true;
    image = shot();
    int reddish = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x)
            reddish += rgb(image, x, y) == 0xFFF5F5;
    EXPECT_GT(reddish, 5) << "the split data text is drawn";
}

TEST_F(SplitWindow, ShowsTheLastPresentedImageWhenAnotherRendererPresents)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    make(50, 30);
    ASSERT_NE(picture.attachOutput(), nullptr);
    picture.setBackgroundValid(false);
    // Two steps are needed because Qt sends no resize event when the size stays the same; going
    // straight to 50 x 30 would tell the output nothing.
    window.resize(49, 30); // a resize tells the new output the window's size
    window.resize(50, 30);
    OutputSurfaceDesc d = picture.beginFrame(false, nullptr, false);
    ASSERT_NE(d.buffer, nullptr);
    ASSERT_EQ(d.width, 50);
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) {
            // Each column gets its own colour, so a shifted or stretched image would be noticed.
            // The largest offset, 49, takes the low byte from 0x30 to 0x61 without a carry into
            // green.
            const uint32_t c = 0x102030u + static_cast<uint32_t>(x);
            // Rows are stepped by pitch, not by width x 4, since a surface row may be longer than
            // its visible pixels.
            std::memcpy(d.buffer + y * d.pitch + x * 4, &c, 4);
        }
    picture.present(false);
    const QImage image = shot();
    // Column 7 holds 0x102030 + 7 = 0x102037. The window has to show the presented surface here,
    // and exactly one repaint must have been asked of the renderer by now.
    EXPECT_EQ(rgb(image, 7, 9), 0x102037u);
    EXPECT_EQ(picture.repaintRequested, 1);
    // The output was attached while the manager was running, so it is released before the manager
    // is reset.
    picture.releaseOutput();
    manager.reset();
}

TEST_F(SplitWindow, PicturesPostAnInvalidationAndGoneWindowsAreSafe)
{
    make(20, 20);
    ASSERT_NE(picture.eventSink(), nullptr);
    picture.eventSink()->newPicture();
    // Delivers the posted invalidation at once, without entering an event loop.
    QApplication::sendPostedEvents();
    auto* other = new CSplitWnd();
    CPictureOutput second;
    other->SetPicture(&second);
    other->Create(&frame, 1);
    // The sink is taken from the picture, which outlives the window, so the pointer can still be
    // called after the delete below. The picture must also have forgotten its window by then,
    // which is why getWindow() is expected to be 0.
    IPictureSink* sink = second.eventSink();
    delete other;
    sink->newPicture(); // posts to a handle that is gone: dropped
    QApplication::sendPostedEvents();
    EXPECT_EQ(second.getWindow(), 0u);
}

TEST_F(SplitWindow, PlacementReadsTheSettings)
{
    make(10, 10);
    window.SetLayout(0.25, 0.25, 0.5, false);
    window.PlaceInFrame(0, 0, 1000, 600, true, false);
    // The numbers work out as follows: a centred 800 x 600 area in 1000 x 600 starts at x = 100.
    // With centre 0.25, 0.25 and size 0.5 the cell is 400 x 300 at (100, 0), and 2 pixels less on
    // every side give (102, 2, 396, 296).
    EXPECT_EQ(window.geometry(), QRect(102, 2, 396, 296));
    // The right edge is that of the cell, 100 + 400 = 500, not that of the inset window, which
    // ends at 498. The picture takes the inset size.
    EXPECT_EQ(window.rightEdge(), 500);
    EXPECT_EQ(picture.width(), 396);
    EXPECT_EQ(picture.height(), 296);
}


TEST(SplitWindows, ThirtyTwoWindowsAtTwentyFiveFrames)
{
    CQtWindowPoster poster;
    QWidget frame;
    frame.resize(800, 600);
    frame.show();
    // Declared before the windows and therefore destroyed after them, since each window keeps
    // using its picture.
    std::vector<std::unique_ptr<CPictureOutput>> pictures;
    std::vector<std::unique_ptr<CSplitWnd>> windows;
    for (int i = 0; i < 32; ++i) {
        pictures.push_back(std::make_unique<CPictureOutput>());
        pictures.back()->setSize(16, 12, 32);
        pictures.back()->setSourceSize(16, 12, 32);
        pictures.back()->paintStartPicture();
        windows.push_back(std::make_unique<CSplitWnd>());
        windows.back()->SetPicture(pictures.back().get());
        windows.back()->Create(&frame, i);
        // Eight columns and four rows of 100 x 150 fill the 800 x 600 frame exactly; window 13
        // lies in column 5, row 1, at (500, 150).
        windows.back()->setGeometry((i % 8) * 100, (i / 8) * 150, 100, 150);
        windows.back()->show();
    }
    // The counter is static and other tests paint too, so only the growth from here on says
    // anything.
    const uint64_t paintsBefore = CSplitWnd::paintCount();
    // Collected before the worker starts, so the thread reads a vector that no longer changes and
    // does not touch the list of pictures.
    std::vector<IPictureSink*> sinks;
    for (auto& p : pictures)
        sinks.push_back(p->eventSink());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // 25 rounds to 32 sinks make 800 notifications, spread over at least one second by the 40
        // ms pauses.
        for (int frameNo = 0; frameNo < 25; ++frameNo) {
            for (IPictureSink* s : sinks)
                s->newPicture();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The GUI thread has to keep handling events while the worker posts, or nothing would be
    // painted. The 20 second limit ends the pumping if the worker gets stuck.
    while (!done && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Joined before windows are closed, so no notification is being sent while a window is
    // destroyed; what remains are posts already in the queue.
    worker.join();
    // Close half the windows while their last posts may still be queued.
    for (int i = 0; i < 32; i += 2)
        windows[static_cast<size_t>(i)].reset();
    for (int k = 0; k < 10; ++k)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Qt may merge several invalidations into one paint, so no exact count is expected. The firm
    // rule is the next one: no paint may happen outside the GUI thread.
    EXPECT_GT(CSplitWnd::paintCount(), paintsBefore);
    EXPECT_EQ(CSplitWnd::paintsOffGuiThread(), 0u);
}

namespace {

// Keeps the rows in memory for the tests to compare. updates counts setRow() calls and not
// insertions, which lets a test see whether existing rows were rewritten. insertRow() accepts
// positions from 0 to rowCount(), while setRow() needs a row that exists.
class RecordingListView : public IListViewDialog {
public:
    std::vector<std::pair<std::string, std::string>> rows;
    std::string title;
    int widths[2] = {0, 0};
    int updates = 0;
    void insertRow(int row, const std::string& a, const std::string& b) override
    {
        rows.insert(rows.begin() + row, {a, b});
    }
    void setRow(int row, const std::string& a, const std::string& b) override
    {
        ++updates;
        rows[static_cast<size_t>(row)] = {a, b};
    }
    int rowCount() const override { return static_cast<int>(rows.size()); }
    // The minimum keeps resize() from adding empty rows: with three rows, a call with 5 leaves
    // three.
    void deleteRowsFrom(int row) override { rows.resize(static_cast<size_t>(std::min<int>(row, rowCount()))); }
    void setColumnWidths(int a, int b) override
    {
        widths[0] = a;
        widths[1] = b;
    }
    void setTitle(const std::string& t) override { title = t; }
    bool isVisible() const override { return visible; }
    void centreOver(int x, int y, int w, int h) override { centredOver = QRect(x, y, w, h); }
    bool visible = true;
    QRect centredOver;
};

// Makes a new view per request and does not delete it. made points to the latest one, and count
// tells a reused view from a newly made one.
class ListViewHost : public IDialogHost {
public:
    RecordingListView* made = nullptr;
    IListViewDialog* createListView() override
    {
        ++count;
        return made = new RecordingListView();
    }
    int count = 0;
};

} // namespace

TEST_F(SplitWindow, InfoWindowRowsTakeTheirLabelsFromTheSearchItems)
{
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* recorders = tree.root()->findChild("Programm")->findChild("RecorderList");
        ASSERT_NE(recorders, nullptr);
        CTreeNode* recorder = tree.createNumberedChild(recorders, 0);
        ASSERT_NE(recorder, nullptr);
        recorder->findChild("Name")->setText("Lager");
        CTreeNode* items = recorder->findChild("SearchItemList");
        ASSERT_NE(items, nullptr);
        CTreeNode* item = tree.createNumberedChild(items, 0);
        item->findChild("ID")->setInt(4);
        item->findChild("Name")->setText("Kennzeichen");
        // The connection name equals the recorder's name, and this is how the split finds the
        // recorder whose search items label its texts.
        node({"Connection", "Name"})->setText("Lager");
        node({"State"})->setInt(1);
    }
    make(40, 30);
    ListViewHost host;
    // The host is a local object, so it is taken out again right after the view has been made.
    // Later updates go to the existing view and need no host.
    setDialogHost(&host);
    picture.pictureInfo.timeMs = 1000;
    picture.pictureInfo.cameraName = "Tor";
    picture.pictureInfo.deviceName = "SN42";
    picture.pictureInfo.infoTexts = {{4, "B-XY 12"}, {9, "ohne"}};
    window.ShowInfoWindow();
    setDialogHost(nullptr);
    ASSERT_NE(host.made, nullptr);
    RecordingListView& view = *host.made;
    EXPECT_EQ(view.title, "SplitInfo -0- Lager (SN42)");
    // Three fixed rows (camera, time, info) come first, followed by one row per info text. Text 4
    // matches the search item with ID 4 and gets its name; text 9 matches none and keeps an empty
    // label.
    ASSERT_EQ(view.rows.size(), 5u);
    EXPECT_EQ(view.rows[0], (std::pair<std::string, std::string>{"Kamera:", "Tor"}));
    EXPECT_EQ(view.rows[1].first, "Zeit:");
    EXPECT_EQ(view.rows[2].first, "Info:");
    EXPECT_EQ(view.rows[3], (std::pair<std::string, std::string>{"Kennzeichen", "B-XY 12"}));
    EXPECT_EQ(view.rows[4], (std::pair<std::string, std::string>{"", "ohne"}));
    EXPECT_GE(view.widths[0], 120);
    EXPECT_GE(view.widths[1], 160);
    // The same picture time again changes nothing.
    const int updates = view.updates;
    window.UpdateSplitInfo();
    EXPECT_EQ(view.updates, updates);
    // The time has to change as well, because an update with the same picture time is skipped and
    // the cleared texts would go unnoticed.
    picture.pictureInfo.timeMs = 2000;
    picture.pictureInfo.infoTexts.clear();
    window.UpdateSplitInfo();
    EXPECT_EQ(view.rows.size(), 3u) << "surplus rows are deleted";
    // The picture list is wanted while the info window is open, and closing the window takes the
    // request back.
    EXPECT_EQ(picture.pictureListWanted, 1);
    window.CloseInfoWindow();
    EXPECT_EQ(window.infoWindow(), nullptr);
    EXPECT_EQ(picture.pictureListWanted, 0);
}

// The search items that label a split's info texts: the recorder's for a
// recorder or Zentrix split, the track's own for a local medium.
TEST_F(SplitWindow, SearchItemListFollowsTheSplitState)
{
    // Kept beyond the locked block for comparing addresses; the nodes are not read through these
    // pointers later.
    CTreeNode* recorderItems = nullptr;
    CTreeNode* trackItems = nullptr;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* recorders = tree.root()->findChild("Programm")->findChild("RecorderList");
        ASSERT_NE(recorders, nullptr);
        CTreeNode* recorder = tree.createNumberedChild(recorders, 0);
        ASSERT_NE(recorder, nullptr);
        recorder->findChild("Name")->setText("Lager");
        recorderItems = recorder->findChild("SearchItemList");
        trackItems = node({"TrackInfo", "SearchItemList"});
        node({"Connection", "Name"})->setText("Lager");
    }
    ASSERT_NE(recorderItems, nullptr);
    ASSERT_NE(trackItems, nullptr);
    make(40, 30);
    const struct {
        SplitState state;
        CTreeNode* items;
    } cases[] = {
        {kSplitStateNone, nullptr},
        {kSplitStateRecorder, recorderItems},
        {kSplitStateLocal, trackItems},
        {kSplitStateZentrix, recorderItems},
    };
    for (const auto& c : cases) {
        setInt({"State"}, c.state);
        // Taken after setInt(), which locks for itself, and released at the end of each pass.
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        EXPECT_EQ(window.GetSearchItemList(), c.items) << "state " << c.state;
    }
}

TEST_F(SplitWindow, EmbeddedSplitsFillTheirHostAndCursorsAreLoaded)
{
    frame.resize(400, 300);
    frame.show();
    auto& host = *new QWidget(&frame); // owned by the frame, which outlives the split window
    host.setGeometry(10, 10, 120, 90);
    host.show();
    picture.setSize(4, 4, 32);
    window.SetPicture(&picture);
    ASSERT_TRUE(window.Create(&frame, 3, &host));
    EXPECT_TRUE(window.embedded());
    // The geometry is relative to the host, so it starts at (0, 0) although the host sits at (10,
    // 10) in the frame.
    EXPECT_EQ(window.geometry(), QRect(0, 0, 120, 90));
    EXPECT_EQ(picture.width(), 120) << "the output gets the window's size";
    // No events are processed before the checks, so the split and its picture have to follow
    // within the resize call itself.
    host.resize(200, 150);
    EXPECT_EQ(window.geometry(), QRect(0, 0, 200, 150));
    EXPECT_EQ(picture.height(), 150);
    window.PlaceInFrame(0, 0, 1000, 600, true, false);
    EXPECT_EQ(window.geometry(), QRect(0, 0, 200, 150)) << "an embedded split keeps its place";
    EXPECT_EQ(window.cursor(SplitCursor::eNotAllowed).shape(), Qt::ForbiddenCursor);
    // BitmapCursor means a cursor made from an image; the two others checked here are standard Qt
    // shapes.
    EXPECT_EQ(window.cursor(SplitCursor::eDrop).shape(), Qt::BitmapCursor);
    EXPECT_EQ(window.cursor(SplitCursor::eAreaSelect).shape(), Qt::BitmapCursor);
    EXPECT_EQ(window.cursor(SplitCursor::eSizeWe).shape(), Qt::SizeHorCursor);
}

TEST_F(SplitWindow, CifSourceOnlyWithAWholeCifPicture)
{
    make(44, 36);
    // A 4 x 4 red picture is stretched over the 44 x 36 window, so the sample near the middle is
    // red unless the other buffer is used as the source.
    picture.setSize(4, 4, 32);
    picture.setSourceSize(4, 4, 32);
    picture.allocBuffer(4);
    for (int i = 0; i < 16; ++i) {
        const uint32_t red = 0xFF0000;
        std::memcpy(picture.pixels() + i * 4, &red, 4);
    }
    // A buffer smaller than CIF is not a CIF source: the picture shows.
    picture.allocRgbBuffer(176, 144);
    std::memset(picture.getRgbBuffer(), 0x40, 176 * 144 * 4);
    EXPECT_EQ(rgb(shot(), 20, 18), 0xFF0000u);
    picture.allocRgbBuffer(352, 288);
    // Filling every byte with 0x40 makes each pixel 0x40404040, which rgb() reduces to 0x404040.
    // At 352 x 288 the buffer counts as a source and takes the place of the red picture.
    std::memset(picture.getRgbBuffer(), 0x40, 352 * 288 * 4);
    EXPECT_EQ(rgb(shot(), 20, 18), 0x404040u);
}

TEST_F(SplitWindow, PlacementInPictureProcessingAsksForARepaint)
{
    make(10, 10);
    window.SetLayout(0.5, 0.5, 0.5, false);
    window.operationMode = kModePictureProcessing;
    setInt({"View", "GfxOperation", "Command"}, 0);
    // Command and flags start with values other than the expected ones, so the checks prove that
    // the placement wrote both.
    setInt({"View", "GfxOperation", "RepaintFlags"}, 5);
    window.PlaceInFrame(0, 0, 800, 600, false, false);
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        EXPECT_EQ(node({"View", "GfxOperation", "Command"})->getInt(), kGfxRepaint);
        EXPECT_EQ(node({"View", "GfxOperation", "RepaintFlags"})->getInt(), 0);
    }
    // Another renderer presents: the placement only asks it to repaint.
    picture.setBackgroundValid(false);
    picture.repaintRequested = 0;
    window.PlaceInFrame(0, 0, 800, 600, false, false);
    EXPECT_EQ(picture.repaintRequested, 1);
    // Centre 0.5 of 800 is 400, and half of the 400 pixel cell added to it gives 600.
    EXPECT_EQ(window.rightEdge(), 600);
}

TEST_F(SplitWindow, InfoWindowIsCentredOverTheSplitAndMadeAnewWhenHidden)
{
    make(40, 30);
    window.move(25, 35);
    ListViewHost host;
    setDialogHost(&host);
    window.ShowInfoWindow();
    ASSERT_NE(host.made, nullptr);
    const QRect screen(window.mapToGlobal(QPoint(0, 0)), QSize(40, 30));
    EXPECT_EQ(host.made->centredOver, screen);
    // Shown again while visible: the same window, centred again.
    window.move(60, 70);
    RecordingListView* first = host.made;
    // Cleared so that the old position cannot pass for a new one: the second call has to centre
    // the view again.
    first->centredOver = QRect();
    window.ShowInfoWindow();
    EXPECT_EQ(host.count, 1);
    EXPECT_EQ(first->centredOver, QRect(window.mapToGlobal(QPoint(0, 0)), QSize(40, 30)));
    // A hidden one is replaced by a new one.
    first->visible = false;
    // From here on the test reads host.made, since first is the view that has been replaced.
    window.ShowInfoWindow();
    EXPECT_EQ(host.count, 2) << "the hidden one was replaced";
    EXPECT_EQ(host.made->centredOver, QRect(window.mapToGlobal(QPoint(0, 0)), QSize(40, 30)));
    setDialogHost(nullptr);
    window.CloseInfoWindow();
}

namespace {

// Adds a search rectangle with the given fractions to split folder 0.
void addSearchRect(double ltx, double lty, double rbx, double rby)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* list = splitFolders().GetSplitNode(0)->findChild("SearchFilterRect");
    ASSERT_NE(list, nullptr);
    // The child count serves as the next number, so the new rectangle follows those already in the
    // list.
    CTreeNode* item = tree.createNumberedChild(list, list->childCount());
    ASSERT_NE(item, nullptr);
    for (auto [name, v] : {std::pair{"ltx", ltx}, {"lty", lty}, {"rbx", rbx}, {"rby", rby}})
        item->findChild(name)->setDouble(v);
}

// Locks the tree itself and needs the folder that SetUp() has made.
int searchRectCount()
{
    oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
    return splitFolders().GetSplitNode(0)->findChild("SearchFilterRect")->childCount();
}

} // namespace

TEST_F(SplitWindow, SearchRectanglesLieInTheTrackedCamerasCell)
{
    // A Zentrix split in playback with a 2 x 2 view: cameras 2, 0, 1, 3;
    // the track entry tracks cameras 0 and 1.
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* recorders = tree.root()->findChild("Programm")->findChild("RecorderList");
        CTreeNode* recorder = tree.createNumberedChild(recorders, 0);
        ASSERT_NE(recorder, nullptr);
        recorder->findChild("Name")->setText("Halle");
        CTreeNode* track = tree.createNumberedChild(recorder->findChild("TrackList"), 0);
        ASSERT_NE(track, nullptr);
        track->findChild("TrackID")->setInt(7);
        // Bit n stands for camera n, so 0b0011 tracks cameras 0 and 1. The entry applies to the
        // split because its TrackID, 7, is also the one in the connection.
        track->findChild("CameraTracking")->setInt(0b0011);
        node({"Connection", "Name"})->setText("Halle");
        node({"Connection", "TrackID"})->setInt(7);
        node({"State"})->setInt(kSplitStateZentrix);
        node({"Mode"})->setInt(1);
        node({"Cameras"})->setInt(0b1111);
        node({"Zentrix", "SplitViewMode"})->setInt(2);
        // One digit per cell, each the camera number plus one: "3124" puts camera 2 in cell 0,
        // camera 0 in cell 1, camera 1 in cell 2 and camera 3 in cell 3.
        node({"Zentrix", "SplitConfig"})->setText("3124");
        node({"Zentrix", "isMpeg4"})->setInt(1);
    }
    make(100, 80);
    picture.setSize(10, 10, 32);
    picture.allocBuffer(4); // black picture
    // Camera 2 (cell 0) is not tracked; camera 0 in cell 1 is.
    EXPECT_FALSE(window.UpdatePictureArea(10, 10));
    // Cells are 50 x 40 in the 100 x 80 window, so (70, 10) falls in column 1, row 0, which is
    // cell 1.
    EXPECT_TRUE(window.UpdatePictureArea(70, 10));
    EXPECT_EQ(window.trackedCamera(), 0);
    EXPECT_EQ(window.pictureArea(), QRect(50, 0, 50, 40));
    addSearchRect(0.0, 0.0, 0.5, 0.5);
    window.operationMode = kModeSearch;
    const auto rects = window.searchRects();
    ASSERT_EQ(rects.size(), 1u);
    // The fractions now apply to the cell: x runs from 50 to 50 + 0.5 x 50 = 75, and y from 0 to
    // 0.5 x 40 = 20.
    EXPECT_EQ(rects[0], QRect(QPoint(50, 0), QPoint(75, 20)));
    QImage image = shot();
    EXPECT_EQ(rgb(image, 50, 10), 0x00FF00u) << "left edge of the cell";
    EXPECT_EQ(rgb(image, 62, 20), 0x00FF00u) << "bottom at half the cell";
    // Both points would be on the outline if the fractions were taken of the whole client area,
    // which would give 0 to 50 across and 0 to 40 down.
    EXPECT_NE(rgb(image, 0, 10), 0x00FF00u) << "not at the client's left edge";
    EXPECT_NE(rgb(image, 25, 40), 0x00FF00u);
    // A resize re-evaluates: camera 0 is still in cell 1.
    window.resize(120, 80);
    EXPECT_EQ(window.pictureArea(), QRect(60, 0, 60, 40));
    EXPECT_EQ(searchRectCount(), 1);
    // Camera 0 leaves the view: the rectangles go and nothing is tracked.
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        // Without the digit 1 no cell shows camera 0. The resize that follows makes the window
        // evaluate the view again, which drops the rectangle and sets the area back to the whole
        // client.
        node({"Zentrix", "SplitConfig"})->setText("3224");
    }
    window.resize(100, 80);
    EXPECT_EQ(searchRectCount(), 0);
    EXPECT_EQ(window.trackedCamera(), -1);
    EXPECT_EQ(window.pictureArea(), QRect(0, 0, 100, 80));
    // Outside a multi-camera view the area is the client rectangle.
    setInt({"Zentrix", "SplitViewMode"}, 0);
    // With no cells to choose from, the camera comes from the picture itself, and the point (-1,
    // -1) does not matter.
    picture.pictureInfo.cameraNumber = 5;
    EXPECT_TRUE(window.UpdatePictureArea(-1, -1));
    EXPECT_EQ(window.trackedCamera(), 5);
    EXPECT_EQ(window.pictureArea(), window.rect());
    setInt({"State"}, 0);
}

TEST_F(SplitWindow, DrawSearchRectsPaintsIntoACallersPainter)
{
    make(100, 80);
    addSearchRect(0.1, 0.2, 0.5, 0.6);
    QImage target(100, 80, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&target);
        window.DrawSearchRects(painter); // not in search mode: nothing
    }
    EXPECT_EQ(target.pixel(10, 30) & 0xFFFFFF, 0u);
    window.operationMode = kModeSearch;
    {
        QPainter painter(&target);
        // The drawing has to finish while this thread already holds the picture lock.
        picture.lock(true); // a presenting output may hold its own lock
        window.DrawSearchRects(painter);
        picture.unlock(true);
    }
    EXPECT_EQ(target.pixel(10, 30) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(target.pixel(30, 48) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(target.pixel(30, 30) & 0xFFFFFF, 0u) << "only the outline";
    window.operationMode = kModeNormal;
}

}  // namespace split_wnd_test
