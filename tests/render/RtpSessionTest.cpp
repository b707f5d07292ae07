// The RTP layer, session and frame ring over loopback: ffmpeg's streams
// relayed by the RTP sender peer (with its scripts of losses, swaps and
// reports) and crafted packets the peer sends from hex files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "RtpTestMedia.h"
#include "core/data/Buffer.h"
#include "core/data/MediaFormat.h"
#include "core/data/TimeStamp.h"
#include "render/rtp/FrameRing.h"
#include "render/rtp/JpegAssembler.h"
#include "render/rtp/RtpVideoSession.h"
#include "support/TestSupport.h"

namespace rtp_session_test {

using namespace rtptest;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int64_t kEpochOffsetMs = 9435484800000;

std::string Hex(const Bytes& b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

// An RTP datagram made here, not by the classes under test.
Bytes Datagram(uint8_t pt, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload, uint32_t ssrc = 0x1234)
{
    Bytes b = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), static_cast<uint8_t>(ssrc >> 24),
               static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// MPEG-4: a configuration with an I-VOP (key frame) and a P-VOP.
Bytes Mpeg4Config()
{
    // VO, VOL: simple object, aspect 1, no control, rectangular, resolution 25, 352 x 288.
    return {0, 0, 1, 0x00, 0, 0, 1, 0x20, 0x00, 0x84, 0x40, 0x00, 0xC8, 0x80, 0x2C, 0x10, 0x90, 0x3F,
            0,  0, 1, 0xB6, 0x00, 0x11, 0x22, 0x33};
}
Bytes Mpeg4P()
{
    return {0, 0, 1, 0xB6, 0x40, 0x44, 0x55, 0x66, 0x77};
}
// One whole Layer II frame (417 bytes) behind the 4-byte payload header.
Bytes MpaPacket(uint8_t fill)
{
    Bytes b(4 + 417, fill);
    b[0] = b[1] = b[2] = b[3] = 0;
    b[4] = 0xFF;
    b[5] = 0xFD;
    b[6] = 0x80;
    b[7] = 0xC0;
    return b;
}
// A whole JPEG picture of 16 x 16 in one packet.
Bytes JpegPacket(uint8_t fill)
{
    Bytes b = {0, 0, 0, 0, 1, 50, 2, 2};
    b.resize(8 + 64, fill);
    return b;
}

struct Collected {
    Bytes bytes;
    uint32_t flags;
    int64_t timeMs;
    int32_t kind;
};

// Frames the rig's ring holds by default: every frame of a one-second test
// stream, so a consumer slowed by a busy machine makes the session drop none.
constexpr int kWholeStreamFrames = 64;

class SessionRig {
public:
    explicit SessionRig(int capacity = kWholeStreamFrames, unsigned reportMs = 5000)
    {
        m_ring.setCapacity(capacity);
        m_session = std::make_unique<CRtpVideoSession>(&m_ring);
        RTPSessionParams params;
        params.receiverReportMs = reportMs;
        for (int attempt = 0; attempt < 20; ++attempt) {
            RTPUDPv4TransmissionParams transmission;
            transmission.portBase = FreePortPair();
            if (m_session->Create(params, transmission) == RTPSession::kOk) {
                m_port = transmission.portBase;
                break;
            }
        }
        m_session->ClearAcceptList();
        m_session->SetReceiveMode(RTPSession::kAcceptSome);
        m_session->AddToAcceptList({0x7F000001, 0});
        m_session->start();
    }
    ~SessionRig() { stopConsumer(); }

    uint16_t port() const { return m_port; }
    CRtpVideoSession& session() { return *m_session; }
    CFrameRing& ring() { return m_ring; }

    // A consumer thread that drains the ring as the client's controller does.
    void startConsumer()
    {
        m_consuming = true;
        m_consumer = std::thread([this] {
            while (m_consuming) {
                m_ring.event().wait(50);
                drainOnce();
            }
        });
    }
    void stopConsumer()
    {
        m_consuming = false;
        if (m_consumer.joinable())
            m_consumer.join();
    }
    // Takes every frame now in the ring.
    void drainOnce()
    {
        CFrameRingLock hold(m_ring);
        std::lock_guard<std::mutex> framesHold(m_framesLock);
        while (CBuffer* b = m_ring.acquireRead()) {
            Collected c;
            if (b->data && b->length > 0)
                c.bytes.assign(b->data + b->offset, b->data + b->offset + b->length);
            c.flags = b->flags;
            c.timeMs = b->timeMs;
            c.kind = b->format ? b->format->GetCode() : -1;
            m_frames.push_back(std::move(c));
            m_ring.releaseRead();
        }
    }
    std::vector<Collected> frames()
    {
        drainOnce();
        std::lock_guard<std::mutex> hold(m_framesLock);
        return m_frames;
    }
    // Waits until the consumer has taken `count` frames (up to 10 s).
    bool waitForFrames(size_t count)
    {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> hold(m_framesLock);
            return m_frames.size() >= count;
        });
    }

