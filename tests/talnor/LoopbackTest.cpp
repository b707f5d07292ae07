// Clients against the stream-server peer on loopback: the request the peer
// reads, every reply kind, TCP reception into a Morvik port, the play delay
// and stops.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "TalnorTestSupport.h"
#include "morvik/Morvik.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/devices/WaveOut.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/Client.h"
#include "talnor/IndexLocks.h"

namespace loopback_test {

using namespace talnortest;

namespace {

constexpr uint64_t kWindow = 1;

std::vector<uint8_t> plainHeader(uint32_t version = 0x20040308)
{
    morvikstream::HeaderOptions h;
    h.version = version;
    h.width = 176;
    h.height = 144;
    return morvikstream::makeHeader(h);
}

// A script that replies with the file's stream header and streams the rest.
oxpeer::StreamServerScript fileScript(const std::vector<uint8_t>& file)
{
    oxpeer::StreamServerScript s;
    s.header.assign(file.begin(), file.begin() + 40);
    s.stream.assign(file.begin() + 40, file.end());
    return s;
}

class TalnorLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
        Talnor_ClientSetWait(2000, 2);
        notifications.install();
    }
    void TearDown() override
    {
        for (int32_t i = 0; i < 100; ++i)
            if (Talnor_ClientGetState(i) != -1)
                Talnor_ClientStop(i);
        Talnor_ClientSetPoster(nullptr, 0);
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
    }
    TalnorClientInfo info(uint8_t linkMode = 1, uint64_t window = kWindow)
    {
        TalnorClientInfo i{};
        i.channel = 3;
        i.linkMode = linkMode;
        i.serverAddress = "127.0.0.1";
        i.window = window;
        return i;
    }
    // Starts a client whose reply the peer holds, once the peer has its request.
    int32_t startHeld(const TalnorClientInfo& i)
    {
        const size_t before = peer.requests().size();
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        EXPECT_GE(index, 0);
        EXPECT_TRUE(waitFor([&] { return peer.requests().size() > before; }));
        return index;
    }
    void restartPeer()
    {
        peer.stop();
        ASSERT_TRUE(peer.start());
        Talnor_ClientSetNetPort(peer.port(), 6050);
    }
    // Starts a client and waits until its state is neither 1 nor 2.
    int32_t startAndSettle(const TalnorClientInfo& i, int32_t& state)
    {
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        EXPECT_GE(index, 0);
        auto settled = [&] {
            state = Talnor_ClientGetState(index);
            return state != TALNOR_STATE_STARTING && state != TALNOR_STATE_RECEIVING;
        };
        EXPECT_TRUE(waitFor(settled));
        return index;
    }
    oxpeer::StreamServerPeer peer;
    Notifications notifications;
};

} // namespace

// The request as the peer reads it, by link mode, form and stream kind.
TEST_F(TalnorLoopback, RequestBytesByLinkModeAndForm)
{
    struct Case {
        const char* name;
        uint8_t linkMode;
        uint8_t streamKind;
        bool relay;
        uint8_t code;
        uint8_t sentKind;
    };
    const Case cases[] = {
        {"UDP", 0, 0, false, 3, 0},       {"TCP", 1, 1, false, 6, 1},         {"multicast", 2, 0, false, 0, 0},
        {"TCP 3", 3, 0, false, 6, 0},     {"server choice", 5, 0, false, 14, 0}, {"mode 6", 6, 0, false, 6, 0},
        {"kind 7 sent as 0", 1, 7, false, 6, 0}, {"relay", 1, 0, true, 20, 0},
    };
    oxpeer::StreamServerScript script;
    script.stallBeforeReply = true;
    peer.setScript(script);
    TalnorUserBlock user1{};
    for (int i = 0; i < 48; ++i)
        user1.data[i] = uint8_t(0x30 + i);
    user1.length = 17;
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.relay) {
            ASSERT_EQ(Talnor_ClientSetMR("127.0.0.1", nullptr, peer.port()), 1);
        }
        TalnorClientInfo i = info(c.linkMode, 0);
        i.streamKind = c.streamKind;
        i.userBlock1 = &user1;
        i.useUserBlocks = 1;
        const int32_t index = Talnor_ClientStart(&i, nullptr);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(waitFor([&] { return peer.requests().size() > seen; }));
        const oxpeer::SeenRequest r = peer.requests()[seen++];
        EXPECT_EQ(r.length, 113u);
        EXPECT_EQ(r.marker, '<');
        EXPECT_EQ(r.protocolCode, c.code);
        EXPECT_EQ(r.streamKind, c.sentKind);
        EXPECT_EQ(r.channel, 3);
        EXPECT_EQ(r.clientIndex, uint8_t(index));
        EXPECT_EQ(r.localAddress, htonl(INADDR_LOOPBACK)); // the connection's own address
        EXPECT_EQ(std::vector<uint8_t>(r.user1.begin(), r.user1.end()),
                  std::vector<uint8_t>(user1.data, user1.data + 48));
        EXPECT_EQ(r.user1Length, 17);
        EXPECT_EQ(r.user2, std::vector<uint8_t>(48, 0));
        EXPECT_EQ(r.user2Length, 0);
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_STARTING);
        EXPECT_EQ(Talnor_ClientStop(index), 1);
    }
}

