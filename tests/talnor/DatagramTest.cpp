// Datagram streams against the stream-server peer on loopback: UDP and
// multicast reception into the Morvik port, the RTCP reports and BYE, the
// heartbeat and a lost server, and the closing short commands.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "TalnorTestSupport.h"
#include "morvik/port/play/PlayPort.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "platform/outside/cardlib/CardLib.h"
#include "support/TestSupport.h"
#include "talnor/Client.h"
#include "talnor/CommandWire.h"
#include "talnor/Datagram.h"
#include "talnor/rtp/RtpSession.h"

namespace datagram_test {

using namespace talnortest;

namespace {

constexpr uint64_t kWindow = 1;
constexpr uint32_t kPeerSsrc = 0x5EE4D001;

uint32_t ipv4(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// What the data callback was handed, in order.
struct Captured {
    std::mutex lock;
    std::vector<uint8_t> bytes;
    size_t calls = 0;
};
Captured g_captured;

void onData(int32_t, const uint8_t* data, int32_t length)
{
    std::lock_guard lock(g_captured.lock);
    g_captured.bytes.insert(g_captured.bytes.end(), data, data + length);
    ++g_captured.calls;
}

std::vector<uint8_t> captured()
{
    std::lock_guard lock(g_captured.lock);
    return g_captured.bytes;
}

// A stream header and `bytes` bytes that are no pictures.
std::vector<uint8_t> plainFile(size_t bytes)
{
    morvikstream::HeaderOptions h;
    h.version = 0x20040308;
    h.width = 176;
    h.height = 144;
    std::vector<uint8_t> file = morvikstream::makeHeader(h);
    for (size_t n = 0; n < bytes; ++n)
        file.push_back(uint8_t(n * 13));
    return file;
}

// Multicast to 225.0.0.1 on the loopback interface reaches a member there.
bool multicastOnLoopbackWorks(uint16_t port)
{
    const int in = socket(AF_INET, SOCK_DGRAM, 0);
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(in, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = bind(in, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ip_mreq m{};
    m.imr_multiaddr.s_addr = ipv4("225.0.0.1");
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && setsockopt(in, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    const in_addr loop{htonl(INADDR_LOOPBACK)};
    ok = ok && setsockopt(out, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof loop) == 0;
    a.sin_addr.s_addr = ipv4("225.0.0.1");
    ok = ok && sendto(out, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == 1;
    pollfd p{in, POLLIN, 0};
    ok = ok && poll(&p, 1, 5000) == 1;
    close(in);
    close(out);
    return ok;
}

class TalnorDatagrams : public ::testing::Test {
protected:
    void SetUp() override
    {
        talnor::rtp::RTPSetClock(&clock);
        talnor::setHeartbeatTiming(20, 200);
        notifications.install();
        {
            std::lock_guard lock(g_captured.lock);
            g_captured.bytes.clear();
            g_captured.calls = 0;
        }
        index = 0;
        while (index < 100 && Talnor_ClientGetState(index) != -1)
            ++index;
        ASSERT_LT(index, 100);
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < 100; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientSetPoster(nullptr, 0);
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
        Talnor_ClientSetHeartbeat(60);
        talnor::setHeartbeatTiming(3000, 2000);
        talnor::rtp::RTPSetClock(nullptr);
    }
    // Starts the peer where its heartbeat port, the datagram port pair of
    // the index and the multicast pair of (channel, kind) are free, and sets
    // the client's datagram ports to a free pair.
    void startPeer(uint8_t channel, uint8_t streamKind)
    {
        for (int tries = 0; tries < 100; ++tries) {
            const uint16_t pair = freeUdpPair();
            ASSERT_NE(pair, 0);
            base = uint16_t(pair - 10 - 2 * index);
            const uint16_t group = uint16_t(base + 10 + 2 * channel + (streamKind == 1 ? 100 : 0));
            if (!udpFree(uint16_t(base + 8)) || !udpFree(group, true) || !udpFree(uint16_t(group + 1), true))
                continue;
            if (!peer.start(base))
                continue;
            bool beats = true;
            for (const auto& line : peer.log())
                beats = beats && line != "no heartbeat port";
            if (beats)
                break;
            peer.stop();
        }
        ASSERT_NE(peer.port(), 0);
        const uint16_t local = freeUdpPair();
        ASSERT_NE(local, 0);
        localBase = uint16_t(local - 2 * index);
        Talnor_ClientSetNetPort(base, uint16_t(localBase - 10));
        Talnor_ClientSetWait(2000, 2);
    }
    TalnorClientInfo info(uint8_t linkMode, uint8_t channel = 3, uint8_t streamKind = 0)
    {
        TalnorClientInfo i{};
        i.channel = channel;
        i.linkMode = linkMode;
        i.streamKind = streamKind;
        i.serverAddress = "127.0.0.1";
        i.window = kWindow;
        return i;
    }
    oxpeer::StreamServerScript datagramScript(int8_t kind, const std::vector<uint8_t>& file)
    {
        oxpeer::StreamServerScript s;
        s.kind = kind;
        s.header.assign(file.begin(), file.begin() + 40);
        s.stream.assign(file.begin() + 40, file.end());
        s.holdDatagrams = true;
        s.clientDatagramBase = localBase;
        s.datagramPayloadBytes = 1000;
        return s;
    }
    // Waits until the client's Morvik port is open: its session is open too.
    void waitForOpenPort(int32_t client)
    {
        morvik::CPlayPort& port = morvik::portAt(client);
        ASSERT_TRUE(waitFor([&] { return port.isOpen() && Talnor_ClientGetState(client) == TALNOR_STATE_RECEIVING; }));
    }
    bool commandSeen(uint8_t command, uint8_t first, uint8_t second)
    {
        for (const auto& c : peer.commands())
            if (c.command == command && c.first == first && c.second == second && c.raw.size() == 13)
                return true;
        return false;
    }
    std::shared_ptr<talnor::Client> client(int32_t i) { return talnor::clientTable().at(i); }

    TestClock clock;
    oxpeer::StreamServerPeer peer;
    Notifications notifications;
    int32_t index = 0;
    uint16_t base = 0;
    uint16_t localBase = 0;
};

// Where sessions receive and send, with the library's default ports.
TEST(TalnorDatagramPlan, PortsAndAddresses)
{
    talnor::Settings s; // 5050 and 5050: datagram ports 5060, TTL 32
    const auto udp = talnor::udpPlan(s, ipv4("10.1.2.3"), 3);
    EXPECT_EQ(udp.receiveAddress, ipv4("10.1.2.3"));
    EXPECT_EQ(udp.receivePort, 5066);
    EXPECT_EQ(udp.sendAddress, ipv4("10.1.2.3"));
    EXPECT_EQ(udp.sendPort, 5066); // RTCP to 5067
    EXPECT_EQ(udp.timeToLive, 11);
    struct Case {
        const char* server;
        uint8_t channel;
        uint8_t kind;
        bool cast;
        const char* group;
        uint16_t port;
    };
    const Case cases[] = {
        {"10.1.2.3", 4, 1, false, "225.0.2.3", 5168},
        {"10.1.2.3", 4, 0, false, "225.0.2.3", 5068},
        {"127.0.0.1", 0, 0, false, "225.0.0.1", 5060},
        {"10.1.2.3", 4, 1, true, "239.9.9.9", 7002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " channel " + std::to_string(c.channel));
        const auto m = talnor::multicastPlan(s, ipv4(c.server), c.channel, c.kind, c.cast, ipv4("239.9.9.9"), 7000);
        EXPECT_EQ(m.receiveAddress, ipv4(c.group));
        EXPECT_EQ(m.receivePort, c.port);
        EXPECT_EQ(m.sendAddress, ipv4(c.group));
        EXPECT_EQ(m.sendPort, c.port);
        EXPECT_EQ(m.timeToLive, 32);
    }
    const auto u = talnor::ssrcBits(false, 3, 0x12345);
    EXPECT_EQ(u.value, 0x2303u);
    EXPECT_EQ(u.mask, 0xFFFFFFFFu);
    const auto m = talnor::ssrcBits(true, 7, 0x12345);
    EXPECT_EQ(m.value, 7u);
    EXPECT_EQ(m.mask, 0xFFu);
    EXPECT_EQ(talnor::canonicalName(42).rfind("i am ", 0), 0u);
    EXPECT_EQ(talnor::canonicalName(42).substr(talnor::canonicalName(42).size() - 3), ":42");
}

// A UDP client: the reply of kind 4 closes the connection, the stream comes
// as RTP to the client's port and plays; the client reports to the server's
// RTCP port of its index with its fixed SSRC and says "Goodbye!" at the
// stop, then sends short command 5.
TEST_F(TalnorDatagrams, UdpStreamPlaysReportsAndEndsWithCommand5)
{
    const auto file = pictureStream(25);
    TALNOR_NEED(file);
    startPeer(3, 0);
    peer.setScript(datagramScript(4, file));
    const TalnorClientInfo i = info(0);
    ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
    waitForOpenPort(index);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].protocolCode, 3);
    // The first report is due with the first packet.
    clock.advanceSeconds(10);
    peer.releaseDatagrams();
    ASSERT_TRUE(decodedAtLeast(index, 25));
    ASSERT_TRUE(waitFor([&] { return !peer.rtcpReceived().empty(); }));
    const auto report = peer.rtcpReceived().front();
    EXPECT_EQ(report.port, base + 10 + 2 * index + 1);
    ASSERT_TRUE(report.compound.valid);
    ASSERT_FALSE(report.compound.types.empty());
    EXPECT_EQ(report.compound.types[0], 201); // a receiver report
    EXPECT_EQ(report.compound.reporter & 0xFFFF00FF, uint32_t(index)); // index, then a byte of the time
    EXPECT_EQ(report.compound.cname.rfind("i am ", 0), 0u);
    EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_RECEIVING);

    EXPECT_EQ(Talnor_ClientStop(index), 1);
    EXPECT_TRUE(commandSeen(talnor::kCommandStopUdp, 3, uint8_t(index)));
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : peer.rtcpReceived())
            if (r.compound.byeReason == "Goodbye!")
                return true;
        return false;
    }));
}

