// Named threads with priorities, the stand-in for the operating system's
// thread objects. A thread runs its body once; its owner waits for the end
// and joins it. Nothing here ever kills a thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

} // namespace oxp