// The replies a server can give, and the state and notifications each leaves.
TEST_F(TalnorLoopback, ReplyCases)
{
    struct Case {
        const char* name;
        std::function<void(oxpeer::StreamServerScript&)> script;
        int32_t state;
        int32_t notification; // 0: none
    };
    const Case cases[] = {
        {"refused", [](auto& s) { s.kind = 13; }, TALNOR_STATE_REFUSED, TALNOR_NOTIFY_REFUSED},
        {"header length 39", [](auto& s) { s.headerLengthField = 39; }, TALNOR_STATE_REFUSED, 0},
        {"header length 101",
         [](auto& s) {
             s.header.resize(101);
             s.headerLengthField = 101;
         },
         TALNOR_STATE_REFUSED, 0},
        {"old header", [](auto& s) { s.header = plainHeader(0x20020203); }, TALNOR_STATE_REFUSED,
         TALNOR_NOTIFY_OLD_HEADER},
        {"TCP result 2", [](auto& s) { s.result = 2; }, TALNOR_STATE_REFUSED, 0},
        {"TCP result 5", [](auto& s) { s.result = 5; }, TALNOR_STATE_STOPPED, 0},
        {"multicast result 1", [](auto& s) {
             s.kind = 1;
             s.result = 1;
         },
         TALNOR_STATE_REFUSED, 0},
        {"length field 7", [](auto& s) { s.lengthField = 7; }, TALNOR_STATE_REFUSED, 0},
        {"length field 210", [](auto& s) { s.lengthField = 210; }, TALNOR_STATE_REFUSED, 0},
        {"header beyond the length field", [](auto& s) { s.lengthField = 30; }, TALNOR_STATE_REFUSED, 0},
        {"length field beyond the bytes, then close",
         [](auto& s) {
             s.lengthField = 100;
             s.stallAfterStream = false;
             s.kind = 13; // nothing follows the reply
         },
         TALNOR_STATE_NET_ERROR, 0},
        {"closed inside the length field",
         [](auto& s) {
             s.garbage = {1, 2};
             s.stallAfterStream = false;
         },
         TALNOR_STATE_NET_ERROR, 0},
        {"server closes the stream", [](auto& s) { s.stallAfterStream = false; }, TALNOR_STATE_STOPPED, 0},
        {"server accepts and never answers", [](auto& s) { s.holdReply = true; }, TALNOR_STATE_NET_ERROR, 0},
    };
    talnor::settings().replyTimeoutMs = 300; // the silent server's case ends after it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oxpeer::StreamServerScript s;
        s.header = plainHeader();
        c.script(s);
        peer.setScript(s);
        notifications.clear();
        int32_t state = 0;
        const int32_t index = startAndSettle(info(), state);
        EXPECT_EQ(state, c.state);
        if (c.notification) {
            EXPECT_EQ(notifications.count(c.notification), 1u);
            EXPECT_EQ(notifications.seen().at(0).second, index);
        } else {
            EXPECT_TRUE(notifications.seen().empty());
        }
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        peer.closeAll();
    }
    talnor::settings().replyTimeoutMs = 15000;
}

