/*
 * Produces RTP test input and lets tests wait for a receiver to reach a known state. ffmpeg
 * encodes a short clip once per process and sends it over loopback, where the datagrams are
 * captured and parsed into packets that can be run through a frame assembler. Other helpers start
 * the sender program as a relay or with hex lines, and watch threads through /proc. The files
 * share one temporary folder, and g_cacheLock guards the caches and the serial numbers in the file
 * names, so a function holding it must not call another that takes it.
 */
#include "RtpTestMedia.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/data/Buffer.h"
#include "render/rtp/FrameAssembler.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/RtpLayer.h"
#include "support/TestSupport.h"

extern char** environ;

namespace rtptest {

namespace {

// One folder for the whole process, created at first use. Names in it must differ between uses,
// hence the serial numbers in the functions below.
oxtest::TempDir& Folder()
{
    static oxtest::TempDir dir;
    return dir;
}

// Starts a program with its standard output to a file; -1 when it cannot start.
pid_t Start(const std::vector<std::string>& args, const std::string& outputFile)
{
    // The pointers refer to the strings in args, which outlive the spawn call. The cast only
    // satisfies the argv type, and the list must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input keeps the child from reading the test's terminal. Standard error is
    // not redirected and stays that of the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Searches PATH for a bare name such as ffmpeg. Errors come back as the return value, not
    // through errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program with its standard output to a file; returns the exit code.
int Spawn(const std::vector<std::string>& args, const std::string& outputFile)
{
    const pid_t pid = Start(args, outputFile);
    if (pid < 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait before the child ends, so it is repeated on EINTR.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gives -1, the same as one that could not
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Encoding {
    const char* name;
    std::vector<std::string> args;
};

Encoding EncodingOf(Media media)
{
    // One second at 25 pictures a second, so each video clip is made from 25 pictures of 352x288.
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "1"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> a = video;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    switch (media) {
    case Media::Mjpeg:
        // The RTP payload for JPEG does not carry Huffman tables, so the encoder has to use the
        // standard ones.
        return {"s.mjpeg", with({"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-huffman", "default", "-f", "mjpeg"})};
    case Media::Mpeg2:
        return {"s.m2v", with({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpeg2video"})};
    case Media::Mpeg4:
        return {"s.m4v", with({"-c:v", "mpeg4", "-f", "m4v"})};
    case Media::Mpeg4B:
        // Has its own file name because both MPEG-4 clips lie in the same folder.
        return {"s-b.m4v", with({"-c:v", "mpeg4", "-g", "12", "-bf", "2", "-f", "m4v"})};
    case Media::Mp2:
        return {"s.mp2", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:a", "mp2",
                          "-f", "mp2"}};
    }
    return {};
}

std::mutex g_cacheLock;

} // namespace

// Checks each length before reading what it covers, and writes to p only once the whole datagram
// has passed. On false, p is unchanged.
bool ParseRtpDatagram(const uint8_t* b, size_t size, RtpPacket* p)
{
    if (size < 12 || (b[0] >> 6) != 2)
        return false;
    // Each contributing source adds 4 bytes to the header: a count of 2 puts the payload at 20.
    size_t pos = 12 + 4u * (b[0] & 0x0F);
    if (pos > size)
        return false;
    if (b[0] & 0x10) {
        if (size - pos < 4)
            return false;
        // The extension length counts 32-bit words after its own 4-byte header. A length of 3
        // skips 4 + 12 = 16 bytes.
        const size_t words = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
        pos += 4;
        // pos is never beyond size here, so the subtraction cannot wrap below zero.
        if (words * 4 > size - pos)
            return false;
        pos += words * 4;
    }
    size_t end = size;
    if (b[0] & 0x20) {
        // The last byte counts the padding including itself, so 0 is invalid, and a count larger
        // than the remaining bytes would reach into the header.
        const size_t pad = b[size - 1];
        if (pad == 0 || pad > end - pos)
            return false;
        end -= pad;
    }
    p->payloadType = b[1] & 0x7F;
    p->marker = b[1] & 0x80;
    p->sequence = static_cast<uint16_t>((b[2] << 8) | b[3]);
    p->timeStamp = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
    p->ssrc = (uint32_t{b[8]} << 24) | (uint32_t{b[9]} << 16) | (uint32_t{b[10]} << 8) | b[11];
    p->payload.assign(b + pos, b + end);
    return true;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = Folder().file(name);
    oxtest::writeFile(path, bytes);
    return path;
}

std::string RunProgram(const std::vector<std::string>& args, int* exitCode)
{
    static int serial = 0;
    std::string out;
    {
        // The lock covers only the choice of a name. The program runs without it, so several
        // threads can run programs at once.
        std::lock_guard<std::mutex> lock(g_cacheLock);
        out = Folder().file("run" + std::to_string(serial++) + ".out");
    }
    const int rc = Spawn(args, out);
    if (exitCode)
        *exitCode = rc;
    return oxtest::readFileString(out);
}

// The lock is held during the encoding, so a second thread asking for the same clip waits and then
// finds it. A failure throws before anything is stored, and the next call tries again. The
// returned reference stays valid because map entries do not move.
const std::string& MediaFile(Media media)
{
    static std::map<Media, std::string> files;
    std::lock_guard<std::mutex> lock(g_cacheLock);
    auto it = files.find(media);
    if (it != files.end())
        return it->second;
    const Encoding e = EncodingOf(media);
    const std::string path = Folder().file(e.name);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    args.insert(args.end(), e.args.begin(), e.args.end());
    args.push_back(path);
    // Uses Spawn because RunProgram would take g_cacheLock, which this thread already holds.
    if (Spawn(args, Folder().file("encode.out")) != 0)
        throw std::runtime_error("ffmpeg could not encode " + path);
    return files.emplace(media, path).first->second;
}

namespace {

std::vector<std::string> SendArgs(const std::string& file, Media media, uint16_t port)
{
    // The -re option sends at the clip's own pace instead of all at once, and -c copy sends the
    // encoded pictures unchanged.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re",
                                     // Without generated times ffmpeg stamps every I- and P-picture of a
                                     // raw MPEG-2 stream with one time.
                                     "-fflags", "+genpts", "-i", file, "-c", "copy",
                                     "-f", "rtp"};
    if (media == Media::Mpeg4 || media == Media::Mpeg4B) {
        args.push_back("-payload_type");
        args.push_back("99");
    }
    args.push_back("rtp://127.0.0.1:" + std::to_string(port));
    return args;
}

} // namespace

std::vector<std::string> RtpSendArgs(Media media, uint16_t port) { return SendArgs(MediaFile(media), media, port); }

// Two consecutive free UDP ports on loopback, the first even.
uint16_t FreePortPair()
{
    static std::mutex lock; // tests pick ports from several threads
    std::lock_guard<std::mutex> hold(lock);
    // Seeded from the process number so that test processes running side by side try different
    // ports.
    static std::mt19937 random(static_cast<unsigned>(getpid()) * 7919u);
    // The first port is even, from 20000 to 20000 + 2 * 5999 = 31998. After 200 failed attempts
    // the result is 0.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the system's ephemeral range, which peers binding port 0 take from.
        const uint16_t port = static_cast<uint16_t>(20000 + 2 * (random() % 6000));
        int fds[2] = {-1, -1};
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port + i));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Both sockets stay open until the pair has been tried, and the first failure ends the
            // inner loop.
            ok = fds[i] >= 0 && bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
        if (ok)
            return port;
    }
    return 0;
}

// Sends the text that asks a relay to finish. Nothing is reported when the socket or the send
// fails.
void SendEndDatagram(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, "end", 3, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

RelayPeer::RelayPeer(uint16_t target, const std::vector<std::string>& options)
{
    static int serial = 0;
    std::string out;
    {
        std::lock_guard<std::mutex> lock(g_cacheLock);
        out = Folder().file("relay" + std::to_string(serial++) + ".out");
    }
    // Listening on port 0 lets the system choose, so the real port has to be read from the relay's
    // output.
    std::vector<std::string> args = {OXLEN_RTP_SENDER, "--listen", "0", "--target", std::to_string(target)};
    args.insert(args.end(), options.begin(), options.end());
    m_child = std::make_unique<oxtest::ChildProcess>(args, std::map<std::string, std::string>{}, out);
    const std::string listening = "listening on 127.0.0.1:";
    size_t at = 0;
    // The position found plus the length of the text is where the digits begin, and atoi stops
    // after them.
    if (m_child->waitForOutput(listening, 10000, 0, &at))
        m_port = static_cast<uint16_t>(std::atoi(m_child->output().c_str() + at + listening.size()));
}

// Defined here, where ChildProcess is a complete type, as destroying the unique_ptr needs.
RelayPeer::~RelayPeer() = default;

std::string RelayPeer::end()
{
    // Without a known port there is nowhere to send the end, and only the wait remains.
    if (m_port != 0)
        SendEndDatagram(m_port);
    m_child->wait(60000);
    return m_child->output();
}

namespace {

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

} // namespace

// Appends two datagrams that the session is expected to refuse, one RTCP and one RTP, and waits
// for the refusal count to include them. With 5 refusals before and one "rtp2 " line in the input,
// it waits for 5 + 1 + 2 = 8. The input must be empty or end with a newline, because the closing
// lines are joined directly to it.
bool SendHexAndWait(RTPSession& session, uint16_t port, const std::string& lines)
{
    static int serial = 0;
    // The line start keeps "rtp2 " from counting inside "rtcp2 ".
    const uint64_t refusals = session.refusedCount() + Occurrences("\n" + lines, "\nrtp2 ") +
                              Occurrences("\n" + lines, "\nrtcp2 ") + 2;
    // An empty receiver report and an RTP header, both from 127.0.0.2.
    const std::string all = lines + "rtcp2 80c9000100000001\nrtp2 809a000000000000000000ee\n";
    std::string file;
    {
        std::lock_guard<std::mutex> lock(g_cacheLock);
        file = Folder().file("sentinel" + std::to_string(serial++) + ".hex");
    }
    oxtest::writeFile(file, all);
    int rc = -1;
    RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(port), "--hex", file}, &rc);
    if (rc != 0 || !WaitUntil([&] { return session.refusedCount() >= refusals; }))
        return false;
    // The poll thread holds the data lock from taking the queued packets to
    // committing their frames: an empty queue under it means all are done.
    return WaitUntil([&] {
        // The lock is released between tries so that the poll thread can go on emptying the queue.
        session.BeginDataAccess();
        const bool queued = session.GotoFirstSourceWithData();
        session.EndDataAccess();
        return !queued;
    });
}

namespace {

// Waits (up to 10 s) until a thread of this process with the name sleeps
// where the kernel's name for it holds `where`.
bool WaitUntilThreadSleepsIn(const std::string& name, const std::string& where)
{
    return WaitUntil([&] {
        std::error_code ec;
        // A failure to open the folder is stored in ec and gives an empty loop, so the next try
        // starts afresh.
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            // The kernel ends the name with a newline and cuts it to 15 characters, so the name
            // asked for must not be longer.
            std::string comm = oxtest::readFileString((task.path() / "comm").string());
            while (!comm.empty() && comm.back() == '\n')
                comm.pop_back();
            // The wchan file names the kernel function the thread sleeps in, such as
            // futex_wait_queue. Only a part is compared because the full name varies between
            // kernels.
            if (comm == name && oxtest::readFileString((task.path() / "wchan").string()).find(where) != std::string::npos)
                return true;
        }
        return false;
    });
}

} // namespace

