// The RTP layer's sources: one source is followed, others are bounded and
// aged, a sustained change or a sender report moves the session to another;
// and the session's cap on packets a frame in progress holds. Datagrams go
// straight into the layer, as its poll thread hands them on.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/data/Buffer.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/RtpVideoSession.h"

namespace rtp_sources_test {

namespace {

using Bytes = std::vector<uint8_t>;

const RTPIPv4Address kSender{0x7F000001, 40000};

// An RTP datagram made here, not by the classes under test.
Bytes Datagram(uint8_t pt, uint16_t seq, uint32_t ts, bool marker, uint32_t ssrc, const Bytes& payload = {1, 2, 3})
{
    // The fixed 12-byte header, with the multi-byte fields high byte first. The first byte means
    // version 2 without padding, extension or contributing sources. Marker true and type 26 give a
    // second byte of 0x80 | 26 = 0x9A.
    Bytes b = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24),
               static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    for (uint8_t v : payload)
        b.push_back(v);
    return b;
}

// A sender report of `ssrc` without report blocks.
Bytes SenderReport(uint32_t ssrc)
{
    // The length field counts 32-bit words less one, so 6 stands for 7 words or 28 bytes.
    Bytes b = {0x80, 200, 0, 6};
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(ssrc >> shift));
    // Zeroes the 20 bytes of sender information. The total has to match the 28 bytes stated in the
    // header.
    b.resize(28, 0);
    return b;
}

class Sources : public ::testing::Test {
protected:
    void send(uint32_t ssrc, int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            // A new SSRC starts at sequence 0, and its count lives on between calls. A source
            // interrupted by another therefore resumes without a gap.
            const Bytes d = Datagram(26, m_sequence[ssrc]++, 100, true, ssrc);
            session.TakeRtpDatagram(d.data(), d.size(), kSender);
        }
    }
    // Hands out every queued packet; returns their SSRCs.
    std::vector<uint32_t> drain()
    {
        std::vector<uint32_t> ssrcs;
        // The queue is read only between BeginDataAccess and EndDataAccess, which hold the
        // session's data lock.
        session.BeginDataAccess();
        while (session.GotoFirstSourceWithData())
            while (RTPPacket* p = session.GetNextPacket()) {
                // The SSRC is read before DeletePacket gives the packet back.
                ssrcs.push_back(p->GetSSRC());
                session.DeletePacket(p);
            }
        session.EndDataAccess();
        return ssrcs;
    }

    RTPSession session;
    std::map<uint32_t, uint16_t> m_sequence;
};

} // namespace

TEST_F(Sources, RandomSsrcsKeepTheSourcesBoundedAndTheFirstFollowed)
{
    send(0xA1, 10);
    std::mt19937 rng(5);
    for (int i = 0; i < 100000; ++i) {
        // The top bit keeps a random SSRC from ever equalling 0xA1, and the fixed seed makes each
        // run the same.
        const Bytes d = Datagram(26, static_cast<uint16_t>(i), 100, true, static_cast<uint32_t>(rng()) | 1u << 31);
        session.TakeRtpDatagram(d.data(), d.size(), kSender);
        ASSERT_LE(session.sourceCount(), RTPSessionParams().maxSources) << "after packet " << i;
    }
    EXPECT_EQ(session.followedSsrc(), 0xA1u);
    // Takes off the ten packets of 0xA1, which leaves those held for sources that are not
    // followed.
    const size_t held = session.queuedPacketCount() - 10;
    EXPECT_LT(held, RTPSessionParams().maxSources) << "each other source holds its one packet";
    // Each of the 100000 foreign packets is either still held or already counted, so the two
    // numbers must add up.
    EXPECT_EQ(session.otherSourceCount() + held, 100000u);
    send(0xA1, 5);
    EXPECT_EQ(session.otherSourceCount(), 100000u) << "the followed source ends the other runs";
    // Ten packets from the start and five from the end, with none of the others handed out.
    EXPECT_EQ(drain(), std::vector<uint32_t>(15, 0xA1u));
}

struct SwitchCase {
    const char* name;
    std::vector<std::pair<uint32_t, int>> bursts; // SSRC, packets in a row
    uint32_t followed;
    size_t handed; // packets handed out, all of the followed source
};

class SourceSwitch : public Sources, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SourceSwitch, FollowsASustainedChangeOnly)
{
    for (const auto& [ssrc, count] : GetParam().bursts)
        send(ssrc, count);
    EXPECT_EQ(session.followedSsrc(), GetParam().followed);
    EXPECT_EQ(drain(), std::vector<uint32_t>(GetParam().handed, GetParam().followed));
}

