// Short commands and the channel query against the stream-server peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/Talnor.h"

namespace short_command_test {

namespace {

// The net port is set through free functions and so outlives the fixture object, which is why
// TearDown sets 5050 again once the peer is gone. Tests that need failing calls override the wait
// values themselves.
class TalnorShortCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
        Talnor_ClientSetWait(2000, 2);
    }
    void TearDown() override
    {
        // Two tests stop the peer themselves, so this can be a second stop of the same peer.
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
    }
    oxpeer::StreamServerPeer peer;
};

// The result serves twice: as the expected return value and as the number of commands the peer
// must have seen, 1 or 0.
struct ShutCase {
    const char* name;
    const char* address;
    int32_t flags;
    int32_t result;
};
// The flags are tested on both sides of their limit: 0x7F is sent, 0x80 and -1 are refused. An
// address must be dotted IPv4, so a host name is refused like null.
const ShutCase kShutCases[] = {
    {"Sent", "127.0.0.1", 0x7F, 1},
    {"FlagsWithBit7", "127.0.0.1", 0x80, 0},
    {"NegativeFlags", "127.0.0.1", -1, 0},
    {"NullAddress", nullptr, 0, 0},
    {"NotAnAddress", "server.example", 0, 0},
};
class ShutTest : public TalnorShortCommands, public ::testing::WithParamInterface<ShutCase> {};

TEST_P(ShutTest, SendsCommand12OnlyWhenValid)
{
    const ShutCase& c = GetParam();
    EXPECT_EQ(Talnor_ClientShut(c.address, c.flags), c.result);
    // The command is recorded before the peer closes, and the client waits for that close.
    const auto seen = peer.commands();
    // This has to be fatal, because the checks below index seen[0].
    ASSERT_EQ(seen.size(), size_t(c.result));
    if (c.result) {
        EXPECT_EQ(seen[0].raw.size(), 13u);
        EXPECT_EQ(seen[0].raw[4], '<');
        EXPECT_EQ(seen[0].command, 12);
        EXPECT_EQ(seen[0].first, c.flags);
        EXPECT_EQ(seen[0].second, 0);
        // The address bytes 7F 00 00 01 read as a little-endian integer give 0x0100007F.
        const uint32_t loopback = 0x0100007F;  // network order on this machine
        EXPECT_EQ(seen[0].localAddress, loopback);
    }
}
INSTANTIATE_TEST_SUITE_P(Shut, ShutTest, ::testing::ValuesIn(kShutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TalnorShortCommands, ChannelQueryReadsTheCount)
{
    oxpeer::StreamServerScript script;
    script.channels = 24;
    peer.setScript(script);
    EXPECT_EQ(Talnor_ClientGetServerChanNum("127.0.0.1"), 24);
    ASSERT_EQ(peer.commands().size(), 1u);
    // The first four bytes are the total length, 8, low byte first.
    EXPECT_EQ(peer.commands()[0].raw, (std::vector<uint8_t>{8, 0, 0, 0, '<', 0, 10, 0}));
    EXPECT_EQ(Talnor_ClientGetServerChanNum("not an address"), 0);
    EXPECT_EQ(Talnor_ClientGetServerChanNum(nullptr), 0);
}

TEST_F(TalnorShortCommands, UnansweredQueryOrNoServerGivesZero)
{
    oxpeer::StreamServerScript script;
    script.answerChannels = false;
    peer.setScript(script);
    EXPECT_EQ(Talnor_ClientGetServerChanNum("127.0.0.1"), 0);
    // The port is read while the peer still runs and set again after the stop, so both calls below
    // go to a port without a listener.
    const uint16_t port = peer.port();
    peer.stop();
    Talnor_ClientSetNetPort(port, 6050);
    Talnor_ClientSetWait(300, 1);
    EXPECT_EQ(Talnor_ClientShut("127.0.0.1", 0), 0);
    EXPECT_EQ(Talnor_ClientGetServerChanNum("127.0.0.1"), 0);
}

} // namespace

namespace {

// A running client whose reply the peer holds, then command 26 for it.
TEST_F(TalnorShortCommands, CleanBufferAsksTheClientsServer)
{
    oxpeer::StreamServerScript script;
    script.holdReply = true;
    peer.setScript(script);
    TalnorClientInfo info{};
    info.channel = 6;
    info.linkMode = 1;
    info.serverAddress = "127.0.0.1";
    info.window = 77;
    const int32_t index = Talnor_ClientStart(&info, nullptr);
    ASSERT_GE(index, 0);

    // The commands field is the running total after the call, not a count per row, so the accepted
    // row must come first and the refused ones leave the total at 1. The start request is not part
    // of that total.
    const struct { int32_t index, kind, result; size_t commands; } cases[] = {
        {index, 1, 1, 1}, {index, 3, 0, 1}, {-1, 1, 0, 1}, {100, 0, 0, 1}, {99, 1, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Talnor_ClientCleanBuffer(c.index, c.kind), c.result) << c.index << " " << c.kind;
        EXPECT_EQ(peer.commands().size(), c.commands) << c.index << " " << c.kind;
    }
    const auto seen = peer.commands();
    EXPECT_EQ(seen[0].command, 26);
    EXPECT_EQ(seen[0].first, 6);
    // The command carries the channel from the start info first and the client index second.
    EXPECT_EQ(seen[0].second, index);

    // Kind 2 when the server no longer listens: the local reset happens, the result is 0.
    peer.stop();
    Talnor_ClientSetWait(300, 1);
    EXPECT_EQ(Talnor_ClientCleanBuffer(index, 2), 0);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

} // namespace

}  // namespace short_command_test
