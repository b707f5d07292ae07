// The stream server's RTCP side: a UDP socket on an odd loopback port that
// reads the client's compound RTCP packets with a reader of its own (RTP
// version 2 formats: SR, RR, SDES, BYE, APP) and sends SDES packets back.
// One thread ("RtcpPeer") reads; what it read is kept under one mutex.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxpeer {

struct RtcpCompound {
    bool valid = true;             // versions and lengths add up to the datagram
    std::vector<int> types;        // packet types in order
    uint32_t reporter = 0;         // SSRC of the SR or RR
    int reportBlocks = 0;          // over every SR and RR
    uint32_t sdesSsrc = 0;         // of the first chunk
    std::string cname;
    std::vector<std::pair<int, std::string>> sdesItems;  // of the first chunk
    std::vector<uint32_t> byeSsrcs;
    std::string byeReason;
};

// 127.0.0.1:port.
sockaddr_in Loopback(uint16_t port);
// Reads one compound RTCP datagram.
RtcpCompound ParseRtcpCompound(const uint8_t* data, size_t size);
// An RR without blocks followed by an SDES chunk with a canonical name.
std::vector<uint8_t> MakeRrSdes(uint32_t reporter, uint32_t sdesSsrc, const std::string& cname);
// An SR without blocks (NTP time now, the RTP stamp and the sender's counts)
// followed by an SDES chunk with a canonical name.
std::vector<uint8_t> MakeSrSdes(uint32_t ssrc, uint32_t rtpStamp, uint32_t packets, uint32_t octets,
                                const std::string& cname);
// Dotted text of a network-order IPv4 address.
std::string Dotted(uint32_t networkOrder);

class RtcpPeer {
public:
    RtcpPeer() = default;
    ~RtcpPeer() { stop(); }
    RtcpPeer(const RtcpPeer&) = delete;
    RtcpPeer& operator=(const RtcpPeer&) = delete;

    // Binds an odd port on 127.0.0.1; rtpPort() is the even one below it.
    bool start();
    void stop();
    uint16_t rtcpPort() const { return m_port; }
    uint16_t rtpPort() const { return uint16_t(m_port - 1); }
    std::vector<RtcpCompound> received();
    // Waits until `count` datagrams came (or the time is up).
    bool waitForCount(size_t count, int timeoutMs = 10000);
    void sendTo(uint16_t port, const std::vector<uint8_t>& datagram);

private:
    void run();

    int m_fd = -1;
    int m_stopFd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;  // guards m_received
    std::condition_variable m_changed;
    std::vector<RtcpCompound> m_received;
};

}  // namespace oxpeer
