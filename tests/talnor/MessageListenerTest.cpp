// The message port: servers connect and deliver event notifications for
// clients of a channel and user messages for Talnor_ClientReadLastMessage.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "morvik/MorvikTestSupport.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/MessageListener.h"
#include "talnor/Talnor.h"
#include "talnor/TalnorTestSupport.h"
#include "talnor/UserCommands.h"

namespace message_listener_test {

using morviktest::waitFor;
using talnortest::Notifications;

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t FreeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

Bytes Event(uint8_t code, int8_t channel) { return {7, 0, 0, 0, '<', code, uint8_t(channel)}; }

Bytes UserMessage(size_t payload, uint8_t fill)
{
    Bytes b(6 + payload, fill);
    const uint32_t length = uint32_t(b.size());
    std::memcpy(b.data(), &length, 4);
    b[4] = 'A';
    b[5] = 0;
    return b;
}

class TalnorMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        messagePort = FreeTcpPort();
        ASSERT_GT(messagePort, 7);
        Talnor_ClientSetNetPort(peer.port(), uint16_t(messagePort - 7));
        notifications.install();
        ASSERT_EQ(Talnor_ClientStartup(0x400, 77), 1);
        drainRing();
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < 100; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientCleanup();
        Talnor_ClientSetPoster(nullptr, 0);
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
    }
    static void drainRing()
    {
        uint8_t payload[900];
        uint16_t length = 0;
        for (int i = 0; i < 100; ++i)
            Talnor_ClientReadLastMessage(nullptr, payload, &length);
    }
    // Sends one block as a server and waits until the library closes the connection.
    void deliver(const Bytes& block)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(messagePort);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(send(fd, block.data(), block.size(), MSG_NOSIGNAL), ssize_t(block.size()));
        uint8_t sink[16];
        EXPECT_EQ(recv(fd, sink, sizeof sink, 0), 0);  // the connection thread is done with it
        close(fd);
    }
    // A running client of the channel whose reply the peer holds.
    int32_t startClient(uint8_t channel)
    {
        oxpeer::StreamServerScript script;
        script.holdReply = true;
        peer.setScript(script);
        TalnorClientInfo info{};
        info.channel = channel;
        info.linkMode = 1;
        info.serverAddress = "127.0.0.1";
        info.window = 77;
        const size_t before = peer.requests().size();
        const int32_t index = Talnor_ClientStart(&info, nullptr);
        EXPECT_GE(index, 0);
        EXPECT_TRUE(waitFor([&] { return peer.requests().size() > before; }));
        return index;
    }

    oxpeer::StreamServerPeer peer;
    Notifications notifications;
    uint16_t messagePort = 0;
};

TEST_F(TalnorMessages, EventsReachClientsOfTheChannelBehindAnEmptyIndex)
{
    const int32_t first = startClient(36);
    const int32_t second = startClient(36);
    const int32_t other = startClient(5);
    ASSERT_EQ(Talnor_ClientStop(first), 1);  // leaves an empty index before the second
    ASSERT_EQ(Talnor_ClientGetState(first), -1);
    notifications.clear();
    deliver(Event(9, 36));  // channel 36: a reply thread would ignore it, the listener takes it
    deliver(Event(9, -1));
    EXPECT_EQ(notifications.seen(), (std::vector<std::pair<int32_t, int32_t>>{{9, second}}));
    (void)other;
}

TEST_F(TalnorMessages, UserMessagesGoToTheRing)
{
    deliver(UserMessage(0, 0x11));    // no payload: ignored
    deliver(UserMessage(901, 0x22));  // too long: ignored
    deliver(UserMessage(900, 0x33));
    EXPECT_EQ(notifications.seen(), (std::vector<std::pair<int32_t, int32_t>>{{10, 0}}));
    char sender[16] = {};
    uint8_t payload[900] = {};
    uint16_t length = 0;
    Talnor_ClientReadLastMessage(sender, payload, &length);
    EXPECT_EQ(length, 900);
    EXPECT_EQ(payload[899], 0x33);
    EXPECT_STREQ(sender, "127.0.0.1");
    length = 0;
    Talnor_ClientReadLastMessage(sender, payload, &length);  // empty: returns at once
    Talnor_ClientReadLastMessage(sender, payload, &length);
    EXPECT_EQ(length, 0);
    Talnor_ClientReadLastMessage(sender, nullptr, &length);
}

// 100 connections that never send a byte fill the port; each is closed
// after the idle time-out, and a server's message gets through again.
TEST_F(TalnorMessages, IdleConnectionsAreClosedAndFreeThePort)
{
    talnor::setMessageIdleTimeoutMs(300);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(messagePort);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const timeval limit{5, 0}; // a connection never closed fails the test, not hangs it
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        idle.push_back(fd);
    }
    int closedByTheLibrary = 0;
    for (const int fd : idle) {
        uint8_t sink[4];
        if (recv(fd, sink, sizeof sink, 0) != 0)
            break; // the first one left open ends the wait
        ++closedByTheLibrary;
    }
    for (const int fd : idle)
        close(fd);
    talnor::setMessageIdleTimeoutMs(0);
    EXPECT_EQ(closedByTheLibrary, 100);
    deliver(UserMessage(3, 0x55));
    EXPECT_EQ(notifications.count(10), 1u);
}