// Taken from the default parameters so that the cases move with the limit. It must stand before
// kSwitchCases, which is initialised from it.
const uint32_t kSwitch = RTPSessionParams().switchPackets;
// A takeover hands out only the new source's run, without the three packets of 0xA1 queued before
// it. Where 0xB2 is interrupted, 0xA1 keeps 3 + 1 = 4 packets. In the last case 0xB2 and 0xC3 send
// 80 packets each, but never more than 40 in a row.
const SwitchCase kSwitchCases[] = {
    {"FirstSourceIsFollowed", {{0xA1, 3}, {0xB2, 3}}, 0xA1, 3},
    {"OneShortOfTheRun", {{0xA1, 3}, {0xB2, static_cast<int>(kSwitch) - 1}}, 0xA1, 3},
    {"ARunOfTheLimitTakesOver", {{0xA1, 3}, {0xB2, static_cast<int>(kSwitch)}}, 0xB2, kSwitch},
    {"ARunPastTheLimit", {{0xA1, 3}, {0xB2, static_cast<int>(kSwitch) + 4}}, 0xB2, kSwitch + 4},
    {"TheFollowedSourceBreaksTheRun",
     {{0xA1, 3}, {0xB2, static_cast<int>(kSwitch) - 1}, {0xA1, 1}, {0xB2, static_cast<int>(kSwitch) - 1}},
     0xA1,
     4},
    {"InterleavedSourcesNeverTakeOver",
     {{0xA1, 1}, {0xB2, 40}, {0xC3, 40}, {0xA1, 1}, {0xB2, 40}, {0xC3, 40}},
     0xA1,
     2},
};
INSTANTIATE_TEST_SUITE_P(Runs, SourceSwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sources, ASenderReportNamesTheSourceOnceHeard)
{
    send(0xA1, 4);
    const Bytes unheard = SenderReport(0xC3);
    session.TakeRtcpDatagram(unheard.data(), unheard.size(), kSender);
    EXPECT_EQ(session.followedSsrc(), 0xA1u) << "a source never heard is not followed";
    send(0xB2, 2);
    const Bytes report = SenderReport(0xB2);
    session.TakeRtcpDatagram(report.data(), report.size(), kSender);
    EXPECT_EQ(session.followedSsrc(), 0xB2u);
    // Four packets of 0xA1 and two of 0xB2 had arrived, and only the latter two remain.
    EXPECT_EQ(session.queuedPacketCount(), 2u) << "the packets of the source given up are dropped";
    send(0xB2, 2);
    EXPECT_EQ(drain(), std::vector<uint32_t>(4, 0xB2u)) << "the run held meanwhile comes first";
}

// The video session driven as its poll thread drives it.
class DrivenSession : public CRtpVideoSession {
public:
    using CRtpVideoSession::CRtpVideoSession;
    // Runs one step on the test's own thread, so a datagram is dealt with before the next one is
    // made.
    void step() { OnPollThreadStep(); }
};

TEST(RtpVideoSessionKept, MarkerlessFragmentsStayAtTheCapAndResynchronise)
{
    // Declared before the session, which is given its address, so that it is destroyed after it.
    CFrameRing ring;
    ring.setCapacity(8);
    DrivenSession session(&ring);
    session.start();
    // A JPEG picture in one packet ends the resynchronisation.
    Bytes jpeg = {0, 0, 0, 0, 1, 50, 2, 2};
    jpeg.resize(8 + 64, 7);
    Bytes d = Datagram(26, 1, 100, true, 0xA1, jpeg);
    session.TakeRtpDatagram(d.data(), d.size(), kSender);
    session.step();
    // Without this, the flag below could be set by the initial state and not by the fragments.
    ASSERT_FALSE(session.isResyncing());
    bool resynced = false;
    for (int i = 0; i < 10000; ++i) {
        Bytes fragment = {0, 0, 0, 0, 1, 50, 2, 2};
        fragment.resize(8 + 16, 9);
        // All fragments share time 200 and none has the marker, so the picture never ends. The
        // numbers run on from 1 up to 10001 without a gap or a wrap.
        d = Datagram(26, static_cast<uint16_t>(2 + i), 200, false, 0xA1, fragment);
        session.TakeRtpDatagram(d.data(), d.size(), kSender);
        session.step();
        ASSERT_LE(session.keptPacketCount(), CRtpVideoSession::kMaxKeptPackets) << "after fragment " << i;
        // Remembers any resynchronisation seen, since a later step may end it again.
        resynced = resynced || session.isResyncing();
    }
    EXPECT_TRUE(resynced);
    EXPECT_LT(session.keptPacketCount(), 10000u - CRtpVideoSession::kMaxKeptPackets + 1);
}

}  // namespace rtp_sources_test
