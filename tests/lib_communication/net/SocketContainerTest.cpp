// CSocketContainer: set membership by state, handler order within a pass,
// ownership (reap, stop, destructor), many sockets and idle cost.
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "SocketTestSupport.h"

namespace socket_container_test {

using namespace sockettest;

namespace {

// Measures the processor time of the calling thread alone, so other threads in the test program do
// not distort it. A reading of 2 s and 500000000 ns becomes 2000 + 500 = 2500 ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Uses the steady clock, which clock adjustments cannot move backwards, and keeps fractions of a
// millisecond so that bounds such as 19.0 are compared exactly.
double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Counts the reap calls and then forwards to the base class, so sockets are still deleted as usual
// while the test watches.
class CountingContainer : public CSocketContainer {
public:
    int reaps = 0;

protected:
    void reap() override
    {
        ++reaps;
        CSocketContainer::reap();
    }
};

// N client sockets connected to one listener, with the accepted peers.
struct Fleet {
    // Members are destroyed in reverse order, so the container goes last, after the destructor
    // body has closed the peers. Its own destructor then deletes the clients that are still
    // auto-delete.
    CSocketContainer container;
    Listener listener;
    // Plain pointers without ownership. clients[i] is connected to peers[i], and tests rely on the
    // equal index. An entry dangles once the container has deleted its socket.
    std::vector<RecordingSocket*> clients;
    std::vector<int> peers;

