/*
 * Runs a scriptable TCP server that talks framed, optionally AES-encrypted messages to clients and
 * records the traffic for tests to check. One thread in run() polls the sockets, gathers received
 * bytes per connection, and takeFrames() cuts them into messages. Each message is recorded,
 * offered to the handler, then to defaultAnswer(), and the resulting ServerReply steps go through
 * apply() into the connection's output buffer. Calls from other threads touch no socket: they
 * queue a command under m_mutex and wake the loop, which turns it into the same reply steps. Tests
 * follow progress through message lists and counters guarded by that mutex, with m_changed
 * signalling growth.
 */
#include "peers/mgmt-server/MgmtServerPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/data/ByteStream.h"
#include "core/data/Crc.h"

namespace oxpeer {

namespace {

constexpr int kBlock = 16;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds up to whole cipher blocks: 0 stays 0, 1 and 16 give 16, 17 gives (17 + 15) / 16 * 16 =
// 32.
size_t padded(size_t n)
{
    return (n + kBlock - 1) / kBlock * kBlock;
}

// AES-256-ECB over whole blocks, in place.
bool aesEcb(const Key& key, bool encrypt, uint8_t* data, size_t n)
{
    // ECB cannot handle a partial block with padding off, so callers pad first. The key is checked
    // even when there is no data.
    if (key.size() != 32 || n % kBlock != 0)
        return false;
    if (n == 0)
        return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int out = 0;
    // Padding is off because the frame format carries its own length. With it on, decryption would
    // hold back the last block and `out` would come up short of n. Input and output may be the
    // same buffer.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(n)) == 1 && out == static_cast<int>(n);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Takes the four tag bytes from the lowest up, in the same order as tagText().
bool printableTag(uint32_t t)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = static_cast<uint8_t>(t >> (8 * i));
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// Guesses each chunk's type from its bytes, as the format carries none. The order of the tests
// decides ties: four bytes holding "abc" and a NUL print as text, while four zero bytes fail the
// text test and print as the number 0.
void describeChunks(std::ostringstream& out, const std::vector<Chunk>& chunks, int depth)
{
    bool first = true;
    for (const Chunk& c : chunks) {
        out << (first ? "" : " ") << tagText(c.tag) << '=';
        first = false;
        const Bytes& d = c.data;
        std::vector<Chunk> inner;
        // Text must end in NUL and have no control characters before it. Bytes of 0x80 and above
        // pass, so UTF-8 shows as text, and a lone NUL prints as "".
        const bool text = !d.empty() && d.back() == 0 && std::all_of(d.begin(), d.end() - 1, [](uint8_t b) {
            return b >= 0x20 && b != 0x7F;
        });
        if (text) {
            out << '"' << c.text() << '"';
        } else if (d.size() == 4) {
            out << c.u32();
        } else if (d.size() == 8) {
            // The stream is put back to decimal at once, since later numbers and the byte counts
            // share it.
            out << "0x" << std::hex << c.u64() << std::dec;
        } else if (depth < 4 && d.size() >= 8 && parseChunks(d, inner) &&
                   std::all_of(inner.begin(), inner.end(), [](const Chunk& k) { return printableTag(k.tag); })) {
            out << '{';
            describeChunks(out, inner, depth + 1);
            out << '}';
        } else {
            out << '[' << d.size() << " bytes";
            static const char* hex = "0123456789abcdef";
            for (size_t i = 0; i < d.size() && i < 16; ++i)
                out << (i == 0 ? ": " : " ") << hex[d[i] >> 4] << hex[d[i] & 15];
            out << (d.size() > 16 ? " ...]" : "]");
        }
    }
}

} // namespace

// Unprintable bytes become '?', so the result has four characters for any tag, but two different
// tags can give the same text.
std::string tagText(uint32_t t)
{
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(t >> (8 * i));
        s[static_cast<size_t>(i)] = c >= 0x20 && c <= 0x7E ? c : '?';
    }
    return s;
}

uint32_t Chunk::u32() const
{
    ox::ByteReader r(data.data(), data.size());
    return r.u32();
}

uint64_t Chunk::u64() const
{
    ox::ByteReader r(data.data(), data.size());
    return r.u64();
}

// Stops at the first NUL or at the end of the data, so a chunk without a terminator still gives
// its full contents.
std::string Chunk::text() const
{
    size_t n = 0;
    while (n < data.size() && data[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(data.data()), n);
}

// On failure `out` keeps the chunks read before the bad one, which is why callers here clear it
// when they get false.
bool parseChunks(const uint8_t* data, size_t size, std::vector<Chunk>& out)
{
    out.clear();
    ox::ByteReader r(data, size);
    while (!r.atEnd()) {
        const uint32_t t = r.u32();
        const int32_t length = r.i32();
        // The length is compared with what is left before any data is touched: a chunk claiming 4
        // bytes with 3 remaining fails the whole payload.
        if (r.failed() || length < 0 || static_cast<size_t>(length) > r.remaining())
            return false;
        const uint8_t* p = r.span(static_cast<size_t>(length));
        // The data is copied, so the chunks do not depend on the buffer they were parsed from.
        out.push_back(Chunk{t, Bytes(p, p + length)});
    }
    return true;
}

bool parseChunks(const Bytes& payload, std::vector<Chunk>& out)
{
    return parseChunks(payload.data(), payload.size(), out);
}

ChunkWriter& ChunkWriter::u32(uint32_t t, uint32_t value)
{
    ox::ByteWriter w(m_data);
    w.u32(t);
    w.i32(4);
    w.u32(value);
    return *this;
}

ChunkWriter& ChunkWriter::u64(uint32_t t, uint64_t value)
{
    ox::ByteWriter w(m_data);
    w.u32(t);
    w.i32(8);
    w.u64(value);
    return *this;
}

ChunkWriter& ChunkWriter::text(uint32_t t, const std::string& value)
{
    ox::ByteWriter w(m_data);
    w.u32(t);
    // The length counts the terminator: "server" is written with length 7.
    w.i32(static_cast<int32_t>(value.size() + 1));
    w.bytes(value.data(), value.size());
    w.u8(0);
    return *this;
}

ChunkWriter& ChunkWriter::bytes(uint32_t t, const Bytes& value)
{
    ox::ByteWriter w(m_data);
    w.u32(t);
    w.i32(static_cast<int32_t>(value.size()));
    w.bytes(value.data(), value.size());
    return *this;
}

// Looks at the top level only and returns the first match when a tag repeats. The pointer leads
// into `chunks`, so it lasts no longer than the message and its unchanged vector.
const Chunk* Message::find(uint32_t t) const
{
    for (const Chunk& c : chunks)
        if (c.tag == t)
            return &c;
    return nullptr;
}

uint32_t Message::u32(uint32_t t, uint32_t fallback) const
{
    const Chunk* c = find(t);
    // Data that is too short counts as missing and gives the fallback; longer data is accepted and
    // read from its start.
    return c != nullptr && c->data.size() >= 4 ? c->u32() : fallback;
}

uint64_t Message::u64(uint32_t t, uint64_t fallback) const
{
    const Chunk* c = find(t);
    return c != nullptr && c->data.size() >= 8 ? c->u64() : fallback;
}

std::string Message::text(uint32_t t) const
{
    const Chunk* c = find(t);
    return c != nullptr ? c->text() : std::string();
}

// ---- Wire forms

Bytes MgmtServerPeer::plainHeader(int32_t length, int32_t command)
{
    Bytes out;
    ox::ByteWriter w(out);
    w.i32(length);
    w.i32(command);
    return out;
}

Bytes MgmtServerPeer::plainFrame(int32_t command, const Bytes& payload)
{
    Bytes out = plainHeader(static_cast<int32_t>(payload.size()), command);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Encrypts a 16-byte header block followed by the zero-padded payload: 20 payload bytes give 16 +
// 32 = 48 on the wire. The header holds length, command, payload CRC-32 and a CRC-16, with its
// last two bytes zero. Returns an empty result when the key is not 32 bytes.
Bytes MgmtServerPeer::encryptedFrame(const Key& key, int32_t command, const Bytes& payload, Fault fault,
                                     std::optional<int32_t> length)
{
    Bytes out(kBlock + padded(payload.size()), 0);
    ox::ByteWriter h(out.data(), kBlock);
    // A replaced length goes in before the CRC-16 is computed, so the header still passes its
    // check and the receiver gets as far as judging the length.
    h.i32(length ? *length : static_cast<int32_t>(payload.size()));
    h.i32(command);
    // Covers the payload before padding and encryption, so the receiver must decrypt and trim
    // before it compares.
    uint32_t crc32 = CCrc32().compute(payload.data(), payload.size());
    // Spoiled before the header CRC is taken, so the header stays valid and only the payload check
    // fails.
    if (fault == Fault::PayloadCrc)
        crc32 ^= 0x00010000u;
    h.u32(crc32);
    // Covers the first 12 bytes: length, command and CRC-32.
    uint16_t crc16 = CCrc16().compute(out.data(), 12);
    if (fault == Fault::HeaderCrc)
        crc16 ^= 0x0100u;
    h.u16(crc16);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!payload.empty())
        std::memcpy(out.data() + kBlock, payload.data(), payload.size());
    if (!aesEcb(key, true, out.data(), out.size()))
        out.clear();
    return out;
}

std::string MgmtServerPeer::describe(const Message& m)
{
    std::ostringstream out;
    out << '#' << m.connection << (m.outgoing ? " -> " : " <- ") << "cmd " << m.command << " ("
        << (m.encrypted ? "encrypted" : "plain") << ", " << m.payload.size() << " bytes)";
    // Chunks are listed only when the payload parsed as chunks; otherwise the line ends with the
    // byte count.
    if (m.chunksOk && !m.chunks.empty()) {
        out << ' ';
        describeChunks(out, m.chunks, 0);
    }
    return out.str();
}

// ---- The server

struct MgmtServerPeer::Connection {
    int id = 0;
    // -1 marks a closed connection. The object itself stays in m_connections until the end of the
    // current pass of run().
    int fd = -1;
    // Received bytes not yet taken as frames; may end in the middle of one.
    Bytes in;
    Bytes out;
    size_t outOffset = 0; // bytes of `out` already sent
    // Empty means plain frames. One key serves both directions.
    Key key;
    // Set by a Close step; the socket closes once `out` has drained.
    bool closeWhenSent = false;
};

MgmtServerPeer::MgmtServerPeer() = default;

MgmtServerPeer::~MgmtServerPeer()
{
    stop();
}

bool MgmtServerPeer::start(uint16_t port, const std::string& address)
{
    if (!m_listener.start(address, port, 16, "MgmtPeer", [this] { run(); })) {
        m_error = m_listener.error();
        return false;
    }
    return true;
}

void MgmtServerPeer::stop()
{
    // The thread has to end first, because it uses the connections without a lock. The sockets are
    // then closed directly, so closedCount() does not include them.
    m_listener.stop();
    for (auto& c : m_connections)
        if (c->fd >= 0)
            ::close(c->fd);
    m_connections.clear();
}

void MgmtServerPeer::wake()
{
    m_listener.wake();
}

void MgmtServerPeer::setBehaviour(const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_behaviour = behaviour;
}

Behaviour MgmtServerPeer::behaviour() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_behaviour;
}

void MgmtServerPeer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void MgmtServerPeer::setLog(std::ostream* log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log = log;
}

// Takes m_mutex, which is not recursive, so it must not be called with that mutex held. The same
// goes for record() and closeNow().
void MgmtServerPeer::log(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_log != nullptr)
        *m_log << line << std::endl;
}

