// Mutexes of the platform layer: a recursive mutex with timed waits, the
// stand-in for the operating system's mutex object.
#pragma once

#include <chrono>
#include <mutex>

namespace oxp {

// Recursive, with a timed lock. Waits with timeout 0 only try.
class Mutex {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.try_lock(); }
    // True when the mutex was taken within timeoutMs (kInfinite waits forever).
    bool lockFor(unsigned timeoutMs)
    {
        if (timeoutMs == kInfinite) {
            m_mutex.lock();
            return true;
        }
        return m_mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }

private:
    std::recursive_timed_mutex m_mutex;
};

// Scope guard over any object with lock() and unlock().
template <class M>
class ScopedLock {
public:
    explicit ScopedLock(M& m) : m_m(m) { m_m.lock(); }
    ~ScopedLock() { m_m.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    M& m_m;
};

} // namespace oxp