    // Sends crafted lines ("rtp HEX", "rtp2 HEX", "rtcp HEX") through the
    // peer and waits until the session has handled them.
    void sendHex(const std::string& lines)
    {
        EXPECT_TRUE(SendHexAndWait(*m_session, m_port, lines)) << "the session did not take the datagrams";
    }

    // ffmpeg sends the stream to the peer, which relays it here following the
    // script. ffmpeg starts once the peer listens, and the peer ends when told
    // that ffmpeg is done (the long idle time only guards against a hang);
    // `beforeEnd` runs between the two, while the peer still holds what its
    // script holds back.
    std::string relay(Media media, const std::string& script, bool rtcp = true,
                      const std::function<void()>& beforeEnd = {})
    {
        const std::string scriptFile = WriteTemp("script" + std::to_string(m_port) + std::to_string(m_serial++),
                                                 Bytes(script.begin(), script.end()));
        std::vector<std::string> options = {"--script", scriptFile, "--idle-ms", "60000"};
        if (!rtcp)
            options.push_back("--no-rtcp");
        RelayPeer peer(m_port, options);
        const uint16_t listen = peer.port();
        EXPECT_NE(listen, 0) << "the relay does not listen: " << peer.end();
        if (listen == 0)
            return {};
        std::vector<std::string> ff = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-fflags", "+genpts",
                                       "-i", MediaFile(media), "-c", "copy", "-f", "rtp"};
        if (media == Media::Mpeg4) {
            ff.push_back("-payload_type");
            ff.push_back("99");
        }
        ff.push_back("rtp://127.0.0.1:" + std::to_string(listen));
        RunProgram(ff);
        if (beforeEnd)
            beforeEnd();
        return peer.end();
    }

private:
    CFrameRing m_ring;
    std::unique_ptr<CRtpVideoSession> m_session;
    uint16_t m_port = 0;
    int m_serial = 0;
    std::atomic<bool> m_consuming{false};
    std::thread m_consumer;
    std::mutex m_framesLock; // the consumer thread and the test's thread
    std::vector<Collected> m_frames;
};

std::string RtpLine(const Bytes& datagram, const char* kind = "rtp")
{
    return std::string(kind) + " " + Hex(datagram) + "\n";
}

struct PayloadCase {
    const char* name;
    Media media;
    int32_t kind;
};
const PayloadCase kPayloadCases[] = {
    {"Mjpeg", Media::Mjpeg, kMediaMjpeg},
    {"Mpeg2", Media::Mpeg2, kMediaMpeg2Video},
    {"Mpeg4", Media::Mpeg4, kMediaMpeg4Video},
    {"Mp2", Media::Mp2, kMediaMpegAudio},
};
class RtpSessionStreams : public ::testing::TestWithParam<PayloadCase> {};

// Index (from 1) of the n-th marker packet of a capture.
long MarkerPacket(const std::vector<RtpPacket>& packets, int n)
{
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].marker && --n == 0)
            return static_cast<long>(i) + 1;
    return -1;
}

} // namespace

TEST_P(RtpSessionStreams, FramesOfEachPayloadTypeFillTheRing)
{
    const PayloadCase& c = GetParam();
    const std::vector<RtpPacket>& packets = MediaPackets(c.media);
    const size_t expectedCount = c.media == Media::Mp2 ? packets.size() : 25u;
    ASSERT_LE(expectedCount, static_cast<size_t>(kWholeStreamFrames));
    SessionRig rig;
    ASSERT_NE(rig.port(), 0);
    rig.startConsumer();
    const int64_t before = NowMs();
    rig.relay(c.media, "");
    EXPECT_TRUE(rig.waitForFrames(expectedCount));
    rig.stopConsumer();
    const std::vector<Collected> frames = rig.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.size(), expectedCount);
    for (const Collected& f : frames) {
        EXPECT_TRUE(f.flags & CBuffer::kCommitted);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_GT(f.timeMs, before - 10000);
        EXPECT_LT(f.timeMs, NowMs() + 10000);
    }
    EXPECT_TRUE(c.media == Media::Mp2 || (frames.front().flags & CBuffer::kSync));
    EXPECT_EQ(rig.session().payloadType(), c.media == Media::Mp2 ? 14 : c.media == Media::Mjpeg ? 26
                                                                     : c.media == Media::Mpeg2  ? 32
                                                                                                : 99);
}

