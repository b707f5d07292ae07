// The live-camera, split-view and playback commands of the Zentrix control
// connection: the lines the control side of the server peer receives, the
// deferral of seek, pitch and fast step until the server's echo, the split
// configuration text and the "split" reply.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ControlSocketFixture.h"
#include "core/services/EventLogHook.h"
#include "core/data/TimeStamp.h"

namespace playback_commands_test {

using namespace ox;
using oxpeer::ZentrixControlPeer;

namespace {

// Split text mark for a position left free. It is a string of its own because a hex escape in a
// literal swallows the hex digits after it: "1\x922" would not end up as three characters.
const std::string kFree(1, '\x92');
// Split text mark for an "any camera" position. The placement cases show that it is used up only
// after the free ones.
const std::string kAny(1, '\x93');

// Adds to the socket fixture a captured event log and two helpers. The steps of a test share one
// connection, so each step starts from the layout, track and masks the earlier ones left behind,
// and reordering them changes the expected lines.
class PlaybackCommandsTest : public oxtest::ControlSocketTest {
protected:
    void SetUp() override
    {
        // Entries are stored as "kind:text", which is why the expectations start with "INF:".
        setEventLogWriter([this](const char* kind, const char* text) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            log.push_back(std::string(kind) + ":" + text);
        });
    }
    void TearDown() override
    {
        // The writer captures this, so it has to be replaced before the fixture goes away; a later
        // log call would otherwise write into a destroyed vector.
        setEventLogWriter({});
        oxtest::ControlSocketTest::TearDown();
    }
    // One step: what it returns and the lines the peer received for it.
    void step(const char* what, const std::function<bool()>& action, bool result, std::vector<std::string> lines)
    {
        SCOPED_TRACE(what);
        // Starts as the opposite of the expected result, so an action that never runs fails the
        // last check.
        bool got = !result;
        sentBy([] {}); // lines of earlier calls have arrived
        // The whole list is compared, so an extra line fails the step just as a missing one does.
        // An empty list asserts that nothing was sent.
        EXPECT_EQ(sentBy([&] { got = action(); }), lines);
        EXPECT_EQ(got, result);
    }
    // The text of the last command 9 the session posted, and clears it.
    std::string takeSplitText()
    {
        // The text is read first, then overwritten with "-" and the queue drained. A later "-"
        // therefore means that no new command 9 wrote a text since this call.
        std::string t = session.command.text;
        session.command.text = "-";
        worker.drainCommands();
        return t;
    }

