// The stream-server peer's datagram side: RTP streams (RFC 3550 headers,
// payload type 100, 100-microsecond timestamps) with sender reports, to a
// client's UDP port or a multicast group on the loopback interface; the
// client's RTCP; heartbeats and their answers; messages to a client's
// message port. Written from the wire formats alone.
#include "peers/stream-server/StreamServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace oxpeer {
namespace {

// These offsets are added to the server's own port, so the heartbeat and datagram ports follow
// from wherever the listener is bound.
constexpr uint16_t kHeartbeatOffset = 8;
constexpr uint16_t kDatagramOffset = 10;
constexpr uint16_t kKind1Offset = 100;
constexpr size_t kHeartbeatBytes = 20;
constexpr int kPayloadType = 100;
constexpr int kReportEvery = 64;      // packets between sender reports
constexpr int kBurstPackets = 8;      // packets between short pauses
constexpr int kBurstPauseMs = 1;
constexpr int kUnheldStartMs = 200;   // without holding, the client gets this long to open
constexpr int kPollMs = 20;
constexpr uint8_t kStopUdp = 5;
constexpr uint8_t kStopMulticast = 2;
constexpr uint8_t kStopMulticastRelay = 22;

void putBe16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

void putBe32(std::vector<uint8_t>& v, uint32_t x)
{
    putBe16(v, x >> 16);
    putBe16(v, x & 0xFFFF);
}

// The address is expected in network order and the port in host order; only the port is converted.
sockaddr_in at(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

} // namespace

void StreamServerPeer::releaseDatagrams()
{
    // streamDatagrams() looks at this flag between RTCP waits of kPollMs, so a held stream starts
    // at most about 20 ms later.
    m_datagramsReleased.store(true);
    note("datagrams released");
}

std::vector<SeenHeartbeat> StreamServerPeer::heartbeats()
{
    std::lock_guard lock(m_lock);
    return m_heartbeats;
}

std::vector<SeenRtcp> StreamServerPeer::rtcpReceived()
{
    std::lock_guard lock(m_lock);
    return m_rtcp;
}

uint64_t StreamServerPeer::rtpPacketsSent()
{
    std::lock_guard lock(m_lock);
    return m_rtpPackets;
}

uint64_t StreamServerPeer::rtcpReportsSent()
{
    std::lock_guard lock(m_lock);
    return m_rtcpReports;
}

bool StreamServerPeer::closingCommandSeen(const SeenRequest& r, size_t after)
{
    std::lock_guard lock(m_lock);
    // Starting at `after` skips commands recorded before the stream began. Otherwise a stop
    // command for an earlier stream with the same channel and index would end the new one at once.
    for (size_t i = after; i < m_commands.size(); ++i) {
        const SeenCommand& c = m_commands[i];
        if ((c.command == kStopUdp || c.command == kStopMulticast || c.command == kStopMulticastRelay) &&
            c.first == r.channel && c.second == r.clientIndex)
            return true;
    }
    return false;
}

// Runs on the connection's own thread and returns once the connection has ended or a matching stop
// command has been recorded by another connection. script.stream must hold the bytes to send;
// handle() fills it in, because setScript() keeps them apart from the script.
void StreamServerPeer::streamDatagrams(Connection* c, const StreamServerScript& script, const SeenRequest& r,
                                       bool multicast)
{
    const uint16_t base = port();
    size_t commandsBefore = 0;
    {
        std::lock_guard lock(m_lock);
        commandsBefore = m_commands.size();
    }
    // The local address of the TCP connection is the one the client reached. It picks the
    // multicast interface, the group and the address on which RTCP is read.
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    ::getsockname(c->fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
    sockaddr_in rtpTo{};
    if (multicast) {
        uint8_t group[4];
        std::memcpy(group, &own.sin_addr.s_addr, 4);
        group[0] = 225;
        group[1] = 0;
        uint32_t groupAddress = 0;
        std::memcpy(&groupAddress, group, 4);
        // For channel 3 and stream kind 1 the port is base + 10 + 6 + 100 = base + 116, and its
        // RTCP goes to base + 117.
        rtpTo = at(groupAddress, uint16_t(base + kDatagramOffset + 2 * r.channel + (r.streamKind == 1 ? kKind1Offset : 0)));
    } else {
        rtpTo = at(r.peerAddress, uint16_t(script.clientDatagramBase + 2 * r.clientIndex));
    }
    sockaddr_in rtcpTo = rtpTo;
    rtcpTo.sin_port = htons(uint16_t(ntohs(rtpTo.sin_port) + 1));
    const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (multicast) {
        const in_addr interface = own.sin_addr;
        // A time to live of 1 keeps the packets on the local network, and the loop option lets
        // receivers on this same host get them.
        const unsigned char ttl = 1, loop = 1;
        ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        ::setsockopt(out, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    }
    // The client's RTCP comes to the server's datagram port of its index.
    int rtcpIn = -1;
    if (!multicast) {
        rtcpIn = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Client index 2 gives base + 10 + 4 + 1 = base + 15, so clients with different indexes do
        // not share a port.
        const uint16_t rtcpPort = uint16_t(base + kDatagramOffset + 2 * r.clientIndex + 1);
        const sockaddr_in me = at(own.sin_addr.s_addr, rtcpPort);
        if (::bind(rtcpIn, reinterpret_cast<const sockaddr*>(&me), sizeof me) != 0) {
            note("cannot read RTCP on port " + std::to_string(rtcpPort));
            ::close(rtcpIn);
            // The stream goes on without RTCP input; with -1 here drainRtcp() only sleeps.
            rtcpIn = -1;
        }
    }
    // Waits up to waitMs for a first datagram, then takes what is queued without waiting again.
    // Without a socket it sleeps instead, so the loops that call it keep their pace.
    auto drainRtcp = [&](int waitMs) {
        if (rtcpIn < 0) {
            if (waitMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return;
        }
        pollfd p{rtcpIn, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        uint8_t buf[2048];
        for (;;) {
            sockaddr_in to{};
            socklen_t toLength = sizeof to;
            const ssize_t n = ::recv(rtcpIn, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            ::getsockname(rtcpIn, reinterpret_cast<sockaddr*>(&to), &toLength);
            // The port recorded is this socket's own, not the sender's, which shows to which
            // client index the RTCP was addressed.
            SeenRtcp seen{ntohs(to.sin_port), ParseRtcpCompound(buf, size_t(n))};
            {
                std::lock_guard lock(m_lock);
                m_rtcp.push_back(std::move(seen));
            }
            m_changed.notify_all();
        }
    };
    auto stopped = [&] { return ended(c) || closingCommandSeen(r, commandsBefore); };
    if (script.holdDatagrams) {
        while (!m_datagramsReleased.load() && !stopped())
            drainRtcp(kPollMs);
    } else {
        // This wait ends early if RTCP from the client arrives within it.
        drainRtcp(kUnheldStartMs);
    }
    note(std::string("datagram stream to ") + (multicast ? "group " : "") + Dotted(rtpTo.sin_addr.s_addr) + ":" +
         std::to_string(ntohs(rtpTo.sin_port)));
    const auto start = std::chrono::steady_clock::now();
    // The 16-bit type makes the number go from 65535 to 0, as RTP sequence numbers do. Sequence,
    // time stamp and counts run on when the stream is repeated.
    uint16_t sequence = script.firstSequence;
    uint32_t packets = 0;
    uint32_t octets = 0;
    // At least one byte per packet, or a payload size of 0 would keep `pos` from moving.
    const size_t chunk = std::max<size_t>(1, script.datagramPayloadBytes);
    do {
        for (size_t pos = 0; pos < script.stream.size() && !stopped(); pos += chunk) {
            const size_t n = std::min(chunk, script.stream.size() - pos);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // One unit is 100 microseconds, so 1.5 seconds after the start the stamp is 15000.
            const uint32_t stamp = uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 100);
            // The first byte is RTP version 2 with no padding, extension or extra sources. The
            // last packet of each pass also carries the marker bit, which makes the second byte
            // 100 + 128 = 228. A stream of 2500 bytes in chunks of 1000 goes out as 1000, 1000 and
            // 500, with the marker on the 500.
            std::vector<uint8_t> packet{0x80, uint8_t(kPayloadType | (pos + n == script.stream.size() ? 0x80 : 0))};
            putBe16(packet, sequence++);
            putBe32(packet, stamp);
            putBe32(packet, script.ssrc);
            packet.insert(packet.end(), script.stream.begin() + long(pos), script.stream.begin() + long(pos + n));
            ::sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&rtpTo), sizeof rtpTo);
            ++packets;
            octets += uint32_t(n);
            // True for packets 1, 65, 129 and so on, so the client gets a report right after the
            // first packet.
            bool report = packets % kReportEvery == 1;
            if (report) {
                // Both counts already include the packet just sent; the octets are payload alone,
                // without the 12 header bytes.
                const auto sr = MakeSrSdes(script.ssrc, stamp, packets, octets, "stream-server@127.0.0.1");
                ::sendto(out, sr.data(), sr.size(), 0, reinterpret_cast<const sockaddr*>(&rtcpTo), sizeof rtcpTo);
            }
            {
                std::lock_guard lock(m_lock);
                ++m_rtpPackets;
                m_rtcpReports += report;
            }
            m_changed.notify_all();
            // After every eighth packet the loop waits up to 1 ms, which limits the bursts and
            // also collects the client's reports while sending.
            if (packets % kBurstPackets == 0)
                drainRtcp(kBurstPauseMs);
        }
    } while (script.repeatDatagrams && !stopped());
    note("datagram stream sent: " + std::to_string(packets) + " packets");
    // The client's reports and its closing command end the stream.
    while (!stopped())
        drainRtcp(kPollMs);
    // A last round without waiting picks up RTCP that arrived just before the end was noticed.
    drainRtcp(0);
    if (rtcpIn >= 0)
        ::close(rtcpIn);
    ::close(out);
}

bool StreamServerPeer::startHeartbeats()
{
    m_heartbeatFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The port is derived from port(), so the listener has to be running first.
    const sockaddr_in me = at(htonl(INADDR_LOOPBACK), uint16_t(port() + kHeartbeatOffset));
    if (m_heartbeatFd < 0 || ::bind(m_heartbeatFd, reinterpret_cast<const sockaddr*>(&me), sizeof me) != 0) {
        if (m_heartbeatFd >= 0)
            ::close(m_heartbeatFd);
        m_heartbeatFd = -1;
        return false;
    }
    // Created before the thread, which polls it from the start.
    m_heartbeatWake = ::eventfd(0, EFD_CLOEXEC);
    m_heartbeatThread = std::thread([this] { serveHeartbeats(); });
    return true;
}

void StreamServerPeer::stopHeartbeats()
{
    if (m_heartbeatThread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(m_heartbeatWake, &one, sizeof one);
        // The thread uses both descriptors, so they are closed after the join.
        m_heartbeatThread.join();
    }
    if (m_heartbeatFd >= 0)
        ::close(m_heartbeatFd);
    if (m_heartbeatWake >= 0)
        ::close(m_heartbeatWake);
    m_heartbeatFd = m_heartbeatWake = -1;
}

void StreamServerPeer::serveHeartbeats()
{
    pthread_setname_np(pthread_self(), "StreamPeerBeat");
    // Larger than a heartbeat on purpose of the length test below: a datagram of 21 bytes or more
    // is still seen as too long rather than cut to 20.
    uint8_t buf[64];
    for (;;) {
        pollfd p[2] = {{m_heartbeatFd, POLLIN, 0}, {m_heartbeatWake, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // An interrupted poll leaves both revents at zero; the non-blocking receive then finds no
        // datagram or takes one that has just come.
        if (p[1].revents)
            return;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_heartbeatFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        SeenHeartbeat seen;
        seen.raw.assign(buf, buf + n);
        seen.from = from.sin_addr.s_addr;
        // Heartbeats that fail one of these tests are still recorded, with `answered` false.
        seen.answered = m_answerHeartbeats.load() && size_t(n) == kHeartbeatBytes && buf[0] == 'D';
        if (seen.answered) {
            uint8_t answer[kHeartbeatBytes] = {};
            // The answer repeats the first 16 bytes and ends in 1, 0, 0, 0.
            std::memcpy(answer, buf, 16);
            answer[16] = 1; // little-endian 1 at offset 16
            ::sendto(m_heartbeatFd, answer, sizeof answer, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
        }
        {
            // Recording comes after the answer was handed to the socket, so a test that sees the
            // entry need not wait for the sending.
            std::lock_guard lock(m_lock);
            m_heartbeats.push_back(std::move(seen));
        }
        m_changed.notify_all();
    }
}

bool StreamServerPeer::sendMessage(uint16_t messagePort, const std::vector<uint8_t>& block)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = at(htonl(INADDR_LOOPBACK), messagePort);
    // A send that takes just part of the block counts as not sent. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that would end the process.
    bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) == ssize_t(block.size());
    if (sent) {
        uint8_t sink[16];
        // Drops what the client writes back and returns when it closes or the socket fails, so
        // this call blocks for as long as the client keeps the connection open.
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    if (fd >= 0)
        ::close(fd);
    note(std::string(sent ? "sent" : "could not send") + " a message of " + std::to_string(block.size()) +
         " bytes to port " + std::to_string(messagePort));
    return sent;
}

} // namespace oxpeer
