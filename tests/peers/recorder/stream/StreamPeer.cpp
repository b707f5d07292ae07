/*
 * Serves numbered test frames to loopback clients from one thread that polls the wake descriptor,
 * the listening socket and all connections in turn. Incoming bytes gather per connection until a
 * request is complete; its answer, and frames while streaming, are appended to an output buffer
 * that is written as the socket takes it. Calls from other threads touch only state under the
 * mutex: they leave ids to close and read counters the loop publishes once per round. The payload
 * bytes follow from connection id and sequence number, so a receiver can check a frame without a
 * copy of it.
 */
#include "peers/recorder/stream/StreamPeer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/data/ByteStream.h"
#include "peers/recorder/PeerWire.h"

namespace oxpeer {

namespace {
constexpr size_t kHeaderSize = wire::kHeaderSize;
// Requests longer than this close the connection.
constexpr uint32_t kMaxRequestLength = 1u << 20;
// Frames are made while less than this is waiting to be written.
constexpr size_t kRefillBelow = 256 * 1024;

// Gives the pattern offset, 0 to 255: id 1 with sequence 2 gives 131 + 14 = 145, and id 2 with
// sequence 0 gives 262 & 0xFF = 6. Wrapping of the 32-bit product does no harm, as 256 divides
// 2^32.
uint8_t patternStart(uint32_t id, uint32_t sequence)
{
    return static_cast<uint8_t>(id * 131u + sequence * 7u);
}

// 0, 1, ..., 255 repeated: the bytes from offset k are (k + i) & 0xFF.
const std::vector<uint8_t>& pattern()
{
    static const std::vector<uint8_t> bytes = [] {
        // A frame reads up to index start + size, at most 255 + kMaxFrameBytes, so the 512 spare
        // bytes keep the largest frame inside the table.
        std::vector<uint8_t> b(StreamPeer::kMaxFrameBytes + 512);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i);
        return b;
    }();
    return bytes;
}

// The resize may move the buffer, so payload must not point into out. It may be null when length
// is 0.
void appendFrame(std::vector<uint8_t>& out, uint16_t target, uint16_t com, uint16_t ident, uint16_t ack,
                 uint32_t lParam, const uint8_t* payload, uint32_t length)
{
    size_t at = out.size();
    out.resize(at + kHeaderSize + length);
    wire::writeHeader(out.data() + at, wire::makeHeader(target, com, ident, ack, lParam, length));
    if (length)
        std::memcpy(out.data() + at + kHeaderSize, payload, length);
}

// Measures the calling thread, so it has to be called on the peer thread itself.
int64_t currentThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
}

// Has no destructor that closes fd: closeNow() or stop() must do it before the object goes.
struct StreamPeer::Connection {
    int fd = -1;
    int id = 0;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    // Bytes of out before this offset are done with; it never may pass out.size(), or outLeft()
    // would wrap.
    size_t outOffset = 0;
    bool streaming = false;
    uint64_t framesLeft = 0;  // 0 with streaming: no end
    uint32_t frameBytes = kDefaultFrameBytes;
    // Counts on across stream requests, since handle() does not reset it.
    uint32_t nextSequence = 0;
    uint64_t written = 0;
    uint64_t frames = 0;
    bool closed = false;

    size_t outLeft() const { return out.size() - outOffset; }
};

StreamPeer::StreamPeer() = default;

StreamPeer::~StreamPeer()
{
    stop();
}

void StreamPeer::setVersionText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = text;
}

std::vector<uint8_t> StreamPeer::request(uint16_t target, uint16_t com, uint16_t ident, uint32_t lParam,
                                         const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    appendFrame(out, target, com, ident, 0, lParam, payload.data(), static_cast<uint32_t>(payload.size()));
    return out;
}

std::vector<uint8_t> StreamPeer::framePayload(uint32_t id, uint32_t sequence, uint32_t size)
{
    size = std::clamp(size, kMinFrameBytes, kMaxFrameBytes);
    std::vector<uint8_t> out(size);
    ox::ByteWriter head(out.data(), 8);
    head.u32(id);
    head.u32(sequence);
    // The pattern starts at payload offset 0 although the two numbers cover the first 8 bytes: for
    // id 1, sequence 2 the byte at offset 8 is 145 + 8 = 153.
    std::memcpy(out.data() + 8, pattern().data() + patternStart(id, sequence) + 8, size - 8);
    return out;
}

