/*
 * Runs one program at a time, with m_pid as the only state: above zero, a child is still to be
 * waited for. Start stops an earlier child, spawns the new one and stores its pid; Stop signals
 * that pid's group, waits for the end and turns the wait status into a result. The destructor goes
 * through Stop too, so it can block up to the default deadline.
 */
#include "platform/kernel/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace oxp {

CChildProcess::~CChildProcess()
{
    Stop();
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& outputPath)
{
    Stop();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means the child's own pid becomes its group id, which is what Stop's kill(-pid)
    // relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // File actions run in the order added, so descriptor 1 is already the output file when 2
        // is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (result != 0)
        return false;
    m_pid = pid;
    return true;
}

int CChildProcess::Stop(int deadlineMs)
{
    if (m_pid <= 0)
        return kNotRunning;
    const pid_t pid = m_pid;
    // The group may not exist yet when the child has not set it up.
    if (::kill(-pid, SIGTERM) != 0)
        ::kill(pid, SIGTERM);
    // A descriptor that becomes readable when the child ends; without one
    // the wait below has no deadline.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, deadlineMs)) < 0 && errno == EINTR) {
        }
        ::close(fd);
        // m_pid is kept here, so a later Stop can signal and wait again.
        if (ready == 0)
            return kStillRunning;
    }
    m_pid = 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return kNotRunning;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // For example, a child ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kNotRunning;
}

} // namespace oxp
