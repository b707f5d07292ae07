/*
 * Runs a scripted TCP server on one thread, so that a client can be tested against chosen answers,
 * delays, damaged frames and closes. Each round of run() polls the sockets, cuts received bytes
 * into requests and takes replies from the handler, the rules or the default answer. Replies wait
 * in m_pending until they are due, move to a connection's output buffer and are sent from there.
 * Callers share rules, settings, the request log, counters and the m_outside queue with that
 * thread under m_mutex. Connections and pending replies have no lock, so stop() must end the
 * thread before it clears them. The last part turns script lines into rules and builds a greeting
 * reply.
 */
#include "peers/recorder/RecorderPeer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "peers/recorder/PeerWire.h"

namespace oxpeer {

namespace {
// Requests longer than this are not read; the connection is closed.
constexpr uint32_t kMaxRequestLength = 64u << 20;
// Default DataLen of an over-long answer: one byte above what clients accept.
constexpr int64_t kOverLongDefault = (int64_t{64} << 20) + 1;

// Uses the steady clock, so setting the system time cannot shift due times. The result is cut to
// whole milliseconds, which queueReplies() allows for.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// `max` counts bytes, not characters: 0A FF 01 with max 2 gives "0A FF ...".
std::string hexOf(const Bytes& bytes, size_t max)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size() && i < max; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        if (i)
            out += ' ';
        out += two;
    }
    if (bytes.size() > max)
        out += " ...";
    return out;
}
}

// A closed connection has fd -1 and stays in m_connections until the end of the round, because
// run() pairs poll slots with connections by index.
struct RecorderPeer::Connection {
    int fd = -1;
    int id = 0;
    Bytes in;
    Bytes out;
    // Bytes of `out` before this offset are already sent; outLeft() counts the rest.
    size_t outOffset = 0;
    // Set by a Close reply. Replies that fall due later are dropped, and run() closes the socket
    // once the output is empty.
    bool closeWhenSent = false;
    bool closed = false;

    size_t outLeft() const { return out.size() - outOffset; }
};

// Names its connection by id instead of by pointer, because the connection may be gone when the
// reply falls due.
struct RecorderPeer::Pending {
    int64_t dueMs;
    // Keeps replies with the same due time in the order they were queued.
    uint64_t sequence;
    int connection;
    Bytes bytes;
    bool close;
};

RecorderPeer::RecorderPeer() = default;

RecorderPeer::~RecorderPeer()
{
    stop();
}

// A negative `length` puts the payload's real size in DataLen. Any other value is written as given
// while the payload goes out unchanged, so a script can claim more or fewer bytes than it sends.
Bytes RecorderPeer::frame(uint16_t target, uint16_t com, uint16_t ident, uint16_t ack, uint32_t lParam,
                          const Bytes& payload, int64_t length, bool badChecksum)
{
    Bytes out(wire::kHeaderSize);
    wire::writeHeader(out.data(), wire::makeHeader(target, com, ident, ack, lParam,
                                                   static_cast<uint32_t>(length < 0 ? int64_t(payload.size()) : length)));
    // One more than the right sum can never match it: a sum of 0x0123 goes out as 24 01 instead of
    // 23 01.
    if (badChecksum) {
        uint16_t sum = static_cast<uint16_t>(out[16] | (out[17] << 8));
        ++sum;
        out[16] = static_cast<uint8_t>(sum);
        out[17] = static_cast<uint8_t>(sum >> 8);
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool RecorderPeer::start(uint16_t port, const std::string& address)
{
    if (!m_listener.start(address, port, 16, "RecorderPeer", [this] { run(); })) {
        m_error = m_listener.error();
        return false;
    }
    return true;
}

void RecorderPeer::stop()
{
    // Has to come first: run() uses the connections and pending replies without a lock. Rules,
    // logged requests and counters are kept, and the closes below do not add to m_closed.
    m_listener.stop();
    for (auto& c : m_connections)
        if (c->fd >= 0)
            ::close(c->fd);
    m_connections.clear();
    m_pending.clear();
}

void RecorderPeer::wake()
{
    m_listener.wake();
}

// ---- script and log, shared with the caller ----

void RecorderPeer::addRule(const Rule& rule)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Order matters: handleRequest() takes the first rule that matches, so a later rule for the
    // same command is reached when the earlier ones are used up.
    m_rules.push_back(rule);
}

void RecorderPeer::clearRules()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
}

