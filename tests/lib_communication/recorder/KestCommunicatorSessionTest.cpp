// The recorder communicator against the recorder session peer on loopback:
// log-in at the protocol levels, the start-up requests, compressed payloads,
// pooled mode, keep-alive, and peers that refuse, drop or talk garbage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KestCommunicatorTestSupport.h"
#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/TimeStamp.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/LoginSeal.h"
#include "lib_communication/net/SocketContainer.h"
#include "lib_communication/net/SocketPool.h"
#include "protocol/ParamList.h"
#include "peers/recorder/session/RecorderSession.h"
#include "support/TestSupport.h"

namespace kest_communicator_session_test {

namespace {
using oxpeer::Bytes;
using oxpeer::LoginRecord;
using oxpeer::Reply;
using oxpeer::Request;
using oxpeer::Rule;
using oxpeer::SessionConfig;
using Clock = std::chrono::steady_clock;

// Copy of one entry of the communicator's value list. Owning the bytes lets a test compare entries
// after the list has been emptied or has grown.
struct Result {
    int32_t type;
    int32_t id;
    Bytes data;
};

// A start-up request as the peer saw it.
using Command = std::tuple<uint16_t, uint16_t, uint32_t>;  // Target, Com, LParam

// Fixture that runs both ends. The peer answers on its own thread through the session object,
// while the communicator moves only when the test thread calls step(), usually through pollUntil()
// or pollFor(). Requests are read back from the session, results from the value list, and a test
// normally waits on one of the two before it checks the other.
class KestSession : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.start()) << peer.lastError(); }
    // The order matters: the communicator disconnects while the peer still runs, its socket then
    // leaves the container, and the peer's thread is stopped before the session object that its
    // handler uses is destroyed.
    void TearDown() override
    {
        comm.disconnect();
        if (container.isRegistered(comm.mainSocket()))
            container.RemoveSocket(comm.mainSocket());
        peer.stop();
        session.reset();
        // The public key is loaded and released by free functions, not held by the fixture, so it
        // is dropped here to keep a sealed test from leaving it to the next test in the process.
        ReleaseCertificatePublicKey();
    }

    // Starts the session peer and connects.
    void start(const SessionConfig& config, const char* user1 = "", const char* password1 = "",
               const char* user2 = "", const char* password2 = "", int32_t version = CKestCommunicator::kPlainVersion)
    {
        // One session object per test: the peer thread may be inside its handler.
        if (!session)
            session = std::make_unique<oxpeer::RecorderSession>(peer, config);
        else
            session->setConfig(config);
        // Port, version and registration are set on every call because some tests call start()
        // several times in a loop. The socket is added to the container only if it is not
        // registered yet.
        comm.setPort(peer.port());
        comm.setProtocolVersion(version);
        if (!container.isRegistered(comm.mainSocket()))
            container.AddSocket(comm.mainSocket());
        // A failed ASSERT leaves start() but not the test that called it; the test then usually
        // stops at its own wait. The last argument 0 is the unit mode that runs the start-up
        // requests, unlike the 3 used in OtherUnitModesSkipTheStartUp.
        ASSERT_TRUE(comm.connect("127.0.0.1", user1, password1, user2, password2, &results, 0));
    }
    // Polls the container and the communicator until done() holds.
    bool pollUntil(const std::function<bool()>& done, int timeoutMs = 5000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is checked before the deadline, so a step that fulfils it just as time
        // runs out still counts, and a condition that already holds costs no step.
        while (!done()) {
            if (Clock::now() > end)
                return false;
            step();
        }
        return true;
    }
    // Waits with a condition that never holds and ignores the result. Tests use it to give an
    // unwanted request or result the time to appear before they check that it did not.
    void pollFor(int ms)
    {
        pollUntil([] { return false; }, ms);
    }
    // One round of the client side: the container polls its sockets, then the communicator handles
    // what came in and sends what is due. A false return is counted and does not stop the polling,
    // so one failure may be counted several times; tests therefore compare with zero and not with
    // an exact number.
    void step()
    {
        container.poll(false, true);
        if (!comm.sendReceive())
            ++failedSteps;
    }
    bool waitReady(int timeoutMs = 5000)
    {
        return pollUntil([&] { return comm.isSessionReady(); }, timeoutMs);
    }
    // Copies the entries and leaves the list as it is. Later calls see the earlier entries again,
    // which is why loops call results.removeAll() between passes.
    std::vector<Result> taken()
    {
        std::vector<Result> out;
        for (int i = 0; i < results.count(); ++i) {
            const CValue* v = results.valueAt(i);
            const uint8_t* d = results.dataAt(i);
            // An entry without data becomes an empty vector, so the pointer is never used when it
            // is null. A test cannot tell a null pointer from a length of zero.
            out.push_back({v->type, v->id, d ? Bytes(d, d + v->length) : Bytes{}});
        }
        return out;
    }
    bool hasResult(int32_t type, int32_t id)
    {
        for (const Result& r : taken())
            if (r.type == type && r.id == id)
                return true;
        return false;
    }
    // Counts over everything since the list was last emptied, so a repeated result shows as 2 and
    // not as a new first one.
    int countResult(int32_t type, int32_t id)
    {
        int n = 0;
        for (const Result& r : taken())
            n += r.type == type && r.id == id ? 1 : 0;
        return n;
    }
    // The requests in the order the session recorded them, reduced to Target, Com and LParam.
    // Ident and payload are dropped; tests that need them read session->requests().
    std::vector<Command> commands()
    {
        std::vector<Command> out;
        for (const Request& r : session->requests())
            out.emplace_back(r.target, r.com, r.lParam);
        return out;
    }
    // Scripts the peer's answer to one Target and Com. The tests here also name the same pair in
    // leaveToRules, so that the session leaves the request to the rule. With times at -1 the rule
    // keeps answering, as the seven refusals in RefusedCommandIsResentForABoundedTime need.
    void rule(uint16_t target, uint16_t com, std::vector<Reply> replies, int times = -1)
    {
        Rule r;
        r.target = target;
        r.com = com;
        r.times = times;
        r.replies = std::move(replies);
        peer.addRule(r);
    }

    oxtest::ScopedDataHome home;
    oxpeer::RecorderPeer peer;
    // Holds a reference to the peer's side of the test and is made in start(), or by the test
    // itself when something must be set up before the connect.
    std::unique_ptr<oxpeer::RecorderSession> session;
    CSocketContainer container;
    CValueList results;
    // Outlives the communicator, as the application's pool does.
    std::unique_ptr<CSocketPool> pool;
    // The injected clock's time: the communicator reads it until it is gone
    // (a disconnect and its destructor restart the idle time), so it is declared first.
    std::atomic<int64_t> now{1000000};
    // Declared after the container, the value list, the pool and the clock value, so it is
    // destroyed before them and never outlives what it was given.
    CKestCommunicator comm;
    // Number of steps in which sendReceive() returned false. Tests reset it when a failure from an
    // earlier phase must not satisfy the next wait.
    int failedSteps = 0;
};

