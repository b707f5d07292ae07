// The socket pool and the pooled connection against the streaming recorder
// peer on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "SocketPoolTestSupport.h"
#include "SocketTestSupport.h"
#include "core/data/CopyMemory.h"
#include "peers/recorder/RecorderPeer.h"
#include "support/TestSupport.h"

namespace socket_pool_test {

namespace {
using namespace pooltest;

// Returns 0 when the file can't be opened or parsed, because value starts at 0 and a failed
// extraction leaves it there; expectedGrant takes 0 as "no known cap".
int systemReceiveBufferMax()
{
    std::ifstream in("/proc/sys/net/core/rmem_max");
    int value = 0;
    in >> value;
    return value;
}

// Whole passes of the pool thread, seen through a loopback connection
// adopted by a spare slot: each pass is a byte sent and found in the slot's
// ring. A slot that wants to read does so in every pass that sees its data.
class PoolPasses {
public:
    // Builds a loopback connection within one thread: connect() completes against the listener's
    // backlog before accept() is called. The accepted end is posted to the slot, and the
    // constructor then waits until the slot publishes kNumber. Any failure leaves m_ok false, so
    // callers must check ok() before wait().
    PoolPasses(CSocketPool& pool, int index) : m_pool(pool), m_index(index)
    {
        sockettest::Listener listener;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(listener.port()));
        m_sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int adopted = ::connect(m_sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                                ? listener.accept()
                                : -1;
        if (adopted < 0)
            return;
        CPoolConnection::Command command;
        command.kind = CPoolConnection::CmdAdoptSmall;
        command.handle = adopted;
        command.number = kNumber;
        m_pool.postCommand(m_index, command);
        CPoolConnection* slot = m_pool.connection(m_index);
        m_ok = slot && waitUntil([&] { return slot->handOverNumber() == kNumber; });
    }
    // Closes only the sending end; the accepted handle was given to the slot with the adopt
    // command.
    ~PoolPasses()
    {
        if (m_sender >= 0)
            ::close(m_sender);
    }
    PoolPasses(const PoolPasses&) = delete;
    PoolPasses& operator=(const PoolPasses&) = delete;