// Capture over UDP equals the header and the stream byte for byte; a
// repeated packet, an old one and one of another version are not delivered.
TEST_F(TalnorDatagrams, CaptureHoldsTheStreamWithoutRejectedPackets)
{
    const std::vector<uint8_t> file = plainFile(5000);
    startPeer(3, 0);
    oxpeer::StreamServerScript s = datagramScript(4, file);
    peer.setScript(s);
    TalnorClientInfo i = info(0);
    i.window = 0; // capture only
    ASSERT_EQ(Talnor_ClientStart(&i, onData), index);
    ASSERT_EQ(Talnor_ClientStartCapture(index), 1);
    ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == TALNOR_STATE_RECEIVING; }));
    ASSERT_TRUE(waitFor([&] { return !udpFree(uint16_t(localBase + 2 * index)); })); // the session is open
    peer.releaseDatagrams();
    const size_t whole = file.size();
    ASSERT_TRUE(waitFor([&] { return captured().size() == whole; }));

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(localBase + 2 * index));
    const uint16_t last = uint16_t(1000 + (s.stream.size() + 999) / 1000 - 1);
    auto rtp = [&](uint8_t first, uint16_t seq, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> p{first, 100, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 1};
        for (int shift = 24; shift >= 0; shift -= 8)
            p.push_back(uint8_t(kPeerSsrc >> shift));
        p.insert(p.end(), payload.begin(), payload.end());
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    rtp(0x80, last, {1, 2, 3});                  // repeated
    rtp(0x80, uint16_t(last - 5), {4, 5, 6});    // old
    rtp(0x40, uint16_t(last + 1), {7, 8, 9});    // version 1: invalid
    rtp(0x80, uint16_t(last + 2), {'E', 'N', 'D'});
    close(fd);
    ASSERT_TRUE(waitFor([&] { return captured().size() >= whole + 3; }));
    std::vector<uint8_t> expected = file;
    expected.insert(expected.end(), {'E', 'N', 'D'});
    EXPECT_EQ(captured(), expected);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

// A capture file over UDP: the header, then the payloads as accepted.
TEST_F(TalnorDatagrams, CaptureFileOverUdp)
{
    const std::vector<uint8_t> file = plainFile(7000);
    startPeer(3, 0);
    peer.setScript(datagramScript(4, file));
    TalnorClientInfo i = info(0);
    i.window = 0;
    ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
    oxtest::TempDir dir;
    const std::string capture = dir.file("udp.cap");
    ASSERT_EQ(Talnor_ClientStartCaptureFile(index, capture.c_str()), 1);
    ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == TALNOR_STATE_RECEIVING; }));
    ASSERT_TRUE(waitFor([&] { return !udpFree(uint16_t(localBase + 2 * index)); }));
    peer.releaseDatagrams();
    ASSERT_TRUE(waitFor([&] { return oxtest::readFile(capture).size() == file.size(); }));
    EXPECT_EQ(oxtest::readFile(capture), file);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

