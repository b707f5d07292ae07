// The recorder connection against the recorder test peer on loopback.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "core/text/TranslationTable.h"
#include "lib_communication/net/OxlenSocket.h"
#include "lib_communication/net/SocketContainer.h"
#include "peers/recorder/RecorderPeer.h"

namespace oxlen_socket_peer_test {

namespace {
using oxpeer::Bytes;
using oxpeer::Reply;
using oxpeer::Rule;
using Clock = std::chrono::steady_clock;

// Runs a real COxlenSocket over loopback against a RecorderPeer and checks what both ends saw. A
// test prepares the peer where needed, connects, queues commands and then polls the container,
// which moves the bytes on the client side. Replies come from the peer's rules or its default
// answer; a silent peer sends just what the test pushes, so the test decides when a waiting
// command is released. An answer stays in the socket until removeCommandData takes it out. The
// plain TEST cases at the end work on unconnected sockets or on the error texts.
CMoxialCommand command(uint32_t target, uint32_t com, uint32_t ident, uint32_t dataLen = 0)
{
    CMoxialCommand c;
    c.set(target, com, ident, 0, dataLen);
    return c;
}

// One rule can hold several replies for a single request; the bad checksum test gets three replies
// to one command this way.
Rule rule(uint16_t target, uint16_t com, std::vector<Reply> replies, int times = -1)
{
    Rule r;
    r.target = target;
    r.com = com;
    r.times = times;
    r.replies = std::move(replies);
    return r;
}

// Fills in ack, payload and delay and leaves the other fields at the defaults of Reply. A test
// that needs a certain ident sets it on the result.
Reply answer(uint16_t ack = 0, Bytes payload = {}, int delayMs = 0)
{
    Reply r;
    r.ack = ack;
    r.payload = std::move(payload);
    r.delayMs = delayMs;
    return r;
}

Reply kind(Reply::Kind k, int delayMs = 0)
{
    Reply r;
    r.kind = k;
    r.delayMs = delayMs;
    return r;
}

class OxlenSocketPeer : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs, so it has to
    // cope with a socket that was never connected or registered.
    void SetUp() override
    {
        ASSERT_TRUE(peer.start()) << peer.lastError();
        ASSERT_TRUE(sock.createTcp());
    }
    void TearDown() override
    {
        // Some tests never register the socket or have already removed it themselves, hence the
        // question first.
        if (container.isRegistered(&sock))
            container.RemoveSocket(&sock);
        sock.disconnect();
        peer.stop();
    }
    // Waits for both ends: the client has to reach StateConnected and the peer has to count the
    // connection, so that a push right afterwards has somewhere to go. A failed ASSERT leaves just
    // this helper, and the calling test goes on.
    void connect()
    {
        ASSERT_TRUE(sock.connect("127.0.0.1", peer.port()));
        container.AddSocket(&sock);
        ASSERT_TRUE(pollUntil([&] { return sock.socketState() == CBaseSocket::StateConnected; }));
        ASSERT_TRUE(peer.waitForConnections(1, 3000));
    }
    // Polls the container until the condition holds; false after the time-out.
    bool pollUntil(const std::function<bool()>& done, int timeoutMs = 3000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The condition is tested before the clock, so one that already holds needs no poll, and
        // one met by the last poll still counts after the time has run out.
        while (!done()) {
            if (Clock::now() > end)
                return false;
            container.poll(false, true);
        }
        return true;
    }
    // Polls for a while, for things that must not happen.
    void pollFor(int ms)
    {
        // This condition never holds, so the full time is used up; the false that comes back is
        // expected and dropped.
        pollUntil([] { return false; }, ms);
    }
    // Takes the complete answer out, after the poll brought one.
    CMoxialCommand takeAnswer(Bytes* payload = nullptr)
    {
        // ASSERT cannot be used in a function that returns a value. After a time-out the test is
        // marked as failed and the caller gets a command that was never filled from an answer.
        EXPECT_TRUE(pollUntil([&] { return sock.hasCompleteAnswer(); }));
        CMoxialCommand h;
        if (const CMoxialCommand* a = sock.answerHeader()) {
            // Header and payload are copied before removeCommandData, because the pointers lead
            // into the answer that it removes.
            h = *a;
            if (payload)
                payload->assign(sock.answerData(), sock.answerData() + sock.answerLength());
        }
        sock.removeCommandData();
        return h;
    }
    // Closes the connection's protocol log and reads it back.
    std::string protocolLogText()
    {
        sock.protocolLog().setLevel(CSocketProtocolLog::LevelNone, "");
        std::string text;
        // Reads whatever files lie in the data folder, so the log's file name does not matter.
        // Directory order is not fixed; search the text for single entries, not for an order
        // across files.
        for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
            auto bytes = oxtest::readFile(entry.path().string());
            text.append(bytes.begin(), bytes.end());
        }
        return text;
    }

