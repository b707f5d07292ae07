// Live stream start and stop, track selection and stream channels against
// the recorder session peer, the free-port search on real UDP ports, and the
// child communicator of a camera with its own stream connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <gtest/gtest.h>

#include "ControlRequestsTestSupport.h"
#include "DeviceExchangeTestSupport.h"
#include "core/services/EventLogHook.h"
#include "peers/recorder/device/ListBuilder.h"

namespace live_requests_test {

namespace {
using namespace reqtest;

struct LiveCase {
    const char* name;
    const char* version;
    std::function<bool(CKestCommunicator&)> op;
    bool result;
    std::vector<Sent> expected;
};

class LiveWire : public RequestSession, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveWire, SendsExactBytes)
{
    const LiveCase& c = GetParam();
    // The answers to opened channels are the stream channel tests' subject:
    // here the recorder keeps them.
    oxpeer::SessionConfig config;
    config.leaveToRules = {{200, 2}};
    oxpeer::Rule keep;
    keep.target = 200;
    keep.com = 2;
    keep.replies.resize(1);
    keep.replies[0].kind = oxpeer::Reply::Drop;
    peer.addRule(keep);
    startAt(c.version, config);
    bool result = !c.result;
    auto sent = run(c.op, c.expected.size(), &result);
    EXPECT_EQ(result, c.result);
    expectSentAsExpected(sent, c.expected);
}

Bytes textPair(uint16_t key, const std::string& s)
{
    return item(2173, cat({u16(key), text(s)}));
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LiveWire,
    testing::Values(
        LiveCase{"StartAllFlags", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 3, 4, true, 2, true, 0, false, false); }, true,
                 {{2, 9, 13, 0xC0040203, {}}}},
        LiveCase{"StartClampsQualityAndSecondValue", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 1, 9, false, -5, false, 0, false, false); }, true,
                 {{2, 9, 13, 0x00040001, {}}}},
        LiveCase{"StartLowQuality", "3.7.11",
                 [](CKestCommunicator& c) { return c.startLive(0, 1, 2, false, 0, false, 0, false, false); }, true,
                 {{2, 9, 0, 0x00020001, {}}}},
        LiveCase{"StopWithFlag", "3.7.11", [](CKestCommunicator& c) { return c.stopLive(true); }, true,
                 {{2, 3, 24, 0, {}}}},
        LiveCase{"StopPlain", "3.7.11", [](CKestCommunicator& c) { return c.stopLive(false); }, true,
                 {{2, 3, 0, 0, {}}}},
        LiveCase{"Com15", "3.7.11", [](CKestCommunicator& c) { return c.sendCom15(0, 6, 2, 1); }, true,
                 {{2, 15, 0, 0,
                   list({item(2021, bytesOf({6})), item(2041, bytesOf({0})), item(2011, bytesOf({2})),
                         item(2024, u32(1))})}}},
        LiveCase{"ReleaseWithNoneSelected", "3.7.11", [](CKestCommunicator& c) { return c.selectTrack(-1, true, 0, 0); },
                 true, {}},
        LiveCase{"ChannelWithoutSelector", "3.7.11", [](CKestCommunicator& c) { return c.openStreamChannel(513, 18000); },
                 true,
                 {{200, 2, 28, 0,
                   list({textPair(1, ""), item(2133, cat({u16(2), u16(18000)})), item(2133, cat({u16(3), u16(513)})),
                         textPair(4, "STREAM"), item(2133, cat({u16(5), u16(1)})), item(2133, cat({u16(7), u16(64)})),
                         item(2133, cat({u16(8), u16(1)}))})}}},
        LiveCase{"AudioChannel", "3.7.11", [](CKestCommunicator& c) { return c.openStreamChannel(515, 18002); }, true,
                 {{200, 2, 27, 0,
                   list({textPair(1, ""), item(2133, cat({u16(2), u16(18002)})), item(2133, cat({u16(3), u16(515)})),
                         textPair(4, "STREAM"), item(2133, cat({u16(5), u16(1)})), item(2133, cat({u16(7), u16(64)})),
                         item(2133, cat({u16(8), u16(1)}))})}}}),
    [](const testing::TestParamInfo<LiveCase>& info) { return info.param.name; });