// A client plays the streamed file in the Morvik port of its index: every
// picture is decoded; the states go 1, 2, and 4 when the server closes.
TEST_F(TalnorLoopback, PlaysTheStreamedFile)
{
    const auto file = pictureStream(30);
    TALNOR_NEED(file);
    struct Case {
        const char* name;
        size_t block;
        bool split;
        bool withReply;
    };
    const Case cases[] = {
        {"blocks of 1000", 1000, false, false},
        {"split reply, stream in its write", 777, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oxpeer::StreamServerScript s = fileScript(file);
        s.blockBytes = c.block;
        s.splitReply = c.split;
        s.streamWithReply = c.withReply;
        s.holdReply = true;
        peer.setScript(s);
        const int32_t index = startHeld(info());
        ASSERT_GE(index, 0);
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_STARTING);
        peer.releaseReplies();
        morvik::CPlayPort& port = morvik::portAt(index);
        ASSERT_TRUE(decodedAtLeast(index, 30));
        EXPECT_EQ(port.stream()->picturesDecoded.load(), 30u);
        EXPECT_EQ(port.stream()->lostBytes.load(), 0);
        EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_RECEIVING);
        EXPECT_TRUE(port.isPlaying());
        peer.closeAll();
        ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == TALNOR_STATE_STOPPED; }));
        EXPECT_TRUE(waitFor([&] { return !port.isOpen(); })); // the thread closes the port on its way out
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        EXPECT_EQ(Talnor_ClientGetState(index), -1);
        restartPeer();
    }
}

// The play delay buffers before playing: Morvik gets a buffered port with a
// source buffer by the delay and plays once more than the delay's kilobytes
// have arrived.
TEST_F(TalnorLoopback, PlayDelayBuffersBeforePlaying)
{
    const auto file = pictureStream(150); // about 69 KB
    TALNOR_NEED(file);
    std::vector<uint8_t> small(file.begin(), file.begin() + 46 * 1024);
    struct Case {
        uint32_t delay;
        const std::vector<uint8_t>* stream;
        uint32_t sourceBytes;
        bool plays;
    };
    const Case cases[] = {
        {50, &small, 716800, false},
        {50, &file, 716800, true},
        {150, &file, 850 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", " << c.stream->size() << " bytes");
        oxpeer::StreamServerScript s = fileScript(*c.stream);
        s.holdReply = true;
        peer.setScript(s);
        const int32_t index = startHeld(info());
        ASSERT_GE(index, 0);
        ASSERT_EQ(Talnor_ClientSetPlayDelay(index, c.delay), 1);
        peer.releaseReplies();
        morvik::CPlayPort& port = morvik::portAt(index);
        if (c.plays) {
            // A buffered port plays in real time: a few pictures show it plays.
            ASSERT_TRUE(decodedAtLeast(index, 5));
        } else {
            ASSERT_TRUE(waitFor([&] { return Vubo_Strova_GetSourceBufferRemain(index) == s.stream.size(); }));
        }
        EXPECT_EQ(port.source().capacityForTest(), c.sourceBytes);
        EXPECT_EQ(talnor::clientTable().at(index)->sourceBufferBytes.load(), c.sourceBytes);
        EXPECT_EQ(port.isPlaying(), c.plays);
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        restartPeer();
    }
    EXPECT_EQ(Talnor_ClientSetPlayDelay(0, 601), 0);
}

