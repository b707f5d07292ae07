// The live request of the communication element by the recorder's protocol
// level, against the recorder peer: from level 22 the live stream runs over
// the recorder's stream channels (the communicator's live flag) unless the
// split prefers TCP, which clears the flag and streams over the recorder
// connection; the stream answers reach the processor only then. Below the
// streaming levels a recorder with fewer than two live monitors has its
// pictures pulled one by one, whatever the split's Commanding says.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "SplitTestSupport.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/net/SocketContainer.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/ValueList.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace com_element_live_test {

namespace {

using oxpeer::Request;

class ElementLive : public testing::Test {
protected:
    void TearDown() override
    {
        element.reset();
        container.RemoveSocket(element.communicator().mainSocket());
        rec.stop();
    }
    // State 1, live on `camera` of a recorder of `version`, until the
    // session is ready.
    void start(const char* version)
    {
        ASSERT_TRUE(rec.start(version)) << rec.peer.lastError();
        element.attach(nullptr, nullptr, 2);
    }
    void connect(const char* version, bool preferTcp, bool commanding = false, int32_t camera = 0)
    {
        start(version);
        element.next().setCommanding(commanding);
        element.next().setPreferTcp(preferTcp);
        splittest::toPeer(element, container, rec.peer.port(), 0, camera);
        ASSERT_TRUE(passes.runUntil([&] { return element.communicator().isSessionReady(); }));
    }
    size_t requests(uint16_t target, uint16_t com)
    {
        size_t n = 0;
        for (const Request& r : rec.peer.requests())
            n += r.target == target && r.com == com ? 1 : 0;
        return n;
    }
    const Request* firstRequest(uint16_t target, uint16_t com)
    {
        m_requests = rec.peer.requests();
        for (const Request& r : m_requests)
            if (r.target == target && r.com == com)
                return &r;
        return nullptr;
    }
    // A stream answer in the communicator's stream list; true when the
    // processor's receive step took it in the next pass.
    bool streamAnswerTaken()
    {
        const uint8_t answer[8] = {7, 0, 0, 0, 1, 0, 0, 0};
        element.communicator().streamList().add(12, 0, sizeof answer, answer);
        EXPECT_TRUE(passes.pass());
        const bool taken = element.communicator().streamList().count() == 0;
        element.communicator().streamList().removeAll();
        return taken;
    }

    oxtest::ScopedDataHome home;
    splittest::PlayingRecorder rec;
    CSocketContainer container;
    CComElement element;
    splittest::ElementPasses passes{container, element, rec.peer};

private:
    std::vector<Request> m_requests;
};

using CK = CKestCommunicator;

TEST_F(ElementLive, FromLevel22TheLiveStreamRunsOverTheRecordersStreamChannels)
{
    connect("MPG1.0.24", false);
    ASSERT_EQ(element.communicator().protocolLevel(), 22);
    // Each pass asks again while the channels are set up, without a
    // reconnect, until they run.
    ASSERT_TRUE(passes.runUntil([&] { return element.communicator().dualState() == CK::DualStarted; }));
    ASSERT_TRUE(passes.runUntil([&] { return !element.restartConnection(); }));
    // The channels' requests reach the peer whenever its thread runs.
    ASSERT_TRUE(passes.runUntil(
        [&] { return requests(200, 1) >= 1 && requests(200, 2) >= 2 && requests(200, 4) >= 2; }));
    ASSERT_TRUE(passes.settle());
    EXPECT_EQ(rec.peer.connectionCount(), 1) << "no reconnect while the channels are set up";
    EXPECT_EQ(requests(200, 1), 1u);
    EXPECT_EQ(requests(200, 2), 2u) << "video and audio channel";
    EXPECT_EQ(requests(200, 4), 2u);
    EXPECT_EQ(requests(2, 9), 0u) << "no live request over the recorder connection";
    EXPECT_EQ(requests(2, 20), 0u);
    EXPECT_FALSE(streamAnswerTaken()) << "the stream comes through the channels";
}

TEST_F(ElementLive, FromLevel22TheDecoderIsOpenedOnTheStreamChannels)
{
    connect("MPG1.0.24", false, false, 2);
    ASSERT_TRUE(passes.runUntil([&] { return element.communicator().dualState() == CK::DualStarted; }));
    ASSERT_TRUE(passes.runUntil([&] { return !element.restartConnection(); }));
    std::vector<CDecoderCommand> got = element.processor().channel().take();
    // A close of an earlier stream may come first, alone.
    if (got.size() == 1 && got.front().code == CDecoderCommand::kClose)
        got = element.processor().channel().take();
    ASSERT_EQ(got.size(), 3u);
    const CDecoderCommand& open = got[0];
    EXPECT_EQ(open.code, CDecoderCommand::kOpen);
    EXPECT_EQ(open.network, 1);
    EXPECT_EQ(open.videoPort, element.communicator().streamIdentifier1());
    EXPECT_GT(open.videoPort, 0) << "the video channel's port";
    EXPECT_EQ(open.option, element.communicator().streamIdentifier2());
    EXPECT_EQ(open.info, open.option != 0 ? 1 : 0);
    EXPECT_EQ(open.cameraName.substr(0, 4), "03: ");
    EXPECT_EQ(got[1].code, CDecoderCommand::kPlay);
    EXPECT_EQ(got[1].forward, 1);
    EXPECT_EQ(got[2], open);
}

TEST_F(ElementLive, PreferringTcpClearsTheLiveFlagAndStreamsOverTheConnection)
{
    connect("MPG1.0.24", true);
    ASSERT_EQ(element.communicator().protocolLevel(), 22);
    ASSERT_TRUE(passes.runUntil([&] { return requests(2, 9) == 1; }));
    ASSERT_TRUE(passes.settle());
    EXPECT_EQ(element.communicator().dualState(), CK::DualOff);
    EXPECT_EQ(requests(200, 1), 0u) << "no stream channel";
    const Request* prepare = firstRequest(2, 20);
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->lParam, 0xFFFFFFFFu);
    const Request* live = firstRequest(2, 9);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->lParam, 0u) << "camera 0";
    EXPECT_FALSE(element.restartConnection());
    EXPECT_TRUE(streamAnswerTaken());
    // Switching live off stops the stream and gives the flag back.
    element.next().setCamera(-1, 0);
    ASSERT_TRUE(passes.runUntil([&] { return requests(2, 3) == 1; }));
    EXPECT_EQ(element.communicator().dualState(), CK::DualStart);
}

