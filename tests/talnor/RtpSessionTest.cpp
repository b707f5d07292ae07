// The RTP session layer against hand-made packets, the stream server's RTCP
// peer (its own reader) and ffmpeg's stream through the RTP relay peer.
// Loopback datagrams are queued at the receiver when send returns, so the
// session's reads here are non-blocking.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "morvik/MorvikTestSupport.h"
#include "peers/stream-server/RtcpPeer.h"
#include "support/TestSupport.h"
#include "talnor/TalnorTestSupport.h"
#include "talnor/rtp/RtpSession.h"

namespace rtp_session_test {

using namespace talnor::rtp;

namespace {

using Bytes = std::vector<uint8_t>;

using talnortest::freeUdpPair;
using talnortest::TestClock;

// Appends the low 16 bits of x, high byte first, as network order wants. The uint8_t casts drop
// whatever lies above, so 0x1234 gives 0x12 then 0x34.
void Be16(Bytes& v, uint32_t x)
{
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Be32(Bytes& v, uint32_t x)
{
    Be16(v, x >> 16);
    Be16(v, x & 0xFFFF);
}

// Lays out the fixed 12-byte header: flags at offset 0 (0x80 is version 2 with no padding,
// extension or CSRC), payload type at 1, sequence at 2, timestamp at 4, SSRC at 8. The payload
// starts at 12, so the defaults give 16 bytes. Tests patch bytes by these offsets, so a change of
// layout breaks them.
Bytes Rtp(uint16_t seq, uint32_t ts, uint32_t ssrc, int pt = 96, size_t payload = 4)
{
    Bytes v{0x80, uint8_t(pt)};
    Be16(v, seq);
    Be32(v, ts);
    Be32(v, ssrc);
    v.resize(v.size() + payload, 0xAB);
    return v;
}

// One RTCP packet: first byte flags, type, body; the length word is filled in.
Bytes RtcpPacket(uint8_t first, uint8_t type, const Bytes& body)
{
    Bytes v{first, type};
    // RTCP states its length in 32-bit words minus one. A 4-byte body gives (4 + 4) / 4 - 1 = 1,
    // which stands for 8 bytes. The body must be a multiple of four bytes, or the division rounds
    // the length down.
    Be16(v, uint32_t((body.size() + 4) / 4 - 1));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}
// A receiver report with no report blocks: the header and the reporter's SSRC, 8 bytes in all.
Bytes Rr(uint32_t ssrc)
{
    Bytes b;
    Be32(b, ssrc);
    return RtcpPacket(0x80, 201, b);
}
// A sender report with no report blocks. The 20 zero bytes fill the sender information that must
// follow the SSRC, so the packet is 28 bytes long.
Bytes Sr(uint32_t ssrc)
{
    Bytes b;
    Be32(b, ssrc);
    b.resize(b.size() + 20, 0);
    return RtcpPacket(0x80, 200, b);
}
// One chunk with a single item of type 1, the canonical name. The name must fit the one length
// byte, so at most 255 characters.
Bytes Sdes(uint32_t ssrc, const std::string& cname)
{
    Bytes b;
    Be32(b, ssrc);
    b.push_back(1);
    b.push_back(uint8_t(cname.size()));
    b.insert(b.end(), cname.begin(), cname.end());
    // The item list needs a terminating zero even when the chunk already ends on a word boundary,
    // so one is pushed before the padding. "peer" gives 4 + 2 + 4 + 1 = 11 bytes, padded to 12; a
    // two-letter name gives 9, also padded to 12.
    b.push_back(0);
    while (b.size() % 4)
        b.push_back(0);
    return RtcpPacket(0x81, 202, b);
}
// An application-defined packet with a source, a four-character name and no data. It is valid
// inside a compound but may not open one, which the packet cases rely on.
Bytes App()
{
    Bytes b;
    Be32(b, 7);
    b.insert(b.end(), {'t', 'e', 's', 't'});
    return RtcpPacket(0x80, 204, b);
}
// Puts packets end to end into one compound datagram. Lengths inside the parts stay as they are,
// so a deliberately broken part stays broken.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes v;
    for (const Bytes& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

using oxpeer::Loopback;

class RtpSessionTest : public ::testing::Test {
protected:
    // The test clock goes in before the session is created, so that the session does not start on
    // real time. One test also calls this and TearDown itself to get a new session between its
    // cases.
    void SetUp() override
    {
        RTPSetClock(&clock);
        ASSERT_EQ(RTPCreate(&session), kRtpOk);
    }
    // The session is destroyed while the test clock is still installed. The clock is then taken
    // out because it is a member of the fixture and dies with it.
    void TearDown() override
    {
        RTPDestroy(session);
        RTPSetClock(nullptr);
    }
    // Hands a packet straight to the session without a socket, as if it came from port 40000 on
    // loopback. It therefore works on a session that was not opened, and the return value is the
    // session's own verdict.
    uint32_t feed(PacketKind kind, const Bytes& b, RtpPacketView* view = nullptr)
    {
        return RTPProcessPacket(session, kind, b.data(), b.size(), Loopback(40000), view);
    }
    // Opens on a random port pair with the peer as send address.
    void openWithPeer()
    {
        // The peer starts first because its port goes into the send address below.
        ASSERT_TRUE(peer.start());
        ASSERT_EQ(RTPSessionSetReceiveAddr(session, "127.0.0.1", 0), kRtpOk);
        ASSERT_EQ(RTPSessionAddSendAddr(session, "127.0.0.1", peer.rtpPort(), 1), kRtpOk);
        // Item type 1 is the canonical name. Later checks compare against this exact text, both in
        // the reports the peer receives and in the test of our own name coming back.
        ASSERT_EQ(RTPMemberInfoSetSDES(session, 0, 1, "i am test:1"), kRtpOk);
        ASSERT_EQ(RTPOpenConnection(session), kRtpOk);
    }
    // Moves past the first report's time and runs it.
    void firstReport()
    {
        // Ten seconds is far beyond the 2.5 s minimum of an initial interval, so the first report
        // is due whatever the random spread.
        clock.advanceSeconds(10);
        ASSERT_EQ(RTPRunDueEvent(session), kRtpOk);
    }
    // A missing member is a non-fatal failure here, and the caller then gets a default record.
    // Tests that expect a member to be gone call RTPSessionGetMember themselves.
    MemberInfo member(uint32_t ssrc)
    {
        MemberInfo m;
        EXPECT_EQ(RTPSessionGetMember(session, ssrc, &m), kRtpOk) << std::hex << ssrc;
        return m;
    }

    // The peer's datagrams after waiting for `count` of them.
    std::vector<oxpeer::RtcpCompound> peerGot(size_t count)
    {
        // A time-out here does not stop the test. Callers therefore check the size first or use
        // at(), which throws instead of reading past the end.
        EXPECT_TRUE(peer.waitForCount(count));
        return peer.received();
    }
    // Asks the session on each call, because a collision gives it a new SSRC. A test that needs
    // the old one must save it beforehand.
    uint32_t ours()
    {
        uint32_t id = 0;
        EXPECT_EQ(RTPSessionGetLocalSSRC(session, &id), kRtpOk);
        return id;
    }

    // Time stands still unless a test moves it. nowUs counts microseconds, and whatever time a
    // test has reached carries over when it replaces its session.
    TestClock clock;
    oxpeer::RtcpPeer peer;
    int session = -1;
};

// RTP belongs on the even port of a pair and RTCP on the odd one above. Asking for the odd port
// must therefore give the pair around it: a request for 40001 would bind 40000 and 40001.
TEST_F(RtpSessionTest, OddReceivePortIsLoweredToEven)
{
    const uint16_t pair = freeUdpPair();  // the odd port above it is what we ask for
    ASSERT_NE(pair, 0);
    ASSERT_EQ(RTPSessionSetReceiveAddr(session, "127.0.0.1", uint16_t(pair + 1)), kRtpOk);
    ASSERT_EQ(RTPOpenConnection(session), kRtpOk);
    int rtp = -1, rtcp = -1;
    ASSERT_EQ(RTPSessionGetRTPSocket(session, &rtp), kRtpOk);
    ASSERT_EQ(RTPSessionGetRTCPSocket(session, &rtcp), kRtpOk);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(ntohs(a.sin_port), pair);
    getsockname(rtcp, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(ntohs(a.sin_port), pair + 1);
    // The address is fixed while the sockets are open, so a change is refused and does not wait
    // for the next opening.
    EXPECT_EQ(RTPSessionSetReceiveAddr(session, "127.0.0.1", 5060), kRtpErrAddressWhileOpen);
}

// One packet and the result expected for it. The name becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct PacketCase {
    const char* name;
    PacketKind kind;
    Bytes bytes;
    uint32_t result;
};

// Takes the bytes by value, so calls can be nested and the source packet stays unchanged. The
// offset must lie inside the packet, as operator[] does not check it.
Bytes WithByte(Bytes b, size_t at, uint8_t value)
{
    b[at] = value;
    return b;
}

// An RTP packet with 8 bytes after the header: the extension head and one word.
Bytes Extension(uint8_t words)
{
    // Sets the extension bit in byte 0 and the extension's length in words in bytes 14 and 15. The
    // packet has 20 bytes and the extension head ends at 16: one word ends exactly at 20 and fits,
    // two would need 24.
    return WithByte(WithByte(WithByte(Rtp(1, 0, 0x1111, 96, 8), 0, 0x90), 14, 0), 15, words);
}

// Most pairs sit on either side of a limit. In the 16-byte packet one CSRC ends at 12 + 4 = 16 and
// fits, two need 20. Byte 15 is the last byte and so the padding count: 4 uses up the payload, 5
// reaches into the header, and 0 is invalid since the count includes itself. In RTCP, length word
// 2 claims 12 bytes of an 8-byte report, and byte 9 of a description is the length of its first
// item.
const PacketCase kPacketCases[] = {
    {"RtpVersion2", PacketKind::eRtp, Rtp(1, 0, 0x1111), kRtpOk},
    {"RtpVersion1", PacketKind::eRtp, WithByte(Rtp(1, 0, 0x1111), 0, 0x40), kRtpErrInvalidPacket},
    {"RtpShorterThanHeader", PacketKind::eRtp, Bytes{0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0}, kRtpErrInvalidPacket},
    {"RtpCsrcCountPastEnd", PacketKind::eRtp, WithByte(Rtp(1, 0, 0x1111, 96, 4), 0, 0x82), kRtpErrInvalidPacket},
    {"RtpCsrcCountFits", PacketKind::eRtp, WithByte(Rtp(1, 0, 0x1111, 96, 4), 0, 0x81), kRtpOk},
    {"RtpExtensionPastEnd", PacketKind::eRtp, Extension(2), kRtpErrInvalidPacket},
    {"RtpExtensionFits", PacketKind::eRtp, Extension(1), kRtpOk},
    {"RtpPaddingPastPayload", PacketKind::eRtp, WithByte(WithByte(Rtp(1, 0, 0x1111, 96, 4), 0, 0xA0), 15, 5),
     kRtpErrInvalidPacket},
    {"RtpPaddingZero", PacketKind::eRtp, WithByte(WithByte(Rtp(1, 0, 0x1111, 96, 4), 0, 0xA0), 15, 0),
     kRtpErrInvalidPacket},
    {"RtpPaddingWholePayload", PacketKind::eRtp, WithByte(WithByte(Rtp(1, 0, 0x1111, 96, 4), 0, 0xA0), 15, 4),
     kRtpOk},
    {"RtcpReceiverReportAndSdes", PacketKind::eRtcp, Join({Rr(0x2222), Sdes(0x2222, "peer")}), kRtpOk},
    {"RtcpFirstPacketPadded", PacketKind::eRtcp, Join({WithByte(Rr(0x2222), 0, 0xA0), Sdes(0x2222, "peer")}),
     kRtpErrInvalidPacket},
    {"RtcpStartsWithApp", PacketKind::eRtcp, Join({App(), Rr(0x2222)}), kRtpErrInvalidPacket},
    {"RtcpLaterApp", PacketKind::eRtcp, Join({Rr(0x2222), App()}), kRtpOk},
    {"RtcpLengthsShortOfDatagram", PacketKind::eRtcp, Join({Rr(0x2222), Bytes{0, 0}}), kRtpErrInvalidPacket},
    {"RtcpLengthPastDatagram", PacketKind::eRtcp, WithByte(Rr(0x2222), 3, 2), kRtpErrInvalidPacket},
    {"RtcpLaterVersion1", PacketKind::eRtcp, Join({Rr(0x2222), WithByte(App(), 0, 0x40)}), kRtpErrInvalidPacket},
    {"RtcpReportCountPastPacket", PacketKind::eRtcp, WithByte(Rr(0x2222), 0, 0x81), kRtpErrInvalidPacket},
    {"RtcpSdesItemPastPacket", PacketKind::eRtcp, WithByte(Sdes(0x2222, "peer"), 9, 40), kRtpErrInvalidPacket},
    {"RtcpSdesChunkCountPastPacket", PacketKind::eRtcp, WithByte(Sdes(0x2222, "peer"), 0, 0x83),
     kRtpErrInvalidPacket},
    {"RtcpByeCountPastPacket", PacketKind::eRtcp, Join({Rr(0x2222), RtcpPacket(0x85, 203, Bytes{0, 0, 0, 1})}),
     kRtpErrInvalidPacket},
    {"RtcpEmpty", PacketKind::eRtcp, Bytes{}, kRtpErrInvalidPacket},
};

// Each parameter runs with a fixture of its own, so no case sees members or sources that an
// earlier packet left behind.
class RtpPacketTest : public RtpSessionTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(RtpPacketTest, ValidatesEveryLength)
{
    EXPECT_EQ(feed(GetParam().kind, GetParam().bytes), GetParam().result);
}

// The generator puts the case's own name in place of an index, so a failure names the rule that
// broke.
INSTANTIATE_TEST_SUITE_P(Packets, RtpPacketTest, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments of one interval calculation and its expected result in seconds. The expected value
// is the interval before any random spread.
struct IntervalCase {
    const char* name;
    int members, senders;
    bool weSent, initial;
    double averageBytes, seconds;
};

// The budget is 768 bytes a second: a quarter, 192, for senders and 576 for receivers while
// senders are fewer than a quarter of the members. Ten senders among 100 thus wait 10 * 128 / 192
// = 6.7 s and the 90 receivers 20 s; at 25 senders all share 768. Three members would need 0.5 s
// and are raised to 5. In the initial case 3 * 1000 / 768 = 3.9 would exceed the expected 2.5, so
// an initial interval must not use the given average.
const IntervalCase kIntervalCases[] = {
    {"ThreeReceiversGetTheMinimum", 3, 0, false, false, 128, 5.0},
    {"InitialMinimumIsHalf", 3, 0, false, true, 1000, 2.5},
    {"ManyReceivers", 100, 0, false, false, 128, 100 * 128 / 768.0},
    {"FewSendersAsSender", 100, 10, true, false, 128, 10 * 128 / 192.0},
    {"FewSendersAsReceiver", 100, 10, false, false, 128, 90 * 128 / 576.0},
    {"QuarterSendersShareEqually", 100, 25, false, false, 128, 100 * 128 / 768.0},
};

class RtpIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(RtpIntervalTest, FollowsTheBandwidthShare)
{
    const IntervalCase& c = GetParam();
    // 120 * 0.05 * 128 makes the 768 bytes a second on which the table's divisors rest. Change one
    // and the other has to follow.
    EXPECT_DOUBLE_EQ(RTPReportInterval(c.members, c.senders, c.weSent, 120 * 0.05 * 128, c.averageBytes, c.initial),
                     c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Intervals, RtpIntervalTest, ::testing::ValuesIn(kIntervalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The packets run across the wrap of the 16-bit sequence, with one packet missing at first, then
// late, and one repeated. This shows which packets count as received and which enter the jitter
// alone.
TEST_F(RtpSessionTest, SequenceStatisticsAndJitter)
{
    // One timestamp tick of payload type 96 is 11 µs, so a stamp step of 3000 matches an arrival
    // step of 33000 µs exactly and adds no jitter.
    ASSERT_EQ(RTPSessionSetRTPStampRate(session, 96, 11), kRtpOk);
    // A payload type has seven bits, so 127 is the highest and 128 is refused.
    EXPECT_EQ(RTPSessionSetRTPStampRate(session, 128, 11), kRtpErrPayloadType);
    const uint32_t ssrc = 0x5151;
    // sequence, timestamp, arrival step in µs
    const struct { uint16_t seq; uint32_t ts; int64_t stepUs; } packets[] = {
        {65533, 0, 0},      {65534, 3000, 33000}, {65535, 6000, 40000}, {1, 12000, 60000},
        {0, 9000, 1000},    {1, 12000, 1000},     {2, 15000, 33000},
    };
    RtpPacketView view;
    for (const auto& p : packets) {
        // The clock moves before the packet is handed over, since the session takes the arrival
        // time from it.
        clock.nowUs += p.stepUs;
        ASSERT_EQ(feed(PacketKind::eRtp, Rtp(p.seq, p.ts, ssrc), &view), kRtpOk);
    }
    EXPECT_EQ(view.payloadOffset, 12u);
    EXPECT_EQ(view.payloadBytes, 4u);
    const MemberInfo m = member(ssrc);
    EXPECT_EQ(m.state, MemberState::eConfirmed);
    EXPECT_EQ(m.sender, SenderState::eSender);
    EXPECT_EQ(m.baseSequence, 65533u);
    // The step from 65535 to 1 is two forward, not 65534 back, so it counts as one wrap: 65536
    // plus the last sequence, 2.
    EXPECT_EQ(m.extendedHighest, 65536u + 2);
    EXPECT_EQ(m.received, 5u);  // the late 0 and the repeated 1 do not count
    // Expected are 65538 - 65533 + 1 = 6 packets and 5 were received, which leaves 1.
    EXPECT_EQ(m.lost, 1);  // 0 came too late
    // Arrival spacing in ticks of 11 µs against the stamp spacing.
    double j = -1;
    for (size_t i = 1; i < std::size(packets); ++i) {
        // The signed cast lets a stamp that goes back count as negative. For the late packet 1000
        // / 11 - (-3000) gives about 3091 ticks. The third packet gives 40000 / 11 - 3000, about
        // 636.
        const double d = std::abs(double(packets[i].stepUs) / 11 - double(int32_t(packets[i].ts - packets[i - 1].ts)));
        // A negative value means no estimate yet: the first difference is taken whole, later ones
        // move the estimate by a sixteenth. Here it starts at 0 and the next step makes it 636.4 /
        // 16 = 39.8. Late and repeated packets take part too.
        j = j < 0 ? d : j + (d - j) / 16;
    }
    EXPECT_DOUBLE_EQ(m.jitter, j);
}

// A single packet may be a stray, so it leaves the source unconfirmed and not yet a sender. The
// next one changes both states at once.
TEST_F(RtpSessionTest, MemberIsConfirmedFromItsSecondPacket)
{
    ASSERT_EQ(feed(PacketKind::eRtp, Rtp(7, 0, 0x77)), kRtpOk);
    EXPECT_EQ(member(0x77).state, MemberState::eUnconfirmed);
    EXPECT_EQ(member(0x77).sender, SenderState::eNone);
    ASSERT_EQ(feed(PacketKind::eRtp, Rtp(8, 0, 0x77)), kRtpOk);
    EXPECT_EQ(member(0x77).state, MemberState::eConfirmed);
    EXPECT_EQ(member(0x77).sender, SenderState::eSender);
}

// Covers the whole life of a connection as the peer sees it: one report, then the BYE on closing.
// Both carry a text of 300 characters, which must be cut to the 255 that a one-byte length can
// state.
TEST_F(RtpSessionTest, ReportThenByeReachThePeer)
{
    openWithPeer();
    const std::string longName(300, 'n');
    ASSERT_EQ(RTPMemberInfoSetSDES(session, 0, 6, longName.c_str()), kRtpOk);
    firstReport();
    const oxpeer::RtcpCompound report = peerGot(1).at(0);
    ASSERT_TRUE(report.valid);
    // The session has sent no RTP, so it reports as a receiver (201), followed by its description
    // (202).
    EXPECT_EQ(report.types, (std::vector<int>{201, 202}));
    EXPECT_EQ(report.reporter, ours());
    EXPECT_EQ(report.sdesSsrc, ours());
    EXPECT_EQ(report.cname, "i am test:1");
    ASSERT_EQ(report.sdesItems.size(), 2u);
    EXPECT_EQ(report.sdesItems[1], std::make_pair(6, std::string(255, 'n')));  // cut, with its one length byte right

    const std::string reason(300, 'r');
    ASSERT_EQ(RTPCloseConnection(session, reason.c_str()), kRtpOk);
    // The peer returns everything it has received so far, so the report is still at index 0 and
    // the BYE is at index 1.
    const std::vector<oxpeer::RtcpCompound> got = peerGot(2);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[1].valid);
    EXPECT_EQ(got[1].types, std::vector<int>{203});
    EXPECT_EQ(got[1].byeSsrcs, std::vector<uint32_t>{ours()});
    EXPECT_EQ(got[1].byeReason, std::string(255, 'r'));
}

// The report count has five bits, so one packet holds at most 31 blocks. Forty senders need two
// receiver reports, 31 and 9 blocks, and the description follows both in the same datagram.
TEST_F(RtpSessionTest, ReportsBlocksForEverySenderInPacketsOf31)
{
    openWithPeer();
    // Two packets for each source, because the first alone leaves it unconfirmed and not a sender.
    for (uint32_t id = 1; id <= 40; ++id)
        for (uint16_t seq = 0; seq < 2; ++seq)
            ASSERT_EQ(feed(PacketKind::eRtp, Rtp(seq, 0, 0x10000 + id)), kRtpOk);
    clock.advanceSeconds(200);
    ASSERT_EQ(RTPRunDueEvent(session), kRtpOk);
    const oxpeer::RtcpCompound r = peerGot(1).at(0);
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.types, (std::vector<int>{201, 201, 202}));
    EXPECT_EQ(r.reportBlocks, 40);
}

// Opening an open session must take leave of the old connection first. The first report has to go
// out before that, because a BYE is refused until the session has reported.
TEST_F(RtpSessionTest, ReopeningClosesFirst)
{
    openWithPeer();
    firstReport();
    // Saved before reopening, so the check names the identifier that was leaving and does not
    // depend on the one in use afterwards.
    const uint32_t before = ours();
    ASSERT_EQ(RTPOpenConnection(session), kRtpOk);
    const std::vector<oxpeer::RtcpCompound> got = peerGot(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].byeSsrcs, std::vector<uint32_t>{before});
}

// A source that nobody has heard of has nothing to take leave of. Both refusals must also leave
// the session working, which the report at the end shows.
TEST_F(RtpSessionTest, ByeBeforeTheFirstReportIsRefused)
{
    openWithPeer();
    RtpEvent bye;
    bye.session = session;
    bye.kind = RtpEventKind::eByeOwn;
    EXPECT_EQ(RTPExecute(session, bye), kRtpErrByeBeforeReport);
    // The same event under a different session number. The mismatch is reported before the missing
    // report comes into play.
    RtpEvent other = bye;
    other.session = session + 1;
    EXPECT_EQ(RTPExecute(session, other), kRtpErrUnknownSession);
    firstReport();
    EXPECT_EQ(peerGot(1).at(0).types, (std::vector<int>{201, 202}));  // the report is the first datagram
}

// When another source shows up with our SSRC, the session leaves under the old identifier and goes
// on under a new one. The bits fixed by the caller must survive the new draw.
TEST_F(RtpSessionTest, CollisionSendsByeAndDrawsSsrcWithTheFixedBits)
{
    // The second value masks the bits that are fixed to the first. Here the upper half stays
    // 0xABCD and the lower 16 bits are left to the draw.
    ASSERT_EQ(RTPSessionSetSSRCBits(session, 0xABCD0000u, 0xFFFF0000u), kRtpOk);
    openWithPeer();
    firstReport();
    const uint32_t old = ours();
    EXPECT_EQ(old & 0xFFFF0000u, 0xABCD0000u);

    int rtcp = -1;
    ASSERT_EQ(RTPSessionGetRTCPSocket(session, &rtcp), kRtpOk);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rtcp, reinterpret_cast<sockaddr*>(&a), &len);
    // This goes through the real RTCP socket, not through feed(), so that the session handles the
    // collision from within RTPReceive.
    peer.sendTo(ntohs(a.sin_port), oxpeer::MakeRrSdes(0x3333, old, "somebody else"));
    uint8_t buf[2048];
    // The size goes in as the buffer's capacity and comes back as the datagram's length, so it
    // must be set again before each read.
    size_t size = sizeof buf;
    PacketKind kind{};
    ASSERT_EQ(RTPReceive(session, rtcp, buf, &size, &kind, nullptr), kRtpOk);  // the datagram is queued already
    EXPECT_EQ(kind, PacketKind::eRtcp);
    // The session was busy: the BYE waits beside the next report for the next turn.
    ASSERT_EQ(RTPPendingEvents(session), 2);
    // The clock has not moved, so the BYE is what is due in this turn; the next report stays
    // pending.
    ASSERT_EQ(RTPRunDueEvent(session), kRtpOk);

    const std::vector<oxpeer::RtcpCompound> got = peerGot(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].byeSsrcs, std::vector<uint32_t>{old});
    EXPECT_EQ(got[1].byeReason, "Leaving to resolve a collision");
    // The BYE carried the old identifier, while the session already answers with the new one.
    EXPECT_NE(ours(), old);
    EXPECT_EQ(ours() & 0xFFFF0000u, 0xABCD0000u);

    // Our own canonical name from a foreign source is refused.
    EXPECT_EQ(feed(PacketKind::eRtcp, Join({Rr(0x4444), Sdes(0x4444, "i am test:1")})), kRtpErrOwnPacket);
}

// A datagram socket hands over one datagram for each read and discards what does not fit. A
// 112-byte packet in a 64-byte buffer must thus cost just itself: the next read returns the
// following packet, not the rest of the long one.
TEST_F(RtpSessionTest, DatagramLongerThanTheBufferIsDroppedAlone)
{
    openWithPeer();
    int rtp = -1;
    ASSERT_EQ(RTPSessionGetRTPSocket(session, &rtp), kRtpOk);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &len);
    peer.sendTo(ntohs(a.sin_port), Rtp(1, 0, 0x99, 96, 100));
    peer.sendTo(ntohs(a.sin_port), Rtp(2, 0, 0x99, 96, 10));
    uint8_t buf[64];
    size_t size = sizeof buf;
    EXPECT_EQ(RTPReceive(session, rtp, buf, &size, nullptr, nullptr), kRtpErrTruncated);
    size = sizeof buf;
    RtpPacketView view;
    ASSERT_EQ(RTPReceive(session, rtp, buf, &size, nullptr, &view), kRtpOk);
    EXPECT_EQ(view.sequence, 2);
    // A 12-byte header and 10 bytes of payload.
    EXPECT_EQ(size, 22u);
    // A descriptor that is neither of the session's sockets is refused before the buffer matters.
    EXPECT_EQ(RTPReceive(session, 12345, buf, &size, nullptr, nullptr), kRtpErrForeignSocket);
}

TEST_F(RtpSessionTest, SilentMembersGoInactiveThenLeave)
{
    // Each RTCP packet of the keeper runs the time-outs; after the first
    // report the receiver and sender intervals are 5 s.
    openWithPeer();
    firstReport();
    // 0xA1 is named and then says nothing more; 0xB2 counts as a sender from its sender report.
    // Two kinds of silence can be watched with one clock.
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xA1), Sdes(0xA1, "silent")})), kRtpOk);
    ASSERT_EQ(feed(PacketKind::eRtcp, Sr(0xB2)), kRtpOk);
    EXPECT_EQ(member(0xB2).sender, SenderState::eSender);
    // The columns are seconds of silence, the state of 0xA1, the sender state of 0xB2, and whether
    // 0xA1 has left. Sending ends after one interval of 5 s, activity after five (25 s), and the
    // inactive member leaves after ten more, 25 + 50 = 75 s. The pairs such as 4.9 and 5.0 show
    // that the limit itself already counts.
    const struct { double at; MemberState silent; SenderState reporter; bool gone; } steps[] = {
        {4.9, MemberState::eConfirmed, SenderState::eSender, false},
        {5.0, MemberState::eConfirmed, SenderState::eReceiver, false},
        {24.9, MemberState::eConfirmed, SenderState::eReceiver, false},
        {25.0, MemberState::eInactive, SenderState::eNone, false},
        {74.9, MemberState::eInactive, SenderState::eNone, false},
        {75.0, MemberState::eInactive, SenderState::eNone, true},
    };
    const int64_t start = clock.nowUs;
    for (const auto& step : steps) {
        // Reckoned from the start and not from the last step, so roundings do not add up. The
        // limits 5.0, 25.0 and 75.0 come out as whole microseconds.
        clock.nowUs = start + int64_t(step.at * 1e6);
        ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0xC3)), kRtpOk);
        MemberInfo m;
        if (step.gone) {
            EXPECT_EQ(RTPSessionGetMember(session, 0xA1, &m), kRtpErrNoMember) << step.at;
            continue;
        }
        ASSERT_EQ(RTPSessionGetMember(session, 0xA1, &m), kRtpOk) << step.at;
        EXPECT_EQ(m.state, step.silent) << step.at;
        // If 0xB2 is no longer in the table, it reads as eNone, so the table's last column for it
        // covers both cases.
        EXPECT_EQ(RTPSessionGetMember(session, 0xB2, &m) == kRtpOk ? m.sender : SenderState::eNone, step.reporter)
            << step.at;
    }
}

