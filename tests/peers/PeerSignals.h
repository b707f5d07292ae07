// Stop signals of the peer programs: SIGINT and SIGTERM are blocked in every
// thread (so construct this before the peer starts its threads) and taken by
// wait() on the main thread; SIGPIPE is ignored.
#pragma once

#include <csignal>
#include <pthread.h>

namespace oxpeer {

class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
    }
    // Blocks until SIGINT or SIGTERM arrives; returns the signal.
    int wait()
    {
        int received = 0;
        sigwait(&m_set, &received);
        return received;
    }

private:
    sigset_t m_set{};
};

} // namespace oxpeer
