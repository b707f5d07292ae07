// The network stream session as a split's media source: user texts, start
// refusals, the throttle states, the server clock, the picture watchdog,
// the copy to a second split, the card's chroma order, and against the
// stream-server peer the poll reports, the restart count and every picture
// of a stream in the split as the RGB conversion of Morvik's YV12 output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../talnor/TalnorTestSupport.h"
#include "codecs/output/OutputSwitches.h"
#include "core/text/OptionParser.h"
#include "core/files/ResourceTable.h"
#include "core/data/TimeStamp.h"
#include "protocol/ValueList.h"
#include "media/NetLiveSource.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "platform/display/MemoryGraphics.h"
#include "platform/outside/cardlib/CardLib.h"
#include "render/picture/PictureOutput.h"
#include "render/picture/RenderResources.h"
#include "render/picture/FrameSlot.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureSet.h"
#include "render/picture/SurfaceCopy.h"
#include "talnor/Talnor.h"

namespace net_stream_session_test {

namespace {

using talnortest::pictureStream;
using talnortest::waitFor;

// The data pointers come straight from the resource table and are not copied here, so an entry is
// good only as long as the resource data stays in place. The order matters to the font test: with
// two entries there is no entry 4, so ARIAL10 at index 0 becomes the default.
std::vector<ox::SplitFont> builtInFonts()
{
    // Registration comes before the lookups below. The tests reach this line many times in one
    // process, so it has to bear repeated calls.
    ox::RegisterRenderResources();
    std::vector<ox::SplitFont> fonts;
    for (const char* name : {"ARIAL10", "ARIAL8"}) {
        const auto r = ox::findResource(ox::kResourceTypeBinData, name);
        fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    return fonts;
}

// Records the player calls; answers a fixed rate and waiting amount.
class RecordingPlayer : public ox::INetSessionPlayer {
public:
    // A test sets the amount before it feeds pictures, and the session's throttle reads it back
    // through this call.
    uint32_t waitingBytes(int32_t) override { return waiting.load(); }
    // The throttle figures in the tests follow from this rate: 25 is one second's worth of
    // pictures, and the ceiling of 8 x fps comes to 200.
    uint32_t frameRate(int32_t) override { return 25; }
    bool pictureSize(int32_t, int32_t&, int32_t&) override { return false; }
    void throwBFrames(int32_t, int32_t mode) override { note("B" + std::to_string(mode)); }
    void decodeFrameType(int32_t, int32_t type) override { note("T" + std::to_string(type)); }
    void quality(int32_t, uint16_t value) override { note("Q" + std::to_string(value)); }
    // Hands out the calls noted since the last take and empties the record, so a test step sees
    // its own calls and none of an earlier step. An empty string means that nothing was called.
    std::string take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string all;
        // The swap empties m_calls under the same lock that guards the read, so no call can slip
        // in between reading and clearing.
        all.swap(m_calls);
        return all;
    }
    std::atomic<uint32_t> waiting{0};

private:
    void note(const std::string& call)
    {
        // Calls are joined by one space in the order they arrive, for example "B0 T0 B2". The
        // throttle test compares that string whole, so both order and count matter.
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls += (m_calls.empty() ? "" : " ") + call;
    }
    // Guards m_calls alone; the waiting amount is atomic and needs no lock.
    std::mutex m_lock;
    std::string m_calls;
};

// A YV12 picture: Y at `luma`, the plane after Y at `first`, the last one at `second`.
std::vector<uint8_t> flatPicture(int32_t w, int32_t h, uint8_t luma, uint8_t first, uint8_t second)
{
    // For 64 x 48 the area is 3072: the first chroma plane lies at 3072, the second at 3840, and
    // the picture ends at 4608. Integer division still fits for the odd 175 x 143: area 25025,
    // second plane at 31281 plus 6256 bytes gives 37537, exactly the buffer size.
    const size_t area = size_t(w) * size_t(h);
    std::vector<uint8_t> p(area * 3 / 2, luma);
    std::memset(p.data() + area, first, area / 4);
    std::memset(p.data() + area * 5 / 4, second, area / 4);
    return p;
}

// Reads one pixel of a 32-bit picture whose rows follow each other without padding. The position
// is not checked, so the caller must stay inside the current width and height.
uint32_t pixelAt(ox::CPictureOutput& p, int32_t x, int32_t y)
{
    // The lock covers both the size and the pixel memory, because a picture arriving on another
    // thread can change them.
    p.lock(false);
    uint32_t v = 0;
    std::memcpy(&v, p.pixels() + (size_t(y) * size_t(p.width()) + size_t(x)) * 4, 4);
    p.unlock(false);
    // The fourth byte of a pixel carries no colour and is masked out, so callers can compare with
    // plain RGB values such as 0x00E000.
    return v & 0xFFFFFF;
}

// The clock is shared by the tests of this process and is not put back between them. A test either
// moves it on with fetch_add and works with differences, or stores its own base first as the
// watchdog test does.
std::atomic<int64_t> g_nowMs{1000000};
// A plain function, because the session takes the clock as a function pointer.
int64_t testNow()
{
    return g_nowMs.load();
}

// Joins a scripted stream server, three splits with windows and a live source. The source is
// declared last and so destroyed first, while the pictures, the player and the peer that its
// sessions use still exist.
class NetStreamSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests read pixels from the split's own memory. The insertions test, which needs the
        // direct path, switches this on again for itself.
        ox::SetUseDirectDraw(false);
        ASSERT_TRUE(peer.start());
        for (int i = 0; i < 3; ++i) {
            pictures[i].init(i);
            // Made-up handles that are not zero: a session refuses to start on a split without a
            // window, as StartRefusals shows.
            pictures[i].setWindow(ox::WindowHandle(100 + i));
        }
    }
    // The source goes first so that its sessions end while the peer is still there. The port and
    // the DirectDraw switch outlive the fixture, so they are set back for later tests.
    void TearDown() override
    {
        source.cleanup();
        peer.stop();
        Talnor_ClientSetNetPort(5050, 6050);
        ox::SetUseDirectDraw(true);
    }
    void startTalnor(bool withFonts = true)
    {
        // The source is pointed at the port the peer has chosen, so the peer has to be running
        // already. A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
        ASSERT_TRUE(withFonts ? source.start(builtInFonts(), {}) : source.start());
    }
    // A session whose start the peer takes and leaves unanswered.
    ox::CNetStreamSession& heldSession(int split = 0)
    {
        // With the reply held back no stream picture can arrive, so the pictures a test passes to
        // onPicture are the only ones the session sees. The script must be in place before the
        // start, or the peer would answer by its earlier one.
        oxpeer::StreamServerScript script;
        script.stallBeforeReply = true;
        peer.setScript(script);
        ox::CNetStreamSession& s = source.openSessionFor(split, &pictures[split]);
        // The recording player goes in before the start, so the first throttle decision already
        // uses its rate and waiting amount.
        s.setPlayer(&player);
        s.SetText("127.0.0.1");
        // An EXPECT and not an ASSERT, because an ASSERT returns without a value and this function
        // has to return the session.
        EXPECT_TRUE(s.start(3, ox::CNetStreamSession::kFlagTcp));
        return s;
    }
    void streamScript(int groups, bool hold)
    {
        // Splits a generated stream into its first 40 bytes, sent as the header, and the rest as
        // stream data. A file of 40 bytes or fewer leaves both empty, which is enough for a test
        // that only looks at the request.
        const auto file = pictureStream(groups);
        oxpeer::StreamServerScript script;
        if (file.size() > 40) {
            script.header.assign(file.begin(), file.begin() + 40);
            script.stream.assign(file.begin() + 40, file.end());
        }
        // While held, the reply waits for releaseReplies(), which lets a test prepare the client
        // before the first picture comes.
        script.holdReply = hold;
        peer.setScript(script);
    }