    bool ok() const { return m_ok; }
    // Waits for `count` passes that all began after the call.
    bool wait(int count = 3)
    {
        // Bytes go out one at a time, each after the previous one was seen in the ring. Sent
        // together, several could be picked up by a single read and would then prove only one
        // pass.
        for (int i = 0; i < count; ++i) {
            // The wait looks for growth over this count, so nothing else may drain the slot while
            // it serves as the pass counter.
            const int before = m_pool.bufferedBytes(m_index);
            // MSG_NOSIGNAL turns a closed connection into a failed send; without it SIGPIPE could
            // end the test process.
            if (::send(m_sender, "p", 1, MSG_NOSIGNAL) != 1 ||
                !waitUntil([&] { return m_pool.bufferedBytes(m_index) > before; }))
                return false;
        }
        return true;
    }

private:
    static constexpr uint32_t kNumber = 0x7A55;
    template <class F>
    static bool waitUntil(F done)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        // The condition is tested before the clock, so it is evaluated at least once, and a
        // condition that already holds returns without sleeping.
        while (!done()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    CSocketPool& m_pool;
    int m_index;
    int m_sender = -1;
    bool m_ok = false;
};

// What Linux grants for a receive buffer request.
int expectedGrant(int requested)
{
    // Linux caps the request at rmem_max first and doubles afterwards. With a maximum of 212992, a
    // request for 262144 yields 425984, while a request for 8192 yields 16384. An unknown maximum
    // (0) leaves the request uncapped.
    int max = systemReceiveBufferMax();
    return 2 * (max > 0 && max < requested ? max : requested);
}

// ---- rules without sockets ----

TEST(SocketPoolRules, AdoptKindFollowsTheVersionValue)
{
    // The values follow major * 10000 + minor * 100 + patch, with the "MPG" prefix ignored: 3.17.0
    // gives 3 * 10000 + 17 * 100 + 0 = 31700. The last two rows lie on either side of the switch
    // from the large to the small kind.
    struct Case {
        const char* text;
        int32_t kind;
    } cases[] = {
        {"3.17.0", CPoolConnection::CmdAdoptLarge},      // 31700
        {"MPG1.0.24", CPoolConnection::CmdAdoptLarge},   // 10024
        {"MPG999.99.99", CPoolConnection::CmdAdoptLarge},  // 9999999
        {"MPG1000.0.0", CPoolConnection::CmdAdoptSmall},   // 10000000
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPooledSocket::commandKindFor(versionValue(c.text)), c.kind) << c.text;
    EXPECT_EQ(versionValue("MPG999.99.99"), 9999999);
    // The same boundary again with plain numbers, so that a mistake in parsing the text can be
    // told from one in choosing the kind.
    EXPECT_EQ(CPooledSocket::commandKindFor(9999999), CPoolConnection::CmdAdoptLarge);
    EXPECT_EQ(CPooledSocket::commandKindFor(10000000), CPoolConnection::CmdAdoptSmall);
}

// A positive grant gives the smaller of capacity and grant; zero or a negative grant leaves the
// capacity as it is. Since the result can never rise, a slot once lowered to 8192 stays there even
// if a later adoption is granted 65536.
TEST(SocketPoolRules, RingCapacityOnlyShrinksToAGrant)
{
    struct Case {
        int capacity, granted, expected;
    } cases[] = {
        {65536, 8192, 8192},    // a small grant lowers it
        {65536, 65535, 65535},  //
        {65536, 65536, 65536},  // an equal grant leaves it
        {65536, 524288, 65536}, // a larger grant never raises it
        {8192, 65536, 8192},    // nor does a later adoption
        {65536, 0, 65536},      // no grant
        {65536, -1, 65536},     // failed request
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPoolConnection::capacityAfterGrant(c.capacity, c.granted), c.expected)
            << c.capacity << " granted " << c.granted;
}

#if OX_SIMD_X86
// The table fixes the precedence: SSE or the AMD MMX extension alone is enough for the streaming
// copy, then MMX selects CopyMemorySse2, and everything else gets the plain copy. The SSE2 bit on
// its own selects nothing, as the row with only CPU_SSE2 shows.
TEST(SocketPoolRules, RingCopyChosenFromTheFeatureWord)
{
    struct Case {
        uint32_t features;
        CopyFunction copy;
    } cases[] = {
        {CPU_MMX | CPU_SSE | CPU_SSE2, CopyMemorySse2Stream},
        {CPU_MMX | CPU_AMD_MMX_EXT, CopyMemorySse2Stream},
        {CPU_SSE, CopyMemorySse2Stream},
        {CPU_MMX, CopyMemorySse2},
        {CPU_MMX | CPU_SSE2, CopyMemorySse2},
        {CPU_SSE2, CopyMemoryPlain},
        {0, CopyMemoryPlain},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRingCopy(c.features), c.copy) << std::hex << c.features;
}
#endif

TEST(SocketPoolRules, CreateOnceAndAttachOnlyKnownSlots)
{
    CSocketPool pool;
    // A refused count must not use up the single create: the call with the real count right after
    // it has to succeed.
    EXPECT_FALSE(pool.create(0));
    ASSERT_TRUE(pool.create(CSocketPool::kSlotCount));
    EXPECT_FALSE(pool.create(CSocketPool::kSlotCount));
    // With 33 slots the valid indices run from 0 to 32, which is why attach below refuses -1 and
    // 33 and accepts 32.
    EXPECT_EQ(pool.connectionCount(), 33);
    for (int i = 0; i < pool.connectionCount(); ++i) {
        EXPECT_EQ(pool.connection(i)->index(), i);
        EXPECT_EQ(pool.connection(i)->connectionState(), COxlenSocket::ConnReset);
        EXPECT_EQ(pool.connection(i)->ringCapacity(), 0x10000);
    }
    CPooledSocket pooled;
    EXPECT_FALSE(pooled.attach(&pool, -1));
    EXPECT_FALSE(pooled.attach(&pool, 33));
    EXPECT_FALSE(pooled.attach(nullptr, 0));
    // Succeeds on the object that was refused three times, so a failed attach leaves it usable.
    EXPECT_TRUE(pooled.attach(&pool, 32));
    EXPECT_EQ(pooled.index(), 32);
    // Nothing handed over: the steps do nothing.
    pooled.send();
    pooled.receive();
    EXPECT_EQ(pooled.getState(), COxlenSocket::ConnReset);
    EXPECT_FALSE(pooled.isOpen());
}

// ---- against the streaming peer ----

class SocketPoolStream : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
        // running peer and pool thread.
        ASSERT_TRUE(rig.peer.start()) << rig.peer.lastError();
        ASSERT_TRUE(rig.pool.create(CSocketPool::kSlotCount));
        ASSERT_TRUE(rig.pool.Start(CSocketPool::kThreadName));
        rig.pool.SetPriority(oxp::ThreadPriority::eAboveNormal);
    }

