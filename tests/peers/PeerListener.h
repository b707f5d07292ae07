// The listening socket, wake event and serving thread of a test peer: start()
// opens a non-blocking TCP listener and an event the owner's thread polls
// beside it, then runs the owner's serve loop on a named thread until stop().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxpeer {

class PeerListener {
public:
    PeerListener() = default;
    ~PeerListener() { stop(); }
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    // Listens on address:port (0: any free port) and runs `serve` on a thread
    // named `threadName`; false with error() when it cannot.
    bool start(const std::string& address, uint16_t port, int backlog, const char* threadName,
               std::function<void()> serve)
    {
        if (m_thread.joinable()) {
            m_error = "already started";
            return false;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
            m_error = "not an IPv4 address: " + address;
            return false;
        }
        m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listenFd < 0)
            return fail("socket");
        int one = 1;
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listenFd, backlog) != 0)
            return fail("bind/listen");
        socklen_t len = sizeof addr;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0)
            return fail("eventfd");
        m_stop = false;
        std::string name = threadName;
        m_thread = std::thread([name, serve = std::move(serve)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            serve();
        });
        return true;
    }

    // Asks the serve loop to end, wakes it, joins it and closes both handles.
    void stop()
    {
        if (m_thread.joinable()) {
            m_stop = true;
            wake();
            m_thread.join();
        }
        closeHandles();
    }

    // Makes the serve loop's poll return. Other threads of a peer may wake
    // it after stop(): the handle is closed under the same lock, so a late
    // wake writes to no other file.
    void wake()
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        if (m_wakeFd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        }
    }
    // Clears the wake event after the poll saw it.
    void drainWake()
    {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &count, sizeof count);
    }

    bool stopping() const { return m_stop; }
    bool running() const { return m_thread.joinable(); }
    int listenFd() const { return m_listenFd; }
    int wakeFd() const { return m_wakeFd; }
    uint16_t port() const { return m_port; }
    const std::string& error() const { return m_error; }

private:
    bool fail(const char* what)
    {
        m_error = std::string(what) + ": " + std::strerror(errno);
        closeHandles();
        return false;
    }
    void closeHandles()
    {
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
        m_wakeFd = -1;
    }

    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::mutex m_wakeMutex;
    uint16_t m_port = 0;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Sends what is left of `out` from `offset` on without blocking, adding the
// bytes sent to `written` when given; a sent-out buffer is emptied, a long
// sent head cut off. False on a connection error.
inline bool sendPending(int fd, std::vector<uint8_t>& out, size_t& offset, uint64_t* written = nullptr)
{
    while (offset < out.size()) {
        ssize_t n = ::send(fd, out.data() + offset, out.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        offset += static_cast<size_t>(n);
        if (written)
            *written += static_cast<uint64_t>(n);
    }
    if (offset == out.size()) {
        out.clear();
        offset = 0;
    } else if (offset > (1u << 20)) {
        out.erase(out.begin(), out.begin() + static_cast<long>(offset));
        offset = 0;
    }
    return true;
}

}  // namespace oxpeer
