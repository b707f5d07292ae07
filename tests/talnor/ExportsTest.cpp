// The library's settings exports and the start checks that need no server.
#include <gtest/gtest.h>

#include <functional>

#include "TalnorTestSupport.h"
#include "talnor/Client.h"

namespace exports_test {

using namespace talnortest;

namespace {

// Value-initialisation leaves the window, user blocks and stream kind at zero, so a row differs
// from a plain TCP start (link mode 1) only in its address or channel. The struct stores the
// pointer it is given, so the address text must outlive it; the callers pass literals or null.
TalnorClientInfo infoFor(const char* address, uint8_t channel = 1)
{
    TalnorClientInfo info{};
    info.channel = channel;
    info.linkMode = 1;
    info.serverAddress = address;
    return info;
}

} // namespace

TEST(TalnorExports, SettingsTable)
{
    // The call is held as a function so that it runs when the loop reaches its row, not while the
    // table is being built.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t result;
    };
    // Row order matters because the calls act on state shared by the whole process. Startup
    // returns 1 once, then 0 until a cleanup, and cleanup returns 0 before any startup. The
    // accepted wait of 10000 ms with 50 attempts must stay the last accepted one, since it is read
    // back after the loop.
    const Case cases[] = {
        {"wait 299 ms", [] { return Talnor_ClientSetWait(299, 2); }, 0},
        {"wait 300 ms", [] { return Talnor_ClientSetWait(300, 2); }, 1},
        {"wait 10000 ms", [] { return Talnor_ClientSetWait(10000, 50); }, 1},
        {"wait 10001 ms", [] { return Talnor_ClientSetWait(10001, 2); }, 0},
        {"51 attempts", [] { return Talnor_ClientSetWait(2000, 51); }, 0},
        {"0 attempts", [] { return Talnor_ClientSetWait(2000, 0); }, 0},
        {"heartbeat 2 s", [] { return Talnor_ClientSetHeartbeat(2); }, 0},
        {"heartbeat 3 s", [] { return Talnor_ClientSetHeartbeat(3); }, 1},
        {"TTL 256", [] { return Talnor_ClientSetTTL(256); }, 0},
        {"TTL 257", [] { return Talnor_ClientSetTTL(257); }, 1},
        {"relay without a first", [] { return Talnor_ClientSetMR(nullptr, "1.2.3.4", 7000); }, 0},
        {"cast group of an empty index", [] { return Talnor_ClientCastGroup(5, "239.1.1.1", 6000); }, 0},
        {"cast group of index 200", [] { return Talnor_ClientCastGroup(200, "239.1.1.1", 6000); }, 0},
        {"state of an empty index", [] { return Talnor_ClientGetState(7); }, -1},
        {"state of index -1", [] { return Talnor_ClientGetState(-1); }, -1},
        {"stop of an empty index", [] { return Talnor_ClientStop(7); }, 0},
        {"stop of index 200", [] { return Talnor_ClientStop(200); }, 0},
        {"start without info", [] { return Talnor_ClientStart(nullptr, nullptr); }, -1},
        {"startup without a window", [] { return Talnor_ClientStartup(0x400, 0); }, 0},
        {"cleanup before startup", [] { return Talnor_ClientCleanup(); }, 0},
        {"startup", [] { return Talnor_ClientStartup(0x400, 77); }, 1},
        {"startup again", [] { return Talnor_ClientStartup(0x400, 77); }, 0},
        {"cleanup", [] { return Talnor_ClientCleanup(); }, 1},
        {"buffer count of an empty index", [] { return Talnor_ClientSetBufferNum(3, 4); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(talnor::settings().connectTimeoutMs.load(), 10000u); // the refused calls kept it
    EXPECT_EQ(talnor::settings().connectAttempts.load(), 50u);
    // 256 was refused and 257 accepted, yet 257 reads back as 1: the setting does not hold the
    // argument whole.
    EXPECT_EQ(talnor::settings().timeToLive.load(), 1u);
    EXPECT_EQ(Talnor_ClientGetSdkVersion(), 0x06120407u);
    // The settings outlive this test, so the extreme wait of 10000 ms and 50 attempts is replaced
    // before other tests start clients.
    Talnor_ClientSetWait(2000, 2);
    Talnor_ClientSetMR("1.1.1.1", nullptr, 1); // leaves no request pending
    EXPECT_EQ(Talnor_ClientStart(nullptr, nullptr), -1);
}

TEST(TalnorExports, NetPortsAreDerivedTogether)
{
    // Each derived port is a fixed offset from its own base: 6000 gives 6008 and 6010, 7000 gives
    // 7007 and 7010.
    ASSERT_EQ(Talnor_ClientSetNetPort(6000, 7000), 1);
    EXPECT_EQ(talnor::settings().heartbeatPort.load(), 6008);
    EXPECT_EQ(talnor::settings().datagramPort.load(), 6010);
    EXPECT_EQ(talnor::settings().localMessagePort.load(), 7007);
    EXPECT_EQ(talnor::settings().localDatagramBase.load(), 7010);
    // Puts the process-wide ports back to the pair that the loopback and datagram fixtures also
    // restore.
    ASSERT_EQ(Talnor_ClientSetNetPort(5050, 6050), 1);
}

// Starts refused before any connection: no table entry is left behind.
TEST(TalnorExports, StartsThatFailLeaveNoEntry)
{
    struct Case {
        const char* name;
        TalnorClientInfo info;
        bool relayWithoutFirst;
    };
    // The last row's info is valid by itself, so its refusal comes from the relay request alone.
    const Case cases[] = {
        {"channel 128", infoFor("127.0.0.1", 128), false},
        {"channel 200", infoFor("127.0.0.1", 200), false},
        {"host name", infoFor("localhost"), false},
        {"no address", infoFor(nullptr), false},
        {"relay request without a first relay", infoFor("127.0.0.1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A relay request applies to one start only, so it is made directly before the start it
        // should spoil. It returns 0 itself and still makes that start fail.
        if (c.relayWithoutFirst) {
            EXPECT_EQ(Talnor_ClientSetMR(nullptr, nullptr, 0), 0);
        }
        EXPECT_EQ(Talnor_ClientStart(&c.info, nullptr), -1);
        // A failed start returns no index to look at, so the whole table is scanned; this needs
        // every client of earlier tests to be gone.
        for (int32_t i = 0; i < 100; ++i)
            ASSERT_EQ(Talnor_ClientGetState(i), -1) << i;
    }
}

}  // namespace exports_test