bool StreamPeer::isFramePayload(const uint8_t* data, size_t size, uint32_t id, uint32_t sequence)
{
    // Unlike framePayload(), a size out of range is refused here, not clamped.
    if (!data || size < kMinFrameBytes || size > kMaxFrameBytes)
        return false;
    ox::ByteReader head(data, 8);
    // The reads depend on || going left to right: the id comes first, then the sequence number.
    if (head.u32() != id || head.u32() != sequence)
        return false;
    return std::memcmp(data + 8, pattern().data() + patternStart(id, sequence) + 8, size - 8) == 0;
}

bool StreamPeer::start(uint16_t port)
{
    // Builds the table before the thread exists, so that the first frame does not wait for it.
    pattern();
    if (!m_listener.start("127.0.0.1", port, 64, "StreamPeer", [this] { run(); })) {
        m_error = m_listener.error();
        return false;
    }
    return true;
}

void StreamPeer::stop()
{
    // The thread must have ended before the connections are touched, because no lock guards them.
    // Counters are kept and can still be read afterwards.
    m_listener.stop();
    for (auto& c : m_connections)
        if (c->fd >= 0)
            ::close(c->fd);
    m_connections.clear();
}

void StreamPeer::wake()
{
    m_listener.wake();
}

int StreamPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

bool StreamPeer::waitForConnections(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts connections ever accepted, so closed ones still count. The condition is tested before
    // waiting, so an earlier accept is not missed.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_accepted >= count; });
}

bool StreamPeer::waitForFrames(int id, uint64_t frames, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // An id without counters yet is no error: the wait goes on until it appears or the time
        // runs out.
        auto it = m_counters.find(id);
        return it != m_counters.end() && it->second.framesSent >= frames;
    });
}

StreamPeer::Counters StreamPeer::counters(int id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_counters.find(id);
    return it == m_counters.end() ? Counters{} : it->second;
}

uint64_t StreamPeer::totalBytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t total = 0;
    for (const auto& [id, c] : m_counters)
        total += c.bytesSent;
    return total;
}

// Only queues the id and returns, perhaps before the socket is closed. An id that matches no open
// connection has no effect.
void StreamPeer::closeConnection(int id)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_toClose.push_back(id);
    }
    wake();
}

void StreamPeer::closeNow(Connection& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    // Keeps stop() from closing the descriptor again. The object stays in the list until the end
    // of the round, so positions in it hold.
    c.fd = -1;
    c.closed = true;
}

void StreamPeer::run()
{
    while (!m_listener.stopping()) {
        std::vector<pollfd> fds;
        fds.push_back({m_listener.wakeFd(), POLLIN, 0});
        fds.push_back({m_listener.listenFd(), POLLIN, 0});
        for (auto& c : m_connections) {
            // POLLOUT is asked for only with something to send; an idle socket is nearly always
            // writable and would make poll() return at once, over and over.
            bool wantsWrite = c->outLeft() > 0 || c->streaming;
            fds.push_back({c->fd, static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), 0});
        }
        int ready = ::poll(fds.data(), fds.size(), 200);
        m_cpuNs.store(currentThreadCpuNs(), std::memory_order_relaxed);
        // After EINTR the round goes on harmlessly, as revents are still the zeros set above.
        if (ready < 0 && errno != EINTR)
            break;
        if (m_listener.stopping())
            break;
        if (fds[0].revents) {
            // Drained before the ids are taken: an id queued after the swap then brings a wake of
            // its own. In the other order that wake could be swallowed and the id left waiting.
            m_listener.drainWake();
            std::vector<int> toClose;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                toClose.swap(m_toClose);
            }
            for (int id : toClose)
                for (auto& c : m_connections)
                    if (c->id == id && !c->closed)
                        closeNow(*c);
        }
        if (fds[1].revents & POLLIN)
            acceptAll();
        // Entry i belongs to connection i - 2. Connections just accepted sit at the end of the
        // list without an entry, and get their turn next round.
        for (size_t i = 2; i < fds.size(); ++i) {
            Connection& c = *m_connections[i - 2];
            if (c.closed)
                continue;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(c)) {
                closeNow(c);
                continue;
            }
            // Answers queued by readFrom() just now are tried at once, without waiting for another
            // poll().
            if ((fds[i].revents & POLLOUT) || c.outLeft()) {
                refill(c);
                if (!writeTo(c))
                    closeNow(c);
            }
        }
        bool changed = false;
        {
            // Must come before the erase below, or a closed connection's last counts and its
            // closed flag would be lost.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& c : m_connections) {
                Counters& counters = m_counters[c->id];
                if (counters.bytesSent != c->written || counters.framesSent != c->frames || c->closed)
                    changed = true;
                counters.bytesSent = c->written;
                counters.framesSent = c->frames;
                counters.closed = c->closed;
            }
            if (changed)
                m_changed.notify_all();
        }
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                            m_connections.end());
    }
}