// With no RTCP bandwidth there is no share to compute an interval from, and a fixed hour takes its
// place. The sender state holds at 3599 s and ends at exactly 3600 s.
TEST_F(RtpSessionTest, WithoutBandwidthASenderStaysOneHour)
{
    ASSERT_EQ(RTPSessionSetBandwidth(session, 0, 0.05), kRtpOk);
    ASSERT_EQ(feed(PacketKind::eRtcp, Sr(0xB2)), kRtpOk);
    const int64_t start = clock.nowUs;
    // The LL suffix makes this a 64-bit product; 3,599,000,000 does not fit into 32 signed bits.
    clock.nowUs = start + 3599 * 1000000LL;
    ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0xC3)), kRtpOk);
    EXPECT_EQ(member(0xB2).sender, SenderState::eSender);
    clock.nowUs = start + 3600 * 1000000LL;
    ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0xC3)), kRtpOk);
    EXPECT_EQ(member(0xB2).sender, SenderState::eReceiver);
}

TEST_F(RtpSessionTest, ByeRemovesTheListedMembers)
{
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xD4), Sdes(0xD4, "leaving")})), kRtpOk);
    Bytes body;
    Be32(body, 0xD4);
    // The reason is a length byte and three letters. With the SSRC that makes 8 bytes, a whole
    // number of words, so no padding is needed.
    body.insert(body.end(), {3, 'b', 'y', 'e'});
    // The BYE comes in a compound of 0xC3 but lists 0xD4. The list decides who leaves, not the
    // reporter.
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xC3), RtcpPacket(0x81, 203, body)})), kRtpOk);
    MemberInfo m;
    EXPECT_EQ(RTPSessionGetMember(session, 0xD4, &m), kRtpErrNoMember);
}