    // Guards log, both in the writer and where a test reads the entries.
    std::mutex m_logMutex;
    std::vector<std::string> log;
};

TEST_F(PlaybackCommandsTest, LiveCameraAndSplitLayoutLines)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    reply("CAM avail 0000015\n");
    // Camera indices count from 0 in the calls and from 1 on the line, so index 2 becomes "camera
    // 3".
    step("camera 2", [&] { return c.selectLiveCamera(2, false); }, true, {"PLAYER camera 3"});
    EXPECT_EQ(takeSplitText(), "P");
    EXPECT_EQ(c.splitPositions(), 1);
    // Choosing the current camera again succeeds without a line; only the second argument makes it
    // send again.
    step("the same camera", [&] { return c.selectLiveCamera(2, false); }, true, {});
    step("the same camera, forced", [&] { return c.selectLiveCamera(2, true); }, true, {"PLAYER camera 3"});
    step("automatic", [&] { return c.selectLiveCamera(-1, false); }, true, {"PLAYER automatic"});
    // Indices 24 and -2 are refused without a line, while -1 is the automatic selection.
    step("camera 24", [&] { return c.selectLiveCamera(24, false); }, false, {});
    step("camera -2", [&] { return c.selectLiveCamera(-2, false); }, false, {});
    takeSplitText();
    // A mask of -1 means that no cameras are given: the line carries the grid alone and no text is
    // posted.
    step("2x2 without cameras", [&] { return c.setSplitLayout(2, false, -1, nullptr); }, true, {"splitter 2x2"});
    EXPECT_EQ(c.splitPositions(), 4);
    EXPECT_EQ(takeSplitText(), "-") << "no command 9 without a mask";
    // Unlike selectLiveCamera, an unchanged layout returns false, so the result tells whether
    // anything was sent.
    step("2x2 unchanged", [&] { return c.setSplitLayout(2, false, -1, nullptr); }, false, {});
    // 0x3F names cameras 0 to 5, but a 2x2 has four positions. The four lowest are placed as
    // "1234", and the stored mask shrinks to 0xF. Passing 0xF next is therefore no change.
    step("2x2, six cameras", [&] { return c.setSplitLayout(2, false, 0x3F, nullptr); }, true,
         {"splitter 2x2 config:1234"});
    EXPECT_EQ(c.splitMask(), 0xF) << "the four lowest cameras";
    EXPECT_EQ(takeSplitText(), "1234");
    step("2x2 with the mask it placed", [&] { return c.setSplitLayout(2, false, 0xF, nullptr); }, false, {});
    // A camera's character is '1' plus its index, so "9:;<" stands for cameras 8 to 11. A
    // requested text of the right length is sent as it is, although the mask 0x3 names other
    // cameras.
    step("2x2, requested text of four", [&] { return c.setSplitLayout(2, false, 0x3, "9:;<"); }, true,
         {"splitter 2x2 config:9:;<"});
    step("2x2 hires", [&] { return c.setSplitLayout(6, false, -1, nullptr); }, true, {"splitter 2x2 hires"});
    // 0x5 has bits 0 and 2 set, giving '1' and '3'; the other seven of the nine positions are
    // filled with the free mark.
    step("3x3, two cameras", [&] { return c.setSplitLayout(3, false, 0x5, nullptr); }, true,
         {"splitter 3x3 config:13" + kFree + kFree + kFree + kFree + kFree + kFree + kFree});
    EXPECT_EQ(takeSplitText(), "13" + std::string(7, '\x92'));
    step("4x4 hires", [&] { return c.setSplitLayout(8, false, -1, nullptr); }, true, {"splitter 4x4 hires"});
    step("5x5", [&] { return c.setSplitLayout(5, false, -1, nullptr); }, true, {"splitter 5x5"});
    // Mode 10 has no grid name, so the line ends after the blank and the position count stays at
    // the 25 of the 5x5 before it.
    step("view mode 10", [&] { return c.setSplitLayout(10, false, -1, nullptr); }, true, {"splitter "});
    EXPECT_EQ(c.splitPositions(), 25) << "kept";
    // A single view gets no config part even with a mask; the posted text is "P", as for a live
    // camera.
    step("1x1, one camera", [&] { return c.setSplitLayout(1, false, 0x2, nullptr); }, true, {"splitter 1x1"});
    EXPECT_EQ(takeSplitText(), "P");
    // The automatic selection is sent, so the refused indices 24 and -2 did not replace it.
    step("view mode 0 selects the live camera again", [&] { return c.setSplitLayout(0, false, -1, nullptr); },
         true, {"PLAYER automatic"});

    // A KestMk2 server: no " hires" in the grid text, the resolution modes
    // add their suffix instead.
    reply("KestMk2\n");
    step("KestMk2 3x3", [&] { return c.setSplitLayout(7, false, -1, nullptr); }, true, {"splitter 3x3"});
    step("split resolution mode 1", [&] { return c.setAltResolutionMode(1); }, true, {"grabber resmode 1"});
    // The " hires" here comes from the split resolution mode set just before, not from view mode
    // 8.
    step("KestMk2 4x4", [&] { return c.setSplitLayout(8, false, -1, nullptr); }, true, {"splitter 4x4 hires"});
    // The mode is only stored while a split is shown. It takes effect with the 1x1 that follows,
    // which sends " lowres".
    step("resolution mode 2 in a split", [&] { return c.setResolutionMode(2); }, true, {});
    step("KestMk2 1x1", [&] { return c.setSplitLayout(1, false, -1, nullptr); }, true, {"splitter 1x1 lowres"});
}