    // Started first and stopped last, so that the sessions have a server for as long as they live.
    oxpeer::StreamServerPeer peer;
    std::array<ox::CSplitPicture, 3> pictures;
    RecordingPlayer player;
    ox::CNetLiveSource source;
};

// Works on a source that was never started and has no peer: the texts are kept by the session
// alone.
TEST(NetStreamSessionTexts, UserTextsAreCutAndJoined)
{
    ox::CNetLiveSource source;
    ox::CNetStreamSession& s = source.openSessionFor(0);
    struct Case {
        std::string text, extra, want;
    };
    // The longest text kept. 600 letters come out as 511, while 511 letters with an extra text
    // come out as 510 letters, with neither the newline nor the extra behind them.
    const std::string a511(511, 'a');
    for (const Case& c : {Case{"user", "", "user"}, Case{"user", "secret", "user\nsecret"},
                          Case{std::string(600, 'a'), "", a511}, Case{a511, "xyz", std::string(510, 'a')},
                          Case{"", "pw", "\npw"}}) {
        // Cut to 12 letters because the expected text can be 511 long and would flood the failure
        // message.
        SCOPED_TRACE(c.want.substr(0, 12));
        // The argument order differs from login(): here both texts come first and then both
        // extras, while login() takes each user followed by its password.
        s.setUserTexts(c.text, "second", c.extra, "");
        EXPECT_EQ(std::string(s.userText(0)), c.want);
        EXPECT_EQ(std::string(s.userText(1)), "second");
    }
    // The element's log-in gives user 0 with password 0 and user 1 with password 1.
    s.login("anna", "pw0", "bert", "pw1");
    EXPECT_EQ(std::string(s.userText(0)), "anna\npw0");
    EXPECT_EQ(std::string(s.userText(1)), "bert\npw1");
    // Morvik's user data becomes the pending text up to its first zero, at
    // most 1023 bytes.
    struct DataCase {
        std::vector<uint8_t> data;
        size_t kept;
    };
    // A zero at index 5 among 40 letters leaves the 5 letters before it. The 12-byte case has no
    // zero at all, so the given length has to end the text.
    std::vector<uint8_t> zeroAt5(40, 'u');
    zeroAt5[5] = 0;
    for (const DataCase& c : {DataCase{std::vector<uint8_t>(5000, 'u'), 1023}, DataCase{zeroAt5, 5},
                              DataCase{std::vector<uint8_t>(12, 'u'), 12}}) {
        SCOPED_TRACE(c.kept);
        s.storeUserData(c.data.data(), int32_t(c.data.size()));
        EXPECT_EQ(s.pendingText(), std::string(c.kept, 'u'));
    }
    s.setAddress("10.1.2.3");
    EXPECT_TRUE(s.Equals("10.1.2.3"));
    // The comparison is exact; a trailing space makes a different address.
    EXPECT_FALSE(s.Equals("10.1.2.3 "));
}

// Each case has one thing wrong, and a refused start must leave the session inactive. Split 1 is
// used throughout, so one session goes through the refusals in turn.
TEST_F(NetStreamSessionTest, StartRefusals)
{
    startTalnor(false);
    // Initialised like the fixture's pictures but without setWindow(), so the missing window is
    // the one difference.
    ox::CSplitPicture noWindow;
    noWindow.init(2);
    struct Case {
        const char* what;
        ox::CSplitPicture* picture;
        const char* name;
    };
    // The last case has a valid picture and window, which leaves the name as the cause. The ending
    // .invalid is reserved and does not resolve.
    for (const Case& c : {Case{"no split picture", nullptr, "127.0.0.1"}, Case{"no window", &noWindow, "127.0.0.1"},
                          Case{"unknown host", &pictures[1], "no-such-host.invalid"}}) {
        SCOPED_TRACE(c.what);
        ox::CNetStreamSession& s = source.openSessionFor(1, c.picture);
        s.SetText(c.name);
        EXPECT_FALSE(s.start(3, ox::CNetStreamSession::kFlagTcp));
        EXPECT_FALSE(s.active());
    }
    // The refusals come before a connection is made: the peer, although running, has seen no
    // request.
    EXPECT_TRUE(peer.requests().empty());
    // While shutting down nothing starts.
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    s.SetText("127.0.0.1");
    // The session is opened and given its address before the shutdown begins, so nothing but the
    // shutdown can cause the refusal.
    source.beginShutdown();
    EXPECT_FALSE(s.start(3, ox::CNetStreamSession::kFlagTcp));
}

// The request carries the channel, link mode, stream kind and user texts;
// the split shows "Open / Initialized" on black until pictures come.
TEST_F(NetStreamSessionTest, StartShowsOpenInitializedAndSendsTheRequest)
{
    // The fonts are needed here, as the test looks for drawn text.
    startTalnor();
    pictures[0].setSize(352, 288, 32);
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    s.login("cam", "", "second", "");
    s.setAddress("localhost");
    // The reply is held so that no stream picture can paint over the text before the pixels are
    // counted.
    streamScript(2, true);
    ASSERT_TRUE(s.startCamera(5, "Camera 5", "127.0.0.1", ISplitMediaSource::kStartVideo | ISplitMediaSource::kStartPreferTcp, -1, 0));
    // The client sends its request on its own time, so the test waits until the peer has it before
    // reading the list.
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    const auto r = peer.requests()[0];
    EXPECT_EQ(r.channel, 5);
    EXPECT_EQ(r.streamKind, 1);
    // The texts are built with the length sent in the request and do not rely on a closing zero in
    // the field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.user1.data()), size_t(r.user1Length)), "cam");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.user2.data()), size_t(r.user2Length)), "second");
    EXPECT_EQ(s.capabilities(), 0x42u);
    EXPECT_EQ(s.status().tag, 5);

    ox::CSplitPicture& p = pictures[0];
    int white = 0, other = 0;
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) {
            const uint32_t v = pixelAt(p, x, y);
            // The text may lie in rows 10 to 49 from column 8 on. Inside that box other shades are
            // let through for the letters; outside it a single pixel that is not black fails the
            // test.
            const bool inText = y >= 10 && y < 50 && x >= 8;
            white += v == 0xFFFFFF ? 1 : 0;
            other += (!inText && v != 0) ? 1 : 0;
        }
    EXPECT_GT(white, 20) << "the text in white";
    EXPECT_EQ(other, 0) << "black around it";

    // The camera's number and name go with the picture information.
    ASSERT_TRUE(s.copyPicture(pictures[2], true));
    // The copy was only asked for above; it is made when the next picture arrives. That is why the
    // camera number and name are checked after this call.
    const auto first = flatPicture(352, 288, 128, 128, 128);
    s.onPicture(first.data(), 352, 288);
    EXPECT_EQ(pictures[2].pictureInfo.cameraNumber, 5);
    EXPECT_EQ(pictures[2].pictureInfo.cameraName, "Camera 5");
}

