// A program started as a child process in a process group of its own, and
// stopped with SIGTERM to that group and a wait for its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace oxp {

class CChildProcess {
public:
    CChildProcess() = default;
    // Stops a running child.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `program` with `args` (without the program's own name); the
    // child's output goes to `outputPath` when given (appended), else to
    // ours. False when it cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& outputPath = std::string());
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    static constexpr int kNotRunning = -1;
    static constexpr int kStillRunning = -2;
    static constexpr int kStopDeadlineMs = 5000;
    // SIGTERM to the child's group, then waits for the child's end at most
    // `deadlineMs`. Its exit code, 128 + the signal when a signal ended it,
    // kNotRunning when none ran, kStillRunning when the deadline passed (the
    // child is left to end by itself and counts as running).
    int Stop(int deadlineMs = kStopDeadlineMs);

private:
    pid_t m_pid = 0;
};

} // namespace oxp