// Peer settings for a recorder of the given version text. The text decides the protocol level the
// client ends up with, for example "3.4.0" gives 12 and "3.9.1" gives 16. The password is the one
// most tests pass to start().
SessionConfig at(const char* version)
{
    SessionConfig c;
    c.versionText = version;
    c.password1 = "geheim";
    return c;
}

// A framed answer; the tests use ack 1 for success and other values for refusals.
Reply reply(uint16_t ack, Bytes payload = {}, uint32_t lParam = 0)
{
    Reply r;
    r.ack = ack;
    r.payload = std::move(payload);
    r.lParam = lParam;
    return r;
}

// Bytes sent exactly as given, without a frame around them. This is how a test sends half a frame,
// two frames in one piece, or data that the header does not count.
Reply raw(Bytes bytes, int delayMs = 0)
{
    Reply r;
    r.kind = Reply::Raw;
    r.payload = std::move(bytes);
    r.delayMs = delayMs;
    return r;
}

// Makes the peer close the connection, after a delay if bytes sent before it should arrive first.
Reply closing(int delayMs = 0)
{
    Reply r;
    r.kind = Reply::Close;
    r.delayMs = delayMs;
    return r;
}

// ---- log-in and start-up by protocol level ----

struct LevelCase {
    const char* name;
    const char* version;
    // Level the client must derive from the version text.
    int32_t level;
    // Form of the log-in: the plain password at levels 1 and 5 of the table, a parameter list from
    // level 9 on.
    LoginRecord::Kind kind;
    // Gives the second password to both the peer and the client, so that the log-in is accepted
    // with it.
    bool secondPassword;
    // Whether the log-in carries the client's version; in the table it does at levels 12 and 16.
    bool clientVersion;
    // Start-up requests beyond the six of every level.
    std::vector<Command> more;
};

class KestLevels : public KestSession, public testing::WithParamInterface<LevelCase> {};