INSTANTIATE_TEST_SUITE_P(Streams, RtpSessionStreams, ::testing::ValuesIn(kPayloadCases),
                         [](const ::testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

TEST(RtpSession, FramesMatchTheAssemblerAlone)
{
    SessionRig rig;
    rig.startConsumer();
    rig.relay(Media::Mjpeg, "");
    CJpegAssembler alone;
    const AssembleRun run = Assemble(alone, MediaPackets(Media::Mjpeg));
    EXPECT_TRUE(rig.waitForFrames(run.frames.size()));
    rig.stopConsumer();
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), run.frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].bytes, run.frames[i].bytes) << "frame " << i;
}

TEST(RtpSession, SenderReportsAnchorTheClock)
{
    // A report before packet 1 whose RTP time lies 2 s after that packet's:
    // the first frame maps 2 s before the report's wall time.
    const int64_t reportMs = 3900000000LL * 1000 + 500 + kEpochOffsetMs;
    SessionRig rig;
    rig.startConsumer();
    rig.relay(Media::Mjpeg, "sr 1 3900000000 2147483648 180000\n", false);
    EXPECT_TRUE(rig.waitForFrames(25));
    rig.stopConsumer();
    std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].timeMs, reportMs - 2000 + 40 * static_cast<int64_t>(i)) << "frame " << i;
    EXPECT_EQ(rig.session().epochOffsetMs(), kEpochOffsetMs);
}

TEST(RtpSession, LaterSenderReportMovesLaterFrames)
{
    const long thirteenth = MarkerPacket(MediaPackets(Media::Mjpeg), 12) + 1;
    SessionRig later;
    later.startConsumer();
    const int64_t before = NowMs();
    later.relay(Media::Mjpeg, "sr " + std::to_string(thirteenth) + " 3900000000 0 0\n", false);
    EXPECT_TRUE(later.waitForFrames(25));
    later.stopConsumer();
    const std::vector<Collected> frames = later.frames();
    ASSERT_EQ(frames.size(), 25u);
    EXPECT_GT(frames[0].timeMs, before - 10000);
    EXPECT_LT(frames[11].timeMs, NowMs() + 10000);
    for (size_t i = 12; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].timeMs, 3900000000LL * 1000 + kEpochOffsetMs + 40 * static_cast<int64_t>(i - 12));
}

TEST(RtpSession, TimeStampsAcrossTheWrapStayContinuous)
{
    SessionRig rig;
    rig.startConsumer();
    rig.relay(Media::Mjpeg, "tsbase 4294927296\n", false); // 40000 ticks before the wrap
    EXPECT_TRUE(rig.waitForFrames(25));
    rig.stopConsumer();
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 25u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].timeMs - frames[i - 1].timeMs, 40) << "frame " << i;
}

namespace {

struct SequenceCase {
    const char* name;
    const char* script;   // %M stands for the packet before the second marker
    size_t frames;
};
const SequenceCase kSequenceCases[] = {
    {"WrapInsideTheFirstFrame", "renumber 65530\n", 25},
    {"PacketDropped", "renumber 65530\ndrop 3\n", 24},
    {"MarkerSwapped", "swap %M\n", 25},
    {"PacketTwice", "renumber 65530\ndup 3\n", 25},
};
class RtpSessionSequence : public ::testing::TestWithParam<SequenceCase> {};

} // namespace

