// Throughput of one Talnor client's TCP reception (poll, recv and capture
// into the data callback; Morvik's port is opened but not fed, as for a
// client without a window) from the stream-server peer on loopback, next to
// a plain recv loop over the same kind of connection fed the same way. Both
// report bytes per second.
//
// What the ratio measures: the Talnor row is a whole client run (its receive
// thread's reads of up to 40,960 bytes, the start-level check of the unfed
// port, the capture callback counting the bytes), with the stream-server
// peer sending 64 KiB blocks from its own thread; the plain row is the least
// any receiver can do over the same loopback connection (one poll and one
// recv into the same block size per read), its sender thread sending as the
// peer does (non-blocking sends of 64 KiB blocks, a wait for room when the
// socket is full). On loopback most of either row is the kernel copying the
// 32 MiB and handing the turn between the sending and the receiving thread.
// The time column is the wall clock (the client receives on its own thread);
// on a machine shared with other work it also measures how soon the
// scheduler gives each thread its turn. Each row also counts the CPU time of
// the whole process per stream (cpu_ms: both sides, every thread).
#include <benchmark/benchmark.h>

#include "InterleavedMain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

#include "morvik_stream/MorvikStreamWriter.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/Talnor.h"

namespace {

constexpr size_t kStreamBytes = 32u << 20;
constexpr size_t kBlockBytes = 64 * 1024;

std::atomic<uint64_t> g_received{0};
std::atomic<uint64_t> g_wanted{0};
std::mutex g_doneLock; // guards nothing but the wait on g_done
std::condition_variable g_done;

// Counts the bytes and wakes the timing thread once the whole stream is in:
// that thread sleeps meanwhile, as the plain loop's side has no spinning
// watcher on the core either.
void onData(int32_t, const uint8_t*, int32_t length)
{
    const uint64_t now = g_received += uint64_t(length);
    if (now >= g_wanted.load() && now - uint64_t(length) < g_wanted.load()) {
        std::lock_guard lock(g_doneLock);
        g_done.notify_all();
    }
}

// CPU time of the whole process (every thread) in nanoseconds.
int64_t processCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void reportCpu(benchmark::State& state, int64_t cpuNs)
{
    state.counters["cpu_ms"] = benchmark::Counter(double(cpuNs) / 1e6, benchmark::Counter::kAvgIterations);
}

std::vector<uint8_t> header()
{
    morvikstream::HeaderOptions h;
    h.width = 176;
    h.height = 144;
    return morvikstream::makeHeader(h);
}

void BM_TalnorClientTcp(benchmark::State& state)
{
    oxpeer::StreamServerPeer peer;
    oxpeer::StreamServerScript script;
    script.header = header();
    script.stream.assign(kStreamBytes, 0x5A);
    script.blockBytes = kBlockBytes;
    script.holdReply = true;
    script.stallAfterStream = false;
    peer.setScript(script);
    if (!peer.start()) {
        state.SkipWithError("the peer cannot listen");
        return;
    }
    Talnor_ClientSetNetPort(peer.port(), 6050);
    int64_t cpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TalnorClientInfo info{};
        info.channel = 1;
        info.linkMode = 1;
        info.serverAddress = "127.0.0.1";
        const size_t before = peer.requests().size();
        const uint64_t wanted = kStreamBytes + script.header.size();
        g_received = 0;
        g_wanted = wanted;
        // The reply waits until the capture is on, so no byte passes uncounted.
        peer.holdReplies();
        const int32_t index = Talnor_ClientStart(&info, onData);
        Talnor_ClientStartCapture(index);
        while (peer.requests().size() == before)
            std::this_thread::yield();
        state.ResumeTiming();
        const int64_t cpuBefore = processCpuNs();
        peer.releaseReplies();
        {
            std::unique_lock lock(g_doneLock);
            while (g_received.load() < wanted) {
                const int32_t st = Talnor_ClientGetState(index);
                if (st != TALNOR_STATE_STARTING && st != TALNOR_STATE_RECEIVING)
                    break;
                g_done.wait_for(lock, std::chrono::milliseconds(50));
            }
        }
        const bool whole = g_received.load() >= wanted;
        cpuNs += processCpuNs() - cpuBefore;
        state.PauseTiming();
        Talnor_ClientStop(index);
        state.ResumeTiming();
        if (!whole) {
            std::fprintf(stderr, "received %llu of %llu bytes\n", (unsigned long long)g_received.load(),
                         (unsigned long long)wanted);
            state.SkipWithError("short stream");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
    reportCpu(state, cpuNs);
    peer.stop();
}

// The same bytes from a plain sender thread (from one stream buffer, block
// by block without blocking, waiting for room, as the peer sends), read by a
// plain poll and recv loop.
void BM_PlainRecvLoop(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 4);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    // The whole stream as the peer holds it, sent block by block.
    const std::vector<uint8_t> stream(kStreamBytes, 0x5A);
    std::vector<uint8_t> buffer(40960);
    int64_t cpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const int server = ::accept(listener, nullptr, nullptr);
        state.ResumeTiming();
        const int64_t cpuBefore = processCpuNs();
        std::thread sender([&] {
            for (size_t sent = 0; sent < kStreamBytes; sent += kBlockBytes)
                for (size_t done = 0; done < kBlockBytes;) {
                    const ssize_t n =
                        ::send(server, stream.data() + sent + done, kBlockBytes - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) {
                        done += size_t(n);
                        continue;
                    }
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        ::close(server);
                        return;
                    }
                    pollfd room{server, POLLOUT, 0};
                    ::poll(&room, 1, 100);
                }
            ::close(server);
        });
        size_t total = 0;
        for (;;) {
            pollfd p{client, POLLIN, 0};
            ::poll(&p, 1, 2000);
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            total += size_t(n);
            benchmark::DoNotOptimize(buffer.data());
        }
        sender.join();
        cpuNs += processCpuNs() - cpuBefore;
        ::close(client);
        if (total != kStreamBytes)
            state.SkipWithError("short stream");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
    reportCpu(state, cpuNs);
    ::close(listener);
}

} // namespace

BENCHMARK(BM_TalnorClientTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

OXLEN_BENCH_MAIN({"BM_TalnorClientTcp", "BM_PlainRecvLoop"})
