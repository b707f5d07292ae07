/*
 * Answers disk requests from an in-memory image over a Unix stream socket, on a thread of its own
 * and for one client at a time. The constructor binds the socket and starts run, which accepts a
 * client and leaves it to serve until that connection ends. Tests steer it from outside by
 * injecting faults and read back the recorded requests, all under one mutex. A byte written to the
 * wake pipe ends the thread, and the destructor joins it before closing any descriptor.
 */
#include "DeviceFileFakeService.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/kernel/Thread.h"
#include "platform/outside/diskaccess/DiskAccessProtocol.h"

using namespace oxdisk;

namespace {

// Least significant byte first: 2B 1A 00 00 gives 0x1A2B. Each byte is widened to unsigned before
// the shift, since a top byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t getU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds the 12 bytes that start every reply: value, error and the number of data bytes to follow.
// The caller appends the data itself, so a fault can make the announced length and the data sent
// disagree.
std::vector<uint8_t> head(uint32_t value, uint32_t error, uint32_t dataLength)
{
    std::vector<uint8_t> h;
    putU32(h, value);
    putU32(h, error);
    putU32(h, dataLength);
    return h;
}

} // namespace

FakeDiskService::FakeDiskService(std::string socketPath, std::vector<uint8_t> image, uint32_t sectorBytes)
    : m_path(std::move(socketPath)), m_image(std::move(image)), m_sectorBytes(sectorBytes)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path to leave room for the terminating zero, which comes
    // from the zeroed addr. An early return leaves m_listenFd at -1, and listening() then reports
    // false.
    if (m_path.size() >= sizeof addr.sun_path || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    std::memcpy(addr.sun_path, m_path.data(), m_path.size());
    ::unlink(m_path.c_str());
    // The unlink before this removes a socket file left at the path; bind would fail if one were
    // still there.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    // Set before the thread starts, because run polls this descriptor at once.
    m_listenFd = fd;
    m_thread = std::thread([this] {
        oxp::setCurrentThreadName("FakeDiskSvc");
        run();
    });
}

// Wakes the thread, joins it, and only then closes descriptors, so run never polls a closed one.
// After a failed constructor there is no thread to join, and the socket path is left alone because
// m_listenFd is still -1.
FakeDiskService::~FakeDiskService()
{
    if (m_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void FakeDiskService::injectFault(uint32_t opcode, Fault fault, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // One fault is kept per opcode; a second injection before the request arrives replaces the
    // first.
    m_faults[opcode] = {fault, error};
}

// Removes the fault it returns, so it strikes once and the repeated request is answered normally.
// Without a fault the output arguments stay as the caller set them.
bool FakeDiskService::takeFault(uint32_t opcode, Fault& fault, uint32_t& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(opcode);
    if (it == m_faults.end())
        return false;
    fault = it->second.first;
    error = it->second.second;
    m_faults.erase(it);
    return true;
}

std::vector<FakeDiskService::Request> FakeDiskService::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so a test can walk the list while the thread goes on adding to it.
    return m_requests;
}

void FakeDiskService::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

int FakeDiskService::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool FakeDiskService::sawGoodbye() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_goodbye;
}

int FakeDiskService::bytesAfterGoodbye() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_afterGoodbye;
}

void FakeDiskService::run()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before accepting, so a stop takes precedence over a client that is waiting.
        if (fds[1].revents)
            return;
        int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        int connection;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connection = ++m_connections;
        }
        // Blocks until this connection ends; further clients wait in the listen backlog meanwhile.
        serve(client, connection);
        ::close(client);
    }
}