// Runs a whole session per level: log-in, order of statuses, exact order of start-up requests, the
// device description, and the end of the session.
TEST_P(KestLevels, LogsInAndRunsTheStartUp)
{
    const LevelCase& c = GetParam();
    SessionConfig config = at(c.version);
    if (c.secondPassword)
        config.password2 = "zweites";
    start(config, "", "geheim", "", c.secondPassword ? "zweites" : "");
    ASSERT_TRUE(waitReady()) << "level " << comm.protocolLevel();
    EXPECT_EQ(failedSteps, 0);
    EXPECT_EQ(comm.protocolLevel(), c.level);
    EXPECT_TRUE(comm.isLoggedIn());
    EXPECT_EQ(comm.sessionParameter(), 7u);
    // The start-up answers are counted down as they arrive, so zero at this point means that none
    // is outstanding and none was counted twice.
    EXPECT_EQ(comm.pendingAnswers(), 0);

    auto logins = session->logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].kind, c.kind);
    EXPECT_TRUE(logins[0].accepted);
    EXPECT_EQ(logins[0].hasClientVersion, c.clientVersion);

    // Statuses in order: session prepared, logged in (with the level), start-up sent, ready.
    std::vector<std::pair<int32_t, int32_t>> order;
    // Other entries may lie between these statuses, so they are filtered out and only the relative
    // order is compared. The type 4 entry carries the protocol level as its id.
    for (const Result& r : taken())
        if ((r.type == 0 && (r.id == 14 || r.id == 36 || r.id == 37)) || r.type == 4)
            order.emplace_back(r.type, r.id);
    std::vector<std::pair<int32_t, int32_t>> expected = {{0, 14}, {4, c.level}, {0, 36}, {0, 37}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(countResult(0, 37), 1);

    // The start-up requests, in the order sent (after the log-in and the link parameter).
    std::vector<Command> sent = commands();
    // Requests up to and including the log-in are cut off, because the comparison below covers
    // what follows a successful log-in.
    auto loginAt = std::find_if(sent.begin(), sent.end(), [](const Command& x) { return std::get<0>(x) == 4 && std::get<1>(x) == 1; });
    ASSERT_NE(loginAt, sent.end());
    std::vector<Command> startup(loginAt + 1, sent.end());
    // The link parameter goes out at levels 11 to 19, so levels 12 and 16 of the table have it in
    // front and 1, 5 and 9 do not. It is checked and removed here, which lets one expected list
    // serve every level.
    if (c.level >= 11 && c.level <= 19) {
        ASSERT_FALSE(startup.empty());
        EXPECT_EQ(startup.front(), Command(4, 26, 0));  // link parameter
        startup.erase(startup.begin());
    }
    // Builds the expected list in sending order. Level 1 has no 1/6 request and gives 5 + 2 = 7
    // rows; level 5 gives 6 + 3 = 9, and level 16 gives 6 + 6 = 12 after the link parameter was
    // removed.
    std::vector<Command> want = {{4, 2, 2}, {4, 2, 1}, {4, 2, 3}};
    if (c.level >= 2)
        want.emplace_back(1, 6, 3600);
    want.insert(want.end(), {{4, 8, 0}, {3, 2, 5}});
    want.insert(want.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(startup, want);

    // The recorder's description as far as the start-up fills it.
    CRecorderDeviceInfo* info = comm.stateRecord();
    ASSERT_NE(info->GetSerialNumber(), nullptr);
    EXPECT_STREQ(info->GetSerialNumber(), "KX-4711");
    EXPECT_EQ(info->GetProtocolLevel(), c.level);
    // Three bits are set, which agrees with the camera count of 3 below.
    EXPECT_EQ(info->GetActiveCameras(), 0x7u);
    ASSERT_EQ(info->GetCameraCount(), 3);
    EXPECT_EQ(info->GetCamera(1)->GetName(), "Hof");

    // Recorders of levels 9 to 19 are told the session ends.
    comm.disconnect();
    // Where no message is expected the wait has to run out, so it is kept to 100 ms; from level 9
    // on it ends as soon as the request is seen.
    bool told = session->waitFor(1, 3, 1, c.level >= 9 ? 3000 : 100);
    EXPECT_EQ(told, c.level >= 9);
    EXPECT_FALSE(comm.isSessionReady());
    // The level belongs to the session and is cleared with it, so a later connect starts without
    // the level of the last recorder.
    EXPECT_EQ(comm.protocolLevel(), 0);
}

// No step() runs after disconnect() here. The second command can leave only once the first is
// answered, so disconnect() itself has to keep receiving and sending until the queue is empty, and
// send the end of session last.
TEST_F(KestSession, DisconnectLetsQueuedCommandsGoOutFirst)
{
    start(at("3.4.0"), "", "geheim");
    ASSERT_TRUE(waitReady());
    // The second waits in the queue for the answer to the first.
    ASSERT_TRUE(comm.sendCommand(3, 7, 1, 0, nullptr, 0));
    ASSERT_TRUE(comm.sendCommand(3, 7, 2, 0, nullptr, 0));
    comm.disconnect();
    ASSERT_TRUE(session->waitFor(1, 3, 1, 3000));
    std::vector<Command> sent = commands();
    // Guards the index arithmetic below, which counts back from the end because the start-up
    // requests come first.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 3], Command(3, 7, 1));
    EXPECT_EQ(sent[sent.size() - 2], Command(3, 7, 2));
    EXPECT_EQ(sent.back(), Command(1, 3, 0));
    EXPECT_TRUE(hasResult(8, 3));  // the answers were resolved on the way
    EXPECT_TRUE(peer.waitForClosed(1, 3000));
}

// The rows sit where the start-up changes. Level 1 asks 2/8 where level 5 asks 3/8 twice; level 9
// asks 3/8 a third time and adds 4/17; level 16 replaces 2/6 by 2/2 and asks 4/17 twice. The name
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Levels, KestLevels,
    testing::Values(
        LevelCase{"Level1", "2.0.0", 1, LoginRecord::Plain, false, false, {{2, 6, 0}, {2, 8, 0}}},
        LevelCase{"Level5", "2.0.70", 5, LoginRecord::Plain, false, false, {{2, 6, 0}, {3, 8, 0}, {3, 8, 0}}},
        LevelCase{"Level9", "2.1.4", 9, LoginRecord::List, false, false,
                  {{2, 6, 0}, {3, 8, 0}, {3, 8, 0}, {3, 8, 0}, {4, 17, 0}}},
        LevelCase{"Level12", "3.4.0", 12, LoginRecord::List, true, true,
                  {{2, 6, 0}, {3, 8, 0}, {3, 8, 0}, {3, 8, 0}, {4, 17, 0}}},
        LevelCase{"Level16", "3.9.1", 16, LoginRecord::List, true, true,
                  {{2, 2, 0}, {3, 8, 0}, {3, 8, 0}, {3, 8, 0}, {4, 17, 0}, {4, 17, 0}}}),
    [](const testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

TEST_F(KestSession, PlainLogInSendsThePasswordInTheRecordersCodePage)
{
    SessionConfig config = at("2.0.70");
    // The peer compares bytes, so its password must be in the same code page as the one the client
    // sends. In UTF-8 the "ö" would take two bytes; in code page 850 it is the single byte 0x94,
    // which makes 8 letters and a closing zero, 9 bytes in all.
    config.password1 = ox::utf8ToCp850("Kennwört");
    start(config, "", "Kennwört");
    ASSERT_TRUE(waitReady());
    auto requests = session->requests();
    auto login = std::find_if(requests.begin(), requests.end(), [](const Request& r) { return r.target == 4 && r.com == 1; });
    ASSERT_NE(login, requests.end());
    EXPECT_EQ(login->payload, (Bytes{'K', 'e', 'n', 'n', 'w', 0x94, 'r', 't', 0}));
}

// At level 12 the log-in is a list without a seal, and a user name cannot be sent in it. The
// client must report status 13 and hold the log-in back instead of sending it without the name.
TEST_F(KestSession, UserNameWithoutSealedLogInIsRefusedUnsent)
{
    start(at("3.4.0"), "admin", "geheim");
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 13); }));
    // The status could come before a request that is still on its way, so polling goes on before
    // the count is checked.
    pollFor(100);
    EXPECT_EQ(session->count(4, 1), 0);
    EXPECT_FALSE(comm.isLoggedIn());
    EXPECT_GT(failedSteps, 0);
}

// ---- sealed log-in ----

class KestSealed : public KestSession {
protected:
    void SetUp() override
    {
        // The base set-up starts the peer. The certificate is checked here because the test bodies
        // use the pointer without a check of their own.
        KestSession::SetUp();
        cert = kesttest::testCertificate();
        if (!cert)
            OXTEST_MISSING() << "openssl tool missing";
    }
    // A recorder of level 16 that holds the private key to the test certificate and can therefore
    // open the seal. The password is stored in code page 850, the form in which the client seals
    // it.
    SessionConfig sealedConfig(bool second)
    {
        SessionConfig config = at("3.9.1");
        config.user1 = "admin";
        config.password1 = ox::utf8ToCp850("Pässwort");
        if (second) {
            config.user2 = "zweiter";
            config.password2 = "noch eins";
        }
        config.privateKeyPath = cert->keyPath;
        return config;
    }
    const kesttest::Certificate* cert = nullptr;
};