TEST_F(PlaybackCommandsTest, LiveCameraEventLogEntryNamesCameraAndRecorder)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    reply("CAM avail 0000003\n");
    // The log entry uses the index counted from 0, so it says "Kamera 1" where the line says
    // "camera 2". Without a recorder name it prints "xxx".
    step("camera 1 without a list", [&] { return c.selectLiveCamera(1, false); }, true, {"PLAYER camera 2"});
    reply("CNAME {7} {Tor}\n");
    {
        // The client keeps its own copy of the recorder name.
        std::string name = "Halle Nord";
        c.setRecorderName(name);
        // Overwriting with the same length can reuse the string's buffer, so a socket that kept
        // just a pointer would log '#' characters.
        name.assign(name.size(), '#');
    }
    step("camera 0 with a list entry", [&] { return c.selectLiveCamera(0, false); }, true, {"PLAYER camera 1"});
    std::lock_guard<std::mutex> lock(m_logMutex);
    EXPECT_EQ(log, (std::vector<std::string>{"INF:Live Kamera 1 von Rekorder <xxx> aufgeschaltet",
                                             "INF:Live Kamera <Tor> (ID=0) von Rekorder <Halle Nord> aufgeschaltet"}));
}

// A camera that is in range but not available is refused without a line or a log entry, yet it
// becomes the remembered selection.
TEST_F(PlaybackCommandsTest, RefusedLiveCameraIsStillTheOneKeepAliveResends)
{
    ZentrixControlPeer::Options options;
    options.version = 5;
    logIn(options);
    CZentrixControlSocket& c = *socket;
    reply("CAM avail 0000001\n");
    step("camera 3 not available on version 5", [&] { return c.selectLiveCamera(3, false); }, false, {});
    EXPECT_EQ(c.liveCamera(), 3);
    EXPECT_TRUE(log.empty());
    // Moves the fixture's clock just over three seconds ahead, so that keepAlive sends the
    // selection again. Only its last line is compared, so other lines may precede it.
    nowMs += 3001;
    const auto lines = sentBy([&] { c.keepAlive(); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "PLAYER camera 4");
}

TEST_F(PlaybackCommandsTest, GopSizesWhileMirroring)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    reply("CAM avail 0000255\n");
    ASSERT_TRUE(c.setFrameRate(12));
    // Without the high mirror rate a key frame request is a single random access command and does
    // not switch the GOP size mode on.
    step("low rate asks for random access", [&] { return c.requestKeyFrames(); }, true, {"encoder randomaccess"});
    EXPECT_FALSE(c.gopSizeMode());
    session.mirrorHighRate = 1;
    // With one position the GOP size equals the frame rate set above, 12. It then falls as
    // positions are added: 4, 2 and 1 for 4, 9 and 16. While the mode is on, layout changes send
    // the new size by themselves.
    step("high rate, one position: the frame rate", [&] { return c.requestKeyFrames(); }, true,
         {"encoder gopsize 12", ""});
    EXPECT_TRUE(c.gopSizeMode());
    step("4 positions", [&] { return c.setSplitLayout(2, false, -1, nullptr); }, true,
         {"splitter 2x2", "encoder gopsize 4", ""});
    step("9 positions", [&] { return c.setSplitLayout(3, false, -1, nullptr); }, true,
         {"splitter 3x3", "encoder gopsize 2", ""});
    step("16 positions", [&] { return c.setSplitLayout(4, false, -1, nullptr); }, true,
         {"splitter 4x4", "encoder gopsize 1", ""});
    // Going back to one position restores size 12. Here the encoder line comes before the player
    // line, whereas a layout change sends its splitter line first.
    step("live camera", [&] { return c.selectLiveCamera(5, false); }, true,
         {"encoder gopsize 12", "", "PLAYER camera 6"});
    ASSERT_TRUE(c.openTrack(3));
    // With a track open, a mask of -1 still produces a config text, filled from the playback
    // cameras, and the line ends in " play". The size is 5 here, not the 4 of a live 2x2.
    step("a track on 2x2", [&] { return c.setSplitLayout(2, false, -1, nullptr); }, true,
         {"splitter 2x2 config:1234 play", "encoder gopsize 5", ""});
    // Size 0 ends the mode. A second call finds it off, sends nothing and still succeeds.
    step("end of key frames", [&] { return c.endKeyFrames(); }, true, {"encoder gopsize 0"});
    EXPECT_FALSE(c.gopSizeMode());
    step("again: nothing", [&] { return c.endKeyFrames(); }, true, {});
}