// 65530 -> 3 inside a frame assembles; a swap is put back in order; a drop
// fails the frame; a duplicate is dropped.
TEST_P(RtpSessionSequence, JpegFramesThroughTheRelay)
{
    const SequenceCase& c = GetParam();
    std::string script = c.script;
    const size_t at = script.find("%M");
    if (at != std::string::npos) {
        const long secondMarker = MarkerPacket(MediaPackets(Media::Mjpeg), 2);
        ASSERT_GT(secondMarker, 10);
        script.replace(at, 2, std::to_string(secondMarker - 1));
    }
    SessionRig rig;
    rig.startConsumer();
    rig.relay(Media::Mjpeg, script);
    EXPECT_TRUE(rig.waitForFrames(c.frames));
    rig.stopConsumer();
    EXPECT_EQ(rig.frames().size(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Relay, RtpSessionSequence, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

namespace {

struct RelayCase {
    const char* name;
    const char* script;
    bool cut;            // packets from 70 on do not count: the peer holds them
                         // until the frames before them are taken
    bool refused;        // they come from another address
};
const RelayCase kRelayCases[] = {
    {"Delayed", "delay 20 300\n", false, false},
    {"Burst", "burst 1-60\n", false, false},
    {"PayloadTypeChanged", "pt 70-1000 33\n", true, false},
    {"OtherSender", "from 70-1000 127.0.0.2\n", true, true},
};
class RtpSessionRelay : public ::testing::TestWithParam<RelayCase> {};

} // namespace

// A delay or a burst loses nothing; packets of an unknown payload type or
// from another address are discarded. A change of type resets the ring, so
// the peer holds packets 70 on until the consumer has taken every frame
// before them, however slow the machine.
TEST_P(RtpSessionRelay, JpegFrames)
{
    const RelayCase& c = GetParam();
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mjpeg);
    size_t before = 0;
    for (size_t i = 0; i < 69 && i < packets.size(); ++i)
        before += packets[i].marker ? 1 : 0;
    ASSERT_GT(before, 0u);
    SessionRig rig;
    rig.startConsumer();
    std::string script = c.script;
    std::function<void()> beforeEnd;
    if (c.cut) {
        script += "burst 70-1000000\n";
        beforeEnd = [&] { EXPECT_TRUE(rig.waitForFrames(before)); };
    }
    const std::string log = rig.relay(Media::Mjpeg, script, true, beforeEnd);
    size_t relayed = 0;
    for (size_t at = log.find("rtp seq="); at != std::string::npos; at = log.find("rtp seq=", at + 1))
        ++relayed;
    EXPECT_TRUE(rig.waitForFrames(c.cut ? before : 25))
        << "relayed " << relayed << " of " << packets.size() << " packets; queue drops "
        << rig.session().queueDropCount() << ", malformed " << rig.session().malformedRtpCount();
    if (c.refused) {
        EXPECT_TRUE(WaitUntil([&] { return rig.session().refusedCount() > 0; }));
    } else if (c.cut) {
        EXPECT_TRUE(WaitUntil([&] { return rig.session().payloadType() == 33; }));
        EXPECT_EQ(rig.session().format(), nullptr);
    }
    rig.stopConsumer();
    EXPECT_EQ(rig.frames().size(), c.cut ? before : 25u);
    EXPECT_EQ(rig.session().refusedCount() > 0, c.refused);
}

INSTANTIATE_TEST_SUITE_P(Relay, RtpSessionRelay, ::testing::ValuesIn(kRelayCases),
                         [](const ::testing::TestParamInfo<RelayCase>& info) { return info.param.name; });

TEST(RtpSession, StreamStartingWithoutKeyFrameYieldsNothingUntilOne)
{
    // MPEG-2: the first I-picture's packets are lost.
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mpeg2);
    const long firstMarker = MarkerPacket(packets, 1);
    SessionRig rig;
    rig.startConsumer();
    rig.relay(Media::Mpeg2, "drop 1-" + std::to_string(firstMarker) + "\n");
    EXPECT_TRUE(rig.waitForFrames(1));
    rig.stopConsumer();
    const std::vector<Collected> frames = rig.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_LT(frames.size(), 25u);
    EXPECT_TRUE(frames.front().flags & CBuffer::kSync);
}

TEST(RtpSession, RingOverflow)
{
    // A ring full of P-frames drops them and waits for the next key frame.
    {
        SessionRig rig(4);
        rig.sendHex(RtpLine(Datagram(99, 1, 100, true, Mpeg4Config())) + RtpLine(Datagram(99, 2, 200, true, Mpeg4P())));
        ASSERT_EQ(rig.frames().size(), 2u); // the key frame and P2 taken
        std::string lines;
        for (uint16_t s = 3; s <= 7; ++s)
            lines += RtpLine(Datagram(99, s, 100u * s, true, Mpeg4P()));
        {
            CFrameRingLock hold(rig.ring());
            EXPECT_EQ(rig.ring().filledCount(), 0);
        }
        rig.sendHex(lines + RtpLine(Datagram(99, 8, 800, true, Mpeg4Config())));
        const std::vector<Collected> frames = rig.frames();
        // Frames 3-6 fill the ring; 7 finds it full of P-frames, drops them and resyncs.
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_TRUE(frames[2].flags & CBuffer::kSync);
        EXPECT_EQ(frames[2].bytes, Mpeg4Config());
    }
    // An audio ring loses only its oldest frame.
    {
        SessionRig rig(4);
        std::string lines;
        for (uint16_t s = 1; s <= 5; ++s)
            lines += RtpLine(Datagram(14, s, 1000u * s, false, MpaPacket(static_cast<uint8_t>(s))));
        rig.sendHex(lines);
        const std::vector<Collected> frames = rig.frames();
        ASSERT_EQ(frames.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(frames[i].bytes.back(), i + 2) << "frame " << i;
    }
    // A ring that stays full of key frames is reset.
    {
        SessionRig rig(3);
        std::string lines;
        for (uint16_t s = 1; s <= 4; ++s)
            lines += RtpLine(Datagram(26, s, 1000u * s, true, JpegPacket(static_cast<uint8_t>(s))));
        // Frame 4 resets the ring and discards what is queued: frame 5 comes after.
        rig.sendHex(lines);
        rig.sendHex(RtpLine(Datagram(26, 5, 5000, true, JpegPacket(5))));
        const std::vector<Collected> frames = rig.frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].bytes[frames[0].bytes.size() - 3], 5);
    }
}

