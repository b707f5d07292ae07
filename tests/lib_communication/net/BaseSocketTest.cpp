// CBaseSocket without a peer: error names, errno mapping, argument checks,
// close states and the pending-send buffer.
#include <cerrno>
#include <gtest/gtest.h>

#include "SocketTestSupport.h"

namespace base_socket_test {

using namespace sockettest;

// The last three rows check the fallback. 10059 falls in the gap between 10058 and 10060, so a
// lookup that treated the codes as one unbroken range would return a neighbour's name here.
TEST(SocketErrorName, TableRowsAndUnknown)
{
    static const struct {
        int32_t code;
        const char* name;
    } cases[] = {
        {10004, "WSAEINTR"},           {10035, "WSAEWOULDBLOCK"},    {10043, "WSAEPROTONOSUPPORT0"},
        {10053, "WSAECONNABORTED"},    {10054, "WSAECONNRESET"},     {10058, "WSAESHUTDOWN"},
        {10060, "WSAETIMEDOUT"},       {10061, "WSAECONNREFUSED"},   {10065, "WSAEHOSTUNREACH"},
        {10109, "WSATYPE_NOT_FOUND"},  {11000, "SOCKETERROR_CONNBROKEN"}, {11004, "WSANO_DATA"},
        {12345, "UNKNOWN ENUM"},       {0, "UNKNOWN ENUM"},          {10059, "UNKNOWN ENUM"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(socketErrorName(c.code).c_str(), c.name) << c.code;
}

TEST(SocketErrorName, EveryCodeOfTheTableHasAName)
{
    const int32_t codes[] = {10004, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040,
                             10041, 10042, 10043, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051,
                             10052, 10053, 10054, 10055, 10056, 10057, 10058, 10060, 10061, 10064, 10065,
                             10067, 10091, 10092, 10093, 10101, 10109, 11001, 11002, 11003, 11004, 11000};
    // A code dropped from or added to the list stops the build until this count is changed too.
    // Replacing one code by another does not show up here.
    static_assert(sizeof codes / sizeof codes[0] == 44);
    // This loop only proves that a code does not get the fallback text. The exact spelling is
    // checked for the rows of the test above.
    for (int32_t code : codes)
        EXPECT_STRNE(socketErrorName(code).c_str(), "UNKNOWN ENUM") << code;
}

TEST(SocketErrorFromErrno, MapsOntoTheProgramsCodes)
{
    // On Linux EAGAIN and EWOULDBLOCK are the same number, so their two rows test one case there.
    // EBADF with ENOTSOCK, and EPIPE with ESHUTDOWN, are different errnos that share one code.
    static const struct {
        int err;
        int32_t code;
    } cases[] = {
        {0, 0},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EBADF, 10038},
        {ENOTSOCK, 10038},
        {EMSGSIZE, 10040},
        {EADDRINUSE, 10048},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {ENOBUFS, 10055},
        {ENOTCONN, 10057},
        {EPIPE, 10058},
        {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {ENOENT, ENOENT},  // no code of its own: unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(socketErrorFromErrno(c.err), c.code) << c.err;
}

TEST(BaseSocket, FreshSocket)
{
    CBaseSocket s;
    // States are compared as plain numbers: 0 for a new object, 1 after createTcp, 2 after
    // createUdp, 4 while a connect is under way.
    EXPECT_EQ(s.getState(), 0);
    EXPECT_EQ(s.getHandle(), INVALID_SOCKET);
    EXPECT_FALSE(s.IsSocketValid());
    EXPECT_TRUE(s.isAutoDelete());
    EXPECT_EQ(s.getLastError(), 0);
    EXPECT_EQ(s.getOwner(), nullptr);
    EXPECT_FALSE(s.hasSendData());
    EXPECT_TRUE(s.wantsReceive());
}

TEST(BaseSocket, WithoutSocket)
{
    CBaseSocket s;
    // Without a handle setNoDelay still returns 0 while setReceiveBufferSize returns -1, so a
    // caller cannot use the first to find out whether a socket exists.
    EXPECT_EQ(s.setNoDelay(), 0);
    EXPECT_EQ(s.setReceiveBufferSize(4096), -1);
    EXPECT_FALSE(s.appendSend("x", 1));
    EXPECT_FALSE(s.connect("127.0.0.1", 80));
    EXPECT_FALSE(s.bind(0));
    EXPECT_EQ(s.localAddress(), 0u);
    // Filled with nines so that the zeros below prove peerAddress clears the output even when it
    // fails. The OR of the four bytes is 0 only if each byte is 0.
    uint8_t peer[4] = {9, 9, 9, 9};
    EXPECT_FALSE(s.peerAddress(peer));
    EXPECT_EQ(peer[0] | peer[1] | peer[2] | peer[3], 0);
    s.close(false);  // state 0: nothing happens
    EXPECT_EQ(s.getState(), 0);
    // A forced close moves even a socketless object from 0 to 1. State 1 therefore does not mean
    // that there is a handle; IsSocketValid tells that.
    s.close(true);
    EXPECT_EQ(s.getState(), 1);
}

TEST(BaseSocket, PortsOutsideTheRangeLeaveTheSocketAlone)
{
    // -1 and 65536 lie just outside 0 to 65535. Cut to 16 bits, 65536 would become 0 and 100000
    // would become 34464, so a missing range check would reach a usable port.
    for (int port : {-1, 65536, 100000}) {
        CBaseSocket s;
        ASSERT_TRUE(s.createTcp());
        const SocketHandle handle = s.getHandle();
        EXPECT_FALSE(s.connect("127.0.0.1", port)) << port;
        EXPECT_FALSE(s.bind(port)) << port;
        EXPECT_EQ(s.getState(), 1);
        EXPECT_EQ(s.getHandle(), handle);
        // A port out of range stores no error, so the caller learns of it from the return value
        // alone.
        EXPECT_EQ(s.getLastError(), 0);
    }
}

TEST(BaseSocket, UnresolvableNameFailsAndKeepsTheState)
{
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    // The top-level name .invalid is reserved and does not resolve, so the lookup fails whatever
    // network the test runs on.
    EXPECT_FALSE(s.connect("no-such-host.invalid", 80));
    EXPECT_EQ(s.getState(), 1);
    // A failed lookup keeps the handle open, whereas the failed bind in the next test closes it.
    EXPECT_TRUE(s.IsSocketValid());
    EXPECT_NE(s.getLastError(), 0);
}

TEST(BaseSocket, BindFailureStoresTheErrorAndCloses)
{
    Listener busy;
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    // The listener holds the port on 127.0.0.1; the wildcard bind collides.
    EXPECT_FALSE(s.bind(busy.port()));
    EXPECT_EQ(s.getLastError(), WSAEADDRINUSE);
    // The state is 1 both before and after the failed bind; only the lost handle shows that the
    // socket was closed.
    EXPECT_EQ(s.getState(), 1);
    EXPECT_FALSE(s.IsSocketValid());
}

TEST(BaseSocket, ReceiveOnAnEmptySocketReturnsZeroAndLogsNothing)
{
    LogCapture log("basesocket");
    Listener listener;
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    ASSERT_TRUE(s.connect("127.0.0.1", listener.port()));
    // Accepting gives the socket a live peer that has sent nothing, so the 0 from receive means
    // "no bytes yet".
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    char buffer[16];
    EXPECT_EQ(s.receive(buffer, sizeof buffer), 0);
    // A zero-sized read is "nothing there", never a closed peer.
    EXPECT_EQ(s.receive(buffer, 0), 0);
    EXPECT_EQ(s.receive(nullptr, 16), 0);
    EXPECT_TRUE(log.at("FATAL").empty());
    EXPECT_TRUE(s.IsSocketValid());
    ::close(peer);
}

TEST(BaseSocket, ConnectLogsHostAndPort)
{
    LogCapture log("basesocket");
    Listener listener;
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    ASSERT_TRUE(s.connect("127.0.0.1", listener.port()));
    // Nothing polls this socket, so it stays in the connecting state even if the loopback
    // handshake has already finished.
    EXPECT_EQ(s.getState(), 4);
    EXPECT_TRUE(s.isConnecting());
    const auto info = log.at("INFO");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "Socket " + std::to_string(s.getHandle()) + ": Connect to 127.0.0.1 on port " +
                                   std::to_string(listener.port()));
    EXPECT_EQ(info[0].file, "lib_communication\\basesocket");
}

TEST(BaseSocket, ConnectAcceptsAShortDottedAddressAndAHostName)
{
    Listener listener;
    // In the short form the last part fills the remaining three bytes, so 127.1 is 127.0.0.1. A
    // parser that insists on four parts would refuse it.
    for (const char* host : {"127.1", "localhost"}) {
        CBaseSocket s;
        ASSERT_TRUE(s.createTcp());
        EXPECT_TRUE(s.connect(host, listener.port())) << host;
        const int peer = listener.accept();
        EXPECT_GE(peer, 0) << host;
        if (peer >= 0)
            ::close(peer);
    }
}

TEST(BaseSocket, OnCloseLogsStoresAndCloses)
{
    LogCapture log("basesocket");
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    // Read before onClose, which invalidates the handle; the log line must still name the old
    // number.
    const SocketHandle handle = s.getHandle();
    s.onClose(10054);
    EXPECT_EQ(s.getLastError(), 10054);
    EXPECT_EQ(s.getState(), 1);
    EXPECT_FALSE(s.IsSocketValid());
    const auto info = log.at("INFO");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, "Socket " + std::to_string(handle) + ": OnClose iErrorCode=10054");
}

TEST(BaseSocket, AppendSendGrowsAndKeepsOrder)
{
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    EXPECT_TRUE(s.appendSend("abc", 3));
    // An empty append succeeds and adds nothing, so 3 + 0 + 5 gives 8 pending bytes. A negative
    // length or a null pointer fails and leaves those 8 in place.
    EXPECT_TRUE(s.appendSend("", 0));
    EXPECT_TRUE(s.appendSend("defgh", 5));
    EXPECT_EQ(s.pendingSendLength(), 8);
    EXPECT_TRUE(s.hasSendData());
    EXPECT_FALSE(s.appendSend("x", -1));
    EXPECT_FALSE(s.appendSend(nullptr, 4));
    EXPECT_EQ(s.pendingSendLength(), 8);
    // A forced close drops the pending bytes.
    s.close(true);
    EXPECT_EQ(s.pendingSendLength(), 0);
    EXPECT_EQ(s.getState(), 1);
}

TEST(BaseSocket, UnforcedCloseOfAnUnconnectedSocketClosesAtOnce)
{
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    ASSERT_TRUE(s.appendSend("0123456789", 10));
    s.close(false);  // state 1: pending bytes do not keep it open
    EXPECT_EQ(s.getState(), 1);
    EXPECT_FALSE(s.IsSocketValid());
}

TEST(BaseSocket, CreateAgainAfterClose)
{
    CBaseSocket s;
    ASSERT_TRUE(s.createTcp());
    s.close(true);
    ASSERT_TRUE(s.createTcp());
    EXPECT_EQ(s.getState(), 1);
    EXPECT_TRUE(s.IsSocketValid());
    // No close comes first: createUdp must also work on an object that still holds a TCP socket.
    ASSERT_TRUE(s.createUdp(0));
    EXPECT_EQ(s.getState(), 2);
}

TEST(BaseSocket, AttachOfABadHandleFails)
{
    CBaseSocket s;
    EXPECT_FALSE(s.attach(-5));
    // The failed attach must leave a reason behind as well as returning false.
    EXPECT_EQ(s.getLastError(), WSAENOTSOCK);
    EXPECT_FALSE(s.IsSocketValid());
}

}  // namespace base_socket_test
