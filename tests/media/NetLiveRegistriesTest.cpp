// The live source's registries: free ports, routing by key, the shutdown
// flag, Talnor's notifications and unregistering while a callback runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "media/NetLiveRegistries.h"
#include "peers/stream-server/StreamServerPeer.h"
#include "talnor/Talnor.h"

namespace net_live_registries_test {

namespace {

struct FakeSession : ox::INetSessionEntry {
    FakeSession(int32_t index, std::string name) : index(index), name(std::move(name)) {}
    int32_t clientIndex() const override { return index; }
    std::string serverName() const override { return name; }
    void raiseThrottle() override { ++throttles; }
    void setPendingText(const std::string& text) override { pending = text; }
    void onEvent(int32_t code) override { events.push_back(code); }
    int32_t index;
    std::string name;
    int throttles = 0;
    std::string pending;
    std::vector<int32_t> events;
};

struct FakePort : ox::INetPortEntry {
    explicit FakePort(int32_t p) : value(p) {}
    int32_t port() const override { return value.load(); }
    void assignPort(int32_t p) override { value.store(p); }
    std::atomic<int32_t> value;
};

TEST(NetLiveRegistries, FreePortsSkipDecodersPlayersAndClients)
{
    ox::CNetLiveRegistries r;
    EXPECT_EQ(r.findFreePort(), 99);
    FakePort d99(99), d98(98);
    ASSERT_EQ(r.registerDecoder(&d99), 99);
    ASSERT_EQ(r.registerDecoder(&d98), 98);
    FakeSession s(97, "127.0.0.1");
    r.addSession(&s);
    EXPECT_EQ(r.findFreePort(), 96);
    FakePort p96(96);
    EXPECT_EQ(r.registerPlayer(&p96), 96);
    EXPECT_EQ(r.findFreePort(), 95);
    r.unregisterDecoder(99);
    EXPECT_EQ(r.findFreePort(), 99);
    r.beginShutdown();
    FakePort late(99);
    EXPECT_EQ(r.registerDecoder(&late), -1);
    r.clear();
    EXPECT_FALSE(r.shuttingDown());
    EXPECT_EQ(r.findFreePort(), 99);
}

// Two threads register at once, round after round: every entry gets a port
// of its own, and an entry holds its port as soon as it is registered.
TEST(NetLiveRegistries, RacingRegistrationsNeverShareAPort)
{
    constexpr int kRounds = 2000;
    constexpr int kEach = 4;
    std::unique_ptr<ox::CNetLiveRegistries> r;
    std::vector<std::unique_ptr<FakePort>> entries;
    int round = 0;
    // Both threads start each round together; between rounds the main
    // thread checks and makes new registries.
    std::barrier start(3), done(3);
    auto registerHalf = [&](int first) {
        for (int n = 0; n < kRounds; ++n) {
            start.arrive_and_wait();
            const bool players = first > 0 && round % 2 == 1;
            for (int i = first; i < first + kEach; ++i) {
                FakePort& e = *entries[size_t(i)];
                const int32_t port = players ? r->registerPlayer(&e) : r->registerDecoder(&e);
                EXPECT_EQ(e.port(), port) << "the entry was visible before its port";
                e.assignPort(port); // as the decoder and the player store it
            }
            done.arrive_and_wait();
        }
    };
    std::thread a(registerHalf, 0);
    std::thread b(registerHalf, kEach);
    int duplicates = 0;
    for (round = 0; round < kRounds; ++round) {
        r = std::make_unique<ox::CNetLiveRegistries>();
        entries.clear();
        for (int i = 0; i < 2 * kEach; ++i)
            entries.push_back(std::make_unique<FakePort>(-1));
        start.arrive_and_wait();
        done.arrive_and_wait();
        std::set<int32_t> ports;
        for (const auto& e : entries)
            ports.insert(e->port());
        duplicates += int(entries.size() - ports.size());
    }
    a.join();
    b.join();
    EXPECT_EQ(duplicates, 0) << "ports handed out twice in " << kRounds << " rounds";
}

TEST(NetLiveRegistries, VolumeWords)
{
    struct Case {
        double value;
        bool mute;
        uint16_t word;
    };
    for (const Case c : {Case{0.5, false, 32768}, Case{1.0, false, 65535}, Case{0.0, false, 0}, Case{0.7, true, 0},
                         Case{2.0, false, 65535}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ox::CNetLiveRegistries::volumeWord(c.value, c.mute), c.word);
    }
}

// After the shutdown begins, callbacks for a live client change nothing,
// except the data callback; a start clears the flag.
TEST(NetLiveRegistries, ShutdownStopsRoutedCallbacks)
{
    ox::CNetLiveRegistries r;
    FakeSession s(5, "127.0.0.1");
    r.addSession(&s);
    EXPECT_TRUE(r.withSession(5, [](ox::INetSessionEntry& e) { e.onEvent(1); }));
    EXPECT_FALSE(r.withSession(6, [](ox::INetSessionEntry& e) { e.onEvent(1); }));
    r.beginShutdown();
    EXPECT_FALSE(r.withSession(5, [](ox::INetSessionEntry& e) { e.onEvent(2); }));
    EXPECT_TRUE(r.withSession(5, [](ox::INetSessionEntry& e) { e.onEvent(3); }, true));
    r.readLastMessage(4, 0);
    EXPECT_EQ(s.throttles, 0);
    EXPECT_EQ(s.events, (std::vector<int32_t>{1, 3}));
    r.clear();
    r.addSession(&s);
    r.readLastMessage(4, 0);
    EXPECT_EQ(s.throttles, 1);
    r.readLastMessage(9, 5);
    EXPECT_EQ(s.events.back(), 9);
}

// A user message goes to the session named by its sender; one from an
// unknown sender changes nothing.
TEST(NetLiveRegistries, UserMessagesFindTheirSession)
{
    oxpeer::StreamServerPeer peer;
    ASSERT_TRUE(peer.start());
    // A free message port: the local base is the port - 7.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    const uint16_t messagePort = ntohs(a.sin_port);
    Talnor_ClientSetNetPort(5050, uint16_t(messagePort - 7));
    ASSERT_EQ(Talnor_ClientStartup(0x408, 77), 1);
    ox::CNetLiveRegistries r;
    FakeSession other(1, "10.0.0.9");
    FakeSession local(2, "127.0.0.1");
    r.addSession(&other);
    std::vector<uint8_t> message = {10, 0, 0, 0, 'A', 0, 'h', 'e', 'l', 'o'};
    ASSERT_TRUE(peer.sendMessage(messagePort, message));
    r.readLastMessage(10, 0);
    EXPECT_TRUE(other.pending.empty());
    r.addSession(&local);
    ASSERT_TRUE(peer.sendMessage(messagePort, message));
    r.readLastMessage(10, 0);
    EXPECT_EQ(local.pending, "helo");
    EXPECT_TRUE(other.pending.empty());
    Talnor_ClientCleanup();
    Talnor_ClientSetNetPort(5050, 6050);
}

// Unregistering waits for the target's running callback.
TEST(NetLiveRegistries, UnregisterWaitsForARunningCallback)
{
    ox::CNetLiveRegistries r;
    FakePort d(42);
    ASSERT_EQ(r.registerDecoder(&d), 99);
    d.value = 99;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::thread callback([&] {
        r.withDecoder(99, [&](ox::INetPortEntry&) {
            inside.store(true);
            while (!release.load())
                std::this_thread::yield();
            finished.store(true);
        });
    });
    while (!inside.load())
        std::this_thread::yield(); // the callback runs
    std::atomic<bool> unregistered{false};
    std::thread owner([&] {
        r.unregisterDecoder(99);
        unregistered.store(true);
        EXPECT_TRUE(finished.load());
    });
    while (r.findFreePort() != 99)
        std::this_thread::yield(); // the owner took it out of the registry
    EXPECT_FALSE(r.withDecoder(99, [](ox::INetPortEntry&) {}));
    EXPECT_FALSE(unregistered.load()); // still waiting for the callback
    release.store(true);
    owner.join();
    callback.join();
    EXPECT_TRUE(unregistered.load());
}

} // namespace

}  // namespace net_live_registries_test