TEST_F(PlaybackCommandsTest, TrackKeysAndPlayerLines)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    step("no track: keys refused", [&] { return c.key(CZentrixControlSocket::kPlayForward); }, false, {});
    // The force argument sends the key even though no track is open.
    step("stop forced without a track", [&] { return c.key(CZentrixControlSocket::kStop, true); }, true,
         {"PLAYER key stop", "PLAYER getpos"});
    // The smaller limit set here does not hold for playback: opening the first track sends maxres
    // 720x576 ahead of the track id.
    ASSERT_TRUE(c.setMaxResolution(352, 288));
    step("open track 7", [&] { return c.openTrack(7); }, true, {"grabber maxres 720x576", "PLAYER trackid 7"});
    EXPECT_EQ(takeSplitText(), "P");
    step("the same track again", [&] { return c.openTrack(7); }, true, {});
    EXPECT_EQ(takeSplitText(), "-");
    ASSERT_TRUE(c.setSplitLayout(2, false, -1, nullptr));
    takeSplitText();
    // Changing the track drops the 2x2 back to view mode 0 and posts "P", so a split has to be set
    // again for the new track.
    step("another track stops the view", [&] { return c.openTrack(8); }, true, {"PLAYER trackid 8"});
    EXPECT_EQ(c.viewMode(), 0);
    EXPECT_EQ(takeSplitText(), "P");
    step("track -1", [&] { return c.openTrack(-1); }, false, {});

    using K = CZentrixControlSocket::Key;
    struct KeyCase {
        K key;
        std::vector<std::string> lines;
        int32_t polling;
    };
    // Each key with its lines and the polling mode it leaves: 2 to 5 for the four playing keys, 1
    // for single steps, and 0 for first, last and stop, which ask for the position once with
    // getpos.
    const KeyCase keys[] = {
        {K::kPlayForward, {"PLAYER key pf"}, 2},
        {K::kPlayReverse, {"PLAYER key pr"}, 3},
        {K::kFastForward, {"PLAYER key fpf"}, 4},
        {K::kFastReverse, {"PLAYER key fpr"}, 5},
        {K::kStepForward, {"PLAYER key sf"}, 1},
        {K::kStepReverse, {"PLAYER key sr"}, 1},
        {K::kFirst, {"PLAYER key first", "PLAYER getpos"}, 0},
        {K::kLast, {"PLAYER key last", "PLAYER getpos"}, 0},
        {K::kStop, {"PLAYER key stop", "PLAYER getpos"}, 0},
    };
    for (const KeyCase& k : keys) {
        // 7 is a value that no key sets, so the check below proves that the key itself changed the
        // mode.
        c.setPollingMode(7);
        step(k.lines[0].c_str(), [&] { return c.key(k.key); }, true, k.lines);
        EXPECT_EQ(c.pollingMode(), k.polling) << k.lines[0];
    }

    // Time search in local time.
    const char* oldTz = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned; from here on oldTz only
    // tells whether the variable was set.
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take over the changed TZ; the same call is needed after restoring it.
    tzset();
    CTimeStamp t;
    // The time is given in UTC. Berlin is two hours ahead in July, so 10:20:30 is sent as 12 20
    // 30, followed by milliseconds, day, month and year.
    ASSERT_TRUE(t.setDate(15, 7, 2024, 10, 20, 30, 456, true));
    step("search", [&] { return c.searchTime(t.toUs()); }, true,
         {"PLAYER search 12 20 30 456 15 07 2024", "PLAYER getpos"});
    EXPECT_EQ(c.pollingMode(), 1);
    // Puts the process environment back for later tests; a variable that was not set before is
    // removed, not left empty.
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // Bits 24 to 26 of 0x7000006 are cut off, which leaves 0x6. Version 9 stores the mask without
    // a line, whereas version 5 sends "cmask" when it changes.
    step("camera mask, version 9", [&] { return c.setCameraMask(0x7000006); }, true, {});
    EXPECT_EQ(c.playbackMask(), 0x6) << "cut to 24 bits";
    session.serverVersion = 5;
    step("camera mask, version 5", [&] { return c.setCameraMask(0x5); }, true, {"PLAYER cmask 5"});
    step("the same mask", [&] { return c.setCameraMask(0x5); }, true, {});
    session.serverVersion = 9;

    const uint8_t data[] = {0x00, 0xAB, 0x10, 0xFF};
    // The port is sent counted from 1 and every byte as two lower-case hex digits. The length
    // argument decides how much is sent: with 1, only the first byte follows.
    step("TX port 1", [&] { return c.sendTransparentData(1, data, 4); }, true, {"TX 2 00ab10ff"});
    step("TX port 255", [&] { return c.sendTransparentData(255, data, 1); }, true, {"TX 256 00"});

    // Closing resets the track id to -1, the value for no track, so a second close is refused.
    step("close", [&] { return c.keyClose(); }, true, {"PLAYER key close"});
    EXPECT_EQ(c.trackId(), -1);
    step("close without a track", [&] { return c.keyClose(); }, false, {});
}

