/*
 * Tests how messages travel from any thread to a Qt window, and the display and file chooser code
 * around that path. A window is registered for a handle, `postToWindow` queues a message for that
 * handle, and the message reaches the window's `customEvent` only when the GUI thread, here the
 * test itself, processes its events. Each check therefore posts first, then pumps, then looks at
 * what the receiver recorded. The display tests run frames through begin, end and present, and
 * read the front image afterwards. The graphics manager and the installed chooser are shared by
 * the whole process, so the tests reset them when done.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <thread>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeScriptBuiltIn.h"
#include "core/tree/TreeNode.h"
#include "core/tree/TreeObserver.h"
#include "platform/kernel/Mutex.h"
#include "windowing/FileChooser.h"
#include "windowing/QtWindowPoster.h"
#include <cstring>
#include "platform/display/MemoryGraphics.h"
#include "windowing/DisplayHook.h"

namespace qt_window_poster_test {

using namespace ox;

namespace {

struct Received {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};

// A window that records the messages posted to it.
class Receiver : public QWidget {
public:
    std::vector<Received> messages;

protected:
    // Runs while the GUI thread delivers events. The values are copied out because the event
    // object need not outlive this call; other event types are ignored.
    void customEvent(QEvent* event) override
    {
        if (event->type() == CWindowMessageEvent::eventType()) {
            auto* m = static_cast<CWindowMessageEvent*>(event);
            messages.push_back({m->message(), m->wParam(), m->lParam()});
        }
    }
};

// Delivers posted events until the predicate holds or 10 s pass.
template <typename F>
bool pumpUntil(F&& done)
{
    // The condition is tested before any delivery, so one that already holds returns true without
    // pumping. Callers must check the result, since a timeout only returns false.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::sendPostedEvents();
        // Sending posted events alone does not fire timers; this call does, and a delivery that
        // waits for time to pass depends on it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

TEST(QtWindowPoster, WorkerPostsArriveOnTheGuiThread)
{
    CQtWindowPoster poster;
    Receiver window;
    const WindowHandle handle = poster.registerWindow(&window);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(poster.window(handle), &window);
    std::thread worker([handle] { postToWindow(handle, kWmUser + 5, 7, -3); });
    // The GUI thread is blocked in this join, so the test would hang if posting waited for the
    // message to be delivered.
    worker.join();
    EXPECT_TRUE(window.messages.empty()) << "nothing arrives before the GUI thread runs its events";
    ASSERT_TRUE(pumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0].message, kWmUser + 5);
    EXPECT_EQ(window.messages[0].wParam, 7u);
    EXPECT_EQ(window.messages[0].lParam, -3);
    // Handle 0 and unknown handles go nowhere.
    postToWindow(0, 1, 0, 0);
    postToWindow(handle + 1000, 1, 0, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window.messages.size(), 1u);
}

TEST(QtWindowPoster, PostsToADeletedWindowAreDropped)
{
    CQtWindowPoster poster;
    auto window = std::make_unique<Receiver>();
    const WindowHandle handle = poster.registerWindow(window.get());
    for (int i = 0; i < 5; ++i)
        postToWindow(handle, kWmUser, static_cast<uint64_t>(i), 0);
    // The poster was given a plain pointer and is not told about the deletion by the test. It has
    // to notice by itself that the window is gone, drop the five messages and answer null for the
    // handle.
    window.reset(); // deleted with five posts pending
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(poster.droppedCount(), 5u);
    EXPECT_EQ(poster.window(handle), nullptr);
    // An unregistered live window gets nothing either.
    Receiver other;
    const WindowHandle second = poster.registerWindow(&other);
    // Here the window is still alive, so an empty list shows that the handle was given up and not
    // merely that the receiver died.
    poster.unregisterWindow(second);
    postToWindow(second, kWmUser, 0, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(other.messages.empty());
}

TEST(QtWindowPoster, ManyPostsFromFourThreadsArriveInOrderPerSender)
{
    CQtWindowPoster poster;
    Receiver window;
    const WindowHandle handle = poster.registerWindow(&window);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([handle, t] {
            // wParam names the sender and lParam counts its posts, so the receiver can check each
            // sender's order without assuming how the four threads interleave.
            for (int i = 0; i < kPerThread; ++i)
                postToWindow(handle, kWmUser + 1, static_cast<uint64_t>(t), i);
        });
    }
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(pumpUntil([&] { return window.messages.size() >= kThreads * kPerThread; }));
    // The wait ends at 10000 or more messages; the exact comparison then rules out duplicates.
    EXPECT_EQ(window.messages.size(), static_cast<size_t>(kThreads * kPerThread));
    // Holds the next number expected from each sender. If sender 2 has delivered 0 and 1, its
    // entry is 2, and a lost or overtaken message makes the next comparison fail.
    std::vector<int64_t> next(kThreads, 0);
    for (const Received& r : window.messages) {
        // Must stop the test on failure, because the value is used as an index right below.
        ASSERT_LT(r.wParam, static_cast<uint64_t>(kThreads));
        EXPECT_EQ(r.lParam, next[r.wParam]) << "sender " << r.wParam;
        next[r.wParam] = r.lParam + 1;
    }
}

// Pictures to paint wait for their tick: the first after a quiet spell is
// delivered at once, the ones for other windows that follow within the tick
// wait and then come together in one delivery. Any other message ends the
// wait, and so does a second picture for a window whose first still waits
// (it would never be seen); everything comes in the order posted.
TEST(QtWindowPoster, CoalescedPostsWaitForTheirTick)
{
    CQtWindowPoster poster;
    Receiver windows[3];
    WindowHandle handles[3];
    for (int w = 0; w < 3; ++w)
        handles[w] = poster.registerWindow(&windows[w]);
    auto total = [&] { return windows[0].messages.size() + windows[1].messages.size() + windows[2].messages.size(); };
    const uint32_t paint = kWmUser + 0x40, other = kWmUser + 1;
    // The interval is meant to outlast all steps up to the next `setCoalescing`, so within them
    // only another post can end the wait.
    poster.setCoalescing(paint, 60000);
    postToWindow(handles[0], paint, 0, 0);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(total(), 1u) << "the first picture is not held back";

    struct Case {
        const char* what;
        WindowHandle last;   // posted after one picture for each window
        uint32_t lastMessage;
    };
    const Case cases[] = {
        {"another message", handles[2], other},
        {"a second picture for a waiting window", handles[1], paint},
    };
    for (const Case& c : cases) {
        const size_t before = total();
        // Counting deliveries as well as messages tells one joint delivery from several separate
        // ones, which would give the same message total.
        const uint64_t deliveries = poster.deliveryCount();
        std::thread worker([&] {
            for (const WindowHandle h : handles)
                postToWindow(h, paint, 1, 0);
        });
        worker.join();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(total(), before) << c.what << ": pictures within the tick wait for it";
        EXPECT_EQ(poster.deliveryCount(), deliveries) << c.what;
        // wParam 2 marks the post that ends the wait. Four messages then arrive together: the
        // three held pictures and this one.
        postToWindow(c.last, c.lastMessage, 2, 0);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(total(), before + 4) << c.what << " delivers at once";
        EXPECT_EQ(poster.deliveryCount(), deliveries + 1) << c.what << ": one delivery for all";
        // The window that got the last post must end with 2 and the others with 1. In the second
        // case window 1 receives both pictures, and ending with 1 would mean they were swapped.
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(windows[w].messages.back().wParam, handles[w] == c.last ? 2u : 1u)
                << c.what << ": in the order posted";
    }
    // Two pictures for one window posted before the GUI thread looks: at once.
    const size_t before = total();
    postToWindow(handles[0], paint, 3, 0);
    postToWindow(handles[0], paint, 4, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(total(), before + 2);

    // A short tick: the pictures posted together arrive together once it ends.
    poster.setCoalescing(paint, 20);
    const uint64_t deliveries = poster.deliveryCount();
    for (const WindowHandle h : handles)
        postToWindow(h, paint, 5, 0);
    // `before` was taken ahead of the two pictures above, so 5 stands for those two plus these
    // three. Pumping is needed because this time the wait ends by the clock.
    ASSERT_TRUE(pumpUntil([&] { return total() == before + 5; }));
    EXPECT_EQ(poster.deliveryCount(), deliveries + 1);
    // Without a tick every wake-up delivers at once again.
    poster.setCoalescing(paint, 0);
    postToWindow(handles[0], paint, 6, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(total(), before + 6);
}

TEST(QtWindowPoster, TreeWindowObserverPostsASettingsChange)
{
    CQtWindowPoster poster;
    Receiver window;
    const WindowHandle handle = poster.registerWindow(&window);
    CDataTree tree;
    CTreeWindowObserver observer;
    observer.setTarget(handle, kWmUser + 5, 3, 0);
    {
        // The lock covers loading, lookup, attaching and flushing, and is released before the
        // events are pumped. The script has to be loaded first, since it creates the nodes that
        // are looked up, and the observer attached before the value changes.
        oxp::ScopedLock<CDataTree> lock(tree);
        ASSERT_GT(loadBuiltInTreeScript(tree), 0);
        CTreeNode* node = tree.root()->child("Programm")->child("Configuration")->child("Misc")->child("DirectXState");
        ASSERT_NE(node, nullptr);
        tree.attachObserver(node, &observer, false, nullptr, "window");
        node->setIntNotify(5);
        tree.flushChanges();
    }
    ASSERT_TRUE(pumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0].message, kWmUser + 5);
    EXPECT_EQ(window.messages[0].wParam, 3u);
    {
        oxp::ScopedLock<CDataTree> lock(tree);
        // `observer` is declared after `tree` and so is destroyed first; detaching it keeps the
        // tree from holding a pointer to a dead object.
        tree.removeInterface(&observer);
    }
}

TEST(FileChooser, RecordingChooserAnswersAsTold)
{
    CRecordingFileChooser chooser;
    setFileChooser(&chooser);
    // Answers are queued in advance and used up one per call. `save` takes this one, so the
    // following `open` finds none and returns no path, yet it is still recorded as the second of
    // three calls.
    chooser.pathAnswers.push_back(std::string("/tmp/a.bmp"));
    FileChoice choice;
    choice.title = "Speichern";
    choice.filters = {"Bitmap (*.bmp)", "JPEG (*.jpg)"};
    EXPECT_EQ(fileChooser().save(choice), std::optional<std::string>("/tmp/a.bmp"));
    EXPECT_EQ(fileChooser().open(choice), std::nullopt) << "an empty queue cancels";
    PrintSetup setup;
    setup.printerName = "pdf";
    chooser.printAnswers.push_back(PrintSetup{"pdf", true, 2});
    auto printed = fileChooser().printSetup(setup);
    ASSERT_TRUE(printed);
    EXPECT_TRUE(printed->landscape);
    ASSERT_EQ(chooser.calls.size(), 3u);
    EXPECT_EQ(chooser.calls[0].kind, "save");
    EXPECT_EQ(chooser.calls[0].choice.filters.size(), 2u);
    EXPECT_EQ(chooser.calls[2].kind, "print");
    // The chooser lives on this test's stack, so it must be uninstalled before the test returns.
    setFileChooser(nullptr);
    EXPECT_NE(&fileChooser(), &chooser);
}



TEST(DisplayHook, PresentPostsAndTheWindowCopiesTheFrontImage)
{
    CQtWindowPoster poster;
    Receiver window;
    const WindowHandle handle = poster.registerWindow(&window);
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    // The manager outlives single tests, so leftovers of an earlier one are cleared before it is
    // initialised.
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    InstallDisplayPresentHook(kWmUser + 0x40);
    auto* output = static_cast<CMemoryGraphicOutput*>(manager.createOutput());
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(FrontImage(*output).isNull());
    output->attach(&handle);
    // Set before the frame begins, because the surface handed out takes its size from it.
    output->setWindowSize(9, 4);
    std::thread worker([output] {
        OutputSurfaceDesc d = output->beginFrame(false, false, false, nullptr);
        ASSERT_NE(d.buffer, nullptr);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                // Encodes the position in the colour: x * 20 in the red byte and y * 50 in the
                // blue one. With x up to 8 and y up to 3 both stay below 256, so no channel spills
                // into another.
                const uint32_t c = static_cast<uint32_t>(x * 20) << 16 | static_cast<uint32_t>(y * 50);
                // Rows are addressed through the pitch, which may be larger than 4 * width.
                std::memcpy(d.buffer + y * d.pitch + x * 4, &c, 4);
            }
        output->endFrame();
        output->present();
    });
    worker.join();
    ASSERT_TRUE(pumpUntil([&] { return !window.messages.empty(); }));
    EXPECT_EQ(window.messages[0].message, kWmUser + 0x40);
    const QImage image = FrontImage(*output);
    ASSERT_EQ(image.size(), QSize(9, 4));
    // The mask drops the top byte. Pixel (3, 2) holds 3 * 20 = 60 in red and 2 * 50 = 100 in blue.
    EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, (60u << 16) | 100u);
    RemoveDisplayPresentHook();
    manager.releaseOutput(output);
    manager.reset();
}

// The window draws the front image straight from the output, scaled to its
// target, and learns the frames presented; before the first present it
// draws nothing.
TEST(DisplayHook, TheWindowDrawsTheFrontImageWithoutACopy)
{
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    CQtWindowPoster poster;
    Receiver receiver;
    const WindowHandle handle = poster.registerWindow(&receiver);
    auto* output = static_cast<CMemoryGraphicOutput*>(manager.createOutput());
    ASSERT_NE(output, nullptr);
    output->attach(&handle);
    constexpr uint32_t kUntouched = 0xFF123456;
    // Exactly twice the 9 x 4 output in both directions, so each front pixel covers a block of 2 x
    // 2 window pixels.
    QImage window(18, 8, QImage::Format_RGB32);
    window.fill(kUntouched);
    {
        // The inner scope ends the painter before the image is read, so all drawing has reached
        // it.
        QPainter painter(&window);
        EXPECT_EQ(DrawFrontImage(painter, window.rect(), *output), 0u);
    }
    EXPECT_EQ(window.pixel(5, 5), kUntouched);
    output->setWindowSize(9, 4);
    for (int frame = 0; frame < 2; ++frame) {
        OutputSurfaceDesc d = output->beginFrame(false, false, false, nullptr);
        ASSERT_NE(d.buffer, nullptr);
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                // Adding the frame number to red makes the two frames differ, so a stale first
                // frame would be recognised.
                const uint32_t c = static_cast<uint32_t>(x * 20 + frame) << 16 | static_cast<uint32_t>(y * 50);
                std::memcpy(d.buffer + y * d.pitch + x * 4, &c, 4);
            }
        output->endFrame();
        output->present();
    }
    {
        QPainter painter(&window);
        EXPECT_EQ(DrawFrontImage(painter, window.rect(), *output), 2u);
    }
    // Window pixel (7, 5) shows front pixel (3, 2) of the second frame.
    EXPECT_EQ(window.pixel(7, 5) & 0xFFFFFF, (61u << 16) | 100u);
    // The top left pixel has x and y at 0, so its red value of 1 is the frame number alone.
    EXPECT_EQ(window.pixel(0, 0) & 0xFFFFFF, 1u << 16);
    manager.releaseOutput(output);
    manager.reset();
}

}  // namespace qt_window_poster_test
