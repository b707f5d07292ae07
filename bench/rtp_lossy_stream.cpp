// Pictures the RTP client shows of a 720 x 576 MPEG-2 stream of 250 numbered
// pictures (GOPs of 12, two B pictures between anchors) that ffmpeg sends
// through a relay dropping 1 % of the packets and holding back 3 % by one to
// three packets (seeded), beside the same stream sent clean in the same run.
// The session and the client's decoder stage take the packets over loopback;
// each shown picture is compared with ffmpeg's decode of the file.
// Counters: shown (pictures handed on), damaged (shown but none of ffmpeg's
// pictures), in_order (1 when in display order), dropped and delayed packets,
// shown_percent of the clean row's count.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs/DecoderHost.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/PayloadDecoder.h"
#include "render/rtp/RtpVideoSession.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 720, kHeight = 576, kPictures = 250;

// Runs a program; its standard output when `output` is given.
int Run(const std::vector<std::string>& args, std::string* output = nullptr)
{
    char path[] = "/tmp/oxlen_bench_lossy_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    // The pointers lead into the strings of args, which outlive the spawn. posix_spawnp needs the
    // closing null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to a file and not a pipe, so the child can write any amount while this process
    // just waits for it to end. With a pipe, a full buffer would block the child and the wait
    // would not return.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    pid_t pid = -1;
    // If the spawn fails, status keeps -1. Its low seven bits are not zero, so WIFEXITED is false
    // and Run returns -1, as it does for a child ended by a signal.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        output->clear();
        // The child wrote through a duplicate of this descriptor and so moved the shared file
        // offset to the end. Without the rewind the read would find nothing.
        lseek(fd, 0, SEEK_SET);
        char buffer[1 << 16];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            output->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Encodes the stream on the first call and returns the same path afterwards. The process id in the
// name keeps two benchmark processes from overwriting each other's file.
const std::string& StreamFile()
{
    static const std::string file = [] {
        const std::string path = "/tmp/oxlen_bench_lossy_" + std::to_string(getpid()) + ".m2v";
        Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25", "-frames:v",
             std::to_string(kPictures), "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "4M", "-f", "mpeg2video",
             path});
        return path;
    }();
    return file;
}

// Maps the luma plane of each reference picture to its number in display order. Lookups are exact
// to the byte, so the IDCT that ffmpeg is told to use matters: another one may round differently
// and match nothing.
const std::map<Bytes, int>& ReferenceIndex()
{
    static const std::map<Bytes, int> index = [] {
        std::string raw;
        Run({"ffmpeg", "-nostdin", "-v", "error", "-idct", "xvid", "-i", StreamFile(), "-f", "rawvideo", "-pix_fmt",
             "yuv420p", "-"},
            &raw);
        std::map<Bytes, int> all;
        const size_t frameBytes = size_t{kWidth} * kHeight * 3 / 2;
        int n = 0;
        // A picture takes 720 * 576 * 3 / 2 = 622080 bytes, of which the first 414720 (luma) form
        // the key. A partial picture at the end is left out. For two equal planes emplace keeps
        // the first number, while n still advances.
        for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes)
            all.emplace(Bytes(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at) + kWidth * kHeight),
                        n++);
        return all;
    }();
    return index;
}

// Finds an even port whose successor is free too, for RTP and RTCP. A draw of 6001 gives 20000 + 2
// * 1 = 20002 and tests 20002 and 20003. Both sockets are closed again, so the pair is free at the
// time of the test but not reserved. Returns 0 after 200 failed attempts.
uint16_t FreePair()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(20000 + 2 * (std::random_device{}() % 6000));
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0)
                close(fd);
        }
        if (ok)
            return port;
    }
    return 0;
}

