// The Zentrix control connection against the control side of the Zentrix
// server peer on loopback: scripted sessions, the log-in lines (the extended
// one descrambled by the peer), every reply keyword, the keep-alive cadence
// with an injected clock, the settings and the socket errors.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "lib_communication/net/SocketContainer.h"
#include "media/zentrix/ZentrixControlSocket.h"
#include "media/zentrix/ZentrixSessionWorker.h"
#include "peers/zentrix-server/ZentrixControlPeer.h"
#include "ControlSocketFixture.h"

namespace control_socket_test {

using namespace ox;
using oxpeer::ZentrixControlPeer;
using oxtest::ControlSocketTest;

namespace {

// Leaving a session in kZxConnected without a version answer takes strictly more than 4000 ms:
// keepAlive() at exactly 4000 changes nothing, and at 4001 it settles on version 0 and kZxReady.
// The clock is injected, so the wait costs no real time, and nowMs has not moved since open(),
// which makes the offsets count from there.
TEST_F(ControlSocketTest, ServerWithoutVersionAnswerIsVersionZero)
{
    ZentrixControlPeer::Options options;
    options.version = -1;
    open(options);
    EXPECT_EQ(session.state, kZxConnected);
    nowMs += 4000;
    socket->keepAlive();
    EXPECT_EQ(session.state, kZxConnected) << "not yet at 4000 ms";
    nowMs += 1;
    socket->keepAlive();
    EXPECT_EQ(session.state, kZxReady);
    EXPECT_EQ(session.serverVersion, 0);
    // The same rule as in logIn(): streaming needs server version 3 or higher. It has to be set
    // before login(), because the log-in line is built from it.
    session.streaming = session.serverVersion >= 3;
    EXPECT_FALSE(session.streaming);
    // The plain log-in carries no " MPEG4".
    const auto login = sentBy([&] { EXPECT_TRUE(socket->login()); });
    EXPECT_EQ(login, (std::vector<std::string>{"LOGIN pw"}));
    ASSERT_TRUE(pump([this] { return session.state == kZxLoggedIn; }));
    // The log-in left the clock alone, so 3001 ms is the first moment past the 3000 ms interval.
    // This first round also carries keepalive_timeout, a camera list request and the track list
    // request; the next round shows that those three go out once, while keepalive and the camera
    // list request after it repeat.
    nowMs += 3001;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }),
              (std::vector<std::string>{"keepalive_timeout 60", "PLAYER camlist", "PLAYER tracklist", "keepalive",
                                        "PLAYER camlist"}));
    nowMs += 3001;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }), (std::vector<std::string>{"keepalive", "PLAYER camlist"}));
}

// A user name selects the extended log-in, which version 0 does not offer. login() must fail
// without writing a line, and the marker of sentBy() still arriving shows that the connection
// itself stays up after the refusal.
TEST_F(ControlSocketTest, ExtendedLogInAtVersionZeroIsRefused)
{
    ZentrixControlPeer::Options options;
    options.version = -1;
    open(options, "anna");
    nowMs += 4001;
    socket->keepAlive();
    ASSERT_EQ(session.state, kZxReady);
    EXPECT_TRUE(sentBy([&] { EXPECT_FALSE(socket->login()); }).empty());
    EXPECT_EQ(session.state, kZxExtendedUnsupported);
    // The state is no longer kZxReady, so a second call is turned down as well. A caller cannot
    // retry the log-in on this session just by calling login() again.
    EXPECT_FALSE(socket->login()) << "only state 1 logs in";
}

TEST_F(ControlSocketTest, LogInTimeOutText)
{
    ZentrixControlPeer::Options options;
    options.version = -1;
    open(options);
    // The limit is exclusive: at 10000 ms the text is not yet set, at 10001 ms it is. Both times
    // lie past the 4000 ms version wait too, so this time-out is separate from the fall-back to
    // version 0.
    nowMs += 10000;
    socket->keepAlive();
    EXPECT_NE(socket->errorText(), "timout...");
    nowMs += 1;
    socket->keepAlive();
    EXPECT_EQ(socket->errorText(), "timout...");
}

// The clock is never advanced here. The first keepAlive() stays silent because the interval has
// not passed, and the second one sends at the very same time, so it is the tank log-in alone that
// triggers it. No camera or track list is asked for in this round, unlike in one started by the
// interval.
TEST_F(ControlSocketTest, TankLogInBeforeFirstKeepAliveSendsAtOnce)
{
    logIn({});
    EXPECT_TRUE(sentBy([&] { socket->keepAlive(); }).empty()) << "no keep-alive before the interval";
    ASSERT_TRUE(peer.sendLine("TANKLOGIN OK"));
    ASSERT_TRUE(pump([this] { return socket->tankLoggedIn(); }));
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }),
              (std::vector<std::string>{"keepalive_timeout 60", "keepalive"}));
}

// The receive side has to keep an unfinished line between reads and to split one read into several
// lines. Both are driven through the real socket with sendRaw(), which leaves the placing of the
// line ends to the test.
TEST_F(ControlSocketTest, LinesSplitOverReadsAndSeveralInOneRead)
{
    open({});
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    ASSERT_TRUE(socket->login()); // the peer answers "LOGIN OK" in one piece
    ASSERT_TRUE(pump([this] { return session.state == kZxLoggedIn; }));
    // Half a line does nothing until its line end arrives.
    ASSERT_TRUE(peer.sendRaw("CAM av"));
    container.poll(false, true);
    container.poll(false, true);
    EXPECT_EQ(socket->availableCameras(), 0);
    // Joined with the first half this gives "CAM avail 0000013". The number is read as decimal in
    // spite of its leading zeros: 13, not the octal 11.
    ASSERT_TRUE(peer.sendRaw("ail 0000013\n"));
    ASSERT_TRUE(pump([this] { return socket->availableCameras() == 13; }));
    // Several lines in one read run in order: the last one wins.
    ASSERT_TRUE(peer.sendRaw("REJECT one\nLOGIN FAILED two\n"));
    ASSERT_TRUE(pump([this] { return session.state == kZxLoginFailed; }));
    EXPECT_EQ(socket->errorText(), "LOGIN FAILED two");
}

