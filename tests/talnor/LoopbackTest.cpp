// Clients against the stream-server peer on loopback: the request the peer
// reads, every reply kind, TCP reception into a Morvik port, the play delay
// and stops.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TalnorTestSupport.h"
#include "morvik/Morvik.h"
#include "morvik/port/PlayPort.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/Client.h"

using namespace talnortest;

namespace {

constexpr uint64_t kWindow = 1;

std::vector<uint8_t> plainHeader(uint32_t version = 0x20040308)
{
    morvikstream::HeaderOptions h;
    h.version = version;
    h.width = 176;
    h.height = 144;
    return morvikstream::makeHeader(h);
}

class TalnorLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
        Talnor_ClientSetWait(2000, 2);
        notifications.install();
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < 100; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientSetPoster(nullptr, 0);
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
    }
    TalnorClientInfo info(uint8_t linkMode = 1, uint64_t window = kWindow)
    {
        TalnorClientInfo i{};
        i.channel = 3;
        i.linkMode = linkMode;
        i.serverAddress = "127.0.0.1";
        i.window = window;
        return i;
    }
    // Starts a client and waits until its thread left `from`.
    int32_t startAndSettle(const TalnorClientInfo& i, int32_t& state)
    {
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        EXPECT_GE(index, 0);
        auto settled = [&] {
            state = Talnor_ClientGetState(index);
            return state != TALNOR_STATE_STARTING && state != TALNOR_STATE_RECEIVING;
        };
        EXPECT_TRUE(waitFor(settled));
        return index;
    }
    oxpeer::StreamServerPeer peer;
    Notifications notifications;
};

} // namespace

// The request as the peer reads it, by link mode, form and stream kind.
TEST_F(TalnorLoopback, RequestBytesByLinkModeAndForm)
{
    struct Case {
        const char* name;
        uint8_t linkMode;
        uint8_t streamKind;
        bool relay;
        uint8_t code;
        uint8_t sentKind;
    };
    const Case cases[] = {
        {"UDP", 0, 0, false, 3, 0},       {"TCP", 1, 1, false, 6, 1},         {"multicast", 2, 0, false, 0, 0},
        {"TCP 3", 3, 0, false, 6, 0},     {"server choice", 5, 0, false, 14, 0}, {"mode 6", 6, 0, false, 6, 0},
        {"kind 7 sent as 0", 1, 7, false, 6, 0}, {"relay", 1, 0, true, 20, 0},
    };
    oxpeer::StreamServerScript script;
    script.stallBeforeReply = true;
    peer.setScript(script);
    TalnorUserBlock user1{};
    for (int i = 0; i < 48; ++i)
        user1.data[i] = uint8_t(0x30 + i);
    user1.length = 17;
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.relay) {
            ASSERT_EQ(Talnor_ClientSetMR("127.0.0.1", nullptr, peer.port()), 1);
        }
        TalnorClientInfo i = info(c.linkMode, 0);
        i.streamKind = c.streamKind;
        i.userBlock1 = &user1;
        i.useUserBlocks = 1;
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(waitFor([&] { return peer.requests().size() > seen; }));
        const oxpeer::SeenRequest r = peer.requests()[seen++];
        EXPECT_EQ(r.length, 113u);
        EXPECT_EQ(r.marker, '<');
        EXPECT_EQ(r.protocolCode, c.code);
        EXPECT_EQ(r.streamKind, c.sentKind);
        EXPECT_EQ(r.channel, 3);
        EXPECT_EQ(r.clientIndex, uint8_t(index));
        EXPECT_EQ(r.localAddress, htonl(INADDR_LOOPBACK)); // the connection's own address
        EXPECT_EQ(std::vector<uint8_t>(r.user1.begin(), r.user1.end()),
                  std::vector<uint8_t>(user1.data, user1.data + 48));
        EXPECT_EQ(r.user1Length, 17);
        EXPECT_EQ(r.user2, std::vector<uint8_t>(48, 0));
        EXPECT_EQ(r.user2Length, 0);
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_STARTING);
        EXPECT_EQ(Talnor_ClientStop(index), 1);
    }
}