// Between ffmpeg and the session: RTP packets dropped or held back by 1 to 3
// packets, seeded; RTCP as it comes.
class Relay {
public:
    Relay(uint16_t target, double loss, double delay, unsigned seed)
        : m_target(target), m_loss(loss), m_delay(delay), m_random(seed)
    {
        m_port = FreePair();
        for (int i = 0; i < 2; ++i) {
            m_fds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(m_port + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int big = 8 << 20;
            setsockopt(m_fds[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
            bind(m_fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        m_out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Started last, once the sockets are bound and every member is built, including m_held,
        // which is declared after the thread. Packets sent after the constructor returns therefore
        // wait in a socket buffer even if the thread is not yet running.
        m_thread = std::thread([this] { run(); });
    }
    ~Relay()
    {
        // The thread has to end before its sockets are closed. A second finish() does nothing,
        // since the thread is no longer joinable.
        finish();
        for (int fd : {m_fds[0], m_fds[1], m_out})
            close(fd);
    }
    uint16_t port() const { return m_port; }
    // Ends the relay after it has passed on what is still queued or held. The loop in run()
    // notices m_stop within one 20 ms poll.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Counted by the relay thread without a lock, so they are to be read after finish(), whose
    // join makes the final values visible.
    int dropped = 0, delayed = 0;

private:
    void send(const Bytes& d, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_out, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One draw decides the packet's fate. With a loss of 0.01 and a delay of 0.03, a roll of 0.005
    // drops it, 0.025 holds it back and 0.5 sends it. With both at zero no roll is small enough,
    // so the clean stream takes the same path untouched.
    void relayRtp(const Bytes& d)
    {
        const double roll = std::uniform_real_distribution<double>(0, 1)(m_random);
        if (roll < m_loss) {
            ++dropped;
            return;
        }
        if (roll < m_loss + m_delay) {
            ++delayed;
            m_held.push_back({d, std::uniform_int_distribution<int>(1, 3)(m_random)});
            return;
        }
        send(d, m_target);
        // The countdown moves only when a packet is sent on, not when one is dropped or newly
        // held. If packet 7 is held with a count of 2 and packets 8 and 9 pass, the order sent is
        // 8, 9, 7.
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (--it->second <= 0) {
                send(it->first, m_target);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    void run()
    {
        Bytes buffer(65536);
        // Takes at most one datagram from each socket per call and returns false when the poll
        // times out or fails. The buffer is larger than any UDP payload, so nothing is cut off.
        // Socket 0 carries RTP; socket 1 carries RTCP, which goes unchanged to the port after the
        // target.
        auto drain = [&](int timeoutMs) {
            pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
            if (poll(fds, 2, timeoutMs) <= 0)
                return false;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(m_fds[i], buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    continue;
                const Bytes d(buffer.begin(), buffer.begin() + n);
                if (i == 0)
                    relayRtp(d);
                else
                    send(d, static_cast<uint16_t>(m_target + 1));
            }
            return true;
        };
        while (!m_stop)
            drain(20);
        // After the stop, first empty the sockets, then release the packets whose countdown had
        // not run out. A packet held near the end of the stream thus arrives late and is not lost
        // without being counted.
        while (drain(0)) {
        }
        for (const auto& h : m_held)
            send(h.first, m_target);
    }

    uint16_t m_target;
    double m_loss, m_delay;
    std::mt19937 m_random;
    int m_fds[2] = {-1, -1};
    int m_out = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::deque<std::pair<Bytes, int>> m_held;
};

// Damaged pictures are also part of pictures. inOrder is judged on the undamaged ones alone.
struct Shown {
    int pictures = 0, damaged = 0;
    bool inOrder = true;
};

// The session and the client's MPEG decoder stage, counting what is handed on.
Shown Receive(double loss, double delay, unsigned seed, int* dropped, int* delayed)
{
    CFrameRing ring;
    ring.setCapacity(64);
    CRtpVideoSession session(&ring);
    uint16_t port = 0;
    // FreePair gives up its sockets before the session binds the ports, so another program may
    // take them in between. A failed Create is therefore tried again with a new pair.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        RTPUDPv4TransmissionParams transmission;
        transmission.portBase = FreePair();
        if (session.Create(RTPSessionParams{}, transmission) == RTPSession::kOk)
            port = transmission.portBase;
    }
    session.ClearAcceptList();
    session.SetReceiveMode(RTPSession::kAcceptSome);
    session.AddToAcceptList({0x7F000001, 0});
    session.start();
    CDecoderHost host;
    CMpegDecoderAdapter stage(kMediaMpeg2Video, &host);
    CBuffer output;
    // Kept as shown; compared with ffmpeg's pictures once the stream is over.
    std::vector<Bytes> kept;
    // Copies the luma without row padding, so that it can be compared with a reference key. With a
    // pitch of 768, row 2 is read at 1536 and written at 1440. Output without a video format,
    // pitches or luma, or smaller than the stream, is passed over and not counted. The copy is
    // needed because output is handed to the decoder again for the next picture.
    auto keep = [&] {
        const auto* f = dynamic_cast<const CVideoFormat*>(output.format);
        if (!f || !f->pitches || !output.planeY || f->width < kWidth || f->height < kHeight)
            return;
        Bytes y(size_t{kWidth} * kHeight);
        for (int r = 0; r < kHeight; ++r)
            std::memcpy(&y[size_t(r) * kWidth], output.planeY + size_t(r) * size_t(f->pitches[0]), kWidth);
        kept.push_back(std::move(y));
    };
    // One frame can yield several pictures, so the stage is asked for more until it answers
    // something other than kDecoded. The frame goes back to the ring only after that.
    auto drain = [&] {
        CFrameRingLock hold(ring);
        while (CBuffer* frame = ring.acquireRead()) {
            int result = stage.decode(*frame, output);
            while (result == CPayloadDecoder::kDecoded) {
                keep();
                result = stage.nextPicture(output);
            }
            ring.releaseRead();
        }
    };
    std::atomic<bool> consuming{true};
    // While this thread runs, stage, output and kept belong to it alone, which is why they have no
    // lock. The 20 ms limit on the wait lets it notice the end of consuming when no frame arrives.
    std::thread consumer([&] {
        while (consuming) {
            ring.event().wait(20);
            drain();
        }
    });
    {
        // Built before the relay and the sender start, so that encoding and decoding the reference
        // do not compete with the live stream for the processor.
        ReferenceIndex();
    Relay relay(port, loss, delay, seed);
        // Returns when ffmpeg has sent everything: -re keeps to the picture rate, so 250 pictures
        // at 25 per second take about ten seconds.
        Run({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", StreamFile(), "-c", "copy", "-f", "rtp",
             "rtp://127.0.0.1:" + std::to_string(relay.port())});
        relay.finish();
        *dropped = relay.dropped;
        *delayed = relay.delayed;
    }
    // The reorder window lets its last packets go after its wait at most.
    for (int waited = 0; waited < 2000; waited += 10) {
        // Looks for packets queued in the session or held in its reorder window, within one data
        // access. The loop gives up after 200 rounds of 10 ms.
        session.BeginDataAccess();
        const bool queued = session.GotoFirstSourceWithData() || session.reorderHeldCount() > 0;
        session.EndDataAccess();
        if (!queued)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    consuming = false;
    consumer.join();
    // Takes frames that came after the consumer's last round. The join before it makes it correct
    // to use the stage from this thread.
    drain();
    session.Destroy();
    Shown shown;
    int last = -1;
    for (const Bytes& y : kept) {
        ++shown.pictures;
        const auto it = ReferenceIndex().find(y);
        if (it == ReferenceIndex().end()) {
            ++shown.damaged;
            continue;
        }
        // Numbers have to rise strictly: 4, 6, 7 is in order despite the gap, while 6, 4 or a
        // repeated 4 clears the flag for good.
        shown.inOrder = shown.inOrder && it->second > last;
        last = it->second;
    }
    return shown;
}

// Set by the clean row and read by the lossy one, so the clean row has to be registered first. If
// a filter leaves it out, this stays 0 and shown_percent is not reported.
int g_cleanShown = 0;

void Report(benchmark::State& state, double loss, double delay)
{
    Shown shown;
    int dropped = 0, delayed = 0;
    // The fixed seed gives every run the same sequence of draws, so the same packet positions are
    // dropped or held.
    for (auto _ : state)
        shown = Receive(loss, delay, 20261215, &dropped, &delayed);
    if (loss == 0 && delay == 0)
        g_cleanShown = shown.pictures;
    state.counters["shown"] = shown.pictures;
    state.counters["damaged"] = shown.damaged;
    state.counters["in_order"] = shown.inOrder ? 1 : 0;
    state.counters["dropped"] = dropped;
    state.counters["delayed"] = delayed;
    if (g_cleanShown > 0)
        state.counters["shown_percent"] = 100.0 * shown.pictures / g_cleanShown;
}

void BM_CleanStream(benchmark::State& state) { Report(state, 0, 0); }
void BM_Loss1Reorder3(benchmark::State& state) { Report(state, 0.01, 0.03); }

BENCHMARK(BM_CleanStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Loss1Reorder3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