TEST_F(KestSealed, CredentialsAreSealedForTheRecorder)
{
    // Both passes share one fixture, so the second one also shows that a communicator can log in
    // again after disconnect() with other credentials.
    for (bool second : {false, true}) {
        SCOPED_TRACE(second);
        ASSERT_TRUE(LoadCertificatePublicKey(cert->certPath.c_str()));
        // Drops the statuses of the first pass; they would otherwise mix with those of the second.
        results.removeAll();
        start(sealedConfig(second), "admin", "Pässwort", second ? "zweiter" : "", second ? "noch eins" : "");
        ASSERT_TRUE(waitReady());
        auto logins = session->logins();
        ASSERT_FALSE(logins.empty());
        // The session keeps the log-ins of both passes, so the newest one is the last.
        const LoginRecord& login = logins.back();
        EXPECT_EQ(login.kind, LoginRecord::Sealed);
        EXPECT_TRUE(login.accepted) << login.error;
        EXPECT_EQ(login.texts[1], "admin");
        EXPECT_EQ(login.texts[2], ox::utf8ToCp850("Pässwort"));
        EXPECT_EQ(login.texts[3], second ? "zweiter" : "");

        // Two items 2020 without a second password, four with it.
        auto requests = session->requests();
        // Searches from the back for the same reason: the first 4/1 in the list belongs to the
        // earlier pass. The requests are kept in a local variable because the iterator points into
        // it.
        auto it = std::find_if(requests.rbegin(), requests.rend(), [](const Request& r) { return r.target == 4 && r.com == 1; });
        ASSERT_NE(it, requests.rend());
        CParamList list;
        ASSERT_TRUE(list.attach(it->payload.data(), it->payload.size()));
        EXPECT_EQ(list.dataItemCount(), second ? 4 : 2);
        comm.disconnect();
    }
}

TEST_F(KestSealed, WithoutCertificateTheLogInFailsUnsent)
{
    // Makes the missing key certain, whatever ran earlier in the process. Unlike the refused user
    // name, which gives status 13, this case is reported as status 75.
    ReleaseCertificatePublicKey();
    start(sealedConfig(false), "admin", "Pässwort");
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 75); }));
    pollFor(100);
    EXPECT_EQ(session->count(4, 1), 0);
    EXPECT_FALSE(comm.isLoggedIn());
    EXPECT_GT(failedSteps, 0);  // the failed seal fails the step
}

TEST_F(KestSealed, WrongKeyIsRefusedByThePeer)
{
    ASSERT_TRUE(LoadCertificatePublicKey(cert->certPath.c_str()));
    SessionConfig config = sealedConfig(false);
    // The seal itself fits the peer's key; what differs is the password inside it, "anders" at the
    // recorder against "Pässwort" from the client. The peer has to open the seal to notice, and
    // the client reports status 76, as for ack 22 in the unsealed log-in.
    config.password1 = "anders";
    start(config, "admin", "Pässwort");
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 76); }));
    EXPECT_FALSE(comm.isLoggedIn());
    EXPECT_FALSE(comm.isSessionReady());
}

// ---- refusals, drops and garbage ----

TEST_F(KestSession, RefusedLogInReportsAndDisconnectsCleanly)
{
    // Refusal ack sent by the peer and the status the client must make of it.
    struct Case {
        uint16_t ack;
        int32_t status;
    };
    for (Case c : {Case{22, 76}, Case{3, 14}}) {
        SCOPED_TRACE(c.ack);
        results.removeAll();
        failedSteps = 0;
        SessionConfig config = at("3.4.0");
        config.password1 = "richtig";
        config.refusalAck = c.ack;
        // The peer counts closed connections over the whole test, so each pass waits for one more
        // than it started with.
        int closedBefore = peer.closedCount();
        start(config, "", "falsch");
        ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
        EXPECT_TRUE(hasResult(0, c.status));
        EXPECT_FALSE(comm.isLoggedIn());
        // disconnect() normally lets queued commands go out first. After a refused log-in there is
        // nothing worth waiting for, so it must return quickly instead of using up a time limit.
        auto t0 = Clock::now();
        comm.disconnect();
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        EXPECT_TRUE(peer.waitForClosed(closedBefore + 1, 3000));
    }
}

TEST_F(KestSession, PeerDroppingMidAnswerEndsTheSession)
{
    SessionConfig config = at("3.4.0");
    config.leaveToRules = {{4, 1}};
    // Half a log-in answer, then the connection goes.
    Bytes whole = oxpeer::RecorderPeer::frame(4, 1, 0, 1, 7, Bytes(40, 0xAB));
    // The payload alone has 40 bytes, so 30 bytes of the frame can never be a whole answer. The
    // close follows 20 ms later, which leaves the client holding a partial answer when the
    // connection ends.
    rule(4, 1, {raw(Bytes(whole.begin(), whole.begin() + 30)), closing(20)});
    start(config, "", "geheim");
    ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
    EXPECT_TRUE(hasResult(0, COxlenSocket::ConnBroken));
    EXPECT_FALSE(comm.isLoggedIn());
    EXPECT_FALSE(comm.mainSocket()->IsSocketValid());
    // The socket is already gone, so disconnect() must not wait for answers that can no longer
    // come.
    auto t0 = Clock::now();
    comm.disconnect();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
}

TEST_F(KestSession, GarbageIsDroppedAndAnOverLongAnswerEndsTheSession)
{
    SessionConfig config = at("3.4.0");
    // Without the greeting the client gets no device parameters and does not begin the log-in, so
    // the bytes pushed below are the only thing it has to react to.
    config.greet = false;
    start(config, "", "geheim");
    ASSERT_TRUE(peer.waitForConnections(1, 3000));
    // The peer may see the connection before the client does. Both sides must be connected, or the
    // noise would arrive during the connect.
    ASSERT_TRUE(pollUntil([&] { return comm.mainSocket()->socketState() == CBaseSocket::StateConnected; }));
    // Bytes that are no header: dropped, nothing happens.
    Bytes noise(500);
    // A fixed pattern gives the same noise in every run: the first bytes are 11, 48 and 85, and
    // the values wrap at 256.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>(i * 37 + 11);
    peer.push(noise);
    pollFor(150);
    EXPECT_EQ(failedSteps, 0);
    EXPECT_FALSE(comm.isLoggedIn());
    // An answer of an unknown Target is reported, and the session goes on.
    peer.push(oxpeer::RecorderPeer::frame(99, 1, 0, 1, 0, {}));
    pollFor(100);
    EXPECT_EQ(failedSteps, 0);
    // A header that announces more than any answer may hold.
    peer.push(oxpeer::RecorderPeer::frame(4, 2, 2, 1, 0, {}, int64_t{kMaxAnswerLength} + 1));
    // The frame has no payload and its header alone announces one byte more than the limit. The
    // client must fail on the announcement, since waiting for the bytes would never end.
    ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
    EXPECT_TRUE(hasResult(0, COxlenSocket::ConnOtherError));
    auto t0 = Clock::now();
    comm.disconnect();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(peer.waitForClosed(1, 3000));
}

