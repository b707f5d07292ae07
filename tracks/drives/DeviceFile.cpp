/*
 * Requests for a drive go over one shared Unix socket as an opcode word and a body; once the
 * service switch is off, they go to a RawDevice owned by the object. Seek, read and getGeometry
 * first let ensureRemoteFile bring the connection and the remote file up to date, then run one
 * request and reply through exchange. A connection serial ties each remote id to the stream that
 * issued it, which is how a reconnect is noticed. The private helpers take no lock of their own
 * and rely on the public caller holding it.
 */
#include "tracks/drives/DeviceFile.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "core/data/ByteStream.h"
#include "platform/outside/diskaccess/RawDevice.h"

using namespace oxdisk;

namespace {

// The process-wide side of CDeviceFile.
struct ServiceState {
    // Serialises every CDeviceFile operation of the process and guards the
    // fields below. Recursive: an operation may reconnect and reopen inside.
    std::recursive_mutex lock;
    int fd = -1;             // the service connection, -1 when none
    bool enabled = true;     // the service switch; off for good once unreachable
    bool usedBefore = false; // a connection was closed before
    long objects = 0;        // live CDeviceFile objects
    uint64_t connection = 0; // serial of the current connection
    std::string path;        // empty: defaultSocketPath()
};

ServiceState& service()
{
    // Built on first use, inside the first CDeviceFile constructor if nothing asked earlier. It
    // therefore exists before any static CDeviceFile is complete and is destroyed after it, so the
    // destructor can still lock it.
    static ServiceState s;
    return s;
}

// Needs the lock held. The serial stays as it is: ids of the closed connection become stale only
// when the next connection raises it, so close() also tests fd for the time in between.
void dropConnection(ServiceState& s)
{
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
        s.usedBefore = true;
    }
}

} // namespace

CDeviceFile::CDeviceFile()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    ++s.objects;
}

CDeviceFile::~CDeviceFile()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    m_direct.reset();
    // Only the last live object says goodbye, since the others still share the stream. The send
    // result is ignored because the connection is closed either way.
    if (--s.objects == 0 && s.fd >= 0) {
        uint8_t word[4];
        ox::ByteWriter(word, sizeof word).u32(kOpGoodbye);
        sendAll(s.fd, word, sizeof word);
        dropConnection(s);
    }
}

bool CDeviceFile::hasFile() const
{
    return m_direct != nullptr || m_remoteId != -1;
}

bool CDeviceFile::openServicePipe()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.fd >= 0)
        return true;
    if (!s.enabled)
        return false;
    const std::string path = s.path.empty() ? defaultSocketPath() : s.path;
    // The deadline is fixed once, before the first try, so failed tries cannot extend it. With 20
    // ms pauses, 5000 ms allows about 250 tries at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServiceWaitMs);
    int fd = -1;
    for (;;) {
        fd = connectUnix(path);
        if (fd >= 0)
            break;
        // A busy service (full backlog) is waited for once it served us
        // before; a missing one is not.
        if (!s.usedBefore || errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) {
        // errno still holds the reason of the last connect try here; closing or locking anything
        // before this line could overwrite it.
        m_lastError = static_cast<uint32_t>(errno);
        s.enabled = false;
        return false;
    }
    s.fd = fd;
    // The first connection gets serial 1, so an object's initial m_remoteConnection of 0 matches
    // no live connection. Raising the serial makes every id from before this point stale.
    ++s.connection;
    return true;
}

void CDeviceFile::setServicePath(const std::string& path)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Takes effect at the next connect; a connection already open is kept.
    s.path = path;
}

void CDeviceFile::resetService()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // The order matters: dropConnection sets usedBefore when it closes something, so the flag is
    // cleared after it. The serial is not reset, otherwise a new connection could match ids from
    // an old one.
    dropConnection(s);
    s.enabled = true;
    s.usedBefore = false;
}

bool CDeviceFile::isServiceOn()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.enabled;
}

bool CDeviceFile::isServiceConnected()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.fd >= 0;
}

void CDeviceFile::adoptServiceConnection(int fd)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    dropConnection(s);
    s.fd = fd;
    s.enabled = true;
    // Objects that hold ids from the previous stream see the new serial and reopen their files on
    // the adopted one.
    ++s.connection;
}