TEST_F(RequestSession, UnknownTrackIsReportedAndNoneSelected)
{
    std::vector<std::string> notes;
    ox::setEventLogWriter([&](const char* kind, const char* text) { notes.push_back(std::string(kind) + " " + text); });
    startAt("3.7.11");
    bool result = false;
    auto sent = run([](CKestCommunicator& c) { return c.selectTrack(99, false, 0, 0); }, 0, &result);
    ox::setEventLogWriter({});
    EXPECT_TRUE(result);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(comm.currentTrack(), -1);
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].id, 58);
    EXPECT_EQ(t[0].data, u32(99));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("99"), std::string::npos);
}

TEST_F(RequestSession, LiveStartAndStopReachTheRecorder)
{
    startAt("3.7.11");
    auto sent = run([](CKestCommunicator& c) {
        return c.startLive(7, 0, 1, false, 0, false, 0, false, false) && c.stopLive(false);
    }, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].com, 9);
    EXPECT_EQ(sent[1].com, 3);
    EXPECT_EQ(comm.dualState(), CKestCommunicator::DualStart);
}

// A UDP port taken on the loopback address makes the search move on by 128.
TEST_F(RequestSession, FreePortSearchSkipsATakenPort)
{
    startAt("3.7.11");
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int taken = ntohs(a.sin_port);
    int found = comm.findFreePort(taken);
    ::close(fd);
    if (taken + 128 > 65406)
        EXPECT_EQ(found, -1);
    else
        EXPECT_GE(found, taken + 128);
    EXPECT_EQ((found - taken) % 128, found < 0 ? (found - taken) % 128 : 0);
    // Beyond the last port the search ends at once.
    EXPECT_EQ(comm.findFreePort(65500), -1);
    EXPECT_EQ(comm.findFreePort(0), -1);
}

// ---- stream channels of dual-encoder recorders (level 22) ----

