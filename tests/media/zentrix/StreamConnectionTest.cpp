// The Zentrix stream connection against the Zentrix server peer on
// loopback: packets framed over reads, pictures to the picture output in
// order, pings on silence with an injected clock, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "ZentrixTestMedia.h"
#include "lib_communication/net/SocketContainer.h"
#include "media/zentrix/ZentrixStreamConnection.h"
#include "peers/zentrix-server/ZentrixServerPeer.h"
#include "platform/outside/zentrixdec/ZentrixDec.h"
#include "render/picture/PictureOutput.h"
#include "support/TestSupport.h"

namespace stream_connection_test {

using namespace ox;
using oxpeer::ZentrixServerPeer;

namespace {

class StreamConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!oxtest::haveProgram("ffmpeg"))
            OXTEST_MISSING() << "ffmpeg is not available";
        stream = zxtest::MakeStream("m4v", 176, 144, 30);
        ASSERT_FALSE(stream.empty());
        ZentrixServerPeer::Options options;
        options.streamFile = stream;
        options.feed = false;
        ASSERT_TRUE(peer.start(options)) << peer.error();
        container.setPollTimeout(10);
        connection.setClock([this] { return nowMs; });
        connection.setPort(peer.port());
    }
    void TearDown() override { peer.stop(); }

    void connect()
    {
        ASSERT_TRUE(connection.prepare(&container, 7, &output, "127.0.0.1", 40, &stateWord));
        EXPECT_EQ(stateWord.load(), kStreamPrepared);
        ASSERT_TRUE(connection.connect());
        EXPECT_EQ(stateWord.load(), kStreamReceiving);
        ASSERT_TRUE(peer.waitForClient());
        ASSERT_TRUE(pump([this] { return connection.socket().status() == kStreamStatusConnected; }));
    }
    // Polls and processes until the condition holds (the poll waits for the socket).
    template <typename Cond>
    bool pump(Cond cond, int64_t advanceMs = 0, int rounds = 2000)
    {
        for (int i = 0; i < rounds; ++i) {
            container.poll(false, true);
            nowMs += advanceMs;
            processed = connection.process();
            if (!processed || cond())
                return cond();
        }
        return false;
    }
    std::vector<uint8_t> data(const std::vector<uint8_t>& payload) { return ZentrixServerPeer::packet("DATA", payload); }

    std::string stream;
    ZentrixServerPeer peer;
    CSocketContainer container;
    CPictureOutput output;
    std::atomic<int32_t> stateWord{0};
    int64_t nowMs = 100000;
    CZentrixStreamConnection connection;
    bool processed = true;
};

TEST_F(StreamConnectionTest, PicturesReachTheOutputInOrder)
{
    connect();
    const auto expected = zxtest::FfmpegFrameMd5(stream);
    const auto& frames = peer.frames();
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(peer.sendRaw(data(frames[i])));
        ASSERT_TRUE(pump([&] { return connection.pipeline().presents() == static_cast<int>(i + 1); }, 40)) << i;
        EXPECT_EQ(zxtest::PictureMd5(*connection.pipeline().videoDec().picture), expected[i]) << i;
    }
    EXPECT_EQ(output.pictureCount, static_cast<int>(frames.size()));
    EXPECT_EQ(output.width(), 176);
}

TEST_F(StreamConnectionTest, HeaderSplitOverTwoReads)
{
    connect();
    const auto packet = data(peer.frames()[0]);
    ASSERT_TRUE(peer.sendRaw({packet.begin(), packet.begin() + 7}));
    ASSERT_TRUE(pump([this] { return connection.socket().bufferedBytes() == 7; }));
    EXPECT_FALSE(connection.socket().headerSeen());
    ASSERT_TRUE(peer.sendRaw({packet.begin() + 7, packet.begin() + 8}));
    ASSERT_TRUE(pump([this] { return connection.socket().headerSeen(); }));
    EXPECT_EQ(connection.socket().payloadLength(), peer.frames()[0].size());
    ASSERT_TRUE(peer.sendRaw({packet.begin() + 8, packet.end()}));
    ASSERT_TRUE(pump([this] { return connection.lastDataPackets() == 1; }));
}

TEST_F(StreamConnectionTest, TwoPacketsInOneReadAreHandedOnTogether)
{
    connect();
    auto both = data({0, 0, 1, 0xB2, 1});
    const auto second = data({0, 0, 1, 0xB2, 2});
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(peer.sendRaw(both));
    ASSERT_TRUE(pump([this] { return connection.lastDataPackets() > 0; }));
    EXPECT_EQ(connection.lastDataPackets(), 2);
}

TEST_F(StreamConnectionTest, UnknownTagFailsAfterHandingOnTheData)
{
    connect();
    auto bytes = data({0, 0, 1, 0xB2, 1});
    const auto second = data({0, 0, 1, 0xB2, 2});
    const auto bad = ZentrixServerPeer::packet("XXXX", {1, 2, 3});
    bytes.insert(bytes.end(), second.begin(), second.end());
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    ASSERT_TRUE(peer.sendRaw(bytes));
    pump([this] { return !processed; });
    EXPECT_FALSE(processed);
    EXPECT_EQ(connection.lastDataPackets(), 2);
    EXPECT_EQ(stateWord.load(), kStreamFailed);
    EXPECT_EQ(connection.errorText(), "process of received data failed");
    connection.disconnect();
    EXPECT_EQ(stateWord.load(), kStreamStopped);
}