    // Members are destroyed in reverse order: the socket goes first and the folder last, so the
    // folder outlasts whatever may still write a log into it.
    oxtest::ScopedDataHome home;
    oxpeer::RecorderPeer peer;
    CSocketContainer container;
    COxlenSocket sock;
};
}

TEST_F(OxlenSocketPeer, OneCommandInFlight)
{
    // With a silent peer the first command stays unanswered until the push below.
    peer.setSilent(true);
    connect();
    CMoxialCommand a = command(1, 6, 12), b = command(2, 9, 3);
    ASSERT_NE(sock.queueCommand(a, 100, nullptr, 0, 0, false), nullptr);
    ASSERT_NE(sock.queueCommand(b, 101, nullptr, 0, 0, false), nullptr);

    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() >= 1; }));
    // A send time other than 0 means that a command is waiting for its answer; taking the answer
    // sets it back to 0, as checked below.
    ASSERT_TRUE(pollUntil([&] { return sock.lastUnitSentMs() != 0; }));
    pollFor(100);
    EXPECT_EQ(peer.requestCount(), 1u);  // the second waits for the answer
    // The second command is queued, yet there is nothing to send as long as the first one waits.
    // The last tag is therefore still 100, not 101.
    EXPECT_FALSE(sock.hasSendData());
    EXPECT_EQ(sock.sendQueue().lastTag(), 100u);

    peer.push(oxpeer::RecorderPeer::frame(1, 6, 12, 0, 0, {0x01, 0x02}));
    Bytes payload;
    CMoxialCommand got = takeAnswer(&payload);
    EXPECT_EQ(got.getCom(), 6);
    EXPECT_EQ(payload, (Bytes{0x01, 0x02}));
    EXPECT_EQ(sock.lastUnitSentMs(), 0);
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() == 2; }));
    auto requests = peer.requests();
    EXPECT_EQ(requests[0].target, 1);
    EXPECT_EQ(requests[0].ident, 12);
    EXPECT_EQ(requests[1].target, 2);
    EXPECT_EQ(requests[1].com, 9);
    EXPECT_TRUE(requests[1].checksumOk);
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnReset);
}

TEST_F(OxlenSocketPeer, PayloadAndExtraBytesGoOut)
{
    connect();
    // The stated data length of 7 covers both parts: 4 payload bytes and 3 extra bytes.
    CMoxialCommand c = command(4, 5, 1, 7);
    uint8_t* extra = sock.queueCommand(c, 1, "abcd", 4, 3, false);
    ASSERT_NE(extra, nullptr);
    // The extra bytes are written straight into the queued unit. This has to happen before the
    // next poll, which may already send it.
    extra[0] = 'x';
    extra[1] = 'y';
    extra[2] = 'z';
    // No rule is set, so the peer's default reply releases the command.
    takeAnswer();
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, (Bytes{'a', 'b', 'c', 'd', 'x', 'y', 'z'}));
    EXPECT_EQ(sock.sendQueue().currentProgressMark(), 0);  // the queue is empty again
}

