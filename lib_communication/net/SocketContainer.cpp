/*
 * Drives a list of sockets with the system's poll. Each pass builds the poll set from the sockets'
 * states, waits, hands reported events to the sockets' handlers and then deletes self-deleting
 * sockets that are back in their initial state. Handlers may remove or close sockets in the middle
 * of a pass, so m_removed and the handle serial noted in each entry decide whether a socket may
 * still be touched. m_owner ties a socket to one container at a time.
 */
#include "lib_communication/net/SocketContainer.h"

#include <algorithm>
#include <cerrno>
#include <log4cxx/logger.h>
#include <sys/socket.h>

#include "core/log/Trace.h"
#include "lib_communication/net/BaseSocket.h"

namespace {

// Source location carried by the log records of the container.
constexpr const char* kLocationFile = "lib_communication\\socketcontainer";

// The socket's pending error as a socket error code; a hang-up without one
// counts as an aborted connection.
int32_t pendingError(int handle)
{
    // Reading SO_ERROR clears it, so the code is fetched once and handed on.
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
        err = errno;
    const int32_t code = socketErrorFromErrno(err);
    return code != 0 ? code : WSAECONNABORTED;
}

} // namespace

CSocketContainer::CSocketContainer() : m_logger(log4cxx::Logger::getLogger("socketcontainer")) {}

CSocketContainer::~CSocketContainer()
{
    // The list is emptied first, so a destructor that calls back finds nothing left to erase.
    std::vector<CBaseSocket*> sockets;
    sockets.swap(m_sockets);
    for (CBaseSocket* socket : sockets) {
        if (socket->m_autoDelete)
            deleteOwned(socket);
        else
            socket->m_owner = nullptr;
    }
}

void CSocketContainer::deleteOwned(CBaseSocket* socket)
{
    // Callers have already taken the socket off m_sockets; with m_owner cleared, its destructor
    // has no way back to this container through it.
    socket->m_owner = nullptr;
    delete socket;
}

bool CSocketContainer::isRegistered(const CBaseSocket* socket) const
{
    return std::find(m_sockets.begin(), m_sockets.end(), socket) != m_sockets.end();
}

void CSocketContainer::AddSocket(CBaseSocket* socket)
{
    if (socket == nullptr)
        return;
    // Registering twice would dispatch twice and delete twice.
    if (socket->m_owner != nullptr && socket->m_owner != this)
        socket->m_owner->detach(socket);
    socket->m_owner = this;
    if (!isRegistered(socket))
        m_sockets.push_back(socket);
    if (!socket->IsSocketValid()) {
        Trace("CSocketContainer::AddSocket - Unconnected socket %d registered. \n\r", socket->getHandle());
    } else {
        uint8_t peer[4];
        socket->peerAddress(peer);
        Trace("CSocketContainer::AddSocket - Socket %d registered, connected to %d.%d.%d.%d\n\r",
              socket->getHandle(), peer[0], peer[1], peer[2], peer[3]);
    }
}

void CSocketContainer::RemoveSocket(CBaseSocket* socket)
{
    if (socket == nullptr)
        return;
    // Neither closes nor deletes the socket, even with m_autoDelete set; that is up to the caller
    // from here on.
    detach(socket);
    Trace("CSocketContainer::RemoveSocket - Socket Nr.%d entfernt. \n\r", socket->getHandle());
}

void CSocketContainer::detach(CBaseSocket* socket)
{
    auto it = std::find(m_sockets.begin(), m_sockets.end(), socket);
    if (it != m_sockets.end()) {
        m_sockets.erase(it);
        // The entries of the running pass still hold this pointer, so it is noted for them to be
        // skipped. It is only compared later, so the socket itself may be gone by then.
        if (m_dispatching)
            m_removed.push_back(socket);
    }
    if (socket->m_owner == this)
        socket->m_owner = nullptr;
}

bool CSocketContainer::removedThisPass(const CBaseSocket* socket) const
{
    return !m_removed.empty() && std::find(m_removed.begin(), m_removed.end(), socket) != m_removed.end();
}

bool CSocketContainer::prepareSets()
{
    m_entries.clear();
    m_pollSet.clear();
    bool placed = false;
    for (CBaseSocket* socket : m_sockets) {
        const int handle = socket->getHandle();
        if (handle == INVALID_SOCKET)
            continue;
        bool read = false;
        bool write = false;
        switch (socket->getState()) {
        case CBaseSocket::StateUdp:
        case CBaseSocket::StateConnected:
            write = socket->hasSendData();
            read = socket->wantsReceive();
            break;
        case CBaseSocket::StateListening:
            read = true;
            break;
        case CBaseSocket::StateConnecting:
        case CBaseSocket::StateClosing:
            write = true;
            break;
        default:
            continue;
        }
        // Set before the skip below, so sockets that wait for nothing still count and the pass
        // follows the caller's wait argument.
        placed = true;
        // A socket that waits for nothing but errors stays out of the poll
        // set: poll reports hang-ups unasked, and nobody would read them.
        // Errors of connecting and closing sockets arrive with writability.
        if (!read && !write)
            continue;
        short events = 0;
        if (read)
            events |= POLLIN;
        if (write)
            events |= POLLOUT;
        // The serial tells a reopened socket from the polled one, which the handle cannot, since
        // the system gives freed numbers out again.
        m_entries.push_back(Entry{socket, handle, socket->m_handleSerial, read, write});
        m_pollSet.push_back(pollfd{handle, events, 0});
    }
    return placed;
}