// A start while a client still runs ends that client first: its connection
// to the server closes and only one client is left.
TEST_F(NetStreamSessionTest, ASecondStartEndsTheRunningClient)
{
    // Counts connections on the peer's side, because the session alone cannot show that the first
    // client is really gone.
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    // Counts the log lines that begin with the given words; rfind with position 0 tests the start
    // of the line and nothing further on.
    auto ended = [&] {
        size_t n = 0;
        for (const std::string& line : peer.log())
            n += line.rfind("connection ends", 0) == 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(ended(), 0u);
    // No stop() comes before this start, so the start itself has to end the first client.
    ASSERT_TRUE(s.start(3, ox::CNetStreamSession::kFlagTcp));
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 2; }));
    ASSERT_TRUE(waitFor([&] { return ended() == 1; })) << "the first client's connection closes";
    // The end of the first client must not mark the session as inactive, since the second one is
    // running by then.
    EXPECT_TRUE(s.active());
    s.stop();
    // Two ended connections for two starts: no client is left over after the stop.
    ASSERT_TRUE(waitFor([&] { return ended() == 2; }));
}

// With 150,000 bytes waiting at 25 pictures per second the budget is 25 and
// B-frames are dropped; two notifications raise it to 125 and key frames
// only; it falls by 25 per picture and switches off at 0, and on again.
TEST_F(NetStreamSessionTest, ThrottleStates)
{
    // Each step starts from the state the step before it left, so the steps cannot be reordered or
    // run alone. The budget goes 25, 125, 124, 74, 49, 25, 0, 25, 0.
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    const auto picture = flatPicture(64, 48, 100, 128, 128);
    struct Step {
        const char* what;
        uint32_t waiting;
        int notifications;
        int pictures;
        int32_t budget;
        bool dropping, keyOnly;
        const char* calls;
    };
    // A notification adds 50 but calls no player; the change to key frames waits for the next
    // picture, which also takes the budget from 125 to 124. From then on a picture costs 25: two
    // of them give 74, a third 49, which is under 50 and ends the key frames. After that 24
    // pictures cost 1 each, down to 25, and the next one ends the throttle at 0.
    const Step steps[] = {
        {"first picture, much waiting", 150000, 0, 1, 25, true, false, "B0 T0 B2"},
        {"two notifications", 150000, 2, 0, 125, true, false, ""},
        {"key frames only", 150000, 0, 1, 124, true, true, "T1 Q0"},
        {"falls by 25", 150000, 0, 2, 74, true, true, ""},
        {"below two seconds' worth", 0, 0, 1, 49, true, false, "T0 Q1"},
        {"falls by 1", 0, 0, 24, 25, true, false, ""},
        {"nothing waits", 0, 0, 1, 0, false, false, "B0"},
        {"waiting again", 150000, 0, 1, 25, true, false, "B2"},
        {"little waiting", 90000, 0, 1, 0, false, false, "B0"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        // Set before the pictures, because the session asks for the waiting amount while it
        // handles a picture.
        player.waiting.store(st.waiting);
        // The notification goes through the source, as a message from the library would, and not
        // straight to the session.
        for (int i = 0; i < st.notifications; ++i)
            source.readLastMessage(TALNOR_NOTIFY_INPUT_FULL, 0);
        for (int i = 0; i < st.pictures; ++i)
            s.onPicture(picture.data(), 64, 48);
        EXPECT_EQ(s.throttleBudget(), st.budget);
        EXPECT_EQ(s.droppingBFrames(), st.dropping);
        EXPECT_EQ(s.keyFramesOnly(), st.keyOnly);
        // Player calls are expected only when a state changes; a step that stays in its state must
        // record nothing.
        EXPECT_EQ(player.take(), st.calls);
    }
    // Notifications stop at 8 x fps.
    for (int i = 0; i < 6; ++i)
        s.raiseThrottleBudget();
    // The last step left the budget at 0. Six raises of 50 would make 300, but the fourth reaches
    // the ceiling of 8 x 25 and the other two change nothing.
    EXPECT_EQ(s.throttleBudget(), 200);
}

// The offset is the server's time minus the moment its text arrived. Only a text with the right
// leading code and a full date sets it, and other texts leave the old offset alone.
TEST_F(NetStreamSessionTest, ServerClockFromTheMessageText)
{
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    s.setClock(&testNow);
    const auto picture = flatPicture(32, 32, 100, 128, 128);
    CTimeStamp server;
    // The same moment as in the case texts, built through CTimeStamp, so the expected offset does
    // not depend on the session's own reading of the text.
    ASSERT_TRUE(server.setDate(24, 7, 2007, 19, 42, 54, 0, false));
    struct Case {
        const char* text;
        bool sets;
    };
    // The character after the code 0001 is not checked, as the "x" case shows. The cut date and
    // the empty text come after cases that set the offset, so they prove that an earlier value
    // survives.
    for (const Case& c : {Case{"0002 2007:07:24:19:42:54:000", false}, Case{"0001 2007:07:24:19:42:54:000", true},
                          Case{"0001x2007:07:24:19:42:54:000", true}, Case{"0001 2007:07:24", false},
                          Case{"", false}}) {
        SCOPED_TRACE(c.text);
        // fetch_add returns the old value, so 1234 is added again to get the new time. The move
        // makes the two valid cases differ: the second arrives 1274 ms after the first and must
        // give an offset smaller by that much.
        const int64_t received = g_nowMs.fetch_add(1234) + 1234;
        const int64_t before = s.clockOffsetMs();
        s.setPendingText(c.text);
        // The picture that takes up the text comes 40 ms after it. Measuring from the picture and
        // not from the arrival would make the offset wrong by those 40 ms.
        g_nowMs.fetch_add(40);
        s.onPicture(picture.data(), 32, 32);
        EXPECT_EQ(s.clockOffsetMs(), c.sets ? server.toMs() - received : before);
    }
}

// Seven seconds after a start without pictures, each poll raises every
// session's budget; a picture ends it.
TEST_F(NetStreamSessionTest, PictureWatchdog)
{
    // heldSession() is not used here because it starts the session before a clock can be set, and
    // the watchdog has to count from a start on the test clock.
    startTalnor(false);
    g_nowMs.store(5000000);
    // A session that is never started. It shows that the watchdog of one session raises the budget
    // of the others too.
    ox::CNetStreamSession& idle = source.openSessionFor(1, &pictures[1]);
    oxpeer::StreamServerScript script;
    script.stallBeforeReply = true;
    peer.setScript(script);
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    s.setPlayer(&player);
    s.setClock(&testNow);
    s.setAddress("127.0.0.1");
    ASSERT_TRUE(s.start(3, ox::CNetStreamSession::kFlagTcp));
    CValue report{};
    struct Step {
        int64_t atMs;
        int32_t budget;
    };
    // The limit itself does not count: at 7000 ms nothing happens, at 7001 ms the first 50 are
    // added, and the next poll adds 50 more although just 1 ms has passed.
    for (const Step st : {Step{0, 0}, Step{6999, 0}, Step{7000, 0}, Step{7001, 50}, Step{7002, 100}}) {
        SCOPED_TRACE(st.atMs);
        g_nowMs.store(5000000 + st.atMs);
        EXPECT_FALSE(s.poll(report));
        EXPECT_EQ(s.throttleBudget(), st.budget);
        EXPECT_EQ(idle.throttleBudget(), st.budget);
    }
    const auto picture = flatPicture(32, 32, 100, 128, 128);
    s.onPicture(picture.data(), 32, 32);
    // Read after the picture, so the comparison below covers the poll alone. The idle session is
    // used because the picture may change the budget of the session that received it.
    const int32_t after = idle.throttleBudget();
    // The clock now stands 9002 ms after the start, well past the limit, so it is the picture that
    // keeps the poll from raising the budget.
    g_nowMs.fetch_add(2000);
    s.poll(report);
    EXPECT_EQ(idle.throttleBudget(), after);
}

// A copy goes to a second split once, at 788 x 576 for a 720-wide picture.
TEST_F(NetStreamSessionTest, CopyToASecondSplit)
{
    // In the listed cases the copy is 576 high whatever the source height; the width is 788 for
    // the 720-wide picture and 768 for the two others.
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    struct Case {
        int32_t w, h;
        int32_t wantW;
    };
    for (const Case c : {Case{720, 576, 788}, Case{704, 576, 768}, Case{352, 288, 768}}) {
        SCOPED_TRACE(c.w);
        ox::CSplitPicture& target = pictures[2];
        // A size that no copy has, so a change of size proves that a copy was made.
        target.setSize(64, 48, 32);
        ASSERT_TRUE(s.copyPicture(target, false));
        // An even grey, so scaling cannot change the colour and one pixel near the middle stands
        // for the whole picture.
        const auto picture = flatPicture(c.w, c.h, 180, 128, 128);
        s.onPicture(picture.data(), c.w, c.h);
        EXPECT_EQ(target.width(), c.wantW);
        EXPECT_EQ(target.height(), 576);
        const uint32_t copied = pixelAt(target, c.wantW / 2, 300), own = pixelAt(pictures[0], c.w / 2, c.h / 2);
        // Each colour channel is compared by itself, with 2 levels of room between the scaled copy
        // and the split's own picture.
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int(copied >> shift & 0xFF), int(own >> shift & 0xFF), 2) << std::hex << copied << " " << own;
        // Without this check two black pictures would pass as a good copy.
        EXPECT_NE(own, 0u);
        EXPECT_EQ(pictures[0].width(), c.w) << "the split's own picture";
        // The next picture does not go there again.
        target.setSize(64, 48, 32);
        s.onPicture(picture.data(), c.w, c.h);
        // The small size is still there after a second picture, so the request was used up by the
        // first. Another copy needs another copyPicture().
        EXPECT_EQ(target.width(), 64);
    }
}

