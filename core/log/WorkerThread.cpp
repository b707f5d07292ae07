/*
 * Provides threads that are stopped by request, and the locks and events around them.
 * CWorkerThread's Stop sets a flag and wakes the loop, so a derived Run must look at the flag
 * after each wait. CSimpleThread adds a start handshake and a return value, keeps its running
 * state under a CSimpleMutex and lets m_startStop admit one Start or Kill at a time. Neither class
 * ends a thread by force: Run has to return, and both destructors wait until it does.
 */
#include "core/log/WorkerThread.h"

#include "core/log/Trace.h"

namespace {

std::atomic<bool> g_priorityDeniedLogged{false};

// A priority that needs privileges is not fatal; it is logged once.
void notePriorityResult(oxp::PriorityResult result, const char* name)
{
    if (result == oxp::PriorityResult::eDenied) {
        // exchange returns the old value, so of several threads just the first logs the denial.
        if (!g_priorityDeniedLogged.exchange(true))
            Trace("Thread %s: raising the priority needs privileges; it runs at its present priority.\n", name);
    } else if (result == oxp::PriorityResult::eFailed) {
        Trace("Thread %s: the priority could not be set.\n", name);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// CWorkerThread

CWorkerThread::CWorkerThread() = default;

CWorkerThread::~CWorkerThread()
{
    if (m_thread.started() && !m_thread.hasEnded()) {
        // The derived class did not stop its loop; wait for it rather than
        // leave it running on a dying object.
        Trace("Instance %s still running at destruction; waiting for it.\n", traceName());
        // The flag alone would not do: a sleeping loop would notice it only when its wait ran out.
        m_stop.store(true, std::memory_order_release);
        m_wakeUp.set();
    }
    m_thread.join();
}

bool CWorkerThread::Start(const char* name)
{
    if (m_thread.started()) {
        if (!m_thread.hasEnded()) {
            Trace("Instance %s: not started again, its thread is still running.\n", traceName());
            return false;
        }
        // A thread that has ended must still be joined before the object can start another.
        m_thread.join();
    }
    // A stop request or wake-up left from the previous run would otherwise reach the new one.
    m_stop.store(false, std::memory_order_release);
    m_wakeUp.reset();
    m_name = name ? name : "";
    const char* threadName = name ? name : "Worker";
    if (!m_thread.start(threadName, [this] { Run(); }, m_priority))
        return false;
    notePriorityResult(m_thread.startPriorityResult(), threadName);
    return true;
}

bool CWorkerThread::Stop(unsigned timeoutMs)
{
    // Flag first, then wake-up. The other way round the loop could wake, find no request and go
    // back to sleep.
    m_stop.store(true, std::memory_order_release);
    m_wakeUp.set();
    bool ended = true;
    if (m_thread.started()) {
        // A thread cannot wait for its own end, so Stop called from within Run leaves the request
        // set and returns false at once. A worker that was never started gives true.
        ended = !m_thread.isCurrent() && m_thread.waitForEnd(timeoutMs);
        if (ended)
            m_thread.join();
        else
            Trace("Instance %s did not end within %u ms; it ends on its own.\n", traceName(), timeoutMs);
    }
    Trace("Instance %s exited.\n", traceName());
    return ended;
}

void CWorkerThread::StopAndWait(unsigned timeoutMs)
{
    if (!m_thread.started())
        return;
    // After the timeout this waits without limit, except on the worker's own thread, which would
    // wait for itself for ever.
    if (!Stop(timeoutMs) && !m_thread.isCurrent()) {
        Trace("Instance %s: waiting until its thread ends.\n", traceName());
        m_thread.join();
    }
}

void CWorkerThread::Signal()
{
    // Wakes the loop without asking it to stop.
    m_wakeUp.set();
}

bool CWorkerThread::WaitSignal(unsigned timeoutMs)
{
    return m_wakeUp.wait(timeoutMs);
}

void CWorkerThread::Lock()
{
    m_mutex.lock();
}

void CWorkerThread::Unlock()
{
    m_mutex.unlock();
}

void CWorkerThread::SetPriority(oxp::ThreadPriority priority)
{
    // Kept for the next Start; a running thread is changed at once.
    m_priority = priority;
    if (IsRunning())
        notePriorityResult(m_thread.setPriority(priority), m_name.empty() ? "Worker" : m_name.c_str());
}

// ---------------------------------------------------------------------------
// CSimpleMutex

int CSimpleMutex::Init()
{
    // exchange lets exactly one caller see the first initialisation, even when several arrive
    // together.
    if (m_initialised.exchange(true))
        return kAlreadyInitialised;
    return kOk;
}

int CSimpleMutex::Lock()
{
    if (!m_initialised.load())
        return kNotInitialised;
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_state);
    // m_state is held just for this bookkeeping; the real ownership is m_owner with m_depth. The
    // owner therefore passes straight through when it locks again: two Locks give depth 2 and need
    // two Unlocks.
    m_released.wait(lock, [&] { return m_depth == 0 || m_owner == me; });
    m_owner = me;
    ++m_depth;
    return kOk;
}

int CSimpleMutex::Unlock()
{
    if (!m_initialised.load())
        return kNotInitialised;
    std::unique_lock<std::mutex> lock(m_state);
    // A thread that does not hold the lock changes nothing here.
    if (m_depth == 0 || m_owner != std::this_thread::get_id())
        return kNotOwner;
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        // Released before the notification, so the woken thread does not run into m_state. Waking
        // one is enough, as just one can take the lock.
        lock.unlock();
        m_released.notify_one();
    }
    return kOk;
}

// ---------------------------------------------------------------------------
// CSimpleThread

CSimpleThread::CSimpleThread(const char* name) : m_name(name ? name : "SimpleThread") {}

CSimpleThread::~CSimpleThread()
{
    // Kill takes m_startStop itself, so it must run before the guard below; a std::mutex cannot be
    // locked twice by one thread. Kill gives up after its timeout, the join does not.
    Kill();
    std::lock_guard<std::mutex> guard(m_startStop);
    if (m_thread.started() && !m_thread.hasEnded())
        Trace("Thread %s still running at destruction; waiting for it.\n", m_name.c_str());
    m_thread.join();
}

int CSimpleThread::Start(oxp::ThreadPriority priority)
{
    std::lock_guard<std::mutex> guard(m_startStop);
    if (!m_runningMutex.IsInitialised() && m_runningMutex.Init() != CSimpleMutex::kOk)
        return kMutexInitFailed;

    m_runningMutex.Lock();
    if (m_running) {
        m_runningMutex.Unlock();
        return kAlreadyRunning;
    }
    m_runningMutex.Unlock();

    // A body that returned on its own has left its thread to be joined.
    m_thread.join();
    m_stop.store(false, std::memory_order_release);
    // Reset before the thread exists, so the new body's signal cannot be wiped out.
    m_started.reset();
    m_runningMutex.Lock();
    // Set before the thread starts: a short body could otherwise finish and clear the flag first,
    // and it would then stay true. A failed start takes it back.
    m_running = true;
    m_runningMutex.Unlock();

    if (!m_thread.start(m_name.c_str(), [this] { threadBody(); }, priority)) {
        m_runningMutex.Lock();
        m_running = false;
        m_runningMutex.Unlock();
        return kStartFailed;
    }
    notePriorityResult(m_thread.startPriorityResult(), m_name.c_str());
    // Returns when the body calls SignalStarted or ends, whichever comes first. m_startStop is
    // held meanwhile, so the body must not call Start or Kill before it has signalled.
    m_started.wait(oxp::kInfinite);
    return kOk;
}

void CSimpleThread::threadBody()
{
    const int result = Run();
    m_runningMutex.Lock();
    m_running = false;
    // Stored under the same lock as the flag, so whoever sees the thread as not running also gets
    // its final value.
    m_returnValue = result;
    m_runningMutex.Unlock();
    m_started.set(); // a body that never signalled must not hold Start
}

void CSimpleThread::SignalStarted()
{
    m_started.set();
}

int CSimpleThread::Kill(unsigned timeoutMs)
{
    std::lock_guard<std::mutex> guard(m_startStop);
    if (!m_thread.started())
        return kNotRunning;
    // A body that returned on its own is just joined here.
    if (m_thread.hasEnded()) {
        m_thread.join();
        return kNotRunning;
    }
    m_stop.store(true, std::memory_order_release);
    // Called after the flag is set, so a body woken by it already finds the request.
    OnStopRequest();
    // A body that calls Kill on its own thread skips the wait and leaves the request set.
    if (m_thread.isCurrent() || !m_thread.waitForEnd(timeoutMs)) {
        Trace("Thread %s did not end within %u ms; it ends on its own.\n", m_name.c_str(), timeoutMs);
        return kNotRunning;
    }
    m_thread.join();
    return kOk;
}

bool CSimpleThread::IsRunning()
{
    // Before the first Start the mutex is not initialised and nothing can be running.
    if (!m_runningMutex.IsInitialised())
        return false;
    m_runningMutex.Lock();
    const bool running = m_running;
    m_runningMutex.Unlock();
    return running;
}

int CSimpleThread::ReturnValue()
{
    // Before the first Start the answer is 0, which a body may return as well.
    if (!m_runningMutex.IsInitialised())
        return 0;
    m_runningMutex.Lock();
    const int value = m_returnValue;
    m_runningMutex.Unlock();
    return value;
}

// ---------------------------------------------------------------------------
// CTimedSemaphore

bool CTimedSemaphore::wait(unsigned timeoutMs)
{
    return m_event.wait(timeoutMs);
}

void CTimedSemaphore::set()
{
    m_event.set();
}
