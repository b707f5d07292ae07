#include "platform/kernel/Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

#include "platform/kernel/Event.h"

namespace oxp {

struct Thread::Control {
    std::function<void()> body;
    std::optional<ThreadPriority> priority;
    std::string name;
    Event ready{EventReset::eManual};
    Event ended{EventReset::eManual};
    std::atomic<pid_t> tid{0};
    std::atomic<PriorityResult> startResult{PriorityResult::eSet};
};

namespace {

pid_t currentTid()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The nice value the process started with; priorities are set relative to it.
int baseNice()
{
    static const int base = [] {
        errno = 0;
        const int n = ::getpriority(PRIO_PROCESS, 0);
        return errno ? 0 : n;
    }();
    return base;
}

int niceFor(ThreadPriority priority)
{
    int delta = 0;
    switch (priority) {
    case ThreadPriority::eIdle:
        return 19;
    case ThreadPriority::eLowest:
        delta = 4;
        break;
    case ThreadPriority::eBelowNormal:
        // Below normal keeps the process's share of the processor and only
        // gives way at wake-ups (policyFor): a lower nice value would hand
        // part of that share to every other program on the same core.
        delta = 0;
        break;
    case ThreadPriority::eNormal:
        delta = 0;
        break;
    case ThreadPriority::eAboveNormal:
        delta = -2;
        break;
    case ThreadPriority::eHighest:
        delta = -4;
        break;
    case ThreadPriority::eTimeCritical:
        delta = -10;
        break;
    }
    return std::clamp(baseNice() + delta, -20, 19);
}

// Below normal runs as a batch thread: waking, it does not preempt the
// thread that runs; its share of the processor is the one its nice value
// gives.
int policyFor(ThreadPriority priority)
{
    return priority == ThreadPriority::eBelowNormal ? SCHED_BATCH : SCHED_OTHER;
}

PriorityResult applyPriority(pid_t tid, ThreadPriority priority)
{
    const int target = niceFor(priority);
    const int policy = policyFor(priority);
    const int currentPolicy = ::sched_getscheduler(tid);
    // Only the two time-sharing policies are switched; a real-time or idle
    // policy set from outside stays.
    if ((currentPolicy == SCHED_OTHER || currentPolicy == SCHED_BATCH) && currentPolicy != policy) {
        sched_param param{};
        if (::sched_setscheduler(tid, policy, &param) != 0)
            return (errno == EACCES || errno == EPERM) ? PriorityResult::eDenied : PriorityResult::eFailed;
    }
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && current == target)
        return PriorityResult::eSet;
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) == 0)
        return PriorityResult::eSet;
    return (errno == EACCES || errno == EPERM) ? PriorityResult::eDenied : PriorityResult::eFailed;
}

// The calling thread's affinity mask; false when the system does not give it.
bool currentAffinity(cpu_set_t& set)
{
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof(set), &set) == 0;
}

} // namespace

void setCurrentThreadName(const char* name)
{
    char shortName[16] = {};
    if (name)
        std::strncpy(shortName, name, sizeof shortName - 1);
    ::pthread_setname_np(::pthread_self(), shortName);
}

PriorityResult setCurrentThreadPriority(ThreadPriority priority)
{
    return applyPriority(currentTid(), priority);
}

Thread::Thread() = default;

Thread::~Thread()
{
    if (m_thread.joinable())
        join();
}

bool Thread::start(const char* name, std::function<void()> body, std::optional<ThreadPriority> priority)
{
    if (m_thread.joinable() || !body)
        return false;
    auto control = std::make_shared<Control>();
    control->body = std::move(body);
    control->priority = priority;
    control->name = name ? name : "";
    baseNice(); // read before any thread changes its own value
    try {
        m_thread = std::thread([control] {
            if (!control->name.empty())
                setCurrentThreadName(control->name.c_str());
            control->tid.store(currentTid());
            if (control->priority)
                control->startResult.store(applyPriority(control->tid.load(), *control->priority));
            control->ready.set();
            control->body();
            control->body = nullptr;
            control->ended.set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_control = std::move(control);
    m_control->ready.wait(kInfinite);
    return true;
}

bool Thread::hasEnded() const
{
    return !m_control || m_control->ended.isSet();
}

bool Thread::waitForEnd(unsigned timeoutMs)
{
    return !m_control || m_control->ended.wait(timeoutMs);
}

void Thread::join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach(); // a thread cannot wait for itself; it ends on its own
    m_control.reset();
}

bool Thread::isCurrent() const
{
    return m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id();
}

PriorityResult Thread::setPriority(ThreadPriority priority)
{
    if (!m_control || m_control->ended.isSet())
        return PriorityResult::eFailed;
    return applyPriority(m_control->tid.load(), priority);
}

PriorityResult Thread::startPriorityResult() const
{
    return m_control ? m_control->startResult.load() : PriorityResult::eSet;
}

int usableCores()
{
    cpu_set_t set;
    if (!currentAffinity(set))
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

std::vector<int> allowedCores()
{
    std::vector<int> cores;
    cpu_set_t set;
    if (!currentAffinity(set))
        return cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set))
            cores.push_back(core);
    return cores;
}

int currentCore()
{
    return ::sched_getcpu();
}

bool moveCurrentThreadTo(int core)
{
    cpu_set_t allowed;
    if (core < 0 || core >= CPU_SETSIZE || !currentAffinity(allowed) || !CPU_ISSET(core, &allowed))
        return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // A running thread set to one core is on it when the call returns.
    const bool moved = ::sched_setaffinity(0, sizeof(one), &one) == 0 && ::sched_getcpu() == core;
    if (::sched_setaffinity(0, sizeof(allowed), &allowed) != 0) {
        // The cores allowed have changed meanwhile: every core, as far as
        // the system allows.
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            CPU_SET(c, &all);
        ::sched_setaffinity(0, sizeof(all), &all);
    }
    return moved;
}

bool currentThreadTimes(ThreadTimes& times)
{
    // "run wait slices", in nanoseconds.
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return false;
    long long run = 0, wait = 0;
    const bool read = std::fscanf(f, "%lld %lld", &run, &wait) == 2;
    std::fclose(f);
    if (!read)
        return false;
    times.runNs = run;
    times.waitNs = wait;
    return true;
}

} // namespace oxp