// Morvik's pictures have V before U, a card's U before V.
TEST_F(NetStreamSessionTest, CardPicturesHaveUBeforeV)
{
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    // The same bytes go through both entries. Read with V first, V is 240 and U 16, which gives
    // red; read with U first the values change places and give blue.
    const auto picture = flatPicture(64, 48, 128, 240, 16);
    struct Case {
        bool card;
        bool redOverBlue;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.card);
        if (c.card)
            s.onCardPicture(picture.data(), 64, 48);
        else
            s.onPicture(picture.data(), 64, 48);
        const uint32_t v = pixelAt(pictures[0], 32, 24);
        const int red = int(v >> 16 & 0xFF), blue = int(v & 0xFF);
        // Both directions are tested with a margin of 100, so a grey result, where neither colour
        // leads, fails in both cases.
        EXPECT_EQ(red > blue + 100, c.redOverBlue) << std::hex << v;
        EXPECT_EQ(blue > red + 100, !c.redOverBlue) << std::hex << v;
    }
}

// With "ShowFPS" the split shows the rates of the last pictures and bits in
// green on black: 25 pictures per second of 1000 bytes each are 200 bits
// per ms.
TEST_F(NetStreamSessionTest, ShowFpsLine)
{
    // The option is given before the source starts, and the fonts are loaded because the line is
    // drawn as text.
    COptionParser::instance().parse("/ShowFPS");
    startTalnor();
    ox::CNetStreamSession& s = heldSession();
    s.setClock(&testNow);
    // Turns off the split's other information, so that the green pixels counted below belong to
    // the rate line.
    pictures[0].infoDisplay = 0;
    const auto picture = flatPicture(352, 288, 100, 128, 128);
    const std::vector<uint8_t> block(1000, 0);
    EXPECT_EQ(s.statisticsLine(), "");
    for (int i = 0; i < 40; ++i) {
        g_nowMs.fetch_add(40);
        // The data comes before the picture it belongs to, since the line is drawn with the
        // picture and should already count these bytes.
        s.onData(block.data(), int32_t(block.size()));
        s.onPicture(picture.data(), 352, 288);
    }
    const std::string line = s.statisticsLine();
    // The parser is one shared instance, so it is cleared before the first ASSERT that could leave
    // the test and pass the option on to later tests.
    COptionParser::instance().clear();
    double fast = 0, slow = 0, fastBits = 0, slowBits = 0, average = 0;
    // All five numbers must be read; a changed wording of the line fails here and not with
    // misleading values below.
    ASSERT_EQ(std::sscanf(line.c_str(), "cur FPS: %lf (%lf)  cur BPS:%lf (%lf) avg BPS: %lf", &fast, &slow, &fastBits,
                          &slowBits, &average),
              5)
        << line;
    // 40 pictures at 40 ms are 1.6 s. The values in brackets get wider margins than the ones in
    // front of them.
    EXPECT_NEAR(fast, 25.0, 0.5) << line;
    EXPECT_NEAR(slow, 25.0, 2.5) << line;
    EXPECT_NEAR(fastBits, 200.0, 5.0) << line;
    EXPECT_NEAR(slowBits, 200.0, 20.0) << line;
    EXPECT_NEAR(average, 200.0, 10.0) << line;
    int green = 0;
    for (int32_t y = 18; y < 40; ++y)
        for (int32_t x = 10; x < 300; ++x)
            green += pixelAt(pictures[0], x, y) == 0x00E000 ? 1 : 0;
    EXPECT_GT(green, 20) << "the line in green";
    // Two places away from the line have the same colour, as the flat picture should; the line's
    // black ground has not spread over them.
    EXPECT_EQ(pixelAt(pictures[0], 350, 280), pixelAt(pictures[0], 200, 200)) << "the picture around it";
}

// A start with a decoder card: the stream's blocks go to the card channel,
// the card's pictures reach the split, and the stop closes the channel.
TEST_F(NetStreamSessionTest, CardStreamReachesTheSplit)
{
    // Runs the whole card path: device list, stream, card channel, split, and the closing of the
    // channel in the library's call log.
    const auto file = pictureStream(10);
    TALNOR_NEED(file);
    oxtest::ScopedDataHome home;
    // Written before the source starts, which takes its channels from this file: DecoderCard1=4
    // gives the 4 channels checked below.
    oxtest::writeFile((home.path() / "OxlenDevices.ini").string(), "[Boards]\nDecoderCard1=4\n");
    // Empties what earlier tests may have left, so the call log read at the end belongs to this
    // test.
    CardLib_Reset();
    startTalnor(false);
    ASSERT_EQ(source.cards().channelCount(), 4);
    streamScript(10, false);
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    s.setAddress("127.0.0.1");
    ASSERT_TRUE(s.startCamera(3, "", "", ISplitMediaSource::kStartPreferTcp | ISplitMediaSource::kStartDisplayChannel,
                              1, 1));
    EXPECT_EQ(s.capabilities() & ox::CNetStreamSession::kFlagCard, ox::CNetStreamSession::kFlagCard);
    // The pictures come on another thread and after a network start, hence the wait; on failure
    // the byte count tells whether data came in at all.
    ASSERT_TRUE(waitFor([&] { return s.pictures() >= 1; })) << s.dataBytes();
    EXPECT_GT(s.dataBytes(), 0);
    // Pictures still arrive: the size is read under the picture's lock.
    pictures[0].lock(false);
    const int32_t w = pictures[0].width(), h = pictures[0].height();
    pictures[0].unlock(false);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    s.stop(false);
    EXPECT_FALSE(s.active());
    // The first call, without a buffer, gives the length of the log; one more byte leaves room for
    // the closing zero. The second call fills the string.
    std::string log(size_t(CardLib_CallLog(nullptr, 0)) + 1, '\0');
    CardLib_CallLog(log.data(), int32_t(log.size()));
    // Looked up before source.cleanup(), so the close is the work of stop() and not of the later
    // cleanup.
    EXPECT_NE(log.find("HW_ChannelClose"), std::string::npos) << log;
    // Done here so that the source lets go of the cards before the library is reset. TearDown
    // calls cleanup() a second time, which it has to bear.
    source.cleanup();
    CardLib_Reset();
}

