#include "platform/kernel/Event.h"

#include <chrono>
#include <thread>

namespace oxp {

Event::Event(EventReset reset, bool initiallySet) : m_reset(reset), m_set(initiallySet) {}

void Event::set()
{
    // Notified under the lock: a waiter that wakes may destroy the event at
    // once, and must not do so while this call still uses it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    if (m_reset == EventReset::eAuto)
        m_cond.notify_one();
    else
        m_cond.notify_all();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = false;
}

bool Event::wait(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (timeoutMs == kInfinite) {
        m_cond.wait(lock, [this] { return m_set; });
    } else if (timeoutMs == 0) {
        // Only looks: a wait with a deadline already past would still sleep
        // in the kernel and give up the processor.
        if (!m_set)
            return false;
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!m_cond.wait_until(lock, deadline, [this] { return m_set; }))
            return false;
    }
    if (m_reset == EventReset::eAuto)
        m_set = false;
    return true;
}

bool Event::isSet() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_set;
}

void sleepMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace oxp
