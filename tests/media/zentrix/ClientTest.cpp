// The Zentrix client: handles, values for unknown handles, the worker
// commands' skip rules, and a whole session against both sides of the
// Zentrix server peer with pictures reaching a picture output.
#include <gtest/gtest.h>

#include "H261TestStream.h"
#include "ZentrixTestMedia.h"
#include "codecs/h261/H261Codec.h"
#include "media/zentrix/ZentrixClient.h"
#include "peers/zentrix-server/ZentrixControlPeer.h"
#include "peers/zentrix-server/ZentrixServerPeer.h"
#include "render/picture/PictureOutput.h"
#include "support/TestSupport.h"

namespace client_test {

using namespace ox;
using oxpeer::ZentrixControlPeer;
using oxpeer::ZentrixServerPeer;

namespace {

// Runs a client against a control peer on the local machine. Sockets, sessions and worker are all
// driven from the test's own thread through drive(), so the tests can look at client state between
// passes without locking.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(control.start(controlOptions())) << control.error();
        // The peer's port is known only once it has started, so the client is pointed at it here,
        // before a session is opened.
        client.setControlPort(control.port());
    }
    void TearDown() override
    {
        // The worker is shut down while the peer still runs, and the peer is stopped after it.
        worker.shutdown();
        control.stop();
    }
    // Derived fixtures override this to change the server's version or answers. SetUp runs after
    // construction is complete, so the call reaches the derived version.
    virtual ZentrixControlPeer::Options controlOptions() { return {}; }
    // With connect false the session exists but has no control connection, which is enough for
    // tests of handles and of the commands queued for the worker.
    int32_t openSession(bool connect, const std::string& password = "pw")
    {
        return client.open("127.0.0.1", "Halle", "", password, "", "", &output, false, 0, connect ? 1 : 0);
    }
    // Runs the communication thread's pass (and the worker's step when set up).
    bool drive(const std::function<bool()>& cond, bool withWorker = false, int rounds = 3000)
    {
        // The condition is checked before each pass, so one that already holds costs no polling.
        // The number of rounds bounds the wait, and a missing answer ends as a failed check
        // instead of a hang.
        for (int i = 0; i < rounds && !cond(); ++i) {
            // With the worker in the loop the poll timeout is 0, so an idle socket does not hold
            // up the worker's step.
            client.sockets().setPollTimeout(withWorker ? 0 : 5);
            client.sockets().poll(false, !withWorker);
            client.pollAll();
            if (withWorker)
                worker.step();
        }
        // Evaluates the condition once more after it has succeeded, so a condition with side
        // effects must give the same answer twice. Closing a session qualifies, because closing a
        // handle that is already gone also returns true.
        return cond();
    }

    ZentrixControlPeer control;
    // Declared before the client, which keeps a pointer to it, so the client is destroyed while
    // the worker still exists.
    CZentrixSessionWorker worker;
    CZentrixClient client{&worker};
    CPictureOutput output;
};

TEST_F(ClientTest, HandlesStartAt100AndAreNeverReused)
{
    EXPECT_EQ(openSession(false), 100);
    // The control connection speaks in lines, so a line break in the password would put exit on a
    // line of its own. The open is refused, and the next good one gets 101, which shows that no
    // number was used up.
    EXPECT_EQ(openSession(false, "pw\nexit"), -1) << "a failed open draws no handle";
    EXPECT_EQ(openSession(false), 101);
    EXPECT_TRUE(client.close(100));
    EXPECT_EQ(client.state(100), kZxClosed);
    // Handle 100 is free by now, but the counter moves on to 102. An old handle therefore cannot
    // come to mean a newer session.
    EXPECT_EQ(openSession(false), 102);
    EXPECT_EQ(client.state(101), kZxClosed) << "opened without connecting";
}