TEST_F(PlaybackCommandsTest, OpeningATrackNeedsVersion6OrATrackList)
{
    ZentrixControlPeer::Options options;
    options.version = 5;
    logIn(options);
    step("version 5, no list", [&] { return socket->openTrack(2); }, false, {});
    // One known track is enough for version 5 to accept the open. It also sends getpos, which the
    // same call on version 9 does not.
    reply("TRACK {2} {Nacht} {6}\n");
    step("version 5 with a list polls the position", [&] { return socket->openTrack(2); }, true,
         {"PLAYER trackid 2", "PLAYER getpos"});
}

TEST_F(PlaybackCommandsTest, PanelMappingOnBothServerFamilies)
{
    struct Case {
        const char* what;
        bool kest;
        bool streaming;
        int32_t panel;
        std::vector<std::string> lines;
    };
    // The rows run in order on one connection. "3 again" sends nothing because the panel is
    // unchanged, and the KestMk2 rows must stay last since no reply switches the family back.
    // Panels 0 to 2 are sent as 8, 10 and 12; panel 3 as 14, or as 30 while streaming. KestMk2
    // gets the number unchanged.
    const Case cases[] = {
        {"0 streaming", false, true, 0, {"encoder labels 0", "PLAYER panel 8"}},
        {"1 streaming", false, true, 1, {"encoder labels 0", "PLAYER panel 10"}},
        {"2 streaming", false, true, 2, {"encoder labels 0", "PLAYER panel 12"}},
        {"3 streaming", false, true, 3, {"encoder labels 1", "PLAYER panel 30"}},
        {"3 again", false, true, 3, {}},
        {"9 streaming", false, true, 9, {"PLAYER panel 0"}},
        {"1 not streaming", false, false, 1, {"PLAYER panel 10"}},
        {"3 not streaming", false, false, 3, {"PLAYER panel 14"}},
        {"KestMk2 0", true, true, 0, {"PLAYER panel 0"}},
        {"KestMk2 3", true, true, 3, {"PLAYER panel 3"}},
        {"KestMk2 17", true, true, 17, {"PLAYER panel 17"}},
    };
    logIn({});
    step("no track", [&] { return socket->setPanel(0); }, false, {});
    ASSERT_TRUE(socket->openTrack(1));
    for (const Case& k : cases) {
        session.streaming = k.streaming;
        if (k.kest)
            reply("KestMk2\n");
        step(k.what, [&] { return socket->setPanel(k.panel); }, true, k.lines);
        // The getter returns the panel as it was passed in, not the number on the line.
        EXPECT_EQ(socket->panel(), k.panel);
    }
}