// A member's record is taken again once the member has left: the newcomer
// in its place starts with nothing of the member before it, and the name
// left with its member.
TEST_F(RtpSessionTest, NewcomerInALeftMembersRecordStartsAfresh)
{
    // The report, the name and the three RTP packets fill as many fields of the record as
    // possible, so that anything carried over would show in the newcomer.
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Sr(0xD4), Sdes(0xD4, "leaving")})), kRtpOk);
    for (uint16_t seq = 1; seq <= 3; ++seq)
        ASSERT_EQ(feed(PacketKind::eRtp, Rtp(seq, seq * 90u, 0xD4)), kRtpOk);
    ASSERT_EQ(member(0xD4).sender, SenderState::eSender);
    Bytes bye;
    Be32(bye, 0xD4);
    bye.insert(bye.end(), {3, 'b', 'y', 'e'});
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xC3), RtcpPacket(0x81, 203, bye)})), kRtpOk);

    ASSERT_EQ(feed(PacketKind::eRtp, Rtp(500, 0, 0xE5)), kRtpOk);
    const MemberInfo m = member(0xE5);
    EXPECT_EQ(m.state, MemberState::eUnconfirmed);
    EXPECT_EQ(m.sender, SenderState::eNone);
    EXPECT_EQ(m.cname, "");
    EXPECT_EQ(m.byeReason, "");
    EXPECT_EQ(m.received, 1u);
    EXPECT_EQ(m.baseSequence, 500u);
    EXPECT_EQ(m.extendedHighest, 500u);
    // Negative jitter means that no difference between two packets has been taken yet.
    EXPECT_LT(m.jitter, 0);
    int members = 0, senders = 0;
    ASSERT_EQ(RTPSessionGetCounts(session, &members, &senders), kRtpOk);
    // The newcomer is still unconfirmed and is not counted.
    EXPECT_EQ(members, 2) << "ours and the reporter";
    EXPECT_EQ(senders, 0);

    // This brings back the name of the member that left. Had the name still led to the old record,
    // which may now be the newcomer's, the two would be merged as happens for a known name under a
    // new SSRC.
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xF6), Sdes(0xF6, "leaving")})), kRtpOk);
    EXPECT_EQ(member(0xF6).cname, "leaving");
    EXPECT_EQ(member(0xE5).received, 1u) << "the name is not merged into the newcomer";
}