TEST_F(KestSession, UnusableVersionFailsTheDeviceParameters)
{
    // One version that is too old, one with four parts and one with a letter in it. The failure
    // has to come before the log-in, so the count of 4/1 requests stays zero over all three
    // passes.
    for (const char* version : {"1.0.99", "3.7.11.2", "3.7a"}) {
        SCOPED_TRACE(version);
        results.removeAll();
        failedSteps = 0;
        start(at(version), "", "geheim");
        ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
        EXPECT_TRUE(hasResult(0, 13));
        EXPECT_EQ(session->count(4, 1), 0);
        comm.disconnect();
    }
}

TEST_F(KestSession, ConnectionRefusedIsReported)
{
    // The port is read before the peer stops, so that the connect goes to a port on which nothing
    // listens any more. start() cannot be used here because it requires the connect to succeed.
    uint16_t port = peer.port();
    peer.stop();
    comm.setPort(port);
    container.AddSocket(comm.mainSocket());
    // Refused at once, or by the poll that sees the connect fail.
    if (comm.connect("127.0.0.1", "", "x", "", "", &results, 0)) {
        ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
    }
    bool reported = false;
    for (const Result& r : taken()) {
        // The error code is the four-byte data of a type 0 entry. The size is checked before
        // reading because other statuses carry no data or a longer record.
        if (r.type == 0 && r.data.size() == 4 && ox::ByteReader(r.data).i32() == WSAECONNREFUSED)
            reported = true;
    }
    EXPECT_TRUE(reported);
    EXPECT_FALSE(comm.isLoggedIn());
}

// ---- refused commands ----

TEST_F(KestSession, RefusedCommandIsResentForABoundedTime)
{
    SessionConfig config = at("3.4.0");
    config.leaveToRules = {{3, 2}};
    rule(3, 2, {reply(5)});  // the camera list: "not now", always
    // Pauses 50, 100, 200, 400, 800, then capped at 1000 ms: the sixth
    // resend ends 2550 ms after the first refusal, a seventh would pass the
    // limit.
    comm.setResendLimitMs(3000);
    start(config, "", "geheim");
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 2) >= 1; }));
    auto first = Clock::now();
    // The sixth request comes after five pauses: 50 + 100 + 200 + 400 + 800 = 1550 ms.
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 2) >= 6; }, 4000));
    auto sixth = Clock::now();
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 2) >= 7; }, 4000));
    auto seventh = Clock::now();
    EXPECT_GE(sixth - first, std::chrono::milliseconds(50 + 100 + 200 + 400 + 800));
    // The pause before the last resend is capped, not 1600 ms.
    EXPECT_GE(seventh - sixth, std::chrono::milliseconds(CKestCommunicator::kMaxResendDelayMs));
    EXPECT_LT(seventh - sixth, std::chrono::milliseconds(1500));
    ASSERT_TRUE(pollUntil([&] { return hasResult(0, 13); }, 4000));
    // Longer than the capped pause of 1000 ms, so an eighth request would show up within it. Seven
    // is the first request and its six resends.
    pollFor(1200);
    EXPECT_EQ(session->count(3, 2), 7);
    // Reported like a refusal, the session goes on.
    auto all = taken();
    auto refusal = std::find_if(all.begin(), all.end(), [](const Result& r) { return r.type == 0 && r.id == 13; });
    ASSERT_NE(refusal, all.end());
    // The status carries a record of 24 bytes that names the refused command: four bytes that are
    // skipped here, then Target and Com as 16-bit values.
    ASSERT_EQ(refusal->data.size(), 24u);
    ox::ByteReader record(refusal->data);
    record.u32();
    EXPECT_EQ(record.u16(), 3);
    EXPECT_EQ(record.u16(), 2);
    // The given-up camera list must still count as answered, or the session would never become
    // ready.
    EXPECT_TRUE(waitReady());
}

TEST_F(KestSession, RefusedLiveStartIsNotResent)
{
    SessionConfig config = at("3.4.0");
    config.leaveToRules = {{2, 9}};
    rule(2, 9, {reply(4)});
    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(comm.sendCommand(2, 9, 3, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return session->count(2, 9) >= 1; }));
    // With the resend pauses of 50 and 100 ms, two resends would fall within these 300 ms if this
    // command were treated like others.
    pollFor(300);
    EXPECT_EQ(session->count(2, 9), 1);
}

TEST_F(KestSession, AccessDeniedIsStatus16)
{
    SessionConfig config = at("3.4.0");
    config.leaveToRules = {{3, 7}};
    rule(3, 7, {reply(27)});
    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    // Ensures that the wait below ends on the refusal and not on a failure from the start-up.
    failedSteps = 0;
    ASSERT_TRUE(comm.sendCommand(3, 7, 0, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
    EXPECT_TRUE(hasResult(0, 16));
}

// ---- answers ----

TEST_F(KestSession, RecorderTimeInBothForms)
{
    SessionConfig config = at("3.4.0");
    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    CTimeStamp expected;
    // The same moment as the six-byte answer below, {10, 30, 24, 12, 105, 5}: hour, minute, day,
    // month, year less 1900, second. 105 + 1900 gives 2005.
    ASSERT_TRUE(expected.setDate(24, 12, 2005, 10, 30, 5, 0, false));

    // Six u16 (the peer's own answer), then six bytes.
    ASSERT_TRUE(comm.requestDateTime(0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 0); }));
    SessionConfig bytesForm = config;
    bytesForm.leaveToRules = {{3, 4}};
    // The settings change while the session is running, so both forms are read on one connection.
    session->setConfig(bytesForm);
    rule(3, 4, {reply(1, {10, 30, 24, 12, 105, 5}, 0)});
    ASSERT_TRUE(comm.requestDateTime(0));
    // The first result is still in the list, so the second answer brings the count to two.
    ASSERT_TRUE(pollUntil([&] { return countResult(8, 0) == 2; }));
    for (const Result& r : taken()) {
        if (r.type != 8 || r.id != 0)
            continue;
        ASSERT_EQ(r.data.size(), 8u);
        EXPECT_EQ(ox::ByteReader(r.data).i64(), expected.toMs());
    }
    // Ident 12 is the keep-alive of old recorders: no result.
    ASSERT_TRUE(comm.requestDateTime(12));
    // The count shows that the request arrived, not that its answer was handled; the polling after
    // it gives a wrong result the time to appear.
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 4) >= 3; }));
    pollFor(100);
    EXPECT_EQ(countResult(8, 0), 2);
}