void MgmtServerPeer::record(const Message& message)
{
    // The line is built before locking, to keep callers from waiting on the formatting.
    const std::string line = describe(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_log != nullptr)
        *m_log << line << std::endl;
    (message.outgoing ? m_sent : m_received).push_back(message);
    m_changed.notify_all();
}

// Returns before anything is sent: the peer thread builds the frame later, in the form the
// connection has by then. Commands run in the order they were pushed, so a setKey() followed by
// sendFrame() gives an encrypted frame.
void MgmtServerPeer::sendFrame(int32_t command, const Bytes& payload, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back({Command::Frame, connection, command, payload});
    }
    wake();
}

void MgmtServerPeer::sendRaw(const Bytes& bytes, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back({Command::Raw, connection, 0, bytes});
    }
    wake();
}

void MgmtServerPeer::setKey(const Key& key, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back({Command::SetKey, connection, 0, key});
    }
    wake();
}

void MgmtServerPeer::closeConnection(int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back({Command::Close, connection, 0, {}});
    }
    wake();
}

std::vector<Message> MgmtServerPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<Message> MgmtServerPeer::sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

// The test covers the whole history, so a message that arrived before the call satisfies it at
// once. Messages are recorded before they are answered, so the reply may not be queued yet when
// this returns.
bool MgmtServerPeer::waitForCommand(int32_t command, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(m_received.begin(), m_received.end(),
                           [&](const Message& m) { return m.command == command; });
    });
}