// The member and sender counts are kept as members change, not recounted:
// after each step they equal a count over every identifier the steps used.
TEST_F(RtpSessionTest, CountsFollowEveryChangeOfAMember)
{
    // Holds each identifier that has been used, starting with our own, which counts as a member
    // too.
    std::vector<uint32_t> used = {ours()};
    // Sends one RTP packet with an optional list of contributing sources and notes all identifiers
    // for the recount. An identifier left out of the list would make a correct count look wrong.
    auto rtp = [&](uint32_t ssrc, std::vector<uint32_t> csrcs = {}) {
        Bytes p = Rtp(1, 0, ssrc);
        // The CSRC count is the low four bits of the first byte, so a list may have at most 15
        // entries.
        p[0] |= uint8_t(csrcs.size());
        Bytes list;
        for (uint32_t c : csrcs)
            Be32(list, c);
        // The CSRC list belongs between the fixed header and the payload, at offset 12.
        p.insert(p.begin() + 12, list.begin(), list.end());
        used.push_back(ssrc);
        used.insert(used.end(), csrcs.begin(), csrcs.end());
        return feed(PacketKind::eRtp, p);
    };
    // Notes the given identifier and no others inside the compound. The BYE step can name 0xB2
    // because the step before it has already noted it.
    auto rtcp = [&](uint32_t ssrc, const Bytes& compound) {
        used.push_back(ssrc);
        return feed(PacketKind::eRtcp, compound);
    };
    Bytes bye;
    Be32(bye, 0xB2);
    // The clock moves by afterSeconds before the step runs. The steps build on one another, so
    // their order matters.
    const struct Step {
        const char* what;
        std::function<uint32_t()> run;
        int64_t afterSeconds;
    } steps[] = {
        {"first packet: unconfirmed", [&] { return rtp(0xA1); }, 0},
        {"second packet: a confirmed sender", [&] { return rtp(0xA1); }, 0},
        {"sender report", [&] { return rtcp(0xB2, Sr(0xB2)); }, 0},
        {"receiver report with a name", [&] { return rtcp(0xC3, Join({Rr(0xC3), Sdes(0xC3, "keeper")})); }, 0},
        {"BYE of the reporting sender", [&] { return rtcp(0xC3, Join({Rr(0xC3), RtcpPacket(0x81, 203, bye)})); }, 0},
        {"contributing sources", [&] { return rtp(0xD4, {0xE5, 0xF6}); }, 0},
        {"the name under a new identifier", [&] { return rtcp(0x17, Join({Rr(0x17), Sdes(0x17, "keeper")})); }, 0},
        {"silence: senders stop, members go", [&] { return rtcp(0x28, Rr(0x28)); }, 1000},
        {"an inactive member heard again", [&] { return rtp(0xA1); }, 0},
        {"a flood past the table's bound",
         [&] {
             // Each packet brings two new identifiers, 2200 in all against a table of at most 1024
             // records. Members must be evicted, and the counts have to follow that as well.
             for (uint32_t i = 0; i < 1100; ++i)
                 rtp(0x40000000 + i, {0x50000000 + i});
             return rtp(0xA1);
         },
         0},
        {"silence again", [&] { return rtcp(0x28, Rr(0x28)); }, 1000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        clock.advanceSeconds(step.afterSeconds);
        EXPECT_EQ(step.run(), kRtpOk);
        int members = 0, senders = 0, confirmed = 0, sending = 0;
        ASSERT_EQ(RTPSessionGetCounts(session, &members, &senders), kRtpOk);
        std::sort(used.begin(), used.end());
        // Unique drops neighbours that are equal, hence the sort. An identifier left in twice
        // would be counted twice.
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (uint32_t ssrc : used) {
            MemberInfo m;
            if (RTPSessionGetMember(session, ssrc, &m) != kRtpOk)
                continue;
            // Confirmed members alone make up the member count; unconfirmed and inactive ones are
            // in the table but not in it.
            confirmed += m.state == MemberState::eConfirmed;
            sending += m.sender == SenderState::eSender;
        }
        EXPECT_EQ(members, confirmed);
        EXPECT_EQ(senders, sending);
    }
}

// The name identifies the participant, not the SSRC. When "camera" turns up under a new
// identifier, the old one must vanish and not stay on as a second member until it times out.
TEST_F(RtpSessionTest, NewSsrcUnderAKnownNameKeepsTheRecord)
{
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xE5), Sdes(0xE5, "camera")})), kRtpOk);
    ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(0xF6), Sdes(0xF6, "camera")})), kRtpOk);
    MemberInfo m;
    EXPECT_EQ(RTPSessionGetMember(session, 0xE5, &m), kRtpErrNoMember);
    EXPECT_EQ(member(0xF6).cname, "camera");
}