void halfOfEach(int32_t, const uint8_t* data, int32_t length, const uint8_t** out, int32_t* outLength, int32_t)
{
    *out = data;
    *outLength = length / 2;
}

// A card client over UDP feeds its card every payload as accepted: the
// decrypt step is not applied to card datagrams.
TEST_F(TalnorDatagrams, CardPayloadsSkipTheDecryptStep)
{
    oxtest::ScopedDataHome home;
    oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), "[Boards]\nDecoderCard1=4\n");
    CardLib_Reset();
    ASSERT_EQ(Talnor_ClientInitDevice_Card(0), 4);
    ASSERT_EQ(Talnor_ClientSetDecryptCallback(halfOfEach), 1);
    const std::vector<uint8_t> file = plainFile(4000);
    startPeer(3, 0);
    peer.setScript(datagramScript(4, file));
    TalnorCardClientInfo i{};
    i.channel = 3;
    i.linkMode = 0;
    i.serverAddress = "127.0.0.1";
    const int32_t card = Talnor_ClientStart_Card(&i, 0, nullptr);
    ASSERT_EQ(card, 100);
    // Card ports follow the index too: the peer sends to the base + 2 x 100.
    ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(card) == TALNOR_STATE_RECEIVING; }));
    ASSERT_TRUE(waitFor([&] { return !udpFree(uint16_t(localBase + 2 * card)); }));
    peer.releaseDatagrams();
    auto inputs = [] {
        std::string log(size_t(CardLib_CallLog(nullptr, 0)) + 1, '\0');
        CardLib_CallLog(log.data(), int32_t(log.size()));
        std::vector<int> lengths;
        for (size_t at = log.find("HW_InputData("); at != std::string::npos; at = log.find("HW_InputData(", at + 1)) {
            int handle = 0, length = 0;
            std::sscanf(log.c_str() + at, "HW_InputData(%d, %d)", &handle, &length);
            lengths.push_back(length);
        }
        return lengths;
    };
    ASSERT_TRUE(waitFor([&] { return inputs().size() == 4; }));
    EXPECT_EQ(inputs(), (std::vector<int>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(Talnor_ClientStop(card), 1);
    EXPECT_TRUE(commandSeen(talnor::kCommandStopUdp, 3, uint8_t(card)));
    Talnor_ClientSetDecryptCallback(nullptr);
    Talnor_ClientReleaseDevice_Card();
    CardLib_Reset();
}

// A multicast client (link mode 2, channel 4, stream kind 1) joins 225.0.0.1
// on the loopback interface at the server's datagram port + 108, plays, and
// ends with short command 2; in the relay form the command is 22 to the
// relay port.
TEST_F(TalnorDatagrams, MulticastJoinsTheGroupPlaysAndEndsWithCommand2Or22)
{
    const auto file = pictureStream(15);
    TALNOR_NEED(file);
    const uint16_t probe = freeUdpPair();
    if (!multicastOnLoopbackWorks(probe))
        GTEST_SKIP() << "multicast on the loopback interface does not work here "
                        "(a route such as 'ip route add 224.0.0.0/4 dev lo' may be missing)";
    for (const bool relay : {false, true}) {
        SCOPED_TRACE(relay ? "relay" : "direct");
        startPeer(4, 1);
        oxpeer::StreamServerScript s = datagramScript(1, file);
        s.relay = relay;
        peer.setScript(s);
        if (relay) {
            ASSERT_EQ(Talnor_ClientSetMR("127.0.0.1", nullptr, peer.port()), 1);
        }
        const size_t before = peer.requests().size();
        const TalnorClientInfo i = info(2, 4, 1);
        ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
        waitForOpenPort(index);
        ASSERT_EQ(peer.requests().size(), before + 1);
        EXPECT_EQ(peer.requests().back().protocolCode, relay ? 20 : 0);
        if (relay) {
            ASSERT_FALSE(peer.relaySteps().empty());
            EXPECT_EQ(peer.relaySteps().back().transport, 0);
        }
        EXPECT_FALSE(udpFree(uint16_t(base + 10 + 8 + 100), true)); // the group's port is taken
        peer.releaseDatagrams();
        ASSERT_TRUE(decodedAtLeast(index, 15));
        bool toGroup = false;
        for (const auto& line : peer.log())
            toGroup = toGroup || line == "datagram stream to group 225.0.0.1:" + std::to_string(base + 10 + 8 + 100);
        EXPECT_TRUE(toGroup);
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        const uint8_t closing = relay ? talnor::kCommandStopMulticastRelay : talnor::kCommandStopMulticast;
        EXPECT_TRUE(commandSeen(closing, 4, uint8_t(index)));
        peer.stop();
    }
}

// Heartbeats answered and then silent for longer than the interval lose
// the server: state 5, the UDP reception ends and sends command 5.
TEST_F(TalnorDatagrams, SilentServerAfterAnswersGivesState5)
{
    startPeer(3, 0);
    ASSERT_EQ(Talnor_ClientSetHeartbeat(3), 1);
    peer.setScript(datagramScript(4, plainFile(20)));
    const TalnorClientInfo i = info(0);
    ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
    auto answered = [&](bool value) {
        size_t n = 0;
        for (const auto& b : peer.heartbeats())
            n += b.answered == value;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return answered(true) >= 2; }));
    const auto beat = peer.heartbeats().front().raw;
    ASSERT_EQ(beat.size(), 20u);
    EXPECT_EQ(beat[0], 'D');
    uint32_t server = 0;
    std::memcpy(&server, beat.data() + 4, 4);
    EXPECT_EQ(server, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(beat[8], 3);
    EXPECT_EQ(beat[9], index);
    peer.answerHeartbeats(false);
    // Two unanswered beats: every answer sent before has been read.
    ASSERT_TRUE(waitFor([&] { return answered(false) >= 2; }));
    EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_RECEIVING);
    clock.advanceSeconds(4);
    ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == TALNOR_STATE_NO_SERVER; }));
    ASSERT_TRUE(waitFor([&] { return commandSeen(talnor::kCommandStopUdp, 3, uint8_t(index)); }));
    EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_NO_SERVER);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

