/*
 * Plays the server end of the stream connection for a test client. start cuts the stream file into
 * frames and hands the listener the serve loop, which polls for new clients, input and the time of
 * the next DATA packet. Received bytes gather in m_in until handleInput finds whole packets there.
 * The mutex is not recursive, so the loop copies the client handle out and releases the lock
 * before it calls note, sendRaw or closeClient, which take the lock themselves.
 */
#include "peers/zentrix-server/ZentrixServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace oxpeer {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// With headers at 0, VOPs at 20 and 100 and 150 bytes in all, the VOP at 20 only sets vopSeen, so
// the headers stay with it; the one at 100 cuts, giving bytes 0 to 99 and 100 to 149. Data without
// a VOP comes back as one frame, empty data as none.
std::vector<std::vector<uint8_t>> ZentrixServerPeer::cutAtVops(const std::vector<uint8_t>& data)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t begin = 0;
    bool vopSeen = false;
    for (size_t i = 0; i + 4 <= data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        // A new frame at a VOP, or at headers, once the frame holds a VOP.
        if (vopSeen && (code == 0xB6 || code == 0xB0 || code == 0xB3 || code <= 0x2F)) {
            frames.emplace_back(data.begin() + static_cast<long>(begin), data.begin() + static_cast<long>(i));
            begin = i;
            vopSeen = false;
        }
        if (code == 0xB6)
            vopSeen = true;
    }
    if (begin < data.size())
        frames.emplace_back(data.begin() + static_cast<long>(begin), data.end());
    return frames;
}

std::vector<uint8_t> ZentrixServerPeer::packet(const char tag[4], const std::vector<uint8_t>& payload)
{
    // The length counts the payload alone, not the 8 header bytes: a payload of 300 bytes gives 2C
    // 01 00 00.
    const uint32_t n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                static_cast<uint8_t>(n >> 24)};
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool ZentrixServerPeer::start(const Options& options, uint16_t port)
{
    m_options = options;
    m_feeding = options.feed;
    if (!options.streamFile.empty()) {
        std::ifstream in(options.streamFile, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        // The frames must be ready before the listener starts, because serve reads them without
        // the lock. A file that cannot be opened reads as empty and fails here.
        m_frames = cutAtVops(data);
        if (m_frames.empty())
            return false;
    }
    return m_listener.start("127.0.0.1", port, 4, "zentrix-peer", [this] { serve(); });
}

void ZentrixServerPeer::stop()
{
    m_listener.stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

void ZentrixServerPeer::note(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(line);
    if (m_options.verbose) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

std::vector<std::string> ZentrixServerPeer::log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

bool ZentrixServerPeer::waitForClient(int timeoutMs)
{
    const int64_t end = steadyMs() + timeoutMs;
    while (steadyMs() < end) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_client >= 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool ZentrixServerPeer::sendDatagrams(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams)
{
    // Sizes are checked in a pass of their own, so one oversized datagram keeps the others from
    // going out too.
    for (const auto& d : datagrams)
        if (d.size() > 1024)
            return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    bool ok = true;
    // The send stands before "&& ok", so the remaining datagrams still go out after one has
    // failed.
    for (const auto& d : datagrams)
        ok = ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(d.size()) && ok;
    ::close(fd);
    return ok;
}

bool ZentrixServerPeer::sendRaw(const std::vector<uint8_t>& bytes)
{
    // Held for the whole buffer, so that a PONG, a DATA packet and a test's own bytes cannot mix
    // when a send is split.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the process.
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

void ZentrixServerPeer::closeClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
    // A half-received packet must not become the start of the next client's first one.
    m_in.clear();
}

void ZentrixServerPeer::handleInput()
{
    uint8_t buffer[4096];
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_client;
    }
    if (fd < 0)
        return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        note("client closed");
        closeClient();
        return;
    }
    if (n < 0)
        return;
    m_in.insert(m_in.end(), buffer, buffer + n);
    // One read can hold several packets or part of one. With 10 bytes and a PING of length 0 in
    // front, the PING takes 8 and the other 2 wait for more input.
    while (m_in.size() >= 8) {
        const uint32_t length = le32(m_in.data());
        if (length > (1u << 20)) {
            note("absurd length from client");
            closeClient();
            return;
        }
        if (m_in.size() < 8 + size_t(length))
            break;
        const std::string tag(m_in.begin() + 4, m_in.begin() + 8);
        ++m_received;
        note("received " + tag + " " + std::to_string(length));
        if (tag == "PING") {
            ++m_pings;
            if (m_options.answerPing && sendRaw(packet("PONG", {})))
                ++m_pongs;
        }
        m_in.erase(m_in.begin(), m_in.begin() + 8 + length);
    }
}

void ZentrixServerPeer::serve()
{
    size_t next = 0;
    int sent = 0;
    int64_t due = steadyMs();
    while (!m_listener.stopping()) {
        int client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = m_client;
        }
        pollfd fds[3] = {{m_listener.listenFd(), POLLIN, 0}, {m_listener.wakeFd(), POLLIN, 0}, {client, POLLIN, 0}};
        int timeout = -1;
        const bool feed = client >= 0 && !m_frames.empty() && m_feeding &&
                          (m_options.stallAfter < 0 || sent < m_options.stallAfter);
        // Without a feed the poll sleeps until something happens; with one it wakes at the due
        // time, or at once when that has passed.
        if (feed)
            timeout = static_cast<int>(std::max<int64_t>(0, due - steadyMs()));
        ::poll(fds, client >= 0 ? 3 : 2, timeout);
        if (fds[1].revents & POLLIN)
            m_listener.drainWake();
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(m_listener.listenFd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // A new client replaces the old one, and the stream and its packet count start
                // again from the first frame.
                if (m_client >= 0)
                    ::close(m_client);
                m_client = fd;
                m_in.clear();
                ++m_accepted;
                next = 0;
                sent = 0;
                due = steadyMs();
            }
            note("client connected");
            // client, feed and fds[2] still describe the time before the accept, so the loop reads
            // them afresh.
            continue;
        }
        if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            handleInput();
        if (feed && steadyMs() >= due) {
            if (next >= m_frames.size()) {
                if (!m_options.loop)
                    continue;
                next = 0;
            }
            // A failed send leaves next alone, so the same frame is tried at the next due time.
            if (sendRaw(packet("DATA", m_frames[next]))) {
                ++next;
                ++sent;
                ++m_dataSent;
            }
            // Counting from the due time and not from now keeps the average rate: at 40 ms, a
            // packet sent 3 ms late is still followed by one due 40 ms after its planned time.
            due += m_options.intervalMs;
            if (m_options.closeAfter >= 0 && sent >= m_options.closeAfter) {
                note("closing after " + std::to_string(sent) + " packets");
                closeClient();
            }
        }
    }
}

} // namespace oxpeer