// Through one relay to the device: the relay step names the device and the
// second relay, and the stream plays after the relay's answer.
TEST_F(TalnorLoopback, RelayStepThenStream)
{
    const auto file = pictureStream(10);
    TALNOR_NEED(file);
    oxpeer::StreamServerScript s = fileScript(file);
    s.relay = true;
    peer.setScript(s);
    ASSERT_EQ(Talnor_ClientSetMR("127.0.0.1", "10.0.0.9", peer.port()), 1);
    Talnor_ClientSetNetPort(1, 6050); // the relay form connects to the relay's port only
    TalnorClientInfo i = info();
    i.serverAddress = "192.168.3.4"; // the device behind the relays
    const int32_t index = Talnor_ClientStart(&i, nullptr);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(decodedAtLeast(index, 10));
    ASSERT_EQ(peer.relaySteps().size(), 1u);
    const oxpeer::SeenRelayStep step = peer.relaySteps()[0];
    EXPECT_EQ(step.length, 13u);
    uint32_t device = 0;
    uint32_t second = 0;
    inet_pton(AF_INET, "192.168.3.4", &device);
    inet_pton(AF_INET, "10.0.0.9", &second);
    EXPECT_EQ(step.device, device);
    EXPECT_EQ(step.secondRelay, second);
    EXPECT_EQ(step.transport, 6);
    EXPECT_EQ(peer.requests().at(0).protocolCode, 20);
    EXPECT_EQ(Talnor_ClientStop(index), 1);

    // The relay request applied to that start only: the next one is direct.
    peer.setScript(oxpeer::StreamServerScript{});
    Talnor_ClientSetNetPort(peer.port(), 6050);
    const TalnorClientInfo direct = info(1, 0);
    const int32_t next = Talnor_ClientStart(&direct, nullptr);
    ASSERT_GE(next, 0);
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 2; }));
    EXPECT_EQ(peer.requests().at(1).protocolCode, 6);
}

// A stop while the client waits for a connection ends the wait at once: the
// client ends on the stop (state 4), not on the connect time-outs.
TEST_F(TalnorLoopback, StopDuringConnect)
{
    // A listener that never accepts, its queue filled: further connects hang.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    ASSERT_EQ(Talnor_ClientSetWait(10000, 50), 1);
    Talnor_ClientSetNetPort(ntohs(a.sin_port), 6050);
    const TalnorClientInfo i = info(1, 0);
    const int32_t index = Talnor_ClientStart(&i, nullptr);
    ASSERT_GE(index, 0);
    auto client = talnor::clientTable().at(index);
    ASSERT_TRUE(client);
    EXPECT_EQ(Talnor_ClientGetState(index), TALNOR_STATE_STARTING);
    EXPECT_EQ(Talnor_ClientStop(index), 1); // the thread ended within the stop's wait
    EXPECT_EQ(client->state.load(), TALNOR_STATE_STOPPED);
    EXPECT_EQ(Talnor_ClientGetState(index), -1);
    for (int f : fillers)
        ::close(f);
    ::close(listener);
    Talnor_ClientSetWait(2000, 2);
}

// Another process holding all 100 in-use flags leaves no index to start; its
// death frees them.
TEST_F(TalnorLoopback, IndicesHeldByAnotherProcess)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        talnor::IndexLocks locks; // its own open file description
        char held = 1;
        for (int32_t i = 0; i < 100; ++i)
            if (!locks.claim(i))
                held = 0;
        (void)!::write(ready[1], &held, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 1);
    oxpeer::StreamServerScript s;
    s.stallBeforeReply = true;
    peer.setScript(s);
    const TalnorClientInfo i = info(1, 0);
    EXPECT_EQ(Talnor_ClientStart(&i, nullptr), -1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const int32_t index = Talnor_ClientStart(&i, nullptr);
    EXPECT_EQ(index, 0);
    if (index >= 0) {
        EXPECT_EQ(Talnor_ClientStop(index), 1);
    }
}