    ~Fleet()
    {
        for (int fd : peers)
            ::close(fd);
    }
    ::testing::AssertionResult connect(int count)
    {
        // Connects and accepts one socket at a time. Accepting before the next connect is what
        // keeps both vectors in the same order.
        for (int i = 0; i < count; ++i) {
            auto* s = new RecordingSocket;
            // Up to AddSocket nobody else owns the new socket, so a failure here has to delete it.
            // After registration the container takes care of that.
            if (!s->createTcp() || !s->connect("127.0.0.1", listener.port())) {
                delete s;
                return ::testing::AssertionFailure() << "connect " << i;
            }
            container.AddSocket(s);
            clients.push_back(s);
            const int peer = listener.accept();
            if (peer < 0)
                return ::testing::AssertionFailure() << "accept " << i;
            peers.push_back(peer);
        }
        // An accepted peer shows that the kernel finished the handshake, but the client's state
        // changes only when the container runs a pass. The predicate therefore rescans all clients
        // until none is left unconnected.
        if (!pollUntil(container, [&] {
                for (RecordingSocket* s : clients)
                    if (s->getState() != CBaseSocket::StateConnected)
                        return false;
                return true;
            }))
            return ::testing::AssertionFailure() << "not all connected";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST(SocketContainer, EmptyContainerSleepsAndReaps)
{
    CountingContainer container;
    EXPECT_EQ(container.pollTimeout(), 10);
    container.setPollTimeout(20);
    const auto start = std::chrono::steady_clock::now();
    // The result is false as long as the container has not been stopped; after stop() the same
    // call gives true.
    EXPECT_FALSE(container.poll(false, false));  // sleeps even without wait
    // One millisecond below the 20 ms time-out leaves room for timer rounding.
    EXPECT_GE(elapsedMs(start), 19.0);
    // Reaping belongs to every pass, even one with no socket to wait for.
    EXPECT_EQ(container.reaps, 1);
}

TEST(SocketContainer, ConnectPassGivesOnConnectButNoSend)
{
    Listener listener;
    CSocketContainer container;
    auto* s = new RecordingSocket;
    // Registered before it has a handle, which the container must accept.
    container.AddSocket(s);
    ASSERT_TRUE(s->createTcp());
    // The bytes are queued before the connect, so the socket already has something to send at the
    // moment the connection completes. That makes the missing Send in the first pass meaningful.
    ASSERT_TRUE(s->appendSend("queued", 6));
    ASSERT_TRUE(s->connect("127.0.0.1", listener.port()));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(pollUntil(container, [&] { return !s->events.empty(); }));
    // Exactly two records: had the connecting pass also served the write side, a Send would stand
    // here as well.
    ASSERT_EQ(s->events.size(), 2u);
    EXPECT_EQ(s->events[0].event, Event::Connect);
    EXPECT_EQ(s->events[1].event, Event::After);
    EXPECT_EQ(s->getState(), CBaseSocket::StateConnected);
    EXPECT_TRUE(s->hasSendData());
    // The next pass sends the queued bytes.
    ASSERT_TRUE(pollUntil(container, [&] { return !s->hasSendData(); }));
    EXPECT_EQ(s->count(Event::Send), 1);
    char buffer[8] = {};
    EXPECT_EQ(::recv(peer, buffer, sizeof buffer, 0), 6);
    ::close(peer);
}

TEST(SocketContainer, SetsFollowTheSocketsWishes)
{
    Fleet fleet;
    ASSERT_TRUE(fleet.connect(1));
    RecordingSocket* s = fleet.clients[0];
    s->events.clear();
    // With the wish to read switched off, the four bytes written next stay in the kernel buffer.
    // The socket is readable, yet must not be reported.
    s->receiving = false;
    ASSERT_EQ(::write(fleet.peers[0], "data", 4), 4);
    // Connected, nothing to send, no wish to read: no handler at all.
    for (int i = 0; i < 3; ++i)
        fleet.container.poll(false, true);
    EXPECT_TRUE(s->events.empty());
    s->receiving = true;
    // The bytes held back earlier arrive once the wish returns, so staying out of the read set
    // loses nothing.
    ASSERT_TRUE(pollUntil(fleet.container, [&] { return s->received.size() == 4; }));
    EXPECT_EQ(s->count(Event::Send), 0);
}

TEST(SocketContainer, ReapDeletesClosedAutoDeleteSocketsOnly)
{
    CSocketContainer container;
    bool ownedGone = false;
    bool keptGone = false;
    bool freshGone = false;
    auto* owned = new RecordingSocket;  // closed, auto-delete: reaped
    owned->destroyed = &ownedGone;
    RecordingSocket kept;  // closed, kept by its owner: stays listed, in no set
    // This socket lives on the stack, so the container must never delete it. Auto-delete has to be
    // off before the first pass, because the socket is already closed by then.
    kept.setAutoDelete(false);
    kept.destroyed = &keptGone;
    auto* fresh = new RecordingSocket;  // state 0: not closed, stays
    fresh->destroyed = &freshGone;
    ASSERT_TRUE(owned->createTcp());
    ASSERT_TRUE(kept.createTcp());
    // Both sockets are created first and then closed by force, which gives them a closed state
    // that differs from the state 0 of a socket that was never created.
    owned->close(true);
    kept.close(true);
    container.AddSocket(owned);
    container.AddSocket(&kept);
    container.AddSocket(fresh);
    container.AddSocket(fresh);  // registering twice keeps one entry
    // Four AddSocket calls, three entries.
    EXPECT_EQ(container.socketCount(), 3);
    EXPECT_EQ(owned->getOwner(), &container);

    // A single pass reaps the owned socket, taking the count from 3 to 2.
    container.poll(false, false);
    EXPECT_TRUE(ownedGone);
    EXPECT_FALSE(keptGone);
    EXPECT_FALSE(freshGone);
    EXPECT_EQ(container.socketCount(), 2);
    EXPECT_TRUE(container.isRegistered(&kept));
    EXPECT_TRUE(container.isRegistered(fresh));
    EXPECT_TRUE(kept.events.empty());

    // RemoveSocket neither closes nor deletes.
    container.RemoveSocket(fresh);
    EXPECT_EQ(container.socketCount(), 1);
    EXPECT_EQ(fresh->getOwner(), nullptr);
    EXPECT_FALSE(freshGone);
    // Once removed, the socket has no owner left to delete it, so the test does.
    delete fresh;
    EXPECT_TRUE(freshGone);
}

TEST(SocketContainer, StopDeletesOwnedSocketsAndEndsPolling)
{
    Fleet fleet;
    ASSERT_TRUE(fleet.connect(2));
    bool ownedGone = false;
    fleet.clients[0]->destroyed = &ownedGone;
    RecordingSocket* kept = fleet.clients[1];
    kept->setAutoDelete(false);
    kept->events.clear();
    // This unread byte would cause a Receive in any normal pass. The empty event list further down
    // therefore proves that a stopped container does no work.
    ASSERT_EQ(::write(fleet.peers[1], "x", 1), 1);

    // Deletes the auto-delete socket during the call itself, without waiting for another pass.
    fleet.container.stop();
    EXPECT_TRUE(fleet.container.isStopped());
    EXPECT_TRUE(ownedGone);
    EXPECT_EQ(fleet.container.socketCount(), 1);
    EXPECT_TRUE(fleet.container.isRegistered(kept));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fleet.container.poll(true, true));  // returns at once, touches nothing
    EXPECT_LT(elapsedMs(start), 1000.0);
    EXPECT_TRUE(kept->events.empty());
    EXPECT_EQ(kept->getState(), CBaseSocket::StateConnected);
    // The container gave up no ownership here, since auto-delete was off, so the test deletes the
    // socket. Both entries in fleet.clients now dangle, which is harmless because the Fleet
    // destructor uses only the peers.
    delete kept;
}

TEST(SocketContainer, DestructorDeletesOwnedAndReleasesTheOthers)
{
    bool ownedGone = false;
    // Declared outside the inner block so that it outlives the container, whose destructor runs at
    // the closing brace.
    RecordingSocket kept;
    kept.setAutoDelete(false);
    {
        CSocketContainer container;
        auto* owned = new RecordingSocket;
        owned->destroyed = &ownedGone;
        container.AddSocket(owned);
        container.AddSocket(&kept);
    }
    EXPECT_TRUE(ownedGone);
    // Without this reset the surviving socket would keep a pointer to a destroyed container.
    EXPECT_EQ(kept.getOwner(), nullptr);
}

// A handler that removes and deletes another socket of the same pass: the
// pass must not touch the deleted socket.
TEST(SocketContainer, HandlerMayRemoveAnotherSocket)
{
    // Deletes its victim from inside the read handler. The victim is unregistered first, then
    // deleted, and the pointer is cleared so that a second Receive does not delete it again.
    class Remover : public RecordingSocket {
    public:
        CBaseSocket* victim = nullptr;
        void onReceive(int32_t e) override
        {
            RecordingSocket::onReceive(e);
            if (victim != nullptr) {
                getOwner()->RemoveSocket(victim);
                delete victim;
                victim = nullptr;
            }
        }
    };
    Listener listener;
    CSocketContainer container;
    auto* remover = new Remover;
    auto* victim = new RecordingSocket;
    bool victimGone = false;
    victim->destroyed = &victimGone;
    remover->victim = victim;
    int peers[2];
    CBaseSocket* sockets[2] = {remover, victim};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sockets[i]->createTcp());
        ASSERT_TRUE(sockets[i]->connect("127.0.0.1", listener.port()));
        container.AddSocket(sockets[i]);
        peers[i] = listener.accept();
        ASSERT_GE(peers[i], 0);
    }
    ASSERT_TRUE(pollUntil(container, [&] {
        return remover->getState() == CBaseSocket::StateConnected && victim->getState() == CBaseSocket::StateConnected;
    }));
    for (int fd : peers)
        ASSERT_EQ(::write(fd, "z", 1), 1);
    // Both sockets must be readable before the pass starts. Otherwise the victim might have no
    // pending event when it is deleted, and the case under test would not occur.
    pollfd p[2] = {{remover->getHandle(), POLLIN, 0}, {victim->getHandle(), POLLIN, 0}};
    // poll returns as soon as one handle is ready, so the loop repeats until both are. A 5 s
    // time-out or an error also ends it.
    while (::poll(p, 2, 5000) > 0 && (!(p[0].revents & POLLIN) || !(p[1].revents & POLLIN))) {
    }
    container.poll(false, true);
    EXPECT_TRUE(victimGone);
    EXPECT_EQ(container.socketCount(), 1);
    EXPECT_EQ(remover->received.size(), 1u);
    for (int fd : peers)
        ::close(fd);
}

TEST(SocketContainer, ServesTwoHundredSocketsInOnePass)
{
    constexpr int kSockets = 200;
    Fleet fleet;
    ASSERT_TRUE(fleet.connect(kSockets));
    for (RecordingSocket* s : fleet.clients)
        s->events.clear();
    for (int i = 0; i < kSockets; ++i) {
        // Each client gets its own index as the byte. The highest, 199, fits into eight bits, so
        // all values differ and a byte delivered to the wrong socket would show.
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_EQ(::write(fleet.peers[i], &byte, 1), 1);
    }
    // Wait until every byte has arrived, then run exactly one pass.
    std::vector<pollfd> ready;
    for (RecordingSocket* s : fleet.clients)
        ready.push_back(pollfd{s->getHandle(), POLLIN, 0});
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Returns when at least one socket is readable, possibly long before all are, hence the
        // count below and another round until it reaches 200.
        ASSERT_GE(::poll(ready.data(), ready.size(), 100), 0);
        int count = 0;
        for (const pollfd& p : ready)
            count += (p.revents & POLLIN) ? 1 : 0;
        if (count == kSockets)
            break;
        ASSERT_LT(elapsedMs(start), 5000.0);
    }
    fleet.container.poll(false, true);
    for (int i = 0; i < kSockets; ++i) {
        RecordingSocket* s = fleet.clients[i];
        // One Receive per socket after a single pass shows that nobody was skipped or served
        // twice.
        ASSERT_EQ(s->count(Event::Receive), 1) << i;
        ASSERT_EQ(s->received.size(), 1u) << i;
        EXPECT_EQ(s->received[0], static_cast<uint8_t>(i));
    }
}