// The replies a server can give, and the state and notifications each leaves.
TEST_F(TalnorLoopback, ReplyCases)
{
    struct Case {
        const char* name;
        std::function<void(oxpeer::StreamServerScript&)> script;
        int32_t state;
        int32_t notification; // 0: none
    };
    const Case cases[] = {
        {"refused", [](auto& s) { s.kind = 13; }, TALNOR_STATE_REFUSED, TALNOR_NOTIFY_REFUSED},
        {"header length 39", [](auto& s) { s.headerLengthField = 39; }, TALNOR_STATE_REFUSED, 0},
        {"header length 101",
         [](auto& s) {
             s.header.resize(101);
             s.headerLengthField = 101;
         },
         TALNOR_STATE_REFUSED, 0},
        {"old header", [](auto& s) { s.header = plainHeader(0x20020203); }, TALNOR_STATE_REFUSED,
         TALNOR_NOTIFY_OLD_HEADER},
        {"TCP result 2", [](auto& s) { s.result = 2; }, TALNOR_STATE_REFUSED, 0},
        {"TCP result 5", [](auto& s) { s.result = 5; }, TALNOR_STATE_STOPPED, 0},
        {"multicast result 1", [](auto& s) {
             s.kind = 1;
             s.result = 1;
         },
         TALNOR_STATE_REFUSED, 0},
        {"length field 7", [](auto& s) { s.lengthField = 7; }, TALNOR_STATE_REFUSED, 0},
        {"length field 210", [](auto& s) { s.lengthField = 210; }, TALNOR_STATE_REFUSED, 0},
        {"header beyond the length field", [](auto& s) { s.lengthField = 30; }, TALNOR_STATE_REFUSED, 0},
        {"length field beyond the bytes, then close",
         [](auto& s) {
             s.lengthField = 100;
             s.stallAfterStream = false;
             s.kind = 13; // nothing follows the reply
         },
         TALNOR_STATE_NET_ERROR, 0},
        {"closed inside the length field",
         [](auto& s) {
             s.garbage = {1, 2};
             s.stallAfterStream = false;
         },
         TALNOR_STATE_NET_ERROR, 0},
        {"server closes the stream", [](auto& s) { s.stallAfterStream = false; }, TALNOR_STATE_STOPPED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oxpeer::StreamServerScript s;
        s.header = plainHeader();
        c.script(s);
        peer.setScript(s);
        notifications.clear();
        int32_t state = 0;
        const int32_t index = startAndSettle(info(), state);
        EXPECT_EQ(state, c.state);
        if (c.notification) {
            EXPECT_EQ(notifications.count(c.notification), 1u);
            EXPECT_EQ(notifications.seen().at(0).second, index);
        } else {
            EXPECT_TRUE(notifications.seen().empty());
        }
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        peer.closeAll();
    }
}

// A client plays the streamed file in the Morvik port of its index: every
// picture is decoded; the states go 1, 2, and 4 when the server closes.
TEST_F(TalnorLoopback, PlaysTheStreamedFile)
{
    const auto file = pictureStream(30);
    TALNOR_NEED(file);
    struct Case {
        const char* name;
        size_t block;
        bool split;
        bool withReply;
    };
    const Case cases[] = {
        {"blocks of 1000", 1000, false, false},
        {"split reply, stream in its write", 777, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oxpeer::StreamServerScript s;
        s.header.assign(file.begin(), file.begin() + 40);
        s.stream.assign(file.begin() + 40, file.end());
        s.blockBytes = c.block;
        s.splitReply = c.split;
        s.streamWithReply = c.withReply;
        s.holdReply = true;
        peer.setScript(s);
        const TalnorClientInfo i = info();
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(waitFor([&] { return !peer.requests().empty(); }));
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_STARTING);
        peer.releaseReplies();
        morvik::CPlayPort& port = morvik::portAt(index);
        ASSERT_TRUE(waitFor([&] {
            auto st = port.stream();
            return st && st->picturesDecoded.load() >= 30;
        }));
        EXPECT_EQ(port.stream()->picturesDecoded.load(), 30u);
        EXPECT_EQ(port.stream()->lostBytes.load(), 0);
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_RECEIVING);
        EXPECT_TRUE(port.isPlaying());
        peer.closeAll();
        ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == TALNOR_STATE_STOPPED; }));
        EXPECT_FALSE(port.isOpen()); // the thread closed the port on its way out
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        EXPECT_EQ(Talnor_ClientGetState(index), -1);
        peer.stop();
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
    }
}