    // gtest constructs a new fixture for each test, so pool, peer and connection counters start
    // afresh; the cycle test depends on this when it addresses its connections as 1 to 4.
    Rig rig;
};

TEST_F(SocketPoolStream, ThirtyThreeStreamsDeliverEveryByteInOrder)
{
    constexpr int kUnits = CSocketPool::kSlotCount;
    constexpr uint32_t kFrames = 40;
    const char* versions[] = {"3.17.0", "MPG1.0.24", "MPG1000.0.0"};
    // Held by pointer because `all` keeps raw Unit pointers; growth of the vector must not move
    // the units themselves.
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<Unit*> all;
    for (int i = 0; i < kUnits; ++i) {
        units.push_back(std::make_unique<Unit>());
        Unit& u = *units.back();
        ASSERT_TRUE(u.pooled.attach(&rig.pool, i));
        // Set before connecting, so that this unit's connection gets it. Slots with i % 3 of 0 or
        // 1 take the large adopt kind and those with 2 the small one, 11 slots for each text.
        rig.peer.setVersionText(versions[i % 3]);
        ASSERT_TRUE(rig.connectAndHandOver(u)) << "unit " << i;
        EXPECT_TRUE(u.pooled.isOpen());
        // The hand-over moves the socket to the pool, so the unit's own socket object must no
        // longer hold a handle.
        EXPECT_FALSE(u.own.IsSocketValid());
        // Odd frame sizes, so frames and headers straddle the ring ends.
        ASSERT_TRUE(u.requestStream(kFrames, 2000 + 613 * static_cast<uint32_t>(i)));
        all.push_back(&u);
    }
    // A failed unit counts as finished: its frames plus 40 can't be below 40. One broken stream
    // thus ends the wait early, and the loop below names the unit and its failure instead of a
    // bare timeout.
    ASSERT_TRUE(driveUntil(all, [&] {
        for (Unit* u : all)
            if (u->frames + (u->failure.empty() ? 0 : kFrames) < kFrames)
                return false;
        return true;
    })) << "streams did not complete";

    for (int i = 0; i < kUnits; ++i) {
        Unit& u = *units[i];
        SCOPED_TRACE("unit " + std::to_string(i));
        EXPECT_EQ(u.failure, "");
        EXPECT_EQ(u.frames, kFrames);
        EXPECT_EQ(u.streamAnswers, 1);
        // Every byte the peer wrote after its announcement arrived, and
        // nothing else.
        uint64_t sent = rig.peer.counters(static_cast<int>(u.peerId)).bytesSent;
        // The announcement was read through the unit's own socket before the hand-over, so it is
        // subtracted from what the peer sent.
        EXPECT_EQ(u.pooled.getByteCount(), sent - announcementBytes(u.version));
        // The same total from the receiving side: one header for the answer to the stream request,
        // plus the bytes of the frames.
        EXPECT_EQ(u.pooled.getByteCount(), CMoxialCommand::kHeaderSize + u.frameBytes);
        EXPECT_EQ(u.pooled.unitsSent(), 1u);
        // ConnReset is also the state of a connection without errors, as here after a complete
        // stream.
        EXPECT_EQ(u.pooled.getState(), COxlenSocket::ConnReset);
        CPoolConnection* slot = rig.pool.connection(i);
        // Linux grants twice the request.
        bool small = i % 3 == 2;
        // The grant depends on the machine's rmem_max, so it is computed rather than written as a
        // constant.
        EXPECT_EQ(slot->grantedReceiveBuffer(),
                  expectedGrant(small ? CPoolConnection::kSmallReceiveBuffer : CPoolConnection::kLargeReceiveBuffer));
        // The ring keeps its starting size of 65536 only because neither grant is smaller; a
        // smaller grant would lower it.
        EXPECT_EQ(slot->ringCapacity(), 0x10000);
    }
}

TEST_F(SocketPoolStream, RingStopsReadingAboveOneMiBAndResumes)
{
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 5));
    ASSERT_TRUE(rig.connectAndHandOver(u));
    // A frame count of 0 makes the peer stream until it is asked to stop.
    ASSERT_TRUE(u.requestStream(0, 16384));
    // Sends by hand, because driving the unit would also receive and so empty the ring that is
    // meant to fill up.
    u.pooled.send();
    EXPECT_EQ(u.pooled.unitsSent(), 1u);
    EXPECT_NE(u.pooled.lastUnitSentMs(), 0);

    // The owner reads nothing: the slot fills its ring up to the limit and
    // stops there, however long the peer keeps sending.
    const int limit = CPoolConnection::kMaxBufferedBytes;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (rig.pool.bufferedBytes(5) <= limit && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int buffered = rig.pool.bufferedBytes(5);
    ASSERT_GT(buffered, limit);
    // Passes are counted through the last slot, which this test doesn't use otherwise. An
    // unchanged count in slot 5 means something only if the pool thread demonstrably kept running,
    // which a plain sleep would not show.
    PoolPasses passes(rig.pool, CSocketPool::kSlotCount - 1);
    ASSERT_TRUE(passes.ok());
    ASSERT_TRUE(passes.wait());
    EXPECT_EQ(rig.pool.bufferedBytes(5), buffered);
    // The fill may go past the limit, since reading stops only once the count is above it; the
    // slack allowed for this is four initial rings.
    EXPECT_LE(buffered, limit + 4 * CPoolConnection::kInitialRingCapacity);
    // The peer fills the socket buffers meanwhile; then it sends no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Two equal samples 200 ms apart show that TCP flow control has reached the peer: with the
    // slot no longer reading, the socket buffers are full and the peer's writes make no progress.
    uint64_t sentWhilePaused = rig.peer.counters(static_cast<int>(u.peerId)).bytesSent;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.peer.counters(static_cast<int>(u.peerId)).bytesSent, sentWhilePaused)
        << "the peer is not held back by the full ring";

    // Reading resumes once the owner takes the bytes.
    ASSERT_TRUE(driveUntil({&u}, [&] { return u.frameBytes > sentWhilePaused + 2 * limit || !u.failure.empty(); }));
    EXPECT_EQ(u.failure, "");
    EXPECT_EQ(u.streamAnswers, 1);
    ASSERT_TRUE(u.requestStop());
    ASSERT_TRUE(driveUntil({&u}, [&] { return u.stopAnswers == 1 || !u.failure.empty(); }));
    EXPECT_EQ(u.failure, "");
    // The stop answer follows the last frame: every frame written arrived.
    oxpeer::StreamPeer::Counters sent = rig.peer.counters(static_cast<int>(u.peerId));
    EXPECT_EQ(u.pooled.getByteCount(), sent.bytesSent - announcementBytes(u.version));
    // Two headers this time, one for the stream answer and one for the stop answer.
    EXPECT_EQ(u.pooled.getByteCount(), 2 * CMoxialCommand::kHeaderSize + u.frameBytes);
    EXPECT_EQ(u.frames, rig.peer.counters(static_cast<int>(u.peerId)).framesSent);
}