bool MgmtServerPeer::waitForMessages(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

// Counts frames made by queueFrame(), the hello included; raw bytes are not recorded as messages
// and do not count.
bool MgmtServerPeer::waitForSent(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_sent.size() >= count; });
}

int MgmtServerPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

bool MgmtServerPeer::waitForConnections(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_accepted >= count; });
}

int MgmtServerPeer::closedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

bool MgmtServerPeer::waitForClosed(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed >= count; });
}

int MgmtServerPeer::frameErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameErrors;
}

// Id 0 is resolved here, on the peer thread, when the command runs and not when it was pushed. If
// the newest connection is closed the result is null, even with older ones still open.
MgmtServerPeer::Connection* MgmtServerPeer::find(int id)
{
    if (id == 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_newest;
    }
    for (auto& c : m_connections)
        if (c->id == id && c->fd >= 0)
            return c.get();
    return nullptr;
}

void MgmtServerPeer::run()
{
    std::vector<pollfd> fds;
    while (!m_listener.stopping()) {
        // The list is rebuilt in each pass so that entry i matches m_connections[i - 2], after the
        // listening and the wake descriptors.
        fds.clear();
        fds.push_back({m_listener.listenFd(), POLLIN, 0});
        fds.push_back({m_listener.wakeFd(), POLLIN, 0});
        // POLLOUT is asked for only while bytes are pending; an idle socket is nearly always
        // writable and would make poll return at once, spinning the loop.
        for (auto& c : m_connections)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        // The time-out makes the loop look at stopping() again even without a wake. An interrupted
        // poll carries on; any other failure ends the thread's loop.
        if (::poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            m_listener.drainWake();
        if (fds[0].revents & POLLIN)
            acceptAll();
        // Connections accepted in this pass have no entry in fds yet.
        for (size_t i = 2; i < fds.size(); ++i) {
            Connection& c = *m_connections[i - 2];
            if (c.fd < 0)
                continue;
            // Hang-ups and errors also go through recv, which delivers remaining data first and
            // then the reason for the close.
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !readFrom(c))
                continue;
            if (c.fd >= 0 && !c.out.empty())
                writeTo(c);
        }
        runCommands();
        for (auto& c : m_connections)
            if (c->fd >= 0 && !c->out.empty())
                writeTo(*c);
        // Closed connections are removed only here. Removing them earlier would shift the indexes
        // used above and leave dangling references in the functions still working on them.
        std::erase_if(m_connections, [](const std::unique_ptr<Connection>& c) { return c->fd < 0; });
    }
}

