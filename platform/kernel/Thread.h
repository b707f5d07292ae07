// Named threads with priorities, the stand-in for the operating system's
// thread objects. A thread runs its body once; its owner waits for the end
// and joins it. Nothing here ever kills a thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxp {

enum class ThreadPriority { eIdle, eLowest, eBelowNormal, eNormal, eAboveNormal, eHighest, eTimeCritical };

// eDenied: raising the priority needs privileges the process lacks.
enum class PriorityResult { eSet, eDenied, eFailed };

class Thread {
public:
    Thread();
    // Waits until a started thread has ended.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on a new thread named `name` (cut to 15 bytes), with
    // `priority` applied before the body runs (inherited when not given).
    // Returns once the thread runs. False when the thread cannot be created
    // or an earlier thread of this object has not been joined.
    bool start(const char* name, std::function<void()> body, std::optional<ThreadPriority> priority = {});
    // A thread was started and not joined since.
    bool started() const { return m_thread.joinable(); }
    // The body has returned (true when nothing was started).
    bool hasEnded() const;
    // True when the body returned within timeoutMs (kInfinite: no limit).
    bool waitForEnd(unsigned timeoutMs);
    // Waits without limit for the end and releases the thread.
    void join();
    // The calling thread is this thread.
    bool isCurrent() const;

    PriorityResult setPriority(ThreadPriority priority);
    // What applying the start priority gave (eSet when none was given).
    PriorityResult startPriorityResult() const;

private:
    struct Control;
    std::shared_ptr<Control> m_control; // shared with the running thread
    std::thread m_thread;
};

// Priority and name of the calling thread.
PriorityResult setCurrentThreadPriority(ThreadPriority priority);
void setCurrentThreadName(const char* name);
// The cores the process may run on (its affinity mask; at least 1).
int usableCores();
// The cores the calling thread may run on, in ascending order.
std::vector<int> allowedCores();
// The core the calling thread runs on now; -1 when not known.
int currentCore();
// Moves the calling thread to `core`, one of its allowed cores, and gives it
// back all of them: the scheduler may move it on from there. True when it
// ran on that core; false when the core is not allowed or the move failed.
bool moveCurrentThreadTo(int core);
// The calling thread's time on a core and its time ready to run but waiting
// for one, in nanoseconds since it started; false when the system does not
// keep them.
struct ThreadTimes {
    int64_t runNs = 0;
    int64_t waitNs = 0;
};
bool currentThreadTimes(ThreadTimes& times);

} // namespace oxp
