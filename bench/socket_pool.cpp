// Sustained throughput of 33 recorder streams on loopback through the socket
// pool (pool thread reading into its rings, one owner thread moving the bytes
// ring to ring and taking the answers out), next to one thread reading the
// same 33 streams with a plain poll and recv loop. Both report the processor
// time of the receiving side per MiB (the streaming peer's own thread is not
// counted).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/data/ByteStream.h"
#include "lib_communication/net/OxlenSocket.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "peers/recorder/stream/StreamPeer.h"

namespace {

using oxpeer::StreamPeer;
using Clock = std::chrono::steady_clock;

// One stream for each pool slot, so the loop index in the pooled benchmark doubles as the slot
// number.
constexpr int kStreams = CSocketPool::kSlotCount;
constexpr uint32_t kFrameBytes = 16384;
// 16 MiB over all streams together, the payload of 1024 frames, or about 31 frames per stream with
// 33 streams.
constexpr uint64_t kBytesPerIteration = 16u << 20;

// User and system time of all threads of the process, so the pool thread's work is included.
// Callers use only differences between two readings.
int64_t processCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000000 + int64_t{t.tv_usec} * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Processor time of everything but the peer's thread.
int64_t receiverCpuNs(const StreamPeer& peer)
{
    // The peer runs inside this process, so its thread has to be taken out of the process total.
    return processCpuNs() - peer.threadCpuNs();
}

void report(benchmark::State& state, uint64_t bytes, int64_t cpuNs)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    double mib = static_cast<double>(bytes) / (1 << 20);
    // 80,000,000 ns spent on 16 MiB gives 5 ms per MiB. A run that received nothing reports 0
    // instead of dividing by zero.
    state.counters["cpu_ms_per_MiB"] = mib > 0 ? static_cast<double>(cpuNs) / 1e6 / mib : 0;
}

// Builds for the plain sockets the request that the pooled benchmark queues as a CMoxialCommand:
// same target, command and frame size.
std::vector<uint8_t> streamRequest()
{
    uint8_t payload[4];
    ox::ByteWriter(payload, 4).u32(kFrameBytes);
    return StreamPeer::request(StreamPeer::kStreamTarget, StreamPeer::kStreamCom, 1, 0,
                               std::vector<uint8_t>(payload, payload + 4));
}

// The connection begins in own and passes to pooled at the hand-over. nextSequence lives here so
// that the order check carries on from the warm-up through all iterations. Each object sits on the
// heap, which keeps the address given to the container valid while the vector grows.
struct PooledStream {
    COxlenSocket own;
    CPooledSocket pooled;
    uint32_t nextSequence = 0;
};

