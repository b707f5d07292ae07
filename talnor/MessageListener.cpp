/*
 * Accepts TCP connections from servers and turns what they send into notifications. One thread
 * accepts and gives each connection its own thread, which reads a single block and passes it to
 * handleServerBlock; that stores a user message in the ring or notifies the clients of the sending
 * server and channel. The listener state is shared under one lock, and finished connection threads
 * are joined at the next accept or at the stop. A single stop event ends all of these threads.
 */
#include "talnor/MessageListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "talnor/Client.h"
#include "talnor/Trace.h"

namespace talnor {
namespace {

constexpr size_t kMaxConnections = 100;
constexpr int32_t kUserMessageNotification = 10;
std::atomic<int> g_idleTimeoutMs{30000};

// The list owns it and its thread uses it through a plain pointer, so it may be erased only after
// the join. `done` is the last thing the thread sets.
struct Connection {
    int fd = -1;
    uint32_t peer = 0;
    std::thread thread;
    std::atomic<bool> done{false};
};

// The listener's state; one listener per process.
struct Listener {
    std::mutex lock;  // guards everything below
    int listenFd = -1;
    int stopFd = -1;
    std::thread thread;
    std::list<std::unique_ptr<Connection>> connections;
};

Listener& listener()
{
    static Listener l;
    return l;
}

// Waits for the socket or the stop event; false on stop, error or after
// timeoutMs (-1: no limit).
bool waitReadable(int fd, int stopFd, int timeoutMs = -1)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        // The stop event wins over waiting data. Hang-up and error count as readable so that the
        // next accept or recv reports them.
        return n > 0 && !p[1].revents && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
    }
}

void serveConnection(Connection* c, int stopFd)
{
    pthread_setname_np(pthread_self(), "TalnorMsgConn");
    uint8_t block[kServerMessageMaxBytes];
    size_t got = 0;
    // One block: read until its length field is satisfied, the server closes or the block is full.
    while (got < sizeof block) {
        if (!waitReadable(c->fd, stopFd, g_idleTimeoutMs.load())) {
            trace("Talnor: message connection closed after %d bytes: idle or stopped\n", int(got));
            break;
        }
        const ssize_t n = ::recv(c->fd, block + got, sizeof block - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        // The first four bytes are a little-endian length that counts itself: 24 00 00 00 in hex
        // ends the read once 36 bytes are there. A length above the block size is never met, so
        // reading goes on until the block is full or the connection ends.
        if (got >= 4 && (uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
                         uint32_t(block[3]) << 24) <= got)
            break;
    }
    // A block cut short by a timeout, a stop or a close is passed on too; parseServerMessage
    // decides whether it is usable.
    if (got > 0)
        handleServerBlock(block, got, c->peer);
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    c->done = true;
}

// The caller must hold the listener's lock. The joins are short because `done` is set at the very
// end of a connection's thread.
void joinFinished(Listener& l)
{
    for (auto it = l.connections.begin(); it != l.connections.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = l.connections.erase(it);
        } else {
            ++it;
        }
    }
}

void listen(int listenFd, int stopFd)
{
    pthread_setname_np(pthread_self(), "TalnorMsgListen");
    Listener& l = listener();
    while (waitReadable(listenFd, stopFd)) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == EACCES || errno == EINTR || errno == ECONNABORTED)
                continue;
            trace("Talnor: message listener ends: accept error %d\n", errno);
            return;
        }
        std::lock_guard hold(l.lock);
        // Done before the count is tested, so that finished connections do not use up the limit of
        // 100.
        joinFinished(l);
        if (settings().window.load() == 0 || l.connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->peer = from.sin_addr.s_addr;
        // The pointer stays valid when the unique_ptr moves into the list, because the Connection
        // itself does not move.
        Connection* raw = c.get();
        c->thread = std::thread(serveConnection, raw, stopFd);
        l.connections.push_back(std::move(c));
    }
}

} // namespace

// Zero or less restores 30000 ms. Running connections use the new value from their next wait on.
void setMessageIdleTimeoutMs(int ms) { g_idleTimeoutMs = ms > 0 ? ms : 30000; }

MessageRing& messageRing()
{
    static MessageRing ring;
    return ring;
}

void handleServerBlock(const uint8_t* bytes, size_t size, uint32_t sender, int channelMax, int32_t indexLimit)
{
    const auto m = parseServerMessage(bytes, size);
    if (!m)
        return;
    if (m->kind == ServerMessage::Kind::eUser) {
        char text[INET_ADDRSTRLEN] = {};
        in_addr a{sender};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        // Stored before the notification, so that whoever reacts to it finds the message in the
        // ring.
        messageRing().store(text, m->payload.data(), m->payload.size());
        notify(kUserMessageNotification, 0);
        return;
    }
    if (m->channel < 0 || m->channel > channelMax)
        return;
    // Every occupied index; empty ones between clients are skipped.
    for (int32_t index = 0; index < std::min(indexLimit, kClientCount); ++index) {
        const std::shared_ptr<Client> c = clientTable().at(index);
        // Both addresses are in network order. For a client in relay form serverAddress is the
        // first relay, so messages match on the relay's address and not the device's.
        if (c && c->channel == uint8_t(m->channel) && c->serverAddress == sender)
            notify(m->code, index);
    }
}

bool startMessageListener(uint16_t port)
{
    Listener& l = listener();
    std::lock_guard hold(l.lock);
    // A listener that is already there gives true whatever `port` is; changing the port takes a
    // stopMessageListener first.
    if (l.thread.joinable())
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        trace("Talnor: message port %u cannot listen: error %d\n", unsigned(port), errno);
        ::close(fd);
        return false;
    }
    l.listenFd = fd;
    l.stopFd = ::eventfd(0, EFD_CLOEXEC);
    l.thread = std::thread(listen, l.listenFd, l.stopFd);
    return true;
}

void stopMessageListener()
{
    Listener& l = listener();
    std::thread thread;
    {
        std::lock_guard hold(l.lock);
        if (!l.thread.joinable())
            return;
        const uint64_t one = 1;
        (void)!::write(l.stopFd, &one, sizeof one);
        // Moved out so that the join happens without the lock: the accepting thread takes that
        // lock for each connection, and holding it here could block both for good.
        thread = std::move(l.thread);
    }
    thread.join();
    std::lock_guard hold(l.lock);
    // No connection can be added once the accepting thread has ended, and the connection threads
    // do not take this lock. The descriptors are closed after these joins because the threads
    // still poll the stop event.
    for (auto& c : l.connections)
        c->thread.join();
    l.connections.clear();
    ::close(l.listenFd);
    ::close(l.stopFd);
    l.listenFd = l.stopFd = -1;
}

} // namespace talnor
