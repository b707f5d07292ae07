// CBaseSocket: one non-blocking IPv4 socket (TCP stream or UDP datagram) with a
// pending-send buffer and a small state machine. It owns no thread: a
// CSocketContainer polls many sockets and calls their virtual handlers.
//
// Error codes are the socket error numbers of the program's table below (the
// historical Winsock numbers, which the state tables of the derived classes
// compare against); operating-system errno values are mapped onto them.
//
// Thread rule: a socket is used only by the thread that polls its container.
#pragma once

#include <cstdint>
#include <memory>

#include "core/text/RefString.h"

class CSocketContainer;
namespace log4cxx {
class Logger;
}

using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET = -1;

// Socket error codes used throughout the network code.
enum SocketErrorCode : int32_t {
    WSAEINTR = 10004,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSAEPROCLIM = 10067,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAEDISCON = 10101,
    WSATYPE_NOT_FOUND = 10109,
    // The program's own code: the peer closed the connection (a receive
    // returned 0 bytes). Derived classes treat it, like WSAESHUTDOWN, as a
    // broken connection.
    SOCKETERROR_CONNBROKEN = 11000,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// The socket error code for an errno value (0 stays 0; a value without a code
// of its own is returned unchanged).
int32_t socketErrorFromErrno(int err);

// Symbolic name of a socket error code, "UNKNOWN ENUM" for others.
CRefString socketErrorName(int32_t code);

class CBaseSocket {
public:
    // Connection states; the numbers are compared by the container and by
    // derived classes.
    enum State : int32_t {
        StateNone = 0,        // no socket created yet
        StateCreated = 1,     // created, or closed
        StateUdp = 2,         // UDP socket created and bound
        StateListening = 3,   // readability means an incoming connection
        StateConnecting = 4,  // non-blocking connect pending, or adopted handle
        StateConnected = 5,
        StateClosing = 6,     // unforced close waiting for the send buffer to drain
    };

    CBaseSocket();
    virtual ~CBaseSocket();
    CBaseSocket(const CBaseSocket&) = delete;
    CBaseSocket& operator=(const CBaseSocket&) = delete;

    // Event handlers, called by the container with error 0 (except onError).
    virtual bool hasSendData();
    virtual void onAccept(int32_t error);
    virtual void onReceive(int32_t error);
    virtual void onSend(int32_t error);
    virtual void onConnect(int32_t error);
    virtual void onClose(int32_t error);
    virtual void onError(int32_t error);
    virtual bool wantsReceive();
    // Sets the receive buffer and returns the size the system granted (Linux
    // grants twice the request), -1 without a socket or on failure.
    virtual int setReceiveBufferSize(int bytes);
    // Enables TCP_NODELAY: -1 on failure, else 0 (also 0 without a socket).
    virtual int setNoDelay();
    // Completes an unforced close once the send buffer is empty.
    virtual void afterEvent();

    bool createTcp();
    bool createUdp(int port);
    bool bind(int port);
    // Starts a non-blocking connect to a dotted address or a host name.
    bool connect(const char* host, int port);
    // Adopts an already connected handle; the container reports onConnect at
    // its first writability.
    bool attach(SocketHandle handle);

    // Bytes read (> 0), 0 when nothing is waiting, -1 on error or when the
    // peer closed (the error handler has run then).
    int receive(void* buffer, int size);
    // One datagram; the sender's dotted address goes to senderText (room for
    // 16 characters) when given. Length, 0 for would-block, -1 when empty,
    // truncated or on error.
    int receiveFrom(char* senderText, void* buffer, int size);

    bool appendSend(const void* data, int length);
    // One send of all pending bytes: the count sent, 0 when the socket would
    // block, -1 after an error (the error handler has run).
    int sendPending(bool removeSent);
    int send(const void* data, int length);

    void close(bool force);

    bool IsSocketValid() const { return m_handle != INVALID_SOCKET; }
    bool isConnecting() const { return m_state == StateConnecting; }
    SocketHandle getHandle() const { return m_handle; }
    int32_t getState() const { return m_state; }
    int32_t getLastError() const { return m_lastError; }
    bool isAutoDelete() const { return m_autoDelete; }
    void setAutoDelete(bool autoDelete) { m_autoDelete = autoDelete; }
    CSocketContainer* getOwner() const { return m_owner; }
    int pendingSendLength() const { return m_sendLength; }

    // Local IPv4 address in network byte order, 0 without a socket.
    uint32_t localAddress() const;
    // The peer's four octets, first octet first; false when unknown.
    bool peerAddress(uint8_t out[4]) const;

protected:
    // One send of bytes the derived class keeps in its own queue, with the
    // error handling of sendPending; the pending-send buffer is not touched.
    int sendPendingFrom(const void* data, int length);
    void setState(int32_t state) { m_state = state; }
    void setLastError(int32_t error) { m_lastError = error; }

private:
    friend class CSocketContainer;

    void closeHandle();
    bool setNonBlocking();

    std::shared_ptr<log4cxx::Logger> m_logger;  // "basesocket"
    CSocketContainer* m_owner = nullptr;
    std::unique_ptr<uint8_t[]> m_sendData;  // null while never allocated
    int32_t m_sendCapacity = 0;
    int32_t m_sendLength = 0;  // the front of m_sendData goes out next
    bool m_autoDelete = true;
    SocketHandle m_handle = INVALID_SOCKET;
    int32_t m_lastError = 0;
    int32_t m_state = StateNone;
    bool m_datagram = false;  // UDP: datagrams are checked for truncation
    // Counts handle changes, so the container can tell a reused handle
    // number from the handle it polled.
    uint32_t m_handleSerial = 0;
};
