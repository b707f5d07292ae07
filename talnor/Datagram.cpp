/*
 * Works out the addresses, ports and identifiers for a datagram stream and runs the heartbeat
 * thread of a client. Heartbeat::start launches heartbeatMain, which sends a beat, waits out the
 * period, looks for an answer and repeats until the data stop or too long a silence. The thread
 * reports through the client's own fields and holds the client by reference, so the client must
 * outlive it. Request the data stop before join(), which otherwise blocks until the silence limit
 * ends the loop.
 */
#include "talnor/Datagram.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "talnor/Client.h"
#include "talnor/CommandWire.h"
#include "talnor/Trace.h"
#include "talnor/rtp/RtpSession.h"

namespace talnor {
namespace {

constexpr uint16_t kKind1PortOffset = 100;
constexpr int64_t kFirstSilenceLimitS = 30;

std::atomic<int> g_periodMs{3000};
std::atomic<int> g_answerWaitMs{2000};

int64_t nowSeconds()
{
    return rtp::RTPNowMicroseconds() / 1000000;
}

void heartbeatMain(Client& c)
{
    Settings& s = settings();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        c.heartbeatRunning.store(false);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = c.serverAddress;
    to.sin_port = htons(s.heartbeatPort.load());
    // Connecting a UDP socket sends nothing; it fixes the peer, so send needs no address and
    // datagrams from other senders are not delivered here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        c.heartbeatRunning.store(false);
        return;
    }
    const auto beat = buildHeartbeat(c.serverAddress, c.channel, uint8_t(c.index));
    auto send = [&] {
        if (::send(fd, beat.data(), beat.size(), MSG_NOSIGNAL) == ssize_t(beat.size()))
            c.heartbeatsSent.fetch_add(1);
    };
    send();
    int64_t last = nowSeconds();
    int64_t limit = kFirstSilenceLimitS;
    bool answered = false;
    for (;;) {
        if (c.waitDataStop(g_periodMs.load()))
            break;
        // One answer, or the wait ends with the data stop or its time.
        uint8_t answer[kHeartbeatBytes + 1];
        // Stays -1 when no answer arrives. The buffer is one byte longer than a heartbeat so that
        // an oversized datagram shows up as 21 bytes and fails the exact size test.
        ssize_t got = -1;
        pollfd p[2] = {{fd, POLLIN, 0}, {c.dataStopFd(), POLLIN, 0}};
        if (::poll(p, 2, g_answerWaitMs.load()) > 0 && (p[0].revents & POLLIN))
            got = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
        if (c.dataStopRequested())
            break;
        if (got > 0 && heartbeatAnswered(answer, size_t(got))) {
            // The first answer replaces the 30-second limit with the configured one.
            limit = s.heartbeatSeconds.load();
            answered = true;
            last = nowSeconds();
        } else if (nowSeconds() - last > limit) {
            // A server that has not answered even once just ends this thread and the stream goes
            // on; silence after an answer counts as a lost server and stops the data.
            if (answered) {
                trace("Talnor: client %d: the server stopped answering heartbeats\n", c.index);
                c.state.store(TALNOR_STATE_NO_SERVER);
                c.requestDataStop();
            }
            break;
        }
        send();
    }
    ::close(fd);
    c.heartbeatRunning.store(false);
}

} // namespace

DatagramPlan udpPlan(const Settings& s, uint32_t serverAddress, int32_t index)
{
    DatagramPlan p;
    p.receiveAddress = serverAddress;
    p.receivePort = uint16_t(s.localDatagramBase.load() + 2 * index);
    p.sendAddress = serverAddress;
    // Each index moves the port by 2, so index 3 uses base + 6. The port between is left free,
    // where RTP by convention places RTCP.
    p.sendPort = uint16_t(s.datagramPort.load() + 2 * index);
    p.timeToLive = kUdpTimeToLive;
    return p;
}

DatagramPlan multicastPlan(const Settings& s, uint32_t serverAddress, uint8_t channel, uint8_t streamKind,
                           bool castGroupSet, uint32_t castGroup, uint16_t castPort)
{
    DatagramPlan p;
    if (castGroupSet) {
        p.receiveAddress = castGroup;
        p.receivePort = uint16_t(castPort + 2 * streamKind);
    } else {
        // Network order: the first two bytes in memory are a and b.
        uint8_t bytes[4];
        std::memcpy(bytes, &serverAddress, 4);
        bytes[0] = 225;
        bytes[1] = 0;
        std::memcpy(&p.receiveAddress, bytes, 4);
        // Channel 2 with stream kind 1 gives the base port + 4 + 100.
        p.receivePort = uint16_t(s.datagramPort.load() + 2 * channel + (streamKind == 1 ? kKind1PortOffset : 0));
    }
    p.sendAddress = p.receiveAddress;
    p.sendPort = p.receivePort;
    p.timeToLive = int(s.timeToLive.load());
    return p;
}

SsrcBits ssrcBits(bool multicast, int32_t index, uint32_t microseconds)
{
    if (multicast)
        return {uint32_t(index) & 0xFF, 0xFF};
    // The low byte is the index and the next one comes from the clock: index 5 at 0x12345
    // microseconds gives 0x2305.
    return {(uint32_t(index) & 0xFF) | (microseconds & 0xFF00), 0xFFFFFFFF};
}

std::string canonicalName(uint32_t microseconds)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    char text[300];
    std::snprintf(text, sizeof text, "i am %s:%ld", host, long(microseconds));
    return text;
}

bool Heartbeat::start(Client& client)
{
    // Assigning to a std::thread that is still joinable terminates the program, so the earlier one
    // is joined first.
    join();
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // ending thread has already stored.
    client.heartbeatRunning.store(true);
    try {
        m_thread = std::thread([&client] {
            char name[16];
            std::snprintf(name, sizeof name, "TalnorBeat%d", client.index);
            pthread_setname_np(pthread_self(), name);
            heartbeatMain(client);
        });
    } catch (const std::system_error&) {
        client.heartbeatRunning.store(false);
        return false;
    }
    return true;
}

void Heartbeat::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void setHeartbeatTiming(int periodMs, int answerWaitMs)
{
    // Running heartbeats read both values anew each round, so a change takes effect from their
    // next wait.
    g_periodMs.store(periodMs);
    g_answerWaitMs.store(answerWaitMs);
}

} // namespace talnor