// Every picture of the stream reaches the split as the conversion of
// Morvik's YV12 output; the polls give the alive report once the stream
// runs, and nothing when the server closes.
class ConvertingSink : public ox::IPictureSink {
public:
    // Takes the pixels the split shows, converts the session's last YV12 picture with its own
    // CFrameOutput and compares the two. It runs while a picture is being delivered, so it just
    // counts, and the test checks the counts afterwards.
    void newPicture() override
    {
        ox::CSplitPicture& p = *picture;
        // Size and pixels are read under one lock so that they belong to the same picture; the
        // slow conversion runs on a copy after the unlock.
        p.lock(false);
        const int32_t w = p.width(), h = p.height();
        std::vector<uint8_t> shown(p.pixels(), p.pixels() + size_t(w) * size_t(h) * 4);
        p.unlock(false);
        int32_t yw = 0, yh = 0;
        std::vector<uint8_t> yv12 = session->lastPicture(yw, yh);
        // The buffers below are sized from the split. With another size the conversion would read
        // or write past them, so a difference counts as a mismatch at once.
        if (yw != w || yh != h) {
            ++mismatched;
            return;
        }
        const size_t area = size_t(w) * size_t(h);
        // The planes are passed as Y, U, V, but YV12 stores V first. For 176 x 144 the area is
        // 25344, V lies at 25344 and U at 31680, so the offsets look swapped on purpose.
        uint8_t* planes[3] = {yv12.data(), yv12.data() + area * 5 / 4, yv12.data() + area};
        const int pitches[3] = {w, w / 2, w / 2};
        std::vector<uint8_t> want(area * 4, 0);
        OutputSurfaceDesc d;
        d.buffer = want.data();
        d.width = w;
        d.height = h;
        // Rows without padding, the same layout as the split's pixels, so both buffers can be
        // compared byte by byte.
        d.pitch = w * 4;
        d.lockedHeight = h;
        d.redMask = 0xFF0000;
        d.greenMask = 0x00FF00;
        d.blueMask = 0x0000FF;
        const OutputSurface surface = ox::ToOutputSurface(d);
        // The first two values are the size in blocks of 16 pixels, 11 x 9 for 176 x 144; the
        // chroma planes are half as wide and half as high.
        reference.Configure(w / 16, h / 16, w, h, w / 2, h / 2, 25, 1, 1, 1);
        reference.PostFrame(planes, pitches, &surface, w, h, true, nullptr, 0, -1, false);
        // Both sums start at the same value and take the same steps, so a difference can only come
        // from the picture bytes.
        uint64_t hashShown = 1469598103934665603ULL, hashWant = hashShown;
        for (size_t i = 0; i < area * 4; ++i) {
            if (i % 4 == 3)
                continue; // the unused byte
            hashShown = (hashShown ^ shown[i]) * 1099511628211ULL;
            hashWant = (hashWant ^ want[i]) * 1099511628211ULL;
        }
        (hashShown == hashWant ? matched : mismatched)++;
    }
    ox::CSplitPicture* picture = nullptr;
    ox::CNetStreamSession* session = nullptr;
    // Kept for the life of the sink and set up again for each picture, apart from the session's
    // own output that it checks.
    CFrameOutput reference;
    // Atomic because the stream's thread counts while the test's thread reads.
    std::atomic<int> matched{0};
    std::atomic<int> mismatched{0};
};

// The polls have to stay in this order, as each nextAnswer() moves the session's reporting on:
// nothing while starting, nothing on the first poll after that, then the alive report.
TEST_F(NetStreamSessionTest, EveryPictureInTheSplitAndTheAliveReport)
{
    const auto file = pictureStream(20);
    TALNOR_NEED(file);
    startTalnor();
    streamScript(20, true);
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    ConvertingSink sink;
    sink.picture = &pictures[0];
    sink.session = &s;
    // Picture and session are filled in before the sink is registered, because newPicture() uses
    // both without checking them.
    pictures[0].setEventSink(&sink, false);
    s.setAddress("127.0.0.1");
    ASSERT_TRUE(s.start(3, ox::CNetStreamSession::kFlagTcp));
    CValue report{};
    std::string data;
    EXPECT_FALSE(s.nextAnswer(report, data)) << "starting: no report";
    // The client index is known only after the start, and the reply is still held, so the larger
    // buffer count is in place before the first picture. With 40 buffers the 20 pictures fit even
    // if they arrive at once.
    ASSERT_EQ(Talnor_ClientSetBufferNum(s.clientIndex(), 40), 1);
    ASSERT_TRUE(waitFor([&] { return peer.requests().size() == 1; }));
    peer.releaseReplies();
    ASSERT_TRUE(waitFor([&] { return s.pictures() == 20; })) << s.pictures();
    EXPECT_EQ(sink.matched.load(), 20);
    EXPECT_EQ(sink.mismatched.load(), 0);
    EXPECT_EQ(pictures[0].width(), 176);
    EXPECT_EQ(pictures[0].height(), 144);

    EXPECT_FALSE(s.nextAnswer(report, data)) << "state 2: no report";
    ASSERT_TRUE(s.nextAnswer(report, data));
    EXPECT_EQ(report.type, 1);
    EXPECT_EQ(report.id, 0);
    EXPECT_EQ(report.length, 0);
    EXPECT_FALSE(s.nextAnswer(report, data)) << "fewer than fps pictures since";
    EXPECT_EQ(s.restartCount(), 0);

    peer.closeAll();
    // A close by the server stops the client but not the session: it stays active and reports no
    // failure, unlike the refusal in the next test.
    ASSERT_TRUE(waitFor([&] { return s.state() == TALNOR_STATE_STOPPED; }));
    EXPECT_FALSE(s.nextAnswer(report, data)) << "a server close gives none";
    EXPECT_TRUE(s.active());
    // The sink is a local of this test and is gone before TearDown, so the split must forget it
    // while it still exists.
    pictures[0].setEventSink(nullptr, false);
}

