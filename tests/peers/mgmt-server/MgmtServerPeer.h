// A management server on loopback for tests and for people. It accepts
// clients, speaks plain and AES-256-ECB encrypted frames, logs every message
// in both directions and answers the start of the client's conversation:
//
//   accept            -> 1 hello {"PKEY", "CLAS" "server", "TIME" u64 ms}
//   2 {"VERS"}        -> 3 {"VERS" 0, "CTIM", "CLID"}
//   4 {"RKEY" 32 B}   -> the key is set for both directions, then 3 (encrypted)
//   6 without "INST"  -> 18 {"INST" instance id}
//   6 with "INST"     -> 15 {"GOOD" 0}
//   7 {"CNID", "RTYP"} -> 8 {"RTYP", "REGC" {"PATH" "", "FLAG" 0, "RGID", "CNID"}}
//   anything else     -> logged only
//
// Each answer can be switched off (Behaviour), and a handler sees every
// message first and may answer in its place: frames, raw bytes, a key
// change or a close, in order. Tests can also push frames or raw bytes and
// close connections from their own thread.
//
// One thread ("MgmtPeer") serves all connections. The behaviour, handler,
// message logs and counters are shared with the caller's thread under one
// mutex; the handler runs on the peer thread without that mutex held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/ByteStream.h"
#include "peers/PeerListener.h"

namespace oxpeer {

using Bytes = std::vector<uint8_t>;
using Key = std::vector<uint8_t>; // 32 bytes, or empty for plain frames

constexpr uint32_t tag(const char (&s)[5])
{
    return ox::fourCC(s);
}
std::string tagText(uint32_t tag);

// One tagged chunk {u32 tag, i32 length, data}.
struct Chunk {
    uint32_t tag = 0;
    Bytes data;

    uint32_t u32() const;
    uint64_t u64() const;
    // The text up to its NUL.
    std::string text() const;
};

// Splits a payload into chunks; false when a length does not fit.
bool parseChunks(const uint8_t* data, size_t size, std::vector<Chunk>& out);
bool parseChunks(const Bytes& payload, std::vector<Chunk>& out);

// Builds a payload of chunks.
class ChunkWriter {
public:
    ChunkWriter& u32(uint32_t t, uint32_t value);
    ChunkWriter& u64(uint32_t t, uint64_t value);
    // The text and its NUL.
    ChunkWriter& text(uint32_t t, const std::string& value);
    ChunkWriter& bytes(uint32_t t, const Bytes& value);
    ChunkWriter& nested(uint32_t t, const ChunkWriter& inner) { return bytes(t, inner.data()); }
    const Bytes& data() const { return m_data; }

private:
    Bytes m_data;
};

// One frame as it was received or sent.
struct Message {
    int connection = 0; // 1 for the first accepted connection, and so on
    bool outgoing = false;
    int32_t command = 0;
    bool encrypted = false;
    Bytes payload;
    std::vector<Chunk> chunks; // empty when the payload is not made of chunks
    bool chunksOk = false;

    const Chunk* find(uint32_t t) const;
    uint32_t u32(uint32_t t, uint32_t fallback = 0) const;
    uint64_t u64(uint32_t t, uint64_t fallback = 0) const;
    std::string text(uint32_t t) const;
    bool has(uint32_t t) const { return find(t) != nullptr; }
};

// What a handler does in answer to one message, in order.
class ServerReply {
public:
    // A frame in the connection's current form (encrypted once keyed).
    void frame(int32_t command, const Bytes& payload) { m_steps.push_back({Step::Frame, command, payload}); }
    void raw(const Bytes& bytes) { m_steps.push_back({Step::Raw, 0, bytes}); }
    // Both directions use the key from the next step on; empty: plain.
    void setKey(const Key& key) { m_steps.push_back({Step::SetKey, 0, key}); }
    // Closes the connection once everything before it is sent.
    void close() { m_steps.push_back({Step::Close, 0, {}}); }
    bool empty() const { return m_steps.empty(); }

private:
    friend class MgmtServerPeer;
    struct Step {
        enum Kind { Frame, Raw, SetKey, Close } kind;
        int32_t command;
        Bytes bytes;
    };
    std::vector<Step> m_steps;
};

struct Behaviour {
    bool sendHello = true;
    bool answerVersion = true;      // command 2
    bool acceptKey = true;          // command 4
    bool answerClient = true;       // command 6
    bool answerRegistration = true; // command 7
    std::string serverClass = "server";
    uint64_t timeMs = 0; // "TIME" of the hello; 0: now
    uint32_t clientId = 0x4711;
    std::string instanceId = "MGMT-PEER-0001";
    uint32_t remoteIdHigh = 0x5EED; // high half of the remote ids handed out
};

class MgmtServerPeer {
public:
    static constexpr int32_t kMaxPayloadBytes = 16 * 1024 * 1024;