TEST_F(SocketPoolStream, PausedOwnerStopsThePoolFromReading)
{
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 0));
    ASSERT_TRUE(rig.connectAndHandOver(u));
    // Set before the request goes out, so that no frame can reach the ring ahead of the pause.
    u.pooled.setSendPaused(true);
    ASSERT_TRUE(u.requestStream(64, 8192));
    // The pause holds back the pool's reading, not this step: the request still leaves, as the
    // frame awaited next proves.
    u.pooled.send();
    // Makes sure the peer has written something to read; otherwise an empty ring would prove
    // nothing about the pause.
    ASSERT_TRUE(rig.peer.waitForFrames(static_cast<int>(u.peerId), 1, 5000));
    PoolPasses passes(rig.pool, CSocketPool::kSlotCount - 1);
    ASSERT_TRUE(passes.ok());
    ASSERT_TRUE(passes.wait());
    EXPECT_EQ(rig.pool.bufferedBytes(0), 0);
    u.step();
    EXPECT_EQ(u.pooled.getByteCount(), 0u);

    u.pooled.setSendPaused(false);
    // All 64 frames must still arrive, so the pause only delays data and loses none.
    ASSERT_TRUE(driveUntil({&u}, [&] { return u.frames == 64 || !u.failure.empty(); }));
    EXPECT_EQ(u.failure, "");
}