TEST_F(PlaybackCommandsTest, SeeksWaitForTheServersEcho)
{
    ZentrixControlPeer::Options options;
    logIn(options);
    CZentrixControlSocket& c = *socket;
    ASSERT_TRUE(c.openTrack(4));
    // Sets the end of the track to 500, so 501 is the first position refused.
    reply("POS 1 500 0\n");
    step("beyond the end", [&] { return c.setPosition(501); }, false, {});
    // "VERSION" follows the seek as a marker: its answer shows that the server has got past the
    // setpos. Until then seekMark is 1, and it becomes 2 once a further seek is held.
    step("first seek", [&] { return c.setPosition(10); }, true, {"PLAYER setpos 10", "VERSION"});
    EXPECT_EQ(c.seekMark(), 1);
    step("second seek waits", [&] { return c.setPosition(20); }, true, {});
    step("third seek waits", [&] { return c.setPosition(30); }, true, {});
    EXPECT_EQ(c.seekMark(), 2);
    // The peer answers each "VERSION": the first echo sends the newest held
    // seek, the second ends the wait.
    const size_t before = peer.lines().size();
    // Waits for both echoes. The first sends 30 with a new marker; 20 is never sent, because the
    // third seek replaced it in the single held place.
    ASSERT_TRUE(pump([&] { return c.seekMark() == 0 && c.position() == 30; }));
    EXPECT_EQ(linesFrom(before, 2), (std::vector<std::string>{"PLAYER setpos 30", "VERSION"}));
    // The echo is an ordinary version reply, so it must not be mistaken for a new login or change
    // the session.
    EXPECT_EQ(session.serverVersion, 9) << "an echo leaves the version";
    EXPECT_EQ(session.state, kZxLoggedIn);

    // While playing, the play key follows the seek.
    ASSERT_TRUE(c.key(CZentrixControlSocket::kFastReverse));
    step("seek while playing", [&] { return c.setPosition(40); }, true,
         {"PLAYER setpos 40", "VERSION", "PLAYER key fpr"});
    ASSERT_TRUE(pump([&] { return c.seekMark() == 0; }));

    // Version 0 sends no marker and never defers.
    session.serverVersion = 0;
    // Without a marker there is no echo to wait for, so both seeks go out at once. The fast
    // reverse key is still active and follows each of them.
    step("version 0", [&] { return c.setPosition(50); }, true, {"PLAYER setpos 50", "PLAYER key fpr"});
    step("version 0 again", [&] { return c.setPosition(60); }, true, {"PLAYER setpos 60", "PLAYER key fpr"});
    EXPECT_EQ(c.seekMark(), 0);
}

TEST_F(PlaybackCommandsTest, PitchAndFastStepWaitForTheirEchoes)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    // Setting the current value succeeds before the check for a track; a different value needs
    // one.
    step("the current pitch without a track", [&] { return c.setPitch(c.pitch()); }, true, {});
    step("pitch without a track", [&] { return c.setPitch(100); }, false, {});
    ASSERT_TRUE(c.openTrack(1));
    step("pitch 1001", [&] { return c.setPitch(1001); }, false, {});
    step("pitch 100", [&] { return c.setPitch(100); }, true, {"PLAYER pitch 100"});
    step("pitch 200 held", [&] { return c.setPitch(200); }, true, {});
    step("pitch 300 held", [&] { return c.setPitch(300); }, true, {});
    // The echo of 100 releases the newest held pitch, so 300 is sent and 200 is dropped. The next
    // echo finds nothing held and ends the wait, which lets pitch 1000 go out directly.
    step("echo sends the newest", [&] { reply("PITCH 100\n"); return true; }, true, {"PLAYER pitch 300"});
    step("second echo", [&] { reply("PITCH 300\n"); return true; }, true, {});
    step("pitch 1000", [&] { return c.setPitch(1000); }, true, {"PLAYER pitch 1000"});
    ASSERT_TRUE(c.keyClose());
    step("the current pitch after the track closed", [&] { return c.setPitch(1000); }, true, {});

    ASSERT_TRUE(c.openTrack(2));
    step("fast step 0", [&] { return c.setFastStepSize(0); }, false, {});
    step("fast step 3", [&] { return c.setFastStepSize(3); }, true, {"PLAYER faststepsize 3"});
    // Fast step follows the same scheme as pitch with its own echo line; 4 is held until the echo
    // of 3 arrives.
    step("fast step 4 held", [&] { return c.setFastStepSize(4); }, true, {});
    step("echo", [&] { reply("FASTSTEPSIZE 3\n"); return true; }, true, {"PLAYER faststepsize 4"});
    step("fast step 4 again", [&] { return c.setFastStepSize(4); }, true, {});
}