TEST_F(ClientTest, UnknownHandleValues)
{
    // Handles start at 100 and this client has opened none, so 777 is unknown to it.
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
    // Both values were 0 before the call, so the -1 shows that they are written even though the
    // call returns false.
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(maxPos, -1);
    EXPECT_FALSE(client.setPictureLevels(h, 1, 2, 3));
    EXPECT_EQ(client.panel(h), 4);
    EXPECT_EQ(client.splitCameras(h), -1);
    EXPECT_EQ(client.splitConfig(h), "");
    EXPECT_FALSE(client.openTrack(h, 1));
    EXPECT_FALSE(client.searchTime(h, 1));
}

TEST_F(ClientTest, PictureLevelsWithoutStreamingOverlayAndPostProcessingNot)
{
    // Opened without connecting, so the session is not streaming. That state separates the calls
    // that are dropped from the picture levels, which are still queued.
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
    // The commands are carried out here on the test's thread, so the worker's values can be read
    // straight afterwards.
    worker.drainCommands();
    EXPECT_EQ(worker.brightness(), 130);
    EXPECT_EQ(worker.colour(), 110);
    // Repeats the same three levels after the queue was emptied, so anything pending now could
    // only come from this call.
    EXPECT_TRUE(client.setPictureLevels(h, 130, 120, 110));
    EXPECT_FALSE(worker.commandsPending()) << "unchanged levels post nothing";
}

class ClientBurstTest : public ClientTest {
protected:
    ZentrixControlPeer::Options controlOptions() override
    {
        ZentrixControlPeer::Options o;
        o.version = -1; // the test sends the burst itself
        return o;
    }
};

// A server answers "VERSION" with its version, an unasked "MPEG4 OK" and
// "REJECT" in one burst; the rejected session is closed at once, as the
// split does, before the worker runs. No record may reach the worker that
// names the freed session (under ASan a write through it is reported).
TEST_F(ClientBurstTest, UnaskedMpeg4OkBeforeARejectLeavesNoRecordOfTheClosedSession)
{
    const char* const bursts[] = {"VERSION 9\nMPEG4 OK\nREJECT busy\n", "VERSION 9\nMPEG4 SLAVE OK\nREJECT busy\n"};
    for (const char* burst : bursts) {
        SCOPED_TRACE(burst);
        // The peer keeps its lines over both passes, so they are counted from here. The first pass
        // adds VERSION and exit, and the second starts at 2.
        const size_t before = control.lines().size();
        const int32_t h = openSession(true);
        ASSERT_GE(h, 100);
        // The burst may be sent only when the client's question has arrived, since it is meant as
        // the answer to it.
        ASSERT_TRUE(drive([&] { return control.lines().size() > before; }));
        EXPECT_EQ(control.lines().back(), "VERSION");
        ASSERT_TRUE(control.sendRaw(burst));
        ASSERT_TRUE(drive([&] { return client.state(h) == kZxRejected; }));
        EXPECT_FALSE(client.mpeg4(h));
        EXPECT_FALSE(worker.commandsPending()) << "an unasked MPEG4 OK queued a record";
        EXPECT_TRUE(client.close(h));
        // Runs the worker after the session was closed, the moment at which a leftover record
        // would lead it to a session that no longer exists.
        worker.drainCommands();
        EXPECT_EQ(client.state(h), kZxClosed);
        // Two more lines than before: the client's VERSION and the exit from closing.
        ASSERT_TRUE(control.waitForLines(before + 2));
        EXPECT_EQ(control.lines().back(), "exit");
    }
}

