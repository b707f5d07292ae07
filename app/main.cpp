// OxlenME: starts up, serves the management-server connection until SIGINT
// or SIGTERM, then shuts down with its settings saved.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

#include "lib_communication/AppStartup.h"

namespace {

// SIGINT and SIGTERM are blocked in every thread (so set up before the
// first thread starts) and read from a signalfd by the main loop: no work
// ever runs inside a signal handler.
class StopSignals {
public:
    StopSignals()
    {
        std::signal(SIGPIPE, SIG_IGN);
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &m_set, nullptr) == 0)
            m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~StopSignals()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool ok() const { return m_fd >= 0; }
    // True once SIGINT or SIGTERM has arrived; never waits.
    bool received()
    {
        signalfd_siginfo info{};
        const ssize_t n = ::read(m_fd, &info, sizeof info);
        return n == static_cast<ssize_t>(sizeof info);
    }

private:
    sigset_t m_set{};
    int m_fd = -1;
};

} // namespace

int main(int argc, char** argv)
{
    StopSignals stop;
    if (!stop.ok()) {
        std::fprintf(stderr, "OxlenME: the stop signals cannot be handled: %s\n", std::strerror(errno));
        return 1;
    }

    CAppStartup app;
    if (!app.start(argc, argv)) {
        std::fprintf(stderr, "OxlenME: %s\n", app.errorText().c_str());
        app.shutdown();
        return 1;
    }
    // Each pass waits up to 10 ms on the client's sockets.
    while (!stop.received())
        app.netClient().process();
    return app.shutdown() ? 0 : 1;
}
