// A Zentrix server for tests and by hand, written from the protocol alone:
// the stream side. It listens on the stream port, takes one client at a
// time, sends "DATA" packets (4-byte little-endian length, 4-character tag,
// payload) of an MPEG-4 elementary stream cut at VOP start codes at a chosen
// rate, answers "PING" with "PONG" and logs every packet it receives. Tests
// also send raw bytes: headers split over two writes, unknown tags, absurd
// lengths; the peer can stall or close.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "peers/PeerListener.h"

namespace oxpeer {

class ZentrixServerPeer {
public:
    struct Options {
        std::string streamFile;  // DATA packets from this stream (empty: none sent by itself)
        int intervalMs = 40;     // between DATA packets
        bool loop = true;        // start again at the end of the stream
        bool answerPing = true;
        int closeAfter = -1;     // close the client after this many DATA packets (-1: never)
        int stallAfter = -1;     // stop sending after this many DATA packets (-1: never)
        bool verbose = false;    // log lines to standard output
        bool feed = true;        // send the stream by itself once a client is there
    };

    ZentrixServerPeer() = default;
    ~ZentrixServerPeer() { stop(); }

    bool start(const Options& options, uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_listener.port(); }
    const std::string& error() const { return m_listener.error(); }

    // The stream's frames as sent in DATA packets.
    const std::vector<std::vector<uint8_t>>& frames() const { return m_frames; }
    // Cuts an MPEG-4 elementary stream before each VOP (headers stay with the VOP after them).
    static std::vector<std::vector<uint8_t>> cutAtVops(const std::vector<uint8_t>& data);
    // A packet as the protocol frames it.
    static std::vector<uint8_t> packet(const char tag[4], const std::vector<uint8_t>& payload);

    // A client is connected (waits up to timeoutMs).
    bool waitForClient(int timeoutMs = 10000);
    // Sends bytes to the connected client at once; false without one.
    bool sendRaw(const std::vector<uint8_t>& bytes);
    // Starts or stops the timed DATA feed.
    void setFeeding(bool on) { m_feeding = on; m_listener.wake(); }
    void closeClient();

    // Old servers send their pictures as datagrams from their own address:
    // sends each one to 127.0.0.1:port. False for a datagram over 1024 bytes
    // (the client's buffer; nothing is sent then) or a failed send.
    static bool sendDatagrams(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams);

    int pingsReceived() const { return m_pings.load(); }
    // PONGs whose bytes were handed to the socket.
    int pongsSent() const { return m_pongs.load(); }
    int packetsReceived() const { return m_received.load(); }
    int dataSent() const { return m_dataSent.load(); }
    int clientsAccepted() const { return m_accepted.load(); }
    std::vector<std::string> log() const;

private:
    void serve();
    void note(const std::string& line);
    void handleInput();

    Options m_options;
    PeerListener m_listener;
    std::vector<std::vector<uint8_t>> m_frames;
    mutable std::mutex m_mutex; // the client handle, the log
    int m_client = -1;
    std::vector<uint8_t> m_in;
    std::vector<std::string> m_log;
    std::atomic<bool> m_feeding{true};
    std::atomic<int> m_pings{0};
    std::atomic<int> m_pongs{0};
    std::atomic<int> m_received{0};
    std::atomic<int> m_dataSent{0};
    std::atomic<int> m_accepted{0};
};

} // namespace oxpeer
