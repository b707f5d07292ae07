// The window poster of the Qt program: lower code posts (window handle,
// message, wParam, lParam) from any thread; the post becomes a
// CWindowMessageEvent delivered to the registered QObject on the GUI thread.
// Posts to a window that is gone, or was never registered, are dropped.
// Posts keep their order per sending thread: they wait in one queue, and one
// wake-up event at a time makes the GUI thread deliver everything pending.
// A message set to coalesce (a picture to paint) waits for its tick: while
// only such messages are pending and the last delivery is younger than the
// tick, they are delivered together when the tick ends, so the pictures of
// many splits make one paint and one flush to the X server. Any other
// message, or a second one of the same kind for a window that already has
// one waiting, delivers everything pending at once.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/services/WindowPoster.h"

namespace ox {

class CWindowMessageEvent : public QEvent {
public:
    CWindowMessageEvent(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam);
    // The event type of every posted window message.
    static QEvent::Type eventType();

    WindowHandle window() const { return m_window; }
    uint32_t message() const { return m_message; }
    uint64_t wParam() const { return m_wParam; }
    int64_t lParam() const { return m_lParam; }

private:
    WindowHandle m_window;
    uint32_t m_message;
    uint64_t m_wParam;
    int64_t m_lParam;
};

class CQtWindowPoster : public QObject, public IWindowPoster {
public:
    // Made on the GUI thread; installs itself as the program's poster.
    CQtWindowPoster();
    ~CQtWindowPoster() override;

    // GUI thread: a handle for the window (a fresh one each call, never 0).
    WindowHandle registerWindow(QObject* window);
    // GUI thread: later posts to the handle are dropped.
    void unregisterWindow(WindowHandle window);
    // GUI thread: the live window of a handle, or null.
    QObject* window(WindowHandle handle) const;

    // Any thread; never waits for the GUI thread.
    void post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) override;

    // Messages dropped because their window was gone.
    uint64_t droppedCount() const { return m_dropped; }
    // Any thread: `message` waits for a tick of `tickMs` (0: delivered at once again).
    void setCoalescing(uint32_t message, int tickMs);
    // Deliveries so far (GUI thread).
    uint64_t deliveryCount() const { return m_deliveries; }

    static CQtWindowPoster* instance();

protected:
    void customEvent(QEvent* event) override;
    static QEvent::Type wakeEventType();

private:
    struct Pending {
        WindowHandle window;
        uint32_t message;
        uint64_t wParam;
        int64_t lParam;
    };
    using Clock = std::chrono::steady_clock;
    // Delivers every pending post (GUI thread).
    void deliverPending();
    // The tick of a message; 0 for one delivered at once (under m_mutex).
    int tickOf(uint32_t message) const;

    // Guards m_windows, m_next, m_pending, m_wakePosted, m_deferred,
    // m_ticks and m_lastDelivery.
    mutable std::mutex m_mutex;
    std::unordered_map<WindowHandle, QPointer<QObject>> m_windows;
    WindowHandle m_next = 1;
    std::deque<Pending> m_pending;
    bool m_wakePosted = false; // a wake-up event is on its way, or the tick timer runs
    bool m_deferred = false;   // the pending posts wait for the tick timer
    std::unordered_map<uint32_t, int> m_ticks;
    Clock::time_point m_lastDelivery{};
    QTimer m_tick; // GUI thread
    uint64_t m_dropped = 0;    // GUI thread only
    uint64_t m_deliveries = 0; // GUI thread only
};

} // namespace ox