TEST_F(SocketPoolStream, CloseReopenAndHandOverCyclesNeverMixSessions)
{
    sockettest::LogCapture log("Quillo");
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 7));
    // Cycle 0 hands over into a fresh slot, cycles 1 and 2 disconnect first, and cycle 3 takes the
    // late path. Each cycle uses one peer connection, which gives the ids 1 to 4 checked at the
    // end.
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // In the last cycle the pool thread is held while the owner drops
        // the old session and hands the new socket over: the hand-over is
        // not taken in time, and the old session's bytes are still in the
        // slot's ring.
        bool late = cycle == 3;
        if (late) {
            // Connecting and reading the version come before the lock, so that only the disconnect
            // and the hand-over meet a held pool thread.
            std::string version = rig.connect(u);
            ASSERT_FALSE(version.empty());
            rig.pool.Lock();
            u.pooled.disconnect();
            const auto start = Clock::now();
            // handOver waits for the slot to take the socket and gives up after about 1000 ms; the
            // lower bound of 900 ms below leaves room for timer tolerance.
            EXPECT_FALSE(u.pooled.handOver(u.own, versionValue(version)));
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
            rig.container.RemoveSocket(&u.own);
            // Guards the next check: without old bytes in the ring, a byte count of 0 would say
            // nothing about mixed sessions.
            EXPECT_GT(rig.pool.bufferedBytes(7), 0);
            u.step();
            EXPECT_EQ(u.pooled.getByteCount(), 0u) << "read bytes of the previous session";
            // The commands are still queued. Once released, the pool thread carries them out, and
            // the stream requested below runs on this very socket, so a false result from handOver
            // means "not yet taken" and not "cancelled".
            rig.pool.Unlock();
        } else {
            if (cycle > 0)
                u.pooled.disconnect();
            ASSERT_TRUE(rig.connectAndHandOver(u));
        }
        // The frame size differs per cycle: 3000, 4000, 5000 and 6000 bytes.
        ASSERT_TRUE(u.requestStream(0, 3000 + 1000 * static_cast<uint32_t>(cycle)));
        ASSERT_TRUE(driveUntil({&u}, [&] { return u.frames >= 20 || !u.failure.empty(); }));
        EXPECT_EQ(u.failure, "");
        EXPECT_EQ(u.streamAnswers, 1);
        // Leave bytes of this session in the ring for the next cycle.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (rig.pool.bufferedBytes(7) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bool reported = false;
    for (const sockettest::LogRecord& r : log.at("WARN"))
        reported = reported || r.message.find("not taken within 1000 ms") != std::string::npos;
    EXPECT_TRUE(reported);
    u.pooled.disconnect();
    // Every earlier connection was closed by the pool.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // disconnect only posts the close, so the last connection is polled until the peer sees it
    // end.
    while (!rig.peer.counters(4).closed && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int id = 1; id <= 4; ++id)
        EXPECT_TRUE(rig.peer.counters(id).closed) << "connection " << id;
}

