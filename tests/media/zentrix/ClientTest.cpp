// The Zentrix client: handles, values for unknown handles, the worker
// commands' skip rules, and a whole session against both sides of the
// Zentrix server peer with pictures reaching a picture output.
#include <gtest/gtest.h>

#include "ZentrixTestMedia.h"
#include "media/zentrix/ZentrixClient.h"
#include "peers/zentrix-server/ZentrixControlPeer.h"
#include "peers/zentrix-server/ZentrixServerPeer.h"
#include "render/PictureOutput.h"
#include "support/TestSupport.h"

using namespace ox;
using oxpeer::ZentrixControlPeer;
using oxpeer::ZentrixServerPeer;

namespace {

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(control.start(controlOptions())) << control.error();
        client.setControlPort(control.port());
    }
    void TearDown() override
    {
        worker.shutdown();
        control.stop();
    }
    virtual ZentrixControlPeer::Options controlOptions() { return {}; }
    int32_t openSession(bool connect, const std::string& password = "pw")
    {
        return client.open("127.0.0.1", "Halle", "", password, "", "", &output, false, 0, connect ? 1 : 0);
    }
    // Runs the communication thread's pass (and the worker's step when set up).
    bool drive(const std::function<bool()>& cond, bool withWorker = false, int rounds = 3000)
    {
        for (int i = 0; i < rounds && !cond(); ++i) {
            client.sockets().setPollTimeout(withWorker ? 0 : 5);
            client.sockets().poll(false, !withWorker);
            client.pollAll();
            if (withWorker)
                worker.step();
        }
        return cond();
    }

    ZentrixControlPeer control;
    CZentrixSessionWorker worker;
    CZentrixClient client{&worker};
    CPictureOutput output;
};

TEST_F(ClientTest, HandlesStartAt100AndAreNeverReused)
{
    EXPECT_EQ(openSession(false), 100);
    EXPECT_EQ(openSession(false, "pw\nexit"), -1) << "a failed open draws no handle";
    EXPECT_EQ(openSession(false), 101);
    EXPECT_TRUE(client.close(100));
    EXPECT_EQ(client.state(100), kZxClosed);
    EXPECT_EQ(openSession(false), 102);
    EXPECT_EQ(client.state(101), kZxClosed) << "opened without connecting";
}

TEST_F(ClientTest, UnknownHandleValues)
{
    const int32_t h = 777;
    EXPECT_EQ(client.state(h), 4);
    EXPECT_TRUE(client.close(h));
    EXPECT_EQ(client.version(h), -1);
    EXPECT_TRUE(client.pal(h));
    EXPECT_EQ(client.upperBoundBps(h), 1);
    EXPECT_EQ(client.cameraCount(h), 0);
    EXPECT_EQ(client.track(h), -1);
    EXPECT_EQ(client.delay(h), 0);
    EXPECT_EQ(client.sessionHandle(h), -1);
    EXPECT_FALSE(client.loggedIn(h));
    EXPECT_FALSE(client.mpeg4(h));
    EXPECT_EQ(client.address(h), "");
    EXPECT_EQ(client.streamSettings(h), nullptr);
    int32_t pos = 0, maxPos = 0;
    EXPECT_FALSE(client.trackPosition(h, pos, maxPos));
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(maxPos, -1);
    EXPECT_FALSE(client.setPictureLevels(h, 1, 2, 3));
}

TEST_F(ClientTest, PictureLevelsWithoutStreamingOverlayAndPostProcessingNot)
{
    const int32_t h = openSession(false);
    ASSERT_EQ(h, 100);
    client.setOverlayText(h, "Halle", 1);
    client.setOverlayFlags(h, 3);
    client.setPostProcessing(h, 1, 0, 0.5);
    client.setPause(h, 1);
    client.setDelay(h, 200);
    EXPECT_FALSE(worker.commandsPending()) << "only streaming sessions post these";
    EXPECT_TRUE(client.setPictureLevels(h, 130, 120, 110));
    EXPECT_TRUE(worker.commandsPending());
    worker.drainCommands();
    EXPECT_EQ(worker.brightness(), 130);
    EXPECT_EQ(worker.colour(), 110);
    EXPECT_TRUE(client.setPictureLevels(h, 130, 120, 110));
    EXPECT_FALSE(worker.commandsPending()) << "unchanged levels post nothing";
}

class ClientSessionTest : public ClientTest {
protected:
    ZentrixControlPeer::Options controlOptions() override
    {
        ZentrixControlPeer::Options o;
        o.afterLogin = {"MPEG4 OK"};
        return o;
    }
};

TEST_F(ClientSessionTest, WholeSessionShowsPicturesAndEnds)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const std::string stream = zxtest::MakeStream("m4v", 176, 144, 30);
    ASSERT_FALSE(stream.empty());
    ZentrixServerPeer streamPeer;
    ZentrixServerPeer::Options so;
    so.streamFile = stream;
    so.intervalMs = 10;
    ASSERT_TRUE(streamPeer.start(so)) << streamPeer.error();
    worker.setStreamPort(streamPeer.port());
    worker.setMailboxName("ZentrixGSM-clienttest");
    ASSERT_TRUE(worker.setUp());

    const int32_t h = openSession(true);
    ASSERT_EQ(h, 100);
    client.bindIndex(h, 2);
    EXPECT_EQ(client.sessionHandle(h), 2);
    ASSERT_TRUE(drive([&] { return client.state(h) == kZxReady; }));
    EXPECT_EQ(client.version(h), 9);
    client.startStream(h);
    ASSERT_TRUE(drive([&] { return client.loggedIn(h); }, true));
    EXPECT_TRUE(client.mpeg4(h));
    EXPECT_TRUE(client.splitFeasible(h));
    ASSERT_TRUE(drive([&] { return output.pictureCount >= 5; }, true)) << output.pictureCount;
    EXPECT_EQ(output.width(), 176);
    const auto lines = control.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "VERSION");
    EXPECT_EQ(lines[1], "LOGIN pw MPEG4_V3 30004");

    // The stream ends: the session state is 9 from then on.
    streamPeer.closeClient();
    ASSERT_TRUE(drive([&] { return client.state(h) == kZxLoggedOut; }, true));
    EXPECT_EQ(client.state(h), kZxLoggedOut);

    // Close: false until the worker deleted the connection.
    EXPECT_FALSE(client.close(h));
    EXPECT_FALSE(client.close(h));
    worker.step();
    worker.step();
    ASSERT_TRUE(drive([&] { return client.close(h); }, true));
    EXPECT_EQ(client.state(h), 4) << "removed";
    ASSERT_TRUE(control.waitForLines(lines.size() + 1));
    EXPECT_EQ(control.lines().back(), "exit");
    streamPeer.stop();
}

} // namespace