// A full ring drops the frames at its head up to a key frame, and the session
// then waits for the next key frame. The B pictures that lead the open GOP of
// either key frame refer to an anchor that went with the dropped frames: they
// do not come out, and the key frame says so (ffmpeg's MPEG-2 stream, -g 12
// -bf 2: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 I12 B10 B11 P15 ... I24 B22 B23).
TEST(RtpSession, RingOverflowDropsTheLeadingBPicturesOfTheOpenGop)
{
    const std::vector<RtpPacket>& packets = MediaPackets(Media::Mpeg2);
    // The stream's frames in sending order: their datagrams and picture types.
    struct Sent {
        std::string lines;
        int type = 0; // 1 I, 2 P, 3 B
    };
    // ffmpeg's payload headers name B pictures 0: the picture header counts.
    const auto pictureType = [](const Bytes& b, size_t from) {
        for (size_t i = from; i + 6 <= b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0)
                return (b[i + 5] >> 3) & 7;
        return 0;
    };
    std::vector<Sent> sent(1);
    for (const RtpPacket& p : packets) {
        if (sent.back().type == 0)
            sent.back().type = pictureType(p.payload, 4);
        sent.back().lines += RtpLine(Datagram(p.payloadType, p.sequence, p.timeStamp, p.marker, p.payload, p.ssrc));
        if (p.marker)
            sent.emplace_back();
    }
    sent.pop_back();
    constexpr int kRing = 8;
    // Taken at once: I0 up to the P picture before the second key frame.
    size_t secondKey = 1;
    while (secondKey < sent.size() && sent[secondKey].type != 1)
        ++secondKey;
    ASSERT_LT(secondKey + 3, sent.size());
    ASSERT_EQ(sent[secondKey + 1].type, 3) << "the second GOP opens without B pictures";
    size_t taken = secondKey;
    while (taken > 0 && sent[taken - 1].type == 3)
        --taken;
    ASSERT_GT(taken, 1u);
    --taken; // the P picture: the head of the ring when it overflows
    ASSERT_EQ(sent[taken].type, 2);
    ASSERT_GT(taken + kRing + 1, secondKey + 3);
    ASSERT_LT(taken + kRing + 1, sent.size());

    SessionRig rig(kRing);
    auto send = [&](size_t from, size_t to) {
        std::string lines;
        for (size_t i = from; i < to; ++i)
            lines += sent[i].lines;
        rig.sendHex(lines);
    };
    send(0, taken);
    const size_t before = rig.frames().size();
    ASSERT_EQ(before, taken);
    // A ring full of P9 B7 B8 I12 B10 ..., then one frame more, then the rest.
    send(taken, taken + kRing);
    send(taken + kRing, taken + kRing + 1);
    send(taken + kRing + 1, sent.size());

    std::vector<Collected> out;
    for (const Collected& c : rig.frames())
        if (!c.bytes.empty())
            out.push_back(c);
    ASSERT_GT(out.size(), before);
    int keys = 0;
    std::string order;
    for (size_t i = before; i < out.size(); ++i)
        order += " IPB"[std::clamp(pictureType(out[i].bytes, 0), 0, 3)];
    for (size_t i = before; i < out.size(); ++i) {
        if (pictureType(out[i].bytes, 0) != 1)
            continue;
        ++keys;
        EXPECT_TRUE(out[i].flags & CBuffer::kLeadingBDropped) << "key frame " << keys << " of " << order;
        if (i + 1 < out.size()) {
            EXPECT_NE(pictureType(out[i + 1].bytes, 0), 3)
                << "a leading B picture of key frame " << keys << " came out: " << order;
        }
    }
    EXPECT_EQ(keys, 2) << order;
    EXPECT_EQ(order.substr(0, 1), "I");
}