// A start the peer refuses (state 6) and a server event give the failure
// report {0, 26, 12} with the status record, raise the restart count and
// stop the session; a stream that runs sets the count back to 0.
TEST_F(NetStreamSessionTest, FailureReportsAndRestartCount)
{
    // First two refused starts, then a running stream that ends with a server event, with one
    // session throughout. That shows the session can be started again after it stopped itself.
    TALNOR_NEED(pictureStream(3));
    startTalnor(false);
    ox::CNetStreamSession& s = source.openSessionFor(0, &pictures[0]);
    s.setAddress("127.0.0.1");
    oxpeer::StreamServerScript refuse;
    refuse.kind = 13;
    peer.setScript(refuse);
    CValue report{};
    std::string data;
    // A second round is needed to see the count rise rather than just become 1.
    for (int32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(s.startCamera(3, "", "", ISplitMediaSource::kStartVideo | ISplitMediaSource::kStartPreferTcp, -1, 0));
        ASSERT_TRUE(waitFor([&] { return s.state() == TALNOR_STATE_REFUSED; }));
        ASSERT_TRUE(s.nextAnswer(report, data));
        EXPECT_EQ(report.type, 0);
        EXPECT_EQ(report.id, 26);
        EXPECT_EQ(report.length, 12);
        // Checked with ASSERT because the copy below reads 12 bytes.
        ASSERT_EQ(data.size(), 12u);
        int32_t words[3] = {};
        std::memcpy(words, data.data(), 12);
        // The first word is the channel given to startCamera, the last the state that caused the
        // report.
        EXPECT_EQ(words[0], 3);
        EXPECT_EQ(words[1], 1);
        EXPECT_EQ(words[2], TALNOR_STATE_REFUSED);
        // The value follows the number of failures and is not lowered by passAnswer(): round 2
        // expects 2 although round 1 has already passed its answer on.
        EXPECT_EQ(s.queueLength(), round);
        EXPECT_FALSE(s.active()) << "the session stopped itself";
        EXPECT_FALSE(s.started());
        // passAnswer() puts the report just read into a value list, with the same 12 bytes of
        // data. After it there is nothing left to fetch.
        CValueList answers;
        s.passAnswer(answers);
        ASSERT_EQ(answers.count(), 1);
        EXPECT_EQ(answers.valueAt(0)->id, 26);
        EXPECT_EQ(std::memcmp(answers.dataAt(0), data.data(), 12), 0);
        EXPECT_FALSE(s.nextAnswer(report, data));
    }

    // An event of the server while running: a failure report with its code.
    streamScript(3, false);
    ASSERT_TRUE(s.startCamera(3, "", "", ISplitMediaSource::kStartPreferTcp, -1, 0));
    ASSERT_TRUE(waitFor([&] { return s.state() == TALNOR_STATE_RECEIVING; }));
    EXPECT_FALSE(s.nextAnswer(report, data));
    // The refused starts had raised the count, so 0 here shows that the running stream cleared it,
    // and the failure below has to start again at 1.
    EXPECT_EQ(s.restartCount(), 0) << "the stream ran";
    s.onEvent(TALNOR_NOTIFY_REFUSED);
    // Sent after the real event: the status code checked below must still be the refusal, so an
    // unknown event neither replaces nor clears it.
    s.onEvent(7); // not an event of the session
    ASSERT_TRUE(s.nextAnswer(report, data));
    EXPECT_EQ(report.id, 26);
    EXPECT_EQ(s.status().code, TALNOR_NOTIFY_REFUSED);
    EXPECT_EQ(s.restartCount(), 1);
    EXPECT_FALSE(s.active());
}

} // namespace

namespace {

// The position in the list counts: the font test spoils entry 1 and expects that one icon still
// loads.
std::vector<ox::SplitBitmap> builtInIcons()
{
    ox::RegisterRenderResources();
    std::vector<ox::SplitBitmap> icons;
    for (const char* name : {"ICONALARM", "ICONVMS"}) {
        const auto r = ox::findResource(ox::kResourceTypeIconData, name);
        icons.push_back({r.data(), r.size()});
    }
    return icons;
}

// The tests rely on these positions: entry 4, ARIAL12, is the default, entry 2 is what "arial8"
// selects, and entry 1 is the one replaced by broken data.
std::vector<ox::SplitFont> allFonts()
{
    ox::RegisterRenderResources();
    std::vector<ox::SplitFont> fonts;
    for (const char* name : {"ARIAL5", "ARIAL6", "ARIAL8", "ARIAL10", "ARIAL12"}) {
        const auto r = ox::findResource(ox::kResourceTypeBinData, name);
        fonts.push_back({name, r.data(), r.size(), nullptr});
    }
    return fonts;
}

// A plain sum of the three channels, from 0 to 765, without weights. A difference of 30 therefore
// means about 10 levels per channel.
int luminance(uint32_t v)
{
    return int(v >> 16 & 0xFF) + int(v >> 8 & 0xFF) + int(v & 0xFF);
}

} // namespace

// The split's display settings set the live source's picture adjustments and
// reach the session's frame output: the converted picture follows them.
// While shutting down nothing changes.
TEST_F(NetStreamSessionTest, DisplaySettingsReachTheFrameOutput)
{
    // Follows one setting from the source to the codec part, to the session's output values and to
    // a pixel on the split.
    startTalnor(false);
    ox::CNetStreamSession& s = heldSession();
    const auto picture = flatPicture(64, 48, 110, 128, 128);
    s.onPicture(picture.data(), 64, 48);
    // Measured before any setting is made, so it serves as the reference for the three cases.
    const int neutral = luminance(pixelAt(pictures[0], 32, 24));
    struct Case {
        int brightness, contrast, colour;
        uint32_t postFlags;
        double strength;
        int lighter; // +1 lighter, 0 the same, -1 darker than neutral
    };
    ox::CCodec& codec = *source.codecPart();
    // The middle case goes back to 128 after a lighter one, which shows that settings replace each
    // other and do not add up. Its flags and strength are set all the same, and the pixel must
    // stay neutral.
    for (const Case c : {Case{200, 128, 128, 0, -0.3, 1}, Case{128, 128, 128, 8, 0.5, 0},
                         Case{40, 150, 90, 2, 0.0, -1}}) {
        SCOPED_TRACE(c.brightness);
        source.applyDisplaySettings(0, c.brightness, c.contrast, c.colour, c.postFlags, c.strength);
        // Only the three adjustment values decide this; the post flags and the strength do not
        // make the adjustment active.
        const bool active = c.brightness != 128 || c.contrast != 128 || c.colour != 128;
        EXPECT_DOUBLE_EQ(codec.brightness(), ox::CCodec::brightnessFactor(c.brightness));
        EXPECT_EQ(codec.adjustmentsActive(), active);
        const ox::NetOutputParams o = s.outputParams();
        EXPECT_DOUBLE_EQ(o.brightness, ox::CCodec::brightnessFactor(c.brightness));
        EXPECT_DOUBLE_EQ(o.contrast, ox::CCodec::contrastFactor(c.contrast));
        EXPECT_DOUBLE_EQ(o.saturation, ox::CCodec::contrastFactor(c.colour));
        EXPECT_EQ(o.adjust, active);
        EXPECT_EQ(o.postProcessing, int32_t(c.postFlags));
        EXPECT_DOUBLE_EQ(o.sharpness, c.strength);
        // New settings show with the next converted picture, so the same picture is sent again.
        s.onPicture(picture.data(), 64, 48);
        const int shown = luminance(pixelAt(pictures[0], 32, 24));
        if (c.lighter > 0)
            EXPECT_GT(shown, neutral + 30);
        else if (c.lighter < 0)
            EXPECT_LT(shown, neutral - 30);
        else
            EXPECT_NEAR(shown, neutral, 3);
    }
    // A split without a session changes only the codec part.
    source.applyDisplaySettings(7, 128, 128, 128, 0, -0.3);
    // The last case left the adjustment active, so false proves that the call for split 7 reached
    // the codec part.
    EXPECT_FALSE(codec.adjustmentsActive());
    source.applyDisplaySettings(0, 40, 150, 90, 2, 0.0);
    source.beginShutdown();
    // The brightness of 250 comes after the shutdown began; both the codec part and the session
    // must keep the 40 set just before.
    source.applyDisplaySettings(0, 250, 128, 128, 0, -0.3);
    EXPECT_DOUBLE_EQ(codec.brightness(), ox::CCodec::brightnessFactor(40));
    EXPECT_DOUBLE_EQ(s.outputParams().brightness, ox::CCodec::brightnessFactor(40));
}

