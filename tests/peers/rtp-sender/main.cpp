// oxlen_rtp_sender: an RTP sender for testing receivers, written on its own
// (no code of the program's RTP classes).
//
//   oxlen_rtp_sender --target PORT [--listen PORT] [--script FILE] [--hex FILE]
//                    [--idle-ms MS] [--no-rtcp]
//
// With --listen it receives RTP on PORT and RTCP on PORT + 1 (point ffmpeg's
// RTP muxer there); with --listen 0 it binds a free pair of its own, the first
// even, and says "listening on 127.0.0.1:PORT" once both are bound. It relays them to 127.0.0.1:TARGET and TARGET + 1,
// following the script; it ends when nothing came for --idle-ms (default
// 800) after the first packet, or at once when the datagram "end" comes to
// the RTP port (after relaying what came before it). With --hex it sends each line of the file:
// "rtp HEX", "rtcp HEX", "rtp2 HEX" and "rtcp2 HEX" (from 127.0.0.2), "sleep MS".
//
// Script lines (N counts the received RTP packets from 1; A-B is a range):
//   drop A[-B]            leave the packets out
//   swap N                send N after N + 1
//   dup N                 send N twice
//   delay N MS            wait MS before sending N
//   renumber SEQ          sequence numbers from SEQ on, counting every packet
//   tsbase TS             RTP time stamps moved so that the first is TS
//   burst A-B             hold A..B and send them back to back
//   sr N SEC FRAC DELTA   before N, a sender report: NTP SEC.FRAC, RTP time
//                         stamp of packet N + DELTA
//   pt A[-B] TYPE         payload type TYPE
//   from A[-B] ADDR       send from ADDR (127.0.0.2)
// Every packet sent is logged on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Range {
    long first = 0, last = -1;
    bool has(long n) const { return n >= first && n <= last; }
};

Range ParseRange(const std::string& text)
{
    Range r;
    const size_t dash = text.find('-');
    r.first = std::stol(text.substr(0, dash));
    r.last = dash == std::string::npos ? r.first : std::stol(text.substr(dash + 1));
    return r;
}

struct SenderReport {
    uint32_t seconds, fraction;
    int64_t delta;
};

struct Script {
    std::vector<Range> drops;
    std::vector<long> swaps;
    std::vector<long> dups;
    std::map<long, int> delays;
    bool renumber = false;
    uint16_t renumberFrom = 0;
    bool moveTimes = false;
    uint32_t timeBase = 0;
    std::vector<Range> bursts;
    std::map<long, SenderReport> reports;
    std::vector<std::pair<Range, int>> types;
    std::vector<std::pair<Range, std::string>> sources;
};

Script ReadScript(const std::string& path)
{
    Script s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string op, a, b, c, d;
        words >> op >> a >> b >> c >> d;
        if (op.empty() || op[0] == '#')
            continue;
        if (op == "drop") s.drops.push_back(ParseRange(a));
        else if (op == "swap") s.swaps.push_back(std::stol(a));
        else if (op == "dup") s.dups.push_back(std::stol(a));
        else if (op == "delay") s.delays[std::stol(a)] = std::stoi(b);
        else if (op == "renumber") { s.renumber = true; s.renumberFrom = static_cast<uint16_t>(std::stoul(a)); }
        else if (op == "tsbase") { s.moveTimes = true; s.timeBase = static_cast<uint32_t>(std::stoul(a)); }
        else if (op == "burst") s.bursts.push_back(ParseRange(a));
        else if (op == "sr") s.reports[std::stol(a)] = {static_cast<uint32_t>(std::stoul(b)),
                                                        static_cast<uint32_t>(std::stoul(c)), std::stoll(d)};
        else if (op == "pt") s.types.push_back({ParseRange(a), std::stoi(b)});
        else if (op == "from") s.sources.push_back({ParseRange(a), b});
        else std::fprintf(stderr, "unknown script line: %s\n", line.c_str());
    }
    return s;
}

int Udp(const char* ip, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    const int big = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    return fd;
}

class Sender {
public:
    explicit Sender(uint16_t target) : m_target(target) {}