TEST_F(KestSession, FileContentsFollowingTheListAreCollected)
{
    SessionConfig config = at("3.4.0");
    config.leaveToRules = {{4, 6}};
    Bytes file(3000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>(i * 7);
    CParamListWriter list;
    list.reset();
    list.addText(1, "setup.ini");
    list.addU32(2, static_cast<uint32_t>(file.size()));
    Bytes listBytes(list.getData(), list.getData() + list.getLength());
    // The header counts the list only; the file's bytes follow.
    Bytes wire = oxpeer::RecorderPeer::frame(4, 6, 0, 1, 0, listBytes);
    Bytes first(wire.begin(), wire.end());
    first.insert(first.end(), file.begin(), file.begin() + 1000);
    // The first piece holds the frame and 1000 bytes of the file, the second the other 2000 bytes
    // 50 ms later, so the client has to collect over several receives. Each rule serves one
    // request, so the second download falls to the next rule.
    rule(4, 6, {raw(first), raw(Bytes(file.begin() + 1000, file.end()), 50)}, 1);
    // A second download announces more than any answer may hold.
    CParamListWriter huge;
    huge.reset();
    huge.addText(1, "big");
    // Announces 4294967280 bytes, which would be -16 if read as a signed 32-bit number. No file
    // bytes follow, so the announcement itself has to end the download.
    huge.addU32(2, 0xFFFFFFF0u);
    rule(4, 6, {reply(1, Bytes(huge.getData(), huge.getData() + huge.getLength()))}, 1);

    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(comm.sendCommand(4, 6, 0, 0, nullptr, 0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 1); }));
    for (const Result& r : taken()) {
        if (r.type == 8 && r.id == 1) {
            // The result holds the file's bytes alone, without the parameter list in front of
            // them.
            EXPECT_EQ(r.data, file);
        }
    }

    failedSteps = 0;
    ASSERT_TRUE(comm.sendCommand(4, 6, 0, 0, nullptr, 0));
    // Waits for both signs, because the session must not only report the failure but also close
    // the connection; the stream behind such an answer could not be read on.
    ASSERT_TRUE(pollUntil([&] { return failedSteps > 0 && !comm.mainSocket()->IsSocketValid(); }));
    EXPECT_TRUE(hasResult(0, 13));
}

TEST_F(KestSession, SessionReadyOnlyOnce)
{
    start(at("3.4.0"), "", "geheim");
    ASSERT_TRUE(waitReady());
    // More answers with the start-up idents drive the count below zero.
    ASSERT_TRUE(comm.sendCommand(4, 26, 0, 1, nullptr, 0));
    // The first 4/26 is the link parameter of the start-up, so the one sent here is the second.
    // Its ident 1 marks it as a start-up request.
    ASSERT_TRUE(pollUntil([&] { return session->count(4, 26) >= 2; }));
    pollFor(100);
    EXPECT_EQ(comm.pendingAnswers(), -1);
    EXPECT_EQ(countResult(0, 37), 1);
}

TEST_F(KestSession, ClockIsSetOnceWhenTheSessionIsReady)
{
    comm.setClockSyncFlag(true);
    start(at("3.4.0"), "", "geheim");
    ASSERT_TRUE(waitReady());
    // The clock is set only after the session is ready, so the request may come a few steps after
    // waitReady() returns.
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 5) == 1; }));
    auto requests = session->requests();
    auto set = std::find_if(requests.begin(), requests.end(), [](const Request& r) { return r.target == 3 && r.com == 5; });
    ASSERT_NE(set, requests.end());
    ASSERT_EQ(set->payload.size(), 6u);  // hour, minute, day, month, year - 1900, second
    // The time is the real one, so only ranges can be checked: 120 stands for the year 2020.
    EXPECT_GE(set->payload[4], 120);
    EXPECT_LE(set->payload[3], 12);
    pollFor(100);
    EXPECT_EQ(session->count(3, 5), 1);
}

TEST_F(KestSession, OtherUnitModesSkipTheStartUp)
{
    // Set up by hand because start() passes unit mode 0. With mode 3 the session is ready as soon
    // as the log-in is accepted: status 37 comes once, while status 36 and the start-up requests
    // stay out.
    session = std::make_unique<oxpeer::RecorderSession>(peer, at("3.4.0"));
    comm.setPort(peer.port());
    container.AddSocket(comm.mainSocket());
    ASSERT_TRUE(comm.connect("127.0.0.1", "", "geheim", "", "", &results, 3));
    ASSERT_TRUE(pollUntil([&] { return comm.isLoggedIn(); }));
    EXPECT_TRUE(comm.isSessionReady());
    pollFor(100);
    EXPECT_EQ(session->count(4, 8), 0);
    EXPECT_EQ(session->count(3, 2), 0);
    EXPECT_FALSE(hasResult(0, 36));
    EXPECT_EQ(countResult(0, 37), 1);
}

// ---- compressed payloads ----

TEST_F(KestSession, AtVersion30004EveryPayloadIsDeflated)
{
    SessionConfig config = at("3.4.0");
    config.compressed = true;
    config.password2 = "zweites";
    start(config, "", "geheim", "", "zweites", CKestCommunicator::kCompressedVersion);
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(comm.compressing());
    EXPECT_EQ(session->inflateErrors(), 0);
    auto logins = session->logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].accepted);
    EXPECT_EQ(logins[0].kind, LoginRecord::List);
    // No link parameter on relayed links.
    EXPECT_EQ(session->count(4, 26), 0);
    EXPECT_EQ(comm.stateRecord()->GetCameraCount(), 3);

    // On the wire every payload differs from what it carries; a 1-byte payload too.
    ASSERT_TRUE(comm.sendCommand(3, 5, 0, 0, "\x07", 1));
    // The session sees a request before the peer logs it.
    ASSERT_TRUE(pollUntil(
        [&] { return session->count(3, 5) >= 1 && peer.requestCount() == session->requests().size(); }));
    // The peer keeps the bytes as they came over the wire, the session what they inflate to. The
    // wait above makes both lists equally long, so the same index means the same request.
    auto wire = peer.requests();
    auto meant = session->requests();
    ASSERT_EQ(wire.size(), meant.size());
    int withPayload = 0;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (meant[i].payload.empty())
            continue;
        ++withPayload;
        EXPECT_NE(wire[i].payload, meant[i].payload) << "T" << wire[i].target << " C" << wire[i].com;
        Bytes inflated;
        ASSERT_TRUE(oxpeer::RecorderSession::inflateRaw(wire[i].payload, inflated));
        // The header has to give the deflated length, since that is what the receiver must read
        // from the stream.
        EXPECT_EQ(wire[i].dataLen, wire[i].payload.size());
    }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GE(withPayload, 5);
    EXPECT_EQ(meant.back().payload, Bytes{0x07});
    comm.disconnect();
    EXPECT_FALSE(comm.compressing());
}

