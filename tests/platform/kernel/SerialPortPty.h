// A pseudo-terminal pair for the serial tests: the code under test opens the
// slave device by its path; the test plays the peer on the master side.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace serialtest {

class Pty {
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        char name[128];
        if (::ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_slavePath = name;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return m_master >= 0 && !m_slavePath.empty(); }
    const std::string& slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // Writes everything (waiting for room up to timeoutMs); false when it
    // could not.
    bool write(const std::vector<uint8_t>& bytes, int timeoutMs = 5000)
    {
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                return false;
            if (std::chrono::steady_clock::now() > end)
                return false;
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }
    bool write(const std::string& text, int timeoutMs = 5000)
    {
        return write(std::vector<uint8_t>(text.begin(), text.end()), timeoutMs);
    }

    // Reads until `count` bytes came or timeoutMs passed.
    std::vector<uint8_t> read(size_t count, int timeoutMs = 5000)
    {
        std::vector<uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t chunk[4096];
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::read(m_master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
                continue;
            }
            // EAGAIN: nothing yet; EIO: the slave is not open at the moment.
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1 && (p.revents & POLLHUP))
                ::usleep(2000);
        }
        return got;
    }
    std::string readText(size_t count, int timeoutMs = 5000)
    {
        const std::vector<uint8_t> bytes = read(count, timeoutMs);
        return std::string(bytes.begin(), bytes.end());
    }
    // Everything there now (after a short settle).
    std::vector<uint8_t> drain(int settleMs = 50) { return read(SIZE_MAX, settleMs); }

private:
    int m_master = -1;
    std::string m_slavePath;
};

// Polls pred every 2 ms until it holds or timeoutMs passed.
template <class Pred>
bool waitFor(Pred pred, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ::usleep(2000);
    }
    return true;
}

} // namespace serialtest