TEST(RtpSession, PayloadTypeChangeUnknownTypesAndOtherSenders)
{
    SessionRig rig(10);
    std::string lines = RtpLine(Datagram(26, 1, 100, true, JpegPacket(1))) +
                        RtpLine(Datagram(26, 2, 200, true, JpegPacket(2)));
    rig.sendHex(lines + RtpLine(Datagram(99, 3, 300, true, Mpeg4Config())));
    std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 1u); // the JPEG frames went with the ring
    EXPECT_EQ(frames[0].kind, kMediaMpeg4Video);
    EXPECT_EQ(rig.session().payloadType(), 99);

    // A dynamic type whose packets hold no MPEG-4 video is refused and the
    // stream goes on; one that does is MPEG-4 video.
    rig.sendHex(RtpLine(Datagram(96, 4, 400, true, JpegPacket(4))));
    EXPECT_EQ(rig.frames().size(), 1u);
    EXPECT_EQ(rig.session().payloadType(), 99);
    rig.sendHex(RtpLine(Datagram(96, 5, 500, true, Mpeg4Config())));
    frames = rig.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].kind, kMediaMpeg4Video);
    EXPECT_EQ(rig.session().payloadType(), 96);

    // A static type without a format here, and packets of another sender.
    rig.sendHex(RtpLine(Datagram(33, 6, 600, true, Mpeg4Config())) +
                RtpLine(Datagram(99, 7, 700, true, Mpeg4Config()), "rtp2"));
    EXPECT_EQ(rig.frames().size(), 2u);
    EXPECT_EQ(rig.session().format(), nullptr);
    EXPECT_GE(rig.session().refusedCount(), 1u);
}

// The first sender report drops the packets that came before it, and only
// those: a report read in the same poll step as a later packet keeps it.
TEST(RtpSession, FirstReportKeepsThePacketsThatCameAfterIt)
{
    SessionRig rig(10);
    const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 0xE8, 0x77, 0x17, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0xE8,
                      0, 0, 0, 1, 0, 0, 0, 0};
    {
        // Frame 1 is read; its commit waits for the ring while the report
        // and frame 2 arrive, so the next step finds both.
        CFrameRingLock hold(rig.ring());
        const std::string one = RtpLine(Datagram(26, 1, 1000, true, JpegPacket(1)));
        const std::string first = WriteTemp("first" + std::to_string(rig.port()), Bytes(one.begin(), one.end()));
        RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", first});
        ASSERT_TRUE(WaitUntilThreadWaitsForALock("RtpPoll"));
        const std::string rest = RtpLine(sr, "rtcp") + RtpLine(Datagram(26, 2, 4600, true, JpegPacket(2)));
        const std::string second = WriteTemp("second" + std::to_string(rig.port()), Bytes(rest.begin(), rest.end()));
        RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", second});
    }
    rig.sendHex("");
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].bytes[frames[1].bytes.size() - 3], 2);
    EXPECT_EQ(rig.session().anchorRtp(), 1000);
}

// The first sender report comes while the poll thread has read a packet but
// not yet handed it on (it waits for the data lock): the packet came before
// the report, but in a round read before it, and is kept.
TEST(RtpSession, FirstReportAfterARoundKeepsItsPackets)
{
    SessionRig rig(10);
    const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 0xE8, 0x77, 0x17, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0xE8,
                      0, 0, 0, 1, 0, 0, 0, 0};
    // The poll thread sleeps in its poll, so the packet wakes it to read it.
    const bool polls = WaitUntilThreadPolls("RtpPoll");
    rig.session().BeginDataAccess();
    const std::string one = RtpLine(Datagram(26, 1, 1000, true, JpegPacket(1)));
    const std::string first = WriteTemp("round" + std::to_string(rig.port()), Bytes(one.begin(), one.end()));
    RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", first});
    const bool waits = WaitUntilThreadWaitsForALock("RtpPoll");
    const std::string report = RtpLine(sr, "rtcp");
    const std::string second = WriteTemp("report" + std::to_string(rig.port()), Bytes(report.begin(), report.end()));
    RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", second});
    rig.session().EndDataAccess();
    ASSERT_TRUE(polls && waits);
    rig.sendHex(RtpLine(Datagram(26, 2, 4600, true, JpegPacket(2))));
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes[frames[0].bytes.size() - 3], 1);
}

// The first sender report comes after a frame was handed on; the next packet
// came early: it still waits for the one before it, which is not refused.
TEST(RtpSession, FirstReportKeepsThePlaceInTheNumbering)
{
    SessionRig rig(10);
    const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 0xE8, 0x77, 0x17, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0xE8,
                      0, 0, 0, 1, 0, 0, 0, 0};
    rig.sendHex(RtpLine(Datagram(26, 1, 1000, true, JpegPacket(1))));
    ASSERT_EQ(rig.frames().size(), 1u);
    rig.sendHex(RtpLine(sr, "rtcp") + RtpLine(Datagram(26, 3, 8200, true, JpegPacket(3))) +
                RtpLine(Datagram(26, 2, 4600, true, JpegPacket(2))));
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(frames[size_t(n)].bytes[frames[size_t(n)].bytes.size() - 3], n + 1) << n;
}