class ClientSessionTest : public ClientTest {
protected:
    ZentrixControlPeer::Options controlOptions() override
    {
        ZentrixControlPeer::Options o;
        // This peer grants MPEG-4 after the login, where the client has asked for it, so the
        // session goes on to stream.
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
    // The pictures come over a second connection, to the stream peer, which the worker makes; the
    // control port from the fixture does not cover it.
    worker.setStreamPort(streamPeer.port());
    worker.setMailboxName("ZentrixGSM-clienttest");
    ASSERT_TRUE(worker.setUp());

    const int32_t h = openSession(true);
    ASSERT_EQ(h, 100);
    client.bindIndex(h, 2);
    EXPECT_EQ(client.sessionHandle(h), 2);
    // The control connection gets ready without the worker. From startStream on the worker has to
    // be stepped too, or the stream would not progress.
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

    // A track: the seek waits for the server's "VERSION" echo, the pitch
    // for its "PITCH" echo; the newest held value goes out with the echo.
    ASSERT_TRUE(client.openTrack(h, 5));
    ASSERT_TRUE(control.sendLine("POS 1 400 0"));
    int32_t pos = 0, maxPos = 0;
    ASSERT_TRUE(drive([&] { return client.trackPosition(h, pos, maxPos) && maxPos == 400; }, true));
    // Only 100 goes out at once. 150 and 200 arrive while its echo is outstanding, and the later
    // one replaces the earlier, so the expected list holds setpos 100 and setpos 200 but no 150.
    client.setPosition(h, 100);
    client.setPosition(h, 150);
    client.setPosition(h, 200);
    // Valid only while the session exists, so it is not used after the close below.
    CZentrixControlSocket& c = *client.findSession(h)->control;
    // A seek mark of 0 means that no seek is waiting for its echo. The position is checked as
    // well, because the mark alone could not tell 100 from 200.
    ASSERT_TRUE(drive([&] { return c.seekMark() == 0 && c.position() == 200; }, true));
    client.setPitch(h, 50);
    client.setPitch(h, 60);
    // Still 50, since 60 is held back until the server has echoed the first value.
    EXPECT_EQ(c.pitch(), 50);
    ASSERT_TRUE(control.sendLine("PITCH 50"));
    ASSERT_TRUE(drive([&] { return c.pitch() == 60; }, true));
    // The peer's thread has read the last line.
    bool heard = false;
    // Goes through the lines one at a time and asks the peer to wait for the next. It ends at the
    // wanted line or when no further line arrives.
    for (size_t n = 1; !heard && control.waitForLines(n); ++n)
        heard = control.lines()[n - 1] == "PLAYER pitch 60";
    ASSERT_TRUE(heard);
    const auto sent = control.lines();
    const std::vector<std::string> expected = {"PLAYER trackid 5", "PLAYER setpos 100", "VERSION",
                                               "PLAYER setpos 200", "VERSION", "PLAYER pitch 50",
                                               "PLAYER pitch 60"};
    std::vector<std::string> playback;
    // Keeps only the playback commands and the VERSION lines that follow the seeks, so other
    // traffic on the connection does not disturb the comparison of the order.
    for (const std::string& l : sent)
        if (l.rfind("PLAYER", 0) == 0 || l == "VERSION")
            playback.push_back(l);
    // The first VERSION belongs to the connection's opening, not to a seek.
    playback.erase(playback.begin()); // the first "VERSION"
    EXPECT_EQ(playback, expected);

    // The stream ends: the session state is 9 from then on.
    streamPeer.closeClient();
    ASSERT_TRUE(drive([&] { return client.state(h) == kZxLoggedOut; }, true));
    EXPECT_EQ(client.state(h), kZxLoggedOut);

    // Close: false until the worker deleted the connection.
    EXPECT_FALSE(client.close(h));
    // Asked again before the worker has run: the answer stays false, and repeating the request
    // does no harm to the pending close.
    EXPECT_FALSE(client.close(h));
    worker.step();
    worker.step();
    // From here closing reports true, and drive() asks once more on the removed handle, which is
    // also true.
    ASSERT_TRUE(drive([&] { return client.close(h); }, true));
    EXPECT_EQ(client.state(h), 4) << "removed";
    ASSERT_TRUE(control.waitForLines(lines.size() + 1));
    EXPECT_EQ(control.lines().back(), "exit");
    streamPeer.stop();
}

// The control-connection commands through the client, for a server of
// version 4 (no split view, no track without a track list) and of version 9.
class ClientCommandsTest : public ClientTest, public ::testing::WithParamInterface<int> {
protected:
    // The server's version is the test parameter, so the same test body runs once for each version
    // in the list at the end of the file.
    ZentrixControlPeer::Options controlOptions() override
    {
        ZentrixControlPeer::Options o;
        o.version = GetParam();
        return o;
    }
    // The lines the peer received for `action`, between two markers.
    std::vector<std::string> sentBy(int32_t h, const std::function<void()>& action)
    {
        // The markers travel over the session's own control connection, so they keep their order
        // relative to the lines the action sends.
        CZentrixControlSocket& c = *client.findSession(h)->control;
        // Each marker has a new number, so a search cannot stop at one from an earlier call.
        const std::string first = "MARK " + std::to_string(++m_marks);
        c.sendLine(first);
        const size_t from = waitFor(first);
        action();
        const std::string second = "MARK " + std::to_string(++m_marks);
        c.sendLine(second);
        const size_t to = waitFor(second);
        // Returns a line that no test expects, so a lost marker is not mistaken for an action that
        // sent nothing.
        if (from == std::string::npos || to == std::string::npos)
            return {"no marker"};
        const auto all = control.lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(from) + 1, all.begin() + static_cast<long>(to));
    }
    size_t waitFor(const std::string& line)
    {
        // After a fruitless search it waits for one line more than it has seen. When no further
        // line comes, the wait fails and the loop ends.
        for (size_t n = 1; control.waitForLines(n);) {
            const auto all = control.lines();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i] == line)
                    return i;
            n = all.size() + 1;
        }
        return std::string::npos;
    }
    int m_marks = 0;
};

