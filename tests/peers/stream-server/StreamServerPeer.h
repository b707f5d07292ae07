// A stream server on loopback for tests and for people. It takes a client's
// 113-byte start request (or the 8-byte audio request of a second
// connection), checks and logs it, answers as its script says and streams a
// Morvik-format stream over the same TCP connection:
//
//   start request  -> reply {length, kind, result, 0, header length, header}
//                     kind 7 with result 0: the stream follows in blocks
//   with a relay   -> reply kind 21; the 13-byte relay step is read and
//                     answered with 128 bytes {128, 7, result, 0, header
//                     length, header}; the stream follows
//   audio request  -> the script's audio bytes follow in blocks
//   kind 4 or 1    -> after the reply the stream goes as RTP (payload type
//                     100) with RTCP sender reports: kind 4 to the client's
//                     address at clientDatagramBase + 2 x index, kind 1 (or
//                     a relay step with transport 0) to 225.0.c.d of the
//                     peer's address c.d at base + 10 + 2 x channel (+ 100
//                     for stream kind 1), sent on the loopback interface;
//                     the client's RTCP is read at base + 11 + 2 x index
//   heartbeat      -> 20-byte datagrams at base + 8, recorded and answered
//                     (answers can be switched off)
//   short command  -> recorded; the connection closes
//   channel query  -> recorded and answered {6, 0x0A, channels}
//   user command   -> recorded, the script's user replies sent; the
//                     connection stays for more user commands (a 13-byte
//                     one is told from a short command by its command 11)
//   sendMessage    -> a '<' or 'A' block to a client's message port
//
// After the stream the connection closes or stalls (stays open until
// closeAll() or stop()). The script can split the reply over two writes,
// send the first stream bytes in the reply's write, change the length and
// header-length fields, or send garbage instead of a reply.
//
// Written from the wire formats alone; it shares no code with the client.
// One accepting thread ("StreamPeer") and one thread per connection; the
// script, the logs and the connection list are shared under one mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/PeerListener.h"
#include "peers/stream-server/RtcpPeer.h"

namespace oxpeer {

struct StreamServerScript {
    int8_t kind = 7;
    int8_t result = 0;
    std::vector<uint8_t> header;   // the stream header of the reply
    int32_t headerLengthField = -1; // -1: the header's size
    int64_t lengthField = -1;       // -1: 8 + the header's size
    bool splitReply = false;        // the reply in two writes, 5 bytes first
    bool streamWithReply = false;   // the first stream block in the reply's write
    std::vector<uint8_t> stream;    // the stream after the reply (kind 7)
    size_t blockBytes = 4096;
    bool stallAfterStream = true;   // else the connection closes after the stream (or reply)
    bool stallBeforeReply = false;  // take the request, answer nothing
    bool holdReply = false;         // answer only after releaseReplies()
    bool relay = false;             // kind 21 first, then the relay answer
    int8_t relayResult = 0;
    int32_t relayAnswerLength = 128;
    std::vector<uint8_t> garbage;   // sent instead of a reply when not empty
    std::vector<uint8_t> audio;     // sent on a connection that asks for audio
    int8_t channels = 16;           // the answer to a channel query
    bool answerChannels = true;     // else the query connection closes unanswered
    std::vector<std::vector<uint8_t>> userReplies; // sent after each user command, on its connection
    // Datagram streams (kinds 4 and 1).
    uint16_t clientDatagramBase = 5060; // kind 4: RTP to this + 2 x the client's index
    bool holdDatagrams = false;         // send only after releaseDatagrams()
    bool repeatDatagrams = false;       // send the stream again until the client's closing command
    size_t datagramPayloadBytes = 1024;
    uint16_t firstSequence = 1000;
    uint32_t ssrc = 0x5EE4D001;
};

struct SeenHeartbeat {
    std::vector<uint8_t> raw;
    uint32_t from = 0; // network order
    bool answered = false;
};

// An RTCP datagram the client sent to the peer's datagram port.
struct SeenRtcp {
    uint16_t port = 0;
    RtcpCompound compound;
};

// A start request as the peer read it.
struct SeenRequest {
    uint32_t length = 0;
    uint8_t marker = 0;
    uint8_t streamKind = 0;
    uint8_t protocolCode = 0;
    uint8_t channel = 0;
    uint8_t clientIndex = 0;
    uint32_t localAddress = 0; // network byte order, as sent
    std::vector<uint8_t> user1; // 48 bytes
    int16_t user1Length = 0;
    std::vector<uint8_t> user2;
    int16_t user2Length = 0;
    uint32_t peerAddress = 0; // the connection's remote address, network order
    std::vector<uint8_t> raw;
};

struct SeenRelayStep {
    uint32_t length = 0;
    uint32_t device = 0;      // network byte order
    uint32_t secondRelay = 0; // network byte order
    uint8_t transport = 0;
};

// A user command (command 11), direct or relay form, as read.
struct SeenUserCommand {
    std::vector<uint8_t> raw;
    size_t connection = 0; // the number of the connection it came on (from 1)
};
// A 13-byte short command or the 8-byte channel query (command 10).
struct SeenCommand {
    uint8_t command = 0;
    uint8_t first = 0;
    uint8_t second = 0;
    uint32_t localAddress = 0; // network byte order, as sent
    std::vector<uint8_t> raw;
};
struct SeenAudioRequest {
    std::vector<uint8_t> raw; // 8 bytes
};

class StreamServerPeer {
public:
    StreamServerPeer() = default;
    ~StreamServerPeer() { stop(); }
    StreamServerPeer(const StreamServerPeer&) = delete;
    StreamServerPeer& operator=(const StreamServerPeer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port).
    bool start(uint16_t port = 0, const std::string& address = "127.0.0.1");
    void stop();
    uint16_t port() const { return m_listener.port(); }
    void setScript(const StreamServerScript& script);
    // Closes every open connection (the server ends its streams).
    void closeAll();
    // Lets held replies go (script.holdReply).
    void releaseReplies();
    // Holds the replies of later requests again until the next release.
    void holdReplies() { m_repliesReleased.store(false); }
    // Lets held datagram streams go (script.holdDatagrams).
    void releaseDatagrams();
    // Heartbeats are answered (the default) or not.
    void answerHeartbeats(bool on) { m_answerHeartbeats.store(on); }
    // Sends one block to a client's message port on 127.0.0.1 and waits until
    // the client closes the connection; false when it could not be sent.
    bool sendMessage(uint16_t port, const std::vector<uint8_t>& block);

