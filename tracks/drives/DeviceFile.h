// CDeviceFile: one raw drive (a block device or an image file standing for
// one), opened read-only either directly or through the disk-access service
// (platform/outside/diskaccess), which reads drives the program may not open
// itself.
//
// The service connection is one per process, shared by every object. It is
// tried at the first open; when it cannot be made, the service is switched
// off for the rest of the process and every later operation goes to the
// operating system directly (objects that hold a service file then fail).
// A reply that breaks the protocol (more data than asked for, a cut stream,
// an unexpected data length) fails the operation and drops the connection;
// the next operation connects again and opens the object's file anew at its
// last position. When the last object goes away, the service is told goodbye
// and the connection closed.
//
// Every operation of every object runs under one process-wide lock, which
// also guards the connection; objects may live on any thread.
//
// Errors are errno values (from the service's reply when it is used).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/outside/diskaccess/DiskAccessProtocol.h"

namespace oxdisk {
class RawDevice;
}

class CDeviceFile {
public:
    // Time a service reply may take.
    static constexpr int kReplyTimeoutMs = 20000;
    // Time to wait for a busy service when connecting again.
    static constexpr int kServiceWaitMs = 5000;

    CDeviceFile();
    // Does not close the file: the owner closes first.
    virtual ~CDeviceFile();
    CDeviceFile(const CDeviceFile&) = delete;
    CDeviceFile& operator=(const CDeviceFile&) = delete;

    // Opens an existing drive read-only (the open values of
    // DiskAccessProtocol.h; write access is refused). False when this object
    // already holds a file.
    bool open(const std::string& path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags);
    // From the start.
    bool seek(int64_t position);
    // True when all count bytes arrived.
    bool read(void* buffer, uint32_t count);
    bool getGeometry(uint32_t& bytesPerSector, uint64_t& sectorCount);
    bool close();

    uint32_t getLastError() const { return m_lastError; }
    // Holds a direct handle or a service file.
    bool hasFile() const;

    // Connects to the service unless connected or switched off; false (and
    // the switch off) when it cannot be reached. After an earlier connection
    // waits up to kServiceWaitMs while the service is busy.
    bool openServicePipe();

    // Where the service listens; empty: the default in the data folder.
    static void setServicePath(const std::string& path);
    // For tests: closes the connection, switches the service on again and
    // forgets that it was used.
    static void resetService();
    static bool isServiceOn();
    static bool isServiceConnected();
    // For tests and fuzzing: takes a connected stream as the service
    // connection (the switch goes on).
    static void adoptServiceConnection(int fd);

private:
    bool exchange(uint32_t opcode, const void* body, size_t bodyBytes, oxdisk::Reply& reply);
    bool expectNoData(const oxdisk::Reply& reply);
    bool protocolFault();
    bool ensureRemoteFile();
    bool openRemote();
    bool remoteSeek(int64_t position);

    std::unique_ptr<oxdisk::RawDevice> m_direct; // the direct handle, null when none
    int32_t m_remoteId = -1;                     // the service's file id, -1 when none
    uint64_t m_remoteConnection = 0;             // the connection the id belongs to
    uint32_t m_lastError = 0;
    // What the service needs to open the file again on a new connection.
    oxdisk::OpenRequest m_request;
    int64_t m_position = 0;
};