void CSocketContainer::dispatch(const Entry& entry, short revents)
{
    CBaseSocket* socket = entry.socket;
    // Asked after each handler and before the socket is touched again, because a removed socket
    // may no longer exist.
    auto gone = [&] { return removedThisPass(socket); };

    if (revents & POLLNVAL) {
        socket->onError(WSAENOTSOCK);
        if (!gone())
            socket->afterEvent();
        return;
    }
    const bool failed = (revents & (POLLERR | POLLHUP)) != 0;
    // A failure counts as readable only for a socket that waits to read. POLLHUP alone therefore
    // leads to onReceive for a connected socket that wants data, and to onError for one that waits
    // only to write.
    const bool readable = entry.read && (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool writable = entry.write && (revents & POLLOUT) != 0;

    // A failed connect goes to the error handler with the socket's pending
    // error; so does any failure that neither handler would see.
    if (failed && (socket->getState() == CBaseSocket::StateConnecting || (!readable && !writable))) {
        socket->onError(pendingError(entry.handle));
        if (!gone())
            socket->afterEvent();
        return;
    }

    if (readable) {
        // A reset of a connected socket reaches the read handler, whose
        // receive reports the error.
        if (socket->getState() == CBaseSocket::StateListening)
            socket->onAccept(0);
        else
            socket->onReceive(0);
        if (gone())
            return;
    }
    // The read handler may have closed the socket; a closed handle is not
    // writable any more.
    if (writable && socket->m_handleSerial == entry.handleSerial) {
        if (socket->getState() == CBaseSocket::StateConnecting) {
            // Failed connects have returned above, so the connection stands. The state changes
            // first so that onConnect finds the socket connected.
            socket->setState(CBaseSocket::StateConnected);
            socket->onConnect(0);
            if (!gone())
                socket->afterEvent();
            return;
        }
        socket->onSend(0);
        if (gone())
            return;
    }
    socket->afterEvent();
}

bool CSocketContainer::poll(bool loop, bool wait)
{
    // Never negative, which would make the system call wait without limit; without wait it returns
    // at once.
    const int timeoutMs = wait && m_pollTimeoutMs > 0 ? m_pollTimeoutMs : 0;
    if (m_stopped.load())
        return true;
    do {
        if (!prepareSets()) {
            // With no socket to watch, the pass sleeps whatever wait says, or a looping call would
            // keep a processor busy.
            if (m_pollTimeoutMs > 0)
                ::poll(nullptr, 0, m_pollTimeoutMs);
        } else {
            const int ready = ::poll(m_pollSet.data(), static_cast<nfds_t>(m_pollSet.size()), timeoutMs);
            if (ready < 0) {
                const int32_t error = socketErrorFromErrno(errno);
                if (m_logger->isInfoEnabled()) {
                    m_logger->forcedLog(log4cxx::Level::getInfo(),
                                        std::string("Progress - ") + socketErrorName(error).c_str(),
                                        log4cxx::spi::LocationInfo(kLocationFile, "socketcontainer",
                                                                   __func__, __LINE__));
                }
            } else if (ready > 0) {
                m_dispatching = true;
                m_removed.clear();
                for (size_t i = 0; i < m_entries.size(); ++i) {
                    const short revents = m_pollSet[i].revents;
                    if (revents == 0)
                        continue;
                    // The socket may already be gone, so its removal has to be tested before
                    // m_handleSerial is read.
                    const Entry& entry = m_entries[i];
                    // Skip sockets that an earlier handler removed, closed or
                    // gave a new handle.
                    if (removedThisPass(entry.socket) || entry.socket->m_handleSerial != entry.handleSerial)
                        continue;
                    dispatch(entry, revents);
                }
                m_dispatching = false;
                // A pointer kept longer could match a new socket at the same address.
                m_removed.clear();
            }
        }
        // Deletes sockets, so it has to wait until the entries of this pass are done with.
        reap();
    } while (!m_stopped.load() && loop);
    return m_stopped.load();
}

void CSocketContainer::stop()
{
    m_stopped.store(true);
    for (size_t i = 0; i < m_sockets.size();) {
        CBaseSocket* socket = m_sockets[i];
        if (!socket->m_autoDelete) {
            ++i;
            continue;
        }
        // Taken off the list before close, so anything that close calls finds it unregistered. The
        // index stays, as the next socket moves into this place.
        m_sockets.erase(m_sockets.begin() + static_cast<std::ptrdiff_t>(i));
        socket->close(true);
        deleteOwned(socket);
    }
}

void CSocketContainer::reap()
{
    for (size_t i = 0; i < m_sockets.size();) {
        CBaseSocket* socket = m_sockets[i];
        // A self-deleting socket still in StateCreated when a pass ends is deleted too, so it has
        // to leave that state before then. After an erase i stays: if the first of two goes, the
        // second is at index 0 and is looked at next.
        if (socket->m_autoDelete && socket->getState() == CBaseSocket::StateCreated) {
            m_sockets.erase(m_sockets.begin() + static_cast<std::ptrdiff_t>(i));
            deleteOwned(socket);
        } else {
            ++i;
        }
    }
}
