// Helpers for the socket tests: a log capture, a loopback listener, a socket
// that records its events, and a polling loop with a deadline.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include "lib_communication/net/BaseSocket.h"
#include "lib_communication/net/SocketContainer.h"

namespace sockettest {

// Gives socket tests their observers and their pacing. Log events reach the capture through its
// inner appender, which stores them under a mutex, and readers get copies. The recording socket's
// lists have no lock, so a test must read them on the thread that polls the container. pollUntil
// ties these together by alternating the test's condition with single container passes.
struct LogRecord {
    std::string level;
    std::string message;
    std::string file;
};

// Collects the records of one logger while it lives.
class LogCapture {
public:
    // Opens the logger to every level, so records below its usual threshold are captured too, and
    // turns additivity off so they don't also reach the appenders of parent loggers.
    explicit LogCapture(const char* loggerName)
        : m_logger(log4cxx::Logger::getLogger(loggerName)), m_appender(std::make_shared<Appender>())
    {
        // Null here means the logger has no level of its own and inherits one; putting null back
        // in the destructor restores that inheritance.
        m_previousLevel = m_logger->getLevel();
        m_logger->setLevel(log4cxx::Level::getAll());
        m_logger->setAdditivity(false);
        m_logger->addAppender(m_appender);
    }
    ~LogCapture()
    {
        m_logger->removeAppender(m_appender);
        m_logger->setAdditivity(true);
        m_logger->setLevel(m_previousLevel);
    }
    std::vector<LogRecord> records() const
    {
        std::lock_guard<std::mutex> lock(m_appender->guard);
        return m_appender->records;
    }
    // Matches the level's text exactly, such as "WARN". It filters the copy from records(), so the
    // lock is already free during the loop.
    std::vector<LogRecord> at(const char* level) const
    {
        std::vector<LogRecord> found;
        for (const LogRecord& r : records())
            if (r.level == level)
                found.push_back(r);
        return found;
    }
    // The destructor still restores the level saved at construction, whatever is set here.
    void setLevel(const log4cxx::LevelPtr& level) { m_logger->setLevel(level); }

private:
    class Appender : public log4cxx::AppenderSkeleton {
    public:
        std::mutex guard;  // guards records
        std::vector<LogRecord> records;

        void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
        {
            // The thread that logs runs this, so the lock keeps push_back from reallocating the
            // vector while records() copies it.
            std::lock_guard<std::mutex> lock(guard);
            records.push_back(LogRecord{event->getLevel()->toString(), event->getRenderedMessage(),
                                        event->getLocationInformation().getFileName()});
        }
        void close() override {}
        bool requiresLayout() const override { return false; }
    };

    log4cxx::LoggerPtr m_logger;
    std::shared_ptr<Appender> m_appender;
    log4cxx::LevelPtr m_previousLevel;
};

// A blocking listening socket on 127.0.0.1 with a free port.
class Listener {
public:
    explicit Listener(int receiveBufferBytes = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Must come before listen, because accepted connections take their buffer size from the
        // listening socket. With 0 the system's default stays.
        if (receiveBufferBytes > 0)
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 512);
        socklen_t length = sizeof address;
        // The bind asked for port 0, so the system chose one; this reads it back in network byte
        // order.
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor and close it a second time, when the number may
    // already belong to another socket.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return m_port; }
    // The next connection, or -1 after the time-out.
    int accept(int timeoutMs = 5000)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A time-out gives 0 and a failed or interrupted poll gives -1, so both end up as -1 for
        // the caller.
        if (::poll(&p, 1, timeoutMs) != 1)
            return -1;
        // The caller owns this descriptor and has to close it; the listener closes only its own.
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 where nobody listens.
inline int closedPort()
{
    // The return value is read before probe is destroyed, and its destructor then closes the port.
    Listener probe;
    return probe.port();
}

enum class Event { Accept, Receive, Send, Connect, Error, After };

// Records its events; reads everything on receive.
class RecordingSocket : public CBaseSocket {
public:
    struct Record {
        Event event;
        int32_t error;
    };
    std::vector<Record> events;
    std::vector<uint8_t> received;
    bool receiving = true;
    // Set by the destructor, so a test can tell when the socket's owner deleted it. The flag must
    // outlive the socket.
    bool* destroyed = nullptr;

    ~RecordingSocket() override
    {
        if (destroyed != nullptr)
            *destroyed = true;
    }
    void onAccept(int32_t e) override { events.push_back({Event::Accept, e}); }
    void onReceive(int32_t e) override
    {
        events.push_back({Event::Receive, e});
        uint8_t chunk[4096];
        int got;
        // Reads until receive gives 0 or less: 10000 waiting bytes can take reads of 4096, 4096
        // and 1808 before the one that ends the loop.
        while ((got = receive(chunk, sizeof chunk)) > 0)
            received.insert(received.end(), chunk, chunk + got);
    }
    void onSend(int32_t e) override
    {
        // Recorded before the base handler runs, so an event raised from inside that handler comes
        // later in the list.
        events.push_back({Event::Send, e});
        CBaseSocket::onSend(e);
    }
    void onConnect(int32_t e) override { events.push_back({Event::Connect, e}); }
    void onError(int32_t e) override
    {
        events.push_back({Event::Error, e});
        CBaseSocket::onError(e);
    }
    bool wantsReceive() override { return receiving; }
    void afterEvent() override
    {
        events.push_back({Event::After, 0});
        CBaseSocket::afterEvent();
    }
    int count(Event e) const
    {
        int n = 0;
        for (const Record& r : events)
            n += r.event == e ? 1 : 0;
        return n;
    }
    // The events without the afterEvent entries.
    std::vector<Event> handlers() const
    {
        std::vector<Event> list;
        for (const Record& r : events)
            if (r.event != Event::After)
                list.push_back(r.event);
        return list;
    }
};

// Polls single passes until pred() holds or the deadline passes.
template <class Pred>
bool pollUntil(CSocketContainer& container, Pred pred, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is asked before the first pass and again after each one, ahead of the clock,
    // so success in the last pass still counts. The deadline is checked only between passes, so a
    // slow pass can overrun it.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        container.poll(false, true);
    }
    return true;
}

} // namespace sockettest