// Once access is denied, the session accepts no later reply except EXIT. TCP keeps the order of
// the lines, so when the state reaches kZxServerExit the LOGIN OK and CAM max 8 before it have
// already been handled, and no extra waiting is needed to show that they had no effect.
TEST_F(ControlSocketTest, OnlyExitCountsAfterAccessDenied)
{
    ZentrixControlPeer::Options options;
    options.loginReply = "ACCESS DENIED";
    open(options);
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    ASSERT_TRUE(socket->login());
    ASSERT_TRUE(pump([this] { return session.state == kZxAccessDenied; }));
    ASSERT_TRUE(peer.sendLine("LOGIN OK"));
    ASSERT_TRUE(peer.sendLine("CAM max 8"));
    ASSERT_TRUE(peer.sendLine("EXIT"));
    ASSERT_TRUE(pump([this] { return session.state == kZxServerExit; }));
    // 24 is the camera count held before any CAM max line was accepted; 8 here would mean the line
    // got through. The log-in likewise still counts as pending because LOGIN OK was ignored.
    EXPECT_EQ(socket->cameraCount(), 24);
    EXPECT_TRUE(socket->loginPending());
}

TEST_F(ControlSocketTest, ResetAfterLogInFailedKeepsTheState)
{
    ZentrixControlPeer::Options options;
    options.loginReply = "LOGIN FAILED bad password";
    open(options);
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    ASSERT_TRUE(socket->login());
    ASSERT_TRUE(pump([this] { return session.state == kZxLoginFailed; }));
    peer.closeClient(true);
    // The wait is on the socket and not on the state, since the state is expected to stay as it is
    // and would give pump() nothing to wait for. The more telling reason, the failed log-in, must
    // survive the loss of the connection that follows it.
    ASSERT_TRUE(pump([this] { return !socket->IsSocketValid(); }));
    EXPECT_EQ(session.state, kZxLoginFailed);
}

// The counterpart of the previous test: from kZxLoggedIn there is no earlier failure to preserve,
// so losing the connection does change the state, and even an ending by closeClient(false) is
// reported as kZxReset.
TEST_F(ControlSocketTest, ServerClosingALoggedInSessionIsAReset)
{
    logIn({});
    peer.closeClient(false);
    ASSERT_TRUE(pump([this] { return !socket->IsSocketValid(); }));
    EXPECT_EQ(session.state, kZxReset);
}

TEST_F(ControlSocketTest, SocketErrorsMapToStates)
{
    struct Case {
        int32_t before;
        int32_t error;
        int32_t after;
    };
    // Refused, unreachable and timed out have their own states, a reset and a broken connection
    // share kZxReset, and another error such as WSAENETDOWN falls to kZxSocketError. States that
    // already tell why the session ended (rejected, log-in failed, logged out, extended log-in
    // unsupported) are kept. Error 0 changes nothing, so a close without an error leaves
    // kZxLoggedIn in place.
    const Case cases[] = {
        {kZxLoggedIn, WSAECONNREFUSED, kZxRefused},
        {kZxConnecting, WSAEHOSTUNREACH, kZxUnreachable},
        {kZxConnecting, WSAETIMEDOUT, kZxTimedOut},
        {kZxLoggedIn, WSAECONNRESET, kZxReset},
        {kZxLoggedIn, SOCKETERROR_CONNBROKEN, kZxReset},
        {kZxRejected, WSAECONNRESET, kZxRejected},
        {kZxLoginFailed, SOCKETERROR_CONNBROKEN, kZxLoginFailed},
        {kZxLoggedOut, WSAECONNRESET, kZxLoggedOut},
        {kZxExtendedUnsupported, WSAECONNRESET, kZxExtendedUnsupported},
        {kZxLoggedIn, WSAENETDOWN, kZxSocketError},
        {kZxLoggedIn, 0, kZxLoggedIn},
    };
    for (const Case& c : cases) {
        // A new session and control per case, with the state set by hand, keep one mapping from
        // influencing the next. onClose() is called directly, so neither a peer nor the container
        // is involved.
        CZentrixSession s;
        CZentrixControlSocket control(&s);
        s.state = c.before;
        control.onClose(c.error);
        EXPECT_EQ(s.state, c.after) << "error " << c.error << " in state " << c.before;
    }
}

TEST_F(ControlSocketTest, ConnectRefusedGivesTwelve)
{
    // A port that was just free: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one.
    // getsockname() then reads back the number chosen, and closing the probe frees it again before
    // the session tries to connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);

    // The fixture's open() cannot be used, because it starts the peer and waits for a client. The
    // socket is still stored in the fixture's members, so TearDown() takes it out of the container
    // before the session that owns it is destroyed.
    session.control = std::make_unique<CZentrixControlSocket>(&session);
    socket = session.control.get();
    // The address structure holds the port in network byte order, while setPort() takes it in host
    // order, as it does with peer.port() elsewhere.
    socket->setPort(ntohs(addr.sin_port));
    ASSERT_TRUE(socket->open("127.0.0.1", "Halle", "", "pw", "", "", true));
    socket->setAutoDelete(false);
    container.setPollTimeout(10);
    container.AddSocket(socket);
    ASSERT_TRUE(pump([this] { return session.state != kZxConnecting; }));
    EXPECT_EQ(session.state, kZxRefused);
}

// With the last argument false, open() only stores what is needed and succeeds in state kZxClosed.
// The connection starts with reconnect(), which must then have the host, port and passwords from
// the earlier call; reaching kZxReady with version 9, the peer's default, shows that it went
// through to the version exchange.
TEST_F(ControlSocketTest, OpenWithoutConnectingIsClosedThenReconnects)
{
    ASSERT_TRUE(peer.start({})) << peer.error();
    session.control = std::make_unique<CZentrixControlSocket>(&session);
    socket = session.control.get();
    socket->setPort(peer.port());
    ASSERT_TRUE(socket->open("127.0.0.1", "Halle", "", "pw", "", "", false));
    EXPECT_EQ(session.state, kZxClosed);
    socket->setAutoDelete(false);
    container.setPollTimeout(10);
    container.AddSocket(socket);
    ASSERT_TRUE(socket->reconnect());
    EXPECT_EQ(session.state, kZxConnecting);
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    EXPECT_EQ(session.serverVersion, 9);
}

