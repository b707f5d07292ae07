// The disk-access service: reads raw drives for the program, which may lack
// the rights to open them itself.
//
// It listens on a Unix-domain socket (mode 0600), takes one client at a time
// and serves the requests of DiskAccessProtocol.h. A client must run as the
// allowed user (checked with SO_PEERCRED; root is always let in). Only the
// drives named in the [Drives] section of the devices file are opened, always
// read-only; the file is read again for every open, so edits take effect at
// once. When the client says goodbye (opcode 129) or goes away, its files are
// closed and the next client is taken.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>

namespace oxdisk {

class DriveTable;

struct ServiceConfig {
    std::string socketPath;   // empty: defaultSocketPath()
    std::string devicesFile;  // empty: DriveTable::defaultFile()
    uid_t allowedUid = static_cast<uid_t>(-1); // -1: the service's own user
    // Time a client has to send the rest of a request once its opcode came.
    int requestTimeoutMs = 5000;
};

class DiskAccessService {
public:
    static constexpr int kMaxOpenFiles = 64;

    explicit DiskAccessService(ServiceConfig config);
    ~DiskAccessService();
    DiskAccessService(const DiskAccessService&) = delete;
    DiskAccessService& operator=(const DiskAccessService&) = delete;

    // Creates the socket. Refuses to replace a socket another service still
    // listens on; a stale one is removed. False with a text in `error`.
    bool listen(std::string& error);
    // Serves clients one after the other until stop(); returns 0, or 1 when
    // the socket fails.
    int run();
    // Any thread, and signal handlers: ends run() and the current session.
    void stop();

    const std::string& socketPath() const { return m_config.socketPath; }

    // Serves one client over a connected stream until it says goodbye, goes
    // away, breaks the protocol or `wakeFd` (when not negative) becomes
    // readable. Used by run() and by the fuzz target.
    static void serveSession(int fd, const std::string& devicesFile, int requestTimeoutMs, int wakeFd);

private:
    bool clientAllowed(int fd) const;

    ServiceConfig m_config;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1}; // stop() writes to [1]; run() and the session poll [0]
    std::atomic<bool> m_stop{false};
};

} // namespace oxdisk