// The poll thread comes late (here it waits for the data lock) while a packet
// that came early and the one before it arrive, in that order: by then the
// window's wait for the missing one has passed, but the missing one had come
// and goes on in its place, not given up.
TEST(RtpSession, APacketThatCameBeforeALateStepIsNotGivenUp)
{
    // The lock is taken while packet 3 waits for packet 2. A machine too
    // busy to take it within the window's wait gives packet 2 up rightly:
    // then the case is set up once more.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SessionRig rig(10);
        const std::string early =
            RtpLine(Datagram(26, 1, 1000, true, JpegPacket(1))) + RtpLine(Datagram(26, 3, 8200, true, JpegPacket(3)));
        const std::string first =
            WriteTemp("early" + std::to_string(rig.port()), Bytes(early.begin(), early.end()));
        RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", first});
        bool holds = false;
        WaitUntil([&] {
            rig.session().BeginDataAccess();
            holds = rig.session().reorderHeldCount() == 1;
            const bool gaveUp = rig.session().reorderGivenUp() > 0;
            if (!holds)
                rig.session().EndDataAccess();
            return holds || gaveUp;
        });
        if (!holds)
            continue;
        const auto heldSince = std::chrono::steady_clock::now();
        const std::string late =
            RtpLine(Datagram(26, 4, 11800, true, JpegPacket(4))) + RtpLine(Datagram(26, 2, 4600, true, JpegPacket(2)));
        const std::string file = WriteTemp("late" + std::to_string(rig.port()), Bytes(late.begin(), late.end()));
        RunProgram({OXLEN_RTP_SENDER, "--target", std::to_string(rig.port()), "--hex", file});
        const bool waits = WaitUntilThreadWaitsForALock("RtpPoll");
        // The window's wait for packet 2, counted from when packet 3 was held.
        const bool passed = WaitUntil([&] {
            return std::chrono::steady_clock::now() - heldSince >
                   std::chrono::milliseconds(CReorderWindow::kMaxWaitMs + 10);
        });
        rig.session().EndDataAccess();
        ASSERT_TRUE(waits && passed);
        rig.sendHex("");
        const std::vector<Collected> frames = rig.frames();
        ASSERT_EQ(frames.size(), 4u);
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(frames[size_t(n)].bytes[frames[size_t(n)].bytes.size() - 3], n + 1) << n;
        rig.session().BeginDataAccess();
        EXPECT_EQ(rig.session().reorderGivenUp(), 0u);
        rig.session().EndDataAccess();
        return;
    }
    FAIL() << "packet 3 never waited for packet 2 when the lock was taken";
}

TEST(RtpSession, StoppedSessionDiscardsAndStartResyncs)
{
    SessionRig rig(10);
    rig.session().stopReceiving();
    rig.sendHex(RtpLine(Datagram(99, 1, 100, true, Mpeg4Config())) + RtpLine(Datagram(99, 2, 200, true, Mpeg4P())));
    EXPECT_TRUE(rig.frames().empty());
    rig.session().start();
    EXPECT_TRUE(rig.session().isResyncing());
    rig.sendHex(RtpLine(Datagram(99, 3, 300, true, Mpeg4P())) + RtpLine(Datagram(99, 4, 400, true, Mpeg4Config())) +
                RtpLine(Datagram(99, 5, 500, true, Mpeg4P())));
    const std::vector<Collected> frames = rig.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].flags & CBuffer::kSync);
}

