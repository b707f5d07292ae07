/*
 * Connects Morvik's threads with widgets through a table of views by handle. The client rectangle
 * and present callbacks look the view up under g_viewsMutex and keep that lock during the call
 * into it; the view guards its geometry and picture with its own mutex, so the locks nest in that
 * order. Show, hide, move and resize events publish the geometry other threads read. A presented
 * picture is copied, announced by a posted message and painted later on the GUI thread. The
 * screens are a cached list, reread when one is added or removed.
 */
#include "app/splits/DisplayHostView.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "morvik/Morvik.h"
#include "windowing/QtWindowPoster.h"

namespace ox {

namespace {

// Views by handle, for the operations on other threads.
std::mutex g_viewsMutex; // guards g_views; taken before a view's own mutex
std::map<WindowHandle, CDisplayHostView*> g_views;

// The screens as the GUI thread last saw them.
std::mutex g_screensMutex; // guards g_screens
std::vector<MorvikScreen> g_screens;

// MorvikRect ends one past the last pixel, whereas QRect::right() is the last pixel itself: left
// 10 and width 100 give 110 here, not 109.
MorvikRect toMorvik(const QRect& r)
{
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void readScreens()
{
    std::vector<MorvikScreen> screens;
    for (QScreen* s : QGuiApplication::screens()) {
        MorvikScreen m{};
        // The zeroed struct and the copy limit of one byte less keep a cut-off name
        // null-terminated.
        std::strncpy(m.description, s->name().toUtf8().constData(), sizeof m.description - 1);
        std::strncpy(m.driverName, QGuiApplication::platformName().toUtf8().constData(), sizeof m.driverName - 1);
        m.monitorId = static_cast<uint64_t>(screens.size() + 1);
        m.monitorRect = toMorvik(s->geometry());
        m.workRect = toMorvik(s->availableGeometry());
        screens.push_back(m);
    }
    std::lock_guard<std::mutex> lock(g_screensMutex);
    g_screens = std::move(screens);
}

int32_t hostClientRect(uintptr_t, uint64_t window, MorvikRect* screenRect)
{
    if (!screenRect)
        return 0;
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    auto it = g_views.find(window);
    QRect r;
    if (it == g_views.end() || !it->second->screenRect(r))
        return 0;
    *screenRect = toMorvik(r);
    return 1;
}

int32_t hostPresent(uintptr_t, uint64_t window, const MorvikRect* dest, const uint8_t* rgb32, int32_t width,
                    int32_t height, int32_t pitchBytes)
{
    if (!dest || !rgb32)
        return 0;
    // Holding this lock through present() keeps the view alive: its destructor needs the same lock
    // to leave the table.
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    auto it = g_views.find(window);
    if (it == g_views.end())
        return 0;
    const QRect r(dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top);
    return it->second->present(r, rgb32, width, height, pitchBytes) ? 1 : 0;
}

int32_t hostPostMessage(uintptr_t, uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (window == 0)
        return 0;
    postToWindow(window, message, wParam, lParam);
    return 1;
}

// Returns the full count even when capacity is smaller, so a call with null screens tells how much
// room is needed.
int32_t hostListScreens(uintptr_t, MorvikScreen* screens, int32_t capacity)
{
    std::lock_guard<std::mutex> lock(g_screensMutex);
    const int32_t count = static_cast<int32_t>(g_screens.size());
    if (screens)
        for (int32_t i = 0; i < std::min(count, capacity); ++i)
            screens[i] = g_screens[static_cast<size_t>(i)];
    return count;
}

} // namespace

const MorvikDisplayHost& WindowLayerDisplayHost()
{
    // The initialiser runs once, on the first call, so the two signals are connected a single
    // time.
    static const MorvikDisplayHost host = [] {
        readScreens();
        auto* app = QGuiApplication::instance();
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, app, [] { readScreens(); });
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, app, [] { readScreens(); });
        MorvikDisplayHost h{};
        h.size = sizeof h;
        h.clientRect = hostClientRect;
        h.present = hostPresent;
        h.postMessage = hostPostMessage;
        h.listScreens = hostListScreens;
        return h;
    }();
    return host;
}

CDisplayHostView::CDisplayHostView(QWidget* parent) : QWidget(parent)
{
    // Qt does not clear the background for such a widget, so paintEvent must cover every pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (CQtWindowPoster* poster = CQtWindowPoster::instance())
        m_handle = poster->registerWindow(this);
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    // Without a poster the handle stays 0, and the view is then unknown to the host callbacks.
    if (m_handle)
        g_views[m_handle] = this;
}

// Leaves the table first, so that no callback can reach the view while the rest of it is torn
// down.
CDisplayHostView::~CDisplayHostView()
{
    {
        std::lock_guard<std::mutex> lock(g_viewsMutex);
        g_views.erase(m_handle);
    }
    if (CQtWindowPoster* poster = CQtWindowPoster::instance(); poster && m_handle)
        poster->unregisterWindow(m_handle);
}

bool CDisplayHostView::screenRect(QRect& rect) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rect = m_screen;
    return m_shown;
}

bool CDisplayHostView::present(const QRect& dest, const uint8_t* rgb32, int width, int height, int pitchBytes)
{
    // Each pixel takes four bytes, so a width of 640 needs a pitch of at least 2560.
    if (width <= 0 || height <= 0 || pitchBytes < width * 4)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A hidden view counts the picture as skipped and still reports success.
        if (!m_shown) {
            ++m_skipped;
            return true;
        }
        // A deep copy: the caller's buffer is its own again on return.
        m_picture = QImage(rgb32, width, height, pitchBytes, QImage::Format_RGB32).copy();
        m_dest = dest;
    }
    ++m_presented;
    postToWindow(m_handle, kMsgDisplayHostPicture, 0, 0);
    return true;
}

void CDisplayHostView::publishGeometry()
{
    const QRect screen(mapToGlobal(QPoint(0, 0)), size());
    const bool shown = isVisible();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_screen = screen;
    m_shown = shown;
}

void CDisplayHostView::paintEvent(QPaintEvent*)
{
    QImage picture;
    QRect dest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This shares the pixels rather than copying them; present() puts a new image in place
        // instead of writing into the old one, so drawing goes on without the lock.
        picture = m_picture;
        dest = m_dest;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture.isNull())
        painter.drawImage(dest.isValid() ? dest : rect(), picture);
}

void CDisplayHostView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    publishGeometry();
}

void CDisplayHostView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    publishGeometry();
}

void CDisplayHostView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A view inside another window follows its top-level window; shown again under a different
    // one, it moves the filter there.
    if (window() != this && window() != m_watchedTop) {
        if (m_watchedTop)
            m_watchedTop->removeEventFilter(this);
        m_watchedTop = window();
        m_watchedTop->installEventFilter(this);
    }
    publishGeometry();
}

bool CDisplayHostView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedTop && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        publishGeometry();
    return QWidget::eventFilter(watched, event);
}

void CDisplayHostView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    publishGeometry();
}

bool CDisplayHostView::event(QEvent* event)
{
    if (event->type() == CWindowMessageEvent::eventType()) {
        if (static_cast<CWindowMessageEvent*>(event)->message() == kMsgDisplayHostPicture)
            update();
        return true;
    }
    return QWidget::event(event);
}

} // namespace ox
