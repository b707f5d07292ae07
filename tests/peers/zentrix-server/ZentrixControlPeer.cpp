/*
 * Serves a line-based text protocol on loopback to one client at a time, giving answers set in the
 * options. The serve loop, handed to the listener, accepts a connection, cuts its input at
 * newlines, records each line and answers it. Meanwhile other threads may send raw bytes, drop the
 * client or wait for a number of lines. The client socket, the input buffer and the recorded lines
 * are shared under one mutex, and a condition variable wakes the waiters. A session id has to
 * arrive before an extended login, because it keys the descrambling.
 */
#include "peers/zentrix-server/ZentrixControlPeer.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace oxpeer {

// Advances the caller's state and returns its bits 16 to 30; the multiplication is meant to wrap
// at 32 bits. State 1 becomes 2745024, which returns 41.
uint32_t ZentrixControlPeer::step(uint32_t& state)
{
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
}

// Each pair of letters is a base-26 number, so "cz" gives 2 * 26 + 25 = 77 before the two XORs. An
// odd last letter is ignored.
std::string ZentrixControlPeer::descramble(const std::string& letters, int sessionId)
{
    uint32_t seed = static_cast<uint32_t>(sessionId);
    const uint32_t key = step(seed);
    uint32_t noise = 5830;
    std::string out;
    for (size_t i = 0; i + 1 < letters.size(); i += 2) {
        const int value = (letters[i] - 'a') * 26 + (letters[i + 1] - 'a');
        const size_t position = i / 2;
        uint8_t b = static_cast<uint8_t>(value);
        b ^= static_cast<uint8_t>(step(noise));
        // Even positions take the key's high byte, odd ones its low byte. Session id 1 gives key
        // 41 (0x0029), so even bytes are XORed with 0 and odd ones with 0x29.
        b ^= (position & 1) ? static_cast<uint8_t>(key) : static_cast<uint8_t>(key >> 8);
        out.push_back(static_cast<char>(b));
    }
    return out;
}

bool ZentrixControlPeer::start(const Options& options, uint16_t port)
{
    // Stored before the listener starts, since the serve loop reads the options without taking the
    // lock.
    m_options = options;
    return m_listener.start("127.0.0.1", port, 4, "zentrix-ctl", [this] { serve(); });
}

void ZentrixControlPeer::stop()
{
    m_listener.stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

bool ZentrixControlPeer::waitForClient(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_client >= 0; });
}

// The caller holds m_mutex. One send may take only part of the bytes, hence the loop; a false
// result can therefore follow a partial send.
bool ZentrixControlPeer::sendLocked(const std::string& bytes)
{
    if (m_client < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ZentrixControlPeer::sendRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return sendLocked(bytes);
}

void ZentrixControlPeer::closeClient(bool reset)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_client < 0)
            return;
        if (reset) {
            // Lingering for zero seconds makes close() drop unsent data and reset the connection
            // instead of ending it in order.
            linger off{1, 0};
            ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        } else {
            ::shutdown(m_client, SHUT_RDWR);
        }
        ::close(m_client);
        m_client = -1;
        // A half-received line must not become the start of the next client's first line.
        m_in.clear();
    }
    // The serve loop's poll holds the socket until it returns.
    m_listener.wake();
}

std::vector<std::string> ZentrixControlPeer::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

// The count covers all lines recorded so far, from earlier clients too, not just those arriving
// during the wait.
bool ZentrixControlPeer::waitForLines(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_lines.size() >= count; });
}

std::string ZentrixControlPeer::extendedText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_extended;
}

// Called with the lock held.
void ZentrixControlPeer::answer(const std::string& line)
{
    auto startsWith = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (line == "VERSION") {
        if (m_options.version >= 0)
            sendLocked("VERSION " + std::to_string(m_options.version) + "\n");
    } else if (startsWith("SESSIONID ")) {
        m_sessionId = std::atoi(line.c_str() + 10);
    } else if (startsWith("LOGIN ") || startsWith("EXTLOGIN ")) {
        bool good = true;
        if (startsWith("EXTLOGIN ")) {
            std::string text = descramble(line.substr(9), m_sessionId.load());
            // The text must end in a zero byte, which is removed; without it the login fails even
            // when checkExtended is off.
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            else
                good = false;
            m_extended = text;
            // The closing tab makes the password match as a whole, so a longer one with the same
            // beginning is refused.
            if (m_options.checkExtended)
                good = good && text.rfind("USER:" + m_options.user + "\tPSWD:" + m_options.password + "\t", 0) == 0;
        }
        if (!good) {
            sendLocked("LOGIN FAILED\n");
            return;
        }
        if (!m_options.loginReply.empty())
            sendLocked(m_options.loginReply + "\n");
        for (const std::string& after : m_options.afterLogin)
            sendLocked(after + "\n");
    } else if (line == "PLAYER getpos") {
        if (!m_options.posReply.empty())
            sendLocked(m_options.posReply + "\n");
    }
}

void ZentrixControlPeer::serve()
{
    while (!m_listener.stopping()) {
        int client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = m_client;
        }
        // The client entry comes last so that it can be left out when there is none. The poll has
        // no timeout and runs without the lock.
        pollfd fds[3] = {{m_listener.listenFd(), POLLIN, 0}, {m_listener.wakeFd(), POLLIN, 0}, {client, POLLIN, 0}};
        ::poll(fds, client >= 0 ? 3 : 2, -1);
        if (fds[1].revents & POLLIN)
            m_listener.drainWake();
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_client >= 0)
                    ::close(m_client);
                m_client = fd;
                m_in.clear();
            }
            m_changed.notify_all();
            // The local copy of the client is now out of date, so the loop starts over.
            continue;
        }
        if (client < 0 || !(fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        // Read under the lock: a test may close the client meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (client != m_client)
            continue;
        // Must not block, because the lock is held here.
        const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(m_client);
            m_client = -1;
            m_changed.notify_all();
            continue;
        }
        if (n < 0)
            continue;
        m_in.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read may hold several lines or part of one: "VERSION\nPLAY" yields one line, and
        // "PLAY" waits for more input.
        while ((end = m_in.find('\n')) != std::string::npos) {
            const std::string line = m_in.substr(0, end);
            m_in.erase(0, end + 1);
            m_lines.push_back(line);
            if (m_options.verbose) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            }
            answer(line);
        }
        m_changed.notify_all();
    }
}

} // namespace oxpeer