TEST_F(OxlenSocketPeer, NoWaitCommandsGoOutBackToBack)
{
    peer.setSilent(true);
    connect();
    for (uint32_t i = 0; i < 3; ++i) {
        CMoxialCommand c = command(5, 20 + i, i);
        // The last argument queues a command that expects no answer. As the peer stays silent, the
        // second and third can arrive only if nothing waits for a reply.
        ASSERT_NE(sock.queueCommand(c, i, nullptr, 0, 0, true), nullptr);
    }
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() == 3; }));
    EXPECT_TRUE(sock.sendQueue().isReady());
    EXPECT_EQ(sock.lastUnitSentMs(), 0);  // nothing waits for an answer
    auto requests = peer.requests();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i].com, 20 + i);
}

// Which answers release the command in flight.
TEST_F(OxlenSocketPeer, AnswerMatching)
{
    peer.setSilent(true);
    connect();
    CMoxialCommand waiting = command(1, 7, 0), next = command(3, 3, 0);
    sock.queueCommand(waiting, 1, nullptr, 0, 0, false);
    sock.queueCommand(next, 2, nullptr, 0, 0, false);
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() >= 1; }));

    // The cases share one connection, so their order counts. The releasing case has to be last:
    // after it the second command is out, and the request count of 1 expected by the others would
    // no longer hold. Busy has the right target and com, but ack 1026 keeps the command waiting.
    struct Case {
        const char* name;
        uint16_t target, com, ack;
        bool releases;
    } cases[] = {
        {"OtherCom", 1, 8, 0, false},
        {"OtherTarget", 2, 7, 0, false},
        {"Busy", 1, 7, 1026, false},
        {"Matching", 1, 7, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.push(oxpeer::RecorderPeer::frame(c.target, c.com, 0, c.ack, 0, {}));
        CMoxialCommand got = takeAnswer();
        EXPECT_EQ(got.getAck(), c.ack);  // consumed either way
        if (c.releases) {
            ASSERT_TRUE(pollUntil([&] { return peer.requestCount() == 2; }));
        } else {
            // Gives a wrongly released command time to reach the peer before the count is checked.
            pollFor(50);
            EXPECT_EQ(peer.requestCount(), 1u);
        }
    }
}

TEST_F(OxlenSocketPeer, AnswerWithIdent7DropsTheNextCommand)
{
    peer.addRule(rule(6, 1, {[] {
                          Reply r = answer();
                          r.ident = 7;
                          return r;
                      }()}));
    connect();
    CMoxialCommand a = command(6, 1, 1), dropped = command(6, 2, 2), last = command(6, 3, 3);
    sock.queueCommand(a, 1, nullptr, 0, 0, false);
    sock.queueCommand(dropped, 2, nullptr, 0, 0, false);
    sock.queueCommand(last, 3, nullptr, 0, 0, false);
    // The reply to com 1 carries ident 7, so com 2 is discarded unsent. The next answer therefore
    // belongs to com 3, and the peer has seen two requests, not three.
    EXPECT_EQ(takeAnswer().getIdent(), 7);
    EXPECT_EQ(takeAnswer().getCom(), 3);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].com, 1);
    EXPECT_EQ(requests[1].com, 3);
}

// A header with a wrong checksum drops itself and everything that arrived
// with it; the next answer is read normally.
TEST_F(OxlenSocketPeer, BadChecksumDropsTheBufferedBytes)
{
    // The 200 ms delay lets the third reply arrive on its own. Without it, it could share the
    // buffer with the bad header and be dropped along with ack 5.
    peer.addRule(rule(1, 6, {kind(Reply::BadChecksum), answer(5), answer(9, {0x42}, 200)}));
    connect();
    CMoxialCommand c = command(1, 6, 12);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    Bytes payload;
    CMoxialCommand got = takeAnswer(&payload);
    EXPECT_EQ(got.getAck(), 9);  // the answer with Ack 5 came with the bad header
    EXPECT_EQ(payload, (Bytes{0x42}));
    // A bad checksum costs buffered bytes but is no connection error: the state stays ConnReset
    // and the socket stays connected.
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnReset);
    EXPECT_EQ(sock.socketState(), CBaseSocket::StateConnected);
}

