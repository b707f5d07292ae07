#include "platform/outside/diskaccess/DiskAccessService.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/outside/diskaccess/DiskAccessProtocol.h"
#include "platform/outside/diskaccess/DriveTable.h"
#include "platform/outside/diskaccess/RawDevice.h"

namespace oxdisk {

namespace {

// The open files of one client, by the ids handed out.
class FileTable {
public:
    RawDevice* find(uint32_t id)
    {
        auto it = m_files.find(id);
        return it == m_files.end() ? nullptr : it->second.get();
    }
    size_t size() const { return m_files.size(); }
    uint32_t add(std::unique_ptr<RawDevice> device)
    {
        while (m_next == kNoFileId || m_next == 0 || m_files.count(m_next))
            ++m_next;
        uint32_t id = m_next++;
        m_files[id] = std::move(device);
        return id;
    }
    bool remove(uint32_t id) { return m_files.erase(id) != 0; }

private:
    std::map<uint32_t, std::unique_ptr<RawDevice>> m_files;
    uint32_t m_next = 1;
};

Reply serveOpen(const uint8_t* body, FileTable& files, const std::string& devicesFile)
{
    Reply reply;
    reply.value = kNoFileId;
    OpenRequest request;
    if (!decodeOpenBody(body, request)) {
        reply.error = ENAMETOOLONG;
    } else if (request.access != kAccessRead) {
        reply.error = EACCES; // read-only, always
    } else if (request.creation != kOpenExisting) {
        reply.error = EINVAL;
    } else if (files.size() >= static_cast<size_t>(DiskAccessService::kMaxOpenFiles)) {
        reply.error = EMFILE;
    } else {
        DriveTable table;
        table.load(devicesFile);
        if (!table.contains(request.path)) {
            reply.error = EACCES;
        } else {
            auto device = std::make_unique<RawDevice>();
            int err = device->open(request.path, (request.flags & kFlagUnbuffered) != 0);
            if (err)
                reply.error = static_cast<uint32_t>(err);
            else
                reply.value = files.add(std::move(device));
        }
    }
    return reply;
}

} // namespace

DiskAccessService::DiskAccessService(ServiceConfig config) : m_config(std::move(config))
{
    if (m_config.socketPath.empty())
        m_config.socketPath = defaultSocketPath();
    if (m_config.devicesFile.empty())
        m_config.devicesFile = DriveTable::defaultFile();
    if (m_config.allowedUid == static_cast<uid_t>(-1))
        m_config.allowedUid = ::geteuid();
}

DiskAccessService::~DiskAccessService()
{
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_config.socketPath.c_str());
    }
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

bool DiskAccessService::listen(std::string& error)
{
    const std::string& path = m_config.socketPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "not a socket, left alone: " + path;
            return false;
        }
        int probe = connectUnix(path);
        if (probe >= 0) {
            ::close(probe);
            error = "another service listens on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Nobody can connect before listen(), so the mode is set in time.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        (::geteuid() == 0 && m_config.allowedUid != 0 && ::chown(path.c_str(), m_config.allowedUid, static_cast<gid_t>(-1)) != 0) ||
        ::listen(fd, 4) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_listenFd = fd;
    return true;
}

void DiskAccessService::stop()
{
    m_stop.store(true);
    if (m_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
    }
}

bool DiskAccessService::clientAllowed(int fd) const
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == m_config.allowedUid || cred.uid == 0;
}

int DiskAccessService::run()
{
    if (m_listenFd < 0)
        return 1;
    while (!m_stop.load()) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[1].revents & POLLIN)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            return 1;
        }
        if (clientAllowed(client))
            serveSession(client, m_config.devicesFile, m_config.requestTimeoutMs, m_wake[0]);
        ::close(client);
    }
    return 0;
}

void DiskAccessService::serveSession(int fd, const std::string& devicesFile, int requestTimeoutMs, int wakeFd)
{
    FileTable files;
    std::vector<uint8_t> data;
    for (;;) {
        uint8_t word[4];
        if (recvAll(fd, word, sizeof word, -1, wakeFd) != IoResult::eOk)
            return;
        const uint32_t opcode = readU32Le(word);
        uint8_t body[kOpenBodyBytes];
        size_t bodyBytes = 0;
        switch (opcode) {
        case kOpOpen: bodyBytes = kOpenBodyBytes; break;
        case kOpGeometry: bodyBytes = 4; break;
        case kOpRead: bodyBytes = 8; break;
        case kOpSeek: bodyBytes = 12; break;
        case kOpClose: bodyBytes = 4; break;
        default: return; // goodbye, or a stream out of step
        }
        if (recvAll(fd, body, bodyBytes, requestTimeoutMs, wakeFd) != IoResult::eOk)
            return;

        Reply reply;
        data.clear();
        RawDevice* device = opcode == kOpOpen ? nullptr : files.find(readU32Le(body));
        if (opcode != kOpOpen && !device) {
            reply.error = EBADF;
        } else if (opcode == kOpOpen) {
            reply = serveOpen(body, files, devicesFile);
        } else if (opcode == kOpGeometry) {
            uint32_t sectorBytes = 0;
            uint64_t sectors = 0;
            reply.error = static_cast<uint32_t>(device->geometry(sectorBytes, sectors));
            if (!reply.error) {
                data.resize(sectors >> 32 ? kGeometryWideBytes : kGeometryBytes);
                writeU32Le(data.data(), sectorBytes);
                writeU32Le(data.data() + 4, static_cast<uint32_t>(sectors));
                if (data.size() == kGeometryWideBytes)
                    writeU32Le(data.data() + 8, static_cast<uint32_t>(sectors >> 32));
            }
        } else if (opcode == kOpRead) {
            uint32_t count = readU32Le(body + 4);
            if (count > kMaxReadBytes) {
                reply.error = EINVAL;
            } else {
                data.resize(count);
                size_t got = 0;
                reply.error = static_cast<uint32_t>(device->read(data.data(), count, got));
                data.resize(reply.error ? 0 : got);
                reply.value = static_cast<uint32_t>(data.size());
            }
        } else if (opcode == kOpSeek) {
            uint64_t position = (static_cast<uint64_t>(readU32Le(body + 4)) << 32) | readU32Le(body + 8);
            reply.error = position > static_cast<uint64_t>(INT64_MAX)
                              ? EINVAL
                              : static_cast<uint32_t>(device->seek(static_cast<int64_t>(position)));
        } else if (opcode == kOpClose) {
            reply.error = static_cast<uint32_t>(device->close());
            files.remove(readU32Le(body));
        }
        reply.dataLength = static_cast<uint32_t>(data.size());
        uint8_t head[kReplyBytes];
        encodeReply(reply, head);
        if (sendAll(fd, head, sizeof head, wakeFd) != IoResult::eOk)
            return;
        if (!data.empty() && sendAll(fd, data.data(), data.size(), wakeFd) != IoResult::eOk)
            return;
    }
}

} // namespace oxdisk