// Binds a UDP socket to 127.0.0.1:port; -1 when the port is taken.
int takeUdpPort(int port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool udpPortFree(int port)
{
    int fd = takeUdpPort(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The local port of an open-channel request (item 2133 key 2).
int announcedPort(const Bytes& payload)
{
    for (const oxpeer::ReadItem& i : oxpeer::readList(payload))
        if (i.tag == 2133 && i.data.size() >= 4 && (i.data[0] | i.data[1] << 8) == 2)
            return i.data[2] | i.data[3] << 8;
    return -1;
}

// The open-channel request the client sends for a local port.
Bytes openChannelList(int port, int kind)
{
    return list({textPair(1, "127.0.0.1"), item(2133, cat({u16(2), u16(static_cast<uint16_t>(port))})),
                 item(2133, cat({u16(3), u16(static_cast<uint16_t>(kind))})), textPair(4, "STREAM"),
                 item(2133, cat({u16(5), u16(1)})), item(2133, cat({u16(7), u16(64)})),
                 item(2133, cat({u16(8), u16(1)}))});
}

class StreamChannels : public RequestSession {
protected:
    void TearDown() override
    {
        if (session)
            session->setExtension(nullptr);
        for (int fd : held)
            ::close(fd);
        RequestSession::TearDown();
    }
    bool start(int portIndex, bool audio) { return comm.startLive(5, 0, 2, false, 0, false, portIndex, audio, false); }
    bool reach(int32_t state)
    {
        return pollUntil([&] { return comm.dualState() == state; });
    }
    // Requests of Target 200 with these Coms, in order.
    std::vector<Sent> channelRequests(std::initializer_list<uint16_t> coms) const
    {
        std::vector<Sent> out;
        for (const oxpeer::Request& r : session->requests())
            for (uint16_t com : coms)
                if (r.target == 200 && r.com == com)
                    out.push_back({r.target, r.com, r.ident, r.lParam, r.payload});
        return out;
    }
    bool hasStatus(int32_t id)
    {
        for (const Taken& t : taken())
            if (t.type == 0 && t.id == id)
                return true;
        return false;
    }
    // The recorder's check of the first announced video port finds it taken.
    void takeFirstAnnouncedVideoPort()
    {
        session->setExtension([this](const oxpeer::Request& r, std::vector<oxpeer::Reply>&) {
            if (r.target == 200 && r.com == 2 && r.ident == 28 && announcedTaken.load() < 0)
                announcedTaken = takeUdpPort(announcedPort(r.payload));
            return false;
        });
    }

    std::vector<int> held;                // ports the test holds
    std::atomic<int> announcedTaken{-1};  // taken on the peer's thread
};

using CK = CKestCommunicator;

TEST_F(StreamChannels, StartRunsThroughEveryStateAndStopReleasesTheChannels)
{
    startAt("MPG1.0.24");
    ASSERT_EQ(comm.protocolLevel(), 22);
    ASSERT_EQ(comm.dualState(), CK::DualStart);

    // 1 -> 2: the channel list is asked for; 3 when it has come.
    EXPECT_FALSE(start(7, true));
    EXPECT_EQ(comm.dualState(), CK::DualListRequested);
    EXPECT_FALSE(start(7, true));  // nothing more while it is asked for
    ASSERT_TRUE(reach(CK::DualListReceived));
    expectSentAsExpected(channelRequests({1}), {{200, 1, 0, 0, list({item(2143, cat({u16(1), u32(0)}))})}});

    // 3 -> 4: video and audio channels to free local ports; 5 when both are open.
    EXPECT_FALSE(start(7, true));
    EXPECT_EQ(comm.dualState(), CK::DualChannelsRequested);
    ASSERT_TRUE(reach(CK::DualChannelsKnown));
    auto channels = session->streamChannels();
    ASSERT_EQ(channels.size(), 2u);
    const oxpeer::StreamChannelRecord& video = channels[0];
    const oxpeer::StreamChannelRecord& sound = channels[1];
    EXPECT_EQ(video.ident, 28);
    EXPECT_EQ(video.kind, 513);
    EXPECT_EQ(video.address, "127.0.0.1");
    EXPECT_EQ(video.selector, -1);
    EXPECT_FALSE(video.refused);
    EXPECT_GE(video.localPort, 18028);
    EXPECT_EQ((video.localPort - 18028) % 128, 0);
    EXPECT_EQ(sound.ident, 27);
    EXPECT_EQ(sound.kind, 515);
    EXPECT_FALSE(sound.refused);
    EXPECT_GE(sound.localPort, 18030);
    EXPECT_EQ((sound.localPort - 18030) % 128, 0);
    expectSentAsExpected(channelRequests({2}), {{200, 2, 28, 0, openChannelList(video.localPort, 513)},
                                                {200, 2, 27, 0, openChannelList(sound.localPort, 515)}});
    // The offered channels, then the opened ones, in the description.
    ASSERT_EQ(comm.stateRecord()->GetObjectCount(), 4);
    auto* offered = dynamic_cast<CStreamChannel*>(comm.stateRecord()->GetObject(1));
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->port, 40002);
    EXPECT_EQ(offered->text, "Encoder 2");
    EXPECT_EQ(offered->text2, "H264");
    EXPECT_EQ(offered->shortValue, 2);
    auto* opened = dynamic_cast<CStreamChannel*>(comm.stateRecord()->GetObject(2));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->port, 41000);
    EXPECT_EQ(opened->secondPort, video.localPort);

    // 5 -> 6: prepared and started by the recorder's ports; 7 when running.
    EXPECT_FALSE(start(7, true));
    EXPECT_EQ(comm.dualState(), CK::DualStarting);
    ASSERT_TRUE(reach(CK::DualStarted));
    ASSERT_TRUE(pollUntil([&] { return session->count(200, 4) == 2; }));
    Bytes startFlag = list({item(2143, cat({u16(1), u32(1)}))});
    expectSentAsExpected(channelRequests({6, 4}), {{200, 6, 27, 41002, {}},
                                                   {200, 6, 28, 41000, {}},
                                                   {200, 4, 28, 41000, startFlag},
                                                   {200, 4, 27, 41002, startFlag}});
    EXPECT_TRUE(start(7, true));
    channels = session->streamChannels();
    EXPECT_TRUE(channels[0].prepared && channels[0].started);
    EXPECT_TRUE(channels[1].prepared && channels[1].started);

    // Stop: both channels released by their ports (8); the recorder's
    // release of the video channel makes the next start begin again (1).
    EXPECT_TRUE(comm.stopLive(false));
    EXPECT_EQ(comm.dualState(), CK::DualStopped);
    ASSERT_TRUE(reach(CK::DualStart));
    ASSERT_TRUE(pollUntil([&] { return session->count(200, 3) == 2; }));
    expectSentAsExpected(channelRequests({3}), {{200, 3, 28, 41000, {}}, {200, 3, 27, 41002, {}}});
    channels = session->streamChannels();
    EXPECT_TRUE(channels[0].released && channels[1].released);
    EXPECT_TRUE(taken().empty());

    // With no channel known, a stop sends nothing.
    EXPECT_TRUE(comm.stopLive(false));
    pollUntil([] { return false; }, 50);
    EXPECT_EQ(session->count(200, 3), 2);
    EXPECT_EQ(session->count(2, 3), 0);
}

// A local port taken between the client's search and the recorder's check
// is refused; the client moves on by 128 and opens the channel again.
TEST_F(StreamChannels, TakenPortIsRefusedAndTheNextOneOpened)
{
    startAt("MPG1.0.24");
    takeFirstAnnouncedVideoPort();
    EXPECT_FALSE(start(3, false));
    ASSERT_TRUE(reach(CK::DualListReceived));
    EXPECT_FALSE(start(3, false));
    ASSERT_TRUE(reach(CK::DualChannelsKnown));  // no sound wanted: the video channel is enough
    held.push_back(announcedTaken.load());

    auto channels = session->streamChannels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_TRUE(channels[0].refused);
    EXPECT_FALSE(channels[1].refused);
    EXPECT_EQ(channels[1].ident, 28);
    EXPECT_GE(channels[1].localPort, channels[0].localPort + 128);
    EXPECT_EQ((channels[1].localPort - channels[0].localPort) % 128, 0);
    expectSentAsExpected(channelRequests({2}), {{200, 2, 28, 0, openChannelList(channels[0].localPort, 513)},
                                                {200, 2, 28, 0, openChannelList(channels[1].localPort, 513)}});
    EXPECT_FALSE(hasStatus(66));

    EXPECT_FALSE(start(3, false));
    ASSERT_TRUE(reach(CK::DualStarted));
    ASSERT_TRUE(pollUntil([&] { return session->count(200, 4) == 1; }));
    EXPECT_EQ(session->count(200, 6), 1);
}

// A channel refused for another reason is asked for once more with the
// fallback kind 5; refused again, the live stream is reported as failed.
TEST_F(StreamChannels, OtherRefusalTriesKind5Once)
{
    startAt("MPG1.0.24");
    session->setExtension([](const oxpeer::Request& r, std::vector<oxpeer::Reply>& replies) {
        if (r.target != 200 || r.com != 2)
            return false;
        oxpeer::Reply no;
        no.ack = 2;
        no.lParam = 7;
        replies.push_back(no);
        return true;
    });
    EXPECT_FALSE(start(5, false));
    ASSERT_TRUE(reach(CK::DualListReceived));
    EXPECT_FALSE(start(5, false));
    ASSERT_TRUE(pollUntil([&] { return hasStatus(26); }));
    pollUntil([] { return false; }, 50);
    auto opens = channelRequests({2});
    ASSERT_EQ(opens.size(), 2u);
    int port = announcedPort(opens[0].payload);
    EXPECT_EQ(opens[0].payload, openChannelList(port, 513));
    EXPECT_EQ(opens[1].payload, openChannelList(announcedPort(opens[1].payload), 5));
    auto t = taken();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].data, cat({u32(0xFFFFFFFF), u32(1), u32(2)}));
    EXPECT_EQ(comm.dualState(), CK::DualChannelsRequested);
}