// Takes clients until accept4 fails, so several that are waiting are served in one pass.
void MgmtServerPeer::acceptAll()
{
    for (;;) {
        const int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const int on = 1;
        // Turns off Nagle's algorithm, so small writes are not held back to be merged with later
        // ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Behaviour behaviour;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Ids start at 1, which leaves 0 free to mean the newest connection. A waiting test
            // may wake before the connection is in m_connections, but its commands run later on
            // this same thread and will find it.
            c->id = ++m_accepted;
            m_newest = c->id;
            behaviour = m_behaviour;
            m_changed.notify_all();
        }
        log("#" + std::to_string(c->id) + " connected");
        // Taken before the move; the object is on the heap and stays put when the vector grows.
        Connection& ref = *c;
        m_connections.push_back(std::move(c));
        if (behaviour.sendHello) {
            Bytes pkey(16);
            for (size_t i = 0; i < pkey.size(); ++i)
                pkey[i] = static_cast<uint8_t>(0xA0 + i);
            ChunkWriter hello;
            hello.bytes(tag("PKEY"), pkey)
                .text(tag("CLAS"), behaviour.serverClass)
                .u64(tag("TIME"), behaviour.timeMs != 0 ? behaviour.timeMs : static_cast<uint64_t>(nowMs()));
            // The new connection has no key yet, so the hello goes out as a plain frame.
            queueFrame(ref, 1, hello.data());
        }
        writeTo(ref);
    }
}