// Sends a request and takes the 12-byte reply head. A failed transfer drops
// the connection (the stream can no longer be trusted).
bool CDeviceFile::exchange(uint32_t opcode, const void* body, size_t bodyBytes, Reply& reply)
{
    ServiceState& s = service();
    if (s.fd < 0) {
        m_lastError = ENOTCONN;
        return false;
    }
    uint8_t word[4];
    ox::ByteWriter(word, sizeof word).u32(opcode);
    uint8_t head[kReplyBytes];
    // The parts go out strictly in the order opcode, body, and only then is the head awaited. An
    // empty body is skipped, and the first failure stops the chain. Data announced by the head is
    // left in the stream, so the caller must read it or drop the connection before the next
    // request.
    if (sendAll(s.fd, word, sizeof word) != IoResult::eOk ||
        (bodyBytes && sendAll(s.fd, body, bodyBytes) != IoResult::eOk) ||
        recvAll(s.fd, head, sizeof head, kReplyTimeoutMs) != IoResult::eOk) {
        m_lastError = EPIPE;
        dropConnection(s);
        return false;
    }
    reply = decodeReply(head);
    return true;
}

// The stream is out of step: fail and start over on a new connection.
bool CDeviceFile::protocolFault()
{
    m_lastError = EPROTO;
    dropConnection(service());
    return false;
}

// Replies without data must announce none.
bool CDeviceFile::expectNoData(const Reply& reply)
{
    return reply.dataLength == 0 ? true : protocolFault();
}

// Opens m_request on the current connection and records the id together with its serial. Also used
// to reopen after a reconnect, so it depends only on the stored request and leaves m_position to
// the caller.
bool CDeviceFile::openRemote()
{
    std::vector<uint8_t> body = encodeOpenBody(m_request);
    if (body.empty()) {
        m_lastError = ENAMETOOLONG;
        return false;
    }
    Reply reply;
    if (!exchange(kOpOpen, body.data(), body.size(), reply) || !expectNoData(reply))
        return false;
    // Set on success too, so a successful open still passes on the error word of the reply.
    // Success is judged by the file id alone.
    m_lastError = reply.error;
    if (reply.value == kNoFileId)
        return false;
    m_remoteId = static_cast<int32_t>(reply.value);
    m_remoteConnection = service().connection;
    return true;
}

bool CDeviceFile::remoteSeek(int64_t position)
{
    uint8_t body[12];
    ox::ByteWriter w(body, sizeof body);
    w.u32(static_cast<uint32_t>(m_remoteId));
    // The position travels as two 32-bit words, high word first. For example, 4294967808 (2^32 +
    // 512) is sent as 1 and then 512.
    w.u32(static_cast<uint32_t>(static_cast<uint64_t>(position) >> 32));
    w.u32(static_cast<uint32_t>(position));
    Reply reply;
    if (!exchange(kOpSeek, body, sizeof body, reply) || !expectNoData(reply))
        return false;
    if (reply.error) {
        m_lastError = reply.error;
        return false;
    }
    // Updated only after the service agreed, so a later reopen restores a position that was really
    // reached.
    m_position = position;
    return true;
}

// The object's service file on the current connection: after a new
// connection the file is opened again and put back at its position.
bool CDeviceFile::ensureRemoteFile()
{
    if (m_remoteId == -1) {
        m_lastError = EBADF;
        return false;
    }
    if (!openServicePipe())
        return false;
    if (m_remoteConnection == service().connection)
        return true;
    // Cleared before the reopen because the old number could name another file on the new
    // connection. If the reopen fails, the object holds no file and later operations end in EBADF
    // until open is called again.
    m_remoteId = -1;
    const int64_t position = m_position;
    if (!openRemote())
        return false;
    // A freshly opened file stands at 0, and this keeps m_position true if the seek back fails.
    // With a saved position of 1048576, the file is opened, counted as at 0, then moved to
    // 1048576; a saved 0 needs no request.
    m_position = 0;
    return position == 0 || remoteSeek(position);
}

bool CDeviceFile::open(const std::string& path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // The service has priority. If it is reachable but refuses the file, the open fails with the
    // service's error and direct access is not tried.
    if (openServicePipe()) {
        if (m_remoteId != -1)
            return false;
        m_request = OpenRequest{path, access, share, creation, flags};
        m_position = 0;
        return openRemote();
    }
    if (m_direct)
        return false;
    if (access != kAccessRead) {
        m_lastError = EACCES;
        return false;
    }
    if (creation != kOpenExisting) {
        m_lastError = EINVAL;
        return false;
    }
    auto device = std::make_unique<RawDevice>();
    int err = device->open(path, (flags & kFlagUnbuffered) != 0);
    m_lastError = static_cast<uint32_t>(err);
    if (err)
        return false;
    // Stored only once opened, so a non-null m_direct means a usable handle; after a failure the
    // local device is simply destroyed.
    m_direct = std::move(device);
    return true;
}

bool CDeviceFile::seek(int64_t position)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (position < 0) {
        m_lastError = EINVAL;
        return false;
    }
    if (s.enabled) {
        if (!ensureRemoteFile())
            return false;
        return remoteSeek(position);
    }
    if (!m_direct) {
        m_lastError = EBADF;
        return false;
    }
    int err = m_direct->seek(position);
    m_lastError = static_cast<uint32_t>(err);
    return err == 0;
}