// When no local port is left below the last one, nothing is opened with a
// port that is none: status 66 and the negotiation stops.
struct PortBoundCase {
    const char* name;
    int portIndex;                 // local video port 18000 + 4 * index
    std::vector<int> takenBefore;  // ports the test holds from the start
    bool takeAnnounced;            // the recorder finds the announced port taken
    std::vector<int> mustBeFree;   // ports the case needs free on this machine
    size_t opens;                  // open-channel requests the recorder sees
    int32_t state;                 // the state the negotiation stays in
};

class PortBound : public StreamChannels, public testing::WithParamInterface<PortBoundCase> {};

TEST_P(PortBound, EndsWithStatus66)
{
    const PortBoundCase& c = GetParam();
    for (int port : c.mustBeFree)
        if (!udpPortFree(port))
            GTEST_SKIP() << "UDP port " << port << " is in use on this machine";
    for (int port : c.takenBefore) {
        int fd = takeUdpPort(port);
        if (fd >= 0)
            held.push_back(fd);
    }
    startAt("MPG1.0.24");
    if (c.takeAnnounced)
        takeFirstAnnouncedVideoPort();
    EXPECT_FALSE(start(c.portIndex, false));
    ASSERT_TRUE(reach(CK::DualListReceived));
    EXPECT_FALSE(start(c.portIndex, false));
    ASSERT_TRUE(pollUntil([&] { return hasStatus(66); }));
    pollUntil([] { return false; }, 50);
    if (announcedTaken.load() >= 0)
        held.push_back(announcedTaken.load());
    EXPECT_EQ(session->count(200, 2), static_cast<int>(c.opens));
    for (const oxpeer::StreamChannelRecord& r : session->streamChannels())
        EXPECT_TRUE(r.localPort > 0 && r.localPort <= 65406) << r.localPort;
    EXPECT_EQ(comm.dualState(), c.state);
    EXPECT_EQ(session->count(200, 6), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Search, PortBound,
    testing::Values(
        // The client's own search: 65400 taken, 65528 beyond the last port.
        PortBoundCase{"StartFindsNoPort", 11850, {65400}, false, {}, 0, CK::DualListReceived},
        // After the refusal of 65200 the next port 65328 is taken too.
        PortBoundCase{"RetryFindsNoPort", 11800, {65328}, true, {65200}, 1, CK::DualChannelsRequested},
        // After the refusal of 65320 the next port would be beyond the last.
        PortBoundCase{"RetryBeyondTheLastPort", 11830, {}, true, {65320}, 1, CK::DualChannelsRequested}),
    [](const testing::TestParamInfo<PortBoundCase>& info) { return info.param.name; });

// Once the pool serves the connection, the channels still name the local
// address of the connection to the recorder.
class PooledStreamChannels : public devicetest::DevicePeerTest {};

TEST_F(PooledStreamChannels, AnnounceTheConnectionsLocalAddress)
{
    usePool();
    startReady(devicetest::at("MPG1.0.24"));
    ASSERT_TRUE(comm.isPooled());
    auto start = [&] { return comm.startLive(0, 0, 2, false, 0, false, 9, false, false); };
    EXPECT_FALSE(start());
    ASSERT_TRUE(pollUntil([&] { return comm.dualState() == CK::DualListReceived; }));
    EXPECT_FALSE(start());
    ASSERT_TRUE(pollUntil([&] { return comm.dualState() == CK::DualChannelsKnown; }));
    auto channels = session->streamChannels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].address, "127.0.0.1");
    EXPECT_GE(channels[0].localPort, 18036);
}