TEST_F(OxlenSocketPeer, AnswerInPiecesAndExtended)
{
    peer.setSilent(true);
    connect();
    CMoxialCommand c = command(2, 2, 2);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() >= 1; }));
    Bytes frame = oxpeer::RecorderPeer::frame(2, 2, 2, 0, 0, {1, 2, 3, 4});
    // The frame has 18 header and 4 payload bytes, so a cut after 10 falls inside the header.
    peer.push(Bytes(frame.begin(), frame.begin() + 10));
    pollFor(50);
    EXPECT_FALSE(sock.hasCompleteAnswer());
    peer.push(Bytes(frame.begin() + 10, frame.end()));
    ASSERT_TRUE(pollUntil([&] { return sock.hasCompleteAnswer(); }));
    // The payload continues beyond what the header said.
    ASSERT_TRUE(sock.extendAnswer(3));
    // The answer was complete and is now incomplete again: 4 + 3 = 7 payload bytes are expected
    // and 4 are there. The rest follows as bare bytes without a header of its own.
    EXPECT_FALSE(sock.hasCompleteAnswer());
    peer.push({5, 6, 7});
    Bytes payload;
    takeAnswer(&payload);
    EXPECT_EQ(payload, (Bytes{1, 2, 3, 4, 5, 6, 7}));
    // The count covers the received bytes, 22 + 3 = 25, and does not go down when the answer is
    // removed.
    EXPECT_EQ(sock.getByteCount(), frame.size() + 3);
}

TEST_F(OxlenSocketPeer, OverLongAnswerClosesTheConnection)
{
    sock.openProtocolLog(CSocketProtocolLog::LevelFull, 3, "overlong");
    peer.addRule(rule(1, 6, {kind(Reply::OverLong)}));
    connect();
    CMoxialCommand c = command(1, 6, 12);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    // The client closes by itself here, and its socket falls back to StateCreated.
    ASSERT_TRUE(pollUntil([&] { return sock.socketState() == CBaseSocket::StateCreated; }));
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnOtherError);
    EXPECT_EQ(sock.getLastError(), WSAEMSGSIZE);
    EXPECT_FALSE(sock.hasCompleteAnswer());
    // Less than 1 MiB was read although the limit is 64 MiB: the length in the header is enough to
    // close, without waiting for the payload.
    EXPECT_LT(sock.getByteCount(), 1u << 20);
    EXPECT_TRUE(peer.waitForClosed(1, 3000));
    sock.disconnect();
    EXPECT_NE(protocolLogText().find("### Answer longer than 67108864 bytes. Closing down."), std::string::npos);
}

TEST_F(OxlenSocketPeer, PeerCloseBreaksTheConnection)
{
    sock.openProtocolLog(CSocketProtocolLog::LevelFull, 4, "close");
    peer.addRule(rule(1, 6, {kind(Reply::Close)}));
    connect();
    CMoxialCommand c = command(1, 6, 12);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    // Waits for any change of state, so a wrong state shows up in the next check instead of as a
    // time-out.
    ASSERT_TRUE(pollUntil([&] { return sock.getState() != COxlenSocket::ConnReset; }));
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnBroken);
    EXPECT_EQ(sock.socketState(), CBaseSocket::StateCreated);
    sock.disconnect();
    std::string log = protocolLogText();
    EXPECT_NE(log.find("### Connection broken (read). Closing down."), std::string::npos);
    EXPECT_NE(log.find("Connected "), std::string::npos);
    // 18 bytes are the bare header, as this command has no payload.
    EXPECT_NE(log.find("Sending 18 Bytes"), std::string::npos);
    EXPECT_NE(log.find("Adding to send buffer @ "), std::string::npos);
}

