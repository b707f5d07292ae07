/*
 * Carries window messages from the calling thread to the thread the poster lives in. post() queues
 * a message and, when no wake event is outstanding, posts one to the poster itself; customEvent()
 * then drains the queue through deliverPending(), which sends each message to its window
 * synchronously. The mutex guards the handle map, the queue and the wake flag.
 */
#include "platform/ui/QtWindowPoster.h"

#include <QCoreApplication>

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
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CQtWindowPoster::CQtWindowPoster()
{
    g_instance = this;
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

void CQtWindowPoster::post(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam)
{
    // Handle 0 stands for no window, so such a message is discarded without being queued or
    // counted as dropped.
    if (window == 0)
        return;
    QEvent* wake = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(Pending{window, message, wParam, lParam});
        // One wake serves a whole burst: three posts before delivery queue three messages but only
        // one event.
        if (!m_wakePosted) {
            m_wakePosted = true;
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
    {
        std::lock_guard lock(m_mutex);
        if (event->type() != wakeEventType())
            return;
    }
    deliverPending();
}

void CQtWindowPoster::deliverPending()
{
    std::deque<Pending> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_pending);
        // Cleared under the same lock as the swap, so a message queued afterwards finds the flag
        // false and posts its own wake. Otherwise it could sit in the queue with nothing to
        // deliver it.
        m_wakePosted = false;
    }
    for (const Pending& p : batch) {
        QObject* target = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_windows.find(p.window);
            if (it != m_windows.end()) {
                target = it->second.data();
                // QPointer turns null when its QObject is destroyed, so a window that never
                // unregistered is removed here.
                if (!target)
                    m_windows.erase(it); // the window is gone
            }
        }
        if (!target) {
            ++m_dropped;
            continue;
        }
        CWindowMessageEvent message(p.window, p.message, p.wParam, p.lParam);
        // Sent with the mutex released, because the handler may post, register or unregister,
        // which takes the same lock. The event can live on the stack since sendEvent returns after
        // handling.
        QCoreApplication::sendEvent(target, &message);
    }
}

} // namespace ox
