// The peer's script language and its replies, seen from a plain socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "peers/recorder/RecorderPeer.h"

namespace {
using oxpeer::Bytes;
using oxpeer::RecorderPeer;

// A blocking TCP client on loopback that handles raw bytes, so the tests compare exactly what the
// peer puts on the wire. It owns its socket from constructor to destructor. Waits for incoming
// data go through poll with a time limit, so a silent peer ends in a short read or false, not in a
// hang.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    // MSG_NOSIGNAL turns a write to a closed connection into a failed return value; without it
    // SIGPIPE would end the test program. The ASSERT leaves only this function, so the calling
    // test runs on after a failure.
    void send(const Bytes& b) { ASSERT_EQ(::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    // Reads exactly n bytes; fewer when the peer closes or nothing comes in time.
    Bytes read(size_t n, int timeoutMs = 3000)
    {
        Bytes out;
        while (out.size() < n) {
            // The time limit starts anew with each poll, so it bounds the gap between chunks and
            // not the whole read. With 0 only bytes already there count.
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            uint8_t buf[4096];
            // Asking for no more than is still missing leaves the following frame in the socket
            // for the next read: with 18 of 21 bytes in hand, at most 3 are taken.
            ssize_t got = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    bool closedByPeer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            return false;
        uint8_t b;
        // Zero bytes from recv mean an orderly end of the stream. A leftover byte or an error
        // gives false, so the caller must have read the replies first.
        return ::recv(m_fd, &b, 1, 0) == 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};
}

TEST(RecorderPeer, ScriptedReplies)
{
    RecorderPeer peer;
    ASSERT_TRUE(peer.loadScript("# comment line\n"
                                "default silent\n"
                                "on 1 6 answer ack=3 lparam=0x10 payload=01:02:03\n"
                                "on 1 7 times=1 answer ack=1026 ; delay=100 answer ident=9 text=ok\n"
                                "on 3 1 badsum ; overlong len=1000\n"
                                "on 9 9 match-ident=5 raw payload=AABB ; close\n"))
        << peer.lastError();
    ASSERT_TRUE(peer.start());
    Client c(peer.port());
    ASSERT_TRUE(c.connected());

    c.send(RecorderPeer::frame(1, 6, 12, 0, 0, {}));
    EXPECT_EQ(c.read(21), RecorderPeer::frame(1, 6, 12, 3, 0x10, {1, 2, 3}));

    // Taken before the send, so the peer's delay, which counts from the request's arrival, lies
    // wholly within the measured time.
    auto start = std::chrono::steady_clock::now();
    c.send(RecorderPeer::frame(1, 7, 4, 0, 0, {0x55}));
    EXPECT_EQ(c.read(18), RecorderPeer::frame(1, 7, 4, 1026, 0, {}));
    // text= appends a NUL, so ok makes 3 bytes and the frame 18 + 3 = 21.
    EXPECT_EQ(c.read(21), RecorderPeer::frame(1, 7, 9, 0, 0, {'o', 'k', 0}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The rule is used up; the default is silence.
    c.send(RecorderPeer::frame(1, 7, 4, 0, 0, {}));
    EXPECT_TRUE(c.read(1, 150).empty());

    c.send(RecorderPeer::frame(3, 1, 2, 0, 0, {}));
    EXPECT_EQ(c.read(18), RecorderPeer::frame(3, 1, 2, 0, 0, {}, -1, true));
    EXPECT_EQ(c.read(18), RecorderPeer::frame(3, 1, 2, 0, 0, {}, 1000));

    c.send(RecorderPeer::frame(9, 9, 4, 0, 0, {}));  // Ident does not match
    EXPECT_TRUE(c.read(1, 150).empty());
    c.send(RecorderPeer::frame(9, 9, 5, 0, 0, {}));
    EXPECT_EQ(c.read(2), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(c.closedByPeer());

    auto requests = peer.requests();
    // 1/6 once, 1/7 twice, 3/1 once and 9/9 twice make six: requests met with silence are logged
    // too.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].payload, (Bytes{0x55}));
    EXPECT_EQ(requests[1].dataLen, 1u);
    EXPECT_TRUE(peer.waitForClosed(1, 3000));
}

TEST(RecorderPeer, LogsBadRequestsAndDefaultAnswers)
{
    RecorderPeer peer;
    ASSERT_TRUE(peer.start());
    Client c(peer.port());
    Bytes bad = RecorderPeer::frame(2, 2, 2, 0, 0, {});
    bad[16] ^= 1;
    c.send(bad);
    ASSERT_TRUE(peer.waitForRequests(1, 3000));
    c.send(RecorderPeer::frame(2, 3, 4, 0, 7, {1}));
    // These 18 bytes must answer the second request, so the damaged one may not have drawn an
    // answer. LParam 7 and the payload byte do not come back.
    EXPECT_EQ(c.read(18), RecorderPeer::frame(2, 3, 4, 0, 0, {}));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].checksumOk);
    EXPECT_TRUE(requests[1].checksumOk);
    EXPECT_EQ(requests[1].lParam, 7u);
}

// A request counts as answered once its due replies are on the socket: the
// client can read them at once; a delayed reply does not hold the count back.
TEST(RecorderPeer, AnsweredRequestsHaveTheirRepliesOnTheSocket)
{
    RecorderPeer peer;
    ASSERT_TRUE(peer.loadScript("on 1 6 answer ack=3 ; delay=400 answer ident=9\n"
                                "on 1 8 drop\n"))
        << peer.lastError();
    ASSERT_TRUE(peer.start());
    Client c(peer.port());
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(peer.answeredCount(), 0u);
    c.send(RecorderPeer::frame(1, 6, 12, 0, 0, {}));
    ASSERT_TRUE(peer.waitForAnswered(1, 3000));
    EXPECT_EQ(c.read(18, 0), RecorderPeer::frame(1, 6, 12, 3, 0, {})) << "on the socket when counted";
    c.send(RecorderPeer::frame(1, 8, 13, 0, 0, {}));
    ASSERT_TRUE(peer.waitForAnswered(2, 3000)) << "a request without a reply is answered when handled";
    EXPECT_EQ(c.read(18), RecorderPeer::frame(1, 6, 9, 0, 0, {})) << "the delayed reply still comes";
}

TEST(RecorderPeer, ScriptErrorsNameTheLine)
{
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"on 1\n", "line 1: expected: on <target> <com> ..."},
        {"\non 1 2 answer payload=ABC\n", "line 2: bad hex in payload=ABC"},
        {"on 1 2 answer frob=1\n", "line 1: unknown word frob=1"},
        {"on 1 2 times=1\n", "line 1: no reply"},
        {"default loud\n", "line 1: default answer|silent"},
    };
    for (const Case& c : cases) {
        RecorderPeer peer;
        EXPECT_FALSE(peer.loadScript(c.script));
        EXPECT_EQ(peer.lastError(), c.error);
    }
}

// A request announcing more than the peer reads is logged, and the
// connection closed without waiting for its payload.
TEST(RecorderPeer, ClosesOnOverLongRequest)
{
    RecorderPeer peer;
    ASSERT_TRUE(peer.start());
    Client c(peer.port());
    // The explicit length overrides DataLen: 64 * 1048576 + 1 = 67108865 bytes are announced and
    // none is sent.
    c.send(RecorderPeer::frame(2, 3, 4, 0, 0, {}, (int64_t{64} << 20) + 1));
    EXPECT_TRUE(c.closedByPeer());
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].dataLen, (64u << 20) + 1);
}
