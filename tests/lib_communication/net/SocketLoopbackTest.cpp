// CBaseSocket against real peers on loopback, driven by a CSocketContainer.
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <thread>

#include "SocketTestSupport.h"

namespace socket_loopback_test {

using namespace sockettest;

namespace {

// A client socket connected to a listener, with the accepted peer handle.
struct Connection {
    // Declared first and so destroyed last: the destructor body deletes the client while its
    // container still exists.
    CSocketContainer container;
    Listener listener;
    RecordingSocket* client = new RecordingSocket;  // belongs to the container
    int peer = -1;

    Connection()
    {
        // Keeps the client alive after it closes, so tests can still read its state, error and
        // events. The destructor below deletes it instead of the container.
        client->setAutoDelete(false);
        container.AddSocket(client);
    }
    ~Connection()
    {
        // -1 means there is no peer to close. A test that closes the peer itself resets the field,
        // because the number may already belong to another descriptor.
        if (peer >= 0)
            ::close(peer);
        delete client;
    }
    ::testing::AssertionResult open()
    {
        if (!client->createTcp() || !client->connect("127.0.0.1", listener.port()))
            return ::testing::AssertionFailure() << "connect failed: " << client->getLastError();
        // Works before the container has run a pass, since the kernel completes the handshake on
        // its own. The client learns of it in the wait that follows.
        peer = listener.accept();
        if (peer < 0)
            return ::testing::AssertionFailure() << "no accept";
        if (!pollUntil(container, [&] { return client->getState() == CBaseSocket::StateConnected; }))
            return ::testing::AssertionFailure() << "not connected, state " << client->getState();
        return ::testing::AssertionSuccess();
    }
};

// The product alone repeats every 256 bytes; the shifted term adds one per 512 bytes, so
// neighbouring blocks differ. Index 0 gives 0, while index 512 gives 67072 + 1, whose low byte is
// 1. A lost or repeated block thus shows.
uint8_t patternByte(size_t i)
{
    return static_cast<uint8_t>((i * 131u + (i >> 9)) & 0xFF);
}

} // namespace

// Connect outcomes: the state and error the container leaves behind.
TEST(SocketLoopback, ConnectOutcomes)
{
    Listener listener;
    const struct {
        const char* name;
        int port;
        int32_t state;
        int32_t error;
        Event event;
    } cases[] = {
        {"listening port", listener.port(), CBaseSocket::StateConnected, 0, Event::Connect},
        {"closed port", closedPort(), CBaseSocket::StateCreated, WSAECONNREFUSED, Event::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSocketContainer container;
        auto* s = new RecordingSocket;
        // The socket must survive the passes after a refusal, because its state and error are read
        // afterwards.
        s->setAutoDelete(false);
        container.AddSocket(s);
        ASSERT_TRUE(s->createTcp());
        // Linux may refuse a loopback connect at once; then connect fails with the error.
        if (s->connect("127.0.0.1", c.port)) {
            EXPECT_TRUE(pollUntil(container, [&] { return !s->events.empty(); }));
            ASSERT_EQ(s->handlers().size(), 1u);
            EXPECT_EQ(s->handlers()[0], c.event);
            if (c.event == Event::Error) {
                EXPECT_EQ(s->events[0].error, c.error);
            }
        }
        // These checks apply to both ways a refusal can arrive, at once from connect or later
        // through the error handler. Either way must leave the same state and error.
        EXPECT_EQ(s->getState(), c.state);
        EXPECT_EQ(s->getLastError(), c.error);
        delete s;
        EXPECT_EQ(container.socketCount(), 0);  // the destroyed socket left the container
        // Takes the finished connection out of the listener's queue; the refused case has none.
        if (c.state == CBaseSocket::StateConnected) {
            const int peer = listener.accept();
            EXPECT_GE(peer, 0);
            ::close(peer);
        }
    }
}

// How the peer ends a connection, and how the client learns of it.
struct PeerEnd {
    const char* name;
    bool reset;           // abortive close (RST) instead of an orderly one
    int32_t error;        // the error the client ends with
    const char* logLine;  // the line after "Socket <n>: "
    const char* level;    // its level: an orderly close is no fatal fault
};

class SocketPeerEnd : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(SocketPeerEnd, ReachesTheErrorHandlerThroughTheReadPath)
{
    const PeerEnd& c = GetParam();
    LogCapture log("basesocket");
    Connection conn;
    ASSERT_TRUE(conn.open());
    // Saved while the socket is open, because the expected log line names the handle after the
    // connection has gone.
    const SocketHandle handle = conn.client->getHandle();
    ASSERT_EQ(::write(conn.peer, "hello", 5), 5);
    if (c.reset) {
        // Zero linger time turns the later close into a reset.
        const linger abortive{1, 0};
        setsockopt(conn.peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    // The bytes before an orderly close still arrive.
    if (!c.reset) {
        // The reset case skips this wait, and nothing below depends on whether its five bytes were
        // delivered.
        ASSERT_TRUE(pollUntil(conn.container, [&] { return conn.client->received.size() == 5; }));
    }
    ::close(conn.peer);
    // Keeps the Connection destructor from closing the same number again.
    conn.peer = -1;
    ASSERT_TRUE(pollUntil(conn.container, [&] { return conn.client->getState() == CBaseSocket::StateCreated; }));

    EXPECT_EQ(conn.client->getLastError(), c.error);
    EXPECT_EQ(conn.client->count(Event::Error), 1);
    const std::vector<Event> handlers = conn.client->handlers();
    ASSERT_FALSE(handlers.empty());
    // The error came from the receive inside the read handler.
    EXPECT_EQ(handlers.back(), Event::Error);
    ASSERT_GE(handlers.size(), 2u);
    // Only the last two handlers are fixed. An orderly run may read Connect, Receive, Receive,
    // Error, where the first Receive brought the bytes and the second found the end.
    EXPECT_EQ(handlers[handlers.size() - 2], Event::Receive);
    // Filters by text because the level can hold other lines too, such as the connect line at
    // INFO.
    std::vector<LogRecord> lines;
    for (const LogRecord& r : log.at(c.level))
        if (r.message.find(": Receive ") != std::string::npos)
            lines.push_back(r);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Socket " + std::to_string(handle) + ": " + c.logLine);
    EXPECT_EQ(lines[0].file, "lib_communication\\basesocket");
    // Where another level is expected, nothing at all may have been logged as FATAL.
    if (std::string(c.level) != "FATAL") {
        EXPECT_TRUE(log.at("FATAL").empty());
    }
}

// An orderly end shows as a receive result of 0 and a reset as -1 with an error number. The lambda
// puts the case name into the test name.
INSTANTIATE_TEST_SUITE_P(Loopback, SocketPeerEnd,
                         ::testing::Values(PeerEnd{"orderly", false, SOCKETERROR_CONNBROKEN, "Receive iRet=0 iErr=11000", "INFO"},
                                           PeerEnd{"reset", true, WSAECONNRESET, "Receive iRet=-1 iErr=10054", "FATAL"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketLoopback, SendAndReceiveBothWays)
{
    Connection conn;
    ASSERT_TRUE(conn.open());
    EXPECT_EQ(conn.client->send("request", 7), 7);
    EXPECT_FALSE(conn.client->hasSendData());
    // Zero-filled and larger than the seven bytes read, so the text is terminated for the string
    // comparison.
    char buffer[16] = {};
    ASSERT_EQ(::recv(conn.peer, buffer, sizeof buffer, 0), 7);
    EXPECT_STREQ(buffer, "request");
    ASSERT_EQ(::write(conn.peer, "answer", 6), 6);
    ASSERT_TRUE(pollUntil(conn.container, [&] { return conn.client->received.size() == 6; }));
    EXPECT_EQ(std::string(conn.client->received.begin(), conn.client->received.end()), "answer");
    uint8_t octets[4];
    ASSERT_TRUE(conn.client->peerAddress(octets));
    EXPECT_EQ(octets[0], 127);
    EXPECT_EQ(octets[3], 1);
    // The address is returned in network byte order, hence htonl on the loopback constant.
    EXPECT_EQ(conn.client->localAddress(), htonl(INADDR_LOOPBACK));
}

TEST(SocketLoopback, UnforcedCloseDrainsThePendingBuffer)
{
    // 4 x 1048576 = 4194304 bytes, far more than the small kernel buffers can take at once.
    constexpr size_t kBytes = 4u << 20;
    // Small buffers on both ends, so most bytes must wait in our buffer.
    Connection conn;
    const int small = 16384;
    // The steps of open() are written out here because the send buffer has to be set between
    // creating and connecting.
    ASSERT_TRUE(conn.client->createTcp());
    setsockopt(conn.client->getHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Listener listener(small);
    ASSERT_TRUE(conn.client->connect("127.0.0.1", listener.port()));
    // Kept in a local variable, so conn.peer stays -1 and the test closes this handle itself.
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(pollUntil(conn.container, [&] { return conn.client->getState() == CBaseSocket::StateConnected; }));

    std::vector<uint8_t> data(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        data[i] = patternByte(i);
    const int sent = conn.client->send(data.data(), static_cast<int>(kBytes));
    ASSERT_GE(sent, 0);
    ASSERT_GT(conn.client->pendingSendLength(), 0);
    // What the kernel took plus what is still pending must be the whole amount, with no byte lost
    // or counted twice.
    EXPECT_EQ(sent + conn.client->pendingSendLength(), static_cast<int>(kBytes));

    conn.client->close(false);
    // An unforced close with pending bytes keeps the handle open and waits in the closing state
    // until the container has sent the rest.
    EXPECT_EQ(conn.client->getState(), CBaseSocket::StateClosing);
    EXPECT_TRUE(conn.client->IsSocketValid());

    size_t total = 0;
    bool intact = true;
    // The peer has to read while this thread drives the container; with both in one thread, full
    // buffers would stall the transfer. The shared total and intact are read here only after join.
    std::thread reader([&] {
        uint8_t chunk[65536];
        ssize_t got;
        while ((got = ::recv(peer, chunk, sizeof chunk, 0)) > 0) {
            // Comparison stops at the first wrong byte, but receiving goes on, so the sender can
            // still finish and the total stays right.
            for (ssize_t i = 0; i < got && intact; ++i)
                intact = chunk[i] == patternByte(total + static_cast<size_t>(i));
            // Advanced after the comparison, which uses total as the stream position of the
            // chunk's first byte.
            total += static_cast<size_t>(got);
        }
    });
    const bool closed =
        pollUntil(conn.container, [&] { return conn.client->getState() == CBaseSocket::StateCreated; }, 20000);
    if (!closed)
        conn.client->close(true);  // lets the reader see the end
    // Joined before the next assertion: a failed ASSERT returns from the test, and destroying a
    // joinable thread would terminate the program.
    reader.join();
    ::close(peer);
    ASSERT_TRUE(closed);
    EXPECT_EQ(total, kBytes);
    EXPECT_TRUE(intact);
    EXPECT_EQ(conn.client->getLastError(), 0);
    EXPECT_EQ(conn.client->count(Event::Error), 0);
    EXPECT_GT(conn.client->count(Event::Send), 0);
}

TEST(SocketLoopback, UdpSendAndReceive)
{
    CSocketContainer container;
    auto* receiver = new RecordingSocket;
    auto* sender = new RecordingSocket;
    for (RecordingSocket* s : {receiver, sender}) {
        s->setAutoDelete(false);
        // Keeps the container from reading the datagrams, so that the test can fetch them itself
        // with receiveFrom.
        s->receiving = false;
    }
    // Port 0 lets the system choose a free port, which getsockname then reveals.
    ASSERT_TRUE(receiver->createUdp(0));
    EXPECT_EQ(receiver->getState(), CBaseSocket::StateUdp);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(receiver->getHandle(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const int port = ntohs(bound.sin_port);

    ASSERT_TRUE(sender->createUdp(0));
    // For UDP this only sets the destination, without a handshake, yet the socket still reaches
    // its connected state through a container pass.
    ASSERT_TRUE(sender->connect("127.0.0.1", port));
    container.AddSocket(receiver);
    container.AddSocket(sender);
    ASSERT_TRUE(pollUntil(container, [&] { return sender->getState() == CBaseSocket::StateConnected; }));

    // One datagram at once, one through the container's write pass.
    EXPECT_EQ(sender->send("first", 5), 5);
    ASSERT_TRUE(sender->appendSend("second!", 7));
    ASSERT_TRUE(pollUntil(container, [&] { return !sender->hasSendData(); }));

    struct Datagram {
        std::string from;
        std::string bytes;
    };
    std::vector<Datagram> got;
    // The predicate does the collecting too. Each call drains whatever is waiting, and got keeps
    // the datagrams across calls until both are there.
    ASSERT_TRUE(pollUntil(container, [&] {
        // Room for the longest dotted address, 15 characters, and the terminating zero.
        char from[16];
        char buffer[64];
        int n;
        while ((n = receiver->receiveFrom(from, buffer, sizeof buffer)) > 0)
            got.push_back({from, std::string(buffer, static_cast<size_t>(n))});
        return got.size() == 2;
    }));
    EXPECT_EQ(got[0].from, "127.0.0.1");
    EXPECT_EQ(got[0].bytes, "first");
    EXPECT_EQ(got[1].bytes, "second!");

    // A datagram larger than the buffer and an empty one both give -1.
    char big[100];
    std::memset(big, 'x', sizeof big);
    EXPECT_EQ(sender->send(big, sizeof big), 100);
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // A datagram of length zero is valid in UDP and is queued like any other.
    ASSERT_EQ(::sendto(probe, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(probe);
    pollfd p{receiver->getHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char small[10];
    // The 100 bytes do not fit into 10. The datagram is consumed all the same, so the next receive
    // meets the empty one.
    EXPECT_EQ(receiver->receiveFrom(nullptr, small, sizeof small), -1);
    EXPECT_EQ(receiver->getLastError(), WSAEMSGSIZE);
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_EQ(receiver->receiveFrom(nullptr, small, sizeof small), -1);  // empty
    // 0 means that nothing is waiting, which is why an empty datagram has to be told apart by -1.
    EXPECT_EQ(receiver->receiveFrom(nullptr, small, sizeof small), 0);   // nothing left
    // Neither failed receive may close the socket or call its error handler.
    EXPECT_EQ(receiver->getState(), CBaseSocket::StateUdp);
    EXPECT_EQ(receiver->count(Event::Error), 0);
    delete receiver;
    delete sender;
}

TEST(SocketLoopback, NoDelayAndGrantedReceiveBuffer)
{
    Connection conn;
    ASSERT_TRUE(conn.open());
    const SocketHandle handle = conn.client->getHandle();
    EXPECT_EQ(conn.client->setNoDelay(), 0);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_NE(value, 0);

    const struct {
        int requested;
    } sizes[] = {{4096}, {16384}, {0x8000}};
    // The method returns the size the system granted, not the one requested: 4096 comes back as
    // 8192 and 0x8000, which is 32768, as 65536.
    for (const auto& s : sizes) {
        const int granted = conn.client->setReceiveBufferSize(s.requested);
        ASSERT_GT(granted, 0);
        // getsockopt overwrites the length with the size it stored, so it is set anew for each
        // call.
        length = sizeof value;
        ASSERT_EQ(getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
        EXPECT_EQ(granted, value);
        // Linux doubles the request for its own bookkeeping.
        EXPECT_EQ(granted, 2 * s.requested) << s.requested;
    }
}

// Derived connections forward their error handler to the close handler,
// which logs the error and closes.
TEST(SocketLoopback, RefusedConnectThroughTheCloseHandler)
{
    // Counts the closes while leaving logging and closing to the base class, which the error
    // handler reaches through onClose.
    class Forwarding : public CBaseSocket {
    public:
        int closes = 0;
        void onClose(int32_t error) override
        {
            ++closes;
            CBaseSocket::onClose(error);
        }
        void onError(int32_t error) override { onClose(error); }
    };
    LogCapture log("basesocket");
    CSocketContainer container;
    Forwarding s;
    // The socket is on the stack, so neither reap nor the container's destructor may delete it.
    s.setAutoDelete(false);
    container.AddSocket(&s);
    ASSERT_TRUE(s.createTcp());
    // Remembered for the log line, as the socket is closed by the time the message is checked.
    const SocketHandle handle = s.getHandle();
    // A refusal reported directly by connect does not take the path through the container, so
    // there would be no handler call to examine.
    if (!s.connect("127.0.0.1", closedPort()))
        GTEST_SKIP() << "connect refused at once";
    ASSERT_TRUE(pollUntil(container, [&] { return s.closes > 0; }));
    // One refusal must lead to one close, without the handler running again for the same error.
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(s.getState(), CBaseSocket::StateCreated);
    EXPECT_EQ(s.getLastError(), WSAECONNREFUSED);
    const auto info = log.at("INFO");
    ASSERT_EQ(info.size(), 2u);  // the connect line and the close line
    // 10061 is the number of WSAECONNREFUSED, the error checked above.
    EXPECT_EQ(info[1].message, "Socket " + std::to_string(handle) + ": OnClose iErrorCode=10061");
    // Runs one more pass, and with it a reap, now that the socket is closed.
    container.poll(false, false);
    EXPECT_TRUE(container.isRegistered(&s));  // not auto-delete: stays after reap
}

}  // namespace socket_loopback_test