// The protocol is made of lines, and the extended log-in separates its fields with tabs. A line
// break in a password would end the log-in line and start a new command, and a tab would begin a
// further field: "bob\tPSWD:x" would read as user bob plus a second PSWD. open() therefore refuses
// such values in the credentials, and a line break in the host too.
TEST_F(ControlSocketTest, CredentialsWithLineBreaksOrTabsAreRefused)
{
    const struct {
        const char* host;
        const char* user;
        const char* password;
        const char* secondUser;
        const char* secondPassword;
    } cases[] = {
        {"127.0.0.1", "", "pw\nexit", "", ""},       {"127.0.0.1", "anna\r", "pw", "", ""},
        {"127.0.0.1", "", "pw", "bob\tPSWD:x", ""}, {"127.0.0.1", "", "pw", "bob", "p\n"},
        {"127.0.0.1\nexit", "", "pw", "", ""},
    };
    for (const auto& c : cases) {
        CZentrixSession s;
        CZentrixControlSocket control(&s);
        // The last argument asks for an immediate connection, yet the check comes first: no socket
        // is created, the state stays kZxNeverOpened, and only the error text records the refusal.
        EXPECT_FALSE(control.open(c.host, "Halle", c.user, c.password, c.secondUser, c.secondPassword, true));
        EXPECT_FALSE(control.errorText().empty());
        EXPECT_FALSE(control.IsSocketValid());
        EXPECT_EQ(s.state, kZxNeverOpened);
    }
}

// An endless line must not grow the buffer, and dropping it must not cost the line after it. The 9
// bytes of "CAM max 7" plus 291 filler bytes make 300, so the start looks like a valid command
// that must not be carried out.
TEST_F(ControlSocketTest, OverLongLineIsDroppedAndTheNextLineWorks)
{
    open({});
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    session.streaming = true;
    ASSERT_TRUE(socket->login());
    ASSERT_TRUE(pump([this] { return session.state == kZxLoggedIn; }));
    // 300 bytes without a line end, beginning like a keyword; then a real line.
    ASSERT_TRUE(peer.sendRaw("CAM max 7" + std::string(291, 'x')));
    // The drop is counted before any line end has been sent, so it is the length that triggers it.
    // Waiting here also keeps the two sends from being read as one piece.
    ASSERT_TRUE(pump([this] { return socket->droppedLines() == 1; }));
    ASSERT_TRUE(peer.sendRaw("\nCAM max 9\n"));
    // The line break sent first only finishes the dropped line; it is neither counted as a second
    // drop nor run as a command. The count of 9 comes from the new line, not 7 from the dropped
    // one.
    ASSERT_TRUE(pump([this] { return socket->cameraCount() == 9; }));
    EXPECT_EQ(socket->droppedLines(), 1);
}

// The plain log-in line by server version, streaming and second password.
TEST_F(ControlSocketTest, PlainLogInLines)
{
    struct Case {
        int version;
        bool streaming;
        const char* secondPassword;
        const char* line;
    };
    // Version 4 is offered MPEG4, version 5 MPEG4_V2, and versions 6 and 9 MPEG4_V3 followed by
    // the port 30004. Without streaming the suffix is left out. A second password goes directly
    // after the first, even when there is no second user, and does not by itself switch to the
    // extended form.
    const Case cases[] = {
        {5, true, "", "LOGIN pw MPEG4_V2"},
        {6, true, "", "LOGIN pw MPEG4_V3 30004"},
        {9, true, "two", "LOGIN pw two MPEG4_V3 30004"},
        {4, true, "", "LOGIN pw MPEG4"},
        {2, false, "", "LOGIN pw"},
    };
    for (const Case& c : cases) {
        ZentrixControlPeer p;
        ZentrixControlPeer::Options options;
        options.version = c.version;
        ASSERT_TRUE(p.start(options));
        CZentrixSession s;
        // The control lives on the stack, so two things keep its lifetime right: auto-delete is
        // switched off before the container gets the pointer, and the container gives the pointer
        // up at the end of the pass, before the control is destroyed.
        CZentrixControlSocket control(&s);
        control.setPort(p.port());
        ASSERT_TRUE(control.open("127.0.0.1", "Halle", "", "pw", "", c.secondPassword, true));
        control.setAutoDelete(false);
        container.setPollTimeout(10);
        container.AddSocket(&control);
        ASSERT_TRUE(pump([&] { return s.state == kZxReady; }));
        EXPECT_EQ(s.serverVersion, c.version);
        // Streaming can be chosen only after the version is known and must be in place before
        // login(), which composes the line from both. The peer then holds two lines, with VERSION
        // at index 0 and the log-in at index 1.
        s.streaming = c.streaming;
        ASSERT_TRUE(control.login());
        EXPECT_EQ(s.state, kZxLoginSent);
        ASSERT_TRUE(p.waitForLines(2));
        EXPECT_EQ(p.lines()[1], c.line) << "version " << c.version;
        container.RemoveSocket(&control);
    }
}