    std::vector<SeenRequest> requests();
    std::vector<SeenRelayStep> relaySteps();
    std::vector<SeenAudioRequest> audioRequests();
    std::vector<SeenCommand> commands();
    std::vector<SeenUserCommand> userCommands();
    std::vector<SeenHeartbeat> heartbeats();
    std::vector<SeenRtcp> rtcpReceived();
    // RTP packets and RTCP reports sent so far.
    uint64_t rtpPacketsSent();
    uint64_t rtcpReportsSent();
    std::vector<std::string> log();
    size_t connectionsAccepted();
    // Bytes of stream sent on all connections so far.
    uint64_t streamBytesSent();
    // Waits until `done` holds under the peer's lock (or the time is up).
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
    // Also writes each log line to standard error.
    void echoLog(bool on) { m_echo = on; }

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> closed{false};
    };

    void serve();
    void handle(Connection* c);
    void note(const std::string& line);
    // Blocking helpers that watch the peer's stop and close requests.
    bool readExact(Connection* c, uint8_t* out, size_t length);
    bool writeAll(Connection* c, const uint8_t* data, size_t length);
    bool stall(Connection* c);
    bool ended(Connection* c) const;
    void serveUserCommands(Connection* c, const StreamServerScript& script, std::vector<uint8_t> first);
    void streamDatagrams(Connection* c, const StreamServerScript& script, const SeenRequest& r, bool multicast);
    bool closingCommandSeen(const SeenRequest& r, size_t after);
    bool startHeartbeats();
    void stopHeartbeats();
    void serveHeartbeats();

    PeerListener m_listener;
    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    StreamServerScript m_script; // its stream is in m_stream
    // The script's stream, shared by the connections rather than copied into
    // each (a copy of a long stream costs the sender more than sending it).
    std::shared_ptr<const std::vector<uint8_t>> m_stream;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<SeenRequest> m_requests;
    std::vector<SeenRelayStep> m_relaySteps;
    std::vector<SeenAudioRequest> m_audioRequests;
    std::vector<SeenCommand> m_commands;
    std::vector<SeenUserCommand> m_userCommands;
    size_t m_userConnections = 0;
    std::vector<std::string> m_log;
    uint64_t m_streamBytes = 0;
    size_t m_accepted = 0;
    std::atomic<bool> m_repliesReleased{false};
    std::atomic<bool> m_datagramsReleased{false};
    std::atomic<bool> m_answerHeartbeats{true};
    std::vector<SeenHeartbeat> m_heartbeats;
    std::vector<SeenRtcp> m_rtcp;
    uint64_t m_rtpPackets = 0;
    uint64_t m_rtcpReports = 0;
    int m_heartbeatFd = -1;
    int m_heartbeatWake = -1;
    std::thread m_heartbeatThread;
    std::atomic<bool> m_echo{false};
};

} // namespace oxpeer
