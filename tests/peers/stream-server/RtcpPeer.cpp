/*
 * A small RTCP endpoint for tests, made of a parser, packet builders and a socket with a reader
 * thread. Datagrams flow from the socket through the parser into a list under one mutex, and each
 * addition wakes whoever waits for a count. Sending goes out through the same socket, so start()
 * has to succeed first. An eventfd ends the thread, and the descriptors are closed after it has
 * been joined.
 */
#include "peers/stream-server/RtcpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace oxpeer {
namespace {

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutWord(std::vector<uint8_t>& v, uint32_t x)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        v.push_back(uint8_t(x >> shift));
}

}  // namespace

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

RtcpCompound ParseRtcpCompound(const uint8_t* d, size_t size)
{
    RtcpCompound r;
    // `at` never passes `size`, because each packet's length is checked against what is left
    // before it is added; the subtraction in the loop test therefore cannot wrap.
    size_t at = 0;
    bool firstChunk = true;
    while (size - at >= 4) {
        const uint8_t* p = d + at;
        // The length field counts 32-bit words without the first one, so a field of 6 means 6 * 4
        // + 4 = 28 bytes.
        const size_t len = (size_t(p[2]) << 8 | p[3]) * 4 + 4;
        if (p[0] >> 6 != 2 || len > size - at) {
            r.valid = false;
            return r;
        }
        const int count = p[0] & 0x1F;
        const int type = p[1];
        r.types.push_back(type);
        if ((type == 200 || type == 201) && len >= 8) {
            r.reporter = Word(p + 4);
            r.reportBlocks += count;
        } else if (type == 202 && count > 0 && len >= 8 && firstChunk) {
            // An SDES packet with a count of zero does not reach this line, so a later one can
            // still supply the first chunk.
            firstChunk = false;
            r.sdesSsrc = Word(p + 4);
            size_t i = 8;
            while (i < len && p[i] != 0) {
                // The first test keeps p[i + 1] from being read past the packet; the second makes
                // sure the item's text ends inside it.
                if (i + 2 > len || i + 2 + p[i + 1] > len) {
                    r.valid = false;
                    return r;
                }
                std::string text(reinterpret_cast<const char*>(p + i + 2), p[i + 1]);
                if (p[i] == 1)
                    r.cname = text;
                r.sdesItems.emplace_back(p[i], std::move(text));
                i += 2 + p[i + 1];
            }
        } else if (type == 203) {
            const size_t ids = 4 + 4 * size_t(count);
            if (ids > len) {
                r.valid = false;
                return r;
            }
            for (int i = 0; i < count; ++i)
                r.byeSsrcs.push_back(Word(p + 4 + 4 * i));
            // The reason is optional. One that would run past the packet leaves byeReason empty
            // without making the compound invalid.
            if (ids < len && ids + 1 + p[ids] <= len)
                r.byeReason.assign(reinterpret_cast<const char*>(p + ids + 1), p[ids]);
        }
        at += len;
    }
    // One to three leftover bytes end the loop but leave `at` short of `size`, which marks the
    // datagram invalid. An empty datagram stays valid, with no types.
    r.valid = r.valid && at == size;
    return r;
}

namespace {

// Appends an SDES packet with one chunk that holds the canonical name.
void AppendSdes(std::vector<uint8_t>& v, uint32_t ssrc, const std::string& cname)
{
    const size_t sdes = v.size();
    v.insert(v.end(), {0x81, 202, 0, 0});
    PutWord(v, ssrc);
    v.push_back(1);
    v.push_back(uint8_t(cname.size()));
    v.insert(v.end(), cname.begin(), cname.end());
    v.push_back(0);
    // Padding by the whole vector's size aligns the chunk because the packets put before it are 8
    // or 28 bytes long. With the name "ab", 12 bytes plus the ending zero make 13, padded to 16,
    // so the length field becomes 16 / 4 - 1 = 3.
    while (v.size() % 4)
        v.push_back(0);
    const size_t words = (v.size() - sdes) / 4 - 1;
    v[sdes + 2] = uint8_t(words >> 8);
    v[sdes + 3] = uint8_t(words);
}

}  // namespace

std::vector<uint8_t> MakeRrSdes(uint32_t reporter, uint32_t sdesSsrc, const std::string& cname)
{
    std::vector<uint8_t> v{0x80, 201, 0, 1};
    PutWord(v, reporter);
    AppendSdes(v, sdesSsrc, cname);
    return v;
}

std::vector<uint8_t> MakeSrSdes(uint32_t ssrc, uint32_t rtpStamp, uint32_t packets, uint32_t octets,
                                const std::string& cname)
{
    std::vector<uint8_t> v{0x80, 200, 0, 6};
    PutWord(v, ssrc);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const uint64_t us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    PutWord(v, uint32_t(us / 1000000 + 2208988800ULL));          // NTP seconds
    // Microseconds are scaled to units of 1/2^32 second: 500000 becomes 2147483648. The product
    // stays far below 64 bits.
    PutWord(v, uint32_t((us % 1000000) * 4294967296ULL / 1000000)); // NTP fraction
    PutWord(v, rtpStamp);
    PutWord(v, packets);
    PutWord(v, octets);
    AppendSdes(v, ssrc, cname);
    return v;
}

std::string Dotted(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool RtcpPeer::start()
{
    // Port 0 lets the kernel choose, so the loop tries again until the chosen port is odd.
    for (int tries = 0; tries < 200; ++tries) {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ntohs(a.sin_port) % 2 == 1) {
            m_port = ntohs(a.sin_port);
            break;
        }
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0)
        return false;
    // The eventfd has to exist before the thread starts, since run() polls it from its first
    // round.
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
    return true;
}

void RtcpPeer::stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(m_stopFd, &one, sizeof one);
        // Joining before the closes keeps run() from polling a descriptor number that has been
        // given up. A second call finds nothing to join or close.
        m_thread.join();
    }
    if (m_fd >= 0)
        close(m_fd);
    if (m_stopFd >= 0)
        close(m_stopFd);
    m_fd = m_stopFd = -1;
}

void RtcpPeer::run()
{
    pthread_setname_np(pthread_self(), "RtcpPeer");
    uint8_t buf[65536];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            continue;
        RtcpCompound c = ParseRtcpCompound(buf, size_t(n));
        // Parsing is done before the lock is taken. Invalid compounds are stored too, so they
        // count in waitForCount().
        std::lock_guard hold(m_lock);
        m_received.push_back(std::move(c));
        m_changed.notify_all();
    }
}

std::vector<RtcpCompound> RtcpPeer::received()
{
    std::lock_guard hold(m_lock);
    return m_received;
}

bool RtcpPeer::waitForCount(size_t count, int timeoutMs)
{
    std::unique_lock hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

void RtcpPeer::sendTo(uint16_t port, const std::vector<uint8_t>& datagram)
{
    const sockaddr_in to = Loopback(port);
    sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace oxpeer