TEST_F(OxlenSocketPeer, RefusedConnection)
{
    // The port is read while the peer still listens, because the address is needed after the stop.
    uint16_t port = peer.port();
    peer.stop();  // nobody listens there any more
    // A true result means just that the attempt has started. The refusal comes out later, while
    // the container is polled.
    ASSERT_TRUE(sock.connect("127.0.0.1", port));
    container.AddSocket(&sock);
    ASSERT_TRUE(pollUntil([&] { return sock.getState() != COxlenSocket::ConnReset; }));
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnRefused);
    ASSERT_NE(ConnectionErrorText(sock.getLastError()), nullptr);
}

TEST_F(OxlenSocketPeer, ReceivePauseHoldsData)
{
    peer.setSilent(true);
    connect();
    // Despite its name, this switch also stops receiving: wantsReceive turns false, and pushed
    // bytes stay in the kernel until it is cleared.
    sock.setSendPaused(true);
    EXPECT_FALSE(sock.wantsReceive());
    peer.push(oxpeer::RecorderPeer::frame(1, 1, 1, 0, 0, {9}));
    pollFor(100);
    EXPECT_EQ(sock.getByteCount(), 0u);
    sock.setSendPaused(false);
    ASSERT_TRUE(pollUntil([&] { return sock.hasCompleteAnswer(); }));
    // 18 header bytes and 1 payload byte.
    EXPECT_EQ(sock.getByteCount(), 19u);
    EXPECT_LE(sock.secondsSinceReceive(), 1);
}

TEST_F(OxlenSocketPeer, DelayedSending)
{
    connect();
    CMoxialCommand c = command(1, 6, 1);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    // The command is already queued, but nothing has been polled since, so the delay still holds
    // it back. The 50 ms of polling below lie well inside the 150 ms.
    sock.delaySending(150);
    auto start = Clock::now();
    pollFor(50);
    EXPECT_EQ(peer.requestCount(), 0u);
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() == 1; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
}

TEST_F(OxlenSocketPeer, DisconnectEmptiesEverything)
{
    peer.setSilent(true);
    connect();
    CMoxialCommand c = command(1, 6, 1);
    sock.queueCommand(c, 1, nullptr, 0, 0, false);
    sock.queueCommand(c, 2, nullptr, 0, 0, false);
    ASSERT_TRUE(pollUntil([&] { return peer.requestCount() >= 1; }));
    // Three bytes are less than a header. The disconnect thus finds a command in flight, one
    // queued behind it and an unfinished answer, and has to clear them together.
    peer.push({1, 2, 3});
    ASSERT_TRUE(pollUntil([&] { return sock.getByteCount() == 3; }));
    container.RemoveSocket(&sock);
    sock.disconnect();
    EXPECT_EQ(sock.socketState(), CBaseSocket::StateCreated);
    // Disconnecting from this side leaves ConnReset, whereas a close by the peer gives ConnBroken.
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnReset);
    EXPECT_EQ(sock.sendQueue().unitCount(), 0);
    EXPECT_TRUE(sock.sendQueue().isReady());
    EXPECT_EQ(sock.getByteCount(), 0u);
    EXPECT_FALSE(sock.hasCompleteAnswer());
    EXPECT_TRUE(peer.waitForClosed(1, 3000));
}