// poll has no descriptor limit: a handle far above the old set size works.
TEST(SocketContainer, HandlesAboveTheSelectLimit)
{
    // Lies above 1024, the usual FD_SETSIZE of select on Linux.
    constexpr int kHighHandle = 1500;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Descriptor numbers must stay below the soft limit, so handle 1500 needs a limit of at least
    // 1501.
    if (limit.rlim_cur <= kHighHandle) {
        rlimit raised = limit;
        // The soft limit may rise no further than the hard one. With a hard limit of 1024 the
        // result is 1024, and the test is skipped.
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
        if (raised.rlim_cur <= kHighHandle || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "descriptor limit too low";
    }
    Listener listener;
    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(listener.port()));
    ASSERT_EQ(::connect(plain, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Gives the lowest free descriptor from 1500 upwards for the same connection. Closing the
    // original number afterwards leaves the connection open through this one.
    const int high = fcntl(plain, F_DUPFD_CLOEXEC, kHighHandle);
    ::close(plain);
    ASSERT_GE(high, kHighHandle);
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    CSocketContainer container;
    auto* s = new RecordingSocket;
    ASSERT_TRUE(s->attach(high));
    // The TCP connection is already complete, but an attached socket still begins as connecting,
    // so the container reports it through the ordinary Connect handler.
    EXPECT_EQ(s->getState(), CBaseSocket::StateConnecting);
    container.AddSocket(s);
    ASSERT_TRUE(pollUntil(container, [&] { return s->getState() == CBaseSocket::StateConnected; }));
    EXPECT_EQ(s->count(Event::Connect), 1);
    ASSERT_EQ(::write(peer, "high", 4), 4);
    ASSERT_TRUE(pollUntil(container, [&] { return s->received.size() == 4; }));
    ::close(peer);
    // The socket is deleted during this wait. The predicate only passes the pointer value on and
    // does not read through it, and s must not be used afterwards.
    ASSERT_TRUE(pollUntil(container, [&] { return !container.isRegistered(s); }));  // closed, reaped
    // limit still holds the values read at the start, so this is true exactly when the test raised
    // the limit.
    if (limit.rlim_cur <= kHighHandle)
        setrlimit(RLIMIT_NOFILE, &limit);
}

// 33 idle connections (the program's recorder slots): every pass waits the
// full poll time-out, and the waiting costs next to no processor time.
TEST(SocketContainer, IdleSocketsCostOnlyTheWakeUps)
{
    constexpr int kPasses = 30;
    Fleet fleet;
    ASSERT_TRUE(fleet.connect(33));
    fleet.container.setPollTimeout(10);
    const double cpuStart = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i)
        fleet.container.poll(false, true);
    const double wallMs = elapsedMs(start);
    const double cpuMs = threadCpuMs() - cpuStart;
    // 30 passes of 10 ms make 300 ms; the factor 0.9 accepts anything from 270 ms.
    EXPECT_GE(wallMs, kPasses * 10 * 0.9);  // no pass returned early: nothing spins
    // For 300 ms of waiting this allows less than 75 ms of processor time, while a busy loop would
    // use nearly all of it.
    EXPECT_LT(cpuMs, wallMs / 4) << "cpu " << cpuMs << " ms of " << wallMs << " ms";
    for (RecordingSocket* s : fleet.clients) {
        EXPECT_EQ(s->count(Event::Receive), 0);
        EXPECT_EQ(s->count(Event::Send), 0);
    }
}

// A socket that reconnects inside its error handler gets a new handle (often
// with the old number): the rest of the pass must not treat the new
// connection as writable.
TEST(SocketContainer, ReconnectInTheErrorHandlerWaitsForTheNextPass)
{
    // Opens a new connection from within the error handler, while the container is still working
    // through the results it obtained for the old handle.
    class Reconnector : public RecordingSocket {
    public:
        int port = 0;
        bool reconnected = false;
        // Being in the write set matters: a socket without the wish to send would get no Send
        // anyway, and the test would prove nothing.
        bool hasSendData() override { return true; }  // always in the write set
        void onSend(int32_t e) override { events.push_back({Event::Send, e}); }
        void onError(int32_t e) override
        {
            RecordingSocket::onError(e);
            reconnected = createTcp() && connect("127.0.0.1", port);
        }
    };
    Listener listener;
    CSocketContainer container;
    auto* s = new Reconnector;
    s->port = listener.port();
    container.AddSocket(s);
    ASSERT_TRUE(s->createTcp());
    ASSERT_TRUE(s->connect("127.0.0.1", listener.port()));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(pollUntil(container, [&] { return s->getState() == CBaseSocket::StateConnected; }));

    // Linger switched on with zero seconds makes close send a reset instead of an orderly end.
    const linger abortive{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(peer);
    // poll reports POLLERR without being asked for it, so requesting POLLIN is enough.
    pollfd p{s->getHandle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    ASSERT_TRUE(p.revents & POLLERR);
    s->events.clear();
    container.poll(false, true);
    EXPECT_TRUE(s->reconnected);
    // The read handler meets the reset and the error handler reconnects. No Send or Connect may
    // follow, because the readiness found in this pass belonged to the old connection.
    EXPECT_EQ(s->handlers(), (std::vector<Event>{Event::Receive, Event::Error}));
    EXPECT_EQ(s->getState(), CBaseSocket::StateConnecting);
    ASSERT_TRUE(pollUntil(container, [&] { return s->getState() == CBaseSocket::StateConnected; }));
    // The list was cleared after the first connection, so this one Connect is that of the
    // reconnection.
    EXPECT_EQ(s->count(Event::Connect), 1);
    // The first connection was accepted earlier, so this takes the second from the listener's
    // queue.
    const int again = listener.accept();
    EXPECT_GE(again, 0);
    ::close(again);
}

}  // namespace socket_container_test
