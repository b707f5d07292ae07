// A stand-in for the disk-access service that serves one in-memory image
// over the real socket protocol, records every request, and misbehaves once
// when told to: too much data, a reply cut off by a dying connection, a
// geometry of the wrong length, a refused open.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeDiskService {
public:
    enum class Fault { eNone, eTooMuchData, eCutMidReply, eBadGeometryLength, eRefuseOpen };
    struct Request {
        uint32_t opcode = 0;
        std::vector<uint8_t> body;
        int connection = 0; // 1 for the first connection
    };

    FakeDiskService(std::string socketPath, std::vector<uint8_t> image, uint32_t sectorBytes = 512);
    // Stops the thread and removes the socket.
    ~FakeDiskService();
    FakeDiskService(const FakeDiskService&) = delete;
    FakeDiskService& operator=(const FakeDiskService&) = delete;

    bool listening() const { return m_listenFd >= 0; }
    // The next request with this opcode gets the fault (and error, for a
    // refused open).
    void injectFault(uint32_t opcode, Fault fault, uint32_t error = 0);
    std::vector<Request> requests() const;
    void clearRequests();
    int connections() const;
    bool sawGoodbye() const;
    // Bytes that arrived after the goodbye on its connection.
    int bytesAfterGoodbye() const;

private:
    void run();
    void serve(int fd, int connection);
    bool takeFault(uint32_t opcode, Fault& fault, uint32_t& error);

    std::string m_path;
    std::vector<uint8_t> m_image;
    uint32_t m_sectorBytes;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread; // "FakeDiskSvc", stopped through m_wake

    mutable std::mutex m_mutex; // guards everything below
    std::vector<Request> m_requests;
    std::map<uint32_t, std::pair<Fault, uint32_t>> m_faults;
    int m_connections = 0;
    bool m_goodbye = false;
    int m_afterGoodbye = 0;
};
