// OxlenME: the application on Qt. SIGINT and SIGTERM end it through its
// normal shut-down.
#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/frame/OxP03AppPanelHost.h"
#include "app/frame/MainFrame.h"
#include "app/OxlenApp.h"
#include "app/QtMessagePresenter.h"
#include "app/StopRequest.h"
#include "core/services/MessagePresenter.h"
#include "dialogs/ProgramDialogHost.h"
#include "windowing/ProgramFont.h"
#include "windowing/QtWindowPoster.h"

namespace {

// On the offscreen platform nobody sees a box or answers it: the text goes
// to standard error and the default button answers.
class UnattendedPresenter : public ox::IMessagePresenter {
public:
    UnattendedPresenter() { ox::setMessagePresenter(this); }
    ~UnattendedPresenter() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons buttons,
                       ox::MsgIcon) override
    {
        std::fprintf(stderr, "OxlenME: %s: %s\n", title.c_str(), text.c_str());
        return ox::CQtMessagePresenter::defaultAnswer(buttons);
    }
};

// SIGINT and SIGTERM are blocked in every thread (so set up before the
// first thread starts) and read from a signalfd on the GUI thread: no work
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

    int fd() const { return m_fd; }
    // True once SIGINT or SIGTERM has arrived; never waits.
    bool received()
    {
        signalfd_siginfo info{};
        return ::read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    }

private:
    sigset_t m_set{};
    int m_fd = -1;
};

} // namespace

int main(int argc, char** argv)
{
    StopSignals stop;
    if (stop.fd() < 0) {
        std::fprintf(stderr, "OxlenME: the stop signals cannot be handled: %s\n", std::strerror(errno));
        return 1;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Oxlen"));
    ox::InstallProgramFont();
    ox::CQtWindowPoster poster;
    // The program's dialogs; the message presenter shows its boxes through
    // them from the start.
    ox::CProgramDialogHost dialogs;
    std::unique_ptr<ox::IMessagePresenter> presenter;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        presenter = std::make_unique<UnattendedPresenter>();
    else
        presenter = std::make_unique<ox::CQtMessagePresenter>(&dialogs);
    QSocketNotifier stopNotifier(stop.fd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &qt, [&stop] {
        if (!stop.received())
            return;
        // Any modal window closes, then every event loop ends: the start-up
        // or the main loop goes on to the normal shut-down.
        ox::RequestProgramStop();
        QApplication::quit();
    });

    ox::InstallMainPanel();
    ox::COxlenApp app;
    app.dialogs = &dialogs;
    dialogs.applyLanguage = [&app] {
        if (ox::CMainFrame* frame = app.mainFrame())
            frame->ApplyLanguage();
    };
    dialogs.treeSpace = [&app] { return &app.treeSpace(); };
    // The option text of the program: the arguments Qt left.
    const bool run = app.InitInstance(argc, argv);
    // A signal during the start-up ends the program before the main loop.
    if (run && !ox::ProgramStopRequested())
        QApplication::exec();
    return app.ExitInstance();
}