void RecorderPeer::setSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void RecorderPeer::setDefaultAck(uint16_t ack)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultAck = ack;
}

void RecorderPeer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void RecorderPeer::setConnectHandler(ConnectHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectHandler = std::move(handler);
}

void RecorderPeer::setLog(std::ostream* log)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // logRequest() writes to the stream under the same mutex, so once this returns the previous
    // stream is no longer written to. The new one must live until it is replaced or the peer has
    // stopped.
    m_log = log;
}

// Takes a script whole or not at all: rules gather in a local list and join m_rules after the last
// line has parsed. They are added behind the rules already there.
bool RecorderPeer::loadScript(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<Rule> rules;
    // -1 means that no "default" line was seen and m_silent stays as it is; with several such
    // lines the last one counts.
    int silent = -1;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, so the number in an error matches the text.
        ++number;
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first))
            continue;
        if (first == "default") {
            std::string mode;
            words >> mode;
            if (mode != "answer" && mode != "silent") {
                m_error = "line " + std::to_string(number) + ": default answer|silent";
                return false;
            }
            silent = mode == "silent";
            continue;
        }
        Rule rule;
        std::string error;
        if (!parseRuleLine(line, rule, error)) {
            m_error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
        rules.push_back(rule);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.insert(m_rules.end(), rules.begin(), rules.end());
    if (silent >= 0)
        m_silent = silent == 1;
    return true;
}

std::vector<Request> RecorderPeer::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t RecorderPeer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

size_t RecorderPeer::answeredCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answered;
}

bool RecorderPeer::waitForAnswered(size_t count, int timeoutMs) const
{
    // m_answered is moved by publishAnswered(), so this also waits until replies that are due have
    // left the output buffers.
    return waitUntil(timeoutMs, [&] { return m_answered >= count; });
}

bool RecorderPeer::waitForRequests(size_t count, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] { return m_requests.size() >= count; });
}

int RecorderPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
}

bool RecorderPeer::waitForConnections(int count, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] { return m_accepted >= count; });
}

int RecorderPeer::closedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

bool RecorderPeer::waitForClosed(int count, int timeoutMs) const
{
    return waitUntil(timeoutMs, [&] { return m_closed >= count; });
}

void RecorderPeer::push(const Bytes& bytes, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // run() resolves the id through find(), where 0 stands for the newest open connection. The
        // wake comes after the lock is released, as the woken thread needs the same mutex.
        m_outside.push_back({connection, bytes, false});
    }
    wake();
}

void RecorderPeer::closeConnection(int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closes at once, unlike a Close reply: output not yet sent is discarded.
        m_outside.push_back({connection, {}, true});
    }
    wake();
}

// ---- the peer thread ----

RecorderPeer::Connection* RecorderPeer::find(int id)
{
    // Stays null for a nonzero id that is not found, so the caller gets either the exact
    // connection or nothing. Ids rise with each accept, so for id 0 the highest open one is the
    // newest.
    Connection* newest = nullptr;
    for (auto& c : m_connections) {
        if (c->closed)
            continue;
        if (c->id == id)
            return c.get();
        if (id == 0 && (!newest || c->id > newest->id))
            newest = c.get();
    }
    return newest;
}

// Gives -1 when nothing waits. It looks at every entry because queueReplies() appends behind the
// part that sendDue() last sorted.
int64_t RecorderPeer::nextDueMs() const
{
    int64_t due = -1;
    for (const Pending& p : m_pending)
        if (due < 0 || p.dueMs < due)
            due = p.dueMs;
    return due;
}

// Raises m_answered to the number of logged requests once no reply is overdue and no open
// connection has output left. A reply whose delay is still running does not hold the count back,
// and a request that gets no reply counts as well. Requests are logged on this same thread, so
// none can slip in between the checks and the count.
void RecorderPeer::publishAnswered()
{
    const int64_t due = nextDueMs();
    if (due >= 0 && due <= nowMs())
        return;
    for (const auto& c : m_connections)
        if (!c->closed && c->outLeft())
            return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_answered != m_requests.size()) {
        m_answered = m_requests.size();
        m_changed.notify_all();
    }
}