    MgmtServerPeer();
    ~MgmtServerPeer();
    MgmtServerPeer(const MgmtServerPeer&) = delete;
    MgmtServerPeer& operator=(const MgmtServerPeer&) = delete;

    // Listens on `address` at `port` (0: any free port) and starts the
    // thread. False with a reason in lastError() on failure.
    bool start(uint16_t port = 0, const std::string& address = "127.0.0.1");
    void stop();
    uint16_t port() const { return m_listener.port(); }
    const std::string& lastError() const { return m_error; }

    void setBehaviour(const Behaviour& behaviour);
    Behaviour behaviour() const;
    // Sees every received message first; returns true when it answered
    // (the default answer is then skipped).
    using Handler = std::function<bool(const Message&, ServerReply&)>;
    void setHandler(Handler handler);
    // Every message and connection event is written here as one line.
    void setLog(std::ostream* log);

    // From any thread; connection 0 means the newest one.
    void sendFrame(int32_t command, const Bytes& payload, int connection = 0);
    void sendRaw(const Bytes& bytes, int connection = 0);
    void setKey(const Key& key, int connection = 0);
    void closeConnection(int connection = 0);

    std::vector<Message> received() const;
    std::vector<Message> sent() const;
    // Waits until a message with this command has arrived (counting from the
    // first message); false on time-out.
    bool waitForCommand(int32_t command, int timeoutMs = 5000) const;
    bool waitForMessages(size_t count, int timeoutMs = 5000) const;
    // Waits until `count` frames have left the peer.
    bool waitForSent(size_t count, int timeoutMs = 5000) const;
    int connectionCount() const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;
    // Connections accepted so far that are closed again (by either side).
    int closedCount() const;
    bool waitForClosed(int count, int timeoutMs = 5000) const;
    // Frames from clients that failed a check or had a bad length.
    int frameErrors() const;

    // Wire bytes of frames, as the peer sends them.
    static Bytes plainFrame(int32_t command, const Bytes& payload);
    // A plain header with any length, and no payload.
    static Bytes plainHeader(int32_t length, int32_t command);
    enum class Fault { None, HeaderCrc, PayloadCrc };
    // `length`, when given, replaces the payload's size in the header.
    static Bytes encryptedFrame(const Key& key, int32_t command, const Bytes& payload, Fault fault = Fault::None,
                                std::optional<int32_t> length = std::nullopt);
    // The one-line form of a message in the log.
    static std::string describe(const Message& message);

private:
    struct Connection;
    struct Command {
        enum Kind { Frame, Raw, SetKey, Close } kind;
        int connection;
        int32_t command;
        Bytes bytes;
    };

    void run();
    void wake();
    void acceptAll();
    bool readFrom(Connection& c);
    bool takeFrames(Connection& c);
    void handle(Connection& c, Message& message);
    void defaultAnswer(const Message& message, const Behaviour& behaviour, ServerReply& reply);
    void apply(Connection& c, const ServerReply& reply);
    void queueFrame(Connection& c, int32_t command, const Bytes& payload);
    bool writeTo(Connection& c);
    void runCommands();
    void closeNow(Connection& c, const char* why);
    Connection* find(int id);
    void log(const std::string& line);
    void record(const Message& message);

    std::string m_error;

    // Only the peer thread touches the connections.
    std::vector<std::unique_ptr<Connection>> m_connections;
    uint64_t m_nextRemoteLow = 1;

    // Guards everything below; waits use m_changed.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Behaviour m_behaviour;
    Handler m_handler;
    std::ostream* m_log = nullptr;
    std::vector<Message> m_received;
    std::vector<Message> m_sent;
    std::vector<Command> m_commands;
    int m_accepted = 0;
    int m_newest = 0;
    int m_closed = 0;
    int m_frameErrors = 0;

    // Last, so its thread is joined before the members it serves go.
    PeerListener m_listener;
};

} // namespace oxpeer