// A datagram socket bound to a loopback address of its own (any 127/8
// address reaches the session).
struct FloodSocket {
    int fd = -1;
    // Port 0 lets the system choose a free port. Loopback(0) supplies the family and port, and the
    // address is then replaced by the one given.
    explicit FloodSocket(const char* address)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The object owns its descriptor. Pass it by reference, since a copy would close the same
    // descriptor again.
    ~FloodSocket() { close(fd); }
    void sendTo(uint16_t port, const Bytes& datagram) const
    {
        const sockaddr_in to = Loopback(port);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

// Bytes currently allocated, as glibc's malloc counts them. Memory that was freed again does not
// show up as growth.
size_t HeapBytes() { return mallinfo2().uordblks; }

// A server (or anyone on its address) sends packets of ever new SSRCs, each
// with 15 CSRCs of ever new identifiers; the member table stays bounded,
// the stream's own member stays, and a host the session does not send to
// is not heard at all.
TEST_F(RtpSessionTest, FloodOfFreshSsrcsKeepsTheMemberTableBounded)
{
    openWithPeer();
    int rtp = -1;
    ASSERT_EQ(RTPSessionGetRTPSocket(session, &rtp), kRtpOk);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t port = ntohs(a.sin_port);
    uint8_t buf[256];
    // Reads every queued datagram; the results by kind.
    auto drain = [&](std::vector<uint32_t>* results) {
        for (;;) {
            size_t size = sizeof buf;
            const uint32_t r = RTPReceive(session, rtp, buf, &size, nullptr, nullptr);
            // The sockets do not block, so a read error here means the queue is empty. Other
            // results, refusals included, do not end the loop.
            if (r == kRtpErrRead)
                return;
            if (results)
                results->push_back(r);
        }
    };
    FloodSocket server("127.0.0.1");
    // Two packets confirm the stream's own source before the flood, and that is what must protect
    // it from eviction.
    server.sendTo(port, Rtp(1, 0, 0x5E5E));
    server.sendTo(port, Rtp(2, 0, 0x5E5E));
    drain(nullptr);
    ASSERT_EQ(member(0x5E5E).state, MemberState::eConfirmed);

    FloodSocket stranger("127.0.0.2");
    stranger.sendTo(port, Rtp(1, 0, 0x7777));
    std::vector<uint32_t> results;
    drain(&results);
    // Exactly one result: the datagram did arrive and was refused because of its address, and was
    // not simply lost.
    EXPECT_EQ(results, std::vector<uint32_t>{kRtpErrForeignSender});
    MemberInfo m;
    EXPECT_EQ(RTPSessionGetMember(session, 0x7777, &m), kRtpErrNoMember);

    // Measured after the session and its first members exist, so the comparison covers the flood
    // alone.
    const size_t heapBefore = HeapBytes();
    // Each packet uses up 16 fresh identifiers, one source and 15 CSRCs, so 4000 packets bring
    // 64,000. The range stays clear of the identifiers used above.
    uint32_t next = 0x10000000;
    constexpr int kPackets = 4000;
    for (int i = 0; i < kPackets; ++i) {
        Bytes p = Rtp(uint16_t(i), 0, next++);
        p[0] |= 15;  // 15 CSRCs after the fixed header
        Bytes csrcs;
        for (int c = 0; c < 15; ++c)
            Be32(csrcs, next++);
        p.insert(p.begin() + 12, csrcs.begin(), csrcs.end());
        server.sendTo(port, p);
        if (i % 100 == 99)
            drain(nullptr);  // the socket's buffer holds a few hundred
    }
    drain(nullptr);
    size_t records = 0;
    ASSERT_EQ(RTPSessionGetTable(session, &records, nullptr), kRtpOk);
    EXPECT_LE(records, 1024u) << "member records after " << kPackets * 16 << " identifiers";
    EXPECT_GT(records, 1000u) << "the table is used up to its bound";
    EXPECT_LT(HeapBytes(), heapBefore + 4 * 1024 * 1024) << "heap grew with the flood";
    EXPECT_EQ(member(0x5E5E).state, MemberState::eConfirmed) << "the stream's member is never evicted";
}

// One datagram of 1,250 receiver reports after a flood of 2,000 sources:
// the time-outs walk the members once for the datagram, not once per report.
TEST_F(RtpSessionTest, CompoundOfManyReportsRunsTheTimeoutsOnce)
{
    // One packet from each source leaves it unconfirmed, which fills the table with records that
    // may be evicted.
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(feed(PacketKind::eRtp, Rtp(1, 0, 0x20000000 + i)), kRtpOk);
    Bytes compound;
    // A receiver report without blocks has 8 bytes, so 1250 of them make 10,000, still within one
    // UDP datagram.
    for (uint32_t i = 0; i < 1250; ++i) {
        const Bytes rr = Rr(0x30000000 + i);
        compound.insert(compound.end(), rr.begin(), rr.end());
    }
    static_assert(1250 * 8 == 10000);
    ASSERT_EQ(compound.size(), 10000u);
    uint64_t before = 0, after = 0;
    size_t records = 0;
    ASSERT_EQ(RTPSessionGetTable(session, nullptr, &before), kRtpOk);
    ASSERT_EQ(feed(PacketKind::eRtcp, compound), kRtpOk);
    ASSERT_EQ(RTPSessionGetTable(session, &records, &after), kRtpOk);
    // The second value from RTPSessionGetTable counts member visits. Two visits for each record
    // leave some room around a single walk; a walk for each report would come to over a million
    // visits.
    EXPECT_LE(after - before, 2 * records) << "member visits for one datagram of " << records << " members";
    EXPECT_LE(records, 1024u);
    // This is the first of 1250 reporters, more than the table holds. It must still be there at
    // the end, so later reporters may not push out confirmed ones.
    EXPECT_EQ(member(0x30000000).state, MemberState::eConfirmed) << "a report confirms its member, evicting a newcomer";
}

// The time-outs skip their walk until some member could time out. A change
// that brings a member's time-out nearer must still be seen on time: each
// case ends with the member as a walk at every datagram leaves it. The
// session is not opened, so the intervals are their 2.5 s minimum; a
// report of our own SSRC runs the time-outs and touches no member.
TEST_F(RtpSessionTest, TimeOutsComeOnTimeAfterWalksWereSkipped)
{
    constexpr uint32_t kA = 0xA1, kB = 0xB2;
    struct Step {
        double at;  // seconds from the start
        std::function<void()> run;
    };
    // Returns the step to run later. The bytes are captured by value, because the packet passed in
    // is a temporary that is gone by the time the step runs.
    auto rtcp = [&](const Bytes& b) { return [this, b] { ASSERT_EQ(feed(PacketKind::eRtcp, b), kRtpOk); }; };
    // Our SSRC is asked for when the step runs, not when the table is built, since each case works
    // on a new session.
    auto tick = [&] { return [this] { ASSERT_EQ(feed(PacketKind::eRtcp, Rr(ours())), kRtpOk); }; };
    auto rtp = [&](uint16_t seq) { return [this, seq] { ASSERT_EQ(feed(PacketKind::eRtp, Rtp(seq, 0, kA)), kRtpOk); }; };
    // Each limit is passed by a tenth of a second or more. Sending ends one interval after the
    // last packet: 1 + 2.5 = 3.5, checked at 3.6. Activity ends after five: 1 + 12.5 = 13.5,
    // checked at 13.6, and 14 + 12.5 = 26.5, checked at 26.6. Early ticks give the session a
    // chance to plan its next walk too late. State and sender are not looked at when the member is
    // expected to be gone.
    const struct Case {
        const char* what;
        std::vector<Step> steps;
        uint32_t ssrc;
        bool gone;
        MemberState state;
        SenderState sender;
    } cases[] = {
        {"a receiver that starts sending stops being a sender after one interval",
         {{0, rtcp(Rr(kA))}, {0.5, tick()}, {1, rtp(1)}, {1, rtp(2)}, {3.6, tick()}},
         kA, false, MemberState::eConfirmed, SenderState::eReceiver},
        {"a receiver's sender report makes it a sender for one interval",
         {{0, rtcp(Rr(kA))}, {0.5, tick()}, {1, rtcp(Sr(kA))}, {3.6, tick()}},
         kA, false, MemberState::eConfirmed, SenderState::eReceiver},
        {"an inactive member heard again goes inactive again",
         {{0, rtcp(Rr(kA))}, {13, tick()}, {14, rtcp(Rr(kA))}, {26.6, tick()}},
         kA, false, MemberState::eInactive, SenderState::eReceiver},
        {"a member of one RTP packet leaves after five intervals",
         {{0, tick()}, {1, rtp(1)}, {13.6, tick()}},
         kA, true, MemberState::eNone, SenderState::eNone},
        {"a reporter heard once goes inactive after five intervals",
         {{0, tick()}, {1, rtcp(Rr(kA))}, {13.6, tick()}},
         kA, false, MemberState::eInactive, SenderState::eReceiver},
        {"a member named in a description alone leaves at the next walk",
         {{0, rtcp(Rr(kA))},
          {0.5, tick()},
          {1, [this] { ASSERT_EQ(feed(PacketKind::eRtcp, Join({Rr(ours()), Sdes(kB, "name only")})), kRtpOk); }}},
         kB, true, MemberState::eNone, SenderState::eNone},
        {"RTCP bandwidth given after the walks found none",
         {{0, [this] { ASSERT_EQ(RTPSessionSetBandwidth(session, 0, 0.05), kRtpOk); }},
          {0, rtcp(Rr(kA))},
          {0.5, tick()},
          {1, [this] { ASSERT_EQ(RTPSessionSetBandwidth(session, 120, 0.05), kRtpOk); }},
          {13, tick()}},
         kA, false, MemberState::eInactive, SenderState::eReceiver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so no member or planned walk carries over. The last SetUp
        // is matched by the fixture's own TearDown.
        TearDown();
        SetUp();
        const int64_t start = clock.nowUs;
        for (const Step& step : c.steps) {
            // The clock itself is not reset between cases, so step times count from this case's
            // start.
            clock.nowUs = start + int64_t(step.at * 1e6);
            step.run();
        }
        MemberInfo m;
        const uint32_t r = RTPSessionGetMember(session, c.ssrc, &m);
        if (c.gone) {
            EXPECT_EQ(r, kRtpErrNoMember);
            continue;
        }
        ASSERT_EQ(r, kRtpOk);
        EXPECT_EQ(m.state, c.state);
        EXPECT_EQ(m.sender, c.sender);
    }
}

// Reports of members heard within the last seconds walk none of the
// members: none of them can time out yet.
TEST_F(RtpSessionTest, ReportsOfRecentlyHeardMembersWalkNoMember)
{
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0x20000000 + i)), kRtpOk);
    uint64_t before = 0, after = 0;
    ASSERT_EQ(RTPSessionGetTable(session, nullptr, &before), kRtpOk);
    for (uint32_t i = 0; i < 100; ++i) {
        // A hundred steps of 0.02 s add up to 2 s, less than the shortest interval of 2.5 s, so
        // nobody can time out during the loop.
        clock.advanceSeconds(0.02);
        ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0x20000000 + i)), kRtpOk);
    }
    ASSERT_EQ(RTPSessionGetTable(session, nullptr, &after), kRtpOk);
    EXPECT_EQ(after - before, 0u) << "member visits for 100 reports";
    clock.advanceSeconds(200);
    ASSERT_EQ(feed(PacketKind::eRtcp, Rr(0x20000000)), kRtpOk);
    // The last of the 200 was not among the 100 heard again. It shows that skipping walks does not
    // lose a time-out for good.
    EXPECT_EQ(member(0x20000000 + 199).state, MemberState::eInactive) << "silence is still seen";
}