// ---- the child communicator of a camera with its own stream connection ----

// A level-18 recorder that streams H.264 and whose camera 1 (index 0)
// reports kind 1 with its host and password; the camera is a second
// recorder peer on 127.0.0.2 at the recorder's port.
class ChildCamera : public devicetest::DevicePeerTest {
protected:
    void TearDown() override
    {
        comm.disconnect();
        camera.stop();
        cameraSession.reset();
        DevicePeerTest::TearDown();
    }
    static oxpeer::DeviceDescription withCameraHost(const std::string& host)
    {
        using namespace oxpeer;
        DeviceDescription d = RecorderDevice::defaultDescription();
        d.sections["camera"][0] =
            listItem(2100, {u16Item(2042, 0), keyU16(1, 1), keyBytes(1000, {0x02}),
                            listItem(2020, {u16Item(2042, 10), keyU32(1, 77), keyText(1, host),
                                            keyText(2, "Kamera")})});
        return d;
    }
    // False when 127.0.0.2 cannot be listened on here.
    bool startCamera()
    {
        oxpeer::SessionConfig config = devicetest::at("3.16.1");
        config.password1 = "Kamera";
        cameraSession = std::make_unique<oxpeer::RecorderSession>(camera, config);
        return camera.start(peer.port(), "127.0.0.2");
    }
    void startRecorder(const std::string& cameraHost)
    {
        startReady(devicetest::at("3.16.1"), withCameraHost(cameraHost));
        ASSERT_EQ(comm.protocolLevel(), 18);
        ASSERT_TRUE(comm.stateRecord()->GetH264Flag());
        CCameraEntry* entry = comm.stateRecord()->GetCamera(0);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->GetFlags() & 2);
        ASSERT_EQ(entry->GetText(), cameraHost);
        results.clear();
    }
    bool startLive() { return comm.startLive(3, 0, 2, false, 1, false, 0, false, false); }

    oxpeer::RecorderPeer camera;
    std::unique_ptr<oxpeer::RecorderSession> cameraSession;
};

