// Thread classes of the program and their locks.
//
// CWorkerThread: base of the long-lived service threads. A thread with a stop
// flag, an auto-reset wake-up event and a mutex; the derived class supplies
// the loop:
//     while (!IsStopRequested()) { WaitSignal(periodMs); ...work... }
// and takes Lock() around the data it shares with other threads. Threads are
// never killed: Stop() asks and waits with a deadline. A derived destructor
// calls StopAndWait() first, since the loop uses the derived object.
//
// CSimpleThread: a thread whose Start() returns once the body has called
// SignalStarted(). Kill() is a stop request with a deadline; the body polls
// IsStopRequested() and may override OnStopRequest() to wake itself.
//
// CSimpleMutex, CTimedSemaphore: the lock and the timed event those classes
// wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/Event.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Thread.h"

class CWorkerThread {
public:
    static constexpr unsigned kInfinite = oxp::kInfinite;

    CWorkerThread();
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts the thread (named `name`; null leaves it unnamed). False when it
    // cannot be created, or when a thread of this object is still running.
    // Start and Stop are called by the owner only.
    bool Start(const char* name = nullptr);
    // Sets the stop flag and wakes the thread, then waits at most timeoutMs
    // (kInfinite: no limit) for it to end. True when it ended (or never ran).
    // A thread that misses the deadline keeps running and keeps everything it
    // uses; it ends when its loop next looks at the stop flag.
    bool Stop(unsigned timeoutMs);
    void Signal();
    // True when woken, false when the time ran out.
    bool WaitSignal(unsigned timeoutMs);
    void Lock();
    void Unlock();
    // Applied at once to a running thread, else when it starts.
    void SetPriority(oxp::ThreadPriority priority);

    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }
    // Set by derived loops while they run.
    bool IsAlive() const { return m_alive.load(std::memory_order_acquire); }
    // A thread was started and has not ended yet.
    bool IsRunning() const { return m_thread.started() && !m_thread.hasEnded(); }

protected:
    virtual void Run() = 0;
    void SetAlive(bool alive) { m_alive.store(alive, std::memory_order_release); }
    // For destructors: nothing when no thread was started; otherwise
    // Stop(timeoutMs), and when the thread misses that deadline, logs it and
    // waits until the thread has ended.
    void StopAndWait(unsigned timeoutMs);

private:
    const char* traceName() const { return m_name.empty() ? "(n/a)" : m_name.c_str(); }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_alive{false};
    oxp::Thread m_thread;
    oxp::Event m_wakeUp{oxp::EventReset::eAuto};
    oxp::Mutex m_mutex; // guards what the derived class shares with other threads
    std::string m_name; // set by Start on the owner's thread
    std::optional<oxp::ThreadPriority> m_priority; // owner's thread only
};

// A recursive mutex with result codes. Only the thread that holds it may
// release it.
class CSimpleMutex {
public:
    enum : int {
        kOk = 0,
        kAlreadyInitialised = -1,
        kNotInitialised = -2,
        kCreateFailed = -3,
        kNotOwner = -4, // Unlock by a thread that does not hold the mutex
    };

    CSimpleMutex() = default;
    ~CSimpleMutex() = default;
    CSimpleMutex(const CSimpleMutex&) = delete;
    CSimpleMutex& operator=(const CSimpleMutex&) = delete;

    int Init();
    int Lock();
    int Unlock();
    bool IsInitialised() const { return m_initialised.load(); }

private:
    std::atomic<bool> m_initialised{false};
    std::mutex m_state; // guards m_owner and m_depth
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

class CSimpleThread {
public:
    enum : int {
        kOk = 0,
        kMutexInitFailed = -1,
        kStartFailed = -2,
        kNotRunning = -4, // also: the thread did not end within Kill's deadline
        kAlreadyRunning = -5,
    };
    static constexpr unsigned kKillTimeoutMs = 5000;

    explicit CSimpleThread(const char* name = "SimpleThread");
    // Kill(); when the thread is still running after that, logs and waits for
    // its end. Derived classes call Kill() in their own destructor.
    virtual ~CSimpleThread();
    CSimpleThread(const CSimpleThread&) = delete;
    CSimpleThread& operator=(const CSimpleThread&) = delete;

    // Starts the body and returns once it has called SignalStarted() (or has
    // returned without doing so).
    int Start(oxp::ThreadPriority priority = oxp::ThreadPriority::eNormal);
    // Called by Run() once it is set up.
    void SignalStarted();
    // Asks the body to end and waits at most timeoutMs: kOk when it ended,
    // kNotRunning when it was not running or did not end in time.
    int Kill(unsigned timeoutMs = kKillTimeoutMs);
    bool IsRunning();
    // What the last body returned.
    int ReturnValue();
    bool IsStopRequested() const { return m_stop.load(std::memory_order_acquire); }

protected:
    virtual int Run() = 0;
    // Called by Kill() after the stop flag is set, on the killing thread:
    // wake the body if it waits.
    virtual void OnStopRequest() {}

private:
    void threadBody();

    std::string m_name;
    std::mutex m_startStop;      // serialises Start and Kill
    CSimpleMutex m_runningMutex; // guards m_running and m_returnValue
    bool m_running = false;
    int m_returnValue = 0;
    std::atomic<bool> m_stop{false};
    oxp::Event m_started{oxp::EventReset::eManual};
    oxp::Thread m_thread; // guarded by m_startStop
};

class CTimedSemaphore {
public:
    static constexpr unsigned kInfinite = oxp::kInfinite;

    CTimedSemaphore() = default;
    virtual ~CTimedSemaphore() = default;

    // False when the time ran out; resets the event when it was set.
    bool wait(unsigned timeoutMs);
    void set();

private:
    oxp::Event m_event{oxp::EventReset::eAuto};
};