TEST_P(ClientCommandsTest, ReachTheControlConnection)
{
    const int version = GetParam();
    // A still clock: no keep-alive lines between the markers.
    client.setClock([] { return int64_t{1000000}; });
    const int32_t h = openSession(true);
    ASSERT_TRUE(drive([&] { return client.state(h) == kZxReady; }));
    client.startStream(h);
    ASSERT_TRUE(drive([&] { return client.state(h) == kZxLoggedIn; }));
    // In the expected text each unused field of the 2x2 view is the byte 0x92. Two cameras leave
    // two such fields.
    const std::string free2(2, '\x92');

    const auto split = sentBy(h, [&] { client.setSplitLayout(h, 2, false, 0x3, nullptr); });
    const auto update = sentBy(h, [&] { client.setSplitCameras(h, 0x5); });
    if (version >= 5) {
        EXPECT_EQ(split, (std::vector<std::string>{"splitter 2x2 config:12" + free2}));
        // The camera mask is read bit by bit: 0x3 has bits 0 and 1 and gives cameras 1 and 2,
        // while 0x5 has bits 0 and 2 and gives 1 and 3.
        EXPECT_EQ(update, (std::vector<std::string>{"splitter 2x2 config:13" + free2}));
        EXPECT_EQ(client.splitCameras(h), 0x5);
        EXPECT_EQ(client.splitConfig(h), "13" + free2);
    } else {
        // Without split view support nothing is sent at all, and the camera mask reads -1, as for
        // an unknown handle.
        EXPECT_TRUE(split.empty());
        EXPECT_TRUE(update.empty());
        EXPECT_EQ(client.splitCameras(h), -1);
    }
    client.setConnectionName(h, "Halle Nord");
    EXPECT_EQ(client.findSession(h)->control->recorderName(), "Halle Nord");
    // Number 0 goes out as 1, and the bytes follow as lower-case hex pairs, so 0x01 and 0xA2
    // become 01a2.
    EXPECT_EQ(sentBy(h, [&] { client.sendTransparentData(h, 0, {0x01, 0xA2}); }),
              (std::vector<std::string>{"TX 1 01a2"}));

    // The version 4 run ends here; the track, key and mirror checks below are for the newer
    // server.
    if (version < 6) {
        EXPECT_FALSE(client.openTrack(h, 3)) << "no track list seen";
        return;
    }
    EXPECT_EQ(sentBy(h, [&] { EXPECT_TRUE(client.openTrack(h, 3)); }),
              (std::vector<std::string>{"PLAYER trackid 3"}));
    // The interface's key codes.
    const char* const keys[] = {"stop", "first", "fpr", "pr", "sr", "sf", "pf", "fpf", "last"};
    for (int code = 0; code <= 8; ++code) {
        const auto lines = sentBy(h, [&] { client.key(h, code); });
        ASSERT_FALSE(lines.empty()) << code;
        // Only the first line is compared, so a key may send more after it. Code 2, for example,
        // has to begin with the key name fpr.
        EXPECT_EQ(lines[0], std::string("PLAYER key ") + keys[code]);
    }
    // Codes run from 0 to 8; 9 lies just past the end and sends nothing.
    EXPECT_TRUE(sentBy(h, [&] { client.key(h, 9); }).empty());

    // Key frames while mirroring at a high rate: gop size, then its end.
    client.streamSettings(h)->setBitrate(256);
    client.setFrameRate(h, 10);
    client.startMirror(h, "/nonexistent/zentrix-mirror");
    // The first notice sends the gop size followed by an empty line, and the second sets the size
    // back to 0. Once the mirror has stopped, the same notice sends nothing.
    EXPECT_EQ(sentBy(h, [&] { client.mirrorNotice(h, 0); }), (std::vector<std::string>{"encoder gopsize 5", ""}));
    EXPECT_EQ(sentBy(h, [&] { client.mirrorNotice(h, 1); }), (std::vector<std::string>{"encoder gopsize 0"}));
    client.stopMirror(h);
    EXPECT_EQ(sentBy(h, [&] { client.mirrorNotice(h, 0); }), std::vector<std::string>{})
        << "no key frames without a mirror";
    EXPECT_EQ(sentBy(h, [&] { client.keyClose(h); }), (std::vector<std::string>{"PLAYER key close"}));
}

