// Render timers the Morvik tests fire by hand, so periods and re-arms are
// checked by value; RealTimers switches back to the real kinds for a scope.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "morvik/port/devices/RenderTimer.h"

namespace morviktest {

using morvik::TimerKind;

// What a timer was asked to do.
struct TimerEvent {
    TimerKind kind;
    char op; // 's' start, 'r' re-arm, 'x' stop
    int32_t period;
    int32_t resolution;
    bool operator==(const TimerEvent&) const = default;
};

// The timers here have no clock or thread: each start, re-arm and stop is noted under its port,
// and a tick runs when a test calls fire. Timers keep a reference to their factory, so the factory
// must outlive them.
class ManualTimers : public morvik::IRenderTimerFactory {
public:
    class Timer : public morvik::IRenderTimer {
    public:
        Timer(ManualTimers& owner, TimerKind kind, int32_t port) : m_owner(owner), m_kind(kind), m_port(port) {}
        // Takes the tick out of m_live, so a later fire on the port finds nothing to call for a
        // destroyed timer.
        ~Timer() override { m_owner.forget(m_port, this); }
        TimerKind kind() const override { return m_kind; }
        bool start(int32_t period, int32_t resolution, std::function<void()> tick) override
        {
            // A refused start leaves neither an event nor a live tick, but it uses up one of the
            // failures set by failStarts.
            if (m_owner.refuse(m_kind))
                return false;
            m_owner.record(m_port, {m_kind, 's', period, resolution});
            m_owner.attach(m_port, this, std::move(tick));
            return true;
        }
        bool rearm(int32_t period, int32_t resolution) override
        {
            m_owner.record(m_port, {m_kind, 'r', period, resolution});
            return true;
        }
        bool stop() override
        {
            m_owner.record(m_port, {m_kind, 'x', 0, 0});
            m_owner.forget(m_port, this);
            return true;
        }
        // Returns at once, as a tick runs on whichever thread called fire.
        bool waitIdle(unsigned) override { return true; }

    private:
        ManualTimers& m_owner;
        TimerKind m_kind;
        int32_t m_port;
    };

    std::unique_ptr<morvik::IRenderTimer> make(TimerKind kind, int32_t port) override
    {
        return std::make_unique<Timer>(*this, kind, port);
    }

    // Runs one tick of the port's timer; false when none runs.
    bool fire(int32_t port)
    {
        std::function<void()> tick;
        {
            std::lock_guard lock(m_lock);
            auto it = m_live.find(port);
            if (it == m_live.end())
                return false;
            // The tick is copied under the lock and called after it is released. A tick may stop
            // or re-arm its own timer, which takes m_lock again, and a std::mutex locked twice by
            // one thread would hang.
            tick = it->second.second;
        }
        tick();
        return true;
    }
    std::vector<TimerEvent> events(int32_t port)
    {
        std::lock_guard lock(m_lock);
        return m_events[port];
    }
    void clear(int32_t port)
    {
        std::lock_guard lock(m_lock);
        m_events[port].clear();
    }
    void failStarts(TimerKind kind, int count)
    {
        std::lock_guard lock(m_lock);
        // Replaces an earlier setting. With a count of 2, the next two starts of this kind return
        // false and the third runs; other kinds are not counted.
        m_failKind = kind;
        m_failures = count;
    }

private:
    bool refuse(TimerKind kind)
    {
        std::lock_guard lock(m_lock);
        if (m_failures > 0 && kind == m_failKind) {
            --m_failures;
            return true;
        }
        return false;
    }
    void record(int32_t port, TimerEvent e)
    {
        std::lock_guard lock(m_lock);
        m_events[port].push_back(e);
    }
    void attach(int32_t port, Timer* t, std::function<void()> tick)
    {
        std::lock_guard lock(m_lock);
        // A port has one live entry: a second timer started on it takes the place of the first.
        m_live[port] = {t, std::move(tick)};
    }
    void forget(int32_t port, Timer* t)
    {
        std::lock_guard lock(m_lock);
        auto it = m_live.find(port);
        // If timer B has replaced timer A on the port, A's stop or destructor must leave B's tick
        // in place, so the pointer is compared first.
        if (it != m_live.end() && it->second.first == t)
            m_live.erase(it);
    }

    std::mutex m_lock;
    std::map<int32_t, std::pair<Timer*, std::function<void()>>> m_live;
    std::map<int32_t, std::vector<TimerEvent>> m_events;
    TimerKind m_failKind = TimerKind::eMultimedia;
    int m_failures = 0;
};

inline ManualTimers& manualTimers()
{
    static ManualTimers timers;
    return timers;
}

// Scopes do not nest: the end of an inner one installs the manual timers even while an outer one
// is alive.
class RealTimers {
public:
    RealTimers() { morvik::setRenderTimerFactory(nullptr); }
    ~RealTimers() { morvik::setRenderTimerFactory(&manualTimers()); }
};

// The re-arms a port's timers were asked for.
inline std::vector<TimerEvent> rearmsOf(int32_t port)
{
    std::vector<TimerEvent> out;
    for (const TimerEvent& e : manualTimers().events(port))
        if (e.op == 'r')
            out.push_back(e);
    return out;
}

} // namespace morviktest