// A server that never answers is not lost: after 30 s the heartbeat ends
// quietly and reception goes on.
TEST_F(TalnorDatagrams, NeverAnsweredHeartbeatLeavesTheState)
{
    startPeer(3, 0);
    peer.answerHeartbeats(false);
    peer.setScript(datagramScript(4, plainFile(20)));
    const TalnorClientInfo i = info(0);
    ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
    ASSERT_TRUE(waitFor([&] { return peer.heartbeats().size() >= 2; }));
    auto c = client(index);
    ASSERT_TRUE(c);
    clock.advanceSeconds(29);
    const uint32_t sent = c->heartbeatsSent.load();
    ASSERT_TRUE(waitFor([&] { return c->heartbeatsSent.load() >= sent + 2; })); // still beating at 29 s
    clock.advanceSeconds(2);
    ASSERT_TRUE(waitFor([&] { return !c->heartbeatRunning.load(); }));
    EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_RECEIVING);
    EXPECT_FALSE(commandSeen(talnor::kCommandStopUdp, 3, uint8_t(index)));
    c.reset();
    EXPECT_EQ(Talnor_ClientStop(index), 1);
    EXPECT_TRUE(commandSeen(talnor::kCommandStopUdp, 3, uint8_t(index)));
}

// Stops while datagrams arrive and pictures decode, UDP and multicast: each
// stop returns 1, leaves the index free and sends the closing command.
TEST_F(TalnorDatagrams, StopDuringReception)
{
    const auto file = pictureStream(10);
    TALNOR_NEED(file);
    const bool multicast = multicastOnLoopbackWorks(freeUdpPair());
    for (int round = 0; round < 4; ++round) {
        const bool cast = multicast && round % 2 == 1;
        SCOPED_TRACE(cast ? "multicast" : "udp");
        startPeer(4, 0);
        oxpeer::StreamServerScript s = datagramScript(cast ? 1 : 4, file);
        s.repeatDatagrams = true;
        peer.setScript(s);
        const TalnorClientInfo i = info(cast ? 2 : 0, 4, 0);
        ASSERT_EQ(Talnor_ClientStart(&i, nullptr), index);
        waitForOpenPort(index);
        peer.releaseDatagrams();
        ASSERT_TRUE(decodedAtLeast(index, 3));
        ASSERT_TRUE(waitFor([&] { return peer.rtpPacketsSent() > 10; }));
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        EXPECT_EQ(Talnor_ClientGetState(index), -1);
        EXPECT_TRUE(commandSeen(cast ? talnor::kCommandStopMulticast : talnor::kCommandStopUdp, 4, uint8_t(index)));
        peer.stop();
    }
}

} // namespace

}  // namespace datagram_test