void MgmtServerPeer::closeNow(Connection& c, const char* why)
{
    // Makes a second call harmless, so each connection is counted and logged as closed once, even
    // when takeFrames() closed it before readFrom() tries to.
    if (c.fd < 0)
        return;
    ::close(c.fd);
    c.fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closed;
        m_changed.notify_all();
    }
    log("#" + std::to_string(c.id) + " closed: " + why);
}

// Reads until the socket has nothing more, then parses. Returns false once the connection is
// closed, which tells run() to skip it.
bool MgmtServerPeer::readFrom(Connection& c)
{
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            c.in.insert(c.in.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Frames that arrived before the close still count.
        takeFrames(c);
        closeNow(c, got == 0 ? "by the client" : std::strerror(errno));
        return false;
    }
    return takeFrames(c);
}

// Takes every complete frame from `in` and handles each before looking at the next. An incomplete
// frame stays buffered and gives true; false means the connection was closed.
bool MgmtServerPeer::takeFrames(Connection& c)
{
    // The error is counted before the close is, so a test that waits for the close already sees it
    // in frameErrors().
    auto frameError = [&](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_frameErrors;
        }
        log("#" + std::to_string(c.id) + " frame error: " + why);
        closeNow(c, "frame error");
        return false;
    };
    while (c.fd >= 0) {
        Message m;
        m.connection = c.id;
        size_t wire = 0;
        // Checked anew for each frame, because handling the previous one may have set the key:
        // frames that follow a key exchange in the same receive are already read as encrypted.
        if (c.key.empty()) {
            if (c.in.size() < 8)
                return true;
            ox::ByteReader r(c.in.data(), 8);
            const int32_t length = r.i32();
            m.command = r.i32();
            // Rejected before waiting for the payload, so a bad length cannot make the buffer grow
            // without limit.
            if (length < 0 || length > kMaxPayloadBytes)
                return frameError("length " + std::to_string(length));
            // Header plus payload: a length of 5 needs 13 bytes in the buffer.
            wire = 8 + static_cast<size_t>(length);
            if (c.in.size() < wire)
                return true;
            m.payload.assign(c.in.begin() + 8, c.in.begin() + static_cast<std::ptrdiff_t>(wire));
        } else {
            if (c.in.size() < kBlock)
                return true;
            uint8_t head[kBlock];
            // Decrypted in a copy, as the buffer must stay ciphertext in case the payload is
            // incomplete and the header is read again next time. ECB blocks are independent, so
            // the header can be decrypted without the rest.
            std::memcpy(head, c.in.data(), kBlock);
            aesEcb(c.key, false, head, kBlock);
            ox::ByteReader r(head, kBlock);
            const int32_t length = r.i32();
            m.command = r.i32();
            const uint32_t crc32 = r.u32();
            // Checked before the length is used; a header encrypted with another key normally
            // fails here instead of leaving the peer waiting for a meaningless number of bytes.
            if (CCrc16().compute(head, 12) != r.u16())
                return frameError("header CRC-16");
            if (length < 0 || length > kMaxPayloadBytes)
                return frameError("length " + std::to_string(length));
            wire = kBlock + padded(static_cast<size_t>(length));
            if (c.in.size() < wire)
                return true;
            Bytes body(c.in.begin() + kBlock, c.in.begin() + static_cast<std::ptrdiff_t>(wire));
            aesEcb(c.key, false, body.data(), body.size());
            // Drops the padding, which the CRC-32 does not cover: for a length of 20, 32 bytes are
            // decrypted and the last 12 go.
            body.resize(static_cast<size_t>(length));
            if (CCrc32().compute(body.data(), body.size()) != crc32)
                return frameError("payload CRC-32");
            m.payload = std::move(body);
            m.encrypted = true;
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(wire));
        m.chunksOk = parseChunks(m.payload, m.chunks);
        if (!m.chunksOk)
            m.chunks.clear();
        handle(c, m);
    }
    return c.fd >= 0;
}