TEST_F(SocketPoolStream, PeerCloseShowsAsBrokenAfterTheNextReceiveStep)
{
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 3));
    ASSERT_TRUE(rig.connectAndHandOver(u));
    ASSERT_TRUE(u.requestStream(3, 1000));
    ASSERT_TRUE(driveUntil({&u}, [&] { return u.frames == 3; }));
    EXPECT_TRUE(u.pooled.isOpen());
    EXPECT_EQ(u.pooled.getSocketState(), CBaseSocket::StateConnected);

    rig.peer.closeConnection(static_cast<int>(u.peerId));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Polls the slot itself and not the pooled socket, so that the break is known to the pool
    // before the owner has taken any step.
    while (rig.pool.connection(3)->connectionState() != COxlenSocket::ConnBroken && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The owner works with its own copy of the state, which changes only in its receive step.
    // Owner code therefore never sees the connection break between two steps.
    EXPECT_EQ(u.pooled.getState(), COxlenSocket::ConnReset);
    u.pooled.receive();
    EXPECT_EQ(u.pooled.getState(), COxlenSocket::ConnBroken);
    EXPECT_EQ(u.pooled.getLastError(), SOCKETERROR_CONNBROKEN);
    EXPECT_FALSE(u.pooled.isOpen());
    EXPECT_EQ(u.pooled.getSocketState(), CBaseSocket::StateCreated);
}

TEST_F(SocketPoolStream, AfterAResetTheStepsLeaveTheSlotAlone)
{
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 9));
    ASSERT_TRUE(rig.connectAndHandOver(u));
    ASSERT_TRUE(u.requestStream(16, 1000));
    u.pooled.send();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // 16 frames of 1000 bytes, each counted with 18 more: 16 * 1018 = 16288.
    while (rig.pool.bufferedBytes(9) < 16 * 1018 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int buffered = rig.pool.bufferedBytes(9);
    ASSERT_GT(buffered, 0);

    // Unlike disconnect, reset only drops the owner's tie to the slot by setting its number to 0;
    // the slot keeps its ring and the buffered bytes.
    u.pooled.reset();
    EXPECT_EQ(u.pooled.handOverNumber(), 0u);
    ASSERT_TRUE(u.requestStop());
    // The stop request is now in the send block. An unchanged remaining() after the step shows
    // that it was not passed to the slot.
    int before = u.pooled.getSendBlock()->remaining();
    u.step();
    EXPECT_EQ(u.pooled.getSendBlock()->remaining(), before);
    EXPECT_EQ(u.pooled.getByteCount(), 0u);
    // The count would have fallen if the owner had still taken bytes from the slot.
    EXPECT_EQ(rig.pool.bufferedBytes(9), buffered);
}