void RecorderPeer::run()
{
    while (!m_listener.stopping()) {
        // Rebuilt every round: slot 0 is the wake descriptor, slot 1 the listener, and slot i + 2
        // belongs to m_connections[i]. POLLOUT is asked for just while output is left, since an
        // idle socket is nearly always writable and poll would return at once.
        std::vector<pollfd> fds;
        fds.push_back({m_listener.wakeFd(), POLLIN, 0});
        fds.push_back({m_listener.listenFd(), POLLIN, 0});
        for (auto& c : m_connections)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->outLeft() ? POLLOUT : 0)), 0});
        int timeout = -1;
        int64_t due = nextDueMs();
        // An overdue reply gives 0 and the wait is capped at one second; a reply due in 2500 ms is
        // reached in waits of about 1000, 1000 and 500 ms.
        if (due >= 0)
            timeout = static_cast<int>(std::clamp<int64_t>(due - nowMs(), 0, 1000));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (m_listener.stopping())
            break;

        if (fds[0].revents) {
            // Drained before the queue is taken: a push that arrives after the swap then leaves a
            // fresh wake for the next round. The other way round, its wake could be swallowed and
            // the bytes left lying.
            m_listener.drainWake();
            std::vector<Outside> outside;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                outside.swap(m_outside);
            }
            for (Outside& o : outside) {
                Connection* c = find(o.connection);
                if (!c)
                    continue;
                if (o.close) {
                    ::close(c->fd);
                    c->fd = -1;
                    c->closed = true;
                } else {
                    c->out.insert(c->out.end(), o.bytes.begin(), o.bytes.end());
                }
            }
        }
        if (fds[1].revents & POLLIN)
            acceptAll();
        // Covers the connections that were polled. Those just accepted sit at the end without a
        // slot and are read from the next round on, and nothing is erased before this loop is
        // done, so i - 2 stays right.
        for (size_t i = 2; i < fds.size(); ++i) {
            Connection& c = *m_connections[i - 2];
            // A hang-up or an error also goes through readFrom(), so that data which arrived
            // before it is still handled.
            if (!c.closed && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !readFrom(c)) {
                ::close(c.fd);
                c.fd = -1;
                c.closed = true;
            }
        }
        // Runs after reading and before writing, so a reply without delay can leave in the round
        // that read its request.
        sendDue(nowMs());
        for (auto& c : m_connections) {
            if (c->closed)
                continue;
            // The write comes first, so a connection marked closeWhenSent can send its last bytes
            // and close in one pass.
            if ((c->outLeft() && !writeTo(*c)) || (c->closeWhenSent && !c->outLeft())) {
                ::close(c->fd);
                c->fd = -1;
                c->closed = true;
            }
        }
        publishAnswered();
        size_t before = m_connections.size();
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                            m_connections.end());
        // Counted after the sockets are closed, so whoever returns from waitForClosed() can rely
        // on the close having been made.
        if (size_t gone = before - m_connections.size()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed += static_cast<int>(gone);
            m_changed.notify_all();
        }
    }
}

void RecorderPeer::acceptAll()
{
    for (;;) {
        // Non-blocking is required: readFrom() reads until EAGAIN, and a blocking socket would
        // hold up every other connection there.
        int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Sends small replies at once instead of letting TCP hold them back to join them with
        // later data.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->id = m_nextConnection++;
        int id = c->id;
        m_connections.push_back(std::move(c));
        ConnectHandler greet;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_accepted;
            // Copied under the lock and called without it, because a handler that calls back into
            // a locking method such as addRule() would otherwise deadlock.
            greet = m_connectHandler;
            m_changed.notify_all();
        }
        if (greet) {
            std::vector<Reply> replies;
            greet(id, replies);
            // There is no request to answer here, so replies that leave target, com or ident
            // negative take them from this blank one.
            Request none;
            none.connection = id;
            queueReplies(id, none, replies);
        }
    }
}