// Letters of the extended log-in computed here from the written rules.
std::string expectedLetters(const std::string& text, uint32_t seconds, int& sessionId)
{
    // A linear congruential generator that advances the state passed to it and returns bits 16 to
    // 30, so 0 to 32767. The state is unsigned 32 bits wide on purpose: the multiplication is
    // meant to wrap.
    auto rnd = [](uint32_t& st) {
        st = st * 214013u + 2531011u;
        return (st >> 16) & 0x7FFFu;
    };
    // The seeds form a chain: the seconds give the session id, and the session id, used as a new
    // seed, gives the key. The id is sent in clear in the SESSIONID line, which lets the receiver
    // derive the same key without knowing the client's clock.
    uint32_t st = seconds;
    sessionId = static_cast<int>(rnd(st));
    st = static_cast<uint32_t>(sessionId);
    const uint32_t key = rnd(st);
    // The noise generator has its own state with a fixed start, separate from the key. It advances
    // once per byte, the closing zero included, so skipping or adding a byte would change the
    // letters that follow.
    uint32_t noise = 5830;
    std::string letters;
    for (size_t i = 0; i <= text.size(); ++i) { // the zero byte too
        const uint8_t byte = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        // Even positions take the high byte of the key and odd positions the low byte. The key is
        // at most 32767, so the high byte is at most 127 and the cast loses nothing.
        const uint8_t keyByte = (i % 2) ? static_cast<uint8_t>(key & 0xFF) : static_cast<uint8_t>(key / 256);
        const uint8_t b = static_cast<uint8_t>(byte ^ keyByte ^ (rnd(noise) & 0xFF));
        // One byte becomes two letters, the quotient and the remainder of a division by 26. For
        // 200 these are 7 and 18, giving "hs". The first letter stays within a to j, because 255 /
        // 26 is 9, and the result has no characters that could disturb the line format.
        letters += static_cast<char>('a' + b / 26);
        letters += static_cast<char>('a' + b % 26);
    }
    return letters;
}