// Servers below version 3: H.261 pictures as datagrams from the server's
// address, routed by the sender's dotted address to the session's codec.
class ClientH261Test : public ClientTest {
protected:
    ZentrixControlPeer::Options controlOptions() override
    {
        ZentrixControlPeer::Options o;
        o.version = 2;
        return o;
    }
    // The base set-up comes first because it starts the peer and gives the client its control
    // port.
    void SetUp() override
    {
        ClientTest::SetUp();
        // A still clock: no keep-alive lines between the ones the test awaits.
        client.setClock([] { return int64_t{1000000}; });
        // Port 0 lets the system pick a free one, so test runs do not compete for a fixed port.
        // The number actually bound is read later from receiverPort().
        client.setReceivePort(0);
        ASSERT_GT(client.bindReceiver(), 0);
    }
    // Datagrams of ffmpeg's RTP packets of three CIF pictures.
    std::vector<std::vector<uint8_t>> datagrams()
    {
        const oxtest::H261Stream s = oxtest::makeH261Stream(dir.path().string(), 352, 288, 8, 3);
        // EXPECT is used here and in the login helper because the fatal ASSERT macros work only in
        // functions that return nothing.
        EXPECT_EQ(s.yuv.size(), 3u);
        const std::string file = dir.file("zentrix.h261");
        oxtest::writeFile(file, s.es);
        return oxtest::ffmpegRtpPackets(file, 1024);
    }
    // The host is a parameter because routing compares it as text with the sender's address; the
    // two tests below differ in just that.
    int32_t loggedInSession(const std::string& host)
    {
        const int32_t h = client.open(host, "Alt", "", "pw", "", "", &output, false, 0, 1);
        EXPECT_GE(h, 100);
        EXPECT_TRUE(drive([&] { return client.state(h) == kZxReady; }));
        client.startStream(h);
        EXPECT_TRUE(drive([&] { return client.state(h) == kZxLoggedIn; }));
        return h;
    }

    oxtest::TempDir dir;
};

