#include "platform/outside/diskaccess/DiskAccessProtocol.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/kernel/Paths.h"

namespace oxdisk {

uint32_t readU32Le(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void writeU32Le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> encodeOpenBody(const OpenRequest& request)
{
    if (request.path.size() >= kPathBytes || request.path.find('\0') != std::string::npos)
        return {};
    std::vector<uint8_t> body(kOpenBodyBytes, 0);
    std::memcpy(body.data(), request.path.data(), request.path.size());
    writeU32Le(body.data() + kPathBytes, request.access);
    writeU32Le(body.data() + kPathBytes + 4, request.share);
    writeU32Le(body.data() + kPathBytes + 8, request.creation);
    writeU32Le(body.data() + kPathBytes + 12, request.flags);
    return body;
}

bool decodeOpenBody(const uint8_t* body, OpenRequest& out)
{
    const void* nul = std::memchr(body, 0, kPathBytes);
    if (!nul)
        return false;
    out.path.assign(reinterpret_cast<const char*>(body), static_cast<const uint8_t*>(nul) - body);
    out.access = readU32Le(body + kPathBytes);
    out.share = readU32Le(body + kPathBytes + 4);
    out.creation = readU32Le(body + kPathBytes + 8);
    out.flags = readU32Le(body + kPathBytes + 12);
    return true;
}

Reply decodeReply(const uint8_t* bytes)
{
    Reply r;
    r.value = readU32Le(bytes);
    r.error = readU32Le(bytes + 4);
    r.dataLength = readU32Le(bytes + 8);
    return r;
}

void encodeReply(const Reply& reply, uint8_t* bytes)
{
    writeU32Le(bytes, reply.value);
    writeU32Le(bytes + 4, reply.error);
    writeU32Le(bytes + 8, reply.dataLength);
}

std::string defaultSocketPath()
{
    return oxp::dataFile("DiskAccess.sock");
}

IoResult sendAll(int fd, const void* data, size_t length, int wakeFd)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Never blocks inside send, so a reader that stops taking bytes
        // leaves the wait to poll, where the wake-up reaches it.
        ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return (errno == EPIPE || errno == ECONNRESET) ? IoResult::eClosed : IoResult::eError;
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, wakeFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
                return IoResult::eError;
            if (wakeFd >= 0 && (fds[1].revents & POLLIN))
                return IoResult::eClosed;
            if (fds[0].revents & POLLNVAL)
                return IoResult::eError;
            continue;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return IoResult::eOk;
}

IoResult recvAll(int fd, void* data, size_t length, int timeoutMs, int wakeFd)
{
    auto* p = static_cast<uint8_t*>(data);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (length > 0) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return IoResult::eTimeout;
            wait = static_cast<int>(left);
        }
        int r = ::poll(fds, wakeFd >= 0 ? 2 : 1, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return IoResult::eError;
        }
        if (r == 0)
            return IoResult::eTimeout;
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            return IoResult::eClosed;
        if (fds[0].revents & POLLNVAL)
            return IoResult::eError;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno == ECONNRESET ? IoResult::eClosed : IoResult::eError;
        }
        if (n == 0)
            return IoResult::eClosed;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return IoResult::eOk;
}

int connectUnix(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

} // namespace oxdisk