void StreamPeer::acceptAll()
{
    for (;;) {
        // Takes all waiting connections in one go; the listening socket has to be non-blocking, or
        // the last call would hold up the thread.
        int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = m_nextId++;
        // The announcement: device parameter 4, the protocol version text.
        std::string version;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            version = m_version;
        }
        wire::ListWriter list;
        list.addText(4, version);
        appendFrame(c->out, 4, 2, 2, 1, 0, list.bytes().data(), static_cast<uint32_t>(list.bytes().size()));
        if (!writeTo(*c)) {
            ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counters are stored under the same lock as the raised count, so a caller woken by
        // waitForConnections() finds them. The move comes after the last use of c.
        m_counters[c->id] = Counters{c->written, 0, false};
        m_connections.push_back(std::move(c));
        ++m_accepted;
        m_changed.notify_all();
    }
}

bool StreamPeer::readFrom(Connection& c)
{
    uint8_t chunk[16384];
    for (;;) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        c.in.insert(c.in.end(), chunk, chunk + n);
    }
    size_t used = 0;
    while (c.in.size() - used >= kHeaderSize) {
        wire::Header header;
        // The length is checked before the payload has arrived, so an oversized request ends the
        // connection instead of filling the buffer.
        if (!wire::readHeader(c.in.data() + used, header) || header.dataLen > kMaxRequestLength)
            return false;
        uint32_t length = header.dataLen;
        if (c.in.size() - used - kHeaderSize < length)
            break;
        handle(c, header.target, header.com, header.ident, header.lParam,
               c.in.data() + used + kHeaderSize, length);
        used += kHeaderSize + length;
    }
    // Handled requests are removed in one step; the start of an incomplete one moves to the front
    // for the next read.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(used));
    return true;
}

void StreamPeer::handle(Connection& c, uint16_t target, uint16_t com, uint16_t ident, uint32_t lParam,
                        const uint8_t* payload, uint32_t length)
{
    // The answer goes behind frames already queued. After the answer to a stop no frame follows
    // until a new stream request.
    appendFrame(c.out, target, com, ident, 1, 0, nullptr, 0);
    if (target != kStreamTarget)
        return;
    if (com == kStreamCom) {
        c.streaming = true;
        // A request in mid-stream replaces the count and size left from the one before.
        c.framesLeft = lParam;
        c.frameBytes = kDefaultFrameBytes;
        if (length >= 4)
            c.frameBytes = std::clamp(ox::ByteReader(payload, 4).u32(), kMinFrameBytes, kMaxFrameBytes);
    } else if (com == kStopCom) {
        c.streaming = false;
    }
}

void StreamPeer::refill(Connection& c)
{
    // The limit is tested before each frame, so the buffer can pass it by nearly one frame: a
    // single 1 MiB frame already fills it beyond 256 KiB.
    while (c.streaming && c.outLeft() < kRefillBelow) {
        size_t at = c.out.size();
        c.out.resize(at + kHeaderSize + c.frameBytes);
        // Taken after the resize, which may have moved the buffer.
        uint8_t* frame = c.out.data() + at;
        wire::writeHeader(frame, wire::makeHeader(kFrameTarget, kFrameCom, 0, 1, c.nextSequence, c.frameBytes));
        ox::ByteWriter head(frame + kHeaderSize, 8);
        head.u32(static_cast<uint32_t>(c.id));
        head.u32(c.nextSequence);
        std::memcpy(frame + kHeaderSize + 8, pattern().data() + patternStart(c.id, c.nextSequence) + 8,
                    c.frameBytes - 8);
        ++c.nextSequence;
        ++c.frames;
        // With 3 frames asked for, the count goes 2, 1, 0 and the third frame ends the stream. A
        // count of 0 is not decremented, so an endless stream stays endless.
        if (c.framesLeft && --c.framesLeft == 0)
            c.streaming = false;
    }
}

bool StreamPeer::writeTo(Connection& c)
{
    return sendPending(c.fd, c.out, c.outOffset, &c.written);
}

}  // namespace oxpeer
