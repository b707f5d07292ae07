// A recorder on loopback that streams: on every new connection it announces
// its protocol version (Target 4 Com 2, Ack 1, Ident 2, parameter 4 with the
// version text), answers every request with an empty frame of the same
// Target, Com and Ident (Ack 1), and after a stream request sends numbered
// frames as fast as the connection takes them, on as many connections as
// clients open.
//
//   stream request: Target 5 Com 1, LParam = frames (0: no end), optional
//                   payload u32 = payload bytes per frame (default 4096)
//   stop request:   Target 5 Com 2
//   frame:          Target 2 Com 4, Ack 1, LParam = sequence number, payload:
//                   u32 connection id, u32 sequence number, then the byte
//                   (connection id * 131 + sequence * 7 + offset) & 0xFF at
//                   every further offset
//
// One thread ("StreamPeer") serves all connections; counters and requests
// from the caller's thread are exchanged under one mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/PeerListener.h"

namespace oxpeer {

class StreamPeer {
public:
    static constexpr uint16_t kStreamTarget = 5, kStreamCom = 1, kStopCom = 2;
    static constexpr uint16_t kFrameTarget = 2, kFrameCom = 4;
    static constexpr uint32_t kDefaultFrameBytes = 4096;
    static constexpr uint32_t kMinFrameBytes = 8;
    static constexpr uint32_t kMaxFrameBytes = 1u << 20;

    struct Counters {
        uint64_t bytesSent = 0;   // every byte written, the announcement included
        uint64_t framesSent = 0;  // frames queued completely
        bool closed = false;
    };

    StreamPeer();
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    // The version text announced on connections accepted from now on
    // ("3.17.0", "MPG1.0.24").
    void setVersionText(const std::string& text);
    // Listens on 127.0.0.1 at `port` (0: any free port); false with a
    // reason in lastError() on failure.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return m_listener.port(); }
    const std::string& lastError() const { return m_error; }

    int connectionCount() const;
    bool waitForConnections(int count, int timeoutMs) const;
    // Waits until connection `id` has queued `frames` frames completely.
    bool waitForFrames(int id, uint64_t frames, int timeoutMs) const;
    Counters counters(int id) const;
    uint64_t totalBytesSent() const;
    // Closes connection `id` (1 = first accepted) at once.
    void closeConnection(int id);
    // Processor time the peer thread has used so far.
    int64_t threadCpuNs() const { return m_cpuNs.load(std::memory_order_relaxed); }

    // Wire bytes of a request, as a client sends it.
    static std::vector<uint8_t> request(uint16_t target, uint16_t com, uint16_t ident, uint32_t lParam,
                                        const std::vector<uint8_t>& payload = {});
    // The payload of frame `sequence` on connection `id`.
    static std::vector<uint8_t> framePayload(uint32_t id, uint32_t sequence, uint32_t size);
    // True when `data` is the payload of frame `sequence` on connection `id`.
    static bool isFramePayload(const uint8_t* data, size_t size, uint32_t id, uint32_t sequence);

private:
    struct Connection;

    void run();
    void wake();
    void acceptAll();
    bool readFrom(Connection& c);
    void handle(Connection& c, uint16_t target, uint16_t com, uint16_t ident, uint32_t lParam,
                const uint8_t* payload, uint32_t length);
    void refill(Connection& c);
    bool writeTo(Connection& c);
    void closeNow(Connection& c);

    std::string m_error;
    std::atomic<int64_t> m_cpuNs{0};

    // Only the peer thread touches the connections.
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_nextId = 1;

    // Guards everything below; waits use m_changed.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<int, Counters> m_counters;
    int m_accepted = 0;
    std::vector<int> m_toClose;
    std::string m_version = "3.17.0";

    // Last, so its thread is joined before the members it serves go.
    PeerListener m_listener;
};

}  // namespace oxpeer