// Handler and behaviour are copied under the lock and used outside it, so a handler may call the
// public methods that take the mutex.
void MgmtServerPeer::handle(Connection& c, Message& message)
{
    record(message);
    Handler handler;
    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_handler;
        behaviour = m_behaviour;
    }
    ServerReply reply;
    // A handler that returns false may already have added steps; the default answer is then
    // appended after them.
    if (!handler || !handler(message, reply))
        defaultAnswer(message, behaviour, reply);
    apply(c, reply);
}

void MgmtServerPeer::defaultAnswer(const Message& m, const Behaviour& b, ServerReply& reply)
{
    // Shared by commands 2 and 4; "CTIM" is in whole seconds, unlike the milliseconds of the
    // hello's "TIME".
    auto version = [&] {
        ChunkWriter w;
        w.u32(tag("VERS"), 0)
            .u32(tag("CTIM"), static_cast<uint32_t>(nowMs() / 1000))
            .u32(tag("CLID"), b.clientId);
        reply.frame(3, w.data());
    };
    switch (m.command) {
    case 2:
        if (b.answerVersion)
            version();
        break;
    case 4: {
        if (!b.acceptKey)
            break;
        const Chunk* key = m.find(tag("RKEY"));
        if (key == nullptr || key->data.size() != 32) {
            log("#" + std::to_string(m.connection) + " key exchange without a 32-byte RKEY");
            reply.close();
            break;
        }
        // The key step comes before the version frame, and apply() works in order, so that frame
        // is the first one encrypted with the new key.
        reply.setKey(key->data);
        version();
        break;
    }
    case 6:
        if (!b.answerClient)
            break;
        // A missing "INST" and an empty one are treated alike. With no instance id configured, the
        // client gets the "GOOD" answer either way.
        if (m.text(tag("INST")).empty() && !b.instanceId.empty()) {
            reply.frame(18, ChunkWriter().text(tag("INST"), b.instanceId).data());
        } else {
            reply.frame(15, ChunkWriter().u32(tag("GOOD"), 0).data());
        }
        break;
    case 7: {
        if (!b.answerRegistration)
            break;
        // With the default high half, the first id is 0x5EED00000001 and the next 0x5EED00000002.
        // The counter is used only on the peer thread and runs on across connections.
        const uint64_t remoteId = (static_cast<uint64_t>(b.remoteIdHigh) << 32) | m_nextRemoteLow++;
        ChunkWriter regc;
        regc.text(tag("PATH"), "")
            .u32(tag("FLAG"), 0)
            .u64(tag("RGID"), remoteId)
            .u32(tag("CNID"), m.u32(tag("CNID")));
        ChunkWriter w;
        w.u32(tag("RTYP"), m.u32(tag("RTYP"))).nested(tag("REGC"), regc);
        reply.frame(8, w.data());
        break;
    }
    default:
        break;
    }
}