bool CDeviceFile::read(void* buffer, uint32_t count)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.enabled) {
        if (!ensureRemoteFile())
            return false;
        uint8_t body[8];
        ox::ByteWriter w(body, sizeof body);
        w.u32(static_cast<uint32_t>(m_remoteId));
        w.u32(count);
        Reply reply;
        if (!exchange(kOpRead, body, sizeof body, reply))
            return false;
        // Never more than the caller's buffer holds.
        if (reply.dataLength > count)
            return protocolFault();
        // Data is taken before the error word is looked at, because a reply may carry both.
        // Leaving bytes unread would make the next request read them as its reply head.
        if (reply.dataLength &&
            recvAll(s.fd, buffer, reply.dataLength, kReplyTimeoutMs) != IoResult::eOk)
            return protocolFault();
        // Advances by what arrived, even on an error or a short reply. Asking for 1024 bytes and
        // getting 512 moves the position by 512 and fails with EIO.
        m_position += reply.dataLength;
        if (reply.error) {
            m_lastError = reply.error;
            return false;
        }
        if (reply.dataLength != count) {
            m_lastError = EIO;
            return false;
        }
        return true;
    }
    if (!m_direct) {
        m_lastError = EBADF;
        return false;
    }
    size_t got = 0;
    int err = m_direct->read(buffer, count, got);
    // A device error wins over the short count; EIO stands for a read that ended early without
    // one.
    m_lastError = static_cast<uint32_t>(err ? err : got < count ? EIO : 0);
    return got >= count;
}

bool CDeviceFile::getGeometry(uint32_t& bytesPerSector, uint64_t& sectorCount)
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.enabled) {
        if (!ensureRemoteFile())
            return false;
        uint8_t body[4];
        ox::ByteWriter(body, sizeof body).u32(static_cast<uint32_t>(m_remoteId));
        Reply reply;
        if (!exchange(kOpGeometry, body, sizeof body, reply))
            return false;
        // The length is checked before receiving, which also bounds it to the size of data below.
        if (reply.dataLength != 0 && reply.dataLength != kGeometryBytes && reply.dataLength != kGeometryWideBytes)
            return protocolFault();
        uint8_t data[kGeometryWideBytes] = {};
        if (reply.dataLength && recvAll(s.fd, data, reply.dataLength, kReplyTimeoutMs) != IoResult::eOk)
            return protocolFault();
        if (reply.error) {
            m_lastError = reply.error;
            return false;
        }
        // The stream is still in step here, so the operation fails without dropping the
        // connection.
        if (reply.dataLength == 0) {
            m_lastError = EPROTO;
            return false;
        }
        ox::ByteReader r(data, reply.dataLength);
        bytesPerSector = r.u32();
        // The short form carries a 32-bit sector count, the wide form adds the high word. A low
        // word of 0 and a high word of 1 give 4294967296 sectors.
        sectorCount = r.u32();
        if (reply.dataLength == kGeometryWideBytes)
            sectorCount |= static_cast<uint64_t>(r.u32()) << 32;
        return true;
    }
    if (!m_direct) {
        m_lastError = EBADF;
        return false;
    }
    int err = m_direct->geometry(bytesPerSector, sectorCount);
    m_lastError = static_cast<uint32_t>(err);
    return err == 0;
}

bool CDeviceFile::close()
{
    ServiceState& s = service();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (s.enabled) {
        if (m_remoteId == -1) {
            m_lastError = EBADF;
            return false;
        }
        // A file of an older connection was released when it closed.
        if (s.fd < 0 || m_remoteConnection != s.connection) {
            m_remoteId = -1;
            return true;
        }
        uint8_t body[4];
        ox::ByteWriter(body, sizeof body).u32(static_cast<uint32_t>(m_remoteId));
        Reply reply;
        if (!exchange(kOpClose, body, sizeof body, reply)) {
            // The failed exchange dropped the connection, so the id means nothing any more and is
            // forgotten although close reports failure.
            m_remoteId = -1;
            return false;
        }
        if (!expectNoData(reply)) {
            m_remoteId = -1;
            return false;
        }
        // An error reply keeps the id, so hasFile stays true; only an accepted close clears it and
        // the position.
        m_lastError = reply.error;
        if (reply.error)
            return false;
        m_remoteId = -1;
        m_position = 0;
        return true;
    }
    if (!m_direct) {
        m_lastError = EBADF;
        return false;
    }
    int err = m_direct->close();
    // The handle is given up even when closing reports an error, so the object can be opened
    // again.
    m_direct.reset();
    m_lastError = static_cast<uint32_t>(err);
    return err == 0;
}
