// The network live source with its sessions: the session table, the volume
// word, the shutdown flag, and a session that plays the stream-server peer's
// stream through Talnor and Morvik.
#include <gtest/gtest.h>

#include "../talnor/TalnorTestSupport.h"
#include "media/NetLiveSource.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "render/stream/SplitPicture.h"
#include "talnor/Talnor.h"

namespace net_live_source_test {

namespace {

using talnortest::pictureStream;
using talnortest::waitFor;

TEST(NetLiveSource, SessionsVolumeAndShutdown)
{
    ox::CNetLiveSource source;
    ASSERT_TRUE(source.start());
    EXPECT_TRUE(source.started());
    for (int split = 0; split < 3; ++split)
        source.openSessionFor(split);
    struct Case {
        int split;
        bool found;
    };
    for (const Case c : {Case{0, true}, Case{2, true}, Case{3, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.split);
        ox::INetLiveSession* s = source.sessionAt(c.split);
        EXPECT_EQ(s != nullptr, c.found);
        if (s) {
            EXPECT_FALSE(s->active());
        }
    }
    EXPECT_EQ(source.findFreePort(), 99);

    // The first stored-track player with an open port takes each change.
    struct Player : ox::INetPortEntry {
        int32_t port() const override { return at; }
        void assignPort(int32_t p) override { at = p; }
        void volumeChanged() override { heard.push_back(source->volumeWord()); }
        int32_t at = -1;
        ox::CNetLiveSource* source = nullptr;
        std::vector<uint16_t> heard;
    };
    Player first, second;
    first.source = second.source = &source;
    ASSERT_EQ(source.registries().registerPlayer(&first), 99);
    ASSERT_EQ(source.registries().registerPlayer(&second), 98);
    source.SetVolume(0.5);
    EXPECT_EQ(source.volumeWord(), 32768);
    EXPECT_EQ(first.heard, std::vector<uint16_t>{32768});
    EXPECT_TRUE(second.heard.empty());
    source.registries().unregisterPlayer(99);
    source.registries().unregisterPlayer(98);
    first.heard.clear();
    source.SetMute(true);
    EXPECT_EQ(source.volumeWord(), 0);
    source.SetMute(false);
    EXPECT_EQ(source.volumeWord(), 32768);

    // After the shutdown begins, a picture for a session and a volume change nothing.
    EXPECT_TRUE(source.beginShutdown());
    source.SetVolume(1.0);
    EXPECT_EQ(source.volumeWord(), 32768);
    std::vector<uint8_t> picture(16 * 16 * 3 / 2, 7);
    ox::CNetStreamSession* s0 = source.session(0);
    ASSERT_NE(s0, nullptr);
    ox::CNetLiveSource::OnSessionPicture(-1, picture.data(), int32_t(picture.size()), 16, 16, 0, 0, 0);
    EXPECT_EQ(s0->pictures(), 0u);

    // A start clears the flag and the sessions.
    ASSERT_TRUE(source.start());
    EXPECT_FALSE(source.registries().shuttingDown());
    EXPECT_EQ(source.sessionAt(0), nullptr);
    EXPECT_EQ(source.cleanup(), 0); // Talnor was never started
}

// Texts from servers are kept to 1023 bytes; notifications reach the session
// of their client.
TEST(NetLiveSource, SessionTextsAndEvents)
{
    ox::CNetLiveSource source;
    ASSERT_TRUE(source.start());
    ox::CNetStreamSession& s = source.openSessionFor(0);
    struct Case {
        size_t length;
        size_t kept;
    };
    for (const Case c : {Case{10, 10}, Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
        SCOPED_TRACE(c.length);
        s.setPendingText(std::string(c.length, 'x'));
        EXPECT_EQ(s.pendingText().size(), c.kept);
    }
    source.readLastMessage(TALNOR_NOTIFY_INPUT_FULL, 0);
    source.readLastMessage(TALNOR_NOTIFY_INPUT_FULL, 0);
    EXPECT_EQ(s.throttleBudget(), 2 * ox::CNetStreamSession::kThrottleStep);
}

class NetLiveSourceStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        picture.init(0);
        picture.setWindow(1);
    }
    void TearDown() override
    {
        source.cleanup();
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
    }
    oxpeer::StreamServerPeer peer;
    ox::CSplitPicture picture;
    ox::CNetLiveSource source;
};

// A session plays the peer's stream: every picture reaches it through
// Talnor's capture-picture callback; the server's close gives state 4.
TEST_F(NetLiveSourceStream, EveryPictureReachesTheSession)
{
    const auto file = pictureStream(20);
    TALNOR_NEED(file);
    oxpeer::StreamServerScript script;
    script.header.assign(file.begin(), file.begin() + 40);
    script.stream.assign(file.begin() + 40, file.end());
    script.holdReply = true;
    peer.setScript(script);
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start());
    ox::CNetStreamSession& s = source.openSessionFor(0, &picture);
    ASSERT_TRUE(s.start("127.0.0.1", 3));
    EXPECT_TRUE(s.active());
    // The whole burst fits the display queue, so no picture is dropped.
    ASSERT_EQ(Talnor_ClientSetBufferNum(s.clientIndex(), 40), 1);
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    peer.releaseReplies();
    EXPECT_EQ(source.findFreePort(), s.clientIndex() == 99 ? 98 : 99);
    ASSERT_TRUE(waitFor([&] { return s.pictures() == 20; })) << s.pictures();
    int32_t width = 0, height = 0;
    const auto last = s.lastPicture(width, height);
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_EQ(last.size(), size_t(176 * 144 * 3 / 2));
    EXPECT_EQ(s.dataBytes(), 0); // the data callback runs only while capturing
    EXPECT_EQ(s.state(), TALNOR_STATE_RECEIVING);
    peer.closeAll();
    ASSERT_TRUE(waitFor([&] { return s.state() == TALNOR_STATE_STOPPED; }));
    s.stop();
    EXPECT_FALSE(s.active());
    EXPECT_EQ(s.state(), -1);
}

// A start the peer refuses ends in state 6.
TEST_F(NetLiveSourceStream, RefusedStartGivesState6)
{
    oxpeer::StreamServerScript script;
    script.kind = 13;
    peer.setScript(script);
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start());
    ox::CNetStreamSession& s = source.openSessionFor(0, &picture);
    ASSERT_TRUE(s.start("127.0.0.1", 3));
    ASSERT_TRUE(waitFor([&] { return s.state() == TALNOR_STATE_REFUSED; }));
    EXPECT_EQ(s.pictures(), 0u);
}

// Cleanup while the pictures arrive: the sessions end before they go.
TEST_F(NetLiveSourceStream, CleanupWhilePicturesArrive)
{
    const auto file = pictureStream(40);
    TALNOR_NEED(file);
    oxpeer::StreamServerScript script;
    script.header.assign(file.begin(), file.begin() + 40);
    script.stream.assign(file.begin() + 40, file.end());
    peer.setScript(script);
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start());
    ox::CNetStreamSession& s = source.openSessionFor(0, &picture);
    ASSERT_TRUE(s.start("127.0.0.1", 3));
    ASSERT_TRUE(waitFor([&] { return s.pictures() >= 1; }));
    source.beginShutdown();
    EXPECT_EQ(source.cleanup(), 1);
    EXPECT_EQ(source.sessionAt(0), nullptr);
}

} // namespace

}  // namespace net_live_source_test
