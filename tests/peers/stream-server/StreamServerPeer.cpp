/*
 * A scripted TCP server for tests: the listener's thread accepts clients and gives each connection
 * a thread of its own. That thread copies the current script, reads the first message and uses its
 * length, and in places its command byte, to choose between a short command, a channel query,
 * audio, user commands and a start request. A start request gets the scripted reply and then
 * stream bytes on the same connection, or datagrams sent from the same thread. What clients sent
 * is recorded under m_lock, and m_changed wakes tests that wait for it. Handlers shut their
 * sockets down when done, while stop() joins the threads and closes the descriptors.
 */
#include "peers/stream-server/StreamServerPeer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace oxpeer {
namespace {

constexpr size_t kRequestBytes = 113;
constexpr size_t kShortCommandBytes = 13;
constexpr uint8_t kChannelQueryCommand = 10;
constexpr uint8_t kUserCommand = 11;
constexpr uint32_t kUserCommandMinBytes = 12;  // 11 + one payload byte
constexpr uint32_t kUserCommandMaxBytes = 919; // relay form with 900 payload bytes
constexpr size_t kAudioRequestBytes = 8;
constexpr size_t kRelayStepBytes = 13;
constexpr size_t kRelayAnswerBytes = 128;
constexpr int8_t kKindRelay = 21;
constexpr int8_t kKindTcp = 7;
constexpr int8_t kKindMulticast = 1;
constexpr int8_t kKindUdp = 4;
constexpr uint8_t kRelayTransportMulticast = 0;
constexpr int kPollMs = 20;

uint32_t readLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t readLe16(const uint8_t* p)
{
    // The result is signed: the bytes FF FF give -1.
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

void appendLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t rawAddress(const uint8_t* p)
{
    // Copying without a byte swap keeps network order, the form that Dotted() and s_addr take.
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

bool StreamServerPeer::start(uint16_t port, const std::string& address)
{
    // Cleared before the listener runs, so a connection cannot see a release left from an earlier
    // run. The script and the records are kept.
    m_repliesReleased.store(false);
    m_datagramsReleased.store(false);
    if (!m_listener.start(address.c_str(), port, 16, "StreamPeer", [this] { serve(); }))
        return false;
    // Comes after the listener because the heartbeat port is counted from port(). Failing here is
    // noted in the log but does not stop the server.
    if (!startHeartbeats())
        note("no heartbeat port");
    return true;
}

void StreamServerPeer::stop()
{
    // With the listener stopped first, no new connection can be added after the list is taken
    // below.
    m_listener.stop();
    stopHeartbeats();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_lock);
        // The list is moved out so that the joins can happen without m_lock. Handlers take that
        // lock in note() and when they record, so joining while holding it would leave both sides
        // waiting.
        connections.swap(m_connections);
        for (auto& c : connections) {
            c->closed = true;
            ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    for (auto& c : connections) {
        // The descriptor is closed after its thread has ended; closing it earlier could let the
        // number be reused while the handler still reads or writes on it.
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->fd);
    }
}

void StreamServerPeer::setScript(const StreamServerScript& script)
{
    // The stream is copied once, outside the lock, and then shared. Each connection copies the
    // rest of the script but just a pointer to these bytes. A connection that has already taken
    // its copy keeps the old script and stream.
    auto stream = std::make_shared<const std::vector<uint8_t>>(script.stream);
    std::lock_guard lock(m_lock);
    m_script = script;
    m_script.stream.clear();
    m_stream = std::move(stream);
}

void StreamServerPeer::closeAll()
{
    std::lock_guard lock(m_lock);
    for (auto& c : m_connections) {
        // The exchange makes sure that just one side shuts the socket down, whether this call or
        // the handler's own ending. The entry stays in the list, and stop() joins and closes it
        // later.
        if (!c->closed.exchange(true))
            ::shutdown(c->fd, SHUT_RDWR);
    }
    m_log.push_back("closing every connection");
}

void StreamServerPeer::releaseReplies()
{
    {
        std::lock_guard lock(m_lock);
        // Set under the lock so that a handler cannot test the flag, miss the notification and
        // then go to sleep.
        m_repliesReleased.store(true);
    }
    m_changed.notify_all();
    note("replies released");
}

std::vector<SeenRequest> StreamServerPeer::requests()
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<SeenRelayStep> StreamServerPeer::relaySteps()
{
    std::lock_guard lock(m_lock);
    return m_relaySteps;
}

std::vector<SeenUserCommand> StreamServerPeer::userCommands()
{
    std::lock_guard lock(m_lock);
    return m_userCommands;
}

std::vector<SeenCommand> StreamServerPeer::commands()
{
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::vector<SeenAudioRequest> StreamServerPeer::audioRequests()
{
    std::lock_guard lock(m_lock);
    return m_audioRequests;
}

std::vector<std::string> StreamServerPeer::log()
{
    std::lock_guard lock(m_lock);
    return m_log;
}

size_t StreamServerPeer::connectionsAccepted()
{
    std::lock_guard lock(m_lock);
    return m_accepted;
}

uint64_t StreamServerPeer::streamBytesSent()
{
    std::lock_guard lock(m_lock);
    return m_streamBytes;
}

bool StreamServerPeer::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    // `done` runs with m_lock held, at once and again after a wake, so the records cannot change
    // under it. The result is its last value, false if the time ran out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

void StreamServerPeer::note(const std::string& line)
{
    {
        std::lock_guard lock(m_lock);
        m_log.push_back(line);
    }
    // Each log line also wakes the waiters. Some records are stored without a notification of
    // their own and rely on the note that follows.
    m_changed.notify_all();
    if (m_echo)
        std::cerr << "stream-server: " << line << std::endl;
}

void StreamServerPeer::serve()
{
    while (!m_listener.stopping()) {
        pollfd p[2] = {{m_listener.listenFd(), POLLIN, 0}, {m_listener.wakeFd(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // After a wake the loop goes on to its stopping() test, first taking a connection if one
        // is pending.
        if (p[1].revents)
            m_listener.drainWake();
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Client sockets are non-blocking, so the read and write helpers wait in poll() for at
        // most kPollMs and can check between waits whether the connection has ended.
        const int fd = ::accept4(m_listener.listenFd(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The client may have gone between poll() and accept4(), so failure here just starts
        // another round.
        if (fd < 0)
            continue;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Connection* raw = c.get();
        {
            std::lock_guard lock(m_lock);
            ++m_accepted;
            m_connections.push_back(std::move(c));
            // Starting the thread under the same lock as the insertion means stop() never finds an
            // entry whose thread is not yet set. The raw pointer stays valid when the vector
            // grows, because the vector moves the unique_ptr and not the Connection.
            raw->thread = std::thread([this, raw] { handle(raw); });
        }
        note("accepted a connection from " + Dotted(from.sin_addr.s_addr));
    }
}

bool StreamServerPeer::ended(Connection* c) const
{
    return c->closed.load() || m_listener.stopping();
}

// Returns true only when `length` bytes have arrived. It gives false if the connection has ended,
// the client closed or the socket failed; `out` may then be partly filled.
bool StreamServerPeer::readExact(Connection* c, uint8_t* out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        if (ended(c))
            return false;
        pollfd p{c->fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const ssize_t n = ::recv(c->fd, out + done, length - done, 0);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool StreamServerPeer::writeAll(Connection* c, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // Checked before each attempt, so a client that stops reading cannot hold this thread once
        // the connection is closed here.
        if (ended(c))
            return false;
        const ssize_t n = ::send(c->fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        // A full send buffer is not a failure: the loop waits for room, at most kPollMs at a time,
        // and then tries the same position again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{c->fd, POLLOUT, 0};
            ::poll(&p, 1, kPollMs);
            continue;
        }
        return false;
    }
    return true;
}

// The result tells who ended the connection: true when this side did, through closeAll() or
// stop(), and false when the client closed or the socket failed. Reading is needed for that, as a
// close by the client shows up as a receive of 0 bytes.
bool StreamServerPeer::stall(Connection* c)
{
    // Reads and drops whatever comes until the connection is closed.
    uint8_t sink[256];
    while (!ended(c)) {
        pollfd p{c->fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const ssize_t n = ::recv(c->fd, sink, sizeof sink, 0);
        if (n == 0)
            return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
    }
    return true;
}

void StreamServerPeer::handle(Connection* c)
{
    StreamServerScript script;
    std::shared_ptr<const std::vector<uint8_t>> streamShared;
    {
        std::lock_guard lock(m_lock);
        // The copy is the connection's own, so a later setScript() does not change a reply half
        // way and the code below may alter it without the lock.
        script = m_script;
        streamShared = m_stream;
    }
    static const std::vector<uint8_t> kNoStream;
    const std::vector<uint8_t>& stream = streamShared ? *streamShared : kNoStream;
    // Shuts down but does not close: the descriptor belongs to the Connection until stop(). The
    // exchange skips the shutdown if closeAll() or stop() has already done it.
    auto finish = [&](const std::string& why) {
        note("connection ends: " + why);
        if (!c->closed.exchange(true))
            ::shutdown(c->fd, SHUT_RDWR);
    };
    uint8_t head[4];
    if (!readExact(c, head, 4))
        return finish("closed before a request");
    // The length includes its own four bytes, so a value of 13 means 9 more to read.
    const uint32_t length = readLe32(head);
    if (length == kShortCommandBytes) {
        uint8_t rest[kShortCommandBytes - 4];
        if (!readExact(c, rest, sizeof rest))
            return finish("short command cut off");
        // rest[2] is byte 6 of the whole message, the same byte that serveUserCommands() tests as
        // raw[6].
        if (rest[2] == kUserCommand) {
            // A user command with two payload bytes has the short command's length.
            std::vector<uint8_t> first(head, head + 4);
            first.insert(first.end(), rest, rest + sizeof rest);
            serveUserCommands(c, script, std::move(first));
            return;
        }
        SeenCommand command;
        command.raw.assign(head, head + 4);
        command.raw.insert(command.raw.end(), rest, rest + sizeof rest);
        command.command = rest[2];
        command.first = rest[3];
        command.second = rest[4];
        // Bytes 9 to 12 of the message, kept in the order in which they came.
        std::memcpy(&command.localAddress, rest + 5, 4);
        {
            std::lock_guard lock(m_lock);
            // This record is also what ends a datagram stream: closingCommandSeen() looks for it
            // from the streaming connection's thread.
            m_commands.push_back(command);
            m_changed.notify_all();
        }
        char line[96];
        std::snprintf(line, sizeof line, "short command %d (%d, %d), marker %d", rest[2], rest[3], rest[4], rest[0]);
        note(line);
        return finish("short command taken");
    }
    if (length == kAudioRequestBytes) {
        uint8_t rest[4];
        if (!readExact(c, rest, 4))
            return finish("short audio request");
        // A channel query and an audio request have the same length; byte 6 tells them apart.
        if (rest[2] == kChannelQueryCommand) {
            SeenCommand query;
            query.raw.assign(head, head + 4);
            query.raw.insert(query.raw.end(), rest, rest + 4);
            query.command = rest[2];
            {
                std::lock_guard lock(m_lock);
                m_commands.push_back(query);
                m_changed.notify_all();
            }
            note("channel query");
            if (script.answerChannels) {
                // The answer's length field is 6 and counts itself, followed by 0x0A and the
                // channel count as one byte.
                const uint8_t answer[6] = {6, 0, 0, 0, 0x0A, uint8_t(script.channels)};
                writeAll(c, answer, sizeof answer);
            }
            stall(c);
            return finish("channel query answered");
        }
        SeenAudioRequest a;
        a.raw.assign(head, head + 4);
        a.raw.insert(a.raw.end(), rest, rest + 4);
        {
            std::lock_guard lock(m_lock);
            m_audioRequests.push_back(a);
        }
        char line[96];
        std::snprintf(line, sizeof line, "audio request: marker %d, bytes %d %d, channel %d", rest[0], rest[1], rest[2],
                      rest[3]);
        note(line);
        // blockBytes is the step of the loop and so has to be above zero. With 2500 bytes in
        // blocks of 1000, the last write takes 500.
        for (size_t at = 0; at < script.audio.size(); at += script.blockBytes)
            if (!writeAll(c, script.audio.data() + at, std::min(script.blockBytes, script.audio.size() - at)))
                return finish("audio send failed");
        stall(c);
        return finish("audio connection done");
    }
    // The start request's 113 lies inside the range 12 to 919, so it is excluded by name. A first
    // message of 113 bytes is therefore read as a start request, whatever its command byte.
    if (length >= kUserCommandMinBytes && length <= kUserCommandMaxBytes && length != kRequestBytes) {
        std::vector<uint8_t> first(length);
        std::memcpy(first.data(), head, 4);
        if (!readExact(c, first.data() + 4, length - 4))
            return finish("user command cut off");
        serveUserCommands(c, script, std::move(first));
        return;
    }
    if (length != kRequestBytes) {
        char line[64];
        std::snprintf(line, sizeof line, "bad request length %u", length);
        note(line);
        return finish("bad request");
    }
    std::vector<uint8_t> raw(kRequestBytes);
    std::memcpy(raw.data(), head, 4);
    if (!readExact(c, raw.data() + 4, kRequestBytes - 4))
        return finish("short request");
    SeenRequest r;
    r.raw = raw;
    r.length = length;
    r.marker = raw[4];
    r.streamKind = raw[5];
    r.protocolCode = raw[6];
    r.channel = raw[7];
    r.clientIndex = raw[8];
    // The offsets add up to the full request: the address fills bytes 9 to 12, the first user
    // field 13 to 60 with its length at 61, the second 63 to 110 with its length at 111, which
    // ends at 113.
    r.localAddress = rawAddress(raw.data() + 9);
    r.user1.assign(raw.begin() + 13, raw.begin() + 61);
    r.user1Length = readLe16(raw.data() + 61);
    r.user2.assign(raw.begin() + 63, raw.begin() + 111);
    r.user2Length = readLe16(raw.data() + 111);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    ::getpeername(c->fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // Taken from the socket and not from the request's own address field. Unicast datagrams are
    // sent here.
    r.peerAddress = peer.sin_addr.s_addr;
    {
        std::lock_guard lock(m_lock);
        // Recorded before a reply goes out, so a test can look at the request while the reply is
        // held. The note below wakes the waiters.
        m_requests.push_back(r);
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "start request: marker %s, kind %d, code %d, channel %d, index %d, local %s (peer %s)",
                  r.marker == '<' ? "ok" : "BAD", r.streamKind, r.protocolCode, r.channel, r.clientIndex,
                  Dotted(r.localAddress).c_str(), Dotted(r.peerAddress).c_str());
    note(line);
    // The release wakes the wait at once; an end is seen within kPollMs.
    if (script.holdReply) {
        std::unique_lock lock(m_lock);
        while (!m_repliesReleased.load() && !ended(c))
            m_changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    // The special cases come in a fixed order: a stall wins over garbage, and garbage replaces the
    // normal reply entirely.
    if (script.stallBeforeReply) {
        stall(c);
        return finish("stalled before the reply");
    }
    if (!script.garbage.empty()) {
        writeAll(c, script.garbage.data(), script.garbage.size());
        note("sent garbage instead of a reply");
        if (script.stallAfterStream)
            stall(c);
        return finish("garbage sent");
    }
    const std::vector<uint8_t>& h = script.header;
    // A negative value means the header's real size. Other values are sent as given, so a script
    // can announce a length that does not match the header. One byte goes on the wire.
    const int32_t headerLengthField = script.headerLengthField >= 0 ? script.headerLengthField : int32_t(h.size());
    size_t from = 0; // the stream's bytes sent with the reply
    if (script.relay) {
        const uint8_t relayReply[8] = {8, 0, 0, 0, uint8_t(kKindRelay), 0, 0, 0};
        if (!writeAll(c, relayReply, sizeof relayReply))
            return finish("relay reply failed");
        uint8_t step[kRelayStepBytes];
        // The relay exchange has three parts in strict order: this side's 8-byte reply, the
        // client's 13-byte step, then the 128-byte answer.
        if (!readExact(c, step, sizeof step))
            return finish("no relay step");
        // The step holds a little-endian length, two addresses in network order at 4 and 8, and
        // the transport in its last byte.
        SeenRelayStep s{readLe32(step), rawAddress(step + 4), rawAddress(step + 8), step[12]};
        {
            std::lock_guard lock(m_lock);
            m_relaySteps.push_back(s);
        }
        note("relay step: length " + std::to_string(s.length) + ", device " + Dotted(s.device) + ", second relay " +
             Dotted(s.secondRelay) + ", transport " + std::to_string(s.transport));
        const bool multicast = s.transport == kRelayTransportMulticast;
        std::vector<uint8_t> answer;
        appendLe32(answer, uint32_t(script.relayAnswerLength));
        answer.push_back(uint8_t(kKindTcp));
        answer.push_back(uint8_t(script.relayResult));
        answer.push_back(0);
        answer.push_back(uint8_t(headerLengthField));
        answer.insert(answer.end(), h.begin(), h.end());
        // Brings the answer to exactly 128 bytes. A 40-byte header makes 48, followed by 80 zeros;
        // a header of more than 120 bytes would be cut.
        answer.resize(kRelayAnswerBytes, 0);
        if (!writeAll(c, answer.data(), answer.size()))
            return finish("relay answer failed");
        if (multicast && script.relayResult == 0) {
            script.stream = stream; // the datagram sender reads it from the script
            streamDatagrams(c, script, r, true);
            return finish("multicast stream done");
        }
    } else {
        std::vector<uint8_t> reply;
        // By default the length covers the 8 fixed bytes and the header, so a 40-byte header gives
        // 48. Stream bytes that are added below are not counted in it.
        appendLe32(reply, script.lengthField >= 0 ? uint32_t(script.lengthField) : uint32_t(8 + h.size()));
        reply.push_back(uint8_t(script.kind));
        reply.push_back(uint8_t(script.result));
        reply.push_back(0);
        reply.push_back(uint8_t(headerLengthField));
        reply.insert(reply.end(), h.begin(), h.end());
        size_t streamAt = 0;
        if (script.streamWithReply && !stream.empty()) {
            // Puts the first block into the same buffer as the reply, so a client may receive both
            // in one read and has to separate them by the length.
            streamAt = std::min(script.blockBytes, stream.size());
            reply.insert(reply.end(), stream.begin(), stream.begin() + long(streamAt));
        }
        if (script.splitReply) {
            // The first write ends after the length and the kind, so the result byte comes with
            // the second one. The reply has at least 8 bytes, so something is always left for it.
            if (!writeAll(c, reply.data(), 5))
                return finish("reply failed");
            // The rest comes in a later segment.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (!writeAll(c, reply.data() + 5, reply.size() - 5))
                return finish("reply failed");
        } else if (!writeAll(c, reply.data(), reply.size())) {
            return finish("reply failed");
        }
        note("reply: kind " + std::to_string(script.kind) + ", result " + std::to_string(script.result) +
             ", header " + std::to_string(h.size()) + " bytes" + (script.splitReply ? " in two writes" : ""));
        {
            // Counted after the write succeeded, so bytes of a failed reply do not appear in
            // streamBytesSent().
            std::lock_guard lock(m_lock);
            m_streamBytes += streamAt;
        }
        if ((script.kind == kKindUdp || script.kind == kKindMulticast) && script.result == 0) {
            script.stream = stream; // the datagram sender reads it from the script
            streamDatagrams(c, script, r, script.kind == kKindMulticast);
            return finish("datagram stream done");
        }
        // Only a TCP reply with result 0 goes on to the stream loop; refusals and other kinds end
        // here, after a stall if the script asks for one.
        if (script.kind != kKindTcp || script.result != 0) {
            if (script.stallAfterStream)
                stall(c);
            return finish("reply sent");
        }
        // The loop below continues after the block that went out with the reply, so no byte is
        // sent twice.
        from = streamAt;
    }
    for (size_t at = from; at < stream.size(); at += script.blockBytes) {
        const size_t n = std::min(script.blockBytes, stream.size() - at);
        if (!writeAll(c, stream.data() + at, n))
            return finish("stream send failed");
        {
            std::lock_guard lock(m_lock);
            m_streamBytes += n;
        }
        // Wakes waiters after each block, which lets a test act in the middle of the stream, for
        // example by closing the connection after a certain number of bytes.
        m_changed.notify_all();
    }
    note("stream sent: " + std::to_string(stream.size() - from) + " bytes");
    // When stall() returns false the client left first; otherwise the connection was ended from
    // this side, and the last line logs that.
    if (script.stallAfterStream && !stall(c))
        return finish("the client closed");
    finish(script.stallAfterStream ? "closed by the test" : "stream done");
}

} // namespace oxpeer

namespace oxpeer {

// `raw` must hold the complete first command with its length field, because handle() has already
// read it from the socket. Later commands are read here, one after the other on the same
// connection.
void StreamServerPeer::serveUserCommands(Connection* c, const StreamServerScript& script, std::vector<uint8_t> raw)
{
    auto finish = [&](const std::string& why) {
        note("connection ends: " + why);
        if (!c->closed.exchange(true))
            ::shutdown(c->fd, SHUT_RDWR);
    };
    size_t connection = 0;
    {
        std::lock_guard lock(m_lock);
        // Numbers start at 1 and are stored with each command, so a test can tell whether two
        // commands shared a connection.
        connection = ++m_userConnections;
    }
    // User commands until the connection ends; each gets the script's replies.
    for (;;) {
        // Both indexes exist: the callers pass at least 12 bytes, and the length test below
        // demands the same of later commands.
        if (raw[4] != '<' || raw[6] != kUserCommand)
            return finish("not a user command");
        {
            std::lock_guard lock(m_lock);
            // Stored before the replies are written, so a client that has its reply can rely on
            // the command being recorded.
            m_userCommands.push_back({raw, connection});
            m_changed.notify_all();
        }
        note("user command of " + std::to_string(raw.size()) + " bytes on connection " + std::to_string(connection));
        // Each command gets the whole list in order; an empty list sends nothing and goes straight
        // on to the next command.
        for (const auto& reply : script.userReplies)
            if (!writeAll(c, reply.data(), reply.size()))
                return finish("user reply failed");
        uint8_t head[4];
        if (!readExact(c, head, 4))
            return finish("user connection closed");
        const uint32_t size = readLe32(head);
        // Unlike the first message, a length of 113 is accepted here, since this connection is
        // already known to carry user commands. The upper limit also bounds the buffer that is
        // sized from the client's number.
        if (size < kUserCommandMinBytes || size > kUserCommandMaxBytes)
            return finish("bad user command length");
        raw.assign(size, 0);
        std::memcpy(raw.data(), head, 4);
        if (!readExact(c, raw.data() + 4, size - 4))
            return finish("user command cut off");
    }
}

} // namespace oxpeer
