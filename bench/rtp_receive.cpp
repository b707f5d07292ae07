// CPU per megabyte of a 10 Mbit/s MJPEG RTP stream received over loopback:
// our layer, session and JPEG assembler (with a consumer draining the frame
// ring) next to ffmpeg receiving the same packets through an SDP file, in one
// run. A child process sends the packets paced at 10 Mbit/s to both. Ours
// counts the poll thread and a consumer draining the frame ring; ffmpeg's is
// its process less a run of it without a stream.
// Counters: packets_per_s, cpu_ms_per_MB, frames (ours).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/Buffer.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/RtpVideoSession.h"

extern char** environ;

namespace {

using Datagram = std::vector<uint8_t>;
constexpr double kBitsPerSecond = 10e6;

// Starts a program and returns at once with its process id, or -1 if it could not be started. The
// caller has to reap the child. Error output is left connected, so ffmpeg's messages stay visible.
int Spawn(const std::vector<std::string>& args, bool quiet = true)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Port 0 lets the kernel pick a free port, which PortOf then reads back. SO_RCVBUFFORCE may exceed
// the system's limit but needs the CAP_NET_ADMIN privilege; without it the socket keeps its
// default buffer. Returns -1 if the port cannot be bound.
int BindUdp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// ffmpeg's RTP packets of six seconds of 10 Mbit/s MJPEG (704 x 576).
struct Stream {
    std::vector<Datagram> packets;
    size_t payloadBytes = 0;
    std::string folder;

    // Encodes a file, lets a second ffmpeg send it as RTP to a socket of this process, and keeps
    // the datagrams for replay. The encoder is waited for because the sender reads its finished
    // file.
    Stream()
    {
        char pattern[] = "/tmp/oxrtpbench.XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        const std::string file = folder + "/s.mjpeg";
        const int enc = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=704x576:rate=25", "-t", "6", "-c:v", "mjpeg", "-b:v", "10M",
                               "-pix_fmt", "yuvj420p", "-huffman", "default",
                               // both tables in every packet: ffmpeg's own receiver needs them
                               "-force_duplicated_matrix", "1", "-f", "mjpeg", file});
        int status = 0;
        waitpid(enc, &status, 0);
        // Bound before the sender starts, so the first packets have somewhere to go.
        const int fd = BindUdp(0);
        const int send = Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", file, "-c", "copy", "-f",
                                "rtp", "rtp://127.0.0.1:" + std::to_string(PortOf(fd))});
        Datagram buf(65536);
        bool done = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // While packets keep coming the sender is not checked. After 100 ms of silence its
            // exit is polled without blocking, and once it has ended, a further 300 ms of silence
            // closes the capture. Packets still queued at its exit are therefore kept.
            if (poll(&p, 1, done ? 300 : 100) > 0) {
                const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
                // Keeps packets longer than the fixed 12-byte RTP header with payload type 26,
                // which is JPEG. The mask removes the marker bit: a second byte of 0x9A, on the
                // last packet of a frame, still gives 26.
                if (n > 12 && (buf[1] & 0x7F) == 26) {
                    packets.emplace_back(buf.begin(), buf.begin() + n);
                    payloadBytes += static_cast<size_t>(n) - 12;
                }
                continue;
            }
            if (done)
                break;
            done = waitpid(send, &status, WNOHANG) == send;
        }
        close(fd);
    }
    ~Stream()
    {
        // rmdir removes only an empty folder, so both files go first. s.sdp is written by the
        // ffmpeg row.
        std::remove((folder + "/s.mjpeg").c_str());
        std::remove((folder + "/s.sdp").c_str());
        rmdir(folder.c_str());
    }
};

// Captured on the first call and shared by both rows, so that both receive identical packets.
Stream& TheStream()
{
    static Stream s;
    return s;
}

// Sends the packets to 127.0.0.1:port from a child process, paced at 10 Mbit/s.
pid_t SendPaced(const std::vector<Datagram>& packets, uint16_t port)
{
    // The parent, and also a failed fork with -1, return here. The child sends from its own copy
    // of the packets, which keeps the cost of sending out of this process's CPU figures.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = std::chrono::steady_clock::now();
    double sentBits = 0;
    for (const Datagram& d : packets) {
        // Each deadline is counted from the start and not from the previous send, so a late
        // wake-up is made up for and does not add up. With packets of 1400 bytes (11200 bits, 1.12
        // ms each), the 101st is due at 112 ms.
        const auto due = start + std::chrono::duration<double>(sentBits / kBitsPerSecond);
        std::this_thread::sleep_until(due);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sentBits += 8.0 * d.size();
    }
    // Leaves without running static destructors. A normal exit would run the child's copy of
    // ~Stream and delete the folder that the parent still uses.
    _exit(0);
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU time of this process's thread with the given name, from the kernel's
// scheduler statistics (nanoseconds on the CPU).
double NamedThreadCpuSeconds(const std::string& name)
{
    // Threads sharing the name are added together. One that ends during the scan adds nothing, as
    // its files can no longer be read.
    double total = 0;
    const std::string tasks = "/proc/self/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm;
        std::ifstream(tasks + "/" + e->d_name + "/comm") >> comm;
        if (comm != name)
            continue;
        double ns = 0;
        // The first field of schedstat is the time spent on the CPU.
        std::ifstream(tasks + "/" + e->d_name + "/schedstat") >> ns;
        total += ns / 1e9;
    }
    closedir(dir);
    return total;
}

