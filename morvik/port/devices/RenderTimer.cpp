/*
 * Runs a render tick periodically, either from a multimedia timer event or on a thread of its own,
 * behind one timer interface. Both kinds keep what a running tick needs in shared state, so that a
 * tick outlasting its timer object still uses live memory. stop can be called from inside the
 * tick: it then returns false without waiting, as a tick cannot wait for itself. From elsewhere it
 * waits a limited time, and false means the tick may still be running.
 */
#include "morvik/port/devices/RenderTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "morvik/port/support/Trace.h"
#include "platform/kernel/Thread.h"
#include "platform/sound/MediaTimer.h"

namespace morvik {
namespace {

using Clock = std::chrono::steady_clock;

// How long stopping waits for a running tick: 250 rounds of 2 ms.
constexpr unsigned kStopWaitMs = 500;

// Not owned: an installed factory must stay alive until it is replaced or set to null, which
// brings back the built-in timers.
std::atomic<IRenderTimerFactory*> g_factory{nullptr};
// The state of the multimedia timer whose tick runs on this thread.
thread_local const void* g_currentTick = nullptr;

uint32_t tickCount()
{
    using namespace std::chrono;
    // Cut to 32 bits, the count wraps after about 49.7 days; it only helps to make thread names
    // distinct.
    return uint32_t(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

class MultimediaTimer final : public IRenderTimer {
public:
    explicit MultimediaTimer(int32_t port) : m_port(port) {}
    ~MultimediaTimer() override { stop(); }

    TimerKind kind() const override { return TimerKind::eMultimedia; }

    bool start(int32_t periodMs, int32_t resolutionMs, std::function<void()> tick) override
    {
        std::lock_guard lock(m_lock);
        m_tick = std::move(tick);
        m_stopped = false;
        return startEvent(periodMs, resolutionMs);
    }

    bool rearm(int32_t periodMs, int32_t resolutionMs) override
    {
        std::lock_guard lock(m_lock);
        // A tick may re-arm while another thread stops the timer. The flag, read under the same
        // lock that stop sets it under, keeps such a tick from reviving a stopped timer.
        if (m_stopped)
            return false;
        // The zero timeout means no waiting for a running tick, which may be the very caller. If
        // the kill fails, the id is dropped and no new event is started.
        if (m_id && !CMediaTimer::KillEvent(m_id, 0)) {
            m_id = 0;
            return false;
        }
        m_id = 0;
        return startEvent(periodMs, resolutionMs);
    }

    bool stop() override
    {
        uint32_t id = 0;
        {
            std::lock_guard lock(m_lock);
            m_stopped = true;
            // Taking the id under the lock lets just one caller kill the event; a second stop
            // finds 0 and only waits for the tick to finish. The lock is released before any
            // waiting, so a tick inside rearm can get through.
            std::swap(id, m_id);
        }
        if (g_currentTick == m_state.get()) {
            // From inside our own tick: the timer goes at once, the tick
            // that called us returns afterwards.
            if (id)
                CMediaTimer::KillEvent(id, 0);
            return false;
        }
        if (!id)
            return waitIdle(kStopWaitMs);
        bool running = false;
        CMediaTimer::KillEvent(id, kStopWaitMs, &running);
        return !running;
    }

    bool waitIdle(unsigned timeoutMs) override
    {
        // The service forgets the timer at the kill; a tick still running
        // ends with the callback, which the flag below tracks.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_state->inTick.load()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    struct State {
        std::atomic<bool> inTick{false};
    };

    bool startEvent(int32_t periodMs, int32_t resolutionMs)
    {
        // The callback holds copies of the state pointer and the tick function and never touches
        // this, so it stays valid when the timer object is destroyed during a tick.
        auto state = m_state;
        auto tick = m_tick;
        m_id = CMediaTimer::SetEvent(uint32_t(periodMs), uint32_t(resolutionMs), [state, tick] {
            state->inTick.store(true);
            // Marks this thread as being inside this timer's tick; stop compares the pointer to
            // recognise a call from its own tick.
            g_currentTick = state.get();
            tick();
            g_currentTick = nullptr;
            state->inTick.store(false);
        });
        if (m_id)
            trace("PORT:%02d,Timer handle is %d\r\n", m_port, int(m_id));
        return m_id != 0;
    }

    const int32_t m_port;
    // Guards the fields below; taken by the controlling thread and by ticks
    // that re-arm, never while waiting for a tick.
    std::mutex m_lock;
    std::function<void()> m_tick;
    uint32_t m_id = 0;
    bool m_stopped = false;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The port's own timer thread: the first tick at once, then one each period;
// a new period is taken at the next wake-up.
class ThreadTimer final : public IRenderTimer {
public:
    explicit ThreadTimer(int32_t port) : m_port(port) {}
    ~ThreadTimer() override
    {
        stop();
        if (m_thread.joinable())
            m_thread.detach(); // ends on its own; it owns what it uses
    }

    TimerKind kind() const override { return TimerKind::eThread; }

    bool start(int32_t periodMs, int32_t, std::function<void()> tick) override
    {
        auto shared = m_shared;
        // Written without the lock because the thread does not exist yet; creating it makes these
        // values visible to it.
        shared->period = periodMs;
        shared->tick = std::move(tick);
        char name[32];
        std::snprintf(name, sizeof name, "VuboTiemr%d_%u", int(m_port), unsigned(tickCount() % 100000u));
        const std::string threadName = name;
        try {
            // The lambda copies the shared pointer, so the state outlives this object if the
            // thread is detached.
            m_thread = std::thread([shared, threadName] { run(*shared, threadName); });
        } catch (...) {
            return false;
        }
        m_threadId = m_thread.get_id();
        return true;
    }

    // The waiting thread is not woken. With a period of 40 changed to 20, the tick already pending
    // comes at its old time, and the next one follows 20 ms after it ends.
    bool rearm(int32_t periodMs, int32_t) override
    {
        std::lock_guard lock(m_shared->lock);
        m_shared->newPeriod = periodMs;
        m_shared->rearm = true;
        return true;
    }

    bool stop() override
    {
        {
            std::lock_guard lock(m_shared->lock);
            m_shared->rearm = false;
            m_shared->stop = true;
        }
        m_shared->wake.notify_all();
        if (!m_thread.joinable())
            return true;
        if (std::this_thread::get_id() == m_threadId) {
            m_thread.detach(); // the tick that called us returns, then the thread ends
            return false;
        }
        if (!waitIdle(kStopWaitMs)) {
            trace("PORT:%02d,TernminateTread :TimerThread\r\n", m_port);
            return false;
        }
        return true;
    }

    // The thread sets ended only after stop was requested, so a wait without a stop lasts the full
    // timeout. Once it has ended, the join is brief and leaves nothing for the destructor to
    // detach.
    bool waitIdle(unsigned timeoutMs) override
    {
        std::unique_lock lock(m_shared->lock);
        if (!m_shared->ended.load() &&
            !m_shared->endedCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_shared->ended.load(); }))
            return false;
        lock.unlock();
        if (m_thread.joinable())
            m_thread.join();
        return true;
    }

private:
    struct Shared {
        std::mutex lock; // guards the fields below except `ended`
        std::condition_variable wake;
        std::condition_variable endedCond;
        bool stop = false;
        bool rearm = false;
        int32_t newPeriod = 0;
        int32_t period = 40;
        std::function<void()> tick;
        std::atomic<bool> ended{false};
    };

    static void run(Shared& s, const std::string& name)
    {
        oxp::setCurrentThreadName(name.c_str());
        std::unique_lock lock(s.lock);
        // Being due now makes the first tick come at once, unless a re-arm is already pending and
        // moves it one period ahead.
        auto due = Clock::now();
        while (!s.stop) {
            if (s.rearm) {
                s.period = s.newPeriod;
                s.rearm = false;
                due = Clock::now() + std::chrono::milliseconds(s.period);
            }
            // Returns true only when stop is set. A spurious wake-up goes back to waiting, and
            // reaching the due time gives false and leads to the tick.
            if (s.wake.wait_until(lock, due, [&] { return s.stop; }))
                break;
            // The tick runs unlocked because it may call rearm or stop, which take this same lock.
            lock.unlock();
            s.tick();
            lock.lock();
            // Counting from the due time rather than from the end of the tick keeps the rate
            // steady. With a period of 40, a tick due at 1000 and ending at 1030 is followed by
            // one at 1040. If it ends at 1100, the next is set to 1140, so missed ticks are
            // skipped instead of run in a burst.
            due += std::chrono::milliseconds(s.period);
            if (due < Clock::now())
                due = Clock::now() + std::chrono::milliseconds(s.period);
        }
        // Set while the lock is held, so waitIdle cannot miss the notification between its check
        // and its wait.
        s.ended.store(true);
        s.endedCond.notify_all();
    }

    const int32_t m_port;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace

std::unique_ptr<IRenderTimer> makeRenderTimer(TimerKind kind, int32_t port)
{
    // An installed factory takes over for both kinds.
    if (IRenderTimerFactory* f = g_factory.load())
        return f->make(kind, port);
    if (kind == TimerKind::eMultimedia)
        return std::make_unique<MultimediaTimer>(port);
    return std::make_unique<ThreadTimer>(port);
}

void setRenderTimerFactory(IRenderTimerFactory* factory)
{
    g_factory.store(factory);
}

} // namespace morvik