// Checked from both ends: the letters on the wire must equal those computed here, and the text the
// peer recovers must equal the plain one. Either user name is enough to choose the extended form;
// in the last case the first user and password are empty, yet their fields are still sent.
TEST_F(ControlSocketTest, ExtendedLogInLines)
{
    struct Case {
        const char* user;
        const char* password;
        const char* secondUser;
        const char* secondPassword;
        const char* text;
    };
    const Case cases[] = {
        {"anna", "geheim", "", "", "USER:anna\tPSWD:geheim\tVERS:MPEG4_V3\tPORT:30004"},
        {"anna", "geheim", "bob", "zwei", "USER:anna\tPSWD:geheim\tUSER2:bob\tPSWD2:zwei\tVERS:MPEG4_V3\tPORT:30004"},
        {"", "", "bob", "zwei", "USER:\tPSWD:\tUSER2:bob\tPSWD2:zwei\tVERS:MPEG4_V3\tPORT:30004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZentrixControlPeer p;
        ZentrixControlPeer::Options options;
        options.version = 8;
        options.checkExtended = true;
        options.user = c.user;
        options.password = c.password;
        ASSERT_TRUE(p.start(options));
        CZentrixSession s;
        CZentrixControlSocket control(&s);
        control.setPort(p.port());
        // The seconds seed the session id, so a fixed time makes the whole line reproducible. The
        // same number is passed to expectedLetters() below; the two must stay equal.
        control.setSecondsClock([] { return int64_t(1700000000); });
        ASSERT_TRUE(control.open("127.0.0.1", "Halle", c.user, c.password, c.secondUser, c.secondPassword, true));
        control.setAutoDelete(false);
        container.setPollTimeout(10);
        container.AddSocket(&control);
        ASSERT_TRUE(pump([&] { return s.state == kZxReady; }));
        ASSERT_TRUE(control.login());
        ASSERT_TRUE(pump([&] { return s.state == kZxLoggedIn; }));
        int sessionId = 0;
        const std::string letters = expectedLetters(c.text, 1700000000u, sessionId);
        const auto lines = p.lines();
        // An assertion rather than an expectation, since the lines at index 1 and 2 are read next.
        // By now they have arrived: the peer had to receive the log-in before its answer could
        // bring the session to kZxLoggedIn.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "SESSIONID " + std::to_string(sessionId));
        EXPECT_EQ(lines[2], "EXTLOGIN " + letters);
        EXPECT_EQ(p.extendedText(), c.text);
        container.RemoveSocket(&control);
    }
}

// Version 7 is the highest that lacks the extended form. The session ends in the same state as
// with version 0, although here the server did report its version.
TEST_F(ControlSocketTest, ExtendedLogInBelowVersionEightIsRefused)
{
    ZentrixControlPeer::Options options;
    options.version = 7;
    open(options, "anna");
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    EXPECT_FALSE(socket->login());
    EXPECT_EQ(session.state, kZxExtendedUnsupported);
}

// Every reply keyword: the line, and what it changes or sends.
TEST_F(ControlSocketTest, KeywordActions)
{
    logIn({});
    struct Case {
        const char* line;
        // Both functions may be null. This one prepares the session before the line is fed in; the
        // check runs after the lines sent in answer have been collected, and may also put back
        // fields that later cases rely on, such as serverVersion 9.
        std::function<void()> before;
        std::function<void()> check;
        std::vector<std::string> sent;
    };
    CZentrixSession& s = session;
    CZentrixControlSocket& c = *socket;
    // Some values worth knowing: 5 is binary 101, so camera 2 is available and camera 1 is not.
    // The byte 0x84 is an a-umlaut in code pages 437 and 850 and must come out as UTF-8. An empty
    // camera name adds no entry, a track without a third field has the value 0, and a relay group
    // of four digits instead of five is ignored. The getters starting with "take" clear their
    // flag, so a second call gives false.
    const Case cases[] = {
        {"CAM avail 0000005", nullptr, [&] { EXPECT_EQ(c.availableCameras(), 5); EXPECT_TRUE(c.cameraAvailable(2)); EXPECT_FALSE(c.cameraAvailable(1)); }, {}},
        {"CAM max 16", nullptr, [&] { EXPECT_EQ(c.cameraCount(), 16); }, {}},
        {"CNAME {3} {Eingang \x84}", nullptr, [&] { ASSERT_EQ(c.cameraList().size(), 1u); EXPECT_EQ(c.cameraList()[0].id, 3); EXPECT_EQ(c.cameraList()[0].name, "Eingang \xC3\xA4"); }, {}},
        {"CNAME {3} {Hof}", nullptr, [&] { ASSERT_EQ(c.cameraList().size(), 1u); EXPECT_EQ(c.cameraList()[0].name, "Hof"); }, {}},
        {"CNAME {4} {}", nullptr, [&] { EXPECT_EQ(c.cameraList().size(), 1u); }, {}},
        {"TRACK {7} {Nacht} {42}", nullptr, [&] { ASSERT_EQ(c.trackList().size(), 1u); EXPECT_EQ(c.trackValue(7), 42); EXPECT_TRUE(c.trackListSeen()); }, {}},
        {"TRACK {8} {Tag}", nullptr, [&] { ASSERT_EQ(c.trackList().size(), 2u); EXPECT_EQ(c.trackValue(8), 0); EXPECT_EQ(c.trackList()[1].name, "Tag"); }, {}},
        {"POS 1 500 120", nullptr, [&] { EXPECT_EQ(c.maxPosition(), 500); EXPECT_EQ(c.position(), 120); EXPECT_TRUE(c.takeNewPosition()); EXPECT_FALSE(c.takeNewPosition()); }, {}},
        {"POS 1 0 0", nullptr, [&] { EXPECT_FALSE(c.takeNewPosition()); }, {}},
        {"AUDIO OK", nullptr, [&] { EXPECT_TRUE(s.audioAccepted); }, {}},
        {"PLAYER CLOSED", nullptr, [&] { EXPECT_TRUE(c.playerClosed()); }, {}},
        {"VIDEONORM NTSC", nullptr, [&] { EXPECT_FALSE(s.pal); }, {}},
        {"VIDEONORM PAL", nullptr, [&] { EXPECT_TRUE(s.pal); }, {}},
        {"UPPERBOUNDBPS 512", nullptr, [&] { EXPECT_EQ(c.upperBound(), 512); }, {}},
        {"RECORDING 1", nullptr, [&] { EXPECT_EQ(c.recording(), 1); }, {}},
        {"MONITOR 3", nullptr, [&] { EXPECT_EQ(c.monitor(), 3); }, {}},
        {"KestMk2", nullptr, [&] { EXPECT_TRUE(c.kestMk2()); }, {}},
        {"START OK", nullptr, [&] { EXPECT_TRUE(c.takeStartConfirmed()); EXPECT_FALSE(c.takeStartConfirmed()); }, {}},
        {"TANKLOGIN OK", [&] { s.serverVersion = 5; s.relayOption = true; }, [&] { EXPECT_TRUE(c.tankLoggedIn()); s.serverVersion = 9; s.relayOption = false; }, {"REL datag"}},
        {"TANKLOGIN SUSPEND", nullptr, [&] { EXPECT_FALSE(c.tankLoggedIn()); }, {}},
        {"REL data 10100 01001", nullptr, [&] { EXPECT_TRUE(c.takeRelayInputsChanged()); EXPECT_TRUE(c.relays()[0].input); EXPECT_FALSE(c.relays()[1].input); EXPECT_TRUE(c.relays()[4].output); }, {}},
        {"REL data 1010 01001", nullptr, [&] { EXPECT_FALSE(c.takeRelayInputsChanged()); }, {}},
        {"REL state 0 0 0 1 0", nullptr, [&] { EXPECT_TRUE(c.takeRelayStatesChanged()); EXPECT_TRUE(c.relays()[3].state); EXPECT_FALSE(c.relays()[0].state); }, {}},
        {"LIVEMODE", [&] { s.streaming = true; }, nullptr, {"user_ picture playmode 1", ""}},
        {"LIVEMODE", [&] { s.streaming = false; }, nullptr, {}},
        {"MPEG4 OK", nullptr, [&] { EXPECT_FALSE(s.mpeg4Accepted); EXPECT_FALSE(worker.commandsPending()) << "outside a stream start"; }, {}},
        {"MPEG4 SLAVE OK", nullptr, [&] { EXPECT_FALSE(s.slave); EXPECT_FALSE(worker.commandsPending()) << "outside a stream start"; }, {}},
        {"MPEG4 OK", [&] { s.streaming = true; s.streamOpened = true; }, [&] { EXPECT_TRUE(s.mpeg4Accepted); EXPECT_TRUE(worker.commandsPending()); worker.drainCommands(); EXPECT_EQ(s.streamState.load(), 5) << "command 1 without a connection"; }, {}},
        {"MPEG4 SLAVE OK", [&] { s.streamState = 8; }, [&] { EXPECT_TRUE(s.slave); worker.drainCommands(); EXPECT_EQ(s.streamState.load(), 5); }, {}},
        {"MPEG4 OK", [&] { s.streamState = 8; s.streaming = false; }, [&] { EXPECT_FALSE(s.slave); EXPECT_FALSE(worker.commandsPending()); }, {"grabber bps 0", "grabber fps 0", "encoder q 1", "grabber filter 0", "grabber hue 0", "grabber brightness 0", "grabber contrast 0", "grabber saturation 0"}},
        {"split 1234", nullptr, nullptr, {}},
        {"PITCH 5", nullptr, nullptr, {}},
        {"FASTSTEPSIZE 2", nullptr, nullptr, {}},
        {"VERSION 3", nullptr, [&] { EXPECT_EQ(s.serverVersion, 9) << "a seek echo outside state 0"; }, {}},
        {"NONSENSE 1", nullptr, [&] { EXPECT_EQ(s.state, kZxLoggedIn); }, {}},
        {"LOGOUT bye", nullptr, [&] { EXPECT_EQ(s.state, kZxLoggedOut); EXPECT_EQ(c.errorText(), "LOGOUT bye"); }, {}},
        {"REJECT busy", nullptr, [&] { EXPECT_EQ(s.state, kZxRejected); EXPECT_EQ(c.errorText(), "REJECT busy"); }, {}},
        {"LOGIN FAILED no", nullptr, [&] { EXPECT_EQ(s.state, kZxLoginFailed); }, {}},
        {"LOGIN OK", nullptr, [&] { EXPECT_EQ(s.state, kZxLoggedIn); EXPECT_FALSE(c.loginPending()); }, {}},
        {"ACCESS DENIED", nullptr, [&] { EXPECT_EQ(s.state, kZxAccessDenied); }, {}},
        {"EXIT", nullptr, [&] { EXPECT_EQ(s.state, kZxServerExit); }, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        if (k.before)
            k.before();
        // reply() hands the bytes straight to the receive routine, so the line has been dealt with
        // when it returns and no polling is needed. An expected list that is empty thus means that
        // nothing at all was written before the marker.
        const auto sent = sentBy([&] { reply(std::string(k.line) + "\n"); });
        EXPECT_EQ(sent, k.sent);
        if (k.check)
            k.check();
    }
}

// A server that lists ever new cameras and tracks: the lists stop at their
// bounds, known ids are still renamed, and the lines arrive through the socket.
TEST_F(ControlSocketTest, CameraAndTrackFloodsStopAtTheirBounds)
{
    logIn({});
    std::string burst;
    for (int id = 0; id < 100; ++id)
        burst += "CNAME {" + std::to_string(id) + "} {Kamera " + std::to_string(id) + "}\n";
    for (int id = 0; id < 20000; ++id)
        burst += "TRACK {" + std::to_string(id) + "} {Spur " + std::to_string(id) + "} {" + std::to_string(id % 7) + "}\n";
    burst += "CNAME {3} {Hof}\nTRACK {4095} {Letzte} {9}\nTRACK {4096} {Zu viel} {1}\nCAM max 77\n";
    // The burst is larger than the socket buffers: it is sent while the client reads.
    std::thread server([&] { EXPECT_TRUE(peer.sendRaw(burst)); });
    CZentrixControlSocket& c = *socket;
    // CAM max 77 ends the burst, so seeing it means that the lines before it have been handled.
    // The number of rounds is a hundred times the default because the data takes many reads.
    const bool arrived = pump([&] { return c.cameraCount() == 77; }, 100000); // the burst's last line
    // The join must come before the assertion: a failing ASSERT_TRUE returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    server.join();
    ASSERT_TRUE(arrived);
    struct Case {
        size_t size, bound;
        const std::vector<CZentrixControlSocket::ListEntry>& list;
    };
    for (const Case k : {Case{c.cameraList().size(), size_t(IZentrixClient::kCameraSlots), c.cameraList()},
                         Case{c.trackList().size(), kZentrixMaxTracks, c.trackList()}}) {
        EXPECT_EQ(k.size, k.bound);
        // With ids counted from 0 and no gaps, a full list ends at the bound minus one. A list
        // that pushed out old entries to admit new ones would have the right size but fail here.
        EXPECT_EQ(k.list.back().id, int32_t(k.bound - 1));
    }
    EXPECT_EQ(c.cameraList()[3].name, "Hof");
    // 4095 is 585 x 7, so the track arrived with 0 and must not take the 9 from the later line.
    // Track 4096 was sent with 1 both times, so its 0 means that no entry exists. Track 6 shows
    // that a value other than 0 is stored.
    EXPECT_EQ(c.trackValue(4095), 4095 % 7) << "a known track keeps its value";
    EXPECT_EQ(c.trackValue(4096), 0) << "a dropped track is unknown";
    EXPECT_EQ(c.trackValue(6), 6);
}

// A server that takes the log-in and never answers: the session leaves
// "login sent" as timed out once the reply time is over, not before.
TEST_F(ControlSocketTest, SilentServerAfterLoginTimesOut)
{
    ZentrixControlPeer::Options o;
    o.loginReply = "";
    open(o);
    ASSERT_TRUE(pump([this] { return session.state == kZxReady; }));
    ASSERT_TRUE(socket->login());
    ASSERT_EQ(session.state, kZxLoginSent);
    // The injected clock has not moved since login(), so this is the time of the log-in itself.
    // The limit is exclusive: the state holds at exactly kZentrixLoginReplyMs and changes one
    // millisecond later.
    const int64_t sent = nowMs;
    for (const auto& [afterMs, state] : {std::pair{kZentrixLoginReplyMs, kZxLoginSent},
                                         std::pair{kZentrixLoginReplyMs + 1, kZxTimedOut}}) {
        nowMs = sent + afterMs;
        socket->keepAlive();
        EXPECT_EQ(session.state, state) << afterMs;
    }
}

TEST_F(ControlSocketTest, KeepAliveCadence)
{
    struct Case {
        int version;
        bool relay;
        int64_t interval;
    };
    // The short interval of 1500 ms needs both the relay option and the older server: version 5
    // without the option and version 9 with it stay at 3000 ms.
    for (const Case& c : {Case{5, true, 1500}, Case{5, false, 3000}, Case{9, true, 3000}}) {
        SCOPED_TRACE(c.version);
        ZentrixControlPeer p;
        ZentrixControlPeer::Options options;
        options.version = c.version;
        ASSERT_TRUE(p.start(options));
        CZentrixSession s;
        s.relayOption = c.relay;
        CZentrixControlSocket control(&s);
        control.setPort(p.port());
        control.setClock([this] { return nowMs; });
        ASSERT_TRUE(control.open("127.0.0.1", "Halle", "", "pw", "", "", true));
        control.setAutoDelete(false);
        container.setPollTimeout(10);
        container.AddSocket(&control);
        ASSERT_TRUE(pump([&] { return s.state == kZxReady; }));
        ASSERT_TRUE(control.login());
        ASSERT_TRUE(pump([&] { return s.state == kZxLoggedIn; }));
        // Counts keep-alives at each ms step through three intervals.
        const int64_t start = nowMs;
        // A call at the starting time, before the first interval is over. The clock carries on
        // from the previous case, so the times below are taken relative to start.
        control.keepAlive();
        int sent = 0;
        std::vector<int64_t> at;
        // An interval must be exceeded, not just reached, and the next one counts from the actual
        // sending, so each round slips by 1 ms. With 1500 ms the keep-alives fall at 1501, 3002
        // and 4503, and 4503 is exactly where the loop ends; a fourth would mean that the interval
        // is too short.
        for (int64_t t = 1; t <= 3 * c.interval + 3; ++t) {
            nowMs = start + t;
            const size_t n = p.lines().size();
            control.keepAlive();
            control.sendLine("T");
            auto lines = p.lines();
            // The line T marks the end of what this step sent. Looking at the last line alone is
            // not enough, because it may still be the T of the previous step; the count must first
            // have grown beyond n.
            while (lines.size() <= n || lines.back() != "T") {
                ASSERT_TRUE(p.waitForLines(lines.size() + 1));
                lines = p.lines();
            }
            // Only lines of this step are searched, and the comparison is with the whole line, so
            // "keepalive_timeout 60" does not count as a keep-alive.
            for (size_t i = n; i < lines.size(); ++i)
                if (lines[i] == "keepalive") {
                    ++sent;
                    at.push_back(t);
                }
        }
        ASSERT_EQ(sent, 3);
        EXPECT_EQ(at[0], c.interval + 1);
        EXPECT_EQ(at[1], 2 * c.interval + 2);
        container.RemoveSocket(&control);
    }
}

// With a track open and its length unknown, the position is asked for after more than 500 ms, well
// before the 3000 ms interval. The poll at 501 ms brings "POS 1 900 10", which supplies the
// maximum of 900 and so ends the fast polling.
TEST_F(ControlSocketTest, PositionPollingWithATrackOpen)
{
    ZentrixControlPeer::Options options;
    options.version = 5;
    options.posReply = "POS 1 900 10";
    logIn(options, false);
    socket->setTrackId(4);
    nowMs += 500;
    EXPECT_TRUE(sentBy([&] { socket->keepAlive(); }).empty());
    nowMs += 1;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }), (std::vector<std::string>{"keepalive", "PLAYER getpos"}));
    ASSERT_TRUE(pump([this] { return socket->maxPosition() == 900; }));
    // With the maximum known and polling idle, only the interval keep-alive.
    nowMs += 3001;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }),
              (std::vector<std::string>{"keepalive_timeout 60", "PLAYER camlist", "PLAYER tracklist", "keepalive"}));
    // Playing: poll once more after 3000 ms, and polling mode 1 falls back to 0.
    socket->setPollingMode(1);
    nowMs += 2999;
    EXPECT_TRUE(sentBy([&] { socket->keepAlive(); }).empty());
    // 2999 + 2 makes 3001 ms since the last keep-alive, the first step past the limit. Mode 1 thus
    // yields a single position request, and a caller that wants another must set the mode again.
    nowMs += 2;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }), (std::vector<std::string>{"keepalive", "PLAYER getpos"}));
    EXPECT_EQ(socket->pollingMode(), 0);
    // The live camera goes out only when live or at version 6 and higher.
    socket->setLiveCamera(2);
    // The server is version 5, so the camera line depends on being live; -1 means that no track is
    // open. Cameras count from 0 in the client and from 1 on the wire, hence 2 is sent as 3.
    socket->setTrackId(-1);
    nowMs += 3001;
    EXPECT_EQ(sentBy([&] { socket->keepAlive(); }), (std::vector<std::string>{"keepalive", "PLAYER camera 3"}));
}