void BM_OurSessionReceive(benchmark::State& state)
{
    Stream& s = TheStream();
    if (s.packets.empty()) {
        state.SkipWithError("no packets captured");
        return;
    }
    double cpu = 0, wall = 0;
    size_t frames = 0;
    for (auto _ : state) {
        CFrameRing ring;
        ring.setCapacity(15);
        CRtpVideoSession session(&ring);
        RTPUDPv4TransmissionParams transmission;
        // Borrows a free port number from the kernel. The probe has to be closed before the
        // session can bind the same port.
        int probe = BindUdp(0);
        transmission.portBase = PortOf(probe);
        close(probe);
        if (session.Create(RTPSessionParams{}, transmission) != RTPSession::kOk) {
            state.SkipWithError("no session");
            return;
        }
        session.start();
        // CPU of the poll thread (layer, session, assembler) and of the consumer.
        std::atomic<bool> consuming{true};
        double consumerCpu = 0;
        // Takes frames and releases them unread, so only the hand-over is measured. The wait
        // happens before the ring lock is taken, which leaves the ring free while this thread is
        // idle.
        std::thread consumer([&] {
            while (consuming) {
                ring.event().wait(20);
                CFrameRingLock hold(ring);
                while (ring.acquireRead()) {
                    ++frames;
                    ring.releaseRead();
                }
            }
            // The thread clock covers the calling thread only, so it has to be read here. The join
            // below makes the value visible to the main thread.
            consumerCpu = ThreadCpuSeconds();
        });
        // Taken after the session has started and before the first packet, so that start-up cost
        // is subtracted.
        const double poll0 = NamedThreadCpuSeconds("RtpPoll");
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t sender = SendPaced(s.packets, transmission.portBase);
        int status = 0;
        waitpid(sender, &status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read before the session is destroyed, because the scan finds only threads that still
        // exist. The pause before it leaves time for the last packets to be handled.
        const double poll1 = NamedThreadCpuSeconds("RtpPoll");
        consuming = false;
        consumer.join();
        session.Destroy();
        cpu += poll1 - poll0 + consumerCpu;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["packets_per_s"] = s.packets.size() * iterations / wall;
    // A megabyte is a million payload bytes, RTP headers excluded. For example, 0.15 s of CPU over
    // two iterations of 7.5 MB gives 150 / 15 = 10 ms per MB.
    state.counters["cpu_ms_per_MB"] = 1000.0 * cpu / (s.payloadBytes * iterations / 1e6);
    state.counters["frames"] = static_cast<double>(frames) / iterations;
}

void BM_FfmpegSdpReceive(benchmark::State& state)
{
    Stream& s = TheStream();
    if (s.packets.empty()) {
        state.SkipWithError("no packets captured");
        return;
    }
    // ffmpeg's CPU time: its run with the stream less a run without one
    // (start-up and waiting), each ended as soon as it is measured.
    auto runFfmpeg = [&](bool withStream, double* wallSeconds) {
        int probe = BindUdp(0);
        const uint16_t port = PortOf(probe);
        close(probe);
        const std::string sdp = s.folder + "/s.sdp";
        // The temporary stream is closed at the end of this statement, so the description is
        // complete on disk before ffmpeg opens it.
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=bench\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port
                           << " RTP/AVP 26\n";
        // A short probe, so that ffmpeg copies frames while the stream runs.
        const pid_t ffmpeg = Spawn({"ffmpeg", "-nostdin", "-loglevel", "quiet", "-analyzeduration", "200000",
                                    "-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-c", "copy", "-f", "null",
                                    "-"});
        // Gives ffmpeg time to start and open its port before the first packet is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto t0 = std::chrono::steady_clock::now();
        if (withStream) {
            const pid_t sender = SendPaced(s.packets, port);
            int senderStatus = 0;
            waitpid(sender, &senderStatus, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Only the run with the stream passes a pointer, so the idle run does not lengthen the
        // time behind packets_per_s.
        if (wallSeconds)
            *wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kill(ffmpeg, SIGKILL);
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, and does so for a killed process too. User
        // and system time are then added up.
        wait4(ffmpeg, &status, 0, &usage);
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    };
    double cpu = 0, wall = 0;
    for (auto _ : state)
        cpu += runFfmpeg(true, &wall) - runFfmpeg(false, nullptr);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["packets_per_s"] = s.packets.size() * iterations / wall;
    state.counters["cpu_ms_per_MB"] = 1000.0 * cpu / (s.payloadBytes * iterations / 1e6);
}

} // namespace

BENCHMARK(BM_OurSessionReceive)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegSdpReceive)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