TEST(RtpSession, MalformedPacketsAreCountedAndDropped)
{
    SessionRig rig(10);
    const Bytes good = Datagram(99, 1, 100, true, Mpeg4Config());
    Bytes version1 = good;
    version1[0] = 0x40;
    Bytes csrcPast = good;
    csrcPast[0] = 0x8F;
    csrcPast.resize(40);
    Bytes extensionPast = good;
    extensionPast[0] = 0x90;
    extensionPast[14] = 0x7F;
    Bytes paddingPast = good;
    paddingPast[0] = 0xA0;
    paddingPast.back() = 0xFF;
    const Bytes rtpCases[] = {Bytes{0x80, 99, 0}, version1, csrcPast, extensionPast, paddingPast};
    const Bytes sr = {0x80, 200, 0, 6, 0, 0, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes srShort = sr;
    srShort[3] = 2;
    srShort.resize(12);
    Bytes lengthPast = sr;
    lengthPast[3] = 9;
    Bytes paddedFirst = sr;
    paddedFirst[0] = 0xA0;
    paddedFirst.insert(paddedFirst.end(), sr.begin(), sr.end());
    const Bytes sdesFirst = {0x81, 202, 0, 1, 0, 0, 0x12, 0x34};
    const Bytes rtcpCases[] = {Bytes{0x80, 200}, Bytes{0x00, 200, 0, 6}, srShort, lengthPast, paddedFirst, sdesFirst};
    std::string lines;
    for (const Bytes& b : rtpCases)
        lines += RtpLine(b);
    for (const Bytes& b : rtcpCases)
        lines += RtpLine(b, "rtcp");
    rig.sendHex(lines + RtpLine(good));
    EXPECT_EQ(rig.session().malformedRtpCount(), std::size(rtpCases));
    EXPECT_EQ(rig.session().malformedRtcpCount(), std::size(rtcpCases));
    EXPECT_EQ(rig.frames().size(), 1u);
}

TEST(RtpSession, ReceiverReportsGoToTheSender)
{
    SessionRig rig(10, 150);
    // Our sender: RTP from port p, so reports go to p + 1.
    const uint16_t p = FreePortPair();
    int fds[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p + i));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    timeval wait{2, 0};
    setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const Bytes packet = Datagram(99, 1, 100, true, Mpeg4Config());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(rig.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fds[0], packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    uint8_t report[1500];
    const ssize_t n = recv(fds[1], report, sizeof report, 0);
    for (int fd : fds)
        close(fd);
    ASSERT_GE(n, 8 + 24 + 8);
    EXPECT_EQ(report[0], 0x81); // version 2, one report block
    EXPECT_EQ(report[1], 201);
    const size_t rrBytes = ((report[2] << 8 | report[3]) + 1) * 4;
    ASSERT_EQ(rrBytes, 32u);
    EXPECT_EQ(Bytes(report + 8, report + 12), (Bytes{0, 0, 0x12, 0x34})); // the sender's source
    EXPECT_EQ(report[rrBytes + 1], 202);
    EXPECT_EQ(report[rrBytes + 8], 1); // CNAME
    const std::string cname(reinterpret_cast<char*>(report + rrBytes + 10), report[rrBytes + 9]);
    EXPECT_EQ(cname, "oxlen@localhost");
    // The count goes up once sendto has returned.
    EXPECT_TRUE(WaitUntil([&] { return rig.session().receiverReportsSent() >= 1; }));
}

// Without the wake-up the poll thread would sleep until its next report, an
// hour away: Destroy returns only when it wakes the thread.
TEST(RtpSession, DestroyWakesThePollThread)
{
    CFrameRing ring;
    ring.setCapacity(4);
    CRtpVideoSession session(&ring);
    RTPUDPv4TransmissionParams transmission;
    transmission.portBase = FreePortPair();
    RTPSessionParams params;
    params.receiverReportMs = 3600 * 1000;
    ASSERT_EQ(session.Create(params, transmission), RTPSession::kOk);
    EXPECT_TRUE(session.IsActive());
    ASSERT_TRUE(oxtest::waitUntilThreadsSleep("RtpPoll")) << "the poll thread does not wait";
    session.Destroy();
    EXPECT_EQ(oxtest::threadsNamed("RtpPoll"), 0);
    EXPECT_FALSE(session.IsActive());
    RTPUDPv4TransmissionParams none;
    none.portBase = 0;
    EXPECT_EQ(session.Create(RTPSessionParams{}, none), RTPSession::kErrBadPort);
}

TEST(RtpSequenceTracker, ExtendedNumbers)
{
    struct Step {
        uint16_t sequence;
        bool kept;
        uint32_t extended;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"across the wrap", {{65534, true, 65534}, {65535, true, 65535}, {0, true, 65536}, {3, true, 65539}}},
        {"late across the wrap", {{65535, true, 65535}, {1, true, 65537}, {0, true, 65536}, {65534, true, 65534}}},
        {"duplicates", {{10, true, 10}, {10, false, 0}, {11, true, 11}, {10, false, 0}}},
        {"a jump confirmed by the next", {{10, true, 10}, {5000, false, 0}, {5001, true, 5001}, {5002, true, 5002}}},
        {"a jump not confirmed", {{10, true, 10}, {5000, false, 0}, {11, true, 11}}},
    };
    for (const Case& c : cases) {
        RTPSequenceTracker tracker;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            uint32_t extended = 0;
            EXPECT_EQ(tracker.update(c.steps[i].sequence, &extended), c.steps[i].kept) << c.name << " step " << i;
            if (c.steps[i].kept) {
                EXPECT_EQ(extended, c.steps[i].extended) << c.name << " step " << i;
            }
        }
    }
}

}  // namespace rtp_session_test
