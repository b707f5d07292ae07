/*
 * Carries posts from any thread to window objects on the GUI thread. post queues the message under
 * m_mutex and, if needed, sends this object a wake event; customEvent then either delivers at once
 * or starts m_tick, and both ways end in deliverPending. m_wakePosted stays set from the wake
 * until the delivery, so further posts join the queue without events of their own. m_deferred
 * marks the wait for the timer, which post can cut short.
 */
#include "windowing/QtWindowPoster.h"

#include <QCoreApplication>

#include <algorithm>

namespace ox {

namespace {

CQtWindowPoster* g_instance = nullptr;

} // namespace

CWindowMessageEvent::CWindowMessageEvent(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
    : QEvent(eventType()), m_window(window), m_message(message), m_wParam(wParam), m_lParam(lParam)
{
}

QEvent::Type CWindowMessageEvent::eventType()
{
    // Registered on first use and kept, so each event and each comparison sees the same type
    // number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CQtWindowPoster::CQtWindowPoster()
{
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] { deliverPending(); });
    g_instance = this;
    // Comes last, so the timer is set up before the first post can arrive.
    setWindowPoster(this);
}

CQtWindowPoster::~CQtWindowPoster()
{
    setWindowPoster(nullptr);
    if (g_instance == this)
        g_instance = nullptr;
}

CQtWindowPoster* CQtWindowPoster::instance()
{
    return g_instance;
}

WindowHandle CQtWindowPoster::registerWindow(QObject* window)
{
    std::lock_guard lock(m_mutex);
    // Handles count up and are not reused after unregisterWindow, so a late post cannot reach a
    // newer window.
    const WindowHandle handle = m_next++;
    m_windows.emplace(handle, QPointer<QObject>(window));
    return handle;
}

void CQtWindowPoster::unregisterWindow(WindowHandle window)
{
    std::lock_guard lock(m_mutex);
    m_windows.erase(window);
}

QObject* CQtWindowPoster::window(WindowHandle handle) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(handle);
    return it == m_windows.end() ? nullptr : it->second.data();
}

void CQtWindowPoster::setCoalescing(uint32_t message, int tickMs)
{
    std::lock_guard lock(m_mutex);
    if (tickMs > 0)
        m_ticks[message] = tickMs;
    else
        m_ticks.erase(message);
}

int CQtWindowPoster::tickOf(uint32_t message) const
{
    if (m_ticks.empty())
        return 0;
    const auto it = m_ticks.find(message);
    return it == m_ticks.end() ? 0 : it->second;
}

void CQtWindowPoster::post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    if (window == 0)
        return;
    QEvent* wake = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // A message that does not wait ends the wait for the tick, and so
        // does a second one for a window that already has one waiting: the
        // first would never be seen.
        bool endsWait = false;
        if (m_deferred) {
            endsWait = tickOf(message) == 0;
            for (size_t i = 0; !endsWait && i < m_pending.size(); ++i)
                endsWait = m_pending[i].window == window && m_pending[i].message == message;
        }
        m_pending.push_back(Pending{window, message, wParam, lParam});
        // While a wake is under way a post only joins the queue, unless it ends a tick wait.
        // Clearing m_deferred then keeps the next posts from sending yet another wake.
        if (!m_wakePosted || endsWait) {
            m_wakePosted = true;
            m_deferred = false;
            // Made under the lock, so the GUI thread that takes the lock
            // before it looks at the event sees it complete.
            wake = new QEvent(wakeEventType());
        }
    }
    if (wake)
        QCoreApplication::postEvent(this, wake);
}

QEvent::Type CQtWindowPoster::wakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void CQtWindowPoster::customEvent(QEvent* event)
{
    if (event->type() != wakeEventType())
        return;
    int waitMs = 0;
    {
        std::lock_guard lock(m_mutex);
        // Only coalescing messages pending: they wait for the rest of the
        // shortest of their ticks since the last delivery.
        // Two for one window deliver at once as well.
        int tick = 0;
        // One message without a tick, or a repeated pair of window and message, forces tick to 0
        // and so immediate delivery.
        for (size_t i = 0; i < m_pending.size(); ++i) {
            const Pending& p = m_pending[i];
            int t = tickOf(p.message);
            for (size_t j = 0; t != 0 && j < i; ++j)
                if (m_pending[j].window == p.window && m_pending[j].message == p.message)
                    t = 0;
            if (t == 0) {
                tick = 0;
                break;
            }
            tick = tick == 0 ? t : std::min(tick, t);
        }
        if (tick > 0) {
            const auto since =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastDelivery).count();
            if (since >= 0 && since < tick) {
                // With a tick of 20 ms and the last delivery 12 ms ago, the timer runs for 8 ms.
                waitMs = static_cast<int>(tick - since);
                m_deferred = true;
            }
        }
    }
    if (waitMs > 0) {
        if (!m_tick.isActive())
            m_tick.start(waitMs);
        return;
    }
    deliverPending();
}

void CQtWindowPoster::deliverPending()
{
    m_tick.stop();
    std::deque<Pending> batch;
    {
        std::lock_guard lock(m_mutex);
        // Taking the whole queue and clearing the flags under one lock means a post made during
        // delivery starts a new batch with its own wake.
        batch.swap(m_pending);
        m_wakePosted = false;
        m_deferred = false;
        m_lastDelivery = Clock::now();
    }
    ++m_deliveries;
    for (const Pending& p : batch) {
        QObject* target = nullptr;
        {
            // Locked for the lookup only: a handler run by sendEvent may post or unregister, which
            // takes the same mutex. Looking up each message separately also drops those for a
            // window that an earlier one in the batch closed.
            std::lock_guard lock(m_mutex);
            auto it = m_windows.find(p.window);
            if (it != m_windows.end()) {
                target = it->second.data();
                if (!target)
                    m_windows.erase(it); // the window is gone
            }
        }
        if (!target) {
            ++m_dropped;
            continue;
        }
        // sendEvent returns after the handler has run and does not take ownership, so the event
        // can live on the stack.
        CWindowMessageEvent message(p.window, p.message, p.wParam, p.lParam);
        QCoreApplication::sendEvent(target, &message);
    }
}

} // namespace ox
