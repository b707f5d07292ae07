// CSocketContainer: the list of sockets that one thread polls. One pass waits
// briefly for events of all registered sockets, calls their handlers and ends
// with reap, which deletes the closed sockets that belong to the container.
//
// Thread rule: no locks. The container, its sockets and their handlers are
// used only by the thread that calls poll; sockets are added and removed from
// that thread or before it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <memory>
#include <poll.h>

class CBaseSocket;
namespace log4cxx {
class Logger;
}

class CSocketContainer {
public:
    CSocketContainer();
    // Deletes the registered sockets that have their auto-delete flag set;
    // the others are left to their owners.
    virtual ~CSocketContainer();
    CSocketContainer(const CSocketContainer&) = delete;
    CSocketContainer& operator=(const CSocketContainer&) = delete;

    // Registers a socket; one with auto-delete set belongs to the container
    // from now on.
    void AddSocket(CBaseSocket* socket);
    // Unregisters a socket without closing or deleting it.
    void RemoveSocket(CBaseSocket* socket);
    void setPollTimeout(int timeoutMs) { m_pollTimeoutMs = timeoutMs; }
    int pollTimeout() const { return m_pollTimeoutMs; }

    // One pass (or passes until stopped when loop is true), waiting up to the
    // poll time-out when wait is true. Returns true once stopped.
    bool poll(bool loop, bool wait);
    // Ends polling for good; closes and deletes the auto-delete sockets.
    void stop();
    bool isStopped() const { return m_stopped.load(std::memory_order_relaxed); }

    int socketCount() const { return static_cast<int>(m_sockets.size()); }
    bool isRegistered(const CBaseSocket* socket) const;

protected:
    // Called after every pass: deletes the closed auto-delete sockets.
    virtual void reap();

private:
    friend class CBaseSocket;

    // One socket's entry in the poll set of a pass.
    struct Entry {
        CBaseSocket* socket;
        int handle;
        uint32_t handleSerial;
        bool read;
        bool write;
    };

    bool prepareSets();
    void dispatch(const Entry& entry, short revents);
    bool removedThisPass(const CBaseSocket* socket) const;
    // Silent removal, used by a socket that is destroyed while registered.
    void detach(CBaseSocket* socket);
    void deleteOwned(CBaseSocket* socket);

    std::vector<CBaseSocket*> m_sockets;  // registration order
    std::shared_ptr<log4cxx::Logger> m_logger;  // for failures of poll itself
    int m_pollTimeoutMs = 10;
    std::vector<Entry> m_entries;           // parallel to m_pollSet
    std::vector<pollfd> m_pollSet;
    // Sockets removed while a pass dispatches; their stale entries are skipped.
    std::vector<const CBaseSocket*> m_removed;
    bool m_dispatching = false;
    std::atomic<bool> m_stopped{false};
};
