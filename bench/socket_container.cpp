// Cost of one container pass over idle connections, next to a bare poll()
// over the same descriptors.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/net/SocketContainer.h"

namespace {

// N connected socket pairs; one end of each is adopted by a container socket.
struct Pairs {
    CSocketContainer container;
    std::vector<int> peers;
    std::vector<pollfd> fds;

    explicit Pairs(int count)
    {
        for (int i = 0; i < count; ++i) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
                break;
            auto* s = new CBaseSocket;
            s->attach(sv[0]);
            container.AddSocket(s);
            peers.push_back(sv[1]);
            fds.push_back(pollfd{sv[0], POLLIN, 0});
        }
        container.poll(false, false);  // every adopted socket reports its connect
    }
    ~Pairs()
    {
        for (int fd : peers)
            ::close(fd);
    }
};

void BM_ContainerIdlePass(benchmark::State& state)
{
    Pairs pairs(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pairs.container.poll(false, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReferenceBarePoll(benchmark::State& state)
{
    Pairs pairs(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(::poll(pairs.fds.data(), pairs.fds.size(), 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_ContainerIdlePass)->Arg(33)->Arg(200);
BENCHMARK(BM_ReferenceBarePoll)->Arg(33)->Arg(200);