bool WaitUntilThreadWaitsForALock(const std::string& name)
{
    // A lock is a futex wait.
    return WaitUntilThreadSleepsIn(name, "futex");
}

bool WaitUntilThreadPolls(const std::string& name)
{
    return WaitUntilThreadSleepsIn(name, "poll");
}

bool WaitUntilRingTaken(CFrameRing& ring)
{
    return WaitUntil([&] {
        // Held for one look at a time, so a consumer can take the ring between two tries.
        CFrameRingLock hold(ring);
        return !ring.hasData();
    });
}

const std::vector<RtpPacket>& MediaPackets(Media media)
{
    static std::map<Media, std::vector<RtpPacket>> captures;
    // Must come before the lock below, since MediaFile takes the same non-recursive mutex.
    const std::string& file = MediaFile(media);
    std::lock_guard<std::mutex> lock(g_cacheLock);
    auto it = captures.find(media);
    if (it != captures.end())
        return it->second;

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no UDP socket");
    // 8 MiB, so that bursts are not lost while this thread is busy. The forced size needs a
    // privilege; the plain request after it is limited by the system.
    const int bufferBytes = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Binding port 0 has the system choose one, which getsockname then reports. The socket is
    // bound before ffmpeg starts, so the first packets already have a receiver.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("no UDP port");
    }
    const int port = ntohs(addr.sin_port);
    // Start does not wait, because the packets have to be read while ffmpeg is sending.
    const pid_t pid = Start(SendArgs(file, media, static_cast<uint16_t>(port)), "/dev/null");
    if (pid < 0) {
        close(fd);
        throw std::runtime_error("ffmpeg could not be started");
    }
    std::vector<RtpPacket> packets;
    std::array<uint8_t, 65536> datagram;
    bool senderDone = false;
    int status = 0;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // Waits 100 ms at a time while the sender runs. Once it has ended, a quiet 300 ms is taken
        // as the end of the stream.
        const int ready = poll(&pfd, 1, senderDone ? 300 : 100);
        if (ready > 0) {
            const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
            RtpPacket p;
            // RTCP (types 200-204, read as 72-76 with the marker bit) is not media.
            if (n > 0 && ParseRtpDatagram(datagram.data(), static_cast<size_t>(n), &p) &&
                (p.payloadType < 72 || p.payloadType > 76))
                packets.push_back(std::move(p));
            continue;
        }
        if (senderDone)
            break;
        // Asked only after a quiet wait, and without blocking. It also collects the ended child.
        senderDone = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(fd);
    return captures.emplace(media, std::move(packets)).first->second;
}