// Every split's live codec entry is the live source's codec part, which
// takes the display settings of any split, decodes nothing and starts the
// source when opened.
TEST(NetLiveSourceCodec, TheCodecPartIsEverySplitsLiveEntry)
{
    // Declared outside the block of the set, so the source outlives the splits that refer to its
    // codec part.
    ox::CNetLiveSource source;
    {
        ox::CSplitPictureSet set;
        // The source is given to the set before any split is added, because adding a split is what
        // opens its session and sets its live codec entry.
        set.setLiveSource(&source);
        ASSERT_TRUE(set.init(builtInFonts(), nullptr, builtInIcons(), nullptr));
        for (int i = 0; i < 3; ++i) {
            const int index = set.addSplitPicture();
            ASSERT_EQ(index, i);
            ox::CSplitPicture* p = set.getSplitPicture(index);
            EXPECT_EQ(p->codec(ox::kFrameLive), source.codecPart());
            ASSERT_NE(source.session(index), nullptr);
            EXPECT_EQ(source.session(index)->picture(), p);
        }
        ox::CCodec* codec = set.getSplitPicture(2)->codec(ox::kFrameLive);
        ASSERT_NE(codec, nullptr);
        // Set for split 2 and read through the codec taken from split 2; as the splits share one
        // codec part, a later setting for another split would replace it.
        source.applyDisplaySettings(2, 200, 128, 60, 0, -0.3);
        EXPECT_DOUBLE_EQ(codec->brightness(), ox::CCodec::brightnessFactor(200));
        EXPECT_DOUBLE_EQ(codec->colour(), ox::CCodec::contrastFactor(60));
        EXPECT_TRUE(codec->adjustmentsActive());
        ox::CFrameSlot slot;
        CPictureInfo info;
        // Decoding reports success although it does nothing, and the missing output buffer shows
        // that no picture came of it.
        EXPECT_TRUE(codec->decode(slot, info));
        EXPECT_EQ(codec->outputBuffer(), nullptr);
        source.beginShutdown();
        EXPECT_TRUE(source.registries().shuttingDown());
        // The source is shutting down when the codec is opened; opening starts it again and so
        // clears that state.
        EXPECT_TRUE(codec->open());
        EXPECT_FALSE(source.registries().shuttingDown());
        set.release();
    }
}

// The fonts load with entry 4 (else the first font) the default of every
// line, the icons become the overlay's; a font or icon that does not load
// fails the start. A font chosen by name (case ignored) becomes the default.
TEST(NetLiveSourceFonts, DefaultFontIconsAndSelection)
{
    // Not a font and not an icon. The lists hold pointers to these bytes, so the vector has to
    // live until the last start below.
    const std::vector<uint8_t> broken(64, 0x5A);
    struct Case {
        const char* what;
        std::vector<ox::SplitFont> fonts;
        std::vector<ox::SplitBitmap> icons;
        bool ok;
        int defaultEntry;
        int loadedIcons;
    };
    auto withBrokenFont = allFonts();
    withBrokenFont[1] = {"ARIAL6", broken.data(), broken.size(), nullptr};
    auto brokenIcons = builtInIcons();
    brokenIcons[1] = {broken.data(), broken.size()};
    // A bad entry fails the start but does not end the loading: with entry 1 broken, font 4 still
    // becomes the default and both icons load, and with the second icon broken the first one
    // counts.
    const Case cases[] = {
        {"five fonts", allFonts(), builtInIcons(), true, 4, 2},
        {"two fonts", builtInFonts(), {}, true, 0, 0},
        {"a font that does not load", withBrokenFont, builtInIcons(), false, 4, 2},
        {"an icon that does not load", allFonts(), brokenIcons, false, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source for each case, so fonts and icons of an earlier case cannot help a later
        // one.
        ox::CNetLiveSource source;
        EXPECT_EQ(source.start(c.fonts, c.icons), c.ok);
        EXPECT_TRUE(source.started());
        // Checked first, because two null pointers would pass the comparison below.
        ASSERT_NE(source.fontAt(size_t(c.defaultEntry)), nullptr);
        EXPECT_EQ(source.defaultFont(), source.fontAt(size_t(c.defaultEntry)));
        EXPECT_EQ(source.iconCount(), c.loadedIcons);
    }
    ox::CNetLiveSource source;
    ASSERT_TRUE(source.start(allFonts(), builtInIcons()));
    source.selectFont("arial8");
    EXPECT_EQ(source.defaultFont(), source.fontAt(2));
    // An unknown name keeps the font chosen before and does not fall back to the default entry.
    source.selectFont("ARIAL99");
    EXPECT_EQ(source.defaultFont(), source.fontAt(2));
}

// The split's icon flags show the icons at x 5, stacked and centred, in
// red; the connection name is the information's top-left caller text.
TEST_F(NetStreamSessionTest, IconsAndCallerTextsInTheInformation)
{
    // Started by hand because startTalnor() loads two fonts and no icons.
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start(allFonts(), builtInIcons()));
    ox::CNetStreamSession& s = heldSession();
    ox::CSplitPicture& p = pictures[0];
    const auto picture = flatPicture(352, 288, 128, 128, 128);
    struct Red {
        int count = 0;
        int minX = 1000;
        int64_t sumY = 0;
        // -1 when no red was found, a row no pixel can have, so the division by zero is avoided.
        double meanY() const { return count ? double(sumY) / count : -1.0; }
    };
    // Looks for pure red in the left 80 columns; the grey picture has none, so the icons are the
    // source of what is found.
    auto redIn = [&] {
        Red r;
        for (int32_t y = 0; y < 288; ++y)
            for (int32_t x = 0; x < 80; ++x)
                if (pixelAt(p, x, y) == 0xFF0000) {
                    ++r.count;
                    r.minX = std::min(r.minX, int(x));
                    r.sumY += y;
                }
        return r;
    };
    p.infoDisplay = 0;
    Red seen[4];
    // Bit 0 shows the first icon and bit 1 the second, so the four masks cover none, either and
    // both.
    for (uint32_t mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE(mask);
        p.iconFlags = mask;
        s.onPicture(picture.data(), 352, 288);
        seen[mask] = redIn();
        EXPECT_EQ(seen[mask].count > 0, mask != 0);
        if (mask) {
            EXPECT_GE(seen[mask].minX, 5);
        }
    }
    // 144 is half of the height of 288. The first icon stays above it even when shown alone, so
    // each icon keeps its place whether or not the other is there.
    EXPECT_LT(seen[1].meanY(), 144.0) << "the first icon above the middle";
    EXPECT_GT(seen[2].meanY(), 144.0) << "the second below it";
    // The sum fits only if the two icons neither overlap nor move when shown together.
    EXPECT_EQ(seen[3].count, seen[1].count + seen[2].count);

    // Style 1 writes the connection name in its text colour at the top left.
    p.iconFlags = 0;
    p.infoDisplay = 1;
    auto textAtTopLeft = [&] {
        int n = 0;
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 120; ++x)
                n += pixelAt(p, x, y) == 0xFFE000 ? 1 : 0;
        return n;
    };
    s.onPicture(picture.data(), 352, 288);
    // The style is on but no name is set yet. Zero pixels here prove that the ones counted later
    // come from the name.
    EXPECT_EQ(textAtTopLeft(), 0);
    s.setConnectionName("Gate 7");
    s.setTrackName("Track");
    s.onPicture(picture.data(), 352, 288);
    EXPECT_GT(textAtTopLeft(), 10);
}

