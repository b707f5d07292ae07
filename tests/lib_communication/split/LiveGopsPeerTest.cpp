// The live recorder peer at protocol level 20: a live start is answered with
// GOP messages of answer id 9 that the communicator puts into its stream
// list, one after the other until the live stop; below level 20 the live
// start is left to the next layer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DeviceExchangeTestSupport.h"
#include "peers/recorder/stream/LiveGops.h"
#include "tracks/records/GopMessage.h"

namespace live_gops_peer_test {

namespace {

using namespace devicetest;

class LiveGopsPeer : public DevicePeerTest {
protected:
    void startLive(const char* version)
    {
        startReady(at(version));
        // Three GOPs of four pictures, 5 ms apart: a GOP every 20 ms.
        gops = oxpeer::plainGops(3, 4, 100);
        live = std::make_unique<oxpeer::LiveGops>(peer, *session, gops, "MPG2", 5);
        ASSERT_TRUE(comm.startLive(0, 1, 2, false, 0, false, 0, false, false));
    }
    void TearDown() override
    {
        live.reset();
        DevicePeerTest::TearDown();
    }
    // The GOP data of the live answers in a stream list, in order.
    std::vector<Bytes> liveGops() { return liveGops(comm); }
    static std::vector<Bytes> liveGops(CKestCommunicator& c)
    {
        std::vector<Bytes> out;
        for (const CValueItem* item = c.streamList().first(); item; item = item->next())
            if (item->value().type == 1 && item->value().id == 9)
                out.emplace_back(item->data(), item->data() + item->value().length);
        return out;
    }

    std::vector<oxpeer::CutGop> gops;
    std::unique_ptr<oxpeer::LiveGops> live;
};

TEST_F(LiveGopsPeer, LevelTwentyStreamsGopsUntilTheStop)
{
    startLive("MPG1.0.20");
    ASSERT_EQ(comm.protocolLevel(), 20);
    ASSERT_TRUE(pollUntil([&] { return liveGops().size() >= 4; }));
    const std::vector<Bytes> got = liveGops();
    for (size_t g = 0; g < 4; ++g) {
        // Each message ends with the "DATA" chunk of the GOP in turn.
        EXPECT_EQ(got[g], live->message(g, 1)) << g;
        const Bytes& data = gops[g % gops.size()].bytes;
        ASSERT_GT(got[g].size(), data.size()) << g;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got[g].end() - static_cast<long>(data.size()))) << g;
    }
    // The camera index is the live start's LParam.
    EXPECT_EQ(live->liveRequests(), std::vector<int32_t>{1});

    ASSERT_TRUE(comm.stopLive(false));
    ASSERT_TRUE(pollUntil([&] { return live->liveRequests().size() == 2; }));
    EXPECT_EQ(live->liveRequests().back(), -1);
    // The push thread sends only to live connections, under the lock the stop took.
    EXPECT_EQ(live->liveConnections(), 0u) << "GOPs go on after the live stop";
}

// Two cameras live at once, each on a connection of its own: each connection
// gets its own stream from the first GOP on, and its pictures' times go on
// one picture interval apart from GOP to GOP.
TEST_F(LiveGopsPeer, EachConnectionGetsASteadyStreamOfItsOwn)
{
    startLive("MPG1.0.20");
    Communicator second;
    CValueList secondResults;
    second.setPort(peer.port());
    second.setProtocolVersion(CKestCommunicator::kPlainVersion);
    container.AddSocket(second.mainSocket());
    ASSERT_TRUE(second.connect("127.0.0.1", "", at("MPG1.0.20").password1.c_str(), "", "", &secondResults, 0));
    const auto both = [&](const std::function<bool()>& done) {
        return pollUntil([&] {
            second.sendReceive();
            return done();
        });
    };
    ASSERT_TRUE(both([&] { return second.isSessionReady(); }));
    ASSERT_TRUE(both([&] { return second.activeSendQueue().buffer().length() == 0; }));
    ASSERT_TRUE(second.startLive(0, 2, 2, false, 0, false, 0, false, false));
    ASSERT_TRUE(both([&] { return liveGops(second).size() >= 4; }));

    for (CKestCommunicator* c : {static_cast<CKestCommunicator*>(&comm), static_cast<CKestCommunicator*>(&second)}) {
        const std::vector<Bytes> got = liveGops(*c);
        int64_t lastTime = 0;
        const uint32_t camera = c == &comm ? 1 : 2;
        for (size_t g = 0; g < 4; ++g) {
            EXPECT_TRUE(got[g] == live->message(g, camera))
                << "GOP " << g << " of camera " << camera << " is not the stream's GOP " << g;
            GopDescription description;
            CByteBuffer data;
            std::vector<GopFrameEntry> entries;
            ASSERT_EQ(CGopMessage::Parse(got[g].data(), static_cast<int32_t>(got[g].size()), description, data,
                                         entries),
                      eGopMessageOk);
            ASSERT_EQ(entries.size(), 4u);
            // Each GOP names its camera: the index asked for and its name.
            EXPECT_EQ(description.cameraNumber, static_cast<int32_t>(camera));
            EXPECT_EQ(description.cameraName.str(), camera == 1 ? "Hof" : "Lager");
            for (const GopFrameEntry& e : entries) {
                if (lastTime != 0) {
                    EXPECT_EQ(static_cast<int64_t>(e.timeMs) - lastTime, 5) << "GOP " << g;
                }
                lastTime = static_cast<int64_t>(e.timeMs);
            }
        }
    }
    EXPECT_EQ(live->liveConnections(), 2u);
    second.disconnect();
    container.RemoveSocket(second.mainSocket());
}

TEST_F(LiveGopsPeer, BelowLevelTwentyTheLiveStartIsNotAnsweredWithGops)
{
    startLive("3.17.0");
    ASSERT_LT(comm.protocolLevel(), 20);
    ASSERT_TRUE(pollUntil([&] { return session->count(2, 9) == 1; }));
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(live->liveConnections(), 0u);
    EXPECT_TRUE(live->liveRequests().empty());
    EXPECT_EQ(live->gopsSent(), 0u);
    EXPECT_TRUE(liveGops().empty());
}

}  // namespace

}  // namespace live_gops_peer_test