TEST(RtpSessionTable, SchedulerRefusesSessionsPastItsTables)
{
    std::vector<int> sessions;
    int last = -1;
    // Holds on to each session, so that its number stays taken and the numbers climb to the first
    // one the scheduler has no place for. Its tables cover 0 to kSchedulerSessions - 1.
    while (last < kSchedulerSessions) {
        ASSERT_EQ(RTPCreate(&last), kRtpOk);
        sessions.push_back(last);
    }
    ASSERT_EQ(last, kSchedulerSessions);
    ASSERT_EQ(RTPSessionSetReceiveAddr(last, "127.0.0.1", 0), kRtpOk);
    ASSERT_EQ(RTPOpenConnection(last), kRtpOk);  // its first report cannot be stored, and nothing breaks
    RtpEvent e;
    e.session = last;
    EXPECT_EQ(RTPSchedule(e, INT64_MAX), kRtpErrUnknownSession);
    EXPECT_EQ(RTPRunDueEvent(last), kRtpErrUnknownSession);
    // This call returns a plain count and no error code, so a session without a place has zero
    // events.
    EXPECT_EQ(RTPPendingEvents(last), 0);
    for (int s : sessions)
        EXPECT_EQ(RTPDestroy(s), kRtpOk);
    // The loop above has already destroyed it, so the number is unknown by now.
    EXPECT_EQ(RTPDestroy(last), kRtpErrUnknownSession);
}

