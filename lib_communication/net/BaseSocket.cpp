/*
 * Wraps one non-blocking IPv4 socket, TCP or UDP, and reports its failures as Winsock-style codes
 * translated from errno and resolver results. A TCP socket starts with createTcp and then connect,
 * or with attach for an existing handle; createUdp also binds. Outgoing bytes gather in one queue
 * that send fills and tries at once, and onSend works off whatever the kernel did not take.
 * Handle, state and queue length are shared by all these methods without a lock here. Fatal stream
 * errors go through onError, which stores the code and closes at once, while close(false) lets a
 * connected socket empty its queue first.
 */
#include "lib_communication/net/BaseSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <log4cxx/logger.h>

#include "core/text/FileVersion.h"
#include "lib_communication/net/SocketContainer.h"

namespace {

// Names for the socket codes. The map and the once flag are static, so the short-lived objects
// that socketErrorName makes for each call share one table.
class CSocketErrorNames : public CEnumNameMap {
public:
    CSocketErrorNames() : CEnumNameMap(s_map, s_once) {}

protected:
    void fill() override
    {
        static const struct {
            int32_t code;
            const char* name;
        } rows[] = {
            {WSAEINTR, "WSAEINTR"},
            {WSAEACCES, "WSAEACCES"},
            {WSAEFAULT, "WSAEFAULT"},
            {WSAEINVAL, "WSAEINVAL"},
            {WSAEMFILE, "WSAEMFILE"},
            {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
            {WSAEINPROGRESS, "WSAEINPROGRESS"},
            {WSAEALREADY, "WSAEALREADY"},
            {WSAENOTSOCK, "WSAENOTSOCK"},
            {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"},
            {WSAEMSGSIZE, "WSAEMSGSIZE"},
            {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
            {WSAENOPROTOOPT, "WSAENOPROTOOPT"},
            {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT0"},
            {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
            {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
            {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"},
            {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
            {WSAEADDRINUSE, "WSAEADDRINUSE"},
            {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
            {WSAENETDOWN, "WSAENETDOWN"},
            {WSAENETUNREACH, "WSAENETUNREACH"},
            {WSAENETRESET, "WSAENETRESET"},
            {WSAECONNABORTED, "WSAECONNABORTED"},
            {WSAECONNRESET, "WSAECONNRESET"},
            {WSAENOBUFS, "WSAENOBUFS"},
            {WSAEISCONN, "WSAEISCONN"},
            {WSAENOTCONN, "WSAENOTCONN"},
            {WSAESHUTDOWN, "WSAESHUTDOWN"},
            {WSAETIMEDOUT, "WSAETIMEDOUT"},
            {WSAECONNREFUSED, "WSAECONNREFUSED"},
            {WSAEHOSTDOWN, "WSAEHOSTDOWN"},
            {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
            {WSAEPROCLIM, "WSAEPROCLIM"},
            {WSASYSNOTREADY, "WSASYSNOTREADY"},
            {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
            {WSANOTINITIALISED, "WSANOTINITIALISED"},
            {WSAEDISCON, "WSAEDISCON"},
            {WSATYPE_NOT_FOUND, "WSATYPE_NOT_FOUND"},
            {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
            {WSATRY_AGAIN, "WSATRY_AGAIN"},
            {WSANO_RECOVERY, "WSANO_RECOVERY"},
            {WSANO_DATA, "WSANO_DATA"},
            {SOCKETERROR_CONNBROKEN, "SOCKETERROR_CONNBROKEN"},
        };
        for (const auto& row : rows)
            add(row.code, row.name);
    }

private:
    static Map s_map;
    static std::once_flag s_once;
};
CEnumNameMap::Map CSocketErrorNames::s_map;
std::once_flag CSocketErrorNames::s_once;

// Source location carried by the log records of this class.
constexpr const char* kLocationFile = "lib_communication\\basesocket";

// forcedLog skips the logger's level check, so callers must test the level themselves before they
// build the text.
void logLine(const log4cxx::LoggerPtr& logger, const log4cxx::LevelPtr& level, const std::string& text,
             const char* function, int line)
{
    logger->forcedLog(level, text, log4cxx::spi::LocationInfo(kLocationFile, "basesocket", function, line));
}

// Folds getaddrinfo codes into the few resolver codes used here. A code without its own case, and
// also 0 when the lookup gave no list, ends as WSAHOST_NOT_FOUND.
int32_t resolverError(int code)
{
    switch (code) {
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
    case EAI_MEMORY:
        return WSAENOBUFS;
    default:
        return WSAHOST_NOT_FOUND;
    }
}

// Reads an IPv4 address the way the classic dotted-address conversion does
// (accepting short forms like "127.1"), else resolves a host name.
bool resolveHost(const char* host, in_addr& out, int32_t& error)
{
    if (inet_aton(host, &out) != 0)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // EAI_SYSTEM means that the real cause is in errno, so errno has to be read before any
        // other call can change it.
        error = rc == EAI_SYSTEM ? socketErrorFromErrno(errno) : resolverError(rc);
        return false;
    }
    bool ok = false;
    // Takes the first IPv4 entry and ignores the rest, so a host with several addresses is tried
    // at one of them only.
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    // The address was copied into out above, so the list can be released on both the found and the
    // not-found path.
    freeaddrinfo(found);
    if (!ok)
        error = WSANO_DATA;
    return ok;
}

} // namespace

// Translates errno into the codes the rest of the class compares with. Several errno values may
// share one code, for example EMFILE and ENFILE both give WSAEMFILE. A value without a case is
// returned unchanged, so a result may still be a plain errno number.
int32_t socketErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    // Where both names have the same value, as on Linux, a second case label would not compile;
    // the preprocessor test keeps it out.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case EALREADY:
        return WSAEALREADY;
    case ENOTSOCK:
    case EBADF:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
        return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
        return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    // Sending after the connection was shut down for writing.
    case ESHUTDOWN:
    case EPIPE:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return err;
    }
}

CRefString socketErrorName(int32_t code)
{
    CSocketErrorNames names;
    return names.name(code);
}

CBaseSocket::CBaseSocket() : m_logger(log4cxx::Logger::getLogger("basesocket")) {}

CBaseSocket::~CBaseSocket()
{
    // A socket that is destroyed while still registered leaves its container.
    if (m_owner != nullptr)
        m_owner->detach(this);
    m_sendData.reset();
    m_sendCapacity = 0;
    // The forced form is needed here: close(false) could leave the handle open in StateClosing,
    // waiting for a later send event that a destroyed object cannot get.
    close(true);
    m_logger.reset();
}

bool CBaseSocket::hasSendData()
{
    return m_sendLength > 0;
}

void CBaseSocket::onAccept(int32_t) {}

void CBaseSocket::onReceive(int32_t) {}

// Continues a partly sent queue once the socket can take more. With an empty queue there is
// nothing to do.
void CBaseSocket::onSend(int32_t)
{
    if (m_sendLength != 0)
        sendPending(true);
}

void CBaseSocket::onConnect(int32_t) {}

void CBaseSocket::onClose(int32_t error)
{
    // Logged before closing, because close(true) resets m_handle and the line would lose the
    // socket's number.
    if (m_logger->isInfoEnabled()) {
        logLine(m_logger, log4cxx::Level::getInfo(),
                "Socket " + std::to_string(m_handle) + ": OnClose iErrorCode=" + std::to_string(error),
                __func__, __LINE__);
    }
    m_lastError = error;
    close(true);
}

// Common end for fatal errors from receive and send. The forced close also drops the unsent bytes,
// so after a call that led here the handle is gone and the queue is empty.
void CBaseSocket::onError(int32_t error)
{
    m_lastError = error;
    close(true);
}

bool CBaseSocket::wantsReceive()
{
    return true;
}

// Returns the size the kernel really set, or -1. Linux doubles the request for its own
// bookkeeping, so asking for 65536 normally reads back 131072, within the system limit.
int CBaseSocket::setReceiveBufferSize(int bytes)
{
    if (m_handle == INVALID_SOCKET)
        return -1;
    if (setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return -1;
    int granted = 0;
    socklen_t length = sizeof granted;
    if (getsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        return -1;
    return granted;
}

// Turns off the delay that gathers small writes. Without a handle it sets nothing and returns 0;
// -1 means the option was refused.
int CBaseSocket::setNoDelay()
{
    if (m_handle == INVALID_SOCKET)
        return 0;
    const int on = 1;
    if (setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return -1;
    return 0;
}

// Second half of a delayed close. In StateClosing it calls close(false) again, which keeps waiting
// while bytes are queued and closes the handle once the queue is empty.
void CBaseSocket::afterEvent()
{
    if (m_state == StateClosing)
        close(false);
}

// Sockets are non-blocking from the start, so no receive can stall the
// polling thread.
bool CBaseSocket::createTcp()
{
    m_lastError = 0;
    // A handle still held would leak: recreating starts from a closed socket.
    if (m_handle != INVALID_SOCKET)
        close(true);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        m_lastError = socketErrorFromErrno(errno);
        return false;
    }
    m_handle = fd;
    // The serial changes whenever a handle is taken or given up. The system reuses descriptor
    // numbers, so only the serial tells a new socket from an earlier one with the same number.
    ++m_handleSerial;
    m_datagram = false;
    m_state = StateCreated;
    return true;
}

bool CBaseSocket::createUdp(int port)
{
    if (m_handle != INVALID_SOCKET)
        close(true);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lastError = socketErrorFromErrno(errno);
        return false;
    }
    m_handle = fd;
    ++m_handleSerial;
    m_datagram = true;
    m_state = StateUdp;
    // A port of 0 lets the system choose a free one. If the system refuses the port, bind closes
    // the new handle again.
    return bind(port);
}

bool CBaseSocket::bind(int port)
{
    if (m_handle == INVALID_SOCKET || port < 0 || port > 65535)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        m_lastError = socketErrorFromErrno(errno);
        // A socket in StateCreated or StateUdp has no delayed close, so this closes the handle at
        // once.
        close(false);
        return false;
    }
    return true;
}

bool CBaseSocket::setNonBlocking()
{
    // The present flags are read first and O_NONBLOCK is added, since F_SETFL replaces the whole
    // set and would otherwise clear the others.
    const int flags = fcntl(m_handle, F_GETFL, 0);
    if (flags < 0 || fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        m_lastError = socketErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Needs a handle from createTcp. True means only that the attempt has started. When the name
// cannot be resolved or the system refuses the attempt at once, the result is false, m_lastError
// holds the reason and the handle stays open.
bool CBaseSocket::connect(const char* host, int port)
{
    if (m_handle == INVALID_SOCKET || port < 0 || port > 65535)
        return false;
    in_addr address{};
    int32_t resolveError = 0;
    if (host == nullptr || !resolveHost(host, address, resolveError)) {
        m_lastError = host == nullptr ? WSAEINVAL : resolveError;
        return false;
    }
    if (!setNonBlocking()) {
        close(false);
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr = address;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // An interrupted connect goes on in the background, so EINTR counts as pending and the call is
    // not repeated, unlike the receive and send loops.
    if (::connect(m_handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int err = errno;
        // Linux reports a pending non-blocking connect as EINPROGRESS.
        if (err != EINPROGRESS && err != EAGAIN && err != EINTR) {
            m_lastError = socketErrorFromErrno(err);
            return false;
        }
    }
    m_lastError = 0;
    if (m_logger->isInfoEnabled()) {
        logLine(m_logger, log4cxx::Level::getInfo(),
                "Socket " + std::to_string(m_handle) + ": Connect to " + host + " on port " +
                    std::to_string(port),
                __func__, __LINE__);
    }
    // Set even if the connection was made at once; the change to StateConnected does not happen
    // here.
    m_state = StateConnecting;
    return true;
}

// Takes over an existing handle and first closes a different one still held. Passing the handle
// already held does not close it.
bool CBaseSocket::attach(SocketHandle handle)
{
    if (m_handle != INVALID_SOCKET && m_handle != handle)
        close(true);
    m_handle = handle;
    ++m_handleSerial;
    // closeHandle is used on failure because close(false) would return early in StateNone, or wait
    // for queued bytes in StateConnected.
    if (!setNonBlocking()) {
        // The adopted handle is ours now: close it, whatever the state was.
        closeHandle();
        return false;
    }
    int type = 0;
    socklen_t typeLength = sizeof type;
    // The handle's own type decides how receiveFrom reads. If the type cannot be read, the socket
    // is treated as a stream.
    m_datagram = getsockopt(m_handle, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM;
    m_state = StateConnecting;
    return true;
}

// Returns the number of bytes read, 0 when nothing is waiting or the buffer is unusable, and -1
// when the connection has ended. On -1 onError has already run, so the caller must not go on using
// the handle.
int CBaseSocket::receive(void* buffer, int size)
{
    // A read of zero bytes would look like the peer closing.
    if (buffer == nullptr || size <= 0)
        return 0;
    ssize_t got;
    do {
        got = ::recv(m_handle, buffer, static_cast<size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<int>(got);

    // Stands for the case got == 0, where the peer closed and errno says nothing. A negative
    // result replaces it with the translated errno.
    int32_t error = SOCKETERROR_CONNBROKEN;
    if (got < 0) {
        error = socketErrorFromErrno(errno);
        if (error == WSAEWOULDBLOCK)
            return 0;
    }
    // A peer that closes in order ends an ordinary connection: that is
    // information, not a fatal fault.
    const log4cxx::LevelPtr level = got == 0 ? log4cxx::Level::getInfo() : log4cxx::Level::getFatal();
    if (m_logger->isEnabledFor(level)) {
        logLine(m_logger, level,
                "Socket " + std::to_string(m_handle) + ": Receive iRet=" + std::to_string(got) +
                    " iErr=" + std::to_string(error),
                __func__, __LINE__);
    }
    onError(error);
    return -1;
}

// senderText may be null, else it needs room for INET_ADDRSTRLEN characters. Unlike receive, most
// errors leave the socket open, since one failed datagram does not end a UDP socket; only
// WSAESHUTDOWN goes to onError.
int CBaseSocket::receiveFrom(char* senderText, void* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // The flag is limited to datagram sockets because on a Linux TCP socket MSG_TRUNC throws the
    // received bytes away.
    ssize_t got;
    do {
        // MSG_TRUNC makes the result the datagram's full length, so a datagram
        // that did not fit is told apart from one that did.
        got = ::recvfrom(m_handle, buffer, static_cast<size_t>(size), m_datagram ? MSG_TRUNC : 0,
                         reinterpret_cast<sockaddr*>(&sender), &senderLength);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int32_t error = socketErrorFromErrno(errno);
        if (error == WSAEWOULDBLOCK)
            return 0;
        m_lastError = error;
        if (error == WSAESHUTDOWN)
            onError(WSAESHUTDOWN);
        return -1;
    }
    if (senderText != nullptr) {
        if (sender.sin_family != AF_INET ||
            inet_ntop(AF_INET, &sender.sin_addr, senderText, INET_ADDRSTRLEN) == nullptr)
            senderText[0] = '\0';
    }
    // An empty datagram gives -1, because 0 already tells the caller that nothing is waiting.
    if (got == 0)
        return -1;
    // A 1500-byte datagram read into 512 bytes gives got = 1500. The buffer then holds only the
    // first part and the system has dropped the rest, so the datagram is refused as a whole.
    if (got > size) {
        m_lastError = WSAEMSGSIZE;
        return -1;
    }
    return static_cast<int>(got);
}

// Queues bytes without sending. It adds all of them or, on false, none, and the earlier queue
// stays as it was.
bool CBaseSocket::appendSend(const void* data, int length)
{
    if (m_handle == INVALID_SOCKET || length < 0 || (length > 0 && data == nullptr))
        return false;
    // Written as a subtraction because the sum m_sendLength + length could itself overflow.
    if (length > INT32_MAX - m_sendLength)
        return false;
    const int32_t needed = m_sendLength + length;
    // Grows to exactly the size needed: 100 bytes queued in a buffer of 100 plus 50 new ones make
    // a new buffer of 150. The capacity is kept when the queue empties, so later messages reuse
    // it.
    if (needed > m_sendCapacity) {
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(needed)]);
        if (!grown)
            return false;
        if (m_sendLength > 0)
            std::memcpy(grown.get(), m_sendData.get(), static_cast<size_t>(m_sendLength));
        m_sendData = std::move(grown);
        m_sendCapacity = needed;
    }
    if (length > 0)
        std::memcpy(m_sendData.get() + m_sendLength, data, static_cast<size_t>(length));
    m_sendLength = needed;
    return true;
}

// Returns the bytes the kernel took, which may be fewer than length, 0 when it can take none now,
// or -1 after onError has closed the socket.
int CBaseSocket::sendPendingFrom(const void* data, int length)
{
    if (length <= 0 || data == nullptr)
        return 0;
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as WSAESHUTDOWN;
        // without it SIGPIPE would by default end the process.
        sent = ::send(m_handle, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        const int32_t error = socketErrorFromErrno(errno);
        if (error == WSAEWOULDBLOCK)
            return 0;
        onError(error);
        return -1;
    }
    return static_cast<int>(sent);
}

int CBaseSocket::sendPending(bool removeSent)
{
    const int sent = sendPendingFrom(m_sendData.get(), m_sendLength);
    // The error handler may have closed the socket and dropped the bytes.
    if (sent > 0 && removeSent && sent <= m_sendLength) {
        // Moves the rest to the front: with 1000 queued and 600 sent, the last 400 go to offset 0.
        // The ranges may overlap, hence memmove. With removeSent false the queue is left alone and
        // the next call offers the same bytes again.
        m_sendLength -= sent;
        if (m_sendLength > 0)
            std::memmove(m_sendData.get(), m_sendData.get() + sent, static_cast<size_t>(m_sendLength));
    }
    return sent;
}

// New bytes go behind those already waiting, so the order is kept. The result counts bytes from
// the front of the queue, not of this message: with 300 waiting, 100 added and 250 taken, it
// returns 250 and 150 remain. A result of 0 still means the data is queued.
int CBaseSocket::send(const void* data, int length)
{
    if (!appendSend(data, length))
        return -1;
    return sendPending(true);
}

// Gives up the handle at once and leaves the send queue alone. Calling it without a handle is
// harmless and does not change the serial.
void CBaseSocket::closeHandle()
{
    if (m_handle != INVALID_SOCKET) {
        ::close(m_handle);
        ++m_handleSerial;
    }
    m_handle = INVALID_SOCKET;
    m_state = StateCreated;
}

// With force, unsent bytes are dropped and the handle closes now. Without it, a connected socket
// with queued bytes only enters StateClosing, and afterEvent finishes the close after onSend has
// emptied the queue. In other states it closes without waiting.
void CBaseSocket::close(bool force)
{
    if (force) {
        m_sendLength = 0;
        closeHandle();
        return;
    }
    if (m_state == StateNone)
        return;
    if ((m_state == StateConnected || m_state == StateClosing) && m_sendLength > 0) {
        m_state = StateClosing;
        return;
    }
    closeHandle();
}

// The address is in network byte order. 0 stands for failure, but a socket bound to every
// interface and not connected reports 0 too.
uint32_t CBaseSocket::localAddress() const
{
    if (m_handle == INVALID_SOCKET)
        return 0;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return 0;
    return local.sin_addr.s_addr;
}

bool CBaseSocket::peerAddress(uint8_t out[4]) const
{
    // Cleared first, so the caller reads four zero bytes on each false return.
    std::memset(out, 0, 4);
    if (m_handle == INVALID_SOCKET)
        return false;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(m_handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET)
        return false;
    std::memcpy(out, &peer.sin_addr.s_addr, 4);
    return true;
}