void FakeDiskService::serve(int fd, int connection)
{
    // File ids live only as long as the connection. After a reconnect an id from before is unknown
    // until the client opens the file again.
    std::map<uint32_t, int64_t> positions; // open files and their positions
    uint32_t nextId = 7;
    for (;;) {
        uint8_t word[4];
        if (recvAll(fd, word, 4, -1, m_wake[0]) != IoResult::eOk)
            return;
        Request request;
        request.opcode = getU32(word);
        request.connection = connection;
        size_t bodyBytes = 0;
        // Requests carry no length of their own, so the body size follows from the opcode. Goodbye
        // and unknown opcodes keep 0.
        switch (request.opcode) {
        case kOpOpen: bodyBytes = kOpenBodyBytes; break;
        case kOpGeometry: bodyBytes = 4; break;
        case kOpRead: bodyBytes = 8; break;
        case kOpSeek: bodyBytes = 12; break;
        case kOpClose: bodyBytes = 4; break;
        default: break;
        }
        request.body.resize(bodyBytes);
        if (bodyBytes && recvAll(fd, request.body.data(), bodyBytes, 2000, m_wake[0]) != IoResult::eOk)
            return;
        {
            // Recorded before the reply goes out, so a client that has its answer will also find
            // its request in the list.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        if (request.opcode == kOpGoodbye) {
            // Reads on until the client closes its end, counting whatever still arrives. The
            // goodbye flag is set only afterwards, so once sawGoodbye() is true the byte count is
            // final.
            int extra = 0;
            uint8_t b[64];
            for (;;) {
                ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n <= 0)
                    break;
                extra += static_cast<int>(n);
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_goodbye = true;
            m_afterGoodbye = extra;
            return;
        }
        // Goodbye has returned above, so no body means an unknown opcode. Where the next request
        // would start cannot be told, and the connection ends.
        if (bodyBytes == 0)
            return;

        Fault fault = Fault::eNone;
        uint32_t faultError = 0;
        // The fault is used up here even if the branch for this opcode does not act on it.
        takeFault(request.opcode, fault, faultError);
        const uint8_t* body = request.body.data();
        std::vector<uint8_t> reply;
        // Each body has at least four bytes at this point. For an open they are the start of the
        // path, not an id, which is why the open branch comes before the test of the lookup
        // result.
        auto it = positions.find(getU32(body));
        if (request.opcode == kOpOpen) {
            if (fault == Fault::eRefuseOpen) {
                reply = head(kNoFileId, faultError, 0);
            } else {
                positions[nextId] = 0;
                reply = head(nextId++, 0, 0);
            }
        } else if (it == positions.end()) {
            reply = head(0, EBADF, 0);
        } else if (request.opcode == kOpGeometry) {
            if (fault == Fault::eBadGeometryLength) {
                // The reply agrees with itself, announcing and sending 4 bytes, but lacks the
                // sector count.
                reply = head(0, 0, 4);
                putU32(reply, m_sectorBytes);
            } else {
                reply = head(0, 0, 8);
                putU32(reply, m_sectorBytes);
                putU32(reply, static_cast<uint32_t>(m_image.size() / m_sectorBytes));
                // Leaves 17 of 20 bytes: the full head, which promises 8 data bytes, and 5 of
                // them.
                if (fault == Fault::eCutMidReply)
                    reply.resize(reply.size() - 3);
            }
        } else if (request.opcode == kOpSeek) {
            // The body holds the id, then the high half and the low half of the position. It is
            // not checked against the image; a read from past the end simply returns 0 bytes.
            it->second = static_cast<int64_t>((uint64_t(getU32(body + 4)) << 32) | getU32(body + 8));
            reply = head(0, 0, 0);
        } else if (request.opcode == kOpRead) {
            const uint32_t count = getU32(body + 4);
            const int64_t pos = it->second;
            const size_t avail = pos < static_cast<int64_t>(m_image.size()) ? m_image.size() - static_cast<size_t>(pos) : 0;
            size_t n = std::min<size_t>(count, avail);
            // Sends and announces 16 bytes more than asked, 1016 for 1000, with 0xEE where the
            // image has ended.
            if (fault == Fault::eTooMuchData)
                n = count + 16;
            reply = head(static_cast<uint32_t>(n), 0, static_cast<uint32_t>(n));
            for (size_t k = 0; k < n; ++k)
                reply.push_back(static_cast<size_t>(pos) + k < m_image.size() ? m_image[static_cast<size_t>(pos) + k] : 0xEE);
            it->second += static_cast<int64_t>(n);
            // A cut read of 1000 bytes sends the head announcing 1000, then 500 of them.
            if (fault == Fault::eCutMidReply)
                reply.resize(12 + n / 2);
        } else if (request.opcode == kOpClose) {
            positions.erase(it);
            reply = head(0, 0, 0);
        }
        sendAll(fd, reply.data(), reply.size());
        if (fault == Fault::eCutMidReply)
            return; // the service dies mid-reply
    }
}
