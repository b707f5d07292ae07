// A recorder on loopback for tests and for people: it listens on a port,
// reads framed requests (18-byte header plus payload), logs every request and
// answers with well-formed frames, or as a script says: with other fields or
// payloads, after a delay, not at all, with a corrupted checksum, with an
// over-long length, with raw bytes, or by closing the connection.
//
// One thread ("RecorderPeer") serves all connections; the script, the
// request log and the handler are shared with the caller's thread under one
// mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "peers/PeerListener.h"

namespace oxpeer {

using Bytes = std::vector<uint8_t>;

// One request as it arrived.
struct Request {
    int connection = 0;  // 1 for the first accepted connection, and so on
    uint16_t target = 0, com = 0, ident = 0, ack = 0;
    uint32_t lParam = 0, dataLen = 0;
    bool checksumOk = true;
    Bytes payload;
};

// One thing the peer sends (or does) in reply.
struct Reply {
    enum Kind {
        Answer,       // header plus payload, checksum right
        BadChecksum,  // as Answer with the checksum off by one
        OverLong,     // a header whose DataLen is `length`, no payload follows
        Raw,          // the payload bytes as they are
        Close,        // closes the connection once everything before it is sent
        Drop,         // nothing
    };
    Kind kind = Answer;
    int delayMs = 0;  // counted from the arrival of the request
    // -1: the request's value.
    int target = -1, com = -1, ident = -1;
    uint16_t ack = 0;
    uint32_t lParam = 0;
    int64_t length = -1;  // DataLen; -1: the payload's size
    Bytes payload;
};

// Replies for requests with a Target and Com (and Ident, when not -1).
struct Rule {
    uint16_t target = 0, com = 0;
    int ident = -1;
    int times = -1;  // how often the rule applies; -1: always
    std::vector<Reply> replies;
};

class RecorderPeer {
public:
    RecorderPeer();
    ~RecorderPeer();
    RecorderPeer(const RecorderPeer&) = delete;
    RecorderPeer& operator=(const RecorderPeer&) = delete;

    // Listens on 127.0.0.1 (or `address`) at `port` (0: any free port) and
    // starts the thread. False with a reason in lastError() on failure.
    bool start(uint16_t port = 0, const std::string& address = "127.0.0.1");
    void stop();
    uint16_t port() const { return m_listener.port(); }
    const std::string& lastError() const { return m_error; }

    // Script. Rules are tried in the order they were added; a rule whose
    // times are used up is skipped. Without a matching rule the default
    // applies: an empty answer with the request's Target, Com and Ident, or
    // nothing after setSilent(true).
    void addRule(const Rule& rule);
    void clearRules();
    void setSilent(bool silent);
    // The Ack of the default answer (0 unless set).
    void setDefaultAck(uint16_t ack);
    // Reads rules from script text; false with the line in lastError().
    bool loadScript(const std::string& text);
    // A handler for requests, asked before the rules; it returns true when it
    // filled the replies. Later protocol steps plug in here.
    using Handler = std::function<bool(const Request&, std::vector<Reply>&)>;
    void setHandler(Handler handler);
    // Asked for what to send unasked when a connection is accepted (Target,
    // Com and Ident of a reply default to 0 here).
    using ConnectHandler = std::function<void(int connection, std::vector<Reply>&)>;
    void setConnectHandler(ConnectHandler handler);

    // Sends bytes on a connection (0: the newest) without a request.
    void push(const Bytes& bytes, int connection = 0);
    // Closes a connection (0: the newest) at once.
    void closeConnection(int connection = 0);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    // Requests whose replies due so far are all handed to their sockets:
    // the number logged when the peer last had nothing left to write.
    size_t answeredCount() const;
    bool waitForAnswered(size_t count, int timeoutMs) const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(size_t count, int timeoutMs) const;
    int connectionCount() const;
    bool waitForConnections(int count, int timeoutMs) const;
    // Connections accepted so far that are closed again.
    int closedCount() const;
    bool waitForClosed(int count, int timeoutMs) const;

    // Every request is written here as one line, when set.
    void setLog(std::ostream* log);

    // Wire bytes of one frame, as the peer sends it.
    static Bytes frame(uint16_t target, uint16_t com, uint16_t ident, uint16_t ack, uint32_t lParam,
                       const Bytes& payload, int64_t length = -1, bool badChecksum = false);

private:
    struct Connection;
    struct Pending;

    void run();
    void wake();
    void acceptAll();
    bool readFrom(Connection& c);
    void handleRequest(Connection& c, const Request& request);
    void queueReplies(int connection, const Request& request, const std::vector<Reply>& replies);
    bool writeTo(Connection& c);
    void sendDue(int64_t nowMs);
    int64_t nextDueMs() const;
    Connection* find(int id);
    void logRequest(const Request& request);
    void publishAnswered();
    // Waits under the lock until `ready` holds; false on time-out.
    template <typename Ready>
    bool waitUntil(int timeoutMs, Ready ready) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }

    std::string m_error;

    // Only the peer thread touches the connections and the pending sends.
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<Pending> m_pending;
    int m_nextConnection = 1;
    uint64_t m_sequence = 0;

    // Guards everything below; waits use m_changed.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Rule> m_rules;
    bool m_silent = false;
    uint16_t m_defaultAck = 0;
    Handler m_handler;
    ConnectHandler m_connectHandler;
    std::vector<Request> m_requests;
    size_t m_answered = 0;
    int m_accepted = 0;
    int m_closed = 0;
    std::ostream* m_log = nullptr;
    // Sends and closes asked for by the caller's thread: connection, bytes
    // (an empty entry with `close` set closes).
    struct Outside {
        int connection;
        Bytes bytes;
        bool close;
    };
    std::vector<Outside> m_outside;

    // Last, so its thread is joined before the members it serves go.
    PeerListener m_listener;
};

// One number per Target and Com, for switching over requests.
constexpr uint32_t requestCode(uint16_t target, uint16_t com)
{
    return uint32_t{target} << 16 | com;
}

// Parses one reply or rule line of the script language (see main.cpp).
bool parseRuleLine(const std::string& line, Rule& rule, std::string& error);

// The device parameters a recorder greets a new connection with (Target 4
// Com 2, Ident 2, Ack 1): serial number, service mode 0, program version and
// the protocol version text, as a parameter list built here byte by byte.
Reply greeting(const std::string& versionText, const std::string& serialNumber = "KX-4711",
               const std::string& programVersion = "7.2.0");

}  // namespace oxpeer