TEST_F(ClientH261Test, DatagramsOfTheServerShowItsPicture)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const int32_t h = loggedInSession("127.0.0.1");
    // No stream connection is made for this old server. The session has an H.261 codec instead,
    // fed by the datagrams.
    EXPECT_FALSE(client.findSession(h)->streaming);
    ASSERT_NE(client.findSession(h)->h261, nullptr);
    const auto packets = datagrams();
    ASSERT_GT(packets.size(), 3u);
    for (const auto& p : packets)
        ASSERT_LE(p.size(), 1024u);
    // The same datagrams straight into a codec of our own.
    CH261Codec reference;
    // Stores and processes packet by packet, giving a reference that does not depend on the
    // client's routing.
    for (const auto& p : packets) {
        reference.StorePacket(p.data(), static_cast<int>(p.size()));
        reference.Process();
    }
    ASSERT_TRUE(reference.PictureReady());

    ASSERT_TRUE(ZentrixServerPeer::sendDatagrams(static_cast<uint16_t>(client.receiverPort()), packets));
    const int count = static_cast<int>(packets.size());
    // Waits until all datagrams have been routed, since a missing one could leave the picture
    // different from the reference.
    ASSERT_TRUE(drive([&] { return client.datagramsRouted() == count; })) << client.datagramsRouted();
    EXPECT_EQ(client.datagramsDropped(), 0);
    int32_t w = 0, ht = 0;
    std::vector<uint8_t> pixels;
    // Counted before the picture is taken, because taking the first one makes the client send its
    // settings. The line at this index is then the first of them.
    const size_t before = control.lines().size();
    ASSERT_TRUE(client.takePicture(h, w, ht, pixels));
    EXPECT_EQ(w, 352);
    EXPECT_EQ(ht, 288);
    // Four bytes a pixel: 352 * 288 * 4 = 405504.
    ASSERT_EQ(pixels.size(), size_t(352) * 288 * 4);
    EXPECT_EQ(std::memcmp(pixels.data(), reference.Picture(), pixels.size()), 0);
    EXPECT_FALSE(client.takePicture(h, w, ht, pixels)) << "no newer picture";
    EXPECT_TRUE(client.findSession(h)->h261Started);
    // The first picture pushed the settings.
    ASSERT_TRUE(control.waitForLines(before + 1));
    EXPECT_EQ(control.lines()[before], "grabber bps 0");

    EXPECT_TRUE(client.close(h)) << "no stream connection to wait for";
    EXPECT_EQ(client.state(h), 4);
}

TEST_F(ClientH261Test, HostGivenAsANameNeverMatchesTheSender)
{
    if (!oxtest::haveProgram("ffmpeg"))
        OXTEST_MISSING() << "ffmpeg is not available";
    const int32_t h = loggedInSession("localhost");
    ASSERT_NE(client.findSession(h)->h261, nullptr);
    const auto packets = datagrams();
    ASSERT_FALSE(packets.empty());
    ASSERT_TRUE(ZentrixServerPeer::sendDatagrams(static_cast<uint16_t>(client.receiverPort()), packets));
    const int count = static_cast<int>(packets.size());
    // The datagrams do arrive, and the drop count proves it; the missing picture is therefore due
    // to routing and not to lost packets.
    ASSERT_TRUE(drive([&] { return client.datagramsDropped() == count; })) << client.datagramsDropped();
    EXPECT_EQ(client.datagramsRouted(), 0);
    int32_t w = 0, ht = 0;
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(client.takePicture(h, w, ht, pixels));
}

TEST(ZentrixDatagramPeer, RefusesDatagramsOverTheReceiversBuffer)
{
    // One byte over the limit of 1024 that the packets above keep to.
    EXPECT_FALSE(ZentrixServerPeer::sendDatagrams(9, {std::vector<uint8_t>(1025)}));
}

// Version 4 lies below both limits in the test, 5 for the split view and 6 for the track part, and
// version 9 lies above both.
INSTANTIATE_TEST_SUITE_P(Versions, ClientCommandsTest, ::testing::Values(4, 9));

} // namespace

}  // namespace client_test
