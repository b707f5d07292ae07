// CCommandQueue: one process-wide worker thread, "CommandQueue", that runs
// jobs one after another in the order they were posted, away from the poster.
// At least 5 ms pass between the end of one job and the start of the next.
// Stopping runs every job already queued before the thread ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <utility>

#include "core/log/WorkerThread.h"

class CCommandJob {
public:
    virtual ~CCommandJob() = default;
    virtual void run() = 0;
};

// Shared reference to a job. The count is thread-safe and comes from a
// small-object allocator; the last reference deletes the job.
class CCommandJobPtr {
public:
    CCommandJobPtr() = default;
    // Takes the job. Should the count not be allocated, the job is deleted
    // and the reference stays empty.
    explicit CCommandJobPtr(CCommandJob* job);
    CCommandJobPtr(const CCommandJobPtr& other);
    CCommandJobPtr(CCommandJobPtr&& other) noexcept
        : m_job(std::exchange(other.m_job, nullptr)), m_count(std::exchange(other.m_count, nullptr))
    {
    }
    CCommandJobPtr& operator=(CCommandJobPtr other) noexcept
    {
        std::swap(m_job, other.m_job);
        std::swap(m_count, other.m_count);
        return *this;
    }
    ~CCommandJobPtr() { reset(); }

    void reset();
    CCommandJob* get() const { return m_job; }
    CCommandJob* operator->() const { return m_job; }
    explicit operator bool() const { return m_job != nullptr; }
    int32_t useCount() const { return m_count ? m_count->load(std::memory_order_acquire) : 0; }

private:
    CCommandJob* m_job = nullptr;
    std::atomic<int32_t>* m_count = nullptr;
};

template <class Job, class... Args>
CCommandJobPtr MakeCommandJob(Args&&... args)
{
    return CCommandJobPtr(new Job(std::forward<Args>(args)...));
}

class CCommandQueue : public CWorkerThread {
public:
    static constexpr unsigned kStopTimeoutMs = 5000;
    static constexpr unsigned kJobGapMs = 5;

    CCommandQueue();
    // Stops the thread; jobs still queued are released without running.
    ~CCommandQueue() override;

    static CCommandQueue& instance();

    // Queues the job and wakes the thread. An empty reference is refused.
    bool post(CCommandJobPtr job);
    // Start("CommandQueue") and Stop(kStopTimeoutMs).
    bool StartQueue() { return Start("CommandQueue"); }
    bool StopQueue() { return Stop(kStopTimeoutMs); }
    size_t pendingCount();

protected:
    void Run() override;

private:
    std::list<CCommandJobPtr> m_jobs; // guarded by Lock()
};