// Link mode 4: the sound comes on a second connection, asked for with the
// audio request; the pictures of the main connection play in a port opened
// for separate input.
TEST_F(TalnorLoopback, SecondConnectionAsksForSound)
{
    const auto file = pictureStream(10);
    TALNOR_NEED(file);
    peer.setScript(fileScript(file));
    const TalnorClientInfo i = info(4);
    const int32_t index = Talnor_ClientStart(&i, nullptr);
    ASSERT_GE(index, 0);
    morvik::CPlayPort& port = morvik::portAt(index);
    ASSERT_TRUE(decodedAtLeast(index, 10));
    EXPECT_TRUE(port.separateInput.load());
    ASSERT_TRUE(waitFor([&] { return peer.audioRequests().size() == 1; }));
    const std::vector<uint8_t> expected = {8, 0, 0, 0, '<', 3, 19, 3};
    EXPECT_EQ(peer.audioRequests()[0].raw, expected);
    EXPECT_EQ(peer.connectionsAccepted(), 2u);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

namespace {

std::atomic<bool> g_holdCallback{false};
std::atomic<int> g_callbackCalls{0};

void holdingCallback(int32_t, const uint8_t*, int32_t)
{
    ++g_callbackCalls;
    while (g_holdCallback.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

// A client thread that does not end within the stop's wait (held in the data
// callback) is never killed: Stop returns 0 and the client keeps its entry
// and index until the thread ends, then both are free.
TEST_F(TalnorLoopback, ThreadOutlivingItsStopKeepsTheIndexUntilItEnds)
{
    oxpeer::StreamServerScript s;
    s.header = plainHeader();
    s.stream.assign(4096, 0);
    s.holdReply = true;
    peer.setScript(s);
    const TalnorClientInfo i = info(1, 0);
    g_holdCallback.store(true);
    g_callbackCalls.store(0);
    const int32_t index = Talnor_ClientStart(&i, holdingCallback);
    ASSERT_GE(index, 0);
    ASSERT_EQ(Talnor_ClientStartCapture(index), 1);
    peer.releaseReplies();
    ASSERT_TRUE(waitFor([] { return g_callbackCalls.load() > 0; }));
    EXPECT_EQ(Talnor_ClientStop(index), 0);
    EXPECT_NE(Talnor_ClientGetState(index), -1); // still there
    const TalnorClientInfo other = info(1, 0);
    const int32_t next = Talnor_ClientStart(&other, nullptr);
    EXPECT_NE(next, index);
    g_holdCallback.store(false);
    ASSERT_TRUE(waitFor([&] { return Talnor_ClientGetState(index) == -1; }));
    if (next >= 0) {
        EXPECT_EQ(Talnor_ClientStop(next), 1);
    }
}

// Morvik's timer kind by index and export: kind 1 below 15 (below 16 for the
// _Other start), kind 2 above; the show mode is refused while client 0 runs.
TEST_F(TalnorLoopback, TimerKindsByIndexAndExport)
{
    oxpeer::StreamServerScript s;
    s.stallBeforeReply = true;
    peer.setScript(s);
    const TalnorClientInfo i = info(1, 0);
    std::vector<int32_t> started;
    for (int n = 0; n < 15; ++n)
        started.push_back(Talnor_ClientStart(&i, nullptr));
    ASSERT_EQ(started.back(), 14);
    EXPECT_EQ(Talnor_ClientSetShowMode(1, 0x00FF00), 0);
    struct Case {
        bool other;
        int32_t kind;
    };
    for (const Case c : {Case{false, 2}, Case{true, 1}}) {
        SCOPED_TRACE(c.other ? "_Other" : "plain");
        const int32_t index = c.other ? Talnor_ClientStart_Other(&i, nullptr) : Talnor_ClientStart(&i, nullptr);
        ASSERT_EQ(index, 15);
        int32_t kind = 0;
        ASSERT_EQ(Vubo_Strova_GetTimerType(15, &kind, 0), 1);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(Talnor_ClientStop(index), 1);
    }
    int32_t kind = 0;
    ASSERT_EQ(Vubo_Strova_GetTimerType(3, &kind, 0), 1);
    EXPECT_EQ(kind, 1);
    for (int32_t index : started)
        EXPECT_EQ(Talnor_ClientStop(index), 1);
    EXPECT_EQ(Talnor_ClientSetShowMode(1, 0x00FF00), 1);
    EXPECT_EQ(talnor::settings().colorKey.load(), 0x00FF00u);
    EXPECT_EQ(Talnor_ClientSetShowMode(0, 0), 1);
}

// The exclusive sound client (index 30 after loading) starts its port's
// sound when the port plays: the ffmpeg-coded sound of the stream is decoded
// and queued at the sound output beside the pictures.
TEST_F(TalnorLoopback, ExclusiveSoundClientPlaysItsSound)
{
    const auto file = pictureStream(25, 176, 144, true);
    TALNOR_NEED(file);
    oxpeer::StreamServerScript stalled;
    stalled.stallBeforeReply = true;
    peer.setScript(stalled);
    const TalnorClientInfo quiet = info(1, 0);
    for (int n = 0; n < 30; ++n)
        ASSERT_EQ(Talnor_ClientStart(&quiet, nullptr), n);
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 30; }));
    peer.setScript(fileScript(file));
    const TalnorClientInfo i = info();
    const int32_t index = Talnor_ClientStart(&i, nullptr);
    ASSERT_EQ(index, 30);
    morvik::CPlayPort& port = morvik::portAt(index);
    ASSERT_TRUE(decodedAtLeast(index, 25));
    EXPECT_EQ(port.soundOn.load(), 1);
    EXPECT_EQ(Vubo_Strova_GetVolume(index), 0x9000u);
    EXPECT_GT(port.stream()->audioBlocks.load(), 0u);
    EXPECT_GT(port.sound().Queued() + port.soundBlocksDropped.load(), 0u);
    EXPECT_EQ(Talnor_ClientStop(index), 1);
}

namespace {

struct CaptureSeen {
    std::mutex lock;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> calls;
};
CaptureSeen g_capture;

void onCapture(int32_t who, const uint8_t* data, int32_t length)
{
    std::lock_guard lock(g_capture.lock);
    g_capture.calls.emplace_back(who, std::vector<uint8_t>(data, data + length));
}

} // namespace

// Capture hands the data callback the stream header once, then every block
// as received; a client started without a window feeds no port. The _Other
// start names the client index, the plain one the channel.
TEST_F(TalnorLoopback, CaptureGetsTheHeaderThenTheStream)
{
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "_Other" : "plain");
        {
            std::lock_guard lock(g_capture.lock);
            g_capture.calls.clear();
        }
        oxpeer::StreamServerScript s;
        s.header = plainHeader();
        for (int n = 0; n < 3000; ++n)
            s.stream.push_back(uint8_t(n * 7));
        s.blockBytes = 700;
        s.holdReply = true;
        peer.setScript(s);
        const size_t before = peer.requests().size();
        const TalnorClientInfo i = info(1, 0);
        const int32_t index = other ? Talnor_ClientStart_Other(&i, onCapture) : Talnor_ClientStart(&i, onCapture);
        ASSERT_GE(index, 0);
        ASSERT_EQ(Talnor_ClientStartCapture(index), 1);
        ASSERT_TRUE(waitFor([&] { return peer.requests().size() > before; }));
        peer.releaseReplies();
        auto received = [&] {
            std::lock_guard lock(g_capture.lock);
            size_t n = 0;
            for (auto& c : g_capture.calls)
                n += c.second.size();
            return n;
        };
        ASSERT_TRUE(waitFor([&] { return received() == 40 + s.stream.size(); }));
        std::lock_guard lock(g_capture.lock);
        EXPECT_EQ(g_capture.calls.front().second, s.header);
        std::vector<uint8_t> stream;
        for (size_t c = 1; c < g_capture.calls.size(); ++c) {
            EXPECT_EQ(g_capture.calls[c].first, other ? index : 3);
            stream.insert(stream.end(), g_capture.calls[c].second.begin(), g_capture.calls[c].second.end());
        }
        EXPECT_EQ(stream, s.stream);
        EXPECT_EQ(Vubo_Strova_GetSourceBufferRemain(index), 0u); // nothing fed without a window
        EXPECT_EQ(Talnor_ClientStop(index), 1);
        restartPeer();
    }
}

}  // namespace loopback_test
