/*
 * Runs periodic callbacks on one shared background thread, which exists only while timers are
 * registered. The static CMediaTimer calls check their arguments and forward to a single Service,
 * whose one mutex guards the timer map, the thread's state and the list of begun periods. Adding a
 * timer starts the thread if none runs; the thread picks the earliest due entry, sleeps until then
 * and calls it with the mutex released. Removing a timer can wait for a callback in progress.
 * Begun periods are only recorded and do not affect the timing.
 */
#include "platform/sound/MediaTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1000000;

struct Entry {
    std::chrono::milliseconds period;
    Clock::time_point due;
    // Shared so that run() can hold its own reference: a timer killed during its callback loses
    // its map entry, but the function being executed stays alive.
    std::shared_ptr<std::function<void()>> tick;
};

class Service {
public:
    uint32_t add(uint32_t periodMs, std::function<void()> tick)
    {
        std::unique_lock lock(m_lock);
        if (m_failures > 0) {
            --m_failures;
            return 0;
        }
        // Zero is the failure result, so it is skipped when the counter wraps, as are ids still in
        // the map.
        uint32_t id = m_nextId++;
        while (id == 0 || m_entries.count(id))
            id = m_nextId++;
        Entry e{std::chrono::milliseconds(periodMs), Clock::now() + std::chrono::milliseconds(periodMs),
                std::make_shared<std::function<void()>>(std::move(tick))};
        m_entries.emplace(id, std::move(e));
        if (!m_running) {
            // The thread leaves when no timer is left; a new one starts here.
            // The service is never destroyed, so the thread runs detached.
            m_running = true;
            try {
                std::thread([this] { run(); }).detach();
            } catch (...) {
                m_running = false;
                // Without a thread the entry would never fire, so it is taken out again and the
                // caller gets 0.
                m_entries.erase(id);
                return 0;
            }
        }
        m_wake.notify_all();
        return id;
    }

    bool remove(uint32_t id, unsigned waitMs, bool* stillRunning)
    {
        std::unique_lock lock(m_lock);
        // Erasing first guarantees that no further tick starts; only a callback already in
        // progress is left to wait for. A second kill of the same id finds nothing and does not
        // wait.
        const bool found = m_entries.erase(id) > 0;
        bool running = false;
        if (found && m_current == id) {
            // From inside its own callback the call returns at once.
            if (std::this_thread::get_id() == m_threadId)
                running = true;
            else
                running = !m_idle.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_current != id; });
        }
        if (stillRunning)
            *stillRunning = running;
        m_wake.notify_all();
        return found;
    }

    bool onThread()
    {
        std::lock_guard lock(m_lock);
        return m_running && std::this_thread::get_id() == m_threadId;
    }

    int32_t active()
    {
        std::lock_guard lock(m_lock);
        return int32_t(m_entries.size());
    }

    void fail(int32_t count)
    {
        std::lock_guard lock(m_lock);
        m_failures = count;
    }

    bool begin(uint32_t ms)
    {
        std::lock_guard lock(m_lock);
        if (ms < kPeriodMin || ms > kPeriodMax)
            return false;
        m_begun.push_back(ms);
        m_lastBegun = ms;
        return true;
    }

    bool end(uint32_t ms)
    {
        std::lock_guard lock(m_lock);
        // Equal values are stored separately, so each successful begin needs its own end; one call
        // removes one match.
        for (auto it = m_begun.begin(); it != m_begun.end(); ++it) {
            if (*it == ms) {
                m_begun.erase(it);
                return true;
            }
        }
        return false;
    }

    int32_t begun()
    {
        std::lock_guard lock(m_lock);
        return int32_t(m_begun.size());
    }

    uint32_t lastBegun()
    {
        std::lock_guard lock(m_lock);
        return m_lastBegun;
    }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "MediaTimer");
        std::unique_lock lock(m_lock);
        m_threadId = std::this_thread::get_id();
        while (!m_entries.empty()) {
            auto next = m_entries.begin();
            // The strict comparison lets the lowest id win when two timers are due at the same
            // moment.
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->second.due < next->second.due)
                    next = it;
            const uint32_t id = next->first;
            // Copied because the wait releases the lock, and the entry may be erased meanwhile.
            const Clock::time_point due = next->second.due;
            if (Clock::now() < due) {
                m_wake.wait_until(lock, due);
                continue; // the set of timers may have changed
            }
            auto tick = next->second.tick;
            // Advancing from the due time, not from now, avoids drift. With period 10 and due 100,
            // a tick at 105 gives 110; at 135, 110 has passed, so the next is 145.
            next->second.due += next->second.period;
            if (next->second.due < Clock::now())
                next->second.due = Clock::now() + next->second.period; // fell behind: no burst
            m_current = id;
            // The mutex is not recursive, so a callback may set or kill timers only because it is
            // released here.
            lock.unlock();
            (*tick)();
            lock.lock();
            m_current = 0;
            m_idle.notify_all();
        }
        m_threadId = {};
        // Cleared under the same lock that saw the map empty, so add() either reaches a live loop
        // or starts a new thread.
        m_running = false;
    }

    std::mutex m_lock; // guards everything below
    std::condition_variable m_wake; // timers changed or the service ends
    std::condition_variable m_idle; // a callback returned
    std::map<uint32_t, Entry> m_entries;
    uint32_t m_nextId = 1;
    uint32_t m_current = 0; // id whose callback runs now, 0: none
    int32_t m_failures = 0;
    bool m_running = false;
    std::thread::id m_threadId;
    std::vector<uint32_t> m_begun;
    uint32_t m_lastBegun = 0;
};

// Never destroyed: timers may still be killed while the program's statics
// are destroyed (a port of a library table stopping at unload).
Service& service()
{
    static Service* s = new Service;
    return *s;
}

} // namespace

CMediaTimer::Caps CMediaTimer::GetCaps()
{
    return {kPeriodMin, kPeriodMax};
}

bool CMediaTimer::BeginPeriod(uint32_t ms)
{
    return service().begin(ms);
}

bool CMediaTimer::EndPeriod(uint32_t ms)
{
    return service().end(ms);
}

int32_t CMediaTimer::PeriodsBegun()
{
    return service().begun();
}

uint32_t CMediaTimer::LastBegunPeriod()
{
    return service().lastBegun();
}

uint32_t CMediaTimer::SetEvent(uint32_t periodMs, uint32_t, std::function<void()> tick)
{
    // Refused calls return before add(), so they do not use up a failure requested through
    // FailNextSetEvents.
    if (periodMs < kPeriodMin || periodMs > kPeriodMax || !tick)
        return 0;
    return service().add(periodMs, std::move(tick));
}

bool CMediaTimer::KillEvent(uint32_t id, unsigned waitMs, bool* stillRunning)
{
    if (stillRunning)
        *stillRunning = false;
    return id != 0 && service().remove(id, waitMs, stillRunning);
}

bool CMediaTimer::OnTimerThread()
{
    return service().onThread();
}

int32_t CMediaTimer::ActiveTimers()
{
    return service().active();
}

void CMediaTimer::FailNextSetEvents(int32_t count)
{
    service().fail(count);
}