TEST_F(TalnorMessages, CleanupThenStartupListensAgain)
{
    ASSERT_EQ(Talnor_ClientCleanup(), 1);
    ASSERT_EQ(Talnor_ClientStartup(0x400, 77), 1);
    deliver(UserMessage(3, 0x44));
    EXPECT_EQ(notifications.count(10), 1u);
}

} // namespace

namespace {

Bytes Payload(size_t n, uint8_t fill) { return Bytes(n, fill); }

TEST_F(TalnorMessages, UserCommandSizesAndTheKeptConnection)
{
    oxpeer::StreamServerScript script;
    script.userReplies = {UserMessage(4, 0x66)};
    peer.setScript(script);
    const Bytes big = Payload(901, 0x77);
    EXPECT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", big.data(), 901), 0);
    EXPECT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", big.data(), 0), 0);
    EXPECT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", nullptr, 5), 0);
    EXPECT_EQ(Talnor_ClientCommandtoServer("nowhere", big.data(), 5), 0);
    ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", big.data(), 900), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 1; }));  // the reply thread read the answer
    ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", big.data(), 5), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 2; }));
    auto seen = peer.userCommands();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].raw.size(), 911u);
    EXPECT_EQ(seen[0].raw[6], 11);
    EXPECT_EQ(seen[0].raw[7], 127);  // the connection's local address
    EXPECT_EQ(seen[1].raw.size(), 16u);
    EXPECT_EQ(seen[1].connection, seen[0].connection);  // the kept connection

    // The server ends the connection: once the reply thread saw it, the next command goes on a new one.
    ASSERT_EQ(talnor::keptConnectionCount(), 1u);
    peer.closeAll();
    ASSERT_TRUE(waitFor([] { return talnor::keptConnectionCount() == 0; }));
    ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", big.data(), 7), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 3; }));
    seen = peer.userCommands();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[2].connection, seen[0].connection);
    uint8_t payload[900];
    uint16_t length = 0;
    Talnor_ClientReadLastMessage(nullptr, payload, &length);
    EXPECT_EQ(length, 4);
}

TEST_F(TalnorMessages, ReplyThreadsTakeChannelsUpTo35)
{
    const int32_t index = startClient(35);
    const int32_t high = startClient(36);
    oxpeer::StreamServerScript script;
    script.userReplies = {Event(8, 36), Event(9, 35), UserMessage(2, 1)};
    peer.setScript(script);
    notifications.clear();
    const Bytes p = Payload(3, 1);
    ASSERT_EQ(Talnor_ClientCommandtoServer_Handle(index, p.data(), 3), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 1; }));  // the last reply is in
    EXPECT_EQ(notifications.count(8), 0u);
    EXPECT_EQ(notifications.count(9), 1u);
    EXPECT_EQ(Talnor_ClientCommandtoServer_Handle(150, p.data(), 3), 0);
    (void)high;
}

TEST_F(TalnorMessages, RepliesStillArriveAfterCleanupAndStartup)
{
    oxpeer::StreamServerScript script;
    script.userReplies = {UserMessage(2, 1)};
    peer.setScript(script);
    const Bytes p = Payload(3, 1);
    ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", p.data(), 3), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 1; }));
    ASSERT_EQ(Talnor_ClientCleanup(), 1);
    ASSERT_EQ(Talnor_ClientStartup(0x400, 77), 1);
    ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", p.data(), 3), 1);
    ASSERT_TRUE(waitFor([&] { return notifications.count(10) == 2; }));
    EXPECT_EQ(peer.userCommands().size(), 2u);
}

} // namespace

namespace {

// A user command of two payload bytes is 13 bytes long, as a short command
// is: the peer records it as a user command, first on a new connection and
// then on the kept one, and the reply still arrives.
TEST_F(TalnorMessages, TwoByteUserCommandIsNoShortCommand)
{
    oxpeer::StreamServerScript script;
    script.userReplies = {UserMessage(2, 0x55)};
    peer.setScript(script);
    const Bytes two = Payload(2, 0x21);
    for (size_t n = 1; n <= 2; ++n) {
        ASSERT_EQ(Talnor_ClientCommandtoServer("127.0.0.1", two.data(), 2), 1);
        ASSERT_TRUE(waitFor([&] { return notifications.count(10) == n; }));
        const auto seen = peer.userCommands();
        ASSERT_EQ(seen.size(), n);
        EXPECT_EQ(seen.back().raw.size(), 13u);
        EXPECT_EQ(seen.back().raw[6], 11);
        EXPECT_EQ(seen.back().connection, seen.front().connection);
    }
    EXPECT_TRUE(peer.commands().empty());
}

} // namespace

}  // namespace message_listener_test