// One RTP packet as the relay logged it, kept in the order of sending, which is the order the
// session must see.
struct LoggedRtp {
    uint16_t seq;
    uint32_t ts;
};

// ffmpeg sends two seconds of MPEG-4 to the relay, which drops, swaps and
// passes them on to the session; the session's statistics must match what
// the relay's log says it sent, with arrival times set on the test clock.
TEST_F(RtpSessionTest, FfmpegStreamThroughTheRelay)
{
    // On the CI machine a missing ffmpeg is a failure, so the test cannot drop out there
    // unnoticed; elsewhere it is skipped.
    if (!oxtest::haveProgram("ffmpeg")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "ffmpeg is missing";
        GTEST_SKIP() << "ffmpeg is missing";
    }
    const uint16_t port = freeUdpPair();
    ASSERT_EQ(RTPSessionSetReceiveAddr(session, "127.0.0.1", port), kRtpOk);
    ASSERT_EQ(RTPSessionSetRTPStampRate(session, 96, 11), kRtpOk);
    ASSERT_EQ(RTPOpenConnection(session), kRtpOk);

    const uint16_t listen = freeUdpPair();
    // The port in the name keeps test runs side by side from overwriting each other's script.
    const std::string script = testing::TempDir() + "talnor_rtp_script_" + std::to_string(port);
    oxtest::writeFile(script, std::string("drop 5-7\nswap 10\ndrop 20\n"));
    std::string log;
    // The command returns when the relay ends, so it needs a thread of its own. The thread writes
    // to log, which may not be read before the join.
    std::thread relay([&] {
        oxtest::runCommand(std::string(OXLEN_RTP_SENDER) + " --listen " + std::to_string(listen) + " --target " +
                               std::to_string(port) + " --script " + script + " --idle-ms 60000",
                           &log);
    });
    // Both ports must be bound before ffmpeg starts, or its first datagrams are lost. This and the
    // next check are non-fatal on purpose: returning early would destroy a thread not yet joined,
    // which ends the whole program.
    EXPECT_TRUE(morviktest::waitFor([&] { return oxtest::udpBoundOnLoopback(listen) && oxtest::udpBoundOnLoopback(uint16_t(listen + 1)); }, 60000));
    EXPECT_EQ(oxtest::runCommand("ffmpeg -nostdin -v error -re -f lavfi -i testsrc2=size=176x144:rate=25 -t 2 "
                                 "-c:v mpeg4 -f rtp rtp://127.0.0.1:" + std::to_string(listen)),
              0);
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in to = Loopback(listen);
        // Tells the relay that the stream is over, so it need not wait for its idle limit of 60 s.
        sendto(fd, "end", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(fd);
    }
    relay.join();

    std::vector<LoggedRtp> sent;
    int reports = 0;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned seq = 0, ts = 0;
        if (std::sscanf(line.c_str(), "rtp seq=%u ts=%u", &seq, &ts) == 2)
            sent.push_back({uint16_t(seq), uint32_t(ts)});
        else if (line.rfind("rtcp ", 0) == 0)
            ++reports;
    }
    ASSERT_GT(sent.size(), 25u) << log;
    ASSERT_GT(reports, 0) << log;

    // Every datagram is queued at the session now; arrivals are 40 ms apart.
    int rtp = -1, rtcp = -1;
    RTPSessionGetRTPSocket(session, &rtp);
    RTPSessionGetRTCPSocket(session, &rtcp);
    uint8_t buf[2048];
    uint32_t ssrc = 0;
    size_t got = 0;
    for (;; ++got) {
        // The clock moves before each read, also before the last one that finds the queue empty;
        // that one no longer affects the statistics.
        clock.nowUs += 40000;
        size_t size = sizeof buf;
        RtpPacketView view;
        if (RTPReceive(session, rtp, buf, &size, nullptr, &view) == kRtpErrRead)
            break;
        ASSERT_EQ(view.sequence, sent[got].seq);
        ssrc = view.ssrc;
    }
    ASSERT_EQ(got, sent.size());
    for (int i = 0; i < reports; ++i) {
        size_t size = sizeof buf;
        EXPECT_EQ(RTPReceive(session, rtcp, buf, &size, nullptr, nullptr), kRtpOk);
    }

    // The same rules, from the log.
    uint16_t maxSeq = sent[0].seq;
    // The first packet sets the base and counts as received, so the loop starts from the second.
    uint32_t cycles = 0, received = 1;
    double jitter = -1;
    for (size_t i = 1; i < sent.size(); ++i) {
        const double d = std::abs(40000.0 / 11 - double(int32_t(sent[i].ts - sent[i - 1].ts)));
        jitter = jitter < 0 ? d : jitter + (d - jitter) / 16;
        // The signed 16-bit difference tells ahead from behind across the wrap: from 65535 to 1 it
        // is 2, from 10 to 9 it is -1. Packets that are not ahead enter the jitter but not the
        // received count.
        if (int16_t(uint16_t(sent[i].seq - maxSeq)) > 0) {
            // Ahead and yet smaller in number means the sequence has wrapped.
            if (sent[i].seq < maxSeq)
                cycles += 65536;
            maxSeq = sent[i].seq;
            ++received;
        }
    }
    const uint32_t extended = cycles + maxSeq;
    const MemberInfo m = member(ssrc);
    EXPECT_EQ(m.state, MemberState::eConfirmed);
    EXPECT_EQ(m.sender, SenderState::eSender);
    EXPECT_EQ(m.received, received);
    EXPECT_EQ(m.extendedHighest, extended);
    // Expected minus received. The packet swapped late counts as lost although it arrived, because
    // it was no longer ahead.
    EXPECT_EQ(m.lost, int64_t(extended) - sent[0].seq + 1 - received);
    EXPECT_GE(m.lost, 5);  // four dropped and one swapped late
    EXPECT_DOUBLE_EQ(m.jitter, jitter);
}

}  // namespace

