#include "core/services/CommandQueue.h"

#include <mutex>
#include <new>

#include <loki/SmallObj.h>

#include "core/log/Trace.h"
#include "core/log/TraceLog.h"

namespace {

// Loki's small-object allocator for the job counts: chunks of 4096 bytes,
// objects up to 64 bytes. It lives to the very end of the process (never
// destroyed), so references released by static destructors still find it.
class CountAllocator : public Loki::SmallObjAllocator {
public:
    CountAllocator() : Loki::SmallObjAllocator(4096, 64, alignof(std::atomic<int32_t>)) {}

    std::atomic<int32_t>* allocate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        void* p = Allocate(sizeof(std::atomic<int32_t>), false);
        return p ? new (p) std::atomic<int32_t>(1) : nullptr;
    }
    void release(std::atomic<int32_t>* count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Deallocate(count, sizeof(std::atomic<int32_t>));
    }

private:
    std::mutex m_mutex; // guards the allocator's pools
};

CountAllocator& countAllocator()
{
    static CountAllocator* allocator = new CountAllocator;
    return *allocator;
}

} // namespace

CCommandJobPtr::CCommandJobPtr(CCommandJob* job)
{
    if (!job)
        return;
    m_count = countAllocator().allocate();
    if (!m_count) {
        delete job;
        return;
    }
    m_job = job;
}

CCommandJobPtr::CCommandJobPtr(const CCommandJobPtr& other) : m_job(other.m_job), m_count(other.m_count)
{
    if (m_count)
        m_count->fetch_add(1, std::memory_order_relaxed);
}

void CCommandJobPtr::reset()
{
    CCommandJob* job = std::exchange(m_job, nullptr);
    std::atomic<int32_t>* count = std::exchange(m_count, nullptr);
    if (count && count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        countAllocator().release(count);
        delete job;
    }
}

CCommandQueue::CCommandQueue()
{
    // The trace log is used when this queue stops; make it outlive the queue.
    CTraceLog::instance();
    countAllocator();
}

CCommandQueue::~CCommandQueue()
{
    StopAndWait(kStopTimeoutMs);
    Lock();
    m_jobs.clear();
    Unlock();
}

CCommandQueue& CCommandQueue::instance()
{
    static CCommandQueue queue;
    return queue;
}

bool CCommandQueue::post(CCommandJobPtr job)
{
    if (!job)
        return false;
    Lock();
    try {
        m_jobs.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        Unlock();
        Trace("CommandQueue: out of memory, job dropped.\n");
        return false;
    }
    Signal();
    Unlock();
    return true;
}

size_t CCommandQueue::pendingCount()
{
    Lock();
    const size_t n = m_jobs.size();
    Unlock();
    return n;
}

void CCommandQueue::Run()
{
    // Jobs queued when the stop comes still run, even when the stop was
    // requested before this thread first looked at the flag.
    for (;;) {
        const bool stopping = IsStopRequested();
        if (!stopping)
            WaitSignal(kInfinite);
        Lock();
        while (!m_jobs.empty()) {
            CCommandJobPtr job = std::move(m_jobs.front());
            m_jobs.pop_front();
            Unlock();
            job->run();
            oxp::sleepMs(kJobGapMs);
            Lock();
            job.reset();
        }
        Unlock();
        if (stopping)
            break;
    }
}