// Returns false when the connection has to be closed. An incomplete request stays in c.in until
// more bytes come.
bool RecorderPeer::readFrom(Connection& c)
{
    uint8_t chunk[65536];
    // Requests that came with the close are still handled.
    bool open = true;
    for (;;) {
        ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            open = false;
            break;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            open = false;
            break;
        }
        c.in.insert(c.in.end(), chunk, chunk + n);
    }
    // Cut the bytes into requests; the used ones go at the end.
    constexpr size_t kHeaderSize = wire::kHeaderSize;
    size_t used = 0;
    // With 40 bytes waiting and a DataLen of 10, the first request uses 18 + 10 = 28; the 12 left
    // are less than a header and wait for the next call.
    while (c.in.size() - used >= kHeaderSize) {
        const uint8_t* head = c.in.data() + used;
        wire::Header header;
        bool ok = wire::readHeader(head, header);
        Request r;
        r.connection = c.id;
        r.target = header.target;
        r.com = header.com;
        r.ident = header.ident;
        r.ack = header.ack;
        r.lParam = header.lParam;
        r.dataLen = header.dataLen;
        r.checksumOk = ok;
        // The request is logged with checksumOk false, but no reply is queued and the connection
        // stays open.
        if (!ok) {
            // As a recorder does: the garbled header and what came with it go.
            logRequest(r);
            used = c.in.size();
            break;
        }
        // Checked before waiting for the payload, so a huge DataLen is refused from its header
        // alone instead of filling c.in.
        if (r.dataLen > kMaxRequestLength) {
            logRequest(r);
            return false;
        }
        // The loop condition guarantees a whole header here, so the subtraction cannot wrap.
        // Nothing is logged yet; the header is read again when more bytes arrive.
        if (c.in.size() - used - kHeaderSize < r.dataLen)
            break;
        r.payload.assign(head + kHeaderSize, head + kHeaderSize + r.dataLen);
        used += kHeaderSize + r.dataLen;
        handleRequest(c, r);
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(used));
    return open;
}

// Takes m_mutex itself, so callers must not hold it. The notify wakes the waitFor calls, whose
// conditions depend on m_requests.
void RecorderPeer::logRequest(const Request& r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(r);
    if (m_log) {
        *m_log << "conn " << r.connection << ": T(" << r.target << ") Cmd(" << r.com << ") Id(" << r.ident
               << ") Ak(" << r.ack << ") Par(" << r.lParam << ") Len(" << r.dataLen << ")"
               << (r.checksumOk ? "" : " CHECKSUM ERROR");
        if (!r.payload.empty())
            *m_log << " [" << hexOf(r.payload, 32) << "]";
        *m_log << std::endl;
    }
    m_changed.notify_all();
}

void RecorderPeer::handleRequest(Connection& c, const Request& r)
{
    std::vector<Reply> replies;
    bool silent;
    uint16_t defaultAck;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        silent = m_silent;
        defaultAck = m_defaultAck;
        handler = m_handler;
    }
    // The handler goes first and runs without the lock. Returning true with no replies leaves the
    // request unanswered, as neither the rules nor the default are then tried.
    bool handled = handler && handler(r, replies);
    if (!handled) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative ident matches any request and a negative times never runs out. With times=2
        // the count goes 2, 1, 0, and the third request falls through to the next matching rule.
        for (Rule& rule : m_rules) {
            if (rule.target != r.target || rule.com != r.com || (rule.ident >= 0 && rule.ident != r.ident) ||
                rule.times == 0)
                continue;
            if (rule.times > 0)
                --rule.times;
            replies = rule.replies;
            handled = true;
            break;
        }
    }
    if (!handled && !silent) {
        replies.push_back(Reply{});
        replies.back().ack = defaultAck;
    }
    // Log after the rule is chosen, so a test that saw the request also sees
    // its replies under way.
    logRequest(r);
    queueReplies(c.id, r, replies);
}

