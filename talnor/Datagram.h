// Datagram streams: where a client's RTP session receives and sends, its
// fixed SSRC bits and canonical name, and the heartbeat of UDP clients.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace talnor {

class Client;
struct Settings;

inline constexpr int kStreamPayloadType = 100;
inline constexpr int kStreamStampUnitUs = 100;
inline constexpr int kUdpTimeToLive = 11;

// Addresses in network order.
struct DatagramPlan {
    uint32_t receiveAddress = 0;
    uint16_t receivePort = 0; // RTP; RTCP is the next port
    uint32_t sendAddress = 0;
    uint16_t sendPort = 0;
    int timeToLive = 0;
};

DatagramPlan udpPlan(const Settings& s, uint32_t serverAddress, int32_t index);
// Without a cast group: 225.0.c.d of the server a.b.c.d, on the server's
// datagram port + 2 x channel (+ 100 for stream kind 1).
DatagramPlan multicastPlan(const Settings& s, uint32_t serverAddress, uint8_t channel, uint8_t streamKind,
                           bool castGroupSet, uint32_t castGroup, uint16_t castPort);

// The SSRC bits a client fixes: UDP all 32 (index, then the second byte of
// the microseconds), multicast the low byte.
struct SsrcBits {
    uint32_t value = 0;
    uint32_t mask = 0;
};
SsrcBits ssrcBits(bool multicast, int32_t index, uint32_t microseconds);
std::string canonicalName(uint32_t microseconds);

// The heartbeat of a UDP client: sends the 20-byte datagram to the server's
// heartbeat port every period; a server that answered once and then stays
// silent longer than the interval loses the client (state 5, data stop). A
// server that never answers is left alone after 30 s.
class Heartbeat {
public:
    Heartbeat() = default;
    ~Heartbeat() { join(); }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    bool start(Client& client);
    // Ends with the client's data stop; waits for the thread.
    void join();

private:
    std::thread m_thread;
};

// The heartbeat's period and answer wait (3000 and 2000 ms); tests shorten them.
void setHeartbeatTiming(int periodMs, int answerWaitMs);

} // namespace talnor