TEST_F(StreamConnectionTest, AbsurdLengthFailsWithoutGrowing)
{
    connect();
    const int before = connection.socket().bufferCapacity();
    ASSERT_TRUE(peer.sendRaw({0xF8, 0xFF, 0xFF, 0xFF, 'D', 'A', 'T', 'A', 1, 2, 3}));
    pump([this] { return !processed; });
    EXPECT_FALSE(processed);
    EXPECT_EQ(stateWord.load(), kStreamFailed);
    EXPECT_LE(connection.socket().bufferCapacity(), std::max(before, 16384 + 64));
}

// An intra VOP: the coding type in the two bits after the VOP start code is 0.
bool intraFrame(const std::vector<uint8_t>& f)
{
    for (size_t i = 0; i + 4 < f.size(); ++i)
        if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 1 && f[i + 3] == 0xB6)
            return (f[i + 4] >> 6) == 0;
    return false;
}

TEST_F(StreamConnectionTest, DataFasterThanDecodingKeepsTheQueueBoundedAndItsKeyFrames)
{
    // The server sends its stream (a key frame every 25) as fast as it can;
    // the media clock stands still, so only the first frames are decoded.
    constexpr int kSent = 3000;
    peer.stop();
    ZentrixServerPeer::Options options;
    options.streamFile = stream;
    options.intervalMs = 0;
    options.stallAfter = kSent;
    ASSERT_TRUE(peer.start(options)) << peer.error();
    connection.setPort(peer.port());
    connect();
    int keysSent = 0;
    for (int i = 0; i < kSent; ++i)
        keysSent += intraFrame(peer.frames()[static_cast<size_t>(i) % peer.frames().size()]) ? 1 : 0;
    ASSERT_GT(keysSent, 100);
    int received = 0, steps = 0;
    size_t most = 0;
    ASSERT_TRUE(pump([&] {
        received += connection.lastDataPackets();
        ++steps;
        most = std::max(most, connection.pipeline().queuedFrames());
        return received >= kSent;
    }, 0, 100000)) << received;
    EXPECT_LE(most, CZentrixVideoPipeline::kMaxQueuedFrames);
    EXPECT_GE(connection.pipeline().droppedFrames(), kSent - steps - int(CZentrixVideoPipeline::kMaxQueuedFrames));
    // Each step decodes at most one frame; the key frames not decoded are all still queued.
    EXPECT_GE(int(connection.pipeline().queuedKeyFrames()), keysSent - steps);
    EXPECT_NE(stateWord.load(), kStreamFailed);
}

TEST_F(StreamConnectionTest, PingOnSilenceOnly)
{
    connect();
    const int64_t start = nowMs;
    struct Step {
        int64_t at;
        int pings;
    };
    // Every packet taken counts as activity, the PONG too: each PONG is
    // taken before the clock moves on, as it is when the server answers at
    // once. Its bytes are in the socket once the peer counts it, so a round
    // that starts after that reads them.
    auto takePongs = [&](int pongs) {
        for (int i = 0; i < 2000; ++i) {
            const bool sent = peer.pongsSent() >= pongs;
            container.poll(false, true);
            if (!connection.process())
                return false;
            if (sent && connection.socket().bufferedBytes() == 0)
                return true;
        }
        return false;
    };
    // Default interval: 5000 ms after the last activity, then every 5000 ms.
    for (const Step s : {Step{4999, 0}, Step{5000, 1}, Step{9999, 1}, Step{10000, 2}}) {
        nowMs = start + s.at;
        ASSERT_TRUE(connection.process());
        ASSERT_TRUE(pump([&] { return peer.pingsReceived() >= s.pings; })) << s.at;
        EXPECT_EQ(peer.pingsReceived(), s.pings) << s.at;
        ASSERT_TRUE(takePongs(s.pings)) << s.at;
    }
    // DATA flowing keeps it silent.
    for (int i = 0; i < 5; ++i) {
        nowMs += 4000;
        ASSERT_TRUE(peer.sendRaw(data({0, 0, 1, 0xB2, static_cast<uint8_t>(i)})));
        ASSERT_TRUE(pump([this] { return connection.lastDataPackets() == 1; }));
    }
    EXPECT_EQ(peer.pingsReceived(), 2);
    // Paused: 2000 ms.
    connection.setPingInterval(2000);
    nowMs += 2000;
    ASSERT_TRUE(connection.process());
    ASSERT_TRUE(pump([&] { return peer.pingsReceived() == 3; }));
    // The server's PONG is taken without harm.
    ASSERT_TRUE(takePongs(3));
    EXPECT_EQ(stateWord.load(), kStreamReceiving);
}

TEST_F(StreamConnectionTest, PrepareWithoutHostOrContainer)
{
    CZentrixStreamConnection c;
    std::atomic<int32_t> word{0};
    EXPECT_FALSE(c.prepare(&container, 1, &output, "", 40, &word));
    EXPECT_FALSE(c.prepare(nullptr, 1, &output, "127.0.0.1", 40, &word));
    EXPECT_EQ(c.state(), kStreamIdle);
    EXPECT_EQ(word.load(), 0);
}

TEST_F(StreamConnectionTest, RefusedConnectFails)
{
    const uint16_t port = peer.port();
    peer.stop();
    connection.setPort(port);
    ASSERT_TRUE(connection.prepare(&container, 7, &output, "127.0.0.1", 40, &stateWord));
    ASSERT_TRUE(connection.connect());
    pump([this] { return !processed; });
    EXPECT_EQ(stateWord.load(), kStreamFailed);
    EXPECT_EQ(connection.socket().status(), kStreamStatusRefused);
}

} // namespace

}  // namespace stream_connection_test