TEST_F(SocketPoolStream, UnknownCommandKindIsDropped)
{
    CPoolConnection* slot = rig.pool.connection(2);
    // Kind 3 is none that the slot acts on. The number 77 serves as a marker: had the command been
    // treated as an adoption, the slot would publish it instead of 0.
    rig.pool.postCommand(2, CPoolConnection::Command{3, INVALID_SOCKET, 77});
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        // The queue is shared with the pool thread, so it is looked at only under the pool's lock,
        // which is released before sleeping to let the thread run.
        rig.pool.Lock();
        bool empty = slot->commandQueue().empty();
        rig.pool.Unlock();
        if (empty || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Checked again because the loop also ends on its deadline.
    rig.pool.Lock();
    EXPECT_TRUE(slot->commandQueue().empty());
    rig.pool.Unlock();
    EXPECT_EQ(slot->handOverNumber(), 0u);
    EXPECT_EQ(slot->connectionState(), COxlenSocket::ConnReset);
    EXPECT_FALSE(slot->publishedValid());

    // The slot still adopts.
    Unit u;
    ASSERT_TRUE(u.pooled.attach(&rig.pool, 2));
    ASSERT_TRUE(rig.connectAndHandOver(u));
    ASSERT_TRUE(u.requestStream(2, 100));
    ASSERT_TRUE(driveUntil({&u}, [&] { return u.frames == 2; }));
}

TEST_F(SocketPoolStream, DisconnectWritesItsLineOnlyForAnOpenSlot)
{
    oxtest::ScopedDataHome home;
    {
        // The inner scope ends the unit, and with it the protocol log, before the file is read.
        Unit u;
        ASSERT_TRUE(u.pooled.attach(&rig.pool, 4));
        u.pooled.openProtocolLog(CSocketProtocolLog::LevelFull, 104);
        ASSERT_TRUE(rig.connectAndHandOver(u));
        ASSERT_TRUE(u.requestStream(1, 64));
        ASSERT_TRUE(driveUntil({&u}, [&] { return u.frames == 1; }));
        u.pooled.disconnect();  // slot connected: the line
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // The first disconnect only posts the close. The second one has to wait until the slot
        // publishes StateCreated, or it would still find an open slot and write another line.
        while (rig.pool.connection(4)->publishedSocketState() != CBaseSocket::StateCreated && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(rig.pool.connection(4)->publishedSocketState(), CBaseSocket::StateCreated);
        u.pooled.disconnect();  // slot closed: no line, the close is posted all the same
    }
    std::vector<uint8_t> bytes = oxtest::readFile((home.path() / "Ox_Socket_Protocol__unit_0104.txt").string());
    std::string text(bytes.begin(), bytes.end());
    size_t first = text.find("Disconnect ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Disconnect ", first + 1), std::string::npos);
    EXPECT_NE(text.find("Adding to send buffer @ "), std::string::npos);
    EXPECT_NE(text.find("Sending"), std::string::npos);
    EXPECT_NE(text.find("Received"), std::string::npos);
}

// ---- against the scripted recorder peer ----

TEST(SocketPoolScripted, OverLongAnswerEndsThePooledSession)
{
    oxpeer::RecorderPeer peer;
    ASSERT_TRUE(peer.start()) << peer.lastError();
    oxpeer::Rule rule;
    // Target 3 and com 2 match the header(3, 2, 1, 0) queued below, so that command triggers the
    // over-long reply.
    rule.target = 3;
    rule.com = 2;
    oxpeer::Reply reply;
    reply.kind = oxpeer::Reply::OverLong;
    rule.replies.push_back(reply);
    peer.addRule(rule);

    CSocketPool pool;
    ASSERT_TRUE(pool.create(2));
    ASSERT_TRUE(pool.Start(CSocketPool::kThreadName));
    CSocketContainer container;
    COxlenSocket own;
    CPooledSocket pooled;
    ASSERT_TRUE(pooled.attach(&pool, 1));
    ASSERT_TRUE(own.createTcp());
    ASSERT_TRUE(own.connect("127.0.0.1", peer.port()));
    container.AddSocket(&own);
    ASSERT_TRUE(sockettest::pollUntil(container, [&] { return own.socketState() == CBaseSocket::StateConnected; }));
    // The socket leaves the container before the hand-over, so that container and pool never both
    // work on the same handle.
    container.RemoveSocket(&own);
    ASSERT_TRUE(pooled.handOver(own, 31700));

    ASSERT_NE(pooled.queueCommand(header(3, 2, 1, 0), 0, nullptr, 0, 0, false), nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Both steps are needed in each round: send passes the command on, and receive finds the bad
    // answer and turns it into the error state.
    while (pooled.getState() != COxlenSocket::ConnOtherError && Clock::now() < deadline) {
        pooled.send();
        pooled.receive();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pooled.getState(), COxlenSocket::ConnOtherError);
    EXPECT_EQ(pooled.getLastError(), WSAEMSGSIZE);
    EXPECT_FALSE(pooled.isOpen());
    EXPECT_FALSE(pooled.hasCompleteAnswer());
    // The owner never calls disconnect here, so the close seen by the peer comes from ending the
    // session on the error.
    EXPECT_TRUE(peer.waitForClosed(1, 5000));
    pool.Stop(5000);
    peer.stop();
}

} // namespace

}  // namespace socket_pool_test