// With "CVBSInsertions" and a split that takes insertions, the direct path
// converts the picture into the shared 4:2:0 buffer, draws the information
// there and shows the conversion of that copy; otherwise the information is
// drawn after the conversion and the buffer is not touched. For odd sizes
// the copy holds the even part and fits a buffer of exactly that size; a
// buffer too small is not used.
TEST_F(NetStreamSessionTest, InsertionsDrawTheInformationIntoTheConvertedPicture)
{
    // The graphics manager is shared by the process, so it is reset before and after. It has to be
    // ready before the split asks for its output.
    CMemoryGraphicManager& manager = MemoryGraphicManager();
    manager.reset();
    ASSERT_TRUE(manager.init(nullptr, 3, false));
    ox::SetUseDirectDraw(true);
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start(allFonts(), builtInIcons()));
    ox::CSplitPicture& p = pictures[0];
    p.setOverlayAllowed(true);
    ox::CNetStreamSession& s = heldSession();
    // The cast holds because the output comes from the memory graphics manager set up above.
    auto* g = static_cast<CMemoryGraphicOutput*>(p.graphicOutput());
    ASSERT_NE(g, nullptr);
    // No text and just the first icon, so what the checks find in the left 40 columns is that
    // icon.
    p.infoDisplay = 0;
    p.iconFlags = 1;
    struct Case {
        const char* what;
        bool option;
        int bufferW, bufferH; // the buffer holds 3 x bufferW x bufferH bytes
        int32_t w, h;
        bool inserted;
    };
    // The odd case fits to the byte: 175 x 143 has the even part 174 x 142, which needs 24708 x 3
    // / 2 = 37062 bytes, and 3 x 174 x 71 is also 37062. The small buffer has 768 bytes where 352
    // x 288 needs 152064.
    for (const Case& c : {Case{"without the option", false, 768, 576, 352, 288, false},
                          Case{"with the option", true, 768, 576, 352, 288, true},
                          Case{"odd size, buffer of the even part", true, 174, 71, 175, 143, true},
                          Case{"buffer too small", true, 16, 16, 352, 288, false}}) {
        SCOPED_TRACE(c.what);
        SetOutputSwitch(OutputSwitch::CvbsInsertions, c.option);
        ASSERT_TRUE(InitPostFrameBuffers(c.bufferW, c.bufferH));
        const size_t bufferBytes = PostFrameBufferBytes();
        // A known filling shows later whether the buffer was written to at all.
        std::memset(GetPostFrameBuffer(), 0x55, bufferBytes);
        // The window gets the size of the picture, so the front image is not scaled and can be
        // compared pixel by pixel.
        g->setWindowSize(c.w, c.h);
        const auto picture = flatPicture(c.w, c.h, 128, 128, 128);
        s.onPicture(picture.data(), c.w, c.h);
        // Copied out now, because the buffers are freed before the checks.
        std::vector<uint8_t> copy(GetPostFrameBuffer(), GetPostFrameBuffer() + bufferBytes);
        std::vector<uint32_t> shown;
        // An image of another size leaves the list empty, and the size check after it then fails.
        // Rows are stepped by the image's pitch, which may be wider than its pixels.
        g->readFront([&](const GraphicFrontImage& f) {
            if (f.width == c.w && f.height == c.h)
                for (int32_t y = 0; y < f.height; ++y)
                    for (int32_t x = 0; x < f.width; ++x) {
                        uint32_t v = 0;
                        std::memcpy(&v, f.pixels + y * f.pitch + x * 4, 4);
                        shown.push_back(v & 0xFFFFFF);
                    }
        });
        FreePostFrameBuffers();
        // Switched off before the ASSERT below can leave the test, so the option does not reach
        // later tests.
        SetOutputSwitch(OutputSwitch::CvbsInsertions, false);
        ASSERT_EQ(shown.size(), size_t(c.w) * size_t(c.h));
        int reddish = 0;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const uint32_t v = shown[size_t(y) * size_t(c.w) + size_t(x)];
                // Asks for clearly more red than green and not for pure red: in the inserted case
                // the icon has gone through 4:2:0 and back, which changes its colour.
                reddish += int(v >> 16 & 0xFF) > int(v >> 8 & 0xFF) + 100 ? 1 : 0;
            }
        EXPECT_GT(reddish, 20) << "the icon is shown";
        // Clears the lowest bit to get the even part: 175 becomes 174 and 143 becomes 142.
        const int32_t cw = c.w & ~1, ch = c.h & ~1;
        if (!c.inserted) {
            EXPECT_EQ(std::count(copy.begin(), copy.end(), 0x55), std::ptrdiff_t(bufferBytes)) << "buffer untouched";
            continue;
        }
        // The copy is the grey picture with the icon's luma in it.
        const size_t area = size_t(cw) * size_t(ch);
        ASSERT_LE(area * 3 / 2, bufferBytes);
        // Red has a lower luma than the grey of 128, so values under 110 mark the icon in the Y
        // plane.
        int iconLuma = 0;
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < 40; ++x)
                iconLuma += copy[size_t(y) * size_t(cw) + size_t(x)] < 110 ? 1 : 0;
        EXPECT_GT(iconLuma, 20);
        // The centre lies far from the icon at the left edge, so it must still hold the original
        // grey.
        EXPECT_EQ(copy[size_t(ch / 2) * size_t(cw) + size_t(cw / 2)], 128) << "the picture in the copy";
        if (c.w != cw || c.h != ch)
            continue;
        // What the window shows is the conversion of that copy, pixel for pixel.
        uint8_t* planes[3] = {copy.data(), copy.data() + area, copy.data() + area * 5 / 4};
        const int pitches[3] = {cw, cw / 2, cw / 2};
        std::vector<uint8_t> want(area * 4, 0);
        OutputSurfaceDesc d;
        d.buffer = want.data();
        d.width = cw;
        d.height = ch;
        d.pitch = cw * 4;
        d.lockedHeight = ch;
        d.redMask = 0xFF0000;
        d.greenMask = 0x00FF00;
        d.blueMask = 0x0000FF;
        const OutputSurface surface = ox::ToOutputSurface(d);
        CFrameOutput reference;
        reference.Configure(cw / 16, ch / 16, cw, ch, cw / 2, ch / 2, 25, 1, 1, 1);
        reference.PostFrame(planes, pitches, &surface, cw, ch, true, nullptr, 0, -1, true);
        int different = 0;
        for (size_t i = 0; i < area; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, want.data() + i * 4, 4);
            different += (v & 0xFFFFFF) != shown[i] ? 1 : 0;
        }
        EXPECT_EQ(different, 0);
    }
    // The session ends before the manager behind its split's output is reset.
    s.stop();
    manager.reset();
}

// The decompression thread changes a split's info style and icon flags
// while the session draws its pictures on the stream's thread.
TEST_F(NetStreamSessionTest, InfoStyleAndIconsChangeWhilePicturesArrive)
{
    // The test has no picture to compare; it asks that changing the settings and drawing can run
    // at the same time without disturbing each other.
    ASSERT_TRUE(source.startup(ox::CNetLiveSource::kNotifyMessage, 77, peer.port(), 6050));
    ASSERT_TRUE(source.start(allFonts(), builtInIcons()));
    ox::CNetStreamSession& s = heldSession();
    ox::CSplitPicture& p = pictures[0];
    const auto picture = flatPicture(176, 144, 128, 128, 128);
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    // The thread uses locals of this test, and a std::thread destroyed before its join ends the
    // program. So no ASSERT may stand between here and the join.
    std::thread settings([&] {
        for (uint32_t i = 0; !done.load(); ++i) {
            // The remainders 6 and 4 run through info styles 0 to 5 and all four icon masks.
            p.infoDisplay = int32_t(i % 6);
            p.iconFlags = i % 4;
            changes.fetch_add(1);
        }
    });
    // Pictures keep coming until the settings changed a good many times.
    while (changes.load() < 200 || s.pictures() < 30)
        s.onPicture(picture.data(), 176, 144);
    // Set before the join; otherwise the thread would never leave its loop and the join would wait
    // for good.
    done.store(true);
    settings.join();
    EXPECT_GE(s.pictures(), 30u);
}

}  // namespace net_stream_session_test