    void send(const Bytes& b, bool rtcp, const std::string& from = "127.0.0.1")
    {
        int& fd = m_sockets[from];
        if (fd == 0)
            fd = Udp(from.c_str(), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_target + (rtcp ? 1 : 0)));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd, b.data(), b.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (rtcp || b.size() < 12) {
            std::printf("%s len=%zu from=%s\n", rtcp ? "rtcp" : "rtp", b.size(), from.c_str());
        } else {
            std::printf("rtp seq=%u ts=%u pt=%u m=%u len=%zu from=%s\n", (b[2] << 8) | b[3],
                        (unsigned(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7], b[1] & 0x7F, b[1] >> 7,
                        b.size(), from.c_str());
        }
        std::fflush(stdout);
        // RTCP first: give the receiver time to take it before the media.
        if (rtcp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

private:
    uint16_t m_target;
    std::map<std::string, int> m_sockets;
};

Bytes FromHex(const std::string& text)
{
    Bytes b;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return b;
}

int SendHex(const std::string& path, Sender& sender)
{
    std::ifstream in(path);
    std::string kind, hex;
    while (in >> kind) {
        if (kind == "sleep") {
            int ms = 0;
            in >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            continue;
        }
        in >> hex;
        if (kind == "rtp") sender.send(FromHex(hex), false);
        else if (kind == "rtcp") sender.send(FromHex(hex), true);
        else if (kind == "rtp2") sender.send(FromHex(hex), false, "127.0.0.2");
        else if (kind == "rtcp2") sender.send(FromHex(hex), true, "127.0.0.2");
    }
    return 0;
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes MakeSenderReport(uint32_t ssrc, const SenderReport& r, uint32_t rtpTime)
{
    Bytes b(28, 0);
    b[0] = 0x80;
    b[1] = 200;
    b[3] = 6;
    Put32(b, 4, ssrc);
    Put32(b, 8, r.seconds);
    Put32(b, 12, r.fraction);
    Put32(b, 16, rtpTime);
    return b;
}

// A UDP socket on 127.0.0.1:port, or -1 when the port is taken.
int TryUdp(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Binds a free port pair, the first even, from those the system hands out;
// false when none was found.
bool BindFreePair(int& rtp, int& rtcp, uint16_t& port)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        rtp = TryUdp(0);
        if (rtp < 0)
            return false;
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        if (port % 2 == 0 && port < 65535 && (rtcp = TryUdp(static_cast<uint16_t>(port + 1))) >= 0) {
            const int big = 4 << 20;
            setsockopt(rtp, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
            setsockopt(rtcp, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
            return true;
        }
        close(rtp);
    }
    return false;
}

int Relay(uint16_t listen, bool relayRtcp, const Script& script, int idleMs, Sender& sender)
{
    int rtp = -1, rtcp = -1;
    if (listen != 0) {
        rtp = Udp("127.0.0.1", listen);
        rtcp = Udp("127.0.0.1", static_cast<uint16_t>(listen + 1));
    } else {
        if (!BindFreePair(rtp, rtcp, listen)) {
            std::fprintf(stderr, "no free port pair\n");
            return 2;
        }
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(listen));
        std::fflush(stdout);
    }
    long count = 0;
    bool started = false;
    bool haveTimeOffset = false;
    uint32_t timeOffset = 0;
    Bytes held;          // a packet waiting for its swap partner
    long heldNumber = 0;
    std::vector<std::pair<Bytes, std::string>> burst;
    Bytes datagram(65536);
    auto sourceOf = [&](long n) {
        for (const auto& s : script.sources)
            if (s.first.has(n))
                return s.second;
        return std::string("127.0.0.1");
    };
    for (;;) {
        pollfd fds[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
        const int ready = poll(fds, 2, started ? idleMs : 30000);
        if (ready <= 0)
            break;
        started = true;
        if (fds[1].revents & POLLIN) {
            const ssize_t n = recv(rtcp, datagram.data(), datagram.size(), 0);
            if (n > 0 && relayRtcp)
                sender.send(Bytes(datagram.begin(), datagram.begin() + n), true);
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = recv(rtp, datagram.data(), datagram.size(), 0);
        if (n == 3 && std::memcmp(datagram.data(), "end", 3) == 0) {
            // RTCP that came before the end is relayed too.
            ssize_t r;
            while ((r = recv(rtcp, datagram.data(), datagram.size(), MSG_DONTWAIT)) > 0)
                if (relayRtcp)
                    sender.send(Bytes(datagram.begin(), datagram.begin() + r), true);
            break;
        }
        if (n < 12)
            continue;
        Bytes p(datagram.begin(), datagram.begin() + n);
        const long number = ++count;
        const uint32_t ssrc = (uint32_t(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11];
        uint32_t ts = (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
        if (script.moveTimes) {
            if (!haveTimeOffset) {
                timeOffset = script.timeBase - ts;
                haveTimeOffset = true;
            }
            ts += timeOffset;
            Put32(p, 4, ts);
        }
        if (script.renumber) {
            const uint16_t seq = static_cast<uint16_t>(script.renumberFrom + number - 1);
            p[2] = static_cast<uint8_t>(seq >> 8);
            p[3] = static_cast<uint8_t>(seq);
        }
        for (const auto& t : script.types)
            if (t.first.has(number))
                p[1] = static_cast<uint8_t>((p[1] & 0x80) | (t.second & 0x7F));
        auto report = script.reports.find(number);
        if (report != script.reports.end())
            sender.send(MakeSenderReport(ssrc, report->second,
                                         static_cast<uint32_t>(ts + report->second.delta)), true);
        bool dropped = false;
        for (const Range& r : script.drops)
            dropped = dropped || r.has(number);
        if (dropped) {
            std::printf("dropped %ld\n", number);
            continue;
        }
        auto delay = script.delays.find(number);
        if (delay != script.delays.end())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
        const std::string from = sourceOf(number);
        bool inBurst = false;
        for (const Range& r : script.bursts)
            if (r.has(number)) {
                inBurst = true;
                burst.push_back({p, from});
                if (number == r.last) {
                    for (const auto& b : burst)
                        sender.send(b.first, false, b.second);
                    burst.clear();
                }
            }
        if (inBurst)
            continue;
        bool swapFirst = false;
        for (long s : script.swaps)
            swapFirst = swapFirst || s == number;
        if (swapFirst) {
            held = p;
            heldNumber = number;
            continue;
        }
        sender.send(p, false, from);
        for (long d : script.dups)
            if (d == number)
                sender.send(p, false, from);
        if (!held.empty() && heldNumber + 1 == number) {
            sender.send(held, false, sourceOf(heldNumber));
            held.clear();
        }
    }
    for (const auto& b : burst)
        sender.send(b.first, false, b.second);
    if (!held.empty())
        sender.send(held, false, sourceOf(heldNumber));
    close(rtp);
    close(rtcp);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    uint16_t target = 0, listen = 0;
    bool listenGiven = false;
    std::string scriptPath, hexPath;
    int idleMs = 800;
    bool relayRtcp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--target") { target = static_cast<uint16_t>(std::atoi(next)); ++i; }
        else if (a == "--listen") { listen = static_cast<uint16_t>(std::atoi(next)); listenGiven = true; ++i; }
        else if (a == "--script") { scriptPath = next; ++i; }
        else if (a == "--hex") { hexPath = next; ++i; }
        else if (a == "--idle-ms") { idleMs = std::atoi(next); ++i; }
        else if (a == "--no-rtcp") relayRtcp = false;
        else {
            std::fprintf(stderr, "usage: %s --target PORT [--listen PORT] [--script FILE] [--hex FILE] "
                                 "[--idle-ms MS] [--no-rtcp]\n", argv[0]);
            return 2;
        }
    }
    if (target == 0) {
        std::fprintf(stderr, "--target is needed\n");
        return 2;
    }
    Sender sender(target);
    if (!hexPath.empty())
        return SendHex(hexPath, sender);
    if (!listenGiven) {
        std::fprintf(stderr, "--listen or --hex is needed\n");
        return 2;
    }
    return Relay(listen, relayRtcp, scriptPath.empty() ? Script{} : ReadScript(scriptPath), idleMs, sender);
}
