// A recursive mutex with timed waits, built on a plain mutex and a condition
// variable so that thread checkers see every lock and unlock. It records the
// owning thread, so a thread that does not hold it cannot release it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace morvik {

class TimedMutex {
public:
    void lock()
    {
        std::unique_lock guard(m_state);
        const auto me = std::this_thread::get_id();
        if (m_count > 0 && m_owner == me) {
            ++m_count;
            return;
        }
        m_free.wait(guard, [&] { return m_count == 0; });
        m_owner = me;
        m_count = 1;
    }

    bool try_lock() { return try_lock_for(std::chrono::milliseconds(0)); }

    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock guard(m_state);
        const auto me = std::this_thread::get_id();
        if (m_count > 0 && m_owner == me) {
            ++m_count;
            return true;
        }
        if (!m_free.wait_for(guard, timeout, [&] { return m_count == 0; }))
            return false;
        m_owner = me;
        m_count = 1;
        return true;
    }

    void unlock()
    {
        std::unique_lock guard(m_state);
        if (m_count == 0 || m_owner != std::this_thread::get_id())
            return;
        if (--m_count == 0) {
            m_owner = std::thread::id();
            guard.unlock();
            m_free.notify_one();
        }
    }

    bool ownedByCaller()
    {
        std::lock_guard guard(m_state);
        return m_count > 0 && m_owner == std::this_thread::get_id();
    }

private:
    std::mutex m_state; // guards m_owner and m_count
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_count = 0;
};

} // namespace morvik