void RecorderPeer::queueReplies(int connection, const Request& r, const std::vector<Reply>& replies)
{
    // Delays add up along the list: 100, 0 and 50 ms give due times of 101, 101 and 152 ms from
    // now.
    int64_t due = nowMs();
    for (const Reply& reply : replies) {
        // The clock counts whole milliseconds: one more makes a delay never
        // come early.
        if (reply.delayMs > 0)
            due += reply.delayMs + 1;
        // A negative field means "as in the request"; 0 is a real value and is sent.
        uint16_t target = static_cast<uint16_t>(reply.target >= 0 ? reply.target : r.target);
        uint16_t com = static_cast<uint16_t>(reply.com >= 0 ? reply.com : r.com);
        uint16_t ident = static_cast<uint16_t>(reply.ident >= 0 ? reply.ident : r.ident);
        Pending p{due, m_sequence++, connection, {}, false};
        switch (reply.kind) {
        case Reply::Answer:
        case Reply::BadChecksum:
            p.bytes = frame(target, com, ident, reply.ack, reply.lParam, reply.payload, reply.length,
                            reply.kind == Reply::BadChecksum);
            break;
        // Sends the header alone with its inflated DataLen; a payload given in the reply is
        // ignored.
        case Reply::OverLong:
            p.bytes = frame(target, com, ident, reply.ack, reply.lParam, {},
                            reply.length >= 0 ? reply.length : kOverLongDefault);
            break;
        // The payload goes out as it stands, without a header, so the other header fields of the
        // reply have no effect.
        case Reply::Raw:
            p.bytes = reply.payload;
            break;
        case Reply::Close:
            p.close = true;
            break;
        // Queues nothing, but its delay has already been added to `due`, so it also works as a
        // pause before the replies that follow.
        case Reply::Drop:
            continue;
        }
        m_pending.push_back(std::move(p));
    }
}

void RecorderPeer::sendDue(int64_t now)
{
    std::stable_sort(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
        return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.sequence < b.sequence;
    });
    size_t done = 0;
    // With due times 101, 101 and 152 and `now` at 120, the first two go out and the third stays.
    for (; done < m_pending.size() && m_pending[done].dueMs <= now; ++done) {
        Pending& p = m_pending[done];
        Connection* c = find(p.connection);
        // find() may fall back to the newest connection for id 0, so the id is compared again.
        // Replies for a connection that is gone or closing are skipped, yet still count as done
        // and are erased below.
        if (!c || c->id != p.connection || c->closeWhenSent)
            continue;
        if (p.close)
            c->closeWhenSent = true;
        else
            c->out.insert(c->out.end(), p.bytes.begin(), p.bytes.end());
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(done));
}

bool RecorderPeer::writeTo(Connection& c)
{
    // A false result makes run() close the connection.
    return sendPending(c.fd, c.out, c.outOffset);
}

// ---- script lines ----

