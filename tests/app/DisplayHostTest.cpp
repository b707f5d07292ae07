/*
 * Tests the function table through which Morvik shows pictures in a Qt view: the client rectangle,
 * presenting, posting messages and listing the screens. The fixture puts a CDisplayHostView into a
 * visible top-level widget, and many of the calls go through onWorker so that they arrive from a
 * thread other than the GUI thread. Each call passes host.user back as its first argument and
 * names the view by its handle. Between a call and a look at the painted result the tests pump the
 * GUI event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include <thread>
#include <vector>

#include "app/splits/DisplayHostView.h"
#include "morvik/Morvik.h"
#include "windowing/QtWindowPoster.h"

namespace display_host_test {

using namespace ox;

namespace {

void pump()
{
    // Several rounds, because handling one event can post another, such as a paint request after a
    // move, and a single pass may leave that one waiting.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Runs f on another thread, as Morvik's render thread would.
template <typename F>
auto onWorker(F f)
{
    // The result type must be default constructible and assignable, since the thread overwrites
    // this value. The join makes that write visible here. The GUI thread is blocked meanwhile, so
    // a host function that waited for it would hang the test.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

class DisplayHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        top.setGeometry(100, 50, 400, 300);
        view = new CDisplayHostView(&top);
        view->setGeometry(20, 30, 160, 120);
        top.show();
        pump();
    }
    // Declared before top, so it is constructed first and destroyed last, after the view that top
    // deletes.
    CQtWindowPoster poster;
    QWidget top;
    CDisplayHostView* view = nullptr; // owned by top
    const MorvikDisplayHost& host = WindowLayerDisplayHost();
};

} // namespace

TEST_F(DisplayHost, ClientRectangleOnTheScreenFromAnotherThread)
{
    ASSERT_EQ(host.size, sizeof(MorvikDisplayHost));
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    MorvikRect r{};
    ASSERT_EQ(onWorker([&] { return host.clientRect(host.user, view->handle(), &r); }), 1);
    EXPECT_EQ(r.left, at.x());
    EXPECT_EQ(r.top, at.y());
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 120);
    // The top-level window moves: so does the view.
    top.move(200, 80);
    pump();
    const QPoint moved = view->mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(onWorker([&] { return host.clientRect(host.user, view->handle(), &r); }), 1);
    EXPECT_EQ(r.left, moved.x());
    EXPECT_EQ(r.top, moved.y());
    // Unknown windows and hidden views have none.
    EXPECT_EQ(host.clientRect(host.user, 987654, &r), 0);
    view->hide();
    EXPECT_EQ(onWorker([&] { return host.clientRect(host.user, view->handle(), &r); }), 0);
}

TEST_F(DisplayHost, PresentCopiesAndTheViewPaintsOnTheGuiThread)
{
    // Two columns, red and blue, shown in the view's left half.
    std::vector<uint32_t> pixels = {0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF};
    // The 2 x 2 picture is stretched to 80 x 120, so each source column covers 40 view pixels: x
    // 10 is red, x 70 is blue, and x 120 lies outside the rectangle and stays black.
    const MorvikRect dest{0, 0, 80, 120};
    ASSERT_EQ(onWorker([&] {
                  return host.present(host.user, view->handle(), &dest,
                                      reinterpret_cast<const uint8_t*>(pixels.data()), 2, 2, 8);
              }),
              1);
    pixels.assign(4, 0x00FF00); // the caller's buffer is its own again
    pump();
    const QImage shot = view->grab().toImage();
    // The mask drops the alpha byte, which the source pixels leave at 0.
    EXPECT_EQ(shot.pixel(10, 60) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shot.pixel(70, 60) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shot.pixel(120, 60) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(view->presented(), 1u);

    // A hidden view stays undrawn; bad pictures are refused.
    view->hide();
    // Presenting to a hidden view still returns 1: the picture is accepted but counted in
    // skippedHidden instead of presented.
    EXPECT_EQ(host.present(host.user, view->handle(), &dest, reinterpret_cast<const uint8_t*>(pixels.data()), 2, 2, 8),
              1);
    EXPECT_EQ(view->skippedHidden(), 1u);
    EXPECT_EQ(view->presented(), 1u);
    // Two pixels of 4 bytes need 8 bytes a row, so a row length of 4 is too short for the width
    // and gives 0.
    EXPECT_EQ(host.present(host.user, view->handle(), &dest, reinterpret_cast<const uint8_t*>(pixels.data()), 2, 2, 4),
              0);
    EXPECT_EQ(host.present(host.user, view->handle(), &dest, nullptr, 2, 2, 8), 0);
    EXPECT_EQ(host.present(host.user, 987654, &dest, reinterpret_cast<const uint8_t*>(pixels.data()), 2, 2, 8), 0);
}

TEST_F(DisplayHost, PostsAndScreens)
{
    // A post reaches the view as a picture message would.
    ASSERT_EQ(onWorker([&] { return host.postMessage(host.user, view->handle(), kMsgDisplayHostPicture, 0, 0); }),
              1);
    EXPECT_EQ(host.postMessage(host.user, 0, kMsgDisplayHostPicture, 0, 0), 0);
    pump();

    // A null array with room for 0 entries asks for the count alone, which then sizes the vector
    // for the second call.
    const int32_t count = onWorker([&] { return host.listScreens(host.user, nullptr, 0); });
    ASSERT_EQ(count, static_cast<int32_t>(QGuiApplication::screens().size()));
    ASSERT_GE(count, 1);
    std::vector<MorvikScreen> screens(static_cast<size_t>(count));
    ASSERT_EQ(onWorker([&] { return host.listScreens(host.user, screens.data(), count); }), count);
    const QRect primary = QGuiApplication::screens().front()->geometry();
    EXPECT_EQ(screens[0].monitorRect.right - screens[0].monitorRect.left, primary.width());
    EXPECT_EQ(screens[0].monitorRect.bottom - screens[0].monitorRect.top, primary.height());
}

}  // namespace display_host_test
