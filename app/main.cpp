// OxlenME: starts up, runs the communication thread (which serves the
// management-server connection and the splits) until SIGINT or SIGTERM, then
// shuts down with its settings saved.
#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/DataTree.h"
#include "lib_communication/AppStartup.h"
#include "core/MessagePresenter.h"
#include "core/TranslationTable.h"
#include "lib_communication/CommunicationThread.h"
#include "platform/kernel/Mutex.h"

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
    // Waits until SIGINT or SIGTERM arrives.
    void wait()
    {
        while (!received()) {
            pollfd fd{m_fd, POLLIN, 0};
            ::poll(&fd, 1, -1);
        }
    }

private:
    sigset_t m_set{};
    int m_fd = -1;
};

// Splits of the program: 32 split windows and one more for the preview.
constexpr int kSplitCount = 33;
constexpr unsigned kNoTimeLimit = 0xFFFFFFFFu;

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
    // The communication thread serves the splits and the management-server
    // client; the main thread waits for the end.
    CCommunicationThread communication(CDataTree::instance(), app.netClient());
    if (!communication.init(kSplitCount) || !communication.Start(CCommunicationThread::kThreadName)) {
        const std::string text = Translate("Nicht genuegend Resourcen um das Programm zu starten!");
        CAppStartup::tell(text, Translate("Fehler!"), static_cast<int>(ox::MsgIcon::eError));
        communication.Stop(kNoTimeLimit);
        communication.shutdown();
        app.shutdown();
        return 1;
    }
    stop.wait();

    communication.Stop(kNoTimeLimit);
    const bool saved = app.saveSettings();
    {
        oxp::ScopedLock<CDataTree> lock(CDataTree::instance());
        communication.shutdown();
    }
    return app.shutdown() && saved ? 0 : 1;
}