TEST_F(KestSession, UndecodableCompressedAnswerIsAnEmptyPayload)
{
    SessionConfig config = at("3.4.0");
    config.compressed = true;
    config.leaveToRules = {{3, 2}};
    // The low bits of 0xFF name deflate block type 3, which does not exist, so inflation fails at
    // the first block.
    rule(3, 2, {reply(1, Bytes{0xFF, 0xFE, 0xFD, 0x01})});
    start(config, "", "geheim", "", "", CKestCommunicator::kCompressedVersion);
    // The camera list cannot be read: status 13, and the session still gets ready.
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(hasResult(0, 13));
    EXPECT_EQ(comm.stateRecord()->GetCameraCount(), 0);
}

// ---- keep-alive ----

struct KeepAliveCase {
    const char* name;
    const char* version;
    // The request that serves as keep-alive: 3/4, the date request, at level 1, and 1/6 at level
    // 12.
    uint16_t target, com;
};

class KestKeepAlive : public KestSession, public testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KestKeepAlive, FollowsTheInjectedClock)
{
    const KeepAliveCase& c = GetParam();
    // Set before the connect, so that idle time is measured on the test's clock from the
    // beginning.
    comm.setClock([this] { return now.load(); });
    SessionConfig config = at(c.version);
    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    pollFor(50);
    // From level 2 on the start-up sends a 1/6 request itself, so the count is compared with this
    // value and not with zero.
    const int before = session->count(c.target, c.com);

    // Exactly 60 is still quiet and 61 is not, so the keep-alive is due only when the idle time is
    // greater than 60.
    now += 60;  // not more than the keep-alive time
    pollFor(100);
    EXPECT_EQ(session->count(c.target, c.com), before);

    now += 1;
    ASSERT_TRUE(pollUntil([&] { return session->count(c.target, c.com) == before + 1; }));
    auto requests = session->requests();
    EXPECT_EQ(requests.back().ident, 12);
    // The answer came in: quiet again until the clock moves on.
    pollFor(150);
    EXPECT_EQ(session->count(c.target, c.com), before + 1);
    EXPECT_EQ(failedSteps, 0);
    // Matters for the case that uses 3/4: the answer to a date request with ident 12 must not
    // appear as a time result.
    EXPECT_FALSE(hasResult(8, 0) && c.target == 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, KestKeepAlive,
                         testing::Values(KeepAliveCase{"Level1", "2.0.0", 3, 4},
                                         KeepAliveCase{"Level12", "3.4.0", 1, 6}),
                         [](const testing::TestParamInfo<KeepAliveCase>& info) { return info.param.name; });

TEST_F(KestSession, UnansweredKeepAliveWaitsThenIsGivenUp)
{
    comm.setClock([this] { return now.load(); });
    start(at("3.4.0"), "", "geheim");
    ASSERT_TRUE(waitReady());
    pollFor(50);
    // The session leaves 1/6 to the rules and no rule exists for it; together with the silent peer
    // this leaves the keep-alive unanswered while the connection stays open.
    SessionConfig silent = session->config();
    silent.leaveToRules = {{1, 6}};
    session->setConfig(silent);
    peer.setSilent(true);
    int before = session->count(1, 6);

    now += 61;
    ASSERT_TRUE(pollUntil([&] { return session->count(1, 6) == before + 1; }));
    // The queue waits for the answer: one keep-alive however long the polls go on.
    now += 600;
    pollFor(150);
    EXPECT_EQ(session->count(1, 6), before + 1);
    // Past half the session time-out the waiting keep-alive is given up,
    // and the next one follows a keep-alive time later, not at once.
    now += 1200;
    // The clock has now moved 61 + 600 + 1200 = 1861 since the session went quiet, 1800 of it
    // since the keep-alive went out. The empty send queue is the sign that the client stopped
    // waiting for the answer.
    ASSERT_TRUE(pollUntil([&] { return comm.mainSocket()->sendQueue().buffer().length() == 0; }));
    pollFor(100);
    EXPECT_EQ(session->count(1, 6), before + 1);
    // The idle time starts anew when the old keep-alive is given up, so another 61 is needed
    // before the next one.
    now += 61;
    ASSERT_TRUE(pollUntil([&] { return session->count(1, 6) == before + 2; }));
    pollFor(100);
    EXPECT_EQ(session->count(1, 6), before + 2);
}

// ---- pooled mode ----

class KestPooled : public KestSession {
protected:
    // The pool has to run and be attached before the connect, because the client hands its socket
    // over in the middle of the start-up.
    void SetUp() override
    {
        KestSession::SetUp();
        pool = std::make_unique<CSocketPool>();
        ASSERT_TRUE(pool->create(CSocketPool::kSlotCount));
        ASSERT_TRUE(pool->Start(CSocketPool::kThreadName));
        ASSERT_TRUE(comm.attachPooledSocket(pool.get(), 3));
    }
    // The base tear-down disconnects the communicator while the pool's thread still runs, so the
    // pooled connection can be closed properly; the pool stops afterwards.
    void TearDown() override
    {
        KestSession::TearDown();
        pool->Stop(5000);
    }
};

TEST_F(KestPooled, StartsAtLevel17)
{
    start(at("3.15.2"), "", "geheim");
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(comm.protocolLevel(), 17);
    EXPECT_TRUE(comm.isPooled());
    // After the hand-over the connection belongs to the pool, and the communicator's own socket no
    // longer holds it.
    EXPECT_FALSE(comm.mainSocket()->IsSocketValid());
    EXPECT_EQ(failedSteps, 0);
    // Level 17 asks for parameter group 12, and once more for group 2 on the
    // pooled connection, and for the stream capability.
    std::multiset<Command> sent;
    for (const Command& c : commands())
        sent.insert(c);
    EXPECT_EQ(sent.count(Command(4, 2, 12)), 1u);
    EXPECT_EQ(sent.count(Command(4, 2, 2)), 2u);  // the start-up row, and once more on the pooled connection
    EXPECT_EQ(sent.count(Command(4, 34, 0)), 1u);
    // The hand-over must not lead to a second log-in.
    EXPECT_EQ(session->logins().size(), 1u);
    EXPECT_TRUE(session->logins()[0].accepted);

    // Commands still go out and answers come back.
    ASSERT_TRUE(comm.requestDateTime(0));
    ASSERT_TRUE(pollUntil([&] { return hasResult(8, 0); }));

    // Read after the hand-over, so the next close counted is that of the pooled connection.
    int closedBefore = peer.closedCount();
    comm.disconnect();
    EXPECT_TRUE(peer.waitForClosed(closedBefore + 1, 3000));
    EXPECT_FALSE(comm.isPooled());
}

TEST_F(KestPooled, MpgVersionSwitchesToThePoolBeforeTheLogIn)
{
    start(at("MPG1.0.24"), "", "geheim");
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(comm.protocolLevel(), 22);
    EXPECT_TRUE(comm.isPooled());
    std::vector<Command> sent = commands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Command(2, 2020, 0)), sent.end());  // search items at level 22
    // Level 22 lies above the range 11 to 19 in which the link parameter is sent.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), Command(4, 26, 0)), 0);
}