// One receive call reads at most 20 chunks, even with more waiting.
TEST_F(OxlenSocketPeer, AtMostTwentyReadsPerCall)
{
    constexpr int kChunk = COxlenSocket::kReceiveChunkSize;
    // More than one call may read, but less than two calls could: 24 chunks against a limit of 20.
    constexpr int kBlob = 24 * kChunk;
    int granted = sock.setReceiveBufferSize(4 * kBlob);
    peer.setSilent(true);
    connect();
    sock.setSendPaused(true);  // let it pile up in the kernel
    peer.push(Bytes(kBlob, 0x11));
    int waiting = 0;
    auto end = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < end) {
        // FIONREAD reports how many bytes are waiting without taking any. The loop sleeps instead
        // of polling, so the byte count stays untouched until the direct call below.
        ioctl(sock.getHandle(), FIONREAD, &waiting);
        if (waiting >= kBlob)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Called directly, past the pause and the container, so that exactly one receive call is
    // measured.
    sock.onReceive(0);
    EXPECT_LE(sock.getByteCount(), uint64_t{20} * kChunk);
    // With fewer than 21 chunks waiting, one call could empty the socket, and the limit would not
    // show.
    if (waiting < 21 * kChunk)
        GTEST_SKIP() << "the system buffers only " << waiting << " bytes (receive buffer " << granted << ")";
    EXPECT_EQ(sock.getByteCount(), uint64_t{20} * kChunk);
    sock.onReceive(0);
    // The second call fetches the remaining 4 chunks.
    EXPECT_EQ(sock.getByteCount(), uint64_t{kBlob});
}

TEST(OxlenSocket, CloseCodesToStates)
{
    // Several errors share a state: a reset and a broken connection both give 12, shutdown and
    // network down both give 9. The plain numbers also pin the values of the state constants.
    struct Case {
        int32_t error;
        int32_t state;
    } cases[] = {
        {0, COxlenSocket::ConnReset},        {WSAECONNRESET, 12}, {SOCKETERROR_CONNBROKEN, 12},
        {WSAETIMEDOUT, 8},                   {WSAECONNREFUSED, 6}, {WSAEHOSTUNREACH, 7},
        {WSAESHUTDOWN, 9},                   {WSAENETDOWN, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        COxlenSocket sock;
        sock.onError(c.error);
        EXPECT_EQ(sock.getState(), c.state);
        // The exact code is kept beside the coarser state, so errors that share a state can still
        // be told apart.
        EXPECT_EQ(sock.getLastError(), c.error);
        sock.resetState();
        EXPECT_EQ(sock.getState(), COxlenSocket::ConnReset);
        EXPECT_EQ(sock.getLastError(), 0);
    }
}

TEST(OxlenSocket, ConnectionErrorTexts)
{
    // The codes are Winsock error numbers. A code without a text of its own gives nullptr, even a
    // real error such as 10065 (host unreachable), so callers need to check the result.
    struct Case {
        int32_t code;
        const char* text;
    } cases[] = {
        {10061, "Die Verbindungsanfrage wurde abgelehnt."},
        {10060, "Ein Zeitueberlauf ist aufgetreten."},
        {10035, "Eine Verbindungsanfrage laeuft bereits."},
        {10054, "Die Verbindung wurde vom Server getrennt."},
        {10065, nullptr},
        {0, nullptr},
        {11000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const char* text = ConnectionErrorText(c.code);
        if (!c.text) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.text);
        }
    }
    // Shown in the user's language.
    ASSERT_TRUE(CTranslationTable::instance().load("English", nullptr));
    EXPECT_STREQ(ConnectionErrorText(10054), "The connection was closed by the server.");
    EXPECT_STREQ(ConnectionErrorText(10060), "A timeout occurred.");
    // The translation table is one shared instance. Going back to German keeps English texts out
    // of later tests.
    ASSERT_TRUE(CTranslationTable::instance().load("German", nullptr));
    EXPECT_STREQ(ConnectionErrorText(10054), "Die Verbindung wurde vom Server getrennt.");
}

TEST(OxlenSocket, QueueFailureSetsOutOfMemory)
{
    COxlenSocket sock;
    CMoxialCommand c = command(1, 1, 1);
    // The extra size alone still fits an int, but with 16 record and 18 header bytes it would pass
    // the largest int by 19. The unit has to be refused, not wrapped around.
    EXPECT_EQ(sock.queueCommand(c, 1, nullptr, 0, 0x7FFFFFF0, false), nullptr);
    EXPECT_EQ(sock.getState(), COxlenSocket::ConnOutOfMemory);
    EXPECT_FALSE(sock.hasSendData());
}

}  // namespace oxlen_socket_peer_test