// A setter's result and its lines are checked separately because they can differ: the alternative
// resolution mode in view 0 is accepted with true although nothing is sent. False covers values
// out of range, unchanged values and settings that do not apply at the moment.
TEST_F(ControlSocketTest, SettersRangesForceSlaveAndUnchanged)
{
    logIn({});
    CZentrixControlSocket& c = *socket;
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool result;
        std::vector<std::string> sent;
    };
    // The order matters, since the settings accumulate. As a slave, setting 12 frames sends
    // nothing but stores the value, which is why the same call afterwards counts as unchanged and
    // the push sends fps 12. The push sends quality only without streaming, and the two encoder
    // bit rate lines only with it. The last case leaves the log-in state and does not restore it,
    // so new cases belong before it.
    const Case cases[] = {
        {"bps 0", [&] { return c.setBitrate(0); }, false, {}},
        {"bps 64", [&] { return c.setBitrate(64); }, true, {"grabber bps 64", "encoder maxbps 64", "encoder bitratetol 15"}},
        {"bps 64 again", [&] { return c.setBitrate(64); }, false, {}},
        {"bps 500", [&] { return c.setBitrate(500); }, true, {"grabber bps 500", "encoder maxbps 1000", "encoder bitratetol 20"}},
        {"fps 31", [&] { return c.setFrameRate(31); }, false, {}},
        {"fps 25", [&] { return c.setFrameRate(25); }, true, {"grabber fps 25"}},
        {"q streaming", [&] { return c.setQuality(5); }, false, {}},
        {"filter 5", [&] { return c.setFilter(5); }, false, {}},
        {"filter 4", [&] { return c.setFilter(4); }, true, {"grabber filter 4"}},
        {"hue 256", [&] { return c.setHue(256); }, false, {}},
        {"hue 255", [&] { return c.setHue(255); }, true, {"grabber hue 255"}},
        {"brightness -1", [&] { return c.setBrightness(-1); }, false, {}},
        {"brightness 10", [&] { return c.setBrightness(10); }, true, {"grabber brightness 10"}},
        {"contrast 20", [&] { return c.setContrast(20); }, true, {"grabber contrast 20"}},
        {"saturation 30", [&] { return c.setSaturation(30); }, true, {"grabber saturation 30"}},
        {"resmode not Kest", [&] { return c.setResolutionMode(1); }, false, {}},
        {"maxres 720x288", [&] { return c.setMaxResolution(720, 288); }, false, {}},
        {"maxres 352x288", [&] { return c.setMaxResolution(352, 288); }, true, {"grabber maxres 352x288"}},
        {"maxres 704x288", [&] { return c.setMaxResolution(704, 288); }, false, {}},
        {"pause", [&] { return c.setPaused(true); }, true, {"encoder pause"}},
        {"pause again", [&] { return c.setPaused(true); }, false, {}},
        {"resume", [&] { return c.setPaused(false); }, true, {"encoder resume"}},
        {"delay flag", [&] { return c.setDelayFlag(true); }, true, {"encoder maxframebuffer 10", "encoder delayflag 1"}},
        {"delay flag off", [&] { return c.setDelayFlag(false); }, true, {"encoder delayflag 0"}},
        {"drop frames", [&] { return c.sendDropFrames(1); }, true, {"encoder dropframes 1"}},
        {"random access", [&] { return c.requestRandomAccess(); }, true, {"encoder randomaccess"}},
        {"relay without option", [&] { return c.setRelay(4, true); }, false, {}},
        {"relay 4 on", [&] { session.relayOption = true; return c.setRelay(4, true); }, true, {"REL set 0 0 0 1 0"}},
        {"relay 6", [&] { return c.setRelay(6, true); }, false, {}},
        {"Kest resmode", [&] { c.receiveBytes(reinterpret_cast<const uint8_t*>("KestMk2\n"), 8); return c.setResolutionMode(2); }, true, {"grabber resmode 2"}},
        {"Kest resmode same", [&] { return c.setResolutionMode(2); }, false, {}},
        {"alt resmode in view 0", [&] { return c.setAltResolutionMode(3); }, true, {}},
        {"alt resmode in view 4", [&] { c.setViewMode(4); return c.setAltResolutionMode(1); }, true, {"grabber resmode 1"}},
        {"slave keeps the value", [&] { session.slave = true; return c.setFrameRate(12); }, false, {}},
        {"slave value kept", [&] { session.slave = false; return c.setFrameRate(12); }, false, {}},
        {"push settings", [&] { session.streaming = false; return c.pushSettings(); }, true, {"grabber bps 500", "grabber fps 12", "encoder q 1", "grabber filter 4", "grabber hue 255", "grabber brightness 10", "grabber contrast 20", "grabber saturation 30"}},
        {"push settings with delay", [&] { session.delay = 200; session.streaming = true; return c.pushSettings(); }, true, {"encoder maxframebuffer 10", "encoder delayflag 1", "grabber bps 500", "encoder maxbps 1000", "encoder bitratetol 20", "grabber fps 12", "grabber filter 4", "grabber hue 255", "grabber brightness 10", "grabber contrast 20", "grabber saturation 30"}},
        {"not logged in", [&] { session.state = kZxLoginSent; return c.setFrameRate(3); }, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // sentBy() takes an action without a result, so the setter's answer is carried out through
        // this variable.
        bool result = false;
        EXPECT_EQ(sentBy([&] { result = k.call(); }), k.sent);
        EXPECT_EQ(result, k.result);
    }
}