// The pool is attached here too, but level 16 must not use it.
TEST_F(KestPooled, LowerLevelsStayOnTheOwnConnection)
{
    start(at("3.9.1"), "", "geheim");
    ASSERT_TRUE(waitReady());
    EXPECT_FALSE(comm.isPooled());
    EXPECT_TRUE(comm.mainSocket()->IsSocketValid());
}

// A cancel in pooled mode empties the pooled queue that holds the waiting
// request, so the cancel itself goes out at once and traffic goes on.
TEST_F(KestPooled, CancelEmptiesThePooledQueueAndIsSent)
{
    start(at("3.15.2"), "", "geheim");
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(comm.isPooled());
    // The recorder never answers the date request.
    session->setExtension([](const Request& request, std::vector<Reply>&) {
        // Returning true without adding a reply tells the session that the request is dealt with,
        // so nothing is sent back and the request stays in the queue.
        return request.target == 3 && request.com == 4;
    });
    ASSERT_TRUE(comm.requestDateTime(0));
    ASSERT_TRUE(pollUntil([&] { return session->count(3, 4) == 1; }));
    ASSERT_TRUE(comm.cancelPending(77));
    ASSERT_TRUE(pollUntil([&] { return session->count(1, 4) == 1; }));
    for (const Request& r : session->requests()) {
        if (r.target == 1 && r.com == 4) {
            // The number given to cancelPending() travels as the ident of the 1/4 request.
            EXPECT_EQ(r.ident, 77);
        }
    }
    // The queue is free again: a next request is sent.
    session->setExtension({});
    int before = session->count(2, 18);
    ASSERT_TRUE(comm.sendT2Com18());
    EXPECT_TRUE(pollUntil([&] { return session->count(2, 18) == before + 1; }));
}

TEST_F(KestPooled, PeerCloseInPooledModeEndsTheSession)
{
    start(at("3.15.2"), "", "geheim");
    ASSERT_TRUE(waitReady());
    failedSteps = 0;
    peer.closeConnection();
    // The close is seen by the pool's connection and not by the communicator's own socket, yet it
    // must fail a step and give the same status as an unpooled break.
    ASSERT_TRUE(pollUntil([&] { return failedSteps > 0; }));
    EXPECT_TRUE(hasResult(0, COxlenSocket::ConnBroken));
}

// The end of session is queued and the pooled connection closed at once:
// the close must not overtake the queued bytes.
TEST_F(KestPooled, DisconnectTellsTheRecorderTheSessionEnds)
{
    start(at("3.15.2"), "", "geheim");
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(comm.isPooled());
    ASSERT_EQ(session->count(1, 3), 0);
    const int closedBefore = peer.closedCount();
    comm.disconnect();
    EXPECT_TRUE(session->waitFor(1, 3, 1, 3000));
    EXPECT_TRUE(peer.waitForClosed(closedBefore + 1, 3000));
}

// The recorder sends its next answer in the same segment as the device
// parameters that make the client hand its socket to the pool.
TEST_F(KestPooled, BytesBehindTheHandOverAnswerReachThePooledConnection)
{
    SessionConfig config = at("3.15.2");
    config.greet = false;
    // Made here so that the connect handler below is set after the session exists; start() then
    // finds a session and only passes it the settings.
    session = std::make_unique<oxpeer::RecorderSession>(peer, config);
    // The settings are captured by value because the handler runs later, on the peer's side. Both
    // frames go into one raw reply, so the second can already be in the client's buffer when the
    // first triggers the hand-over.
    peer.setConnectHandler([config](int, std::vector<Reply>& replies) {
        Bytes both = oxpeer::RecorderPeer::frame(4, 2, 2, 1, 0, oxpeer::RecorderSession::deviceParameters(config));
        const Bytes next = oxpeer::RecorderPeer::frame(2, 13, 0, 1, 0, {});
        both.insert(both.end(), next.begin(), next.end());
        Reply raw;
        raw.kind = Reply::Raw;
        raw.payload = both;
        replies.push_back(raw);
    });
    start(config, "", "geheim");
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(comm.isPooled());
    bool found = false;
    // The data is compared as well as type and id, since other answers also give an entry 8/3. The
    // bytes {4, 0, 0, 0} are the number 4, low byte first.
    for (const Result& r : taken())
        found = found || (r.type == 8 && r.id == 3 && r.data == Bytes{4, 0, 0, 0});
    EXPECT_TRUE(found) << "the answer behind the hand-over was lost";
    EXPECT_EQ(failedSteps, 0);
}

}  // namespace

}  // namespace kest_communicator_session_test