TEST_F(ElementLive, AtLevel20TheStreamAlwaysReachesTheProcessor)
{
    connect("MPG1.0.20", false);
    ASSERT_EQ(element.communicator().protocolLevel(), 20);
    ASSERT_TRUE(passes.runUntil([&] { return requests(2, 9) == 1; }));
    EXPECT_EQ(requests(200, 1), 0u);
    EXPECT_EQ(element.communicator().dualState(), CK::DualStart) << "the flag is left alone below level 22";
    EXPECT_TRUE(streamAnswerTaken());
}

// Below level 20: Commanding asks for each picture; so does a recorder whose
// description counts fewer than two live monitors.
struct PullCase {
    const char* name;
    bool commanding;
    int32_t monitors;  // -1: as the recorder reported them
    bool pulled;
};

void PrintTo(const PullCase& c, std::ostream* os)
{
    *os << c.name;
}

class PulledLive : public ElementLive, public testing::WithParamInterface<PullCase> {};

TEST_P(PulledLive, PicturesArePulledWhileCommandingOrWithFewerThanTwoMonitors)
{
    const PullCase& c = GetParam();
    connect("3.4.0", false, c.commanding, -1);
    ASSERT_TRUE(passes.settle());
    CRecorderDeviceInfo& info = *element.communicator().stateRecord();
    ASSERT_GE(info.GetQuotaValue(), 2) << "the recorder reports two monitors";
    if (c.monitors >= 0)
        info.SetQuotaValue(c.monitors);
    element.setDecoderReady(true);
    element.next().setCamera(0, 0);
    // One start either way: pushed at once, or pulled for the ready decoder.
    ASSERT_TRUE(passes.runUntil([&] { return requests(2, 9) == 1; }));
    ASSERT_TRUE(passes.settle());
    const Request* live = firstRequest(2, 9);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ((live->lParam >> 30 & 1) != 0, c.pulled) << "a pulled picture is asked for singly";
    EXPECT_EQ(element.decoderReady(), !c.pulled) << "a pulled request waits for the decoder";
    // The next ready decoder pulls the next picture only.
    element.setDecoderReady(true);
    if (c.pulled) {
        ASSERT_TRUE(passes.runUntil([&] { return requests(2, 9) == 2; }));
    }
    ASSERT_TRUE(passes.settle());
    EXPECT_EQ(requests(2, 9), c.pulled ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PulledLive,
                         testing::Values(PullCase{"pushed", false, -1, false}, PullCase{"commanding", true, -1, true},
                                         PullCase{"oneMonitor", false, 1, true},
                                         PullCase{"twoMonitors", false, 2, false}),
                         [](const testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

// A track opened for the recorder's track player: the communicator carries
// the access flag into the open, and the open track is closed first when
// the access changes for it.
TEST_F(ElementLive, TheTrackPlayerAccessGoesWithTheOpenAndAChangeClosesTheTrackFirst)
{
    start("MPG1.0.20");
    splittest::toPeer(element, container, rec.peer.port(), 1, 0);
    element.next().setTrackId(1);
    auto trackRequests = [&] {
        std::vector<uint32_t> out;
        for (const Request& r : rec.peer.requests())
            if (r.target == 2 && r.com == 5)
                out.push_back(r.lParam);
        return out;
    };
    ASSERT_TRUE(passes.runUntil([&] { return trackRequests() == std::vector<uint32_t>{1}; }));
    EXPECT_FALSE(element.communicator().trackPlayerAccess());
    const size_t before = trackRequests().size();
    element.next().setTrackPlayerAccess(true);
    ASSERT_TRUE(passes.runUntil([&] { return element.communicator().trackPlayerAccess(); }));
    ASSERT_TRUE(passes.runUntil([&] { return element.communicator().currentTrack() == 1; }));
    ASSERT_TRUE(passes.runUntil([&] { return trackRequests().size() >= before + 2; }));
    const std::vector<uint32_t> got = trackRequests();
    EXPECT_EQ(got[before], 0xFFFFFFFFu) << "the track is closed first";
    EXPECT_EQ(got[before + 1], 1u);
}

}  // namespace

}  // namespace com_element_live_test