// Appends the frame in the form that the current key calls for; bytes already waiting in `out`
// keep the form they had. The message is recorded on queueing, ahead of the actual send.
void MgmtServerPeer::queueFrame(Connection& c, int32_t command, const Bytes& payload)
{
    Message m;
    m.connection = c.id;
    m.outgoing = true;
    m.command = command;
    m.payload = payload;
    m.encrypted = !c.key.empty();
    m.chunksOk = parseChunks(payload, m.chunks);
    if (!m.chunksOk)
        m.chunks.clear();
    const Bytes wire = m.encrypted ? encryptedFrame(c.key, command, payload) : plainFrame(command, payload);
    c.out.insert(c.out.end(), wire.begin(), wire.end());
    record(m);
}

// Performs the steps in order, without writing to the socket. A Close step only sets a flag, so
// steps after it in the same reply are still queued.
void MgmtServerPeer::apply(Connection& c, const ServerReply& reply)
{
    for (const ServerReply::Step& step : reply.m_steps) {
        switch (step.kind) {
        case ServerReply::Step::Frame:
            queueFrame(c, step.command, step.bytes);
            break;
        case ServerReply::Step::Raw:
            c.out.insert(c.out.end(), step.bytes.begin(), step.bytes.end());
            log("#" + std::to_string(c.id) + " -> " + std::to_string(step.bytes.size()) + " raw bytes");
            break;
        case ServerReply::Step::SetKey:
            c.key = step.bytes;
            log("#" + std::to_string(c.id) + (c.key.empty() ? " plain frames" : " encrypted frames"));
            break;
        case ServerReply::Step::Close:
            c.closeWhenSent = true;
            break;
        }
    }
    // With nothing left to send, no later write would trigger the close, so it happens here.
    if (c.closeWhenSent && c.out.empty())
        closeNow(c, "by the server");
}

void MgmtServerPeer::runCommands()
{
    std::vector<Command> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so the commands run without the lock, which find(), log() and apply() take
        // themselves.
        commands.swap(m_commands);
    }
    for (Command& command : commands) {
        // Looked up for each command, since an earlier one may have closed the connection; what
        // follows for it is then logged and dropped.
        Connection* c = find(command.connection);
        if (c == nullptr) {
            log("no connection " + std::to_string(command.connection) + " for a pushed command");
            continue;
        }
        ServerReply reply;
        switch (command.kind) {
        case Command::Frame:
            reply.frame(command.command, command.bytes);
            break;
        case Command::Raw:
            reply.raw(command.bytes);
            break;
        case Command::SetKey:
            reply.setKey(command.bytes);
            break;
        case Command::Close:
            reply.close();
            break;
        }
        apply(*c, reply);
        // Each push leaves on its own, so a test can split bytes over
        // several receives.
        if (c->fd >= 0)
            writeTo(*c);
    }
}

// Sends what the socket takes now; the rest waits for POLLOUT in run(). Also completes a requested
// close once the buffer is empty. Returns whether the connection is still open.
bool MgmtServerPeer::writeTo(Connection& c)
{
    if (c.fd >= 0 && !sendPending(c.fd, c.out, c.outOffset)) {
        closeNow(c, std::strerror(errno));
        return false;
    }
    if (c.fd >= 0 && c.closeWhenSent && c.out.empty())
        closeNow(c, "by the server");
    return c.fd >= 0;
}

} // namespace oxpeer
