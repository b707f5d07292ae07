// oxlen-phone: stands in for the outside phone program of two-way audio. It
// prints the options and the address it was given and runs until SIGTERM.
//
//   oxlen-phone [OPTION...] ADDRESS
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

volatile sig_atomic_t g_stop = 0;

void onTerm(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char** argv)
{
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigaction(SIGTERM, &action, nullptr);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    std::printf("options");
    for (int i = 1; i + 1 < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\naddress %s\n", argc > 1 ? argv[argc - 1] : "");
    std::fflush(stdout);
    while (!g_stop)
        sigsuspend(&previous);
    std::printf("ended\n");
    return 0;
}
