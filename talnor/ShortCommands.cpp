/*
 * Opens a non-blocking TCP connection to a server, sends a command built from the connection's own
 * local address and, if asked, reads one answer. connectServer makes the socket, sendWaiting
 * pushes the bytes out, and sendShortCommand joins the two and closes the socket on every path.
 * The user commands call the first two directly and then own the descriptor themselves. Waiting is
 * done with poll on the calling thread, which blocks for as long as the limits allow.
 */
#include "talnor/ShortCommands.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "talnor/Client.h"
#include "talnor/CommandWire.h"

namespace talnor {
namespace {

constexpr int kWritableWaitMs = 5000;
constexpr int kSendTries = 5;
constexpr int kCloseWaitMs = 2000;
constexpr int kAnswerWaitMs = 1000;

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// True means that poll reported something, which may also be an error or a hang-up, so callers
// must ask the socket what happened. A signal starts the wait again with the full timeoutMs.
bool waitReady(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

} // namespace

int connectServer(uint32_t serverAddress, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = serverAddress;
    const uint32_t attempts = settings().connectAttempts.load();
    // Each try uses a fresh socket and has its own time-out: 3 attempts of 2000 ms can take about
    // 6000 ms. With 0 attempts the result is -1 at once.
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return fd;
        if (errno == EINPROGRESS && waitReady(fd, POLLOUT, int(settings().connectTimeoutMs.load()))) {
            // A socket also becomes writable when its connect fails; SO_ERROR tells the two cases
            // apart.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool sendWaiting(int fd, const std::vector<uint8_t>& bytes, int waits, int waitMs)
{
    size_t at = 0;
    for (int waited = 0; at < bytes.size() && waited <= waits;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A send may take only part of the bytes; the next one goes on from here, and progress
            // does not count as a wait.
            at += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ++waited;
            waitReady(fd, POLLOUT, waitMs);
            continue;
        }
        return false;
    }
    return at == bytes.size();
}

bool sendShortCommand(uint32_t serverAddress, uint16_t port,
                      const std::function<std::vector<uint8_t>(uint32_t localAddress)>& build,
                      std::vector<uint8_t>* answer)
{
    const Fd fd(connectServer(serverAddress, port));
    if (fd.get() < 0)
        return false;
    // The command carries the local address, which is known only once the socket is connected, so
    // it is built here.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    if (!sendWaiting(fd.get(), build(local.sin_addr.s_addr), kSendTries, kWritableWaitMs))
        return false;
    if (!answer) {
        // The server closes when it has the command; its close or the time-out ends the wait.
        waitReady(fd.get(), POLLIN, kCloseWaitMs);
        return true;
    }
    // One answer: read until its length field is satisfied, the server closes or the time is up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    uint8_t buf[kServerMessageMaxBytes];
    size_t got = 0;
    while (got < sizeof buf) {
        // The time left is worked out anew each round, so an answer arriving in small pieces
        // cannot stretch the total.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReady(fd.get(), POLLIN, int(left.count())))
            break;
        const ssize_t n = ::recv(fd.get(), buf + got, sizeof buf - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        // The first 4 bytes are the length, low byte first, and count themselves: 10 00 00 00
        // means 16, so reading stops once 16 bytes are in.
        if (got >= 4 && (uint32_t(buf[0]) | uint32_t(buf[1]) << 8 | uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24) <= got)
            break;
    }
    answer->assign(buf, buf + got);
    // True for a partial answer too; the caller must check its size.
    return got > 0;
}

bool sendShortCommandTo(uint32_t serverAddress, uint16_t port, uint8_t command, uint8_t first, uint8_t second)
{
    return sendShortCommand(serverAddress, port, [&](uint32_t local) {
        const auto bytes = buildShortCommand(command, first, second, local);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }, nullptr);
}

} // namespace talnor