namespace {

// Multicast on loopback: the session joins 225.0.0.1 on the loopback
// interface and sends there; a packet from its own source address with its
// own SSRC is its own, come back.
TEST_F(RtpSessionTest, MulticastOnLoopbackKnowsItsOwnPackets)
{
    const uint16_t port = freeUdpPair();
    // Set before opening, because that is when the session joins the group.
    ASSERT_EQ(RTPSessionSetMulticastInterface(session, "127.0.0.1"), kRtpOk);
    ASSERT_EQ(RTPSessionSetReceiveAddr(session, "225.0.0.1", port), kRtpOk);
    // Sending to the very group and port it receives on makes the session hear its own packets.
    ASSERT_EQ(RTPSessionAddSendAddr(session, "225.0.0.1", port, 1), kRtpOk);
    ASSERT_EQ(RTPOpenConnection(session), kRtpOk);
    sockaddr_in ownRtp{}, ownRtcp{};
    ASSERT_EQ(RTPSessionGetOwnSource(session, &ownRtp, &ownRtcp), kRtpOk);
    EXPECT_EQ(ntohl(ownRtp.sin_addr.s_addr), INADDR_LOOPBACK);  // nothing leaves the loopback interface

    // 16 is the length of the default packet. The temporary vector lives until the whole statement
    // ends, so the pointer from data() stays valid during the call.
    EXPECT_EQ(RTPProcessPacket(session, PacketKind::eRtp, Rtp(1, 0, ours()).data(), 16, ownRtp, nullptr),
              kRtpErrOwnPacket);
    // Same source address but a different SSRC: this may be another sender on the host, so the
    // address alone does not make a packet our own.
    EXPECT_EQ(RTPProcessPacket(session, PacketKind::eRtp, Rtp(1, 0, ours() + 1).data(), 16, ownRtp, nullptr), kRtpOk);
    const Bytes report = Join({Rr(ours()), Sdes(ours(), "i am test:1")});
    EXPECT_EQ(RTPProcessPacket(session, PacketKind::eRtcp, report.data(), report.size(), ownRtcp, nullptr),
              kRtpErrOwnPacket);

    // A server's packet to the group reaches the session.
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    const in_addr loop{htonl(INADDR_LOOPBACK)};
    // Sends the datagram out through the loopback interface, where the session has joined, and not
    // by the default route.
    ASSERT_EQ(setsockopt(server, IPPROTO_IP, IP_MULTICAST_IF, &loop, sizeof loop), 0);
    // Supplies the family and port; the address is replaced by the group's in the next step.
    sockaddr_in group = Loopback(port);
    inet_pton(AF_INET, "225.0.0.1", &group.sin_addr);
    const Bytes packet = Rtp(77, 0, 0xCAFE);
    ASSERT_EQ(sendto(server, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
              ssize_t(packet.size()));
    close(server);
    int rtp = -1;
    ASSERT_EQ(RTPSessionGetRTPSocket(session, &rtp), kRtpOk);
    pollfd ready{rtp, POLLIN, 0};
    // Waits up to 10 s for the datagram, since the session's read would not block and would fail
    // if the datagram had not arrived yet.
    ASSERT_EQ(poll(&ready, 1, 10000), 1);
    uint8_t buf[256];
    size_t size = sizeof buf;
    RtpPacketView view;
    ASSERT_EQ(RTPReceive(session, rtp, buf, &size, nullptr, &view), kRtpOk);
    EXPECT_EQ(view.ssrc, 0xCAFEu);
    EXPECT_EQ(view.sequence, 77);
}

}  // namespace

}  // namespace rtp_session_test