void BM_SocketPool33Streams(benchmark::State& state)
{
    StreamPeer peer;
    CSocketPool pool;
    if (!peer.start() || !pool.create(kStreams) || !pool.Start(CSocketPool::kThreadName)) {
        state.SkipWithError("set-up failed");
        return;
    }
    pool.SetPriority(oxp::ThreadPriority::eAboveNormal);
    CSocketContainer container;
    std::vector<std::unique_ptr<PooledStream>> streams;
    for (int i = 0; i < kStreams; ++i) {
        auto s = std::make_unique<PooledStream>();
        s->pooled.attach(&pool, i);
        s->own.createTcp();
        s->own.connect("127.0.0.1", peer.port());
        container.AddSocket(&s->own);
        // Each stream has its own ten seconds for the connect and the first answer, both driven by
        // polling the container.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!s->own.hasCompleteAnswer() && Clock::now() < deadline)
            container.poll(false, true);
        s->own.removeCommandData();
        // The socket leaves the container before the hand-over, so the container no longer holds a
        // socket whose connection the pool is about to serve.
        container.RemoveSocket(&s->own);
        if (!s->pooled.handOver(s->own, 31700)) {
            state.SkipWithError("hand-over failed");
            return;
        }
        CMoxialCommand request;
        uint8_t payload[4];
        ox::ByteWriter(payload, 4).u32(kFrameBytes);
        request.set(StreamPeer::kStreamTarget, StreamPeer::kStreamCom, 1, 0, 4);
        // The request goes into the queue here; consume calls send() on every turn.
        s->pooled.queueCommand(request, 1, payload, 4, 0, false);
        streams.push_back(std::move(s));
    }

    // Shared with consume by reference. Once set, it ends the current call after its pass over the
    // streams and makes later calls return 0 at once, so the benchmark runs out quickly and
    // reports the error.
    bool broken = false;
    // Takes `bytes` from the streams; false once a frame came out of order.
    auto consume = [&](uint64_t bytes) {
        uint64_t got = 0;
        while (got < bytes && !broken) {
            bool progress = false;
            for (auto& s : streams) {
                // Arrived bytes are the growth of the socket's own count across send and receive,
                // so parts of unfinished frames count too.
                uint64_t before = s->pooled.getByteCount();
                s->pooled.send();
                s->pooled.receive();
                uint64_t arrived = s->pooled.getByteCount() - before;
                got += arrived;
                progress = progress || arrived > 0;
                // One receive can complete several answers. All are taken out here, which makes
                // room for more data.
                while (s->pooled.hasCompleteAnswer()) {
                    const CMoxialCommand* h = s->pooled.answerHeader();
                    if (h->getTarget() == StreamPeer::kFrameTarget) {
                        // Numbers start at 0 in each stream and rise by one per frame. If 5 is
                        // expected and 7 arrives, broken is set. Answers for other targets are
                        // removed without touching the count.
                        if (h->getLParam() != s->nextSequence)
                            broken = true;
                        ++s->nextSequence;
                    }
                    s->pooled.removeCommandData();
                }
            }
            // Sleeps only after a full turn in which no stream brought anything. Spinning instead
            // would be charged to the receiving side's processor time.
            if (!progress)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The limit is tested only between full turns, so the result can exceed the request; the
        // caller adds up what really came.
        return got;
    };
    // The rings grow to their working size once per session; that is not
    // part of the sustained rate.
    consume(4 * kBytesPerIteration);

    // Starts after the warm-up, so its 64 MiB do not enter the totals.
    uint64_t total = 0;
    int64_t cpu = 0;
    for (auto _ : state) {
        const int64_t cpuStart = receiverCpuNs(peer);
        total += consume(kBytesPerIteration);
        cpu += receiverCpuNs(peer) - cpuStart;
    }
    if (broken)
        state.SkipWithError("frames out of order");
    report(state, total, cpu);
    // The streams are disconnected while the pool thread still runs; only then is the pool
    // stopped.
    for (auto& s : streams)
        s->pooled.disconnect();
    pool.Stop(5000);
}

// Returns a connected loopback descriptor that the caller must close, or -1 with nothing left
// open.
int connectPlain(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void BM_ReferencePlainRecv33Streams(benchmark::State& state)
{
    StreamPeer peer;
    if (!peer.start()) {
        state.SkipWithError("peer failed");
        return;
    }
    const std::vector<uint8_t> request = streamRequest();
    std::vector<pollfd> fds;
    for (int i = 0; i < kStreams; ++i) {
        int fd = connectPlain(peer.port());
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the process. A partly sent request counts as a failure too.
        if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("connect failed");
            return;
        }
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    // One buffer serves all streams, since the bytes are only counted and each read may overwrite
    // the last.
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t total = 0;
    int64_t cpu = 0;
    for (auto _ : state) {
        const int64_t cpuStart = receiverCpuNs(peer);
        uint64_t got = 0;
        while (got < kBytesPerIteration) {
            // Waiting in poll costs no processor time. A timeout after 10 ms simply starts another
            // wait.
            if (::poll(fds.data(), fds.size(), 10) <= 0)
                continue;
            for (pollfd& p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                // MSG_DONTWAIT keeps one stream from blocking the others; a result of zero or less
                // adds nothing.
                ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0)
                    got += static_cast<uint64_t>(n);
            }
        }
        cpu += receiverCpuNs(peer) - cpuStart;
        total += got;
    }
    report(state, total, cpu);
    for (pollfd& p : fds)
        ::close(p.fd);
}

} // namespace

// Wall-clock time is needed for the throughput, because the calling thread's processor time leaves
// out the pool thread's work and the sleeps.
BENCHMARK(BM_SocketPool33Streams)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePlainRecv33Streams)->UseRealTime()->Unit(benchmark::kMillisecond);