std::vector<std::string> FrameMd5(const std::string& file, const std::string& inputFormat)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error"};
    if (!inputFormat.empty()) {
        args.push_back("-f");
        args.push_back(inputFormat);
    }
    args.insert(args.end(), {"-i", file, "-f", "framemd5", "-"});
    const std::string text = RunProgram(args);
    std::vector<std::string> hashes;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Lines that begin with # are framemd5's header, not pictures.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last field. It is kept as it stands, with any blank after the comma.
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(line.substr(comma + 1));
    }
    return hashes;
}

// The results hold one entry for each addPacket call, so there can be more of them than packets.
AssembleRun Assemble(CFrameAssembler& assembler, const std::vector<RtpPacket>& packets)
{
    AssembleRun run;
    CBuffer output;
    // The packets' bytes stay valid until the run ends, as the session keeps them.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> kept;
    int64_t extended = -1;
    for (const RtpPacket& p : packets) {
        // Extended numbers: follow the 16-bit number forward across wraps.
        if (extended < 0) {
            extended = p.sequence;
        } else {
            // The signed 16-bit difference gives the shorter way round. After 65535 the number 0
            // is a step of +1, giving 65536, and a late packet gives a negative step.
            const int16_t step = static_cast<int16_t>(p.sequence - static_cast<uint16_t>(extended));
            extended += step;
        }
        kept.push_back(std::make_unique<std::vector<uint8_t>>(p.payload)); // the assembler may edit them
        std::vector<uint8_t>& payload = *kept.back();
        CBuffer packet;
        packet.data = payload.data();
        packet.length = static_cast<int32_t>(payload.size());
        packet.capacity = packet.length;
        packet.offset = 0;
        packet.timeMs = p.timeStamp;
        packet.frameNumber = static_cast<int32_t>(extended);
        packet.receiveTimeMs = 0;
        packet.flags = p.marker ? CBuffer::kRtpMarker : 0;
        for (;;) {
            const int r = assembler.addPacket(packet, output);
            run.results.push_back(r);
            // The frame is copied out because the same output buffer is emptied below and used for
            // the next one.
            if (r == CFrameAssembler::kFrameComplete) {
                Frame f;
                f.bytes.assign(output.data + output.offset, output.data + output.offset + output.length);
                f.flags = output.flags;
                f.timeMs = output.timeMs;
                f.frameNumber = output.frameNumber;
                run.frames.push_back(std::move(f));
            }
            // After kNeedMore the output is left alone, since it may hold the part of the frame
            // gathered so far. Any other result starts it anew, with its memory kept for reuse.
            if (r != CFrameAssembler::kNeedMore) {
                output.length = 0;
                output.offset = 0;
                output.flags = 0;
            }
            // The assembler can ask for the same packet again, and it then gets it with an emptied
            // output.
            if (r != CFrameAssembler::kFeedAgain)
                break;
        }
    }
    // The block is reused for all the frames and freed once here, after the last copy was taken.
    FreeBlock(output.data);
    output.data = nullptr;
    return run;
}

} // namespace rtptest
