// A recorder that streams live GOPs, on top of the recorder session peer:
// from protocol level 20 a live start (Target 2 Com 9 with a parameter list)
// is answered with GOP messages of answer Com 9 (Ack 1, LParam = camera), the
// first at once and then one per GOP duration, from a thread of its own,
// until a live stop (Target 2 Com 3) or the connection ends. Each live
// connection gets a stream of its own, as a camera sends it: the GOPs follow
// each other in a loop from the first, and picture numbers and times count on
// steadily across the loop, one picture interval apart. Each GOP names the
// camera asked for: its index and its name from the session's camera list.
//
// The live state is shared between the peer's thread and the push thread
// under one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "peers/recorder/playback/StreamGops.h"
#include "peers/recorder/session/RecorderSession.h"

namespace oxpeer {

class LiveGops {
public:
    static constexpr int32_t kDefaultIntervalMs = 40;

    // `type` is the GOPs' data type ("MPG2", "MPG4").
    LiveGops(RecorderPeer& peer, RecorderSession& session, std::vector<CutGop> gops, std::string type = "MPG2",
             int32_t intervalMs = kDefaultIntervalMs);
    ~LiveGops();
    LiveGops(const LiveGops&) = delete;
    LiveGops& operator=(const LiveGops&) = delete;

    // GOP messages sent so far, on all connections.
    uint64_t gopsSent() const;
    bool waitForGops(uint64_t count, int timeoutMs) const;
    // Connections the push thread streams to (a live stop ends one).
    size_t liveConnections() const;
    // Where a line "live stream <connection> past its first GOP" goes once
    // the push thread sent a connection's second GOP (none: nowhere).
    void setProgressLog(std::ostream* log);
    // Live starts and stops seen, in order: the camera index, -1 for a stop.
    std::vector<int32_t> liveRequests() const;

    // The GOP message of the n-th GOP of a connection's live stream of a
    // camera (its index, counted from 0; n counted from 0).
    Bytes message(uint64_t n, uint32_t camera) const;

private:
    struct Live {
        uint16_t ident = 0;
        uint32_t camera = 0;
        uint64_t gop = 0;    // the next GOP of this connection's stream
        int64_t nextMs = 0;  // steady clock
    };

    bool handle(const Request& request, std::vector<Reply>& replies);
    void run();
    int64_t gopMs(uint64_t n) const;

    RecorderPeer& m_peer;
    RecorderSession& m_session;
    RecorderPeer::Handler m_next;
    const std::vector<CutGop> m_gops;
    const std::string m_type;
    const int32_t m_intervalMs;
    const int64_t m_startMs;  // local time of the first live picture, ms since 1601
    std::map<uint32_t, std::string> m_cameraNames;  // by camera index, from the session's list

    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    std::map<int, Live> m_live;  // by connection
    uint64_t m_sent = 0;
    std::vector<int32_t> m_requests;
    std::ostream* m_progress = nullptr;
    bool m_stop = false;
    std::thread m_thread;  // last: started once the members above exist
};

}  // namespace oxpeer