TEST_F(ChildCamera, ChildCarriesTheLiveStreamUntilStopped)
{
    if (!startCamera())
        GTEST_SKIP() << "no listening on 127.0.0.2: " << camera.lastError();
    ASSERT_NO_FATAL_FAILURE(startRecorder("127.0.0.2"));

    // The first start makes the child; it carries the stream once its session is ready.
    EXPECT_FALSE(startLive());
    CKestCommunicator* child = comm.child();
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->isChild());
    EXPECT_EQ(comm.dualState(), CK::DualChild);
    EXPECT_EQ(container.socketCount(), 2);
    EXPECT_TRUE(container.isRegistered(child->mainSocket()));
    ASSERT_TRUE(pollUntil([&] { return child->isSessionReady(); }));
    EXPECT_EQ(child->unitMode(), 3);
    EXPECT_TRUE(startLive());
    ASSERT_TRUE(pollUntil([&] { return cameraSession->count(2, 9) == 1; }));
    EXPECT_EQ(child->protocolLevel(), 18);
    EXPECT_FALSE(child->isPooled());

    auto logins = cameraSession->logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].accepted);
    EXPECT_EQ(logins[0].texts[2], "Kamera");
    auto starts = cameraSession->requests();
    auto live = std::find_if(starts.begin(), starts.end(), [](const oxpeer::Request& r) {
        return r.target == 2 && r.com == 9;
    });
    ASSERT_NE(live, starts.end());
    EXPECT_EQ(live->lParam, 0x00020100u);  // camera 0, second value 1, quality 2
    EXPECT_TRUE(sent(2, 9).empty());        // nothing for the recorder itself
    EXPECT_FALSE(hasResult(0, 26));

    // Stop: the child stops its stream, ends its session and leaves the container.
    int closed = camera.closedCount();
    EXPECT_TRUE(comm.stopLive(false));
    EXPECT_EQ(comm.child(), nullptr);
    EXPECT_EQ(comm.dualState(), CK::DualStart);
    EXPECT_EQ(container.socketCount(), 1);
    EXPECT_TRUE(container.isRegistered(comm.mainSocket()));
    EXPECT_TRUE(camera.waitForClosed(closed + 1, 3000));
    EXPECT_EQ(cameraSession->count(2, 3), 1);
    EXPECT_EQ(cameraSession->count(1, 3), 1);  // end of the session
    EXPECT_TRUE(sent(2, 3).empty());

    // The recorder's own session goes on.
    ASSERT_TRUE(comm.requestDateTime(0));
    EXPECT_TRUE(pollUntil([&] { return hasResult(8, 0); }));
}

TEST_F(ChildCamera, DisconnectEndsTheChild)
{
    if (!startCamera())
        GTEST_SKIP() << "no listening on 127.0.0.2: " << camera.lastError();
    ASSERT_NO_FATAL_FAILURE(startRecorder("127.0.0.2"));
    EXPECT_FALSE(startLive());
    ASSERT_NE(comm.child(), nullptr);
    ASSERT_TRUE(camera.waitForConnections(1, 3000));
    int closed = camera.closedCount();
    comm.disconnect();
    EXPECT_EQ(comm.child(), nullptr);
    EXPECT_EQ(container.socketCount(), 1);
    EXPECT_TRUE(camera.waitForClosed(closed + 1, 3000));
}

// A camera whose host cannot be resolved, or that refuses the connection:
// status 26, false, and no child left behind, now or later.
class ChildFails : public ChildCamera, public testing::WithParamInterface<const char*> {};

TEST_P(ChildFails, Status26AndNoChild)
{
    ASSERT_NO_FATAL_FAILURE(startRecorder(GetParam()));
    bool reported = false;
    ASSERT_TRUE(pollUntil([&] {
        EXPECT_FALSE(startLive());
        reported = hasResult(0, 26);
        return reported;
    }));
    EXPECT_EQ(find(0, 26).size(), 1u);
    EXPECT_EQ(comm.child(), nullptr);
    EXPECT_EQ(comm.dualState(), CK::DualStart);
    EXPECT_EQ(container.socketCount(), 1);
    EXPECT_TRUE(sent(2, 9).empty());
}

INSTANTIATE_TEST_SUITE_P(Hosts, ChildFails, testing::Values("", "127.0.0.2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "Refused" : "NoHost");
                         });

}  // namespace

}  // namespace live_requests_test