TEST_F(ControlSocketTest, BitrateIsLimitedToTheUpperBound)
{
    logIn({});
    // 18 is the length of the line with its line break. The request for 1000 is then cut to 256
    // instead of being refused, and the encoder maximum follows the reduced value: 2 x 256 = 512.
    socket->receiveBytes(reinterpret_cast<const uint8_t*>("UPPERBOUNDBPS 256\n"), 18);
    EXPECT_EQ(sentBy([&] { EXPECT_TRUE(socket->setBitrate(1000)); }),
              (std::vector<std::string>{"grabber bps 256", "encoder maxbps 512", "encoder bitratetol 20"}));
}

// In PAL the picture starts at 46, 50, so 146, 150 becomes 100, 100. In NTSC the offsets are 60
// and 70, and the part of x beyond 500 is stretched by 1.03 first; x = 500 itself gives a plain
// 440. A repeated triple returns true but sends nothing, while a change of the buttons alone is
// sent.
TEST_F(ControlSocketTest, MouseMappingPalAndNtsc)
{
    logIn({});
    struct Case {
        bool pal;
        int x, y, buttons;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {true, 146, 150, 1, {"mouse B=1 X=100 Y=100"}},
        {true, 146, 150, 1, {}}, // the same triple again
        {true, 146, 150, 0, {"mouse B=0 X=100 Y=100"}},
        {false, 600, 170, 0, {"mouse B=0 X=543 Y=100"}},   // (100 x 1.03 + 500) = 603 - 60
        {false, 500, 70, 2, {"mouse B=2 X=440 Y=0"}},
    };
    for (const Case& c : cases) {
        session.pal = c.pal;
        EXPECT_EQ(sentBy([&] { EXPECT_TRUE(socket->sendMouse(c.x, c.y, c.buttons)); }), c.sent);
    }
    socket->setTrackId(2);
    EXPECT_FALSE(socket->sendMouse(1, 1, 1)) << "no mouse during playback";
    // Back to no open track, so that the next refusal can come only from the view mode.
    socket->setTrackId(-1);
    socket->setViewMode(3);
    EXPECT_FALSE(socket->sendMouse(1, 1, 1)) << "no mouse in a split view";
}

TEST_F(ControlSocketTest, ClosingLines)
{
    struct Case {
        int version;
        bool streaming;
        int track;
        std::vector<std::string> sent;
    };
    // An open track is closed first, whatever the streaming flag says. Without a track, the
    // non-streaming session at version 8 sends PLAYER automatic instead, and the streaming one at
    // version 9 needs nothing extra. The exit line comes last in each case.
    const Case cases[] = {
        {9, true, -1, {"exit"}},
        {8, false, -1, {"PLAYER automatic", "exit"}},
        {9, false, 3, {"PLAYER key close", "exit"}},
        {5, true, 3, {"PLAYER key close", "exit"}},
    };
    logIn({});
    for (const Case& c : cases) {
        session.serverVersion = c.version;
        session.streaming = c.streaming;
        socket->setTrackId(c.track);
        // exit() writes its lines and sets the state but leaves the socket open. The marker of
        // sentBy() depends on that, and so does the loop, which goes through its cases on one
        // connection after a single log-in.
        EXPECT_EQ(sentBy([&] { socket->exit(); }), c.sent);
        EXPECT_EQ(session.state, kZxClosed);
    }
}

} // namespace

}  // namespace control_socket_test