namespace {
// Base 0 follows the C prefixes: "16", "0x10" and "020" all give 16. Empty text, trailing
// characters and overflow are refused and leave `value` untouched.
bool parseNumber(const std::string& text, int64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old error would look like a bad
    // number.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno || *end)
        return false;
    value = v;
    return true;
}

// Colons and dashes are dropped before pairing, so "1B:02-ff" and "1B02ff" give the same three
// bytes. An odd digit count fails; empty text succeeds with no bytes.
bool parseHex(const std::string& text, Bytes& out)
{
    std::string digits;
    for (char ch : text)
        if (ch != ':' && ch != '-')
            digits += ch;
    if (digits.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string two = digits.substr(i, 2);
        long v = std::strtol(two.c_str(), &end, 16);
        if (*end)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}
}

// on <target> <com> [match-ident=N] [times=N] <reply> [; <reply>]...
// reply: [delay=MS] [answer|badsum|overlong|raw|close|drop]
//        [target=N] [com=N] [ident=N] [ack=N] [lparam=N] [len=N]
//        [payload=HEX] [text=WORD] [zeros=N]
bool parseRuleLine(const std::string& line, Rule& rule, std::string& error)
{
    std::istringstream head(line);
    std::string word, t, c;
    int64_t target, com;
    if (!(head >> word) || word != "on" || !(head >> t >> c) || !parseNumber(t, target) || !parseNumber(c, com)) {
        error = "expected: on <target> <com> ...";
        return false;
    }
    // Clears what an earlier line left. From here on a failure can leave the rule half filled, so
    // use it only after a true result.
    rule = Rule{};
    rule.target = static_cast<uint16_t>(target);
    rule.com = static_cast<uint16_t>(com);
    std::string rest;
    std::getline(head, rest);

    static const std::map<std::string, Reply::Kind> kinds = {
        {"answer", Reply::Answer}, {"badsum", Reply::BadChecksum}, {"overlong", Reply::OverLong},
        {"raw", Reply::Raw},       {"close", Reply::Close},        {"drop", Reply::Drop}};
    std::istringstream segments(rest);
    std::string segment;
    // The split comes before the words are read, so a text= value can hold neither a semicolon nor
    // a space.
    while (std::getline(segments, segment, ';')) {
        std::istringstream words(segment);
        Reply reply;
        // Tells whether the segment describes a reply. match-ident and times belong to the whole
        // rule and do not set it: " times=3; answer" yields one reply, not two.
        bool any = false;
        while (words >> word) {
            auto kind = kinds.find(word);
            if (kind != kinds.end()) {
                reply.kind = kind->second;
                any = true;
                continue;
            }
            size_t eq = word.find('=');
            std::string key = word.substr(0, eq);
            // A word without '=' gets an empty value. For the numeric keys and for unknown words
            // parseNumber() then refuses it, which produces the error for a mistyped word.
            std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            if (key == "payload") {
                if (!parseHex(value, reply.payload)) {
                    error = "bad hex in " + word;
                    return false;
                }
                any = true;
                continue;
            }
            if (key == "text") {
                reply.payload.assign(value.begin(), value.end());
                // Adds the closing NUL that text items carry. payload, text and zeros each replace
                // the payload, so the last one in a segment wins.
                reply.payload.push_back(0);
                any = true;
                continue;
            }
            int64_t number = 0;
            if (!parseNumber(value, number)) {
                error = "unknown word or bad number: " + word;
                return false;
            }
            if (key == "match-ident") {
                rule.ident = static_cast<int>(number);
                continue;
            }
            if (key == "times") {
                rule.times = static_cast<int>(number);
                continue;
            }
            any = true;
            if (key == "delay") {
                reply.delayMs = static_cast<int>(number);
            } else if (key == "target") {
                reply.target = static_cast<int>(number);
            } else if (key == "com") {
                reply.com = static_cast<int>(number);
            } else if (key == "ident") {
                reply.ident = static_cast<int>(number);
            } else if (key == "ack") {
                reply.ack = static_cast<uint16_t>(number);
            } else if (key == "lparam") {
                reply.lParam = static_cast<uint32_t>(number);
            } else if (key == "len") {
                reply.length = number;
            } else if (key == "zeros") {
                // Bounds the allocation below; 67108864 itself is still accepted.
                if (number < 0 || number > (int64_t{64} << 20)) {
                    error = "zeros out of range";
                    return false;
                }
                reply.payload.assign(static_cast<size_t>(number), 0);
            } else {
                error = "unknown word " + word;
                return false;
            }
        }
        if (any)
            rule.replies.push_back(reply);
    }
    if (rule.replies.empty()) {
        error = "no reply";
        return false;
    }
    return true;
}

// Builds a reply that a connect handler can queue before the client has sent anything. The three
// texts go in as NUL-terminated items of a parameter list.
Reply greeting(const std::string& versionText, const std::string& serialNumber, const std::string& programVersion)
{
    Bytes list;
    // Writes length, tag and bytes, low byte first: "AB" under tag 1 becomes 03 00 01 00 41 42 00.
    // The length field has 16 bits, so a text with its NUL must not exceed 65535 bytes.
    auto item = [&list](uint16_t tag, const Bytes& data) {
        list.push_back(static_cast<uint8_t>(data.size()));
        list.push_back(static_cast<uint8_t>(data.size() >> 8));
        list.push_back(static_cast<uint8_t>(tag));
        list.push_back(static_cast<uint8_t>(tag >> 8));
        list.insert(list.end(), data.begin(), data.end());
    };
    auto text = [](const std::string& t) {
        Bytes b(t.begin(), t.end());
        b.push_back(0);
        return b;
    };
    item(1, text(serialNumber));
    item(2, Bytes{0, 0});
    item(3, text(programVersion));
    item(4, text(versionText));
    // The end item, length 0 and tag 0xFFFF, which tells a reader where the list stops.
    list.insert(list.end(), {0x00, 0x00, 0xFF, 0xFF});
    Reply hello;
    // Target, com and ident are all set because a greeting has no request to take them from.
    hello.target = 4;
    hello.com = 2;
    hello.ident = 2;
    hello.ack = 1;
    hello.payload = std::move(list);
    return hello;
}

}  // namespace oxpeer