// The configuration text on a socket without a connection: the lines are
// not sent, the text is built all the same.
class SplitConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State and version are set by hand in place of a login, so these tests need neither a
        // peer nor a worker.
        session.state = kZxLoggedIn;
        session.serverVersion = 9;
        session.control = std::make_unique<CZentrixControlSocket>(&session);
        c = session.control.get();
    }
    // 4, 9 or 16 split positions.
    void positions(int32_t n) { c->setSplitLayout(n == 4 ? 2 : n == 9 ? 3 : 4, true, -1, nullptr); }
    // Returns the text after the build. Without a requested text the current one is rearranged to
    // fit the mask.
    std::string build(int32_t mask, const char* requested = nullptr)
    {
        c->buildSplitConfig(mask, requested);
        return c->splitConfig();
    }

    CZentrixSession session;
    // Not owned: the session holds the socket, and SetUp refreshes this pointer whenever it
    // replaces it.
    CZentrixControlSocket* c = nullptr;
};

// Cameras already shown keep their places and those outside the mask are freed. Missing ones then
// take free positions, next the any-camera ones, and last the duplicates, searched from the end.
TEST_F(SplitConfigTest, Placements)
{
    struct Case {
        const char* what;
        std::string before; // requested first to make it the current text
        int32_t mask;
        std::string expected;
        int32_t splitMask;
    };
    // The second row has no text of its own and starts from the "1234" of the first, so the order
    // matters. In "1122" with 0x33, cameras 4 and 5 are missing: '5' replaces the last '2', then
    // '6' the second '1', giving "1625". In the row with 'A', that character is camera 16, outside
    // the mask; its place is freed and '2' goes there, ahead of the any-camera positions.
    const Case cases[] = {
        {"six cameras, the four lowest", "", 0x3F, "1234", 0xF},
        {"cameras that leave free their places, the others stay", "", 0x5, "1" + kFree + "3" + kFree, 0x5},
        {"camera 2 kept, camera 3 last", "3333", 0xC, "3334", 0xC},
        {"cameras outside the mask freed", "1256", 0xD, "134" + kFree, 0xD},
        {"free positions before any-camera ones", "1" + kAny + kAny + "A", 0x3, "1" + kAny + kAny + "2", 0x3},
        {"any-camera positions", "1" + kAny + "2" + kAny, 0xB, "142" + kAny, 0xB},
        {"characters up to '0' are free", "0" + std::string(1, ' ') + "12", 0xF, "3412", 0xF},
        {"duplicates from the end", "1111", 0x7, "1132", 0x7},
        {"duplicates below each other", "1122", 0x33, "1625", 0x33},
        {"high bytes are no duplicates: rebuilt", "\x80\x81\x80\x81", 0x1, "1" + kFree + kFree + kFree, 0x1},
        {"all placed already", "4321", 0xF, "4321", 0xF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        positions(4);
        if (!k.before.empty()) {
            // A requested text of exactly four characters is taken whatever the mask, so 0 serves
            // to install the starting text.
            ASSERT_EQ(build(0, k.before.c_str()), k.before);
        }
        EXPECT_EQ(build(k.mask), k.expected);
        EXPECT_EQ(c->splitMask(), k.splitMask);
    }
}

TEST_F(SplitConfigTest, RequestedTexts)
{
    positions(4);
    EXPECT_EQ(build(0x1, "9999"), "9999") << "exactly n characters, even outside the mask";
    // The current text is "9999" from the line above. Camera 8 is not in 0x3, so all four
    // positions are freed and refilled from the left.
    EXPECT_EQ(build(0x3, "12"), "12" + kFree + kFree) << "a shorter text is ignored, the current one used";
    EXPECT_EQ(build(0x3, "1234567890123456789012345"), "12" + kFree + kFree) << "longer than 24: rebuilt";
    positions(9);
    EXPECT_EQ(build(0x3), "12" + std::string(7, '\x92')) << "the text of 4 does not fit 9 positions";
}

TEST_F(SplitConfigTest, TextOfAnotherTrackIsRebuilt)
{
    c->openTrack(5);
    positions(4);
    ASSERT_EQ(build(0, "3333"), "3333");
    // On the same track the old text is kept: camera 2 stays in front and '4' replaces the last
    // duplicate. After the change of track the same mask gives "34" and two free positions.
    EXPECT_EQ(build(0xC), "3334");
    c->keyClose();
    c->openTrack(6);
    EXPECT_EQ(build(0xC), "34" + kFree + kFree);
}

TEST_F(SplitConfigTest, SplitReplySetsTextAndMask)
{
    struct Case {
        const char* line;
        bool track;
        std::string config;
        int32_t mask;
    };
    // With a track, "1235" gives bits 0, 1, 2 and 4, which is 0x17; live, it is cut to the
    // available cameras, 0x3. The '0' in "1023" ends the scan after camera 0, while 'Z' is only
    // skipped, so "1Z3" gives 0x5. The text itself is stored whole. The last two lines are not
    // taken and leave an empty text and -1.
    const Case cases[] = {
        {"split 4,1235", true, "1235", 0x17},
        {"split 4,1235", false, "1235", 0x3},
        {"split 4,1023", true, "1023", 0x1},
        {"split 4,1Z3", true, "1Z3", 0x5},
        {"split 9,4444", false, "", -1},
        {"split 4", false, "", -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // Builds a fresh socket for every row, so no text, mask or track of the row before can
        // pass for the result.
        SetUp();
        c->receiveBytes(reinterpret_cast<const uint8_t*>("CAM avail 0000003\n"), 18);
        if (k.track) {
            ASSERT_TRUE(c->openTrack(1));
        }
        positions(4);
        // The line and its newline arrive in separate calls, so the socket has to hold a partial
        // line until it is complete.
        c->receiveBytes(reinterpret_cast<const uint8_t*>(k.line), static_cast<int32_t>(std::strlen(k.line)));
        c->receiveBytes(reinterpret_cast<const uint8_t*>("\n"), 1);
        EXPECT_EQ(c->splitConfig(), k.config);
        EXPECT_EQ(c->splitMask(), k.mask);
    }
}

TEST_F(PlaybackCommandsTest, CameraUpdateRelaysOut)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    reply("CAM avail 0000255\n");
    step("view mode 0", [&] { return c.updateSplitCameras(0x5); }, false, {});
    ASSERT_TRUE(c.setSplitLayout(2, false, 0x3, nullptr));
    // Camera 1 is freed and camera 2 takes the first free place, so "12" becomes "13". The result
    // is true only when a new layout line was sent.
    step("other live cameras", [&] { return c.updateSplitCameras(0x5); }, true, {"splitter 2x2 config:13" + kFree + kFree});
    step("the same cameras", [&] { return c.updateSplitCameras(0x5); }, false, {});
    step("mask -1", [&] { return c.updateSplitCameras(-1); }, false, {});
    ASSERT_TRUE(c.openTrack(2));
    ASSERT_TRUE(c.setCameraMask(0x6));
    ASSERT_TRUE(c.setSplitLayout(2, false, -1, nullptr));
    EXPECT_EQ(c.splitMask(), 0x6);
    // With a track open the argument does not count: the split mask is compared with the playback
    // mask, and both are 0x6.
    step("track: masks equal", [&] { return c.updateSplitCameras(0x1); }, false, {});
    ASSERT_TRUE(c.setCameraMask(0x9));
    // The playback mask 0x9 differs from the placed 0x6, so cameras 0 and 3 replace 1 and 2; the
    // passed 0x1 has no effect.
    step("track: playback mask changed", [&] { return c.updateSplitCameras(0x1); }, true,
         {"splitter 2x2 config:14" + kFree + kFree + " play"});
}

} // namespace

}  // namespace playback_commands_test
